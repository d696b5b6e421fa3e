#include "archive/MboxFile.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <unistd.h>

TMboxFile::~TMboxFile() { Rollback(); }

bool TMboxFile::Open(const QString& path, bool replace, QString* why) {
  Rollback();
  mPath = path;
  const QFileInfo info(path);
  if (info.exists() && !info.isFile()) {
    *why = path + QStringLiteral(": not a file");
    return false;
  }
  if (info.exists() && !replace) {
    auto file = std::make_unique<QFile>(path);
    // Unbuffered: every write reaches the file at once, so a full disk is told there.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
      *why = path + QStringLiteral(": ") + file->errorString();
      return false;
    }
    mOriginalSize = file->size();
    mAppend = std::move(file);
    return true;
  }
  auto file = std::make_unique<QSaveFile>(path);
  if (!file->open(QIODevice::WriteOnly)) {
    *why = path + QStringLiteral(": ") + file->errorString();
    return false;
  }
  if (!info.exists()) file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  mNew = std::move(file);
  return true;
}

bool TMboxFile::Write(QByteArrayView bytes, QString* why) {
  QFileDevice* device = mAppend ? static_cast<QFileDevice*>(mAppend.get()) : mNew.get();
  if (!device) {
    *why = mPath + QStringLiteral(": not open");
    return false;
  }
  errno = 0;
  if (device->write(bytes.data(), bytes.size()) != bytes.size()) {
    // A write cut short by a full disk leaves no error in the device: errno says why.
    const bool deviceKnows = device->error() != QFileDevice::NoError;
    *why = mPath + QStringLiteral(": ") +
           (deviceKnows || errno == 0 ? device->errorString() : QString::fromLocal8Bit(strerror(errno)));
    return false;
  }
  return true;
}

bool TMboxFile::Commit(QString* why) {
  if (mNew) {
    const bool committed = mNew->commit();
    if (!committed) *why = mPath + QStringLiteral(": ") + mNew->errorString();
    mNew.reset();
    return committed;
  }
  if (!mAppend) {
    *why = mPath + QStringLiteral(": not open");
    return false;
  }
  if (::fsync(mAppend->handle()) != 0) {
    *why = mPath + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno));
    Rollback();
    return false;
  }
  mAppend->close();
  mAppend.reset();
  mOriginalSize = -1;
  return true;
}

void TMboxFile::Rollback() {
  if (mNew) {
    mNew->cancelWriting();
    mNew.reset();  // not committed: the temporary file goes, the target stays as it was
  }
  if (mAppend) {
    // Only bytes this object wrote are cut: the file was opened at that size.
    mAppend->resize(mOriginalSize);
    mAppend->close();
    mAppend.reset();
  }
  mOriginalSize = -1;
}
