// The mailbox tree: building by the name hierarchy, placeholders for missing parents,
// totals and shares, icons, the list of largest mailboxes, the dump line, and the
// locked tree shared between threads.

#include "mailboxes/MailboxTree.h"
#include "mailboxes/Nodes.h"
#include "settings/AppSettings.h"
#include "util/SizeFormat.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

namespace {

// A fixed English (United States) locale, so the sibling order of every build does not depend on
// the machine's default locale.
QLocale English() { return QLocale(QLocale::English, QLocale::UnitedStates); }

// Entries whose wire name is the displayed name's UTF-8.
std::vector<TMailboxEntry> Entries(std::initializer_list<const char*> names) {
  // Each entry gets its displayed name from the UTF-8 text and the same bytes as its wire name,
  // with both flag fields off.
  std::vector<TMailboxEntry> entries;
  for (const char* name : names) entries.push_back({QString::fromUtf8(name), QByteArray(name), false, false});
  return entries;
}

// Every tree in these tests belongs to the account "Jane", which BuildNodes turns into the root
// name "Account: Jane". The separator defaults to '/'.
std::vector<TNodeRecord> Build(const std::vector<TMailboxEntry>& entries, QChar separator = QLatin1Char('/'),
                               const QLocale& locale = English()) {
  return BuildNodes(QStringLiteral("Jane"), entries, separator, locale);
}

// The tree in array order, one "FullDisplayedName@Level" per mailbox node.
QStringList Shape(const std::vector<TNodeRecord>& nodes) {
  // Index 0 is the account root, so it is left out and the expected lists name only mailbox nodes.
  // Top-level mailboxes show as "@1".
  QStringList shape;
  for (std::size_t i = 1; i < nodes.size(); ++i)
    shape << nodes[i].FullDisplayedName + QLatin1Char('@') + QString::number(nodes[i].Level);
  return shape;
}

QStringList Lines(std::initializer_list<const char*> lines) {
  QStringList list;
  for (const char* line : lines) list << QString::fromUtf8(line);
  return list;
}

// A linear search by displayed name that starts at 1, so the root is never matched. It returns -1
// when nothing matches, and some callers pass that -1 on to test out-of-range handling.
int IndexOf(const std::vector<TNodeRecord>& nodes, const char* displayed) {
  for (std::size_t i = 1; i < nodes.size(); ++i)
    if (nodes[i].FullDisplayedName == QString::fromUtf8(displayed)) return static_cast<int>(i);
  return -1;
}

// A missing name records a failure but still yields a node. The -1 is clamped to the root, so the
// test goes on without reading outside the array.
const TNodeRecord& At(const std::vector<TNodeRecord>& nodes, const char* displayed) {
  const int index = IndexOf(nodes, displayed);
  EXPECT_GE(index, 1) << displayed;
  return nodes[static_cast<std::size_t>(std::max(index, 0))];
}

// What the tree view relies on: a pre-order array in which every node's fields agree
// with its place.
void ExpectConsistent(const std::vector<TNodeRecord>& nodes, QChar separator) {
  ASSERT_FALSE(nodes.empty());
  EXPECT_EQ(nodes[0].Parent, -1);
  EXPECT_EQ(nodes[0].Level, 0);
  // Child counts are rebuilt from the Parent fields alone and compared with NumChildren and Leaf
  // at the end.
  std::vector<int> children(nodes.size(), 0);
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    const TNodeRecord& node = nodes[i];
    ASSERT_EQ(node.Index, static_cast<int>(i));
    ASSERT_GE(node.Parent, 0);
    // Each parent stands before its children, so a parent's index is always smaller than the
    // node's own.
    ASSERT_LT(node.Parent, node.Index);
    const TNodeRecord& parent = nodes[static_cast<std::size_t>(node.Parent)];
    EXPECT_EQ(node.Level, parent.Level + 1) << node.FullDisplayedName.toStdString();
    // A top-level node's full name is its Name alone. Deeper nodes join the parent's full name and
    // their own Name with the separator.
    EXPECT_EQ(node.FullDisplayedName, node.Parent == 0 ? node.Name : parent.FullDisplayedName + separator + node.Name);
    ++children[static_cast<std::size_t>(node.Parent)];
    // Pre-order: the parent is the node before, or one of that node's ancestors.
    int open = static_cast<int>(i) - 1;
    while (open >= 0 && open != node.Parent) open = nodes[static_cast<std::size_t>(open)].Parent;
    // The walk goes up from the previous node through its ancestors. It ends at -1, the root's
    // Parent, when the real parent is not among them. Example: INBOX(1), INBOX/Sent(2),
    // INBOX/Work(3), Trash(4). For Trash the walk goes 3, 1, 0, and 0 matches its Parent.
    EXPECT_EQ(open, node.Parent) << node.FullDisplayedName.toStdString() << " is not in pre-order";
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(nodes[i].NumChildren, children[i]) << nodes[i].FullDisplayedName.toStdString();
    EXPECT_EQ(nodes[i].Leaf, children[i] == 0) << nodes[i].FullDisplayedName.toStdString();
  }
}

// The ASSERT only leaves this helper, not the calling test. A missing name therefore fails the
// test but leaves the array unchanged.
void SetSize(std::vector<TNodeRecord>& nodes, const char* displayed, qint64 size, quint32 messages = 1) {
  const int index = IndexOf(nodes, displayed);
  ASSERT_GE(index, 1) << displayed;
  nodes[static_cast<std::size_t>(index)].Size = size;
  nodes[static_cast<std::size_t>(index)].NumMsgs = messages;
}

}  // namespace

TEST(MailboxNodes, InboxWithTwoChildrenAndTrash) {
  const auto nodes = Build(Entries({"INBOX", "INBOX/Work", "INBOX/Sent", "Trash"}));
  ASSERT_EQ(nodes.size(), 5u);
  // "Sent" sorts before "Work" among INBOX's children even though the listing has them the other
  // way round.
  EXPECT_EQ(Shape(nodes), Lines({"INBOX@1", "INBOX/Sent@2", "INBOX/Work@2", "Trash@1"}));
  ExpectConsistent(nodes, QLatin1Char('/'));

  const TNodeRecord& root = nodes[0];
  EXPECT_EQ(root.Name, QStringLiteral("Account: Jane"));
  EXPECT_EQ(root.FullDisplayedName, QStringLiteral("Account: Jane"));
  // The account root always carries image 3 in these tests.
  EXPECT_EQ(root.ImageIndex, 3);
  EXPECT_TRUE(root.Virtual);
  EXPECT_TRUE(root.Expanded);
  // Before any totalling, both size texts are "0" rather than empty.
  EXPECT_EQ(root.SizeText, QStringLiteral("0"));
  EXPECT_EQ(root.TotalSizeText, QStringLiteral("0"));
  EXPECT_TRUE(root.FullMailboxName.isEmpty());
  EXPECT_EQ(root.NumChildren, 2);

  const TNodeRecord& inbox = At(nodes, "INBOX");
  EXPECT_FALSE(inbox.Leaf);
  EXPECT_EQ(inbox.NumChildren, 2);
  EXPECT_EQ(inbox.Parent, 0);
  EXPECT_FALSE(inbox.Expanded);
  EXPECT_FALSE(inbox.Virtual);
  EXPECT_EQ(inbox.ImageIndex, 0);
  for (const char* child : {"INBOX/Work", "INBOX/Sent"}) {
    EXPECT_TRUE(At(nodes, child).Leaf);
    EXPECT_EQ(At(nodes, child).Parent, inbox.Index);
  }
  EXPECT_EQ(At(nodes, "INBOX/Work").Name, QStringLiteral("Work"));
  EXPECT_EQ(At(nodes, "INBOX/Work").FullMailboxName, QByteArray("INBOX/Work"));
  EXPECT_TRUE(At(nodes, "Trash").Leaf);
  EXPECT_EQ(At(nodes, "Trash").Level, 1);
}

