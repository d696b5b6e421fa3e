// Copies to a mailbox of another account: the download and upload requests against two
// users of Dovecot (bytes, flags and dates kept; only what arrived marked deleted; a
// partner that never runs), a scripted source for FETCH replies a real server will not
// give, and the headless -copy and -move with -toAccount. After every copy the transfer
// folder is gone.

#include "app/HeadlessRun.h"
#include "mailboxes/Nodes.h"
#include "operations/RemoteCopy.h"
#include "settings/AppSettings.h"
#include "support/DovecotServer.h"
#include "support/HeadlessProgram.h"
#include "support/MailFixtures.h"
#include "support/QtPrinters.h"
#include "support/ScriptedImapServer.h"
#include "support/TempDir.h"
#include "util/HandOff.h"

#include <QDir>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// One message as the server stores it.
struct TStored {
  // Compared byte for byte between the source and the copy, so spacing matters; Stored drops
  // \Recent and then collapses the spaces with simplified().
  QByteArray Flags;  // as FETCH FLAGS lists them, \Recent left out
  QByteArray Date;   // INTERNALDATE
  QByteArray Bytes;
  // Orders by content alone, so two lists of the same messages sort into matching positions
  // whatever UID order each mailbox gave them; the three fixture messages differ in bytes, so no
  // two compare equal.
  bool operator<(const TStored& other) const { return Bytes < other.Bytes; }
};

// Every message of a mailbox, in UID order.
std::vector<TStored> Stored(TDovecotServer& server, const TTestUser& user, const QByteArray& mailbox) {
  // Receives the server's raw output, which is searched below for every FETCH reply and its
  // literal.
  QByteArray output;
  QByteArrayList replies;
  QString error;
  // A failed session is reported but not fatal here: parsing goes on over whatever output holds,
  // so a mailbox that could not be examined yields fewer or no messages.
  EXPECT_TRUE(server.RunImapCommands(
      user, {"EXAMINE " + TDovecotServer::Quoted(mailbox), "UID FETCH 1:* (FLAGS INTERNALDATE BODY.PEEK[])"}, &replies,
      &output, &error))
      << replies.join(" | ").toStdString() << " " << error.toStdString();
  // Matches one untagged FETCH line up to the BODY[] literal it announces. Capture 1 holds the
  // items written before BODY[], and capture 2 the literal's size. For "* 1 FETCH (UID 4 FLAGS
  // (\Seen) INTERNALDATE "05-Mar-2024 10:11:12 +0100" BODY[] {300}" and its CRLF, capture 2 is
  // "300". Flags or a date written after the literal are not in capture 1.
  static const QRegularExpression head(QStringLiteral("\\* \\d+ FETCH \\(([^\\r\\n]*)BODY\\[\\] \\{(\\d+)\\}\\r\\n"));
  // Both run on capture 1 only: a reply without FLAGS gets empty flags, and one without
  // INTERNALDATE gets an empty date.
  static const QRegularExpression flags(QStringLiteral("FLAGS \\(([^)]*)\\)")),
      date(QStringLiteral("INTERNALDATE \"([^\"]*)\""));
  std::vector<TStored> messages;
  // Latin-1 maps each byte to one character, so offsets in text are byte offsets in output, and
  // the capture ends can index output directly.
  const QString text = QString::fromLatin1(output);  // one character per byte
  for (qsizetype from = 0;;) {
    const QRegularExpressionMatch m = head.match(text, from);
    if (!m.hasMatch()) break;
    // The literal's length in bytes. For 300, the message is exactly the 300 bytes after the CRLF
    // that ends the match.
    const qsizetype size = m.captured(2).toLongLong();
    const QString items = m.captured(1);
    QByteArray flagText = flags.match(items).captured(1).toLatin1();
    // \Recent depends on which session first saw the message, so it is removed before comparing.
    // "\Seen \Recent" becomes "\Seen " here and "\Seen" after simplified().
    flagText.replace("\\Recent", "");
    messages.push_back({flagText.simplified(), date.match(items).captured(1).toLatin1(),
                        output.mid(m.capturedEnd(), size)});
    // The next search starts after the literal, so text inside a message body that looks like a
    // FETCH line is never taken for one.
    from = m.capturedEnd() + size;
  }
  return messages;
}

