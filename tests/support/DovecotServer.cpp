/*
 * Runs a private Dovecot IMAP server for tests in its own directory, and fills its mailboxes for
 * them. Start() prepares the directory once (users, passwd file, certificates copied from a
 * per-process test CA) and then, for each attempt, picks ports, writes the configuration, forks
 * the master and waits for its greeting. Stop() ends the master's whole process group. The fillers
 * either pipe a tagged IMAP script into `doveadm exec imap` through RunProcess, or write maildir
 * files directly and then have doveadm resync them. Every child process goes through the fork/exec
 * helpers ExecChild and RunProcess, not QProcess.
 */
#include "support/DovecotServer.h"

#include "support/ServerTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace {

using namespace ServerTools;

// Binary paths come from build-time macros; Start() checks that all three are executable before it
// touches any directory.
const QString kDovecot = QStringLiteral(QUILLBOX_DOVECOT_BINARY);
const QString kDoveadm = QStringLiteral(QUILLBOX_DOVEADM_BINARY);
const QString kOpenssl = QStringLiteral(QUILLBOX_OPENSSL_BINARY);

// Bounds the retry loop in Start(); only a failure caused by a taken port leads to another
// attempt.
constexpr int kStartAttempts = 5;       // fresh ports after a port was taken meanwhile
constexpr int kReadyTimeoutMs = 20000;  // a loaded CI machine may be slow to fork
constexpr int kStopGraceMs = 3000;      // a clean stop takes a little over a second
// Used for each openssl step and each imap script; Doveadm() uses the longer bulk timeout for
// every call, since force-resync may index many files.
constexpr int kToolTimeoutMs = 120000;
constexpr int kBulkToolTimeoutMs = 600000;

// ---------------------------------------------------------------------------------------
// Child processes. fork/exec rather than QProcess: the master needs its own process
// group and a parent-death signal, and the tools run on whatever thread the test uses,
// without an event loop.

struct TArgv {
  // Owns the encoded bytes that `pointers` points into; every pointer is taken only after `store`
  // is complete, and the object must outlive the fork that hands `pointers` to execv.
  std::vector<QByteArray> store;
  std::vector<char*> pointers;
  // argv[0] is the program in file-name encoding, the arguments follow as UTF-8, and the closing
  // nullptr is the terminator execv requires.
  TArgv(const QString& program, const QStringList& args) {
    store.push_back(QFile::encodeName(program));
    for (const QString& arg : args) store.push_back(arg.toUtf8());
    for (QByteArray& arg : store) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
  }
};

// Runs in the forked child: only async-signal-safe calls until execv.
[[noreturn]] void ExecChild(int in, int out, int err, char* const* argv, bool daemon,
                            pid_t parent) {
  // Only the Dovecot master is started as a daemon; the one-shot tools stay in the test's process
  // group.
  if (daemon) {
    // Own process group, so Stop() can reach every Dovecot process at once; and stop
    // with the test process, which otherwise leaves an orphaned server behind.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died between fork and prctl, the death signal would never come, so a child
    // that already has a different parent gives up with 126.
    if (::getppid() != parent) ::_exit(126);
  }
  // The signal mask survives execv, so a signal blocked on the forking test thread would otherwise
  // stay blocked in the program.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  // The pipe ends carry O_CLOEXEC but dup2 copies do not, so only descriptors 0 to 2 survive the
  // exec; for the master, stdout and stderr are the same file. Exit code 126 marks a setup failure
  // and 127 a failed exec, and StatusText later shows which.
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
  // Sockets of the test (clients, scripted servers) must not live on in a child.
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
    // Fallback for kernels without close_range: close every descriptor up to a fixed bound one by
    // one.
    for (int fd = 3; fd < 65536; ++fd) ::close(fd);
  }
  ::execv(argv[0], argv);
  ::_exit(127);
}

// `started` false means pipe or fork failed and errno still holds why; `status` stays -1 until
// waitpid fills it; `out` and `err` hold whatever arrived before the end or the timeout.
struct TProcessResult {
  bool started = false;
  bool timedOut = false;
  int status = -1;
  QByteArray out;
  QByteArray err;
};

/// Runs a program to its end, feeding `input` and collecting stdout and stderr.
// With `holdInput` the child's stdin stays open, once written, until its output ends: an
// imap process that sees the end of its input drops replies it has not written yet.
TProcessResult RunProcess(const QString& program, const QStringList& args, const QByteArray& input,
                          int timeoutMs, bool holdInput = false) {
  // All three pipes are created with O_CLOEXEC so that a fork on another thread does not inherit
  // them; each early return closes what was already opened.
  TProcessResult result;
  TArgv argv(program, args);
  int inPipe[2], outPipe[2], errPipe[2];
  if (::pipe2(inPipe, O_CLOEXEC) != 0) return result;
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    ::close(inPipe[0]);
    ::close(inPipe[1]);
    return result;
  }
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]}) ::close(fd);
    return result;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  // ExecChild never returns, so only the parent runs past this line.
  if (pid == 0) ExecChild(inPipe[0], outPipe[1], errPipe[1], argv.pointers.data(), false, parent);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // The child's ends were closed above, so on a failed fork only the parent's three ends remain to
  // close.
  if (pid < 0) {
    for (int fd : {inPipe[1], outPipe[0], errPipe[0]}) ::close(fd);
    return result;
  }
  result.started = true;

  // A child that exits before reading all its input must cost an EPIPE, not the test
  // process: block SIGPIPE on this thread while writing and swallow a pending one.
  sigset_t pipeSet, oldSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);

  // A non-blocking stdin lets poll decide when to write, so a child that stops reading cannot
  // stall the loop while its output fills up.
  int inFd = inPipe[1];
  ::fcntl(inFd, F_SETFL, ::fcntl(inFd, F_GETFL) | O_NONBLOCK);
  int heldFd = -1;  // stdin, written and held open
  qsizetype written = 0;
  // With no input the child sees end of input at once.
  if (input.isEmpty()) {
    ::close(inFd);
    inFd = -1;
  }
  int outFd = outPipe[0], errFd = errPipe[0];
  // One deadline covers both the I/O loop and the wait for exit below, so timeoutMs bounds the
  // whole run.
  const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[65536];
  // The loop runs while either output is open; stdin alone does not keep it going, so input still
  // unwritten when both outputs close is dropped at the close below.
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    int count = 0;
    int inIndex = -1, outIndex = -1, errIndex = -1;
    if (inFd >= 0) {
      inIndex = count;
      fds[count++] = {inFd, POLLOUT, 0};
    }
    if (outFd >= 0) {
      outIndex = count;
      fds[count++] = {outFd, POLLIN, 0};
    }
    if (errFd >= 0) {
      errIndex = count;
      fds[count++] = {errFd, POLLIN, 0};
    }
    // Once the deadline has passed the loop stops with timedOut set, and the wait below is skipped
    // in favour of SIGKILL.
    const int left = MsLeft(deadline);
    if (left == 0) {
      result.timedOut = true;
      break;
    }
    const int ready = ::poll(fds, static_cast<nfds_t>(count), left);
    // EINTR only repeats the loop; any other poll error abandons the I/O but still waits for the
    // child.
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    // Any event counts, including POLLERR or POLLHUP from a child that closed stdin; the write
    // then fails with EPIPE and stdin is closed.
    if (inIndex >= 0 && fds[inIndex].revents) {
      // Writes at most 64 KiB at a time; e.g. 100000 bytes of input go as 65536 and then 34464
      // bytes, or in more pieces if the pipe takes less.
      const ssize_t n =
          ::write(inFd, input.constData() + written,
                  static_cast<size_t>(std::min<qsizetype>(input.size() - written, 65536)));
      if (n > 0) written += n;
      // Stdin closes on a hard write error or once everything is written; with holdInput a
      // complete write parks the descriptor in heldFd instead.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        if (holdInput && written == input.size())
          heldFd = inFd;
        else
          ::close(inFd);
        inFd = -1;
      }
    }
    // Both outputs share one read step through pointers to their descriptor and buffer; end of
    // file or a hard error closes that side and marks it -1.
    for (auto [index, fd, sink] :
         {std::tuple{outIndex, &outFd, &result.out}, std::tuple{errIndex, &errFd, &result.err}}) {
      if (index < 0 || !fds[index].revents) continue;
      const ssize_t n = ::read(*fd, buffer, sizeof buffer);
      if (n > 0) {
        sink->append(buffer, n);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(*fd);
        *fd = -1;
      }
    }
  }
  // Closing the held stdin here is the moment an imap process with holdInput finally sees the end
  // of its input.
  for (int fd : {inFd, heldFd, outFd, errFd}) {
    if (fd >= 0) ::close(fd);
  }
  const timespec noWait{0, 0};
  // A SIGPIPE raised while it was blocked stays pending; taking it with a zero timeout before the
  // old mask returns keeps it from reaching the test process.
  while (::sigtimedwait(&pipeSet, nullptr, &noWait) == SIGPIPE) {
  }
  ::pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);

  // Output closed; give the child the rest of the time to exit.
  while (!result.timedOut) {
    // Polls every 2 ms so the child can exit after closing its output without the full timeout
    // being spent.
    const pid_t done = ::waitpid(pid, &result.status, WNOHANG);
    if (done == pid) return result;
    // Any error other than EINTR (such as no such child) ends the wait with status left unset.
    if (done < 0 && errno != EINTR) return result;
    if (MsLeft(deadline) == 0)
      result.timedOut = true;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGKILL);
  // A timed-out child is killed and then reaped, so no zombie remains.
  WaitChild(pid, &result.status);
  return result;
}

