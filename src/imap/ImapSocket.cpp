#include "imap/ImapSocket.h"

#include "logging/AppLogging.h"

#include <QStringList>
#include <QUrl>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

qint64 SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Lifts the progress bound however the read that set it ends.
struct TProgressBound {
  qint64& Deadline;
  ~TProgressBound() { Deadline = 0; }
};

// ---------------------------------------------------------------- process-wide TLS state

// The context is shared by every connection: it holds the trust store, which is read
// once (SSL_CERT_FILE and SSL_CERT_DIR are honoured at that moment), and OpenSSL allows
// SSL objects of many threads to use one configured context.
struct TTlsGlobals {
  SSL_CTX* Context = nullptr;
  BIO_METHOD* Method = nullptr;
  QString Error;
};

QString OpenSslErrors() {
  QStringList parts;
  char text[256];
  while (const unsigned long code = ERR_get_error()) {
    ERR_error_string_n(code, text, sizeof text);
    parts << QString::fromLatin1(text);
  }
  return parts.join(QStringLiteral("; "));
}

QString ErrnoText(int code) {
  return QString::fromStdString(std::error_code(code, std::generic_category()).message());
}

int BioFd(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

// Our own socket BIO: OpenSSL's writes with write(2), which raises SIGPIPE when the
// server has gone; send with MSG_NOSIGNAL does not, without touching the process's
// signal handling.
int BioWrite(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  const ssize_t sent = ::send(BioFd(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL);
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
  return static_cast<int>(sent);
}

int BioRead(BIO* bio, char* data, int length) {
  BIO_clear_retry_flags(bio);
  const ssize_t got = ::recv(BioFd(bio), data, static_cast<size_t>(length), 0);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
  return static_cast<int>(got);
}

int BioPuts(BIO* bio, const char* text) { return BioWrite(bio, text, static_cast<int>(std::strlen(text))); }

long BioCtrl(BIO*, int command, long, void*) {
  // Nothing is buffered in this BIO, so a flush always succeeds; everything else is
  // "not supported", which libssl accepts.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

int BioDestroy(BIO*) { return 1; }  // the descriptor belongs to TImapSocket

TTlsGlobals& Tls() {
  static TTlsGlobals globals;
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    ERR_clear_error();
    BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quillbox socket");
    if (method) {
      BIO_meth_set_write(method, BioWrite);
      BIO_meth_set_read(method, BioRead);
      BIO_meth_set_puts(method, BioPuts);
      BIO_meth_set_ctrl(method, BioCtrl);
      BIO_meth_set_create(method, BioCreate);
      BIO_meth_set_destroy(method, BioDestroy);
    }
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!method || !context) {
      globals.Error = QStringLiteral("cannot set up OpenSSL: ") + OpenSslErrors();
      return;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    if (SSL_CTX_set_default_verify_paths(context) != 1)
      Log::Dev.Warn(QStringLiteral("TLS: the default trust store could not be loaded: ") + OpenSslErrors());
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // IMAP frames its own data (tagged lines, counted literals), so a missing close
    // notification cannot hide a truncation; treat it as an ordinary close.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Read whole socket chunks rather than one record header at a time.
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_default_read_buffer_len(context, 128 * 1024);
    ERR_clear_error();
    globals.Context = context;
    globals.Method = method;
  });
  return globals;
}

// ---------------------------------------------------------------- helpers

TSocketError ErrorForErrno(int code) {
  switch (code) {
    case ECONNREFUSED: return TSocketError::Refused;
    case ETIMEDOUT: return TSocketError::Timeout;
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED: return TSocketError::Reset;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN: return TSocketError::Unreachable;
    case ENOTCONN: return TSocketError::NotConnected;
    default: return TSocketError::SystemError;
  }
}

bool IsIpLiteral(const QByteArray& host) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.constData(), address) == 1 ||
         inet_pton(AF_INET6, host.constData(), address) == 1;
}

bool IsAnyAddress(const QByteArray& address) {
  return address.isEmpty() || address == "0.0.0.0" || address == "::";
}

