/*
 * Supplies the Qt item models behind the mailbox tree and the message list, together with the
 * helpers that turn settings into colours, legends, cell texts and captions. The tree model takes
 * a pre-order vector of node records, and Index derives each node's parent, its row among its
 * siblings and its child lists; every model index carries the node's array position as its
 * internal id. Refresh either resets the model when names or parents differ, or copies the new
 * records and signals only the rows that changed. The list model is flat: row r shows record
 * mFirst + r of the current mailbox in TMessageLists, read through Row.
 */
#include "ui/Models.h"

#include "operations/MessageLists.h"
#include "ui/Icons.h"
#include "util/DateUtil.h"
#include "util/SizeFormat.h"

#include <QFontMetrics>

// The setting packs red in the low byte, green in the next and blue in the third; the top byte is
// ignored. For example, 0x0000FF gives (255,0,0) and 0xFF0000 gives (0,0,255). The cast to quint32
// keeps the bits of a negative value.
QColor ColorFromSetting(int value) {
  const auto v = static_cast<quint32>(value);
  return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF));
}

// Bold marks unread, strike-out marks deleted, and italic is used only when the setting is on and
// the message is answered. Flagged takes the colour before spam; when neither holds, Color stays
// unset and the view's default text colour applies.
TRowLook RowLookOf(const TMessageInfo& record, const TMessageDisplay& display) {
  TRowLook look;
  look.Bold = !record.Seen;
  look.StrikeOut = record.Deleted;
  look.Italic = display.AnsweredItalics && record.Answered;
  if (record.Flagged)
    look.Color = ColorFromSetting(display.FlaggedColor);
  else if (record.IsSpam)
    look.Color = ColorFromSetting(display.SpamColor);
  return look;
}

// Names a colour from its HSV form. The saturation test (0..255) comes first, so black, white and
// greys, whose hue Qt reports as -1, never reach the hue bands. Example: hue 0 or 340 gives red,
// 120 gives green, 200 gives blue, 300 gives purple; saturation 20 with value 50 gives black.
QString ColourWord(const QColor& colour) {
  const QColor hsv = colour.toHsv();
  if (hsv.hsvSaturation() < 40) return hsv.value() < 60 ? QStringLiteral("black") : QStringLiteral("grey");
  const int hue = hsv.hsvHue();
  if (hue < 15 || hue >= 330) return QStringLiteral("red");
  if (hue < 40) return QStringLiteral("orange");
  if (hue < 70) return QStringLiteral("yellow");
  if (hue < 170) return QStringLiteral("green");
  if (hue < 260) return QStringLiteral("blue");
  return QStringLiteral("purple");
}

QString TreeColourLegend(const TThresholds& thresholds) {
  // FolderColor(2) is the colour for the largest share, 1 for the middle band and 0 for the rest;
  // the two %4 place holders both take Lower.
  QString legend = QStringLiteral("Folder colours by share of the parent's size: %1 above %2 %, %3 above %4 %, %5 up to %4 %.")
                       .arg(ColourWord(Icons::FolderColor(2)))
                       .arg(thresholds.Upper)
                       .arg(ColourWord(Icons::FolderColor(1)))
                       .arg(thresholds.Lower)
                       .arg(ColourWord(Icons::FolderColor(0)));
  if (thresholds.AllowLowNumChange)
    legend += QStringLiteral(" Among fewer than %1 siblings every folder is %2.")
                  .arg(thresholds.AllowLowNumThr)
                  .arg(ColourWord(Icons::FolderColor(0)));
  return legend + QStringLiteral(" Grey: a name with no mailbox of its own.");
}