// INBOX totals 100+100+200 = 400, and the root totals 400+600 = 1000. Each share is a percentage
// of the parent's total: INBOX 400/1000 = 40, Work 100/400 = 25, Sent 200/400 = 50. The root is
// fixed at 100.
TEST(MailboxNodes, TotalsAndSharesOfTheParent) {
  auto nodes = Build(Entries({"INBOX", "INBOX/Work", "INBOX/Sent", "Trash"}));
  SetSize(nodes, "INBOX", 100, 1);
  SetSize(nodes, "INBOX/Work", 100, 2);
  SetSize(nodes, "INBOX/Sent", 200, 3);
  SetSize(nodes, "Trash", 600, 4);
  // The flag true keeps the sizes that were set. The last argument is the decimals count, passed
  // on to SizeFormat::FormatSize, as the size-text checks below show.
  CalculateTotals(nodes, true, 0);
  ExpectConsistent(nodes, QLatin1Char('/'));

  EXPECT_EQ(At(nodes, "INBOX").TotalSize, 400);
  EXPECT_EQ(At(nodes, "INBOX").TotalMsgs, 6u);
  EXPECT_EQ(nodes[0].TotalSize, 1000);
  EXPECT_EQ(nodes[0].TotalMsgs, 10u);
  EXPECT_EQ(nodes[0].Percent, 100);
  EXPECT_EQ(At(nodes, "INBOX").Percent, 40);
  EXPECT_EQ(At(nodes, "Trash").Percent, 60);
  EXPECT_EQ(At(nodes, "INBOX/Work").Percent, 25);
  EXPECT_EQ(At(nodes, "INBOX/Sent").Percent, 50);
  EXPECT_EQ(At(nodes, "Trash").TotalSize, 600);
  EXPECT_EQ(At(nodes, "INBOX").SizeText, SizeFormat::FormatSize(100, 0));
  EXPECT_EQ(nodes[0].TotalSizeText, SizeFormat::FormatSize(1000, 0));
}

// Marking INBOX/Work uncounted sets TotalsUncounted on that node and on each of its ancestors,
// INBOX and the root. Every node whose parent's total is uncounted gets no share, which leaves
// Percent negative. This applies even to Sent and Trash, whose own totals stay known.
TEST(MailboxNodes, AnUncountedMailboxLeavesTheTotalsAboveItAndTheirSharesUnknown) {
  auto nodes = Build(Entries({"INBOX", "INBOX/Work", "INBOX/Sent", "Trash"}));
  SetSize(nodes, "INBOX", 100, 1);
  SetSize(nodes, "INBOX/Sent", 200, 3);
  SetSize(nodes, "Trash", 600, 4);
  const auto index = [&](const char* name) { return size_t(At(nodes, name).Index); };
  nodes[index("INBOX/Work")].Uncounted = true;
  CalculateTotals(nodes, true, 0);
  struct Row {
    const char* Name;  // nullptr: the account root
    bool TotalsUncounted;
    bool ShareKnown;
  };
  const Row rows[] = {{nullptr, true, false},          {"INBOX", true, false}, {"INBOX/Work", true, false},
                      {"INBOX/Sent", false, false},    {"Trash", false, false}};
  for (const Row& row : rows) {
    const TNodeRecord& node = row.Name ? At(nodes, row.Name) : nodes[0];
    EXPECT_EQ(node.TotalsUncounted, row.TotalsUncounted) << (row.Name ? row.Name : "root");
    EXPECT_EQ(node.Percent >= 0, row.ShareKnown) << (row.Name ? row.Name : "root");
  }
  EXPECT_EQ(At(nodes, "INBOX/Sent").TotalSize, 200);  // what was counted stays
  nodes[index("INBOX/Work")].Uncounted = false;
  CalculateTotals(nodes, true, 0);
  EXPECT_FALSE(nodes[0].TotalsUncounted);
  // With INBOX/Work counted again, its size is still unset, so it counts as 0. The root totals
  // 100+200+600 = 900, and Trash's share is 600/900 ≈ 66.7, rounded to 67.
  EXPECT_EQ(At(nodes, "Trash").Percent, 67);
}

// LargestFirst orders by each node's own size, descending. With a root index it covers that node
// and its descendants. An index past the end gives an empty list.
TEST(MailboxNodes, LargestFirstOfTheTreeOrOfASubtree) {
  auto nodes = Build(Entries({"INBOX", "Archive", "Archive/2019", "Archive2", "Archive2/x"}));
  SetSize(nodes, "INBOX", 100);
  SetSize(nodes, "Archive", 300);
  SetSize(nodes, "Archive/2019", 200);
  SetSize(nodes, "Archive2", 500);
  SetSize(nodes, "Archive2/x", 50);
  const auto names = [&](int root) {
    QStringList shown;
    for (const TNodeForList& entry : LargestFirst(nodes, root)) shown << entry.FullDisplayedName;
    return shown.join(u',');
  };
  EXPECT_EQ(names(0), QStringLiteral("Archive2,Archive,Archive/2019,INBOX,Archive2/x"));
  // Archive2 only begins like Archive: it is not below it.
  EXPECT_EQ(names(IndexOf(nodes, "Archive")), QStringLiteral("Archive,Archive/2019"));
  EXPECT_EQ(names(IndexOf(nodes, "Archive/2019")), QStringLiteral("Archive/2019"));
  EXPECT_TRUE(names(99).isEmpty());
}

// P totals 740+125+135 = 1000. The shares 12.5 and 13.5 both round to the even neighbour, 12 and
// 14.
TEST(MailboxNodes, SharesRoundHalvesToEven) {
  auto nodes = Build(Entries({"P", "P/Eighth", "P/More"}));
  SetSize(nodes, "P", 740);
  SetSize(nodes, "P/Eighth", 125);  // 12.5 %
  SetSize(nodes, "P/More", 135);    // 13.5 %
  CalculateTotals(nodes, true, 3);
  EXPECT_EQ(At(nodes, "P").TotalSize, 1000);
  EXPECT_EQ(At(nodes, "P/Eighth").Percent, 12);
  EXPECT_EQ(At(nodes, "P/More").Percent, 14);
}