// A name lookup runs on its own thread so that the timeout and Abort bound it too;
// getaddrinfo itself cannot be interrupted. A lookup given up on finishes in the
// background and frees its result when the last owner lets go.
struct TLookup {
  QByteArray Host;
  QByteArray Port;
  int Status = 0;
  int SavedErrno = 0;
  addrinfo* Result = nullptr;
  std::atomic<bool> Done{false};  // publishes the fields above to the waiting thread
  int DoneFd = -1;                // eventfd, readable once the lookup is over
  ~TLookup() {
    if (Result) freeaddrinfo(Result);
    if (DoneFd >= 0) ::close(DoneFd);
  }
};

}  // namespace

QString SocketErrorName(TSocketError error) {
  switch (error) {
    case TSocketError::None: return QStringLiteral("no error");
    case TSocketError::Timeout: return QStringLiteral("timeout");
    case TSocketError::PeerClosed: return QStringLiteral("connection closed by the server");
    case TSocketError::Reset: return QStringLiteral("connection reset");
    case TSocketError::Refused: return QStringLiteral("connection refused");
    case TSocketError::Unresolved: return QStringLiteral("host not found");
    case TSocketError::Unreachable: return QStringLiteral("host unreachable");
    case TSocketError::TlsFailed: return QStringLiteral("TLS failure");
    case TSocketError::LineTooLong: return QStringLiteral("line too long");
    case TSocketError::Aborted: return QStringLiteral("aborted");
    case TSocketError::NotConnected: return QStringLiteral("not connected");
    case TSocketError::InvalidArgument: return QStringLiteral("invalid argument");
    case TSocketError::SystemError: return QStringLiteral("system error");
  }
  return QStringLiteral("unknown error");
}

TImapSocket::TImapSocket() {
  mWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (mWakeFd < 0) Log::Dev.Warn(QStringLiteral("Socket: no eventfd, Abort will only act between waits"));
}

TImapSocket::~TImapSocket() {
  Close();
  if (mWakeFd >= 0) ::close(mWakeFd);
}

bool TImapSocket::Fail(TSocketError error, const QString& detail) {
  mLastError = error;
  mLastErrorText = detail.isEmpty() ? SocketErrorName(error) : SocketErrorName(error) + QStringLiteral(": ") + detail;
  return false;
}

bool TImapSocket::Succeed() {
  mLastError = TSocketError::None;
  mLastErrorText.clear();
  return true;
}

int TImapSocket::WaitFor(int fd, short events) {
  using Clock = std::chrono::steady_clock;
  const bool bounded = mTimeoutMs > 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bounded ? mTimeoutMs : 0);
  pollfd fds[2] = {{fd, events, 0}, {mWakeFd, POLLIN, 0}};
  for (;;) {
    if (mAborted.load()) {
      Fail(TSocketError::Aborted, QString());
      return -1;
    }
    int wait = -1;
    if (bounded) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return 0;
      wait = static_cast<int>(left);
    }
    if (mProgressDeadline > 0) {
      const qint64 left = mProgressDeadline - SteadyMs();
      if (left <= 0) {
        Fail(TSocketError::Timeout, QStringLiteral("the server's reply made too little progress in %1 ms")
                                        .arg(qint64(kStallFactor) * mTimeoutMs));
        return -1;
      }
      wait = wait < 0 ? static_cast<int>(left) : static_cast<int>(std::min<qint64>(wait, left));
    }
    const int ready = ::poll(fds, 2, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;  // a signal is no reason to give up; the deadline stands
      Fail(TSocketError::SystemError, QStringLiteral("poll: ") + ErrnoText(errno));
      return -1;
    }
    if (fds[1].revents != 0) {
      Fail(TSocketError::Aborted, QString());
      return -1;
    }
    // Errors and hang-ups count as ready: the read, write or connect check that
    // follows reports them with their proper cause.
    if (fds[0].revents != 0) return 1;
    if (ready == 0 && !bounded) continue;
  }
}

