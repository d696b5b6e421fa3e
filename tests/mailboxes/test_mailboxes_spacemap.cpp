// The space map: the squarified layout of the tree (areas by bytes, nesting, what gets
// no tile), the tile under a point, and the map as SVG.

#include "mailboxes/Nodes.h"
#include "mailboxes/SpaceMap.h"
#include "util/SizeFormat.h"

#include "support/QtPrinters.h"

#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>

using SpaceMap::TTile;

// Rectangles in failure messages: where a tile went.
static std::ostream& operator<<(std::ostream& os, const QRectF& r) {
  // Builds small accounts with BuildNodes and CalculateTotals, lays them out with
  // SpaceMap::Layout, and checks the tiles against rules that hold for any tree. Exact cases cover
  // aspect, order, tiny areas and empty input. CheckLayout holds the shared rules: whole tiles and
  // own-messages parts are indexed by node, each divided tile must be filled by its parts in
  // proportion to their bytes, and no two parts may overlap. TileAt is tried on points taken from
  // a real layout. ToSvg is tested by parsing its output as XML and reading back fills, titles and
  // labels.
  return os << '(' << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height() << ')';
}

namespace {

struct TBox {
  const char* Name;  ///< '/'-separated displayed name
  // Bytes of the mailbox's own messages; the totals used by the layout come from CalculateTotals.
  qint64 Size;
};

// An account of the given mailboxes and own sizes, totalled as the size check totals it.
std::vector<TNodeRecord> Account(std::initializer_list<TBox> boxes) {
  std::vector<TMailboxEntry> entries;
  // Each box becomes an entry whose displayed and raw names are both the given name; the two false
  // flags are passed as they stand.
  for (const TBox& box : boxes) entries.push_back({QString::fromUtf8(box.Name), QByteArray(box.Name), false, false});
  // Node 0 is the account root, displayed as "Account: Jane" in the expected names below.
  std::vector<TNodeRecord> nodes = BuildNodes(QStringLiteral("Jane"), entries, QLatin1Char('/'), QLocale::c());
  // Sizes are matched by full displayed name, so a parent made only by a path keeps the size
  // BuildNodes gave it.
  for (const TBox& box : boxes)
    for (TNodeRecord& node : nodes)
      if (node.FullDisplayedName == QString::fromUtf8(box.Name)) node.Size = box.Size;
  CalculateTotals(nodes, true, 3);
  return nodes;
}

// Returns the node's Index, which the tests also use as its position in the vector. It returns -1
// and records a failure when no node has that name.
int NodeNamed(const std::vector<TNodeRecord>& nodes, const char* name) {
  for (const TNodeRecord& node : nodes)
    if (node.FullDisplayedName == QString::fromUtf8(name)) return node.Index;
  ADD_FAILURE() << "no mailbox " << name;
  return -1;
}

double Area(const QRectF& r) { return r.width() * r.height(); }

bool Inside(const QRectF& inner, const QRectF& outer) {
  // Absorbs rounding in the layout arithmetic, so a tile lying exactly on an edge still counts as
  // inside.
  constexpr double slack = 1e-9;
  return inner.left() >= outer.left() - slack && inner.top() >= outer.top() - slack &&
         inner.right() <= outer.right() + slack && inner.bottom() <= outer.bottom() + slack;
}

// 1 for a square, and larger the more elongated the rectangle, whichever side is longer; 200 by 50
// gives 4.
double Aspect(const QRectF& r) { return std::max(r.width() / r.height(), r.height() / r.width()); }

// Everything a layout of the subtree of `root` must hold, whatever the tree: only
// mailboxes with bytes have tiles, each at most once; a tile big enough to divide is
// shared by its own messages and its children with bytes, each part inside its inner
// rectangle, in area proportional to bytes, and the parts fill it without overlapping.
void CheckLayout(const std::vector<TNodeRecord>& nodes, int root, const QRectF& area,
                 const std::vector<TTile>& tiles, double minSide = 3.0) {
  // Kept apart because a node with both own messages and children has two tiles with the same
  // Node.
  std::map<int, const TTile*> whole;  // node -> its tile
  std::map<int, const TTile*> own;    // node -> its own messages part
  for (const TTile& tile : tiles) {
    const TNodeRecord& node = nodes[static_cast<std::size_t>(tile.Node)];
    EXPECT_TRUE(Inside(tile.Rect, area)) << tile.Rect;
    // An own-messages part needs own bytes; a whole tile needs bytes somewhere in its subtree.
    EXPECT_GT(tile.OwnMessages ? node.Size : node.TotalSize, 0) << node.FullDisplayedName.toStdString();
    auto& index = tile.OwnMessages ? own : whole;
    // emplace reports false when the node already has a tile of that kind.
    EXPECT_TRUE(index.emplace(tile.Node, &tile).second) << "twice: " << node.FullDisplayedName.toStdString();
  }
  ASSERT_TRUE(whole.contains(root));
  // The root tile is the whole area at depth 0, so every other depth counts levels below it.
  EXPECT_EQ(whole[root]->Rect, area);
  EXPECT_EQ(whole[root]->Depth, 0);

  for (const auto& [index, tile] : whole) {
    const TNodeRecord& node = nodes[static_cast<std::size_t>(index)];
    std::vector<std::pair<const TTile*, qint64>> parts;  // the pieces of this tile and their bytes
    // The children's whole tiles, each weighted by its subtree bytes.
    for (const auto& [child, childTile] : whole)
      if (nodes[static_cast<std::size_t>(child)].Parent == index) parts.emplace_back(childTile, nodes[static_cast<std::size_t>(child)].TotalSize);
    if (own.contains(index)) parts.emplace_back(own[index], node.Size);

    const bool hasChildrenWithBytes = std::any_of(nodes.begin(), nodes.end(), [&](const TNodeRecord& n) {
      return n.Parent == index && n.TotalSize > 0;
    });
    // Divided only when there are children with bytes and both sides reach minSide. A leaf with
    // own bytes is not split into a lone own part.
    const bool divided = hasChildrenWithBytes && tile->Rect.width() >= minSide && tile->Rect.height() >= minSide;
    if (!divided) {
      EXPECT_TRUE(parts.empty()) << node.FullDisplayedName.toStdString() << " is divided in " << tile->Rect;
      continue;
    }
    // Within a divided tile, the own part exists exactly when the node holds messages of its own:
    // Archive with 0 gets none, INBOX with 1000 gets one.
    EXPECT_EQ(own.contains(index), node.Size > 0) << node.FullDisplayedName.toStdString();
    const QRectF inner = SpaceMap::Inner(tile->Rect);
    // The nesting shows: a margin of the parent on every side of its children.
    if (tile->Rect.width() >= 8 && tile->Rect.height() >= 8) {
      // Checked only when both sides reach 8; smaller tiles may leave no visible margin.
      EXPECT_GT(inner.left(), tile->Rect.left());
      EXPECT_GT(inner.top(), tile->Rect.top());
      EXPECT_LT(inner.right(), tile->Rect.right());
      EXPECT_LT(inner.bottom(), tile->Rect.bottom());
    }
    qint64 bytes = 0;
    double covered = 0;
    for (const auto& [part, partBytes] : parts) {
      bytes += partBytes;
      covered += Area(part->Rect);
      EXPECT_EQ(part->Depth, tile->Depth + 1);
      EXPECT_TRUE(Inside(part->Rect, inner)) << part->Rect << " in " << inner;
    }
    // For INBOX in the nested case, the parts are 1000 own, 2500 and 1024, which must sum to its
    // total of 4524.
    EXPECT_EQ(bytes, node.TotalSize) << node.FullDisplayedName.toStdString() << ": a child with bytes got no tile";
    // Relative tolerance; together with the overlap check below, this means the parts tile the
    // inner rectangle.
    EXPECT_NEAR(covered, Area(inner), Area(inner) * 1e-6) << node.FullDisplayedName.toStdString();
    // Archive/2023 holds 500,000 of the 1,000,000 bytes under Archive, so it must take half of the
    // inner area.
    for (const auto& [part, partBytes] : parts)
      EXPECT_NEAR(Area(part->Rect) / Area(inner), double(partBytes) / double(bytes), double(partBytes) / double(bytes) * 1e-6)
          << nodes[static_cast<std::size_t>(part->Node)].FullDisplayedName.toStdString();
    // Parts may share edges; only an intersection with area above 1e-9 fails.
    for (std::size_t a = 0; a < parts.size(); ++a)
      for (std::size_t b = a + 1; b < parts.size(); ++b)
        EXPECT_LE(Area(parts[a].first->Rect.intersected(parts[b].first->Rect)), 1e-9)
            << parts[a].first->Rect << " overlaps " << parts[b].first->Rect;
  }
  // A mailbox with bytes whose parent was divided has its tile.
  for (const auto& [index, tile] : whole) {
    // Tiles too small to divide, or with an empty inner rectangle, are not expected to hold their
    // children.
    if (tile->Rect.width() < minSide || tile->Rect.height() < minSide || SpaceMap::Inner(tile->Rect).isEmpty()) continue;
    for (const TNodeRecord& n : nodes)
      if (n.Parent == index && n.TotalSize > 0) {
        EXPECT_TRUE(whole.contains(n.Index)) << n.FullDisplayedName.toStdString();
      }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Layout

TEST(SpaceMapLayout, KeepsItsPromisesForEveryShapeOfTree) {
  struct Case {
    const char* Label;
    std::vector<TNodeRecord> Nodes;
    const char* Root;  ///< nullptr: the account
    QRectF Area;
  };
  // The cases cover offset areas, zero-byte parents with children, very flat and very tall areas,
  // a chain five deep, a zoomed subtree, and sizes nine orders of magnitude apart. All of them go
  // through the same rules.
  const std::vector<Case> cases = {
      {"flat", Account({{"INBOX", 100}, {"Sent", 300}, {"Trash", 600}}), nullptr, QRectF(0, 0, 400, 300)},
      {"nested with own messages",
       Account({{"INBOX", 1000}, {"INBOX/Work", 2500}, {"INBOX/Sent", 1024}, {"Archive", 0}, {"Archive/2020", 50'000},
                {"Archive/2021", 150'000}, {"Archive/2022", 300'000}, {"Archive/2023", 500'000}, {"Ghost/Child", 10}}),
       nullptr, QRectF(10, 20, 800, 600)},
      {"empty mailboxes and empty subtrees",
       Account({{"Empty", 0}, {"Empty/Sub", 0}, {"Full", 5000}, {"Full/Nothing", 0}, {"Other", 700}, {"Other/Too", 0}}),
       nullptr, QRectF(0, 0, 300, 300)},
      {"a wide strip", Account({{"A", 5}, {"B", 4}, {"C", 3}, {"C/D", 9}, {"C/E", 1}}), nullptr, QRectF(0, 0, 1000, 50)},
      {"a tall strip", Account({{"A", 5}, {"B", 4}, {"C", 3}, {"C/D", 9}, {"C/E", 1}}), nullptr, QRectF(0, 0, 40, 900)},
      {"a deep chain", Account({{"A", 1}, {"A/B", 2}, {"A/B/C", 3}, {"A/B/C/D", 4}, {"A/B/C/D/E", 5}}), nullptr,
       QRectF(0, 0, 500, 500)},
      {"zoomed into a mailbox",
       Account({{"INBOX", 10}, {"Archive", 40}, {"Archive/2020", 50}, {"Archive/2021", 0}, {"Archive/2021/Q1", 30},
                {"Archive/2022", 20}, {"Later", 99}}),
       "Archive", QRectF(0, 0, 640, 480)},
      {"sizes far apart", Account({{"Big", 1'000'000'000}, {"Small", 1}, {"Small/Tiny", 1}, {"Mid", 5'000'000}}), nullptr,
       QRectF(0, 0, 800, 600)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    // Zooming passes the chosen mailbox's index as the root; its tile must then fill the whole
    // area.
    const int root = c.Root ? NodeNamed(c.Nodes, c.Root) : 0;
    const std::vector<TTile> tiles = SpaceMap::Layout(c.Nodes, root, c.Area);
    CheckLayout(c.Nodes, root, c.Area, tiles);
    for (const TTile& tile : tiles) {
      // Only the subtree shown, and never a node without bytes.
      int up = tile.Node;
      while (up > root) up = c.Nodes[static_cast<std::size_t>(up)].Parent;
      // The walk relies on each Parent index being lower than its child's. A tile outside the
      // subtree then stops at an index below root and fails.
      EXPECT_EQ(up, root) << c.Nodes[static_cast<std::size_t>(tile.Node)].FullDisplayedName.toStdString();
    }
  }
}

TEST(SpaceMapLayout, NamesEveryMailboxWithBytesAndNoEmptyOne) {
  const auto nodes = Account({{"INBOX", 1000}, {"INBOX/Work", 2500}, {"Empty", 0}, {"Empty/Sub", 0},
                              {"Archive", 0}, {"Archive/2020", 5000}, {"Archive/Old", 0}});
  QStringList shown;
  for (const TTile& tile : SpaceMap::Layout(nodes, 0, QRectF(0, 0, 800, 600)))
    shown << nodes[static_cast<std::size_t>(tile.Node)].FullDisplayedName + (tile.OwnMessages ? QStringLiteral(" (own)") : QString());
  // Sorted because only which tiles exist matters here, not the order they were placed in.
  shown.sort();
  // Archive has no own bytes and so no " (own)" entry. Empty, Empty/Sub and Archive/Old have no
  // bytes and no tile at all.
  EXPECT_EQ(shown, QStringList({QStringLiteral("Account: Jane"), QStringLiteral("Archive"), QStringLiteral("Archive/2020"), QStringLiteral("INBOX"),
                                QStringLiteral("INBOX (own)"), QStringLiteral("INBOX/Work")}));
}

TEST(SpaceMapLayout, SquarifiedTilesStayCloseToSquares) {
  struct Case {
    const char* Label;
    std::vector<qint64> Sizes;
    QRectF Area;
    double WorstAspect;
  };
  const std::vector<Case> cases = {
      {"ten equal in a square", std::vector<qint64>(10, 1000), QRectF(0, 0, 600, 600), 3.0},
      {"a hundred equal in a square", std::vector<qint64>(100, 1000), QRectF(0, 0, 600, 600), 3.0},
      {"ten equal in a wide area", std::vector<qint64>(10, 1000), QRectF(0, 0, 1600, 400), 3.0},
      {"the paper's example", {6, 6, 4, 3, 2, 2, 1}, QRectF(0, 0, 600, 400), 3.0},
      {"falling sizes", {900, 700, 500, 400, 300, 200, 150, 100, 80, 60, 50, 40}, QRectF(0, 0, 800, 600), 4.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    std::vector<TBox> boxes;
    std::vector<QByteArray> names;
    // Names run Box 0, Box 1 and onward, all directly under the account.
    for (std::size_t i = 0; i < c.Sizes.size(); ++i) names.push_back("Box " + QByteArray::number(qulonglong(i)));
    std::vector<TMailboxEntry> entries;
    for (const QByteArray& name : names) entries.push_back({QString::fromLatin1(name), name, false, false});
    std::vector<TNodeRecord> nodes = BuildNodes(QStringLiteral("Jane"), entries, QLatin1Char('/'), QLocale::c());
    for (std::size_t i = 0; i < c.Sizes.size(); ++i) nodes[static_cast<std::size_t>(NodeNamed(nodes, names[i].constData()))].Size = c.Sizes[i];
    CalculateTotals(nodes, true, 3);

    const std::vector<TTile> tiles = SpaceMap::Layout(nodes, 0, c.Area);
    // One tile for the root plus one per box; boxes have no children, so none is divided and none
    // gets an own part.
    ASSERT_EQ(tiles.size(), c.Sizes.size() + 1);
    // Only depth-1 tiles are measured, because the root keeps the area's shape; 1 is the best
    // aspect possible.
    double worst = 1;
    for (const TTile& tile : tiles)
      if (tile.Depth == 1) worst = std::max(worst, Aspect(tile.Rect));
    EXPECT_LE(worst, c.WorstAspect);
  }
}

TEST(SpaceMapLayout, TheOrderIsStable) {
  // Tiles in the order they are placed, by name: what a user sees move when it changes.
  const auto order = [](const std::vector<TNodeRecord>& nodes, const std::vector<TTile>& tiles) {
    QStringList names;
    for (const TTile& tile : tiles) names << nodes[static_cast<std::size_t>(tile.Node)].FullDisplayedName;
    return names;
  };
  const QRectF area(0, 0, 640, 480);
  const auto nodes = Account({{"Zeta", 100}, {"Alpha", 100}, {"Mid", 100}, {"Mid/Sub", 40}, {"Small", 50}});
  // Mid totals 140 with its Sub, so it comes first, followed by its own 100 before Sub's 40. Alpha
  // and Zeta tie at 100, and Small's 50 is last.
  const std::vector<TTile> first = SpaceMap::Layout(nodes, 0, area);
  // Largest first; equal sizes keep the tree's order (its sorted names), never swap.
  EXPECT_EQ(order(nodes, first), QStringList({QStringLiteral("Account: Jane"), QStringLiteral("Mid"), QStringLiteral("Mid"),
                                              QStringLiteral("Mid/Sub"), QStringLiteral("Alpha"), QStringLiteral("Zeta"),
                                              QStringLiteral("Small")}));
  // The same tree gives the same map, tile for tile.
  const std::vector<TTile> again = SpaceMap::Layout(nodes, 0, area);
  ASSERT_EQ(again.size(), first.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(again[i].Node, first[i].Node);
    EXPECT_EQ(again[i].Rect, first[i].Rect);
    EXPECT_EQ(again[i].OwnMessages, first[i].OwnMessages);
  }
  // A mailbox that grows without passing another keeps every tile in its place in the order.
  const auto grown = Account({{"Zeta", 100}, {"Alpha", 100}, {"Mid", 100}, {"Mid/Sub", 40}, {"Small", 90}});
  // Small grows from 50 to 90 but stays below 100, so no tile changes place in the order.
  EXPECT_EQ(order(grown, SpaceMap::Layout(grown, 0, area)), order(nodes, first));
}

TEST(SpaceMapLayout, SmallTilesAreNotDivided) {
  const auto nodes = Account({{"A", 100}, {"A/B", 100}, {"A/B/C", 100}});
  // minSide above the area: the root alone.
  EXPECT_EQ(SpaceMap::Layout(nodes, 0, QRectF(0, 0, 100, 100), 200).size(), 1u);
  // Tiny but divisible: every level still there, inside its parent.
  const std::vector<TTile> tiles = SpaceMap::Layout(nodes, 0, QRectF(0, 0, 40, 40), 1.0);
  CheckLayout(nodes, 0, QRectF(0, 0, 40, 40), tiles, 1.0);
  // Depth 3 is A/B/C (root 0, A 1, A/B 2), so even the 40 by 40 area reaches the deepest mailbox.
  EXPECT_TRUE(std::any_of(tiles.begin(), tiles.end(), [](const TTile& t) { return t.Depth == 3; }));
}

TEST(SpaceMapLayout, NothingToShowGivesNoTiles) {
  const auto sized = Account({{"INBOX", 100}});
  const auto empty = Account({{"INBOX", 0}, {"Sent", 0}});
  struct Case {
    const char* Label;
    const std::vector<TNodeRecord>* Nodes;
    int Root;
    QRectF Area;
  };
  const std::vector<TNodeRecord> none;
  // sized has two nodes, the root and INBOX, so 2 is one past the end; a zero width leaves no area
  // to fill.
  const Case cases[] = {
      {"an account without bytes", &empty, 0, QRectF(0, 0, 100, 100)},
      {"a root past the end", &sized, 2, QRectF(0, 0, 100, 100)},
      {"a negative root", &sized, -1, QRectF(0, 0, 100, 100)},
      {"no nodes", &none, 0, QRectF(0, 0, 100, 100)},
      {"no area", &sized, 0, QRectF(0, 0, 0, 100)},
  };
  for (const Case& c : cases) EXPECT_TRUE(SpaceMap::Layout(*c.Nodes, c.Root, c.Area).empty()) << c.Label;
}

// ---------------------------------------------------------------------------------------
// Finding a tile

TEST(SpaceMapTileAt, FindsTheDeepestTileUnderThePoint) {
  const auto nodes = Account({{"INBOX", 1000}, {"INBOX/Work", 2000}, {"INBOX/Work/Old", 3000}, {"Sent", 4000}});
  const QRectF area(0, 0, 800, 600);
  const std::vector<TTile> tiles = SpaceMap::Layout(nodes, 0, area);
  // Returns a copy of the tile whose kind, whole or own part, matches the request, or a default
  // TTile after a recorded failure.
  const auto tileOf = [&](const char* name, bool own = false) {
    const int node = NodeNamed(nodes, name);
    for (const TTile& tile : tiles)
      if (tile.Node == node && tile.OwnMessages == own) return tile;
    ADD_FAILURE() << "no tile for " << name;
    return TTile();
  };
  const TTile work = tileOf("INBOX/Work");
  struct Case {
    const char* Label;
    QPointF Point;
    int Node;  ///< -1: none
    bool Own;
  };
  // Two pixels below Work's top edge lies above its children, so Work itself is found. Half a
  // pixel inside the area's corner is the root's margin. The far corner is outside, because a
  // tile's right and bottom edges are not part of it.
  const Case cases[] = {
      {"inside a leaf nested twice", tileOf("INBOX/Work/Old").Rect.center(), NodeNamed(nodes, "INBOX/Work/Old"), false},
      {"in a parent's caption row", QPointF(work.Rect.center().x(), work.Rect.top() + 2), NodeNamed(nodes, "INBOX/Work"), false},
      {"on a parent's own messages", tileOf("INBOX", true).Rect.center(), NodeNamed(nodes, "INBOX"), true},
      {"in the root's margin", QPointF(area.left() + 0.5, area.bottom() - 0.5), 0, false},
      {"outside the map", QPointF(-1, 10), -1, false},
      {"on the far edge", area.bottomRight(), -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    const TTile* found = SpaceMap::TileAt(tiles, c.Point);
    if (c.Node < 0) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Node, c.Node);
    EXPECT_EQ(found->OwnMessages, c.Own);
  }
}

// ---------------------------------------------------------------------------------------
// SVG

namespace {

struct TSvgElement {
  QString Name;
  QXmlStreamAttributes Attributes;
  QString Text;  ///< the text of a <text> or <title>
};

// The elements of an SVG document; fails the test when it is not well-formed XML.
std::vector<TSvgElement> ParseSvg(const QByteArray& svg) {
  std::vector<TSvgElement> elements;
  QXmlStreamReader reader(svg);
  while (!reader.atEnd()) {
    // Only start tags are kept; end tags and the text between elements are skipped.
    if (reader.readNext() != QXmlStreamReader::StartElement) continue;
    TSvgElement element{reader.name().toString(), reader.attributes(), {}};
    // readElementText reads through the closing tag, so the loop resumes after the element.
    if (element.Name == QLatin1String("title") || element.Name == QLatin1String("text"))
      element.Text = reader.readElementText();
    elements.push_back(std::move(element));
  }
  // Checked after the loop, since the reader also reaches atEnd when it stops on an error.
  EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString() << " at line " << reader.lineNumber();
  return elements;
}

}  // namespace

TEST(SpaceMapSvg, IsWellFormedAndCarriesEveryNameIntact) {
  struct Case {
    const char* Label;
    QString Name;      ///< as the server lists it
    QString Expected;  ///< as the SVG gives it back
  };
  // Markup characters survive XML escaping unchanged. Control characters and NUL come back as \n
  // or \xNN spellings, and a lone surrogate becomes U+FFFD.
  const Case cases[] = {
      {"markup characters", QStringLiteral("<a&\"b'>"), QStringLiteral("<a&\"b'>")},
      {"control characters spelled out", QStringLiteral("line\nbreak\x01"), QStringLiteral("line\\nbreak\\x01")},
      {"a NUL", QString(QChar(0)) + QStringLiteral("x"), QStringLiteral("\\x00x")},
      {"a lone surrogate", QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b"), QStringLiteral("a\uFFFDb")},
      {"non-ASCII letters", QStringLiteral("Entw\u00FCrfe \U0001F4E7"), QStringLiteral("Entw\u00FCrfe \U0001F4E7")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    // By hand: BuildNodes would split the name at its control characters.
    std::vector<TNodeRecord> nodes(2);
    nodes[0].Name = QStringLiteral("Account: Jane");
    nodes[0].ImageIndex = 3;
    nodes[1].Name = nodes[1].FullDisplayedName = c.Name;
    nodes[1].Level = nodes[1].Index = 1;
    nodes[1].Parent = 0;
    nodes[0].TotalSize = nodes[1].Size = nodes[1].TotalSize = 5000;
    const std::vector<TTile> tiles = SpaceMap::Layout(nodes, 0, QRectF(0, 0, 600, 400));
    ASSERT_EQ(tiles.size(), 2u);
    // Node 0 paints (90,130,190) and node 1 paints (245,205,60); these appear as the fills #5a82be
    // and #f5cd3c, in that order.
    const QByteArray svg =
        SpaceMap::ToSvg(tiles, nodes, QSizeF(600, 400), [](int node) { return node == 0 ? QColor(90, 130, 190) : QColor(245, 205, 60); });
    const std::vector<TSvgElement> elements = ParseSvg(svg);
    QStringList titles, texts, fills;
    for (const TSvgElement& element : elements) {
      if (element.Name == QLatin1String("title")) titles << element.Text;
      if (element.Name == QLatin1String("text")) texts << element.Text;
      if (element.Name == QLatin1String("rect")) fills << element.Attributes.value(QLatin1String("fill")).toString();
    }
    ASSERT_FALSE(elements.empty());
    EXPECT_EQ(elements.front().Name, QLatin1String("svg"));
    EXPECT_EQ(elements.front().Attributes.value(QLatin1String("width")), QLatin1String("600"));
    EXPECT_EQ(fills, QStringList({QStringLiteral("#5a82be"), QStringLiteral("#f5cd3c")}));
    ASSERT_EQ(titles.size(), 2);
    // titles[0] belongs to the root. The child's tooltip is its spelled-out name, an em dash, and
    // FormatSize(5000, 3).
    EXPECT_EQ(titles[1], c.Expected + QStringLiteral(" \u2014 ") + SizeFormat::FormatSize(5000, 3));
    EXPECT_TRUE(texts.contains(c.Expected)) << texts.join(QLatin1Char('|')).toStdString();
  }
}

TEST(SpaceMapSvg, LeavesOutLabelsThatDoNotFit) {
  // One byte against 100,000 leaves the long name a tile too small for its label.
  const auto nodes = Account({{"A very long mailbox name indeed", 1}, {"Big", 100'000}});
  const std::vector<TTile> tiles = SpaceMap::Layout(nodes, 0, QRectF(0, 0, 400, 300));
  QStringList texts;
  int titles = 0;
  for (const TSvgElement& element : ParseSvg(SpaceMap::ToSvg(tiles, nodes, QSizeF(400, 300), [](int) { return QColor(Qt::red); }))) {
    if (element.Name == QLatin1String("text")) texts << element.Text;
    if (element.Name == QLatin1String("title")) ++titles;
  }
  EXPECT_EQ(titles, 3);  // every tile keeps its tooltip
  EXPECT_TRUE(texts.contains(QStringLiteral("Big")));
  EXPECT_FALSE(texts.contains(QStringLiteral("A very long mailbox name indeed")));
}
