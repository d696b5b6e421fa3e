// A new user's first hour in the window, on a real X server without a screen (xvfb-run)
// against a private Dovecot, at 800x600 and at 1600x1000: the first start with nothing
// checked and with a kept check, a re-check that keeps what the user was looking at, a
// second account with its own quota, and a check that fails because the server stopped.
// A screenshot of each state is kept in the build directory as first-hour-WxH-STATE.png.

#include "mailboxes/MailboxTree.h"
#include "requests/RequestManager.h"
#include "settings/AppSettings.h"
#include "support/DovecotServer.h"
#include "support/MailFixtures.h"
#include "support/TempDir.h"
#include "ui/Main.h"
#include "ui/Models.h"
#include "ui/UiTestSupport.h"
#include "util/HandOff.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QSplitter>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

class FirstHour : public ::testing::TestWithParam<QSize> {
 protected:
  void SetUp() override {
    HandOff::Install();
    HandOff::ResetForTests();
    // Own quotas, so each account's text tells them apart.
    server.SetQuota(Home(), 200 * 1024, 0);
    server.SetQuota(Office(), 50 * 1024, 0);
    QString error;
    ASSERT_TRUE(server.Start(&error)) << error.toStdString();
    Fill(Home(), "INBOX", 3);
    Fill(Home(), "Work", 2);
    Fill(Home(), "Work/2025", 2);
    Fill(Home(), "Archive", 1);
    Fill(Office(), "INBOX", 2);

    TAccountInfo home = TestAccount(server, Home());
    home.Name = QStringLiteral("Home");
    TAccountInfo office = TestAccount(server, Office());
    office.Name = QStringLiteral("Office");
    ASSERT_TRUE(settings.Accounts.AddAccount(home));
    ASSERT_TRUE(settings.Accounts.AddAccount(office));
    settings.MiscSettings.EnableCaching = true;  // the folder cache keeps the last check
    settings.Positions.Width = GetParam().width();
    settings.Positions.Height = GetParam().height();
    // A cleared cache would go to the trash: keep it inside the test's directory.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.File(QStringLiteral("xdg"))));
  }

  static const TTestUser& Home() { return TDovecotServer::QuotaUser(); }
  static const TTestUser& Office() { return TDovecotServer::StorageQuotaUser(); }

  void Fill(const TTestUser& user, const QByteArray& mailbox, int count) {
    QString error;
    if (mailbox != "INBOX") {
      ASSERT_TRUE(server.CreateMailbox(user, mailbox, &error)) << error.toStdString();
    }
    std::vector<TTestMessage> messages;
    for (int i = 0; i < count; ++i) messages.push_back({TestMessage(mailbox + QByteArray::number(i), 2000 * (i + 1)), {}, {}});
    ASSERT_TRUE(server.AppendMany(user, mailbox, messages, nullptr, &error)) << error.toStdString();
  }

  void Open(std::unique_ptr<TFMain>& window) {
    window = std::make_unique<TFMain>(settings, data.Path());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    Pump(50);
  }

  static bool Idle(TFMain& window) {
    return window.Requests()->RequestCount() == 0 && !window.Requests()->Threads().anyThreadRunning();
  }

  // Checks the account shown and waits until the tree holds `mailbox` and all is quiet.
  static void CheckUntil(TFMain& window, const QByteArray& mailbox) {
    window.CheckSize();
    ASSERT_TRUE(PumpUntil([&] {
      return window.State().TreeState == 2 && window.Tree().FindMailboxByFullName(mailbox) >= 1 && Idle(window);
    }, 60000));
    Pump(50);
  }

  static int Node(TFMain& window, const QByteArray& mailbox) { return window.Tree().FindMailboxByFullName(mailbox); }

  void Shot(TFMain& window, const char* state) {
    const QString path = QStringLiteral(QUILLBOX_BUILD_DIR "/first-hour-%1x%2-%3.png")
                             .arg(GetParam().width())
                             .arg(GetParam().height())
                             .arg(QString::fromLatin1(state));
    QFile::remove(path);
    EXPECT_TRUE(window.grab().save(path)) << path.toStdString();
    EXPECT_GT(QFileInfo(path).size(), 5000) << path.toStdString();
  }

  TDovecotServer server;
  TTempDir data;
  TAppSettings settings;
  TBoxRecorder boxes{QMessageBox::Ok};
};

const QRegularExpression kHomeQuota(QStringLiteral("^Storage quota: [0-9.]+ KiB of 200 MiB \\(0 %\\)$"));
const QRegularExpression kOfficeQuota(QStringLiteral("^Storage quota: [0-9.]+ KiB of 50 MiB \\(0 %\\)$"));

}  // namespace

