// The request manager: ids, connections, thread start and end, outcome reports,
// progress, logout and cancel, the queue of requests beyond an account's connections,
// against Dovecot and a scripted peer.

#include "requests/RequestManager.h"
#include "RequestsTestSupport.h"
#include "logging/AppLogging.h"
#include "settings/EncryptIt.h"
#include "support/DovecotServer.h"
#include "support/ScriptedImapServer.h"
#include "support/TempDir.h"

#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>
#include <latch>
#include <mutex>
#include <set>

namespace {

// Fixture sharing one Dovecot server across the suite while building a fresh manager, log
// directory and recorders for each test. Worker threads come from the factory registered in SetUp,
// so every ttIMAPWorker request runs the test's `body` instead of real IMAP work.
class RequestManagerTest : public ::testing::Test {
 protected:
  // The server is started once for all tests. Its plain and TLS ports are read later through
  // `server` by Account() and by the TLS row of the connect test.
  static void SetUpTestSuite() {
    server = new TDovecotServer;
    QString error;
    ASSERT_TRUE(server->Start(&error)) << error.toStdString();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  // HandOff is installed before the manager exists, since worker bodies (see the cancel test) call
  // HandOff::Run and need the UI thread to answer them.
  void SetUp() override {
    HandOff::Install();
    TLogConfig config;
    // The IMAP log setting decides what reaches the log file that ProtocolLogCount searches for
    // commands such as " LOGIN ".
    config.IMAPLog = 2;
    logging = std::make_unique<TAppLogging>(dir.Path(), config);
    // The manager reports only to the recording display and feedback, so tests check busy counts,
    // row states, progress and boxes by reading those objects.
    manager = std::make_unique<TRequestManager>(&display, &feedback, &accounts, 5000);
    // Messages meant for the invMain invoker land in `invoker`, which is where OverOf looks for
    // RequestOver. Messages for the main window land in `mainWindow`.
    manager->SetInvokerTarget(invMain, &invoker.Receiver);
    manager->SetMainWindowTarget(&mainWindow.Receiver);
    // The factory reads `body` when the thread is made and moves a copy into the thread.
    // Reassigning `body` therefore only affects requests whose threads start later. The raw
    // pointer kept in `threads` is not owned; the unique_ptr goes to the manager.
    manager->Threads().RegisterFactory(ttIMAPWorker, [this] {
      auto thread = std::make_unique<TTestThread>(ttIMAPWorker, body);
      threads.push_back(thread.get());
      return thread;
    });
  }
  // The manager is destroyed first, while the logging object it was built alongside still exists.
  void TearDown() override {
    manager.reset();
    logging.reset();
  }

  // Valid credentials for Dovecot's normal user on its plain port. Tests copy this and break one
  // field (password, port, host, TLS) to provoke a specific failure.
  static TAccountInfo Account() {
    const TTestUser& user = TDovecotServer::NormalUser();
    TAccountInfo account;
    account.Name = QStringLiteral("dovecot");
    account.Username = QString::fromUtf8(user.name);
    account.Password = ScrambleBytes(user.password);
    account.SavePassword = true;
    account.IMAPServer = QString::fromLatin1(TDovecotServer::Host());
    account.Port = server->PlainPort();
    return account;
  }

  // Defaults make a visible general IMAP request on a worker thread for invMain. The returned id
  // is whatever the manager assigned; in a fresh fixture that starts at 1.
  int Invoke(const TAccountInfo& account, bool silent = false, int kind = rkGeneralIMAP, int type = ttIMAPWorker) {
    auto request = std::make_unique<TRequest>(kind, type, invMain, account);
    request->Silent = silent;
    return manager->InvokeRequest(std::move(request));
  }

  // The request-over message of a request, once it arrived.
  const TAppMessage* OverOf(int requestId) {
    // Linear scan returning the first match. The pointer aims into `invoker.Messages`, so it is
    // only good until another message is appended and the vector may reallocate; callers use it at
    // once.
    for (const TAppMessage& m : invoker.Messages)
      if (m.Message == AppMsg::RequestOver && m.WParam == requestId) return &m;
    return nullptr;
  }
  // Messages arrive through the UI thread's event loop, so waiting must pump events rather than
  // sleep.
  bool WaitOver(int requestId, int ms = 15000) {
    return PumpUntil([&] { return OverOf(requestId) != nullptr; }, ms);
  }
  // The log is flushed first so that buffered lines are counted too. The result counts every
  // occurrence of `text` in the whole file.
  int ProtocolLogCount(const char* text) {
    TAppLogging::FlushLog();
    return static_cast<int>(TTempDir::Read(logging->LogFilePath()).count(text));
  }

  // Static because it lives across tests; it is set in SetUpTestSuite and deleted in
  // TearDownTestSuite.
  static TDovecotServer* server;
  TTempDir dir;
  std::unique_ptr<TAppLogging> logging;
  TRecordingDisplay display;
  TRecordingFeedback feedback;
  TAccounts accounts;
  TMessageLog invoker;
  TMessageLog mainWindow;
  // Each test sets this before invoking requests; the factory copies it into each new TTestThread.
  TTestThread::TBody body;
  // Pointers to every thread the factory made, in creation order. The manager owns them, so they
  // are only dereferenced while a thread is known to be alive.
  std::vector<TTestThread*> threads;
  std::unique_ptr<TRequestManager> manager;
};

TDovecotServer* RequestManagerTest::server = nullptr;

}  // namespace

// Both logins fail before any thread is made: a wrong password and a refused port.
TEST_F(RequestManagerTest, FailedLoginsEndTheRequestWithTheirTextAndNeverRunTheThread) {
  TAccountInfo wrong = Account();
  wrong.Password = ScramblePassword(QStringLiteral("nope"));
  TAccountInfo closed = Account();
  closed.Port = 1;

  const int first = Invoke(wrong);
  const int second = Invoke(closed);
  // Ids start at 1 in each test because the manager is new.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  ASSERT_TRUE(WaitOver(first));
  ASSERT_TRUE(WaitOver(second));
  // LParam 0 in RequestOver marks a request that did not succeed; the success tests expect 1.
  EXPECT_EQ(OverOf(first)->LParam, 0);
  EXPECT_EQ(OverOf(second)->LParam, 0);
  EXPECT_EQ(feedback.States[first], rsFailed);
  EXPECT_EQ(feedback.States[second], rsFailed);
  // The two failures finish in either order, so the boxes are sorted before comparing.
  std::sort(feedback.Boxes.begin(), feedback.Boxes.end());  // the two logins race
  EXPECT_EQ(feedback.Boxes, (std::vector<QString>{
                                QStringLiteral("Can't connect to server 127.0.0.1 (port 1) - Host not found or port invalid "
                                               "(connection refused)"),
                                QStringLiteral("Unable to login to server 127.0.0.1 - Invalid username/password")}));
  // No thread exists, which shows the worker never started. Each login still reported its end
  // once.
  EXPECT_EQ(manager->Threads().ThreadCount(), 0);
  EXPECT_EQ(display.LoginsOver, 2);

  manager->RemoveRequest(first);
  // Request 1 was removed and request 2 still exists, yet the next id is 3, not a freed one.
  EXPECT_EQ(Invoke(Account()), 3);  // ids are never reused
}

TEST_F(RequestManagerTest, ALoginThatCannotConnectSaysWhatTheSocketReported) {
  using namespace ImapScript;
  // Without this CA file the TLS handshake with the test server fails certificate checks, which
  // the TLS row expects.
  qunsetenv("SSL_CERT_FILE");  // the test CA is not trusted here
  // One peer closes at once and the other never answers, giving the "closed" and "no answer"
  // causes.
  TScriptedImapServer closing({Close()});
  TScriptedImapServer silent({StallUntilClose(20000)});
  const auto account = [](const char* host, int port, bool tls) {
    TAccountInfo a = Account();
    a.IMAPServer = QString::fromLatin1(host);
    a.Port = port;
    a.SSL = tls;
    return a;
  };
  const struct {
    TAccountInfo Account;
    const char* Cause;
  } rows[] = {
      {account("127.0.0.1", 1, false), "(connection refused)"},
      {account("127.0.0.1", closing.Port(), false), "(connection closed by the server)"},
      {account("127.0.0.1", silent.Port(), false), "(no answer within 5 s)"},
      {account("localhost", server->TlsPort(), true), "(TLS: certificate not trusted)"},
      {account("nosuchhost.invalid", 143, false), "(name not found)"},
  };
  // All at once: the silent server's wait is the longest.
  std::vector<int> ids;
  // All five are started together, so the total wait is set by the slowest row rather than the sum
  // of all rows.
  for (const auto& row : rows) ids.push_back(Invoke(row.Account));
  for (size_t i = 0; i < ids.size(); ++i) {
    // The longer 20000 ms limit covers the stalled peer; the cause is printed on failure to name
    // the row.
    ASSERT_TRUE(WaitOver(ids[i], 20000)) << rows[i].Cause;
    EXPECT_EQ(feedback.States[ids[i]], rsFailed);
  }
  QStringList expected;
  for (const auto& row : rows)
    expected << QStringLiteral("Can't connect to server %1 (port %2) - Host not found or port invalid %3")
                    .arg(row.Account.IMAPServer)
                    .arg(row.Account.Port)
                    .arg(QString::fromLatin1(row.Cause));
  // Completion order is not fixed, so both expected and shown texts are sorted.
  expected.sort();
  QStringList shown(feedback.Boxes.begin(), feedback.Boxes.end());
  shown.sort();
  EXPECT_EQ(shown, expected);
  // The status says the same, not "Connecting to account" any more.
  display.FailureStatus.sort();
  // The display gets one failure status per failed login, with the same text as the box.
  EXPECT_EQ(display.FailureStatus, expected);
}

TEST_F(RequestManagerTest, ALoginRefusedForAReasonTheProgramKnowsShowsThatReason) {
  using namespace ImapScript;
  // The peer answers CAPABILITY with LOGINDISABLED and then expects the client to close within
  // 3000 ms without sending LOGIN.
  TScriptedImapServer peer({Send("* OK ready\r\n"), Expect("S1 CAPABILITY"),
                            Send("* CAPABILITY IMAP4rev1 LOGINDISABLED\r\n"), Reply("OK done\r\n"),
                            ExpectClose(3000)});
  TAccountInfo account = Account();
  account.Port = peer.Port();
  const int id = Invoke(account);
  ASSERT_TRUE(WaitOver(id));
  EXPECT_EQ(feedback.States[id], rsFailed);
  EXPECT_EQ(feedback.Boxes, (std::vector<QString>{QStringLiteral("Unable to login to server 127.0.0.1 - ") +
                                                  TIMAPSend::kLoginDisabledText}));
  ASSERT_TRUE(peer.WaitFinished());
  // Checks the bytes the peer received, so a LOGIN sent after the capability reply would show
  // here.
  EXPECT_FALSE(peer.ReceivedBytes().contains("LOGIN"));
}

TEST_F(RequestManagerTest, ASilentRequestShowsNoRowAndNoBox) {
  TAccountInfo wrong = Account();
  wrong.Password = ScramblePassword(QStringLiteral("nope"));
  // The wrong password makes the login fail; silent = true must suppress both the activity row and
  // the failure box.
  const int id = Invoke(wrong, true);
  ASSERT_TRUE(WaitOver(id));
  EXPECT_TRUE(feedback.Rows.empty());
  EXPECT_TRUE(feedback.Boxes.empty());
  // Even a silent request still sends RequestOver to its invoker, here with LParam 0.
  EXPECT_EQ(OverOf(id)->LParam, 0);
}

TEST_F(RequestManagerTest, ARequestRunsOnItsConnectionAndTheNextOneReusesIt) {
  std::atomic<int> usedConnection{-1};
  // This body runs a real NOOP on the connection it was handed. The message is set only if NOOP
  // succeeds, so the "All done" box also shows the connection worked.
  body = [&](TTestThread& self) {
    usedConnection = self.Connection()->Id();
    if (self.Connection()->Channel().Noop())
      manager->SetRequestMessage(self.RequestId, QStringLiteral("All done"), svInformation);
  };
  const int first = Invoke(Account());
  ASSERT_TRUE(WaitOver(first));
  // LParam 1 marks success; the first pooled connection gets id 1.
  EXPECT_EQ(OverOf(first)->LParam, 1);
  EXPECT_EQ(usedConnection, 1);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(feedback.States[first], rsEnded);
  EXPECT_EQ(feedback.Boxes, std::vector<QString>{QStringLiteral("All done")});
  EXPECT_EQ(display.WorkersStarted, 1);
  EXPECT_EQ(display.WorkersOver, 1);
  // Not busy right after the end means the connection was handed back before RequestOver arrived.
  EXPECT_FALSE(manager->IsAccountBusy(Account()));  // the connection went back to the pool
  manager->RemoveRequest(first);
  EXPECT_EQ(manager->RequestCount(), 0);

  // Assigned only after the first thread was made, so only the second request runs this body.
  body = [&](TTestThread& self) {
    usedConnection = self.Connection()->Id();
    manager->AddRequestError(self.RequestId, QStringLiteral("message 7 could not be read"));
    manager->SetRequestMessage(self.RequestId, QStringLiteral("Finished with errors"), svWarning);
  };
  const int second = Invoke(Account());
  ASSERT_TRUE(WaitOver(second));
  EXPECT_EQ(usedConnection, 1);
  // One LOGIN for two requests shows the second reused connection 1 rather than logging in again.
  EXPECT_EQ(ProtocolLogCount(" LOGIN "), 1);
  // One error line plus a warning message gives rsEndedWithErrors, and the error stays in the
  // activity info.
  EXPECT_EQ(feedback.States[second], rsEndedWithErrors);
  EXPECT_EQ(manager->ActivityOf(second).ErrorLines, QStringList{QStringLiteral("message 7 could not be read")});
}

TEST_F(RequestManagerTest, AThreadWhoseWorkThrowsFailsItsRequestWithWhatFailed) {
  struct TCase {
    const char* name;
    std::function<void()> work;
    QString message;
  };
  const std::vector<TCase> cases = {
      {"a standard exception", [] { throw std::runtime_error("reply reader broke"); },
       QStringLiteral("Internal error: reply reader broke")},
      {"memory running out", [] { throw std::bad_alloc(); }, QStringLiteral("Internal error: out of memory")},
      {"anything else thrown", [] { throw 42; }, QStringLiteral("Internal error: unknown exception")},
  };
  // Each case runs to the end inside its own iteration, so the body can safely capture `c` by
  // reference.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    feedback.Boxes.clear();
    body = [&](TTestThread& self) {
      // Partial results first: they must not make the request look complete.
      manager->AddRequestLogLine(self.RequestId, QStringLiteral("half of the work"));
      c.work();
    };
    const int id = Invoke(Account());
    ASSERT_TRUE(WaitOver(id));
    const TRequestActivityInfo activity = manager->ActivityOf(id);
    EXPECT_EQ(activity.Message, c.message);
    EXPECT_EQ(activity.Severity, svError);
    EXPECT_EQ(activity.ErrorLines, QStringList{c.message});
    // The logged partial line must not count as a normal end; only rsEnded is ruled out here.
    EXPECT_NE(feedback.States[id], rsEnded);
    EXPECT_EQ(feedback.Boxes, std::vector<QString>{c.message});
    // These counters are cumulative, so equality after each case shows every started worker was
    // also reported over, even when it threw.
    EXPECT_EQ(display.WorkersOver, display.WorkersStarted);
    manager->RemoveRequest(id);
  }
  // All three throwing threads are gone once their requests are removed.
  EXPECT_EQ(manager->Threads().ThreadCount(), 0);
}