// Nothing has a size, so every parent total is 0. Shares come out as 0 instead of failing on the
// division, and the root still shows 100.
TEST(MailboxNodes, EmptyParentGivesZeroShares) {
  auto nodes = Build(Entries({"A", "A/B", "C"}));
  CalculateTotals(nodes, true, 3);
  EXPECT_EQ(nodes[0].Percent, 100);
  EXPECT_EQ(At(nodes, "A").Percent, 0);
  EXPECT_EQ(At(nodes, "A/B").Percent, 0);
}

// With the flag false, own sizes and message counts set earlier are cleared to zero before
// totalling, and every size text reads "0".
TEST(MailboxNodes, UnknownSizesAreResetBeforeTotalling) {
  auto nodes = Build(Entries({"A", "A/B"}));
  SetSize(nodes, "A", 500, 5);
  SetSize(nodes, "A/B", 700, 7);
  CalculateTotals(nodes, false, 0);
  for (const TNodeRecord& node : nodes) {
    EXPECT_EQ(node.NumMsgs, 0u);
    EXPECT_EQ(node.Size, 0);
    EXPECT_EQ(node.TotalSize, 0);
    EXPECT_EQ(node.TotalMsgs, 0u);
    EXPECT_EQ(node.SizeText, QStringLiteral("0"));
  }
  EXPECT_EQ(nodes[0].Percent, 100);
}

// Each message count of 4,000,000,000 fits in 32 bits, but their sum of 8,000,000,000 does not, so
// the totals must be wider. The shares are Archive 12/16 = 75, INBOX 4/16 = 25, 2019 3/12 = 25 and
// 2020 9/12 = 75.
TEST(MailboxNodes, SizesBeyondThirtyTwoBits) {
  auto nodes = Build(Entries({"Archive", "Archive/2019", "Archive/2020", "INBOX"}));
  SetSize(nodes, "Archive", 0, 0);
  SetSize(nodes, "Archive/2019", 3000000000LL, 4000000000u);
  SetSize(nodes, "Archive/2020", 9000000000LL, 4000000000u);
  SetSize(nodes, "INBOX", 4000000000LL);
  CalculateTotals(nodes, true, 3);
  EXPECT_EQ(At(nodes, "Archive").TotalSize, 12000000000LL);
  EXPECT_EQ(At(nodes, "Archive").TotalMsgs, 8000000000ull);
  EXPECT_EQ(nodes[0].TotalSize, 16000000000LL);
  EXPECT_EQ(At(nodes, "Archive").Percent, 75);
  EXPECT_EQ(At(nodes, "INBOX").Percent, 25);
  EXPECT_EQ(At(nodes, "Archive/2019").Percent, 25);
  EXPECT_EQ(At(nodes, "Archive/2020").Percent, 75);
  EXPECT_EQ(At(nodes, "Archive").TotalSizeText, SizeFormat::FormatSize(12000000000LL, 3));
}

TEST(MailboxNodes, BlankSeparatorSplitsAtBlanks) {
  // A null QChar behaves like a blank separator. In both cases "Sent Items" becomes the child
  // "Items" of "Sent", and the wire name stays whole.
  for (const QChar separator : {QChar(QLatin1Char(' ')), QChar()}) {
    const auto nodes = Build(Entries({"Sent", "Sent Items"}), separator);
    EXPECT_EQ(Shape(nodes), Lines({"Sent@1", "Sent Items@2"})) << int(separator.unicode());
    EXPECT_EQ(nodes[2].Name, QStringLiteral("Items"));
    EXPECT_EQ(nodes[2].Parent, 1);
    EXPECT_EQ(nodes[2].FullMailboxName, QByteArray("Sent Items"));
    ExpectConsistent(nodes, QLatin1Char(' '));
  }
}

TEST(MailboxNodes, TreeFollowsTheNamesNotTheSortOrder) {
  // Sorted as whole strings "Work 2023" falls between "Work" and "Work/Sub".
  const auto nodes = Build(Entries({"Work", "Work 2023", "Work/Sub"}));
  // The tree is built part by part, so "Work 2023" is a sibling of "Work" and comes after Work's
  // whole subtree.
  EXPECT_EQ(Shape(nodes), Lines({"Work@1", "Work/Sub@2", "Work 2023@1"}));
  EXPECT_EQ(At(nodes, "Work/Sub").Parent, IndexOf(nodes, "Work"));
  EXPECT_EQ(At(nodes, "Work 2023").Parent, 0);
  ExpectConsistent(nodes, QLatin1Char('/'));
}