void TImapSocket::StartProgressDeadline() {
  mProgressDeadline = mTimeoutMs > 0 ? SteadyMs() + qint64(kStallFactor) * mTimeoutMs : 0;
}

void TImapSocket::Abort() {
  mAborted.store(true);
  if (mWakeFd >= 0) {
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(mWakeFd, &one, sizeof one);
  }
}

void TImapSocket::ResetAbort() {
  mAborted.store(false);
  if (mWakeFd >= 0) {
    quint64 count = 0;
    while (::read(mWakeFd, &count, sizeof count) > 0) {
    }
  }
}

// ---------------------------------------------------------------- connecting

bool TImapSocket::Resolve(const QByteArray& host, quint16 port, bool numeric, addrinfo** result) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  const QByteArray service = QByteArray::number(port);
  if (numeric) {
    hints.ai_flags |= AI_NUMERICHOST;
    const int status = ::getaddrinfo(host.constData(), service.constData(), &hints, result);
    if (status != 0) return Fail(TSocketError::Unresolved, QString::fromUtf8(gai_strerror(status)));
    return true;
  }

  auto lookup = std::make_shared<TLookup>();
  lookup->Host = host;
  lookup->Port = service;
  lookup->DoneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (lookup->DoneFd < 0) return Fail(TSocketError::SystemError, QStringLiteral("eventfd: ") + ErrnoText(errno));
  try {
    std::thread([lookup, hints] {
      lookup->Status = ::getaddrinfo(lookup->Host.constData(), lookup->Port.constData(), &hints, &lookup->Result);
      lookup->SavedErrno = errno;
      lookup->Done.store(true, std::memory_order_release);
      const quint64 one = 1;
      [[maybe_unused]] const ssize_t written = ::write(lookup->DoneFd, &one, sizeof one);
    }).detach();
  } catch (const std::system_error& e) {
    return Fail(TSocketError::SystemError, QStringLiteral("cannot start the name lookup: ") + QString::fromLocal8Bit(e.what()));
  }
  const int ready = WaitFor(lookup->DoneFd, POLLIN);
  if (ready == 0) return Fail(TSocketError::Timeout, QStringLiteral("looking up %1 took too long").arg(QString::fromUtf8(host)));
  if (ready < 0) return false;
  quint64 count = 0;
  [[maybe_unused]] const ssize_t got = ::read(lookup->DoneFd, &count, sizeof count);
  if (!lookup->Done.load(std::memory_order_acquire))
    return Fail(TSocketError::SystemError, QStringLiteral("name lookup signalled before it ended"));
  if (lookup->Status != 0) {
    const QString reason = lookup->Status == EAI_SYSTEM ? ErrnoText(lookup->SavedErrno)
                                                        : QString::fromUtf8(gai_strerror(lookup->Status));
    return Fail(TSocketError::Unresolved, QString::fromUtf8(host) + QStringLiteral(": ") + reason);
  }
  *result = lookup->Result;
  lookup->Result = nullptr;
  return true;
}

bool TImapSocket::ConnectOne(const addrinfo* target, const addrinfo* bind) {
  char text[INET6_ADDRSTRLEN + 8] = {};
  const void* raw = target->ai_family == AF_INET6
                        ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(target->ai_addr)->sin6_addr)
                        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(target->ai_addr)->sin_addr);
  inet_ntop(target->ai_family, raw, text, sizeof text);
  const QString where = QString::fromLatin1(text);

  const int fd = ::socket(target->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return Fail(TSocketError::SystemError, QStringLiteral("socket: ") + ErrnoText(errno));
  auto failClosed = [&](TSocketError error, const QString& detail) {
    ::close(fd);
    return Fail(error, where + QStringLiteral(": ") + detail);
  };
  if (bind && ::bind(fd, bind->ai_addr, bind->ai_addrlen) != 0)
    return failClosed(TSocketError::InvalidArgument, QStringLiteral("cannot bind to the local address: ") + ErrnoText(errno));
  // EINTR leaves the connect running in the background, just like EINPROGRESS.
  if (::connect(fd, target->ai_addr, target->ai_addrlen) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      const int code = errno;
      return failClosed(ErrorForErrno(code), ErrnoText(code));
    }
    const int ready = WaitFor(fd, POLLOUT);
    if (ready == 0) return failClosed(TSocketError::Timeout, QStringLiteral("no connection within %1 ms").arg(mTimeoutMs));
    if (ready < 0) {
      ::close(fd);
      return false;
    }
    int code = 0;
    socklen_t length = sizeof code;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length) != 0) code = errno;
    if (code != 0) return failClosed(ErrorForErrno(code), ErrnoText(code));
  }
  // Commands are single short lines followed by a wait for the answer; Nagle would
  // only delay them.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  mFd = fd;
  return true;
}