QString ListRowLegend(const TMessageDisplay& display) {
  QString legend = QStringLiteral("Bold: unread. Struck out: marked deleted.");
  if (display.AnsweredItalics) legend += QStringLiteral(" Italic: answered.");
  // The colour words start sentences here, so only their first letter is raised.
  const auto capital = [](QString word) {
    if (!word.isEmpty()) word[0] = word[0].toUpper();
    return word;
  };
  legend += QStringLiteral(" %1 text: flagged. %2 text: spam.")
                .arg(capital(ColourWord(ColorFromSetting(display.FlaggedColor))),
                     capital(ColourWord(ColorFromSetting(display.SpamColor))));
  // The same three icon colours name the envelope's size bands, with Lower and Upper taken in KB.
  legend += QStringLiteral(" Envelope: %1 under %2 KB, %3 under %4 KB, %5 from %4 KB; a paper clip: attachments.")
                .arg(ColourWord(Icons::FolderColor(0)))
                .arg(display.Lower)
                .arg(ColourWord(Icons::FolderColor(1)))
                .arg(display.Upper)
                .arg(ColourWord(Icons::FolderColor(2)));
  return legend;
}

QString TreeCellText(const TNodeRecord& node, int column, int sizeFormat) {
  switch (column) {
    case TreeColumn::Mailbox: return node.Name;
    // No figures where a size check could not count: a 0 would look counted.
    case TreeColumn::NumMsgs: return node.Uncounted ? QString() : QString::number(node.NumMsgs);
    case TreeColumn::TotalMsgs: return node.TotalsUncounted ? QString() : QString::number(node.TotalMsgs);
    case TreeColumn::Size: return node.Uncounted ? QString() : SizeFormat::FormatSize(node.Size, sizeFormat);
    case TreeColumn::TotalSize:
      return node.TotalsUncounted ? QString() : SizeFormat::FormatSize(node.TotalSize, sizeFormat);
    // A negative Percent means no share is known, so the cell stays empty; 42 shows as "42%".
    case TreeColumn::Percent: return node.Percent < 0 ? QString() : QString::number(node.Percent) + u'%';
    default: return {};
  }
}

QString TreeColumnHint(int column) {
  switch (column) {
    case TreeColumn::Mailbox: return QStringLiteral("Folder");
    case TreeColumn::NumMsgs: return QStringLiteral("Number of Messages");
    case TreeColumn::TotalMsgs: return QStringLiteral("Total Number of Messages (Including Subfolders)");
    case TreeColumn::Size: return QStringLiteral("Folder Size");
    case TreeColumn::TotalSize: return QStringLiteral("Total Folder Size (Including Subfolders)");
    case TreeColumn::Percent: return QStringLiteral("Percentage of Parent's Size");
    default: return {};
  }
}

QString ListColumnCaption(int column) {
  switch (column) {
    case ListColumn::From: return QStringLiteral("From");
    case ListColumn::To: return QStringLiteral("To");
    case ListColumn::Subject: return QStringLiteral("Subject");
    case ListColumn::Date: return QStringLiteral("Date");
    case ListColumn::Size: return QStringLiteral("Size");
    case ListColumn::SpamScore: return QStringLiteral("Spam Score");
    case ListColumn::Uid: return QStringLiteral("Message UID");
    default: return {};
  }
}

// ---------------------------------------------------------------------------------------
// Mailbox tree

TMailboxTreeModel::TMailboxTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

// The legend appears only in the Mailbox column's header tooltip, so only that section is
// signalled.
void TMailboxTreeModel::SetThresholds(const TThresholds& thresholds) {
  mColourLegend = TreeColourLegend(thresholds);
  Q_EMIT headerDataChanged(Qt::Horizontal, TreeColumn::Mailbox, TreeColumn::Mailbox);
}

// Rebuilds the lookup arrays from scratch. Example: Parent values -1, 0, 0, 1 give top level [0],
// children of 0 as [1, 2], children of 1 as [3], and rows 0, 0, 1, 0. A Parent that is not an
// earlier index, including a node's own index, makes the node top level.
void TMailboxTreeModel::Index(std::vector<TNodeRecord> nodes) {
  mNodes = std::move(nodes);
  const size_t count = mNodes.size();
  mRow.assign(count, 0);
  mParent.assign(count, -1);
  mChildren.assign(count, {});
  mTopLevel.clear();
  for (size_t i = 0; i < count; ++i) {
    // The array is in pre-order: a parent always stands before its children. A node
    // whose parent does not is shown at the top rather than dropped.
    const int parent = mNodes[i].Parent >= 0 && static_cast<size_t>(mNodes[i].Parent) < i ? mNodes[i].Parent : -1;
    mParent[i] = parent;
    std::vector<int>& siblings = parent >= 0 ? mChildren[static_cast<size_t>(parent)] : mTopLevel;
    mRow[i] = static_cast<int>(siblings.size());
    siblings.push_back(static_cast<int>(i));
  }
}

