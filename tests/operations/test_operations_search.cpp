// Searching a mailbox: the criteria the keys make (every value an argument of its own),
// against Dovecot for what it finds, and against a scripted server for odd replies.

#include "operations/SearchCriteria.h"

#include "imap/ImapCodec.h"
#include "logging/AppLogging.h"
#include "mailboxes/CheckerThread.h"
#include "operations/Duplicates.h"
#include "operations/GlobalSearchResult.h"
#include "operations/LargestMessages.h"
#include "requests/OperationCodes.h"
#include "support/DovecotServer.h"
#include "support/HeadlessProgram.h"
#include "support/MailFixtures.h"
#include "support/QtPrinters.h"
#include "support/WorkerRun.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <random>
#include <set>

using namespace SearchCriteria;

namespace {

// Builds a key from a field name, a relation index and the typed value. relationText holds the
// header name for "Header Field" and the keyword for "Keyword Flag".
TSearchKey Key(const char* field, int relation, const QString& value, const QString& relationText = {}) {
  TSearchKey key;
  key.Field = FindKey(QString::fromLatin1(field));
  key.Relation = relation;
  key.RelationText = relationText;
  key.Value = relation;  // the choice lists are only read for Status
  key.ValueText = value;
  return key;
}

// A status key: relation 0 gives the flag and 1 its negation, and value picks the flag. The cases
// below show 0 as SEEN, 1 as FLAGGED, 4 as ANSWERED and 5 as RECENT.
TSearchKey Status(int relation, int value) {
  TSearchKey key = Key("Status", relation, {});
  key.Value = value;
  return key;
}

// A refused key shows as "(none)", so a failed expectation prints readable text in place of an
// empty optional.
QByteArray Text(const std::optional<TImapCommand>& command) { return command ? command->LogText() : QByteArray("(none)"); }

}  // namespace

TEST(SearchCriteria, EachKeyKind) {
  // Each case pairs a key with the criteria text it must log. Relation 1 adds NOT, and a value
  // with a space or quote is quoted and escaped. Recipient spans TO, CC and BCC with two ORs, and
  // Correspondent adds FROM with a third. Dates become d-Mon-yyyy, with a two-digit year 24 read
  // as 2024; date relations 0, 1 and 2 give SENTON, SENTBEFORE and SENTSINCE. Sizes are trimmed,
  // and a keyword valued "not set" gives UNKEYWORD.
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
    // The error is printed only when the text differs.
    EXPECT_EQ(Text(KeyCriteria(c.key, &error)), QByteArray(c.criteria)) << error.toStdString();
  }
}

TEST(SearchCriteria, ValuesThatCannotBeSentAreRefused) {
  // Each bad value must be refused with an error holding the given words. The cases cover dates in
  // another shape or out of range, sizes with a unit or a sign, header names with CRLF, spaces or
  // parentheses, keywords with a space or backslash, and a NUL in any text.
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
    // Refusal means no command at all, not a command with the value dropped.
    EXPECT_FALSE(KeyCriteria(c.key, &error)) << c.error;
    EXPECT_TRUE(error.contains(QString::fromLatin1(c.error))) << error.toStdString();
  }
}

TEST(SearchCriteria, AllOrAnyOfTheValidKeys) {
  // The empty size is invalid and left out; each of the other keys is parenthesised.
  const std::vector<TSearchKey> keys = {Key("Subject", 0, QStringLiteral("a")), Key("Size", 0, QString()),
                                        Key("Sender", 0, QStringLiteral("b")), Status(0, 1)};
  QString error;
  // "All" sets the groups side by side, which IMAP reads as AND.
  EXPECT_EQ(Text(Criteria(keys, false, &error)), "(SUBJECT a) (FROM b) (FLAGGED)");
  // Only the valid keys are joined: three keys, two ORs.
  EXPECT_EQ(Text(Criteria(keys, true, &error)), "OR (SUBJECT a) OR (FROM b) (FLAGGED)");
  // With no valid key there is nothing to send, and the error says why.
  EXPECT_FALSE(Criteria({Key("Size", 0, QString())}, false, &error));
  EXPECT_EQ(error, QStringLiteral("None of the search keys are valid. Please enter valid values."));
  // Text that is not ASCII is searched as UTF-8, and says so.
  EXPECT_EQ(Text(Criteria({Key("Subject", 0, QStringLiteral("Grüße"))}, false, &error)), "CHARSET UTF-8 (SUBJECT {7})");
  // TextCriteria, used by the plain text search, follows the same rule.
  EXPECT_EQ(TextCriteria(QStringLiteral("Grüße")).LogText(), "CHARSET UTF-8 TEXT {7}");
}

TEST(SearchCriteria, NoValueEverLeavesItsArgument) {
  // Random values full of what could end or extend a command: each reaches the wire as
  // one quoted string or one literal holding exactly its bytes, never as command text.
  std::mt19937 random(7);
  // sizeof counts the closing NUL, which the -1 below excludes. \xe4 and \xff alone are not valid
  // UTF-8.
  const char alphabet[] = "ab \r\n\"\\{}()*%\x01\xe4\xff";
  for (int round = 0; round < 2000; ++round) {
    QByteArray value;
    // Lengths from 1 to 12.
    const int length = 1 + int(random() % 12);
    for (int i = 0; i < length; ++i) value += alphabet[random() % (sizeof(alphabet) - 1)];
    // fromUtf8 turns invalid bytes into replacement characters, so the bytes expected below are
    // the value after that round trip, not the raw draw.
    const TImapCommand command = TextCriteria(QString::fromUtf8(value));
    // A refused value sends nothing, so only commands that are sent are checked.
    if (command.IsRefused()) continue;
    QByteArray text;
    int literals = 0;
    for (const TImapCommand::TPiece& piece : command.Pieces()) {
      if (piece.IsLiteral) {
        ++literals;
        // A literal must carry exactly the value's UTF-8 bytes.
        EXPECT_EQ(piece.Text, QString::fromUtf8(value).toUtf8());
        continue;
      }
      // Text outside literals never ends the line or holds NUL; the value's hex is printed on
      // failure.
      EXPECT_FALSE(piece.Text.contains('\r') || piece.Text.contains('\n') || piece.Text.contains('\0')) << value.toHex().constData();
      text += piece.Text;
    }
    // With no literal and no quote, the value went out as an atom.
    if (literals == 0 && !text.contains('"')) {
      // An atom: exactly the value, nothing but atom characters.
      ASSERT_TRUE(text.startsWith("TEXT ")) << text.constData();
      // Everything after "TEXT " is the raw value.
      EXPECT_EQ(text.mid(5), value);
      for (char c : value) EXPECT_TRUE(ImapCodec::IsAtomChar(c)) << text.constData();
    } else if (literals == 0) {
      // One quoted string after TEXT, which unquotes to the value.
      const qsizetype open = text.indexOf('"');
      ASSERT_TRUE(text.endsWith('"')) << text.constData();
      // The bytes between the opening and the closing quote.
      QByteArray inner = text.mid(open + 1, text.size() - open - 2);
      QByteArray unquoted;
      // Unescapes the string: a backslash takes the next byte as it is, and a bare quote inside
      // would have closed the string early, so it fails the check.
      for (qsizetype i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\') ++i;
        else EXPECT_NE(inner[i], '"') << text.constData();
        if (i < inner.size()) unquoted += inner[i];
      }
      EXPECT_EQ(unquoted, QString::fromUtf8(value).toUtf8()) << text.constData();
    } else {
      // A value sent as a literal goes as a single literal.
      EXPECT_EQ(literals, 1);
    }
  }
}

