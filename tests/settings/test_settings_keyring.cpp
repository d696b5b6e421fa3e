// The keyring against a real Secret Service: run by tests/keyring-session, which starts
// a private D-Bus session with an unlocked GNOME Keyring (see the script). Entries are
// stored, read back, renamed and removed; keys of awkward names stay apart; calls from
// worker threads run on the application's thread; a keyring that stops answering ends
// each call within the time limit. Then the settings save's side: saved passwords move
// into the keyring, entries follow renamed and removed accounts, and nothing moves where
// the keyring is turned off.

#include "settings/Accounts.h"
#include "settings/EncryptIt.h"
#include "settings/Keyring.h"
#include "settings/KeyringSync.h"
#include "util/HandOff.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace {

using S = TKeyringStatus;

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QUILLBOX_TEST_KEYRING_PID"))
      GTEST_SKIP() << "needs the keyring of tests/keyring-session";
    qunsetenv("QUILLBOX_KEYRING");
    qunsetenv("QUILLBOX_KEYRING_TIMEOUT_MS");
    TKeyring::SetTimeoutMs(TKeyring::kConsoleTimeoutMs);
  }

  static QString Read(const QString& account, const QString& server) {
    const TKeyringRead read = TKeyring::Read(account, server);
    return read.Status == S::Ok ? read.Password : QStringLiteral("<%1>").arg(int(read.Status));
  }
  static QString Missing() { return QStringLiteral("<%1>").arg(int(S::NoEntry)); }
};

// Stops the keyring daemon for the life of the object: calls to it go unanswered.
class TStoppedKeyring {
 public:
  TStoppedKeyring() : mPid(qEnvironmentVariableIntValue("QUILLBOX_TEST_KEYRING_PID")) { ::kill(mPid, SIGSTOP); }
  ~TStoppedKeyring() { Resume(); }
  void Resume() { ::kill(mPid, SIGCONT); }

 private:
  pid_t mPid;
};

}  // namespace

TEST_F(KeyringTest, StoresReadsRenamesAndRemovesAnEntry) {
  const QString password = QStringLiteral("pä$$ \"word\" \\ 🔑");
  EXPECT_EQ(Read(QStringLiteral("Home"), QStringLiteral("imap.example.org")), Missing());
  EXPECT_EQ(TKeyring::Write(QStringLiteral("Home"), QStringLiteral("imap.example.org"), password), S::Ok);
  EXPECT_EQ(Read(QStringLiteral("Home"), QStringLiteral("imap.example.org")), password);
  // Written again: replaced, not added beside.
  EXPECT_EQ(TKeyring::Write(QStringLiteral("Home"), QStringLiteral("imap.example.org"), QStringLiteral("second")), S::Ok);
  EXPECT_EQ(Read(QStringLiteral("Home"), QStringLiteral("imap.example.org")), QStringLiteral("second"));

  EXPECT_EQ(TKeyring::Rename(QStringLiteral("Home"), QStringLiteral("imap.example.org"), QStringLiteral("Office"),
                             QStringLiteral("mail.example.com")),
            S::Ok);
  EXPECT_EQ(Read(QStringLiteral("Home"), QStringLiteral("imap.example.org")), Missing());
  EXPECT_EQ(Read(QStringLiteral("Office"), QStringLiteral("mail.example.com")), QStringLiteral("second"));
  EXPECT_EQ(TKeyring::Rename(QStringLiteral("Home"), QStringLiteral("imap.example.org"), QStringLiteral("Other"),
                             QStringLiteral("x")),
            S::NoEntry);

  EXPECT_EQ(TKeyring::Remove(QStringLiteral("Office"), QStringLiteral("mail.example.com")), S::Ok);
  EXPECT_EQ(Read(QStringLiteral("Office"), QStringLiteral("mail.example.com")), Missing());
  EXPECT_EQ(TKeyring::Remove(QStringLiteral("Office"), QStringLiteral("mail.example.com")), S::Ok);  // none left
}

TEST_F(KeyringTest, NamesAndServersThatJoinAlikeKeepTheirOwnEntries) {
  // Each pair would meet another under a plain "name@server".
  const struct {
    const char* account;
    const char* server;
  } rows[] = {{"a@b", "c"}, {"a", "b@c"}, {"a%40b", "c"}, {"a", "b%40c"}, {"a@b@c", ""}, {"", "a@b@c"}};
  QSet<QString> keys;
  for (const auto& row : rows) {
    const QString account = QString::fromUtf8(row.account), server = QString::fromUtf8(row.server);
    keys.insert(TKeyring::EntryKey(account, server));
    EXPECT_EQ(TKeyring::Write(account, server, account + u'|' + server), S::Ok) << row.account << " " << row.server;
  }
  EXPECT_EQ(keys.size(), qsizetype(std::size(rows)));
  for (const auto& row : rows) {
    const QString account = QString::fromUtf8(row.account), server = QString::fromUtf8(row.server);
    EXPECT_EQ(Read(account, server), account + u'|' + server) << row.account << " " << row.server;
  }
}