bool TImapSocket::Connect(const QString& host, quint16 port, bool useTls) {
  Close();
  if (mAborted.load()) return Fail(TSocketError::Aborted, QString());

  QString bare = host.trimmed();
  if (bare.startsWith(u'[') && bare.endsWith(u']')) bare = bare.mid(1, bare.size() - 2);
  if (bare.isEmpty()) return Fail(TSocketError::InvalidArgument, QStringLiteral("no host name"));
  QByteArray name = bare.toUtf8();
  const bool ipLiteral = IsIpLiteral(name);
  if (!ipLiteral) {
    // International names go to the resolver and into SNI in their ASCII form.
    const QByteArray ace = QUrl::toAce(bare);
    if (!ace.isEmpty()) name = ace;
  }

  addrinfo* bindList = nullptr;
  if (!IsAnyAddress(mBindAddress)) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE | AI_NUMERICSERV;
    const int status = ::getaddrinfo(mBindAddress.constData(), "0", &hints, &bindList);
    if (status != 0)
      return Fail(TSocketError::InvalidArgument,
                  QStringLiteral("bind address %1: %2").arg(QString::fromUtf8(mBindAddress), QString::fromUtf8(gai_strerror(status))));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> bindOwner(bindList, &freeaddrinfo);

  addrinfo* targets = nullptr;
  if (!Resolve(name, port, ipLiteral, &targets)) {
    Log::Dev.Debug(QStringLiteral("Socket: %1: %2").arg(bare, mLastErrorText));
    return false;
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> targetOwner(targets, &freeaddrinfo);

  Fail(TSocketError::Unresolved, QStringLiteral("%1 has no address").arg(bare));
  for (const addrinfo* target = targets; target; target = target->ai_next) {
    if (target->ai_family != AF_INET && target->ai_family != AF_INET6) continue;
    if (bindList && target->ai_family != bindList->ai_family) {
      Fail(TSocketError::Unreachable, QStringLiteral("no address of %1 matches the bind address's family").arg(bare));
      continue;
    }
    if (ConnectOne(target, bindList)) break;
    Log::Dev.Debug(QStringLiteral("Socket: connect to %1 port %2: %3").arg(bare).arg(port).arg(mLastErrorText));
    if (mLastError == TSocketError::Aborted) return false;
  }
  if (!IsOpen()) return false;

  if (useTls && !StartTls(name, ipLiteral)) {
    Log::Dev.Debug(QStringLiteral("Socket: TLS with %1: %2").arg(bare, mLastErrorText));
    // Close the descriptor too: after a failed handshake nothing may go over it in clear.
    const TSocketError error = mLastError;
    const QString text = mLastErrorText;
    Close();
    mLastError = error;
    mLastErrorText = text;
    return false;
  }
  return Succeed();
}

bool TImapSocket::FailTls(int sslError, const char* what, bool inHandshake) {
  const int savedErrno = errno;
  mTlsBroken = true;
  QString detail = QString::fromLatin1(what);
  const QString queued = OpenSslErrors();
  // During the handshake every failure is a TLS failure (a server that closes or
  // resets there is most often one that does not speak TLS on this port); later a
  // close or a reset is just that.
  TSocketError kind = TSocketError::TlsFailed;
  if (sslError == SSL_ERROR_ZERO_RETURN) {
    kind = TSocketError::PeerClosed;
    detail += QStringLiteral(": the server closed the connection");
  } else if (sslError == SSL_ERROR_SYSCALL && queued.isEmpty()) {
    kind = savedErrno == 0 ? TSocketError::PeerClosed : ErrorForErrno(savedErrno);
    detail += QStringLiteral(": ") +
              (savedErrno == 0 ? QStringLiteral("the server closed the connection") : ErrnoText(savedErrno));
  } else if (!queued.isEmpty()) {
    detail += QStringLiteral(": ") + queued;
  }
  return Fail(inHandshake ? TSocketError::TlsFailed : kind, detail);
}

bool TImapSocket::StartTls(const QByteArray& host, bool ipLiteral) {
  TTlsGlobals& tls = Tls();
  if (!tls.Context) return Fail(TSocketError::TlsFailed, tls.Error);
  ERR_clear_error();
  SSL* ssl = SSL_new(tls.Context);
  BIO* bio = ssl ? BIO_new(tls.Method) : nullptr;
  if (!ssl || !bio) {
    if (ssl) SSL_free(ssl);
    return Fail(TSocketError::TlsFailed, QStringLiteral("cannot create a TLS session: ") + OpenSslErrors());
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(mFd)));
  SSL_set_bio(ssl, bio, bio);
  mSsl = ssl;
  mTlsBroken = false;

  bool checkSet = false;
  if (ipLiteral) {
    // No SNI for addresses (RFC 6066 allows names only); the certificate must list the IP.
    checkSet = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.constData()) == 1;
  } else {
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    checkSet = SSL_set_tlsext_host_name(ssl, host.constData()) == 1 && SSL_set1_host(ssl, host.constData()) == 1;
  }
  if (!checkSet) {
    mTlsBroken = true;
    return Fail(TSocketError::TlsFailed, QStringLiteral("cannot set the expected host name: ") + OpenSslErrors());
  }

  for (;;) {
    ERR_clear_error();
    errno = 0;
    const int result = SSL_connect(ssl);
    if (result == 1) return true;
    const int error = SSL_get_error(ssl, result);
    int ready = 0;
    if (error == SSL_ERROR_WANT_READ) {
      ready = WaitFor(mFd, POLLIN);
    } else if (error == SSL_ERROR_WANT_WRITE) {
      ready = WaitFor(mFd, POLLOUT);
    } else {
      const long verify = SSL_get_verify_result(ssl);
      if (verify != X509_V_OK) {
        mTlsBroken = true;
        ERR_clear_error();
        return Fail(TSocketError::TlsFailed, QStringLiteral("certificate rejected: ") +
                                                 QString::fromLatin1(X509_verify_cert_error_string(verify)));
      }
      return FailTls(error, "handshake failed", true);
    }
    if (ready == 0) return Fail(TSocketError::Timeout, QStringLiteral("TLS handshake incomplete after %1 ms").arg(mTimeoutMs));
    if (ready < 0) return false;
  }
}