namespace {

// Fixed sender and recipient. The Message-ID is the hex of the subject, so distinct subjects give
// distinct ids and equal mails share one. extra must end in CRLF, since it sits between header
// lines.
QByteArray Mail(const QByteArray& subject, const QByteArray& date, const QByteArray& body, const QByteArray& extra = {}) {
  return "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: " + subject + "\r\nDate: " + date +
         "\r\nMessage-ID: <" + subject.toHex() + "@example.org>\r\n" + extra +
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
         body + "\r\n";
}

// Subjects, written as UTF-8 text.
struct S : std::set<QString> {
  // Lets expected subject sets be written as UTF-8 literals and compared with the
  // std::set<QString> Found returns.
  S(std::initializer_list<const char*> subjects) {
    for (const char* subject : subjects) insert(QString::fromUtf8(subject));
  }
};

class SearchDovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    QString error;
    ASSERT_TRUE(server.Start(&error)) << error.toStdString();
    // Four messages. The first is a seen "alpha report" sent 23:30 on 4 March. The second has an
    // encoded subject the tests expect shown as "Grüße", a $Work keyword and a UTF-8 body, and was
    // sent 00:30 on 5 March. The third is a flagged, seen 20000-byte message with an
    // X-Mailing-List header. The fourth, "beta", has no flags and "alpha" in its body.
    ASSERT_TRUE(server.AppendMany(
        user, "INBOX",
        {{Mail("alpha report", "Mon, 04 Mar 2024 23:30:00 +0000", "quarterly numbers"), {"\\Seen"}, {}},
         {Mail("=?UTF-8?B?R3LDvMOfZQ==?=", "Tue, 05 Mar 2024 00:30:00 +0000", "viele Gr\xc3\xbc\xc3\x9f" "e"), {"$Work"}, {}},
         {Mail("big one", "Wed, 06 Mar 2024 12:00:00 +0000", QByteArray(20000, 'x'), "X-Mailing-List: dev@lists\r\n"),
          {"\\Flagged", "\\Seen"}, {}},
         {Mail("beta", "Thu, 07 Mar 2024 12:00:00 +0000", "alpha inside"), {}, {}}}));
    // A run over the INBOX of the test account.
    one = std::make_unique<TOneMailboxRun>(settings, dir.Path(), TestAccount(server, user));
    // Every search works on a list, so the list is read first.
    ASSERT_TRUE(one->Run(iopGetMessages).Succeeded());
    ASSERT_EQ(one->Records().size(), 4u);
  }

  // The subjects the run shows after a search, sorted.
  std::set<QString> Found(int operation, const std::function<void(TRequest&)>& inputs, QString* message = nullptr) {
    // Whatever the search shows, the run itself must have taken place.
    const THeadlessRun::TOutcome outcome = one->Run(operation, inputs);
    EXPECT_TRUE(outcome.Ran);
    if (message) *message = outcome.Activity.Message;
    std::set<QString> subjects;
    // The subjects of the list as it now shows, read from a snapshot that is released after
    // reading.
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
  // Text keys match substrings, and sizes split at 10000 around the big message. Status(1,0) is
  // unseen, Status(0,0) seen and Status(0,1) flagged. Every key must hold unless any is set. "Sent
  // before 05/03" excludes the 00:30 message of that day.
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
    // The keys and the choice between any and all go into the request; Found returns the subjects
    // then shown.
    EXPECT_EQ(Found(iopAdvancedSearch, [&](TRequest& r) {
                r.Data.SearchKeys = c.keys;
                r.Data.SearchAny = c.any;
              }),
              c.found);
  }
}

TEST_F(SearchDovecot, TextAndNotContainingAndNothingFound) {
  // A text search matches "alpha report" by subject and "beta" by body; the negated search returns
  // the other two.
  EXPECT_EQ(Found(iopSearch, [](TRequest& r) { r.Data.SearchText = QStringLiteral("alpha"); }), (S{"alpha report", "beta"}));
  EXPECT_EQ(Found(iopSearchNot, [](TRequest& r) { r.Data.SearchText = QStringLiteral("alpha"); }),
            (S{"Grüße", "big one"}));
  // Non-ASCII text finds the one message holding it.
  EXPECT_EQ(Found(iopSearch, [](TRequest& r) { r.Data.SearchText = QStringLiteral("Grüße"); }), (S{"Grüße"}));
  // Nothing found: said so, and the list stays whole.
  QString message;
  // A quoted phrase no message holds finds nothing. The full list of four stays shown, and the
  // message says so.
  EXPECT_EQ(Found(iopSearch, [](TRequest& r) { r.Data.SearchText = QStringLiteral("nowhere \"at all\""); }, &message).size(), 4u);
  EXPECT_EQ(message, QStringLiteral("No messages found with the specified search!"));
}

TEST_F(SearchDovecot, HitsTheListDoesNotHoldAreReadFromTheServer) {
  // Mail that came after the list was read is found too.
  ASSERT_TRUE(server.Append(user, "INBOX", {Mail("late alpha", "Fri, 08 Mar 2024 12:00:00 +0000", "late"), {}, {}}));
  EXPECT_EQ(Found(iopSearch, [](TRequest& r) { r.Data.SearchText = QStringLiteral("alpha"); }),
            (S{"alpha report", "beta", "late alpha"}));
  // A list that holds only a global search's hits: a search of that mailbox still
  // finds everything the server holds.
  one->Headless->Lists.SetMailboxCount(one->Headless->Tree.Count());
  // Loads only UID 3 into the list, as a global search's hits would.
  ASSERT_TRUE(one->Run(iopGetFoundMessages, [](TRequest& r) { r.Data.UIDs = {3}; }).Succeeded());
  ASSERT_EQ(one->Records().size(), 1u);
  // Still three subjects: the late one and two the list no longer held.
  EXPECT_EQ(Found(iopSearch, [](TRequest& r) { r.Data.SearchText = QStringLiteral("alpha"); }),
            (S{"alpha report", "beta", "late alpha"}));
}