// What a copy left behind.
struct TCopyResult {
  // Outcomes in the order RunCopy passes the requests: upload first, download second.
  THeadlessRun::TOutcome Upload, Download;
  QString Folder;  // the transfer folder it used
};

// Runs the two requests of a copy, as the window starts them, and waits for both.
TCopyResult RunCopy(THeadlessRun& run, const TRemoteCopyOrder& order) {
  QString error;
  // Builds the download and upload requests with their shared transfer folder; on failure it
  // returns nothing and fills error.
  auto copy = MakeRemoteCopy(order, &error);
  EXPECT_TRUE(copy) << error.toStdString();
  // Without a copy the default result goes back, so the caller's checks on the outcomes fail
  // instead of touching null requests.
  if (!copy) return {};
  TCopyResult result;
  // Read before the requests are moved out of copy; after the move copy->Upload no longer holds
  // the request.
  result.Folder = copy->Upload->Data.Transfer->FolderPath();
  // The folder exists as soon as the copy is made, before either request runs; every test then
  // checks that it is gone once both have ended.
  EXPECT_TRUE(QDir(result.Folder).exists());
  std::vector<std::unique_ptr<TRequest>> requests;
  requests.push_back(std::move(copy->Upload));
  requests.push_back(std::move(copy->Download));
  // Both requests run at the same time, and the call returns once both have ended. Outcomes come
  // back in the order the requests were passed, which the two lines below rely on.
  std::vector<THeadlessRun::TOutcome> outcomes = run.RunTogether(std::move(requests));
  result.Upload = outcomes[0];
  result.Download = outcomes[1];
  return result;
}

// A run whose tree shows the source account's INBOX, its list read from the server.
std::unique_ptr<THeadlessRun> SourceRun(TAppSettings& settings, const QString& dir, const TAccountInfo& source,
                                        int* inbox) {
  HandOff::Install();
  auto run = std::make_unique<THeadlessRun>(settings, dir);
  // The tree comes from a fixed list, not from the server: the source account as root, INBOX as
  // its only mailbox and '/' as separator.
  run->Tree.Publish(BuildNodes(source.Name, {TMailboxEntry{QStringLiteral("INBOX"), "INBOX"}}, u'/'));
  // Gives the list store one slot per tree node, so the INBOX index found below has a list to
  // hold.
  run->Lists.SetMailboxCount(run->Tree.Count());
  *inbox = run->Tree.FindMailboxByFullName("INBOX");
  return run;
}

// The moment an INTERNALDATE names ("05-Mar-2024 10:11:12 +0100"), whatever zone the
// server writes it in; invalid when it is none.
QDateTime Instant(const QByteArray& date) {
  // A day of one or two digits, optionally led by a space, a three-letter month, the year, the
  // time, then a sign and the zone's hours and minutes. Anything else yields an invalid QDateTime.
  static const QRegularExpression shape(
      QStringLiteral("^ ?(\\d{1,2})-([A-Za-z]{3})-(\\d{4}) (\\d\\d):(\\d\\d):(\\d\\d) ([+-])(\\d\\d)(\\d\\d)$"));
  const QRegularExpressionMatch m = shape.match(QString::fromLatin1(date));
  if (!m.hasMatch()) return {};
  // An unknown abbreviation gives index -1 and so month 0. This includes "mar", since the match is
  // case-sensitive. Month 0 makes an invalid QDate and so an invalid result.
  static const QStringList months = {QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"), QStringLiteral("Apr"),
                                     QStringLiteral("May"), QStringLiteral("Jun"), QStringLiteral("Jul"), QStringLiteral("Aug"),
                                     QStringLiteral("Sep"), QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
  // The zone offset in seconds: "+0100" gives 3600, and "-0530" gives -(5*3600 + 30*60) = -19800.
  const int offset = (m.captured(8).toInt() * 3600 + m.captured(9).toInt() * 60) * (m.captured(7) == u'-' ? -1 : 1);
  // The fields are read in the date's own offset and turned to UTC. "05-Mar-2024 10:11:12 +0100"
  // and "05-Mar-2024 09:11:12 +0000" therefore give the same instant, 09:11:12 UTC.
  return QDateTime(QDate(m.captured(3).toInt(), int(months.indexOf(m.captured(2))) + 1, m.captured(1).toInt()),
                   QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt()), QTimeZone(offset))
      .toUTC();
}