TEST_P(FirstHour, TheWindowShowsWhatItKnowsKeepsWhatTheUserLooksAtAndSaysWhatHappened) {
  std::unique_ptr<TFMain> window;
  Open(window);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(window->size(), GetParam());
  // Left at its default, the split gives the tree at least a third of the window.
  EXPECT_GE(window->Splitter()->sizes().at(0) * 3, window->height() - 10);

  // The first start, nothing checked yet: the empty tree says how to begin.
  EXPECT_EQ(window->TreeModel()->NodeCount(), 0);
  EXPECT_TRUE(window->TreeEmptyHint().contains(QStringLiteral("Check Size (Ctrl+S)")))
      << window->TreeEmptyHint().toStdString();
  EXPECT_FALSE(window->TreeNote()->isVisible());
  Shot(*window, "1-first-start");

  // The check: the tree, and the account's whole quota text.
  CheckUntil(*window, "Archive");
  EXPECT_TRUE(kHomeQuota.match(window->StatusText(0)).hasMatch()) << window->StatusText(0).toStdString();
  EXPECT_FALSE(window->TreeNote()->isVisible());
  EXPECT_EQ(window->TreeEmptyHint(), QString());

  // The user opens Work and lists INBOX.
  QTreeView* tree = window->TreeView();
  tree->setExpanded(window->TreeModel()->IndexOfNode(Node(*window, "Work")), true);
  const QModelIndex inboxIndex = window->TreeModel()->IndexOfNode(Node(*window, "INBOX"));
  tree->scrollTo(inboxIndex);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(inboxIndex).center());
  ASSERT_TRUE(PumpUntil([&] { return window->ListModel()->rowCount() == 3 && Idle(*window); }, 30000));
  window->ListView()->setCurrentIndex(window->ListModel()->index(1, 0));
  Shot(*window, "2-checked");

  // A new mailbox sorts first, so every node moves; the re-check still keeps Work open,
  // INBOX current and its list shown, found again by name.
  const int inboxBefore = Node(*window, "INBOX");
  Fill(Home(), "Aardvark", 1);
  CheckUntil(*window, "Aardvark");
  const int inbox = Node(*window, "INBOX");
  EXPECT_NE(inbox, inboxBefore);
  EXPECT_TRUE(tree->isExpanded(window->TreeModel()->IndexOfNode(Node(*window, "Work"))));
  EXPECT_EQ(window->TreeModel()->NodeOf(tree->currentIndex()), inbox);
  EXPECT_EQ(window->State().DisplayedMailbox, inbox);
  EXPECT_EQ(window->ListModel()->Mailbox(), inbox);
  EXPECT_EQ(window->ListModel()->rowCount(), 3);
  EXPECT_EQ(window->ListView()->currentIndex().row(), 1) << "the selected message stays selected";
  EXPECT_EQ(window->MessageStatusText(0), QStringLiteral("Displayed: INBOX"));

  // The second account shows its own quota, never the first one's.
  window->ChooseAccount(1);
  EXPECT_EQ(window->StatusText(0), QString());
  EXPECT_EQ(window->TreeModel()->NodeCount(), 0) << "Office was never checked";
  CheckUntil(*window, "INBOX");
  EXPECT_TRUE(kOfficeQuota.match(window->StatusText(0)).hasMatch()) << window->StatusText(0).toStdString();
  // Back on the first account: its kept check at once, with its quota.
  window->ChooseAccount(0);
  EXPECT_TRUE(kHomeQuota.match(window->StatusText(0)).hasMatch()) << window->StatusText(0).toStdString();
  EXPECT_GE(Node(*window, "Aardvark"), 1);
  EXPECT_TRUE(window->TreeNote()->text().startsWith(QStringLiteral("As of "))) << window->TreeNote()->text().toStdString();
  Shot(*window, "3-second-account");
  window->close();
  window->Shutdown();
  window.reset();

  // The next start shows the kept check before anything is asked of the server.
  Open(window);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(Idle(*window));
  EXPECT_GE(Node(*window, "Work/2025"), 1);
  EXPECT_TRUE(window->TreeNote()->isVisible());
  EXPECT_TRUE(window->TreeNote()->text().startsWith(QStringLiteral("As of "))) << window->TreeNote()->text().toStdString();
  EXPECT_TRUE(window->TreeView()->isExpanded(window->TreeModel()->IndexOfNode(Node(*window, "Work"))))
      << "the nodes open at the last check are open again";
  const QModelIndex archive = window->TreeModel()->IndexOfNode(Node(*window, "Archive"), TreeColumn::NumMsgs);
  EXPECT_EQ(archive.data().toString(), QStringLiteral("1"));
  Shot(*window, "4-kept-check-at-start");

  // The server stops: the check fails, the tree stays, marked not current, and the
  // status says why instead of "Connecting to account".
  const int nodes = window->TreeModel()->NodeCount();
  server.Stop();
  window->CheckSize();
  ASSERT_TRUE(PumpUntil([&] { return !boxes.Texts.isEmpty() && Idle(*window); }, 60000));
  Pump(50);
  EXPECT_TRUE(boxes.Texts.last().startsWith(QStringLiteral("Can't connect to server 127.0.0.1"))) << boxes.Texts.last().toStdString();
  EXPECT_TRUE(window->StatusText(1).endsWith(QStringLiteral("(connection refused)"))) << window->StatusText(1).toStdString();
  EXPECT_EQ(window->TreeModel()->NodeCount(), nodes);
  EXPECT_TRUE(window->TreeNote()->isVisible());
  EXPECT_TRUE(window->TreeNote()->text().startsWith(QStringLiteral("Not current: the check at ")))
      << window->TreeNote()->text().toStdString();
  Shot(*window, "5-failed-check");
  window->close();
  window->Shutdown();
  HandOff::BeginShutdown();
}

INSTANTIATE_TEST_SUITE_P(Sizes, FirstHour, ::testing::Values(QSize(800, 600), QSize(1600, 1000)),
                         [](const ::testing::TestParamInfo<QSize>& info) {
                           return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });
