#pragma once

#include "mailboxes/SpaceMap.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QSize>
#include <QString>

#include <vector>

class QPainter;

namespace SpaceMap {

/// The colour of the tree's size classes (a folder icon's ImageIndex 0 to 2); grey for any other.
[[nodiscard]] QColor SizeClassColor(int imageIndex);

/// The fill of a node's tiles: its size class colour, the account root pale blue,
/// placeholders grey.
[[nodiscard]] QColor TileColor(const TNodeRecord& node);

/// @short The space map of a tree as drawn: its tiles, and what painting needs of each
/// (fill, edge, the label that fits), worked out once so that a paint only draws.
///
/// The window's map and the command line's -spaceMap both draw through it. Needs a
/// QGuiApplication for the label font's metrics.
class TPicture {
 public:
  TPicture() = default;
  /// The map of the subtree of `root` in a picture of `size`, labels in `labelFont`.
  TPicture(std::vector<TNodeRecord> nodes, int root, QSize size, const QFont& labelFont);

  [[nodiscard]] const std::vector<TTile>& Tiles() const { return mTiles; }
  /// The nodes as laid out: tiles, titles and the SVG agree on them.
  [[nodiscard]] const std::vector<TNodeRecord>& Nodes() const { return mNodes; }
  [[nodiscard]] QSize Size() const { return mSize; }

  /// Draws the map on `background`; with no tiles, a line saying so in `hint`.
  void Paint(QPainter& painter, const QColor& background, const QColor& hint) const;
  /// The map as a picture, painted on white.
  [[nodiscard]] QImage Image() const;
  /// The map as an SVG document.
  [[nodiscard]] QByteArray Svg() const;

 private:
  std::vector<TNodeRecord> mNodes;
  QSize mSize;
  QFont mLabelFont;
  std::vector<TTile> mTiles;
  std::vector<QRectF> mFaces;  // each tile inside its edge; empty when all edge
  std::vector<QColor> mFills;
  std::vector<QColor> mEdges;
  std::vector<QString> mLabels;  // empty where the name does not fit
};

/// The label font of the map: the given font at 11 pixels, which fits the caption row.
[[nodiscard]] QFont LabelFont(QFont font);

/// Writes the picture to `path` as PNG, or as SVG when `svg`, replacing the file only
/// once it is whole. False with the reason in `error`.
bool SavePicture(const TPicture& picture, const QString& path, bool svg, QString* error = nullptr);

}  // namespace SpaceMap
