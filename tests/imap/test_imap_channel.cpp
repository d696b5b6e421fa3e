// The command channel against a scripted peer: greetings, login, literals in both
// directions, tags, slow and broken connections. Each script reads as a transcript.

#include "imap/IMAPConnection.h"
#include "imap/imapsend.h"
#include "settings/EncryptIt.h"
#include "logging/AppLogging.h"
#include "support/MailFixtures.h"
#include "support/ScriptedImapServer.h"
#include "support/TempDir.h"
#include "util/ConsoleDisplay.h"
#include "util/HandOff.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace ImapScript;

namespace {

// The first lines of every conversation: greeting and capabilities.
std::vector<TStep> Greeting(const QByteArray& capabilities = "IMAP4rev1") {
  // Every script opens this way. The peer greets with an untagged OK and waits for the channel's
  // first command, tagged S1. It then sends the capability list and a tagged OK. Tags count up
  // from S1 on each channel, so the next command a script expects is S2.
  return {Send("* OK ready\r\n"), Expect("S1 CAPABILITY"),
          Send("* CAPABILITY " + capabilities + "\r\n"), Reply("OK done\r\n")};
}

// Only fills in where and how long to wait. Nothing connects until ConnectAndLogin; the timeout
// defaults to 2000 ms.
void Connect(TIMAPSend& channel, const TScriptedImapServer& server, int timeoutMs = 2000) {
  channel.Host = QString::fromLatin1(TScriptedImapServer::Host());
  channel.Port = server.Port();
  channel.Timeout = timeoutMs;
}

// A channel that is logged in to the peer (which expects the login as user "u", password "p").
std::vector<TStep> LoggedIn() {
  // The tagged OK of the login carries a CAPABILITY code, so the channel does not ask again.
  // Commands after LoggedIn therefore start at S3. Compare the row at 546, whose plain "OK in" is
  // followed by S3 CAPABILITY.
  return Greeting() + std::vector<TStep>{Expect("S2 LOGIN u p"), Reply("OK [CAPABILITY IMAP4rev1] logged in\r\n")};
}

// The credentials must match the "S2 LOGIN u p" that LoggedIn expects, or the peer fails the
// script.
bool LogIn(TIMAPSend& channel, const TScriptedImapServer& server) {
  Connect(channel, server);
  channel.UserName = "u";
  channel.Password = "p";
  return channel.ConnectAndLogin();
}

}  // namespace

TEST(Channel, LoginEscapesCredentialsMasksThePasswordAndRereadsCapabilities) {
  TTempDir dir;
  TLogConfig config;
  config.IMAPLog = 2;  // everything the channel logs
  TAppLogging logging(dir.Path(), config);

  // The user "j d" is quoted because of its space. In the password p\a"ss w, the backslash and the
  // quote are each escaped with a backslash inside a quoted string.
  TScriptedImapServer server(Greeting("IMAP4rev1 AUTH=PLAIN") + std::vector<TStep>{
      Expect("S2 LOGIN \"j d\" \"p\\\\a\\\"ss w\""),
      Reply("OK [CAPABILITY IMAP4rev1 QUOTA NAMESPACE] logged in\r\n")});
  TIMAPSend channel;
  Connect(channel, server);
  channel.UserName = "j d";
  channel.Password = "p\\a\"ss w";
  // The peer's failure text explains which step of the script went wrong.
  ASSERT_TRUE(channel.ConnectAndLogin()) << server.Failure().toStdString();
  EXPECT_EQ(channel.LastError(), 0);
  // Capabilities are looked up regardless of case: "quota" finds the server's "QUOTA" and returns
  // the server's spelling.
  EXPECT_EQ(channel.FindCapability("quota"), QByteArray("QUOTA"));
  EXPECT_EQ(channel.FindCapability("NAMESPACE"), QByteArray("NAMESPACE"));
  EXPECT_TRUE(channel.FindCapability("AUTH").isEmpty());  // the list after login replaces the first
  EXPECT_TRUE(channel.Password.isEmpty());                  // forgotten once used
  EXPECT_TRUE(server.WaitFinished());
  EXPECT_TRUE(server.Passed()) << server.Failure().toStdString();

  TAppLogging::FlushLog();
  const QByteArray log = TTempDir::Read(logging.LogFilePath());
  // The user name is logged as sent, but the password is replaced by a placeholder. The two checks
  // below make sure no piece of the password appears either, escaped or plain.
  EXPECT_TRUE(log.contains("C: S2 LOGIN \"j d\" <password>\r\n"));
  EXPECT_FALSE(log.contains("p\\a"));
  EXPECT_FALSE(log.contains("ss w"));
}

