#pragma once

#include <QByteArrayView>
#include <QString>

/// @short Files written from mail (attachments, .eml files): names made safe, paths
/// that stay in the chosen folder, and writes that never replace a file that is
/// already there.
namespace AttachmentFiles {

/// The longest file name, in bytes of UTF-8, that Linux file systems take.
inline constexpr qsizetype kMaxNameBytes = 255;

/// A part's name made into a file name: "/" and "\" become "_", control and format
/// characters (bidirectional overrides among them) go, blanks and dots at the start
/// and blanks at the end go (no hidden files, no "." or ".."), and the result is cut to
/// kMaxNameBytes of UTF-8 at a character boundary, keeping a short extension. An
/// empty result becomes `fallback`.
[[nodiscard]] QString SafeFileName(const QString& name, const QString& fallback = QStringLiteral("attachment"));

/// The name with " (n)" before its extension ("report (2).pdf"), cut like SafeFileName
/// so that the whole stays within kMaxNameBytes.
[[nodiscard]] QString NumberedFileName(const QString& safeName, int n);

/// A path in `folder` for a file named after `name` (through SafeFileName) where
/// nothing exists yet, not even a dangling link: the name itself, else "name (2).ext",
/// "name (3).ext", ... Empty when the folder is not a directory or no free name was
/// found. The path is checked to lie directly inside the folder.
[[nodiscard]] QString FreeFilePath(const QString& folder, const QString& name);

/// Creates `path` as a new file with mode 0600 and writes `data` to it. Never opens an
/// existing file or follows a link: when something is already there, nothing is
/// touched. Returns an empty text on success, else why it failed ("File exists",
/// "No space left on device", "Permission denied", ...) with the path; a file that
/// could not be written completely is removed again.
[[nodiscard]] QString WriteNewFile(const QString& path, QByteArrayView data);

/// Saves `data` in `folder` under a free name made from `name` (FreeFilePath), trying
/// the next number when another writer takes the chosen name first. On success
/// returns an empty text and sets `savedPath`; else the error text.
[[nodiscard]] QString SaveToNewFile(const QString& folder, const QString& name, QByteArrayView data,
                                    QString* savedPath = nullptr);

}  // namespace AttachmentFiles