// Odd replies a real server does not give on demand.
TEST(SearchScripted, UnsolicitedLinesChangeNothingAndARefusalShowsNothing) {
  using namespace ImapScript;
  // Each search is preceded by an EXAMINE answered with three messages.
  const auto select = std::vector<TStep>{ExpectMatch("S\\d+ EXAMINE INBOX"), Send("* 3 EXISTS\r\n* OK [UIDVALIDITY 1] x\r\n"),
                                         Reply("OK [READ-WRITE] done\r\n")};
  // The first search is answered with an unsolicited EXISTS of 5 ahead of the hit, UID 2. The
  // second, after a fresh EXAMINE, gets BAD.
  TScriptedWorkerRun run(Login() + select +
                         std::vector<TStep>{ExpectMatch("S\\d+ UID SEARCH TEXT report"), Send("* 5 EXISTS\r\n* SEARCH 2\r\n"),
                                            Reply("OK done\r\n")} +
                         select +
                         std::vector<TStep>{ExpectMatch("S\\d+ UID SEARCH TEXT report"), Reply("BAD no such thing\r\n")});
  // The shown list holds UIDs 1 to 3 with subjects m1 to m3.
  std::vector<TMessageInfo> records(3);
  for (int i = 0; i < 3; ++i) {
    records[size_t(i)].UID = quint32(i + 1);
    records[size_t(i)].Subject = QStringLiteral("m%1").arg(i + 1);
  }
  run.run->Lists.SetList(records, 1);
  const auto found = run.Run(iopSearch, [](TRequest& r) { r.Data.SearchText = QStringLiteral("report"); });
  EXPECT_TRUE(found.Succeeded()) << found.Activity.Message.toStdString();
  // The view is the single hit; the EXISTS of 5 added no messages to it.
  ASSERT_EQ(run.run->Lists.Snapshot(1).size(), 1u);
  EXPECT_EQ(run.run->Lists.Snapshot(1)[0].UID, 2u);
  run.run->Lists.ReleaseView();
  // BAD: a failure, and "not containing" does not show the whole mailbox.
  const auto refused = run.Run(iopSearchNot, [](TRequest& r) { r.Data.SearchText = QStringLiteral("report"); });
  // BAD counts as a search failure.
  EXPECT_TRUE(refused.Activity.Message.startsWith(QStringLiteral("Search failure"))) << refused.Activity.Message.toStdString();
  // A failed negated search must not fall back to showing every message as "not containing".
  EXPECT_EQ(run.run->Lists.Snapshot(1).size(), 3u);  // the list as it was, no view
  EXPECT_TRUE(run.run->Lists.HasFullList());
  // Finish is empty when the script ran to its end as written.
  EXPECT_EQ(run.Finish(), QString());
}

}  // namespace

namespace {

TEST_F(SearchDovecot, TheSearchCommandPrintsWhatWasFound) {
  TAppSettings saved;
  const TAccountInfo account = TestAccount(server, user);
  ASSERT_TRUE(saved.Accounts.AddAccount(account));
  // A saved search named "big or keyword" with AndOr 1, which the -saved call below treats as
  // either key matching.
  TSavedSearch& search = saved.SavedSearches.SavedSearches.AppendNew();
  search.Name = QStringLiteral("big or keyword");
  search.AndOr = 1;
  TSavedSearchKey& size = search.SavedSearchKeys.AppendNew().SavedSearchKey;
  size.FieldNameIndex = FindKey(QStringLiteral("Size"));
  // Larger than 10000, with the saved value held as text.
  size.Value = QStringLiteral("10000");
  TSavedSearchKey& keyword = search.SavedSearchKeys.AppendNew().SavedSearchKey;
  keyword.FieldNameIndex = FindKey(QStringLiteral("Keyword Flag"));
  // RelationIndex -1 with the keyword in Relation, which is how a keyword key is saved.
  keyword.RelationIndex = -1;
  keyword.Relation = QStringLiteral("$Work");
  ASSERT_TRUE(SaveSettings(saved, SettingsFilePath(dir.Path())));
  QByteArray out, err;
  // The common switches search the INBOX of the saved account in this data directory; each call
  // adds its own.
  const auto quillbox = [&](const QStringList& args) {
    return RunHeadlessProgram(QStringList{QStringLiteral("-search"), QStringLiteral("-account=") + account.Name,
                                          QStringLiteral("-mailbox=INBOX"), QStringLiteral("-dataDir=") + dir.Path()} +
                                  args,
                              &out, 60000, &err);
  };
  // Only "big one" is both over 10000 and sent on or after 6 March: a header row and one row, each
  // ended by CRLF.
  ASSERT_EQ(quillbox({QStringLiteral("-larger=10000"), QStringLiteral("-since=06/03/2024"), QStringLiteral("-format=csv")}), 0)
      << err.toStdString();
  EXPECT_TRUE(out.startsWith("Mailbox,From,To,Subject,")) << out.toStdString();
  EXPECT_EQ(out.count("\r\n"), 2);
  EXPECT_TRUE(out.contains("INBOX,") && out.contains("big one")) << out.toStdString();
  // Not containing "alpha": the two other messages plus the header.
  ASSERT_EQ(quillbox({QStringLiteral("-text=alpha"), QStringLiteral("-not"), QStringLiteral("-format=csv")}), 0);
  EXPECT_EQ(out.count("\r\n"), 3) << out.toStdString();
  // The saved keys combine as they were saved: either one.
  ASSERT_EQ(quillbox({QStringLiteral("-saved=big or keyword"), QStringLiteral("-format=csv")}), 0) << err.toStdString();
  EXPECT_EQ(out.count("\r\n"), 3) << out.toStdString();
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
  // Prints the capability, namespace and full folder list sections, with INBOX among the folders.
  ASSERT_EQ(RunHeadlessProgram({QStringLiteral("-serverInfo"), QStringLiteral("-account=") + account.Name,
                                QStringLiteral("-dataDir=") + dir.Path()},
                               &out, 60000, &err),
            0)
      << err.toStdString();
  for (const char* part : {"=== CAPABILITY ===", "* CAPABILITY", "=== NAMESPACE ===", "=== FULL FOLDER LIST ===", "INBOX"})
    EXPECT_TRUE(out.contains(part)) << part << "\n" << out.toStdString();
  // An unknown account exits 2.
  EXPECT_EQ(RunHeadlessProgram({QStringLiteral("-serverInfo"), QStringLiteral("-account=nobody"),
                                QStringLiteral("-dataDir=") + dir.Path()},
                               &out, 60000, &err),
            2);
}

}  // namespace

