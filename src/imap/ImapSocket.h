#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>

struct addrinfo;
struct ssl_st;

/// @short Why the last socket operation failed; 0 means it succeeded.
///
/// A server that refuses a command (a NO to LOGIN, say) is not a socket error: the
/// connection is fine, and telling the two apart is the command channel's business.
enum class TSocketError : int {
  None = 0,
  Timeout = 1,          ///< no data (or no connect, no handshake progress) within the timeout
  PeerClosed = 2,       ///< the server closed the connection
  Reset = 3,            ///< the connection was reset, or the pipe broke
  Refused = 4,          ///< nobody listens at that address and port
  Unresolved = 5,       ///< the host name did not resolve
  Unreachable = 6,      ///< no route to the network or host
  TlsFailed = 7,        ///< TLS handshake, certificate check or TLS protocol failure
  LineTooLong = 8,      ///< a line exceeded the line cap before its end arrived
  Aborted = 9,          ///< Abort was called
  NotConnected = 10,    ///< an operation on a closed socket
  InvalidArgument = 11, ///< a bad bind address, negative size, or an empty host
  SystemError = 12      ///< any other failure of the operating system
};

/// Short English name of an error kind, e.g. "timeout".
[[nodiscard]] QString SocketErrorName(TSocketError error);

/// @short A blocking TCP client connection to an IMAP server, with TLS from the first byte.
///
/// One thread drives the socket; only Abort may be called from another thread. Every
/// wait for the network is bounded by the timeout, restarted whenever data arrives.
/// A line or literal must also end within kStallFactor timeouts, a bound that starts
/// afresh for every kReadChunk bytes it delivers: a server that dribbles a byte now and
/// then cannot hold the connection forever, while a big literal (or a long line)
/// arriving at a steady rate is never a stall. Received bytes are buffered, so lines and
/// literals are served from memory with few system calls.
class TImapSocket {
 public:
  static constexpr int kDefaultTimeoutMs = 60000;
  /// Longest line ReadLine accepts by default (64 MiB): a "* SEARCH" answer over a
  /// million messages is about 10 MB.
  static constexpr qint64 kDefaultMaxLineLength = qint64(64) * 1024 * 1024;
  /// Each read from the network asks for at least this much.
  static constexpr qint64 kReadChunk = 256 * 1024;
  /// How many timeouts a line may take to end, and a literal to deliver each kReadChunk.
  static constexpr int kStallFactor = 10;

  TImapSocket();
  ~TImapSocket();  ///< closes the connection
  TImapSocket(const TImapSocket&) = delete;
  TImapSocket& operator=(const TImapSocket&) = delete;

  /// Longest wait for each arrival of data, for the connect and for the handshake, in
  /// milliseconds; 0 or less waits without limit (Abort still ends the wait).
  void SetTimeout(int ms) { mTimeoutMs = ms; }
  [[nodiscard]] int Timeout() const { return mTimeoutMs; }
  /// Local address to bind before connecting; empty, "0.0.0.0" or "::" means any. The
  /// local port is always chosen by the system.
  void SetBindAddress(const QByteArray& address) { mBindAddress = address; }
  /// Longest line ReadLine accepts (terminator excluded).
  void SetMaxLineLength(qint64 bytes) { mMaxLineLength = bytes; }

  /// Resolves `host`, tries each of its addresses in turn, and with `useTls` runs the
  /// TLS handshake with certificate and host-name checks. Closes any previous
  /// connection first. A TLS failure never falls back to plain text. The trust store
  /// is OpenSSL's default (SSL_CERT_FILE and SSL_CERT_DIR honoured), read once per
  /// process at the first TLS connect.
  [[nodiscard]] bool Connect(const QString& host, quint16 port, bool useTls);
  /// Sends all of `data`. Never raises SIGPIPE.
  [[nodiscard]] bool SendAll(QByteArrayView data);
  /// Reads one line; the terminator (CRLF or a lone LF) is not part of `line`.
  [[nodiscard]] bool ReadLine(QByteArray& line);
  /// Reads exactly `n` bytes (0 reads nothing). The caller checks `n` against its cap first.
  [[nodiscard]] bool ReadExact(qint64 n, QByteArray& out);
  /// Closes the connection (with a TLS close notification) and drops buffered data.
  void Close();
  [[nodiscard]] bool IsOpen() const { return mFd >= 0; }
  [[nodiscard]] bool IsTls() const { return mSsl != nullptr; }

  /// Callable from any thread: wakes the driving thread from any wait and makes every
  /// operation fail with Aborted until ResetAbort. Never closes the descriptor, so it
  /// cannot race with the owner; the owner closes after it has returned.
  void Abort();
  /// Clears an Abort, for an owner that wants to use the socket again.
  void ResetAbort();
  [[nodiscard]] bool IsAborted() const { return mAborted.load(); }

  /// The error of the last operation as a number (TSocketError); 0 after success.
  [[nodiscard]] int LastError() const { return static_cast<int>(mLastError); }
  [[nodiscard]] TSocketError LastErrorKind() const { return mLastError; }
  /// The last error in words, with the system or OpenSSL detail; empty after success.
  [[nodiscard]] QString LastErrorText() const { return mLastErrorText; }

 private:
  bool Fail(TSocketError error, const QString& detail);
  bool Succeed();
  /// Waits until the descriptor is ready for `events` (POLLIN/POLLOUT): 1 ready, 0 on
  /// timeout, -1 on abort, a poll failure or a passed progress deadline (error already set).
  int WaitFor(int fd, short events);
  /// Starts (or restarts) the bound on the line or literal being read; none without a timeout.
  void StartProgressDeadline();
  /// Opens a descriptor connected to one resolved address, bound to `bind` when given.
  bool ConnectOne(const addrinfo* target, const addrinfo* bind);
  /// Resolves the host within the timeout; the caller frees the list with freeaddrinfo.
  bool Resolve(const QByteArray& host, quint16 port, bool numeric, addrinfo** result);
  bool StartTls(const QByteArray& host, bool ipLiteral);
  /// Records a failed TLS call and returns false; in the handshake every cause counts as TlsFailed.
  bool FailTls(int sslError, const char* what, bool inHandshake = false);
  /// Reads at most `max` bytes into `dest`; returns the count (> 0), or -1 with the error set.
  qint64 ReadSome(char* dest, qint64 max);
  /// Reads more into the buffer; false with the error set.
  bool Fill();
  void DropBuffer();

  int mFd = -1;
  ssl_st* mSsl = nullptr;
  bool mTlsBroken = false;  // after a fatal TLS error no close notification may be sent
  int mWakeFd = -1;  // eventfd, readable once Abort was called; lives as long as the object
  std::atomic<bool> mAborted{false};
  int mTimeoutMs = kDefaultTimeoutMs;
  // While a line or literal is read: the moment it counts as stalled (ms on the steady
  // clock), or 0 for no such bound.
  qint64 mProgressDeadline = 0;
  qint64 mMaxLineLength = kDefaultMaxLineLength;
  QByteArray mBindAddress;
  TSocketError mLastError = TSocketError::None;
  QString mLastErrorText;

  // Received bytes not yet handed out are mBuffer[mBegin, mEnd).
  QByteArray mBuffer;
  qsizetype mBegin = 0;
  qsizetype mEnd = 0;
  qsizetype mScanned = 0;  // bytes after mBegin already known to hold no LF
};
