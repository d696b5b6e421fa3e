// Tests of the socket against servers the test runs itself on the loopback interface,
// on ports the system picks. No traffic leaves the machine.

#include "imap/ConnectFailure.h"
#include "imap/ImapSocket.h"

#include "support/TempDir.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QStandardPaths>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the wall clock during a test cannot distort a measured
// interval; duration_cast truncates, so 399.9 ms counts as 399.
qint64 MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Wraps a C string as QByteArray so EXPECT_EQ compares two QByteArrays by content rather than
// comparing pointers.
QByteArray Bytes(const char* text) { return QByteArray(text); }

// Loops because send may accept fewer bytes than asked. MSG_NOSIGNAL makes a write to a vanished
// peer fail with an error instead of raising SIGPIPE. Returns false on the first failed or
// zero-byte send, so a sending loop such as the flood test stops there.
bool SendText(int fd, QByteArrayView data) {
  qsizetype done = 0;
  while (done < data.size()) {
    const ssize_t sent = ::send(fd, data.data() + done, static_cast<size_t>(data.size() - done), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += sent;
  }
  return true;
}

// Reads one line from the client byte by byte (fine for a test server).
QByteArray ReceiveLine(int fd) {
  // Collects bytes until a newline, end of stream or a failed recv; a failure includes the receive
  // timeout set in Serve. Whatever arrived is returned either way, so a client that closes early
  // yields a partial or empty line rather than an error.
  QByteArray line;
  char c = 0;
  while (::recv(fd, &c, 1, 0) == 1) {
    if (c == '\n') break;
    line.append(c);
  }
  // Dropping one trailing CR makes "S1 NOOP\r\n" and "S1 NOOP\n" give the same result.
  if (line.endsWith('\r')) line.chop(1);
  return line;
}

// Blocks until the client closes (or the receive timeout of the descriptor passes).
void WaitForClientClose(int fd) {
  // Received data is thrown away. recv returns 0 on an orderly close and -1 once the 10 s receive
  // timeout from Serve expires, so this wait is bounded.
  char buffer[4096];
  while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
}

// Linger on with a zero time makes the next close of the descriptor send a reset and drop unsent
// data, instead of an orderly FIN. Nothing is sent here; the reset goes out when Serve closes the
// descriptor after the handler returns.
void ResetConnection(int fd) {
  const linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

/// @short A listener on a loopback address whose thread serves one connection.
class TTestServer {
 public:
  using THandler = std::function<void(int& fd)>;

  // Binds to the loopback address with port 0, so the system picks a free port. Any failure leaves
  // mFd at -1, which Ok() reports; the backlog goes straight to listen, and 0 is used to make the
  // accept queue easy to fill.
  explicit TTestServer(int family = AF_INET, int backlog = 8) {
    mFd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (mFd < 0) return;
    // Allows rebinding while earlier test connections still linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(mFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Zero-initialised, so the port field is 0 and the kernel chooses the port at bind.
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_loopback;
      length = sizeof *v6;
    } else {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *v4;
    }
    if (::bind(mFd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(mFd, backlog) != 0) {
      ::close(mFd);
      mFd = -1;
      return;
    }
    ::getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length);
    // Reads back the port the kernel assigned and converts it to host order; both branches read
    // the same family that was bound.
    mPort = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  }

  // Joins before closing the listener, so the serving thread never polls or accepts on a closed
  // descriptor. The join can take up to the 10 s poll limit if no client connects, plus however
  // long the handler runs. A test client declared after the server is destroyed first, which lets
  // handlers that wait for the client's close return.
  ~TTestServer() {
    if (mThread.joinable()) mThread.join();
    if (mFd >= 0) ::close(mFd);
  }

  [[nodiscard]] bool Ok() const { return mFd >= 0; }
  [[nodiscard]] quint16 Port() const { return mPort; }
  [[nodiscard]] int ListenFd() const { return mFd; }
  // Written by the serving thread; read it only after Join, which orders that write before the
  // read.
  [[nodiscard]] QByteArray PeerAddress() const { return mPeer; }

  /// Accepts one connection on a thread and runs `handler` on it; the descriptor is
  /// closed afterwards unless the handler set it to -1.
  void Serve(THandler handler) {
    // Call at most once per server: assigning a thread to a still-joinable std::thread calls
    // std::terminate. The lambda captures this, so the server must outlive the thread, which the
    // destructor ensures by joining.
    mThread = std::thread([this, handler = std::move(handler)] {
      // Writes of a test server to a vanished client must not kill the test process;
      // SIGPIPE goes to the writing thread, so blocking it here is enough and leaves
      // the client side (the test's main thread) exposed as the tests want.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      // Waiting at most 10 s for a client keeps a test whose connect never happens (for example a
      // skipped or failed one) from blocking the join forever; the handler then never runs.
      pollfd waiting{mFd, POLLIN, 0};
      if (::poll(&waiting, 1, 10000) != 1) return;
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      int fd = ::accept4(mFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
      if (fd < 0) return;
      // INET6_ADDRSTRLEN is large enough for both the dotted IPv4 and the IPv6 text form.
      char text[INET6_ADDRSTRLEN] = {};
      if (peer.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
      else
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, text, sizeof text);
      mPeer = QByteArray(text);
      // These 10 s limits bound every blocking send and recv in the handler, including
      // WaitForClientClose and ReceiveLine, so a client that neither speaks nor closes cannot hang
      // the thread.
      const timeval limit{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      handler(fd);
      // Closing here is what turns a ResetConnection call into an actual reset, and otherwise
      // gives the client an ordinary end of stream after the handler's last bytes.
      if (fd >= 0) ::close(fd);
    });
  }

  /// Waits for the serving thread (for tests that check what it saw).
  void Join() {
    if (mThread.joinable()) mThread.join();
  }

 private:
  // Listening descriptor, or -1 when setup failed.
  int mFd = -1;
  // Port in host byte order, 0 until bind succeeded.
  quint16 mPort = 0;
  QByteArray mPeer;
  std::thread mThread;
};

/// A port on 127.0.0.1 where nothing listens.
quint16 ClosedPort() {
  // Binds without listening only to learn a free port, then closes. Connecting to that port then
  // finds no listener, so the loopback stack refuses the connection at once.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The same seed always gives the same bytes, so a failing comparison can be reproduced. The low
// byte of each draw covers all 256 values, CR and LF included, so a literal read that stopped at a
// line end would be caught.
QByteArray PseudoRandomBytes(qsizetype size, unsigned seed) {
  std::mt19937 random(seed);
  QByteArray data(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < size; ++i) data[i] = static_cast<char>(random() & 0xFF);
  return data;
}

const QString kLoopback = QStringLiteral("127.0.0.1");

}  // namespace

// ---------------------------------------------------------------- lines and literals

TEST(ConnectFailureCause, NamesWhatTheSocketReported) {
  // TimeoutMs only feeds the "no answer within N s" text: 5000 gives 5 s, and 2500 is expected as
  // 3 s, so seconds are rounded rather than truncated. For TlsFailed the cause is chosen from the
  // Detail text, and None gives an empty cause.
  const struct {
    TSocketError Error;
    int TimeoutMs;
    const char* Detail;
    const char* Cause;
  } cases[] = {
      {TSocketError::Refused, 5000, "connect: Connection refused", "(connection refused)"},
      {TSocketError::Unresolved, 5000, "Name or service not known", "(name not found)"},
      {TSocketError::Timeout, 5000, "", "(no answer within 5 s)"},
      {TSocketError::Timeout, 2500, "", "(no answer within 3 s)"},
      {TSocketError::TlsFailed, 5000, "handshake: error:0A000086:SSL routines::certificate verify failed",
       "(TLS: certificate not trusted)"},
      {TSocketError::TlsFailed, 5000, "certificate verify failed (hostname mismatch)",
       "(TLS: the certificate is for another host)"},
      {TSocketError::TlsFailed, 5000, "handshake: wrong version number", "(TLS: handshake failed)"},
      {TSocketError::Unreachable, 5000, "", "(host unreachable)"},
      {TSocketError::None, 5000, "", ""},
  };
  // Streaming the expected cause labels whichever row fails.
  for (const auto& c : cases)
    EXPECT_EQ(ConnectFailureCause(c.Error, c.TimeoutMs, QString::fromLatin1(c.Detail)), QString::fromLatin1(c.Cause))
        << c.Cause;
}

// Unlike the connect causes, the timeout text here names the stopped server: 1000 ms gives 1 s,
// and 60000 ms gives 60 s. NotConnected and None are expected to read the same.
TEST(LostConnectionCause, NamesWhatEndedAConnectionInUse) {
  const struct {
    TSocketError Error;
    int TimeoutMs;
    const char* Cause;
  } cases[] = {
      {TSocketError::Timeout, 1000, "(the server stopped answering: no answer within 1 s)"},
      {TSocketError::Timeout, 60000, "(the server stopped answering: no answer within 60 s)"},
      {TSocketError::PeerClosed, 1000, "(the server closed the connection)"},
      {TSocketError::Reset, 1000, "(the connection was reset)"},
      {TSocketError::NotConnected, 1000, "(the connection was closed)"},
      {TSocketError::None, 1000, "(the connection was closed)"},
      {TSocketError::TlsFailed, 1000, "(TLS failure)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LostConnectionCause(c.Error, c.TimeoutMs), QString::fromLatin1(c.Cause)) << c.Cause;
}

// The stream mixes CRLF, bare LF, an empty line from "\r\n\r\n", and a trailing "last" without any
// line end. The handler returns at once, so the server's close follows the data.
TEST(SocketTest, ReadsLinesEndedByCrLfOrLf) {
  TTestServer server;
  ASSERT_TRUE(server.Ok());
  server.Serve([](int& fd) { SendText(fd, "* OK hello\r\nsecond\nthird\r\n\r\nlast"); });
  TImapSocket socket;
  socket.SetTimeout(5000);
  ASSERT_TRUE(socket.Connect(kLoopback, server.Port(), false)) << socket.LastErrorText().toStdString();
  // LastError is expected to be 0 after a successful connect and after each good read, not left
  // from an earlier step.
  EXPECT_EQ(socket.LastError(), 0);
  EXPECT_TRUE(socket.IsOpen());
  EXPECT_FALSE(socket.IsTls());
  QByteArray line;
  // The empty QByteArray stands for the blank line, which must come back as a successful read of
  // zero bytes.
  const QList<QByteArray> expected{Bytes("* OK hello"), Bytes("second"), Bytes("third"), QByteArray()};
  for (const QByteArray& want : expected) {
    ASSERT_TRUE(socket.ReadLine(line));
    EXPECT_EQ(line, want);
    EXPECT_EQ(socket.LastError(), 0);
  }
  // "last" never gets its line end: the close is an error, not a line.
  EXPECT_FALSE(socket.ReadLine(line));
  EXPECT_EQ(socket.LastErrorKind(), TSocketError::PeerClosed);
  EXPECT_NE(socket.LastError(), 0);
}

TEST(SocketTest, ReadsLiteralsBetweenLines) {
  // An odd size a little over 3 MiB, so the literal cannot end on a round buffer multiple.
  const QByteArray big = PseudoRandomBytes(3 * 1024 * 1024 + 17, 1);
  TTestServer server;
  ASSERT_TRUE(server.Ok());
  server.Serve([&big](int& fd) {
    // The {5} literal itself contains CRLF, so ReadExact has to count bytes rather than stop at
    // the line end; the ")" after it is then read as a line.
    SendText(fd, "* 1 FETCH (BODY[] {5}\r\nab\r\nc)\r\n");
    SendText(fd, "* 2 FETCH (BODY[] {" + QByteArray::number(big.size()) + "}\r\n");
    SendText(fd, big);
    SendText(fd, ")\r\nS1 OK done\r\n");
    // Keeps the server end open, so the client sees every byte before any end of stream.
    WaitForClientClose(fd);
  });
  // Declared after the server, so the socket is destroyed first; its close lets WaitForClientClose
  // return, and the join in the server's destructor then completes.
  TImapSocket socket;
  socket.SetTimeout(5000);
  ASSERT_TRUE(socket.Connect(kLoopback, server.Port(), false));
  QByteArray line;
  QByteArray literal;
  ASSERT_TRUE(socket.ReadLine(line));
  EXPECT_EQ(line, Bytes("* 1 FETCH (BODY[] {5}"));
  ASSERT_TRUE(socket.ReadExact(5, literal));
  EXPECT_EQ(literal, Bytes("ab\r\nc"));
  ASSERT_TRUE(socket.ReadLine(line));
  EXPECT_EQ(line, Bytes(")"));
  // Reading zero bytes between lines must succeed with an empty result and consume nothing, as the
  // next ReadLine shows.
  ASSERT_TRUE(socket.ReadExact(0, literal));
  EXPECT_TRUE(literal.isEmpty());
  EXPECT_EQ(socket.LastError(), 0);
  ASSERT_TRUE(socket.ReadLine(line));
  ASSERT_TRUE(socket.ReadExact(big.size(), literal));
  EXPECT_EQ(literal.size(), big.size());
  EXPECT_TRUE(literal == big);
  ASSERT_TRUE(socket.ReadLine(line));
  EXPECT_EQ(line, Bytes(")"));
  ASSERT_TRUE(socket.ReadLine(line));
  EXPECT_EQ(line, Bytes("S1 OK done"));
}

// Builds 1000 items from a fixed seed. About one in ten is a literal of up to 200 000 bytes,
// another tenth are lines of up to 300 000 bytes, and the rest are short lines. The whole stream
// is sent in one go and read back item by item.
TEST(SocketTest, StreamsManyLinesAndLiteralsIntact) {
  // Mixed sizes cross every buffer boundary: tiny lines, lines longer than one read
  // chunk, and literals of all sizes.
  std::mt19937 random(7);
  QByteArray stream;
  std::vector<std::pair<bool, QByteArray>> items;  // (is literal, bytes)
  for (int i = 0; i < 1000; ++i) {
    const int kind = static_cast<int>(random() % 10);
    if (kind == 0) {
      const QByteArray literal = PseudoRandomBytes(static_cast<qsizetype>(random() % 200000), static_cast<unsigned>(i));
      // Each literal's bytes follow its announcing line directly, and the next item starts right
      // after the literal with no separator, so no byte after a literal may be skipped or
      // swallowed.
      const QByteArray announce = "* " + QByteArray::number(i) + " FETCH (BODY[] {" + QByteArray::number(literal.size()) + "}";
      stream += announce + "\r\n" + literal;
      // Recorded without CRLF because ReadLine is expected to strip the line end.
      items.emplace_back(false, announce);
      items.emplace_back(true, literal);
    } else {
      // No SetMaxLineLength call follows, so the test relies on the default line cap admitting
      // lines of nearly 300 000 bytes.
      const qsizetype length = kind == 1 ? static_cast<qsizetype>(random() % 300000) : static_cast<qsizetype>(random() % 200);
      // Line bodies are a single letter repeated, so they never contain CR or LF themselves.
      const QByteArray line(length, static_cast<char>('a' + i % 26));
      // Every third line ends with a bare LF, the rest with CRLF, so both endings fall at many
      // different buffer offsets.
      stream += line + (i % 3 == 0 ? "\n" : "\r\n");
      items.emplace_back(false, line);
    }
  }
  TTestServer server;
  ASSERT_TRUE(server.Ok());
  // stream is declared before the server and so outlives the serving thread, which the server's
  // destructor joins.
  server.Serve([&stream](int& fd) {
    SendText(fd, stream);
    WaitForClientClose(fd);
  });
  TImapSocket socket;
  socket.SetTimeout(10000);
  ASSERT_TRUE(socket.Connect(kLoopback, server.Port(), false));
  QByteArray got;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].first) {
      ASSERT_TRUE(socket.ReadExact(items[i].second.size(), got)) << i;
    } else {
      ASSERT_TRUE(socket.ReadLine(got)) << i;
    }
    // ASSERT stops at the first mismatch, since every later item would be read from a shifted
    // position and fail as well.
    ASSERT_TRUE(got == items[i].second) << "item " << i;
  }
}

// The line "* OK trickled slowly\r\n" has 22 bytes sent 40 ms apart, so the newline arrives after
// about 840 ms. That is more than twice the 400 ms timeout, yet each gap is a tenth of it.
TEST(SocketTest, TrickledLineSucceedsWhenEachArrivalIsInTime) {
  const QByteArray text = Bytes("* OK trickled slowly\r\n");
  TTestServer server;
  ASSERT_TRUE(server.Ok());
  server.Serve([&text](int& fd) {
    for (char c : text) {
      SendText(fd, QByteArrayView(&c, 1));
      SleepMs(40);
    }
    WaitForClientClose(fd);
  });
  TImapSocket socket;
  socket.SetTimeout(400);
  ASSERT_TRUE(socket.Connect(kLoopback, server.Port(), false));
  const auto start = Clock::now();
  QByteArray line;
  ASSERT_TRUE(socket.ReadLine(line)) << socket.LastErrorText().toStdString();
  EXPECT_EQ(line, Bytes("* OK trickled slowly"));
  // The whole line took longer than one timeout: the limit is per arrival.
  EXPECT_GT(MillisecondsSince(start), 400);
}

// "* OK partial" has no line end and the server keeps the connection open, so only the timeout can
// end the read. With a 300 ms timeout the test accepts 250 to 2000 ms to allow for scheduling
// slack.
TEST(SocketTest, StallEndsWithTimeout) {
  TTestServer server;
  ASSERT_TRUE(server.Ok());
  server.Serve([](int& fd) {
    SendText(fd, "* OK partial");
    WaitForClientClose(fd);
  });
  TImapSocket socket;
  socket.SetTimeout(300);
  ASSERT_TRUE(socket.Connect(kLoopback, server.Port(), false));
  const auto start = Clock::now();
  QByteArray line;
  EXPECT_FALSE(socket.ReadLine(line));
  const qint64 elapsed = MillisecondsSince(start);
  EXPECT_EQ(socket.LastErrorKind(), TSocketError::Timeout);
  EXPECT_FALSE(socket.LastErrorText().isEmpty());
  EXPECT_GE(elapsed, 250);
  EXPECT_LT(elapsed, 2000);
}

// The server sends 100 bytes, waits, then closes with a reset while the client still wants 1000.
// Either a reset or a plain close is accepted as the reported kind; the test only requires that at
// most the 100 sent bytes end up in data.
TEST(SocketTest, ResetDuringReadExactIsAnError) {
  TTestServer server;
  ASSERT_TRUE(server.Ok());
  server.Serve([](int& fd) {
    SendText(fd, QByteArray(100, 'x'));
    SleepMs(100);
    ResetConnection(fd);
  });
  TImapSocket socket;
  socket.SetTimeout(5000);
  ASSERT_TRUE(socket.Connect(kLoopback, server.Port(), false));
  QByteArray data;
  EXPECT_FALSE(socket.ReadExact(1000, data));
  EXPECT_NE(socket.LastError(), 0);
  EXPECT_TRUE(socket.LastErrorKind() == TSocketError::Reset || socket.LastErrorKind() == TSocketError::PeerClosed)
      << socket.LastErrorText().toStdString();
  EXPECT_LE(data.size(), 100);
}

// The server sends "abc" and closes. ReadExact(10) fails but is expected to leave the three bytes
// it got in data, and a later ReadLine must report the same close again.
TEST(SocketTest, PeerCloseIsAnError) {
  TTestServer server;
  ASSERT_TRUE(server.Ok());
  server.Serve([](int& fd) { SendText(fd, "abc"); });
  TImapSocket socket;
  socket.SetTimeout(5000);
  ASSERT_TRUE(socket.Connect(kLoopback, server.Port(), false));
  QByteArray data;
  EXPECT_FALSE(socket.ReadExact(10, data));
  EXPECT_EQ(socket.LastErrorKind(), TSocketError::PeerClosed);
  EXPECT_EQ(data, Bytes("abc"));
  EXPECT_FALSE(socket.ReadLine(data));
  EXPECT_EQ(socket.LastErrorKind(), TSocketError::PeerClosed);
}

// With a cap of 100, the 100-byte line is accepted and the 101-byte one is rejected, so the cap is
// inclusive and counts the line without its CRLF.
TEST(SocketTest, LineLongerThanTheCapIsAnError) {
  TTestServer server;
  ASSERT_TRUE(server.Ok());
  server.Serve([](int& fd) {
    SendText(fd, QByteArray(100, 'a') + "\r\n" + QByteArray(101, 'b') + "\r\n");
    SendText(fd, QByteArray(100000, 'c'));
    WaitForClientClose(fd);
  });
  TImapSocket socket;
  socket.SetTimeout(5000);
  socket.SetMaxLineLength(100);
  ASSERT_TRUE(socket.Connect(kLoopback, server.Port(), false));
  QByteArray line;
  ASSERT_TRUE(socket.ReadLine(line));
  EXPECT_EQ(line.size(), 100);
  EXPECT_FALSE(socket.ReadLine(line));
  EXPECT_EQ(socket.LastErrorKind(), TSocketError::LineTooLong);
}

// Sends up to 64 blocks of 64 KiB, 4 MiB in all, with no line end, against a 1 MiB cap. ReadLine
// must fail with LineTooLong. The loop ends at the first failed send once the client is gone.
TEST(SocketTest, UnterminatedFloodHitsTheCapWithoutEndlessBuffering) {
  TTestServer server;
  ASSERT_TRUE(server.Ok());
  server.Serve([](int& fd) {
    const QByteArray block(64 * 1024, 'z');
    for (int i = 0; i < 64 && SendText(fd, block); ++i) {
    }
  });
  TImapSocket socket;
  socket.SetTimeout(5000);
  socket.SetMaxLineLength(1024 * 1024);
  ASSERT_TRUE(socket.Connect(kLoopback, server.Port(), false));
  QByteArray line;
  EXPECT_FALSE(socket.ReadLine(line));
  EXPECT_EQ(socket.LastErrorKind(), TSocketError::LineTooLong);
  // Closing here makes the server's pending send fail, so its loop ends and the join in the
  // server's destructor returns.
  socket.Close();
}

// A socket that never connected must refuse even ReadExact(0), which would need no data. An empty
// host name is rejected as an invalid argument rather than attempted.
TEST(SocketTest, ClosedSocketRefusesOperations) {
  TImapSocket socket;
  QByteArray data;
  EXPECT_FALSE(socket.IsOpen());
  EXPECT_FALSE(socket.ReadLine(data));
  EXPECT_EQ(socket.LastErrorKind(), TSocketError::NotConnected);
  EXPECT_FALSE(socket.ReadExact(0, data));
  EXPECT_FALSE(socket.SendAll("x"));
  EXPECT_EQ(socket.LastErrorKind(), TSocketError::NotConnected);
  EXPECT_FALSE(socket.Connect(QString(), 143, false));
  EXPECT_EQ(socket.LastErrorKind(), TSocketError::InvalidArgument);
}

// No SetTimeout call, so this runs with the socket's default timeout; the negative size must be
// refused without waiting for data.
TEST(SocketTest, NegativeSizeIsRefused) {
  TTestServer server;
  ASSERT_TRUE(server.Ok());
  server.Serve([](int& fd) { WaitForClientClose(fd); });
  TImapSocket socket;
  ASSERT_TRUE(socket.Connect(kLoopback, server.Port(), false));
  QByteArray data;
  EXPECT_FALSE(socket.ReadExact(-1, data));
  EXPECT_EQ(socket.LastErrorKind(), TSocketError::InvalidArgument);
}

// ---------------------------------------------------------------- sending

TEST(SocketTest, SendsCommandsTheServerReceives) {
  // Written by the serving thread; it is compared only after Join.
  QByteArray received;
  TTestServer server;
  ASSERT_TRUE(server.Ok());
  server.Serve([&received](int& fd) {
    received = ReceiveLine(fd);
    SendText(fd, "S1 OK " + received + "\r\n");
    WaitForClientClose(fd);
  });
  TImapSocket socket;
  socket.SetTimeout(5000);
  ASSERT_TRUE(socket.Connect(kLoopback, server.Port(), false));
  ASSERT_TRUE(socket.SendAll("S1 NOOP\r\n"));
  // Sending an empty view is expected to succeed and send nothing, so the server still sees just
  // the one command line.
  EXPECT_TRUE(socket.SendAll(QByteArrayView()));
  QByteArray line;
  ASSERT_TRUE(socket.ReadLine(line));
  EXPECT_EQ(line, Bytes("S1 OK S1 NOOP"));
  // Close ends the server's WaitForClientClose, and Join then orders its write of received before
  // the check.
  socket.Close();
  server.Join();
  EXPECT_EQ(received, Bytes("S1 NOOP"));
}

TEST(SocketTest, SendAllToClosedPeerRaisesNoSigpipe) {
  ::signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would end this process and fail the test
  TTestServer server;
  ASSERT_TRUE(server.Ok());
  // The server resets only after the client spoke, so the connect itself cannot see it.
  server.Serve([](int& fd) {
    // Waiting for the client's first line keeps the reset out of the connect. Join below ensures
    // the reset has gone out before the writes begin.
    ReceiveLine(fd);
    ResetConnection(fd);
  });
  TImapSocket socket;
  socket.SetTimeout(2000);
  ASSERT_TRUE(socket.Connect(kLoopback, server.Port(), false)) << socket.LastErrorText().toStdString();
  ASSERT_TRUE(socket.SendAll("S1 NOOP\r\n"));
  server.Join();
  // The first write after a reset can still be accepted locally, and the error shows only on a
  // later one. So up to 50 blocks of 256 KiB are tried, 20 ms apart. Without suppression inside
  // the socket, that failing write would raise SIGPIPE and end the process.
  const QByteArray block(256 * 1024, 'x');
  bool failed = false;
  for (int i = 0; i < 50 && !failed; ++i) {
    failed = !socket.SendAll(block);
    if (!failed) SleepMs(20);
  }
  EXPECT_TRUE(failed);
  EXPECT_NE(socket.LastError(), 0);
}

// ---------------------------------------------------------------- connecting

TEST(SocketTest, ConnectToClosedPortFailsFast) {
  // Nothing listens on this port, so the loopback stack refuses at once. Staying under 2000 ms
  // against a 5000 ms timeout shows the refusal is reported without waiting for the timeout.
  const quint16 port = ClosedPort();
  TImapSocket socket;
  socket.SetTimeout(5000);
  const auto start = Clock::now();
  EXPECT_FALSE(socket.Connect(kLoopback, port, false));
  EXPECT_LT(MillisecondsSince(start), 2000);
  EXPECT_NE(socket.LastError(), 0);
  EXPECT_EQ(socket.LastErrorKind(), TSocketError::Refused) << socket.LastErrorText().toStdString();
  EXPECT_FALSE(socket.IsOpen());
}

TEST(SocketTest, ConnectsByHostName) {
  TTestServer server;
  ASSERT_TRUE(server.Ok());
  server.Serve([](int& fd) { SendText(fd, "* OK by name\r\n"); });
  TImapSocket socket;
  socket.SetTimeout(5000);
  ASSERT_TRUE(socket.Connect(QStringLiteral("localhost"), server.Port(), false)) << socket.LastErrorText().toStdString();
  QByteArray line;
  ASSERT_TRUE(socket.ReadLine(line));
  EXPECT_EQ(line, Bytes("* OK by name"));
}

TEST(SocketTest, ConnectsOverIpv6WhenAvailable) {
  TTestServer server(AF_INET6);
  // Binding fails where the machine has no IPv6 loopback, and the test is then skipped rather than
  // failed.
  if (!server.Ok()) GTEST_SKIP() << "no IPv6 loopback here";
  server.Serve([](int& fd) { SendText(fd, "* OK six\r\n"); });
  TImapSocket socket;
  socket.SetTimeout(5000);
  // The host is given in bracketed form, which Connect is expected to accept as an IPv6 address.
  ASSERT_TRUE(socket.Connect(QStringLiteral("[::1]"), server.Port(), false)) << socket.LastErrorText().toStdString();
  QByteArray line;
  ASSERT_TRUE(socket.ReadLine(line));
  EXPECT_EQ(line, Bytes("* OK six"));
}

TEST(SocketTest, BindsToTheGivenLocalAddress) {
  TTestServer server;
  ASSERT_TRUE(server.Ok());
  server.Serve([](int& fd) { SendText(fd, "* OK\r\n"); });
  TImapSocket socket;
  socket.SetTimeout(5000);
  socket.SetBindAddress("127.0.0.1");
  ASSERT_TRUE(socket.Connect(kLoopback, server.Port(), false)) << socket.LastErrorText().toStdString();
  server.Join();
  EXPECT_EQ(server.PeerAddress(), Bytes("127.0.0.1"));
}

TEST(SocketTest, AnyBindAddressMeansNoBind) {
  // An empty string, the IPv4 any-address and the IPv6 any-address are each expected to mean "do
  // not bind". Each pass makes its own server, and because the socket is declared after it, the
  // socket is destroyed first at the end of the pass.
  for (const char* any : {"", "0.0.0.0", "::"}) {
    TTestServer server;
    ASSERT_TRUE(server.Ok());
    server.Serve([](int& fd) { SendText(fd, "* OK\r\n"); });
    TImapSocket socket;
    socket.SetTimeout(5000);
    socket.SetBindAddress(QByteArray(any));
    EXPECT_TRUE(socket.Connect(kLoopback, server.Port(), false)) << any;
  }
}

TEST(SocketTest, InvalidBindAddressIsRefused) {
  TImapSocket socket;
  socket.SetBindAddress("not-an-address");
  // ClosedPort guarantees an actual attempt would fail as Refused, so getting InvalidArgument
  // shows the bind address was rejected before any connect.
  EXPECT_FALSE(socket.Connect(kLoopback, ClosedPort(), false));
  EXPECT_EQ(socket.LastErrorKind(), TSocketError::InvalidArgument);
}

namespace {

/// Fills the accept queue of a listener that never accepts, so that a further connect
/// gets no answer. Returns the clients (to close later) or an empty list when this
/// network stack answers anyway.
std::vector<int> FillBacklog(const TTestServer& server) {
  // Non-blocking connects return at once with the handshake still in progress, so the loop never
  // blocks. The 100 ms sleep gives the handshakes time to fill the queue of a listener that never
  // accepts. The caller owns the returned descriptors and must close them.
  std::vector<int> clients;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(server.Port());
  for (int i = 0; i < 16; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    clients.push_back(fd);
  }
  SleepMs(100);
  return clients;
}

}  // namespace

TEST(SocketTest, ConnectIsBoundedByTheTimeout) {
  // Backlog 0 and no Serve call, so nothing ever accepts and the queue fills quickly.
  TTestServer server(AF_INET, 0);
  ASSERT_TRUE(server.Ok());
  const std::vector<int> clients = FillBacklog(server);
  TImapSocket socket;
  socket.SetTimeout(300);
  const auto start = Clock::now();
  const bool connected = socket.Connect(kLoopback, server.Port(), false);
  const qint64 elapsed = MillisecondsSince(start);
  for (int fd : clients) ::close(fd);
  // Some stacks still complete the connect; the timeout cannot be observed there, so the test is
  // skipped instead of failing.
  if (connected) GTEST_SKIP() << "this network stack accepts beyond the backlog";
  // With a 300 ms timeout the test accepts 250 to 3000 ms.
  EXPECT_EQ(socket.LastErrorKind(), TSocketError::Timeout) << socket.LastErrorText().toStdString();
  EXPECT_GE(elapsed, 250);
  EXPECT_LT(elapsed, 3000);
}

// ---------------------------------------------------------------- abort

TEST(SocketTest, AbortFromAnotherThreadWakesReadLine) {
  // The server holds back its line until the flag is set, waiting at most 2000 × 5 ms = 10 s, so
  // nothing arrives while the abort is being tested.
  std::atomic<bool> sendNow{false};
  TTestServer server;
  ASSERT_TRUE(server.Ok());
  server.Serve([&sendNow](int& fd) {
    for (int i = 0; i < 2000 && !sendNow.load(); ++i) SleepMs(5);
    SendText(fd, "* OK after abort\r\n");
    WaitForClientClose(fd);
  });
  TImapSocket socket;
  socket.SetTimeout(20000);
  ASSERT_TRUE(socket.Connect(kLoopback, server.Port(), false));
  // Atomic because the aborter thread writes it while the main thread is blocked in ReadLine.
  std::atomic<qint64> abortedAt{0};
  const auto start = Clock::now();
  // Abort is called from a second thread while ReadLine blocks on the first. The 20 s timeout
  // means only the abort can end the wait early.
  std::thread aborter([&] {
    SleepMs(150);
    abortedAt = MillisecondsSince(start);
    socket.Abort();
  });
  QByteArray line;
  const bool read = socket.ReadLine(line);
  const qint64 returnedAt = MillisecondsSince(start);
  aborter.join();
  EXPECT_FALSE(read);
  EXPECT_EQ(socket.LastErrorKind(), TSocketError::Aborted);
  // The blocked read must return within 250 ms of the Abort call.
  EXPECT_LT(returnedAt - abortedAt.load(), 250);
  // Aborted stays aborted, also for operations that would not wait.
  EXPECT_TRUE(socket.IsAborted());
  EXPECT_FALSE(socket.SendAll("x"));
  EXPECT_EQ(socket.LastErrorKind(), TSocketError::Aborted);
  EXPECT_FALSE(socket.ReadExact(0, line));
  // The owner may take the socket back.
  socket.ResetAbort();
  sendNow = true;
  ASSERT_TRUE(socket.ReadLine(line)) << socket.LastErrorText().toStdString();
  EXPECT_EQ(line, Bytes("* OK after abort"));
}

// Same full-backlog setup as the timeout test, but with a 20 s timeout; an abort after 150 ms must
// end the connect in under 1500 ms and leave the socket closed.
TEST(SocketTest, AbortFromAnotherThreadWakesConnect) {
  TTestServer server(AF_INET, 0);
  ASSERT_TRUE(server.Ok());
  const std::vector<int> clients = FillBacklog(server);
  TImapSocket socket;
  socket.SetTimeout(20000);
  const auto start = Clock::now();
  std::thread aborter([&] {
    SleepMs(150);
    socket.Abort();
  });
  const bool connected = socket.Connect(kLoopback, server.Port(), false);
  const qint64 elapsed = MillisecondsSince(start);
  aborter.join();
  for (int fd : clients) ::close(fd);
  if (connected) GTEST_SKIP() << "this network stack accepts beyond the backlog";
  EXPECT_EQ(socket.LastErrorKind(), TSocketError::Aborted);
  EXPECT_LT(elapsed, 1500);
  EXPECT_FALSE(socket.IsOpen());
}

// The abort set before Connect must stay in force, so Connect fails as Aborted instead of trying
// the closed port.
TEST(SocketTest, AbortBeforeConnectFailsAtOnce) {
  TImapSocket socket;
  socket.Abort();
  EXPECT_FALSE(socket.Connect(kLoopback, ClosedPort(), false));
  EXPECT_EQ(socket.LastErrorKind(), TSocketError::Aborted);
}

// ---------------------------------------------------------------- TLS

namespace {

/// @short Throwaway certificates made with the openssl command for one test process.
class TCertificates {
 public:
  // The function-local static is built on the first call. C++ guarantees that this initialisation
  // runs once even if several threads call Get, so the certificates are made once per process. The
  // fixture's SetUp calls Get on the main thread before any server thread does.
  static TCertificates& Get() {
    static TCertificates instance;
    return instance;
  }
  [[nodiscard]] bool Ok() const { return mOk; }
  [[nodiscard]] QString Error() const { return mError; }
  // Returns the path of a named file in the temporary directory, encoded for passing to C file
  // APIs.
  [[nodiscard]] QByteArray File(const char* name) const { return QFile::encodeName(mDir.File(QString::fromLatin1(name))); }

 private:
  // Without the openssl executable, mError is set, mOk stays false, and every TLS test is skipped
  // by the fixture.
  TCertificates() {
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) {
      mError = QStringLiteral("no openssl command");
      return;
    }
    TTempDir::Write(mDir.File(QStringLiteral("test.cnf")),
                    "[req]\n"
                    "distinguished_name = dn\n"
                    "prompt = no\n"
                    "[dn]\n"
                    "CN = Quillbox Test CA\n"
                    "[ca_ext]\n"
                    "basicConstraints = critical,CA:TRUE\n"
                    "keyUsage = critical,keyCertSign,cRLSign\n"
                    "subjectKeyIdentifier = hash\n"
                    "[good_ext]\n"
                    "basicConstraints = CA:FALSE\n"
                    "keyUsage = critical,digitalSignature\n"
                    "extendedKeyUsage = serverAuth\n"
                    "subjectAltName = DNS:localhost,IP:127.0.0.1,IP:::1\n"
                    "[wrong_ext]\n"
                    "basicConstraints = CA:FALSE\n"
                    "keyUsage = critical,digitalSignature\n"
                    "extendedKeyUsage = serverAuth\n"
                    "subjectAltName = DNS:wrong.example\n");
    // Asks for elliptic-curve keys on the P-256 curve for all certificates.
    const QString ec = QStringLiteral("ec_paramgen_curve:prime256v1");
    // Runs in the temporary directory so the relative file names land there. Merged channels put
    // openssl's error text into the captured output. A run counts as good only if it finishes
    // within 60 s, exits normally and returns code 0; otherwise its output becomes mError.
    auto run = [&](const QStringList& arguments) {
      QProcess process;
      process.setWorkingDirectory(mDir.Path());
      process.setProcessChannelMode(QProcess::MergedChannels);
      process.start(openssl, arguments);
      const bool ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
                      process.exitCode() == 0;
      if (!ok) mError = QString::fromLocal8Bit(process.readAll());
      return ok;
    };
    // Writes a self-signed CA as name.pem, with its key unencrypted in name.key, valid for 2 days
    // and carrying the ca_ext extensions.
    auto makeCa = [&](const QString& name, const QString& subject) {
      return run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"), QStringLiteral("-newkey"),
                  QStringLiteral("ec"), QStringLiteral("-pkeyopt"), ec, QStringLiteral("-nodes"),
                  QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                  name + QStringLiteral(".pem"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                  subject, QStringLiteral("-config"), QStringLiteral("test.cnf"), QStringLiteral("-extensions"),
                  QStringLiteral("ca_ext")});
    };
    // First makes a key and a request for CN=localhost, then has the given CA sign it with the
    // chosen extensions and serial. For example, "good" signed by "ca" gives good.pem and
    // good.key.
    auto makeServer = [&](const QString& name, const QString& ca, const QString& extensions, const QString& serial) {
      return run({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                  QStringLiteral("-pkeyopt"), ec, QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                  name + QStringLiteral(".key"), QStringLiteral("-out"), name + QStringLiteral(".csr"),
                  QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-config"),
                  QStringLiteral("test.cnf")}) &&
             run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), name + QStringLiteral(".csr"),
                  QStringLiteral("-CA"), ca + QStringLiteral(".pem"), QStringLiteral("-CAkey"),
                  ca + QStringLiteral(".key"), QStringLiteral("-set_serial"), serial, QStringLiteral("-out"),
                  name + QStringLiteral(".pem"), QStringLiteral("-days"), QStringLiteral("2"),
                  QStringLiteral("-extfile"), QStringLiteral("test.cnf"), QStringLiteral("-extensions"), extensions});
    };
    // The && chain stops at the first failure, so mError keeps that step's output. The untrusted
    // certificate has good names but is signed by otherca, which is never put in the trust file.
    mOk = makeCa(QStringLiteral("ca"), QStringLiteral("/CN=Quillbox Test CA")) &&
          makeCa(QStringLiteral("otherca"), QStringLiteral("/CN=Untrusted Test CA")) &&
          makeServer(QStringLiteral("good"), QStringLiteral("ca"), QStringLiteral("good_ext"), QStringLiteral("2")) &&
          makeServer(QStringLiteral("wrong"), QStringLiteral("ca"), QStringLiteral("wrong_ext"), QStringLiteral("3")) &&
          makeServer(QStringLiteral("untrusted"), QStringLiteral("otherca"), QStringLiteral("good_ext"),
                     QStringLiteral("4"));
    // The socket layer reads the trust store once, at its first TLS use; this runs before.
    if (mOk) qputenv("SSL_CERT_FILE", File("ca.pem"));
  }

  // The singleton lives until the process ends, so the files stay in place for every test.
  TTempDir mDir;
  bool mOk = false;
  QString mError;
};

