// Where saved messages go: folder directories that stay where they belong, the header
// values a name and the index take, and the file name pattern.

#include "operations/BackupNames.h"

#include "archive/BackupDB.h"
#include "imap/ImapCodec.h"
#include "support/TempDir.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace BackupNames;

// Each case runs through LocalFolderPath twice. With true it gives the path relative to the
// account directory. With false it gives the same relative path joined to "/b/acct/". For example,
// "INBOX.Sent  .2024" with separator '.' splits into the levels "INBOX", "Sent  " and "2024". The
// trailing blanks of "Sent  " are dropped, which gives "INBOX/Sent/2024". A '/' inside a level, as
// in "A/B" with no separator, becomes '_'.
TEST(BackupNames, FolderDirectoriesStayBelowTheAccountDirectory) {
  const struct {
    const char* folder;
    char separator;
    const char* relative;
  } cases[] = {
      {"INBOX", '/', "INBOX"},
      {"INBOX/Sent Items ", '/', "INBOX/Sent Items"},   // blanks at the end of a level go
      {"INBOX.Sent  .2024", '.', "INBOX/Sent/2024"},
      {"A/B", 0, "A_B"},                               // no separator: one level
      {"Notes: 2024?", '/', "Notes_ 2024_"},
      {"../../etc", '/', "__/__/etc"},                 // never above the account directory
      {"./x/", '/', "_./x/_"},
      {"a\\b", '.', "a_b"},
      {"tab\there\x01", '/', "tab_here_"},
      {"Entwürfe", '/', "Entwürfe"},
  };
  for (const auto& c : cases) {
    const QString folder = QString::fromUtf8(c.folder);
    // A zero in the table becomes a null QChar, the form LocalFolderPath takes for a server with
    // no hierarchy separator.
    const QChar separator = c.separator ? QChar(QLatin1Char(c.separator)) : QChar();
    EXPECT_EQ(LocalFolderPath(QStringLiteral("/b/acct"), folder, separator, true), QString::fromUtf8(c.relative))
        << c.folder;
    EXPECT_EQ(LocalFolderPath(QStringLiteral("/b/acct"), folder, separator, false),
              QStringLiteral("/b/acct/") + QString::fromUtf8(c.relative))
        << c.folder;
  }
}

TEST(BackupNames, HeaderValuesComeFromTheHeaderBlockOnly) {
  const QByteArray message =
      "Resent-From: someone@else\r\nFrom: Jane <jane@example.org>\r\nSubject: a folded\r\n subject\r\n"
      "Message-ID:\r\n <long.id@example.org>\r\nDate: Tue, 5 Mar 2024 10:15:00 +0100\r\n\r\n"
      "Subject: in the body\r\nMessage-ID: <body@example.org>\r\n";
  const THeaderValues values = HeaderValues(message);
  EXPECT_EQ(values.From, "Jane <jane@example.org>");
  EXPECT_EQ(values.Subject, "a folded subject");
  EXPECT_EQ(values.MessageId, "<long.id@example.org>");
  EXPECT_EQ(values.Date, "Tue, 5 Mar 2024 10:15:00 +0100");

  // A header block with none of the four fields leaves them all empty, even though the body below
  // holds From and Subject lines.
  const THeaderValues none = HeaderValues("X-Other: 1\r\n\r\nFrom: body@example.org\r\nSubject: body\r\n");
  EXPECT_TRUE(none.From.isEmpty());
  EXPECT_TRUE(none.Subject.isEmpty());
  EXPECT_TRUE(none.MessageId.isEmpty());
  // An empty Date value turns into the fixed text "Invalid_Date" from DateText.
  EXPECT_EQ(DateText(none.Date), QStringLiteral("Invalid_Date"));
}

// FormatName takes, in order: sender, subject, message number, current time and date. Each "%NAME"
// token, in any case, is replaced at its first place only. In the first case '/' and ':' in the
// subject become '_', and "%CURTIME" and "%MSGNUM" take "20240306_120000" and "7". In the last
// case the leading dot, both slashes and the control byte each become '_'.
TEST(BackupNames, TheFilenamePattern) {
  const struct {
    const char* pattern;
    const char* from;
    const char* subject;
    const char* name;
  } cases[] = {
      {"%SUBJECT_%CURTIME_%MSGNUM.eml", "a", "Report 3/4: final", "Report 3_4_ final_20240306_120000_7.eml"},
      {"%SUBJECT_%CURTIME_%MSGNUM.eml", "a", "", "_20240306_120000_7.eml"},
      {"%subject-%from.eml", "x@y", "S", "S-x@y.eml"},                         // any case
      {"%SUBJECT %SUBJECT.eml", "a", "once", "once %SUBJECT.eml"},              // the first only
      {"%SUBJECT.eml", "a", "see %DATE", "see 20240305_101500.eml"},            // inserted text is replaced too
      {"%SUBJECT.eml", "a", "../../evil\x01", "_.._evil_.eml"},                 // no separator, no leading dot
  };
  for (const auto& c : cases) {
    const TBackupFilenameFormat format(QString::fromUtf8(c.pattern));
    EXPECT_EQ(format.FormatName(QString::fromUtf8(c.from), QString::fromUtf8(c.subject), QStringLiteral("7"),
                                QStringLiteral("20240306_120000"), QStringLiteral("20240305_101500")),
              QString::fromUtf8(c.name))
        << c.pattern << " / " << c.subject;
  }
  // 300 copies of 'ü' are 600 UTF-8 bytes. The name must be cut so its UTF-8 form is at most 255
  // bytes.
  const QString longName = TBackupFilenameFormat(QStringLiteral("%SUBJECT.eml"))
                               .FormatName({}, QString(300, u'ü'), {}, {}, {});
  EXPECT_LE(longName.toUtf8().size(), 255);
}

