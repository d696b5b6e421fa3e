#pragma once

#include "requests/Request.h"

#include <QDialog>

#include <functional>
#include <vector>

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class TMailboxTree;

/// @short "Largest Attachments": the account's largest attachments, one row each (size,
/// name, type, mailbox, message). A double-click shows the message in the message list,
/// where the list's commands (strip or save attachments, delete, move) act on it.
class TFLargestAttachments : public QDialog {
  Q_OBJECT
 public:
  explicit TFLargestAttachments(QWidget* parent = nullptr);

  /// Shows what a largest-attachments request found; `tree` names the mailboxes.
  void Show(const TMailboxTree& tree, const std::vector<TAttachmentRow>& rows);
  /// Shows the message of a row in the message list.
  void OpenRow(QTreeWidgetItem* row);

  /// Called with a tree index and the message's UID when a row is opened.
  std::function<void(int mailbox, const QList<quint32>& uids)> ShowFoundMessages;

  [[nodiscard]] QTreeWidget* List() const { return mList; }

 private:
  std::vector<TAttachmentRow> mRows;
  QLabel* mSummary;
  QTreeWidget* mList;
};

/// @short "Largest Messages": where the account's largest messages lie, mailbox by
/// mailbox. A double-click shows a mailbox's share of them in the message list, where
/// the list's commands (delete, move, strip or save attachments) act on them.
///
/// Not modal; it keeps its own copy of what was found.
class TFLargestMessages : public QDialog {
  Q_OBJECT
 public:
  explicit TFLargestMessages(QWidget* parent = nullptr);

  /// Shows what a largest-messages request found; `tree` names the mailboxes.
  void Show(const TMailboxTree& tree, const std::vector<TGlobalSearchInfo>& found, int asked);
  /// Shows the found messages of a row in the message list.
  void OpenRow(QTreeWidgetItem* row);

  /// Called with a tree index and the UIDs of its largest messages when a row is opened.
  std::function<void(int mailbox, const QList<quint32>& uids)> ShowFoundMessages;

  [[nodiscard]] QTreeWidget* List() const { return mList; }
  [[nodiscard]] QString Summary() const;

 private:
  std::vector<TGlobalSearchInfo> mFound;
  QLabel* mSummary;
  QTreeWidget* mList;
};