/// Runs the server side of a TLS session on an accepted descriptor.
struct TTlsServerSession {
  // Both pointers are owned by the session and freed in the destructor.
  SSL_CTX* Context = nullptr;
  SSL* Ssl = nullptr;

  // Loads "<name>.pem" as the chain and "<name>.key" as the key, for example "good" gives good.pem
  // and good.key. The session runs on the blocking descriptor from Serve, so Accept, Write and
  // ReadLine each block for at most its 10 s timeouts.
  TTlsServerSession(const char* certificate, int fd) {
    const TCertificates& certificates = TCertificates::Get();
    Context = SSL_CTX_new(TLS_server_method());
    const QByteArray chain = certificates.File((QByteArray(certificate) + ".pem").constData());
    const QByteArray key = certificates.File((QByteArray(certificate) + ".key").constData());
    SSL_CTX_use_certificate_chain_file(Context, chain.constData());
    SSL_CTX_use_PrivateKey_file(Context, key.constData(), SSL_FILETYPE_PEM);
    Ssl = SSL_new(Context);
    SSL_set_fd(Ssl, fd);
  }
  // The SSL object is freed before its context. No SSL_shutdown is called, so the client sees the
  // TCP close without a TLS close notification, and the connect-by-address test expects that to
  // count as PeerClosed. Clearing the thread's OpenSSL error queue keeps a failed handshake's
  // errors from lingering on the server thread.
  ~TTlsServerSession() {
    SSL_free(Ssl);
    SSL_CTX_free(Context);
    ERR_clear_error();
  }
  // SSL_accept returns 1 only for a finished handshake. Handlers skip their writes otherwise, as
  // when the client rejects the certificate.
  bool Accept() { return SSL_accept(Ssl) == 1; }
  // Loops on the count each write reports and stops at the first failing write.
  bool Write(QByteArrayView data) {
    size_t written = 0;
    qsizetype done = 0;
    while (done < data.size()) {
      if (SSL_write_ex(Ssl, data.data() + done, static_cast<size_t>(data.size() - done), &written) != 1) return false;
      done += static_cast<qsizetype>(written);
    }
    return true;
  }
  // Reads one byte at a time and stops at a newline, a read error or a close. Calling it after the
  // last exchange therefore waits until the client goes away.
  QByteArray ReadLine() {
    QByteArray line;
    char c = 0;
    size_t got = 0;
    while (SSL_read_ex(Ssl, &c, 1, &got) == 1 && c != '\n') line.append(c);
    if (line.endsWith('\r')) line.chop(1);
    return line;
  }
};

