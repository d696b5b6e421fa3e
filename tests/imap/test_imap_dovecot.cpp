// Logging in to a real server: plain and TLS, certificate checks, refused and
// unreachable logins, capabilities after login, and the pool's reuse of connections
// and its limit of connections per account.

#include "imap/IMAPConnectionPool.h"
#include "logging/AppLogging.h"
#include "settings/EncryptIt.h"
#include "support/DovecotServer.h"
#include "support/TempDir.h"
#include "util/ConsoleDisplay.h"
#include "util/HandOff.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Fixture for every test below. One server serves the whole suite: it lives in the static member
// and is started before any test's SetUp runs. Each test also gets its own state: a temporary log
// directory, the protocol logger, a receiver that records login reports, and the connection
// context that points at them. Tests build their connections from `context`, so whatever SetUp
// puts there reaches every connection a test creates.
class DovecotTest : public ::testing::Test {
 protected:
  // If Start fails, ASSERT_TRUE returns from this function with the server's error text, so
  // SSL_CERT_FILE is never set and every SetUp then fails on IsRunning. The third argument 1
  // overwrites any value already in the environment with this server's CA file.
  static void SetUpTestSuite() {
    server = new TDovecotServer(TNamespaceLayout::Root);
    QString error;
    ASSERT_TRUE(server->Start(&error)) << error.toStdString();
    // Trusted before the first TLS connection of the process reads the trust store.
    ::setenv("SSL_CERT_FILE", QFile::encodeName(server->CaFile()).constData(), 1);
  }
  // Runs after the last test. Setting the pointer to nullptr means a later SetUp fails its
  // assertion instead of touching a deleted server.
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  // Each test gets a fresh TTempDir, so the protocol log that ProtocolLog reads holds only this
  // test's traffic, and counts of " LOGIN " start from zero.
  void SetUp() override {
    ASSERT_TRUE(server && server->IsRunning());
    TLogConfig config;
    config.IMAPLog = 2;
    logging = std::make_unique<TAppLogging>(dir.Path(), config);
    // Only LoginOver messages are kept, and their TLoginInfo payloads are appended in arrival
    // order. A test learns that a login finished by watching outcomes.size() grow, and reads the
    // newest report from outcomes.back().
    receiver = std::make_unique<TAppMessageReceiver>([this](const TAppMessage& m) {
      if (m.Message == AppMsg::LoginOver) outcomes.push_back(m.Payload.value<TLoginInfo>());
    });
    context.LoginTarget = receiver.get();
    context.Accounts = &accounts;
    // This 5000 ms timeout applies across the context; the tests themselves wait up to 15000 ms
    // for handles and events.
    context.TimeoutMs = 5000;
  }

  // Builds an account for a test user, with the user's password stored scrambled and SavePassword
  // set. With tls it uses the TLS host name and port, otherwise the plain ones. Tests then
  // overwrite single fields to produce the failing cases.
  static TAccountInfo Account(const TTestUser& user, bool tls = false) {
    TAccountInfo account;
    account.Name = QString::fromUtf8(user.name);
    account.Username = QString::fromUtf8(user.name);
    account.Password = ScrambleBytes(user.password);
    account.SavePassword = true;
    account.IMAPServer = QString::fromLatin1(tls ? TDovecotServer::TlsHost() : TDovecotServer::Host());
    account.Port = tls ? server->TlsPort() : server->PlainPort();
    account.SSL = tls;
    return account;
  }

  // Logs a connection in and returns the outcome it reported.
  int LoginOutcome(TIMAPConnection& connection, TAccountInfo account) {
    const size_t before = outcomes.size();
    TLoginHandle handle = connection.Reconnect(account, true);
    if (handle) {
      EXPECT_TRUE(handle->WaitFor(15000));
    }
    EXPECT_TRUE(PumpUntil([&] { return outcomes.size() > before; }));
    return outcomes.empty() ? -1 : outcomes.back().Outcome;
  }

  // Processes Qt events in slices of at most 20 ms until done() holds or ms milliseconds pass.
  // done() is checked once more at the end, so a condition met during the last slice still counts
  // as success.
  bool PumpUntil(const std::function<bool()>& done, int ms = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  }

  // Flushes first, so the lines a connection has just written are in the file before it is read.
  QByteArray ProtocolLog() {
    TAppLogging::FlushLog();
    return TTempDir::Read(logging->LogFilePath());
  }

  // The server pointer is static and shared by all tests. Every other member is rebuilt per test,
  // so outcomes and accounts start empty.
  static TDovecotServer* server;
  TTempDir dir;
  std::unique_ptr<TAppLogging> logging;
  std::unique_ptr<TAppMessageReceiver> receiver;
  std::vector<TLoginInfo> outcomes;
  TAccounts accounts;
  TConnectionContext context;
};