// ---------------------------------------------------------------- data

bool TImapSocket::SendAll(QByteArrayView data) {
  if (mAborted.load()) return Fail(TSocketError::Aborted, QString());
  if (!IsOpen()) return Fail(TSocketError::NotConnected, QString());
  const char* bytes = data.data();
  qsizetype done = 0;
  while (done < data.size()) {
    const size_t left = static_cast<size_t>(data.size() - done);
    int ready = 0;
    if (mSsl) {
      ERR_clear_error();
      errno = 0;
      size_t written = 0;
      const int result = SSL_write_ex(mSsl, bytes + done, left, &written);
      if (result == 1) {
        done += static_cast<qsizetype>(written);
        continue;
      }
      const int error = SSL_get_error(mSsl, result);
      if (error == SSL_ERROR_WANT_WRITE)
        ready = WaitFor(mFd, POLLOUT);
      else if (error == SSL_ERROR_WANT_READ)
        ready = WaitFor(mFd, POLLIN);
      else
        return FailTls(error, "TLS write failed");
    } else {
      const ssize_t sent = ::send(mFd, bytes + done, left, MSG_NOSIGNAL);
      if (sent >= 0) {
        done += sent;
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        const int code = errno;
        return Fail(ErrorForErrno(code), QStringLiteral("send: ") + ErrnoText(code));
      }
      ready = WaitFor(mFd, POLLOUT);
    }
    if (ready == 0) return Fail(TSocketError::Timeout, QStringLiteral("the server took no data for %1 ms").arg(mTimeoutMs));
    if (ready < 0) return false;
    if (mAborted.load()) return Fail(TSocketError::Aborted, QString());
  }
  return Succeed();
}

