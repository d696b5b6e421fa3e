#pragma once

#include <QDir>
#include <QProcess>
#include <QString>

#include <unistd.h>

/// @short A small tmpfs mounted for the life of the object, to fill a disk on purpose.
/// Mounting needs root; Mounted() says whether it worked (tests skip otherwise).
class TTinyFileSystem {
 public:
  TTinyFileSystem(const QString& path, int kib) : mPath(path) {
    QDir().mkpath(path);
    mMounted = ::geteuid() == 0 && QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                                                              QStringLiteral("-o"), QStringLiteral("size=%1k").arg(kib),
                                                                              QStringLiteral("tmpfs"), path}) == 0;
  }
  ~TTinyFileSystem() {
    if (mMounted) QProcess::execute(QStringLiteral("umount"), {mPath});
  }
  [[nodiscard]] bool Mounted() const { return mMounted; }
  bool Grow(int kib) {
    return QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,size=%1k").arg(kib), mPath}) == 0;
  }

 private:
  QString mPath;
  bool mMounted = false;
};