// Only names and parents are compared, so changed counts or sizes alone never force a reset.
bool TMailboxTreeModel::SameHierarchy(const std::vector<TNodeRecord>& nodes) const {
  if (nodes.size() != mNodes.size()) return false;
  for (size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].Parent != mNodes[i].Parent || nodes[i].Name != mNodes[i].Name) return false;
  return true;
}

void TMailboxTreeModel::Rebuild(std::vector<TNodeRecord> nodes) {
  beginResetModel();
  Index(std::move(nodes));
  endResetModel();
  // Counts every reset of this model.
  ++mResets;
}

// Returns how many rows were reported: every node after a rebuild, otherwise only the changed
// ones. Every record is copied, including fields that are not compared (such as names for
// display), but those fields alone raise no signal.
int TMailboxTreeModel::Refresh(std::vector<TNodeRecord> nodes) {
  if (!SameHierarchy(nodes)) {
    Rebuild(std::move(nodes));
    return static_cast<int>(mNodes.size());
  }
  // Report runs of changed rows that share a parent, each run with one signal.
  int reported = 0;
  // -2 marks "no run", since -1 already stands for the top level.
  int runStart = -1, runEnd = -1, runParent = -2;
  const auto flush = [&] {
    if (runStart < 0) return;
    // Each run covers all columns from its first to its last node.
    Q_EMIT dataChanged(IndexOfNode(runStart, 0), IndexOfNode(runEnd, TreeColumn::Count - 1));
    runStart = runEnd = -1;
    runParent = -2;
  };
  for (size_t i = 0; i < nodes.size(); ++i) {
    TNodeRecord& held = mNodes[i];
    const TNodeRecord& fresh = nodes[i];
    const bool changed = held.NumMsgs != fresh.NumMsgs || held.TotalMsgs != fresh.TotalMsgs ||
                         held.Size != fresh.Size || held.TotalSize != fresh.TotalSize ||
                         held.Percent != fresh.Percent || held.ImageIndex != fresh.ImageIndex ||
                         held.Uncounted != fresh.Uncounted || held.TotalsUncounted != fresh.TotalsUncounted;
    held = fresh;
    if (!changed) continue;
    ++reported;
    const int node = static_cast<int>(i);
    // A run grows only with the next sibling under the same parent. Example: changed nodes 1 and
    // 2, rows 0 and 1 of node 0, give one signal; a changed node 3 under node 1 starts a new one.
    // Unchanged descendants lying between two siblings do not break a run, because the rows stay
    // consecutive.
    const bool continues = runStart >= 0 && mParent[i] == runParent &&
                           mRow[i] == mRow[static_cast<size_t>(runEnd)] + 1;
    if (!continues) {
      flush();
      runStart = node;
      runParent = mParent[i];
    }
    runEnd = node;
  }
  flush();
  return reported;
}

void TMailboxTreeModel::Clear() {
  // An empty tree is left alone, so no reset is signalled and the reset count does not grow.
  if (mNodes.empty()) return;
  Rebuild({});
}

void TMailboxTreeModel::SetSizeFormat(int sizeFormat) {
  if (sizeFormat == mSizeFormat) return;
  mSizeFormat = sizeFormat;
  if (mNodes.empty()) return;
  // Every row's two size cells change; the rows of one parent go in one signal.
  for (size_t i = 0; i < mNodes.size(); ++i) {
    const std::vector<int>& rows = mParent[i] < 0 ? mTopLevel : mChildren[static_cast<size_t>(mParent[i])];
    if (mRow[i] != 0) continue;
    Q_EMIT dataChanged(IndexOfNode(rows.front(), TreeColumn::Size), IndexOfNode(rows.back(), TreeColumn::TotalSize));
  }
}

