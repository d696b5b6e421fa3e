// Messages saved as .eml files through the worker, against Dovecot: each file holds
// exactly the server's BODY[], names follow the pattern, nothing is ever replaced.

#include "app/HeadlessRun.h"
#include "archive/Mbox.h"
#include "operations/AppendArguments.h"
#include "settings/AppSettings.h"
#include "support/DovecotServer.h"
#include "support/HeadlessProgram.h"
#include "support/MailFixtures.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "support/TinyFileSystem.h"
#include "support/WorkerRun.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <set>

namespace {

// The sha256 of each message's BODY[] on the server.
std::multiset<QByteArray> ServerDigests(TDovecotServer& server, const TTestUser& user, const QByteArray& mailbox) {
  // If the IMAP exchange fails, the EXPECT records the failure and the output stays empty, so the
  // function returns an empty set.
  QByteArray output;
  // EXAMINE opens the mailbox read-only and BODY.PEEK[] fetches the full message without setting
  // \Seen, so taking digests leaves the server's flags as they were.
  EXPECT_TRUE(server.RunImapCommands(user, {"EXAMINE " + TDovecotServer::Quoted(mailbox), "UID FETCH 1:* (BODY.PEEK[])"},
                                     nullptr, &output));
  // Matches the head of an IMAP literal such as "BODY[] {300021}\r\n". The number in braces is the
  // count of raw bytes that follow the CR LF.
  static const QRegularExpression head(QStringLiteral("BODY\\[\\] \\{(\\d+)\\}\\r\\n"));
  std::multiset<QByteArray> digests;
  // fromLatin1 maps each byte to exactly one character, so character offsets in text equal byte
  // offsets in output. That lets capturedEnd() index straight into the raw bytes.
  const QString text = QString::fromLatin1(output);
  // Scans forward one literal at a time until no further BODY[] head is found.
  for (qsizetype from = 0;;) {
    const QRegularExpressionMatch m = head.match(text, from);
    if (!m.hasMatch()) break;
    const qsizetype size = m.captured(1).toLongLong();
    // Hashes exactly `size` bytes starting right after the CR LF of the literal head, so any bytes
    // the server sends after the literal are not part of the digest.
    digests.insert(QCryptographicHash::hash(output.mid(m.capturedEnd(), size), QCryptographicHash::Sha256));
    // Searching resumes after the literal. A message body that itself contains text like "BODY[]
    // {5}" therefore can never be taken for a new literal head.
    from = m.capturedEnd() + size;
  }
  return digests;
}

// A multiset keeps duplicates. Two files with identical bytes count twice, so comparing against
// the server's multiset catches both a missing copy and an extra one.
std::multiset<QByteArray> FileDigests(const QStringList& paths) {
  std::multiset<QByteArray> digests;
  for (const QString& path : paths) {
    QFile file(path);
    // A file that cannot be opened still adds the digest of empty data, after the failure has been
    // recorded, so the set sizes still differ visibly.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    digests.insert(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
  }
  return digests;
}

// Saves every message of INBOX as .eml files, checks them against the server, then saves one
// message again and checks that the new file sits beside the old one instead of replacing it.
TEST(ArchiveDovecot, SavedEmlFilesHoldTheServersBytesAndAreNeverReplaced) {
  HandOff::Install();
  TDovecotServer server;
  QString error;
  ASSERT_TRUE(server.Start(&error)) << error.toStdString();
  const TTestUser& user = TDovecotServer::NormalUser();
  // The three messages cover a subject containing '/' and ':', a message without a Subject header,
  // and a 300000-byte body. The empty braces leave flags and the remaining field unset.
  std::vector<TTestMessage> messages = {
      {"From: a@example.org\r\nSubject: Report 3/4: final\r\n\r\nbody one\r\n", {}, {}},
      {"From: b@example.org\r\n\r\nno subject\r\n", {"\\Seen"}, {}},
      {TestMessage("big", 300000), {}, {}},
  };
  QList<quint32> uids;
  // The UIDs come back in append order, so uids[0] is the message whose subject is "Report 3/4:
  // final".
  ASSERT_TRUE(server.AppendMany(user, "INBOX", messages, &uids));
  TTempDir dir, target;
  TAppSettings settings;
  settings.IMAPOpSettings.ServerTimeout = 10;
  // Going by the names expected below, %SUBJECT has '/' and ':' replaced by '_' and %MSGNUM counts
  // from 0. For example, "Report 3/4: final" becomes "Report 3_4_ final_0.eml", and the
  // subjectless message becomes "_1.eml".
  settings.MiscSettings.BackupFilenameFormat = QStringLiteral("%SUBJECT_%MSGNUM.eml");
  TOneMailboxRun run(settings, dir.Path(), TestAccount(server, user));

  // The lambda fills only the request's UID list and target directory. An empty UID list, as in
  // the first call, saves all three messages.
  const auto save = [&](const QList<quint32>& chosen) {
    return run.Run(iopSaveToEmls, [&](TRequest& request) {
      request.Data.UIDs = chosen;
      request.Data.FilePath = target.Path();
    });
  };
  const THeadlessRun::TOutcome all = save({});
  EXPECT_EQ(all.Activity.Message, QStringLiteral("3/3 messages saved to directory: ") + target.Path());
  ASSERT_EQ(all.Data.SavedFiles.size(), 3);
  // Comparing multisets makes the check independent of file order while still requiring each
  // server message exactly once.
  EXPECT_EQ(FileDigests(all.Data.SavedFiles), ServerDigests(server, user, "INBOX"));
  // QDir::Name sorts the names, so the expected list can be written in a fixed order.
  const QStringList names = QDir(target.Path()).entryList(QDir::Files, QDir::Name);
  EXPECT_EQ(names, (QStringList{QStringLiteral("Report 3_4_ final_0.eml"), QStringLiteral("_1.eml"),
                                QStringLiteral("big_2.eml")}));
  // Each saved file must have neither the group-read nor the other-read permission bit.
  for (const QString& path : all.Data.SavedFiles)
    EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

  // The same messages again: new files beside the old ones, which stay as they were.
  const THeadlessRun::TOutcome again = save({uids[0]});
  ASSERT_EQ(again.Data.SavedFiles.size(), 1);
  // The colliding name gets " (2)" inserted before the extension instead of overwriting the old
  // file.
  EXPECT_TRUE(again.Data.SavedFiles[0].endsWith(QStringLiteral("Report 3_4_ final_0 (2).eml")))
      << again.Data.SavedFiles[0].toStdString();
  // Three files from the first run plus one from the second give four, so no file was replaced.
  EXPECT_EQ(QDir(target.Path()).entryList(QDir::Files).size(), 4);
}

}  // namespace