TEST_F(RequestManagerTest, OnlyTheLowestRunningRequestDrivesTheMainProgress) {
  std::atomic<bool> release{false};
  std::atomic<int> started{0};
  // Both bodies block until released, keeping both requests running while progress is posted.
  body = [&](TTestThread&) {
    ++started;
    while (!release) QThread::msleep(5);
  };
  const int low = Invoke(Account());
  const int high = Invoke(Account());
  ASSERT_TRUE(PumpUntil([&] { return started == 2; }));

  const auto progress = [&](int id, int position) {
    // Progress is posted straight to the manager's target, as a worker would, with the request id
    // in WParam and the position in LParam.
    PostAppMessage(manager->MessageTarget(), TAppMessage{AppMsg::Progress, id, position, {}});
  };
  progress(high, 10);
  progress(low, 20);
  // Trace: the main window gets low 20 and low 40; high 10 and 30 are dropped because low is the
  // lower running id, and the repeated 20 is suppressed.
  progress(low, 20);  // unchanged: not passed on again
  progress(high, 30);
  progress(low, 40);
  // The 2000 ms limit is for the UI thread to drain the five posted messages.
  ASSERT_TRUE(PumpUntil([&] { return feedback.Progress.size() == 5 && mainWindow.Count(AppMsg::Progress) >= 2; }, 2000));
  std::vector<qint64> shown;
  for (const TAppMessage& m : mainWindow.Messages)
    if (m.Message == AppMsg::Progress) {
      EXPECT_EQ(m.WParam, low);
      shown.push_back(m.LParam);
    }
  EXPECT_EQ(shown, (std::vector<qint64>{20, 40}));
  // The activity window got all five updates, including the duplicate and high's own.
  EXPECT_EQ(feedback.Progress.size(), 5u);  // the activity window sees every request's own

  release = true;
  ASSERT_TRUE(WaitOver(low));
  ASSERT_TRUE(WaitOver(high));
}

