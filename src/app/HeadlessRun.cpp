#include "app/HeadlessRun.h"

#include "logging/AppLogging.h"
#include "settings/AppSettings.h"

#include <QEventLoop>

THeadlessRun::THeadlessRun(TAppSettings& settings, const QString& dataDirectory)
    : Display(stderr), Cache(dataDirectory), mSettings(settings) {
  Display.State().DataDirectory = dataDirectory;
  Display.MailboxFinder = [this](const QString& name) { return Tree.FindMailboxByDisplayedName(name); };
  Display.TreeDumper = [this](const QString& title) { DumpTree(title); };
  mRequests = std::make_unique<TRequestManager>(&Display, &Feedback, &settings.Accounts,
                                                settings.IMAPOpSettings.ServerTimeout * 1000);
  Display.ThreadCanceller = [this] { mRequests->CancelAllThreads(); };
  mRequests->OnPasswordSaved = [&settings](const TAccountInfo& changed) {
    TAccounts& accounts = settings.Accounts;
    if (accounts.AccountExists(changed.Name)) CopyAccount(changed, accounts.AccountByName(changed.Name));
  };

  // Read when each thread is made, so a setting changed between requests applies.
  mRequests->Threads().RegisterFactory(ttSizeCheck, [this] {
    TCheckerContext context;
    context.Tree = &Tree;
    context.MessageLists = &Lists;
    context.Cache = &Cache;
    context.Display = &Display;
    context.Requests = mRequests.get();
    context.CachingEnabled = mSettings.MiscSettings.EnableCaching;
    context.TreeSizeFormat = mSettings.TreeDisplay.SizeFormat;
    context.UpdateAsSizeCheck = false;  // nothing to redraw
    context.Thresholds = mSettings.Thresholds;
    return std::make_unique<TCheckerThread>(context);
  });
  mRequests->Threads().RegisterFactory(ttIMAPWorker, [this] {
    TWorkerContext context = WorkerContextFrom(mSettings);
    context.Tree = &Tree;
    context.Lists = &Lists;
    context.Cache = &Cache;
    context.Display = &Display;
    context.Requests = mRequests.get();
    return std::make_unique<TIMAPWorker>(context);
  });
}

THeadlessRun::~THeadlessRun() { mRequests.reset(); }

void THeadlessRun::DumpTree(const QString& title) {
  if (!Log::Dev.Enabled(TLogLevel::Trace)) return;
  Log::Dev.Trace(QString(38, u'='));
  Log::Dev.Trace(QStringLiteral("STARTING DUMP ") + title);
  for (const TNodeRecord& node : Tree.Snapshot()) Log::Dev.Trace(DumpNodeLine(node));
  Log::Dev.Trace(QStringLiteral("DUMP DONE"));
  Log::Dev.Trace(QString(38, u'='));
}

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

THeadlessRun::TOutcome THeadlessRun::RunCheck(const TAccountInfo& account, int mode) {
  auto request = std::make_unique<TRequest>(mode == cmSizes ? rkCheckSize : rkLogin, ttSizeCheck, invMain, account);
  request->CheckMode = mode;
  return Run(std::move(request));
}

THeadlessRun::TOutcome THeadlessRun::RunWorker(const TAccountInfo& account, int kind, int operation,
                                               int mailboxIndex) {
  auto request = std::make_unique<TRequest>(kind, ttIMAPWorker, invMain, account);
  request->Operation = operation;
  request->Data.MailboxIndex = mailboxIndex;
  return Run(std::move(request));
}
