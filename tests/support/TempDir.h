#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
  static void Write(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
  }

 private:
  QTemporaryDir mDir;
};