TEST_F(RequestManagerTest, ACancelledRequestEndsWithoutAnOutcomeBox) {
  std::atomic<bool> running{false};
  // The message is set before cancel; the test expects a cancelled request not to show it.
  body = [&](TTestThread& self) {
    manager->SetRequestMessage(self.RequestId, QStringLiteral("should not be shown"), svInformation);
    running = true;
    while (!self.Terminated()) QThread::msleep(5);
  };
  const int id = Invoke(Account());
  ASSERT_TRUE(PumpUntil([&] { return running.load(); }));
  // Cancel sets each thread's terminated flag; this body polls it and returns.
  manager->CancelAllThreads();
  ASSERT_TRUE(WaitOver(id));
  EXPECT_TRUE(feedback.Boxes.empty());
  EXPECT_EQ(mainWindow.Count(AppMsg::ShowQuota), 0);
  // A cancelled request ends as rsEnded rather than rsFailed, with no box and no quota message.
  EXPECT_EQ(feedback.States[id], rsEnded);
}

TEST_F(RequestManagerTest, LogoutReleasesTheAccountWithoutAnyCommandAndEnds) {
  std::atomic<bool> release{false};
  body = [&](TTestThread&) {
    while (!release) QThread::msleep(5);
  };
  const int working = Invoke(Account());
  // Waiting for Ran ensures the worker holds the account's connection before the logout is made.
  ASSERT_TRUE(PumpUntil([&] { return !threads.empty() && threads.back()->Ran; }));
  EXPECT_TRUE(manager->IsAccountBusy(Account()));

  // A logout request has no thread type; it must end while the worker still holds its connection.
  const int logout = Invoke(Account(), false, rkLogout, ttNone);
  ASSERT_TRUE(WaitOver(logout, 2000));
  EXPECT_EQ(feedback.States[logout], rsEnded);
  EXPECT_FALSE(manager->IsAccountBusy(Account()));
  // No LOGOUT command reached the server: the release is done without protocol traffic.
  EXPECT_EQ(ProtocolLogCount(" LOGOUT"), 0);
  // The worker is released last so the fixture does not tear down a blocked thread.
  release = true;
  ASSERT_TRUE(WaitOver(working));
}