qint64 TImapSocket::ReadSome(char* dest, qint64 max) {
  for (;;) {
    if (mAborted.load()) {
      Fail(TSocketError::Aborted, QString());
      return -1;
    }
    int ready = 0;
    if (mSsl) {
      // SSL_read first: it serves what OpenSSL already holds (SSL_pending) without a
      // poll, which would not see those bytes.
      ERR_clear_error();
      errno = 0;
      size_t got = 0;
      const int result = SSL_read_ex(mSsl, dest, static_cast<size_t>(max), &got);
      if (result == 1) return static_cast<qint64>(got);
      const int error = SSL_get_error(mSsl, result);
      if (error == SSL_ERROR_WANT_READ) {
        ready = WaitFor(mFd, POLLIN);
      } else if (error == SSL_ERROR_WANT_WRITE) {
        ready = WaitFor(mFd, POLLOUT);
      } else {
        FailTls(error, "TLS read failed");
        return -1;
      }
    } else {
      // recv first as well: when data is waiting, the poll would be a wasted call.
      const ssize_t got = ::recv(mFd, dest, static_cast<size_t>(max), 0);
      if (got > 0) return got;
      if (got == 0) {
        Fail(TSocketError::PeerClosed, QString());
        return -1;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        const int code = errno;
        Fail(ErrorForErrno(code), QStringLiteral("recv: ") + ErrnoText(code));
        return -1;
      }
      ready = WaitFor(mFd, POLLIN);
    }
    if (ready == 0) {
      Fail(TSocketError::Timeout, QStringLiteral("no data from the server for %1 ms").arg(mTimeoutMs));
      return -1;
    }
    if (ready < 0) return -1;
  }
}

bool TImapSocket::Fill() {
  if (mBegin == mEnd) {
    mBegin = mEnd = 0;
    // After one huge line, do not keep its buffer for the rest of the session.
    if (mBuffer.size() > 16 * kReadChunk) mBuffer = QByteArray();
  }
  if (mBuffer.size() - mEnd < kReadChunk) {
    // Compact: move the unread tail to the front. It is at most one partial line or
    // literal, and this happens once per buffer's worth of data.
    if (mBegin > 0) {
      std::memmove(mBuffer.data(), mBuffer.constData() + mBegin, static_cast<size_t>(mEnd - mBegin));
      mEnd -= mBegin;
      mBegin = 0;
    }
    if (mBuffer.size() - mEnd < kReadChunk)
      mBuffer.resize(std::max<qsizetype>(mBuffer.size() * 2, mEnd + kReadChunk));
  }
  const qint64 got = ReadSome(mBuffer.data() + mEnd, mBuffer.size() - mEnd);
  if (got < 0) return false;
  mEnd += static_cast<qsizetype>(got);
  return true;
}

void TImapSocket::DropBuffer() {
  mBuffer = QByteArray();
  mBegin = mEnd = mScanned = 0;
}

