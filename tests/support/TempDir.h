#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

/// @short A private temporary directory for one test, removed with the fixture.
class TTempDir {
 public:
  TTempDir() { EXPECT_TRUE(mDir.isValid()); }
  [[nodiscard]] QString Path() const { return mDir.path(); }
  [[nodiscard]] QString File(const QString& name) const { return mDir.filePath(name); }

  [[nodiscard]] static QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  /// The permission bits of a file or directory (0600, 0700...), or -1.
  [[nodiscard]] static int Mode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }
  static void Write(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
  }

 private:
  QTemporaryDir mDir;
};
