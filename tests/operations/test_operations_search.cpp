// Searching a mailbox: the criteria the keys make (every value an argument of its own),
// against Dovecot for what it finds, and against a scripted server for odd replies.

#include "operations/SearchCriteria.h"

#include "imap/ImapCodec.h"
#include "requests/OperationCodes.h"
#include "support/DovecotServer.h"
#include "support/HeadlessProgram.h"
#include "support/QtPrinters.h"
#include "support/WorkerRun.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace SearchCriteria;

namespace {

TSearchKey Key(const char* field, int relation, const QString& value, const QString& relationText = {}) {
  TSearchKey key;
  key.Field = FindKey(QString::fromLatin1(field));
  key.Relation = relation;
  key.RelationText = relationText;
  key.Value = relation;  // the choice lists are only read for Status
  key.ValueText = value;
  return key;
}

TSearchKey Status(int relation, int value) {
  TSearchKey key = Key("Status", relation, {});
  key.Value = value;
  return key;
}

QByteArray Text(const std::optional<TImapCommand>& command) { return command ? command->LogText() : QByteArray("(none)"); }

}  // namespace

TEST(SearchCriteria, EachKeyKind) {
  const struct {
    TSearchKey key;
    const char* criteria;
  } cases[] = {
      {Key("Subject", 0, QStringLiteral("report")), "SUBJECT report"},
      {Key("Subject", 1, QStringLiteral("two words")), "NOT SUBJECT \"two words\""},
      {Key("Body", 0, QStringLiteral("say \"hi\"")), "BODY \"say \\\"hi\\\"\""},
      {Key("Entire Message", 0, QStringLiteral("x")), "TEXT x"},
      {Key("Sender", 0, QStringLiteral("bob@example.org")), "FROM bob@example.org"},
      {Key("Recipient", 0, QStringLiteral("ann")), "OR TO ann OR CC ann BCC ann"},
      {Key("Correspondent", 1, QStringLiteral("ann")), "NOT OR TO ann OR CC ann OR BCC ann FROM ann"},
      {Key("Header Field", 0, QStringLiteral("list"), QStringLiteral("X-Mailing-List")), "HEADER X-Mailing-List list"},
      {Key("Date (dd/mm/yyyy)", 0, QStringLiteral("04/03/2008")), "SENTON 4-Mar-2008"},
      {Key("Date (dd/mm/yyyy)", 1, QStringLiteral("31/12/24")), "SENTBEFORE 31-Dec-2024"},
      {Key("Date (dd/mm/yyyy)", 2, QStringLiteral("1/1/2020")), "SENTSINCE 1-Jan-2020"},
      {Key("Size", 0, QStringLiteral("5000000")), "LARGER 5000000"},
      {Key("Size", 1, QStringLiteral(" 100 ")), "SMALLER 100"},
      {Status(0, 0), "SEEN"},
      {Status(1, 1), "UNFLAGGED"},
      {Status(0, 4), "ANSWERED"},
      {Status(1, 5), "NOT RECENT"},
      {Key("Keyword Flag", 0, {}, QStringLiteral("$Work")), "KEYWORD $Work"},
      {Key("Keyword Flag", 0, QStringLiteral("not set"), QStringLiteral("Later")), "UNKEYWORD Later"},
  };
  for (const auto& c : cases) {
    QString error;
    EXPECT_EQ(Text(KeyCriteria(c.key, &error)), QByteArray(c.criteria)) << error.toStdString();
  }
}

