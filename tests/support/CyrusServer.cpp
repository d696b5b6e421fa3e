/*
 * Runs a private Cyrus IMAP server for one test and fills it over IMAP. Start checks the three
 * binaries, then prepares a temporary directory with a sasldb of every test login; this happens
 * once per object. It then tries up to kStartAttempts times: pick a free port, write imapd.conf
 * and cyrus.conf, fork the master, and wait for a greeting that names this server. Once the server
 * is ready, CreateUsers makes each user's INBOX and quota as the admin. Each filler opens a fresh
 * TImapConnection, logs in and sends tagged commands in order. Stop sends SIGTERM, waits a grace
 * period, then kills the whole process group.
 */
#include "support/CyrusServer.h"

#include "support/ServerTools.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace ServerTools;

// Paths fixed at build time; Start refuses to run when any of the three is not executable.
const QString kCyrMaster = QStringLiteral(QUILLBOX_CYRMASTER_BINARY);
const QString kCyrusImapd = QStringLiteral(QUILLBOX_CYRUS_IMAPD_BINARY);
const QString kSaslPasswd = QStringLiteral(QUILLBOX_SASLPASSWD2_BINARY);

constexpr int kStartAttempts = 5;       // fresh ports after a port was taken meanwhile
constexpr int kReadyTimeoutMs = 20000;  // a loaded CI machine may be slow to fork
constexpr int kStopGraceMs = 3000;      // the master ends its children and itself at once
// Applied per call: each Send and each ReadResponse in the fillers gets its own deadline, not one
// for the whole session.
constexpr int kImapTimeoutMs = 30000;   // one reply of the server
constexpr int kToolTimeoutMs = 30000;

// The order matters: NormalUser, OtherUser and QuotaUser return elements 0, 1 and 2. The two
// numbers are the default storage limit in KiB and the message limit. CreateUsers sends a limit
// only when it is above zero, so zero means no quota.
const std::vector<TTestUser>& AllUsers() {
  static const std::vector<TTestUser> users = {
      {QByteArrayLiteral("alice"), QByteArrayLiteral("alice-secret"), 0, 0},
      {QByteArrayLiteral("bob"), QByteArrayLiteral("pa\\ss\"word"), 0, 0},
      {QByteArrayLiteral("carol"), QByteArrayLiteral("carol-secret"), 10240, 1000},
  };
  return users;
}

// Kept out of AllUsers, so CreateUsers gives it no INBOX. PrepareDirectory still adds it to the
// sasldb and to conf/log, and WriteConfig names it in admins.
const TTestUser& AdminUser() {
  static const TTestUser admin{QByteArrayLiteral("admin"), QByteArrayLiteral("admin-secret"), 0,
                               0};
  return admin;
}

// ---------------------------------------------------------------------------------------
// Child processes: fork/exec, as for Dovecot. The master gets its own process group and
// a parent-death signal; as root it becomes the Cyrus user before exec, so that the
// signal survives (the kernel drops it when a process changes its user itself).

struct TArgv {
  // store owns the encoded strings. pointers holds their data pointers plus the terminating null
  // that execv requires, and is filled only after store is complete.
  std::vector<QByteArray> store;
  std::vector<char*> pointers;
  TArgv(const QString& program, const QStringList& args) {
    store.push_back(QFile::encodeName(program));
    for (const QString& arg : args) store.push_back(arg.toUtf8());
    for (QByteArray& arg : store) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
  }
};

// With change false the child keeps the parent's identity. When set, groups replaces the
// supplementary groups before the gid and then the uid are set.
struct TChildIdentity {
  bool change = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// Runs in the forked child: only async-signal-safe calls until execv.
[[noreturn]] void ExecChild(int in, int out, char* const* argv, const TChildIdentity& identity,
                            bool daemon, pid_t parent) {
  // A daemon gets its own process group, so Stop can reach the master and every service it forked
  // with one kill(-pid).
  if (daemon) ::setpgid(0, 0);
  // The order is groups, then gid, then uid, because after setuid the process may no longer change
  // the other two. Exit code 125 marks a failed change of identity.
  if (identity.change) {
    if (::setgroups(identity.groups.size(), identity.groups.data()) != 0 ||
        ::setgid(identity.gid) != 0 || ::setuid(identity.uid) != 0) {
      ::_exit(125);
    }
  }
  // The getppid check covers a parent that died before prctl ran: that parent's death signal would
  // never arrive, so the child exits instead of running on alone.
  if (daemon) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(126);
  }
  // The signal mask and an ignored SIGPIPE are inherited across fork and exec. They are reset here
  // so the server does not inherit what the test process blocked or ignored.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  // stdout and stderr both go to out, so everything the child prints lands in the one log file;
  // exit code 126 marks a failed redirection.
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(126);
  // close_range closes every descriptor from 3 up. Where that call fails, the loop closes
  // descriptors 3 to 65535 one by one, so no descriptor of the test process stays open in the
  // server.
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
    for (int fd = 3; fd < 65536; ++fd) ::close(fd);
  }
  ::execv(argv[0], argv);
  ::_exit(127);
}

