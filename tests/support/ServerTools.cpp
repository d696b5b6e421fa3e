/*
 * Helpers shared by the harness code of the test servers: deadlines, errno and wait-status text,
 * file reads and writes with a fixed mode, reaping children, picking loopback ports and building
 * small IMAP command pieces. Ports are chosen in two steps. PickFreePorts gets them from the
 * kernel by binding port 0, then closes every socket it opened. PortsFree later checks that each
 * port can still be bound and listened on. The IMAP builders check before they build:
 * StoreFlagsCommands validates the UID set and the flags first, returns an empty list when either
 * is rejected, and quotes the mailbox with Quoted.
 */
#include "support/ServerTools.h"

#include <QFile>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ServerTools {

int MsLeft(TClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
  // A deadline already passed gives a negative count, which is clamped to 0 so callers never get a
  // negative wait.
  return left < 0 ? 0 : static_cast<int>(left);
}

QString ErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString StatusText(int status) {
  if (WIFEXITED(status)) return QStringLiteral("exit status %1").arg(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return QStringLiteral("signal %1").arg(WTERMSIG(status));
  // Neither exited nor killed by a signal, for example a stopped child, so the raw status number
  // is shown.
  return QStringLiteral("status %1").arg(status);
}

QString Tail(const QByteArray& text, int lines) {
  QByteArrayList all = text.split('\n');
  while (!all.isEmpty() && all.last().trimmed().isEmpty()) all.removeLast();
  // With no more lines than asked for, every line is kept.
  if (all.size() > lines) all = all.mid(all.size() - lines);
  return QString::fromUtf8(all.join('\n'));
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& data, QString* error) {
  QFile file(path);
  // Any failing step (open, a short write, or the mode change to 0644, which does not depend on
  // the umask) is reported with the file's errorString().
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size() ||
      !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                           QFileDevice::ReadGroup | QFileDevice::ReadOther)) {
    if (error) *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
  }
  return true;
}

void WaitChild(pid_t pid, int* status) {
  // Only an interrupted wait is retried; any other waitpid error ends the loop.
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

sockaddr_in LoopbackAddress(const QByteArray& host, quint16 port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, host.constData(), &address.sin_addr);
  return address;
}

bool PickFreePorts(const QByteArrayList& hosts, std::vector<quint16>* ports, QString* error) {
  // Each socket stays bound until the loop ends, so the kernel cannot hand the same port to two
  // hosts.
  std::vector<int> fds;
  bool ok = true;
  for (const QByteArray& host : hosts) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress(host, 0);
    socklen_t length = sizeof address;
    // Binding port 0 lets the kernel choose a port, and getsockname reads that choice back into
    // the same address.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (error) {
        *error = QStringLiteral("cannot find a free port on %1: %2")
                     .arg(QString::fromLatin1(host), ErrnoText(errno));
      }
      if (fd >= 0) ::close(fd);
      ok = false;
      // Ports found before the failure stay in *ports, and every socket opened so far is still
      // closed below.
      break;
    }
    fds.push_back(fd);
    ports->push_back(ntohs(address.sin_port));
  }
  for (int fd : fds) ::close(fd);
  return ok;
}

bool PortsFree(const QByteArrayList& hosts, const std::vector<quint16>& ports) {
  // Lists of different lengths give false, not a partial check.
  if (hosts.size() != static_cast<qsizetype>(ports.size())) return false;
  bool free = true;
  // The loop stops at the first port that cannot be bound.
  for (qsizetype i = 0; free && i < hosts.size(); ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    const sockaddr_in address = LoopbackAddress(hosts[i], ports[static_cast<size_t>(i)]);
    // Port 0 counts as not free, because binding it would always succeed and prove nothing.
    free = fd >= 0 && ports[static_cast<size_t>(i)] != 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
           ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
           ::listen(fd, 1) == 0;
    if (fd >= 0) ::close(fd);
  }
  return free;
}

QByteArray ImapDateTime(const QDateTime& when) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The time is printed in the offset of `when` itself. For example, an offset of -16200 s gives
  // 270 minutes and prints "-0430".
  const int offset = when.offsetFromUtc();
  const QDateTime local = when.toOffsetFromUtc(offset);
  const QDate date = local.date();
  const QTime time = local.time();
  // The sign is printed separately so that hours and minutes are never negative.
  const int minutes = std::abs(offset) / 60;
  char text[64];
  std::snprintf(text, sizeof text, "\"%02d-%s-%04d %02d:%02d:%02d %c%02d%02d\"", date.day(),
                kMonths[date.month() - 1], date.year(), time.hour(), time.minute(), time.second(),
                offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return QByteArray(text);
}

bool CheckUidSet(const QByteArray& set, QString* error) {
  // An empty set is rejected. Only the characters are checked, not their order.
  const bool ok = !set.isEmpty() && std::all_of(set.begin(), set.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == ':' || c == ',' || c == '*';
  });
  if (!ok && error) *error = QStringLiteral("not a UID set: \"%1\"").arg(QString::fromUtf8(set));
  return ok;
}

bool CheckFlags(const QByteArrayList& flags, QString* error) {
  for (const QByteArray& flag : flags) {
    // A flag is rejected if it is empty or contains a control character, a space, a parenthesis, a
    // double quote, '{' or a byte of 0x7f or above, since any of these would break the atom inside
    // the parenthesized list. A backslash, as in "\\Seen", passes.
    const bool bad = flag.isEmpty() || std::any_of(flag.begin(), flag.end(), [](char c) {
                       return static_cast<unsigned char>(c) <= ' ' || c == '(' || c == ')' ||
                              c == '"' || c == '{' || static_cast<unsigned char>(c) >= 0x7f;
                     });
    if (bad) {
      if (error) *error = QStringLiteral("not a flag: \"%1\"").arg(QString::fromUtf8(flag));
      return false;
    }
  }
  return true;
}

QByteArrayList StoreFlagsCommands(const QByteArray& mailbox, const QByteArray& uidSet,
                                  const QByteArray& operation, const QByteArrayList& flags,
                                  QString* error) {
  // On failure `error` holds the first problem found. For example, mailbox INBOX, set "1:3",
  // "+FLAGS" and {"\\Seen"} give SELECT "INBOX" and UID STORE 1:3 +FLAGS.SILENT (\Seen).
  if (!CheckUidSet(uidSet, error) || !CheckFlags(flags, error)) return {};
  return {"SELECT " + Quoted(mailbox),
          "UID STORE " + uidSet + ' ' + operation + ".SILENT (" + flags.join(' ') + ')'};
}

QByteArray Quoted(const QByteArray& text) {
  QByteArray quoted = "\"";
  for (char c : text) {
    // Only backslash and double quote get a backslash: a"b becomes "a\"b".
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace ServerTools