namespace {

// An account whose mailboxes need quoting on the wire, searched all at once.
class GlobalSearchDovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    HandOff::Install();
    QString error;
    ASSERT_TRUE(server.Start(&error)) << error.toStdString();
    settings.IMAPOpSettings.ServerTimeout = 10;
    account = TestAccount(server, user);
    ASSERT_TRUE(settings.Accounts.AddAccount(account));
    // Two old and two new mails. The big ones have 20000-byte bodies, and the small ones hold
    // "needle". Equal mails placed in several mailboxes share a Message-ID, which the duplicate
    // test relies on.
    const QByteArray oldBig = Mail("old big", "Mon, 01 Jun 2020 10:00:00 +0000", QByteArray(20000, 'o'));
    const QByteArray oldSmall = Mail("old small", "Mon, 01 Jun 2020 10:00:00 +0000", "needle here");
    const QByteArray newBig = Mail("new big", "Mon, 01 Jun 2026 10:00:00 +0000", QByteArray(20000, 'n'));
    const QByteArray newSmall = Mail("new small", "Mon, 01 Jun 2026 10:00:00 +0000", "a needle too");
    // Mailbox names with a quote, a backslash, a modified UTF-7 name and braces. The number of
    // mails per mailbox fixes the UIDs the tests expect.
    const struct {
      QByteArray mailbox;
      std::vector<QByteArray> mails;
    } fill[] = {{"INBOX", {newSmall, oldBig}},
                {"Work \"Q1\"", {oldBig, newBig, oldSmall}},
                {"Back\\slash", {newBig}},
                {"Gr&APwA3w-e", {oldBig, oldBig}},  // "Grüße"
                {"Old {stuff}", {oldSmall}}};
    for (const auto& f : fill) {
      // INBOX already exists, so only the others are created.
      if (f.mailbox != "INBOX") {
        ASSERT_TRUE(server.CreateMailbox(user, f.mailbox, &error)) << error.toStdString();
      }
      std::vector<TTestMessage> messages;
      for (const QByteArray& mail : f.mails) messages.push_back({mail, {}, {}});
      ASSERT_TRUE(server.AppendMany(user, f.mailbox, messages, nullptr, &error)) << error.toStdString();
    }
    run = std::make_unique<THeadlessRun>(settings, dir.Path());
    // The hierarchy check reads the server's mailbox list into the tree.
    ASSERT_TRUE(run->RunCheck(account, cmHierarchy).Succeeded());
    targets.SetMailboxes(SearchableMailboxes(run->Tree), run->Tree);
    // Five mailboxes: INBOX and the four created.
    ASSERT_EQ(targets.Count(), 5);
  }

  // Mailbox (as the tree shows it) to the UIDs found there, and the outcome.
  std::map<QString, QList<quint32>> Search(int operation, const std::function<void(TRequest&)>& inputs,
                                           THeadlessRun::TOutcome* outcome = nullptr) {
    // One request over every target; the caller sets the operation's inputs.
    auto request = std::make_unique<TRequest>(rkGlobalSearch, ttIMAPWorker, invMain, account);
    request->Operation = operation;
    request->Data.GlobalSearch = targets.Infos();
    inputs(*request);
    const THeadlessRun::TOutcome ended = run->Run(std::move(request));
    if (outcome) *outcome = ended;
    EXPECT_TRUE(ended.Succeeded()) << ended.Activity.Message.toStdString();
    std::map<QString, QList<quint32>> found;
    // Only mailboxes with hits are kept, keyed by displayed name, so "Gr&APwA3w-e" shows as
    // "Grüße".
    for (const TGlobalSearchInfo& info : ended.Data.GlobalSearch)
      if (!info.UIDs.isEmpty()) found[run->Tree.Node(info.MailboxIndex).FullDisplayedName] = info.UIDs;
    return found;
  }

  TDovecotServer server;
  const TTestUser& user = TDovecotServer::NormalUser();
  TTempDir dir;
  TAppSettings settings;
  TAccountInfo account;
  std::unique_ptr<THeadlessRun> run;
  TGlobalSearchResult targets;
};

using TFoundIn = std::map<QString, QList<quint32>>;

TEST_F(GlobalSearchDovecot, EveryMailboxIsSearchedWhateverItsName) {
  // Larger than 10000 and sent before 2022 matches every "old big" copy: INBOX holds it second,
  // "Work \"Q1\"" first and "Grüße" twice.
  const TFoundIn bigAndOld = Search(iopGlobalAdvancedSearch, [](TRequest& r) {
    r.Data.SearchKeys = {Key("Size", 0, QStringLiteral("10000")), Key("Date (dd/mm/yyyy)", 1, QStringLiteral("01/01/2022"))};
  });
  EXPECT_EQ(bigAndOld, (TFoundIn{{QStringLiteral("INBOX"), {2}},
                                 {QStringLiteral("Work \"Q1\""), {1}},
                                 {QStringLiteral("Grüße"), {1, 2}}}));
  // "needle" is in both small mails: the new one is INBOX's UID 1, and the old one is UID 3 of
  // "Work \"Q1\"" and the only message of "Old {stuff}".
  const TFoundIn needle = Search(iopGlobalSearch, [](TRequest& r) { r.Data.SearchText = QStringLiteral("needle"); });
  EXPECT_EQ(needle, (TFoundIn{{QStringLiteral("INBOX"), {1}},
                              {QStringLiteral("Work \"Q1\""), {3}},
                              {QStringLiteral("Old {stuff}"), {1}}}));
  // Criteria typed in IMAP's words.
  const TFoundIn typed =
      Search(iopGlobalAdvancedSearch, [](TRequest& r) { r.Data.SearchText = QStringLiteral("LARGER 10000 SENTSINCE 1-Jan-2026"); });
  // Typed criteria go to the server as written: big and sent from 2026, which matches only the
  // "new big" copies.
  EXPECT_EQ(typed, (TFoundIn{{QStringLiteral("Work \"Q1\""), {2}}, {QStringLiteral("Back\\slash"), {1}}}));
}

TEST_F(GlobalSearchDovecot, AMailboxGoneSinceTheListingIsPassedOver) {
  // A mailbox deleted after the tree was read gives no hits and no failure; the others are still
  // searched.
  ASSERT_TRUE(server.DeleteMailbox(user, "Work \"Q1\""));
  const TFoundIn needle = Search(iopGlobalSearch, [](TRequest& r) { r.Data.SearchText = QStringLiteral("needle"); });
  EXPECT_EQ(needle, (TFoundIn{{QStringLiteral("INBOX"), {1}}, {QStringLiteral("Old {stuff}"), {1}}}));
}

TEST_F(GlobalSearchDovecot, TheSearchCommandWithoutAMailboxSearchesTheAccount) {
  ASSERT_TRUE(SaveSettings(settings, SettingsFilePath(dir.Path())));
  QByteArray out, err;
  // Without -mailbox every mailbox of the account is searched; four "old big" copies plus the
  // header make five rows.
  ASSERT_EQ(RunHeadlessProgram({QStringLiteral("-search"), QStringLiteral("-account=") + account.Name,
                                QStringLiteral("-larger=10000"), QStringLiteral("-before=01/01/2022"),
                                QStringLiteral("-format=csv"), QStringLiteral("-dataDir=") + dir.Path()},
                               &out, 60000, &err),
            0)
      << err.toStdString();
  QList<QByteArray> rows = out.split('\n');
  rows.removeAll(QByteArray());
  ASSERT_EQ(rows.size(), 5) << out.toStdString();
  EXPECT_TRUE(rows[0].startsWith("Mailbox,From,")) << rows[0].toStdString();
  EXPECT_EQ(out.count("old big"), 4) << out.toStdString();
  // A CSV field holding quotes is itself quoted, with its quotes doubled.
  EXPECT_EQ(out.count("\"Work \"\"Q1\"\"\","), 1) << out.toStdString();
  // Both copies in the UTF-7-named mailbox come out under its display name.
  EXPECT_EQ(out.count(QStringLiteral("Grüße,").toUtf8()), 2) << out.toStdString();
  ASSERT_EQ(RunHeadlessProgram({QStringLiteral("-search"), QStringLiteral("-account=") + account.Name,
                                QStringLiteral("-text=needle"), QStringLiteral("-format=json"),
                                QStringLiteral("-dataDir=") + dir.Path()},
                               &out, 60000, &err),
            0)
      << err.toStdString();
  const QJsonObject json = QJsonDocument::fromJson(out).object();
  // Three needle hits, one in each of three mailboxes.
  EXPECT_EQ(json.value(QStringLiteral("count")).toInt(), 3) << out.toStdString();
  std::set<QString> mailboxes;
  for (const QJsonValue& message : json.value(QStringLiteral("messages")).toArray())
    mailboxes.insert(message.toObject().value(QStringLiteral("Mailbox")).toString());
  EXPECT_EQ(mailboxes, (std::set<QString>{QStringLiteral("INBOX"), QStringLiteral("Work \"Q1\""), QStringLiteral("Old {stuff}")}));
  // -not needs one mailbox.
  EXPECT_EQ(RunHeadlessProgram({QStringLiteral("-search"), QStringLiteral("-account=") + account.Name,
                                QStringLiteral("-text=needle"), QStringLiteral("-not"), QStringLiteral("-dataDir=") + dir.Path()},
                               &out, 60000, &err),
            2);
}

