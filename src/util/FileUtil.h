#pragma once

#include <QByteArray>
#include <QString>

/// @short File helpers for data that must not leak or be lost: private modes and atomic writes.
namespace FileUtil {

/// Creates the directory (and its parents) when missing and makes it 0700.
/// Returns false with a reason in `error` when it cannot.
[[nodiscard]] bool EnsurePrivateDir(const QString& path, QString* error = nullptr);

/// Writes `data` to `path` through a temporary file in the same directory that is
/// renamed over the target only after everything was written and flushed, so a
/// crash or a full disk leaves the old file whole. The new file is 0600.
[[nodiscard]] bool WriteFileAtomically(const QString& path, const QByteArray& data,
                                       QString* error = nullptr);

/// Opens (creating when missing) a file for appending with mode 0600.
/// Returns the file descriptor, or -1.
[[nodiscard]] int OpenPrivateAppend(const QString& path);

/// Writes everything the file system holding `path` has in memory to its disk (syncfs):
/// one call makes many files just written durable. False when it could not.
bool SyncFileSystem(const QString& path);

}  // namespace FileUtil
