// The program as a user starts it: switches, start-up on a fresh data directory,
// settings kept across runs, unreadable and damaged settings files, a settings file a
// run leaves alone, an account port out of range, and a clean end on SIGTERM.

#include "settings/AppSettings.h"
#include "support/MailFixtures.h"
#include "support/ScriptedImapServer.h"
#include "support/TempDir.h"

#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// What one finished run left behind: its exit code and both output streams, decoded with the local
// 8-bit encoding. The -1 default applies only to a TRun made without values, since RunQuillbox
// always fills all three.
struct TRun {
  int ExitCode = -1;
  QString Out;
  QString Err;
};

// Removes every variable that picks a display or a platform plugin, so a run cannot reach the
// tester's desktop session. With withDisplay it adds back only the offscreen platform, which lets
// the window code start without any screen.
QProcessEnvironment Environment(bool withDisplay) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  if (withDisplay) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  return env;
}

// Runs the built binary headless with `args` and waits up to 20 s. A run that outlasts the wait is
// recorded through EXPECT rather than ASSERT, so the caller still gets the exit code and output
// read so far, and its own checks still run.
TRun RunQuillbox(const QStringList& args) {
  QProcess process;
  process.setProcessEnvironment(Environment(false));
  process.start(QStringLiteral(QUILLBOX_BINARY), args);
  EXPECT_TRUE(process.waitForFinished(20000));
  return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()),
          QString::fromLocal8Bit(process.readAllStandardError())};
}

// The settings file a fresh data directory gets, read from the source tree. Tests that expect
// defaults to be written compare with it byte for byte.
QByteArray Golden() {
  return TTempDir::Read(QStringLiteral(QUILLBOX_SOURCE_DIR "/tests/settings/golden/default-settings.xml"));
}

// The whole debug log of a run that logged nothing else: an empty line, the opened mark, an empty
// line and the closed mark, all with CR LF. It is anchored at both ends, so any extra line makes
// the match fail.
const QString kMarks = QStringLiteral(
    "^\r\n\\*\\*\\* Log file opened [^\r]+ \\*\\*\\*\r\n\r\n\\*\\*\\* Log file closed [^\r]+ \\*\\*\\*\r\n$");

}  // namespace

TEST(Program, HelpVersionAndUnknownSwitches) {
  const TRun help = RunQuillbox({QStringLiteral("--help")});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_TRUE(help.Out.contains(QStringLiteral("-dataDir=DIR")));

  // A slash prefix and upper case must still be taken as the version switch.
  const TRun version = RunQuillbox({QStringLiteral("/VERSION")});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_TRUE(version.Out.startsWith(QStringLiteral("quillbox ")));

  // The message names the switch without its leading dashes and ends in a single newline. Exit
  // code 2 sets a usage error apart from a failed run, and nothing at all reaches stdout.
  const TRun unknown = RunQuillbox({QStringLiteral("-dataDir=/nonexistent"), QStringLiteral("--frobnicate")});
  EXPECT_EQ(unknown.ExitCode, 2);
  EXPECT_EQ(unknown.Err, QStringLiteral("quillbox: unknown switch \"frobnicate\"; see --help\n"));
  EXPECT_TRUE(unknown.Out.isEmpty());
}

TEST(Program, FirstRunCreatesAPrivateDataDirectoryWithDefaults) {
  TTempDir tmp;
  // Neither "new" nor "data" exists yet, so start-up has to create the whole path.
  const QString data = tmp.File(QStringLiteral("new/data"));
  const TRun run = RunQuillbox({QStringLiteral("-dataDir=") + data});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();

  EXPECT_EQ(TTempDir::Mode(data), 0700);
  EXPECT_EQ(TTempDir::Read(data + QStringLiteral("/quillbox.xml")), Golden());
  EXPECT_EQ(TTempDir::Mode(data + QStringLiteral("/quillbox.xml")), 0600);
  EXPECT_EQ(TTempDir::Mode(data + QStringLiteral("/quillbox.log")), 0600);
  // Latin-1 is enough here because the marks are ASCII, and it never fails on odd bytes.
  const QString marks = QString::fromLatin1(TTempDir::Read(data + QStringLiteral("/debug.log")));
  EXPECT_TRUE(QRegularExpression(kMarks).match(marks).hasMatch()) << marks.toStdString();
}