// Skips each TLS test with openssl's error text when the certificates could not be made, instead
// of failing it.
class TlsSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TCertificates::Get().Ok())
      GTEST_SKIP() << "cannot make test certificates: " << TCertificates::Get().Error().toStdString();
  }
};

}  // namespace

// The handler greets, echoes the client's command after "S1 OK ", then waits for the client to
// close; received is read only after Join.
TEST_F(TlsSocketTest, TrustedCertificateConnectsByName) {
  QByteArray received;
  TTestServer server;
  ASSERT_TRUE(server.Ok());
  server.Serve([&received](int& fd) {
    TTlsServerSession tls("good", fd);
    if (!tls.Accept()) return;
    tls.Write("* OK TLS greeting\r\n");
    received = tls.ReadLine();
    tls.Write("S1 OK " + received + "\r\n");
    tls.ReadLine();  // until the client closes
  });
  TImapSocket socket;
  socket.SetTimeout(5000);
  // The last argument asks for TLS from the first byte; the good certificate lists localhost, so
  // verification by name should pass.
  ASSERT_TRUE(socket.Connect(QStringLiteral("localhost"), server.Port(), true)) << socket.LastErrorText().toStdString();
  EXPECT_TRUE(socket.IsTls());
  EXPECT_EQ(socket.LastError(), 0);
  QByteArray line;
  ASSERT_TRUE(socket.ReadLine(line));
  EXPECT_EQ(line, Bytes("* OK TLS greeting"));
  ASSERT_TRUE(socket.SendAll("S1 CAPABILITY\r\n"));
  ASSERT_TRUE(socket.ReadLine(line));
  EXPECT_EQ(line, Bytes("S1 OK S1 CAPABILITY"));
  socket.Close();
  server.Join();
  EXPECT_EQ(received, Bytes("S1 CAPABILITY"));
}

