// Saving and stripping attachments through the worker: against Dovecot on crafted
// messages (what lands in the files, what the rebuilt message holds, what is marked),
// against a scripted server for refusals and a dropped connection, and the headless
// -saveAttachments and -stripAttachments.

#include "app/HeadlessRun.h"
#include "imap/ImapResponses.h"
#include "operations/BodyStructure.h"
#include "settings/AppSettings.h"
#include "support/DovecotServer.h"
#include "support/HeadlessProgram.h"
#include "support/MailFixtures.h"
#include "support/QtPrinters.h"
#include "support/ScriptedImapServer.h"
#include "support/TempDir.h"
#include "support/WorkerRun.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// ---------------------------------------------------------------- crafted messages

const QByteArray kPng = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478"
                                            "9c63000100000500010d0a2db40000000049454e44ae426082");
const QByteArray kJson = "{\"a\": 1,\r\n \"b\": [true, false]}\r\n";
const QByteArray kBinary = QByteArray("\x00\x01\x02\r\n\xff\xfe binary\n", 18);
const QByteArray kText = "Caf=C3=A9 au lait, a long line that goes on and on and on and on and on and on and =\r\non.\r\n";

// Builds a uuencoded block named file.bin. Each line holds up to 45 input bytes. Each group of
// three bytes becomes four characters of six bits each. For example, a 15-byte chunk gives the
// length character 32+15 and five groups, so 20 characters.
QByteArray Uuencoded(const QByteArray& data) {
  QByteArray out = "begin 644 file.bin\r\n";
  for (qsizetype at = 0; at < data.size(); at += 45) {
    const QByteArray chunk = data.mid(at, 45);
    // The first character of each line gives the byte count of that line's chunk, offset by 32.
    out += char(32 + chunk.size());
    for (qsizetype i = 0; i < chunk.size(); i += 3) {
      // Packs up to three bytes big-endian into 24 bits. Bytes past the end of a short chunk count
      // as zero, so the last group is zero-padded.
      const quint32 v = (quint32(quint8(chunk[i])) << 16) | (i + 1 < chunk.size() ? quint32(quint8(chunk[i + 1])) << 8 : 0) |
                        (i + 2 < chunk.size() ? quint32(quint8(chunk[i + 2])) : 0);
      for (int shift : {18, 12, 6, 0}) {
        const int c = int((v >> shift) & 63);
        // A six-bit value of zero is written as a backtick, not a space, so the line does not end
        // in trailing blanks.
        out += char(c == 0 ? '`' : 32 + c);
      }
    }
    out += "\r\n";
  }
  // The backtick line is a zero-length data line, which ends the data before the "end" marker.
  return out + "`\r\nend\r\n";
}

// Text, image, JSON and a uuencoded file; a folded Content-Type.
QByteArray MixedMessage() {
  // The folded Content-Type continues on a tab-indented line, so any header handling must treat
  // both lines as one header. kText and kJson already end in CRLF, which then serves as the CRLF
  // before the next boundary.
  return "From: a@example.org\r\nTo: b@example.org\r\nSubject: mixed\r\nX-Keep: this line stays\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"outer\"\r\n\r\n"
         "--outer\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
         kText +
         "--outer\r\nContent-Type: image/png; name=\"pic.png\"\r\nContent-Disposition: attachment; filename=\"pic.png\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         kPng.toBase64() +
         "\r\n--outer\r\nContent-Type: application/json\r\nContent-Disposition: attachment; filename=\"data.json\"\r\n"
         "Content-Transfer-Encoding: 7bit\r\n\r\n" +
         kJson +
         "--outer\r\nContent-Type: application/octet-stream; name=\"file.bin\"\r\nContent-Disposition: attachment; "
         "filename=\"file.bin\"\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n" +
         Uuencoded(kBinary) + "--outer--\r\n";
}