/// Whether a user may pass through `dir` (checked in a child that becomes that user).
bool Enterable(const QString& dir, uid_t uid, gid_t gid) {
  // The check runs in a forked child so that dropping to the user's identity never touches the
  // test process; groups and gid go first because after setuid they can no longer be changed.
  const QByteArray native = QFile::encodeName(dir);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const bool ok = ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 &&
                    ::access(native.constData(), X_OK) == 0;
    ::_exit(ok ? 0 : 1);
  }
  if (pid < 0) return true;  // cannot tell; Dovecot's own error will say more
  // A child that dies from a signal counts as not enterable, the same as a failed access check.
  int status = 0;
  WaitChild(pid, &status);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// For a run that never started, the reason is read from errno, so this must follow RunProcess with
// no call in between that could change errno; otherwise the last 15 lines of stderr are appended.
QString DescribeFailure(const QString& program, const QStringList& args,
                        const TProcessResult& result) {
  const QString command = QStringLiteral("%1 %2").arg(program, args.join(QLatin1Char(' ')));
  if (!result.started) return QStringLiteral("cannot run %1: %2").arg(command, ErrnoText(errno));
  QString text = result.timedOut
                     ? QStringLiteral("%1 timed out").arg(command)
                     : QStringLiteral("%1 failed (%2)").arg(command, StatusText(result.status));
  const QString err = Tail(result.err, 15);
  if (!err.isEmpty()) text += QStringLiteral(":\n") + err;
  return text;
}

// ---------------------------------------------------------------------------------------
// Sockets for the readiness check.

int ConnectWithin(const QByteArray& host, quint16 port, int timeoutMs) {
  // Non-blocking connect with a timeout: returns a connected descriptor the caller must close, or
  // -1 on refusal, error or timeout.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const sockaddr_in address = LoopbackAddress(host, port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  // A pending connect counts as done once the socket is writable, and SO_ERROR tells whether it
  // succeeded; e.g. a refused port yields a non-zero soError and -1.
  if (errno == EINPROGRESS) {
    pollfd pfd{fd, POLLOUT, 0};
    int soError = 0;
    socklen_t length = sizeof soError;
    if (::poll(&pfd, 1, timeoutMs) == 1 &&
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) == 0 && soError == 0) {
      return fd;
    }
  }
  ::close(fd);
  return -1;
}

// Reads until a newline, 64 KiB, end of stream or the deadline, and may return a partial line or
// more than one line; callers only test what the text contains or starts with.
QByteArray ReadLineWithin(int fd, int timeoutMs) {
  const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
  QByteArray line;
  while (!line.contains('\n') && line.size() < 65536) {
    pollfd pfd{fd, POLLIN, 0};
    // Once the deadline has passed MsLeft gives 0, so poll returns at once and the loop ends.
    if (::poll(&pfd, 1, MsLeft(deadline)) != 1) break;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    line.append(buffer, n);
  }
  return line;
}

// ---------------------------------------------------------------------------------------
// Certificates: one test CA per test process, a certificate for localhost/127.0.0.1 and
// one for another name. EC keys keep generation to a few milliseconds.

