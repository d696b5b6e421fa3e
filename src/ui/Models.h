#pragma once

#include "mailboxes/Nodes.h"
#include "operations/MessageInfo.h"
#include "settings/AppSettings.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QFont>
#include <QPixmap>

#include <optional>
#include <vector>

class TMessageLists;

/// The roles both models give besides Qt's own. Widgets read the data only through these.
namespace ModelRole {
enum : int {
  // Mailbox tree (every column).
  NodeIndex = Qt::UserRole + 1,  ///< int: the node's index in the mailbox tree
  ImageIndex,                    ///< int: the node's icon number (0..3, 10)
  NumMsgs,                       ///< qulonglong: messages in the mailbox
  TotalMsgs,                     ///< qulonglong: messages in the mailbox and below
  SizeBytes,                     ///< qlonglong: bytes in the mailbox
  TotalSizeBytes,                ///< qlonglong: bytes in the mailbox and below
  Percent,                       ///< int: share of the parent's total size
  FullDisplayedName,             ///< QString
  IsVirtual,                     ///< bool: no real mailbox (account root, placeholders)

  // Message list (every column).
  RecordIndex = Qt::UserRole + 40,  ///< int: position of the record in its list
  Uid,                              ///< uint
  SizeClass,                        ///< int: the row icon 0..5
  MessageSize,                      ///< qlonglong: octets
  Seen, Answered, Deleted, Flagged, IsSpam,  ///< bool flags of the record

  // Message list header.
  SortArrow = Qt::UserRole + 80,  ///< int on the sort column: 0 ascending (down arrow), 1 descending (up arrow)
};
}  // namespace ModelRole

/// The mailbox tree's columns, in view order.
namespace TreeColumn {
enum : int { Mailbox = 0, NumMsgs = 1, TotalMsgs = 2, Size = 3, TotalSize = 4, Percent = 5, Count = 6 };
}  // namespace TreeColumn

/// The message list's columns; a column's number is also its sort field.
namespace ListColumn {
enum : int { From = 0, To = 1, Subject = 2, Date = 3, Size = 4, SpamScore = 5, Uid = 6, Count = 7 };
}  // namespace ListColumn

/// What the tree's folder colours mean under `thresholds`, for its tooltips.
[[nodiscard]] QString TreeColourLegend(const TThresholds& thresholds);
/// What the message list's row looks and envelope colours mean under `display`.
[[nodiscard]] QString ListRowLegend(const TMessageDisplay& display);
/// A plain word for a colour ("red", "green", "grey"), as a legend names it.
[[nodiscard]] QString ColourWord(const QColor& colour);

/// A colour setting (24-bit RGB with red in the low byte, blue in the third) as a QColor.
[[nodiscard]] QColor ColorFromSetting(int value);

/// @short How one message row is drawn: font attributes and text colour.
struct TRowLook {
  bool Bold = false;       ///< not seen
  bool StrikeOut = false;  ///< marked deleted
  bool Italic = false;     ///< answered, when answered rows are shown in italics
  std::optional<QColor> Color;  ///< flagged, else spam; none: the view's own text colour

  bool operator==(const TRowLook&) const = default;
};

/// The look of a message row: bold when unseen, struck out when deleted, italic when
/// answered and `display.AnsweredItalics`; FlaggedColor when flagged, otherwise
/// SpamColor when spam. Flagged wins over spam.
[[nodiscard]] TRowLook RowLookOf(const TMessageInfo& record, const TMessageDisplay& display);

/// The text of a tree cell: name, counts, size texts by `sizeFormat`, share with "%".
[[nodiscard]] QString TreeCellText(const TNodeRecord& node, int column, int sizeFormat);

/// The header hint of a tree column ("Folder", "Number of Messages", ...).
[[nodiscard]] QString TreeColumnHint(int column);

/// The caption of a message list column ("From" .. "Message UID").
[[nodiscard]] QString ListColumnCaption(int column);

