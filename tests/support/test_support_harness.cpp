// The shared IMAP test harness: the private Dovecot (ports, TLS, users, quota, namespaces,
// fillers) and the scripted peer, checked with a bare socket client so that a fault in
// the harness never hides behind a fault in the program's own IMAP code.

#include "support/DovecotServer.h"
#include "support/ScriptedImapServer.h"
#include "support/TempDir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <iostream>

/// Names the layout in test names and messages.
void PrintTo(TNamespaceLayout layout, std::ostream* out) {
  *out << (layout == TNamespaceLayout::Root ? "Root" : "InboxDot");
}

namespace {

/// @short A bare IMAP client over a blocking socket, optionally wrapped in TLS.
class TRawClient {
 public:
  TRawClient() = default;
  // Frees the TLS session before its context and closes the socket last. Each is released only if
  // it was created, so a client that never connected or never started TLS is destroyed without
  // touching OpenSSL.
  ~TRawClient() {
    if (mSsl) SSL_free(mSsl);
    if (mCtx) SSL_CTX_free(mCtx);
    if (mFd >= 0) ::close(mFd);
  }
  // Copying is deleted because the destructor owns the descriptor and the OpenSSL objects, and two
  // copies would free them twice.
  TRawClient(const TRawClient&) = delete;
  TRawClient& operator=(const TRawClient&) = delete;

