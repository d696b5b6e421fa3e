#pragma once

#include <QString>
#include <QStringList>

/// @short Local paths made from outside text (account names, mailbox names, file names
/// in the backup index), and the check that a path stays inside its root.
namespace BackupPaths {

/// The longest path component, in bytes of UTF-8, that Linux file systems take.
inline constexpr qsizetype kMaxComponentBytes = 255;

/// A name made into one path component: "/" and "\" become "_", control and format
/// characters (bidirectional overrides among them) become "_", a leading "." becomes
/// "_" (no ".", "..", or hidden entries, which moving a backup root passes over), and
/// an empty name becomes "_". A name longer than kMaxComponentBytes is cut at a
/// character boundary and ends in "~" and 8 hex digits of a hash of the whole name, so
/// that long names differing only at their end stay apart. An ordinary name comes back
/// unchanged, and the function gives its own results back unchanged.
[[nodiscard]] QString SafePathComponent(const QString& name);

/// Whether the name is one safe path component already (SafePathComponent leaves it
/// as it is).
[[nodiscard]] bool IsSafePathComponent(const QString& name);

/// The levels of a folder's relative path as the index stores it, "\" between levels
/// ("/" is taken as a separator too), each made safe with SafePathComponent; empty
/// levels are dropped.
[[nodiscard]] QStringList RelativePathLevels(const QString& relativeFolderPath);

/// Whether `path` lies inside `root` (or is `root`): compared after making both
/// absolute and clean, and again after resolving symbolic links in the part of `path`
/// that exists, so a linked directory cannot lead outside.
[[nodiscard]] bool IsPathInside(const QString& root, const QString& path);

/// `root` joined with the given components, each through SafePathComponent, and
/// checked with IsPathInside. Empty when the result would leave the root.
[[nodiscard]] QString PathUnder(const QString& root, const QStringList& components);

}  // namespace BackupPaths