// A substring check on the flags text as Stored leaves it.
bool MarkedDeleted(const TStored& message) { return message.Flags.contains("\\Deleted"); }

// Each test runs once per namespace layout against a fresh server holding two users: the source
// INBOX of one and the destination mailbox of the other.
class RemoteCopyDovecot : public ::testing::TestWithParam<TNamespaceLayout> {
 protected:
  void SetUp() override {
    server = std::make_unique<TDovecotServer>(GetParam());
    QString error;
    ASSERT_TRUE(server->Start(&error)) << error.toStdString();
    // A short server timeout, so a side that stalls ends the test instead of holding it.
    settings.IMAPOpSettings.ServerTimeout = 10;
    // Source and destination are two users of the same server, so the copy crosses accounts on a
    // single Dovecot.
    source = TestAccount(*server, TDovecotServer::NormalUser());
    destination = TestAccount(*server, TDovecotServer::SpecialPasswordUser());
    ASSERT_TRUE(settings.Accounts.AddAccount(source));
    ASSERT_TRUE(settings.Accounts.AddAccount(destination));
    // The wire name "Archive" takes in the current layout; orders and reads of the destination use
    // it.
    archive = server->MailboxName("Archive");
    ASSERT_TRUE(server->CreateMailbox(TDovecotServer::SpecialPasswordUser(), archive));
    // Three distinct dates in a +01:00 zone, one over a year back, so a date that is swapped or
    // lost in the copy shows.
    const QDateTime march(QDate(2024, 3, 5), QTime(10, 11, 12), QTimeZone(3600));
    // The flags cover two system flags, a system flag with a keyword, and no flags at all.
    const std::vector<TTestMessage> messages = {
        {TestMessage("seen and flagged", 300), {"\\Seen", "\\Flagged"}, march},
        {TestMessage("answered with a keyword", 70000), {"\\Answered", "$Label1"}, march.addDays(-400)},
        {TestMessage("unread", 5000), {}, march.addSecs(-7200)},
    };
    // uids receives the UIDs the three messages got, in this order.
    ASSERT_TRUE(server->AppendMany(TDovecotServer::NormalUser(), "INBOX", messages, &uids));
  }

  // An order for the given UIDs, from the source INBOX (its tree index passed in) to the
  // destination's archive mailbox.
  TRemoteCopyOrder Order(const QList<quint32>& chosen, bool markDeleted, int inbox) {
    TRemoteCopyOrder order;
    order.Source = source;
    order.SourceMailbox = inbox;
    order.SourceFullName = "INBOX";
    order.Uids = chosen;
    order.Destination = destination;
    order.DestinationFullName = archive;
    order.MarkDeleted = markDeleted;
    return order;
  }

  std::vector<TStored> Source() { return Stored(*server, TDovecotServer::NormalUser(), "INBOX"); }
  std::vector<TStored> Archive() { return Stored(*server, TDovecotServer::SpecialPasswordUser(), archive); }

  TTempDir dir;
  std::unique_ptr<TDovecotServer> server;
  TAppSettings settings;
  TAccountInfo source, destination;
  QByteArray archive;
  QList<quint32> uids;
};