// Node -1 yields an invalid index, which is what parent() returns for top-level nodes.
QModelIndex TMailboxTreeModel::IndexOfNode(int node, int column) const {
  if (node < 0 || static_cast<size_t>(node) >= mNodes.size() || column < 0 || column >= TreeColumn::Count)
    return {};
  return createIndex(mRow[static_cast<size_t>(node)], column, static_cast<quintptr>(node));
}

int TMailboxTreeModel::NodeOf(const QModelIndex& index) const {
  // Rejects indexes from other models and ids that fall outside the vector after it has shrunk.
  if (!index.isValid() || index.model() != this) return -1;
  const auto node = static_cast<size_t>(index.internalId());
  return node < mNodes.size() ? static_cast<int>(node) : -1;
}

QModelIndex TMailboxTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= TreeColumn::Count) return {};
  const std::vector<int>* rows = &mTopLevel;
  // The parent's column is not checked here; rowCount reports children only for column 0.
  if (parent.isValid()) {
    const int node = NodeOf(parent);
    if (node < 0) return {};
    rows = &mChildren[static_cast<size_t>(node)];
  }
  if (static_cast<size_t>(row) >= rows->size()) return {};
  return createIndex(row, column, static_cast<quintptr>((*rows)[static_cast<size_t>(row)]));
}

QModelIndex TMailboxTreeModel::parent(const QModelIndex& child) const {
  const int node = NodeOf(child);
  if (node < 0) return {};
  return IndexOfNode(mParent[static_cast<size_t>(node)], 0);
}

int TMailboxTreeModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(mTopLevel.size());
  if (parent.column() != 0) return 0;
  const int node = NodeOf(parent);
  return node < 0 ? 0 : static_cast<int>(mChildren[static_cast<size_t>(node)].size());
}

int TMailboxTreeModel::columnCount(const QModelIndex&) const { return TreeColumn::Count; }

Qt::ItemFlags TMailboxTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant TMailboxTreeModel::data(const QModelIndex& index, int role) const {
  const int n = NodeOf(index);
  if (n < 0) return {};
  const TNodeRecord& node = mNodes[static_cast<size_t>(n)];
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole: return TreeCellText(node, column, mSizeFormat);
    case Qt::DecorationRole:
      if (column == TreeColumn::Mailbox) return Icons::TreeNode(node.ImageIndex);
      return {};
    case Qt::TextAlignmentRole:
      return column == TreeColumn::Mailbox ? QVariant(int(Qt::AlignLeft | Qt::AlignVCenter))
                                           : QVariant(int(Qt::AlignRight | Qt::AlignVCenter));
    case Qt::ToolTipRole:
      if (column != TreeColumn::Mailbox) return {};
      // Node 0, virtual nodes and nodes without a share show only the full name.
      if (node.Virtual || node.Percent < 0 || n == 0) return node.FullDisplayedName;
      return QStringLiteral("%1\n%2 % of the parent's size").arg(node.FullDisplayedName).arg(node.Percent);
    // The custom roles give the raw values behind the formatted cells.
    case ModelRole::NodeIndex: return n;
    case ModelRole::ImageIndex: return node.ImageIndex;
    case ModelRole::NumMsgs: return static_cast<qulonglong>(node.NumMsgs);
    case ModelRole::TotalMsgs: return static_cast<qulonglong>(node.TotalMsgs);
    case ModelRole::SizeBytes: return static_cast<qlonglong>(node.Size);
    case ModelRole::TotalSizeBytes: return static_cast<qlonglong>(node.TotalSize);
    case ModelRole::Percent: return node.Percent;
    case ModelRole::FullDisplayedName: return node.FullDisplayedName;
    case ModelRole::IsVirtual: return node.Virtual;
    default: return {};
  }
}

