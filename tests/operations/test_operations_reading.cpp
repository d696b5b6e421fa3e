// Reading messages without changing them: the viewer's fetches of a header, a text, a
// body part or a whole message, and the headers of chosen messages appended to a file.

#include "operations/MessageText.h"
#include "requests/OperationCodes.h"
#include "support/DovecotServer.h"
#include "support/HeadlessProgram.h"
#include "support/QtPrinters.h"
#include "support/TinyFileSystem.h"
#include "support/WorkerRun.h"

#include <QFile>
#include <QStringDecoder>

#include <gtest/gtest.h>

namespace {

// Gives an empty array when the file cannot be opened, so a missing file compares equal to an
// empty expectation instead of stopping the test here.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The header of the first stored message, down to and including the blank line; header fetches and
// saved header files are compared with these exact bytes, so every line must keep its CRLF.
const QByteArray kHeader =
    "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: parts\r\n"
    "Date: Mon, 04 Mar 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n";
// The second part holds 8-bit bytes: they must come back unchanged.
const QByteArray kSecondPart = "AAEC\r\n\xff\xfe\x01\x7f BgcI";
// A two-part body with boundary b1. Part 2's content is exactly kSecondPart: the CRLF before the
// closing delimiter belongs to the delimiter, so a fetch of part "2" must not include it.
const QByteArray kBody = "--b1\r\nContent-Type: text/plain\r\n\r\nhello there, this is the text\r\n"
                         "--b1\r\nContent-Type: application/octet-stream\r\n\r\n" +
                         kSecondPart + "\r\n--b1--\r\n";

// Each test gets a fresh Dovecot server with two messages in INBOX, plus a run object that
// performs one operation at a time against that mailbox.
class ReadingDovecot : public ::testing::Test {
 protected:
  // The server must start before anything is appended. The UID check relies on an empty mailbox,
  // so the first message gets UID 1 and the second UID 2, which the tests below hard-code.
  void SetUp() override {
    QString error;
    ASSERT_TRUE(server.Start(&error)) << error.toStdString();
    QList<quint32> uids;
    // The second message carries a 3000-byte header field, so saving its header must carry a long
    // line whole.
    ASSERT_TRUE(server.AppendMany(user, "INBOX",
                                  {{kHeader + kBody, {}, {}},
                                   {"Subject: second\r\nX-Long: " + QByteArray(3000, 'x') + "\r\n\r\nbody two\r\n", {}, {}}},
                                  &uids));
    ASSERT_EQ(uids, (QList<quint32>{1, 2}));
    one = std::make_unique<TOneMailboxRun>(settings, dir.Path(), TestAccount(server, user));
  }

  // Fetches for the viewer: what the request got, and its message.
  QByteArray Fetch(int operation, quint32 uid, const QByteArray& part = {}, qint64 limit = -1, QString* message = nullptr) {
    // Copies the UID, part name and limit into the request. A limit of -1 is used below for an
    // unlimited fetch; a positive limit cuts the result, e.g. 20 gives kBody.left(20).
    const THeadlessRun::TOutcome outcome = one->Run(operation, [&](TRequest& r) {
      r.Data.MessageUID = uid;
      r.Data.BodyPartID = part;
      r.Data.FetchLimit = limit;
    });
    // If the operation did not run, the test still goes on and returns whatever was fetched, which
    // is then compared.
    EXPECT_TRUE(outcome.Ran);
    // The activity message is filled only on request; a successful fetch leaves it empty.
    if (message) *message = outcome.Activity.Message;
    return outcome.Data.Fetched;
  }

  // Writes the headers of the given UIDs to path. The outcome's activity message tells whether the
  // file was created or appended to.
  THeadlessRun::TOutcome SaveHeaders(const QList<quint32>& uids, const QString& path) {
    return one->Run(iopSaveHeaders, [&](TRequest& r) {
      r.Data.UIDs = uids;
      r.Data.FilePath = path;
    });
  }

  // Whether the server has the message marked seen.
  bool Seen(quint32 uid) {
    // Asks in its own IMAP session. FETCH FLAGS does not set \Seen, so the check itself does not
    // change the answer.
    QByteArray output;
    EXPECT_TRUE(server.RunImapCommands(user, {"SELECT INBOX", "UID FETCH " + QByteArray::number(uid) + " FLAGS"}, nullptr, &output));
    // The first untagged FETCH line decides the result; with none, the test fails and false is
    // returned.
    for (const QByteArray& line : output.split('\n'))
      if (line.contains(" FETCH ")) return line.contains("\\Seen");
    ADD_FAILURE() << "no FETCH answer: " << output.toStdString();
    return false;
  }