TEST(MailboxNodes, MissingParentsBecomePlaceholders) {
  struct Row {
    const char* name;
    std::vector<TMailboxEntry> entries;
    QStringList shape;
    QStringList placeholders;
  };
  // Each row lists the entries, the expected shape, and which nodes must be placeholders. In the
  // last row a parent listed after its child fills the place itself, so no placeholder is left.
  const Row rows[] = {
      {"grandchild only", Entries({"A/B/C"}), Lines({"A@1", "A/B@2", "A/B/C@3"}), Lines({"A", "A/B"})},
      {"middle missing", Entries({"A", "A/B/C", "A/D"}), Lines({"A@1", "A/B@2", "A/B/C@3", "A/D@2"}), Lines({"A/B"})},
      {"deep then shallow then deep",
       Entries({"A/B/C", "A/D", "A/B/E/F", "G"}),
       Lines({"A@1", "A/B@2", "A/B/C@3", "A/B/E@3", "A/B/E/F@4", "A/D@2", "G@1"}),
       Lines({"A", "A/B", "A/B/E"})},
      {"parent listed after its child", Entries({"A/B", "A"}), Lines({"A@1", "A/B@2"}), QStringList()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto nodes = Build(row.entries);
    EXPECT_EQ(Shape(nodes), row.shape);
    ExpectConsistent(nodes, QLatin1Char('/'));
    for (std::size_t i = 1; i < nodes.size(); ++i) {
      const bool placeholder = row.placeholders.contains(nodes[i].FullDisplayedName);
      EXPECT_EQ(nodes[i].Virtual, placeholder) << nodes[i].FullDisplayedName.toStdString();
      // A placeholder is virtual, shows image 10, has no wire name and has no messages. Real
      // mailboxes start with image 0.
      EXPECT_EQ(nodes[i].ImageIndex, placeholder ? 10 : 0) << nodes[i].FullDisplayedName.toStdString();
      EXPECT_EQ(nodes[i].FullMailboxName.isEmpty(), placeholder) << nodes[i].FullDisplayedName.toStdString();
      EXPECT_EQ(nodes[i].NumMsgs, 0u);
    }
    // Totalling and icon assignment must not turn a placeholder's image 10 into a size icon.
    CalculateTotals(nodes, true, 3);
    TThresholds thresholds;
    AssignImages(nodes, thresholds);
    ExpectConsistent(nodes, QLatin1Char('/'));
    for (const QString& placeholder : row.placeholders)
      EXPECT_EQ(nodes[static_cast<std::size_t>(IndexOf(nodes, placeholder.toUtf8().constData()))].ImageIndex, 10);
  }
}

TEST(MailboxNodes, DotSeparatedInboxLayout) {
  const auto nodes = Build(
      Entries({"INBOX", "INBOX.Drafts", "INBOX.Sent", "INBOX.Sent.2023", "INBOX.Trash", "INBOX.Sent Items"}),
      QLatin1Char('.'));
  // Under a '.' separator a blank is a plain character, so "Sent Items" is one sibling. It sorts
  // after "Sent" and its child "2023".
  EXPECT_EQ(Shape(nodes), Lines({"INBOX@1", "INBOX.Drafts@2", "INBOX.Sent@2", "INBOX.Sent.2023@3",
                                 "INBOX.Sent Items@2", "INBOX.Trash@2"}));
  EXPECT_EQ(At(nodes, "INBOX").NumChildren, 4);
  EXPECT_EQ(At(nodes, "INBOX.Sent.2023").FullMailboxName, QByteArray("INBOX.Sent.2023"));
  ExpectConsistent(nodes, QLatin1Char('.'));
}

TEST(MailboxNodes, SiblingsSortCaseInsensitivelyWhateverTheListingOrder) {
  std::vector<TMailboxEntry> entries =
      Entries({"trash", "Archive", "INBOX", "drafts", "archive", "INBOX/zeta", "INBOX/Alpha", "Ärger"});
  // The order is case-insensitive, and the accent rules put "Ärger" between "archive" and
  // "drafts". "Archive" stays before "archive" whatever the listing order, so ties are settled the
  // same way every time.
  const QStringList expected = Lines({"Archive@1", "archive@1", "Ärger@1", "drafts@1", "INBOX@1", "INBOX/Alpha@2",
                                      "INBOX/zeta@2", "trash@1"});
  // The fixed seed makes the ten shuffled listings the same on every run.
  std::mt19937 random(7);
  for (int round = 0; round < 10; ++round) {
    std::shuffle(entries.begin(), entries.end(), random);
    EXPECT_EQ(Shape(Build(entries)), expected);
  }
  // The C locale compares without case too, only without the accent rules.
  EXPECT_EQ(Shape(Build(Entries({"trash", "Archive", "INBOX", "archive"}), QLatin1Char('/'), QLocale::c())),
            Lines({"Archive@1", "archive@1", "INBOX@1", "trash@1"}));
}

TEST(MailboxNodes, OddNamesNeverHangAndDuplicatesKeepTheFirst) {
  // Empty names and names made only of separators give no node. Empty parts collapse, so "A//B"
  // becomes A/B and "/C/" becomes C, while each node keeps its original wire name.
  std::vector<TMailboxEntry> entries = Entries({"", "/", "///", "A//B", "/C/", "A"});
  // Duplicates by displayed name keep the first one listed. The second "A" with its flag set and
  // the second "A/B" are dropped.
  entries.push_back({QStringLiteral("A"), QByteArray("second A"), true, false});
  entries.push_back({QStringLiteral("A/B"), QByteArray("second A/B"), false, false});
  const auto nodes = Build(entries);
  EXPECT_EQ(Shape(nodes), Lines({"A@1", "A/B@2", "C@1"}));
  // "A" was listed after "A//B", so A first stood as B's placeholder and was then filled by the
  // real entry.
  EXPECT_EQ(At(nodes, "A").FullMailboxName, QByteArray("A"));
  EXPECT_FALSE(At(nodes, "A").NoInferiors);
  EXPECT_EQ(At(nodes, "A/B").FullMailboxName, QByteArray("A//B"));
  EXPECT_EQ(At(nodes, "C").FullMailboxName, QByteArray("/C/"));
  ExpectConsistent(nodes, QLatin1Char('/'));
}

TEST(MailboxNodes, EmptyListingGivesTheAccountAlone) {
  // An empty listing still produces the account root, which is a leaf. The root is not part of
  // BuildListOfNodes.
  auto nodes = Build({});
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_TRUE(nodes[0].Leaf);
  EXPECT_EQ(nodes[0].NumChildren, 0);
  CalculateTotals(nodes, true, 3);
  AssignImages(nodes, TThresholds());
  EXPECT_EQ(nodes[0].Percent, 100);
  EXPECT_EQ(nodes[0].ImageIndex, 3);
  EXPECT_TRUE(BuildListOfNodes(nodes).empty());

  // A vector without even a root is accepted by both functions and left empty.
  std::vector<TNodeRecord> none;
  CalculateTotals(none, true, 3);
  AssignImages(none, TThresholds());
  EXPECT_TRUE(none.empty());
}

TEST(MailboxNodes, FlagsOfTheListingAreKept) {
  std::vector<TMailboxEntry> entries = Entries({"INBOX", "Notes"});
  entries[1].NoInferiors = true;
  // A virtual entry never says \Noinferiors: there is no mailbox to say it of.
  entries.push_back({QStringLiteral("Inbox"), QByteArray("Inbox"), true, true});
  const auto nodes = Build(entries);
  EXPECT_TRUE(At(nodes, "Notes").NoInferiors);
  EXPECT_TRUE(At(nodes, "Inbox").Virtual);
  EXPECT_FALSE(At(nodes, "Inbox").NoInferiors);
  // A virtual entry from the listing gets the placeholder icon but, unlike a placeholder, keeps
  // its wire name.
  EXPECT_EQ(At(nodes, "Inbox").ImageIndex, 10);
  EXPECT_EQ(At(nodes, "Inbox").FullMailboxName, QByteArray("Inbox"));
}

TEST(MailboxNodes, DeepNamesNeedNoDeepStack) {
  // One name of 3001 parts gives a chain of 3001 nodes below the root, 3002 in all. The size at
  // the bottom must reach the root through every level.
  QString name = QStringLiteral("x");
  for (int i = 0; i < 3000; ++i) name += QStringLiteral("/x");
  std::vector<TMailboxEntry> entries{{name, name.toUtf8(), false, false}};
  auto nodes = Build(entries);
  ASSERT_EQ(nodes.size(), 3002u);
  SetSize(nodes, name.toUtf8().constData(), 7);
  CalculateTotals(nodes, true, 0);
  EXPECT_EQ(nodes[0].TotalSize, 7);
  EXPECT_EQ(nodes[1].TotalSize, 7);
  EXPECT_EQ(nodes.back().Level, 3001);
}

// CalculateTotals rebuilds Index, Parent, NumChildren and Leaf from each node's Level and its
// place in the array. The Parent of 99 on every node and the unset Index of the added node do not
// matter.
TEST(MailboxNodes, TotalsFollowTheLevelsOfAnArrayChangedByHand) {
  auto nodes = Build(Entries({"A", "A/B", "C"}));
  // A mailbox inserted below C after the build, with stale places everywhere.
  TNodeRecord added;
  added.Name = QStringLiteral("D");
  added.Level = 2;
  added.Size = 50;
  added.FullDisplayedName = QStringLiteral("C/D");
  nodes.push_back(added);
  for (TNodeRecord& node : nodes) node.Parent = 99;
  SetSize(nodes, "C", 50);
  CalculateTotals(nodes, true, 0);
  ExpectConsistent(nodes, QLatin1Char('/'));
  // C totals its own 50 and D's 50, so D's share is 50/100 = 50. C stops being a leaf.
  EXPECT_EQ(At(nodes, "C").TotalSize, 100);
  EXPECT_EQ(At(nodes, "C/D").Percent, 50);
  EXPECT_FALSE(At(nodes, "C").Leaf);
}

TEST(MailboxNodes, IconsByThreshold) {
  struct Row {
    const char* name;
    int percent;
    int siblings;  // children of the parent, the node included
    bool allowLowNumChange;
    int image;
  };
  // With Lower 10 and Upper 25, a share above Lower gives image 1 and a share above Upper gives
  // image 2. A share equal to a threshold stays with the lower image. When the low-number rule is
  // on, a node whose parent has fewer than AllowLowNumThr children keeps image 0.
  const Row rows[] = {
      {"below lower", 5, 5, true, 0},
      {"at lower", 10, 5, true, 0},
      {"above lower", 11, 5, true, 1},
      {"at upper", 25, 5, true, 1},
      {"above upper", 26, 5, true, 2},
      {"few siblings stay plain", 90, 3, true, 0},
      {"as many siblings as the threshold", 90, 4, true, 2},
      {"few siblings without the rule", 90, 3, false, 2},
      {"few siblings without the rule, middle", 20, 3, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The root plus row.siblings top-level nodes. Only the first node carries the share under
    // test, and the others have 0.
    std::vector<TNodeRecord> nodes(1);
    nodes[0].NumChildren = row.siblings;
    nodes[0].Virtual = true;
    for (int i = 1; i <= row.siblings; ++i) {
      TNodeRecord node;
      node.Index = i;
      node.Level = 1;
      node.Parent = 0;
      node.Percent = i == 1 ? row.percent : 0;
      nodes.push_back(node);
    }
    TThresholds thresholds;
    thresholds.Lower = 10;
    thresholds.Upper = 25;
    thresholds.AllowLowNumThr = 4;
    thresholds.AllowLowNumChange = row.allowLowNumChange;
    AssignImages(nodes, thresholds);
    EXPECT_EQ(nodes[0].ImageIndex, 3);
    EXPECT_EQ(nodes[1].ImageIndex, row.image);
  }
}

TEST(MailboxNodes, IconsOfABuiltTree) {
  // The root total is 50+150+400+400+0 = 1000, giving A 5 %, B 15 %, C 40 % and D 40 %. The root's
  // five children pass the default rule threshold of 4, but D's two children do not.
  auto nodes = Build(Entries({"A", "B", "C", "D", "D/Big", "D/Small", "E/F"}));
  SetSize(nodes, "A", 50);
  SetSize(nodes, "B", 150);
  SetSize(nodes, "C", 400);
  SetSize(nodes, "D/Big", 300);
  SetSize(nodes, "D/Small", 100);
  CalculateTotals(nodes, true, 3);
  TThresholds thresholds;  // 10 / 25, low-number rule below 4 children
  AssignImages(nodes, thresholds);
  EXPECT_EQ(nodes[0].ImageIndex, 3);
  EXPECT_EQ(At(nodes, "A").ImageIndex, 0);        // 5 %
  EXPECT_EQ(At(nodes, "B").ImageIndex, 1);        // 15 %
  EXPECT_EQ(At(nodes, "C").ImageIndex, 2);        // 40 %
  EXPECT_EQ(At(nodes, "D").ImageIndex, 2);        // 40 %
  EXPECT_EQ(At(nodes, "D/Big").ImageIndex, 0);    // 75 %, but only two children
  EXPECT_EQ(At(nodes, "E").ImageIndex, 10);       // placeholder
  EXPECT_EQ(At(nodes, "E/F").ImageIndex, 0);
  thresholds.AllowLowNumChange = false;
  AssignImages(nodes, thresholds);
  // Without the rule, Big's 300/400 = 75 % gives image 2.
  EXPECT_EQ(At(nodes, "D/Big").ImageIndex, 2);
  EXPECT_EQ(At(nodes, "D/Small").ImageIndex, 1);  // 25 % is not above 25
}

TEST(MailboxNodes, ListOfNodesSortedByOwnSize) {
  // BuildListOfNodes lists every mailbox node by its own size in ascending order, the opposite of
  // LargestFirst. Zero sizes are included and children are not summed into parents: A is 300, not
  // 400.
  auto nodes = Build(Entries({"A", "A/B", "C", "D", "E"}));
  SetSize(nodes, "A", 300);
  SetSize(nodes, "A/B", 100);
  SetSize(nodes, "C", 200);
  SetSize(nodes, "D", 100);
  SetSize(nodes, "E", 0);
  CalculateTotals(nodes, true, 3);
  const auto list = BuildListOfNodes(nodes);
  ASSERT_EQ(list.size(), 5u);
  QStringList names;
  for (const TNodeForList& entry : list)
    names << entry.FullDisplayedName + QLatin1Char('=') + QString::number(entry.Size);
  EXPECT_EQ(names, Lines({"E=0", "A/B=100", "D=100", "C=200", "A=300"}));
}

TEST(MailboxNodes, DumpLine) {
  auto nodes = Build(Entries({"INBOX", "INBOX/Work"}));
  SetSize(nodes, "INBOX", 100, 2);
  SetSize(nodes, "INBOX/Work", 300, 3);
  CalculateTotals(nodes, true, 0);
  AssignImages(nodes, TThresholds());
  // NoInferiors is set after the totals and icons, so it changes only what the dump shows.
  nodes[2].NoInferiors = true;
  // Leaf and Expanded print as YES/NO and NoInferiors as True/False. The root's empty wire name
  // leaves two blanks before "NoInferiors". The root has 0 messages of its own and 5 in total.
  EXPECT_EQ(DumpNodeLine(nodes[0]),
            QStringLiteral("Index: 0 Name: Account: Jane Level: 0 Parent: -1 Leaf: NO Expanded: YES NumChildren: 1 "
                           "ImageIndex: 3 NumMsgs: 0 TotalMsgs: 5 Size: 0 TotalSize: 400 Percent: 100 "
                           "FullDisplayedName: Account: Jane FullMailboxName:  NoInferiors: False"));
  // Work's share is its 300 of INBOX's total of 400.
  EXPECT_EQ(DumpNodeLine(nodes[2]),
            QStringLiteral("Index: 2 Name: Work Level: 2 Parent: 1 Leaf: YES Expanded: NO NumChildren: 0 "
                           "ImageIndex: 0 NumMsgs: 3 TotalMsgs: 3 Size: 300 TotalSize: 300 Percent: 75 "
                           "FullDisplayedName: INBOX/Work FullMailboxName: INBOX/Work NoInferiors: True"));
}

TEST(MailboxTree, PublishReadAndFind) {
  TMailboxTree tree;
  EXPECT_EQ(tree.Count(), 0);
  EXPECT_EQ(tree.FindMailboxByDisplayedName(QStringLiteral("INBOX")), -1);

  // Publish replaces the contents. The resulting order is A(1, placeholder), A/B(2), INBOX(3),
  // INBOX/Work(4), and Count includes the root.
  tree.Publish(Build(Entries({"INBOX", "INBOX/Work", "A/B"})));
  ASSERT_EQ(tree.Count(), 5);
  EXPECT_EQ(tree.FindMailboxByDisplayedName(QStringLiteral("INBOX/Work")), 4);
  EXPECT_EQ(tree.FindMailboxByDisplayedName(QStringLiteral("A")), 1);  // placeholders are found by name
  // Lookup by displayed name is case-sensitive and never returns the root.
  EXPECT_EQ(tree.FindMailboxByDisplayedName(QStringLiteral("inbox")), -1);
  EXPECT_EQ(tree.FindMailboxByDisplayedName(QStringLiteral("Account: Jane")), -1);
  EXPECT_EQ(tree.FindMailboxByDisplayedName(QString()), -1);
  EXPECT_EQ(tree.FindMailboxByFullName(QByteArray("A/B")), 2);
  // A placeholder has no wire name, so it cannot be found by one, and an empty wire name finds
  // nothing.
  EXPECT_EQ(tree.FindMailboxByFullName(QByteArray("A")), -1);
  EXPECT_EQ(tree.FindMailboxByFullName(QByteArray()), -1);

  EXPECT_EQ(tree.Node(3).FullDisplayedName, QStringLiteral("INBOX"));
  // Out-of-range indexes on either side return a record instead of failing: Index 0 for -1 and an
  // empty Name for 5.
  EXPECT_EQ(tree.Node(-1).Index, 0);
  EXPECT_TRUE(tree.Node(5).Name.isEmpty());

  // The arguments are message count, size, highest UID and UID validity, as the reads of node 4
  // below show.
  tree.SetNodeSizes(4, 3, 300, 17, 99);
  tree.SetNodeSizes(3, 1, 100, 5, 98);
  tree.SetNodeSizes(5, 1, 1, 1, 1);  // out of range: ignored
  tree.SetExpanded(3, true);
  // A negative index is ignored as well.
  tree.SetExpanded(-2, true);
  tree.CalculateTotals(true, 0);
  tree.AssignImages(TThresholds());
  const TNodeRecord work = tree.Node(4);
  EXPECT_EQ(work.NumMsgs, 3u);
  EXPECT_EQ(work.Size, 300);
  EXPECT_EQ(work.MaxUid, 17u);
  EXPECT_EQ(work.UidValidity, 99u);
  EXPECT_EQ(work.Percent, 75);
  EXPECT_TRUE(tree.Node(3).Expanded);
  // INBOX totals its own 100 plus Work's 300.
  EXPECT_EQ(tree.Node(3).TotalSize, 400);
  EXPECT_EQ(tree.Node(0).TotalSize, 400);

  const auto list = tree.ListOfNodes();
  // Four mailbox nodes, placeholder A included and the root not. The largest own size, Work's 300,
  // comes last.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list.back().FullDisplayedName, QStringLiteral("INBOX/Work"));
  EXPECT_EQ(tree.Snapshot().size(), 5u);

  // FormatSizes rewrites the size texts with the new decimals count without totalling again.
  tree.FormatSizes(1);
  EXPECT_EQ(tree.Node(4).SizeText, SizeFormat::FormatSize(300, 1));

  tree.Clear();
  EXPECT_EQ(tree.Count(), 0);
  EXPECT_TRUE(tree.Snapshot().empty());
}

TEST(MailboxTree, WritesAndSnapshotsFromTwoThreadsDoNotTear) {
  std::vector<TMailboxEntry> entries;
  for (int i = 0; i < 200; ++i) {
    const QString name = QStringLiteral("Box %1").arg(i);
    entries.push_back({name, name.toUtf8(), false, false});
  }
  TMailboxTree tree;
  tree.Publish(Build(entries));
  const int count = tree.Count();

  std::atomic<bool> done{false};
  // Each write puts four fields from the same round: size round×1000, MaxUid round, UidValidity
  // round+1. A snapshot that mixes rounds within one node breaks these relations.
  std::thread writer([&] {
    for (quint32 round = 1; round <= 50; ++round)
      for (int i = 1; i < count; ++i) tree.SetNodeSizes(i, round, qint64(round) * 1000, round, round + 1);
    done = true;
  });
  int snapshots = 0;
  bool torn = false;
  // The loop takes at least one snapshot even if the writer finishes first. Totalling between
  // snapshots competes with the writes for the tree.
  while (!done || snapshots == 0) {
    for (const TNodeRecord& node : tree.Snapshot())
      if (node.Size != qint64(node.NumMsgs) * 1000 || node.MaxUid != node.NumMsgs ||
          (node.NumMsgs != 0 && node.UidValidity != node.NumMsgs + 1))
        torn = true;
    tree.CalculateTotals(true, 3);
    ++snapshots;
  }
  writer.join();
  EXPECT_FALSE(torn);
  EXPECT_EQ(tree.Node(count - 1).NumMsgs, 50u);
  tree.CalculateTotals(true, 3);
  // After the last round each of the count-1 mailboxes holds 50×1000 = 50000.
  EXPECT_EQ(tree.Node(0).TotalSize, qint64(count - 1) * 50000);
}

TEST(MailboxNodes, TenThousandMailboxesAddUp) {
  std::vector<TMailboxEntry> entries;
  qint64 sum = 0;
  // 100 top-level nodes, each with 10 children of 10 leaves each: 11100 mailbox nodes plus the
  // root.
  for (int top = 0; top < 100; ++top)
    for (int child = 0; child < 10; ++child)
      for (int leaf = 0; leaf < 10; ++leaf) {
        const QString name = QStringLiteral("Top %1/Child %2/Leaf %3").arg(top).arg(child).arg(leaf);
        entries.push_back({name, name.toUtf8(), false, false});
      }
  // The seeded shuffle shows that the shape comes from the names, not from the listing order.
  std::shuffle(entries.begin(), entries.end(), std::mt19937(3));
  auto nodes = Build(entries);
  ASSERT_EQ(nodes.size(), 1u + 100 + 1000 + 10000);
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    // Each node's size is its index, so the root total must equal 1+2+…+11100.
    nodes[i].Size = static_cast<qint64>(i);
    sum += static_cast<qint64>(i);
  }
  CalculateTotals(nodes, true, 3);
  ExpectConsistent(nodes, QLatin1Char('/'));
  EXPECT_EQ(nodes[0].TotalSize, sum);
  EXPECT_EQ(nodes[0].NumChildren, 100);
}

// ---------------------------------------------------------------------------------------
// Changes of the mailbox set in place

namespace {

// The base tree of the change tests, with a size on every real mailbox.
std::vector<TNodeRecord> ChangeBase(QChar separator = QLatin1Char('/')) {
  // With '.', each '/' in the names below is replaced, so both separators give the same tree.
  const bool dot = separator == QLatin1Char('.');
  std::vector<TMailboxEntry> entries;
  for (const char* name : {"INBOX", "Archive", "Archive/Work", "Work", "Work/2008", "Work/2008/Q1", "Workshop", "Trash"}) {
    QString shown = QString::fromUtf8(name);
    if (dot) shown.replace(u'/', u'.');
    entries.push_back({shown, shown.toUtf8(), false, false});
  }
  auto nodes = Build(entries, separator);
  // Sizes double along the array from 100, so every node's size is distinct and any total is a
  // unique sum that points at the nodes it includes.
  qint64 size = 100;
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    nodes[i].Size = size;
    nodes[i].NumMsgs = 1;
    size *= 2;
  }
  CalculateTotals(nodes, true, 0);
  return nodes;
}

TNodeRecord NewNode(const QString& full, QChar separator) {
  TNodeRecord node;
  node.FullMailboxName = full.toUtf8();
  // section(separator, -1) yields the last part: "Work/2008/Q2" gives "Q2". Level, Parent and
  // Index are left for InsertMailboxNode to set.
  node.Name = full.section(separator, -1);
  node.FullDisplayedName = full;
  return node;
}

}  // namespace

