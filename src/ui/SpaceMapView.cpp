/*
 * Draws the mailbox tree model as a nested space map and lets the user zoom through it. Model
 * signals and root changes only call MarkStale, which sets mStale and schedules a repaint.
 * EnsureLayout then rebuilds mPicture from a copy of every node record at the current widget size.
 * Painting, tooltips, hit tests and saving all call it first. A left press and release on the same
 * tile emits NodeClicked and zooms into that node when it has children. Across a model reset the
 * shown root is kept by its FullDisplayedName, because node numbers may change.
 */
#include "ui/SpaceMapView.h"

#include "ui/Boxes.h"
#include "ui/Icons.h"
#include "ui/Models.h"

#include <QAction>
#include <QDir>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <utility>

TSpaceMapView::TSpaceMapView(TMailboxTreeModel& model, QWidget* parent) : QWidget(parent), mModel(model) {
  // The paint event is declared to cover every pixel, so Qt does not clear the background before
  // paintEvent.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Focus by tab and by click is needed for Backspace to reach keyPressEvent.
  setFocusPolicy(Qt::StrongFocus);
  mLabelFont = SpaceMap::LabelFont(font());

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
  // Both zoom actions start disabled, since mRoot begins at 0.
  UpdateActions();

  // A reset may renumber the nodes: the shown mailbox is found again by its name.
  connect(&mModel, &QAbstractItemModel::modelAboutToBeReset, this, &TSpaceMapView::RememberRoot);
  connect(&mModel, &QAbstractItemModel::modelReset, this, &TSpaceMapView::FindRootAgain);
  connect(&mModel, &QAbstractItemModel::dataChanged, this, &TSpaceMapView::MarkStale);
  connect(&mModel, &QAbstractItemModel::layoutChanged, this, &TSpaceMapView::MarkStale);
  connect(&mModel, &QAbstractItemModel::rowsInserted, this, &TSpaceMapView::MarkStale);
  connect(&mModel, &QAbstractItemModel::rowsRemoved, this, &TSpaceMapView::MarkStale);
}

void TSpaceMapView::SetRoot(int node) {
  // Out-of-range numbers fall back to the whole account: node 12 with NodeCount 10 becomes 0.
  // Setting the same root again returns early, so no relayout is done.
  if (node < 0 || node >= mModel.NodeCount()) node = 0;
  if (node == mRoot) return;
  mRoot = node;
  UpdateActions();
  MarkStale();
}

void TSpaceMapView::ZoomOut() {
  // A top-level node's Parent may be negative; std::max clamps it, so Parent -1 gives SetRoot(0).
  // At root 0 nothing happens.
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
  // Only a sub-root is remembered; an empty name makes FindRootAgain return to 0.
  mRootName = mRoot > 0 && mRoot < mModel.NodeCount() ? mModel.Node(mRoot).FullDisplayedName : QString();
}

void TSpaceMapView::FindRootAgain() {
  int found = 0;
  // Node 0 is never searched: a name match only matters for a sub-root, and with no match found
  // stays 0.
  if (!mRootName.isEmpty())
    for (int i = 1; i < mModel.NodeCount(); ++i)
      if (mModel.Node(i).FullDisplayedName == mRootName) {
        found = i;
        break;
      }
  // Cleared so that a later reset without RememberRoot cannot match an old name.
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
  // Relayout happens when the map was marked stale or the widget was resized since the last
  // layout; otherwise the cached picture is reused. The mutable members let const readers such as
  // Tiles and SavePng lay out on demand.
  if (!mStale && mPicture.Size() == size()) return;
  mStale = false;
  std::vector<TNodeRecord> nodes;
  nodes.reserve(static_cast<std::size_t>(mModel.NodeCount()));
  // The picture gets its own vector of node records, built afresh on each layout.
  for (int i = 0; i < mModel.NodeCount(); ++i) nodes.push_back(mModel.Node(i));
  mPicture = SpaceMap::TPicture(std::move(nodes), mRoot, size(), mLabelFont);
}

const std::vector<SpaceMap::TTile>& TSpaceMapView::Tiles() const {
  EnsureLayout();
  return mPicture.Tiles();
}

const SpaceMap::TTile* TSpaceMapView::TileAt(const QPointF& point) const {
  EnsureLayout();
  return SpaceMap::TileAt(mPicture.Tiles(), point);
}