  TDovecotServer server;
  const TTestUser& user = TDovecotServer::NormalUser();
  TTempDir dir;
  TAppSettings settings;
  std::unique_ptr<TOneMailboxRun> one;
};

// Every case reads UID 1 and must return exactly the bytes the server holds, with an empty
// activity message.
TEST_F(ReadingDovecot, EachFetchGivesExactlyWhatTheServerHolds) {
  // name labels the case in failure output. part is the body-part name for iopFetchBodyPart, empty
  // otherwise. limit is -1 for a whole fetch.
  const struct {
    const char* name;
    int operation;
    QByteArray part;
    qint64 limit;
    QByteArray expected;
  } cases[] = {
      {"header", iopFetchHeader, {}, -1, kHeader},
      {"text", iopFetchText, {}, -1, kBody},
      {"text, limited", iopFetchText, {}, 20, kBody.left(20)},
      {"part", iopFetchBodyPart, "2", -1, kSecondPart},
      {"part header", iopFetchBodyPart, "2.MIME", -1, "Content-Type: application/octet-stream\r\n\r\n"},
      {"message", iopFetchMessage, {}, -1, kHeader + kBody},
      {"message, limited", iopFetchMessage, {}, 30, (kHeader + kBody).left(30)},
  };
  // SCOPED_TRACE tags any failure in the loop with the case's name. The "part header" case shows
  // that "2.MIME" returns part 2's own header, including its blank line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QString message;
    EXPECT_EQ(Fetch(c.operation, 1, c.part, c.limit, &message), c.expected);
    EXPECT_EQ(message, QString());
  }
  // Reading a message marks it seen, as a mail reader does.
  EXPECT_TRUE(Seen(1));
}

// A missing UID yields an empty result and a message naming the UID. Part names that could change
// the IMAP command are refused before anything is fetched.
TEST_F(ReadingDovecot, AFetchThatFindsNothingSaysSoAndAPartNameIsNeverACommand) {
  QString message;
  EXPECT_TRUE(Fetch(iopFetchMessage, 99, {}, -1, &message).isEmpty());
  EXPECT_EQ(message, QStringLiteral("Fetch failure: The server has no message with UID 99"));
  // Placed in the command, "1] BODY[" would close the section and open a new one, so it has to be
  // reported as naming no part.
  EXPECT_TRUE(Fetch(iopFetchBodyPart, 1, "1] BODY[", -1, &message).isEmpty());
  EXPECT_EQ(message, QStringLiteral("Fetch failure: \"1] BODY[\" names no body part"));
  // Only the prefix is checked, because the wording for a name that holds a line break is not
  // fixed here.
  EXPECT_TRUE(Fetch(iopFetchBodyPart, 1, "1\r\nS9 LOGOUT", -1, &message).isEmpty());
  EXPECT_TRUE(message.startsWith(QStringLiteral("Fetch failure: "))) << message.toStdString();
}

// UIDs are given as {2, 1}, yet UID 1 is written first. Each entry is a CRLF, a separator line
// with the mailbox and UID, a blank line, then the stored header. A second save appends and says
// so. Unlike the viewer's fetches, saving leaves both messages unseen.
TEST_F(ReadingDovecot, HeadersAreSavedThenAppendedWithoutMarkingAnythingSeen) {
  const QString path = dir.File(QStringLiteral("headers.txt"));
  THeadlessRun::TOutcome saved = SaveHeaders({2, 1}, path);
  EXPECT_EQ(saved.Activity.Message, QStringLiteral("Message headers saved to ") + path);
  EXPECT_EQ(saved.Activity.Severity, svInformation);
  const QByteArray second = "Subject: second\r\nX-Long: " + QByteArray(3000, 'x') + "\r\n\r\n";
  const QByteArray expected = "\r\n=-=-= Mailbox: INBOX =-=-= Message UID: 1 =-=-=\r\n\r\n" + kHeader +
                              "\r\n=-=-= Mailbox: INBOX =-=-= Message UID: 2 =-=-=\r\n\r\n" + second;
  EXPECT_EQ(ReadFile(path), expected);
  saved = SaveHeaders({1}, path);
  EXPECT_EQ(saved.Activity.Message, QStringLiteral("Message headers appended to ") + path);
  EXPECT_EQ(ReadFile(path), expected + "\r\n=-=-= Mailbox: INBOX =-=-= Message UID: 1 =-=-=\r\n\r\n" + kHeader);
  EXPECT_FALSE(Seen(1));
  EXPECT_FALSE(Seen(2));
}

