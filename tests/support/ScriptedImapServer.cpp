/*
 * A scripted IMAP peer for tests. The factory functions build TStep values, and the constructor
 * binds a loopback socket on an ephemeral port and starts a thread running Play. Play takes the
 * first connection itself unless the script begins with Accept, then hands each step to PlayStep
 * until one returns false or a stop is requested. All input goes through Fill, which appends to
 * both mBuffer and mBytes; ReadLine splits mBuffer at CRLF and ReadBytes takes counted bytes, and
 * between them they keep the tag that Reply answers. Every wait polls the eventfd as well, so the
 * destructor can wake the thread and join it. Results read by other threads sit under mMutex, and
 * Fail keeps only the first failure.
 */
#include "support/ScriptedImapServer.h"

#include <QRegularExpression>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ImapScript {

TStep Send(QByteArray bytes) { return {TStep::TKind::Send, std::move(bytes), 0, 0}; }
TStep Reply(QByteArray text) { return {TStep::TKind::Reply, std::move(text), 0, 0}; }
// A chunk below 1 is raised to 1 so that the Trickle loop always advances; for example, chunk 0
// sends one byte at a time.
TStep Trickle(QByteArray bytes, qsizetype chunk, int delayMs) {
  return {TStep::TKind::Trickle, std::move(bytes), chunk < 1 ? 1 : chunk, delayMs};
}
TStep Expect(QByteArray line, int timeoutMs) {
  return {TStep::TKind::Expect, std::move(line), 0, timeoutMs};
}
TStep ExpectPrefix(QByteArray prefix, int timeoutMs) {
  return {TStep::TKind::ExpectPrefix, std::move(prefix), 0, timeoutMs};
}
TStep ExpectMatch(QByteArray pattern, int timeoutMs) {
  return {TStep::TKind::ExpectMatch, std::move(pattern), 0, timeoutMs};
}
// A count of -1 tells PlayStep to take the size from the literal announcement that ends the
// client's last line.
TStep ExpectAnnouncedLiteral(int timeoutMs) { return {TStep::TKind::ExpectRaw, {}, -1, timeoutMs}; }

TStep ExpectRaw(qsizetype count, int timeoutMs) {
  return {TStep::TKind::ExpectRaw, {}, count, timeoutMs};
}
// The size is taken before the bytes are moved into the step, so count always equals the length of
// the expected data.
TStep ExpectBytes(QByteArray bytes, int timeoutMs) {
  const qsizetype count = bytes.size();
  return {TStep::TKind::ExpectBytes, std::move(bytes), count, timeoutMs};
}
TStep Stall(int ms) { return {TStep::TKind::Stall, {}, 0, ms}; }
TStep StallUntilClose(int maxMs) { return {TStep::TKind::StallUntilClose, {}, 0, maxMs}; }
TStep ExpectClose(int timeoutMs) { return {TStep::TKind::ExpectClose, {}, 0, timeoutMs}; }
TStep Close() { return {TStep::TKind::Close, {}, 0, 0}; }
TStep Reset() { return {TStep::TKind::Reset, {}, 0, 0}; }
TStep Accept(int timeoutMs) { return {TStep::TKind::Accept, {}, 0, timeoutMs}; }

}  // namespace ImapScript