const QByteArray kOpensslConfig = QByteArrayLiteral(R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = Quillbox Test CA
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[mismatch_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:wrong.example
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
)");

// The five files copied into each server's ssl directory; the CA key stays only in the cached
// directory.
const QStringList kCertificateFiles = {QStringLiteral("ca.pem"), QStringLiteral("server.pem"),
                                       QStringLiteral("server.key"), QStringLiteral("mismatch.pem"),
                                       QStringLiteral("mismatch.key")};

// Builds the CA's key and self-signed certificate first, because both leaves are signed with them,
// then a key, a request and a signed certificate for each leaf, with distinct serials. Steps run
// in order and the first failing step ends the function with its description.
bool GenerateCertificates(const QString& dir, QString* error) {
  const QString cnf = dir + QStringLiteral("/openssl.cnf");
  if (!WriteAll(cnf, kOpensslConfig, error)) return false;
  // Both lambdas only build paths and argument lists; nothing runs until the loop below.
  auto file = [&dir](const QString& name) { return dir + QLatin1Char('/') + name; };
  auto newKey = [&](const QString& name) {
    return QStringList{QStringLiteral("genpkey"),
                       QStringLiteral("-algorithm"),
                       QStringLiteral("EC"),
                       QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:P-256"),
                       QStringLiteral("-out"),
                       file(name + QStringLiteral(".key"))};
  };
  std::vector<QStringList> steps = {
      newKey(QStringLiteral("ca")),
      {QStringLiteral("req"), QStringLiteral("-config"), cnf, QStringLiteral("-new"),
       QStringLiteral("-x509"), QStringLiteral("-key"), file(QStringLiteral("ca.key")),
       QStringLiteral("-days"), QStringLiteral("3650"), QStringLiteral("-extensions"),
       QStringLiteral("ca_ext"), QStringLiteral("-out"), file(QStringLiteral("ca.pem"))}};
  // name, subject, extensions section, serial
  const QStringList leaves[] = {{QStringLiteral("server"), QStringLiteral("/CN=localhost"),
                                 QStringLiteral("server_ext"), QStringLiteral("2")},
                                {QStringLiteral("mismatch"), QStringLiteral("/CN=wrong.example"),
                                 QStringLiteral("mismatch_ext"), QStringLiteral("3")}};
  for (const QStringList& leaf : leaves) {
    const QString csr = file(leaf[0] + QStringLiteral(".csr"));
    // Each leaf needs its key before its request and its request before signing, which the push
    // order keeps.
    steps.push_back(newKey(leaf[0]));
    steps.push_back({QStringLiteral("req"), QStringLiteral("-config"), cnf, QStringLiteral("-new"),
                     QStringLiteral("-key"), file(leaf[0] + QStringLiteral(".key")),
                     QStringLiteral("-subj"), leaf[1], QStringLiteral("-out"), csr});
    steps.push_back({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr,
                     QStringLiteral("-CA"), file(QStringLiteral("ca.pem")),
                     QStringLiteral("-CAkey"), file(QStringLiteral("ca.key")),
                     QStringLiteral("-set_serial"), leaf[3], QStringLiteral("-days"),
                     QStringLiteral("3650"), QStringLiteral("-extfile"), cnf,
                     QStringLiteral("-extensions"), leaf[2], QStringLiteral("-out"),
                     file(leaf[0] + QStringLiteral(".pem"))});
  }
  for (const QStringList& args : steps) {
    // The openssl steps take no input, so stdin closes at once.
    const TProcessResult result = RunProcess(kOpenssl, args, {}, kToolTimeoutMs);
    if (!result.started || result.timedOut || result.status != 0) {
      if (error) *error = DescribeFailure(kOpenssl, args, result);
      return false;
    }
  }
  return true;
}

/// The directory with this process's test CA and certificates, made on first use.
bool CachedCertificates(QString* dir, QString* error) {
  // Several servers in one process share one CA behind this mutex; the first successful call
  // generates it and later calls reuse the path.
  static std::mutex mutex;
  static std::unique_ptr<QTemporaryDir> cache;  // removed when the test process exits
  std::lock_guard lock(mutex);
  if (!cache) {
    auto fresh =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/qb-testca-XXXXXX"));
    // On any failure `fresh` goes out of scope and removes its directory, and `cache` stays empty,
    // so the next call tries again in a new directory.
    if (!fresh->isValid()) {
      if (error)
        *error = QStringLiteral("cannot create a directory for certificates: %1")
                     .arg(fresh->errorString());
      return false;
    }
    if (!GenerateCertificates(fresh->path(), error)) return false;
    // The cache is filled only after every certificate was made, so a partial set is never handed
    // out.
    cache = std::move(fresh);
  }
  *dir = cache->path();
  return true;
}

// ---------------------------------------------------------------------------------------
// IMAP text for the fillers.

QByteArray FlagList(const QByteArrayList& flags) { return '(' + flags.join(' ') + ')'; }

/// The maildir info letters for system flags, in the order maildir wants them.
bool MaildirFlags(const QByteArrayList& flags, QByteArray* letters, QString* error) {
  // Matching is case-insensitive through toLower; anything but these five system flags is refused.
  static const std::pair<const char*, char> kLetters[] = {{"\\draft", 'D'},
                                                          {"\\flagged", 'F'},
                                                          {"\\answered", 'R'},
                                                          {"\\seen", 'S'},
                                                          {"\\deleted", 'T'}};
  // e.g. {"\\Seen", "\\Flagged", "\\seen"} adds S, then F, skips the repeated S, and sorting gives
  // "FS".
  for (const QByteArray& flag : flags) {
    const auto it = std::find_if(std::begin(kLetters), std::end(kLetters),
                                 [&](const auto& entry) { return flag.toLower() == entry.first; });
    if (it == std::end(kLetters)) {
      if (error)
        *error = QStringLiteral("BulkFill takes system flags only, not \"%1\"")
                     .arg(QString::fromUtf8(flag));
      return false;
    }
    if (!letters->contains(it->second)) letters->append(it->second);
  }
  // Sorting puts the letters in alphabetical order whatever the order of the flags.
  std::sort(letters->begin(), letters->end());
  return true;
}

// The order is fixed: the accessors below pick users by index. The second password holds a
// backslash and a double quote, and only the last two users carry non-zero numbers, which become
// quota rules in PrepareDirectory.
const std::vector<TTestUser>& AllUsers() {
  static const std::vector<TTestUser> users = {
      {QByteArrayLiteral("alice"), QByteArrayLiteral("alice-secret"), 0, 0},
      {QByteArrayLiteral("bob"), QByteArrayLiteral("pa\\ss\"word"), 0, 0},
      {QByteArrayLiteral("carol"), QByteArrayLiteral("carol-secret"), 10240, 1000},
      {QByteArrayLiteral("dave"), QByteArrayLiteral("dave-secret"), 1024, 0},
  };
  return users;
}

}  // namespace

// =========================================================================================

TDovecotServer::TDovecotServer(TNamespaceLayout layout) : mLayout(layout) {}

