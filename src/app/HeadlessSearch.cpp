/*
 * Runs the headless search and find commands. Each command reads its switches first and fails with
 * 2 when they are wrong. It then drives a THeadlessRun: a hierarchy check fills the tree when a
 * whole account is involved, and a worker request does the work. The records it leaves in the
 * run's lists, or in the outcome's Data, are printed as csv, json or text. FindInAccount holds the
 * steps shared by -largest, -largestAttachments and -duplicates, while SearchEveryMailbox and
 * FoundRecords are also declared in the header.
 */
#include "app/HeadlessSearch.h"

#include "app/AppCore.h"
#include "app/HeadlessCommon.h"
#include "mailboxes/CheckerThread.h"
#include "operations/Duplicates.h"
#include "operations/GlobalSearchResult.h"
#include "operations/LargestMessages.h"
#include "operations/MessageListReport.h"
#include "operations/SearchCriteria.h"
#include "requests/CustomThread.h"
#include "requests/OperationCodes.h"
#include "settings/AppSettings.h"
#include "util/TextEscape.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>

using namespace Headless;
using MessageListReport::TMailboxMessages;

namespace {

// The search keys the switches ask for; nullopt (the reason printed) when one is wrong.
std::optional<std::vector<TSearchKey>> KeysOfSwitches(const TCommandLine& cl, const TSavedSearches& saved) {
  std::vector<TSearchKey> keys;
  // The field is looked up by its displayed name. relationText carries the header name or keyword
  // for the keys that need one.
  const auto add = [&](const char* field, int relation, const QString& value, const QString& relationText = {}) {
    TSearchKey key;
    key.Field = SearchCriteria::FindKey(QString::fromLatin1(field));
    key.Relation = relation;
    key.RelationText = relationText;
    key.Value = relation;
    key.ValueText = value;
    keys.push_back(key);
  };
  // Adds a Status key and then overwrites its Value, since add stores the relation there.
  const auto status = [&](int relation, int value) {
    add("Status", relation, {});
    keys.back().Value = value;
  };
  // -saved takes precedence: its keys are returned at once, and any typed key switches are
  // ignored.
  if (const auto name = cl.Value(QStringLiteral("saved"))) {
    // An unknown saved search is refused here. This lets RunHeadlessSearch dereference
    // GetSavedSearch later without a check.
    if (saved.FindSavedSearch(*name) < 0) {
      Fail(QStringLiteral("no saved search named \"%1\"").arg(*name));
      return std::nullopt;
    }
    return SearchCriteria::KeysOf(*saved.GetSavedSearch(*name));
  }
  // Each typed switch maps to a criteria field and a relation index. The three date switches share
  // one field and differ only in their relation.
  static const struct {
    const char* name;
    const char* field;
    int relation;
  } typed[] = {{"subject", "Subject", 0},   {"body", "Body", 0},      {"sender", "Sender", 0},
               {"recipient", "Recipient", 0}, {"larger", "Size", 0},  {"smaller", "Size", 1},
               {"on", "Date (dd/mm/yyyy)", 0}, {"before", "Date (dd/mm/yyyy)", 1}, {"since", "Date (dd/mm/yyyy)", 2}};
  // Keys are added in this table's order, not in the order the switches were typed.
  for (const auto& t : typed)
    if (const auto value = cl.Value(QString::fromLatin1(t.name))) add(t.field, t.relation, *value);
  if (const auto header = cl.Value(QStringLiteral("header"))) {
    const qsizetype colon = header->indexOf(u':');
    // indexOf gives -1 when there is no colon and 0 when the name is empty, and both are refused.
    // -header=List-Id:news gives the name List-Id and the value news.
    if (colon <= 0) {
      Fail(QStringLiteral("-header needs NAME:VALUE"));
      return std::nullopt;
    }
    add("Header Field", 0, header->mid(colon + 1), header->left(colon));
  }
  // The keyword goes into RelationText, and the value stays empty.
  if (const auto keyword = cl.Value(QStringLiteral("keyword"))) add("Keyword Flag", 0, {}, *keyword);
  // -seen, -unseen and -flagged each add a Status key of their own, so giving several of them adds
  // several keys.
  if (cl.Has(QStringLiteral("seen"))) status(0, 0);
  if (cl.Has(QStringLiteral("unseen"))) status(1, 0);
  if (cl.Has(QStringLiteral("flagged"))) status(0, 1);
  return keys;
}

}  // namespace