TEST(SearchCriteria, ValuesThatCannotBeSentAreRefused) {
  const struct {
    TSearchKey key;
    const char* error;
  } cases[] = {
      {Key("Date (dd/mm/yyyy)", 0, QStringLiteral("2008-03-04")), "Wrong date format"},
      {Key("Date (dd/mm/yyyy)", 0, QStringLiteral("32/1/2008")), "Invalid day"},
      {Key("Date (dd/mm/yyyy)", 0, QStringLiteral("1/13/2008")), "Invalid month"},
      {Key("Size", 0, QStringLiteral("5 MB")), "is not a size"},
      {Key("Size", 0, QStringLiteral("-1")), "is not a size"},
      {Key("Header Field", 0, QStringLiteral("x"), QStringLiteral("Subject: x\r\nA001 DELETE INBOX")), "not a header field name"},
      {Key("Header Field", 0, QStringLiteral("x"), QStringLiteral("X (Y)")), "not a header field name"},
      {Key("Keyword Flag", 0, {}, QStringLiteral("two words")), "is not a keyword"},
      {Key("Keyword Flag", 0, {}, QStringLiteral("\\Seen")), "is not a keyword"},
      {Key("Subject", 0, QString(QChar(0)) + u'x'), "cannot be sent"},
  };
  for (const auto& c : cases) {
    QString error;
    EXPECT_FALSE(KeyCriteria(c.key, &error)) << c.error;
    EXPECT_TRUE(error.contains(QString::fromLatin1(c.error))) << error.toStdString();
  }
}

TEST(SearchCriteria, AllOrAnyOfTheValidKeys) {
  const std::vector<TSearchKey> keys = {Key("Subject", 0, QStringLiteral("a")), Key("Size", 0, QString()),
                                        Key("Sender", 0, QStringLiteral("b")), Status(0, 1)};
  QString error;
  EXPECT_EQ(Text(Criteria(keys, false, &error)), "(SUBJECT a) (FROM b) (FLAGGED)");
  // Only the valid keys are joined: three keys, two ORs.
  EXPECT_EQ(Text(Criteria(keys, true, &error)), "OR (SUBJECT a) OR (FROM b) (FLAGGED)");
  EXPECT_FALSE(Criteria({Key("Size", 0, QString())}, false, &error));
  EXPECT_EQ(error, QStringLiteral("None of the search keys are valid. Please enter valid values."));
  // Text that is not ASCII is searched as UTF-8, and says so.
  EXPECT_EQ(Text(Criteria({Key("Subject", 0, QStringLiteral("Grüße"))}, false, &error)), "CHARSET UTF-8 (SUBJECT {7})");
  EXPECT_EQ(TextCriteria(QStringLiteral("Grüße")).LogText(), "CHARSET UTF-8 TEXT {7}");
}

TEST(SearchCriteria, NoValueEverLeavesItsArgument) {
  // Random values full of what could end or extend a command: each reaches the wire as
  // one quoted string or one literal holding exactly its bytes, never as command text.
  std::mt19937 random(7);
  const char alphabet[] = "ab \r\n\"\\{}()*%\x01\xe4\xff";
  for (int round = 0; round < 2000; ++round) {
    QByteArray value;
    const int length = 1 + int(random() % 12);
    for (int i = 0; i < length; ++i) value += alphabet[random() % (sizeof(alphabet) - 1)];
    const TImapCommand command = TextCriteria(QString::fromUtf8(value));
    if (command.IsRefused()) continue;
    QByteArray text;
    int literals = 0;
    for (const TImapCommand::TPiece& piece : command.Pieces()) {
      if (piece.IsLiteral) {
        ++literals;
        EXPECT_EQ(piece.Text, QString::fromUtf8(value).toUtf8());
        continue;
      }
      EXPECT_FALSE(piece.Text.contains('\r') || piece.Text.contains('\n') || piece.Text.contains('\0')) << value.toHex().constData();
      text += piece.Text;
    }
    if (literals == 0 && !text.contains('"')) {
      // An atom: exactly the value, nothing but atom characters.
      ASSERT_TRUE(text.startsWith("TEXT ")) << text.constData();
      EXPECT_EQ(text.mid(5), value);
      for (char c : value) EXPECT_TRUE(ImapCodec::IsAtomChar(c)) << text.constData();
    } else if (literals == 0) {
      // One quoted string after TEXT, which unquotes to the value.
      const qsizetype open = text.indexOf('"');
      ASSERT_TRUE(text.endsWith('"')) << text.constData();
      QByteArray inner = text.mid(open + 1, text.size() - open - 2);
      QByteArray unquoted;
      for (qsizetype i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\') ++i;
        else EXPECT_NE(inner[i], '"') << text.constData();
        if (i < inner.size()) unquoted += inner[i];
      }
      EXPECT_EQ(unquoted, QString::fromUtf8(value).toUtf8()) << text.constData();
    } else {
      EXPECT_EQ(literals, 1);
    }
  }
}