TEST_F(TlsSocketTest, TrustedCertificateConnectsByAddress) {
  TTestServer server;
  ASSERT_TRUE(server.Ok());
  server.Serve([](int& fd) {
    TTlsServerSession tls("good", fd);
    if (tls.Accept()) tls.Write("* OK by address\r\n");
  });
  TImapSocket socket;
  socket.SetTimeout(5000);
  ASSERT_TRUE(socket.Connect(kLoopback, server.Port(), true)) << socket.LastErrorText().toStdString();
  QByteArray line;
  ASSERT_TRUE(socket.ReadLine(line));
  EXPECT_EQ(line, Bytes("* OK by address"));
  // The server closes without more data: an ordinary close, not a TLS failure.
  EXPECT_FALSE(socket.ReadLine(line));
  EXPECT_EQ(socket.LastErrorKind(), TSocketError::PeerClosed) << socket.LastErrorText().toStdString();
}

TEST_F(TlsSocketTest, LargeLiteralArrivesIntact) {
  // An odd size a little over 5 MiB, sent as a literal through TLS to cross many record
  // boundaries.
  const QByteArray big = PseudoRandomBytes(5 * 1024 * 1024 + 3, 2);
  TTestServer server;
  ASSERT_TRUE(server.Ok());
  server.Serve([&big](int& fd) {
    TTlsServerSession tls("good", fd);
    if (!tls.Accept()) return;
    tls.Write("* 1 FETCH (BODY[] {" + QByteArray::number(big.size()) + "}\r\n");
    tls.Write(big);
    tls.Write(")\r\n");
    tls.ReadLine();
  });
  TImapSocket socket;
  socket.SetTimeout(5000);
  ASSERT_TRUE(socket.Connect(kLoopback, server.Port(), true)) << socket.LastErrorText().toStdString();
  QByteArray line;
  QByteArray literal;
  ASSERT_TRUE(socket.ReadLine(line));
  ASSERT_TRUE(socket.ReadExact(big.size(), literal)) << socket.LastErrorText().toStdString();
  EXPECT_TRUE(literal == big);
  ASSERT_TRUE(socket.ReadLine(line));
  EXPECT_EQ(line, Bytes(")"));
}