TEST_F(RequestManagerTest, ARequestWhoseWindowClosedIsRemovedWhenItEnds) {
  // The receiver for invMessageViewer is registered and then destroyed before any request names
  // that invoker.
  auto window = std::make_unique<TMessageLog>();
  manager->SetInvokerTarget(invMessageViewer, &window->Receiver);
  window.reset();
  auto request = std::make_unique<TRequest>(rkFetchMessage, ttIMAPWorker, invMessageViewer, Account());
  const int id = manager->InvokeRequest(std::move(request));
  // Nobody removes this request, so its disappearance shows the manager dropped it itself when it
  // ended.
  ASSERT_TRUE(PumpUntil([&] { return manager->FindRequest(id) == nullptr; }));
  EXPECT_EQ(manager->RequestCount(), 0);
}

TEST_F(RequestManagerTest, MessagesAboutUnknownRequestsAndThreadsAreIgnored) {
  // Request id 999 was never issued. Login, worker-over and progress messages naming it must be
  // dropped without forwarding anything.
  const TLoginInfo stale{999, 5, loginDone};
  PostAppMessage(manager->MessageTarget(), TAppMessage{AppMsg::LoginOver, 999, loginDone, QVariant::fromValue(stale)});
  PostAppMessage(manager->MessageTarget(), TAppMessage{AppMsg::WorkerOver, 999, 0, {}});
  PostAppMessage(manager->MessageTarget(), TAppMessage{AppMsg::Progress, 999, 50, {}});
  // A single pass is enough because the three messages are already queued.
  QCoreApplication::processEvents();
  EXPECT_TRUE(invoker.Messages.empty());
  EXPECT_TRUE(mainWindow.Messages.empty());
}