TEST(LargestMessages, KeepsTheLargestAndRaisesTheThresholdOnceFull) {
  // Keeps at most three messages; Offer takes the size, position and UID.
  TLargestMessages largest(3);
  // The threshold is -1 while there is room, so any size gets a place.
  EXPECT_EQ(largest.Threshold(), -1);
  largest.Offer(100, 0, 1);
  largest.Offer(300, 0, 2);
  EXPECT_EQ(largest.Threshold(), -1);  // room for any
  largest.Offer(200, 1, 7);
  // Full with 300, 200 and 100, so the smallest kept size, 100, is the bar to beat.
  EXPECT_EQ(largest.Threshold(), 100);
  largest.Offer(50, 2, 9);    // smaller than all: out
  largest.Offer(100, 2, 4);   // as small as the smallest: no place won
  // 250 beats 100, which leaves. The kept sizes are 300, 250 and 200, and the bar rises to 200.
  largest.Offer(250, 2, 5);
  EXPECT_EQ(largest.Threshold(), 200);
  const auto kept = largest.Largest();
  ASSERT_EQ(kept.size(), 3u);
  // Largest first: UIDs 2 (300), 5 (250) and 7 (200). The 250 one was offered at position 2.
  EXPECT_EQ((std::vector<quint32>{kept[0].Uid, kept[1].Uid, kept[2].Uid}), (std::vector<quint32>{2, 5, 7}));
  EXPECT_EQ(kept[1].Position, 2);
}

TEST_F(GlobalSearchDovecot, TheLargestMessagesOfTheAccountComeFromEveryMailbox) {
  const auto largest = [this](int count) {
    auto request = std::make_unique<TRequest>(rkLargestMessages, ttIMAPWorker, invMain, account);
    request->Operation = iopLargestMessages;
    request->Data.GlobalSearch = LargestTargets(run->Tree);
    request->Data.LargestCount = count;
    const THeadlessRun::TOutcome ended = run->Run(std::move(request));
    EXPECT_TRUE(ended.Succeeded()) << ended.Activity.Message.toStdString();
    TFoundIn found;
    for (const TGlobalSearchInfo& info : ended.Data.GlobalSearch)
      if (!info.UIDs.isEmpty()) found[run->Tree.Node(info.MailboxIndex).FullDisplayedName] = info.UIDs;
    return found;
  };
  // Six messages of some 20 kB, in four mailboxes; the small ones come after them.
  const TFoundIn big{{QStringLiteral("INBOX"), {2}},
                     {QStringLiteral("Work \"Q1\""), {1, 2}},
                     {QStringLiteral("Back\\slash"), {1}},
                     {QStringLiteral("Grüße"), {1, 2}}};
  // Asking for six gives exactly the six 20000-byte messages.
  EXPECT_EQ(largest(6), big);
  // Asking for more than exist gives all nine messages: 2 + 3 + 1 + 2 + 1.
  const TFoundIn all = largest(100);
  int count = 0;
  for (const auto& [mailbox, uids] : all) count += int(uids.size());
  EXPECT_EQ(count, 9);
}

TEST_F(GlobalSearchDovecot, TheLargestCommandPrintsTheAccountsLargestFirst) {
  ASSERT_TRUE(SaveSettings(settings, SettingsFilePath(dir.Path())));
  QByteArray out, err;
  // Seven messages: the six big ones, then one small one.
  ASSERT_EQ(RunHeadlessProgram({QStringLiteral("-largest"), QStringLiteral("-account=") + account.Name,
                                QStringLiteral("-count=7"), QStringLiteral("-format=json"),
                                QStringLiteral("-dataDir=") + dir.Path()},
                               &out, 60000, &err),
            0)
      << err.toStdString();
  const QJsonObject json = QJsonDocument::fromJson(out).object();
  const QJsonArray messages = json.value(QStringLiteral("messages")).toArray();
  ASSERT_EQ(messages.size(), 7) << out.toStdString();
  // Sizes must not grow down the list.
  qint64 previous = std::numeric_limits<qint64>::max();
  for (const QJsonValue& message : messages) {
    const qint64 size = message.toObject().value(QStringLiteral("Size")).toVariant().toLongLong();
    EXPECT_LE(size, previous);
    previous = size;
  }
  EXPECT_TRUE(messages[6].toObject().value(QStringLiteral("Subject")).toString().contains(u"small"));
  // "big" appears once per big message's subject, six times in all.
  EXPECT_EQ(out.count("big"), 6);
  // A count of 0 is refused with status 2.
  EXPECT_EQ(RunHeadlessProgram({QStringLiteral("-largest"), QStringLiteral("-account=") + account.Name,
                                QStringLiteral("-count=0"), QStringLiteral("-dataDir=") + dir.Path()},
                               &out, 60000, &err),
            2);
}

// The commands the protocol log holds, by name ("SELECT", "UID FETCH"); each line in full under "lines".
std::map<QString, int> CommandsLogged(const QString& path, QStringList* lines = nullptr) {
  // Writes out pending log lines before the file is read.
  TAppLogging::FlushLog();
  std::map<QString, int> counted;
  for (const QByteArray& line : TTempDir::Read(path).split('\n')) {
    // Client lines carry " C: "; all other lines are skipped.
    const qsizetype at = line.indexOf(" C: ");
    if (at < 0) continue;
    const QList<QByteArray> words = line.mid(at + 4).trimmed().split(' ');
    if (words.size() < 2) continue;
    // words[0] is the tag, so "S12 UID FETCH 1:3 (...)" counts as "UID FETCH" and "S3 EXAMINE A"
    // as "EXAMINE".
    QString name = QString::fromLatin1(words[1]).toUpper();
    if (name == u"UID" && words.size() > 2) name += u' ' + QString::fromLatin1(words[2]).toUpper();
    ++counted[name];
    if (lines) *lines << QString::fromLatin1(line.mid(at + 4).trimmed());
  }
  return counted;
}

// A fresh protocol log (the commands only) in `logDir`.
std::unique_ptr<TAppLogging> ProtocolLog(const TTempDir& logDir) {
  TLogConfig config;
  // The application log is off and the protocol log on, so the file holds only protocol lines.
  config.AppLog = 0;
  config.IMAPLog = 1;
  config.MaxFileSize = 1000;
  // The old file is removed, so the counts cover only what this logger writes.
  QFile::remove(logDir.File(QStringLiteral("quillbox.log")));
  return std::make_unique<TAppLogging>(logDir.Path(), config);
}