// Stop() comes first so that no Dovecot process is still writing into the directory being removed.
// A kept directory has no mTempDir, so it is never removed here.
TDovecotServer::~TDovecotServer() {
  Stop();
  if (mTempDir && qgetenv("QUILLBOX_KEEP_DOVECOT") == "1") {
    mTempDir->setAutoRemove(false);
    std::fprintf(stderr, "Dovecot directory kept: %s\n", qPrintable(mTempDir->path()));
  }
  // Stragglers of the imap processes may still be closing index files; removal of a
  // directory that is being written to can fail once, so try a few times.
  for (int i = 0; mTempDir && mTempDir->autoRemove() && i < 5; ++i) {
    // Removal is tried up to five times, 50 ms apart, and is given up silently after that.
    if (mTempDir->remove()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Only takes effect before PrepareDirectory has set mPath; later calls are ignored. The path is
// stored absolute and normalised.
void TDovecotServer::SetDirectory(const QString& path) {
  if (!mPath.isEmpty()) return;  // already prepared: the directory cannot change now
  mKeptPath = QDir::cleanPath(QDir(path).absolutePath());
}

// Stored by user name and read when PrepareDirectory writes the passwd file, so it only takes
// effect if called before the first Start(); a second call for the same user replaces the first.
void TDovecotServer::SetQuota(const TTestUser& user, qint64 storageLimitKiB, qint64 messageLimit) {
  mQuotas.insert(user.name, {storageLimitKiB, messageLimit});
}

// WNOWAIT leaves an ended master unreaped, so its pid and process group stay reserved for Stop().
bool TDovecotServer::MasterEnded() const {
  if (mMasterPid <= 0) return false;
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(mMasterPid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == mMasterPid;
}

// Fixed indices into AllUsers(); the order of that list decides which user each accessor returns.
const TTestUser& TDovecotServer::NormalUser() { return AllUsers()[0]; }
const TTestUser& TDovecotServer::SpecialPasswordUser() { return AllUsers()[1]; }
const TTestUser& TDovecotServer::QuotaUser() { return AllUsers()[2]; }
const TTestUser& TDovecotServer::StorageQuotaUser() { return AllUsers()[3]; }
const std::vector<TTestUser>& TDovecotServer::Users() { return AllUsers(); }

// The path accessors build on mPath, which PrepareDirectory sets.
QString TDovecotServer::Directory() const { return mPath; }
QString TDovecotServer::MailDirectory() const { return Directory() + QStringLiteral("/mail"); }
QString TDovecotServer::ConfigPath() const { return Directory() + QStringLiteral("/dovecot.conf"); }
QString TDovecotServer::LogPath() const { return Directory() + QStringLiteral("/dovecot.log"); }
QString TDovecotServer::CaFile() const { return Directory() + QStringLiteral("/ssl/ca.pem"); }

// Only the InboxDot layout places mailboxes below "INBOX."; the other layout has no prefix.
QByteArray TDovecotServer::Prefix() const {
  return mLayout == TNamespaceLayout::InboxDot ? QByteArrayLiteral("INBOX.") : QByteArray();
}

char TDovecotServer::Separator() const { return mLayout == TNamespaceLayout::InboxDot ? '.' : '/'; }

// e.g. "Work/Reports" becomes "INBOX.Work.Reports" with InboxDot and stays "Work/Reports"
// otherwise; any spelling of "inbox" becomes "INBOX" with no prefix.
QByteArray TDovecotServer::MailboxName(const QByteArray& path) const {
  if (path.compare("INBOX", Qt::CaseInsensitive) == 0) return QByteArrayLiteral("INBOX");
  QByteArray name = path;
  name.replace('/', Separator());
  return Prefix() + name;
}

// Dovecot's own log comes first, then the master's stderr under a heading, each cut to `lines`
// lines.
QString TDovecotServer::LogTail(int lines) const {
  QString text = Tail(ReadAll(LogPath()), lines);
  const QString err = Tail(ReadAll(Directory() + QStringLiteral("/master.stderr")), lines);
  if (!err.isEmpty()) text += QStringLiteral("\n[master stderr]\n") + err;
  return text;
}

// Prepares the directory once, then for each attempt chooses ports, rewrites the configuration,
// launches the master and waits for it; only a port taken in the meantime leads to a retry.
bool TDovecotServer::Start(QString* error) {
  if (IsRunning()) return true;
  for (const QString& binary : {kDovecot, kDoveadm, kOpenssl}) {
    if (!QFileInfo(binary).isExecutable()) {
      if (error) *error = QStringLiteral("%1 is missing; scripts/setup installs it").arg(binary);
      return false;
    }
  }
  if (!PrepareDirectory(error)) return false;

  QString failure;
  // Plain and TLS listeners share Host() and the mismatch listener uses MismatchHost(); the order
  // matches the port indices read below.
  const QByteArrayList hosts = {Host(), Host(), MismatchHost()};
  for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
    // A kept directory's server answers where it did last time, unless those are taken.
    std::vector<quint16> ports = attempt == 1 ? LastPorts() : std::vector<quint16>();
    // Saved ports that are no longer free are replaced with freshly picked ones; failing to pick
    // any ends all attempts.
    if (!PortsFree(hosts, ports)) {
      ports.clear();
      if (!PickFreePorts(hosts, &ports, &failure)) break;
    }
    mPlainPort = ports[0];
    mTlsPort = ports[1];
    mMismatchPort = ports[2];
    // A fresh runtime directory and log for each attempt, so the log tells this one's story.
    QDir(Directory() + QStringLiteral("/run")).removeRecursively();
    QFile::remove(LogPath());
    QFile::remove(Directory() + QStringLiteral("/master.stderr"));
    // The configuration is rewritten on every attempt because it holds the ports.
    if (!WriteConfig(&failure) || !LaunchMaster(&failure)) break;
    bool portTaken = false;
    if (WaitUntilReady(&failure, &portTaken)) {
      // Ports are saved only after a successful start, so a kept directory never remembers ports
      // that failed.
      SavePorts();
      return true;
    }
    // The failed master is stopped before retrying; any failure other than a taken port stops the
    // loop.
    Stop();
    if (!portTaken) break;
  }
  // Ports are cleared so a failed server reports none.
  mPlainPort = mTlsPort = mMismatchPort = 0;
  if (error) *error = QStringLiteral("Dovecot did not start: %1").arg(failure);
  return false;
}

// Runs only once per object: a non-empty mPath means done. The order matters: users first, then
// the directory, subdirectories and ownership, then mPath (which InstallCertificates reads through
// Directory()), certificates, the passwd file and the greeting token.
bool TDovecotServer::PrepareDirectory(QString* error) {
  if (!mPath.isEmpty()) return true;
  // Dovecot refuses to run mail as root and its login processes run unprivileged, so
  // as root the mail belongs to "dovecot" and logins run as "dovenull", as Debian sets
  // them up. Anyone else runs every part as themselves.
  const bool root = ::geteuid() == 0;
  const passwd* mail = root ? ::getpwnam("dovecot") : ::getpwuid(::geteuid());
  if (!mail || (root && !::getpwnam("dovenull"))) {
    if (error)
      *error =
          QStringLiteral("the users dovecot and dovenull are missing; scripts/setup installs them");
    return false;
  }
  mMailUser = QByteArray(mail->pw_name);
  mMailUid = mail->pw_uid;
  mMailGid = mail->pw_gid;
  mLoginUser = root ? QByteArrayLiteral("dovenull") : mMailUser;
  mInternalUser = root ? QByteArrayLiteral("dovecot") : mMailUser;

  // The temporary directory stays local until the end, so any failure on the way removes it again.
  std::unique_ptr<QTemporaryDir> temporary;
  QString path;
  if (HasKeptDirectory()) {
    if (!MakeKeptDirectory(error)) return false;
    path = mKeptPath;
  } else {
    temporary =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/qb-dovecot-XXXXXX"));
    if (!temporary->isValid()) {
      if (error)
        *error =
            QStringLiteral("cannot create a temporary directory: %1").arg(temporary->errorString());
      return false;
    }
    path = temporary->path();
    if (path.contains(QLatin1Char(' ')) || path.size() > 70) {
      // Dovecot's values are unquoted paths, and its socket paths must stay short.
      if (error)
        *error = QStringLiteral(
                     "temporary directory %1 is unusable: set TMPDIR to a short path without "
                     "spaces")
                     .arg(path);
      return false;
    }
  }
  // Dovecot's unprivileged processes must reach the mail, the runtime and the state.
  ::chmod(QFile::encodeName(path).constData(), 0755);
  for (const char* sub : {"ssl", "state", "mail"}) {
    const QString subPath = path + QLatin1Char('/') + QLatin1String(sub);
    if (!QDir(path).mkpath(QLatin1String(sub)) ||
        ::chmod(QFile::encodeName(subPath).constData(), 0755) != 0) {
      if (error) *error = QStringLiteral("cannot create %1/%2").arg(path, QLatin1String(sub));
      return false;
    }
  }
  // Only the mail directory goes to the mail user; ssl and state stay owned by the test process.
  if (::chown(QFile::encodeName(path + QStringLiteral("/mail")).constData(), mMailUid, mMailGid) !=
      0) {
    if (error)
      *error = QStringLiteral("cannot hand the mail directory to %1: %2")
                   .arg(QString::fromUtf8(mMailUser), ErrnoText(errno));
    return false;
  }
  mPath = path;
  // mPath is cleared again on failure, so the next Start() repeats the whole preparation.
  if (!InstallCertificates(error)) {
    mPath.clear();
    return false;
  }

  QByteArray passwd;
  for (const TTestUser& user : AllUsers()) {
    // name:password:uid:gid:gecos:home:shell:extra fields; uid and gid come from mail_uid.
    const auto [storageLimitKiB, messageLimit] =
        mQuotas.value(user.name, {user.storageLimitKiB, user.messageLimit});
    QByteArray extra;
    // e.g. a storage limit of 1024 and no message limit give the extra field
    // "userdb_quota_rule=*:storage=1024K" once the trailing space is trimmed.
    if (storageLimitKiB > 0)
      extra += "userdb_quota_rule=*:storage=" + QByteArray::number(storageLimitKiB) + "K ";
    if (messageLimit > 0)
      extra += "userdb_quota_rule2=*:messages=" + QByteArray::number(messageLimit) + ' ';
    passwd += user.name + ":{PLAIN}" + user.password + "::::" + QFile::encodeName(path) + "/mail/" +
              user.name + "::" + extra.trimmed() + '\n';
  }
  if (!WriteAll(path + QStringLiteral("/passwd"), passwd, error)) {
    mPath.clear();
    return false;
  }
  // A random base-36 token in the greeting lets WaitUntilReady tell this server from any other
  // answering on the same port.
  mGreetingToken = QByteArray::number(QRandomGenerator::global()->generate64(), 36);
  // For a kept directory `temporary` is null, so mTempDir stays empty and the destructor leaves
  // the directory alone.
  mTempDir = std::move(temporary);
  return true;
}

// Checks the path, creates it, makes sure Dovecot's users can reach it when running as root, and
// takes the directory's lock.
bool TDovecotServer::MakeKeptDirectory(QString* error) {
  const QString& path = mKeptPath;
  if (path.contains(QLatin1Char(' ')) || path.size() > 70) {
    // Dovecot's values are unquoted paths, and its socket paths must stay short.
    if (error)
      *error = QStringLiteral("directory %1 is unusable: it must be a short path without spaces")
                   .arg(path);
    return false;
  }
  if (!QDir().mkpath(path)) {
    if (error) *error = QStringLiteral("cannot create %1").arg(path);
    return false;
  }
  if (::geteuid() == 0) {
    // A temporary directory sits in /tmp; a kept one may sit below a private directory
    // such as /root, where the unprivileged processes could not follow.
    const QString parent = QFileInfo(path).absolutePath();
    // A user missing from the system is skipped rather than reported.
    for (const QByteArray& name : {mMailUser, mLoginUser, mInternalUser}) {
      const passwd* user = ::getpwnam(name.constData());
      if (user && !Enterable(parent, user->pw_uid, user->pw_gid)) {
        if (error)
          *error = QStringLiteral(
                       "Dovecot's user %1 cannot enter %2; choose a directory outside "
                       "private ones such as /root")
                       .arg(QString::fromUtf8(name), parent);
        return false;
      }
    }
  }
  // The configuration is written afresh and the runtime directory wiped at each start,
  // which would pull the ground from under a server already running there. The lock
  // stays with this object until it goes, also across a failed Start() and a retry.
  if (mKeptLock) return true;
  auto lock = std::make_unique<QLockFile>(path + QStringLiteral("/server.lock"));
  // A zero timeout fails at once instead of waiting for another server to let go; the lock's
  // holder pid goes into the message.
  if (!lock->tryLock(0)) {
    qint64 pid = 0;
    QString host, application;
    lock->getLockInfo(&pid, &host, &application);
    if (error) {
      *error =
          lock->error() == QLockFile::LockFailedError
              ? QStringLiteral("%1 is in use by another server (process %2)").arg(path).arg(pid)
              : QStringLiteral("cannot lock %1").arg(path);
    }
    return false;
  }
  mKeptLock = std::move(lock);
  return true;
}

// Returns at once when all five files are present; otherwise every file is replaced by the cached
// one.
bool TDovecotServer::InstallCertificates(QString* error) {
  // A kept directory keeps its CA, so a client told to trust it once goes on trusting it.
  const QString ssl = Directory() + QStringLiteral("/ssl/");
  if (std::all_of(kCertificateFiles.begin(), kCertificateFiles.end(),
                  [&ssl](const QString& name) { return QFileInfo(ssl + name).isFile(); })) {
    return true;
  }
  QString certificates;
  if (!CachedCertificates(&certificates, error)) return false;
  for (const QString& name : kCertificateFiles) {
    // QFile::copy will not overwrite an existing file, so each is removed first.
    QFile::remove(ssl + name);
    if (!QFile::copy(certificates + QLatin1Char('/') + name, ssl + name)) {
      if (error) *error = QStringLiteral("cannot copy %1 into %2").arg(name, ssl);
      return false;
    }
  }
  return true;
}

// Reads "plain tls mismatch" from the ports file; any word that is not a port from 1 to 65535,
// including the single empty word of an empty or missing file, gives no ports at all.
std::vector<quint16> TDovecotServer::LastPorts() const {
  if (!HasKeptDirectory()) return {};
  std::vector<quint16> ports;
  const QByteArray text = ReadAll(Directory() + QStringLiteral("/ports")).simplified();
  for (const QByteArray& word : text.split(' ')) {
    bool ok = false;
    const uint port = word.toUInt(&ok);
    if (!ok || port == 0 || port > 65535) return {};
    ports.push_back(static_cast<quint16>(port));
  }
  return ports;
}

void TDovecotServer::SavePorts() const {
  // Without the file the next server merely picks new ports, so a failure is no error.
  if (!HasKeptDirectory()) return;
  // QSaveFile writes to a temporary file and renames it on commit, so a reader never sees half a
  // line.
  QSaveFile file(Directory() + QStringLiteral("/ports"));
  if (file.open(QIODevice::WriteOnly)) {
    file.write(QByteArray::number(mPlainPort) + ' ' + QByteArray::number(mTlsPort) + ' ' +
               QByteArray::number(mMismatchPort) + '\n');
    file.commit();
  }
}

// Fills the placeholders of one fixed template; ports, the token and the directory change per
// server, the layout selects the mail location, prefix and separator.
bool TDovecotServer::WriteConfig(QString* error) {
  // Everything Dovecot needs, and nothing from /etc/dovecot: the file is passed with -c.
  QByteArray config = QByteArrayLiteral(R"(# Private Dovecot of one test.
base_dir = @DIR@/run
state_dir = @DIR@/state
instance_name = quillbox-test
log_path = @DIR@/dovecot.log
protocols = imap
listen = 127.0.0.1
login_greeting = Quillbox test server @TOKEN@ ready.
shutdown_clients = yes
# No statistics: at shutdown the stats process goes first, and every process that then
# tries to report to it waits five seconds for an answer.
stats_writer_socket_path =

default_login_user = @LOGIN_USER@
default_internal_user = @INTERNAL_USER@
default_internal_group = @INTERNAL_GROUP@
mail_uid = @MAIL_UID@
mail_gid = @MAIL_GID@
first_valid_uid = 1
first_valid_gid = 1

ssl = yes
ssl_cert = <@DIR@/ssl/server.pem
ssl_key = <@DIR@/ssl/server.key
# 127.0.0.2 is loopback too; a client reaching it gets a certificate for another name.
local @MISMATCH_HOST@ {
  ssl_cert = <@DIR@/ssl/mismatch.pem
  ssl_key = <@DIR@/ssl/mismatch.key
}
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_verbose = yes
# Tests of wrong passwords should not wait the usual two seconds.
auth_failure_delay = 0
passdb {
  driver = passwd-file
  args = scheme=PLAIN @DIR@/passwd
}
userdb {
  driver = passwd-file
  args = @DIR@/passwd
}

mail_location = @MAIL_LOCATION@
mail_fsync = never
namespace inbox {
  inbox = yes
  prefix = @PREFIX@
  separator = @SEPARATOR@
  mailbox Drafts {
    special_use = \Drafts
  }
  mailbox Sent {
    special_use = \Sent
  }
  mailbox Trash {
    special_use = \Trash
  }
  mailbox Junk {
    special_use = \Junk
  }
}

mail_plugins = $mail_plugins quota
protocol imap {
  mail_plugins = $mail_plugins imap_quota
  # Connection pools open many sessions per user.
  mail_max_userip_connections = 200
}
plugin {
  quota = count:User quota
  quota_vsizes = yes
  quota_grace = 0
}

service imap-login {
  chroot =
  # One login process for all connections. With one per connection, a login process
  # that ends during shutdown is not reaped, and the master waits five seconds for it.
  service_count = 0
  inet_listener imap {
    address = 127.0.0.1
    port = @PLAIN_PORT@
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = @TLS_PORT@
    ssl = yes
  }
  inet_listener imaps_mismatch {
    address = @MISMATCH_HOST@
    port = @MISMATCH_PORT@
    ssl = yes
  }
}
service anvil {
  chroot =
  # Tests of wrong passwords log in wrongly many times in a row; the growing delay
  # Dovecot puts on an address after failures (up to 15 s) would outlast their waits.
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
)");
  // The Root layout uses LAYOUT=fs with INBOX as its own directory, which BulkFillMany relies on
  // to find the mailbox root.
  const bool inboxDot = mLayout == TNamespaceLayout::InboxDot;
  // "/" keeps each level a directory, so names may hold dots; "." is Maildir++ proper.
  const QByteArray location =
      inboxDot ? QByteArrayLiteral("maildir:~/Maildir")
               : QByteArrayLiteral("maildir:~/Maildir:LAYOUT=fs:INBOX=~/Maildir/INBOX");
  // Falls back to the numeric gid when the group has no name.
  const group* mailGroup = ::getgrgid(mMailGid);
  const QByteArray groupName =
      mailGroup ? QByteArray(mailGroup->gr_name) : QByteArray::number(mMailGid);
  config.replace("@DIR@", QFile::encodeName(Directory()))
      .replace("@TOKEN@", mGreetingToken)
      .replace("@LOGIN_USER@", mLoginUser)
      .replace("@INTERNAL_USER@", mInternalUser)
      .replace("@INTERNAL_GROUP@", ::geteuid() == 0 ? QByteArrayLiteral("dovecot") : groupName)
      .replace("@MAIL_UID@", mMailUser)
      .replace("@MAIL_GID@", groupName)
      .replace("@MAIL_LOCATION@", location)
      .replace("@PREFIX@", Prefix())
      .replace("@SEPARATOR@", QByteArray(1, Separator()))
      .replace("@PLAIN_PORT@", QByteArray::number(mPlainPort))
      .replace("@TLS_PORT@", QByteArray::number(mTlsPort))
      .replace("@MISMATCH_HOST@", MismatchHost())
      .replace("@MISMATCH_PORT@", QByteArray::number(mMismatchPort));
  return WriteAll(ConfigPath(), config, error);
}

// The master's stdin is /dev/null and stdout and stderr both go to master.stderr, which LogTail
// shows next to the log.
bool TDovecotServer::LaunchMaster(QString* error) {
  const QString stderrPath = Directory() + QStringLiteral("/master.stderr");
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = ::open(QFile::encodeName(stderrPath).constData(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) {
    if (error) *error = QStringLiteral("cannot open %1: %2").arg(stderrPath, ErrnoText(errno));
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return false;
  }
  // -F keeps the master in the foreground: it stays our child, so we can wait for it.
  TArgv argv(kDovecot, {QStringLiteral("-F"), QStringLiteral("-c"), ConfigPath()});
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) ExecChild(in, out, out, argv.pointers.data(), true, parent);
  ::close(in);
  ::close(out);
  if (pid < 0) {
    if (error) *error = QStringLiteral("cannot fork: %1").arg(ErrnoText(errno));
    return false;
  }
  // Also set the group here, so Stop() can signal it even if the child has not run yet.
  ::setpgid(pid, pid);
  // From here Stop() and MasterEnded() act on this pid.
  mMasterPid = pid;
  return true;
}

// Every 20 ms: if the master has ended it is reaped and its log decides whether the port was
// taken; otherwise it tries the plain port and reads one greeting. Our token means ready, any
// other IMAP greeting means a foreign server, and no answer just repeats until the deadline.
bool TDovecotServer::WaitUntilReady(QString* error, bool* portTaken) {
  const auto deadline = TClock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
  for (;;) {
    int status = 0;
    if (::waitpid(mMasterPid, &status, WNOHANG) == mMasterPid) {
      // The master is already reaped here, so the -1 keeps Stop() from signalling a pid that may
      // be reused.
      mMasterPid = -1;
      const QString log = LogTail();
      *portTaken = log.contains(QStringLiteral("Address already in use"));
      if (error)
        *error =
            QStringLiteral("dovecot ended (%1); its log ends:\n%2").arg(StatusText(status), log);
      return false;
    }
    // A refused or slow connection just leads to another round.
    const int fd = ConnectWithin(Host(), mPlainPort, 500);
    if (fd >= 0) {
      const QByteArray greeting = ReadLineWithin(fd, 5000);
      ::close(fd);
      if (greeting.contains(mGreetingToken)) break;
      if (greeting.startsWith("* ")) {
        // Someone else took the port between our check and Dovecot's bind.
        *portTaken = true;
        if (error) *error = QStringLiteral("port %1 was taken by another server").arg(mPlainPort);
        return false;
      }
    }
    if (MsLeft(deadline) == 0) {
      if (error)
        *error = QStringLiteral("no greeting on port %1 within %2 ms; the log ends:\n%3")
                     .arg(mPlainPort)
                     .arg(kReadyTimeoutMs)
                     .arg(LogTail());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The master opens every listener before it starts any service, so a greeting on the
  // plain port means the TLS ports are bound too; connect once to be sure.
  for (const auto& [host, port] :
       {std::pair{Host(), mTlsPort}, std::pair{MismatchHost(), mMismatchPort}}) {
    const int fd = ConnectWithin(host, port, 2000);
    if (fd < 0) {
      if (error)
        *error = QStringLiteral("TLS port %1:%2 does not accept connections; the log ends:\n%3")
                     .arg(QString::fromLatin1(host))
                     .arg(port)
                     .arg(LogTail());
      return false;
    }
    ::close(fd);
  }
  return true;
}

// Sends SIGTERM, waits up to kStopGraceMs for the master to end, then kills its whole process
// group and reaps it. The group kill happens even after a clean exit, so leftover children end
// too.
void TDovecotServer::Stop() {
  if (mMasterPid <= 0) return;
  ::kill(mMasterPid, SIGTERM);
  // Wait for the master without reaping it, so its process group id stays reserved for
  // the final SIGKILL to the group, which ends any straggler and a master that hangs.
  const auto deadline = TClock::now() + std::chrono::milliseconds(kStopGraceMs);
  while (MsLeft(deadline) > 0) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(mMasterPid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == mMasterPid) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-mMasterPid, SIGKILL);
  int status = 0;
  WaitChild(mMasterPid, &status);
  mMasterPid = -1;
}

// ---------------------------------------------------------------------------------------
// Fillers

QByteArray TDovecotServer::Quoted(const QByteArray& text) { return ServerTools::Quoted(text); }

// Output is handed back even on failure so callers can inspect it; any non-zero exit status counts
// as failure.
bool TDovecotServer::RunTool(const QString& program, const QStringList& args,
                             const QByteArray& input, QByteArray* output, QString* error,
                             int timeoutMs) {
  const TProcessResult result = RunProcess(program, args, input, timeoutMs);
  if (output) *output = result.out;
  if (!result.started || result.timedOut || result.status != 0) {
    if (error) *error = DescribeFailure(program, args, result);
    return false;
  }
  return true;
}

// Prepends -c with the private configuration so doveadm talks to this server and not to a system
// one.
bool TDovecotServer::Doveadm(const QStringList& args, QByteArray* output, QString* error,
                             const QByteArray& input) {
  if (!IsRunning()) {
    if (error) *error = QStringLiteral("the server is not running");
    return false;
  }
  return RunTool(kDoveadm, QStringList{QStringLiteral("-c"), ConfigPath()} + args, input, output,
                 error, kBulkToolTimeoutMs);
}

// Tags the commands qb1 to qbN and ends with LOGOUT as qbN+1; e.g. {"CREATE x", "SUBSCRIBE x"}
// becomes "qb1 CREATE x\r\nqb2 SUBSCRIBE x\r\nqb3 LOGOUT\r\n". Success is judged from the tagged
// replies, not from the exit status.
bool TDovecotServer::RunImapCommands(const TTestUser& user, const QByteArrayList& commands,
                                     QByteArrayList* replies, QByteArray* output, QString* error) {
  if (replies) replies->clear();
  if (!IsRunning()) {
    if (error) *error = QStringLiteral("the server is not running");
    return false;
  }
  // The imap binary itself, started for the user as after a login (PREAUTH), reading
  // commands from stdin: no network, no client code, and each command's tagged reply.
  QByteArray input;
  for (qsizetype i = 0; i < commands.size(); ++i) {
    input += "qb" + QByteArray::number(i + 1) + ' ' + commands[i] + "\r\n";
  }
  input += "qb" + QByteArray::number(commands.size() + 1) + " LOGOUT\r\n";
  QByteArray out;
  const QStringList args = {QStringLiteral("-c"),   ConfigPath(),
                            QStringLiteral("exec"), QStringLiteral("imap"),
                            QStringLiteral("-u"),   QString::fromUtf8(user.name)};
  // holdInput keeps stdin open until the output ends, so replies still being written are not
  // dropped.
  const TProcessResult result = RunProcess(kDoveadm, args, input, kToolTimeoutMs, true);
  if (output) *output = result.out;
  if (!result.started || result.timedOut) {
    if (error) *error = DescribeFailure(kDoveadm, args, result);
    return false;
  }

  // One slot per command; the LOGOUT tag falls outside the range and untagged lines do not start
  // with "qb", so both are ignored.
  QByteArrayList tagged(commands.size());
  for (const QByteArray& rawLine : result.out.split('\n')) {
    const QByteArray line = rawLine.endsWith('\r') ? rawLine.chopped(1) : rawLine;
    if (!line.startsWith("qb")) continue;
    const qsizetype space = line.indexOf(' ');
    bool ok = false;
    // e.g. "qb2 OK Subscribe completed." has its space at 3, so mid(2, 1) is "2", the index is 1
    // and the stored reply is "OK Subscribe completed.".
    const int index = line.mid(2, space - 2).toInt(&ok) - 1;
    if (ok && space > 0 && index >= 0 && index < commands.size())
      tagged[index] = line.mid(space + 1);
  }
  // Replies are handed out before they are checked, so callers can read a NO reply too.
  if (replies) *replies = tagged;
  for (qsizetype i = 0; i < commands.size(); ++i) {
    // The first command without an OK reply fails the call; a missing reply shows as "(none)"
    // together with the last lines of stderr.
    if (tagged[i].startsWith("OK")) continue;
    if (error) {
      const QByteArray command = commands[i].left(200);
      *error =
          QStringLiteral("IMAP command for %1 failed: %2\n  reply: %3%4")
              .arg(QString::fromUtf8(user.name), QString::fromUtf8(command),
                   tagged[i].isEmpty() ? QStringLiteral("(none)") : QString::fromUtf8(tagged[i]),
                   tagged[i].isEmpty() ? QStringLiteral("\n") + Tail(result.err, 10) : QString());
    }
    return false;
  }
  return true;
}

bool TDovecotServer::CreateMailbox(const TTestUser& user, const QByteArray& mailbox,
                                   QString* error) {
  // Fails when the mailbox already exists; BulkFill and RecreateMailbox deal with that case
  // themselves.
  return RunImapCommands(user, {"CREATE " + Quoted(mailbox), "SUBSCRIBE " + Quoted(mailbox)},
                         nullptr, nullptr, error);
}

bool TDovecotServer::DeleteMailbox(const TTestUser& user, const QByteArray& mailbox,
                                   QString* error) {
  return RunImapCommands(user, {"DELETE " + Quoted(mailbox)}, nullptr, nullptr, error);
}

bool TDovecotServer::RecreateMailbox(const TTestUser& user, const QByteArray& mailbox,
                                     QString* error) {
  QByteArrayList replies;
  QString failure;
  // A DELETE refused with [NONEXISTENT] counts as done, so a mailbox that did not exist is simply
  // created.
  if (RunImapCommands(user, {"DELETE " + Quoted(mailbox)}, &replies, nullptr, &failure) ||
      replies.value(0).contains("[NONEXISTENT]")) {
    return CreateMailbox(user, mailbox, error);
  }
  if (error) *error = failure;
  return false;
}

bool TDovecotServer::Append(const TTestUser& user, const QByteArray& mailbox,
                            const TTestMessage& message, quint32* uid, QString* error) {
  QList<quint32> uids;
  if (!AppendMany(user, mailbox, {message}, &uids, error)) return false;
  // Yields 0 when the server sent no APPENDUID.
  if (uid) *uid = uids.value(0);
  return true;
}

// All messages go in one imap session. e.g. a five-byte message flagged \Seen becomes APPEND, the
// quoted mailbox, "(\Seen) {5+}", CRLF and the five bytes; RunImapCommands adds the tag and the
// closing CRLF.
bool TDovecotServer::AppendMany(const TTestUser& user, const QByteArray& mailbox,
                                const std::vector<TTestMessage>& messages, QList<quint32>* uids,
                                QString* error) {
  if (uids) uids->clear();
  QByteArrayList commands;
  for (const TTestMessage& message : messages) {
    // Flags are checked for every message before any command runs, so a bad flag appends nothing.
    if (!CheckFlags(message.flags, error)) return false;
    QByteArray command = "APPEND " + Quoted(mailbox);
    if (!message.flags.isEmpty()) command += ' ' + FlagList(message.flags);
    if (message.internalDate.isValid()) command += ' ' + ImapDateTime(message.internalDate);
    // LITERAL+ lets the whole session go down the pipe without waiting for "+".
    command += " {" + QByteArray::number(message.bytes.size()) + "+}\r\n" + message.bytes;
    commands.append(command);
  }
  QByteArrayList replies;
  if (!RunImapCommands(user, commands, &replies, nullptr, error)) return false;
  if (uids) {
    for (const QByteArray& reply : replies) {
      // "OK [APPENDUID <uidvalidity> <uid>] Append completed."
      const qsizetype at = reply.indexOf("[APPENDUID ");
      const QByteArrayList words = reply.mid(at + 11, reply.indexOf(']', at) - at - 11).split(' ');
      uids->append(at >= 0 && words.size() == 2 ? words[1].toUInt() : 0);
    }
  }
  return true;
}

bool TDovecotServer::StoreFlags(const TTestUser& user, const QByteArray& mailbox,
                                const QByteArray& uidSet, const QByteArray& operation,
                                const QByteArrayList& flags, QString* error) {
  // An empty command list counts as failure without starting imap; its error text comes from
  // StoreFlagsCommands.
  const QByteArrayList commands = StoreFlagsCommands(mailbox, uidSet, operation, flags, error);
  return !commands.isEmpty() && RunImapCommands(user, commands, nullptr, nullptr, error);
}

bool TDovecotServer::AddFlags(const TTestUser& user, const QByteArray& mailbox,
                              const QByteArray& uidSet, const QByteArrayList& flags,
                              QString* error) {
  // "+FLAGS" adds, "-FLAGS" removes and "FLAGS" replaces the set.
  return StoreFlags(user, mailbox, uidSet, "+FLAGS", flags, error);
}

bool TDovecotServer::RemoveFlags(const TTestUser& user, const QByteArray& mailbox,
                                 const QByteArray& uidSet, const QByteArrayList& flags,
                                 QString* error) {
  return StoreFlags(user, mailbox, uidSet, "-FLAGS", flags, error);
}

bool TDovecotServer::ReplaceFlags(const TTestUser& user, const QByteArray& mailbox,
                                  const QByteArray& uidSet, const QByteArrayList& flags,
                                  QString* error) {
  return StoreFlags(user, mailbox, uidSet, "FLAGS", flags, error);
}

bool TDovecotServer::Expunge(const TTestUser& user, const QByteArray& mailbox,
                             const QByteArray& uidSet, QString* error) {
  // .SILENT spares the untagged FETCH replies of the store; only the tagged replies are read
  // anyway.
  if (!CheckUidSet(uidSet, error)) return false;
  // UID EXPUNGE removes only these messages, even if others are marked \Deleted.
  return RunImapCommands(
      user,
      {"SELECT " + Quoted(mailbox), "UID STORE " + uidSet + " +FLAGS.SILENT (\\Deleted)",
       "UID EXPUNGE " + uidSet},
      nullptr, nullptr, error);
}

bool TDovecotServer::DoveadmMailboxName(const QByteArray& mailbox, QString* name, QString* error) {
  // doveadm names mailboxes in UTF-8; only wire names with '&' hold modified UTF-7.
  if (!mailbox.contains('&')) {
    *name = QString::fromLatin1(mailbox);
    return true;
  }
  QByteArray out;
  if (!Doveadm({QStringLiteral("mailbox"), QStringLiteral("mutf7"), QStringLiteral("-7"),
                QString::fromLatin1(mailbox)},
               &out, error)) {
    return false;
  }
  *name = QString::fromUtf8(out.trimmed());
  return true;
}

bool TDovecotServer::MailboxPath(const TTestUser& user, const QString& name, QString* path,
                                 QString* error) {
  QByteArray out;
  // Prints the mailbox's directory on disk; trimming removes the trailing newline.
  if (!Doveadm({QStringLiteral("mailbox"), QStringLiteral("path"), QStringLiteral("-u"),
                QString::fromUtf8(user.name), name},
               &out, error)) {
    return false;
  }
  *path = QFile::decodeName(out.trimmed());
  return true;
}

// Writes each message into tmp and renames it into cur, so Dovecot never sees a half-written file.
// e.g. index 7 flagged \Seen, 120 bytes with 3 bare line feeds, ends in
// "000000007.quillbox,S=120,W=123:2,S". The first failure stops the batch; messages already moved
// stay.
bool TDovecotServer::WriteMaildirMessages(const QString& dir, int count,
                                          const std::function<TTestMessage(int index)>& make,
                                          QString* error) {
  // Names sort in the order of the index, so Dovecot hands out UIDs in that order.
  static std::atomic<int> batch{0};
  // The second, the pid and the batch number make the stem unique across calls in one second and
  // across processes.
  const QByteArray stem = QByteArray::number(QDateTime::currentSecsSinceEpoch()) + ".qb" +
                          QByteArray::number(::getpid()) + '_' + QByteArray::number(++batch) + 'M';
  const QByteArray dirBytes = QFile::encodeName(dir);
  const bool root = ::geteuid() == 0;
  for (int i = 0; i < count; ++i) {
    const TTestMessage message = make(i);
    QByteArray letters;
    if (!MaildirFlags(message.flags, &letters, error)) return false;
    // W= is the size with CRLF line ends, which Dovecot would otherwise read every file for.
    const qsizetype bareLf = message.bytes.count('\n') - message.bytes.count("\r\n");
    const QByteArray base = stem + QByteArray::number(i).rightJustified(9, '0') +
                            ".quillbox,S=" + QByteArray::number(message.bytes.size()) +
                            ",W=" + QByteArray::number(message.bytes.size() + bareLf);
    const QByteArray tmpPath = dirBytes + "/tmp/" + base;
    const QByteArray curPath = dirBytes + "/cur/" + base + ":2," + letters;
    // O_EXCL refuses an existing name instead of overwriting it.
    const int fd = ::open(tmpPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    const char* data = message.bytes.constData();
    qsizetype left = message.bytes.size();
    // Partial writes continue from where they stopped; a write of zero or less ends the loop as a
    // failure.
    while (ok && left > 0) {
      const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
      ok = n > 0;
      data += n;
      left -= n;
    }
    // As root the file goes to the mail user so Dovecot's processes can rename and read it.
    if (ok && root) ok = ::fchown(fd, mMailUid, mMailGid) == 0;
    if (ok && message.internalDate.isValid()) {
      // A maildir message's internal date is its file's modification time.
      const auto seconds = static_cast<time_t>(message.internalDate.toSecsSinceEpoch());
      const timespec times[2] = {{seconds, 0}, {seconds, 0}};
      ok = ::futimens(fd, times) == 0;
    }
    // A failing close also counts, since the data may not be on disk.
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (ok) ok = ::rename(tmpPath.constData(), curPath.constData()) == 0;
    if (!ok) {
      if (error)
        *error =
            QStringLiteral("cannot write %1: %2").arg(QFile::decodeName(curPath), ErrnoText(errno));
      ::unlink(tmpPath.constData());
      return false;
    }
  }

  return true;
}

// For each named mailbox, creates its maildir below the INBOX's parent, writes its messages with
// `make(mailbox index, message index)` and finally runs one force-resync for all mailboxes. Only
// the Root layout keeps one directory per level.
bool TDovecotServer::BulkFillMany(const TTestUser& user,
                                  const std::vector<std::pair<QByteArray, int>>& mailboxes,
                                  const std::function<TTestMessage(int mailbox, int index)>& make,
                                  QString* error) {
  if (mLayout != TNamespaceLayout::Root) {
    if (error) *error = QStringLiteral("BulkFillMany writes the \"/\" layout only");
    return false;
  }
  // With LAYOUT=fs a mailbox "a/b" is the maildir ~/Maildir/a/b; INBOX lies beside them.
  QString inbox;
  if (!MailboxPath(user, QStringLiteral("INBOX"), &inbox, error)) return false;
  const QString root = QFileInfo(inbox).path();
  const bool asRoot = ::geteuid() == 0;
  // An existing directory is used as it is; a new one is made with mode 0700 and, as root, handed
  // to the mail user.
  const auto makeDirectory = [&](const QString& path) {
    if (QFileInfo(path).isDir()) return true;
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 ||
        (asRoot && ::chown(QFile::encodeName(path).constData(), mMailUid, mMailGid) != 0)) {
      if (error) *error = QStringLiteral("cannot make %1: %2").arg(path, ErrnoText(errno));
      return false;
    }
    return true;
  };
  for (size_t m = 0; m < mailboxes.size(); ++m) {
    const QByteArray& name = mailboxes[m].first;
    // Refuses empty and absolute names, any dot (which also covers ".."), INBOX in any case and
    // NUL bytes.
    if (name.isEmpty() || name.startsWith('/') || name.contains("..") || name.contains('.') ||
        name.toUpper() == "INBOX" || name.contains('\0')) {
      if (error) *error = QStringLiteral("BulkFillMany takes plain names below the root: %1").arg(QString::fromLatin1(name));
      return false;
    }
    QString path = root;
    // e.g. "a/b" creates root/a and then root/a/b; only the last level gets cur, new and tmp.
    for (const QByteArray& level : name.split('/')) {
      path += u'/' + QString::fromLatin1(level);
      if (!makeDirectory(path)) return false;
    }
    for (const char* sub : {"cur", "new", "tmp"})
      if (!makeDirectory(path + u'/' + QLatin1StringView(sub))) return false;
    const int mailbox = int(m);
    if (!WriteMaildirMessages(path, mailboxes[m].second, [&](int index) { return make(mailbox, index); }, error))
      return false;
  }
  // One resync finds every new mailbox and indexes its messages.
  return Doveadm({QStringLiteral("force-resync"), QStringLiteral("-u"), QString::fromUtf8(user.name),
                  QStringLiteral("*")},
                 nullptr, error);
}

// Creates the mailbox when missing and opens it with STATUS so its maildir exists, writes the
// messages straight into it and resyncs that one mailbox.
bool TDovecotServer::BulkFill(const TTestUser& user, const QByteArray& mailbox, int count,
                              const std::function<TTestMessage(int index)>& make, QString* error) {
  // Create the mailbox when missing, and have Dovecot open it once so its maildir exists.
  QByteArrayList replies;
  QString failure;
  if (!RunImapCommands(user,
                       {"CREATE " + Quoted(mailbox), "STATUS " + Quoted(mailbox) + " (MESSAGES)"},
                       &replies, nullptr, &failure) &&
      !(replies.value(0).contains("[ALREADYEXISTS]") && replies.value(1).startsWith("OK"))) {
    if (error) *error = failure;
    return false;
  }
  QString name, dir;
  // doveadm wants the UTF-8 name, so the wire name is converted before its path is asked for.
  if (!DoveadmMailboxName(mailbox, &name, error) || !MailboxPath(user, name, &dir, error)) {
    return false;
  }
  // Only cur and tmp are required, since the messages go through tmp into cur and never into new.
  if (!QFileInfo(dir + QStringLiteral("/cur")).isDir() ||
      !QFileInfo(dir + QStringLiteral("/tmp")).isDir()) {
    if (error) *error = QStringLiteral("no maildir at %1").arg(dir);
    return false;
  }

  if (!WriteMaildirMessages(dir, count, make, error)) return false;

  // Index the new files now rather than in the first SELECT a test or benchmark times.
  return Doveadm(
      {QStringLiteral("force-resync"), QStringLiteral("-u"), QString::fromUtf8(user.name), name},
      nullptr, error);
}
