#include "app/HeadlessSearch.h"

#include "app/AppCore.h"
#include "app/HeadlessCommon.h"
#include "operations/MessageListReport.h"
#include "operations/SearchCriteria.h"
#include "requests/CustomThread.h"
#include "requests/OperationCodes.h"
#include "settings/AppSettings.h"

using namespace Headless;

namespace {

// The search keys the switches ask for; nullopt (the reason printed) when one is wrong.
std::optional<std::vector<TSearchKey>> KeysOfSwitches(const TCommandLine& cl, const TSavedSearches& saved) {
  std::vector<TSearchKey> keys;
  const auto add = [&](const char* field, int relation, const QString& value, const QString& relationText = {}) {
    TSearchKey key;
    key.Field = SearchCriteria::FindKey(QString::fromLatin1(field));
    key.Relation = relation;
    key.RelationText = relationText;
    key.Value = relation;
    key.ValueText = value;
    keys.push_back(key);
  };
  const auto status = [&](int relation, int value) {
    add("Status", relation, {});
    keys.back().Value = value;
  };
  if (const auto name = cl.Value(QStringLiteral("saved"))) {
    for (int i = 0; i < saved.SavedSearches.Count(); ++i) {
      const TSavedSearch& search = saved.SavedSearches.At(i);
      if (search.Name != *name) continue;
      for (int k = 0; k < search.SavedSearchKeys.Count(); ++k) {
        const TSavedSearchKey& s = search.SavedSearchKeys.At(k).SavedSearchKey;
        keys.push_back(TSearchKey{s.FieldNameIndex, s.RelationIndex, s.Relation, s.ValueIndex, s.Value});
      }
      return keys;
    }
    Fail(QStringLiteral("no saved search named \"%1\"").arg(*name));
    return std::nullopt;
  }
  static const struct {
    const char* name;
    const char* field;
    int relation;
  } typed[] = {{"subject", "Subject", 0},   {"body", "Body", 0},      {"sender", "Sender", 0},
               {"recipient", "Recipient", 0}, {"larger", "Size", 0},  {"smaller", "Size", 1},
               {"on", "Date (dd/mm/yyyy)", 0}, {"before", "Date (dd/mm/yyyy)", 1}, {"since", "Date (dd/mm/yyyy)", 2}};
  for (const auto& t : typed)
    if (const auto value = cl.Value(QString::fromLatin1(t.name))) add(t.field, t.relation, *value);
  if (const auto header = cl.Value(QStringLiteral("header"))) {
    const qsizetype colon = header->indexOf(u':');
    if (colon <= 0) {
      Fail(QStringLiteral("-header needs NAME:VALUE"));
      return std::nullopt;
    }
    add("Header Field", 0, header->mid(colon + 1), header->left(colon));
  }
  if (const auto keyword = cl.Value(QStringLiteral("keyword"))) add("Keyword Flag", 0, {}, *keyword);
  if (cl.Has(QStringLiteral("seen"))) status(0, 0);
  if (cl.Has(QStringLiteral("unseen"))) status(1, 0);
  if (cl.Has(QStringLiteral("flagged"))) status(0, 1);
  return keys;
}

}  // namespace

int RunHeadlessSearch(TAppCore& core) {
  const QString command = QStringLiteral("-search");
  const TCommandLine& cl = core.CommandLine();
  const auto common = ReadCommonSwitches(core, command);
  if (!common) return 2;
  const QString name = cl.Value(QStringLiteral("mailbox")).value_or(QString());
  if (name.isEmpty()) {
    Fail(QStringLiteral("%1 needs -mailbox=NAME").arg(command));
    return 2;
  }
  TAppSettings& settings = core.Settings();
  const auto keys = KeysOfSwitches(cl, settings.SavedSearches);
  if (!keys) return 2;
  const QString text = cl.Value(QStringLiteral("text")).value_or(QString());
  if (text.isEmpty() == keys->empty()) {
    Fail(QStringLiteral("%1 needs -text=WORDS, or search keys (-subject, -larger, -before...), or -saved=NAME").arg(command));
    return 2;
  }
  QString error;
  if (!keys->empty() && !SearchCriteria::Criteria(*keys, cl.Has(QStringLiteral("any")), &error)) {
    Fail(error);
    return 2;
  }

  THeadlessRun run(settings, core.DataDirectory());
  const TAccountInfo& account = settings.Accounts.AccountByName(common->Account);
  int status = 0;
  const int mailbox = FindMailbox(run, account, name, status);
  if (mailbox < 0) return status;
  const THeadlessRun::TOutcome listed = run.RunWorker(account, rkGeneralIMAP, iopGetMessages, mailbox);
  if (!listed.Succeeded()) return Failed(listed);

  auto request = std::make_unique<TRequest>(rkSearch, ttIMAPWorker, invMain, settings.Accounts.AccountByName(common->Account));
  request->Operation = !keys->empty() ? iopAdvancedSearch : cl.Has(QStringLiteral("not")) ? iopSearchNot : iopSearch;
  request->Data.MailboxIndex = mailbox;
  request->Data.MailboxFullName = run.Tree.Node(mailbox).FullMailboxName;
  request->Data.SearchText = text;
  request->Data.SearchKeys = *keys;
  request->Data.SearchAny = cl.Has(QStringLiteral("any"));
  const THeadlessRun::TOutcome searched = run.Run(std::move(request));
  if (!searched.Ran || searched.Activity.Severity != svInformation) return Failed(searched);
  // Nothing found leaves the list as it was and says so.
  const std::vector<TMessageInfo> found =
      searched.Activity.Message.isEmpty() ? run.Lists.Snapshot(mailbox) : std::vector<TMessageInfo>();
  if (common->Format == u"csv")
    Print(MessageListReport::Csv(found, name));
  else if (common->Format == u"json")
    Print(MessageListReport::Json(common->Account, name, found));
  else
    Print(MessageListReport::Text(name, found));
  return 0;
}

int RunHeadlessServerInfo(TAppCore& core) {
  const auto common = ReadCommonSwitches(core, QStringLiteral("-serverInfo"));
  if (!common) return 2;
  TAppSettings& settings = core.Settings();
  THeadlessRun run(settings, core.DataDirectory());
  auto request = std::make_unique<TRequest>(rkServerParameters, ttIMAPWorker, invMain,
                                            settings.Accounts.AccountByName(common->Account));
  request->Operation = iopServerInfo;
  const THeadlessRun::TOutcome outcome = run.Run(std::move(request));
  if (!outcome.Succeeded()) return Failed(outcome);
  for (const QByteArray& line : outcome.Data.Lines) Print(line + "\n");
  return 0;
}
