#pragma once

#include <QByteArrayView>
#include <QString>

/// @short Files written from mail for viewing: a private folder, names that cannot
/// reach outside it, files without execute bits, and a test for what a desktop would
/// run rather than show.
///
/// Parts opened for viewing are hostile input: their names, and their contents, come
/// from whoever sent the message.
namespace PrivateFiles {

/// The folder for parts opened for viewing: `dataDirectory` + "/attachments", created with mode 0700,
/// or set to 0700 when it exists. Empty with `error` set when it cannot be made private
/// (not a directory, a symbolic link, owned by another user, chmod fails).
[[nodiscard]] QString ViewFolder(const QString& dataDirectory, QString* error = nullptr);

/// The file name a viewed part gets: every \ / : * ? " < > | becomes "_" (one regular-expression
/// replacement), then AttachmentFiles::SafeFileName.
[[nodiscard]] QString ViewName(const QString& partName);

/// A free path in `folder` for `name` (already a ViewName): folder/name, else folder/0name,
/// folder/1name, ... (a counter in front of the name, starting at 0). A dangling link counts as taken.
/// Empty when the folder is not a directory or no free name was found.
[[nodiscard]] QString FreeViewPath(const QString& folder, const QString& name);

/// Writes `data` as a new file (mode 0600, no execute bit, never following or replacing anything)
/// at FreeViewPath(folder, ViewName(name)), trying the next counter when another writer took the
/// name first. Empty text on success and `path` set; else the error text.
[[nodiscard]] QString WriteViewFile(const QString& folder, const QString& name, QByteArrayView data, QString* path);

/// Whether a desktop would RUN the file rather than show it: a launcher, script, executable or
/// installer by its extension (any case), or by its first bytes (`head`: a "#!" line, ELF or "MZ"
/// magic). Also true for names whose end hides the extension (a trailing dot or blank).
[[nodiscard]] bool IsRunnable(const QString& fileName, QByteArrayView head);

}  // namespace PrivateFiles
