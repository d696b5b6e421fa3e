#include "mailboxes/SpaceMapPicture.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QSaveFile>

#include <utility>

namespace SpaceMap {

namespace {

constexpr int kLabelPixels = 11;   // fits the layout's caption row
constexpr int kShortestLabel = 4;  // characters of an elided name worth showing, the ellipsis included

}  // namespace

QColor SizeClassColor(int imageIndex) {
  switch (imageIndex) {
    case 0: return {245, 205, 60};
    case 1: return {245, 145, 35};
    case 2: return {220, 45, 35};
    default: return {170, 170, 170};
  }
}

QColor TileColor(const TNodeRecord& node) {
  switch (node.ImageIndex) {
    case 0:
    case 1:
    case 2: return SizeClassColor(node.ImageIndex);
    case 3: return {200, 214, 235};
    default: return SizeClassColor(-1);
  }
}

QFont LabelFont(QFont font) {
  font.setPixelSize(kLabelPixels);
  return font;
}

TPicture::TPicture(std::vector<TNodeRecord> nodes, int root, QSize size, const QFont& labelFont)
    : mNodes(std::move(nodes)), mSize(size), mLabelFont(labelFont) {
  mTiles = Layout(mNodes, root, QRectF(QPointF(0, 0), QSizeF(size)));
  const QFontMetricsF metrics(mLabelFont);
  const double minLabelWidth = metrics.averageCharWidth() * kShortestLabel;
  mFaces.resize(mTiles.size());
  mFills.resize(mTiles.size());
  mEdges.resize(mTiles.size());
  mLabels.assign(mTiles.size(), QString());
  for (std::size_t i = 0; i < mTiles.size(); ++i) {
    const TTile& tile = mTiles[i];
    mFills[i] = TileColor(mNodes[static_cast<std::size_t>(tile.Node)]);
    mEdges[i] = mFills[i].darker(150);
    // A tile of a pixel or two is all edge.
    mFaces[i] = tile.Rect.width() >= 2 && tile.Rect.height() >= 2 ? tile.Rect.adjusted(1, 1, 0, 0) : QRectF();
    if (tile.Rect.height() < kCaptionHeight || tile.Rect.width() < minLabelWidth) continue;
    // Labels are drawn after every fill: a divided tile without a caption row would
    // show its name across its children. In pre-order a tile is divided when the next
    // one lies deeper.
    const bool divided = i + 1 < mTiles.size() && mTiles[i + 1].Depth > tile.Depth;
    if (divided && Inner(tile.Rect).top() - tile.Rect.top() < kCaptionHeight) continue;
    const QString label = metrics.elidedText(TileLabel(tile, mNodes), Qt::ElideRight, tile.Rect.width() - 6);
    if (label.size() >= kShortestLabel) mLabels[i] = label;
  }
}

void TPicture::Paint(QPainter& painter, const QColor& background, const QColor& hint) const {
  const QRect area(QPoint(0, 0), mSize);
  painter.fillRect(area, background);
  if (mTiles.empty()) {
    painter.setPen(hint);
    painter.drawText(area, Qt::AlignCenter, QStringLiteral("No mailbox sizes to show."));
    return;
  }
  // Parents come first, so their children are painted over them. The edge is the tile
  // filled darker and its face filled over it a pixel in, at top and left, so siblings
  // stay apart: two fills cost a fraction of an outline drawn with a pen.
  for (std::size_t i = 0; i < mTiles.size(); ++i) {
    painter.fillRect(mTiles[i].Rect, mEdges[i]);
    if (!mFaces[i].isEmpty()) painter.fillRect(mFaces[i], mFills[i]);
  }
  painter.setFont(mLabelFont);
  const double baseline = 1 + QFontMetricsF(mLabelFont).ascent();
  for (std::size_t i = 0; i < mTiles.size(); ++i) {
    if (mLabels[i].isEmpty()) continue;
    painter.setPen(LabelColor(mFills[i]));
    painter.drawText(QPointF(mTiles[i].Rect.left() + 3, mTiles[i].Rect.top() + baseline), mLabels[i]);
  }
}

QImage TPicture::Image() const {
  QImage image(mSize, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  Paint(painter, Qt::white, Qt::darkGray);
  return image;
}

QByteArray TPicture::Svg() const {
  return ToSvg(mTiles, mNodes, QSizeF(mSize),
               [this](int node) { return TileColor(mNodes[static_cast<std::size_t>(node)]); });
}

bool SavePicture(const TPicture& picture, const QString& path, bool svg, QString* error) {
  QSaveFile file(path);
  bool written = file.open(QIODevice::WriteOnly);
  if (written && svg) {
    const QByteArray text = picture.Svg();
    written = file.write(text) == text.size();
  } else if (written) {
    written = picture.Image().save(&file, "PNG");
  }
  if (written && file.commit()) return true;
  if (error) *error = file.errorString().isEmpty() ? QStringLiteral("the picture could not be written") : file.errorString();
  return false;
}

}  // namespace SpaceMap