// The wrong certificate is trusted but names another host. The error text must mention the
// hostname mismatch, and ConnectFailureCause must turn it into the "another host" cause. The
// server's Accept then fails and its write is skipped.
TEST_F(TlsSocketTest, WrongHostNameIsRejected) {
  TTestServer server;
  ASSERT_TRUE(server.Ok());
  server.Serve([](int& fd) {
    TTlsServerSession tls("wrong", fd);
    if (tls.Accept()) tls.Write("* OK should not be read\r\n");
  });
  TImapSocket socket;
  socket.SetTimeout(5000);
  EXPECT_FALSE(socket.Connect(QStringLiteral("localhost"), server.Port(), true));
  EXPECT_EQ(socket.LastErrorKind(), TSocketError::TlsFailed) << socket.LastErrorText().toStdString();
  EXPECT_TRUE(socket.LastErrorText().contains(QStringLiteral("hostname mismatch"))) << socket.LastErrorText().toStdString();
  EXPECT_EQ(ConnectFailureCause(socket.LastErrorKind(), 5000, socket.LastErrorText()),
            QStringLiteral("(TLS: the certificate is for another host)"));
  EXPECT_FALSE(socket.IsOpen());
  QByteArray line;
  // After a rejected handshake the socket stays closed, so a read fails too.
  EXPECT_FALSE(socket.ReadLine(line));
}