TDovecotServer* DovecotTest::server = nullptr;

}  // namespace

// Every row uses a new connection with id 1 and the fixture's context. The expected outcome also
// decides whether the connection must end up logged in.
TEST_F(DovecotTest, LoginOutcomes) {
  struct Row {
    const char* name;
    TAccountInfo account;
    int outcome;
  };
  // Each variant of the normal user's account differs by one field: a wrong password; TLS to the
  // host and port whose certificate names another host; port 1 for the closed-port row; and TLS
  // addressed by the plain Host() name instead of TlsHost().
  TAccountInfo wrongPassword = Account(TDovecotServer::NormalUser());
  wrongPassword.Password = ScramblePassword(QStringLiteral("not the password"));
  TAccountInfo mismatch = Account(TDovecotServer::NormalUser(), true);
  mismatch.IMAPServer = QString::fromLatin1(TDovecotServer::MismatchHost());
  mismatch.Port = server->MismatchTlsPort();
  TAccountInfo plainOnTlsPort = Account(TDovecotServer::NormalUser());
  plainOnTlsPort.Port = server->TlsPort();
  plainOnTlsPort.Name = QStringLiteral("plain on tls");
  TAccountInfo closedPort = Account(TDovecotServer::NormalUser());
  closedPort.Port = 1;
  TAccountInfo tlsByAddress = Account(TDovecotServer::NormalUser(), true);
  tlsByAddress.IMAPServer = QString::fromLatin1(TDovecotServer::Host());

  // The failure rows split into two outcomes. loginRefused is for a wrong password.
  // loginCannotConnect is for a closed port or a certificate for another name.
  const Row rows[] = {
      {"plain", Account(TDovecotServer::NormalUser()), loginDone},
      {"tls by name", Account(TDovecotServer::NormalUser(), true), loginDone},
      {"tls by address", tlsByAddress, loginDone},
      {"backslash and quote in the password", Account(TDovecotServer::SpecialPasswordUser()), loginDone},
      {"wrong password", wrongPassword, loginRefused},
      {"certificate for another name", mismatch, loginCannotConnect},
      {"closed port", closedPort, loginCannotConnect},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TIMAPConnection connection(1, context);
    // On a mismatch, the tail of the server's log is printed next to the row name from
    // SCOPED_TRACE.
    EXPECT_EQ(LoginOutcome(connection, row.account), row.outcome) << server->LogTail().toStdString();
    EXPECT_EQ(connection.LoggedIn(), row.outcome == loginDone);
    // A refused login keeps no socket open.
    if (row.outcome != loginDone) {
      EXPECT_FALSE(connection.Channel().IsConnected());
    }
  }
}

// Capabilities that the server announces only once login completes must still be found on the
// channel. A quota command must also be answered "OK" without dropping the connection.
TEST_F(DovecotTest, CapabilitiesAnnouncedAfterLoginAreKnown) {
  TIMAPConnection connection(1, context);
  ASSERT_EQ(LoginOutcome(connection, Account(TDovecotServer::QuotaUser())), loginDone);
  EXPECT_FALSE(connection.Channel().FindCapability("QUOTA").isEmpty());
  EXPECT_FALSE(connection.Channel().FindCapability("NAMESPACE").isEmpty());
  EXPECT_EQ(connection.Channel().SendCommand(TImapCommand("GETQUOTAROOT").Arg("INBOX")), QByteArray("OK"));
  EXPECT_TRUE(connection.amIConnected());
}

// Both users log in, one with a backslash and a quote in the password. The log must then hold the
// " <password>\r\n" placeholder, which shows the LOGIN lines were written, and neither raw
// password may appear anywhere in it.
TEST_F(DovecotTest, TheProtocolLogNeverHoldsAPassword) {
  for (const TTestUser& user : {TDovecotServer::NormalUser(), TDovecotServer::SpecialPasswordUser()}) {
    TIMAPConnection connection(1, context);
    ASSERT_EQ(LoginOutcome(connection, Account(user)), loginDone);
  }
  const QByteArray log = ProtocolLog();
  EXPECT_TRUE(log.contains(" <password>\r\n"));
  for (const TTestUser& user : {TDovecotServer::NormalUser(), TDovecotServer::SpecialPasswordUser()})
    EXPECT_FALSE(log.contains(user.password)) << user.password.toStdString();
}

