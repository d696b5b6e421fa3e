#include "util/FileUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileUtil {

bool EnsurePrivateDir(const QString& path, QString* error) {
  QDir dir(path);
  if (!dir.exists() && !QDir().mkpath(path)) {
    if (error) *error = QStringLiteral("Cannot create directory %1").arg(path);
    return false;
  }
  if (::chmod(QFile::encodeName(path).constData(), 0700) != 0) {
    if (error) *error = QStringLiteral("Cannot restrict access to %1").arg(path);
    return false;
  }
  return true;
}

bool WriteFileAtomically(const QString& path, const QByteArray& data, QString* error) {
  // QSaveFile writes to a temporary name and renames it over the target on commit;
  // until then the old file stays as it was.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    if (error) *error = file.errorString();
    return false;
  }
  // Restrict the temporary file before any byte is written to it.
  if (::fchmod(file.handle(), 0600) != 0) {
    file.cancelWriting();
    if (error) *error = QStringLiteral("Cannot restrict access to %1").arg(path);
    return false;
  }
  if (file.write(data) != data.size() || !file.commit()) {
    if (error) *error = file.errorString();
    return false;
  }
  return true;
}

int OpenPrivateAppend(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) ::fchmod(fd, 0600);
  return fd;
}

bool SyncFileSystem(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::syncfs(fd) == 0;
  ::close(fd);
  return synced;
}

}  // namespace FileUtil
