#include "util/AttachmentFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AttachmentFiles {

namespace {

// An extension worth keeping when a name is cut: the text from the last dot, when
// that dot is not the first character and what follows is short and has no blank.
qsizetype ExtensionStart(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot <= 0) return name.size();
  const qsizetype length = name.size() - dot;
  if (length < 2 || length > 16 || name.indexOf(QLatin1Char(' '), dot) >= 0) return name.size();
  return dot;
}

qsizetype Utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// The longest start of `text` whose UTF-8 takes at most `limit` bytes; whole
// characters only (a surrogate pair is one character).
QString CutToBytes(const QString& text, qsizetype limit) {
  qsizetype bytes = 0;
  qsizetype i = 0;
  while (i < text.size()) {
    const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
    const char32_t c = pair ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode();
    const qsizetype width = Utf8Length(c);
    if (bytes + width > limit) break;
    bytes += width;
    i += pair ? 2 : 1;
  }
  return text.left(i);
}

// `stem` + `suffix` + the name's extension, the stem cut so that all fits.
QString Assemble(const QString& name, const QString& suffix) {
  const qsizetype extensionStart = ExtensionStart(name);
  const QString extension = name.mid(extensionStart);
  const qsizetype room = kMaxNameBytes - suffix.toUtf8().size() - extension.toUtf8().size();
  QString stem = CutToBytes(name.left(extensionStart), room);
  while (!stem.isEmpty() && stem.back().isSpace()) stem.chop(1);
  return stem + suffix + extension;
}

bool Dropped(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return true;
    default:
      return false;
  }
}

bool Exists(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT;
}

QString ErrorText(const QString& path, int error) {
  return path + QStringLiteral(": ") + QString::fromStdString(std::generic_category().message(error));
}

// WriteNewFile's work; the errno of a failure, 0 on success.
int WriteNew(const QString& path, QByteArrayView data) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  // The umask may have taken more than group and other bits; the owner must read it.
  ::fchmod(fd, 0600);
  int error = 0;
  const char* next = data.data();
  qsizetype left = data.size();
  while (left > 0 && error == 0) {
    const ssize_t written = ::write(fd, next, static_cast<size_t>(std::min<qsizetype>(left, 1 << 30)));
    if (written < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    next += written;
    left -= written;
  }
  // No fsync: the message stays on the server, so a file cut short by a crash loses
  // nothing, and a sync per attachment would double the time of saving many. A full
  // disk is told by write() and close().
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  // The file is ours (created above): a part of an attachment is worse than none.
  if (error != 0) ::unlink(QFile::encodeName(path).constData());
  return error;
}

}  // namespace

QString SafeFileName(const QString& name, const QString& fallback) {
  QList<char32_t> kept;
  kept.reserve(name.size());
  for (const char32_t c : name.toUcs4()) {
    if (c == U'/' || c == U'\\') kept.append(U'_');
    else if (!Dropped(c)) kept.append(c);
  }
  QString clean = QString::fromUcs4(kept.constData(), kept.size());
  qsizetype start = 0;
  while (start < clean.size() && (clean[start].isSpace() || clean[start] == QLatin1Char('.'))) ++start;
  clean.remove(0, start);
  while (!clean.isEmpty() && clean.back().isSpace()) clean.chop(1);
  if (clean.isEmpty()) return fallback;
  return Assemble(clean, QString());
}

QString NumberedFileName(const QString& safeName, int n) {
  return Assemble(safeName, QStringLiteral(" (%1)").arg(n));
}

QString FreeFilePath(const QString& folder, const QString& name) {
  const QFileInfo folderInfo(folder);
  if (!folderInfo.isDir()) return {};
  const QDir dir(folderInfo.absoluteFilePath());
  const QString dirPath = QDir::cleanPath(dir.absolutePath());
  const QString safe = SafeFileName(name);
  constexpr int kMaxTries = 10000;
  for (int n = 1; n <= kMaxTries; ++n) {
    const QString fileName = n == 1 ? safe : NumberedFileName(safe, n);
    const QString path = QDir::cleanPath(dir.filePath(fileName));
    // The name has no separator and no dot start, so this holds; the check makes sure
    // a slip in the cleaning can never write elsewhere.
    const QFileInfo info(path);
    if (info.fileName() != fileName || QDir::cleanPath(info.absolutePath()) != dirPath) return {};
    if (!Exists(path)) return path;
  }
  return {};
}

QString WriteNewFile(const QString& path, QByteArrayView data) {
  const int error = WriteNew(path, data);
  return error == 0 ? QString() : ErrorText(path, error);
}

QString SaveToNewFile(const QString& folder, const QString& name, QByteArrayView data, QString* savedPath) {
  // Another writer (or another entry of the same run) may take a name between the
  // look-up and the exclusive create; then the next free name is tried.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QString path = FreeFilePath(folder, name);
    if (path.isEmpty()) {
      const QFileInfo info(folder);
      if (!info.exists()) return ErrorText(folder, ENOENT);
      if (!info.isDir()) return ErrorText(folder, ENOTDIR);
      return folder + QStringLiteral(": No free file name for ") + SafeFileName(name);
    }
    const int error = WriteNew(path, data);
    if (error == 0) {
      if (savedPath) *savedPath = path;
      return {};
    }
    if (error != EEXIST) return ErrorText(path, error);
  }
  return folder + QStringLiteral(": No free file name for ") + SafeFileName(name);
}

}  // namespace AttachmentFiles