TEST_F(KeyringTest, AWorkerThreadsCallRunsOnTheApplicationThread) {
  HandOff::Install();
  ASSERT_EQ(TKeyring::Write(QStringLiteral("Home"), QStringLiteral("h"), QStringLiteral("secret")), S::Ok);
  TKeyringRead read;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    read = TKeyring::Read(QStringLiteral("Home"), QStringLiteral("h"));
    done = true;
  });
  QElapsedTimer clock;
  clock.start();
  while (!done && clock.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  worker.join();
  EXPECT_EQ(read.Status, S::Ok);
  EXPECT_EQ(read.Password, QStringLiteral("secret"));
}

TEST_F(KeyringTest, AKeyringThatStopsAnsweringEndsEachCallWithinTheTimeLimit) {
  ASSERT_EQ(TKeyring::Write(QStringLiteral("Home"), QStringLiteral("h"), QStringLiteral("secret")), S::Ok);
  TKeyring::SetTimeoutMs(1500);
  TStoppedKeyring stopped;
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(TKeyring::Read(QStringLiteral("Home"), QStringLiteral("h")).Status, S::TimedOut);
  EXPECT_GE(clock.elapsed(), 1400);
  EXPECT_LT(clock.elapsed(), 5000);
  EXPECT_EQ(TKeyring::StatusText(S::TimedOut), QStringLiteral("the keyring did not answer within 2 seconds"));

  // While the first call is unanswered, the next ones do not queue behind it.
  clock.restart();
  EXPECT_EQ(TKeyring::Write(QStringLiteral("Home"), QStringLiteral("h"), QStringLiteral("x")), S::TimedOut);
  EXPECT_EQ(TKeyring::Remove(QStringLiteral("Home"), QStringLiteral("h")), S::TimedOut);
  EXPECT_LT(clock.elapsed(), 500);

  // Once the keyring answers the call it was given, it is used again.
  stopped.Resume();
  TKeyringRead read;
  clock.restart();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    read = TKeyring::Read(QStringLiteral("Home"), QStringLiteral("h"));
  } while (read.Status == S::TimedOut && clock.elapsed() < 30000);
  EXPECT_EQ(read.Status, S::Ok);
  EXPECT_EQ(read.Password, QStringLiteral("secret"));
}

namespace {

TAccountInfo Saved(const QString& name, const QString& server, const QString& password) {
  TAccountInfo account;
  account.Name = name;
  account.Username = QStringLiteral("user");
  account.IMAPServer = server;
  account.SavePassword = !password.isEmpty();
  account.Password = password.isEmpty() ? QString() : ScramblePassword(password);
  return account;
}

}  // namespace

TEST_F(KeyringTest, ASaveMovesSavedPasswordsAndEntriesFollowTheAccounts) {
  TAccounts accounts;
  ASSERT_TRUE(accounts.AddAccount(Saved(QStringLiteral("A"), QStringLiteral("a.example"), QStringLiteral("pa"))));
  ASSERT_TRUE(accounts.AddAccount(Saved(QStringLiteral("B"), QStringLiteral("b.example"), QStringLiteral("pb"))));
  ASSERT_TRUE(accounts.AddAccount(Saved(QStringLiteral("C"), QStringLiteral("c.example"), QString())));
  TKeyringSync sync;
  sync.NoteLoaded(accounts);

  EXPECT_EQ(sync.Sync(accounts), (QSet<QString>{QStringLiteral("A"), QStringLiteral("B")}));
  EXPECT_EQ(Read(QStringLiteral("A"), QStringLiteral("a.example")), QStringLiteral("pa"));
  EXPECT_EQ(Read(QStringLiteral("B"), QStringLiteral("b.example")), QStringLiteral("pb"));
  EXPECT_EQ(Read(QStringLiteral("C"), QStringLiteral("c.example")), Missing());  // no password saved: none written
  // The passwords in memory stay: the running program's logins use them.
  EXPECT_EQ(accounts.AccountByName(QStringLiteral("A")).Password, ScramblePassword(QStringLiteral("pa")));

  // A renamed account's entry moves (twice renamed: straight to the last name); a
  // removed account's and an unticked one's go.
  ASSERT_TRUE(accounts.RenameAccount(QStringLiteral("A"), QStringLiteral("A2"), QStringLiteral("a.example")));
  ASSERT_TRUE(accounts.RenameAccount(QStringLiteral("A2"), QStringLiteral("A3"), QStringLiteral("new.example")));
  accounts.RemoveAccount(QStringLiteral("B"));
  ASSERT_TRUE(accounts.AddAccount(Saved(QStringLiteral("D"), QStringLiteral("d.example"), QStringLiteral("pd"))));
  EXPECT_EQ(sync.Sync(accounts), (QSet<QString>{QStringLiteral("A3"), QStringLiteral("D")}));
  EXPECT_EQ(Read(QStringLiteral("A"), QStringLiteral("a.example")), Missing());
  EXPECT_EQ(Read(QStringLiteral("A2"), QStringLiteral("a.example")), Missing());
  EXPECT_EQ(Read(QStringLiteral("A3"), QStringLiteral("new.example")), QStringLiteral("pa"));
  EXPECT_EQ(Read(QStringLiteral("B"), QStringLiteral("b.example")), Missing());

  TAccountInfo& d = accounts.AccountByName(QStringLiteral("D"));
  d.SavePassword = false;
  d.Password.clear();
  EXPECT_EQ(sync.Sync(accounts), QSet<QString>{QStringLiteral("A3")});
  EXPECT_EQ(Read(QStringLiteral("D"), QStringLiteral("d.example")), Missing());
}