TEST(MailboxNodes, AnInsertedMailboxStandsWhereABuildPutsIt) {
  // Each case names a new mailbox and the node it goes under, and its comment says where the new
  // node lands among its siblings.
  const struct {
    const char* full;
    const char* parent;  // nullptr: the account root
  } cases[] = {
      {"Aardvark", nullptr},      // first of all
      {"Sent", nullptr},          // between siblings
      {"Vacation", nullptr},      // before Work, whose children stay Work's
      {"zeta", nullptr},          // after the last subtree
      {"work2", nullptr},         // case-insensitive: after Work and its subtree
      {"Work/0001", "Work"},      // before a sibling with children
      {"Work/2009", "Work"},      // after a subtree, at the end of the parent's
      {"Trash/Old", "Trash"},     // below a leaf, which gets children
      {"Work/2008/Q2", "Work/2008"},
  };
  for (const QChar separator : {QLatin1Char('/'), QLatin1Char('.')}) {
    for (const auto& c : cases) {
      QString full = QString::fromUtf8(c.full), parentName = QString::fromUtf8(c.parent ? c.parent : "");
      if (separator == QLatin1Char('.')) {
        full.replace(u'/', u'.');
        parentName.replace(u'/', u'.');
      }
      auto nodes = ChangeBase(separator);
      const int parent = c.parent ? IndexOf(nodes, parentName.toUtf8().constData()) : 0;
      ASSERT_GE(parent, 0) << c.full;
      const std::vector<TNodeRecord> before = nodes;
      // The returned index is where the node was placed. A rebuild of the old names plus the new
      // one must give the same shape.
      const int at = InsertMailboxNode(nodes, parent, NewNode(full, separator), English());
      ASSERT_GT(at, 0) << c.full;

      std::vector<TMailboxEntry> entries;
      for (std::size_t i = 1; i < before.size(); ++i)
        entries.push_back({before[i].FullDisplayedName, before[i].FullMailboxName, false, false});
      entries.push_back({full, full.toUtf8(), false, false});
      EXPECT_EQ(Shape(nodes), Shape(Build(entries, separator))) << c.full;
      ExpectConsistent(nodes, separator);
      const TNodeRecord& added = nodes[static_cast<std::size_t>(at)];
      EXPECT_EQ(added.FullMailboxName, full.toUtf8());
      EXPECT_EQ(added.Parent, parent);
      EXPECT_TRUE(added.Leaf);
      EXPECT_EQ(added.SizeText, QStringLiteral("0"));
      EXPECT_EQ(added.Size, 0);
      // Inserting expands the parent, so the new node is visible.
      EXPECT_TRUE(nodes[static_cast<std::size_t>(parent)].Expanded);
      // Every other node kept its figures, one place further on from the new one.
      for (std::size_t i = 1; i < before.size(); ++i) {
        // Nodes before the insertion point keep their index, and those at or after it move up by
        // one.
        const std::size_t now = i < static_cast<std::size_t>(at) ? i : i + 1;
        EXPECT_EQ(nodes[now].FullMailboxName, before[i].FullMailboxName) << c.full;
        EXPECT_EQ(nodes[now].Size, before[i].Size) << c.full;
      }
    }
  }
  auto nodes = ChangeBase();
  // A parent index past the end or negative is refused with -1.
  EXPECT_EQ(InsertMailboxNode(nodes, static_cast<int>(nodes.size()), NewNode(QStringLiteral("x"), u'/')), -1);
  EXPECT_EQ(InsertMailboxNode(nodes, -1, NewNode(QStringLiteral("x"), u'/')), -1);
}