void TSpaceMapView::paintEvent(QPaintEvent*) {
  EnsureLayout();
  QPainter painter(this);
  mPicture.Paint(painter, palette().color(QPalette::Base), palette().color(QPalette::PlaceholderText));
}

bool TSpaceMapView::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (const SpaceMap::TTile* tile = TileAt(help->pos())) {
      // Escaped: a mailbox name must never be read as markup.
      const QString text = SpaceMap::TileTitle(*tile, mPicture.Nodes(), mModel.SizeFormat()).toHtmlEscaped();
      // white-space:pre keeps the title's line breaks and spacing. The tile's rectangle makes Qt
      // hide the tooltip once the mouse leaves that tile.
      QToolTip::showText(help->globalPos(), QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text), this,
                         tile->Rect.toAlignedRect());
    } else {
      QToolTip::hideText();
      // With no tile under the mouse, any shown tooltip is hidden and the event is marked ignored,
      // yet still reported as handled.
      event->ignore();
    }
    return true;
  }
  return QWidget::event(event);
}

void TSpaceMapView::mousePressEvent(QMouseEvent* event) {
  const SpaceMap::TTile* tile = event->button() == Qt::LeftButton ? TileAt(event->position()) : nullptr;
  // Only a left press on a tile records a node; anything else stores -1, so a release can never
  // pair with an older press.
  mPressedNode = tile ? tile->Node : -1;
  QWidget::mousePressEvent(event);
}

void TSpaceMapView::mouseReleaseEvent(QMouseEvent* event) {
  // A click is a press and a release on the same mailbox.
  const int pressed = std::exchange(mPressedNode, -1);
  const SpaceMap::TTile* tile = event->button() == Qt::LeftButton ? TileAt(event->position()) : nullptr;
  // A press on tile 3 and a release on tile 5, or any non-left release, is no click and goes on to
  // QWidget.
  if (!tile || tile->Node != pressed) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  // The node is copied out of the tile first, because the tile points into mPicture, which a
  // layout during the signal's handlers would replace.
  const int node = tile->Node;
  Q_EMIT NodeClicked(node);
  // The handler may have changed the model: only a node still there is zoomed into.
  if (node != mRoot && node < mModel.NodeCount() && mModel.Node(node).NumChildren > 0) SetRoot(node);
}

void TSpaceMapView::keyPressEvent(QKeyEvent* event) {
  // Only a bare Backspace zooms out; with any modifier the key goes to QWidget.
  if (event->key() == Qt::Key_Backspace && event->modifiers() == Qt::NoModifier) {
    ZoomOut();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool TSpaceMapView::SavePng(const QString& path, QString* error) const {
  // Laid out first so that the file matches what a paint at the current size draws.
  EnsureLayout();
  return SpaceMap::SavePicture(mPicture, path, false, error);
}

bool TSpaceMapView::SaveSvg(const QString& path, QString* error) const {
  EnsureLayout();
  return SpaceMap::SavePicture(mPicture, path, true, error);
}

void TSpaceMapView::SaveWithChooser(bool svg) {
  FilePickers::TFileQuestion question;
  question.Caption = svg ? QStringLiteral("Save Space Map as SVG") : QStringLiteral("Save Space Map as PNG");
  question.Start = QDir::homePath();
  question.Filters = svg ? QStringList{QStringLiteral("SVG images (*.svg)"), QStringLiteral("All files (*)")}
                         : QStringList{QStringLiteral("PNG images (*.png)"), QStringLiteral("All files (*)")};
  question.DefaultSuffix = svg ? QStringLiteral("svg") : QStringLiteral("png");
  // A chooser set by SetFileChooser replaces the dialog. An empty path means cancelled, and
  // nothing is written.
  const QString path = mChooser ? mChooser(question) : FilePickers::FileToWrite(this, question);
  if (path.isEmpty()) return;
  QString error;
  // On failure an error box shows the path and the reason that SavePicture put in error.
  if (!(svg ? SaveSvg(path, &error) : SavePng(path, &error)))
    Boxes::Show(this, Boxes::TKind::Error, QStringLiteral("Cannot save the space map to %1: %2").arg(path, error));
}