namespace {

// What the user searches for; with -not, the messages without the text.
struct TWanted {
  TSearchWanted Search;
  bool Not = false;
};

// One mailbox searched as the window searches the displayed one: its list read, then
// the search shows the records found (or, with -not, the others).
std::optional<TMailboxMessages> SearchOneMailbox(THeadlessRun& run, const TAccountInfo& account, const QString& name,
                                                 const TWanted& wanted, int& status) {
  // A negative index ends the search with whatever status FindMailbox left.
  const int mailbox = FindMailbox(run, account, name, status);
  if (mailbox < 0) return std::nullopt;
  // The message list is read first because the result is taken as a snapshot of that list after
  // the search.
  const THeadlessRun::TOutcome listed = run.RunWorker(account, rkGeneralIMAP, iopGetMessages, mailbox);
  if (!listed.Succeeded()) {
    status = Failed(listed);
    return std::nullopt;
  }
  auto request = std::make_unique<TRequest>(rkSearch, ttIMAPWorker, invMain, account);
  // Keys select the advanced search, where -not plays no part; RunHeadlessSearch refuses -not
  // together with keys.
  request->Operation = !wanted.Search.Keys.empty() ? iopAdvancedSearch : wanted.Not ? iopSearchNot : iopSearch;
  request->Data.MailboxIndex = mailbox;
  request->Data.MailboxFullName = run.Tree.Node(mailbox).FullMailboxName;
  wanted.Search.Into(*request);
  const THeadlessRun::TOutcome searched = run.Run(std::move(request));
  // Anything other than an informational activity counts as a failure, even when the request ran.
  if (!searched.Ran || searched.Activity.Severity != svInformation) {
    status = Failed(searched);
    return std::nullopt;
  }
  // Nothing found leaves the list as it was and says so.
  TMailboxMessages found{name, {}};
  // Only an empty Message means there were hits, so only then is the list copied.
  if (searched.Activity.Message.isEmpty()) found.Records = run.Lists.Snapshot(mailbox);
  return found;
}

// Every mailbox of the account searched as the global search window searches them,
// each mailbox's hits read while it is selected.
std::optional<std::vector<TMailboxMessages>> SearchAccount(THeadlessRun& run, const TAccountInfo& account,
                                                           const TWanted& wanted, int& status) {
  // The hierarchy check fills the tree with the account's mailboxes, which SearchEveryMailbox then
  // picks from.
  const THeadlessRun::TOutcome checked = run.RunCheck(account, cmHierarchy);
  if (!checked.Succeeded()) {
    status = Failed(checked);
    return std::nullopt;
  }
  const THeadlessRun::TOutcome searched = SearchEveryMailbox(run, account, wanted.Search);
  if (!searched.Succeeded()) {
    status = Failed(searched);
    return std::nullopt;
  }
  // A mailbox whose search the server refused is reported but does not fail the command; the hits
  // of the others are still printed.
  for (const TGlobalSearchInfo& mailbox : searched.Data.GlobalSearch)
    if (mailbox.Failed)
      Fail(QStringLiteral("the server refused the search in %1").arg(run.Tree.Node(mailbox.MailboxIndex).FullDisplayedName));
  return FoundRecords(run, searched.Data.GlobalSearch);
}

}  // namespace

void TSearchWanted::Into(TRequest& request) const {
  request.Data.SearchText = Text;
  request.Data.SearchKeys = Keys;
  request.Data.SearchAny = Any;
}

THeadlessRun::TOutcome SearchEveryMailbox(THeadlessRun& run, const TAccountInfo& account, const TSearchWanted& wanted) {
  TGlobalSearchResult targets;
  // The targets come from the tree as it stands, so the caller must have filled it, as
  // SearchAccount does with a hierarchy check.
  targets.SetMailboxes(SearchableMailboxes(run.Tree), run.Tree);
  auto request = std::make_unique<TRequest>(rkGlobalSearch, ttIMAPWorker, invMain, account);
  request->Operation = wanted.Keys.empty() ? iopGlobalSearch : iopGlobalAdvancedSearch;
  request->Data.GlobalSearch = targets.Infos();
  // ListFound has the worker store each mailbox's hits as its list in the run, which FoundRecords
  // then reads.
  request->Data.ListFound = true;
  wanted.Into(*request);
  return run.Run(std::move(request));
}