bool TImapSocket::ReadLine(QByteArray& line) {
  if (mAborted.load()) return Fail(TSocketError::Aborted, QString());
  if (!IsOpen()) return Fail(TSocketError::NotConnected, QString());
  // The per-arrival timeout restarts with every byte; the line must also end in time,
  // or at least keep arriving by whole chunks (a long "* SEARCH" line on a slow link).
  StartProgressDeadline();
  const TProgressBound bound{mProgressDeadline};
  qsizetype progressMark = mEnd - mBegin;
  for (;;) {
    const char* base = mBuffer.constData();
    const qsizetype from = mBegin + mScanned;
    const void* found = from < mEnd ? std::memchr(base + from, '\n', static_cast<size_t>(mEnd - from)) : nullptr;
    if (found) {
      const qsizetype lf = static_cast<const char*>(found) - base;
      qsizetype length = lf - mBegin;
      if (length > 0 && base[lf - 1] == '\r') --length;
      if (length > mMaxLineLength)
        return Fail(TSocketError::LineTooLong, QStringLiteral("%1 bytes").arg(length));
      line.resize(length);
      if (length > 0) std::memcpy(line.data(), base + mBegin, static_cast<size_t>(length));
      mBegin = lf + 1;
      mScanned = 0;
      return Succeed();
    }
    mScanned = mEnd - mBegin;
    // One byte of slack for the CR of a line exactly at the cap.
    if (mScanned > mMaxLineLength + 1)
      return Fail(TSocketError::LineTooLong, QStringLiteral("more than %1 bytes without a line end").arg(mMaxLineLength));
    if (mScanned - progressMark >= kReadChunk) {
      progressMark = mScanned;
      StartProgressDeadline();
    }
    if (!Fill()) return false;
  }
}

bool TImapSocket::ReadExact(qint64 n, QByteArray& out) {
  if (n < 0) return Fail(TSocketError::InvalidArgument, QStringLiteral("negative size"));
  if (mAborted.load()) return Fail(TSocketError::Aborted, QString());
  if (!IsOpen()) return Fail(TSocketError::NotConnected, QString());
  // Exactly n bytes: resize() of an empty array would round the block up to a power
  // of two, and a big FETCH holds thousands of literals at once.
  out = QByteArray(static_cast<qsizetype>(n), Qt::Uninitialized);
  const qsizetype size = static_cast<qsizetype>(n);
  qsizetype got = std::min<qsizetype>(size, mEnd - mBegin);
  if (got > 0) std::memcpy(out.data(), mBuffer.constData() + mBegin, static_cast<size_t>(got));
  mBegin += got;
  mScanned = 0;
  // A literal gets the line's bound afresh for every chunk it delivers: a big one at a
  // steady rate makes progress, a dribble of a few bytes now and then does not.
  StartProgressDeadline();
  const TProgressBound bound{mProgressDeadline};
  qsizetype progressMark = got;
  while (got < size) {
    if (got - progressMark >= kReadChunk) {
      progressMark = got;
      StartProgressDeadline();
    }
    const qsizetype need = size - got;
    if (need >= kReadChunk) {
      // Big literals go straight into their destination: no second copy.
      const qint64 read = ReadSome(out.data() + got, need);
      if (read < 0) {
        out.resize(got);
        return false;
      }
      got += static_cast<qsizetype>(read);
    } else {
      if (!Fill()) {
        out.resize(got);
        return false;
      }
      const qsizetype take = std::min<qsizetype>(need, mEnd - mBegin);
      std::memcpy(out.data() + got, mBuffer.constData() + mBegin, static_cast<size_t>(take));
      mBegin += take;
      got += take;
    }
  }
  return Succeed();
}

void TImapSocket::Close() {
  if (mSsl) {
    if (mFd >= 0 && !mTlsBroken) {
      // One attempt at the close notification; never wait for the server's.
      ERR_clear_error();
      SSL_shutdown(mSsl);
    }
    SSL_free(mSsl);
    mSsl = nullptr;
    ERR_clear_error();
  }
  mTlsBroken = false;
  if (mFd >= 0) {
    ::close(mFd);
    mFd = -1;
  }
  DropBuffer();
}
