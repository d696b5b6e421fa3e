/*
 * Holds the failure, output and switch-checking helpers shared by the headless commands, plus two
 * read-only commands: the size check of an account and the message list of one mailbox. Each
 * command validates its switches through ReadCommonSwitches (status 2 on error) and runs one or
 * two requests on a THeadlessRun. It then formats what the run's tree or message lists hold as
 * text, csv or json on standard output. FindMailbox runs its own LIST request first, because the
 * tree it searches is built from that listing.
 */
#include "app/HeadlessCheck.h"
#include "app/HeadlessCommon.h"

#include "app/AppCore.h"
#include "app/HeadlessRun.h"
#include "mailboxes/SizeReport.h"
#include "operations/MessageListReport.h"

#include <cstdio>
#include <optional>

namespace Headless {

// Converted to the local 8-bit encoding, one line per call.
void Fail(const QString& text) { std::fprintf(stderr, "quillbox: %s\n", text.toLocal8Bit().constData()); }

void Print(const QByteArray& report) {
  // Written as raw bytes with no newline added, and flushed at once so each report is out before
  // the next write to either stream.
  std::fwrite(report.constData(), 1, static_cast<size_t>(report.size()), stdout);
  std::fflush(stdout);
}

std::optional<TCommonSwitches> ReadCommonSwitches(TAppCore& core, const QString& command, const QStringList& formats) {
  const TCommandLine& cl = core.CommandLine();
  TCommonSwitches common;
  common.Account = cl.Value(QStringLiteral("account")).value_or(QString());
  // An absent -format takes the first entry of formats ("text" by default); the value is
  // lower-cased, so -format=CSV also matches.
  common.Format = cl.Value(QStringLiteral("format")).value_or(formats.value(0)).toLower();
  if (!formats.contains(common.Format)) {
    // For the default formats the hint reads "text, csv or json".
    const QString choices = formats.mid(0, formats.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ") + formats.last();
    Fail(QStringLiteral("unknown report format \"%1\" (%2)").arg(common.Format, choices));
    return std::nullopt;
  }
  // Checked in the order format, account, port; only the first failure is printed.
  if (common.Account.isEmpty() || !core.Settings().Accounts.AccountExists(common.Account)) {
    Fail(common.Account.isEmpty() ? QStringLiteral("%1 needs -account=NAME").arg(command)
                                  : QStringLiteral("no account named \"%1\"").arg(common.Account));
    return std::nullopt;
  }
  const TAccountInfo& account = core.Settings().Accounts.AccountByName(common.Account);
  // An empty text from PortProblem means the port is usable; any other text is the reason.
  if (const QString problem = PortProblem(account); !problem.isEmpty()) {
    Fail(problem);
    return std::nullopt;
  }
  return common;
}

int Failed(const THeadlessRun::TOutcome& outcome) {
  // A request that did not run adds no line here; only a request that ran has its message printed.
  if (outcome.Ran && !outcome.Activity.Message.isEmpty()) Fail(outcome.Activity.Message);
  return 1;
}

int FindMailbox(THeadlessRun& run, const TAccountInfo& account, const QString& shown, int& status) {
  // One LIST of that name makes a tree of the mailbox (and its parents), whatever the
  // size of the account.
  const THeadlessRun::TOutcome listed = run.RunCheck(account, cmOneMailbox, shown);
  // A failed listing gives status 1 through Failed, before the tree is searched.
  if (!listed.Succeeded()) {
    status = Failed(listed);
    return -1;
  }
  const int index = run.Tree.FindMailboxByDisplayedName(shown);
  // Index 0, and any node without a wire name, counts as not found and gives status 2.
  if (index < 1 || run.Tree.Node(index).FullMailboxName.isEmpty()) {
    Fail(QStringLiteral("no mailbox named \"%1\" in account \"%2\"").arg(shown, account.Name));
    status = 2;
    return -1;
  }
  return index;
}

}  // namespace Headless

namespace {

using namespace Headless;

// The -sort field names and the list columns they sort by.
std::optional<int> SortField(const QString& name) {
  // Matched case-insensitively, so -sort=Date and -sort=date both work.
  static const std::pair<const char*, int> kFields[] = {
      {"from", MessageSort::From}, {"to", MessageSort::To},     {"subject", MessageSort::Subject},
      {"date", MessageSort::Date}, {"size", MessageSort::Size}, {"spam", MessageSort::SpamScore},
      {"uid", MessageSort::UID},   {"none", MessageSort::None}};
  for (const auto& [text, field] : kFields)
    if (name.compare(QLatin1String(text), Qt::CaseInsensitive) == 0) return field;
  return std::nullopt;
}

}  // namespace

int RunHeadlessCheck(TAppCore& core) {
  const auto common = ReadCommonSwitches(core, QStringLiteral("-check"));
  if (!common) return 2;
  TAppSettings& settings = core.Settings();
  THeadlessRun run(settings, core.DataDirectory());
  // The cmSizes check fills the run's tree with the sizes and the outcome's data with the quota
  // figures read below.
  const THeadlessRun::TOutcome outcome = run.RunCheck(settings.Accounts.AccountByName(common->Account), cmSizes);
  if (!outcome.Succeeded()) return Failed(outcome);

  TQuotaInfo quota;
  const TRequestDataInfo& data = outcome.Data;
  // A negative QuotaKind becomes TQuotaInfo::Failed; any other value is cast to the matching
  // enumerator, and Used and Limit are copied as they are.
  quota.Kind = data.QuotaKind >= 0 ? static_cast<TQuotaInfo::TKind>(data.QuotaKind) : TQuotaInfo::Failed;
  quota.Used = data.QuotaUsed;
  quota.Limit = data.QuotaLimit;
  const std::vector<TNodeRecord> nodes = run.Tree.Snapshot();
  // Only "csv" and "json" are tested; ReadCommonSwitches leaves "text" as the only other value
  // that can reach the final branch.
  if (common->Format == u"csv")
    Print(SizeReport::Csv(nodes));
  else if (common->Format == u"json")
    Print(SizeReport::Json(common->Account, nodes, quota));
  else
    Print(SizeReport::Text(nodes, quota, settings.TreeDisplay.SizeFormat));
  return 0;
}

int RunHeadlessList(TAppCore& core) {
  const auto common = ReadCommonSwitches(core, QStringLiteral("-list"));
  if (!common) return 2;
  const TCommandLine& cl = core.CommandLine();
  const QString mailboxName = cl.Value(QStringLiteral("mailbox")).value_or(QString());
  if (mailboxName.isEmpty()) {
    Fail(QStringLiteral("-list needs -mailbox=NAME"));
    return 2;
  }
  // Without -sort the field is "none".
  const QString sortName = cl.Value(QStringLiteral("sort")).value_or(QStringLiteral("none"));
  const std::optional<int> sortField = SortField(sortName);
  if (!sortField) {
    Fail(QStringLiteral("unknown sort field \"%1\" (from, to, subject, date, size, spam or uid)").arg(sortName));
    return 2;
  }

  TAppSettings& settings = core.Settings();
  THeadlessRun run(settings, core.DataDirectory());
  // A copy taken before FindMailbox logs in; only its spam handle is read from it below.
  const TAccountInfo account = settings.Accounts.AccountByName(common->Account);
  int status = 0;
  const int mailbox = FindMailbox(run, account, mailboxName, status);
  if (mailbox < 0) return status;
  // The request holds the account as the settings have it now (a password saved by the first login).
  const THeadlessRun::TOutcome outcome =
      run.RunWorker(settings.Accounts.AccountByName(common->Account), rkGeneralIMAP, iopGetMessages, mailbox);
  if (!outcome.Succeeded()) return Failed(outcome);

  std::vector<TMessageInfo> records = run.Lists.Snapshot(mailbox);
  const int spamHandle = account.SpamHandle;
  const auto rules = SpamRulesOf(settings.SpamHandles);
  // SpamHandle is a 1-based index into rules. For example, 2 reads rules[1]; 0, a negative value
  // or one past the count gives false, and so does a rule that matches by string.
  const bool spamNumeric = spamHandle > 0 && spamHandle <= int(rules.size()) && !rules[size_t(spamHandle - 1)].ByString;
  // -descending is a flag: its presence alone reverses the order.
  SortMessages(records, *sortField, cl.Has(QStringLiteral("descending")), spamNumeric);
  if (common->Format == u"csv")
    Print(MessageListReport::Csv(records));
  else if (common->Format == u"json")
    Print(MessageListReport::Json(common->Account, mailboxName, records));
  else
    Print(MessageListReport::Text(mailboxName, records));
  // The status is 0 even when the mailbox holds no message.
  return 0;
}