TEST(Program, SettingsSurviveARun) {
  TTempDir data;
  QByteArray settings = Golden();
  // Inserts one account right after the collection's opening tag. Its name holds an escaped
  // ampersand, which must still be escaped after the program has loaded and saved the file again.
  settings.replace("<ACCOUNTITEMS TYPE=\"TCollection\">\r\n",
                   "<ACCOUNTITEMS TYPE=\"TCollection\">\r\n<AccountItem TYPE=\"TAccountItem\">\r\n"
                   "<ACCOUNTINFO TYPE=\"TAccountInfo\">\r\n <NAME>Home &amp; Away</NAME>\r\n"
                   "</ACCOUNTINFO>\r\n</AccountItem>\r\n");
  TTempDir::Write(data.File(QStringLiteral("quillbox.xml")), settings);
  // The switch is spelled "-datadir" here, in lower case, and must still be recognised.
  EXPECT_EQ(RunQuillbox({QStringLiteral("-datadir=") + data.Path()}).ExitCode, 0);
  const QByteArray after = TTempDir::Read(data.File(QStringLiteral("quillbox.xml")));
  EXPECT_TRUE(after.contains(" <NAME>Home &amp; Away</NAME>\r\n"));
  // The inserted account set no SAVEPASSWORD, yet after the run the field is written out as True.
  EXPECT_TRUE(after.contains(" <SAVEPASSWORD>True</SAVEPASSWORD>\r\n"));
}

TEST(Program, AnUnreadableSettingsFileIsKeptAndReported) {
  TTempDir data;
  // TOP holds text where an integer belongs. The run still exits 0 and reports both the parse
  // error and the name of the copy. The bad bytes move to .bad and the defaults take the file's
  // place.
  const QByteArray broken = "<AppSettings><POSITIONS><TOP>x</TOP></POSITIONS></AppSettings>";
  TTempDir::Write(data.File(QStringLiteral("quillbox.xml")), broken);
  const TRun run = RunQuillbox({QStringLiteral("-dataDir=") + data.Path()});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_TRUE(run.Err.contains(QStringLiteral("'x' is not a valid integer value"))) << run.Err.toStdString();
  EXPECT_TRUE(run.Err.contains(QStringLiteral("quillbox.xml.bad")));
  EXPECT_EQ(TTempDir::Read(data.File(QStringLiteral("quillbox.xml.bad"))), broken);
  EXPECT_EQ(TTempDir::Read(data.File(QStringLiteral("quillbox.xml"))), Golden());
}

TEST(Program, UnattendedBackupLeavesTheSettingsFileAlone) {
  TTempDir data;
  const QByteArray custom = "<AppSettings><POSITIONS><TOP>7</TOP></POSITIONS></AppSettings>";
  TTempDir::Write(data.File(QStringLiteral("quillbox.xml")), custom);
  // An unattended backup of an account the file does not hold fails with exactly one line on
  // stderr. The custom file keeps every byte, because defaults are not written over it.
  const TRun run = RunQuillbox({QStringLiteral("-dataDir=") + data.Path(), QStringLiteral("-backup"),
                        QStringLiteral("-account=Home")});
  EXPECT_NE(run.ExitCode, 0);
  EXPECT_EQ(run.Err.count(u'\n'), 1);
  EXPECT_EQ(TTempDir::Read(data.File(QStringLiteral("quillbox.xml"))), custom);
}

TEST(Program, WindowClosesCleanlyOnSigterm) {
  TTempDir data;
  QProcess process;
  // Offscreen platform, so the window really opens without a screen.
  process.setProcessEnvironment(Environment(true));
  process.start(QStringLiteral(QUILLBOX_BINARY), {QStringLiteral("-dataDir=") + data.Path()});
  ASSERT_TRUE(process.waitForStarted(10000));
  const QString marker = data.File(QStringLiteral("debug.log"));
  // Up to 200 polls of 25 ms, about 5 s, for the "opened" mark that shows start-up has reached
  // logging.
  for (int i = 0; i < 200 && !TTempDir::Read(marker).contains("opened"); ++i) QThread::msleep(25);
  QThread::msleep(300);  // let the event loop start
  ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
  ASSERT_TRUE(process.waitForFinished(10000));
  // SIGTERM must end the process through its normal path, not by the signal: normal exit, code 0,
  // settings written and the log closed.
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  const QByteArray settings = TTempDir::Read(data.File(QStringLiteral("quillbox.xml")));
  EXPECT_TRUE(settings.startsWith("<AppSettings TYPE=\"TAppSettings\">\r\n"));
  EXPECT_TRUE(QRegularExpression(kMarks).match(QString::fromLatin1(TTempDir::Read(marker))).hasMatch());
}