TEST_F(ReadingDovecot, AFullDiskLeavesTheFileAsItWas) {
  // The four 3000-byte headers below, added to the file's existing bytes, must not fit on this
  // file system, so the write runs out of space.
  TTinyFileSystem disk(dir.File(QStringLiteral("small")), 8);
  // Mounting fails without root, so the test is skipped rather than failed.
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  std::vector<TTestMessage> big;
  for (int i = 0; i < 4; ++i) big.push_back({"Subject: big\r\nX-Long: " + QByteArray(3000, 'y') + "\r\n\r\nbody\r\n", {}, {}});
  ASSERT_TRUE(server.AppendMany(user, "INBOX", big));
  const QString path = dir.File(QStringLiteral("small/headers.txt"));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("kept\n");
  }
  // UIDs 1 to 6 are the two messages from SetUp plus the four just appended.
  const THeadlessRun::TOutcome saved = SaveHeaders({1, 2, 3, 4, 5, 6}, path);
  // The message must carry both the operation's prefix and the system's no-space text. The file
  // must hold only its earlier bytes, so a failed save leaves no partial headers behind.
  EXPECT_TRUE(saved.Activity.Message.startsWith(QStringLiteral("Header retrieval failure: Cannot write to ")) &&
              saved.Activity.Message.contains(QStringLiteral("No space left")))
      << saved.Activity.Message.toStdString();
  EXPECT_EQ(saved.Activity.Severity, svError);
  EXPECT_EQ(ReadFile(path), QByteArray("kept\n"));
}

// Runs the program as a separate process, using settings saved in dir. On success it exits 0 and
// prints the activity message and a newline. Without -uids, the whole mailbox (two messages) is
// appended, which brings the file to three entries.
TEST_F(ReadingDovecot, TheSaveHeadersCommand) {
  TAppSettings saved;
  const TAccountInfo account = TestAccount(server, user);
  ASSERT_TRUE(saved.Accounts.AddAccount(account));
  ASSERT_TRUE(SaveSettings(saved, SettingsFilePath(dir.Path())));
  const QString path = dir.File(QStringLiteral("cli.txt"));
  QByteArray out, err;
  const auto quillbox = [&](const QStringList& args) {
    return RunHeadlessProgram(QStringList{QStringLiteral("-saveHeaders"), QStringLiteral("-account=") + account.Name,
                                          QStringLiteral("-dataDir=") + dir.Path()} +
                                  args,
                              &out, 60000, &err);
  };
  ASSERT_EQ(quillbox({QStringLiteral("-mailbox=INBOX"), QStringLiteral("-uids=2"), QStringLiteral("-to=") + path}), 0)
      << err.toStdString();
  EXPECT_EQ(out, (QStringLiteral("Message headers saved to ") + path + u'\n').toUtf8());
  EXPECT_EQ(ReadFile(path).count("=-=-= Message UID: "), 1);
  // The whole mailbox, added to the same file.
  ASSERT_EQ(quillbox({QStringLiteral("-mailbox=INBOX"), QStringLiteral("-to=") + path}), 0) << err.toStdString();
  EXPECT_EQ(out, (QStringLiteral("Message headers appended to ") + path + u'\n').toUtf8());
  EXPECT_EQ(ReadFile(path).count("=-=-= Message UID: "), 3);
  // Without -to, or with a mailbox that does not exist, the program exits 2.
  EXPECT_EQ(quillbox({QStringLiteral("-mailbox=INBOX")}), 2);
  EXPECT_EQ(quillbox({QStringLiteral("-mailbox=Nowhere"), QStringLiteral("-to=") + path}), 2);
}

