// The item models of the main window: the mailbox tree and the message list, and the
// pure helpers behind their texts, fonts, colours and icons.

#include "mailboxes/Nodes.h"
#include "operations/MessageLists.h"
#include "settings/AppSettings.h"
#include "support/QtPrinters.h"
#include "ui/Icons.h"
#include "ui/Models.h"
#include "util/DateUtil.h"
#include "util/SizeFormat.h"

#include <QAbstractItemModelTester>
#include <QFont>
#include <QIcon>

#include <gtest/gtest.h>

namespace {

// Turns each raw name into a mailbox entry whose displayed text and byte name are the same UTF-8
// string, with both flags false, so the node tests can name mailboxes by their plain path.
std::vector<TMailboxEntry> Entries(std::initializer_list<const char*> names) {
  std::vector<TMailboxEntry> entries;
  for (const char* name : names) entries.push_back({QString::fromUtf8(name), QByteArray(name), false, false});
  return entries;
}

// Searches linearly by full displayed name and returns that node's Index. A missing name records a
// non-fatal failure and returns 0, which the tests also use as the account root, so later checks
// still run instead of indexing out of range.
int Find(const std::vector<TNodeRecord>& nodes, const char* displayed) {
  for (const TNodeRecord& node : nodes)
    if (node.FullDisplayedName == QString::fromUtf8(displayed)) return node.Index;
  ADD_FAILURE() << "no node " << displayed;
  return 0;
}

// A small account: INBOX with two children, Archive with four, and a placeholder parent.
std::vector<TNodeRecord> Account(int sizeFormat = 3) {
  // Only "Ghost/Child" is listed, not "Ghost", so BuildNodes must create the "Ghost" parent
  // itself; the tests later find it by name.
  auto nodes = BuildNodes(QStringLiteral("Jane"),
                          Entries({"INBOX", "INBOX/Work", "INBOX/Sent", "Archive", "Archive/2020", "Archive/2021",
                                   "Archive/2022", "Archive/2023", "Ghost/Child"}),
                          QLatin1Char('/'));
  // Indexes the vector with Find's Index, so this relies on each node's Index equalling its
  // position in the vector. Only the node's own Size and NumMsgs are written; totals come later.
  const auto set = [&](const char* name, qint64 size, quint32 count) {
    TNodeRecord& node = nodes[static_cast<size_t>(Find(nodes, name))];
    node.Size = size;
    node.NumMsgs = count;
  };
  set("INBOX", 1000, 3);
  set("INBOX/Work", 2'500'000, 20);
  set("INBOX/Sent", 1024, 1);
  set("Archive", 0, 0);
  set("Archive/2020", 50'000, 2);
  set("Archive/2021", 150'000, 5);
  set("Archive/2022", 300'000, 7);
  set("Archive/2023", 500'000, 9);
  set("Ghost/Child", 10, 1);
  // Runs only after every own size and count is set, because totals and percentages come from
  // them. Images come after totals because the colour depends on each child's share of its parent.
  CalculateTotals(nodes, true, sizeFormat);
  AssignImages(nodes, TThresholds());
  return nodes;
}

// Returns the default display-role data of the index as a string; the model argument only lets
// calls read as Text(model, index).
QString Text(const QAbstractItemModel&, const QModelIndex& index) { return index.data().toString(); }

// Builds a seen message whose texts embed the uid and whose date falls on January day uid. The uid
// must therefore stay within 1 to 31 for the date to be valid.
TMessageInfo Record(quint32 uid, qint64 size = 100) {
  TMessageInfo r;
  r.UID = uid;
  r.Size = size;
  r.From = QStringLiteral("from%1").arg(uid);
  r.To = QStringLiteral("to%1").arg(uid);
  r.Subject = QStringLiteral("subject %1").arg(uid);
  r.Date = QDateTime(QDate(2024, 1, int(uid)), QTime(12, 30, 15));
  r.SpamValue = QStringLiteral("-");
  r.Seen = true;
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Pure helpers

TEST(UiHelpers, ColourSettingsHoldRedInTheLowByte) {
  // A setting packs a colour as 0x00BBGGRR. For example, 32768 is 0x008000, giving green 128 with
  // red and blue 0, and 0x123456 splits into red 0x56, green 0x34 and blue 0x12.
  struct Row {
    int setting;
    QColor expected;
  };
  const Row rows[] = {
      {32768, QColor(0, 128, 0)},          // the default flagged colour: green
      {255, QColor(255, 0, 0)},            // the default spam colour: red
      {0xFF0000, QColor(0, 0, 255)},       // blue sits in the third byte
      {0x123456, QColor(0x56, 0x34, 0x12)},
      {0, QColor(0, 0, 0)},
      {0x7F00FF00, QColor(0, 255, 0)},     // anything above 24 bits is ignored
  };
  // Streaming the setting into the failure message names the row that failed.
  for (const Row& row : rows) EXPECT_EQ(ColorFromSetting(row.setting), row.expected) << row.setting;
}

// A TRowLook compares as {bold, struck out, italic, optional colour}, the order the rows below
// fill in.
TEST(UiHelpers, RowLookFollowsTheFlags) {
  TMessageDisplay display;
  // Following the low-byte-red rule, 0x0000FF is pure red and 0xFF0000 is pure blue, so each
  // expected colour shows which setting was applied.
  display.FlaggedColor = 0x0000FF;  // red
  display.SpamColor = 0xFF0000;     // blue
  struct Row {
    const char* name;
    bool seen, deleted, answered, flagged, spam, italics;
    TRowLook expected;
  };
  const QColor red(255, 0, 0), blue(0, 0, 255);
  const Row rows[] = {
      {"plain seen", true, false, false, false, false, false, {false, false, false, std::nullopt}},
      {"unseen is bold", false, false, false, false, false, false, {true, false, false, std::nullopt}},
      {"deleted is struck out", true, true, false, false, false, false, {false, true, false, std::nullopt}},
      {"answered without the setting", true, false, true, false, false, false, {false, false, false, std::nullopt}},
      {"answered with the setting", true, false, true, false, false, true, {false, false, true, std::nullopt}},
      {"flagged", true, false, false, true, false, false, {false, false, false, red}},
      {"spam", true, false, false, false, true, false, {false, false, false, blue}},
      {"flagged wins over spam", true, false, false, true, true, false, {false, false, false, red}},
      {"everything", false, true, true, true, true, true, {true, true, true, red}},
  };
  // One display object serves every row, so AnsweredItalics is set again on each pass to keep one
  // row's setting from leaking into the next.
  for (const Row& row : rows) {
    TMessageInfo record;
    record.Seen = row.seen;
    record.Deleted = row.deleted;
    record.Answered = row.answered;
    record.Flagged = row.flagged;
    record.IsSpam = row.spam;
    display.AnsweredItalics = row.italics;
    EXPECT_EQ(RowLookOf(record, display), row.expected) << row.name;
  }
}

// TotalSize is deliberately smaller than Size. This shows the cell text reads each stored field as
// given rather than deriving one from another.
TEST(UiHelpers, TreeCellTextsBySizeFormat) {
  TNodeRecord node;
  node.Name = QStringLiteral("Work");
  node.NumMsgs = 12;
  node.TotalMsgs = 30;
  node.Size = 2'500'000;
  node.TotalSize = 1000;
  node.Percent = 42;
  EXPECT_EQ(TreeCellText(node, TreeColumn::Mailbox, 3), QStringLiteral("Work"));
  EXPECT_EQ(TreeCellText(node, TreeColumn::NumMsgs, 3), QStringLiteral("12"));
  EXPECT_EQ(TreeCellText(node, TreeColumn::TotalMsgs, 3), QStringLiteral("30"));
  EXPECT_EQ(TreeCellText(node, TreeColumn::Percent, 3), QStringLiteral("42%"));
  // Every format from -1 to 3 must match SizeFormat::FormatSize exactly, so the size cells simply
  // delegate formatting to it.
  for (int format : {-1, 0, 1, 2, 3}) {
    EXPECT_EQ(TreeCellText(node, TreeColumn::Size, format), SizeFormat::FormatSize(2'500'000, format)) << format;
    EXPECT_EQ(TreeCellText(node, TreeColumn::TotalSize, format), SizeFormat::FormatSize(1000, format)) << format;
  }
  // 2,500,000 bytes ends in K under format 1 and in M under format 2. Format 3 picks its unit by
  // magnitude, so 1000 bytes gets no K there.
  EXPECT_TRUE(TreeCellText(node, TreeColumn::Size, 1).endsWith(u'K'));
  EXPECT_TRUE(TreeCellText(node, TreeColumn::Size, 2).endsWith(u'M'));
  EXPECT_TRUE(TreeCellText(node, TreeColumn::Size, 3).endsWith(u'M'));  // above 1048576 bytes
  EXPECT_FALSE(TreeCellText(node, TreeColumn::TotalSize, 3).endsWith(u'K'));  // 1024 bytes or less
}

TEST(UiHelpers, SortArrowSides) {
  struct Row {
    int textHeight, side;
  };
  // These pairs fix the height-to-side mapping at its steps. For example, height 6 gives side 0
  // and heights 13 and 14 both give 8.
  const Row rows[] = {{6, 0}, {7, 2}, {8, 2}, {13, 8}, {14, 8}, {17, 12}};
  for (const Row& row : rows) EXPECT_EQ(Icons::SortArrowSide(row.textHeight), row.side) << row.textHeight;
  // A side of 0 yields a null arrow, so text shorter than 7 pixels gets no sort arrow at all.
  EXPECT_TRUE(Icons::SortArrow(true, 0).isNull());
  EXPECT_EQ(Icons::SortArrow(true, 8).size(), QSize(8, 8));
}

TEST(UiHelpers, IconColoursBySizeClassAndThreshold) {
  // Message colours repeat with period three (3 to 0, 4 to 1, 5 to 2), and the first folder colour
  // has the same name as the first message colour.
  EXPECT_EQ(Icons::FolderColor(0).name(), Icons::MessageColor(0).name());
  EXPECT_EQ(Icons::MessageColor(3), Icons::MessageColor(0));
  EXPECT_EQ(Icons::MessageColor(4), Icons::MessageColor(1));
  EXPECT_EQ(Icons::MessageColor(5), Icons::MessageColor(2));
  // Yellow, orange, red: green falls as the share grows, red stays high.
  EXPECT_GT(Icons::FolderColor(0).green(), Icons::FolderColor(1).green());
  EXPECT_GT(Icons::FolderColor(1).green(), Icons::FolderColor(2).green());
  EXPECT_GT(Icons::FolderColor(2).red(), 200);
  // Tree images 0 to 3 and 10 exist, message rows use 0 to 5, and request state 0 has no icon
  // while 1 to 4 do.
  for (int i : {0, 1, 2, 3, 10}) EXPECT_FALSE(Icons::TreeNode(i).isNull()) << i;
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(Icons::MessageRow(i).isNull()) << i;
  EXPECT_TRUE(Icons::RequestState(0).isNull());
  for (int i = 1; i <= 4; ++i) EXPECT_FALSE(Icons::RequestState(i).isNull()) << i;
}

// ---------------------------------------------------------------------------------------
// Mailbox tree model

TEST(MailboxTreeModel, ShowsCountsSizesSharesAndTheHierarchy) {
  TMailboxTreeModel model;
  // The tester checks the model's structural contract on every change and aborts the test at the
  // first violation.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  const auto nodes = Account();
  model.Rebuild(nodes);

  ASSERT_EQ(model.rowCount(), 1);  // the account root
  const QModelIndex root = model.index(0, 0);
  EXPECT_EQ(Text(model, root), QStringLiteral("Account: Jane"));
  // The placeholder Ghost counts as a child of the root alongside the two real top-level
  // mailboxes.
  EXPECT_EQ(model.rowCount(root), 3);  // Archive, Ghost, INBOX in collation order

  const int work = Find(nodes, "INBOX/Work");
  // IndexOfNode maps a node index to a model index and NodeOf maps it back. The parent of Work's
  // index must resolve to INBOX.
  const QModelIndex workIndex = model.IndexOfNode(work);
  EXPECT_EQ(model.NodeOf(workIndex), work);
  EXPECT_EQ(model.NodeOf(model.parent(workIndex)), Find(nodes, "INBOX"));
  EXPECT_EQ(workIndex.data(ModelRole::NodeIndex).toInt(), work);
  EXPECT_EQ(Text(model, model.IndexOfNode(work, TreeColumn::NumMsgs)), QStringLiteral("20"));
  const int inbox = Find(nodes, "INBOX");
  EXPECT_EQ(Text(model, model.IndexOfNode(inbox, TreeColumn::NumMsgs)), QStringLiteral("3"));
  // The total counts INBOX and its subtree: 3 own plus 20 in Work plus 1 in Sent gives 24.
  EXPECT_EQ(Text(model, model.IndexOfNode(inbox, TreeColumn::TotalMsgs)), QStringLiteral("24"));
  EXPECT_EQ(Text(model, model.IndexOfNode(inbox, TreeColumn::Percent)),
            QString::number(nodes[static_cast<size_t>(inbox)].Percent) + u'%');
  // The raw byte total is exposed through its own role: 1000 own plus 2,500,000 plus 1024 gives
  // 2,502,024.
  EXPECT_EQ(model.IndexOfNode(inbox).data(ModelRole::TotalSizeBytes).toLongLong(), 2'500'000 + 1000 + 1024);
  // Node 0 is the account root, and its share of itself is shown as 100%.
  EXPECT_EQ(model.IndexOfNode(0, TreeColumn::Percent).data().toString(), QStringLiteral("100%"));
  // Numeric columns align right and the name column aligns left, both vertically centred.
  EXPECT_EQ(model.IndexOfNode(inbox, TreeColumn::Size).data(Qt::TextAlignmentRole).toInt(),
            int(Qt::AlignRight | Qt::AlignVCenter));
  EXPECT_EQ(model.IndexOfNode(inbox, TreeColumn::Mailbox).data(Qt::TextAlignmentRole).toInt(),
            int(Qt::AlignLeft | Qt::AlignVCenter));
}

TEST(MailboxTreeModel, SizeTextsInEachFormat) {
  TMailboxTreeModel model;
  const auto nodes = Account();
  model.Rebuild(nodes);
  const int work = Find(nodes, "INBOX/Work");
  const int sent = Find(nodes, "INBOX/Sent");
  const int archive2020 = Find(nodes, "Archive/2020");
  for (int format : {0, 1, 2, 3}) {
    // Changing the format takes effect without a Rebuild; the root (node 0) is checked alongside
    // the leaves.
    model.SetSizeFormat(format);
    for (int node : {work, sent, archive2020, 0}) {
      const TNodeRecord& record = nodes[static_cast<size_t>(node)];
      EXPECT_EQ(Text(model, model.IndexOfNode(node, TreeColumn::Size)), SizeFormat::FormatSize(record.Size, format))
          << format << " " << node;
      EXPECT_EQ(Text(model, model.IndexOfNode(node, TreeColumn::TotalSize)),
                SizeFormat::FormatSize(record.TotalSize, format))
          << format << " " << node;
    }
  }
  model.SetSizeFormat(3);
  // Under format 3, Work's 2,500,000 bytes shows in M and Archive/2020's 50,000 bytes shows in K.
  EXPECT_TRUE(Text(model, model.IndexOfNode(work, TreeColumn::Size)).endsWith(u'M'));
  EXPECT_FALSE(Text(model, model.IndexOfNode(sent, TreeColumn::Size)).endsWith(u'K'));  // exactly 1024 bytes
  EXPECT_TRUE(Text(model, model.IndexOfNode(archive2020, TreeColumn::Size)).endsWith(u'K'));
}

TEST(MailboxTreeModel, IconsFollowTheThresholds) {
  TMailboxTreeModel model;
  const auto nodes = Account();
  model.Rebuild(nodes);
  // Archive has four children: their shares pick the colour (thresholds 10 and 25).
  const int a2020 = Find(nodes, "Archive/2020");  // 5 %
  const int a2021 = Find(nodes, "Archive/2021");  // 15 %
  const int a2023 = Find(nodes, "Archive/2023");  // 50 %
  // Archive's own size is 0, so its children's sizes of 50k, 150k, 300k and 500k sum to 1,000,000.
  // This gives shares of 5, 15 and 50 percent, which fall below 10, between 10 and 25, and above
  // 25.
  EXPECT_EQ(model.IndexOfNode(a2020).data(ModelRole::ImageIndex).toInt(), 0);
  EXPECT_EQ(model.IndexOfNode(a2021).data(ModelRole::ImageIndex).toInt(), 1);
  EXPECT_EQ(model.IndexOfNode(a2023).data(ModelRole::ImageIndex).toInt(), 2);
  // INBOX has two children: too few to colour, its biggest child stays yellow.
  EXPECT_EQ(model.IndexOfNode(Find(nodes, "INBOX/Work")).data(ModelRole::ImageIndex).toInt(), 0);
  // The root gets image 3 and the placeholder Ghost gets image 10, separate from the share colours
  // 0 to 2.
  EXPECT_EQ(model.IndexOfNode(0).data(ModelRole::ImageIndex).toInt(), 3);
  EXPECT_EQ(model.IndexOfNode(Find(nodes, "Ghost")).data(ModelRole::ImageIndex).toInt(), 10);

  // The picture shown is the icon of that number, in column 0 only.
  for (int node : {a2020, a2021, a2023, 0, Find(nodes, "Ghost")}) {
    const auto icon = model.IndexOfNode(node).data(Qt::DecorationRole).value<QIcon>();
    // Equal cache keys mean the model returns an icon sharing the data of Icons::TreeNode for that
    // image number, not a separately drawn picture.
    EXPECT_EQ(icon.cacheKey(), Icons::TreeNode(nodes[static_cast<size_t>(node)].ImageIndex).cacheKey()) << node;
    EXPECT_FALSE(model.IndexOfNode(node, TreeColumn::Size).data(Qt::DecorationRole).isValid());
  }
}

TEST(MailboxTreeModel, HeaderHasTheHintsAndIcons) {
  TMailboxTreeModel model;
  const char* hints[] = {"Folder",
                         "Number of Messages",
                         "Total Number of Messages (Including Subfolders)",
                         "Folder Size",
                         "Total Folder Size (Including Subfolders)",
                         "Percentage of Parent's Size"};
  // Each column has a tooltip and a header icon; the column order is fixed by the hints array.
  for (int column = 0; column < TreeColumn::Count; ++column) {
    EXPECT_EQ(model.headerData(column, Qt::Horizontal, Qt::ToolTipRole).toString(), QString::fromUtf8(hints[column]));
    EXPECT_FALSE(model.headerData(column, Qt::Horizontal, Qt::DecorationRole).value<QIcon>().isNull());
  }
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Mailbox"));
  // Only the first column carries caption text; the others rely on their icon and tooltip.
  for (int column = 1; column < TreeColumn::Count; ++column)
    EXPECT_TRUE(model.headerData(column, Qt::Horizontal).toString().isEmpty()) << column;  // icon only
}

TEST(MailboxTreeModel, RefreshReportsOnlyTheRowsThatChanged) {
  TMailboxTreeModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  auto nodes = Account();
  model.Rebuild(nodes);
  const int resetsBefore = model.ResetCount();
  // Each dataChanged signal is stored as its first and last node, so the checks below can tell
  // which rows were reported.
  std::vector<std::pair<int, int>> changed;  // first and last node of each signal
  QObject::connect(&model, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& a, const QModelIndex& b) { changed.emplace_back(model.NodeOf(a), model.NodeOf(b)); });

  // Nothing changed: nothing reported.
  EXPECT_EQ(model.Refresh(nodes), 0);
  EXPECT_TRUE(changed.empty());

  // One mailbox grows: it, its siblings' shares and its ancestors change; nothing else.
  const int a2020 = Find(nodes, "Archive/2020");
  // Growing one leaf and recomputing totals changes its own cells, its siblings' percentages and
  // its ancestors' totals. The INBOX branch is left untouched.
  nodes[static_cast<size_t>(a2020)].Size += 100'000;
  nodes[static_cast<size_t>(a2020)].NumMsgs += 1;
  CalculateTotals(nodes, true, 3);
  const int reported = model.Refresh(nodes);
  // A partial update reports at least one row but fewer than all nodes, and it must not fall back
  // to a reset.
  EXPECT_GT(reported, 0);
  EXPECT_LT(reported, static_cast<int>(nodes.size()));
  EXPECT_EQ(model.ResetCount(), resetsBefore);
  bool sawChanged = false, sawInbox = false;
  // Each range is treated as a contiguous span of node indices. A range covering a2020 proves the
  // change was reported, and one starting at INBOX/Work would mean an unrelated branch was
  // signalled.
  for (const auto& [first, last] : changed) {
    sawChanged |= first <= a2020 && a2020 <= last;
    sawInbox |= first == Find(nodes, "INBOX/Work");
  }
  EXPECT_TRUE(sawChanged);
  EXPECT_FALSE(sawInbox);
  EXPECT_EQ(model.IndexOfNode(a2020, TreeColumn::NumMsgs).data().toString(), QStringLiteral("3"));

  // A new mailbox changes the hierarchy: one reset.
  auto grown = BuildNodes(QStringLiteral("Jane"), Entries({"INBOX", "New"}), QLatin1Char('/'));
  model.Refresh(grown);
  EXPECT_EQ(model.ResetCount(), resetsBefore + 1);
  EXPECT_EQ(model.rowCount(model.index(0, 0)), 2);

  model.Clear();
  EXPECT_EQ(model.rowCount(), 0);
}

// ---------------------------------------------------------------------------------------
// Message list model

class MessageListModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three mailbox slots are prepared and ten records (uids 1 to 10, sizes uid × 1000 bytes) go
    // into mailbox 1. Mailbox 2 is left for tests that fill it themselves.
    lists.SetMailboxCount(3);
    std::vector<TMessageInfo> records;
    for (quint32 uid = 1; uid <= 10; ++uid) records.push_back(Record(uid, uid * 1000));
    lists.SetList(records, 1);
  }
  TMessageLists lists;
};

TEST_F(MessageListModelTest, ShowsTheRecordsOfTheMailbox) {
  TMessageListModel model(&lists);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // A new model shows no rows until ShowList picks a mailbox.
  EXPECT_EQ(model.rowCount(), 0);
  model.ShowList(1);
  ASSERT_EQ(model.rowCount(), 10);
  EXPECT_EQ(model.columnCount(), 7);
  const char* captions[] = {"From", "To", "Subject", "Date", "Size", "Spam Score", "Message UID"};
  for (int column = 0; column < 7; ++column)
    EXPECT_EQ(model.headerData(column, Qt::Horizontal).toString(), QString::fromUtf8(captions[column]));
  // Row 2 holds uid 3. Each column's text comes from that record, with dates and sizes formatted
  // by the shared helpers.
  EXPECT_EQ(model.index(2, ListColumn::From).data().toString(), QStringLiteral("from3"));
  EXPECT_EQ(model.index(2, ListColumn::To).data().toString(), QStringLiteral("to3"));
  EXPECT_EQ(model.index(2, ListColumn::Subject).data().toString(), QStringLiteral("subject 3"));
  EXPECT_EQ(model.index(2, ListColumn::Date).data().toString(),
            DateUtil::DateText(QDateTime(QDate(2024, 1, 3), QTime(12, 30, 15))));
  // With no display settings applied, size texts use format 0.
  EXPECT_EQ(model.index(2, ListColumn::Size).data().toString(), SizeFormat::FormatMessageSize(3000, 0));
  EXPECT_EQ(model.index(2, ListColumn::SpamScore).data().toString(), QStringLiteral("-"));
  EXPECT_EQ(model.index(2, ListColumn::Uid).data().toString(), QStringLiteral("3"));
  // The uid is also available as an unsigned number through its own role on column 0, independent
  // of the visible Uid column.
  EXPECT_EQ(model.index(2, 0).data(ModelRole::Uid).toUInt(), 3u);
}

TEST_F(MessageListModelTest, SizeTextsFollowTheSizeFormat) {
  TMessageListModel model(&lists);
  model.ShowList(1);
  // Going back to format 0 after 1 checks that each settings change re-renders the rows and that
  // no earlier format sticks.
  for (int format : {0, 1, 0}) {
    TMessageDisplay display;
    display.SizeFormat = format;
    model.SetDisplaySettings(display);
    for (int row = 0; row < model.rowCount(); ++row)
      EXPECT_EQ(model.index(row, ListColumn::Size).data().toString(),
                SizeFormat::FormatMessageSize((row + 1) * 1000, format))
          << format << ' ' << row;
  }
  // After the loop ends on format 0, the text for 1000 bytes must differ from its format 1 text,
  // proving the last setting applied.
  EXPECT_TRUE(model.index(0, ListColumn::Size).data().toString() != SizeFormat::FormatMessageSize(1000, 1));
}

TEST_F(MessageListModelTest, FontsAndColoursPerFlag) {
  TMessageDisplay display;
  display.AnsweredItalics = true;
  std::vector<TMessageInfo> records;
  TMessageInfo plain = Record(1), unseen = Record(2), deleted = Record(3), answered = Record(4), flagged = Record(5),
               spam = Record(6), both = Record(7);
  unseen.Seen = false;
  deleted.Deleted = true;
  answered.Answered = true;
  flagged.Flagged = true;
  spam.IsSpam = true;
  both.Flagged = both.IsSpam = true;
  // These records go into mailbox 2 so the ten records of mailbox 1 do not mix with the flag
  // cases; row order follows the list.
  lists.SetList({plain, unseen, deleted, answered, flagged, spam, both}, 2);

  TMessageListModel model(&lists);
  // A bold row keeps the base font's 9-point size, so flagged fonts are built from this base font
  // rather than from a default.
  QFont base(QStringLiteral("Sans"), 9);
  model.SetBaseFont(base);
  model.SetDisplaySettings(display);
  model.ShowList(2);
  const auto font = [&](int row) { return model.index(row, ListColumn::Subject).data(Qt::FontRole); };
  const auto colour = [&](int row) { return model.index(row, ListColumn::Uid).data(Qt::ForegroundRole); };

  // A plain row returns no font, leaving the view to use its own.
  EXPECT_FALSE(font(0).isValid());  // the view's own font
  EXPECT_TRUE(font(1).value<QFont>().bold());
  EXPECT_EQ(font(1).value<QFont>().pointSize(), 9);
  EXPECT_TRUE(font(2).value<QFont>().strikeOut());
  EXPECT_FALSE(font(2).value<QFont>().bold());
  EXPECT_TRUE(font(3).value<QFont>().italic());
  EXPECT_FALSE(colour(0).isValid());
  // The expected colours come from TMessageDisplay's defaults, since only AnsweredItalics was
  // changed on the display object.
  EXPECT_EQ(colour(4).value<QColor>(), QColor(0, 128, 0));  // FlaggedColor 32768
  EXPECT_EQ(colour(5).value<QColor>(), QColor(255, 0, 0));  // SpamColor 255
  EXPECT_EQ(colour(6).value<QColor>(), QColor(0, 128, 0));  // flagged wins

  display.AnsweredItalics = false;
  // With the italics setting off, the answered row has no special look left, so it returns no font
  // at all.
  model.SetDisplaySettings(display);
  EXPECT_FALSE(font(3).isValid());
}

TEST_F(MessageListModelTest, RowIconBySizeClass) {
  std::vector<TMessageInfo> records;
  for (int sizeClass = 0; sizeClass < 6; ++sizeClass) {
    TMessageInfo r = Record(static_cast<quint32>(sizeClass + 1));
    r.SizeClass = sizeClass;
    records.push_back(r);
  }
  lists.SetList(records, 2);
  TMessageListModel model(&lists);
  model.ShowList(2);
  for (int row = 0; row < 6; ++row) {
    // The message icon comes from each record's SizeClass and appears in the From column only.
    EXPECT_EQ(model.index(row, ListColumn::From).data(Qt::DecorationRole).value<QIcon>().cacheKey(),
              Icons::MessageRow(row).cacheKey())
        << row;
    EXPECT_FALSE(model.index(row, ListColumn::Subject).data(Qt::DecorationRole).isValid());
  }
}

TEST_F(MessageListModelTest, BatchesAddOnlyExistingRecords) {
  TMessageListModel model(&lists);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // The row count grows to the given end index in batches, never past the records that exist. With
  // an end of 50, it stops at the ten records.
  model.AppendRows(1, 0, true, 4);
  EXPECT_EQ(model.rowCount(), 4);
  model.AppendRows(1, 4, false, 8);
  EXPECT_EQ(model.rowCount(), 8);
  EXPECT_EQ(model.index(7, ListColumn::Uid).data().toString(), QStringLiteral("8"));
  model.AppendRows(1, 8, false, 50);  // the end lies beyond the ten records
  EXPECT_EQ(model.rowCount(), 10);
  model.Clear();
  EXPECT_EQ(model.rowCount(), 0);
  // Clear also forgets the mailbox, which reads back as -1.
  EXPECT_EQ(model.Mailbox(), -1);
}

TEST_F(MessageListModelTest, RedrawFollowsTheListAndAGoneRecordShowsNothing) {
  TMessageListModel model(&lists);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.ShowList(1);
  // Replacing the list does not reach the model by itself. The row count stays at 10, and rows
  // past the new two records return invalid data instead of reading a record that is gone.
  lists.SetList({Record(1), Record(2)}, 1);
  EXPECT_EQ(model.rowCount(), 10);  // until redrawn
  EXPECT_FALSE(model.index(5, 0).data().isValid());
  // Redraw takes up the new list length, and Detach drops all rows.
  model.Redraw();
  EXPECT_EQ(model.rowCount(), 2);
  model.Detach();
  EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(MessageListModelTest, HeaderArrowOnTheSortColumnOnly) {
  TMessageListModel model(&lists);
  // A 12-point base font gives the header text enough height for the arrow to be drawn.
  model.SetBaseFont(QFont(QStringLiteral("Sans"), 12));
  // The arrow appears only on the sort column; the SortArrow role carries the direction and the
  // decoration is the matching ArrowImage pixmap.
  model.SetSortIndicator(2, 0);
  for (int column = 0; column < 7; ++column) {
    const QVariant arrow = model.headerData(column, Qt::Horizontal, ModelRole::SortArrow);
    EXPECT_EQ(arrow.isValid(), column == 2) << column;
    EXPECT_EQ(model.headerData(column, Qt::Horizontal, Qt::DecorationRole).isValid(), column == 2) << column;
  }
  EXPECT_EQ(model.headerData(2, Qt::Horizontal, ModelRole::SortArrow).toInt(), 0);
  EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::DecorationRole).value<QPixmap>().cacheKey(),
            model.ArrowImage(0).cacheKey());
  model.SetSortIndicator(2, 1);
  EXPECT_EQ(model.headerData(2, Qt::Horizontal, ModelRole::SortArrow).toInt(), 1);
  // Column 7 is beyond the last column, so no header shows an arrow.
  model.SetSortIndicator(7, 0);
  for (int column = 0; column < 7; ++column)
    EXPECT_FALSE(model.headerData(column, Qt::Horizontal, ModelRole::SortArrow).isValid()) << column;
}