// Only an HTML text and a PDF, the text inside a nested alternative.
QByteArray HtmlMessage() {
  // The HTML part sits inside a multipart/alternative, so stripping must keep a text part nested
  // one level down while dropping the PDF beside it.
  return "From: a@example.org\r\nSubject: html\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
         "boundary=\"m\"\r\n\r\n--m\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
         "--alt\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n<p>hello</p>\r\n--alt--\r\n"
         "--m\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"doc.pdf\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         QByteArray("%PDF-1.4 fake").toBase64() + "\r\n--m--\r\n";
}

// No text at all: an attached message only.
QByteArray NoTextMessage() {
  // The only part is an attached message/rfc822. Stripping therefore leaves no text, and the test
  // expects a notice in its place.
  return "From: a@example.org\r\nSubject: forwarded\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
         "boundary=\"f\"\r\n\r\n--f\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment; "
         "filename=\"old.eml\"\r\n\r\nFrom: c@example.org\r\nSubject: old\r\n\r\nold body\r\n--f--\r\n";
}

// A plain message: no attachments.
QByteArray PlainMessage() { return "From: a@example.org\r\nSubject: plain\r\n\r\njust text\r\n"; }

// What the server holds of one message.
struct TServerMessage {
  // Flags has \Recent removed, Date is the raw INTERNALDATE string, and Bytes is the whole message
  // as the server returns it.
  QByteArray Flags, Date, Bytes;
};

// Reads every message in a mailbox through a read-only EXAMINE and keys them by UID. If the
// command fails, the EXPECT records the failure and the map may come back empty.
std::map<quint32, TServerMessage> Held(TDovecotServer& server, const TTestUser& user, const QByteArray& mailbox) {
  QByteArray output;
  EXPECT_TRUE(server.RunImapCommands(
      user, {"EXAMINE " + TDovecotServer::Quoted(mailbox), "UID FETCH 1:* (UID FLAGS INTERNALDATE BODY.PEEK[])"},
      nullptr, &output));
  // Relies on the server returning the items in the requested order and BODY[] as a literal {n}.
  // The count lets the body be sliced out exactly.
  static const QRegularExpression head(
      QStringLiteral("\\* \\d+ FETCH \\(UID (\\d+) FLAGS \\(([^)]*)\\) INTERNALDATE \"([^\"]*)\" BODY\\[\\] \\{(\\d+)\\}\\r\\n"));
  std::map<quint32, TServerMessage> held;
  // Latin-1 maps one byte to one character, so offsets found in the QString are also valid byte
  // offsets into output.
  const QString text = QString::fromLatin1(output);
  for (qsizetype from = 0;;) {
    const QRegularExpressionMatch m = head.match(text, from);
    if (!m.hasMatch()) break;
    const qsizetype size = m.captured(4).toLongLong();
    QByteArray flags = m.captured(2).toLatin1();
    // \Recent depends on the session and would set freshly appended copies apart from their
    // originals, so it is left out of comparisons.
    flags.replace("\\Recent", "");
    // simplified() collapses the gap or edge space left where \Recent was removed.
    held[m.captured(1).toUInt()] = {flags.simplified(), m.captured(3).toLatin1(), output.mid(m.capturedEnd(), size)};
    // Skips past the literal so that text inside a message body is never mistaken for the next
    // FETCH line.
    from = m.capturedEnd() + size;
  }
  return held;
}

class AttachmentsDovecot : public ::testing::Test {
 protected:
  // Each test gets a fresh Dovecot holding four messages with known flags and dates, listed once
  // so that the run's records exist.
  void SetUp() override {
    server = std::make_unique<TDovecotServer>();
    QString error;
    ASSERT_TRUE(server->Start(&error)) << error.toStdString();
    settings.IMAPOpSettings.ServerTimeout = 10;
    account = TestAccount(*server, user);
    ASSERT_TRUE(settings.Accounts.AddAccount(account));
    // UTC dates spaced days apart give each message a distinct INTERNALDATE, so a copy can be
    // matched to its original by date.
    const QDateTime date(QDate(2023, 11, 2), QTime(8, 9, 10), QTimeZone(0));
    const std::vector<TTestMessage> messages = {{MixedMessage(), {"\\Seen", "\\Flagged"}, date},
                                                {HtmlMessage(), {"$Label1"}, date.addDays(3)},
                                                {NoTextMessage(), {}, date.addDays(5)},
                                                {PlainMessage(), {"\\Seen"}, date.addDays(7)}};
    // uids receives the new UIDs in the order of messages, so uids[0] is the mixed message and
    // uids[3] the plain one.
    ASSERT_TRUE(server->AppendMany(user, "INBOX", messages, &uids));
    run = std::make_unique<TOneMailboxRun>(settings, dir.Path(), account);
    // Stripping and saving work against the loaded list, so the mailbox must be listed before they
    // run.
    ASSERT_TRUE(run->Run(iopGetMessages).Succeeded());
  }

