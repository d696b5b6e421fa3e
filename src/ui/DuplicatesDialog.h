#pragma once

#include "requests/Request.h"

#include <QDialog>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;
class TMailboxTree;

/// @short "Duplicates": the messages the account holds more than once, group by group,
/// the kept copy first, and the command that marks every other copy deleted.
///
/// Not modal; it keeps its own copy of what was found.
class TFDuplicates : public QDialog {
  Q_OBJECT
 public:
  explicit TFDuplicates(QWidget* parent = nullptr);

  /// Shows what a duplicates request found; `tree` names the mailboxes.
  void Show(const TMailboxTree& tree, const std::vector<TDuplicateGroup>& groups);
  /// "Delete All But One": asks, then hands every copy but the kept one, by mailbox, to MarkDeleted.
  void DeleteAllButOne();

  /// Marks the messages `uids` of the mailbox (a tree index) deleted.
  std::function<void(int mailbox, const QList<quint32>& uids)> MarkDeleted;

  [[nodiscard]] QTreeWidget* List() const { return mList; }
  [[nodiscard]] QPushButton* DeleteButton() const { return mDelete; }
  [[nodiscard]] QString Summary() const;

 private:
  std::vector<TDuplicateGroup> mGroups;
  QLabel* mSummary;
  QTreeWidget* mList;
  QPushButton* mDelete;
};
