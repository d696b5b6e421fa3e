#pragma once

#include <QByteArrayView>
#include <QFile>
#include <QSaveFile>
#include <QString>

#include <memory>

/// @short An mbox file being written: either a new (or replaced) file that appears
/// only when it is complete, or an existing file that grows at its end.
///
/// A new or replaced file is written beside its name and renamed into place by Commit;
/// until then an existing file keeps its old content, and Rollback (or destruction
/// without Commit) leaves no trace. Appending writes at the end of the existing file;
/// Rollback, and a Commit that fails, cut it back to the size it had when opened.
/// New files are created 0600.
class TMboxFile {
 public:
  TMboxFile() = default;
  ~TMboxFile();
  TMboxFile(const TMboxFile&) = delete;
  TMboxFile& operator=(const TMboxFile&) = delete;

  /// Opens `path` for appending when it exists and `replace` is false, else for writing
  /// a new content. False with the reason in `why` when it cannot.
  [[nodiscard]] bool Open(const QString& path, bool replace, QString* why);
  /// Writes the bytes of one or more whole entries. False with the reason in `why`.
  [[nodiscard]] bool Write(QByteArrayView bytes, QString* why);
  /// Makes what was written durable and visible. False with the reason in `why`, after
  /// rolling back.
  [[nodiscard]] bool Commit(QString* why);
  /// Forgets what was written since Open.
  void Rollback();

  [[nodiscard]] bool Appending() const { return mOriginalSize >= 0; }
  [[nodiscard]] QString Path() const { return mPath; }

 private:
  QString mPath;
  std::unique_ptr<QSaveFile> mNew;
  std::unique_ptr<QFile> mAppend;
  qint64 mOriginalSize = -1;
};