// The wrong certificate has no IP entries, so connecting by address must fail with an IP address
// mismatch rather than a name mismatch.
TEST_F(TlsSocketTest, AddressNotInCertificateIsRejected) {
  TTestServer server;
  ASSERT_TRUE(server.Ok());
  server.Serve([](int& fd) {
    TTlsServerSession tls("wrong", fd);
    tls.Accept();
  });
  TImapSocket socket;
  socket.SetTimeout(5000);
  EXPECT_FALSE(socket.Connect(kLoopback, server.Port(), true));
  EXPECT_EQ(socket.LastErrorKind(), TSocketError::TlsFailed) << socket.LastErrorText().toStdString();
  EXPECT_TRUE(socket.LastErrorText().contains(QStringLiteral("IP address mismatch"))) << socket.LastErrorText().toStdString();
}

// The certificate matches localhost but chains to otherca, which is not in the trust file, so
// verification fails and the cause reads as not trusted.
TEST_F(TlsSocketTest, UntrustedCertificateIsRejected) {
  TTestServer server;
  ASSERT_TRUE(server.Ok());
  server.Serve([](int& fd) {
    TTlsServerSession tls("untrusted", fd);
    tls.Accept();
  });
  TImapSocket socket;
  socket.SetTimeout(5000);
  EXPECT_FALSE(socket.Connect(QStringLiteral("localhost"), server.Port(), true));
  EXPECT_EQ(socket.LastErrorKind(), TSocketError::TlsFailed) << socket.LastErrorText().toStdString();
  EXPECT_TRUE(socket.LastErrorText().contains(QStringLiteral("certificate"))) << socket.LastErrorText().toStdString();
  EXPECT_EQ(ConnectFailureCause(socket.LastErrorKind(), 5000, socket.LastErrorText()),
            QStringLiteral("(TLS: certificate not trusted)"));
  EXPECT_FALSE(socket.IsOpen());
}