  /// Connects to host:port; reads and writes time out after `timeoutMs`.
  bool Connect(const QByteArray& host, quint16 port, int timeoutMs = 5000) {
    // Connections are IPv4 only. `host` must be a dotted address for inet_pton, since it is never
    // resolved by name. CLOEXEC keeps the socket out of processes the tests start.
    mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host.constData(), &address.sin_addr);
    // Splits the milliseconds into seconds and microseconds: 5000 gives {5, 0} and 300 gives {0,
    // 300000}. With these options a blocked recv or send returns -1 with EAGAIN instead of waiting
    // forever, and ReadLine reports that as the end of the stream.
    const timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(mFd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(mFd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // The timeouts are set before connect, so they apply to every later read and write, plain or
    // TLS.
    return ::connect(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  /// TLS handshake trusting the default paths (SSL_CERT_FILE), checking `name`, a DNS
  /// name or an IP address. On failure `error` holds the verification error.
  bool StartTls(const QByteArray& name, QString* error) {
    // Must follow Connect, because the session is bound to the already connected descriptor.
    // Nothing has been read yet, so the server's first bytes go to the TLS layer.
    mCtx = SSL_CTX_new(TLS_client_method());
    // Loads the default trust store, which OpenSSL takes from SSL_CERT_FILE when that is set. The
    // TLS test points it at the test CA before calling this.
    SSL_CTX_set_default_verify_paths(mCtx);
    // With SSL_VERIFY_PEER, a chain or name failure makes SSL_connect fail instead of being left
    // for the caller to inspect.
    SSL_CTX_set_verify(mCtx, SSL_VERIFY_PEER, nullptr);
    mSsl = SSL_new(mCtx);
    SSL_set_fd(mSsl, mFd);
    X509_VERIFY_PARAM* param = SSL_get0_param(mSsl);
    in_addr ip{};
    // An IPv4 literal is checked against the certificate's IP address entries and gets no SNI,
    // because SNI carries host names only. Any other text is sent as SNI and matched against DNS
    // names.
    if (::inet_pton(AF_INET, name.constData(), &ip) == 1) {
      X509_VERIFY_PARAM_set1_ip_asc(param, name.constData());
    } else {
      SSL_set_tlsext_host_name(mSsl, name.constData());
      X509_VERIFY_PARAM_set1_host(param, name.constData(), 0);
    }
    if (SSL_connect(mSsl) == 1) return true;
    // A verification failure is reported by its X509 text, such as a host name or IP address
    // mismatch, which the mismatch test looks for. Otherwise the text comes from OpenSSL's error
    // queue.
    const long verify = SSL_get_verify_result(mSsl);
    *error = verify != X509_V_OK ? QString::fromUtf8(X509_verify_cert_error_string(verify))
                                 : QString::fromUtf8(ERR_error_string(ERR_get_error(), nullptr));
    return false;
  }

  bool Send(const QByteArray& bytes) {
    // Writes through TLS once StartTls has made a session, and straight to the socket otherwise.
    // MSG_NOSIGNAL turns a write to a reset peer into EPIPE instead of a SIGPIPE that would end
    // the test process.
    const ssize_t n =
        mSsl ? SSL_write(mSsl, bytes.constData(), static_cast<int>(bytes.size()))
             : ::send(mFd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
    // errno is kept only when the call itself failed. A short write also returns false, since only
    // a full write equals the size.
    mLastErrno = n < 0 ? errno : 0;
    return n == bytes.size();
  }

  /// One line without CRLF; empty at end of stream or timeout (see Ended(), LastErrno()).
  QByteArray ReadLine() {
    qsizetype end;
    // Reads until the buffer holds a CRLF. Bytes after it stay buffered for the next call, so
    // several lines in one read, or one line split over many reads, both come out whole.
    while ((end = mBuffer.indexOf("\r\n")) < 0) {
      char buffer[4096];
      const ssize_t n =
          mSsl ? SSL_read(mSsl, buffer, sizeof buffer) : ::recv(mFd, buffer, sizeof buffer, 0);
      mLastErrno = n < 0 ? errno : 0;
      // Zero (orderly close) and -1 (error or timeout) both end the stream for good, and any
      // buffered partial line is not returned. An empty return with Ended() false is a real empty
      // line, such as the blank line that ends a fetched header.
      if (n <= 0) {
        mEnded = true;
        return {};
      }
      mBuffer.append(buffer, n);
    }
    const QByteArray line = mBuffer.left(end);
    // Drops the line together with its two-byte CRLF.
    mBuffer.remove(0, end + 2);
    return line;
  }

  /// Sends "tag command" and returns the lines up to and including the tagged one.
  QByteArrayList Command(const QByteArray& tag, const QByteArray& command) {
    QByteArrayList lines;
    // A failed send returns no lines, which callers treat like a missing reply.
    if (!Send(tag + ' ' + command + "\r\n")) return lines;
    for (;;) {
      const QByteArray line = ReadLine();
      // Stops on Ended() rather than on an empty line, because empty lines inside literals are
      // real content that must be kept.
      if (mEnded) break;
      lines.append(line);
      // Only a line starting with the tag and a space ends the reply. Untagged lines, continuation
      // lines and literal content all land in the list before it. For tag "a", a line "ab ..."
      // does not end it.
      if (line.startsWith(tag + ' ')) break;
    }
    return lines;
  }

  /// Reads the greeting and logs in; true on "tag OK".
  bool Login(const TTestUser& user) {
    // Must be called right after Connect or StartTls, with the greeting still unread.
    if (!ReadLine().startsWith("* OK")) return false;
    // Name and password go as quoted strings, so a password with a backslash and a quote survives.
    // The fixed tag L1 is what the last line is checked against.
    const QByteArrayList reply = Command("L1", "LOGIN " + TDovecotServer::Quoted(user.name) + ' ' +
                                                   TDovecotServer::Quoted(user.password));
    return !reply.isEmpty() && reply.last().startsWith("L1 OK");
  }

  [[nodiscard]] int LastErrno() const { return mLastErrno; }
  /// Whether the stream ended (closed, reset or timed out).
  [[nodiscard]] bool Ended() const { return mEnded; }

 private:
  int mFd = -1;
  SSL_CTX* mCtx = nullptr;
  SSL* mSsl = nullptr;
  QByteArray mBuffer;
  int mLastErrno = 0;
  bool mEnded = false;
};

// Returns the first line with the prefix, or an empty array when none has it. Callers usually give
// a trailing space, so "* QUOTA " does not pick up a "* QUOTAROOT" line.
QByteArray Untagged(const QByteArrayList& lines, const QByteArray& prefix) {
  for (const QByteArray& line : lines) {
    if (line.startsWith(prefix)) return line;
  }
  return {};
}

/// A FETCH line without \\Recent, which Dovecot gives to the first session that sees a message.
QByteArray WithoutRecent(QByteArray line) {
  // The three replacements cover \Recent after another flag, before one, and alone. "(\Seen
  // \Recent)" loses " \Recent", "(\Recent \Seen)" loses "\Recent ", and "(\Recent)" becomes "()".
  return line.replace(" \\Recent", "").replace("\\Recent ", "").replace("(\\Recent)", "()");
}

/// The INTERNALDATE of a FETCH line, whichever zone the server shows it in.
QDateTime InternalDate(const QByteArray& line) {
  // A line with no INTERNALDATE gives an invalid QDateTime.
  const qsizetype at = line.indexOf("INTERNALDATE \"");
  if (at < 0) return {};
  // Skips the 14 characters of INTERNALDATE, its space and the opening quote, then takes the 26
  // characters of date, time and zone.
  const QByteArray text = line.mid(at + 14, 26);  // "04-Mar-2023 05:06:07 +0100"
  // The first 20 characters are the date and time. The C locale reads the English month
  // abbreviation whatever the test machine's locale is.
  QDateTime local = QLocale::c().toDateTime(QString::fromLatin1(text.left(20)),
                                            QStringLiteral("dd-MMM-yyyy HH:mm:ss"));
  // Keeps the wall-clock fields but marks them as UTC, so the zone offset can be taken off by hand
  // below.
  local.setTimeZone(QTimeZone::utc());
  // text[21] is the sign after the space. For "+0100" the hours give 3600 and the minutes 0, so
  // 05:06:07 read as UTC becomes 04:06:07 UTC. That is the same instant as 05:06:07 at +01:00.
  const int sign = text[21] == '-' ? -1 : 1;
  const int offset = sign * (text.mid(22, 2).toInt() * 3600 + text.mid(24, 2).toInt() * 60);
  return local.addSecs(-offset);
}

// Builds a small CRLF-terminated message whose subject also forms its Message-ID and body, so each
// message can be told apart by its subject in fetched headers.
QByteArray Message(const QByteArray& subject) {
  return "From: Sender <sender@example.org>\r\nTo: alice@example.org\r\nSubject: " + subject +
         "\r\nDate: Mon, 6 May 2024 10:00:00 +0200\r\nMessage-ID: <" + subject +
         "@example.org>\r\n\r\nBody of " + subject + ".\r\n";
}

/// Starts a server of the given layout and says how long that took.
void StartServer(TDovecotServer* server) {
  QElapsedTimer timer;
  timer.start();
  QString error;
  // ASSERT_TRUE in a void helper only returns from the helper. Every caller therefore wraps it in
  // ASSERT_NO_FATAL_FAILURE, which stops the test when the start failed.
  ASSERT_TRUE(server->Start(&error)) << error.toStdString();
  // Prints three ports: plain, TLS, and the TLS port whose certificate fails host name checks.
  std::cout << "Dovecot started in " << timer.elapsed() << " ms (ports " << server->PlainPort()
            << ", " << server->TlsPort() << ", " << server->MismatchTlsPort() << ")\n";
}

// ---------------------------------------------------------------------------------------

class DovecotLayoutTest : public ::testing::TestWithParam<TNamespaceLayout> {};

TEST_P(DovecotLayoutTest, LogsInOverPlainTextAndAnnouncesQuotaAndNamespace) {
  TDovecotServer server(GetParam());
  ASSERT_NO_FATAL_FAILURE(StartServer(&server));
  TRawClient client;
  ASSERT_TRUE(client.Connect(server.Host(), server.PlainPort()));
  const QByteArray greeting = client.ReadLine();
  EXPECT_TRUE(greeting.startsWith("* OK")) << greeting.toStdString();

  // Plain "a LOGIN user pass", as simple as a client can be.
  const TTestUser& alice = TDovecotServer::NormalUser();
  // Unlike Login, this sends name and password unquoted, which works only while both are plain
  // IMAP atoms.
  const QByteArrayList login = client.Command("a", "LOGIN " + alice.name + ' ' + alice.password);
  ASSERT_FALSE(login.isEmpty());
  EXPECT_TRUE(login.last().startsWith("a OK")) << login.join('\n').toStdString();

  const QByteArrayList capability = client.Command("b", "CAPABILITY");
  // The capability words are split on spaces. When no CAPABILITY line came, the empty line splits
  // into no such word, and both checks fail with the reply printed.
  const QByteArrayList words = Untagged(capability, "* CAPABILITY ").split(' ');
  EXPECT_TRUE(words.contains("QUOTA")) << capability.join('\n').toStdString();
  EXPECT_TRUE(words.contains("NAMESPACE")) << capability.join('\n').toStdString();

  // Root uses the empty prefix with "/" as separator, while InboxDot puts everything under
  // "INBOX." with ".". server.Prefix() must agree with what the server announces.
  const QByteArray expected = GetParam() == TNamespaceLayout::Root
                                  ? QByteArrayLiteral("* NAMESPACE ((\"\" \"/\")) NIL NIL")
                                  : QByteArrayLiteral("* NAMESPACE ((\"INBOX.\" \".\")) NIL NIL");
  EXPECT_EQ(Untagged(client.Command("c", "NAMESPACE"), "* NAMESPACE"), expected);
  EXPECT_EQ(server.Prefix(),
            GetParam() == TNamespaceLayout::Root ? QByteArray() : QByteArray("INBOX."));
}

TEST_P(DovecotLayoutTest, FillerCreatesAppendsFlagsAndExpunges) {
  TDovecotServer server(GetParam());
  ASSERT_NO_FATAL_FAILURE(StartServer(&server));
  const TTestUser& alice = TDovecotServer::NormalUser();
  // MailboxName turns a "/"-separated path into the layout's own name, as the next check shows for
  // both layouts.
  const QByteArray box = server.MailboxName("Archive/2024");
  EXPECT_EQ(box, GetParam() == TNamespaceLayout::Root ? QByteArray("Archive/2024")
                                                      : QByteArray("INBOX.Archive.2024"));
  QString error;
  ASSERT_TRUE(server.CreateMailbox(alice, box, &error)) << error.toStdString();
  // The date carries a +01:00 offset, so InternalDate must undo the zone for the values to compare
  // equal.
  const QDateTime date(QDate(2023, 3, 4), QTime(5, 6, 7), QTimeZone(3600));
  QList<quint32> uids;
  // Only the first message gets a date; the other two pass an empty QDateTime.
  ASSERT_TRUE(server.AppendMany(alice, box,
                                {{Message("one"), {"\\Seen"}, date},
                                 {Message("two"), {"\\Flagged", "$Label1"}, {}},
                                 {Message("three"), {}, {}}},
                                &uids, &error))
      << error.toStdString();
  // Three appends to a new mailbox get UIDs 1, 2 and 3 in the order given.
  EXPECT_EQ(uids, (QList<quint32>{1, 2, 3}));

  TRawClient client;
  ASSERT_TRUE(client.Connect(server.Host(), server.PlainPort()));
  ASSERT_TRUE(client.Login(alice));
  EXPECT_EQ(Untagged(client.Command("s", "STATUS " + TDovecotServer::Quoted(box) + " (MESSAGES)"),
                     "* STATUS"),
            "* STATUS " + box + " (MESSAGES 3)");
  // EXAMINE opens the mailbox read-only, so fetching does not change flags.
  client.Command("x", "EXAMINE " + TDovecotServer::Quoted(box));
  const QByteArrayList fetch = client.Command("f", "UID FETCH 1:3 (FLAGS INTERNALDATE)");
  // Three FETCH lines plus the tagged OK.
  ASSERT_EQ(fetch.size(), 4) << fetch.join('\n').toStdString();
  EXPECT_TRUE(WithoutRecent(fetch[0]).startsWith("* 1 FETCH (UID 1 FLAGS (\\Seen) "))
      << fetch[0].toStdString();
  EXPECT_EQ(InternalDate(fetch[0]), date) << fetch[0].toStdString();
  EXPECT_TRUE(WithoutRecent(fetch[1]).contains("FLAGS (\\Flagged $Label1)"))
      << fetch[1].toStdString();
  // UNSELECT closes the mailbox without expunging before the filler changes it.
  client.Command("u", "UNSELECT");

  // After these three steps UID 1 is gone, UID 2 has \Answered and $Label1, and UID 3 has
  // \Answered. Since \Seen sat only on UID 1, both remaining messages are unseen.
  ASSERT_TRUE(server.AddFlags(alice, box, "2:3", {"\\Answered"}, &error)) << error.toStdString();
  ASSERT_TRUE(server.RemoveFlags(alice, box, "2", {"\\Flagged"}, &error)) << error.toStdString();
  ASSERT_TRUE(server.Expunge(alice, box, "1", &error)) << error.toStdString();
  EXPECT_EQ(
      Untagged(client.Command("t", "STATUS " + TDovecotServer::Quoted(box) + " (MESSAGES UNSEEN)"),
               "* STATUS"),
      "* STATUS " + box + " (MESSAGES 2 UNSEEN 2)");
  client.Command("y", "EXAMINE " + TDovecotServer::Quoted(box));
  // Sequence numbers shift after the expunge: UID 2 is now message 1 and UID 3 is message 2. Two
  // FETCH lines and the tagged reply make three.
  const QByteArrayList flags = client.Command("g", "UID FETCH 1:* (FLAGS)");
  ASSERT_EQ(flags.size(), 3) << flags.join('\n').toStdString();
  EXPECT_EQ(WithoutRecent(flags[0]), "* 1 FETCH (UID 2 FLAGS (\\Answered $Label1))");
  EXPECT_EQ(WithoutRecent(flags[1]), "* 2 FETCH (UID 3 FLAGS (\\Answered))");
  client.Command("v", "UNSELECT");

  // A recreated mailbox is empty and has a new UIDVALIDITY.
  const QByteArray before = Untagged(
      client.Command("w", "STATUS " + TDovecotServer::Quoted(box) + " (UIDVALIDITY)"), "* STATUS");
  ASSERT_TRUE(server.RecreateMailbox(alice, box, &error)) << error.toStdString();
  const QByteArray after = Untagged(
      client.Command("z", "STATUS " + TDovecotServer::Quoted(box) + " (MESSAGES UIDVALIDITY)"),
      "* STATUS");
  EXPECT_TRUE(after.contains("MESSAGES 0")) << after.toStdString();
  // Compares from UIDVALIDITY to the end of each line. In both lines that is the value and the
  // closing parenthesis, so only the validity value decides.
  EXPECT_NE(before.mid(before.indexOf("UIDVALIDITY")), after.mid(after.indexOf("UIDVALIDITY")));
  ASSERT_TRUE(server.DeleteMailbox(alice, box, &error)) << error.toStdString();
  // Deleting a mailbox that is already gone must fail and pass the server's NONEXISTENT response
  // code on in the error.
  EXPECT_FALSE(server.DeleteMailbox(alice, box, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("NONEXISTENT"))) << error.toStdString();
}

TEST_P(DovecotLayoutTest, BulkFillWritesMaildirFilesThatDovecotIndexes) {
  TDovecotServer server(GetParam());
  ASSERT_NO_FATAL_FAILURE(StartServer(&server));
  const TTestUser& alice = TDovecotServer::NormalUser();
  // A name with a non-ASCII letter, in modified UTF-7 as on the wire: "Bülk".
  const QByteArray box = server.MailboxName("B&APw-lk");
  QString error;
  // Fills 500 messages, one a minute from 1700000000. Odd indexes get \Seen, so 250 (indexes 1, 3,
  // …, 499) are seen and 250 unseen.
  ASSERT_TRUE(server.BulkFill(
      alice, box, 500,
      [](int i) {
        return TTestMessage{Message("bulk" + QByteArray::number(i)),
                            i % 2 ? QByteArrayList{"\\Seen"} : QByteArrayList{},
                            QDateTime::fromSecsSinceEpoch(1700000000 + i * 60)};
      },
      &error))
      << error.toStdString();
  // INBOX is filled too, so BulkFill is checked on the inbox name in either layout.
  ASSERT_TRUE(server.BulkFill(
      alice, "INBOX", 3,
      [](int i) {
        return TTestMessage{Message("inbox" + QByteArray::number(i)), {}, {}};
      },
      &error))
      << error.toStdString();

  TRawClient client;
  ASSERT_TRUE(client.Connect(server.Host(), server.PlainPort()));
  ASSERT_TRUE(client.Login(alice));
  EXPECT_EQ(
      Untagged(client.Command("s", "STATUS " + TDovecotServer::Quoted(box) + " (MESSAGES UNSEEN)"),
               "* STATUS"),
      "* STATUS " + box + " (MESSAGES 500 UNSEEN 250)");
  EXPECT_EQ(Untagged(client.Command("i", "STATUS INBOX (MESSAGES)"), "* STATUS"),
            "* STATUS INBOX (MESSAGES 3)");
  client.Command("x", "EXAMINE " + TDovecotServer::Quoted(box));
  // UIDs follow the index the messages were made with: UID 8 is message 7, odd, so seen.
  const QByteArrayList fetch =
      client.Command("f", "UID FETCH 7:8 (FLAGS INTERNALDATE BODY.PEEK[HEADER.FIELDS (SUBJECT)])");
  // Each FETCH line carries the header as a literal: the line, the field, a blank line, ")".
  ASSERT_EQ(fetch.size(), 9) << fetch.join('\n').toStdString();
  // fetch[0] is the FETCH line of UID 7, which is index 6 and even, so it has no flags. fetch[1]
  // is its Subject field inside the literal.
  EXPECT_TRUE(WithoutRecent(fetch[0]).contains("FLAGS ()")) << fetch[0].toStdString();
  EXPECT_EQ(fetch[1], "Subject: bulk6");
  // fetch[4] begins the second FETCH, UID 8. That is index 7, odd and so seen, dated 1700000000 +
  // 420 seconds.
  EXPECT_TRUE(WithoutRecent(fetch[4]).contains("FLAGS (\\Seen)")) << fetch[4].toStdString();
  EXPECT_EQ(fetch[5], "Subject: bulk7");
  EXPECT_EQ(InternalDate(fetch[4]), QDateTime::fromSecsSinceEpoch(1700000000 + 7 * 60));
}

// Thousands of mailboxes are written straight into the maildirs: every one, empty or
// not, nested or not, is then listed with its messages, and the rest of the account stays.
TEST(DovecotBulk, ManyMailboxesAtOnceAreListedWithTheirMessages) {
  TDovecotServer server(TNamespaceLayout::Root);
  ASSERT_NO_FATAL_FAILURE(StartServer(&server));
  const TTestUser& alice = TDovecotServer::NormalUser();
  QString error;
  // This mailbox is made beforehand through the normal path and checked at the end to still be
  // listed after the bulk write.
  ASSERT_TRUE(server.CreateMailbox(alice, "Before", &error)) << error.toStdString();
  std::vector<std::pair<QByteArray, int>> mailboxes;
  // Builds 16 mailboxes. P0 to P3 hold 0 to 3 messages. Under each sits P<a>/C<b>/Leaf for b = 0,
  // 1, 2, holding 2 messages when b is odd and none otherwise.
  for (int a = 0; a < 4; ++a) {
    const QByteArray top = "P" + QByteArray::number(a);
    mailboxes.push_back({top, a});
    for (int b = 0; b < 3; ++b) mailboxes.push_back({top + "/C" + QByteArray::number(b) + "/Leaf", b % 2 ? 2 : 0});
  }
  ASSERT_TRUE(server.BulkFillMany(
      alice, mailboxes,
      [](int mailbox, int index) {
        return TTestMessage{Message("m" + QByteArray::number(mailbox) + "-" + QByteArray::number(index)), {}, {}};
      },
      &error))
      << error.toStdString();
  // A name that climbs out with ".." must make BulkFillMany fail.
  EXPECT_FALSE(server.BulkFillMany(alice, {{"../escape", 1}}, [](int, int) { return TTestMessage{}; }, &error));

  TRawClient client;
  ASSERT_TRUE(client.Connect(server.Host(), server.PlainPort()));
  ASSERT_TRUE(client.Login(alice));
  // RETURN (STATUS (MESSAGES)) adds a "* STATUS name (MESSAGES n)" line for each listed mailbox,
  // so one command checks every count. The comparison needs the names to appear exactly as built.
  const QByteArrayList listed = client.Command("l", "LIST \"\" \"*\" RETURN (STATUS (MESSAGES))");
  for (const auto& [name, count] : mailboxes)
    EXPECT_TRUE(listed.contains("* STATUS " + name + " (MESSAGES " + QByteArray::number(count) + ")"))
        << name.toStdString() << "\n" << listed.join('\n').toStdString();
  EXPECT_TRUE(listed.contains("* STATUS Before (MESSAGES 0)")) << listed.join('\n').toStdString();
}

// The name generator gives the instances the readable suffixes Root and InboxDot, matching
// PrintTo.
INSTANTIATE_TEST_SUITE_P(Layouts, DovecotLayoutTest,
                         ::testing::Values(TNamespaceLayout::Root, TNamespaceLayout::InboxDot),
                         [](const auto& info) {
                           return info.param == TNamespaceLayout::Root ? "Root" : "InboxDot";
                         });

TEST(DovecotServerTest, UsersLogInIncludingAPasswordWithBackslashAndQuote) {
  TDovecotServer server;
  ASSERT_NO_FATAL_FAILURE(StartServer(&server));
  // Each user gets a fresh connection, since Login expects an unread greeting.
  for (const TTestUser& user : TDovecotServer::Users()) {
    TRawClient client;
    ASSERT_TRUE(client.Connect(server.Host(), server.PlainPort()));
    EXPECT_TRUE(client.Login(user)) << user.name.toStdString();
  }
  // The password holds a backslash and a double quote. Quoted must escape each with a backslash
  // and wrap the whole in quotes.
  EXPECT_EQ(TDovecotServer::SpecialPasswordUser().password, QByteArray("pa\\ss\"word"));
  EXPECT_EQ(TDovecotServer::Quoted(TDovecotServer::SpecialPasswordUser().password),
            QByteArray("\"pa\\\\ss\\\"word\""));

  TRawClient wrong;
  ASSERT_TRUE(wrong.Connect(server.Host(), server.PlainPort()));
  // Reads away the greeting so Command sees only the reply to LOGIN.
  wrong.ReadLine();
  const QByteArrayList reply = wrong.Command("a", "LOGIN alice wrong-password");
  ASSERT_FALSE(reply.isEmpty());
  // A wrong password gives a tagged NO while the connection stays open to deliver it.
  EXPECT_TRUE(reply.last().startsWith("a NO")) << reply.last().toStdString();
}

TEST(DovecotServerTest, QuotaRootsHaveStorageAndMessageLimits) {
  TDovecotServer server;
  ASSERT_NO_FATAL_FAILURE(StartServer(&server));
  struct TCase {
    const TTestUser& user;
    QByteArray quota;
  };
  // Storage is counted in units of 1024 octets, as IMAP QUOTA reports it. QuotaUser has a storage
  // and a message limit; StorageQuotaUser has only a storage limit, so only the first shows
  // MESSAGE.
  const TCase cases[] = {
      {TDovecotServer::QuotaUser(), "* QUOTA \"User quota\" (STORAGE 0 10240 MESSAGE 0 1000)"},
      {TDovecotServer::StorageQuotaUser(), "* QUOTA \"User quota\" (STORAGE 0 1024)"},
  };
  for (const TCase& c : cases) {
    TRawClient client;
    ASSERT_TRUE(client.Connect(server.Host(), server.PlainPort()));
    ASSERT_TRUE(client.Login(c.user));
    const QByteArrayList reply = client.Command("q", "GETQUOTAROOT INBOX");
    EXPECT_EQ(Untagged(reply, "* QUOTAROOT"), "* QUOTAROOT INBOX \"User quota\"")
        << reply.join('\n').toStdString();
    EXPECT_EQ(Untagged(reply, "* QUOTA "), c.quota) << reply.join('\n').toStdString();
  }
  // Usage follows what the filler stores.
  QString error;
  // Appends 4096 bytes of 'x', so usage becomes STORAGE 4 (4096 / 1024) and MESSAGE 1.
  ASSERT_TRUE(server.Append(TDovecotServer::QuotaUser(), "INBOX", {QByteArray(4096, 'x'), {}, {}},
                            nullptr, &error))
      << error.toStdString();
  // A new login after the append, so the reported usage reflects the stored message.
  TRawClient client;
  ASSERT_TRUE(client.Connect(server.Host(), server.PlainPort()));
  ASSERT_TRUE(client.Login(TDovecotServer::QuotaUser()));
  EXPECT_EQ(Untagged(client.Command("q", "GETQUOTA \"User quota\""), "* QUOTA "),
            "* QUOTA \"User quota\" (STORAGE 4 10240 MESSAGE 1 1000)");
}

TEST(DovecotServerTest, TlsLogsInAndTheMismatchCertificateFailsHostNameVerification) {
  TDovecotServer server;
  ASSERT_NO_FATAL_FAILURE(StartServer(&server));
  // As the program's tests do: trust the test CA through SSL_CERT_FILE.
  ASSERT_TRUE(qputenv("SSL_CERT_FILE", QFile::encodeName(server.CaFile())));
  QString error;
  // On the normal TLS port both the TLS host name and the bare IP address verify, the latter
  // through the IP address check in StartTls.
  for (const QByteArray& name : {TDovecotServer::TlsHost(), TDovecotServer::Host()}) {
    TRawClient client;
    ASSERT_TRUE(client.Connect(server.Host(), server.TlsPort()));
    ASSERT_TRUE(client.StartTls(name, &error)) << name.toStdString() << ": " << error.toStdString();
    EXPECT_TRUE(client.Login(TDovecotServer::NormalUser())) << name.toStdString();
  }

  // The mismatch port's certificate chains to the same CA, so only the name is wrong.
  for (const QByteArray& name : {TDovecotServer::MismatchHost(), TDovecotServer::TlsHost()}) {
    TRawClient client;
    // Connects to the mismatch host while verifying other names. Both fail on the name alone, so
    // the X509 error text contains "mismatch".
    ASSERT_TRUE(client.Connect(server.MismatchHost(), server.MismatchTlsPort()));
    EXPECT_FALSE(client.StartTls(name, &error)) << name.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("mismatch"))) << error.toStdString();
  }
  TRawClient control;
  ASSERT_TRUE(control.Connect(server.MismatchHost(), server.MismatchTlsPort()));
  // The same port verifies under the name "wrong.example". This shows the certificate is otherwise
  // good and that the failures above came from the name.
  EXPECT_TRUE(control.StartTls("wrong.example", &error)) << error.toStdString();
  // Unsets the variable so later tests in this process do not trust the test CA by default.
  qunsetenv("SSL_CERT_FILE");
}

TEST(DovecotServerTest, QuotaLimitsCanBeSetPerServer) {
  TDovecotServer server;
  // Set before Start. A message limit of 0 leaves the quota with only a STORAGE resource, as the
  // expected reply shows.
  server.SetQuota(TDovecotServer::QuotaUser(), 204800, 0);
  ASSERT_NO_FATAL_FAILURE(StartServer(&server));
  TRawClient client;
  ASSERT_TRUE(client.Connect(server.Host(), server.PlainPort()));
  ASSERT_TRUE(client.Login(TDovecotServer::QuotaUser()));
  EXPECT_EQ(Untagged(client.Command("q", "GETQUOTAROOT INBOX"), "* QUOTA "),
            "* QUOTA \"User quota\" (STORAGE 0 204800)");
}

TEST(DovecotServerTest, AKeptDirectoryOutlivesItsServerAndIsReused) {
  TTempDir parent;
  const TTestUser& alice = TDovecotServer::NormalUser();
  QString error;
  if (::geteuid() == 0) {
    // Run as root, Dovecot's unprivileged users must be able to enter the directory.
    TDovecotServer hidden;
    hidden.SetDirectory(parent.Path() + QStringLiteral("/server"));
    // Before execute rights for group and others are added below, starting in this directory must
    // fail with a "cannot enter" error.
    EXPECT_FALSE(hidden.Start(&error));
    EXPECT_TRUE(error.contains(QStringLiteral("cannot enter"))) << error.toStdString();
  }
  // Adds execute rights for group and others so other users can traverse the directory, which the
  // root case above needs.
  ASSERT_TRUE(QFile::setPermissions(parent.Path(), QFile::permissions(parent.Path()) |
                                                       QFileDevice::ExeGroup |
                                                       QFileDevice::ExeOther));
  const QString dir = parent.Path() + QStringLiteral("/server");
  quint16 port = 0;
  {
    // Scoped so the first server is destroyed before the reuse checks.
    TDovecotServer first;
    first.SetDirectory(dir);
    ASSERT_NO_FATAL_FAILURE(StartServer(&first));
    // A directory given through SetDirectory counts as kept.
    EXPECT_TRUE(first.HasKeptDirectory());
    EXPECT_EQ(first.Directory(), dir);
    ASSERT_TRUE(first.Append(alice, "INBOX", {Message("kept"), {}, {}}, nullptr, &error))
        << error.toStdString();
    port = first.PlainPort();

    // Only one server at a time may use the directory.
    TDovecotServer intruder;
    intruder.SetDirectory(dir);
    // A second server on the same directory fails while the first holds it, with "in use" in the
    // error.
    EXPECT_FALSE(intruder.Start(&error));
    EXPECT_TRUE(error.contains(QStringLiteral("in use"))) << error.toStdString();
  }
  // After the first server is gone its mail stays, and its lock file is removed, so the next start
  // is not refused.
  EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/mail/alice")));
  EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/server.lock")));

  // The CA is read before the second start, to check that reuse keeps the certificate rather than
  // making a new one.
  const QByteArray ca = TTempDir::Read(dir + QStringLiteral("/ssl/ca.pem"));
  {
    TDovecotServer second;
    second.SetDirectory(dir);
    ASSERT_NO_FATAL_FAILURE(StartServer(&second));
    EXPECT_EQ(second.PlainPort(), port);  // free again, so taken again
    EXPECT_EQ(TTempDir::Read(second.CaFile()), ca);
    TRawClient client;
    ASSERT_TRUE(client.Connect(second.Host(), second.PlainPort()));
    ASSERT_TRUE(client.Login(alice));
    EXPECT_EQ(Untagged(client.Command("s", "STATUS INBOX (MESSAGES)"), "* STATUS"),
              "* STATUS INBOX (MESSAGES 1)");
  }

  // A port someone else took meanwhile is given up for a free one.
  const int blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Binds and listens on the port the earlier servers used, so a third start in the same directory
  // cannot take it again.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  TDovecotServer third;
  third.SetDirectory(dir);
  ASSERT_NO_FATAL_FAILURE(StartServer(&third));
  // The third server must pick a different port instead of failing.
  EXPECT_NE(third.PlainPort(), port);
  ::close(blocker);
}

TEST(DovecotServerTest, TwoServersRunSideBySideAndStopCleanly) {
  TDovecotServer first(TNamespaceLayout::Root);
  TDovecotServer second(TNamespaceLayout::InboxDot);
  ASSERT_NO_FATAL_FAILURE(StartServer(&first));
  ASSERT_NO_FATAL_FAILURE(StartServer(&second));
  // Two servers at once must get distinct ports and directories.
  EXPECT_NE(first.PlainPort(), second.PlainPort());
  EXPECT_NE(first.Directory(), second.Directory());
  EXPECT_TRUE(QFile::exists(first.LogPath()));
  const QString dir = first.Directory();
  const quint16 port = first.PlainPort();
  QElapsedTimer timer;
  timer.start();
  // Stop is timed and printed, like the start.
  first.Stop();
  std::cout << "Dovecot stopped in " << timer.elapsed() << " ms\n";
  EXPECT_FALSE(first.IsRunning());
  TRawClient client;
  // After Stop nothing listens on the old plain port, so the connection is refused.
  EXPECT_FALSE(client.Connect(TDovecotServer::Host(), port));
  TRawClient other;
  // The second server keeps serving after the first stopped.
  ASSERT_TRUE(other.Connect(second.Host(), second.PlainPort()));
  EXPECT_TRUE(other.Login(TDovecotServer::NormalUser()));
  // Stop leaves the directory on disk.
  EXPECT_TRUE(QFile::exists(dir));
}

// ---------------------------------------------------------------------------------------

using namespace ImapScript;

TEST(ScriptedImapServerTest, PlaysATranscript) {
  // Steps run in order. Reply answers with the tag of the last command received, so "OK done" goes
  // out as "S1 OK done". ExpectMatch takes a regular expression. ExpectBytes reads exactly the
  // literal's six octets, and the empty Expect then matches the CRLF that ends the LOGIN command.
  TScriptedImapServer server(
      {Send("* OK ready\r\n"), Expect("S1 CAPABILITY"), Send("* CAPABILITY IMAP4rev1\r\n"),
       Reply("OK done\r\n"), ExpectMatch("S2 LOGIN \\S+ \\{6\\}"), Send("+ go\r\n"),
       ExpectBytes("secret"), Expect(""), Reply("OK logged in\r\n"), ExpectPrefix("S3 LOG"),
       Trickle("* BYE bye\r\nS3 OK done\r\n", 3, 5), Close()});
  // Port 0 means the server did not start, and Failure says why.
  ASSERT_NE(server.Port(), 0) << server.Failure().toStdString();
  TRawClient client;
  ASSERT_TRUE(client.Connect(server.Host(), server.Port()));
  EXPECT_EQ(client.ReadLine(), "* OK ready");
  EXPECT_EQ(client.Command("S1", "CAPABILITY"),
            (QByteArrayList{"* CAPABILITY IMAP4rev1", "S1 OK done"}));
  // Sent by hand rather than through Command, because the literal must wait for the continuation
  // before the rest is sent.
  ASSERT_TRUE(client.Send("S2 LOGIN alice {6}\r\n"));
  EXPECT_EQ(client.ReadLine(), "+ go");
  ASSERT_TRUE(client.Send("secret\r\n"));
  EXPECT_EQ(client.ReadLine(), "S2 OK logged in");
  EXPECT_EQ(client.Command("S3", "LOGOUT"), (QByteArrayList{"* BYE bye", "S3 OK done"}));
  // The scripted Close gives an orderly end: recv returns 0, so errno stays 0, unlike Reset below.
  EXPECT_EQ(client.ReadLine(), QByteArray());  // closed
  EXPECT_EQ(client.LastErrno(), 0);
  ASSERT_TRUE(server.WaitFinished());
  EXPECT_TRUE(server.Passed()) << server.Failure().toStdString();
  // ReceivedLines splits what arrived at CRLF, leaving out the literal's bytes, so the line that
  // ends the command shows as empty. ReceivedBytes keeps everything as sent.
  EXPECT_EQ(server.ReceivedLines(),
            (QByteArrayList{"S1 CAPABILITY", "S2 LOGIN alice {6}", "", "S3 LOGOUT"}));
  EXPECT_EQ(server.ReceivedBytes(),
            "S1 CAPABILITY\r\nS2 LOGIN alice {6}\r\nsecret\r\nS3 LOGOUT\r\n");
}

TEST(ScriptedImapServerTest, ReportsALineTheScriptDidNotExpect) {
  TScriptedImapServer server(
      {Send("* OK ready\r\n"), Expect("a CAPABILITY"), Reply("OK done\r\n")});
  TRawClient client;
  ASSERT_TRUE(client.Connect(server.Host(), server.Port()));
  client.ReadLine();
  // Sends a command the script does not expect at its second step.
  ASSERT_TRUE(client.Send("a LOGOUT\r\n"));
  EXPECT_EQ(client.ReadLine(), QByteArray());  // the script ends and closes
  ASSERT_TRUE(server.WaitFinished());
  EXPECT_FALSE(server.Passed());
  // The failure quotes the unexpected line and names the step, counted from 1 with the greeting
  // Send as step 1.
  EXPECT_TRUE(server.Failure().contains(QStringLiteral("\"a LOGOUT\"")))
      << server.Failure().toStdString();
  EXPECT_TRUE(server.Failure().contains(QStringLiteral("step 2")))
      << server.Failure().toStdString();
}

TEST(ScriptedImapServerTest, ExpectCloseFailsWhenTheClientSaysMore) {
  TScriptedImapServer server({Send("* OK ready\r\n"), ExpectClose(2000)});
  TRawClient client;
  ASSERT_TRUE(client.Connect(server.Host(), server.Port()));
  client.ReadLine();
  // The client sends a command where the script expects it to close.
  ASSERT_TRUE(client.Send("a NOOP\r\n"));
  ASSERT_TRUE(server.WaitFinished());
  EXPECT_TRUE(server.Failure().contains(QStringLiteral("instead of closing")))
      << server.Failure().toStdString();
}

TEST(ScriptedImapServerTest, ResetGivesTheClientConnectionReset) {
  TScriptedImapServer server({Send("* OK ready\r\n"), Expect("a NOOP"), Reset()});
  TRawClient client;
  ASSERT_TRUE(client.Connect(server.Host(), server.Port()));
  EXPECT_EQ(client.ReadLine(), "* OK ready");
  ASSERT_TRUE(client.Send("a NOOP\r\n"));
  ASSERT_TRUE(server.WaitFinished());
  EXPECT_EQ(client.ReadLine(), QByteArray());
  // The reset shows either on the read, as ECONNRESET, or, when the read saw a plain end with
  // errno 0, on a further send, as ECONNRESET or EPIPE.
  int error = client.LastErrno();
  if (error == 0 && !client.Send("b NOOP\r\n")) error = client.LastErrno();
  EXPECT_TRUE(error == ECONNRESET || error == EPIPE) << "errno " << error;
  // Passed stays true because the reset was part of the script.
  EXPECT_TRUE(server.Passed()) << server.Failure().toStdString();
}

TEST(ScriptedImapServerTest, StallTimesOutAClientAndTheDestructorDoesNotHang) {
  QElapsedTimer timer;
  timer.start();
  {
    TScriptedImapServer server({Send("* OK ready\r\n"), Expect("a NOOP"), Stall(60000)});
    TRawClient client;
    // A 300 ms client timeout, far below the stall's 60000, so the read gives up first.
    ASSERT_TRUE(client.Connect(server.Host(), server.Port(), 300));
    client.ReadLine();
    ASSERT_TRUE(client.Send("a NOOP\r\n"));
    EXPECT_EQ(client.ReadLine(), QByteArray());
    EXPECT_EQ(client.LastErrno(), EAGAIN);  // our timeout, not the server's doing
    // The server is still inside its stall when the client gives up, and its destructor must then
    // end it.
    EXPECT_FALSE(server.Finished());
  }
  {
    // Waiting for a client that never comes must not hold up the destructor either.
    TScriptedImapServer server({Send("* OK ready\r\n")});
  }
  // Both destructors together must take far less than the stall, bounded here by 3000 ms.
  EXPECT_LT(timer.elapsed(), 3000);
}

TEST(ScriptedImapServerTest, StallUntilCloseRecordsWhatTheClientSends) {
  TScriptedImapServer server({Send("* OK ready\r\n"), StallUntilClose(5000)});
  {
    TRawClient client;
    ASSERT_TRUE(client.Connect(server.Host(), server.Port()));
    client.ReadLine();
    // Both commands go out in one write. Closing the client at the end of the scope is what ends
    // the stall.
    ASSERT_TRUE(client.Send("a NOOP\r\nb LOGOUT\r\n"));
  }
  ASSERT_TRUE(server.WaitFinished());
  EXPECT_TRUE(server.Passed()) << server.Failure().toStdString();
  // Both lines were recorded even though nothing answered them.
  EXPECT_EQ(server.ReceivedLines(), (QByteArrayList{"a NOOP", "b LOGOUT"}));
}

}  // namespace