TEST(Channel, EightBitPasswordGoesAsALiteralAfterTheContinuation) {
  TTempDir dir;
  TLogConfig config;
  config.IMAPLog = 2;
  TAppLogging logging(dir.Path(), config);
  // The password is seven bytes: two ASCII letters, two two-byte UTF-8 sequences and a final ASCII
  // letter. That is why the script expects {7}.
  const QByteArray password = "gr\xc3\xbc\xc3\x9f" "e";  // "grüße"
  // 8-bit bytes cannot go in a quoted string, so the login uses a synchronizing literal. The peer
  // sends "+", reads exactly the seven bytes, then reads the empty rest of the command line, which
  // Expect("") stands for.
  TScriptedImapServer server(Greeting() + std::vector<TStep>{
      Expect("S2 LOGIN u {7}"), Send("+ go on\r\n"), ExpectBytes(password), Expect(""),
      Send("* CAPABILITY IMAP4rev1 QUOTA\r\n"), Reply("OK welcome\r\n")});
  TIMAPSend channel;
  Connect(channel, server);
  channel.UserName = "u";
  channel.Password = password;
  const bool ok = channel.ConnectAndLogin();
  // The peer is allowed to finish its script before the assertion prints its failure text. Whether
  // it finished is not checked.
  [[maybe_unused]] const bool finished = server.WaitFinished(3000);
  ASSERT_TRUE(ok) << server.Failure().toStdString() << " " << channel.TaggedLine.toStdString() << " "
                  << channel.LastErrorText().toStdString();
  EXPECT_FALSE(channel.FindCapability("QUOTA").isEmpty());  // asked again after the login
  TAppLogging::FlushLog();
  const QByteArray log = TTempDir::Read(logging.LogFilePath());
  // The literal's bytes must not reach the log, even though they went over the wire unquoted.
  EXPECT_FALSE(log.contains("gr\xc3\xbc"));
}