// The server answers the TLS hello with plain IMAP text. The handshake must fail as TlsFailed, and
// the socket must neither stay open nor drop to plain text.
TEST_F(TlsSocketTest, PlainTextServerNeverFallsBack) {
  TTestServer server;
  ASSERT_TRUE(server.Ok());
  server.Serve([](int& fd) {
    SendText(fd, "* OK plain text IMAP\r\n");
    WaitForClientClose(fd);
  });
  TImapSocket socket;
  socket.SetTimeout(5000);
  EXPECT_FALSE(socket.Connect(kLoopback, server.Port(), true));
  EXPECT_EQ(socket.LastErrorKind(), TSocketError::TlsFailed) << socket.LastErrorText().toStdString();
  EXPECT_FALSE(socket.IsOpen());
  EXPECT_FALSE(socket.IsTls());
}

// The server reads but never replies, so the handshake gets no answer. With a 300 ms timeout it
// must end as Timeout well under 3000 ms, not as a TLS error.
TEST_F(TlsSocketTest, SilentServerTimesOutInTheHandshake) {
  TTestServer server;
  ASSERT_TRUE(server.Ok());
  server.Serve([](int& fd) { WaitForClientClose(fd); });
  TImapSocket socket;
  socket.SetTimeout(300);
  const auto start = Clock::now();
  EXPECT_FALSE(socket.Connect(kLoopback, server.Port(), true));
  EXPECT_EQ(socket.LastErrorKind(), TSocketError::Timeout) << socket.LastErrorText().toStdString();
  EXPECT_LT(MillisecondsSince(start), 3000);
  EXPECT_FALSE(socket.IsOpen());
}