TEST(MailboxNodes, ADeletedLeafLeavesAndTakesItsSizeOutOfTheTotalsAbove) {
  for (const char* name : {"Work/2008/Q1", "Archive/Work", "Trash", "INBOX", "Workshop"}) {
    auto nodes = ChangeBase();
    const int index = IndexOf(nodes, name);
    ASSERT_GT(index, 0);
    std::vector<TMailboxEntry> kept;
    for (std::size_t i = 1; i < nodes.size(); ++i)
      if (static_cast<int>(i) != index) kept.push_back({nodes[i].FullDisplayedName, nodes[i].FullMailboxName, false, false});
    // Removing a leaf returns 1, the number of nodes taken out. Removing Archive/Work also makes
    // Archive a leaf again.
    EXPECT_EQ(RemoveMailboxNode(nodes, index), 1) << name;
    EXPECT_EQ(Shape(nodes), Shape(Build(kept))) << name;
    ExpectConsistent(nodes, QLatin1Char('/'));
    // The totals are what a count of the tree as it is now gives.
    std::vector<TNodeRecord> recounted = nodes;
    CalculateTotals(recounted, true, 0);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      EXPECT_EQ(nodes[i].TotalSize, recounted[i].TotalSize) << name << " at " << i;
      EXPECT_EQ(nodes[i].TotalMsgs, recounted[i].TotalMsgs) << name << " at " << i;
    }
  }
}