// Trace: the first login sends LOGIN and reports loginDone. Reconnect with the same account on the
// live connection reports loginReused. Relogin(false) returns false and reports
// loginForRunningThread. A log count of 1 shows that only the first of the three sent LOGIN.
TEST_F(DovecotTest, ReconnectToTheSameLiveAccountNeedsNoLogin) {
  TIMAPConnection connection(1, context);
  TAccountInfo account = Account(TDovecotServer::NormalUser());
  ASSERT_EQ(LoginOutcome(connection, account), loginDone);
  EXPECT_EQ(LoginOutcome(connection, account), loginReused);
  // A worker logging in again for itself is told apart.
  const size_t before = outcomes.size();
  EXPECT_FALSE(connection.Relogin(false));
  ASSERT_TRUE(PumpUntil([&] { return outcomes.size() > before; }));
  EXPECT_EQ(outcomes.back().Outcome, loginForRunningThread);
  EXPECT_EQ(ProtocolLog().count(" LOGIN "), 1);
}

namespace {

// A password prompt that answers from a script and counts how often it was shown.
class TScriptedPrompt : public TConsoleDisplay {
 public:
  // Each AskPassword call returns Answer and Save, with the third member always true. Asked counts
  // the calls, so a test can tell whether a later login prompted again.
  QString Answer;
  bool Save = false;
  int Asked = 0;
  TPasswordAnswer AskPassword(const QString&) override {
    ++Asked;
    return {Answer, Save, true};
  }
};

}  // namespace

// Both accounts here start with no stored password and SavePassword false, so each password comes
// from the prompt installed in context.Display.
TEST_F(DovecotTest, ATypedPasswordIsAskedOnceAndSavedWhenTicked) {
  TScriptedPrompt prompt;
  context.Display = &prompt;
  const TTestUser& user = TDovecotServer::SpecialPasswordUser();
  prompt.Answer = QString::fromUtf8(user.password);

  TAccountInfo account = Account(user);
  account.SavePassword = false;
  account.Password.clear();
  // Two separate connections, ids 1 and 2, log in one after the other using the same account
  // record.
  for (int id = 1; id <= 2; ++id) {
    TIMAPConnection connection(id, context);
    EXPECT_EQ(LoginOutcome(connection, account), loginDone);
  }
  EXPECT_EQ(prompt.Asked, 1);  // the second login took the password typed for the first
  EXPECT_FALSE(account.SavePassword);
  EXPECT_TRUE(account.Password.isEmpty());

  TAccountInfo other = Account(TDovecotServer::NormalUser());
  other.SavePassword = false;
  other.Password.clear();
  prompt.Answer = QString::fromUtf8(TDovecotServer::NormalUser().password);
  prompt.Save = true;
  // Reconnect is given `other` itself instead of going through LoginOutcome, which takes its
  // account by value. That lets the test see the Save choice and the typed password written back
  // into the record.
  TIMAPConnection connection(3, context);
  TLoginHandle handle = connection.Reconnect(other, true);
  ASSERT_TRUE(handle && handle->WaitFor(15000));
  EXPECT_TRUE(connection.LoggedIn());
  // Ticking "Save Password" reaches the caller's account record.
  EXPECT_TRUE(other.SavePassword);
  EXPECT_EQ(UnscrambleBytes(other.Password), TDovecotServer::NormalUser().password);
}