std::vector<TMailboxMessages> FoundRecords(const THeadlessRun& run, const std::vector<TGlobalSearchInfo>& searched) {
  std::vector<TMailboxMessages> found;
  // Only mailboxes with hit UIDs are kept, in the order of searched. Each one adds a snapshot of
  // its list.
  for (const TGlobalSearchInfo& mailbox : searched)
    if (!mailbox.UIDs.isEmpty())
      found.push_back({run.Tree.Node(mailbox.MailboxIndex).FullDisplayedName, run.Lists.Snapshot(mailbox.MailboxIndex)});
  return found;
}

int RunHeadlessSearch(TAppCore& core) {
  const QString command = QStringLiteral("-search");
  const TCommandLine& cl = core.CommandLine();
  // Every switch is checked before a THeadlessRun is built, so wrong switches exit with 2 without
  // starting a request manager.
  const auto common = ReadCommonSwitches(core, command);
  if (!common) return 2;
  TAppSettings& settings = core.Settings();
  const auto keys = KeysOfSwitches(cl, settings.SavedSearches);
  if (!keys) return 2;
  TWanted wanted{{cl.Value(QStringLiteral("text")).value_or(QString()), *keys, cl.Has(QStringLiteral("any"))},
                 cl.Has(QStringLiteral("not"))};
  // A saved search combines its keys as it was saved.
  if (const auto name = cl.Value(QStringLiteral("saved")))
    wanted.Search.Any = settings.SavedSearches.GetSavedSearch(*name)->AndOr == 1;
  // Exactly one of text or keys is allowed. Both empty fails, and so do both given: -text=report
  // with -subject=x exits with 2.
  if (wanted.Search.Text.isEmpty() == keys->empty()) {
    Fail(QStringLiteral("%1 needs -text=WORDS, or search keys (-subject, -larger, -before...), or -saved=NAME").arg(command));
    return 2;
  }
  QString error;
  // Criteria is called here only to validate the keys; the error text it fills in is what gets
  // printed.
  if (!keys->empty() && !SearchCriteria::Criteria(*keys, wanted.Search.Any, &error)) {
    Fail(error);
    return 2;
  }
  const QString name = cl.Value(QStringLiteral("mailbox")).value_or(QString());
  // -not needs a single mailbox and plain text, since only the one-mailbox path chooses a negated
  // search.
  if (wanted.Not && (name.isEmpty() || !keys->empty())) {
    Fail(QStringLiteral("-not goes with -text and -mailbox"));
    return 2;
  }

  THeadlessRun run(settings, core.DataDirectory());
  const TAccountInfo& account = settings.Accounts.AccountByName(common->Account);
  int status = 0;
  std::vector<TMailboxMessages> found;
  // With -mailbox, one mailbox is searched through its list; without it, every searchable mailbox
  // of the account is searched.
  if (!name.isEmpty()) {
    auto one = SearchOneMailbox(run, account, name, wanted, status);
    if (!one) return status;
    found.push_back(std::move(*one));
  } else {
    auto all = SearchAccount(run, account, wanted, status);
    if (!all) return status;
    found = std::move(*all);
  }
  // Any format other than csv or json prints text.
  if (common->Format == u"csv")
    Print(MessageListReport::Csv(found));
  else if (common->Format == u"json")
    Print(MessageListReport::Json(common->Account, found));
  else
    Print(MessageListReport::Text(found));
  return 0;
}