TEST_F(RequestManagerTest, CancelWakesAThreadInAHandOffAndOneReadingAStalledServer) {
  using namespace ImapScript;
  // The peer lets the login through and reads the client's NOOP, then stalls for 30000 ms without
  // answering.
  TScriptedImapServer stalled({Send("* OK ready\r\n"), Expect("S1 CAPABILITY"), Send("* CAPABILITY IMAP4rev1\r\n"),
                               Reply("OK\r\n"), ExpectPrefix("S2 LOGIN"), Reply("OK [CAPABILITY IMAP4rev1] in\r\n"),
                               Expect("S3 NOOP"), Stall(30000)});
  TAccountInfo scripted = Account();
  scripted.Name = QStringLiteral("scripted");
  scripted.Port = stalled.Port();

  // The latch makes both bodies report in before either blocks, so neither block begins before the
  // UI thread stops pumping.
  std::latch ready(2);
  std::atomic<bool> go{false};
  std::atomic<int> finished{0};
  body = [&](TTestThread& self) {
    ready.count_down();
    while (!go) QThread::msleep(1);
    // The account name tells the two threads apart: the scripted one blocks on the socket, the
    // other in a hand-off.
    if (self.Connection()->Account().Name == QStringLiteral("scripted"))
      (void)self.Connection()->Channel().Noop();  // blocks: the peer never answers
    else
      HandOff::Run([] {}, self.TerminatedFlag());  // blocks: the UI thread is not listening
    ++finished;
  };
  const int inHandOff = Invoke(Account());
  const int onSocket = Invoke(scripted);
  ASSERT_TRUE(PumpUntil([&] { return ready.try_wait(); }));
  go = true;
  // msleep keeps the UI thread from serving events, so the hand-off cannot be answered and must be
  // broken by the terminated flag.
  QThread::msleep(200);  // both are blocked now; the UI thread serves nothing meanwhile

  QElapsedTimer timer;
  timer.start();
  manager->CancelAllThreads();
  ASSERT_TRUE(WaitOver(inHandOff, 3000));
  ASSERT_TRUE(WaitOver(onSocket, 3000));
  // Both must wake within 2000 ms, far below the peer's stall, and both bodies must return.
  EXPECT_LT(timer.elapsed(), 2000);
  EXPECT_EQ(finished, 2);
}