namespace {

// Runs the separate -saveEml program, which finds the account through the settings file written
// into the data directory, and checks its exit status and printed lines.
TEST(ArchiveDovecot, TheHeadlessSaveEml) {
  TDovecotServer server;
  QString error;
  ASSERT_TRUE(server.Start(&error)) << error.toStdString();
  const TTestUser& user = TDovecotServer::NormalUser();
  QList<quint32> uids;
  ASSERT_TRUE(server.AppendMany(user, "INBOX", {{TestMessage("one", 100), {}, {}}, {TestMessage("two", 200), {}, {}}}, &uids));
  TTempDir data, target;
  TAppSettings settings;
  const TAccountInfo account = TestAccount(server, user);
  ASSERT_TRUE(settings.Accounts.AddAccount(account));
  // The program reads the account only from this settings file, so it must be written before any
  // run.
  ASSERT_TRUE(SaveSettings(settings, SettingsFilePath(data.Path())));
  QByteArray out, err;
  // Every call shares the mode, account, data directory and mailbox arguments; each test step
  // appends only its own extra arguments.
  const auto quillbox = [&](const QStringList& args) {
    return RunHeadlessProgram(QStringList{QStringLiteral("-saveEml"), QStringLiteral("-account=") + account.Name,
                                          QStringLiteral("-dataDir=") + data.Path(), QStringLiteral("-mailbox=INBOX")} +
                                  args,
                              &out, 60000, &err);
  };
  ASSERT_EQ(quillbox({QStringLiteral("-dir=") + target.Path()}), 0) << err.toStdString();
  EXPECT_TRUE(out.endsWith((QStringLiteral("2/2 messages saved to directory: ") + target.Path() + u'\n').toUtf8()))
      << out.toStdString();
  EXPECT_EQ(out.count('\n'), 3);
  // Saving only uids[1] into the same directory adds one file, giving 2 + 1 = 3.
  ASSERT_EQ(quillbox({QStringLiteral("-dir=") + target.Path(), QStringLiteral("-uids=%1").arg(uids[1])}), 0) << err.toStdString();
  EXPECT_TRUE(QFile::exists(QString::fromUtf8(out.split('\n').first()))) << out.toStdString();
  EXPECT_EQ(QDir(target.Path()).entryList(QDir::Files).size(), 3);
  // A target directory that does not exist gives exit status 2. Elsewhere in these tests 2 marks
  // bad arguments (missing or unknown account, unknown mailbox), while 1 marks a run that started
  // and failed.
  EXPECT_EQ(quillbox({QStringLiteral("-dir=/no/such/folder")}), 2);
}

}  // namespace

