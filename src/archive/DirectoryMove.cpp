/*
 * Carries out the two-step move with POSIX calls. RenameNoReplace tries a rename that refuses to
 * replace anything at the target. Across file systems, MoveEntry falls back to CopyTree, then
 * compares the copy with SameTree. TMoved records which of the two happened, so Undo knows whether
 * to reverse a rename or remove a copy, and Finish whether an original still has to go. Copies
 * never follow links (lstat, O_NOFOLLOW), and each copied file is flushed with fsync before anyone
 * can remove its original.
 */
#include "archive/DirectoryMove.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DirectoryMove {

namespace {

QByteArray Name(const QString& path) { return QFile::encodeName(path); }

QString ErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Returns false so callers can write "return Fail(...)"; `error` may be null.
bool Fail(QString* error, const QString& text) {
  if (error) *error = text;
  return false;
}

// lstat, so a link counts as existing even when it points nowhere.
bool Exists(const QString& path) {
  struct stat st {};
  return ::lstat(Name(path).constData(), &st) == 0;
}

// Entries of a directory, hidden ones included, sorted by name.
QStringList Entries(const QString& dir) {
  // Sorting by name lets SameTree compare two listings with == and walk them in step.
  return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

bool CopyFile(const QString& from, const QString& to, QString* error) {
  const int in = ::open(Name(from).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return Fail(error, QStringLiteral("Cannot read %1: %2").arg(from, ErrnoText(errno)));
  // O_EXCL makes creation fail when anything already exists at `to`, so nothing is overwritten;
  // the new file gets mode 0600.
  const int out = ::open(Name(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    // errno is saved because close() below may change it.
    const int saved = errno;
    ::close(in);
    return Fail(error, QStringLiteral("Cannot create %1: %2").arg(to, ErrnoText(saved)));
  }
  char buffer[65536];
  bool ok = true;
  QString why;
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = false;
      why = QStringLiteral("Cannot read %1: %2").arg(from, ErrnoText(errno));
      break;
    }
    for (ssize_t done = 0; ok && done < got;) {
      const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
      // A write of zero bytes counts as a failure; retrying it could loop forever.
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        ok = false;
        why = QStringLiteral("Cannot write %1: %2").arg(to, ErrnoText(errno));
      } else {
        done += put;
      }
    }
    if (!ok) break;
  }
  // The original is removed once the copy is verified; the copy must be on disk by then.
  if (ok && ::fsync(out) != 0) {
    ok = false;
    why = QStringLiteral("Cannot write %1: %2").arg(to, ErrnoText(errno));
  }
  ::close(in);
  if (::close(out) != 0 && ok) {
    ok = false;
    why = QStringLiteral("Cannot write %1: %2").arg(to, ErrnoText(errno));
  }
  if (!ok) {
    ::unlink(Name(to).constData());
    return Fail(error, why);
  }
  return true;
}

bool CopyInto(const QString& from, const QString& to, QString* error) {
  struct stat st {};
  if (::lstat(Name(from).constData(), &st) != 0) {
    return Fail(error, QStringLiteral("Cannot read %1: %2").arg(from, ErrnoText(errno)));
  }
  if (S_ISLNK(st.st_mode)) {
    // The buffer is one byte larger than the link text that lstat reported (a 3-byte target gets 4
    // bytes). The copy then keeps only the `length` bytes readlink returned.
    QByteArray link(static_cast<qsizetype>(st.st_size) + 1, '\0');
    const ssize_t length = ::readlink(Name(from).constData(), link.data(), static_cast<size_t>(link.size()));
    if (length < 0) return Fail(error, QStringLiteral("Cannot read %1: %2").arg(from, ErrnoText(errno)));
    link.truncate(length);
    if (::symlink(link.constData(), Name(to).constData()) != 0) {
      return Fail(error, QStringLiteral("Cannot create %1: %2").arg(to, ErrnoText(errno)));
    }
    return true;
  }
  if (S_ISREG(st.st_mode)) return CopyFile(from, to, error);
  if (!S_ISDIR(st.st_mode)) return Fail(error, QStringLiteral("Cannot copy %1: not a file or directory").arg(from));
  // The directory is made before its entries, with mode 0700.
  if (::mkdir(Name(to).constData(), 0700) != 0) {
    return Fail(error, QStringLiteral("Cannot create %1: %2").arg(to, ErrnoText(errno)));
  }
  for (const QString& entry : Entries(from)) {
    // The first failure stops the walk; CopyTree removes whatever was made up to then.
    if (!CopyInto(from + QLatin1Char('/') + entry, to + QLatin1Char('/') + entry, error)) return false;
  }
  return true;
}

// The link's own text, not the path it resolves to: a relative link copied elsewhere
// keeps its text and points into the copy.
QByteArray LinkText(const QString& path) {
  QByteArray text(4096, '\0');
  const ssize_t length = ::readlink(Name(path).constData(), text.data(), static_cast<size_t>(text.size()));
  return length < 0 ? QByteArray() : text.left(length);
}

bool SameFile(const QString& a, const QString& b) {
  QFile fa(a), fb(b);
  if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly)) return false;
  if (fa.size() != fb.size()) return false;
  while (!fa.atEnd()) {
    if (fa.read(65536) != fb.read(65536)) return false;
  }
  return fb.atEnd();
}