TEST_F(GlobalSearchDovecot, AWarmFolderCacheAnswersForTheMailboxesThatDidNotChange) {
  // The same largest messages with the cache as without it, where `run` (cache off)
  // gives the truth; only the cached side is logged.
  TAppSettings cachedSettings;
  cachedSettings.IMAPOpSettings.ServerTimeout = 10;
  cachedSettings.MiscSettings.EnableCaching = true;
  ASSERT_TRUE(cachedSettings.Accounts.AddAccount(account));
  TTempDir cachedDir;
  THeadlessRun cached(cachedSettings, cachedDir.Path());
  ASSERT_TRUE(cached.RunCheck(account, cmSizes).Succeeded());  // the cache now holds every mailbox's sizes
  // Results come as a multiset of mailbox and UID pairs, so the order the run returns them in does
  // not matter.
  const auto largest = [this](THeadlessRun& on, int count) {
    auto request = std::make_unique<TRequest>(rkLargestMessages, ttIMAPWorker, invMain, account);
    request->Operation = iopLargestMessages;
    request->Data.GlobalSearch = LargestTargets(on.Tree);
    request->Data.LargestCount = count;
    const THeadlessRun::TOutcome ended = on.Run(std::move(request));
    EXPECT_TRUE(ended.Succeeded()) << ended.Activity.Message.toStdString();
    std::multiset<std::pair<QString, quint32>> found;
    for (const TGlobalSearchInfo& info : ended.Data.GlobalSearch)
      for (const quint32 uid : info.UIDs) found.insert({on.Tree.Node(info.MailboxIndex).FullDisplayedName, uid});
    return found;
  };
  const auto logged = [](std::unique_ptr<TAppLogging>& logging, const TTempDir& logDir) {
    // The old logger is destroyed first, then a fresh one starts on an empty file.
    logging.reset();
    logging = ProtocolLog(logDir);
  };
  TTempDir logDir;
  std::unique_ptr<TAppLogging> logging;

  // Nothing changed since the check: one listing with the statuses, no mailbox opened.
  // Six messages are of some 20 kB, the rest small: the six largest are those, in any order.
  for (const int count : {6, 100}) {
    const auto truth = largest(*run, count);
    logged(logging, logDir);
    // The cached answer must equal the uncached run's exactly.
    EXPECT_EQ(largest(cached, count), truth) << count;
    QStringList lines;
    const std::map<QString, int> sent = CommandsLogged(logging->LogFilePath(), &lines);
    // On a map, count gives 0 or 1, so neither command may appear at all.
    EXPECT_EQ(sent.count(QStringLiteral("SELECT")) + sent.count(QStringLiteral("EXAMINE")), 0u)
        << lines.join(u'\n').toStdString();
    EXPECT_EQ(sent.count(QStringLiteral("UID FETCH")), 0u) << lines.join(u'\n').toStdString();
  }

  // A message that came since, and one expunged, make their two mailboxes be asked
  // again; the others still answer from the cache.
  ASSERT_TRUE(server.Append(user, "INBOX", {Mail("newer", "Mon, 01 Jun 2026 10:00:00 +0000", QByteArray(30000, 'x')), {}, {}}));
  ASSERT_TRUE(server.RunImapCommands(user, {"SELECT \"Gr&APwA3w-e\"", "UID STORE 2 +FLAGS (\\Deleted)", "EXPUNGE"}));
  for (const int count : {6, 100}) {
    const auto truth = largest(*run, count);
    logged(logging, logDir);
    EXPECT_EQ(largest(cached, count), truth) << count;
    QStringList lines;
    std::map<QString, int> sent = CommandsLogged(logging->LogFilePath(), &lines);
    // Only read: the mailboxes are examined, never selected.
    EXPECT_EQ(sent[QStringLiteral("EXAMINE")], 2) << lines.join(u'\n').toStdString();
    EXPECT_EQ(sent.count(QStringLiteral("SELECT")), 0u) << lines.join(u'\n').toStdString();
  }
}

TEST(Duplicates, TheSameIdAndSizeOrWithoutAnIdTheSameFieldsMakeAMessageTheSame) {
  const QByteArray withId = "Message-ID: <a@x>\r\nSubject: s\r\n\r\n";
  const QByteArray otherFields = "Message-Id:   <a@x>  \r\nSubject: other\r\n\r\n";
  const QByteArray noId = "From: a@x\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nSubject: s\r\n\r\n";
  const QByteArray noIdFolded = "From: a@x\r\nDate: Mon, 1 Jan 2024\r\n 10:00:00 +0000\r\nSubject: s\r\n\r\n";
  // Header name case, spacing and other fields do not matter when a Message-ID is present.
  EXPECT_EQ(Duplicates::KeyOf(withId, 100), Duplicates::KeyOf(otherFields, 100));  // the id decides
  EXPECT_NE(Duplicates::KeyOf(withId, 100), Duplicates::KeyOf(withId, 101));       // and the size
  // Without an id the fields decide, and a folded Date header counts the same as an unfolded one.
  EXPECT_EQ(Duplicates::KeyOf(noId, 100), Duplicates::KeyOf(noIdFolded, 100));
  EXPECT_NE(Duplicates::KeyOf(noId, 100), Duplicates::KeyOf(withId, 100));
  // A value cannot slide into the next field's place.
  EXPECT_NE(Duplicates::KeyOf("From: a\r\nTo: b\r\n\r\n", 5), Duplicates::KeyOf("From: \r\nTo: ab\r\n\r\n", 5));
  // With no field to tell the message by, the key is empty.
  EXPECT_TRUE(Duplicates::KeyOf("X-Other: 1\r\n\r\n", 5).isEmpty());

  // The kept copy: oldest mailbox (lowest UIDVALIDITY), then the lowest UID.
  const std::vector<TDuplicateGroup> groups = Duplicates::Group({
      {3, 200, 7, 100, "k1", QStringLiteral("one")},
      {2, 100, 9, 100, "k1", QStringLiteral("one")},
      {2, 100, 4, 100, "k1", QStringLiteral("one")},
      {5, 300, 1, 5000, "k2", QStringLiteral("big")},
      {6, 300, 1, 5000, "k2", QStringLiteral("big")},
      {4, 50, 3, 77, "alone", QStringLiteral("single")},
      {4, 50, 8, 77, "", QStringLiteral("nothing to tell it by")},
      {4, 50, 9, 77, "", QStringLiteral("nothing to tell it by")},
  });
  // In each entry, the first and third fields form the copies' pairs, the second is the
  // UIDVALIDITY and the fourth the size. "alone" has one copy and the empty keys are never
  // grouped, which leaves two groups.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].Subject, QStringLiteral("big"));  // frees the most: first
  // Two copies of 5000 bytes: one could go, freeing 5000.
  EXPECT_EQ(groups[0].Extra(), 5000);
  // Lowest UIDVALIDITY (100) first, UID 4 before 9, then the copy with 200.
  EXPECT_EQ(groups[1].Copies, (std::vector<std::pair<int, quint32>>{{2, 4}, {2, 9}, {3, 7}}));
  // Three copies of 100 bytes leave two spare, so 200.
  EXPECT_EQ(groups[1].Extra(), 200);
}