  // Strips attachments from the chosen UIDs; with dryRun set, it only reports figures.
  THeadlessRun::TOutcome Strip(const QList<quint32>& chosen, bool dryRun) {
    return run->Run(iopDeleteAttachments, [&](TRequest& request) {
      request.Data.UIDs = chosen;
      request.Data.DryRun = dryRun;
    });
  }

  TTempDir dir;
  std::unique_ptr<TDovecotServer> server;
  const TTestUser& user = TDovecotServer::NormalUser();
  TAppSettings settings;
  TAccountInfo account;
  QList<quint32> uids;
  std::unique_ptr<TOneMailboxRun> run;
};

// The body structures are fetched first because a save request needs each part's ID, encoding,
// type and size.
TEST_F(AttachmentsDovecot, SavingWritesEachPartsDecodedBytesToANewFile) {
  const THeadlessRun::TOutcome described =
      run->Run(iopFetchBodyStructures, [&](TRequest& request) { request.Data.UIDs = {uids[0], uids[1]}; });
  ASSERT_TRUE(described.Succeeded());
  ASSERT_EQ(described.Data.UIDs, (QList<quint32>{uids[0], uids[1]}));

  TTempDir target;
  // A pre-existing pic.png checks that saving never overwrites a file and picks the next free name
  // instead.
  QFile taken(target.File(QStringLiteral("pic.png")));  // a file of that name is there already
  ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
  taken.write("keep me");
  taken.close();
  std::vector<TAttachmentSavingInfo> wanted;
  // Lines[i] is read as the structure of UIDs[i], so this depends on the two lists being parallel.
  for (qsizetype i = 0; i < described.Data.Lines.size(); ++i) {
    const auto structure = ParseBodyStructureResponse(described.Data.Lines[i]);
    ASSERT_TRUE(structure);
    for (const TBodyPartForDisplay& part : structure->DisplayParts(false))
      if (part.IsLeaf)
        wanted.push_back({"INBOX", described.Data.UIDs[i], part.ID, part.Encoding, part.MimeType.toLatin1(),
                          part.MimeSubType.toLatin1(), target.File(part.Name), part.Size});
  }
  const THeadlessRun::TOutcome saved = run->Run(iopSaveAttachments, [&](TRequest& request) { request.Data.Attachments = wanted; });
  EXPECT_EQ(saved.Activity.Message, QStringLiteral("Attachment saving process completed successfully."))
      << saved.Activity.ErrorLines.join(u'\n').toStdString();

  const auto read = [&](const QString& name) {
    QFile file(target.File(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
  };
  EXPECT_EQ(read(QStringLiteral("pic.png")), "keep me");
  EXPECT_EQ(read(QStringLiteral("pic (2).png")), kPng);
  EXPECT_EQ(read(QStringLiteral("data.json")), kJson.chopped(2));  // the CRLF before a boundary is the boundary's
  EXPECT_EQ(read(QStringLiteral("file.bin")), kBinary);
  EXPECT_EQ(read(QStringLiteral("doc.pdf")), "%PDF-1.4 fake");
  // Every requested leaf part yields a file, including those not read back above.
  EXPECT_EQ(saved.Data.SavedFiles.size(), qsizetype(wanted.size()));
  // Saving reads each part with BODY[], which marks the message seen, and nothing else.
  EXPECT_TRUE(Held(*server, user, "INBOX")[uids[1]].Flags.contains("\\Seen"));
}

TEST_F(AttachmentsDovecot, StrippingKeepsHeaderTextFlagsAndDateAndMarksOnlyTheOriginals) {
  const std::map<quint32, TServerMessage> before = Held(*server, user, "INBOX");
  const QList<quint32> chosen = {uids[0], uids[1], uids[2], uids[3]};
  // The dry run must leave the mailbox untouched and set no completion message, but it still
  // returns per-message figures.
  const THeadlessRun::TOutcome dry = Strip(chosen, true);
  ASSERT_TRUE(dry.Ran);
  EXPECT_TRUE(dry.Activity.Message.isEmpty()) << dry.Activity.Message.toStdString();
  EXPECT_EQ(Held(*server, user, "INBOX").size(), 4u);  // a dry run changes nothing
  ASSERT_EQ(dry.Data.StripFigures.size(), 3u);          // the plain message has nothing to strip

  const THeadlessRun::TOutcome stripped = Strip(chosen, false);
  EXPECT_TRUE(stripped.Activity.Message.startsWith(QStringLiteral("Attachments stripped from 3 messages.")))
      << stripped.Activity.Message.toStdString() << stripped.Activity.ErrorLines.join(u'\n').toStdString();
  EXPECT_TRUE(stripped.Activity.LogLines.contains(
      QStringLiteral("Message (UID=%1) does not contain attachments. Skipping").arg(uids[3])));
  const std::map<quint32, TServerMessage> after = Held(*server, user, "INBOX");
  // The count is the four originals plus three stripped copies; the plain message gets no copy.
  ASSERT_EQ(after.size(), 7u);
  // Only originals that had attachments are marked \Deleted; the plain message keeps its flags.
  for (quint32 uid : uids)
    EXPECT_EQ(after.at(uid).Flags.contains("\\Deleted"), uid != uids[3]) << uid;

  // The new messages follow in order: the dry run's figures are what the strip won.
  std::vector<quint32> added;
  // The map is ordered by UID, so the appended copies come out in append order and pair with
  // uids[0..2].
  for (const auto& [uid, message] : after)
    if (!before.count(uid)) added.push_back(uid);
  ASSERT_EQ(added.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const TServerMessage& original = before.at(uids[qsizetype(i)]);
    const TServerMessage& copy = after.at(added[i]);
    EXPECT_EQ(copy.Flags, original.Flags) << i;
    EXPECT_EQ(copy.Date, original.Date) << i;
    EXPECT_FALSE(copy.Bytes.contains("Content-Disposition: attachment")) << i;
    // The dry run's sizes equal the real copy's size, which shows it builds the same bytes without
    // appending them.
    EXPECT_EQ(dry.Data.StripFigures[i].NewSize, copy.Bytes.size()) << i;
    EXPECT_EQ(dry.Data.StripFigures[i].OldSize, original.Bytes.size()) << i;
  }
  const QByteArray& mixed = after.at(added[0]).Bytes;
  EXPECT_TRUE(mixed.contains("X-Keep: this line stays\r\n"));
  EXPECT_TRUE(mixed.contains("Subject: mixed\r\n"));
  EXPECT_FALSE(mixed.contains("boundary=\"outer\""));  // the folded Content-Type went whole
  EXPECT_TRUE(mixed.contains("Content-Type: text/plain"));
  // The last CRLF of kText is the boundary's, so the copy must hold the rest unchanged, soft line
  // break included.
  EXPECT_TRUE(mixed.contains(kText.chopped(2))) << mixed.toStdString();  // the text byte for byte
  EXPECT_TRUE(after.at(added[1]).Bytes.contains("Content-Type: text/html"));
  // A message left with no text part gets a notice as its body.
  EXPECT_TRUE(after.at(added[2]).Bytes.contains("This message only contained attachments"));

  // The list follows: the originals marked, the new messages added.
  int deleted = 0;
  // The records are updated in place by the strip, without a fresh listing.
  for (const TMessageInfo& record : run->Records()) deleted += record.Deleted ? 1 : 0;
  EXPECT_EQ(deleted, 3);
  EXPECT_EQ(run->Records().size(), 7u);
}

TEST_F(AttachmentsDovecot, TheHeadlessCommands) {
  TTempDir data, target;
  // The headless program runs as a separate process and finds the account only through the saved
  // settings file in the data directory.
  ASSERT_TRUE(SaveSettings(settings, SettingsFilePath(data.Path())));
  QByteArray out, err;
  // Runs the program on INBOX with a 60-second limit. Standard output goes to out and standard
  // error to err for the assertions that follow.
  const auto quillbox = [&](const QStringList& args) {
    return RunHeadlessProgram(QStringList{QStringLiteral("-account=") + account.Name,
                                          QStringLiteral("-dataDir=") + data.Path(), QStringLiteral("-mailbox=INBOX")} +
                                  args,
                              &out, 60000, &err);
  };
  // A UID range from the first to the last appended message covers all four.
  const QString all = QStringLiteral("-uids=%1:%2").arg(uids.first()).arg(uids.last());
  ASSERT_EQ(quillbox({QStringLiteral("-saveAttachments"), all, QStringLiteral("-dir=") + target.Path(),
                      QStringLiteral("-type=image/*")}),
            0)
      << err.toStdString();
  // With only image types chosen, one file is saved, and its absolute path is printed on its own
  // line.
  EXPECT_EQ(out, (QDir(target.Path()).absoluteFilePath(QStringLiteral("pic.png")) + u'\n').toUtf8());
  // pic.png now exists from the previous call, so this run saves the PNG as pic (2).png.
  ASSERT_EQ(quillbox({QStringLiteral("-saveAttachments"), all, QStringLiteral("-dir=") + target.Path(),
                      QStringLiteral("-larger=20")}),
            0)
      << err.toStdString();
  EXPECT_EQ(out.count('\n'), 4) << out.toStdString();  // pic (2).png, data.json, file.bin, doc.pdf; old.eml is small

  ASSERT_EQ(quillbox({QStringLiteral("-stripAttachments"), all, QStringLiteral("-dryRun")}), 0) << err.toStdString();
  // The dry run prints a line per message that has attachments, plus the total.
  EXPECT_EQ(out.count("would win"), 4) << out.toStdString();  // three messages and the total
  EXPECT_EQ(Held(*server, user, "INBOX").size(), 4u);
  // Stripping one message adds exactly one copy.
  ASSERT_EQ(quillbox({QStringLiteral("-stripAttachments"), QStringLiteral("-uids=%1").arg(uids[0])}), 0)
      << err.toStdString();
  EXPECT_TRUE(out.contains("Total: won ")) << out.toStdString();
  EXPECT_EQ(Held(*server, user, "INBOX").size(), 5u);

  // An unusable target folder and a strip with no UIDs both end with exit status 2.
  EXPECT_EQ(quillbox({QStringLiteral("-saveAttachments"), all, QStringLiteral("-dir=/no/such/folder")}), 2);
  EXPECT_EQ(quillbox({QStringLiteral("-stripAttachments")}), 2);
}

// ---------------------------------------------------------------------------------------
// Faults a real server will not produce

using namespace ImapScript;

// A scripted mailbox of one message with an attachment, UID 7.
std::vector<TStep> ExamineAndList() {
  // One message, UID 7, whose Content-Type header marks it multipart, so the list entry shows an
  // attachment. The literal size is computed from the header itself.
  const QByteArray header = "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
  return {ExpectMatch("S\\d+ EXAMINE INBOX"),
          Send("* 1 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 8] n\r\n"),
          Reply("OK\r\n"),
          ExpectMatch("S\\d+ FETCH 1:1 .*"),
          Send("* 1 FETCH (FLAGS (\\Seen) UID 7 RFC822.SIZE 500 ENVELOPE (NIL \"s\" NIL NIL NIL NIL NIL NIL NIL NIL) "
               "BODY[HEADER.FIELDS (CONTENT-TYPE)] {" +
               QByteArray::number(header.size()) + "}\r\n" + header + ")\r\n"),
          Reply("OK\r\n")};
}

// The attachment's filename arrives as a {5} literal inside the structure, so parsing the
// structure must handle literals, not just quoted strings.
const QByteArray kStructure =
    "((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"us-ascii\") NIL NIL \"7BIT\" 5 1 NIL NIL NIL NIL)"
    "(\"APPLICATION\" \"PDF\" NIL NIL NIL \"BASE64\" 400 NIL (\"attachment\" (\"filename\" {5}\r\nx.pdf)) NIL NIL) "
    "\"MIXED\" (\"BOUNDARY\" \"b\") NIL NIL NIL)";

std::vector<TStep> FetchStructure() {
  // SELECT, not EXAMINE, is expected because stripping later stores flags. The flags and
  // INTERNALDATE fetched here are what the APPEND must carry.
  return {ExpectMatch("S\\d+ SELECT INBOX"), Send("* 1 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 8] n\r\n"),
          Reply("OK\r\n"), ExpectMatch("S\\d+ UID FETCH 7 \\(UID BODYSTRUCTURE FLAGS INTERNALDATE RFC822\\.SIZE\\)"),
          Send("* 1 FETCH (UID 7 FLAGS (\\Seen) INTERNALDATE \"02-Nov-2023 08:09:10 +0000\" RFC822.SIZE 500 "
               "BODYSTRUCTURE " +
               kStructure + ")\r\n"),
          Reply("OK\r\n")};
}

std::vector<TStep> FetchParts() {
  // Stripping fetches the header and the text part, not the attachment, to build the copy.
  return {ExpectMatch("S\\d+ UID FETCH 7 \\(UID BODY\\.PEEK\\[HEADER\\] BODY\\.PEEK\\[1\\]\\)"),
          Send("* 1 FETCH (UID 7 BODY[HEADER] {28}\r\nSubject: s\r\nFrom: a@b.c\r\n\r\n BODY[1] {7}\r\nhello\r\n)\r\n"),
          Reply("OK\r\n")};
}

std::vector<TStep> Append(const QByteArray& answer) {
  // The APPEND must carry \Seen and the date from the structure fetch. After the server's "+ go",
  // ExpectAnnouncedLiteral consumes as many bytes as were announced, and Expect("") takes the
  // command's final line end.
  return {ExpectMatch("S\\d+ APPEND INBOX \\(\\\\Seen\\) \"02-Nov-2023 08:09:10 \\+0000\" \\{\\d+\\}"),
          Send("+ go\r\n"), ExpectAnnouncedLiteral(), Expect(""), Reply(answer)};
}

TEST(AttachmentsScripted, EachFaultLeavesTheOriginalUnmarkedOrIsNotRepeated) {
  // The new message joins the list at the end, read by its APPENDUID.
  const std::vector<TStep> fetchNew = {ExpectMatch("S\\d+ UID FETCH 8 .*"),
                                       Send("* 2 FETCH (FLAGS (\\Seen) UID 8 RFC822.SIZE 300 ENVELOPE (NIL \"s\" NIL NIL "
                                            "NIL NIL NIL NIL NIL NIL))\r\n"),
                                       Reply("OK\r\n")};
  const std::vector<TStep> store = {ExpectMatch("S\\d+ UID STORE 7 \\+FLAGS\\.SILENT \\(\\\\Deleted\\)"), Reply("OK\r\n")};
  const struct {
    const char* name;
    std::vector<TStep> script;
    // Before an empty error string is used, the code checks its first character; nothing depends
    // on the contents of "".
    const char* error;  // the start of the one error detail; empty for none
    int stripped;
  } cases[] = {
      {"APPEND refused", FetchStructure() + FetchParts() + Append("NO [OVERQUOTA] full\r\n"),
       "Message not appended due to: [OVERQUOTA] full", 0},
      {"the text part cannot be fetched",
       FetchStructure() + std::vector<TStep>{ExpectMatch("S\\d+ UID FETCH 7 \\(UID BODY.*"), Reply("NO gone\r\n")},
       "Cannot fetch the header or the text of message (UID=7). Skipping", 0},
      {"dropped after the APPEND, before the STORE: only the STORE again",
       FetchStructure() + FetchParts() + Append("OK [APPENDUID 7 8] done\r\n") +
           std::vector<TStep>{ExpectMatch("S\\d+ UID STORE 7 .*"), Close(), Accept()} + Login() +
           std::vector<TStep>{ExpectMatch("S\\d+ SELECT INBOX"),
                              Send("* 2 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 9] n\r\n"), Reply("OK\r\n")} +
           store + fetchNew,
       "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own scripted server, so one case's steps cannot leak into another's.
    TScriptedWorkerRun scripted(Login() + ExamineAndList() + c.script);
    ASSERT_TRUE(scripted.Run(iopGetMessages).Succeeded());
    const THeadlessRun::TOutcome outcome =
        scripted.Run(iopDeleteAttachments, [](TRequest& request) { request.Data.UIDs = {7}; });
    if (*c.error) {
      ASSERT_FALSE(outcome.Activity.ErrorLines.isEmpty());
      EXPECT_TRUE(outcome.Activity.ErrorLines.first().startsWith(QString::fromUtf8(c.error)))
          << outcome.Activity.ErrorLines.join(u'\n').toStdString();
    } else {
      EXPECT_TRUE(outcome.Activity.ErrorLines.isEmpty()) << outcome.Activity.ErrorLines.join(u'\n').toStdString();
    }
    // The prefix "message" matches both "message" and "messages", so one check serves counts of 0
    // and 1.
    EXPECT_TRUE(outcome.Activity.Message.startsWith(QStringLiteral("Attachments stripped from %1 message").arg(c.stripped)))
        << outcome.Activity.Message.toStdString();
    // Nothing else reached the server: no STORE after a refusal, no second APPEND.
    EXPECT_EQ(scripted.Finish(), QString());
  }
}

}  // namespace

namespace {

TEST(AttachmentsScripted, ReplacingAMessageSelectsItsMailboxFirstAndKeepsFlagsAndDate) {
  using namespace ImapScript;
  // Replacing fetches only the original's INTERNALDATE from the server. The flags come from the
  // request, and the Deleted STORE comes after the APPEND and the list refresh.
  TScriptedWorkerRun scripted(
      Login() + std::vector<TStep>{
                    ExpectMatch("S\\d+ SELECT INBOX"),
                    Send("* 1 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 8] n\r\n"),
                    Reply("OK\r\n"),
                    ExpectMatch("S\\d+ UID FETCH 7 \\(UID INTERNALDATE\\)"),
                    Send("* 1 FETCH (UID 7 INTERNALDATE \"02-Nov-2023 08:09:10 +0000\")\r\n"),
                    Reply("OK\r\n"),
                    ExpectMatch("S\\d+ APPEND INBOX \\(\\\\Seen \\\\Flagged\\) \"02-Nov-2023 08:09:10 \\+0000\" \\{20\\}"),
                    Send("+ go\r\n"),
                    ExpectBytes("Subject: s\r\n\r\nbody\r\n"),
                    Expect(""),
                    Reply("OK [APPENDUID 7 8] done\r\n"),
                    ExpectMatch("S\\d+ UID FETCH 8:\\* .*"),
                    Reply("OK\r\n"),
                    ExpectMatch("S\\d+ UID STORE 7 \\+FLAGS\\.SILENT \\(\\\\Deleted\\)"),
                    Reply("OK\r\n"),
                });
  const THeadlessRun::TOutcome outcome = scripted.Run(iopReplaceMessage, [](TRequest& request) {
    request.Data.MessageUID = 7;
    request.Data.MessageFlags.Seen = true;
    request.Data.MessageFlags.Flagged = true;
    // Each line is sent with CRLF, giving the 20 bytes that ExpectBytes checks.
    request.Data.Lines = {"Subject: s", "", "body"};
  });
  EXPECT_EQ(outcome.Activity.Message,
            QStringLiteral("A new message without attachments has been created. The original message has been marked "
                           "'Deleted'. Expunge mailbox to remove it completely."));
  EXPECT_EQ(scripted.Finish(), QString());
}

}  // namespace