/// @short The mailbox tree as an item model: one top-level row (the account root), then
/// the mailboxes below their parents, six columns.
///
/// Holds its own copy of the nodes, taken from TMailboxTree::Snapshot(), so painting
/// never touches the tree or its lock. Rebuild replaces the copy (a model reset);
/// Refresh compares a new snapshot with the copy and, while the hierarchy is the same,
/// reports only the rows that changed. UI thread only.
class TMailboxTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit TMailboxTreeModel(QObject* parent = nullptr);

  /// Replaces every node (a model reset).
  void Rebuild(std::vector<TNodeRecord> nodes);
  /// Takes changed values of the same hierarchy with dataChanged for the changed rows
  /// only; a different hierarchy is rebuilt. Returns the number of rows reported.
  int Refresh(std::vector<TNodeRecord> nodes);
  /// Drops every node (a model reset when there were any).
  void Clear();
  /// The size format of the size columns (TreeDisplay.SizeFormat); redraws them.
  void SetSizeFormat(int sizeFormat);
  [[nodiscard]] int SizeFormat() const { return mSizeFormat; }
  /// The thresholds the folder colours follow, which the tooltips explain.
  void SetThresholds(const TThresholds& thresholds);

  /// The model index of column `column` of tree node `node`, or an invalid index.
  [[nodiscard]] QModelIndex IndexOfNode(int node, int column = 0) const;
  /// The tree node of an index, or -1.
  [[nodiscard]] int NodeOf(const QModelIndex& index) const;
  /// The number of nodes held, the account root included.
  [[nodiscard]] int NodeCount() const { return static_cast<int>(mNodes.size()); }
  /// The copy of one node; it must exist.
  [[nodiscard]] const TNodeRecord& Node(int node) const { return mNodes[static_cast<size_t>(node)]; }
  /// How many times the whole model was reset since it was made.
  [[nodiscard]] int ResetCount() const { return mResets; }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  void Index(std::vector<TNodeRecord> nodes);
  [[nodiscard]] bool SameHierarchy(const std::vector<TNodeRecord>& nodes) const;

  std::vector<TNodeRecord> mNodes;
  std::vector<int> mRow;                    // each node's row below its parent
  std::vector<int> mParent;                 // each node's parent as shown; -1 at the top
  std::vector<std::vector<int>> mChildren;  // each node's children, in order
  std::vector<int> mTopLevel;               // nodes without a parent (the account root)
  int mSizeFormat = 3;
  QString mColourLegend;  // TreeColourLegend of the thresholds set
  int mResets = 0;
};

/// @short The message list of the displayed mailbox as an item model, seven columns.
///
/// Row r shows record `first + r` of the mailbox's list in TMessageLists (its search
/// view when it has one). Records are read through RecordAt while the lists' lock is
/// held, one row at a time, and kept for the row last read, so the lock is held only
/// for a copy and never while painting. UI thread only.
class TMessageListModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit TMessageListModel(TMessageLists* lists, QObject* parent = nullptr);

  /// Forgets the lists (before they are freed); the model is empty afterwards.
  void Detach();
  /// Colours, italics for answered messages (MessageDisplay).
  void SetDisplaySettings(const TMessageDisplay& display);
  /// The font rows start from; also sizes the sort arrows.
  void SetBaseFont(const QFont& font);

  /// Shows every record of `mailbox` (a model reset).
  void ShowList(int mailbox);
  /// Adds the rows of records `first` to `end - 1` that exist, after clearing the rows
  /// when `clearFirst` is set. Without clearing, rows continue the ones shown.
  void AppendRows(int mailbox, int first, bool clearFirst, int end);
  /// The shown mailbox has the index `mailbox` in a new tree: the same rows, no reset,
  /// so the selection and the scroll position stay.
  void FollowMailbox(int mailbox) { mMailbox = mailbox; }
  /// Removes every row.
  void Clear();
  /// Redraws every row; the row count follows the list when it shrank or grew.
  void Redraw();
  /// Marks the header of `field` with the arrow of `direction`; field 7 marks none.
  void SetSortIndicator(int field, int direction);

  /// The mailbox whose records the rows show; -1 when none.
  [[nodiscard]] int Mailbox() const { return mMailbox; }
  /// The record a row shows.
  [[nodiscard]] int RecordOf(int row) const { return mFirst + row; }
  /// How many times the whole model was reset since it was made.
  [[nodiscard]] int ResetCount() const { return mResets; }
  /// The arrow image of a direction (0 ascending: pointing down).
  [[nodiscard]] QPixmap ArrowImage(int direction) const { return direction == 0 ? mArrowDown : mArrowUp; }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  // The record of a row, copied under the lists' lock; nullptr when it is gone.
  const TMessageInfo* Row(int row) const;
  [[nodiscard]] int ListCount() const;
  void Forget() const { mCachedRow = -1; }

  TMessageLists* mLists;
  TMessageDisplay mDisplay;
  QFont mBaseFont;
  QPixmap mArrowDown, mArrowUp;
  int mMailbox = -1;
  int mFirst = 0;
  int mRows = 0;
  int mSortField = 7;
  int mSortDirection = 0;
  int mResets = 0;
  mutable int mCachedRow = -1;
  mutable TMessageInfo mCached;
};