TEST(Channel, LoginDisabledWithoutTlsSendsNoLogin) {
  struct Row {
    const char* name;
    QByteArray capabilities;
    bool refused;  // no LOGIN is sent
  };
  const Row rows[] = {
      {"LOGINDISABLED", "IMAP4rev1 STARTTLS LOGINDISABLED", true},
      {"in lower case", "imap4rev1 logindisabled", true},
      {"not announced", "IMAP4rev1 STARTTLS", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A refused row expects the channel to close without sending anything more. An accepted row
    // sees LOGIN and then S3 CAPABILITY, because "OK in" carries no capability code.
    const std::vector<TStep> login = row.refused
                                         ? std::vector<TStep>{ExpectClose(3000)}
                                         : std::vector<TStep>{Expect("S2 LOGIN u p"), Reply("OK in\r\n"),
                                                              Expect("S3 CAPABILITY"), Reply("OK\r\n")};
    TScriptedImapServer server(Greeting(row.capabilities) + login);
    TIMAPSend channel;
    EXPECT_EQ(LogIn(channel, server), !row.refused);
    EXPECT_EQ(channel.LastError(), 0);  // the server answered: not a connection failure
    // The refusal's fixed explanation is the only error text; an accepted login leaves it empty.
    EXPECT_EQ(channel.LastErrorText(), row.refused ? TIMAPSend::kLoginDisabledText : QString());
    // The password is dropped whether or not it was sent.
    EXPECT_TRUE(channel.Password.isEmpty());
    channel.Close();
    ASSERT_TRUE(server.WaitFinished());
    EXPECT_TRUE(server.Passed()) << server.Failure().toStdString();
    // Counting on the raw received bytes proves no LOGIN reached the wire in the refused rows.
    EXPECT_EQ(server.ReceivedBytes().contains("LOGIN"), !row.refused);
  }
}

TEST(Channel, GreetingsDecideWhetherToLogIn) {
  {
    SCOPED_TRACE("BYE: nothing is sent");
    // After BYE the channel must close without writing a byte, and LastError stays 0 because the
    // server did answer.
    TScriptedImapServer server({Send("* BYE too busy\r\n"), ExpectClose(3000)});
    TIMAPSend channel;
    Connect(channel, server);
    EXPECT_FALSE(channel.ConnectAndLogin());
    EXPECT_EQ(channel.LastError(), 0);  // the server answered: not a connection failure
    EXPECT_TRUE(server.WaitFinished());
    EXPECT_TRUE(server.Passed()) << server.Failure().toStdString();
    EXPECT_TRUE(server.ReceivedBytes().isEmpty());
  }
  {
    SCOPED_TRACE("PREAUTH: logged in without LOGIN");
    // PREAUTH skips LOGIN, but the capabilities are still asked for, as S1.
    TScriptedImapServer server({Send("* PREAUTH welcome back\r\n"), Expect("S1 CAPABILITY"),
                                Send("* CAPABILITY IMAP4rev1\r\n"), Reply("OK\r\n"), ExpectClose(3000)});
    TIMAPSend channel;
    Connect(channel, server);
    channel.UserName = "u";
    channel.Password = "p";
    EXPECT_TRUE(channel.ConnectAndLogin());
    EXPECT_TRUE(channel.WasPreauthenticated());
    // Even an unused password is forgotten.
    EXPECT_TRUE(channel.Password.isEmpty());
    channel.Close();
    EXPECT_TRUE(server.WaitFinished());
    EXPECT_TRUE(server.Passed()) << server.Failure().toStdString();
  }
  {
    SCOPED_TRACE("no IMAP4rev1: no LOGIN");
    // A server without IMAP4rev1 in its list gets no LOGIN at all.
    TScriptedImapServer server(Greeting("IMAP2") + std::vector<TStep>{ExpectClose(3000)});
    TIMAPSend channel;
    Connect(channel, server);
    EXPECT_FALSE(channel.ConnectAndLogin());
    EXPECT_EQ(channel.LastError(), 0);
    EXPECT_TRUE(server.WaitFinished());
    EXPECT_TRUE(server.Passed()) << server.Failure().toStdString();
  }
  {
    SCOPED_TRACE("refused login keeps the difference from a lost connection");
    // ExpectPrefix accepts any LOGIN line. Reply sends the tagged answer, so TaggedLine keeps the
    // whole line with its tag S2, while LastError stays 0.
    TScriptedImapServer server(Greeting() + std::vector<TStep>{ExpectPrefix("S2 LOGIN"),
                                                             Reply("NO [AUTHENTICATIONFAILED] nope\r\n")});
    TIMAPSend channel;
    Connect(channel, server);
    EXPECT_FALSE(channel.ConnectAndLogin());
    EXPECT_EQ(channel.LastError(), 0);
    EXPECT_EQ(channel.TaggedLine, QByteArray("S2 NO [AUTHENTICATIONFAILED] nope"));
  }
}

TEST(Channel, AGreetingThatIsNoWelcomeFailsTheLoginWithWhatTheServerSaid) {
  struct TRow {
    const char* name;
    QByteArray greeting;
    QString reason;
  };
  // Each row pairs a greeting with the exact reason the channel reports. "* OKAY" is no OK
  // greeting, because OK must stand on its own.
  const std::vector<TRow> rows = {
      {"BYE", "* BYE too busy\r\n", QStringLiteral("The server turned the connection away: * BYE too busy")},
      {"NO", "* NO [UNAVAILABLE] maintenance\r\n",
       QStringLiteral("The server turned the connection away: * NO [UNAVAILABLE] maintenance")},
      {"garbage", "SSH-2.0-OpenSSH_9.2\r\n",
       QStringLiteral("The server's greeting is no IMAP greeting: SSH-2.0-OpenSSH_9.2")},
      {"an OK glued to more", "* OKAY\r\n", QStringLiteral("The server's greeting is no IMAP greeting: * OKAY")},
      {"control bytes", QByteArray("* BYE a\x01\x1b[2Jb\r\n"),
       QStringLiteral("The server turned the connection away: * BYE a??[2Jb")},
      {"a very long line", "* BYE " + QByteArray(300, 'x') + "\r\n",
       QStringLiteral("The server turned the connection away: * BYE ") + QString(194, u'x') + QStringLiteral("...")},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TScriptedImapServer server({Send(row.greeting), ExpectClose(3000)});
    TIMAPSend channel;
    Connect(channel, server);
    channel.UserName = "u";
    channel.Password = "p";
    EXPECT_FALSE(channel.ConnectAndLogin());
    EXPECT_EQ(channel.LastError(), 0);  // refused by the server: its reason, not a lost connection
    EXPECT_EQ(channel.LastErrorText(), row.reason);
    EXPECT_TRUE(channel.Password.isEmpty());
    EXPECT_TRUE(server.WaitFinished());
    EXPECT_TRUE(server.Passed()) << server.Failure().toStdString();
    // Whatever the greeting, nothing is sent back, not even a LOGOUT.
    EXPECT_TRUE(server.ReceivedBytes().isEmpty());
  }
}

TEST(Channel, LiteralsAreReadAsTheirOwnElementsAndJoinedOnRequest) {
  // Four responses come in one send. They are a five-byte literal, an empty literal, a LIST whose
  // "{abc}" is no announcement (not digits), and a FETCH whose two-byte literal is itself a CRLF,
  // followed by a second literal.
  TScriptedImapServer server(LoggedIn() + std::vector<TStep>{
      Expect("S3 FETCH 1 BODY[]"),
      Send("* 1 FETCH (BODY[] {5}\r\nhello)\r\n* 2 FETCH (BODY[] {0}\r\n)\r\n"
           "* LIST () \"/\" {abc}\r\n* 3 FETCH (X {2}\r\n\r\n Y {3}\r\nabc)\r\n"),
      Reply("OK done\r\n")});
  TIMAPSend channel;
  ASSERT_TRUE(LogIn(channel, server)) << server.Failure().toStdString();
  EXPECT_EQ(channel.SendCommand("FETCH 1 BODY[]"), QByteArray("OK"));
  // Each literal is an element of its own. The text after a literal, up to the next CRLF, starts a
  // new element, and "{abc}" stays part of its line.
  const QList<QByteArray> expected = {"* 1 FETCH (BODY[] {5}", "hello", ")",  "* 2 FETCH (BODY[] {0}", "",
                                      ")", "* LIST () \"/\" {abc}", "* 3 FETCH (X {2}", "\r\n", " Y {3}",
                                      "abc", ")"};
  EXPECT_EQ(channel.ReplyLines, expected);

  // WireResponses rejoins each announcement with its literal by CRLF, which gives back one string
  // per response as it came: four here.
  const QList<QByteArray> wire = channel.WireResponses();
  ASSERT_EQ(wire.size(), 4);
  EXPECT_EQ(wire[0], QByteArray("* 1 FETCH (BODY[] {5}\r\nhello)"));
  EXPECT_EQ(wire[3], QByteArray("* 3 FETCH (X {2}\r\n\r\n Y {3}\r\nabc)"));

  // JoinLiterals rewrites ReplyLines in place. "{5}" is replaced by "hello" and joined with the
  // ")" that followed, and an empty literal leaves "BODY[] )".
  channel.JoinLiterals();
  EXPECT_EQ(channel.ReplyLines.first(), QByteArray("* 1 FETCH (BODY[] hello)"));
  EXPECT_EQ(channel.ReplyLines[1], QByteArray("* 2 FETCH (BODY[] )"));
  EXPECT_EQ(channel.ReplyLines[2], QByteArray("* LIST () \"/\" {abc}"));
}

TEST(Channel, ALiteralOverTheCapEndsTheConnection) {
  // The announced size is over the channel's cap. The peer then waits until the channel closes, so
  // only the channel itself can end the exchange.
  TScriptedImapServer server(LoggedIn() + std::vector<TStep>{
      Expect("S3 FETCH 1 BODY[]"), Send("* 1 FETCH (BODY[] {99999999999}\r\n"), StallUntilClose(5000)});
  TIMAPSend channel;
  ASSERT_TRUE(LogIn(channel, server));
  EXPECT_TRUE(channel.SendCommand("FETCH 1 BODY[]").isEmpty());
  // The error names a protocol violation rather than a timeout, and the connection is closed
  // instead of skipping the literal.
  EXPECT_EQ(channel.LastError(), TIMAPSend::kProtocolViolation);
  EXPECT_FALSE(channel.IsConnected());
  EXPECT_TRUE(server.WaitFinished());
}

TEST(Channel, OnlyTheWholeTagCompletesACommand) {
  std::vector<TStep> script = LoggedIn();
  // Nine NOOPs bring the tag counter from S3 to S11, so the next command is S12.
  for (int tag = 3; tag <= 11; ++tag)
    script = script + std::vector<TStep>{Expect("S" + QByteArray::number(tag) + " NOOP"), Reply("OK\r\n")};
  // "S1" is a prefix of "S12". A line tagged S1 must not complete S12, and it ends up in
  // ReplyLines as an ordinary line.
  script = script + std::vector<TStep>{Expect("S12 NOOP"), Send("S1 OK not yours\r\nS12 NO really\r\n")};
  TScriptedImapServer server(script);
  TIMAPSend channel;
  ASSERT_TRUE(LogIn(channel, server));
  for (int i = 3; i <= 11; ++i) ASSERT_TRUE(channel.Noop());
  EXPECT_EQ(channel.SendCommand("NOOP"), QByteArray("NO"));
  EXPECT_EQ(channel.ReplyLines, QList<QByteArray>{"S1 OK not yours"});
}

TEST(Channel, SlowRepliesSucceedAndSilentOnesTimeOut) {
  // Trickle sends 4 bytes every 120 ms. The 40-byte reply takes ten chunks, about 1.2 s, which is
  // longer than the 700 ms timeout, while no single gap is.
  TScriptedImapServer server(LoggedIn() + std::vector<TStep>{
      Expect("S3 NOOP"), Trickle("* 3 EXISTS\r\n* 1 RECENT\r\nS3 OK trickled\r\n", 4, 120),
      Expect("S4 NOOP"), Stall(3000)});
  TIMAPSend channel;
  ASSERT_TRUE(LogIn(channel, server));
  // The timeout is set after the login so that the login itself runs with the default.
  channel.Timeout = 700;  // each arrival within 700 ms, the whole reply takes longer
  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(channel.SendCommand("NOOP"), QByteArray("OK"));
  EXPECT_GT(timer.elapsed(), 700);
  // Only the two untagged lines are reply lines; the tagged line is kept apart.
  EXPECT_EQ(channel.ReplyLines.size(), 2);

  timer.restart();
  // The peer stalls for 3 s, so the 700 ms timeout must end the command well before that.
  EXPECT_TRUE(channel.SendCommand("NOOP").isEmpty());
  EXPECT_NE(channel.LastError(), 0);
  EXPECT_LT(timer.elapsed(), 2000);
}

TEST(Channel, AReplyDribbledOutTimesOutButALiteralAtASteadyRateDoesNot) {
  // The timeout is 200 ms: each arrival comes in time in every row, but a line or a
  // literal's chunk must be done within ten timeouts (2 s).
  const QByteArray big(768 * 1024, 'm');
  struct TRow {
    const char* name;
    QByteArray reply;  // what the server sends after "S3 NOOP"
    qsizetype chunk;
    int delayMs;
    bool completes;
  };
  // The first two rows need about 8 s and 9 s at one byte every 150 ms. Each therefore passes the
  // 2 s bound and fails between 1.9 s and 4 s. The big literal needs 24 chunks at 120 ms, about
  // 2.9 s, yet completes.
  const std::vector<TRow> rows = {
      {"a line a byte every 150 ms", "* 1 EXISTS and this line never seems to end at all\r\nS3 OK done\r\n", 1, 150,
       false},
      {"a literal a byte every 150 ms", "* 1 FETCH (BODY[] {60}\r\n" + QByteArray(60, 'x') + ")\r\nS3 OK done\r\n",
       1, 150, false},
      {"a big literal in 32 KiB every 120 ms",
       "* 1 FETCH (BODY[] {" + QByteArray::number(big.size()) + "}\r\n" + big + ")\r\nS3 OK done\r\n", 32 * 1024,
       120, true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TScriptedImapServer server(LoggedIn() + std::vector<TStep>{Expect("S3 NOOP"), Trickle(row.reply, row.chunk, row.delayMs)});
    TIMAPSend channel;
    ASSERT_TRUE(LogIn(channel, server));
    channel.Timeout = 200;
    QElapsedTimer timer;
    timer.start();
    const QByteArray status = channel.SendCommand("NOOP");
    if (row.completes) {
      EXPECT_EQ(status, QByteArray("OK")) << channel.LastErrorText().toStdString();
      EXPECT_GT(timer.elapsed(), 2000);  // longer than one line's bound, yet steady
      ASSERT_EQ(channel.ReplyLines.size(), 3);
      // The literal is element 1, between the announcement line and the closing ")".
      EXPECT_EQ(channel.ReplyLines[1], big);
    } else {
      EXPECT_TRUE(status.isEmpty());
      // The error is the socket's timeout code, and its text names the lack of progress.
      EXPECT_EQ(channel.LastError(), static_cast<int>(TSocketError::Timeout));
      EXPECT_TRUE(channel.LastErrorText().contains(QStringLiteral("too little progress")))
          << channel.LastErrorText().toStdString();
      EXPECT_GE(timer.elapsed(), 1900);
      EXPECT_LT(timer.elapsed(), 4000);
    }
    // The channel is closed so that the next row starts with a new connection.
    channel.Close();
  }
}

TEST(Channel, AResetInTheMiddleOfALiteralLeavesNoStatusAndAnError) {
  // Ten of the hundred announced bytes arrive, then the connection is reset.
  TScriptedImapServer server(LoggedIn() + std::vector<TStep>{
      Expect("S3 FETCH 1 BODY[]"), Send("* 1 FETCH (BODY[] {100}\r\n0123456789"), Stall(100), Reset()});
  TIMAPSend channel;
  ASSERT_TRUE(LogIn(channel, server));
  EXPECT_TRUE(channel.SendCommand("FETCH 1 BODY[]").isEmpty());
  EXPECT_NE(channel.LastError(), 0);
  // No tagged line arrived, so TaggedLine stays empty. The announcement already read stays in
  // ReplyLines.
  EXPECT_TRUE(channel.TaggedLine.isEmpty());
  EXPECT_EQ(channel.ReplyLines.first(), QByteArray("* 1 FETCH (BODY[] {100}"));
}

TEST(Channel, AppendSendsItsDataOnlyAfterTheContinuation) {
  // The literal {11} is "Hi", CRLF, "there", CRLF. The parts are joined with CRLF, and each line
  // ends with one. The first APPEND is answered NO before any "+", and the second gets "+" before
  // its data.
  TScriptedImapServer server(LoggedIn() + std::vector<TStep>{
      Expect("S3 APPEND INBOX {11}"), Reply("NO [OVERQUOTA] no room\r\n"), Expect("S4 APPEND INBOX {11}"),
      Send("+ Ready\r\n"), ExpectBytes("Hi\r\nthere\r\n"), Expect(""), Reply("OK [APPENDUID 7 42] done\r\n"),
      ExpectClose(3000)});
  TIMAPSend channel;
  ASSERT_TRUE(LogIn(channel, server));
  const TImapCommand append = TImapCommand("APPEND").Arg("INBOX");
  // With the server's NO instead of a continuation, the channel returns the status without writing
  // the literal.
  EXPECT_EQ(channel.SendCommandWithLiteral(append, {"Hi", "there"}), QByteArray("NO"));
  EXPECT_EQ(channel.SendCommandWithLiteral(append, {"Hi", "there"}), QByteArray("OK"));
  channel.Close();
  ASSERT_TRUE(server.WaitFinished());
  EXPECT_TRUE(server.Passed()) << server.Failure().toStdString();
  // The refused command's data never reached the wire.
  EXPECT_EQ(server.ReceivedBytes().count("Hi\r\nthere"), 1);
}

TEST(Channel, ArgumentsThatCouldSmuggleACommandAreNeverSent) {
  // The peer expects S5 SELECT. The two refused commands below each use a tag (S3 and S4),
  // although neither is sent.
  TScriptedImapServer server(LoggedIn() + std::vector<TStep>{Expect("S5 SELECT \"a\\\"b\""),
                                                           Reply("OK\r\n"), ExpectClose(3000)});
  TIMAPSend channel;
  ASSERT_TRUE(LogIn(channel, server));
  // A NUL inside an argument makes the channel answer BAD itself, without sending.
  EXPECT_EQ(channel.SendCommand(TImapCommand("SELECT").Arg(QByteArray("a\0b", 3))), QByteArray("BAD"));
  // A CRLF in the command text would start a second command, so the channel answers BAD here too.
  EXPECT_EQ(channel.SendCommand("NOOP\r\nS9 DELETE INBOX"), QByteArray("BAD"));
  // The quote in the mailbox name is escaped inside a quoted string, as the script expects.
  EXPECT_TRUE(channel.SelectMailbox("a\"b"));
  channel.Close();
  ASSERT_TRUE(server.WaitFinished());
  EXPECT_TRUE(server.Passed()) << server.Failure().toStdString();
}

TEST(Channel, ExamineAndSearchReadTheirNumbers) {
  TScriptedImapServer server(LoggedIn() + std::vector<TStep>{
      Expect("S3 SELECT Archive"),
      Send("* FLAGS (\\Seen)\r\n* 172 EXISTS\r\n* OK [UIDVALIDITY 3857529045] UIDs valid\r\n"
           "* OK [UIDNEXT 4392] Predicted next UID\r\n"),
      Reply("OK [READ-WRITE] SELECT completed\r\n"), Expect("S4 UID SEARCH ALL"),
      Send("* SEARCH 4 17 4294967295 x 99\r\n"), Reply("OK\r\n"), Expect("S5 SEARCH UNSEEN"),
      Send("* SEARCH\r\n"), Reply("OK\r\n"), Expect("S6 SELECT Gone"), Reply("NO no such mailbox\r\n")});
  TIMAPSend channel;
  ASSERT_TRUE(LogIn(channel, server));
  // SELECT reads the count from EXISTS and the UID values from the untagged OK codes. Without
  // HIGHESTMODSEQ that value stays 0.
  ASSERT_TRUE(channel.SelectMailbox("Archive"));
  EXPECT_EQ(channel.SelectedCount, 172u);
  EXPECT_EQ(channel.SelectedUidValidity, 3857529045u);
  EXPECT_EQ(channel.SelectedUidNext, 4392u);
  EXPECT_EQ(channel.SelectedHighestModSeq, 0u);

  std::vector<quint32> found;
  // With UseUid the search goes out as UID SEARCH. The token "x" in the reply is skipped, the
  // order is kept, and the largest quint32 is accepted.
  channel.UseUid = true;
  EXPECT_TRUE(channel.Search(TImapCommand("ALL"), found));
  EXPECT_EQ(found, (std::vector<quint32>{4, 17, 4294967295u, 99}));
  channel.UseUid = false;
  EXPECT_TRUE(channel.Search(TImapCommand("UNSEEN"), found));
  EXPECT_TRUE(found.empty());

  // A refused SELECT still records the name asked for, but its count is reset to 0.
  EXPECT_FALSE(channel.SelectMailbox("Gone"));
  EXPECT_EQ(channel.SelectedMailbox, QByteArray("Gone"));
  EXPECT_EQ(channel.SelectedCount, 0u);
}

TEST(Channel, ASelectWhoseNumbersCannotBeBelievedFails) {
  struct Row {
    const char* name;
    QByteArray untagged;
    bool ok;
    quint32 count;
    const char* reason;  // a part of LastErrorText for a refusal
  };
  const Row rows[] = {
      {"a count that does not fit", "* 4294967296 EXISTS\r\n* OK [UIDVALIDITY 9] x\r\n", false, 0, "4294967296"},
      {"a count of 20 digits", "* 18446744073709551617 EXISTS\r\n", false, 0, "18446744073709551617"},
      {"a count no mailbox holds", "* 3 EXISTS\r\n* 50000001 EXISTS\r\n", false, 0, "50000001"},
      {"UIDVALIDITY 0", "* 3 EXISTS\r\n* OK [UIDVALIDITY 0] x\r\n", false, 0, "UIDVALIDITY"},
      {"the largest count believed", "* 50000000 EXISTS\r\n* OK [UIDVALIDITY 9] x\r\n", true, 50000000, ""},
  };
  std::vector<TStep> script = LoggedIn();
  int tag = 3;
  // Each row is one SELECT, tagged from S3 upward.
  for (const Row& row : rows)
    script = script + std::vector<TStep>{Expect("S" + QByteArray::number(tag++) + " SELECT Box"), Send(row.untagged),
                                         Reply("OK [READ-WRITE] SELECT completed\r\n")};
  TScriptedImapServer server(script + std::vector<TStep>{ExpectClose(3000)});
  TIMAPSend channel;
  ASSERT_TRUE(LogIn(channel, server));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(channel.SelectMailbox("Box"), row.ok);
    EXPECT_EQ(channel.LastError(), 0);  // the server answered; its answer was refused
    EXPECT_EQ(channel.SelectedCount, row.count);
    // UIDVALIDITY 9 is kept only when the SELECT is believed. A refused one leaves 0.
    EXPECT_EQ(channel.SelectedUidValidity, row.ok ? 9u : 0u);
    // The reason names the value that was refused. The empty reason of the accepted row is
    // contained in any text.
    EXPECT_TRUE(channel.LastErrorText().contains(QLatin1String(row.reason))) << channel.LastErrorText().toStdString();
  }
  channel.Close();
  ASSERT_TRUE(server.WaitFinished());
  EXPECT_TRUE(server.Passed()) << server.Failure().toStdString();
}

TEST(Channel, ExtendedSearchAndModSequencesWhereTheServerHasThem) {
  // CONDSTORE and ESEARCH come from the capability code of the login's OK. They make SELECT ask
  // for CONDSTORE and make searches use RETURN (ALL).
  TScriptedImapServer server(Greeting() + std::vector<TStep>{
      Expect("S2 LOGIN u p"), Reply("OK [CAPABILITY IMAP4rev1 ESEARCH CONDSTORE] logged in\r\n"),
      Expect("S3 SELECT INBOX (CONDSTORE)"), Send("* 5 EXISTS\r\n* OK [HIGHESTMODSEQ 715194045007] Highest\r\n"),
      Reply("OK\r\n"),
      Expect("S4 UID SEARCH RETURN (ALL) UID 1:*"), Send("* ESEARCH (TAG \"S4\") UID ALL 3:5,9,12:11\r\n"),
      Reply("OK\r\n"), Expect("S5 UID SEARCH RETURN (ALL) DELETED"), Send("* ESEARCH (TAG \"S5\") UID\r\n"),
      Reply("OK\r\n"), Expect("S6 UID SEARCH RETURN (ALL) SEEN"),
      Send("* ESEARCH (TAG \"S6\") UID ALL 1:4294967295\r\n"), Reply("OK\r\n"),
      Expect("S7 UID SEARCH RETURN (ALL) FLAGGED"), Send("* ESEARCH (TAG \"S7\") UID ALL 1:*\r\n"),
      Reply("OK\r\n")});
  TIMAPSend channel;
  ASSERT_TRUE(LogIn(channel, server));
  ASSERT_TRUE(channel.SelectMailbox("INBOX"));
  EXPECT_EQ(channel.SelectedHighestModSeq, 715194045007u);
  channel.UseUid = true;
  std::vector<quint32> found;
  EXPECT_TRUE(channel.Search(TImapCommand("UID 1:*"), found));
  // "3:5,9,12:11" expands in written order, and the reversed range gives 12 then 11.
  EXPECT_EQ(found, (std::vector<quint32>{3, 4, 5, 9, 12, 11}));
  // An ESEARCH with no ALL part means nothing was found.
  EXPECT_TRUE(channel.Search(TImapCommand("DELETED"), found));
  EXPECT_TRUE(found.empty());
  // Four billion numbers for five messages, or a "*", fail the search instead of expanding.
  EXPECT_FALSE(channel.Search(TImapCommand("SEEN"), found));
  EXPECT_FALSE(channel.Search(TImapCommand("FLAGGED"), found));
  EXPECT_EQ(channel.LastError(), 0);  // a bad answer, not a lost connection
  channel.Close();
  ASSERT_TRUE(server.WaitFinished());
  EXPECT_TRUE(server.Passed()) << server.Failure().toStdString();
}

TEST(Channel, ExamineAndSearchGoOutTogetherAndASearchBehindARefusedExamineCountsForNothing) {
  // The peer reads both commands before it answers either: nothing waited in between.
  TScriptedImapServer server(LoggedIn() + std::vector<TStep>{
      Expect("S3 EXAMINE \"Work \\\"Q1\\\"\""), Expect("S4 UID SEARCH LARGER 10"),
      Send("* 2 EXISTS\r\n* OK [UIDVALIDITY 5] x\r\nS3 OK [READ-ONLY] done\r\n* 7 EXISTS\r\n* SEARCH 2 9\r\nS4 OK done\r\n"),
      Expect("S5 EXAMINE Gone"), Expect("S6 UID SEARCH LARGER 10"),
      // A server that searched the mailbox selected before must not be believed.
      Send("S5 NO [NONEXISTENT] no such mailbox\r\n* SEARCH 1\r\nS6 OK done\r\n"),
      // A synchronizing literal needs the server's "+": the commands go one by one.
      Expect("S7 EXAMINE Box"), Send("* 1 EXISTS\r\n* OK [UIDVALIDITY 5] x\r\n"), Reply("OK done\r\n"),
      Expect("S8 UID SEARCH CHARSET UTF-8 SUBJECT {2}"), Send("+ go\r\n"), ExpectRaw(4), Send("* SEARCH 1\r\n"),
      Reply("OK done\r\n"), Expect("S9 EXAMINE Box"), Reset()});
  TIMAPSend channel;
  ASSERT_TRUE(LogIn(channel, server));
  std::vector<quint32> found;
  bool selected = false;
  // The peer reads S3 and S4 before answering either. The mailbox name's quotes are escaped, and
  // "* 7 EXISTS" between the two tagged lines does not replace the count of 2.
  EXPECT_TRUE(channel.ExamineAndSearch("Work \"Q1\"", TImapCommand("LARGER 10"), found, selected));
  EXPECT_TRUE(selected);
  EXPECT_EQ(channel.SelectedCount, 2u);
  EXPECT_EQ(found, (std::vector<quint32>{2, 9}));
  // The search's "* SEARCH 1" arrives after a NO to the EXAMINE, so it is discarded and found is
  // cleared.
  EXPECT_FALSE(channel.ExamineAndSearch("Gone", TImapCommand("LARGER 10"), found, selected));
  EXPECT_FALSE(selected);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(channel.LastError(), 0);
  // The two-byte UTF-8 argument needs a literal. The peer reads it with ExpectRaw(4): two bytes
  // plus the CRLF ending the command.
  TImapCommand nonAscii("CHARSET UTF-8 SUBJECT");
  nonAscii.Arg("\xc3\xa9");
  EXPECT_TRUE(channel.ExamineAndSearch("Box", nonAscii, found, selected));
  EXPECT_EQ(found, (std::vector<quint32>{1}));
  // A lost connection: neither counts, and the error says so.
  EXPECT_FALSE(channel.ExamineAndSearch("Box", TImapCommand("ALL"), found, selected));
  EXPECT_FALSE(selected);
  EXPECT_NE(channel.LastError(), 0);
  ASSERT_TRUE(server.WaitFinished());
  EXPECT_TRUE(server.Passed()) << server.Failure().toStdString();
}

TEST(Connection, TheProbeOfASilentPeerGivesUpWithinASecond) {
  TScriptedImapServer server(LoggedIn() + std::vector<TStep>{Expect("S3 NOOP"), Stall(5000)});
  TConnectionContext context;
  // The probe keeps its own short limit and does not use this one.
  context.TimeoutMs = 10000;  // the probe does not wait this long
  TIMAPConnection connection(1, context);
  TAccountInfo account = ScriptedAccount(server.Port());
  // The boolean argument is passed as in every call to Reconnect here. The handle is waited on
  // before LoggedIn is read.
  TLoginHandle login = connection.Reconnect(account, true);
  ASSERT_TRUE(login);
  ASSERT_TRUE(login->WaitFor(5000));
  ASSERT_TRUE(connection.LoggedIn()) << server.Failure().toStdString();

  QElapsedTimer timer;
  timer.start();
  // The peer stalls on the probe's NOOP, so the probe must give up within 1.8 s.
  EXPECT_FALSE(connection.amIConnected());
  EXPECT_LT(timer.elapsed(), 1800);
}

namespace {

// The outcomes the logins of a connection post, as the request manager would receive them.
class TLoginOutcomes {
 public:
  TLoginOutcomes() { HandOff::Install(); }

  // Logs `connection` in to `account` and waits for the outcome it posts.
  std::optional<TLoginInfo> Login(TIMAPConnection& connection, TAccountInfo& account) {
    // Outcomes are counted before the login so that only a new one counts. A null handle skips the
    // wait and goes straight to polling. The event loop is run in 20 ms slices for up to 10 s, and
    // either wait running out gives nullopt.
    const size_t before = mOutcomes.size();
    TLoginHandle handle = connection.Reconnect(account, true);
    if (handle && !handle->WaitFor(10000)) return std::nullopt;
    QElapsedTimer timer;
    timer.start();
    while (mOutcomes.size() == before && timer.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (mOutcomes.size() == before) return std::nullopt;
    return mOutcomes.back();
  }

  // The receiver and the accounts belong to this object, so the context must not outlive it.
  TConnectionContext Context(TDisplay* display) {
    TConnectionContext context;
    context.LoginTarget = &mReceiver;
    context.Accounts = &Accounts;
    context.Display = display;
    context.TimeoutMs = 3000;
    return context;
  }

  TAccounts Accounts;

 private:
  std::vector<TLoginInfo> mOutcomes;
  // Only LoginOver messages are kept, each unpacked into its TLoginInfo. Others are ignored.
  TAppMessageReceiver mReceiver{[this](const TAppMessage& m) {
    if (m.Message == AppMsg::LoginOver) mOutcomes.push_back(m.Payload.value<TLoginInfo>());
  }};
};

// A password prompt that answers from a script: OK or Cancel, with whatever was typed.
class TPromptStub : public TConsoleDisplay {
 public:
  TPromptStub() : TConsoleDisplay(stderr) {}
  TPasswordAnswer Answer;
  // Asked counts the prompts, so a test can check that none was skipped or repeated.
  int Asked = 0;
  TPasswordAnswer AskPassword(const QString&) override {
    ++Asked;
    return Answer;
  }
};

// The scripted account with its password neither saved nor typed yet.
TAccountInfo AccountWithoutPassword(quint16 port) {
  // Without a saved or typed password, a login has to ask through the display.
  TAccountInfo account = ScriptedAccount(port);
  account.SavePassword = false;
  account.Password.clear();
  return account;
}

}  // namespace

TEST(Connection, ARefusalTheProgramCanExplainCarriesItsReason) {
  TScriptedImapServer server(Greeting("IMAP4rev1 LOGINDISABLED") + std::vector<TStep>{ExpectClose(3000)});
  TLoginOutcomes outcomes;
  // No display is given; the refusal comes before any password is needed.
  TIMAPConnection connection(1, outcomes.Context(nullptr));
  TAccountInfo account = ScriptedAccount(server.Port());
  const auto outcome = outcomes.Login(connection, account);
  ASSERT_TRUE(outcome);
  // LOGINDISABLED becomes a refused outcome carrying the channel's explanation, and no LOGIN is
  // written.
  EXPECT_EQ(outcome->Outcome, loginRefused);
  EXPECT_EQ(outcome->Reason, TIMAPSend::kLoginDisabledText);
  EXPECT_FALSE(connection.LoggedIn());
  ASSERT_TRUE(server.WaitFinished());
  EXPECT_TRUE(server.Passed()) << server.Failure().toStdString();
  EXPECT_FALSE(server.ReceivedBytes().contains("LOGIN"));
}

TEST(Connection, CancellingThePasswordPromptEndsTheLoginAndKeepsNothing) {
  struct Row {
    const char* name;
    TPasswordAnswer answer;
  };
  // The answer's fields are the typed text, the Save choice and OK. Both rows cancel, the second
  // after typing and ticking Save.
  const Row rows[] = {
      {"cancelled with the field empty", {QString(), false, false}},
      {"cancelled with a password typed and Save ticked", {QStringLiteral("p"), true, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The peer would accept the login; what matters is that none arrives until the
    // prompt is answered with OK.
    TScriptedImapServer server(LoggedIn() + std::vector<TStep>{ExpectClose(3000)});
    TLoginOutcomes outcomes;
    TPromptStub prompt;
    prompt.Answer = row.answer;
    TAccountInfo account = AccountWithoutPassword(server.Port());
    TIMAPConnection connection(1, outcomes.Context(&prompt));

    // Cancelling posts loginCancelled with a reason. The prompt was asked once, and no byte
    // reached the peer.
    const auto cancelled = outcomes.Login(connection, account);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->Outcome, loginCancelled);
    EXPECT_FALSE(cancelled->Reason.isEmpty());
    EXPECT_EQ(prompt.Asked, 1);
    EXPECT_FALSE(connection.LoggedIn());
    EXPECT_FALSE(connection.Channel().IsConnected());
    EXPECT_TRUE(server.ReceivedBytes().isEmpty());
    // Nothing typed is kept: not for this run, not in the account.
    EXPECT_TRUE(outcomes.Accounts.FindTypedPassword(account.Name).isEmpty());
    EXPECT_FALSE(account.SavePassword);
    EXPECT_TRUE(account.Password.isEmpty());
    EXPECT_FALSE(connection.Account().SavePassword);

    // Asked again and answered with OK, the login goes through: the only LOGIN sent.
    prompt.Answer = {QStringLiteral("p"), false, true};
    // The same connection and account log in on the second answer, with the second prompt.
    const auto done = outcomes.Login(connection, account);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->Outcome, loginDone) << server.Failure().toStdString();
    EXPECT_EQ(prompt.Asked, 2);
    // Abort and Close end the session so that the peer sees the close its script expects.
    connection.Abort();
    connection.Channel().Close();
    ASSERT_TRUE(server.WaitFinished());
    EXPECT_TRUE(server.Passed()) << server.Failure().toStdString();
    // Across both attempts exactly one LOGIN reached the peer: the one after OK.
    EXPECT_EQ(server.ReceivedBytes().count("LOGIN"), 1);
  }
}