QVariant TMailboxTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= TreeColumn::Count) return {};
  switch (role) {
    // Only the Mailbox column has a text caption; the other columns show their header icon.
    case Qt::DisplayRole: return section == TreeColumn::Mailbox ? QStringLiteral("Mailbox") : QString();
    case Qt::DecorationRole: return Icons::TreeHeader(section);
    case Qt::ToolTipRole:
      if (section == TreeColumn::Mailbox && !mColourLegend.isEmpty())
        return TreeColumnHint(section) + u'\n' + mColourLegend;
      return TreeColumnHint(section);
    case Qt::TextAlignmentRole:
      return section == TreeColumn::Mailbox ? QVariant(int(Qt::AlignLeft | Qt::AlignVCenter))
                                            : QVariant(int(Qt::AlignRight | Qt::AlignVCenter));
    default: return {};
  }
}

// ---------------------------------------------------------------------------------------
// Message list

TMessageListModel::TMessageListModel(TMessageLists* lists, QObject* parent)
    : QAbstractItemModel(parent), mLists(lists) {}

// Once detached, ListCount gives 0 and Row gives null, so the view shows no rows and nothing
// reaches the lists.
void TMessageListModel::Detach() {
  beginResetModel();
  mLists = nullptr;
  mMailbox = -1;
  mFirst = mRows = 0;
  Forget();
  endResetModel();
}

void TMessageListModel::SetDisplaySettings(const TMessageDisplay& display) {
  mDisplay = display;
  if (mRows > 0) Q_EMIT dataChanged(index(0, 0), index(mRows - 1, ListColumn::Count - 1));
}

// The arrow size comes from the height of "Wy", which spans both ascenders and descenders. Both
// arrows are rebuilt and every header is signalled, because the icons change size.
void TMessageListModel::SetBaseFont(const QFont& font) {
  mBaseFont = font;
  const int side = Icons::SortArrowSide(QFontMetrics(font).boundingRect(QStringLiteral("Wy")).height());
  mArrowDown = Icons::SortArrow(true, side);
  mArrowUp = Icons::SortArrow(false, side);
  Q_EMIT headerDataChanged(Qt::Horizontal, 0, ListColumn::Count - 1);
  if (mRows > 0) Q_EMIT dataChanged(index(0, 0), index(mRows - 1, ListColumn::Count - 1));
}

int TMessageListModel::ListCount() const {
  if (!mLists || mMailbox < 0) return 0;
  return mLists->Count(mMailbox);
}

// Shows the whole list of the mailbox, starting from record 0.
void TMessageListModel::ShowList(int mailbox) {
  beginResetModel();
  mMailbox = mailbox;
  mFirst = 0;
  mRows = ListCount();
  Forget();
  endResetModel();
  ++mResets;
}

void TMessageListModel::AppendRows(int mailbox, int first, bool clearFirst, int end) {
  // A clear, a change of mailbox or an empty view starts over at `first`, clamped to at least 0.
  // Otherwise `first` is not used, and the batch only extends what is already shown.
  if (clearFirst || mailbox != mMailbox || mRows == 0) {
    beginResetModel();
    mMailbox = mailbox;
    mFirst = std::max(0, first);
    mRows = 0;
    Forget();
    endResetModel();
    ++mResets;
  }
  const int available = ListCount();
  // Rows continue the ones shown; a batch that starts further on fills the gap too.
  const int last = std::min(end, available);
  // Example: mFirst 0, 100 rows shown, end 200 and 180 records available give 180 rows, so rows
  // 100..179 are inserted. Rows are never removed here.
  const int newRows = last - mFirst;
  if (newRows <= mRows) return;
  beginInsertRows({}, mRows, newRows - 1);
  mRows = newRows;
  Forget();
  endInsertRows();
}

void TMessageListModel::Clear() {
  // With nothing shown and no mailbox chosen, the reset is skipped.
  if (mRows == 0 && mMailbox < 0) return;
  beginResetModel();
  mMailbox = -1;
  mFirst = mRows = 0;
  Forget();
  endResetModel();
  ++mResets;
}

void TMessageListModel::Redraw() {
  Forget();
  const int count = std::max(0, ListCount() - mFirst);
  if (count < mRows) {
    beginRemoveRows({}, count, mRows - 1);
    mRows = count;
    endRemoveRows();
  } else if (count > mRows) {
    beginInsertRows({}, mRows, count - 1);
    mRows = count;
    endInsertRows();
  }
  if (mRows > 0) Q_EMIT dataChanged(index(0, 0), index(mRows - 1, ListColumn::Count - 1));
}