// The server resets right after a finished handshake, and Join ensures the reset went out first.
// Writes then repeat as in the plain test until one fails, and SIGPIPE must not be raised.
TEST_F(TlsSocketTest, SendAllToClosedPeerRaisesNoSigpipe) {
  ::signal(SIGPIPE, SIG_DFL);
  TTestServer server;
  ASSERT_TRUE(server.Ok());
  server.Serve([](int& fd) {
    TTlsServerSession tls("good", fd);
    if (tls.Accept()) ResetConnection(fd);
  });
  TImapSocket socket;
  socket.SetTimeout(2000);
  ASSERT_TRUE(socket.Connect(kLoopback, server.Port(), true)) << socket.LastErrorText().toStdString();
  server.Join();
  const QByteArray block(256 * 1024, 'x');
  bool failed = false;
  for (int i = 0; i < 50 && !failed; ++i) {
    failed = !socket.SendAll(block);
    if (!failed) SleepMs(20);
  }
  EXPECT_TRUE(failed);
  EXPECT_NE(socket.LastError(), 0);
  socket.Close();  // the close notification must not raise SIGPIPE either
}

// The server sits in its ReadLine waiting for the client, so nothing arrives. With a 20 s timeout
// only the abort can end the client's TLS read, which must return in under 1000 ms. The Close
// afterwards ends the server's read so its thread can be joined.
TEST_F(TlsSocketTest, AbortWakesTlsRead) {
  TTestServer server;
  ASSERT_TRUE(server.Ok());
  server.Serve([](int& fd) {
    TTlsServerSession tls("good", fd);
    if (tls.Accept()) tls.ReadLine();
  });
  TImapSocket socket;
  socket.SetTimeout(20000);
  ASSERT_TRUE(socket.Connect(kLoopback, server.Port(), true)) << socket.LastErrorText().toStdString();
  std::thread aborter([&socket] {
    SleepMs(150);
    socket.Abort();
  });
  const auto start = Clock::now();
  QByteArray line;
  EXPECT_FALSE(socket.ReadLine(line));
  aborter.join();
  EXPECT_EQ(socket.LastErrorKind(), TSocketError::Aborted);
  EXPECT_LT(MillisecondsSince(start), 1000);
  socket.Close();
}
