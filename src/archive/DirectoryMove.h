#pragma once

#include <QString>

/// @short Moving files and directory trees without losing them: a rename where the
/// file system allows it, otherwise a copy that is verified before the original goes.
///
/// A move happens in two steps so that several entries can move as one: MoveEntry
/// puts the entry at its new place (the original of a copy stays), and afterwards
/// either Finish removes the originals of copies, or Undo puts everything back.
namespace DirectoryMove {

/// @short One entry moved by MoveEntry.
struct TMoved {
  QString From;
  QString To;
  bool Copied = false;  ///< true: `From` still exists until Finish
};

/// Renames `from` to `to` without ever replacing something at `to`. Returns 0 or the
/// errno value (EEXIST when `to` exists, EXDEV across file systems).
[[nodiscard]] int RenameNoReplace(const QString& from, const QString& to);

/// Copies a file or a directory tree to `to`, which must not exist: directories are
/// made 0700, files 0600 and flushed to disk, symbolic links are copied as links
/// (never followed). On failure whatever was made at `to` is removed again.
[[nodiscard]] bool CopyTree(const QString& from, const QString& to, QString* error);

/// Whether two trees hold the same names, the same kinds of entries, the same file
/// contents and the same link targets. `difference` names the first mismatch.
[[nodiscard]] bool SameTree(const QString& a, const QString& b, QString* difference);

/// Moves a file or directory to `to`, which must not exist: renamed in place when
/// possible and checked to be at its new place only; across file systems (or always,
/// with `forceCopy`) copied with CopyTree and compared with SameTree.
[[nodiscard]] bool MoveEntry(const QString& from, const QString& to, bool forceCopy, TMoved* moved,
                             QString* error);

/// Puts a moved entry back: a rename is reversed, a copy is removed.
[[nodiscard]] bool Undo(const TMoved& moved, QString* error);

/// Completes a move: removes the original of a copy (a rename has nothing left to do).
[[nodiscard]] bool Finish(const TMoved& moved, QString* error);

}  // namespace DirectoryMove