TEST(MailboxNodes, ADeletedMailboxWithChildrenStaysAsTheirPlaceholder) {
  auto nodes = ChangeBase();
  const int work = IndexOf(nodes, "Work");
  const qint64 own = nodes[static_cast<std::size_t>(work)].Size;
  const qint64 rootTotal = nodes[0].TotalSize;
  const std::size_t count = nodes.size();
  // A mailbox with children is not removed: it returns 0 and stays in place as a placeholder for
  // them. Its own size leaves the ancestors' totals.
  EXPECT_EQ(RemoveMailboxNode(nodes, work), 0);
  ASSERT_EQ(nodes.size(), count);
  const TNodeRecord& placeholder = nodes[static_cast<std::size_t>(work)];
  EXPECT_TRUE(placeholder.Virtual);
  EXPECT_TRUE(placeholder.FullMailboxName.isEmpty());
  EXPECT_EQ(placeholder.Size, 0);
  EXPECT_EQ(nodes[0].TotalSize, rootTotal - own);
  EXPECT_EQ(At(nodes, "Work/2008").Parent, work);
  ExpectConsistent(nodes, QLatin1Char('/'));
  // Neither a placeholder nor the root nor a place outside is a mailbox to remove.
  EXPECT_EQ(RemoveMailboxNode(nodes, work), -1);
  EXPECT_EQ(RemoveMailboxNode(nodes, 0), -1);
  EXPECT_EQ(RemoveMailboxNode(nodes, static_cast<int>(nodes.size())), -1);
  EXPECT_EQ(nodes.size(), count);
}

