#pragma once

#include <QTreeView>

/// @short The mailbox tree's view: a tree view that, while it has no rows, says in one
/// line how to fill it.
class TMailboxTreeView : public QTreeView {
  Q_OBJECT
 public:
  using QTreeView::QTreeView;

  /// The line shown in the middle of the empty view; empty shows nothing.
  void SetEmptyHint(const QString& hint);
  [[nodiscard]] QString EmptyHint() const { return mEmptyHint; }
  /// Whether the hint is what the view shows now: set, and no rows.
  [[nodiscard]] bool ShowsEmptyHint() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString mEmptyHint;
};
