#include "ui/SpaceMapView.h"

#include "ui/Boxes.h"
#include "ui/Icons.h"
#include "ui/Models.h"

#include <QAction>
#include <QDir>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSaveFile>
#include <QToolTip>

#include <algorithm>
#include <utility>

namespace {

constexpr int kLabelPixels = 11;     // fits the layout's caption row
constexpr int kShortestLabel = 4;     // characters of an elided name worth showing, the ellipsis included

}  // namespace

TSpaceMapView::TSpaceMapView(TMailboxTreeModel& model, QWidget* parent) : QWidget(parent), mModel(model) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  mLabelFont = font();
  mLabelFont.setPixelSize(kLabelPixels);

  // The context menu is the widget's actions.
  setContextMenuPolicy(Qt::ActionsContextMenu);
  mZoomOut = new QAction(QStringLiteral("Zoom Out"), this);
  connect(mZoomOut, &QAction::triggered, this, &TSpaceMapView::ZoomOut);
  mWholeAccount = new QAction(QStringLiteral("Show Whole Account"), this);
  connect(mWholeAccount, &QAction::triggered, this, [this] { SetRoot(0); });
  auto* separator = new QAction(this);
  separator->setSeparator(true);
  auto* savePng = new QAction(QStringLiteral("Save as PNG..."), this);
  connect(savePng, &QAction::triggered, this, [this] { SaveWithChooser(false); });
  auto* saveSvg = new QAction(QStringLiteral("Save as SVG..."), this);
  connect(saveSvg, &QAction::triggered, this, [this] { SaveWithChooser(true); });
  addActions({mZoomOut, mWholeAccount, separator, savePng, saveSvg});
  UpdateActions();

  // A reset may renumber the nodes: the shown mailbox is found again by its name.
  connect(&mModel, &QAbstractItemModel::modelAboutToBeReset, this, &TSpaceMapView::RememberRoot);
  connect(&mModel, &QAbstractItemModel::modelReset, this, &TSpaceMapView::FindRootAgain);
  connect(&mModel, &QAbstractItemModel::dataChanged, this, &TSpaceMapView::MarkStale);
  connect(&mModel, &QAbstractItemModel::layoutChanged, this, &TSpaceMapView::MarkStale);
  connect(&mModel, &QAbstractItemModel::rowsInserted, this, &TSpaceMapView::MarkStale);
  connect(&mModel, &QAbstractItemModel::rowsRemoved, this, &TSpaceMapView::MarkStale);
}

QColor TSpaceMapView::TileColor(const TNodeRecord& node) {
  switch (node.ImageIndex) {
    case 0:
    case 1:
    case 2: return Icons::FolderColor(node.ImageIndex);
    case 3: return QColor(200, 214, 235);
    default: return Icons::FolderColor(-1);
  }
}

void TSpaceMapView::SetRoot(int node) {
  if (node < 0 || node >= mModel.NodeCount()) node = 0;
  if (node == mRoot) return;
  mRoot = node;
  UpdateActions();
  MarkStale();
}

void TSpaceMapView::ZoomOut() {
  if (mRoot > 0) SetRoot(std::max(mModel.Node(mRoot).Parent, 0));
}

void TSpaceMapView::SetFileChooser(TFileChooser chooser) { mChooser = std::move(chooser); }

void TSpaceMapView::MarkStale() {
  // Many changes may come before the next paint; it lays out once for all of them.
  if (mRoot >= mModel.NodeCount()) {
    mRoot = 0;
    UpdateActions();
  }
  mStale = true;
  update();
}

void TSpaceMapView::RememberRoot() {
  mRootName = mRoot > 0 && mRoot < mModel.NodeCount() ? mModel.Node(mRoot).FullDisplayedName : QString();
}

void TSpaceMapView::FindRootAgain() {
  int found = 0;
  if (!mRootName.isEmpty())
    for (int i = 1; i < mModel.NodeCount(); ++i)
      if (mModel.Node(i).FullDisplayedName == mRootName) {
        found = i;
        break;
      }
  mRootName.clear();
  mRoot = found;
  UpdateActions();
  MarkStale();
}

void TSpaceMapView::UpdateActions() {
  mZoomOut->setEnabled(mRoot > 0);
  mWholeAccount->setEnabled(mRoot > 0);
}

void TSpaceMapView::EnsureLayout() const {
  if (!mStale && mLaidOutSize == size()) return;
  mStale = false;
  mLaidOutSize = size();
  mNodes.clear();
  mNodes.reserve(static_cast<std::size_t>(mModel.NodeCount()));
  for (int i = 0; i < mModel.NodeCount(); ++i) mNodes.push_back(mModel.Node(i));
  mTiles = SpaceMap::Layout(mNodes, mRoot, QRectF(QPointF(0, 0), QSizeF(size())));

  // What painting needs, worked out here so that a paint only draws.
  const QFontMetricsF metrics(mLabelFont);
  const double minLabelWidth = metrics.averageCharWidth() * kShortestLabel;
  mFaces.resize(mTiles.size());
  mFills.resize(mTiles.size());
  mEdges.resize(mTiles.size());
  mLabels.assign(mTiles.size(), QString());
  for (std::size_t i = 0; i < mTiles.size(); ++i) {
    const SpaceMap::TTile& tile = mTiles[i];
    mFills[i] = TileColor(mNodes[static_cast<std::size_t>(tile.Node)]);
    mEdges[i] = mFills[i].darker(150);
    // A tile of a pixel or two is all edge.
    mFaces[i] = tile.Rect.width() >= 2 && tile.Rect.height() >= 2 ? tile.Rect.adjusted(1, 1, 0, 0) : QRectF();
    if (tile.Rect.height() < SpaceMap::kCaptionHeight || tile.Rect.width() < minLabelWidth) continue;
    // Labels are drawn after every fill: a divided tile without a caption row would
    // show its name across its children. In pre-order a tile is divided when the next
    // one lies deeper.
    const bool divided = i + 1 < mTiles.size() && mTiles[i + 1].Depth > tile.Depth;
    if (divided && SpaceMap::Inner(tile.Rect).top() - tile.Rect.top() < SpaceMap::kCaptionHeight) continue;
    const QString label =
        metrics.elidedText(SpaceMap::TileLabel(tile, mNodes), Qt::ElideRight, tile.Rect.width() - 6);
    if (label.size() >= kShortestLabel) mLabels[i] = label;
  }
}

const std::vector<SpaceMap::TTile>& TSpaceMapView::Tiles() const {
  EnsureLayout();
  return mTiles;
}

const SpaceMap::TTile* TSpaceMapView::TileAt(const QPointF& point) const {
  EnsureLayout();
  return SpaceMap::TileAt(mTiles, point);
}

void TSpaceMapView::Draw(QPainter& painter) const {
  EnsureLayout();
  painter.fillRect(rect(), palette().color(QPalette::Base));
  if (mTiles.empty()) {
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("No mailbox sizes to show."));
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
    painter.setPen(SpaceMap::LabelColor(mFills[i]));
    painter.drawText(QPointF(mTiles[i].Rect.left() + 3, mTiles[i].Rect.top() + baseline), mLabels[i]);
  }
}

void TSpaceMapView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  Draw(painter);
}

bool TSpaceMapView::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (const SpaceMap::TTile* tile = TileAt(help->pos())) {
      // Escaped: a mailbox name must never be read as markup.
      const QString text = SpaceMap::TileTitle(*tile, mNodes, mModel.SizeFormat()).toHtmlEscaped();
      QToolTip::showText(help->globalPos(), QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text), this,
                         tile->Rect.toAlignedRect());
    } else {
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return QWidget::event(event);
}

void TSpaceMapView::mousePressEvent(QMouseEvent* event) {
  const SpaceMap::TTile* tile = event->button() == Qt::LeftButton ? TileAt(event->position()) : nullptr;
  mPressedNode = tile ? tile->Node : -1;
  QWidget::mousePressEvent(event);
}

void TSpaceMapView::mouseReleaseEvent(QMouseEvent* event) {
  // A click is a press and a release on the same mailbox.
  const int pressed = std::exchange(mPressedNode, -1);
  const SpaceMap::TTile* tile = event->button() == Qt::LeftButton ? TileAt(event->position()) : nullptr;
  if (!tile || tile->Node != pressed) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  const int node = tile->Node;
  Q_EMIT NodeClicked(node);
  // The handler may have changed the model: only a node still there is zoomed into.
  if (node != mRoot && node < mModel.NodeCount() && mModel.Node(node).NumChildren > 0) SetRoot(node);
}

void TSpaceMapView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Backspace && event->modifiers() == Qt::NoModifier) {
    ZoomOut();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool TSpaceMapView::SavePng(const QString& path, QString* error) const {
  QImage image(size(), QImage::Format_ARGB32_Premultiplied);
  {
    QPainter painter(&image);
    Draw(painter);
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
    if (error) *error = file.errorString();
    return false;
  }
  return true;
}

bool TSpaceMapView::SaveSvg(const QString& path, QString* error) const {
  EnsureLayout();
  const QByteArray svg = SpaceMap::ToSvg(mTiles, mNodes, QSizeF(size()), [this](int node) {
    return TileColor(mNodes[static_cast<std::size_t>(node)]);
  });
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(svg) != svg.size() || !file.commit()) {
    if (error) *error = file.errorString();
    return false;
  }
  return true;
}

void TSpaceMapView::SaveWithChooser(bool svg) {
  FilePickers::TFileQuestion question;
  question.Caption = svg ? QStringLiteral("Save Space Map as SVG") : QStringLiteral("Save Space Map as PNG");
  question.Start = QDir::homePath();
  question.Filters = svg ? QStringList{QStringLiteral("SVG images (*.svg)"), QStringLiteral("All files (*)")}
                         : QStringList{QStringLiteral("PNG images (*.png)"), QStringLiteral("All files (*)")};
  question.DefaultSuffix = svg ? QStringLiteral("svg") : QStringLiteral("png");
  const QString path = mChooser ? mChooser(question) : FilePickers::FileToWrite(this, question);
  if (path.isEmpty()) return;
  QString error;
  if (!(svg ? SaveSvg(path, &error) : SavePng(path, &error)))
    Boxes::Show(this, Boxes::TKind::Error, QStringLiteral("Cannot save the space map to %1: %2").arg(path, error));
}