namespace {

QByteArray Mail(const QByteArray& subject, const QByteArray& date, const QByteArray& body, const QByteArray& extra = {}) {
  return "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: " + subject + "\r\nDate: " + date +
         "\r\nMessage-ID: <" + subject.toHex() + "@example.org>\r\n" + extra +
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
         body + "\r\n";
}

// Subjects, written as UTF-8 text.
struct S : std::set<QString> {
  S(std::initializer_list<const char*> subjects) {
    for (const char* subject : subjects) insert(QString::fromUtf8(subject));
  }
};

class SearchDovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    QString error;
    ASSERT_TRUE(server.Start(&error)) << error.toStdString();
    ASSERT_TRUE(server.AppendMany(
        user, "INBOX",
        {{Mail("alpha report", "Mon, 04 Mar 2024 23:30:00 +0000", "quarterly numbers"), {"\\Seen"}, {}},
         {Mail("=?UTF-8?B?R3LDvMOfZQ==?=", "Tue, 05 Mar 2024 00:30:00 +0000", "viele Gr\xc3\xbc\xc3\x9f" "e"), {"$Work"}, {}},
         {Mail("big one", "Wed, 06 Mar 2024 12:00:00 +0000", QByteArray(20000, 'x'), "X-Mailing-List: dev@lists\r\n"),
          {"\\Flagged", "\\Seen"}, {}},
         {Mail("beta", "Thu, 07 Mar 2024 12:00:00 +0000", "alpha inside"), {}, {}}}));
    one = std::make_unique<TOneMailboxRun>(settings, dir.Path(), TestAccount(server, user));
    ASSERT_TRUE(one->Run(iopGetMessages).Succeeded());
    ASSERT_EQ(one->Records().size(), 4u);
  }

  // The subjects the run shows after a search, sorted.
  std::set<QString> Found(int operation, const std::function<void(TRequest&)>& inputs, QString* message = nullptr) {
    const THeadlessRun::TOutcome outcome = one->Run(operation, inputs);
    EXPECT_TRUE(outcome.Ran);
    if (message) *message = outcome.Activity.Message;
    std::set<QString> subjects;
    for (const TMessageInfo& record : one->Headless->Lists.Snapshot(1)) subjects.insert(record.Subject);
    one->Headless->Lists.ReleaseView();
    return subjects;
  }

  TDovecotServer server;
  const TTestUser& user = TDovecotServer::NormalUser();
  TTempDir dir;
  TAppSettings settings;
  std::unique_ptr<TOneMailboxRun> one;
};

