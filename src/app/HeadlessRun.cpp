#include "app/HeadlessRun.h"

#include "logging/AppLogging.h"
#include "operations/RequestWiring.h"
#include "settings/AppSettings.h"

#include <QEventLoop>

THeadlessRun::THeadlessRun(TAppSettings& settings, const QString& dataDirectory)
    : Display(stderr), Cache(dataDirectory) {
  Display.State().DataDirectory = dataDirectory;
  Display.MailboxFinder = [this](const QString& name) { return Tree.FindMailboxByDisplayedName(name); };
  Display.TreeDumper = [this](const QString& title) { Tree.DumpToLog(title); };
  mRequests = std::make_unique<TRequestManager>(&Display, &Feedback, &settings.Accounts,
                                                settings.IMAPOpSettings.ServerTimeout * 1000);
  Display.ThreadCanceller = [this] { mRequests->CancelAllThreads(); };
  WireRequests(*mRequests, settings, TSharedObjects{&Tree, &Lists, &Cache, &Display, nullptr});
}

THeadlessRun::~THeadlessRun() { mRequests.reset(); }

THeadlessRun::TOutcome THeadlessRun::Run(std::unique_ptr<TRequest> request) {
  QEventLoop loop;
  int ran = -1;
  TAppMessageReceiver invoker([&](const TAppMessage& m) {
    if (m.Message != AppMsg::RequestOver) return;
    ran = static_cast<int>(m.LParam);
    loop.quit();
  });
  mRequests->SetInvokerTarget(invMain, &invoker);
  TOutcome outcome;
  outcome.RequestId = mRequests->InvokeRequest(std::move(request));
  if (ran < 0) loop.exec();
  mRequests->SetInvokerTarget(invMain, nullptr);
  outcome.Ran = ran == 1;
  outcome.Activity = mRequests->ActivityOf(outcome.RequestId);
  outcome.Data = mRequests->DataOf(outcome.RequestId);
  mRequests->RemoveRequest(outcome.RequestId);
  return outcome;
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
