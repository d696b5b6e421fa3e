// The space map view over the tree model: tiles for the mailboxes with bytes in their
// folder colours, clicks that select and zoom, the ways back out, following the model's
// changes, tooltips, and saving as PNG and SVG.

#include "UiTestSupport.h"

#include "mailboxes/Nodes.h"
#include "support/QtPrinters.h"
#include "ui/Icons.h"
#include "ui/Models.h"
#include "ui/SpaceMapView.h"
#include "util/SizeFormat.h"

#include <QAction>
#include <QHelpEvent>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>

using SpaceMap::TTile;

namespace {

struct TBox {
  const char* FullName;  ///< '/'-separated; "" for the account root
  int Parent;            ///< index of the parent; -1 for the root
  qint64 Size;
  int ImageIndex;
};

// Nodes by hand, in pre-order: levels, children and totals follow from the parents.
std::vector<TNodeRecord> Nodes(std::initializer_list<TBox> boxes) {
  std::vector<TNodeRecord> nodes;
  for (const TBox& box : boxes) {
    TNodeRecord node;
    node.Index = static_cast<int>(nodes.size());
    node.Parent = box.Parent;
    node.FullDisplayedName = QString::fromUtf8(box.FullName);
    node.Name = box.Parent < 0 ? QStringLiteral("Account: Jane") : node.FullDisplayedName.section(QLatin1Char('/'), -1);
    node.Level = box.Parent < 0 ? 0 : nodes[static_cast<std::size_t>(box.Parent)].Level + 1;
    node.Size = box.Size;
    node.ImageIndex = box.ImageIndex;
    node.Virtual = box.ImageIndex >= 3;
    nodes.push_back(node);
  }
  for (std::size_t i = nodes.size(); i-- > 0;) {
    TNodeRecord& node = nodes[i];
    node.TotalSize += node.Size;
    node.Leaf = node.NumChildren == 0;
    if (node.Parent >= 0) {
      nodes[static_cast<std::size_t>(node.Parent)].TotalSize += node.TotalSize;
      ++nodes[static_cast<std::size_t>(node.Parent)].NumChildren;
    }
  }
  return nodes;
}

// INBOX with own mail and two children, Archive without own mail, an empty mailbox and
// an empty year, and a placeholder above a mailbox.
std::vector<TNodeRecord> Account(qint64 sentSize = 20'000) {
  return Nodes({{"", -1, 0, 3},
                {"INBOX", 0, 10'000, 1},
                {"INBOX/Sent", 1, sentSize, 1},
                {"INBOX/Work", 1, 30'000, 2},
                {"Archive", 0, 0, 2},
                {"Archive/2020", 4, 60'000, 2},
                {"Archive/2021", 4, 0, 0},
                {"Empty", 0, 0, 0},
                {"Ghost", 0, 0, 10},
                {"Ghost/Child", 8, 25'000, 1}});
}

// The view on its model, shown at a fixed size.
struct TFixture {
  TMailboxTreeModel Model;
  TSpaceMapView View{Model};

  explicit TFixture(std::vector<TNodeRecord> nodes = Account()) {
    Model.Rebuild(std::move(nodes));
    View.resize(640, 400);
    View.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&View));
  }

  const TNodeRecord& NodeAt(int index) const { return Model.Node(index); }
  int Node(const char* name) const {
    for (int i = 0; i < Model.NodeCount(); ++i)
      if (Model.Node(i).FullDisplayedName == QString::fromUtf8(name)) return i;
    ADD_FAILURE() << "no node " << name;
    return 0;
  }
  // The tile of a mailbox (not its own messages part); fails when there is none.
  TTile TileOf(const char* name) const {
    const int node = Node(name);
    for (const TTile& tile : View.Tiles())
      if (tile.Node == node && !tile.OwnMessages) return tile;
    ADD_FAILURE() << "no tile for " << name;
    return {};
  }
  QAction* Action(const char* text) const {
    for (QAction* action : View.actions())
      if (action->text() == QString::fromUtf8(text)) return action;
    ADD_FAILURE() << "no action " << text;
    return nullptr;
  }
  void Click(const QPointF& point) { QTest::mouseClick(&View, Qt::LeftButton, {}, point.toPoint()); }
};

// A point inside a tile away from its label and outline.
QPointF FillPoint(const TTile& tile) { return tile.Rect.bottomRight() - QPointF(4, 4); }
QPointF CaptionPoint(const TTile& tile) { return QPointF(tile.Rect.center().x(), tile.Rect.top() + 4); }

}  // namespace

TEST(SpaceMapView, DrawsEveryMailboxWithBytesInItsFolderColour) {
  TFixture f;
  std::multimap<int, bool> shown;  // node -> own messages part
  for (const TTile& tile : f.View.Tiles()) shown.emplace(tile.Node, tile.OwnMessages);
  const std::multimap<int, bool> expected = {
      {0, false},
      {f.Node("INBOX"), false}, {f.Node("INBOX"), true}, {f.Node("INBOX/Sent"), false}, {f.Node("INBOX/Work"), false},
      {f.Node("Archive"), false}, {f.Node("Archive/2020"), false},
      {f.Node("Ghost"), false}, {f.Node("Ghost/Child"), false}};
  EXPECT_EQ(shown, expected);

  const QImage image = f.View.grab().toImage();
  struct Case {
    const char* Name;
    QColor Fill;
  };
  const Case cases[] = {
      {"INBOX/Sent", Icons::FolderColor(1)}, {"INBOX/Work", Icons::FolderColor(2)},
      {"Archive/2020", Icons::FolderColor(2)}, {"Ghost/Child", Icons::FolderColor(1)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(image.pixelColor(FillPoint(f.TileOf(c.Name)).toPoint()), c.Fill) << c.Name;
  // The placeholder shows grey around its child, at the end of its caption row.
  const TTile ghost = f.TileOf("Ghost");
  EXPECT_EQ(image.pixelColor(QPoint(int(ghost.Rect.right()) - 4, int(ghost.Rect.top()) + 4)),
            SpaceMap::TileColor(f.NodeAt(f.Node("Ghost"))));
  EXPECT_EQ(SpaceMap::TileColor(f.NodeAt(f.Node("Ghost"))), Icons::FolderColor(10));
}

TEST(SpaceMapView, ClicksSelectAndZoomIntoMailboxesWithChildren) {
  TFixture f;
  QSignalSpy clicked(&f.View, &TSpaceMapView::NodeClicked);
  struct Step {
    const char* Label;
    const char* Tile;    ///< the tile clicked
    bool Caption;        ///< in its caption row rather than its fill
    const char* Root;    ///< the root afterwards; "" the account
  };
  const Step steps[] = {
      {"a leaf selects without zooming", "INBOX/Work", false, ""},
      {"a parent's caption zooms into it", "Archive", true, "Archive"},
      {"its child selects, the zoom stays", "Archive/2020", false, "Archive"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.Label);
    const TTile tile = f.TileOf(step.Tile);
    f.Click(step.Caption ? CaptionPoint(tile) : FillPoint(tile));
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked.takeFirst().at(0).toInt(), f.Node(step.Tile));
    EXPECT_EQ(f.View.Root(), *step.Root ? f.Node(step.Root) : 0);
  }
  // Zoomed in, the shown mailbox fills the view and nothing outside it is drawn.
  const TTile root = f.View.Tiles().front();
  EXPECT_EQ(root.Node, f.Node("Archive"));
  EXPECT_EQ(root.Rect, QRectF(0, 0, 640, 400));
  for (const TTile& tile : f.View.Tiles()) EXPECT_TRUE(tile.Node == root.Node || f.NodeAt(tile.Node).Parent == root.Node);
}

TEST(SpaceMapView, EveryWayBackOut) {
  // Three levels, so that zooming out goes one level at a time.
  const auto deep = Nodes({{"", -1, 0, 3}, {"A", 0, 100, 0}, {"A/B", 1, 100, 0}, {"A/B/C", 2, 100, 0},
                           {"A/B/C/D", 3, 100, 0}, {"Z", 0, 100, 0}});
  struct Case {
    const char* Label;
    std::function<void(TFixture&)> Act;
    const char* Root;  ///< after zooming into A/B/C and acting; "" the account
  };
  const Case cases[] = {
      {"Zoom Out goes to the parent", [](TFixture& f) { f.Action("Zoom Out")->trigger(); }, "A/B"},
      {"Backspace goes to the parent", [](TFixture& f) { QTest::keyClick(&f.View, Qt::Key_Backspace); }, "A/B"},
      {"twice reaches the top mailbox",
       [](TFixture& f) {
         f.View.ZoomOut();
         f.View.ZoomOut();
       },
       "A"},
      {"Show Whole Account", [](TFixture& f) { f.Action("Show Whole Account")->trigger(); }, ""},
      {"zooming out past the account stays there",
       [](TFixture& f) {
         for (int i = 0; i < 5; ++i) f.View.ZoomOut();
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    TFixture f(deep);
    EXPECT_FALSE(f.Action("Zoom Out")->isEnabled());
    f.View.SetRoot(f.Node("A/B/C"));
    EXPECT_TRUE(f.Action("Zoom Out")->isEnabled());
    f.View.setFocus();
    c.Act(f);
    EXPECT_EQ(f.View.Root(), *c.Root ? f.Node(c.Root) : 0);
    EXPECT_EQ(f.Action("Zoom Out")->isEnabled(), *c.Root != 0);
    ASSERT_FALSE(f.View.Tiles().empty());
    EXPECT_EQ(f.View.Tiles().front().Node, f.View.Root());
  }
}

TEST(SpaceMapView, FollowsTheModel) {
  TFixture f;
  const auto area = [](const TTile& tile) { return tile.Rect.width() * tile.Rect.height(); };
  const double sentBefore = area(f.TileOf("INBOX/Sent"));

  // New sizes of the same mailboxes: changed rows only, laid out again when next asked.
  EXPECT_GT(f.Model.Refresh(Account(200'000)), 0);
  EXPECT_GT(area(f.TileOf("INBOX/Sent")), sentBefore * 2);

  // A new hierarchy renumbers the nodes: the zoomed mailbox is found again by name...
  f.View.SetRoot(f.Node("Archive"));
  auto moved = Nodes({{"", -1, 0, 3}, {"Aardvark", 0, 500, 0}, {"Archive", 0, 0, 2}, {"Archive/2020", 2, 60'000, 2},
                      {"INBOX", 0, 10'000, 1}});
  f.Model.Rebuild(moved);
  EXPECT_EQ(f.View.Root(), 2);
  EXPECT_EQ(f.View.Tiles().front().Node, 2);
  // ...and when it is gone, the whole account is shown.
  moved = Nodes({{"", -1, 0, 3}, {"Aardvark", 0, 500, 0}, {"INBOX", 0, 10'000, 1}});
  f.Model.Rebuild(moved);
  EXPECT_EQ(f.View.Root(), 0);
  EXPECT_EQ(f.View.Tiles().size(), 3u);
  EXPECT_FALSE(f.Action("Zoom Out")->isEnabled());

  // An empty tree draws no tiles and says why.
  f.Model.Clear();
  EXPECT_TRUE(f.View.Tiles().empty());
  f.View.repaint();

  // A new size of the window lays out for it.
  f.Model.Rebuild(Account());
  f.View.resize(300, 200);
  EXPECT_EQ(f.View.Tiles().front().Rect, QRectF(0, 0, 300, 200));
}

TEST(SpaceMapView, TooltipNamesTheMailboxAndItsSize) {
  TFixture f;
  struct Case {
    const char* Tile;
    bool Own;
    const char* Text;
    qint64 Bytes;
  };
  const Case cases[] = {
      {"INBOX/Work", false, "INBOX/Work", 30'000},
      {"INBOX", true, "INBOX (own messages)", 10'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Tile);
    QPointF point;
    for (const TTile& tile : f.View.Tiles())
      if (tile.Node == f.Node(c.Tile) && tile.OwnMessages == c.Own) point = tile.Rect.center();
    QHelpEvent help(QEvent::ToolTip, point.toPoint(), f.View.mapToGlobal(point.toPoint()));
    QCoreApplication::sendEvent(&f.View, &help);
    const QString expected = QString::fromUtf8(c.Text) + QStringLiteral(" \u2014 ") + SizeFormat::FormatSize(c.Bytes, 3);
    EXPECT_TRUE(QToolTip::text().contains(expected)) << QToolTip::text().toStdString();
    QToolTip::hideText();
  }

  // A name that looks like markup is shown as it is written.
  TFixture markup(Nodes({{"", -1, 0, 3}, {"<b>Bold</b>", 0, 5000, 0}}));
  const QPoint point = markup.TileOf("<b>Bold</b>").Rect.center().toPoint();
  QHelpEvent help(QEvent::ToolTip, point, markup.View.mapToGlobal(point));
  QCoreApplication::sendEvent(&markup.View, &help);
  EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("&lt;b&gt;Bold&lt;/b&gt;"))) << QToolTip::text().toStdString();
  QToolTip::hideText();
}

TEST(SpaceMapView, SavesPngAndSvgOfTheView) {
  TFixture f;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::vector<QString> asked;
  f.View.SetFileChooser([&](const FilePickers::TFileQuestion& question) {
    asked.push_back(question.DefaultSuffix);
    return dir.filePath(QStringLiteral("map.") + question.DefaultSuffix);
  });
  f.Action("Save as PNG...")->trigger();
  f.Action("Save as SVG...")->trigger();
  EXPECT_EQ(asked, std::vector<QString>({QStringLiteral("png"), QStringLiteral("svg")}));

  const QImage png(dir.filePath(QStringLiteral("map.png")));
  ASSERT_FALSE(png.isNull());
  EXPECT_EQ(png.size(), f.View.size());
  EXPECT_EQ(png.pixelColor(FillPoint(f.TileOf("INBOX/Work")).toPoint()), Icons::FolderColor(2));

  QFile svgFile(dir.filePath(QStringLiteral("map.svg")));
  ASSERT_TRUE(svgFile.open(QIODevice::ReadOnly));
  QXmlStreamReader svg(&svgFile);
  int rects = 0;
  QStringList titles;
  while (!svg.atEnd())
    if (svg.readNext() == QXmlStreamReader::StartElement) {
      if (svg.name() == QLatin1String("rect")) ++rects;
      if (svg.name() == QLatin1String("title")) titles << svg.readElementText();
    }
  EXPECT_FALSE(svg.hasError()) << svg.errorString().toStdString();
  EXPECT_EQ(rects, static_cast<int>(f.View.Tiles().size()));
  for (const char* name : {"INBOX/Sent", "INBOX/Work", "Archive/2020", "Ghost/Child"})
    EXPECT_TRUE(titles.filter(QString::fromUtf8(name) + QStringLiteral(" \u2014")).size() == 1) << name;

  // A file that cannot be written: the error is shown, nothing else happens.
  TBoxRecorder boxes;
  f.View.SetFileChooser([&](const FilePickers::TFileQuestion&) { return dir.filePath(QStringLiteral("no/such/map.png")); });
  f.Action("Save as PNG...")->trigger();
  ASSERT_EQ(boxes.Texts.size(), 1);
  EXPECT_TRUE(boxes.Texts[0].startsWith(QStringLiteral("Cannot save the space map"))) << boxes.Texts[0].toStdString();
  // Cancelled: nothing written, nothing said.
  f.View.SetFileChooser([](const FilePickers::TFileQuestion&) { return QString(); });
  f.Action("Save as SVG...")->trigger();
  EXPECT_EQ(boxes.Texts.size(), 1);
}