namespace {

// The sha256 of every .eml file below `dir`.
std::multiset<QByteArray> EmlDigests(const QString& dir) {
  // Walks subdirectories too, because the backup keeps one folder per mailbox under the account's
  // directory.
  QStringList paths;
  QDirIterator it(dir, {QStringLiteral("*.eml")}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) paths << it.next();
  return FileDigests(paths);
}

// Each test runs once per namespace layout, so mailbox names and backup folder paths are checked
// under both the root and the INBOX-dot layouts.
class BackupDovecot : public ::testing::TestWithParam<TNamespaceLayout> {
 protected:
  void SetUp() override {
    // The server is built here, not as a member initialiser, because its layout comes from
    // GetParam().
    server = std::make_unique<TDovecotServer>(GetParam());
    QString error;
    ASSERT_TRUE(server->Start(&error)) << error.toStdString();
    // MailboxName maps the name into the current layout. The name combines a double quote, a
    // hierarchy separator and modified UTF-7, all of which must survive IMAP quoting and the local
    // path mapping.
    work = server->MailboxName("Work/\"Odd\" Entw&APw-rfe");  // modified UTF-7 for ü
    ASSERT_TRUE(server->CreateMailbox(user, work));
    // Three INBOX messages, one of them flagged \Seen, plus two in Work make five messages in
    // total. That is the count the later checks use.
    ASSERT_TRUE(server->AppendMany(user, "INBOX", {{TestMessage("one", 100), {}, {}}, {TestMessage("two", 5000), {}, {}},
                                                   {TestMessage("three", 300), {"\\Seen"}, {}}}, &inboxUids));
    ASSERT_TRUE(server->AppendMany(user, work, {{TestMessage("w1", 100), {}, {}}, {TestMessage("w2", 200), {}, {}}}));
    account = TestAccount(*server, user);
    TAppSettings settings;
    ASSERT_TRUE(settings.Accounts.AddAccount(account));
    ASSERT_TRUE(SaveSettings(settings, SettingsFilePath(data.Path())));
    // A snapshot of the settings file, so a test can confirm that a backup run does not rewrite
    // it.
    settingsBytes = TTempDir::Read(SettingsFilePath(data.Path()));
  }

  // The unattended backup as cron runs it: its exit status; `out` and `err` what it printed.
  int Backup() {
    return RunHeadlessProgram({QStringLiteral("-backup"), QStringLiteral("-account=") + account.Name,
                               QStringLiteral("-dataDir=") + data.Path()},
                              &out, 60000, &err);
  }
  // Backups go to backup/<account name> under the data directory, which the directory checks walk.
  QString AccountDir() const { return data.File(QStringLiteral("backup/") + account.Name); }
  // merge moves the Work digests into the INBOX set. Duplicate digests stay, because the container
  // is a multiset.
  std::multiset<QByteArray> Server() {
    std::multiset<QByteArray> all = ServerDigests(*server, user, "INBOX");
    all.merge(ServerDigests(*server, user, work));
    return all;
  }