TEST_P(RemoteCopyDovecot, ACopyKeepsEveryByteFlagAndDateAndLeavesTheSourceAlone) {
  int inbox = -1;
  auto run = SourceRun(settings, dir.Path(), source, &inbox);
  // Taken before the copy, so the copies are compared with what the source held then.
  const std::vector<TStored> before = Source();
  const TCopyResult copy = RunCopy(*run, Order(uids, false, inbox));

  EXPECT_TRUE(copy.Download.Succeeded()) << copy.Download.Activity.Message.toStdString();
  // The upload's activity carries the summary, naming the destination mailbox and account.
  EXPECT_EQ(copy.Upload.Activity.Message,
            QStringLiteral("All messages (3) successfully copied to %1 @ %2")
                .arg(QString::fromUtf8(archive), destination.Name));
  EXPECT_EQ(copy.Upload.Activity.Severity, svInformation);
  std::vector<TStored> copied = Archive();
  std::vector<TStored> originals = before;
  // The destination gives its own UIDs, so both sides are sorted by bytes before they are paired.
  std::sort(copied.begin(), copied.end());
  std::sort(originals.begin(), originals.end());
  ASSERT_EQ(copied.size(), 3u);
  for (size_t i = 0; i < copied.size(); ++i) {
    EXPECT_EQ(copied[i].Bytes, originals[i].Bytes);
    EXPECT_EQ(copied[i].Flags, originals[i].Flags);
    EXPECT_EQ(copied[i].Date, originals[i].Date);
  }
  const std::vector<TStored> after = Source();
  EXPECT_EQ(after.size(), 3u);
  // MarkDeleted was false, so no message in the source may carry \Deleted.
  EXPECT_TRUE(std::none_of(after.begin(), after.end(), MarkedDeleted));
  EXPECT_FALSE(QDir(copy.Folder).exists());
}

TEST_P(RemoteCopyDovecot, CopyAndMarkMarksOnlyWhatArrivedAndListsWhatCouldNotBeRetrieved) {
  int inbox = -1;
  auto run = SourceRun(settings, dir.Path(), source, &inbox);
  // A UID a hundred past the last one appended. No message holds it, so the download cannot
  // retrieve it.
  const quint32 gone = uids.last() + 100;
  // The first and third messages plus the missing UID, with MarkDeleted set.
  const TCopyResult copy = RunCopy(*run, Order({uids[0], uids[2], gone}, true, inbox));

  EXPECT_EQ(copy.Upload.Activity.Severity, svWarning);
  EXPECT_EQ(copy.Upload.Activity.Message,
            QStringLiteral("2 out of 3 messages were copied to %1 @ %2. There were some errors. Click \"Details\" for "
                           "a list of errors")
                .arg(QString::fromUtf8(archive), destination.Name));
  const QStringList errors = copy.Upload.Activity.ErrorLines;
  // The error lines hold a heading and then one line per UID that could not be fetched.
  EXPECT_TRUE(errors.contains(QStringLiteral("===> Could not retrieve messages with following UIDs from the origin mailbox:")));
  EXPECT_TRUE(errors.contains(QStringLiteral("     UID = %1").arg(gone))) << errors.join(u'\n').toStdString();
  EXPECT_EQ(Archive().size(), 2u);
  const std::vector<TStored> after = Source();
  // after is in UID order. Indexes 0 and 2 were chosen and arrived; index 1 was not chosen and
  // must stay unmarked.
  ASSERT_EQ(after.size(), 3u);
  EXPECT_TRUE(MarkedDeleted(after[0]));
  EXPECT_FALSE(MarkedDeleted(after[1]));
  EXPECT_TRUE(MarkedDeleted(after[2]));
  EXPECT_FALSE(QDir(copy.Folder).exists());
}

