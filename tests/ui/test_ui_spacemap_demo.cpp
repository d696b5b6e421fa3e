// The space map of the demo account in the window, as scripts/demo shows it: the demo
// server (Dovecot with its generated mail) in a scratch directory, the window with the
// settings the demo writes, on a real X server without a screen (xvfb-run). The check
// runs at start; the map beside the tree shows every mailbox by its bytes; a screenshot
// of the window is kept in the build directory.

#include "mailboxes/MailboxTree.h"
#include "requests/RequestManager.h"
#include "settings/AppSettings.h"
#include "support/TempDir.h"
#include "ui/Main.h"
#include "ui/Models.h"
#include "ui/SpaceMapView.h"
#include "ui/UiTestSupport.h"
#include "util/HandOff.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <map>

namespace {

// The demo server's connection data (key=value lines), once it says "ready".
std::map<QString, QString> StartDemoServer(QProcess& server, const TTempDir& dir) {
  const QString env = dir.File(QStringLiteral("server.env"));
  server.setProcessChannelMode(QProcess::MergedChannels);
  server.start(QStringLiteral(QUILLBOX_BUILD_DIR "/bin/quillbox-demo-server"),
               {QStringLiteral("--dir=") + dir.File(QStringLiteral("server")), QStringLiteral("--port-file=") + env,
                QStringLiteral("--stop-with-parent")});
  QByteArray said;
  const bool ready = PumpUntil([&] {
    said += server.readAll();
    return said.contains("ready\n") || server.state() == QProcess::NotRunning;
  }, 120000);
  EXPECT_TRUE(ready && said.contains("ready\n")) << said.toStdString();
  std::map<QString, QString> values;
  for (const QByteArray& line : TTempDir::Read(env).split('\n'))
    if (const qsizetype at = line.indexOf('='); at > 0)
      values[QString::fromUtf8(line.left(at))] = QString::fromUtf8(line.mid(at + 1));
  return values;
}

}  // namespace

TEST(SpaceMapDemo, TheCheckAtStartShowsTheDemoAccountAsItsMap) {
  HandOff::Install();
  HandOff::ResetForTests();
  TTempDir dir;
  // Dovecot's unprivileged processes must be able to enter the server's directory.
  QFile::setPermissions(dir.Path(), QFile::permissions(dir.Path()) | QFile::ExeGroup | QFile::ExeOther |
                                        QFile::ReadGroup | QFile::ReadOther);
  QProcess server;
  const auto connection = StartDemoServer(server, dir);
  ASSERT_FALSE(connection.empty());

  // What scripts/demo writes: the account and the map beside the list.
  TAppSettings settings;
  TAccountInfo demo;
  demo.Name = QStringLiteral("Demo");
  demo.Username = connection.at(QStringLiteral("user"));
  demo.Password = connection.at(QStringLiteral("password_scrambled"));
  demo.SavePassword = true;
  demo.IMAPServer = connection.at(QStringLiteral("host"));
  demo.Port = connection.at(QStringLiteral("port")).toInt();
  ASSERT_TRUE(settings.Accounts.AddAccount(demo));
  settings.Positions.Width = 1200;
  settings.Positions.Height = 800;
  settings.Positions.SplitHorz = false;
  settings.Positions.SplitPos = 560;
  settings.Positions.TreePage = 1;

  TTempDir data;
  {
    TFMain window(settings, data.Path());
    window.SetCheckOnStart(true);  // scripts/demo's -checkOnStart
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(PumpUntil([&] {
      return window.State().TreeState == 2 && window.Requests()->RequestCount() == 0 &&
             !window.Requests()->Threads().anyThreadRunning();
    }, 120000));
    auto* pages = window.findChild<QTabWidget*>(QStringLiteral("TreePages"));
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages->currentIndex(), 1);
    TSpaceMapView* map = window.SpaceMap();
    ASSERT_TRUE(map->isVisible());
    Pump(200);

    // Every mailbox holding mail has its tile; the top level shares the account's area
    // as the mailboxes share its bytes, to within 1 %.
    const TMailboxTreeModel& model = *window.TreeModel();
    const auto& tiles = map->Tiles();
    std::map<int, QRectF> byNode;
    for (const SpaceMap::TTile& tile : tiles)
      if (!tile.OwnMessages) byNode[tile.Node] = tile.Rect;
    qint64 topBytes = 0;
    double topArea = 0;
    int mailboxes = 0;
    for (int i = 1; i < model.NodeCount(); ++i) {
      const TNodeRecord& node = model.Node(i);
      if (node.TotalSize == 0) continue;
      ++mailboxes;
      EXPECT_TRUE(byNode.count(i)) << node.FullDisplayedName.toStdString();
      if (node.Parent == 0 && byNode.count(i)) {
        topBytes += node.TotalSize;
        topArea += byNode[i].width() * byNode[i].height();
      }
    }
    EXPECT_EQ(mailboxes, 13);  // the demo's mailboxes, every one holding mail
    for (int i = 1; i < model.NodeCount(); ++i) {
      const TNodeRecord& node = model.Node(i);
      if (node.Parent != 0 || !byNode.count(i)) continue;
      const double share = byNode[i].width() * byNode[i].height() / topArea;
      EXPECT_NEAR(share, double(node.TotalSize) / double(topBytes), 0.01 * double(node.TotalSize) / double(topBytes))
          << node.FullDisplayedName.toStdString();
    }

    const QString shot = QStringLiteral(QUILLBOX_BUILD_DIR "/spacemap-demo.png");
    QFile::remove(shot);
    EXPECT_TRUE(window.grab().save(shot));
    EXPECT_GT(QFileInfo(shot).size(), 10000);

    // A click on a tile selects its mailbox in the tree.
    const int inbox = window.Tree().FindMailboxByFullName("INBOX");
    ASSERT_TRUE(byNode.count(inbox));
    QTest::mouseClick(map, Qt::LeftButton, {}, byNode[inbox].center().toPoint());
    EXPECT_EQ(window.TreeModel()->NodeOf(window.TreeView()->currentIndex()), inbox);

    window.close();
    window.Shutdown();
  }
  EXPECT_EQ(settings.Positions.TreePage, 1);  // kept for the next start
  HandOff::BeginShutdown();
  server.terminate();
  EXPECT_TRUE(server.waitForFinished(30000));
}