TEST_F(SearchDovecot, EachKindOfKeyFindsWhatTheServerHolds) {
  const char* gruesse = "Grüße";
  const struct {
    const char* name;
    std::vector<TSearchKey> keys;
    bool any;
    S found;
  } cases[] = {
      {"subject", {Key("Subject", 0, QStringLiteral("report"))}, false, S{"alpha report"}},
      {"not subject", {Key("Subject", 1, QStringLiteral("report"))}, false, S{gruesse, "big one", "beta"}},
      {"body, not ASCII", {Key("Body", 0, QStringLiteral("Grüße"))}, false, S{gruesse}},
      {"subject, not ASCII", {Key("Subject", 0, QString::fromUtf8(gruesse))}, false, S{gruesse}},
      {"entire message", {Key("Entire Message", 0, QStringLiteral("alpha"))}, false, S{"alpha report", "beta"}},
      {"header field", {Key("Header Field", 0, QStringLiteral("dev"), QStringLiteral("X-Mailing-List"))}, false, S{"big one"}},
      {"larger", {Key("Size", 0, QStringLiteral("10000"))}, false, S{"big one"}},
      {"smaller", {Key("Size", 1, QStringLiteral("10000"))}, false, S{"alpha report", gruesse, "beta"}},
      // The day of the Date header as written (its own zone), not the local day.
      {"sent on", {Key("Date (dd/mm/yyyy)", 0, QStringLiteral("04/03/2024"))}, false, S{"alpha report"}},
      {"sent before", {Key("Date (dd/mm/yyyy)", 1, QStringLiteral("05/03/2024"))}, false, S{"alpha report"}},
      {"sent since", {Key("Date (dd/mm/yyyy)", 2, QStringLiteral("06/03/2024"))}, false, S{"big one", "beta"}},
      {"unseen", {Status(1, 0)}, false, S{gruesse, "beta"}},
      {"keyword", {Key("Keyword Flag", 0, {}, QStringLiteral("$Work"))}, false, S{gruesse}},
      {"all", {Status(0, 0), Key("Size", 1, QStringLiteral("10000"))}, false, S{"alpha report"}},
      {"any", {Status(0, 1), Key("Keyword Flag", 0, {}, QStringLiteral("$Work")), Key("Subject", 0, QStringLiteral("beta"))},
       true, S{gruesse, "big one", "beta"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Found(iopAdvancedSearch, [&](TRequest& r) {
                r.Data.SearchKeys = c.keys;
                r.Data.SearchAny = c.any;
              }),
              c.found);
  }
}

TEST_F(SearchDovecot, TextAndNotContainingAndNothingFound) {
  EXPECT_EQ(Found(iopSearch, [](TRequest& r) { r.Data.SearchText = QStringLiteral("alpha"); }), (S{"alpha report", "beta"}));
  EXPECT_EQ(Found(iopSearchNot, [](TRequest& r) { r.Data.SearchText = QStringLiteral("alpha"); }),
            (S{"Grüße", "big one"}));
  EXPECT_EQ(Found(iopSearch, [](TRequest& r) { r.Data.SearchText = QStringLiteral("Grüße"); }), (S{"Grüße"}));
  // Nothing found: said so, and the list stays whole.
  QString message;
  EXPECT_EQ(Found(iopSearch, [](TRequest& r) { r.Data.SearchText = QStringLiteral("nowhere \"at all\""); }, &message).size(), 4u);
  EXPECT_EQ(message, QStringLiteral("No messages found with the specified search!"));
}

// Odd replies a real server does not give on demand.
TEST(SearchScripted, UnsolicitedLinesChangeNothingAndARefusalShowsNothing) {
  using namespace ImapScript;
  const auto select = std::vector<TStep>{ExpectMatch("S\\d+ SELECT INBOX"), Send("* 3 EXISTS\r\n* OK [UIDVALIDITY 1] x\r\n"),
                                         Reply("OK [READ-WRITE] done\r\n")};
  TScriptedWorkerRun run(Login() + select +
                         std::vector<TStep>{ExpectMatch("S\\d+ UID SEARCH TEXT report"), Send("* 5 EXISTS\r\n* SEARCH 2\r\n"),
                                            Reply("OK done\r\n")} +
                         select +
                         std::vector<TStep>{ExpectMatch("S\\d+ UID SEARCH TEXT report"), Reply("BAD no such thing\r\n")});
  std::vector<TMessageInfo> records(3);
  for (int i = 0; i < 3; ++i) {
    records[size_t(i)].UID = quint32(i + 1);
    records[size_t(i)].Subject = QStringLiteral("m%1").arg(i + 1);
  }
  run.run->Lists.SetList(records, 1);
  const auto found = run.Run(iopSearch, [](TRequest& r) { r.Data.SearchText = QStringLiteral("report"); });
  EXPECT_TRUE(found.Succeeded()) << found.Activity.Message.toStdString();
  ASSERT_EQ(run.run->Lists.Snapshot(1).size(), 1u);
  EXPECT_EQ(run.run->Lists.Snapshot(1)[0].UID, 2u);
  run.run->Lists.ReleaseView();
  // BAD: a failure, and "not containing" does not show the whole mailbox.
  const auto refused = run.Run(iopSearchNot, [](TRequest& r) { r.Data.SearchText = QStringLiteral("report"); });
  EXPECT_TRUE(refused.Activity.Message.startsWith(QStringLiteral("Search failure"))) << refused.Activity.Message.toStdString();
  EXPECT_EQ(run.run->Lists.Snapshot(1).size(), 3u);  // the list as it was, no view
  EXPECT_TRUE(run.run->Lists.HasFullList());
  EXPECT_EQ(run.Finish(), QString());
}

}  // namespace

