// The program's saved passwords and the desktop keyring, against the test Dovecot and a
// real Secret Service (run by tests/keyring-session, see the script): the first settings
// save moves a scrambled password into the keyring and empties it in the file, and later
// logins, the unattended backup among them, read it from there; where no keyring answers
// the password stays in the file and logins go on as before; a keyring that does not
// answer fails the backup with exit status 1 and a reason within the time limit, never
// hangs, and QUILLBOX_PASSWORD still gets it through.

#include "settings/AppSettings.h"
#include "settings/EncryptIt.h"
#include "settings/Keyring.h"
#include "support/DovecotServer.h"
#include "support/MailFixtures.h"
#include "support/TempDir.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>

namespace {

struct TRun {
  int ExitCode = -1;
  QString Out, Err;
  qint64 Ms = 0;
};

class ProgramKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QUILLBOX_TEST_KEYRING_PID"))
      GTEST_SKIP() << "needs the keyring of tests/keyring-session";
    qunsetenv("QUILLBOX_KEYRING");
    QString error;
    ASSERT_TRUE(server.Start(&error)) << error.toStdString();
    account = TestAccount(server, user);
    TAppSettings settings;
    ASSERT_TRUE(settings.Accounts.AddAccount(account));
    ASSERT_TRUE(SaveSettings(settings, File()));
  }

  QString File() const { return SettingsFilePath(data.Path()); }
  QByteArray PasswordElement() const {
    const QByteArray file = TTempDir::Read(File());
    const qsizetype from = file.indexOf("<PASSWORD>"), to = file.indexOf("</PASSWORD>");
    return from < 0 || to < from ? QByteArray("<none>") : file.mid(from + 10, to - from - 10);
  }
  QByteArray Scrambled() const { return ScrambleBytes(user.password).toLatin1(); }

  // Runs the program without a display on the data directory; `change` adjusts its environment.
  TRun Run(QStringList args, const std::function<void(QProcessEnvironment&)>& change = {}) {
    if (!args.join(u' ').contains(QStringLiteral("-dataDir="))) args << QStringLiteral("-dataDir=") + data.Path();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QUILLBOX_PASSWORD"})
      env.remove(QString::fromLatin1(name));
    if (change) change(env);
    QProcess process;
    process.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(QUILLBOX_BINARY), args);
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError()), clock.elapsed()};
  }
  TRun Check(const std::function<void(QProcessEnvironment&)>& change = {}) {
    return Run({QStringLiteral("-check"), QStringLiteral("-account=") + account.Name}, change);
  }
  TRun Backup(const std::function<void(QProcessEnvironment&)>& change = {}) {
    return Run({QStringLiteral("-backup"), QStringLiteral("-account=") + account.Name}, change);
  }
  TKeyringRead Stored() const { return TKeyring::Read(account.Name, account.IMAPServer); }

  TTempDir data;
  TDovecotServer server;
  const TTestUser& user = TDovecotServer::NormalUser();
  TAccountInfo account;
};

}  // namespace

TEST_F(ProgramKeyring, TheFirstSaveMovesThePasswordAndLaterLoginsReadItFromTheKeyring) {
  ASSERT_EQ(PasswordElement(), Scrambled());
  const QByteArray before = TTempDir::Read(File());
  const TRun first = Check();
  ASSERT_EQ(first.ExitCode, 0) << first.Err.toStdString();
  // The same file, but for the password: its element stays, empty.
  EXPECT_EQ(TTempDir::Read(File()), QByteArray(before).replace("<PASSWORD>" + Scrambled(), "<PASSWORD>"));
  EXPECT_EQ(PasswordElement(), QByteArray());
  EXPECT_EQ(Stored().Status, TKeyringStatus::Ok);
  EXPECT_EQ(Stored().Password.toUtf8(), user.password);

  // Both a command and the unattended backup log in with the keyring's password.
  const TRun again = Check();
  EXPECT_EQ(again.ExitCode, 0) << again.Err.toStdString();
  const TRun backup = Backup();
  EXPECT_EQ(backup.ExitCode, 0) << backup.Err.toStdString();
  EXPECT_EQ(PasswordElement(), QByteArray());
  EXPECT_FALSE((first.Out + first.Err + again.Err + backup.Err).contains(QString::fromUtf8(user.password)));

  // A login whose keyring entry is gone asks; nobody can here, so it fails without hanging.
  ASSERT_EQ(TKeyring::Remove(account.Name, account.IMAPServer), TKeyringStatus::Ok);
  const TRun none = Check();
  EXPECT_EQ(none.ExitCode, 1);
  EXPECT_TRUE(none.Err.contains(QStringLiteral("No password for account ") + account.Name)) << none.Err.toStdString();
}