TEST(MailboxNodes, ARenameTakesTheMailboxesBelowAlongAndNoOthers) {
  for (const QChar separator : {QLatin1Char('/'), QLatin1Char('.')}) {
    const auto name = [&](const char* path) {
      QString text = QString::fromUtf8(path);
      if (separator == QLatin1Char('.')) text.replace(u'/', u'.');
      return text;
    };
    auto nodes = ChangeBase(separator);
    const int work = IndexOf(nodes, name("Work").toUtf8().constData());
    const char sep = separator.toLatin1();
    // The result, 2, is the number of nodes below Work that are renamed with it: Work/2008 and
    // Work/2008/Q1.
    EXPECT_EQ(RenameMailboxNode(nodes, work, QStringLiteral("Projects"), "Projects", QStringLiteral("Projects"), sep), 2);
    const struct {
      const char* before;
      const char* after;
    } expected[] = {
        {"Work", "Projects"}, {"Work/2008", "Projects/2008"}, {"Work/2008/Q1", "Projects/2008/Q1"},
        {"Archive/Work", "Archive/Work"}, {"Workshop", "Workshop"}, {"INBOX", "INBOX"},
    };
    for (const auto& e : expected) {
      const int at = IndexOf(nodes, name(e.after).toUtf8().constData());
      ASSERT_GT(at, 0) << e.after;
      EXPECT_EQ(nodes[static_cast<std::size_t>(at)].FullMailboxName, name(e.after).toUtf8()) << e.before;
    }
    EXPECT_EQ(IndexOf(nodes, name("Work/2008").toUtf8().constData()), -1);
    // The renamed node stays at its index; it is not re-sorted among its siblings.
    EXPECT_EQ(nodes[static_cast<std::size_t>(work)].Name, QStringLiteral("Projects"));
    ExpectConsistent(nodes, separator);
  }
  auto nodes = ChangeBase();
  // The root cannot be renamed.
  EXPECT_EQ(RenameMailboxNode(nodes, 0, QStringLiteral("x"), "x", QStringLiteral("x"), '/'), -1);
}

TEST(MailboxNodes, TheLastPartOfANameAndItsReplacement) {
  const struct {
    const char* full;
    char separator;
    const char* last;
    const char* replaced;  // with "New"
  } cases[] = {
      {"Work/2008", '/', "2008", "Work/New"},
      {"INBOX.Sent.2023", '.', "2023", "INBOX.Sent.New"},
      {"Top", '/', "Top", "New"},
      {"a.b/c", '/', "c", "a.b/New"},  // a dot is a plain character under "/"
      {"plain name", 0, "plain name", "New"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LastNamePart(c.full, c.separator), QByteArray(c.last)) << c.full;
    EXPECT_EQ(ReplaceLastNamePart(QByteArray(c.full), c.separator, "New"), QByteArray(c.replaced)) << c.full;
  }
  EXPECT_EQ(ReplaceLastNamePart(QStringLiteral("Work/2008"), QLatin1Char('/'), QStringLiteral("Neu")),
            QStringLiteral("Work/Neu"));
}

TEST(MailboxTree, TheLockedChangesAreTheNodeFunctions) {
  TMailboxTree tree;
  tree.Publish(ChangeBase());
  const int count = tree.Count();
  // The tree's methods give the same results as the node functions. A leaf's rename returns 0
  // because nothing below it is renamed, and its removal returns 1.
  const int at = tree.InsertMailbox(0, NewNode(QStringLiteral("Sent"), u'/'));
  EXPECT_EQ(tree.Node(at).FullMailboxName, QByteArray("Sent"));
  EXPECT_EQ(tree.Count(), count + 1);
  EXPECT_EQ(tree.RenameMailbox(tree.FindMailboxByFullName("Sent"), QStringLiteral("Outbox"), "Outbox",
                               QStringLiteral("Outbox"), '/'),
            0);
  EXPECT_EQ(tree.RemoveMailbox(tree.FindMailboxByFullName("Outbox")), 1);
  EXPECT_EQ(tree.Count(), count);
  EXPECT_EQ(tree.FindMailboxByFullName("Outbox"), -1);
}

TEST(MatchNodes, ANewTreeFindsEachOldNodeByItsMailboxName) {
  // "Archive" is new and sorts first, so the nodes before "Old" move down; "Old" went
  // away; the placeholder "Lists" is known by its displayed name.
  const std::vector<TNodeRecord> before = Build(Entries({"INBOX", "Lists/qt", "Old", "Work", "Work/2025"}));
  const std::vector<TNodeRecord> after = Build(Entries({"Archive", "INBOX", "Lists/qt", "Work", "Work/2025"}));
  // The result has one entry per old node: the new index of the same mailbox, or -1 if it is gone.
  // The root maps to 0.
  const std::vector<int> moved = MatchNodes(before, after);
  ASSERT_EQ(moved.size(), before.size());
  EXPECT_EQ(moved[0], 0);
  for (size_t i = 1; i < before.size(); ++i) {
    const TNodeRecord& old = before[i];
    if (old.FullDisplayedName == u"Old") {
      EXPECT_EQ(moved[i], -1);
      continue;
    }
    ASSERT_GE(moved[i], 1) << old.FullDisplayedName.toStdString();
    const TNodeRecord& now = after[static_cast<size_t>(moved[i])];
    EXPECT_EQ(now.FullDisplayedName, old.FullDisplayedName);
  }
  // The new "Archive" sorts first, so INBOX moves one place down.
  EXPECT_EQ(moved[static_cast<size_t>(IndexOf(before, "INBOX"))], IndexOf(before, "INBOX") + 1);
  EXPECT_TRUE(At(after, "Lists").Virtual);
  // The placeholder "Lists" has no wire name, yet it is still matched through its displayed name.
  EXPECT_EQ(moved[static_cast<size_t>(IndexOf(before, "Lists"))], IndexOf(after, "Lists"));
  // An empty old tree gives an empty map.
  EXPECT_TRUE(MatchNodes({}, after).empty());
}
