#include "app/HeadlessCheck.h"

#include "app/AppCore.h"
#include "logging/AppLogging.h"
#include "mailboxes/CheckerThread.h"
#include "mailboxes/ICache.h"
#include "mailboxes/MailboxTree.h"
#include "mailboxes/SizeReport.h"
#include "operations/MessageLists.h"
#include "requests/RequestFeedback.h"
#include "requests/RequestManager.h"
#include "util/ConsoleDisplay.h"

#include <QEventLoop>

#include <cstdio>

namespace {

void Fail(const QString& text) { std::fprintf(stderr, "quillbox: %s\n", text.toLocal8Bit().constData()); }

// Everything a size check needs, built for one headless run and torn down in order:
// the request manager (threads, then connections) before the cache and the tree.
struct TCheckRun {
  explicit TCheckRun(TAppCore& core)
      : Display(stderr), Cache(core.DataDirectory()), Settings(core.Settings()) {
    Display.State().DataDirectory = core.DataDirectory();
    Display.MailboxFinder = [this](const QString& name) { return Tree.FindMailboxByDisplayedName(name); };
    Display.TreeDumper = [this](const QString& title) { DumpTree(title); };
    Requests = std::make_unique<TRequestManager>(&Display, &Feedback, &Settings.Accounts,
                                                 Settings.IMAPOpSettings.ServerTimeout * 1000);
    Display.ThreadCanceller = [this] { Requests->CancelAllThreads(); };

    TCheckerContext context;
    context.Tree = &Tree;
    context.MessageLists = &Lists;
    context.Cache = &Cache;
    context.Display = &Display;
    context.Requests = Requests.get();
    context.CachingEnabled = Settings.MiscSettings.EnableCaching;
    context.TreeSizeFormat = Settings.TreeDisplay.SizeFormat;
    context.UpdateAsSizeCheck = false;  // nothing to redraw
    context.Thresholds = Settings.Thresholds;
    Requests->Threads().RegisterFactory(ttSizeCheck, [context] { return std::make_unique<TCheckerThread>(context); });
  }

  void DumpTree(const QString& title) {
    if (!Log::Dev.Enabled(TLogLevel::Trace)) return;
    Log::Dev.Trace(QString(38, u'='));
    Log::Dev.Trace(QStringLiteral("STARTING DUMP ") + title);
    for (const TNodeRecord& node : Tree.Snapshot()) Log::Dev.Trace(DumpNodeLine(node));
    Log::Dev.Trace(QStringLiteral("DUMP DONE"));
    Log::Dev.Trace(QString(38, u'='));
  }

  TConsoleDisplay Display;
  TConsoleRequestFeedback Feedback;
  TMailboxTree Tree;
  TMessageLists Lists;
  TICache Cache;
  TAppSettings& Settings;
  std::unique_ptr<TRequestManager> Requests;  // declared last: destroyed first
};

}  // namespace

int RunHeadlessCheck(TAppCore& core) {
  const TCommandLine& cl = core.CommandLine();
  const QString accountName = cl.Value(QStringLiteral("account")).value_or(QString());
  const QString format = cl.Value(QStringLiteral("format")).value_or(QStringLiteral("text")).toLower();
  if (format != u"text" && format != u"csv" && format != u"json") {
    Fail(QStringLiteral("unknown report format \"%1\" (text, csv or json)").arg(format));
    return 2;
  }
  TAccounts& accounts = core.Settings().Accounts;
  if (accountName.isEmpty() || !accounts.AccountExists(accountName)) {
    Fail(accountName.isEmpty() ? QStringLiteral("-check needs -account=NAME")
                               : QStringLiteral("no account named \"%1\"").arg(accountName));
    return 2;
  }

  TCheckRun run(core);
  QEventLoop loop;
  int ran = -1;
  TAppMessageReceiver invoker([&](const TAppMessage& m) {
    if (m.Message != AppMsg::RequestOver) return;
    ran = static_cast<int>(m.LParam);
    loop.quit();
  });
  run.Requests->SetInvokerTarget(invMain, &invoker);
  run.Requests->OnPasswordSaved = [&accounts](const TAccountInfo& changed) {
    if (accounts.AccountExists(changed.Name)) CopyAccount(changed, accounts.AccountByName(changed.Name));
  };

  auto request = std::make_unique<TRequest>(rkCheckSize, ttSizeCheck, invMain, accounts.AccountByName(accountName));
  request->CheckMode = cmSizes;
  const int id = run.Requests->InvokeRequest(std::move(request));
  if (ran < 0) loop.exec();

  const TRequestActivityInfo activity = run.Requests->ActivityOf(id);
  const TRequestDataInfo data = run.Requests->DataOf(id);
  if (ran != 1) return 1;  // the login failed; its reason is on standard error already
  if (!activity.Message.isEmpty()) {
    Fail(activity.Message);
    return 1;
  }

  TQuotaInfo quota;
  quota.Kind = data.QuotaKind >= 0 ? static_cast<TQuotaInfo::TKind>(data.QuotaKind) : TQuotaInfo::Failed;
  quota.Used = data.QuotaUsed;
  quota.Limit = data.QuotaLimit;
  const std::vector<TNodeRecord> nodes = run.Tree.Snapshot();
  QByteArray report;
  if (format == u"csv")
    report = SizeReport::Csv(nodes);
  else if (format == u"json")
    report = SizeReport::Json(accountName, nodes, quota);
  else
    report = SizeReport::Text(nodes, quota, core.Settings().TreeDisplay.SizeFormat);
  std::fwrite(report.constData(), 1, static_cast<size_t>(report.size()), stdout);
  std::fflush(stdout);
  return 0;
}