TEST_P(RemoteCopyDovecot, NothingIsMarkedWhenNothingArrivesAndNeitherSideWaitsForAGonePartner) {
  // In each case the upload delivers nothing: once because every APPEND is refused, once because
  // it never logs in.
  const struct {
    const char* name;
    bool missingMailbox;  // the destination refuses every APPEND
    bool wrongPassword;   // the upload never runs
  } cases[] = {
      {"every APPEND refused", true, false},
      {"the upload cannot log in", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int inbox = -1;
    auto run = SourceRun(settings, dir.Path(), source, &inbox);
    TRemoteCopyOrder order = Order(uids, true, inbox);
    // A mailbox the destination user does not have.
    if (c.missingMailbox) order.DestinationFullName = server->MailboxName("Nowhere");
    // A wrong password, so the upload's login fails.
    if (c.wrongPassword) order.Destination.Password = ScrambleBytes("not the password");
    // RunCopy returning at all shows that the download did not wait for an upload that never ran.
    const TCopyResult copy = RunCopy(*run, order);
    if (c.missingMailbox) {
      EXPECT_TRUE(copy.Upload.Activity.Message.startsWith(QStringLiteral("0 out of 3 messages were copied")))
          << copy.Upload.Activity.Message.toStdString();
      // Each refused APPEND adds a line. The first names the first chosen UID and quotes the
      // server's response.
      EXPECT_TRUE(copy.Upload.Activity.ErrorLines.first().startsWith(
          QStringLiteral("ERROR uploading message with original UID= %1. Server response: \"").arg(uids[0])))
          << copy.Upload.Activity.ErrorLines.join(u'\n').toStdString();
    } else {
      EXPECT_FALSE(copy.Upload.Ran);
    }
    const std::vector<TStored> after = Source();
    EXPECT_EQ(after.size(), 3u);
    // Marking follows arrival, so with nothing arrived nothing is marked even though MarkDeleted
    // is set.
    EXPECT_TRUE(std::none_of(after.begin(), after.end(), MarkedDeleted));
    EXPECT_TRUE(Archive().empty());
    EXPECT_FALSE(QDir(copy.Folder).exists());
  }
}

TEST_P(RemoteCopyDovecot, TheHeadlessCopyAndMoveToAnotherAccount) {
  TTempDir data;
  // The program reads its accounts from this data directory, so the saved settings must hold both
  // users.
  ASSERT_TRUE(SaveSettings(settings, SettingsFilePath(data.Path())));
  QByteArray out, err;
  // The destination as the tree shows it: below "INBOX." in that layout.
  const QString to = server->Prefix().isEmpty() ? QStringLiteral("Archive") : QStringLiteral("INBOX.Archive");
  // Every call shares the source, data directory, mailbox, destination and account switches; only
  // the switches passed in differ.
  const auto run = [&](const QStringList& args) {
    return RunHeadlessProgram(QStringList{QStringLiteral("-account=") + source.Name,
                                          QStringLiteral("-dataDir=") + data.Path(), QStringLiteral("-mailbox=INBOX"),
                                          QStringLiteral("-to=") + to, QStringLiteral("-toAccount=") + destination.Name} +
                                  args,
                              &out, 60000, &err);
  };
  ASSERT_EQ(run({QStringLiteral("-copy"), QStringLiteral("-uids=%1").arg(uids[0])}), 0) << err.toStdString();
  // One message, counted in bytes as the source's first message, named by the destination's tree
  // name and account.
  EXPECT_EQ(out, QStringLiteral("Copied 1 message (%1 bytes) from INBOX to %2 @ %3\n")
                     .arg(Source()[0].Bytes.size())
                     .arg(to, destination.Name)
                     .toUtf8());
  // A UID range over the second and third messages, moved: copied, then marked deleted in the
  // source.
  ASSERT_EQ(run({QStringLiteral("-move"), QStringLiteral("-uids=%1:%2").arg(uids[1]).arg(uids[2])}), 0)
      << err.toStdString();
  EXPECT_TRUE(out.startsWith("Copied and marked deleted 2 messages (")) << out.toStdString();
  // The earlier copy plus the two moved messages.
  EXPECT_EQ(Archive().size(), 3u);
  const std::vector<TStored> after = Source();
  ASSERT_EQ(after.size(), 3u);
  // The copied message stays unmarked; only the moved ones are marked.
  EXPECT_FALSE(MarkedDeleted(after[0]));
  EXPECT_TRUE(MarkedDeleted(after[1]));
  EXPECT_TRUE(MarkedDeleted(after[2]));

  // A destination the other account does not have, and an account that is not there: 2.
  ASSERT_TRUE(server->DeleteMailbox(TDovecotServer::SpecialPasswordUser(), archive));
  EXPECT_EQ(run({QStringLiteral("-copy"), QStringLiteral("-uids=%1").arg(uids[0])}), 2);
  EXPECT_TRUE(err.contains("Archive")) << err.toStdString();
  // The same call, but with an account the saved settings do not hold.
  EXPECT_EQ(RunHeadlessProgram({QStringLiteral("-copy"), QStringLiteral("-account=") + source.Name,
                                QStringLiteral("-dataDir=") + data.Path(), QStringLiteral("-mailbox=INBOX"),
                                QStringLiteral("-to=") + to, QStringLiteral("-uids=1"), QStringLiteral("-toAccount=nobody")},
                               &out, 60000, &err),
            2);
  EXPECT_TRUE(err.contains("no account named \"nobody\"")) << err.toStdString();
}

// Names the two instances "Slash" for the root layout and "InboxDot" for the other.
INSTANTIATE_TEST_SUITE_P(Layouts, RemoteCopyDovecot,
                         ::testing::Values(TNamespaceLayout::Root, TNamespaceLayout::InboxDot),
                         [](const auto& info) { return info.param == TNamespaceLayout::Root ? "Slash" : "InboxDot"; });

// ---------------------------------------------------------------------------------------
// FETCH replies a real server will not give, from a scripted source

using namespace ImapScript;

TEST(RemoteCopyScripted, AMessageTheSourceDoesNotGiveIsNeverAnEmptyAppendNorMarked) {
  // Only the destination is a real server; the source is the scripted one below, so it can answer
  // in ways Dovecot will not.
  TDovecotServer server;
  QString error;
  ASSERT_TRUE(server.Start(&error)) << error.toStdString();
  ASSERT_TRUE(server.CreateMailbox(TDovecotServer::NormalUser(), "Archive"));
  const QByteArray message = TestMessage("the one that came", 200);
  // The BODY[] item with its literal; the announced size matches the message exactly.
  const QByteArray body = "BODY[] {" + QByteArray::number(message.size()) + "}\r\n" + message;
  // The fetch the download is expected to send, with %1 standing for the UID set. Brackets,
  // parentheses and dots are escaped for the regex.
  const QByteArray fetch = "S\\d+ UID FETCH %1 \\(UID FLAGS INTERNALDATE BODY\\.PEEK\\[\\]\\)";
  // "1:3" gives a pattern matching "S7 UID FETCH 1:3 (UID FLAGS INTERNALDATE BODY.PEEK[])".
  const auto fetchOf = [&](const char* set) { return ExpectMatch(QByteArray(fetch).replace("%1", set)); };
  // Answers the SELECT with three messages and UIDVALIDITY 7.
  const std::vector<TStep> select = {ExpectMatch("S\\d+ SELECT INBOX"), Send("* 3 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n"),
                                     Reply("OK\r\n")};
  // The script ends with a store of \Deleted on UID 1 alone, so a store naming UID 2 or 3 would
  // not match and the script would fail.
  const std::vector<TStep> markOnlyTheFirst = {ExpectMatch("S\\d+ UID STORE 1 \\+FLAGS\\.SILENT \\(\\\\Deleted\\)"),
                                               Reply("OK\r\n")};
  // In the first case UID 1 comes with a body, UID 2 with BODY[] NIL and UID 3 not at all. In the
  // second the set gets NO and the UIDs are fetched one by one: UID 1 with its body before FLAGS,
  // UID 2 refused, UID 3 without a body.
  const struct {
    const char* name;
    std::vector<TStep> fetches;
  } cases[] = {
      {"answered OK: one body, one NIL, one left out",
       {fetchOf("1:3"),
        Send("* 1 FETCH (UID 1 FLAGS (\\Seen) INTERNALDATE \"05-Mar-2024 10:11:12 +0100\" " + body +
             ")\r\n* 2 FETCH (UID 2 FLAGS () BODY[] NIL)\r\n"),
        Reply("OK done\r\n")}},
      {"the set refused, then one by one",
       {fetchOf("1:3"), Reply("NO [SERVERBUG] cannot\r\n"), fetchOf("1"),
        Send("* 1 FETCH (UID 1 " + body + " FLAGS (\\Seen) INTERNALDATE \"05-Mar-2024 10:11:12 +0100\")\r\n"),
        Reply("OK\r\n"), fetchOf("2"), Reply("NO gone\r\n"), fetchOf("3"), Send("* 3 FETCH (UID 3 FLAGS ())\r\n"),
        Reply("OK\r\n")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties Archive before each case, so each case counts only its own copy.
    ASSERT_TRUE(server.RecreateMailbox(TDovecotServer::NormalUser(), "Archive"));
    // The whole conversation in order: login, select, the case's fetches, then the single mark.
    TScriptedImapServer scripted(Login() + select + c.fetches + markOnlyTheFirst);
    TTempDir dir;
    TAppSettings settings;
    settings.IMAPOpSettings.ServerTimeout = 5;
    const TAccountInfo source = ScriptedAccount(scripted.Port());
    const TAccountInfo destination = TestAccount(server, TDovecotServer::NormalUser());
    ASSERT_TRUE(settings.Accounts.AddAccount(source));
    ASSERT_TRUE(settings.Accounts.AddAccount(destination));
    int inbox = -1;
    auto run = SourceRun(settings, dir.Path(), source, &inbox);
    TRemoteCopyOrder order;
    order.Source = source;
    order.SourceMailbox = inbox;
    order.SourceFullName = "INBOX";
    order.Uids = {1, 2, 3};
    order.Destination = destination;
    order.DestinationFullName = "Archive";
    order.MarkDeleted = true;
    const TCopyResult copy = RunCopy(*run, order);

    // Only UID 1 reached the destination, but the total still counts the three chosen UIDs.
    EXPECT_TRUE(copy.Upload.Activity.Message.startsWith(QStringLiteral("1 out of 3 messages were copied to Archive @ ")))
        << copy.Upload.Activity.Message.toStdString();
    const QStringList errors = copy.Upload.Activity.ErrorLines;
    // Both UIDs the source did not give are listed, the NIL body and the one left out alike.
    EXPECT_TRUE(errors.contains(QStringLiteral("     UID = 2")) && errors.contains(QStringLiteral("     UID = 3")))
        << errors.join(u'\n').toStdString();
    const std::vector<TStored> copied = Stored(server, TDovecotServer::NormalUser(), "Archive");
    ASSERT_EQ(copied.size(), 1u);
    // The APPEND carried the bytes of the one literal, not an empty message.
    EXPECT_EQ(copied[0].Bytes, message);
    EXPECT_EQ(copied[0].Flags, "\\Seen");
    // Compared as instants, since the destination may report the date in another zone.
    EXPECT_EQ(Instant(copied[0].Date), Instant("05-Mar-2024 10:11:12 +0100"));
    // Two invalid instants compare equal, so validity is checked separately.
    EXPECT_TRUE(Instant(copied[0].Date).isValid());
    EXPECT_FALSE(QDir(copy.Folder).exists());
    // The run is destroyed before the script is waited on.
    run.reset();
    EXPECT_TRUE(scripted.WaitFinished());
    // An empty failure means every step matched in order, including the single mark.
    EXPECT_EQ(scripted.Failure(), QString());
  }
}

}  // namespace