  TTempDir data;
  std::unique_ptr<TDovecotServer> server;
  const TTestUser& user = TDovecotServer::NormalUser();
  TAccountInfo account;
  QByteArray work;
  QList<quint32> inboxUids;
  QByteArray settingsBytes;
  QByteArray out, err;
};

// Runs the backup repeatedly while the server changes in between, and checks after each run that
// only missing messages are added.
TEST_P(BackupDovecot, EachRunSavesExactlyWhatTheIndexLacks) {
  // First run: every message of every mailbox, byte for byte.
  ASSERT_EQ(Backup(), 0) << err.toStdString();
  // All three INBOX messages are new on the first run.
  EXPECT_TRUE(out.contains("3 of 3 new messages in INBOX backed up to directory: ")) << out.toStdString();
  // Every message of both mailboxes must be on disk exactly once and byte for byte.
  EXPECT_EQ(EmlDigests(AccountDir()), Server());
  EXPECT_EQ(TTempDir::Read(SettingsFilePath(data.Path())), settingsBytes);  // the settings file is left alone
  // The backup log tells the story of the run.
  const QByteArray log = TTempDir::Read(data.File(QStringLiteral("quillbox.log")));
  EXPECT_TRUE(log.contains("===== Starting Quillbox in backup mode =====")) << log.right(2000).toStdString();
  EXPECT_TRUE(log.contains("3 of 3 new messages in INBOX backed up"));
  EXPECT_TRUE(log.contains("===== Backup performed. Shutting down Quillbox ====="));
  // Every directory stays below the account's.
  QDirIterator dirs(AccountDir(), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (dirs.hasNext()) EXPECT_TRUE(dirs.next().startsWith(AccountDir())) << dirs.filePath().toStdString();

  // Nothing new: nothing added.
  ASSERT_EQ(Backup(), 0) << err.toStdString();
  EXPECT_TRUE(out.contains("No new messages in INBOX")) << out.toStdString();
  // A second run with no changes leaves the file count at five.
  EXPECT_EQ(EmlDigests(AccountDir()).size(), 5u);

  // The top UID expunged and two new messages: exactly the two new ones.
  ASSERT_TRUE(server->Expunge(user, "INBOX", QByteArray::number(inboxUids.last())));
  ASSERT_TRUE(server->AppendMany(user, "INBOX", {{TestMessage("four", 100), {}, {}}, {TestMessage("five", 100), {}, {}}}));
  ASSERT_EQ(Backup(), 0) << err.toStdString();
  EXPECT_TRUE(out.contains("2 of 2 new messages in INBOX")) << out.toStdString();
  EXPECT_EQ(EmlDigests(AccountDir()).size(), 7u);

  // Renumbered by the server (a new UIDVALIDITY), the messages in another order: a saved
  // message is known by its Message-ID and size; w2 came back changed (same Message-ID,
  // other size) and w3 is new, so those two are saved.
  ASSERT_TRUE(server->RecreateMailbox(user, work));
  ASSERT_TRUE(server->AppendMany(user, work, {{TestMessage("w3", 100), {}, {}}, {TestMessage("w2", 900), {}, {}},
                                              {TestMessage("w1", 100), {}, {}}}));
  ASSERT_EQ(Backup(), 0) << err.toStdString();
  EXPECT_TRUE(out.contains("1 saved messages matched, 2 to save")) << out.toStdString();
  EXPECT_TRUE(out.contains("2 of 2 new messages in ")) << out.toStdString();
  EXPECT_EQ(EmlDigests(AccountDir()).size(), 9u);
  // The index holds the new numbers: the next run finds nothing to save anywhere.
  ASSERT_EQ(Backup(), 0) << err.toStdString();
  // Both INBOX and Work must report nothing new, so the index was updated to the recreated
  // mailbox's UIDs.
  EXPECT_EQ(out.count("No new messages in "), 2) << out.toStdString();
  // Plain equality would fail here, because the files of the expunged message and the old w2
  // remain on disk. Instead, each server digest must find a matching file, and each match is
  // removed so that duplicates are counted.
  std::multiset<QByteArray> saved = EmlDigests(AccountDir());
  for (const QByteArray& digest : Server()) {
    const auto it = saved.find(digest);
    ASSERT_NE(it, saved.end());
    saved.erase(it);
  }
}

TEST_P(BackupDovecot, AnUnknownAccountOrAWrongPasswordIsAFailureAndNothingIsAsked) {
  // Without -account the run stops with status 2 and says why on stderr.
  EXPECT_EQ(RunHeadlessProgram({QStringLiteral("-backup"), QStringLiteral("-dataDir=") + data.Path()}, &out, 60000, &err), 2);
  EXPECT_TRUE(err.contains("Account name not provided")) << err.toStdString();
  // A name absent from the settings also gives status 2.
  EXPECT_EQ(RunHeadlessProgram({QStringLiteral("-backup"), QStringLiteral("-account=nobody"), QStringLiteral("-dataDir=") + data.Path()},
                               &out, 60000, &err),
            2);
  // The settings are rewritten so the only account has no stored password and is not allowed to
  // save one.
  TAppSettings settings;
  TAccountInfo unsaved = account;
  unsaved.Password.clear();
  unsaved.SavePassword = false;
  ASSERT_TRUE(settings.Accounts.AddAccount(unsaved));
  ASSERT_TRUE(SaveSettings(settings, SettingsFilePath(data.Path())));
  // An account that cannot log in is a run failure (status 1), not an argument error. The process
  // returns instead of waiting for input.
  EXPECT_EQ(Backup(), 1);
  EXPECT_FALSE(err.isEmpty());
  // A failed login leaves no .eml file behind.
  EXPECT_TRUE(EmlDigests(AccountDir()).empty());
}

// The name generator gives the instantiations the suffixes "Slash" and "InboxDot".
INSTANTIATE_TEST_SUITE_P(Layouts, BackupDovecot, ::testing::Values(TNamespaceLayout::Root, TNamespaceLayout::InboxDot),
                         [](const auto& info) { return info.param == TNamespaceLayout::Root ? "Slash" : "InboxDot"; });

}  // namespace

namespace {

// Backs up, verifies cleanly, then deletes one file and halves another, and expects verify to name
// each problem and exit with status 1.
TEST_P(BackupDovecot, VerifyFindsAMissingAndATruncatedFile) {
  ASSERT_EQ(Backup(), 0) << err.toStdString();
  const auto verify = [&] {
    return RunHeadlessProgram({QStringLiteral("-verifyBackup"), QStringLiteral("-account=") + account.Name,
                               QStringLiteral("-dataDir=") + data.Path()},
                              &out, 60000, &err);
  };
  ASSERT_EQ(verify(), 0) << err.toStdString() << out.toStdString();
  // The five messages from SetUp lie in two folders, INBOX and Work.
  EXPECT_TRUE(out.contains("Checked 5 files in 2 folders: 0 missing, 0 damaged")) << out.toStdString();

  QStringList files;
  QDirIterator it(AccountDir(), {QStringLiteral("*.eml")}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  // Sorting fixes which file is deleted and which is truncated, independent of directory iteration
  // order.
  files.sort();
  ASSERT_GE(files.size(), 2);
  ASSERT_TRUE(QFile::remove(files[0]));
  QFile cut(files[1]);
  ASSERT_TRUE(cut.open(QIODevice::ReadWrite));
  // Halving the size keeps the file present but shorter than when it was saved.
  ASSERT_TRUE(cut.resize(cut.size() / 2));
  cut.close();
  // Any missing or damaged file makes verify return 1.
  EXPECT_EQ(verify(), 1);
  EXPECT_TRUE(out.contains((QStringLiteral("missing: ") + files[0]).toUtf8())) << out.toStdString();
  EXPECT_TRUE(out.contains((QStringLiteral("damaged: ") + files[1]).toUtf8())) << out.toStdString();
  EXPECT_TRUE(out.contains("1 missing, 1 damaged")) << out.toStdString();
}

}  // namespace

namespace {

// Restores INBOX from the backup, first into the same account after two messages were expunged,
// then into a second account that already holds one of them.
TEST_P(BackupDovecot, RestoreUploadsWhatTheServerLacksByUidOrByMessageId) {
  ASSERT_EQ(Backup(), 0) << err.toStdString();
  const auto restore = [&](const QStringList& more) {
    return RunHeadlessProgram(QStringList{QStringLiteral("-restore"), QStringLiteral("-account=") + account.Name,
                                          QStringLiteral("-dataDir=") + data.Path(), QStringLiteral("-mailbox=INBOX")} +
                                  more,
                              &out, 60000, &err);
  };
  // Two messages lost on the server: exactly those two come back.
  ASSERT_TRUE(server->Expunge(user, "INBOX", QByteArray::number(inboxUids[0]) + "," + QByteArray::number(inboxUids[2])));
  // Only the two expunged messages are uploaded. The one still on the server is left alone.
  ASSERT_EQ(restore({}), 0) << err.toStdString();
  EXPECT_TRUE(out.contains("Uploaded 2/2 messages into folder \"INBOX\" ")) << out.toStdString();
  // The two restored messages plus the one never expunged give three.
  EXPECT_EQ(ServerDigests(*server, user, "INBOX").size(), 3u);
  // Running restore again with nothing missing succeeds and reports the folder as in sync.
  ASSERT_EQ(restore({}), 0) << err.toStdString();
  EXPECT_TRUE(out.contains("Folder \"INBOX\" is in sync, nothing to restore")) << out.toStdString();
  // The index follows the messages to their new UIDs: the backup still checks out.
  EXPECT_EQ(RunHeadlessProgram({QStringLiteral("-verifyBackup"), QStringLiteral("-account=") + account.Name,
                                QStringLiteral("-dataDir=") + data.Path()},
                               &out, 60000, &err),
            0)
      << out.toStdString();

  // Into another account: matched by Message-ID, whatever its letter case.
  const TTestUser& bob = TDovecotServer::SpecialPasswordUser();
  // The copy given to the second user has the domain of its Message-ID in upper case, so matching
  // must ignore letter case.
  QByteArray one = TestMessage("one", 100);
  one.replace("Message-ID: <", "Message-ID: <").replace("@example.org>", "@EXAMPLE.ORG>");
  ASSERT_TRUE(server->Append(bob, "INBOX", {one, {}, {}}));
  // The settings file is rewritten to hold both accounts, so -toAccount can name the second one.
  TAppSettings settings;
  ASSERT_TRUE(settings.Accounts.AddAccount(account));
  const TAccountInfo other = TestAccount(*server, bob);
  ASSERT_TRUE(settings.Accounts.AddAccount(other));
  ASSERT_TRUE(SaveSettings(settings, SettingsFilePath(data.Path())));
  // Only "two" and "three" are uploaded, because "one" matches despite the case difference.
  // Together with the existing copy, the second user then has three messages.
  ASSERT_EQ(restore({QStringLiteral("-toAccount=") + other.Name}), 0) << err.toStdString();
  EXPECT_TRUE(out.contains("Uploaded 2/2 messages into folder \"INBOX\" ")) << out.toStdString();
  EXPECT_EQ(ServerDigests(*server, bob, "INBOX").size(), 3u);
}

}  // namespace

namespace {

TEST_P(BackupDovecot, ASessionKickedMidBackupLeavesNoGapAndNoDuplicate) {
  // 3000 messages of about 2000 bytes each make the run long enough to be interrupted partway.
  ASSERT_TRUE(server->BulkFill(user, server->MailboxName("Bulk"), 3000, [](int index) {
    return TTestMessage{TestMessage("bulk " + QByteArray::number(index), 2000), {}, {}};
  }));
  QProcess backup;
  // The child inherits the environment minus both display variables, so it runs without a display.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  backup.setProcessEnvironment(env);
  // QUILLBOX_BINARY is a build-time path to the program under test, started directly so the test
  // can act while it runs.
  backup.start(QStringLiteral(QUILLBOX_BINARY), {QStringLiteral("-backup"), QStringLiteral("-account=") + account.Name,
                                                 QStringLiteral("-dataDir=") + data.Path()});
  ASSERT_TRUE(backup.waitForStarted(10000));
  // Once some of Bulk is on disk, the server throws the session out.
  const auto saved = [&] { return EmlDigests(AccountDir()).size(); };
  // Polls every 25 ms, up to 400 times (about 10 seconds), until 200 files exist or the process
  // has already exited.
  for (int i = 0; i < 400 && saved() < 200 && backup.state() == QProcess::Running; ++i) QThread::msleep(25);
  // doveadm kick drops the user's open IMAP sessions on the server side.
  EXPECT_TRUE(server->Doveadm({QStringLiteral("kick"), QString::fromUtf8(user.name)}));
  // The exit status of the interrupted run is not checked, only that it ended.
  ASSERT_TRUE(backup.waitForFinished(120000));

  // Whatever that run managed, the next one completes the backup: every message once.
  ASSERT_EQ(Backup(), 0) << err.toStdString();
  std::multiset<QByteArray> all = Server();
  all.merge(ServerDigests(*server, user, server->MailboxName("Bulk")));
  // Equality with the server's multiset requires every message in all three mailboxes once. A
  // message saved before the kick must not be saved a second time.
  EXPECT_EQ(EmlDigests(AccountDir()), all);
}

}  // namespace

namespace {

// A file system of `kib` KiB mounted over `path` for the life of the object (root only).
TEST_P(BackupDovecot, AFullDiskFailsTheMessagesThatDidNotFitAndTheNextRunSavesThem) {
  // The three 60000-byte messages bring the total to eight, which cannot all fit in the small file
  // system below.
  ASSERT_TRUE(server->AppendMany(user, "INBOX", {{TestMessage("big1", 60000), {}, {}}, {TestMessage("big2", 60000), {}, {}},
                                                 {TestMessage("big3", 60000), {}, {}}}));
  // The 160 KiB file system is mounted over the backup directory and stays mounted for the life of
  // `disk`.
  TTinyFileSystem disk(data.File(QStringLiteral("backup")), 160);
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a small file system needs root";
  const auto verify = [&] {
    return RunHeadlessProgram({QStringLiteral("-verifyBackup"), QStringLiteral("-account=") + account.Name,
                               QStringLiteral("-dataDir=") + data.Path()},
                              &out, 60000, &err);
  };
  // The disk fills up: the run fails and says so, and what the index holds is whole.
  EXPECT_EQ(Backup(), 1) << out.toStdString();
  EXPECT_FALSE(err.isEmpty());
  const std::multiset<QByteArray> partial = EmlDigests(AccountDir());
  // Fewer than all eight messages were saved.
  EXPECT_LT(partial.size(), 8u);
  // Verify still passes, so the index lists only files that were written completely.
  EXPECT_EQ(verify(), 0) << out.toStdString() << err.toStdString();
  // Every file kept on disk must match exactly one whole server message.
  for (const QByteArray& digest : partial) EXPECT_EQ(Server().count(digest), 1u) << "a partly written file was kept";

  // Room again: the next run saves exactly what is missing.
  ASSERT_TRUE(disk.Grow(4096));
  ASSERT_EQ(Backup(), 0) << err.toStdString();
  EXPECT_EQ(EmlDigests(AccountDir()), Server());
  EXPECT_EQ(verify(), 0) << out.toStdString();
}

}  // namespace

namespace {

// Local mail into a mailbox with -upload: an mbox file or a folder of .eml files.
class UploadDovecot : public ::testing::Test {
 protected:
  // Kept apart from construction so a test can configure the server, as with SetQuota, before it
  // starts.
  void StartServer() {
    QString error;
    ASSERT_TRUE(server.Start(&error)) << error.toStdString();
    account = TestAccount(server, user);
    TAppSettings settings;
    ASSERT_TRUE(settings.Accounts.AddAccount(account));
    ASSERT_TRUE(SaveSettings(settings, SettingsFilePath(data.Path())));
  }
  int Upload(const QString& source, const QString& mailbox = QStringLiteral("INBOX")) {
    return RunHeadlessProgram({QStringLiteral("-upload=") + source, QStringLiteral("-account=") + account.Name,
                               QStringLiteral("-mailbox=") + mailbox, QStringLiteral("-dataDir=") + data.Path()},
                              &out, 120000, &err);
  }
  // An mbox file of the messages (lines ending with CR LF), written with LF line ends
  // and each body line that looks like a From line quoted.
  QString WriteMbox(const std::vector<QByteArray>& messages) {
    QByteArray mbox;
    for (const QByteArray& message : messages) {
      // Each message starts with the same fixed From_ separator line.
      mbox += "From a@example.org Mon Jan  5 13:45:00 2004\n";
      // Splitting a message that ends with CR LF yields a trailing empty piece, which writes a
      // blank line before the next separator. For example, "a\r\nb\r\n" becomes "a\nb\n\n".
      for (QByteArray line : message.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        // Quoting as in mboxrd: any line matching ^>*From gets one more '>'. For example, "From
        // the start" becomes ">From the start" and ">From quoted" becomes ">>From quoted", while
        // "Fromage" and a bare "From" stay as they are.
        if (QRegularExpression(QStringLiteral("^>*From ")).match(QString::fromLatin1(line)).hasMatch()) line.prepend('>');
        mbox += line + '\n';
      }
    }
    // Every call writes the same path, so a later call replaces the earlier file.
    const QString path = files.File(QStringLiteral("mail.mbox"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(mbox);
    return path;
  }
  // Digests of the original CR LF messages. A match with the server shows that the upload undid
  // both the quoting and the LF line ends.
  static std::multiset<QByteArray> Digests(const std::vector<QByteArray>& messages) {
    std::multiset<QByteArray> digests;
    for (const QByteArray& message : messages) digests.insert(QCryptographicHash::hash(message, QCryptographicHash::Sha256));
    return digests;
  }

  TTempDir data, files;
  TDovecotServer server;
  const TTestUser& user = TDovecotServer::NormalUser();
  TAccountInfo account;
  QByteArray out, err;
};

TEST_F(UploadDovecot, AnMboxFileAndAFolderOfEmlFilesArriveByteForByte) {
  StartServer();
  ASSERT_TRUE(server.CreateMailbox(user, "Imported"));
  QByteArray tricky = TestMessage("tricky", 100);
  // These lines cover each quoting case above, plus raw 8-bit bytes that must reach the server
  // unchanged.
  tricky += "From the start\r\n>From quoted\r\n>>From twice\r\nFromage\r\nFrom\r\n8-bit \xe4\xf6\xfc\r\n";
  const std::vector<QByteArray> messages = {TestMessage("one", 100), tricky, TestMessage("three", 3000)};
  ASSERT_EQ(Upload(WriteMbox(messages), QStringLiteral("Imported")), 0) << err.toStdString();
  EXPECT_TRUE(out.contains("Uploaded 3 messages to Imported")) << out.toStdString();
  EXPECT_TRUE(out.contains("Messages successfully uploaded")) << out.toStdString();
  // The Imported mailbox must hold exactly the three original messages, byte for byte.
  EXPECT_EQ(ServerDigests(server, user, "Imported"), Digests(messages));

  // A folder: its .eml files, each one message; another file and a link are left alone.
  QDir().mkpath(files.File(QStringLiteral("emls")));
  const std::vector<QByteArray> emls = {TestMessage("e1", 200), TestMessage("e2", 50000)};
  for (size_t i = 0; i < emls.size(); ++i) {
    QFile file(files.File(QStringLiteral("emls/%1.eml").arg(i)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(emls[i]);
  }
  // The link points to the mbox file and has an .eml name. Per the final INBOX check, it is not
  // uploaded.
  QFile::link(files.File(QStringLiteral("mail.mbox")), files.File(QStringLiteral("emls/link.eml")));
  QFile notes(files.File(QStringLiteral("emls/notes.txt")));
  ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
  ASSERT_EQ(Upload(files.File(QStringLiteral("emls"))), 0) << err.toStdString();
  // INBOX holds only e1 and e2, so notes.txt and the link were skipped.
  EXPECT_EQ(ServerDigests(server, user, "INBOX"), Digests(emls));

  // Nothing to upload is a failure, not a success; so is an unknown mailbox.
  QFile empty(files.File(QStringLiteral("empty.mbox")));
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.close();
  // An empty mbox file is a run failure with status 1, not a successful upload of nothing.
  EXPECT_EQ(Upload(empty.fileName()), 1);
  EXPECT_TRUE(err.contains("holds no message")) << err.toStdString();
  // With an unknown mailbox, the run gives status 2 even though the file is also empty.
  EXPECT_EQ(Upload(empty.fileName(), QStringLiteral("Nowhere")), 2);
}

TEST_F(UploadDovecot, AMessageTheServerRefusesIsReportedAndTheOthersGoOn) {
  // The quota is set before the server starts. Per the assertions below, it refuses the
  // 200000-byte message and admits the 1000-byte ones.
  server.SetQuota(user, 64, 1000);
  StartServer();
  const std::vector<QByteArray> messages = {TestMessage("small1", 1000), TestMessage("huge", 200000),
                                            TestMessage("small2", 1000)};
  // One refused message makes the whole run return 1, even though the others were uploaded.
  EXPECT_EQ(Upload(WriteMbox(messages)), 1);
  // The refused message is named by its 1-based position in the file.
  EXPECT_TRUE(err.contains("message 2 of")) << err.toStdString();
  EXPECT_TRUE(err.contains("2 of 3 messages uploaded to INBOX")) << err.toStdString();
  // The messages before and after the refused one both reach the server.
  EXPECT_EQ(ServerDigests(server, user, "INBOX"), Digests({messages[0], messages[2]}));
}

TEST_F(UploadDovecot, ASessionKickedMidUploadResumesWithoutDuplicates) {
  StartServer();
  std::vector<QByteArray> messages;
  for (int i = 0; i < 3000; ++i) messages.push_back(TestMessage("bulk " + QByteArray::number(i), 2000));
  const QString mbox = WriteMbox(messages);
  QProcess upload;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  upload.setProcessEnvironment(env);
  upload.start(QStringLiteral(QUILLBOX_BINARY), {QStringLiteral("-upload=") + mbox, QStringLiteral("-account=") + account.Name,
                                                 QStringLiteral("-mailbox=INBOX"), QStringLiteral("-dataDir=") + data.Path()});
  ASSERT_TRUE(upload.waitForStarted(10000));
  // Once some messages are in, the server throws the session out; the worker logs in
  // again and goes on after the last message the server confirmed.
  const auto count = [&] { return ServerMessages(server, user, "INBOX").size(); };
  // Polls every 25 ms, up to 400 times, until 300 messages are on the server or the upload has
  // exited.
  for (int i = 0; i < 400 && count() < 300 && upload.state() == QProcess::Running; ++i) QThread::msleep(25);
  EXPECT_TRUE(server.Doveadm({QStringLiteral("kick"), QString::fromUtf8(user.name)}));
  ASSERT_TRUE(upload.waitForFinished(120000));
  // Despite the kick, the upload finishes with status 0.
  EXPECT_EQ(upload.exitCode(), 0) << upload.readAllStandardError().toStdString();
  EXPECT_TRUE(upload.readAllStandardOutput().contains("Uploaded 3000 messages to INBOX"));
  // Equality of the multisets means no message was appended twice after logging in again.
  EXPECT_EQ(ServerDigests(server, user, "INBOX"), Digests(messages));
  // The session really was thrown out in the middle: the upload logged in twice.
  EXPECT_EQ(TTempDir::Read(data.File(QStringLiteral("quillbox.log"))).count(" LOGIN "), 2);
}

TEST(AppendArguments, TheDateHeaderBecomesTheInternalDate) {
  const struct {
    const char* header;
    const char* date;
  } cases[] = {
      {"Mon, 5 Jan 2004 13:45:00 +0100", "05-Jan-2004 13:45:00 +0100"},
      {"Tue, 16 Dec 2026 23:59:59 -0830", "16-Dec-2026 23:59:59 -0830"},
      {"16 Dec 2026 10:00 GMT", "16-Dec-2026 10:00:00 +0000"},
      {"not a date", ""},
      {"", ""},
  };
  // DateOfHeader turns a Date header into IMAP's date-time form: seconds default to :00, GMT
  // becomes +0000, and text that cannot be parsed, or an empty header, gives an empty result.
  for (const auto& c : cases) EXPECT_EQ(AppendArguments::DateOfHeader(c.header), QByteArray(c.date)) << c.header;
}

}  // namespace

namespace {

TEST_F(UploadDovecot, SaveAsMboxWritesTheServersMessagesAndAnUploadBringsThemBackUnchanged) {
  StartServer();
  QByteArray tricky = TestMessage("tricky", 100);
  tricky += "From the start\r\n>From quoted\r\nFromage\r\n";
  const std::vector<QByteArray> messages = {TestMessage("one", 100), tricky, TestMessage("three", 30000)};
  QList<quint32> uids;
  // The UIDs are kept so a later save can select the tricky message by itself.
  ASSERT_TRUE(server.AppendMany(user, "INBOX", {{messages[0], {}, {}}, {messages[1], {}, {}}, {messages[2], {}, {}}}, &uids));
  const QString mbox = files.File(QStringLiteral("saved.mbox"));
  const auto save = [&](const QStringList& more) {
    return RunHeadlessProgram(QStringList{QStringLiteral("-saveMbox"), QStringLiteral("-account=") + account.Name,
                                          QStringLiteral("-mailbox=INBOX"), QStringLiteral("-to=") + mbox,
                                          QStringLiteral("-dataDir=") + data.Path()} +
                                  more,
                              &out, 60000, &err);
  };
  ASSERT_EQ(save({}), 0) << err.toStdString();
  EXPECT_TRUE(out.contains("3/3 messages saved to " + mbox.toUtf8())) << out.toStdString();
  // The mbox file gets neither the group-read nor the other-read permission bit.
  EXPECT_EQ(QFileInfo(mbox).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
  // A second save appends: the tricky message once more.
  ASSERT_EQ(save({QStringLiteral("-uids=%1").arg(uids[1])}), 0) << err.toStdString();

  // Other programs' reading aside, our own reading gives back exactly the four messages...
  Mbox::TMboxSplitter splitter;
  // All bytes are fed at once, and Finish marks the end of input. Messages are then taken while
  // any remain.
  splitter.Feed(TTempDir::Read(mbox));
  splitter.Finish();
  std::vector<QByteArray> read;
  while (splitter.HasMessage()) read.push_back(splitter.TakeMessage());
  // The tricky message appears twice, once from each save, and its From lines come back unquoted.
  EXPECT_EQ(Digests(read), Digests({messages[0], messages[1], messages[2], messages[1]}));
  // ...and the server too, after an upload of the file.
  ASSERT_TRUE(server.CreateMailbox(user, "Back"));
  ASSERT_EQ(Upload(mbox, QStringLiteral("Back")), 0) << err.toStdString();
  // An upload of the saved file puts the same four messages into Back, byte for byte.
  EXPECT_EQ(ServerDigests(server, user, "Back"), Digests({messages[0], messages[1], messages[2], messages[1]}));
}

}  // namespace
