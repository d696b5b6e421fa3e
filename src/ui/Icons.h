#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

/// @short The program's own artwork, drawn with QPainter: tree, list, toolbar and state icons.
///
/// Every function needs a QGuiApplication. Icons are drawn at 16 and 32 pixels so they
/// stay sharp on scaled screens; disabled buttons get Qt's greyed form of the same icon.
namespace Icons {

/// The fill colour of a tree icon: 0 yellow, 1 orange, 2 red folder; anything else grey.
[[nodiscard]] QColor FolderColor(int imageIndex);
/// The fill colour of a message icon by size class: 0 and 3 yellow, 1 and 4 orange, 2 and 5 red.
[[nodiscard]] QColor MessageColor(int sizeClass);

/// A mailbox tree node: 0..2 folders by share, 3 the account root, 10 a placeholder.
[[nodiscard]] QIcon TreeNode(int imageIndex);
/// A message row: 0..2 an envelope by size class, 3..5 the same with a paper clip.
[[nodiscard]] QIcon MessageRow(int sizeClass);
/// The header icon of a tree column 0..5 (mailbox, count, total count, size, total size, share).
[[nodiscard]] QIcon TreeHeader(int column);
/// An account in the account selector: 0 secure connection, 1 plain.
[[nodiscard]] QIcon Account(bool ssl);

/// The toolbar and search band pictures.
enum class TTool {
  CheckSize, CheckQuota, AccountBackup, CancelAction, ListBySize, GlobalSearch, Options,
  Search, SearchNot, AdvancedSearch, ClearSearch
};
[[nodiscard]] QIcon Tool(TTool tool);

/// The state picture of a request row: 1 busy (frame 0..7 of its turn), 2 done,
/// 3 done with errors, 4 failed; 0 and anything else give a null icon.
[[nodiscard]] QIcon RequestState(int state, int frame = 0);

/// A sort arrow of `side` pixels on the button face colour: `down` for ascending,
/// up for descending. A side below 1 gives a null pixmap.
[[nodiscard]] QPixmap SortArrow(bool down, int side);

/// The side of the sort arrows for a font whose "Wy" is `textHeight` pixels high: the
/// height rounded up to an even number, minus 6; 0 when the text is below 7 pixels.
[[nodiscard]] int SortArrowSide(int textHeight);

/// The application icon, from the SVG compiled into the program (it needs Qt's SVG
/// icon engine at run time; without it the icon is null).
[[nodiscard]] QIcon Application();
/// Gives every window the application icon and names the desktop entry
/// (quillbox.desktop) that desktops, Wayland's among them, match the windows with.
void SetUpApplicationIcon();

}  // namespace Icons