/// Runs a short tool to its end with `input` on stdin and its output in `logPath`.
bool RunTool(const QString& program, const QStringList& args, const QByteArray& input,
             const QString& logPath, QString* error) {
  // Used only to name the tool in error messages.
  const QString command = QStringLiteral("%1 %2").arg(program, args.join(QLatin1Char(' ')));
  int inPipe[2];
  // Both pipe ends are close-on-exec; only the copy that dup2 puts on the child's stdin survives
  // the exec.
  if (::pipe2(inPipe, O_CLOEXEC) != 0) {
    if (error) *error = QStringLiteral("cannot run %1: %2").arg(command, ErrnoText(errno));
    return false;
  }
  // If open fails, fork is skipped and pid stays -1, so the failure takes the same error branch as
  // a failed fork.
  const int out = ::open(QFile::encodeName(logPath).constData(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  TArgv argv(program, args);
  const pid_t pid = out >= 0 ? ::fork() : -1;
  // The child gets an empty identity, so no change of user, and no process group or death signal;
  // the parent pid is only checked for daemons.
  if (pid == 0) ExecChild(inPipe[0], out, argv.pointers.data(), {}, false, ::getpid());
  ::close(inPipe[0]);
  if (out >= 0) ::close(out);
  if (pid < 0) {
    ::close(inPipe[1]);
    if (error) *error = QStringLiteral("cannot run %1: %2").arg(command, ErrnoText(errno));
    return false;
  }
  // The input is a password line: far below the pipe's buffer, so this never blocks.
  sigset_t pipeSet, oldSet;
  // SIGPIPE is blocked around the write, so a tool that exits without reading makes the write fail
  // instead of killing the test. sigtimedwait then drains any SIGPIPE left pending before the old
  // mask comes back.
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
  // The write's result is not checked; the tool's exit status and its log decide the outcome.
  [[maybe_unused]] const ssize_t written = ::write(inPipe[1], input.constData(), input.size());
  ::close(inPipe[1]);
  const timespec noWait{0, 0};
  while (::sigtimedwait(&pipeSet, nullptr, &noWait) == SIGPIPE) {
  }
  ::pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);

  // Polls with WNOHANG every 2 ms for up to kToolTimeoutMs. On timeout the tool is killed and then
  // reaped by WaitChild, so no zombie is left.
  const auto deadline = TClock::now() + std::chrono::milliseconds(kToolTimeoutMs);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (MsLeft(deadline) == 0) {
      ::kill(pid, SIGKILL);
      WaitChild(pid, &status);
      if (error) *error = QStringLiteral("%1 timed out").arg(command);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Only a normal exit with status 0 counts as success. Otherwise the error carries the decoded
  // status and the last 10 lines of the tool's log.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (error)
    *error = QStringLiteral("%1 failed (%2):\n%3")
                 .arg(command, StatusText(status), Tail(ReadAll(logPath), 10));
  return false;
}

// ---------------------------------------------------------------------------------------
// Sockets

/// @short A blocking IMAP connection for the fillers: sends lines, reads whole responses
/// (a line with the literals it announces and the lines after them).
class TImapConnection {
 public:
  // The descriptor is released only here, so every early return in a filler relies on the
  // connection going out of scope.
  ~TImapConnection() {
    if (mFd >= 0) ::close(mFd);
  }

  // A non-blocking connect: an immediate success returns at once. On EINPROGRESS it waits up to
  // timeoutMs for writability and then reads SO_ERROR, since a refused connection also reports
  // writable. The socket stays non-blocking, so Send and Fill poll on their own.
  bool Connect(const QByteArray& host, quint16 port, int timeoutMs) {
    mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (mFd < 0) return false;
    const sockaddr_in address = LoopbackAddress(host, port);
    if (::connect(mFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
      return true;
    if (errno != EINPROGRESS) return false;
    pollfd pfd{mFd, POLLOUT, 0};
    int soError = 0;
    socklen_t length = sizeof soError;
    return ::poll(&pfd, 1, timeoutMs) == 1 &&
           ::getsockopt(mFd, SOL_SOCKET, SO_ERROR, &soError, &length) == 0 && soError == 0;
  }

  // Loops until every byte is out, polling for writability whenever the socket buffer is full.
  // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
  bool Send(const QByteArray& data) {
    const auto deadline = TClock::now() + std::chrono::milliseconds(kImapTimeoutMs);
    qsizetype sent = 0;
    while (sent < data.size()) {
      const ssize_t n = ::send(mFd, data.constData() + sent,
                               static_cast<size_t>(data.size() - sent), MSG_NOSIGNAL);
      if (n > 0) {
        sent += n;
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      pollfd pfd{mFd, POLLOUT, 0};
      if (::poll(&pfd, 1, MsLeft(deadline)) != 1) return false;
    }
    return true;
  }

  /// One response: a line, and for each "{n}" at its end n bytes and the line after.
  bool ReadResponse(QByteArray* response, int timeoutMs) {
    response->clear();
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      // Whole lines are cut from mBuffer, which keeps any bytes read past this response for the
      // next call. Example: a line ending in {5} appends the line, then five raw bytes, then loops
      // to read the line that follows, which may announce another literal.
      const qsizetype end = mBuffer.indexOf("\r\n");
      if (end < 0) {
        if (!Fill(deadline)) return false;
        continue;
      }
      const QByteArray line = mBuffer.left(end + 2);
      mBuffer.remove(0, end + 2);
      response->append(line);
      // chopped(2) drops the CRLF so that a literal's closing brace is the last character.
      const qint64 literal = LiteralSize(line.chopped(2));
      if (literal < 0) return true;
      while (mBuffer.size() < literal) {
        if (!Fill(deadline)) return false;
      }
      response->append(mBuffer.left(literal));
      mBuffer.remove(0, literal);
    }
  }

 private:
  // Example: "x {12+}" gives 12, the digits between the last '{' and the final '}', with the
  // trailing '+' of a non-synchronizing literal dropped. Any other line gives -1, meaning it ends
  // the response.
  static qint64 LiteralSize(const QByteArray& line) {
    if (!line.endsWith('}')) return -1;
    const qsizetype open = line.lastIndexOf('{');
    if (open < 0) return -1;
    QByteArray digits = line.mid(open + 1, line.size() - open - 2);
    if (digits.endsWith('+')) digits.chop(1);
    bool ok = false;
    const qint64 size = digits.toLongLong(&ok);
    return ok && size >= 0 ? size : -1;
  }

  // Waits for input until the deadline. It returns true with no new data on EINTR or EAGAIN, so
  // the caller checks again and calls once more. It returns false on timeout, on error, or when
  // recv returns 0 because the peer closed.
  bool Fill(TClock::time_point deadline) {
    pollfd pfd{mFd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, MsLeft(deadline));
    if (ready < 0 && errno == EINTR) return true;
    if (ready != 1) return false;
    char buffer[65536];
    const ssize_t n = ::recv(mFd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (n <= 0) return false;
    mBuffer.append(buffer, n);
    return true;
  }

  int mFd = -1;
  QByteArray mBuffer;
};

}  // namespace

// =========================================================================================

TCyrusServer::TCyrusServer(TCyrusMode mode) : mMode(mode) {}

// Stops the master before the members are destroyed, so the temporary directory is removed only
// once no process uses it. With QUILLBOX_KEEP_CYRUS=1 the directory is left on disk and its path
// printed.
TCyrusServer::~TCyrusServer() {
  Stop();
  if (mTempDir && qgetenv("QUILLBOX_KEEP_CYRUS") == "1") {
    mTempDir->setAutoRemove(false);
    std::fprintf(stderr, "Cyrus directory kept: %s\n", qPrintable(mTempDir->path()));
  }
}

// Read only by CreateUsers, which runs inside Start, so the call must come before Start; a second
// call for the same user replaces the earlier limits.
void TCyrusServer::SetQuota(const TTestUser& user, qint64 storageLimitKiB, qint64 messageLimit) {
  mQuotas.insert(user.name, {storageLimitKiB, messageLimit});
}

const TTestUser& TCyrusServer::NormalUser() { return AllUsers()[0]; }
const TTestUser& TCyrusServer::OtherUser() { return AllUsers()[1]; }
const TTestUser& TCyrusServer::QuotaUser() { return AllUsers()[2]; }
const TTestUser& TCyrusServer::Admin() { return AdminUser(); }
const std::vector<TTestUser>& TCyrusServer::Users() { return AllUsers(); }

QString TCyrusServer::ImapdConfigPath() const { return mPath + QStringLiteral("/imapd.conf"); }
QString TCyrusServer::LogPath() const { return mPath + QStringLiteral("/master.log"); }

// Adds the newest file under conf/log, by modification time, to the tail of the master log; the
// per-login directories there come from PrepareDirectory.
QString TCyrusServer::LogTail(int lines) const {
  QString text = Tail(ReadAll(LogPath()), lines);
  // The protocol log of the latest session, from Cyrus's per-user telemetry.
  QString newest;
  QDateTime newestTime;
  QDirIterator it(mPath + QStringLiteral("/conf/log"), QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo info(it.next());
    if (newest.isEmpty() || info.lastModified() > newestTime) {
      newest = info.filePath();
      newestTime = info.lastModified();
    }
  }
  if (!newest.isEmpty()) {
    text += QStringLiteral("\n[session %1]\n").arg(newest) + Tail(ReadAll(newest), lines);
  }
  return text;
}

// In Default mode personal mailboxes sit under "INBOX." with '.', and in AltNamespace mode under
// no prefix with '/'. The other-user and shared prefixes below follow the same switch.
QByteArray TCyrusServer::Prefix() const {
  return mMode == TCyrusMode::Default ? QByteArrayLiteral("INBOX.") : QByteArray();
}

char TCyrusServer::Separator() const { return mMode == TCyrusMode::Default ? '.' : '/'; }

QByteArray TCyrusServer::OtherUsersPrefix() const {
  return mMode == TCyrusMode::Default ? QByteArrayLiteral("user.")
                                      : QByteArrayLiteral("Other Users/");
}

QByteArray TCyrusServer::SharedPrefix() const {
  return mMode == TCyrusMode::Default ? QByteArray() : QByteArrayLiteral("Shared Folders/");
}

// Turns each '/' in path into separator and joins it to head, leaving out the separator when
// either side is empty. Example with '.': head "user.bob" and path "a/b" give "user.bob.a.b", and
// an empty path gives "user.bob".
QByteArray TCyrusServer::Join(const QByteArray& head, const QByteArray& path,
                              char separator) const {
  QByteArray tail = path;
  tail.replace('/', separator);
  if (head.isEmpty()) return tail;
  if (tail.isEmpty()) return head;
  return head + separator + tail;
}

// INBOX, in any case, maps to plain "INBOX" with no prefix. Example: "Sent/Old" gives
// "INBOX.Sent.Old" in Default mode and "Sent/Old" in AltNamespace mode.
QByteArray TCyrusServer::MailboxName(const QByteArray& path) const {
  if (path.compare("INBOX", Qt::CaseInsensitive) == 0) return QByteArrayLiteral("INBOX");
  QByteArray name = path;
  name.replace('/', Separator());
  return Prefix() + name;
}

// Example in AltNamespace mode: owner bob with "Work" gives "Other Users/bob/Work", and "INBOX"
// gives "Other Users/bob".
QByteArray TCyrusServer::OtherUserMailboxName(const TTestUser& owner,
                                              const QByteArray& path) const {
  const QByteArray rest = path.compare("INBOX", Qt::CaseInsensitive) == 0 ? QByteArray() : path;
  return Join(OtherUsersPrefix() + owner.name, rest, Separator());
}

QByteArray TCyrusServer::SharedMailboxName(const QByteArray& path) const {
  QByteArray name = path;
  name.replace('/', Separator());
  return SharedPrefix() + name;
}

// Example: owner bob with "Work" gives "user.bob.Work" in Default mode and "user/bob/Work" in
// AltNamespace mode.
QByteArray TCyrusServer::AdminMailboxName(const TTestUser& owner, const QByteArray& path) const {
  // The admin sees the standard namespace, with this mode's separator.
  const QByteArray rest = path.compare("INBOX", Qt::CaseInsensitive) == 0 ? QByteArray() : path;
  return Join(QByteArrayLiteral("user") + Separator() + owner.name, rest, Separator());
}

// No prefix at all: "a/b" becomes "a.b" in Default mode and stays "a/b" in AltNamespace mode.
QByteArray TCyrusServer::AdminSharedMailboxName(const QByteArray& path) const {
  return Join(QByteArray(), path, Separator());
}

// Returns true at once when already running. A new attempt follows only when WaitUntilReady
// reports the port taken; any other failure ends the loop. After a failed CreateUsers the master
// is stopped, and every false return leaves mPort at zero.
bool TCyrusServer::Start(QString* error) {
  if (IsRunning()) return true;
  for (const QString& binary : {kCyrMaster, kCyrusImapd, kSaslPasswd}) {
    if (!QFileInfo(binary).isExecutable()) {
      if (error)
        *error = QStringLiteral("%1 is missing; scripts/setup installs Cyrus").arg(binary);
      return false;
    }
  }
  // Done once per object: a later Start reuses the directory and its sasldb.
  if (!PrepareDirectory(error)) return false;

  QString failure;
  for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
    std::vector<quint16> ports;
    if (!PickFreePorts({Host()}, &ports, &failure)) break;
    mPort = ports.front();
    // The previous attempt's log is removed, so LogTail shows only this attempt.
    QFile::remove(LogPath());
    if (!WriteConfig(&failure) || !LaunchMaster(&failure)) break;
    bool portTaken = false;
    if (WaitUntilReady(&failure, &portTaken)) {
      if (CreateUsers(&failure)) return true;
      Stop();
      break;
    }
    Stop();
    if (!portTaken) break;
  }
  mPort = 0;
  if (error) *error = QStringLiteral("Cyrus did not start: %1").arg(failure);
  return false;
}

bool TCyrusServer::PrepareDirectory(QString* error) {
  if (!mPath.isEmpty()) return true;
  // Cyrus's master turns itself into its "cyrus_user" when started as root; as root
  // that is the user cyrus-common creates, for anyone else they themselves.
  const bool root = ::geteuid() == 0;
  const passwd* runAs = root ? ::getpwnam("cyrus") : ::getpwuid(::geteuid());
  if (!runAs) {
    if (error)
      *error = QStringLiteral("the user cyrus is missing; scripts/setup installs cyrus-common");
    return false;
  }
  // Kept for the cyrus_user line of WriteConfig, the ownership change below, and the identity
  // LaunchMaster gives the master.
  mRunUser = QByteArray(runAs->pw_name);
  mRunUid = runAs->pw_uid;
  mRunGid = runAs->pw_gid;

  auto temporary =
      std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/qb-cyrus-XXXXXX"));
  if (!temporary->isValid()) {
    if (error)
      *error =
          QStringLiteral("cannot create a temporary directory: %1").arg(temporary->errorString());
    return false;
  }
  const QString path = temporary->path();
  if (path.contains(QLatin1Char(' ')) || path.size() > 70) {
    // imapd.conf values are unquoted, and the socket paths below must stay short.
    if (error)
      *error = QStringLiteral(
                   "temporary directory %1 is unusable: set TMPDIR to a short path without spaces")
                   .arg(path);
    return false;
  }
  QStringList dirs = {QStringLiteral("conf"), QStringLiteral("conf/socket"),
                      QStringLiteral("conf/log"), QStringLiteral("spool")};
  // A directory per login under conf/log makes Cyrus keep a protocol log of its sessions.
  for (const TTestUser& user : AllUsers())
    dirs << QStringLiteral("conf/log/") + QString::fromUtf8(user.name);
  dirs << QStringLiteral("conf/log/") + QString::fromUtf8(AdminUser().name);
  for (const QString& dir : dirs) {
    if (!QDir(path).mkpath(dir)) {
      if (error) *error = QStringLiteral("cannot create %1/%2").arg(path, dir);
      return false;
    }
  }

  // The passwords, in a sasldb of this server; the realm is the server's name.
  mServerName = "qb-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
  const QString sasldb = path + QStringLiteral("/sasldb2");
  std::vector<TTestUser> logins = AllUsers();
  logins.push_back(AdminUser());
  // With -p, saslpasswd2 reads the password from stdin, hence the trailing newline; -c creates the
  // entry in the file given by -f.
  for (const TTestUser& user : logins) {
    if (!RunTool(kSaslPasswd,
                 {QStringLiteral("-f"), sasldb, QStringLiteral("-c"), QStringLiteral("-p"),
                  QStringLiteral("-u"), QString::fromLatin1(mServerName),
                  QString::fromUtf8(user.name)},
                 user.password + '\n', path + QStringLiteral("/saslpasswd2.log"), error)) {
      return false;
    }
  }

  // lchown changes a symbolic link itself rather than its target; the directory itself is first in
  // the list.
  if (root) {
    // Everything belongs to the Cyrus user, which must also reach the directory.
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    QStringList all = {path};
    while (it.hasNext()) all << it.next();
    for (const QString& entry : all) {
      if (::lchown(QFile::encodeName(entry).constData(), mRunUid, mRunGid) != 0) {
        if (error)
          *error = QStringLiteral("cannot hand %1 to %2: %3")
                       .arg(entry, QString::fromUtf8(mRunUser), ErrnoText(errno));
        return false;
      }
    }
  }
  ::chmod(QFile::encodeName(path).constData(), 0750);
  // mPath is set only after every step has succeeded, so a failed call is repeated in full by the
  // next Start. Moving the QTemporaryDir into mTempDir keeps it from being removed when this
  // function returns.
  mPath = path;
  mTempDir = std::move(temporary);
  return true;
}

// The @...@ placeholders are filled below. altnamespace and unixhierarchysep both become yes only
// in AltNamespace mode, which gives the '/' separator and the prefixes that Separator and
// OtherUsersPrefix assume.
bool TCyrusServer::WriteConfig(QString* error) {
  QByteArray imapd = QByteArrayLiteral(R"(# Private Cyrus IMAP of one test.
configdirectory: @DIR@/conf
defaultpartition: default
partition-default: @DIR@/spool
idlesocket: @DIR@/conf/socket/idle
lmtpsocket: @DIR@/conf/socket/lmtp
notifysocket: @DIR@/conf/socket/notify
servername: @NAME@
cyrus_user: @USER@
# A port taken between picking and binding ends the master, so Start() tries another.
master_bind_errors_fatal: yes

admins: @ADMIN@
allowplaintext: yes
sasl_mech_list: PLAIN LOGIN
sasl_pwcheck_method: auxprop
sasl_auxprop_plugin: sasldb
sasl_sasldb_path: @DIR@/sasldb2
sasl_auto_transition: no
# Tests of wrong passwords should not wait the usual three seconds.
failedloginpause: 0
virtdomains: off
altnamespace: @ALT@
unixhierarchysep: @ALT@

# Deleted mailboxes and expunged messages go at once, not to hidden copies.
delete_mode: immediate
expunge_mode: immediate
)");
  const QByteArray alt = mMode == TCyrusMode::AltNamespace ? "yes" : "no";
  imapd.replace("@DIR@", QFile::encodeName(mPath))
      .replace("@NAME@", mServerName)
      .replace("@USER@", mRunUser)
      .replace("@ADMIN@", AdminUser().name)
      .replace("@ALT@", alt);

  // The master does not hand its -C to the services, so each names the file itself.
  QByteArray cyrus = QByteArrayLiteral(R"(# Services of the private Cyrus IMAP of one test.
SERVICES {
  imap cmd="@IMAPD@ -C @CONF@" listen="@HOST@:@PORT@" prefork=0
}
)");
  // The port is written anew on each attempt, since Start calls WriteConfig after picking fresh
  // ports.
  cyrus.replace("@IMAPD@", QFile::encodeName(kCyrusImapd))
      .replace("@CONF@", QFile::encodeName(ImapdConfigPath()))
      .replace("@HOST@", Host())
      .replace("@PORT@", QByteArray::number(mPort));
  // Both files go into mPath; the first failed write stops and leaves its message in error.
  return WriteAll(ImapdConfigPath(), imapd, error) &&
         WriteAll(mPath + QStringLiteral("/cyrus.conf"), cyrus, error);
}

// stdin is /dev/null. The log is truncated but opened with O_APPEND, so the master and every
// service writing through the inherited descriptor add at the end instead of overwriting one
// another.
bool TCyrusServer::LaunchMaster(QString* error) {
  const QString stderrPath = LogPath();
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = ::open(QFile::encodeName(stderrPath).constData(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_APPEND, 0644);
  if (in < 0 || out < 0) {
    if (error) *error = QStringLiteral("cannot open %1: %2").arg(stderrPath, ErrnoText(errno));
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return false;
  }
  TChildIdentity identity;
  // The identity changes only when running as root, and then to the Cyrus user with its full list
  // of groups.
  if (::geteuid() == 0) {
    identity.change = true;
    identity.uid = mRunUid;
    identity.gid = mRunGid;
    // getgrouplist fails when 64 entries are too few and sets count to the number needed. The
    // second call fills the enlarged buffer, and the last resize trims it to the count actually
    // returned.
    int count = 64;
    identity.groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(mRunUser.constData(), mRunGid, identity.groups.data(), &count) < 0) {
      identity.groups.resize(static_cast<size_t>(count));
      ::getgrouplist(mRunUser.constData(), mRunGid, identity.groups.data(), &count);
    }
    identity.groups.resize(static_cast<size_t>(count));
  }
  // The master stays in the foreground (no -d) as our child. -D keeps its stdout and
  // stderr, which go to the log, as do its services' (they inherit them).
  TArgv argv(kCyrMaster, {QStringLiteral("-D"), QStringLiteral("-C"), ImapdConfigPath(),
                          QStringLiteral("-M"), mPath + QStringLiteral("/cyrus.conf"),
                          QStringLiteral("-p"), mPath + QStringLiteral("/master.pid")});
  // Taken before fork so the child can compare its getppid with it.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) ExecChild(in, out, argv.pointers.data(), identity, true, parent);
  ::close(in);
  ::close(out);
  // On success the parent also sets the child's process group, so the group exists before any
  // kill(-pid) in Stop, whichever process runs first.
  if (pid < 0) {
    if (error) *error = QStringLiteral("cannot fork: %1").arg(ErrnoText(errno));
    return false;
  }
  ::setpgid(pid, pid);
  mMasterPid = pid;
  return true;
}

// Checks every 10 ms until kReadyTimeoutMs. Each round first looks whether the master has exited,
// then tries a short connection. A greeting with mServerName means ready. Any other greeting
// starting with "* " means another server holds the port, so portTaken is set and Start retries.
bool TCyrusServer::WaitUntilReady(QString* error, bool* portTaken) {
  const auto deadline = TClock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
  for (;;) {
    int status = 0;
    // Reaps the master here, so mMasterPid is cleared and the Stop that follows has nothing left
    // to kill.
    if (::waitpid(mMasterPid, &status, WNOHANG) == mMasterPid) {
      mMasterPid = -1;
      const QString log = LogTail();
      // The master says why only to syslog; a port another process holds is the usual
      // reason, so look whether it is free.
      *portTaken = !PortsFree({Host()}, {mPort});
      if (error)
        *error = QStringLiteral("cyrmaster ended (%1); its log ends:\n%2")
                     .arg(StatusText(status), log);
      return false;
    }
    TImapConnection connection;
    QByteArray greeting;
    // Allows 500 ms to connect and 5 s for the greeting per round; a refused connection just leads
    // to the next round.
    if (connection.Connect(Host(), mPort, 500) && connection.ReadResponse(&greeting, 5000)) {
      // "* OK [CAPABILITY ...] qb-xyz Cyrus IMAP 3.6.1 server ready"
      if (greeting.contains(' ' + mServerName + ' ')) return true;
      if (greeting.startsWith("* ")) {
        *portTaken = true;
        if (error) *error = QStringLiteral("port %1 was taken by another server").arg(mPort);
        return false;
      }
    }
    if (MsLeft(deadline) == 0) {
      if (error)
        *error = QStringLiteral("no greeting on port %1 within %2 ms; the log ends:\n%3")
                     .arg(mPort)
                     .arg(kReadyTimeoutMs)
                     .arg(LogTail());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// For each user, the admin creates the user's top mailbox and sets any limit above zero. Limits
// from SetQuota take precedence over the user's defaults. Example: carol without SetQuota gets
// SETQUOTA with (STORAGE 10240 MESSAGE 1000).
bool TCyrusServer::CreateUsers(QString* error) {
  QByteArrayList commands;
  for (const TTestUser& user : AllUsers()) {
    const QByteArray inbox = AdminMailboxName(user, "INBOX");
    commands << "CREATE " + Quoted(inbox);
    const auto [storage, messages] =
        mQuotas.value(user.name, {user.storageLimitKiB, user.messageLimit});
    QByteArrayList limits;
    if (storage > 0) limits << "STORAGE " + QByteArray::number(storage);
    if (messages > 0) limits << "MESSAGE " + QByteArray::number(messages);
    if (!limits.isEmpty()) commands << "SETQUOTA " + Quoted(inbox) + " (" + limits.join(' ') + ')';
  }
  return RunAdminCommands(commands, nullptr, nullptr, error);
}

// Does nothing when no master is known. After SIGTERM the master is left unreaped, and the group
// SIGKILL then reaches any service still running. WaitChild reaps the master at the end.
void TCyrusServer::Stop() {
  if (mMasterPid <= 0) return;
  ::kill(mMasterPid, SIGTERM);
  // Wait without reaping, so the process group id stays ours for the final SIGKILL.
  const auto deadline = TClock::now() + std::chrono::milliseconds(kStopGraceMs);
  while (MsLeft(deadline) > 0) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(mMasterPid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == mMasterPid) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(-mMasterPid, SIGKILL);
  int status = 0;
  WaitChild(mMasterPid, &status);
  mMasterPid = -1;
}

// ---------------------------------------------------------------------------------------
// Fillers

bool TCyrusServer::RunImapCommands(const TTestUser& user, const QByteArrayList& commands,
                                   QByteArrayList* replies, QByteArray* output, QString* error) {
  // Outputs are cleared first, so a failed call never leaves the results of an earlier one.
  if (replies) replies->clear();
  if (output) output->clear();
  if (!IsRunning()) {
    if (error) *error = QStringLiteral("the server is not running");
    return false;
  }
  const QString who = QString::fromUtf8(user.name);
  // A new connection and a new login for every call; nothing is kept between fillers.
  TImapConnection connection;
  QByteArray response;
  if (!connection.Connect(Host(), mPort, kImapTimeoutMs) ||
      !connection.ReadResponse(&response, kImapTimeoutMs) || !response.startsWith("* OK")) {
    if (error)
      *error = QStringLiteral("no greeting for %1 on port %2: %3\n%4")
                   .arg(who)
                   .arg(mPort)
                   .arg(QString::fromUtf8(response.trimmed()), LogTail(10));
    return false;
  }

  // Sends one tagged command and reads up to its tagged reply.
  auto run = [&](const QByteArray& tag, const QByteArray& command, QByteArray* tagged,
                 QByteArray* untagged) {
    // Untagged responses and then the tagged one are appended to untagged when it is given. tagged
    // gets the reply without its tag, such as "OK Completed". False means the send failed or no
    // tagged reply came before the timeout.
    tagged->clear();
    if (!connection.Send(tag + ' ' + command + "\r\n")) return false;
    for (;;) {
      if (!connection.ReadResponse(&response, kImapTimeoutMs)) return false;
      if (response.startsWith(tag + ' ')) {
        *tagged = response.mid(tag.size() + 1).trimmed();
        if (untagged) untagged->append(response);
        return true;
      }
      if (untagged) untagged->append(response);
    }
  };

  QByteArray tagged;
  // Tags run qb0 for LOGIN, qb1 to qbN for the commands in order, and qbN+1 for LOGOUT.
  if (!run("qb0", "LOGIN " + Quoted(user.name) + ' ' + Quoted(user.password), &tagged, nullptr) ||
      !tagged.startsWith("OK")) {
    if (error)
      *error = QStringLiteral("%1 cannot log in: %2")
                   .arg(who, tagged.isEmpty() ? QStringLiteral("(no reply)")
                                              : QString::fromUtf8(tagged));
    return false;
  }
  QByteArray all;
  QByteArrayList taggedReplies;
  bool ok = true;
  // Every command adds one entry to taggedReplies, which is empty when the command went
  // unanswered. A NO or BAD reply does not end the loop; only an unanswered command does. error
  // keeps the first failure only.
  for (qsizetype i = 0; i < commands.size(); ++i) {
    const bool answered = run("qb" + QByteArray::number(i + 1), commands[i], &tagged, &all);
    taggedReplies << tagged;
    if (answered && tagged.startsWith("OK")) continue;
    if (ok && error) {
      *error = QStringLiteral("IMAP command for %1 failed: %2\n  reply: %3")
                   .arg(who, QString::fromUtf8(commands[i].left(200)),
                        answered ? QString::fromUtf8(tagged)
                                 : QStringLiteral("(none)\n") + LogTail(10));
    }
    ok = false;
    if (!answered) break;
  }
  // LOGOUT is sent only when every command succeeded, and its result is ignored.
  if (ok) run("qb" + QByteArray::number(commands.size() + 1), "LOGOUT", &tagged, nullptr);
  if (replies) *replies = taggedReplies;
  if (output) *output = all;
  return ok;
}

bool TCyrusServer::RunAdminCommands(const QByteArrayList& commands, QByteArrayList* replies,
                                    QByteArray* output, QString* error) {
  return RunImapCommands(AdminUser(), commands, replies, output, error);
}

bool TCyrusServer::CreateMailbox(const TTestUser& user, const QByteArray& mailbox,
                                 QString* error) {
  return RunImapCommands(user, {"CREATE " + Quoted(mailbox), "SUBSCRIBE " + Quoted(mailbox)},
                         nullptr, nullptr, error);
}

bool TCyrusServer::DeleteMailbox(const TTestUser& user, const QByteArray& mailbox,
                                 QString* error) {
  return RunImapCommands(user, {"DELETE " + Quoted(mailbox)}, nullptr, nullptr, error);
}

bool TCyrusServer::RenameMailbox(const TTestUser& user, const QByteArray& from,
                                 const QByteArray& to, QString* error) {
  return RunImapCommands(user, {"RENAME " + Quoted(from) + ' ' + Quoted(to)}, nullptr, nullptr,
                         error);
}

// Example: an APPEND answered "OK [APPENDUID 7 42] ..." yields uid 42, and a reply without
// APPENDUID yields 0.
bool TCyrusServer::Append(const TTestUser& user, const QByteArray& mailbox,
                          const TTestMessage& message, quint32* uid, QString* error) {
  QList<quint32> uids;
  if (!AppendMany(user, mailbox, {message}, &uids, error)) return false;
  if (uid) *uid = uids.value(0);
  return true;
}

// Each message becomes one APPEND with a non-synchronizing literal ({n+}), so the bytes follow in
// the same send without waiting for a continuation. Flags and the internal date are added only
// when set.
bool TCyrusServer::AppendMany(const TTestUser& user, const QByteArray& mailbox,
                              const std::vector<TTestMessage>& messages, QList<quint32>* uids,
                              QString* error) {
  if (uids) uids->clear();
  QByteArrayList commands;
  for (const TTestMessage& message : messages) {
    QByteArray command = "APPEND " + Quoted(mailbox);
    if (!message.flags.isEmpty()) command += " (" + message.flags.join(' ') + ')';
    if (message.internalDate.isValid()) command += ' ' + ImapDateTime(message.internalDate);
    command += " {" + QByteArray::number(message.bytes.size()) + "+}\r\n" + message.bytes;
    commands << command;
  }
  QByteArrayList replies;
  if (!RunImapCommands(user, commands, &replies, nullptr, error)) return false;
  if (uids) {
    for (const QByteArray& reply : replies) {
      // "OK [APPENDUID <uidvalidity> <uid>] Completed"
      const qsizetype at = reply.indexOf("[APPENDUID ");
      // words[1] is the uid that follows the uidvalidity. When APPENDUID is missing, at is -1 and
      // the check below stores 0.
      const QByteArrayList words = reply.mid(at + 11, reply.indexOf(']', at) - at - 11).split(' ');
      uids->append(at >= 0 && words.size() == 2 ? words[1].toUInt() : 0);
    }
  }
  return true;
}

// Marks only the given UIDs \Deleted and expunges just those in the selected mailbox. When
// CheckUidSet returns false, nothing is sent.
bool TCyrusServer::Expunge(const TTestUser& user, const QByteArray& mailbox,
                           const QByteArray& uidSet, QString* error) {
  if (!CheckUidSet(uidSet, error)) return false;
  return RunImapCommands(
      user,
      {"SELECT " + Quoted(mailbox), "UID STORE " + uidSet + " +FLAGS.SILENT (\\Deleted)",
       "UID EXPUNGE " + uidSet},
      nullptr, nullptr, error);
}

// Any tagged reply to DELETE, OK or NO, lets the mailbox be created and subscribed anew. replies
// stays empty only when the login failed or DELETE got no answer.
bool TCyrusServer::RecreateMailbox(const TTestUser& user, const QByteArray& mailbox,
                                   QString* error) {
  QByteArrayList replies;
  (void)RunImapCommands(user, {"DELETE " + Quoted(mailbox)}, &replies);  // NO when there is none
  if (replies.isEmpty()) {
    if (error) *error = QStringLiteral("DELETE %1 got no answer").arg(QString::fromUtf8(mailbox));
    return false;
  }
  return CreateMailbox(user, mailbox, error);
}

// An empty command list from StoreFlagsCommands returns false without connecting.
bool TCyrusServer::StoreFlags(const TTestUser& user, const QByteArray& mailbox,
                              const QByteArray& uidSet, const QByteArray& operation,
                              const QByteArrayList& flags, QString* error) {
  const QByteArrayList commands = StoreFlagsCommands(mailbox, uidSet, operation, flags, error);
  return !commands.isEmpty() && RunImapCommands(user, commands, nullptr, nullptr, error);
}

// "+FLAGS" adds, "-FLAGS" removes, and "FLAGS" in ReplaceFlags sets exactly the given flags.
bool TCyrusServer::AddFlags(const TTestUser& user, const QByteArray& mailbox,
                            const QByteArray& uidSet, const QByteArrayList& flags, QString* error) {
  return StoreFlags(user, mailbox, uidSet, "+FLAGS", flags, error);
}

bool TCyrusServer::RemoveFlags(const TTestUser& user, const QByteArray& mailbox,
                               const QByteArray& uidSet, const QByteArrayList& flags,
                               QString* error) {
  return StoreFlags(user, mailbox, uidSet, "-FLAGS", flags, error);
}

bool TCyrusServer::ReplaceFlags(const TTestUser& user, const QByteArray& mailbox,
                                const QByteArray& uidSet, const QByteArrayList& flags,
                                QString* error) {
  return StoreFlags(user, mailbox, uidSet, "FLAGS", flags, error);
}

// Runs as user, so mailbox is named in that user's namespace.
bool TCyrusServer::SetAcl(const TTestUser& user, const QByteArray& mailbox,
                          const QByteArray& identifier, const QByteArray& rights, QString* error) {
  return RunImapCommands(
      user, {"SETACL " + Quoted(mailbox) + ' ' + Quoted(identifier) + ' ' + Quoted(rights)},
      nullptr, nullptr, error);
}

// adminName is the name in the admin's view, as AdminSharedMailboxName gives it. The admin creates
// the mailbox and then grants identifier the rights.
bool TCyrusServer::CreateSharedMailbox(const QByteArray& adminName, const QByteArray& identifier,
                                       const QByteArray& rights, QString* error) {
  return RunAdminCommands({"CREATE " + Quoted(adminName), "SETACL " + Quoted(adminName) + ' ' +
                                                              Quoted(identifier) + ' ' +
                                                              Quoted(rights)},
                          nullptr, nullptr, error);
}

// Example: limits of 0 and 500 send "(MESSAGE 500)"; with both at zero the list sent is empty.
bool TCyrusServer::SetQuotaRoot(const QByteArray& adminRoot, qint64 storageLimitKiB,
                                qint64 messageLimit, QString* error) {
  QByteArrayList limits;
  if (storageLimitKiB > 0) limits << "STORAGE " + QByteArray::number(storageLimitKiB);
  if (messageLimit > 0) limits << "MESSAGE " + QByteArray::number(messageLimit);
  return RunAdminCommands({"SETQUOTA " + Quoted(adminRoot) + " (" + limits.join(' ') + ')'},
                          nullptr, nullptr, error);
}