TEST_F(ProgramKeyring, WhereNoKeyringAnswersThePasswordStaysInTheFileAndLoginsWork) {
  const std::function<void(QProcessEnvironment&)> cases[] = {
      [](QProcessEnvironment& env) { env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")); },
      [](QProcessEnvironment& env) {
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
      },
      [](QProcessEnvironment& env) { env.insert(QStringLiteral("QUILLBOX_KEYRING"), QStringLiteral("off")); },
  };
  for (const auto& change : cases) {
    const TRun check = Check(change);
    EXPECT_EQ(check.ExitCode, 0) << check.Err.toStdString();
    EXPECT_LT(check.Ms, 30000);
    EXPECT_EQ(PasswordElement(), Scrambled());
    EXPECT_EQ(Stored().Status, TKeyringStatus::NoEntry);
    const TRun backup = Backup(change);
    EXPECT_EQ(backup.ExitCode, 0) << backup.Err.toStdString();
  }
}

TEST_F(ProgramKeyring, AKeyringThatDoesNotAnswerFailsTheBackupWithinTheTimeLimit) {
  ASSERT_EQ(Check().ExitCode, 0);
  ASSERT_EQ(PasswordElement(), QByteArray());
  const QByteArray before = TTempDir::Read(File());

  // Stopped, the daemon keeps its name on the bus and never answers, as a keyring
  // waiting for an unlock prompt nobody sees.
  const pid_t daemon = qEnvironmentVariableIntValue("QUILLBOX_TEST_KEYRING_PID");
  // A file that still holds the password never waits for the keyring.
  TTempDir withFile;
  TAppSettings settings;
  ASSERT_TRUE(settings.Accounts.AddAccount(account));
  ASSERT_TRUE(SaveSettings(settings, SettingsFilePath(withFile.Path())));

  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  const auto limit = [](QProcessEnvironment& env) {
    env.insert(QStringLiteral("QUILLBOX_KEYRING_TIMEOUT_MS"), QStringLiteral("2000"));
  };
  const TRun fromFile = Run({QStringLiteral("-backup"), QStringLiteral("-account=") + account.Name,
                             QStringLiteral("-dataDir=") + withFile.Path()},
                            limit);
  const TRun backup = Backup(limit);
  const TRun withDefaultLimit = Backup();
  const TRun withPassword = Backup([&](QProcessEnvironment& env) {
    limit(env);
    env.insert(QStringLiteral("QUILLBOX_PASSWORD"), QString::fromUtf8(user.password));
  });
  ::kill(daemon, SIGCONT);

  EXPECT_EQ(fromFile.ExitCode, 0) << fromFile.Err.toStdString();
  EXPECT_FALSE(fromFile.Err.contains(QStringLiteral("keyring"))) << fromFile.Err.toStdString();

  EXPECT_EQ(backup.ExitCode, 1);
  EXPECT_GE(backup.Ms, 2000);
  EXPECT_LT(backup.Ms, 15000);
  EXPECT_TRUE(backup.Err.contains(QStringLiteral("No password for account %1: the keyring did not answer within 2 "
                                                 "seconds. Set QUILLBOX_PASSWORD for unattended runs")
                                      .arg(account.Name)))
      << backup.Err.toStdString();
  EXPECT_TRUE(backup.Err.contains(QStringLiteral("QUILLBOX_KEYRING=off")));
  EXPECT_TRUE(backup.Out.isEmpty()) << backup.Out.toStdString();

  EXPECT_EQ(withDefaultLimit.ExitCode, 1);
  EXPECT_LT(withDefaultLimit.Ms, 20000);
  EXPECT_TRUE(withDefaultLimit.Err.contains(QStringLiteral("the keyring did not answer within %1 seconds")
                                                .arg(TKeyring::kConsoleTimeoutMs / 1000)))
      << withDefaultLimit.Err.toStdString();

  EXPECT_EQ(withPassword.ExitCode, 0) << withPassword.Err.toStdString();
  EXPECT_EQ(TTempDir::Read(File()), before);  // the backup leaves the settings alone
}