namespace {

using ImapScript::TStep;
using TClock = std::chrono::steady_clock;

constexpr qsizetype kMaxLine = 1 << 20;  // a client that never ends its line is a failure

// Clamped at 0 because poll treats a negative timeout as "wait forever"; an expired deadline must
// instead make poll return at once.
int MsLeft(TClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Keeps at most 300 bytes and appends "..." when there were more; a byte 0x01 shows as \x01, and
// other bytes from 0x20 up are copied as Latin-1.
QString Shown(const QByteArray& bytes) {
  // Control characters made visible, so a failure text shows a stray CR or LF.
  QString text;
  for (char c : bytes.left(300)) {
    if (c == '\r')
      text += QStringLiteral("\\r");
    else if (c == '\n')
      text += QStringLiteral("\\n");
    else if (static_cast<unsigned char>(c) < 0x20)
      text += QStringLiteral("\\x%1").arg(static_cast<int>(c), 2, 16, QLatin1Char('0'));
    else
      text += QLatin1Char(c);
  }
  if (bytes.size() > 300) text += QStringLiteral("...");
  return QLatin1Char('"') + text + QLatin1Char('"');
}

// Names a step for failure texts; steps that carry bytes show them through Shown, ExpectRaw shows
// its count and Stall shows its duration.
QString Describe(const TStep& step) {
  switch (step.kind) {
    case TStep::TKind::Accept:
      return QStringLiteral("Accept");
    case TStep::TKind::Send:
      return QStringLiteral("Send %1").arg(Shown(step.bytes));
    case TStep::TKind::Reply:
      return QStringLiteral("Reply %1").arg(Shown(step.bytes));
    case TStep::TKind::Trickle:
      return QStringLiteral("Trickle %1").arg(Shown(step.bytes));
    case TStep::TKind::Expect:
      return QStringLiteral("Expect %1").arg(Shown(step.bytes));
    case TStep::TKind::ExpectPrefix:
      return QStringLiteral("ExpectPrefix %1").arg(Shown(step.bytes));
    case TStep::TKind::ExpectMatch:
      return QStringLiteral("ExpectMatch %1").arg(Shown(step.bytes));
    case TStep::TKind::ExpectRaw:
      return QStringLiteral("ExpectRaw %1").arg(step.count);
    case TStep::TKind::ExpectBytes:
      return QStringLiteral("ExpectBytes %1").arg(Shown(step.bytes));
    case TStep::TKind::Stall:
      return QStringLiteral("Stall %1 ms").arg(step.ms);
    case TStep::TKind::StallUntilClose:
      return QStringLiteral("StallUntilClose");
    case TStep::TKind::ExpectClose:
      return QStringLiteral("ExpectClose");
    case TStep::TKind::Close:
      return QStringLiteral("Close");
    case TStep::TKind::Reset:
      return QStringLiteral("Reset");
  }
  return QString();
}

}  // namespace

// If any of eventfd, socket, bind, listen or getsockname fails, no thread is started: mPort stays
// 0, Failure() holds errno's text, and WaitFinished returns true at once.
TScriptedImapServer::TScriptedImapServer(std::vector<ImapScript::TStep> script)
    : mScript(std::move(script)) {
  mWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  mListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;  // an ephemeral port: scripted tests run in parallel
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (mWakeFd < 0 || mListenFd < 0 ||
      ::bind(mListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(mListenFd, 8) != 0 ||
      ::getsockname(mListenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    mFailure = QStringLiteral("cannot listen on 127.0.0.1: %1")
                   .arg(QString::fromLocal8Bit(std::strerror(errno)));
    mFinished = true;
    return;
  }
  mPort = ntohs(address.sin_port);
  // The thread starts last, once the descriptors and the port are set.
  mThread = std::thread([this] { Play(); });
}

// mStop is set before the eventfd is written; the write makes mWakeFd readable, which ends
// whatever poll the thread is in. The thread is joined before any descriptor is closed, so it
// never uses a closed one.
TScriptedImapServer::~TScriptedImapServer() {
  mStop = true;
  if (mWakeFd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(mWakeFd, &one, sizeof one);
  }
  if (mThread.joinable()) mThread.join();
  if (mConnFd >= 0) ::close(mConnFd);
  if (mListenFd >= 0) ::close(mListenFd);
  if (mWakeFd >= 0) ::close(mWakeFd);
}

// The predicate also covers a failed constructor, where mFinished is already true and no thread
// exists.
bool TScriptedImapServer::WaitFinished(int timeoutMs) const {
  std::unique_lock lock(mMutex);
  return mFinishedChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [this] { return mFinished; });
}

bool TScriptedImapServer::Finished() const {
  std::lock_guard lock(mMutex);
  return mFinished;
}

QString TScriptedImapServer::Failure() const {
  std::lock_guard lock(mMutex);
  return mFailure;
}

QByteArrayList TScriptedImapServer::ReceivedLines() const {
  std::lock_guard lock(mMutex);
  return mLines;
}

QByteArray TScriptedImapServer::ReceivedBytes() const {
  std::lock_guard lock(mMutex);
  return mBytes;
}

// An empty script accepts nothing and just finishes. A failed implicit accept is reported with
// index 0, so its text reads "step 1 (Accept): ...".
void TScriptedImapServer::Play() {
  bool ok = true;
  if (!mScript.empty() && mScript.front().kind != TStep::TKind::Accept) {
    ok = AcceptConnection(ImapScript::kExpectTimeoutMs);
    if (!ok && !mStop) Fail(0, ImapScript::Accept(), QStringLiteral("no client connected"));
  }
  // The loop stops at the first step that returns false or when a stop is requested; the remaining
  // steps are never played.
  for (std::size_t i = 0; ok && !mStop && i < mScript.size(); ++i) ok = PlayStep(i, mScript[i]);
  // An orderly close at the end also records whatever complete lines the client sent that no step
  // read.
  CloseConnection(false);
  std::lock_guard lock(mMutex);
  mFinished = true;
  mFinishedChanged.notify_all();
}

bool TScriptedImapServer::PlayStep(std::size_t index, const TStep& step) {
  using K = TStep::TKind;
  // Only Accept may run after a Close, Reset or earlier Accept failure has left no connection.
  if (mConnFd < 0 && step.kind != K::Accept) {
    Fail(index, step, QStringLiteral("no connection (closed by an earlier step)"));
    return false;
  }
  // What a failed read means for the step, in the script's words.
  auto readFailure = [&](TRead result, const QString& waitingFor) {
    if (result == TRead::Stopped) return false;
    QString what;
    if (result == TRead::Closed)
      what = QStringLiteral("the client closed the connection");
    else if (result == TRead::TimedOut)
      what = QStringLiteral("no %1 within %2 ms").arg(waitingFor).arg(step.ms);
    else
      what = QStringLiteral("reading failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (!mBuffer.isEmpty()) what += QStringLiteral("; unfinished input %1").arg(Shown(mBuffer));
    Fail(index, step, what);
    return false;
  };

  switch (step.kind) {
    case K::Accept:
      // Any current connection is closed in order before waiting for the next client.
      CloseConnection(false);
      if (AcceptConnection(step.ms)) return true;
      if (!mStop)
        Fail(index, step, QStringLiteral("no client connected within %1 ms").arg(step.ms));
      return false;

    case K::Send:
    case K::Reply: {
      QByteArray bytes = step.bytes;
      if (step.kind == K::Reply) {
        if (mLastTag.isEmpty()) {
          Fail(index, step, QStringLiteral("no client line read yet, so no tag to reply to"));
          return false;
        }
        // For example, after the client line "S3 LOGIN u p", Reply("OK\r\n") sends "S3 OK\r\n".
        bytes = mLastTag + ' ' + bytes;
      }
      if (SendAll(bytes)) return true;
      if (!mStop)
        Fail(
            index, step,
            QStringLiteral("sending failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
      return false;
    }

    case K::Trickle:
      // For example, 10 bytes in chunks of 4 go out as bytes 0–3, 4–7 and 8–9, with a sleep before
      // each chunk after the first and none at the end.
      for (qsizetype at = 0; at < step.bytes.size(); at += step.count) {
        if (at > 0 && !Sleep(step.ms)) return false;
        if (!SendAll(step.bytes.mid(at, step.count))) {
          if (!mStop)
            Fail(index, step,
                 QStringLiteral("sending failed after %1 bytes: %2")
                     .arg(at)
                     .arg(QString::fromLocal8Bit(std::strerror(errno))));
          return false;
        }
      }
      return true;

    case K::Expect:
    case K::ExpectPrefix:
    case K::ExpectMatch: {
      QByteArray line;
      const TRead result = ReadLine(step.ms, &line);
      if (result != TRead::Done) return readFailure(result, QStringLiteral("line"));
      bool matches = false;
      if (step.kind == K::Expect) {
        matches = line == step.bytes;
      } else if (step.kind == K::ExpectPrefix) {
        matches = line.startsWith(step.bytes);
      } else {
        // The anchored pattern must match the whole line, not just part of it. It is compiled
        // again each time the step runs.
        const QRegularExpression pattern(
            QRegularExpression::anchoredPattern(QString::fromUtf8(step.bytes)));
        if (!pattern.isValid()) {
          Fail(index, step, QStringLiteral("bad pattern: %1").arg(pattern.errorString()));
          return false;
        }
        matches = pattern.match(QString::fromUtf8(line)).hasMatch();
      }
      if (!matches) Fail(index, step, QStringLiteral("the client sent %1").arg(Shown(line)));
      return matches;
    }

    case K::ExpectRaw:
    case K::ExpectBytes: {
      qsizetype count = step.count;
      // A negative count comes from ExpectAnnouncedLiteral. For example, a last line of "S5 APPEND
      // INBOX {310+}" yields 310.
      if (count < 0) {
        // The size the client's last line announced: "{n}" or "{n+}".
        QByteArray last;
        {
          std::lock_guard lock(mMutex);
          if (!mLines.isEmpty()) last = mLines.last();
        }
        // Because of $, the announcement must end the line; a "{n}" anywhere else does not count.
        static const QRegularExpression announced(QStringLiteral("\\{(\\d+)\\+?\\}$"));
        const QRegularExpressionMatch m = announced.match(QString::fromLatin1(last));
        if (!m.hasMatch()) {
          Fail(index, step, QStringLiteral("the client's last line announced no literal: %1").arg(Shown(last)));
          return false;
        }
        count = m.captured(1).toLongLong();
      }
      QByteArray bytes;
      const TRead result = ReadBytes(count, step.ms, &bytes);
      if (result != TRead::Done) {
        return readFailure(result,
                           QStringLiteral("%1 bytes (got %2)").arg(count).arg(mBuffer.size()));
      }
      // ExpectRaw accepts any content of the right length; only ExpectBytes compares the bytes.
      if (step.kind == K::ExpectBytes && bytes != step.bytes) {
        Fail(index, step, QStringLiteral("the client sent %1").arg(Shown(bytes)));
        return false;
      }
      return true;
    }

    case K::Stall:
      return Sleep(step.ms);

    case K::StallUntilClose:
    case K::ExpectClose: {
      const auto deadline = TClock::now() + std::chrono::milliseconds(step.ms);
      for (;;) {
        // For ExpectClose, any unread byte in mBuffer is a failure, including bytes left over from
        // earlier steps.
        if (step.kind == K::ExpectClose && !mBuffer.isEmpty()) {
          Fail(index, step,
               QStringLiteral("the client sent %1 instead of closing").arg(Shown(mBuffer)));
          return false;
        }
        // Each Fill gets only the time still left, so once the deadline passes MsLeft gives 0 and
        // the step ends with TimedOut.
        const TRead result = Fill(MsLeft(deadline));
        if (result == TRead::Closed) return true;
        if (result == TRead::Done) {
          // Whatever the client says while being ignored is recorded line by line.
          qsizetype end;
          // Under ExpectClose the data is left in mBuffer, so the check at the top of the next
          // pass fails the step.
          while (step.kind == K::StallUntilClose && (end = mBuffer.indexOf("\r\n")) >= 0) {
            RecordLine(mBuffer.left(end));
            mBuffer.remove(0, end + 2);
          }
          continue;
        }
        // A reset or broken pipe from the client counts as closing.
        if (result == TRead::Failed && (errno == ECONNRESET || errno == EPIPE)) return true;
        return readFailure(result, QStringLiteral("close"));
      }
    }

    case K::Close:
      CloseConnection(false);
      return true;

    case K::Reset:
      CloseConnection(true);
      return true;
  }
  return false;
}

// A readable wake fd means stop and returns false; a timeout or a poll error returns false too.
// Each new connection starts with an empty buffer, no tag and no literal state.
bool TScriptedImapServer::AcceptConnection(int timeoutMs) {
  const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  while (!mStop) {
    pollfd fds[2] = {{mListenFd, POLLIN, 0}, {mWakeFd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, MsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || fds[1].revents) return false;
    mConnFd = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (mConnFd >= 0) {
      mBuffer.clear();
      mLastTag.clear();
      mInLiteralCommand = false;
      return true;
    }
    // Transient accept errors are retried until the deadline; any other error gives up at once.
    if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) return false;
  }
  return false;
}

void TScriptedImapServer::CloseConnection(bool abort) {
  if (mConnFd < 0) return;
  if (abort) {
    // Linger 0: close() sends RST instead of FIN.
    const linger hard{1, 0};
    ::setsockopt(mConnFd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  } else {
    // FIN first, then take what the client already sent: closing with unread input
    // would turn the orderly close into a reset.
    ::shutdown(mConnFd, SHUT_WR);
    // The loop ends when recv returns 0, or -1 with EAGAIN on this non-blocking socket. A trailing
    // part without CRLF stays in mBuffer until the next accept clears it.
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(mConnFd, buffer, sizeof buffer, 0)) > 0) {
      mBuffer.append(buffer, n);
      std::lock_guard lock(mMutex);
      mBytes.append(buffer, n);
    }
    qsizetype end;
    while ((end = mBuffer.indexOf("\r\n")) >= 0) {
      RecordLine(mBuffer.left(end));
      mBuffer.remove(0, end + 2);
    }
  }
  ::close(mConnFd);
  mConnFd = -1;
}

// Each call performs at most one successful recv, so callers loop until they have enough data.
// Every received byte is also appended to mBytes under the lock.
TScriptedImapServer::TRead TScriptedImapServer::Fill(int timeoutMs) {
  const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (mStop) return TRead::Stopped;
    pollfd fds[2] = {{mConnFd, POLLIN, 0}, {mWakeFd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, MsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return TRead::Failed;
    // The wake fd is checked before the connection, so a stop request wins even when data is
    // waiting.
    if (fds[1].revents) return TRead::Stopped;
    if (ready == 0) return TRead::TimedOut;
    char buffer[65536];
    const ssize_t n = ::recv(mConnFd, buffer, sizeof buffer, 0);
    if (n > 0) {
      mBuffer.append(buffer, n);
      std::lock_guard lock(mMutex);
      mBytes.append(buffer, n);
      return TRead::Done;
    }
    if (n == 0) return TRead::Closed;
    if (errno != EAGAIN && errno != EINTR) return TRead::Failed;
  }
}

TScriptedImapServer::TRead TScriptedImapServer::ReadLine(int timeoutMs, QByteArray* line) {
  const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  qsizetype end;
  while ((end = mBuffer.indexOf("\r\n")) < 0) {
    // The size limit is checked only while no CRLF has been found. A buffer holding more than
    // kMaxLine bytes without a line end fails with TRead::Failed.
    if (mBuffer.size() > kMaxLine) return TRead::Failed;
    const TRead result = Fill(MsLeft(deadline));
    if (result != TRead::Done) return result;
  }
  *line = mBuffer.left(end);
  mBuffer.remove(0, end + 2);
  RecordLine(*line);
  // The line after literal data goes on with the same command, and so with its tag.
  if (!mInLiteralCommand) {
    const qsizetype space = line->indexOf(' ');
    mLastTag = space > 0 ? line->left(space) : *line;
  }
  mInLiteralCommand = false;
  return TRead::Done;
}

TScriptedImapServer::TRead TScriptedImapServer::ReadBytes(qsizetype count, int timeoutMs,
                                                          QByteArray* bytes) {
  const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  while (mBuffer.size() < count) {
    const TRead result = Fill(MsLeft(deadline));
    if (result != TRead::Done) return result;
  }
  *bytes = mBuffer.left(count);
  mBuffer.remove(0, count);
  // This makes the next line read keep the earlier tag. A count of 0 returns at once with empty
  // bytes and still sets the flag.
  mInLiteralCommand = true;
  return TRead::Done;
}

bool TScriptedImapServer::SendAll(const QByteArray& bytes) {
  const char* data = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    if (mStop) return false;
    // MSG_NOSIGNAL makes a closed peer produce an EPIPE error instead of a SIGPIPE that would end
    // the test process.
    const ssize_t n = ::send(mConnFd, data, static_cast<size_t>(left), MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      left -= n;
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    // A client that does not read fills the socket buffer; wait, but stay stoppable.
    pollfd fds[2] = {{mConnFd, POLLOUT, 0}, {mWakeFd, POLLIN, 0}};
    // The poll has no timeout, but writing to the wake fd ends it, and the loop then sees mStop.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
  }
  return true;
}

// Returns true once the full time has passed and false only when stopped; a non-positive ms
// returns true at once.
bool TScriptedImapServer::Sleep(int ms) {
  pollfd wake{mWakeFd, POLLIN, 0};
  const auto deadline = TClock::now() + std::chrono::milliseconds(ms);
  while (!mStop) {
    const int left = MsLeft(deadline);
    if (left == 0) return true;
    if (::poll(&wake, 1, left) > 0) return false;
  }
  return false;
}

void TScriptedImapServer::Fail(std::size_t index, const TStep& step, const QString& what) {
  std::lock_guard lock(mMutex);
  if (mFailure.isEmpty()) {
    // The step number is 1-based. Because only the first failure is kept, a later failure never
    // hides the first.
    mFailure = QStringLiteral("step %1 (%2): %3").arg(index + 1).arg(Describe(step), what);
  }
}

// Called from the script thread only; the lock exists for ReceivedLines readers on other threads.
void TScriptedImapServer::RecordLine(const QByteArray& line) {
  std::lock_guard lock(mMutex);
  mLines.append(line);
}