TEST_F(GlobalSearchDovecot, DuplicatesAcrossTheAccountAndTheCommandThatMarksTheCopies) {
  ASSERT_TRUE(SaveSettings(settings, SettingsFilePath(dir.Path())));
  QByteArray out, err;
  ASSERT_EQ(RunHeadlessProgram({QStringLiteral("-duplicates"), QStringLiteral("-account=") + account.Name,
                                QStringLiteral("-format=json"), QStringLiteral("-dataDir=") + dir.Path()},
                               &out, 60000, &err),
            0)
      << err.toStdString();
  // Groups come from equal mails sharing a Message-ID and size; "new small" exists once and forms
  // no group.
  const QJsonObject json = QJsonDocument::fromJson(out).object();
  // "old big" four times, "new big" and "old small" twice each; "new small" once.
  std::map<QString, int> copies;
  for (const QJsonValue& group : json.value(QStringLiteral("groups")).toArray())
    copies[group.toObject().value(QStringLiteral("Subject")).toString()] =
        int(group.toObject().value(QStringLiteral("copies")).toArray().size());
  EXPECT_EQ(copies, (std::map<QString, int>{{QStringLiteral("old big"), 4}, {QStringLiteral("new big"), 2},
                                            {QStringLiteral("old small"), 2}}))
      << out.toStdString();

  // -markDeleted marks each group's spare copies.
  ASSERT_EQ(RunHeadlessProgram({QStringLiteral("-duplicates"), QStringLiteral("-account=") + account.Name,
                                QStringLiteral("-markDeleted"), QStringLiteral("-dataDir=") + dir.Path()},
                               &out, 60000, &err),
            0)
      << err.toStdString();
  EXPECT_TRUE(out.contains("3 group(s)")) << out.toStdString();
  // One copy of each stays unmarked; five are marked.
  int marked = 0, kept = 0;
  for (const QByteArray& mailbox : {QByteArray("INBOX"), QByteArray("Work \"Q1\""), QByteArray("Back\\slash"),
                                   QByteArray("Gr&APwA3w-e"), QByteArray("Old {stuff}")})
    for (const auto& [uid, message] : ServerMessages(server, user, mailbox)) {
      marked += message.second.contains("\\Deleted") ? 1 : 0;
      kept += message.second.contains("\\Deleted") ? 0 : 1;
    }
  // The four "old big" copies leave three marked and the other groups one each, so five are
  // marked; nine messages minus five leaves four.
  EXPECT_EQ(marked, 5);
  EXPECT_EQ(kept, 4);
}

TEST_F(GlobalSearchDovecot, TheLargestAttachmentsOfTheAccountLargestFirst) {
  // A multipart message with one text part, then one base64 part per file of the given raw size,
  // so attachments start at part 2.
  const auto withParts = [](const QByteArray& subject, const std::vector<std::pair<QByteArray, int>>& files) {
    QByteArray m = "From: a@example.org\r\nSubject: " + subject +
                   "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                   "--b\r\nContent-Type: text/plain\r\n\r\nsee the files\r\n";
    for (const auto& [name, bytes] : files)
      m += "--b\r\nContent-Type: application/octet-stream; name=\"" + name +
           "\"\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           QByteArray(bytes, 'A').toBase64() + "\r\n";
    return m + "--b--\r\n";
  };
  ASSERT_TRUE(server.CreateMailbox(user, "Files"));
  // The only message in Files is UID 1; INBOX's new one is UID 3, after the two from SetUp.
  ASSERT_TRUE(server.Append(user, "Files", {withParts("two", {{"big.pdf", 30000}, {"small.zip", 3000}}), {}, {}}));
  ASSERT_TRUE(server.Append(user, "INBOX", {withParts("one", {{"mid.png", 12000}}), {}, {}}));
  ASSERT_TRUE(SaveSettings(settings, SettingsFilePath(dir.Path())));
  QByteArray out, err;
  // The account's two largest attachments are big.pdf (30000) and mid.png (12000); small.zip
  // (3000) comes third and is left out.
  ASSERT_EQ(RunHeadlessProgram({QStringLiteral("-largest"), QStringLiteral("-attachments"),
                                QStringLiteral("-account=") + account.Name, QStringLiteral("-count=2"), QStringLiteral("-format=csv"),
                                QStringLiteral("-dataDir=") + dir.Path()},
                               &out, 60000, &err),
            0)
      << err.toStdString();
  QList<QByteArray> rows = out.split('\n');
  rows.removeAll(QByteArray());
  ASSERT_EQ(rows.size(), 3) << out.toStdString();
  EXPECT_TRUE(rows[0].startsWith("Mailbox,Message UID,Part,Name,Type,Size"));
  EXPECT_TRUE(rows[1].startsWith("Files,1,2,big.pdf,application/octet-stream,")) << rows[1].toStdString();
  EXPECT_TRUE(rows[2].startsWith("INBOX,3,2,mid.png,")) << rows[2].toStdString();

  // Where the folder cache holds INBOX's list, only its message marked as carrying
  // attachments has its structure read; the answer is the same.
  TAppSettings cachedSettings;
  cachedSettings.MiscSettings.EnableCaching = true;
  ASSERT_TRUE(cachedSettings.Accounts.AddAccount(account));
  TTempDir cachedDir;
  THeadlessRun cached(cachedSettings, cachedDir.Path());
  ASSERT_TRUE(cached.RunCheck(account, cmHierarchy).Succeeded());
  const int inbox = cached.Tree.FindMailboxByFullName("INBOX");
  // Reading INBOX's messages fills the cache with its list.
  ASSERT_TRUE(cached.RunWorker(account, rkGeneralIMAP, iopGetMessages, inbox).Succeeded());
  TTempDir logDir;
  // Logging starts here, so only the attachment run's commands are counted.
  const auto logging = ProtocolLog(logDir);
  auto request = std::make_unique<TRequest>(rkLargestAttachments, ttIMAPWorker, invMain, account);
  request->Operation = iopLargestAttachments;
  request->Data.GlobalSearch = LargestTargets(cached.Tree);
  request->Data.LargestCount = 2;
  const THeadlessRun::TOutcome ended = cached.Run(std::move(request));
  ASSERT_TRUE(ended.Succeeded()) << ended.Activity.Message.toStdString();
  ASSERT_EQ(ended.Data.LargestAttachments.size(), 2u);
  EXPECT_EQ(ended.Data.LargestAttachments[1].MailboxIndex, inbox);
  EXPECT_EQ(ended.Data.LargestAttachments[1].Uid, 3u);
  QStringList lines;
  (void)CommandsLogged(logging->LogFilePath(), &lines);
  // One fetch per mailbox: the others, not listed, fetch every message; INBOX (three
  // messages, like "Work \"Q1\"") only UID 3.
  const QStringList fetches = lines.filter(QStringLiteral("BODYSTRUCTURE"));
  // One BODYSTRUCTURE fetch for each of the six mailboxes, Files included.
  ASSERT_EQ(fetches.size(), 6) << lines.join(u'\n').toStdString();
  // Only "Work \"Q1\"" sends 1:3, since INBOX, which also holds three messages, asks only for UID
  // 3.
  EXPECT_EQ(fetches.filter(QStringLiteral("UID FETCH 1:3 (UID BODYSTRUCTURE)")).size(), 1);
  EXPECT_EQ(fetches.filter(QStringLiteral("UID FETCH 3 (UID BODYSTRUCTURE)")).size(), 1)
      << lines.join(u'\n').toStdString();
}