namespace {

// A settings file as the program writes it: one account on `port`, its password saved.
QByteArray OneAccountFile(int port) {
  // A second account named "second" follows the first, so the file has two AccountItem elements.
  // The "cut after the first account" row below depends on that second one.
  TAppSettings settings;
  TAccountInfo account = ScriptedAccount(1);
  account.Port = port;
  settings.Accounts.AccountItems.AppendNew().AccountInfo = account;
  TAccountInfo second = ScriptedAccount(1);
  second.Name = QStringLiteral("second");
  settings.Accounts.AccountItems.AppendNew().AccountInfo = second;
  return SettingsSnapshot(settings).toUtf8();
}

// Sets a file's time stamp far back, so that any rewrite shows.
QDateTime Age(const QString& path) {
  const QDateTime old = QDateTime::fromSecsSinceEpoch(1577836800);  // 2020-01-01
  QFile file(path);
  // setFileTime acts on an open file, which is why the file is opened first. The returned time
  // lets the caller compare lastModified afterwards.
  EXPECT_TRUE(file.open(QIODevice::ReadWrite));
  EXPECT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
  return old;
}

}  // namespace

// Every damaged form is tried with each command. A command must stop with exit 2, keep a copy,
// print nothing to stdout and leave the file byte-identical. Without a command the defaults
// replace the file and the original moves to .bad.
TEST(Program, DamagedSettingsAreKeptAndNeverRewrittenFromAPartialRead) {
  const QByteArray whole = OneAccountFile(143);
  struct Row {
    const char* name;
    QByteArray bytes;
  };
  QByteArray random;
  // 3000 bytes from a fixed formula, so every run gets the same input.
  for (int i = 0; i < 3000; ++i) random += char((i * 7919 + 13) % 251);
  static constexpr char kNotUtf8[] = "\xff\xfe\x00<\x00A\x00p\x00p\x00>\x00\x80\x81";
  // The "cut" row searches for "<AccountItem" again from one past the first hit and keeps
  // everything before that second hit. The text then stops right after the first account, with the
  // collection and root elements never closed.
  const Row rows[] = {
      {"one byte of a tag changed", QByteArray(whole).replace("<ACCOUNTITEMS", "<ACCOUNTITEMZ")},
      {"random bytes", random},
      {"cut after the first account", whole.left(whole.indexOf("<AccountItem", whole.indexOf("<AccountItem") + 1))},
      {"not UTF-8", QByteArray(kNotUtf8, sizeof kNotUtf8 - 1)},  // the NULs inside count, the last does not
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* verb : {"-check", "-list"}) {
      SCOPED_TRACE(verb);
      TTempDir data;
      const QString file = data.File(QStringLiteral("quillbox.xml"));
      const QString kept = file + QStringLiteral(".bad");
      TTempDir::Write(file, row.bytes);
      const TRun run = RunQuillbox({QStringLiteral("-dataDir=") + data.Path(), QString::fromLatin1(verb),
                                    QStringLiteral("-account=scripted"), QStringLiteral("-mailbox=INBOX")});
      // Exit 2 is the same code an unknown switch gets. The message names the kept copy by its
      // full path.
      EXPECT_EQ(run.ExitCode, 2);
      EXPECT_TRUE(run.Err.contains(QStringLiteral("quillbox: the accounts cannot be read from a damaged settings "
                                                  "file; it is kept as ") + kept)) << run.Err.toStdString();
      EXPECT_TRUE(run.Out.isEmpty());
      EXPECT_EQ(TTempDir::Read(kept), row.bytes);
      EXPECT_EQ(TTempDir::Read(file), row.bytes);  // not rewritten: neither defaults nor a part
    }
    // Without a command the defaults take the file's place, the original kept beside it.
    TTempDir data;
    const QString file = data.File(QStringLiteral("quillbox.xml"));
    TTempDir::Write(file, row.bytes);
    // No command: this is the ordinary start-up path, where damaged settings are replaced by the
    // defaults.
    const TRun run = RunQuillbox({QStringLiteral("-dataDir=") + data.Path()});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(run.Err.contains(QStringLiteral("The file was kept as ") + file + QStringLiteral(".bad")))
        << run.Err.toStdString();
    EXPECT_EQ(TTempDir::Read(file + QStringLiteral(".bad")), row.bytes);
    EXPECT_EQ(TTempDir::Read(file), Golden());
  }
}