namespace {

// -count=N of -largest and -largestAttachments; nullopt (told why) when it is no number from 1 to 1000000.
std::optional<int> CountSwitch(const TCommandLine& commandLine, const QString& command) {
  // -count defaults to 500. A value such as 12x fails toInt and, like 0 or anything above 1000000,
  // leads to the failure below.
  bool ok = true;
  const int count = commandLine.Value(QStringLiteral("count")).value_or(QStringLiteral("500")).toInt(&ok);
  if (ok && count >= 1 && count <= 1000000) return count;
  Fail(QStringLiteral("%1: -count needs a number from 1 to 1000000").arg(command));
  return std::nullopt;
}

// An account-wide find as its command runs it: the switches read (-count where
// `counted`), the account's mailboxes listed, then one request over all of them, the
// largest first, through the window's worker operation. nullopt, with the exit status
// set, when any of that fails.
struct TAccountFind {
  TCommonSwitches Switches;
  THeadlessRun::TOutcome Found;
};
std::optional<TAccountFind> FindInAccount(TAppCore& core, THeadlessRun& run, const QString& command, int kind,
                                          int operation, bool counted, int& status) {
  // Status starts at 2, so every return before the server is reached reports wrong switches. It
  // becomes 0 only on success.
  status = 2;
  const auto common = ReadCommonSwitches(core, command);
  if (!common) return std::nullopt;
  // Commands that take no -count get 0, which leaves the request's LargestCount unset below.
  const auto count = counted ? CountSwitch(core.CommandLine(), command) : std::optional<int>(0);
  if (!count) return std::nullopt;
  const TAccountInfo& account = core.Settings().Accounts.AccountByName(common->Account);
  const THeadlessRun::TOutcome checked = run.RunCheck(account, cmHierarchy);
  if (!checked.Succeeded()) {
    status = Failed(checked);
    return std::nullopt;
  }
  auto request = std::make_unique<TRequest>(kind, ttIMAPWorker, invMain, account);
  request->Operation = operation;
  // LargestTargets picks the mailboxes from the tree that the hierarchy check has just filled.
  request->Data.GlobalSearch = LargestTargets(run.Tree);
  if (*count > 0) request->Data.LargestCount = *count;
  // The largest messages' records become the lists: this caller shows nothing else.
  request->Data.ListFound = operation == iopLargestMessages;
  THeadlessRun::TOutcome found = run.Run(std::move(request));
  if (!found.Succeeded()) {
    status = Failed(found);
    return std::nullopt;
  }
  status = 0;
  return TAccountFind{*common, std::move(found)};
}

}  // namespace

int RunHeadlessLargest(TAppCore& core) {
  // The run is built before the switches are read, so its request manager starts even when they
  // turn out to be wrong.
  THeadlessRun run(core.Settings(), core.DataDirectory());
  int status = 0;
  const auto find = FindInAccount(core, run, QStringLiteral("-largest"), rkLargestMessages, iopLargestMessages, true, status);
  if (!find) return status;
  const TCommonSwitches* common = &find->Switches;
  const THeadlessRun::TOutcome& found = find->Found;
  // A mailbox that could not be read is reported, but the others still print.
  for (const TGlobalSearchInfo& mailbox : found.Data.GlobalSearch)
    if (mailbox.Failed)
      Fail(QStringLiteral("the messages of %1 could not be read").arg(run.Tree.Node(mailbox.MailboxIndex).FullDisplayedName));
  // One account-wide list, largest first: a run of the same mailbox is one group.
  std::vector<TMailboxMessages> bySize;
  // Each record becomes its own one-record entry so that the whole account can be sorted by size.
  for (const TMailboxMessages& mailbox : FoundRecords(run, found.Data.GlobalSearch))
    for (const TMessageInfo& record : mailbox.Records) bySize.push_back({mailbox.Mailbox, {record}});
  // stable_sort keeps equal sizes in FoundRecords order, that is, mailbox by mailbox.
  std::stable_sort(bySize.begin(), bySize.end(), [](const TMailboxMessages& a, const TMailboxMessages& b) {
    return a.Records.front().Size > b.Records.front().Size;
  });
  std::vector<TMailboxMessages> grouped;
  // Only neighbouring entries of the same mailbox merge. Sizes A 10, A 9, B 8, A 5 give three
  // groups: A with 10 and 9, then B, then A again with 5.
  for (TMailboxMessages& one : bySize) {
    if (!grouped.empty() && grouped.back().Mailbox == one.Mailbox)
      grouped.back().Records.push_back(one.Records.front());
    else
      grouped.push_back(std::move(one));
  }
  if (common->Format == u"csv")
    Print(MessageListReport::Csv(grouped));
  else if (common->Format == u"json")
    Print(MessageListReport::Json(common->Account, grouped));
  else
    Print(MessageListReport::Text(grouped));
  return 0;
}

