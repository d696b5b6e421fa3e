/*
 * Hosts requests when there is no window. The constructor builds the console display, tree, lists,
 * cache and request manager, and wires them together. Every run method ends up in RunTogether,
 * which hands the requests to the manager and spins a local event loop until each one has reported
 * its end. It then copies out and removes each request's results. RunCheck and RunWorker only fill
 * in a request before calling Run.
 */
#include "app/HeadlessRun.h"

#include "logging/AppLogging.h"
#include "operations/RequestWiring.h"
#include "settings/AppSettings.h"

#include <QEventLoop>

#include <map>

THeadlessRun::THeadlessRun(TAppSettings& settings, const QString& dataDirectory)
    : Display(stderr), Cache(dataDirectory) {
  Display.State().DataDirectory = dataDirectory;
  Display.MailboxFinder = [this](const QString& name) { return Tree.FindMailboxByDisplayedName(name); };
  Display.TreeDumper = [this](const QString& title) { Tree.DumpToLog(title); };
  // The server timeout setting is multiplied by 1000 before the manager gets it.
  mRequests = std::make_unique<TRequestManager>(&Display, &Feedback, &settings.Accounts,
                                                settings.IMAPOpSettings.ServerTimeout * 1000);
  // Set only after mRequests exists, because the lambda dereferences it.
  Display.ThreadCanceller = [this] { mRequests->CancelAllThreads(); };
  // Backup is passed by address, so a backup index assigned to it later is seen by the workers.
  WireRequests(*mRequests, settings, TSharedObjects{&Tree, &Lists, &Cache, &Display, nullptr, &Backup});
}

// Resetting in the body ends the manager's threads and connections before any other member is
// destroyed.
THeadlessRun::~THeadlessRun() { mRequests.reset(); }

THeadlessRun::TOutcome THeadlessRun::Run(std::unique_ptr<TRequest> request) {
  std::vector<std::unique_ptr<TRequest>> one;
  one.push_back(std::move(request));
  return RunTogether(std::move(one)).front();
}

std::vector<THeadlessRun::TOutcome> THeadlessRun::RunTogether(std::vector<std::unique_ptr<TRequest>> requests) {
  QEventLoop loop;
  std::map<int, int> ran;  // request id -> 1 ran, 0 did not
  // Each RequestOver carries the request id in WParam and 1 or 0 for "ran" in LParam. The loop
  // stops once every request has reported.
  TAppMessageReceiver invoker([&](const TAppMessage& m) {
    if (m.Message != AppMsg::RequestOver) return;
    ran[static_cast<int>(m.WParam)] = static_cast<int>(m.LParam);
    if (ran.size() == requests.size()) loop.quit();
  });
  // The target is set before any request is invoked so that no end message is missed, and cleared
  // afterwards so the local invoker is not reached once it is gone.
  mRequests->SetInvokerTarget(invMain, &invoker);
  std::vector<TOutcome> outcomes(requests.size());
  for (size_t i = 0; i < requests.size(); ++i) outcomes[i].RequestId = mRequests->InvokeRequest(std::move(requests[i]));
  // When every request ended during InvokeRequest, exec is skipped, since quit was already called
  // and exec would then wait forever. With no requests both sizes are 0, so the loop is skipped
  // too.
  if (ran.size() < requests.size()) loop.exec();
  mRequests->SetInvokerTarget(invMain, nullptr);
  for (TOutcome& outcome : outcomes) {
    outcome.Ran = ran[outcome.RequestId] == 1;
    outcome.Activity = mRequests->ActivityOf(outcome.RequestId);
    outcome.Data = mRequests->DataOf(outcome.RequestId);
    mRequests->RemoveRequest(outcome.RequestId);
    outcome.Data.Transfer.reset();
  }
  return outcomes;
}

THeadlessRun::TOutcome THeadlessRun::RunCheck(const TAccountInfo& account, int mode, const QString& onlyMailbox) {
  auto request = std::make_unique<TRequest>(mode == cmSizes ? rkCheckSize : rkLogin, ttSizeCheck, invMain, account);
  request->CheckMode = mode;
  request->OnlyMailbox = onlyMailbox;
  return Run(std::move(request));
}

THeadlessRun::TOutcome THeadlessRun::RunWorker(const TAccountInfo& account, int kind, int operation,
                                               int mailboxIndex) {
  auto request = std::make_unique<TRequest>(kind, ttIMAPWorker, invMain, account);
  request->Operation = operation;
  request->Data.MailboxIndex = mailboxIndex;
  return Run(std::move(request));
}