// ---------------------------------------------------------------------------------------
// Requests beyond the connections an account may have

TEST_F(RequestManagerTest, EightRequestsAtOnceShareFourConnectionsAndAllEnd) {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<bool> release{false};
  std::mutex usedMutex;
  std::set<int> used;
  body = [&](TTestThread& self) {
    // Takes the highest value of `running` ever seen; on a failed exchange `seen` is reloaded and
    // compared again.
    const int now = ++running;
    int seen = most;
    while (now > seen && !most.compare_exchange_weak(seen, now)) continue;  // most = max(most, now)
    {
      // Connection ids are gathered under a mutex because the worker threads insert concurrently.
      std::lock_guard lock(usedMutex);
      used.insert(self.Connection()->Id());
    }
    while (!release) QThread::msleep(5);
    // Each body still runs a NOOP after release, so a connection broken by the sharing would
    // surface as an error line.
    if (!self.Connection()->Channel().Noop()) manager->AddRequestError(self.RequestId, QStringLiteral("NOOP failed"));
    --running;
  };
  std::vector<int> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(Invoke(Account()));
  // The manager lets at most four run at once; the other four wait in the queue.
  ASSERT_TRUE(PumpUntil([&] { return running == 4; }));
  // The predicate is never true; this only pumps events for 300 ms so a fifth start would show if
  // it were allowed.
  PumpUntil([] { return false; }, 300);  // time for a fifth to start, if it could
  EXPECT_EQ(running, 4);
  EXPECT_EQ(manager->Pool().ConnectionCount(), 4);
  EXPECT_TRUE(manager->IsAccountBusy(Account()));

  release = true;
  for (const int id : ids) {
    ASSERT_TRUE(WaitOver(id)) << id;
    EXPECT_EQ(OverOf(id)->LParam, 1) << id;
    EXPECT_EQ(feedback.States[id], rsEnded) << id;
  }
  EXPECT_EQ(threads.size(), 8u);
  EXPECT_EQ(most, 4);
  // All eight ran on the same four connections (ids 1 to 4), with four LOGINs in total because
  // each connection logs in once.
  EXPECT_EQ(used, (std::set<int>{1, 2, 3, 4}));
  EXPECT_EQ(manager->Pool().ConnectionCount(), 4);
  EXPECT_EQ(ProtocolLogCount(" LOGIN "), 4);
  EXPECT_FALSE(manager->IsAccountBusy(Account()));
  EXPECT_TRUE(feedback.Boxes.empty());
}