TEST_F(GlobalSearchDovecot, TheSpaceMapCommandDrawsTheCheckedAccount) {
  ASSERT_TRUE(SaveSettings(settings, SettingsFilePath(dir.Path())));
  // Returns the status and error text of one -spaceMap run writing to out, with any extra switches
  // first.
  const auto spaceMap = [this](const QString& out, QStringList more = {}) {
    QByteArray printed, err;
    more << QStringLiteral("-spaceMap") << QStringLiteral("-account=") + account.Name << QStringLiteral("-out=") + out
         << QStringLiteral("-dataDir=") + dir.Path();
    const int status = RunHeadlessProgram(more, &printed, 60000, &err);
    return std::make_pair(status, err);
  };
  // Every mailbox holding mail is a tile named by its title, the account around them.
  const QString svg = dir.File(QStringLiteral("map.svg"));
  ASSERT_EQ(spaceMap(svg).first, 0);
  const QByteArray drawn = TTempDir::Read(svg);
  // Without size switches the SVG is 1200 by 800.
  EXPECT_TRUE(drawn.contains("width=\"1200\" height=\"800\"")) << drawn.left(300).toStdString();
  // Each title is escaped for SVG, with the quotes as &quot;.
  for (const char* title : {"<title>INBOX —", "<title>Work &quot;Q1&quot; —", "<title>Back\\slash —",
                            "<title>Grüße —", "<title>Old {stuff} —", "<title>Account: "})
    EXPECT_TRUE(drawn.contains(title)) << title;

  const QString png = dir.File(QStringLiteral("map.png"));
  // The PNG takes the width and height given.
  ASSERT_EQ(spaceMap(png, {QStringLiteral("-width=300"), QStringLiteral("-height=200")}).first, 0);
  EXPECT_EQ(QImage(png).size(), QSize(300, 200));

  // Refused before anything is asked of the server, and a file that cannot be written.
  EXPECT_EQ(spaceMap(dir.File(QStringLiteral("map.gif"))).first, 2);
  EXPECT_EQ(spaceMap(png, {QStringLiteral("-width=5")}).first, 2);
  const auto [status, err] = spaceMap(dir.File(QStringLiteral("missing/map.svg")));
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(err.contains("cannot write the space map")) << err.toStdString();
}

// A run of the scripted server over a tree of three mailboxes, A, B and C.
struct TScriptedGlobal {
  // Publishes a tree of A, B and C without asking the server, and takes all three as targets.
  explicit TScriptedGlobal(std::vector<ImapScript::TStep> script) : scripted(std::move(script)) {
    scripted.run->Tree.Publish(BuildNodes(scripted.account.Name,
                                          {TMailboxEntry{QStringLiteral("A"), "A"}, TMailboxEntry{QStringLiteral("B"), "B"},
                                           TMailboxEntry{QStringLiteral("C"), "C"}},
                                          u'/'));
    scripted.run->Lists.SetMailboxCount(scripted.run->Tree.Count());
    targets.SetMailboxes(SearchableMailboxes(scripted.run->Tree), scripted.run->Tree);
  }
  // One global text search for "report" over A, B and C.
  THeadlessRun::TOutcome Run() {
    auto request = std::make_unique<TRequest>(rkGlobalSearch, ttIMAPWorker, invMain, scripted.account);
    request->Operation = iopGlobalSearch;
    request->Data.SearchText = QStringLiteral("report");
    request->Data.GlobalSearch = targets.Infos();
    return scripted.run->Run(std::move(request));
  }
  TScriptedWorkerRun scripted;
  TGlobalSearchResult targets;
};

// The tagged end of the SEARCH is left to the caller, which adds OK or BAD after the answer.
std::vector<ImapScript::TStep> Searched(const char* mailbox, const QByteArray& answer) {
  using namespace ImapScript;
  // The EXAMINE and the SEARCH arrive together; each is answered under its own tag.
  return {ExpectMatch(QByteArray("S\\d+ EXAMINE ") + mailbox), Send("* 3 EXISTS\r\n* OK [UIDVALIDITY 1] x\r\n"),
          Reply("OK [READ-WRITE] done\r\n"), ExpectMatch("S\\d+ UID SEARCH TEXT report"), Send(answer)};
}

TEST(GlobalSearchScripted, ARefusedMailboxIsPassedOverAndADropRepeatsOnlyWhatIsLeft) {
  using namespace ImapScript;
  // A refused EXAMINE leaves A empty while B and C are still searched. Unsolicited lines before
  // SEARCH are ignored. After a drop the client logs in again and goes on from B, not A. BAD in
  // every mailbox fails the search with the server's text, and a second drop ends it with a
  // connection failure.
  const struct {
    const char* name;
    std::vector<TStep> script;
    QList<QList<quint32>> found;  // per mailbox A, B, C
    QString message;
  } cases[] = {
      {"NO on the first EXAMINE",
       Login() + std::vector<TStep>{ExpectMatch("S\\d+ EXAMINE A"), Reply("NO [NONEXISTENT] gone\r\n"),
                                    ExpectMatch("S\\d+ UID SEARCH TEXT report"), Reply("BAD No mailbox selected\r\n")} +
           Searched("B", "* SEARCH 2\r\n") +
           std::vector<TStep>{Reply("OK\r\n")} + Searched("C", "* SEARCH\r\n") + std::vector<TStep>{Reply("OK\r\n")},
       {{}, {2}, {}},
       {}},
      {"lines before the answer",
       Login() + Searched("A", "* 5 EXISTS\r\n* 2 FETCH (FLAGS (\\Seen))\r\n* SEARCH 1 3\r\n") +
           std::vector<TStep>{Reply("OK\r\n")} + Searched("B", "") + std::vector<TStep>{Reply("OK\r\n")} +
           Searched("C", "* SEARCH 3\r\n") + std::vector<TStep>{Reply("OK\r\n")},
       {{1, 3}, {}, {3}},
       {}},
      {"a drop after the first mailbox",
       Login() + Searched("A", "* SEARCH 1\r\n") + std::vector<TStep>{Reply("OK\r\n")} +
           std::vector<TStep>{ExpectMatch("S\\d+ EXAMINE B"), Reset(), Accept()} + Login() + Searched("B", "* SEARCH 2\r\n") +
           std::vector<TStep>{Reply("OK\r\n")} + Searched("C", "") + std::vector<TStep>{Reply("OK\r\n")},
       {{1}, {2}, {}},
       {}},
      {"BAD everywhere",
       Login() + Searched("A", "") + std::vector<TStep>{Reply("BAD syntax\r\n")} + Searched("B", "") +
           std::vector<TStep>{Reply("BAD syntax\r\n")} + Searched("C", "") + std::vector<TStep>{Reply("BAD syntax\r\n")},
       {{}, {}, {}},
       QStringLiteral("Search failure: syntax")},
      {"two drops",
       Login() + std::vector<TStep>{ExpectMatch("S\\d+ EXAMINE A"), Reset(), Accept()} + Login() +
           std::vector<TStep>{ExpectMatch("S\\d+ EXAMINE A"), Reset()},
       {{}, {}, {}},
       QStringLiteral("Global Search Failure:  Connection to server lost!")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedGlobal global(c.script);
    const THeadlessRun::TOutcome outcome = global.Run();
    EXPECT_TRUE(outcome.Ran);
    EXPECT_EQ(outcome.Activity.Message, c.message);
    QList<QList<quint32>> found;
    // One UID list per mailbox, in A, B, C order.
    for (const TGlobalSearchInfo& info : outcome.Data.GlobalSearch) found.append(info.UIDs);
    EXPECT_EQ(found, c.found);
    // Finish is empty when the conversation went as scripted.
    EXPECT_EQ(global.scripted.Finish(), QString());
  }
}

}  // namespace