// RestoreMailboxName takes the folder, the source separator, the destination separator and the
// destination prefix. A zero separator means the separator is not known.
TEST(BackupNames, RestoreNamesFollowTheDestinationsSeparatorAndPrefix) {
  const struct {
    const char* folder;
    char from, to;
    const char* prefix;
    const char* name;
  } cases[] = {
      {"Work/2024", '/', '/', "", "Work/2024"},             // the same account
      {"Work/2024", '/', '.', "INBOX.", "INBOX.Work.2024"},  // into a prefixed account
      {"INBOX", '/', '.', "INBOX.", "INBOX"},                // INBOX never gets the prefix
      {"inbox", '/', '.', "INBOX.", "inbox"},
      {"INBOX/Sub", '/', '.', "INBOX.", "INBOX.Sub"},        // below INBOX: the prefix is there
      {"INBOX.Work", '.', '/', "", "INBOX/Work"},           // out of a prefixed account
      {"Work.2024", '.', 0, "", "Work.2024"},               // a separator not known: left alone
      {"Work", 0, '/', "Mail/", "Mail/Work"},
      {"Mail/Work", '/', '/', "Mail/", "Mail/Work"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RestoreMailboxName(c.folder, c.from, c.to, c.prefix), QByteArray(c.name)) << c.folder << " " << c.prefix;
}

// Each wire name is turned into display form and then into a relative local path. That path must
// hold no "." or ".." level and no control character. The index must then place its directory
// under root/acct/.
TEST(BackupNames, RawEightBitFolderNamesFromAServerStayBelowAndComeBackExactly) {
  // Some servers send names in a local 8-bit charset instead of modified UTF-7.
  const QByteArray wires[] = {"Caf\xe9", "Ordner/\xe4\xf6\xfc", "..\xff/..", "\x80\x01/x"};
  TTempDir root;
  auto opened = TBackupDB::Open(root.Path());
  ASSERT_TRUE(opened.Ok()) << opened.Error.toStdString();
  // The opened index stays owned by `opened` and is used through this reference until the test
  // ends.
  TBackupDB& index = **opened.Value;
  for (const QByteArray& wire : wires) {
    // An empty base with true asks for the relative form only, which FolderDirectory joins to the
    // account directory itself.
    const QString relative = LocalFolderPath({}, ImapCodec::MailboxNameForDisplay(wire), QChar(u'/'), true);
    ASSERT_FALSE(relative.isEmpty()) << wire.toHex().constData();
    for (const QString& level : relative.split(u'/')) {
      EXPECT_NE(level, QStringLiteral("..")) << wire.toHex().constData();
      EXPECT_NE(level, QStringLiteral(".")) << wire.toHex().constData();
      for (QChar c : level) EXPECT_GE(c.unicode(), 0x20) << wire.toHex().constData();
    }
    const auto directory = index.FolderDirectory(QStringLiteral("acct"), relative);
    ASSERT_TRUE(directory.Ok()) << directory.Error.toStdString();
    EXPECT_TRUE(directory->startsWith(root.Path() + QStringLiteral("/acct/"))) << directory->toStdString();
    // The index keeps the server's bytes: a restore selects exactly that name again.
    ASSERT_TRUE(index.GetOrAddFolder(QStringLiteral("acct"), QString::fromLatin1(wire), 1, relative).Ok());
  }
  // The folders come back in the order they were added, so index i matches wires[i].
  const auto folders = index.GetBackedUpFolders(QStringLiteral("acct"));
  ASSERT_TRUE(folders.Ok());
  ASSERT_EQ(folders->size(), std::size(wires));
  // fromLatin1 followed by toLatin1 maps each byte to itself, so the stored name must give back
  // the exact server bytes.
  for (size_t i = 0; i < std::size(wires); ++i) EXPECT_EQ((*folders)[i].RemoteFolder.toLatin1(), wires[i]);
}