TEST_F(DovecotTest, ThePoolReusesFreeLoggedInConnectionsOfTheSameAccount) {
  TIMAPConnectionPool pool(context);
  TAccountInfo account = Account(TDovecotServer::NormalUser());
  // Each request must be accepted at once and must produce a report. That report must carry the
  // request id passed in, which is how a report is matched to its request.
  const auto request = [&](TAccountInfo& which, int requestId) {
    const size_t before = outcomes.size();
    EXPECT_TRUE(pool.GetConnection(which, requestId));
    EXPECT_TRUE(PumpUntil([&] { return outcomes.size() > before; }));
    const TLoginInfo info = outcomes.back();
    EXPECT_EQ(info.RequestId, requestId);
    return info;
  };

  // Trace: request 1 gets a new connection with id 1. Request 2 cannot share it while it is lent,
  // so connection 2 is made. Once connection 1 is returned, request 3 gets it back with
  // loginReused, and it now records request id 3. The two LOGIN lines in the log match the two
  // fresh connections.
  const TLoginInfo first = request(account, 1);
  EXPECT_EQ(first.ConnectionId, 1);
  EXPECT_EQ(first.Outcome, loginDone);
  const TLoginInfo second = request(account, 2);  // the first is still lent out
  EXPECT_EQ(second.ConnectionId, 2);
  EXPECT_EQ(second.Outcome, loginDone);

  pool.ReturnConnection(1);
  const TLoginInfo third = request(account, 3);
  EXPECT_EQ(third.ConnectionId, 1);
  EXPECT_EQ(third.Outcome, loginReused);
  EXPECT_EQ(pool.GetConnectionById(1, 3).RequestId(), 3);
  EXPECT_EQ(ProtocolLog().count(" LOGIN "), 2);  // the reuse sent no LOGIN

  // rooted differs only in RootFolder. Connection 2 is returned and logged in as the same user,
  // yet it is not lent for rooted; a third connection with its own login is made instead.
  TAccountInfo rooted = account;
  rooted.RootFolder = QStringLiteral("Archive");  // another account as far as the pool knows
  pool.ReturnConnection(2);
  const TLoginInfo fourth = request(rooted, 4);
  EXPECT_EQ(fourth.ConnectionId, 3);
  EXPECT_EQ(fourth.Outcome, loginDone);

  // At this point connection 1 is lent and connection 2 returned for `account`. ReleaseAccount
  // clears the busy state of `account` without touching rooted, whose connection 3 is still lent.
  // An id the pool never made throws EConnectionPoolException.
  EXPECT_TRUE(pool.IsAccountBusy(account));
  pool.ReleaseAccount(account);
  EXPECT_FALSE(pool.IsAccountBusy(account));
  EXPECT_TRUE(pool.IsAccountBusy(rooted));
  EXPECT_THROW(pool.GetConnectionById(99, 5), EConnectionPoolException);

  // refused gets its own name and a wrong password. Its first request is refused, and the next one
  // gets id 5, a new connection, rather than the connection whose login failed.
  TAccountInfo refused = account;
  refused.Name = QStringLiteral("refused");
  refused.Password = ScramblePassword(QStringLiteral("wrong"));
  EXPECT_EQ(request(refused, 6).Outcome, loginRefused);
  EXPECT_EQ(request(refused, 7).ConnectionId, 5);  // a failed login is never reused
}

// The assertion fixes the limit at four, so the counts below are read against it. If
// kConnectionsPerAccount changes, this test stops here.
TEST_F(DovecotTest, ThePoolLendsAtMostFourConnectionsOfAnAccountAtOnce) {
  ASSERT_EQ(kConnectionsPerAccount, 4);
  TIMAPConnectionPool pool(context);
  TAccountInfo account = Account(TDovecotServer::NormalUser());
  // Asked all at once, as when the user clicks through mailboxes: logins still running
  // hold their places too.
  for (int requestId = 1; requestId <= 4; ++requestId) EXPECT_TRUE(pool.GetConnection(account, requestId));
  // Request 5 is refused while the four logins are still running, and again after all four report
  // loginDone. A refused GetConnection sends no report, which the processEvents call and the
  // unchanged count of four confirm.
  EXPECT_FALSE(pool.GetConnection(account, 5));
  ASSERT_TRUE(PumpUntil([&] { return outcomes.size() == 4; }));
  for (const TLoginInfo& info : outcomes) EXPECT_EQ(info.Outcome, loginDone);
  EXPECT_FALSE(pool.GetConnection(account, 5));
  QCoreApplication::processEvents();
  EXPECT_EQ(outcomes.size(), 4u) << "a refused request gets no login-over";
  EXPECT_EQ(pool.ConnectionCount(), 4);

  const auto lend = [&](TAccountInfo& which, int requestId) {
    const size_t before = outcomes.size();
    EXPECT_TRUE(pool.GetConnection(which, requestId));
    EXPECT_TRUE(PumpUntil([&] { return outcomes.size() > before; }));
    return outcomes.back();
  };
  TAccountInfo rooted = account;
  rooted.RootFolder = QStringLiteral("Archive");  // another account, with places of its own
  // rooted counts as another account with four places of its own, so a fifth connection serves it
  // even though `account` is at its limit.
  EXPECT_EQ(lend(rooted, 6).ConnectionId, 5);

  // A connection given back is lent again, without a login.
  pool.ReturnConnection(2);
  // Connection 2 comes back with loginReused. The account then has four connections lent again, so
  // request 8 is refused.
  const TLoginInfo reused = lend(account, 7);
  EXPECT_EQ(reused.ConnectionId, 2);
  EXPECT_EQ(reused.Outcome, loginReused);
  EXPECT_FALSE(pool.GetConnection(account, 8));

  // One cut off and given back is not lent again, and its place goes to a new login.
  pool.GetConnectionById(3, 3).Abort();
  pool.ReturnConnection(3);
  const TLoginInfo fresh = lend(account, 8);
  EXPECT_EQ(fresh.ConnectionId, 6);
  EXPECT_EQ(fresh.Outcome, loginDone);
  EXPECT_FALSE(pool.GetConnection(account, 9));
  EXPECT_EQ(ProtocolLog().count(" LOGIN "), 6);
}