TEST_F(KeyringTest, AnEntryHeldOnlyByTheKeyringFollowsItsRenamedAccount) {
  // As a later run reads the file: the password saved, but only in the keyring.
  ASSERT_EQ(TKeyring::Write(QStringLiteral("Home"), QStringLiteral("old.example"), QStringLiteral("kept")), S::Ok);
  TAccountInfo home = Saved(QStringLiteral("Home"), QStringLiteral("old.example"), QStringLiteral("x"));
  home.Password.clear();
  TAccounts accounts;
  ASSERT_TRUE(accounts.AddAccount(home));
  TKeyringSync sync;
  sync.NoteLoaded(accounts);
  EXPECT_TRUE(sync.Sync(accounts).isEmpty());  // nothing in memory to write
  EXPECT_EQ(Read(QStringLiteral("Home"), QStringLiteral("old.example")), QStringLiteral("kept"));

  ASSERT_TRUE(accounts.RenameAccount(QStringLiteral("Home"), QStringLiteral("Home@Work"), QStringLiteral("new.example")));
  EXPECT_TRUE(sync.Sync(accounts).isEmpty());
  EXPECT_EQ(Read(QStringLiteral("Home"), QStringLiteral("old.example")), Missing());
  EXPECT_EQ(Read(QStringLiteral("Home@Work"), QStringLiteral("new.example")), QStringLiteral("kept"));

  accounts.RemoveAccount(QStringLiteral("Home@Work"));
  EXPECT_TRUE(sync.Sync(accounts).isEmpty());
  EXPECT_EQ(Read(QStringLiteral("Home@Work"), QStringLiteral("new.example")), Missing());
}

TEST_F(KeyringTest, WithTheKeyringOffPasswordsStayInTheFileAndEntriesAreLeftAlone) {
  ASSERT_EQ(TKeyring::Write(QStringLiteral("Gone"), QStringLiteral("g.example"), QStringLiteral("old")), S::Ok);
  TAccounts accounts;
  ASSERT_TRUE(accounts.AddAccount(Saved(QStringLiteral("Gone"), QStringLiteral("g.example"), QStringLiteral("pg"))));
  TKeyringSync sync;
  sync.NoteLoaded(accounts);
  accounts.RemoveAccount(QStringLiteral("Gone"));
  ASSERT_TRUE(accounts.AddAccount(Saved(QStringLiteral("New"), QStringLiteral("n.example"), QStringLiteral("pn"))));

  qputenv("QUILLBOX_KEYRING", "off");
  EXPECT_EQ(TKeyring::Read(QStringLiteral("Gone"), QStringLiteral("g.example")).Status, S::NoKeyring);
  EXPECT_TRUE(sync.Sync(accounts).isEmpty());
  qunsetenv("QUILLBOX_KEYRING");
  EXPECT_EQ(Read(QStringLiteral("New"), QStringLiteral("n.example")), Missing());
  EXPECT_EQ(Read(QStringLiteral("Gone"), QStringLiteral("g.example")), QStringLiteral("old"));  // not removed
  // The next save where the keyring answers finishes the job.
  EXPECT_EQ(sync.Sync(accounts), QSet<QString>{QStringLiteral("New")});
  EXPECT_EQ(Read(QStringLiteral("Gone"), QStringLiteral("g.example")), Missing());
}
