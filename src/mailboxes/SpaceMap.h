#pragma once

#include "mailboxes/Nodes.h"

#include <QByteArray>
#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <vector>

/// @short The space map: the mailbox tree as nested rectangles whose areas are its bytes.
///
/// Pure functions over the node array (see Nodes.h): the squarified treemap layout, the
/// tile under a point, and the map as an SVG document.
namespace SpaceMap {

/// @short One rectangle of the map.
struct TTile {
  int Node = -1;             ///< the tree node it stands for
  QRectF Rect;               ///< where it is drawn
  int Depth = 0;             ///< nesting below the shown root (0 = the root itself)
  bool OwnMessages = false;  ///< the part of a node with children that holds its own messages
};

/// Height of the row a divided tile keeps above its children for its name.
inline constexpr double kCaptionHeight = 14.0;

/// The part of a tile's rectangle that its children share: inset by a small margin so
/// the nesting shows, with a caption row at the top when the rectangle is big enough.
[[nodiscard]] QRectF Inner(const QRectF& rect);

/// The squarified treemap of the subtree of `root` in `area`: area proportional to bytes
/// (a node's TotalSize; a node with children is split into one tile for its own messages,
/// its Size, when not 0, and its children), nested by mailbox, children inside Inner of
/// their parent. Nodes of 0 bytes get no tile; tiles narrower or lower than `minSide`
/// pixels are not divided further. The tiles are in pre-order (a node's own messages
/// part right after it), so drawing in order leaves the deepest tiles on top. An out-of-range root gives no tiles.
[[nodiscard]] std::vector<TTile> Layout(const std::vector<TNodeRecord>& nodes, int root, const QRectF& area,
                                        double minSide = 3.0);

/// The tile under `point` that lies deepest, or nullptr.
[[nodiscard]] const TTile* TileAt(const std::vector<TTile>& tiles, const QPointF& point);

/// What a tile stands for in one line: "FullDisplayedName — size" by the tree's size
/// format (the tile's TotalSize; its own Size for the own messages part, marked so).
/// The account root shows its Name.
[[nodiscard]] QString TileTitle(const TTile& tile, const std::vector<TNodeRecord>& nodes, int sizeFormat = 3);

/// The name a tile shows inside it: the node's Name.
[[nodiscard]] QString TileLabel(const TTile& tile, const std::vector<TNodeRecord>& nodes);

/// The colour of a label on `fill`: white on dark fills, black on light ones.
[[nodiscard]] QColor LabelColor(const QColor& fill);

/// The tiles as an SVG document of `size`: a rectangle each filled with `fill(node)`,
/// carrying its TileTitle as a tooltip, and its label where it fits.
[[nodiscard]] QByteArray ToSvg(const std::vector<TTile>& tiles, const std::vector<TNodeRecord>& nodes,
                               const QSizeF& size, const std::function<QColor(int node)>& fill);

}  // namespace SpaceMap