TEST_F(RequestManagerTest, ACancelledWaitingRequestEndsWithoutAConnection) {
  std::atomic<int> started{0};
  // These four hold their connections until cancel sets the terminated flag.
  body = [&](TTestThread& self) {
    ++started;
    while (!self.Terminated()) QThread::msleep(5);
  };
  std::vector<int> holding;
  for (int i = 0; i < 4; ++i) holding.push_back(Invoke(Account()));
  ASSERT_TRUE(PumpUntil([&] { return started == 4; }));
  const int waiting = Invoke(Account());
  // Lets the manager handle the fifth request, which finds no free connection and waits.
  QCoreApplication::processEvents();

  manager->CancelAllThreads();
  ASSERT_TRUE(WaitOver(waiting, 3000));
  // The queued request fails with LParam 0 and never got a connection; it stays findable until
  // removed.
  EXPECT_EQ(OverOf(waiting)->LParam, 0);
  EXPECT_EQ(feedback.States[waiting], rsFailed);
  ASSERT_NE(manager->FindRequest(waiting), nullptr);
  EXPECT_EQ(manager->FindRequest(waiting)->ConnectionId, -1);
  for (const int id : holding) ASSERT_TRUE(WaitOver(id, 3000));
  // The holders' connections came back (cut off by the cancel): a waiting request
  // still queued would have logged in on a fifth one and run.
  PumpUntil([] { return false; }, 200);
  EXPECT_EQ(started, 4);
  EXPECT_EQ(manager->Pool().ConnectionCount(), 4);
  EXPECT_EQ(ProtocolLogCount(" LOGIN "), 4);
  EXPECT_TRUE(feedback.Boxes.empty());
  EXPECT_EQ(manager->Threads().ThreadCount(), 0);
}

TEST_F(RequestManagerTest, ARemovedWaitingRequestLeavesTheQueue) {
  std::atomic<bool> release{false};
  std::mutex ranMutex;
  std::vector<int> ran;
  // Records the request id of every thread that actually ran.
  body = [&](TTestThread& self) {
    {
      std::lock_guard lock(ranMutex);
      ran.push_back(self.RequestId);
    }
    while (!release) QThread::msleep(5);
  };
  std::vector<int> holding;
  for (int i = 0; i < 4; ++i) holding.push_back(Invoke(Account()));
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(ranMutex);
    return ran.size() == 4;
  }));
  const int removed = Invoke(Account());
  const int next = Invoke(Account());
  // Both extra requests are queued behind the four holders when `removed` is removed.
  manager->RemoveRequest(removed);  // its window went away
  release = true;
  ASSERT_TRUE(WaitOver(next));
  for (const int id : holding) ASSERT_TRUE(WaitOver(id));
  EXPECT_EQ(OverOf(next)->LParam, 1);
  // The removed request gets no RequestOver and never runs, while `next` takes the freed place and
  // succeeds.
  EXPECT_EQ(OverOf(removed), nullptr);
  std::lock_guard lock(ranMutex);
  EXPECT_EQ(std::count(ran.begin(), ran.end(), removed), 0);
  EXPECT_EQ(std::count(ran.begin(), ran.end(), next), 1);
  EXPECT_EQ(manager->Pool().ConnectionCount(), 4);
}

TEST_F(RequestManagerTest, FailedLoginsGiveTheirPlacesToTheWaitingRequests) {
  TAccountInfo wrong = Account();
  wrong.Password = ScramblePassword(QStringLiteral("nope"));
  // Four whose window went away while they logged in: nobody ends them, yet their
  // connections must come back. Then six more than the account's places.
  for (int i = 0; i < 4; ++i) manager->RemoveRequest(Invoke(wrong, true));
  std::vector<int> ids;
  // Six more failing logins than free places; they can only all end if every failed login,
  // including the removed ones, frees its place.
  for (int i = 0; i < 6; ++i) ids.push_back(Invoke(wrong, true));
  for (const int id : ids) {
    ASSERT_TRUE(WaitOver(id)) << id;
    EXPECT_EQ(OverOf(id)->LParam, 0);
  }
  // Nothing is left holding the account once all ten have failed.
  EXPECT_FALSE(manager->IsAccountBusy(wrong));
}
