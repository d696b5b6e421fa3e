#pragma once

#include "mailboxes/SpaceMapPicture.h"
#include "ui/FilePickers.h"

#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QAction;
class TMailboxTreeModel;

/// @short The space map of the account: every mailbox a rectangle as large as its bytes,
/// nested as the tree nests them, coloured as the tree's folder icons.
///
/// Follows the tree model live: its resets and changes only mark the map stale, and the
/// next paint lays it out once, however many signals came in between. A click selects
/// (NodeClicked) and zooms into a mailbox with children; the context menu and Backspace
/// zoom out again, and save the map as PNG or SVG.
class TSpaceMapView : public QWidget {
  Q_OBJECT
 public:
  /// Asks for the file to save to; empty when cancelled.
  using TFileChooser = std::function<QString(const FilePickers::TFileQuestion& question)>;

  explicit TSpaceMapView(TMailboxTreeModel& model, QWidget* parent = nullptr);

  /// Zooms in: shows the subtree of `node` (0: the whole account; out of range counts as 0).
  void SetRoot(int node);
  /// Back to the parent of the shown root.
  void ZoomOut();
  [[nodiscard]] int Root() const { return mRoot; }
  /// The tiles as they are drawn now, laid out first when the map is stale.
  [[nodiscard]] const std::vector<SpaceMap::TTile>& Tiles() const;

  /// The map at the view's size as a PNG file; false with the reason in `error`.
  bool SavePng(const QString& path, QString* error = nullptr) const;
  /// The map at the view's size as an SVG file; false with the reason in `error`.
  bool SaveSvg(const QString& path, QString* error = nullptr) const;
  /// Replaces the file dialog of "Save as PNG..." and "Save as SVG..." (nullptr: the dialog again).
  void SetFileChooser(TFileChooser chooser);

  [[nodiscard]] QSize sizeHint() const override { return {640, 400}; }

 Q_SIGNALS:
  /// A click on a tile: the main window selects that mailbox in the tree.
  void NodeClicked(int node);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void MarkStale();
  void RememberRoot();
  void FindRootAgain();
  void EnsureLayout() const;
  void UpdateActions();
  void SaveWithChooser(bool svg);
  [[nodiscard]] const SpaceMap::TTile* TileAt(const QPointF& point) const;

  TMailboxTreeModel& mModel;
  int mRoot = 0;
  QString mRootName;  // the root's FullDisplayedName while the model is reset
  int mPressedNode = -1;
  QFont mLabelFont;
  TFileChooser mChooser;
  QAction* mZoomOut;
  QAction* mWholeAccount;

  // The picture as laid out, kept until the model, the root or the size change.
  mutable bool mStale = true;
  mutable SpaceMap::TPicture mPicture;
};