void TMessageListModel::SetSortIndicator(int field, int direction) {
  mSortField = field;
  mSortDirection = direction;
  Q_EMIT headerDataChanged(Qt::Horizontal, 0, ListColumn::Count - 1);
}

// Keeps a copy of one record, taken while the lists are locked. The pointer stays valid until a
// call for another row replaces the copy. A missing record returns null and leaves the cached copy
// untouched.
const TMessageInfo* TMessageListModel::Row(int row) const {
  if (row < 0 || row >= mRows || !mLists) return nullptr;
  if (row != mCachedRow) {
    const auto lock = mLists->Lock();
    const TMessageInfo* record = mLists->RecordAt(mMailbox, mFirst + row);
    if (!record) return nullptr;
    mCached = *record;
    mCachedRow = row;
  }
  return &mCached;
}

QModelIndex TMessageListModel::index(int row, int column, const QModelIndex& parent) const {
  if (parent.isValid() || row < 0 || row >= mRows || column < 0 || column >= ListColumn::Count) return {};
  return createIndex(row, column);
}

QModelIndex TMessageListModel::parent(const QModelIndex&) const { return {}; }

int TMessageListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : mRows; }

int TMessageListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ListColumn::Count;
}

Qt::ItemFlags TMessageListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QVariant TMessageListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const TMessageInfo* record = Row(index.row());
  if (!record) return {};
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      switch (column) {
        case ListColumn::From: return record->From;
        case ListColumn::To: return record->To;
        case ListColumn::Subject: return record->Subject;
        case ListColumn::Date: return DateUtil::DateText(record->Date);
        case ListColumn::Size: return SizeFormat::FormatMessageSize(record->Size, mDisplay.SizeFormat);
        case ListColumn::SpamScore: return record->SpamValue;
        case ListColumn::Uid: return QString::number(record->UID);
        default: return {};
      }
    case Qt::DecorationRole:
      if (column == ListColumn::From) return Icons::MessageRow(record->SizeClass);
      return {};
    case Qt::FontRole: {
      const TRowLook look = RowLookOf(*record, mDisplay);
      // With no style to apply, no font is returned, so the view uses its own.
      if (!look.Bold && !look.StrikeOut && !look.Italic) return {};
      QFont font = mBaseFont;
      font.setBold(look.Bold);
      font.setStrikeOut(look.StrikeOut);
      font.setItalic(look.Italic);
      return font;
    }
    case Qt::ForegroundRole: {
      const TRowLook look = RowLookOf(*record, mDisplay);
      if (!look.Color) return {};
      return *look.Color;
    }
    // The record's position in the mailbox's list, not its row in the view.
    case ModelRole::RecordIndex: return mFirst + index.row();
    case ModelRole::Uid: return record->UID;
    case ModelRole::SizeClass: return record->SizeClass;
    case ModelRole::MessageSize: return static_cast<qlonglong>(record->Size);
    case ModelRole::Seen: return record->Seen;
    case ModelRole::Answered: return record->Answered;
    case ModelRole::Deleted: return record->Deleted;
    case ModelRole::Flagged: return record->Flagged;
    case ModelRole::IsSpam: return record->IsSpam;
    default: return {};
  }
}

QVariant TMessageListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= ListColumn::Count) return {};
  // Only sort fields 0..6 show an indicator, and only on their own column.
  const bool sorted = section == mSortField && mSortField >= 0 && mSortField <= 6;
  switch (role) {
    case Qt::DisplayRole: return ListColumnCaption(section);
    case Qt::DecorationRole:
      // The arrow is shown only when the image for the direction is not null.
      if (sorted && !ArrowImage(mSortDirection).isNull()) return ArrowImage(mSortDirection);
      return {};
    case ModelRole::SortArrow:
      if (sorted) return mSortDirection;
      return {};
    // Every column shows the same row legend as its tooltip.
    case Qt::ToolTipRole: return ListRowLegend(mDisplay);
    default: return {};
  }
}