bool RemoveEntry(const QString& path) {
  const QFileInfo info(path);
  if (info.isDir() && !info.isSymLink()) return QDir(path).removeRecursively();
  return ::unlink(Name(path).constData()) == 0;
}

}  // namespace

int RenameNoReplace(const QString& from, const QString& to) {
  if (::renameat2(AT_FDCWD, Name(from).constData(), AT_FDCWD, Name(to).constData(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL or ENOSYS means the flag is unsupported here. Any other error, such as EEXIST or EXDEV,
  // goes back to the caller unchanged.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without RENAME_NOREPLACE: look first. rename(2) would replace a
  // file, or an empty directory, at the target.
  if (Exists(to)) return EEXIST;
  return ::rename(Name(from).constData(), Name(to).constData()) == 0 ? 0 : errno;
}

bool CopyTree(const QString& from, const QString& to, QString* error) {
  // The target must not exist beforehand, so the clean-up below only ever removes what CopyInto
  // made.
  if (Exists(to)) return Fail(error, QStringLiteral("Cannot copy to %1: it exists already").arg(to));
  if (CopyInto(from, to, error)) return true;
  if (Exists(to)) RemoveEntry(to);
  return false;
}

bool SameTree(const QString& a, const QString& b, QString* difference) {
  struct stat sa {}, sb {};
  if (::lstat(Name(a).constData(), &sa) != 0 || ::lstat(Name(b).constData(), &sb) != 0) {
    // Names whichever side is missing: when `a` exists, the fault lies with `b`.
    return Fail(difference, QStringLiteral("%1 is missing").arg(Exists(a) ? b : a));
  }
  if ((sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT)) return Fail(difference, QStringLiteral("%1 differs in kind").arg(b));
  if (S_ISLNK(sa.st_mode)) {
    if (LinkText(a) != LinkText(b)) return Fail(difference, QStringLiteral("%1 differs").arg(b));
    return true;
  }
  if (S_ISREG(sa.st_mode)) {
    if (!SameFile(a, b)) return Fail(difference, QStringLiteral("%1 differs").arg(b));
    return true;
  }
  // Other kinds, such as fifos or devices, count as equal once their kinds match.
  if (!S_ISDIR(sa.st_mode)) return true;
  const QStringList entries = Entries(a);
  // Both listings are sorted, so equal lists mean the same names at every level.
  if (entries != Entries(b)) return Fail(difference, QStringLiteral("%1 holds other entries").arg(b));
  for (const QString& entry : entries) {
    if (!SameTree(a + QLatin1Char('/') + entry, b + QLatin1Char('/') + entry, difference)) return false;
  }
  return true;
}

bool MoveEntry(const QString& from, const QString& to, bool forceCopy, TMoved* moved, QString* error) {
  *moved = TMoved{from, to, false};
  if (!forceCopy) {
    const int rc = RenameNoReplace(from, to);
    if (rc == 0) {
      // After a successful rename, the original must be gone and the target present.
      if (Exists(from) || !Exists(to)) return Fail(error, QStringLiteral("Moving %1 to %2 could not be verified").arg(from, to));
      return true;
    }
    // Only EXDEV leads on to the copy; EEXIST and every other error end the move.
    if (rc != EXDEV) return Fail(error, QStringLiteral("Cannot move %1 to %2: %3").arg(from, to, ErrnoText(rc)));
  }
  if (!CopyTree(from, to, error)) return false;
  QString difference;
  if (!SameTree(from, to, &difference)) {
    // A copy that differs is removed again, so the original stays the only one.
    RemoveEntry(to);
    return Fail(error, QStringLiteral("The copy of %1 at %2 is not complete: %3").arg(from, to, difference));
  }
  moved->Copied = true;
  return true;
}

bool Undo(const TMoved& moved, QString* error) {
  if (moved.Copied) {
    if (!RemoveEntry(moved.To)) return Fail(error, QStringLiteral("Cannot remove the copy %1").arg(moved.To));
    return true;
  }
  // Moving back also refuses to replace, so anything now at From is left alone.
  const int rc = RenameNoReplace(moved.To, moved.From);
  if (rc != 0) return Fail(error, QStringLiteral("Cannot move %1 back to %2: %3").arg(moved.To, moved.From, ErrnoText(rc)));
  return true;
}

bool Finish(const TMoved& moved, QString* error) {
  // A renamed entry needs nothing more; only a copy leaves an original to remove.
  if (!moved.Copied) return true;
  if (!RemoveEntry(moved.From)) return Fail(error, QStringLiteral("Cannot remove %1 after copying it").arg(moved.From));
  return true;
}

}  // namespace DirectoryMove