// The cases show how ToUnicode falls back. An unknown charset name still reads valid UTF-8. A
// UTF-8 label does not force UTF-8 when the bytes are not valid UTF-8. With no charset,
// windows-1252 quotes are read.
TEST(MessageText, EachCharsetAndItsFallbacks) {
  // Some Qt builds have no windows-1252 decoder; the case that needs it is skipped there instead
  // of failing.
  const bool windows1252 = QStringDecoder("windows-1252").isValid();
  const struct {
    const char* name;
    QByteArray bytes;
    const char* charset;
    QString expected;
    bool needsWindows1252;
  } cases[] = {
      {"UTF-8", "Gr\xc3\xbc\xc3\x9f" "e", "UTF-8", QStringLiteral("Grüße"), false},
      {"Latin-1, any case", "Gr\xfc\xdf" "e", "iso-8859-1", QStringLiteral("Grüße"), false},
      {"US-ASCII that is UTF-8", "caf\xc3\xa9", "us-ascii", QStringLiteral("café"), false},
      {"a charset nobody reads", "caf\xc3\xa9", "x-no-such-charset", QStringLiteral("café"), false},
      {"labelled UTF-8 but not", "\xe9t\xe9", "utf-8", QStringLiteral("été"), false},
      {"no charset, windows-1252 quotes", "\x93quoted\x94", "", QStringLiteral("\u201Cquoted\u201D"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsWindows1252 && !windows1252) continue;
    EXPECT_EQ(MessageText::ToUnicode(c.bytes, c.charset), c.expected);
  }
  // The transfer-encoding name is matched in any case. The soft line break "=\r\n" is dropped,
  // which joins the two lines.
  EXPECT_EQ(MessageText::DecodePart("Gr=FC=DFe =\r\naus Berlin", "Quoted-Printable", "ISO-8859-1"),
            QStringLiteral("Grüße aus Berlin"));
  EXPECT_EQ(MessageText::DecodePart("R3LDvMOfZQ==\r\n", "BASE64", "utf-8"), QStringLiteral("Grüße"));
}

// The -show command prints a message the way the viewer reads it, in four formats, and can save
// one part to a file.
TEST_F(ReadingDovecot, TheShowCommandPrintsWhatTheViewerReads) {
  const QByteArray pdf = "%PDF-1.4\n\x80\x81 binary \x00 bytes\n%%EOF\n";
  const QByteArray message =
      "From: Ann <ann@example.org>\r\nSubject: show me\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"xx\"\r\n\r\n"
      "--xx\r\nContent-Type: text/plain; charset=ISO-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "Gr=FC=DFe aus Berlin =1B[31m\r\n"
      "--xx\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment; filename=\"report.pdf\"\r\n\r\n" +
      pdf.toBase64() + "\r\n--xx--\r\n";
  quint32 uid = 0;
  // The test appends its own message, and its UID is taken from the append, not assumed.
  ASSERT_TRUE(server.Append(user, "INBOX", {message, {}, {}}, &uid));
  TAppSettings saved;
  const TAccountInfo account = TestAccount(server, user);
  ASSERT_TRUE(saved.Accounts.AddAccount(account));
  ASSERT_TRUE(SaveSettings(saved, SettingsFilePath(dir.Path())));
  QByteArray out, err;
  const auto quillbox = [&](const QStringList& args) {
    return RunHeadlessProgram(QStringList{QStringLiteral("-show"), QStringLiteral("-account=") + account.Name,
                                          QStringLiteral("-mailbox=INBOX"), QStringLiteral("-dataDir=") + dir.Path()} +
                                  args,
                              &out, 60000, &err);
  };
  const QString uidSwitch = QStringLiteral("-uid=%1").arg(uid);
  // The text decoded from its charset; the escape sequence spelled out, never sent.
  ASSERT_EQ(quillbox({uidSwitch}), 0) << err.toStdString();
  EXPECT_TRUE(out.startsWith(QStringLiteral("Grüße aus Berlin ").toUtf8())) << out.toStdString();
  EXPECT_FALSE(out.contains('\x1b')) << out.toStdString();
  ASSERT_EQ(quillbox({uidSwitch, QStringLiteral("-format=parts")}), 0) << err.toStdString();
  // The "parts" format lists each part's number and type; the attachment's file name must also
  // appear.
  EXPECT_TRUE(out.contains("1         text/plain")) << out.toStdString();
  EXPECT_TRUE(out.contains("2         application/pdf") && out.contains("report.pdf")) << out.toStdString();
  ASSERT_EQ(quillbox({uidSwitch, QStringLiteral("-format=header")}), 0) << err.toStdString();
  EXPECT_TRUE(out.startsWith("From: Ann <ann@example.org>\r\nSubject: show me\r\n")) << out.toStdString();
  EXPECT_TRUE(out.endsWith("\r\n\r\n"));
  ASSERT_EQ(quillbox({uidSwitch, QStringLiteral("-format=raw")}), 0) << err.toStdString();
  EXPECT_EQ(out, message);
  const QString file = dir.File(QStringLiteral("report.pdf"));
  // Part 2 is written to the file after base64 decoding, so the file must equal the original
  // bytes.
  ASSERT_EQ(quillbox({uidSwitch, QStringLiteral("-part=2"), QStringLiteral("-out=") + file}), 0) << err.toStdString();
  EXPECT_EQ(ReadFile(file), pdf);
  // Wrong switches and unknown parts: exit 2.
  EXPECT_EQ(quillbox({uidSwitch, QStringLiteral("-part=7"), QStringLiteral("-out=") + file}), 2);
  EXPECT_EQ(quillbox({uidSwitch, QStringLiteral("-part=1;x"), QStringLiteral("-out=") + file}), 2);
  EXPECT_EQ(quillbox({uidSwitch, QStringLiteral("-format=csv")}), 2);
  EXPECT_EQ(quillbox({}), 2);
}

// Replies a real server does not give on demand.
TEST(ReadingScripted, AnUpdateOfAnotherMessageIsNoBodyAndAStringBodyCounts) {
  using namespace ImapScript;
  // The script repeats SELECT before every fetch, because each run selects INBOX anew. The EXISTS
  // and UIDVALIDITY lines give the client a plausible mailbox.
  const auto select = std::vector<TStep>{ExpectMatch("S\\d+ SELECT INBOX"), Send("* 3 EXISTS\r\n* OK [UIDVALIDITY 1] x\r\n"),
                                         Reply("OK done\r\n")};
  // The header fetch first receives an untagged update for UID 6: a literal plus a FLAGS change.
  // That update must not be taken as the answer. The reply for UID 7 gives its body as a quoted
  // string, and that string must count as the header.
  TScriptedWorkerRun run(
      Login() + select +
      std::vector<TStep>{ExpectMatch("S\\d+ UID FETCH 7 BODY\\[HEADER\\]"),
                         Send("* 2 FETCH (UID 6 BODY[HEADER] {5}\r\nwrong FLAGS (\\Seen))\r\n"
                              "* 3 FETCH (UID 7 BODY[HEADER] \"Subject: s\")\r\n"),
                         Reply("OK done\r\n")} +
      select + std::vector<TStep>{ExpectMatch("S\\d+ UID FETCH 7 BODY\\[TEXT\\]<0\\.4>"), Send("* 3 FETCH (UID 7 BODY[TEXT]<0> {4}\r\nbody)\r\n"),
                                  Reply("OK done\r\n")} +
      select + std::vector<TStep>{ExpectMatch("S\\d+ UID FETCH 7 BODY\\[\\]"), Reply("NO [UNAVAILABLE] try later\r\n")});
  // Every fetch in this script names UID 7, which the scripted steps expect.
  const auto fetch = [&](int operation, qint64 limit) {
    return run.Run(operation, [&](TRequest& r) {
      r.Data.MessageUID = 7;
      r.Data.FetchLimit = limit;
    });
  };
  THeadlessRun::TOutcome outcome = fetch(iopFetchHeader, -1);
  EXPECT_EQ(outcome.Data.Fetched, QByteArray("Subject: s"));
  // A limit of 4 must become the partial fetch <0.4>. The reply, labelled <0>, is accepted as the
  // text.
  outcome = fetch(iopFetchText, 4);
  EXPECT_EQ(outcome.Data.Fetched, QByteArray("body"));
  // A NO reply must put its response code and text into the failure message and leave nothing
  // fetched.
  outcome = fetch(iopFetchMessage, -1);
  EXPECT_EQ(outcome.Activity.Message, QStringLiteral("Fetch failure: [UNAVAILABLE] try later"));
  EXPECT_TRUE(outcome.Data.Fetched.isEmpty());
  // The run must end with no complaint from the script, meaning every step was consumed as
  // expected.
  EXPECT_EQ(run.Finish(), QString());
}

}  // namespace