namespace {

QByteArray DuplicatesCsv(const THeadlessRun& run, const std::vector<TDuplicateGroup>& groups) {
  // Each copy is a pair of tree index and UID. Rows end in CRLF, groups are numbered from 1, and
  // Kept is 1 only for a group's first copy.
  QByteArray out = "Group,Mailbox,Message UID,Size,Kept,Subject\r\n";
  for (size_t g = 0; g < groups.size(); ++g)
    for (size_t c = 0; c < groups[g].Copies.size(); ++c) {
      const auto& [mailbox, uid] = groups[g].Copies[c];
      out += QByteArray::number(qulonglong(g + 1)) + ',' + TextEscape::CsvField(run.Tree.Node(mailbox).FullDisplayedName.toUtf8()) +
             ',' + QByteArray::number(uid) + ',' + QByteArray::number(groups[g].Size) + ',' + (c == 0 ? "1" : "0") + ',' +
             TextEscape::CsvField(groups[g].Subject.toUtf8()) + "\r\n";
    }
  return out;
}

QByteArray DuplicatesJson(const THeadlessRun& run, const QString& account, const std::vector<TDuplicateGroup>& groups) {
  QJsonArray list;
  // Extra is summed over all groups into the total freed. count is the number of groups, not of
  // copies.
  qint64 extra = 0;
  for (const TDuplicateGroup& group : groups) {
    QJsonArray copies;
    for (size_t c = 0; c < group.Copies.size(); ++c)
      copies.append(QJsonObject{{QStringLiteral("Mailbox"), run.Tree.Node(group.Copies[c].first).FullDisplayedName},
                                {QStringLiteral("Message UID"), qint64(group.Copies[c].second)},
                                {QStringLiteral("Kept"), c == 0}});
    list.append(QJsonObject{{QStringLiteral("Size"), group.Size},
                            {QStringLiteral("Extra"), group.Extra()},
                            {QStringLiteral("Subject"), group.Subject},
                            {QStringLiteral("copies"), copies}});
    extra += group.Extra();
  }
  const QJsonObject root{{QStringLiteral("account"), account}, {QStringLiteral("count"), qint64(groups.size())},
                         {QStringLiteral("extra"), extra}, {QStringLiteral("groups"), list}};
  return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QByteArray DuplicatesText(const THeadlessRun& run, const std::vector<TDuplicateGroup>& groups) {
  QString out;
  qint64 extra = 0;
  for (const TDuplicateGroup& group : groups) {
    out += QStringLiteral("%1 copies of %2 bytes: %3\n")
               .arg(group.Copies.size())
               .arg(group.Size)
               .arg(TextEscape::ForDisplay(group.Subject));
    for (size_t c = 0; c < group.Copies.size(); ++c)
      out += QStringLiteral("  %1 %2 UID %3\n")
                 .arg(c == 0 ? QStringLiteral("kept") : QStringLiteral("copy"))
                 .arg(TextEscape::ForDisplay(run.Tree.Node(group.Copies[c].first).FullDisplayedName))
                 .arg(group.Copies[c].second);
    extra += group.Extra();
  }
  // The closing line gives the number of groups and the sum of every group's Extra.
  out += QStringLiteral("%1 group(s); deleting the copies frees %2 bytes\n").arg(groups.size()).arg(extra);
  return out.toUtf8();
}

}  // namespace

int RunHeadlessLargestAttachments(TAppCore& core) {
  THeadlessRun run(core.Settings(), core.DataDirectory());
  int status = 0;
  const auto find = FindInAccount(core, run, QStringLiteral("-largestAttachments"), rkLargestAttachments, iopLargestAttachments, true, status);
  if (!find) return status;
  const TCommonSwitches* common = &find->Switches;
  const THeadlessRun::TOutcome& found = find->Found;
  // Attachment rows name their mailbox by tree index, and this turns that index into the displayed
  // name.
  const auto mailboxName = [&run](int node) { return run.Tree.Node(node).FullDisplayedName; };
  QByteArray out;
  if (common->Format == u"csv") {
    // One row per attachment, in the order the worker returned them.
    out = "Mailbox,Message UID,Part,Name,Type,Size\r\n";
    for (const TAttachmentRow& row : found.Data.LargestAttachments)
      out += TextEscape::CsvField(mailboxName(row.MailboxIndex).toUtf8()) + ',' + QByteArray::number(row.Uid) + ',' +
             row.PartID + ',' + TextEscape::CsvField(row.Name.toUtf8()) + ',' + TextEscape::CsvField(row.Type.toUtf8()) +
             ',' + QByteArray::number(row.Size) + "\r\n";
  } else if (common->Format == u"json") {
    QJsonArray list;
    for (const TAttachmentRow& row : found.Data.LargestAttachments)
      list.append(QJsonObject{{QStringLiteral("Mailbox"), mailboxName(row.MailboxIndex)},
                              {QStringLiteral("Message UID"), qint64(row.Uid)},
                              {QStringLiteral("Part"), QString::fromLatin1(row.PartID)},
                              {QStringLiteral("Name"), row.Name},
                              {QStringLiteral("Type"), row.Type},
                              {QStringLiteral("Size"), row.Size}});
    out = QJsonDocument(QJsonObject{{QStringLiteral("account"), common->Account},
                                    {QStringLiteral("count"), qint64(list.size())},
                                    {QStringLiteral("attachments"), list}})
              .toJson(QJsonDocument::Indented);
  } else {
    QString text;
    for (const TAttachmentRow& row : found.Data.LargestAttachments)
      text += QStringLiteral("%1  %2  UID %3  part %4  %5  %6\n")
                  .arg(row.Size, 12)
                  .arg(TextEscape::ForDisplay(mailboxName(row.MailboxIndex)))
                  .arg(row.Uid)
                  .arg(QString::fromLatin1(row.PartID), row.Type, TextEscape::ForDisplay(row.Name));
    out = text.toUtf8();
  }
  Print(out);
  return 0;
}

int RunHeadlessDuplicates(TAppCore& core) {
  THeadlessRun run(core.Settings(), core.DataDirectory());
  int status = 0;
  const auto find = FindInAccount(core, run, QStringLiteral("-duplicates"), rkDuplicates, iopFindDuplicates, false, status);
  if (!find) return status;
  const TCommonSwitches* common = &find->Switches;
  const THeadlessRun::TOutcome& found = find->Found;
  const std::vector<TDuplicateGroup>& groups = found.Data.Duplicates;
  if (common->Format == u"csv")
    Print(DuplicatesCsv(run, groups));
  else if (common->Format == u"json")
    Print(DuplicatesJson(run, common->Account, groups));
  else
    Print(DuplicatesText(run, groups));
  // The report is always printed first; marking follows only with -markDeleted.
  if (!core.CommandLine().Has(QStringLiteral("markDeleted"))) return 0;
  // Every copy but the kept one, marked deleted mailbox by mailbox as the list's Deleted flag does.
  std::map<int, QList<quint32>> marking;
  for (const TDuplicateGroup& group : groups)
    for (size_t c = 1; c < group.Copies.size(); ++c) marking[group.Copies[c].first] << group.Copies[c].second;
  for (const auto& [mailbox, uids] : marking) {
    auto mark = std::make_unique<TRequest>(rkMessageIMAP, ttIMAPWorker, invMain,
                                           core.Settings().Accounts.AccountByName(common->Account));
    mark->Operation = iopSetDeleted;
    mark->Data.MailboxIndex = mailbox;
    mark->Data.MailboxFullName = run.Tree.Node(mailbox).FullMailboxName;
    mark->Data.UIDs = uids;
    const THeadlessRun::TOutcome marked = run.Run(std::move(mark));
    // The first mailbox that fails ends the command with its failure status; mailboxes marked
    // before it stay marked.
    if (!marked.Succeeded()) return Failed(marked);
  }
  return 0;
}

int RunHeadlessServerInfo(TAppCore& core) {
  // The switches are read before the run is built, so wrong ones return 2 without starting any
  // request.
  const auto common = ReadCommonSwitches(core, QStringLiteral("-serverInfo"));
  if (!common) return 2;
  TAppSettings& settings = core.Settings();
  THeadlessRun run(settings, core.DataDirectory());
  auto request = std::make_unique<TRequest>(rkServerParameters, ttIMAPWorker, invMain,
                                            settings.Accounts.AccountByName(common->Account));
  request->Operation = iopServerInfo;
  const THeadlessRun::TOutcome outcome = run.Run(std::move(request));
  if (!outcome.Succeeded()) return Failed(outcome);
  // Each reply line is printed with a newline added.
  for (const QByteArray& line : outcome.Data.Lines) Print(line + "\n");
  return 0;
}