TEST(Program, ARunThatChangesNothingLeavesTheSettingsFileAlone) {
  TTempDir data;
  const QString file = data.File(QStringLiteral("quillbox.xml"));
  const QByteArray settings = OneAccountFile(143);
  TTempDir::Write(file, settings);
  // The time stamp is set far back, so a rewrite with identical bytes would still show as a newer
  // time.
  const QDateTime old = Age(file);
  const TRun run = RunQuillbox({QStringLiteral("-dataDir=") + data.Path()});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
  EXPECT_EQ(TTempDir::Read(file), settings);
  EXPECT_EQ(QFileInfo(file).lastModified(), old);
  // No .bad either: an intact file is never treated as damaged.
  EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".bad")));
}

TEST(Program, ACheckThatChangesNothingLeavesTheSettingsFileAlone) {
  using namespace ImapScript;
  // The server plays its steps in order. Each Expect must match the next tagged command the client
  // sends, so a missing, extra or reordered command surfaces in Failure(). The mailbox reports 0
  // EXISTS, so the FETCH over 1:* is answered BAD.
  TScriptedImapServer server({
      Send("* OK ready\r\n"), Expect("S1 CAPABILITY"), Send("* CAPABILITY IMAP4rev1\r\n"), Reply("OK\r\n"),
      ExpectPrefix("S2 LOGIN"), Reply("OK [CAPABILITY IMAP4rev1] in\r\n"),
      Expect("S3 NOOP"), Reply("OK\r\n"),
      Expect("S4 LIST \"\" \"\""), Send("* LIST (\\Noselect) \"/\" \"\"\r\n"), Reply("OK\r\n"),
      ExpectPrefix("S5 LIST \"\" "), Send("* LIST () \"/\" INBOX\r\n"), Reply("OK\r\n"),
      Expect("S6 EXAMINE INBOX"), Send("* 0 EXISTS\r\n* OK [UIDVALIDITY 1] ok\r\n"), Reply("OK\r\n"),
      Expect("S7 FETCH 1:* (UID RFC822.SIZE)"), Reply("BAD Invalid messageset\r\n"),  // nothing to fetch
      StallUntilClose(20000)});
  TTempDir data;
  const QString file = data.File(QStringLiteral("quillbox.xml"));
  // The account points at this scripted server's port.
  const QByteArray settings = OneAccountFile(server.Port());
  TTempDir::Write(file, settings);
  const QDateTime old = Age(file);
  const TRun run = RunQuillbox({QStringLiteral("-dataDir=") + data.Path(), QStringLiteral("-check"),
                                QStringLiteral("-account=scripted")});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
  EXPECT_TRUE(run.Out.contains(QStringLiteral("INBOX"))) << run.Out.toStdString();
  EXPECT_TRUE(server.Failure().isEmpty()) << server.Failure().toStdString();
  // A -check that changed no setting leaves the same bytes and the same time stamp.
  EXPECT_EQ(TTempDir::Read(file), settings);
  EXPECT_EQ(QFileInfo(file).lastModified(), old);
}

TEST(Program, AnAccountPortOutOfRangeIsRefusedBeforeAnyConnection) {
  using namespace ImapScript;
  // Cut to 16 bits, the account's port would be this server's.
  TScriptedImapServer server({Send("* OK ready\r\n"), Expect("nothing is sent", 5000)});
  // Example: if the server listens on 40000, the account gets 105536. Kept to 16 bits that is
  // 105536 − 65536 = 40000, this server, so a silent truncation would connect and the checks below
  // would catch it.
  const int port = int(server.Port()) + 65536;
  for (const char* verb : {"-check", "-list"}) {
    SCOPED_TRACE(verb);
    TTempDir data;
    const QString file = data.File(QStringLiteral("quillbox.xml"));
    TTempDir::Write(file, OneAccountFile(port));
    const TRun run = RunQuillbox({QStringLiteral("-dataDir=") + data.Path(), QString::fromLatin1(verb),
                                  QStringLiteral("-account=scripted"), QStringLiteral("-mailbox=INBOX")});
    // The range check fails before any socket is opened, with exit 2 and the port written in full.
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_TRUE(run.Err.contains(
        QStringLiteral("quillbox: The port %1 of account scripted is not between 1 and 65535\n").arg(port)))
        << run.Err.toStdString();
    EXPECT_TRUE(run.Out.isEmpty());
  }
  // After both commands the server still has received nothing and has not even sent its greeting.
  EXPECT_TRUE(server.ReceivedBytes().isEmpty());
  EXPECT_FALSE(server.Finished());  // nobody connected: the greeting is still waiting to go
}
