#pragma once

#include "mailboxes/Nodes.h"

#include <QDialog>

#include <vector>

class QTreeWidget;

/// @short "Mailboxes sorted by size": the mailboxes of the tree, or of one subtree,
/// the largest first, with their sizes in bytes. Read-only.
class TFListNodes : public QDialog {
  Q_OBJECT
 public:
  explicit TFListNodes(QWidget* parent = nullptr);
  /// Shows `nodes`' mailboxes below `root` (0: all of them).
  void Fill(const std::vector<TNodeRecord>& nodes, int root);

  [[nodiscard]] QTreeWidget* List() { return mList; }

 private:
  QTreeWidget* mList;
};