namespace {

TEST_F(SearchDovecot, TheSearchCommandPrintsWhatWasFound) {
  TAppSettings saved;
  const TAccountInfo account = TestAccount(server, user);
  ASSERT_TRUE(saved.Accounts.AddAccount(account));
  TSavedSearch& search = saved.SavedSearches.SavedSearches.AppendNew();
  search.Name = QStringLiteral("big or keyword");
  search.AndOr = 1;
  TSavedSearchKey& size = search.SavedSearchKeys.AppendNew().SavedSearchKey;
  size.FieldNameIndex = FindKey(QStringLiteral("Size"));
  size.Value = QStringLiteral("10000");
  ASSERT_TRUE(SaveSettings(saved, SettingsFilePath(dir.Path())));
  QByteArray out, err;
  const auto quillbox = [&](const QStringList& args) {
    return RunHeadlessProgram(QStringList{QStringLiteral("-search"), QStringLiteral("-account=") + account.Name,
                                          QStringLiteral("-mailbox=INBOX"), QStringLiteral("-dataDir=") + dir.Path()} +
                                  args,
                              &out, 60000, &err);
  };
  ASSERT_EQ(quillbox({QStringLiteral("-larger=10000"), QStringLiteral("-since=06/03/2024"), QStringLiteral("-format=csv")}), 0)
      << err.toStdString();
  EXPECT_TRUE(out.startsWith("Mailbox,From,To,Subject,")) << out.toStdString();
  EXPECT_EQ(out.count("\r\n"), 2);
  EXPECT_TRUE(out.contains("INBOX,") && out.contains("big one")) << out.toStdString();
  ASSERT_EQ(quillbox({QStringLiteral("-text=alpha"), QStringLiteral("-not"), QStringLiteral("-format=csv")}), 0);
  EXPECT_EQ(out.count("\r\n"), 3) << out.toStdString();
  ASSERT_EQ(quillbox({QStringLiteral("-saved=big or keyword"), QStringLiteral("-format=csv")}), 0) << err.toStdString();
  EXPECT_EQ(out.count("\r\n"), 2) << out.toStdString();
  // Nothing found is no failure: a header and no rows.
  ASSERT_EQ(quillbox({QStringLiteral("-subject=nowhere"), QStringLiteral("-format=csv")}), 0);
  EXPECT_EQ(out.count("\r\n"), 1) << out.toStdString();
  // Wrong switches: nothing is sent.
  EXPECT_EQ(quillbox({QStringLiteral("-larger=5MB")}), 2);
  EXPECT_TRUE(err.contains("is not a size")) << err.toStdString();
  EXPECT_EQ(quillbox({QStringLiteral("-saved=nothing")}), 2);
  EXPECT_EQ(quillbox({}), 2);
}

}  // namespace

namespace {

TEST_F(SearchDovecot, TheServerReportCommand) {
  TAppSettings saved;
  const TAccountInfo account = TestAccount(server, user);
  ASSERT_TRUE(saved.Accounts.AddAccount(account));
  ASSERT_TRUE(SaveSettings(saved, SettingsFilePath(dir.Path())));
  QByteArray out, err;
  ASSERT_EQ(RunHeadlessProgram({QStringLiteral("-serverInfo"), QStringLiteral("-account=") + account.Name,
                                QStringLiteral("-dataDir=") + dir.Path()},
                               &out, 60000, &err),
            0)
      << err.toStdString();
  for (const char* part : {"=== CAPABILITY ===", "* CAPABILITY", "=== NAMESPACE ===", "=== FULL FOLDER LIST ===", "INBOX"})
    EXPECT_TRUE(out.contains(part)) << part << "\n" << out.toStdString();
  EXPECT_EQ(RunHeadlessProgram({QStringLiteral("-serverInfo"), QStringLiteral("-account=nobody"),
                                QStringLiteral("-dataDir=") + dir.Path()},
                               &out, 60000, &err),
            2);
}

}  // namespace
