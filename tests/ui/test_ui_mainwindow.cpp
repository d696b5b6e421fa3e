// The main window without a server: sorting by header clicks and keys, the account
// selector, the busy indicators, coalesced tree refreshes, messages that wait for a
// modal window, and the settings it restores and saves.

#include "mailboxes/MailboxTree.h"
#include "operations/MessageLists.h"
#include "requests/RequestManager.h"
#include "settings/AppSettings.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "ui/AddAccountDialog.h"
#include "ui/ContextMenus.h"
#include "ui/DestinationChooser.h"
#include "ui/GlobalSearchWindow.h"
#include "ui/Icons.h"
#include "ui/Main.h"
#include "ui/SpaceMapView.h"
#include "ui/Models.h"
#include "ui/PasswordDialog.h"
#include "ui/QuotaDialog.h"
#include "ui/UiTestSupport.h"
#include "util/HandOff.h"

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Each entry gets its displayed name and its raw name from the same string, with both trailing
// flags false, so every fake mailbox is displayed exactly as it is named.
std::vector<TMailboxEntry> Entries(std::initializer_list<const char*> names) {
  std::vector<TMailboxEntry> entries;
  for (const char* name : names) entries.push_back({QString::fromUtf8(name), QByteArray(name), false, false});
  return entries;
}

// The date's day equals the UID, so sorting by date gives the same order as sorting by UID: UID 1
// is 1 January, UID 4 is 4 January. The UID must therefore stay between 1 and 31 for the date to
// be valid. The spam value is the UID mod 3, for example "0" for UID 3 and "1" for UIDs 1 and 4.
TMessageInfo Record(quint32 uid, const char* from, const char* subject, qint64 size) {
  TMessageInfo r;
  r.UID = uid;
  r.From = QString::fromUtf8(from);
  r.To = QStringLiteral("to%1").arg(uid);
  r.Subject = QString::fromUtf8(subject);
  r.Size = size;
  r.Date = QDateTime(QDate(2024, 1, static_cast<int>(uid)), QTime(12, 0));
  r.SpamValue = QString::number(uid % 3);
  r.Seen = true;
  return r;
}

// Both accounts point at the same watched port, which counts incoming connections. Many tests
// check that this count stays 0 to prove that a step never contacted a server.
class MainWindowTest : public ::testing::Test {
 protected:
  // Sort field 7 is the UID order that shows no header arrow and never turns descending, as the
  // sorting tests below confirm. It is the starting order for every window built here.
  void SetUp() override {
    HandOff::Install();
    HandOff::ResetForTests();
    ASSERT_TRUE(settings.Accounts.AddAccount(TestAccount(QStringLiteral("Alpha"), port.Port())));
    ASSERT_TRUE(settings.Accounts.AddAccount(TestAccount(QStringLiteral("Beta"), port.Port())));
    settings.ListDisplay.MsgSortField = 7;
  }

  // EXPECT rather than ASSERT is used here because gtest's fatal assertions can only be used in
  // functions that return void.
  std::unique_ptr<TFMain> MakeWindow() {
    auto window = std::make_unique<TFMain>(settings, data.Path());
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    Pump(20);  // the first paint
    return window;
  }

  // Publishes a tree for the selected account and fills mailbox 1 ("INBOX").
  static void Fill(TFMain& window) {
    // Node 0 is the account's root and node 1 is INBOX. INBOX gets 4 messages and 6000 bytes,
    // which match the records set below: 3000 + 1000 + 500 + 1500 = 6000.
    auto nodes = BuildNodes(window.State().CurrentAccount, Entries({"INBOX", "Work", "Work/Sub"}), QLatin1Char('/'));
    nodes[1].Size = 6000;
    nodes[1].NumMsgs = 4;
    CalculateTotals(nodes, true, 3);
    window.Tree().Publish(nodes);
    // The list store is sized to the tree's node count before the list for mailbox 1 is stored in
    // it.
    window.Lists().SetMailboxCount(window.Tree().Count());
    // The rows are stored in an order that matches none of the sort fields. The subjects are b, c,
    // a, d, the senders are carol, alice, bob, dave, and the sizes are 3000, 1000, 500, 1500. That
    // way, every sort has a visible effect.
    window.Lists().SetList({Record(3, "carol", "b subject", 3000), Record(1, "alice", "c subject", 1000),
                            Record(4, "bob", "a subject", 500), Record(2, "dave", "d subject", 1500)},
                           1);
    // The window's state is made to look like a finished check of this account: tree state 2 is
    // also the value the first-hour test waits for after a real check. The view is rebuilt, and
    // then mailbox 1's list is shown.
    window.State().TreeAccount = window.State().CurrentAccount;
    window.State().TreeState = 2;
    window.RebuildTreeView();
    window.ShowMessageList(1, false);
  }

  // The UIDs of the list in row order.
  static std::vector<quint32> Uids(TFMain& window) {
    // Reads the UID role from column 0 of each row, so the result follows the displayed order
    // rather than the stored one.
    std::vector<quint32> uids;
    TMessageListModel* model = window.ListModel();
    for (int row = 0; row < model->rowCount(); ++row) uids.push_back(model->index(row, 0).data(ModelRole::Uid).toUInt());
    return uids;
  }

  // The column whose header shows an arrow, with its direction; -1 when none does.
  static std::pair<int, int> Arrow(TFMain& window) {
    // Asks every list column for its sort-arrow header data. Only the sorted column returns a
    // valid value: 0 for ascending and 1 for descending.
    for (int column = 0; column < ListColumn::Count; ++column) {
      const QVariant arrow = window.ListModel()->headerData(column, Qt::Horizontal, ModelRole::SortArrow);
      if (arrow.isValid()) return {column, arrow.toInt()};
    }
    // {-1, 0} means no column shows an arrow, as happens with sort field 7.
    return {-1, 0};
  }

  static void ClickHeader(TFMain& window, int column) {
    QHeaderView* header = window.ListView()->header();
    // Clicks the middle of the section. The x position comes from sectionViewportPosition, which
    // already allows for horizontal scrolling, and the y position is half the header's height.
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  }

  static void CtrlKey(TFMain& window, int digit) {
    // The key goes to whichever widget has focus, so the shortcut is tested from wherever the
    // focus is. If nothing has focus, the key goes to the window itself.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
    // Qt's digit key codes are consecutive, so Qt::Key_0 + 3 is Qt::Key_3.
    QTest::keyClick(target, static_cast<Qt::Key>(Qt::Key_0 + digit), Qt::ControlModifier);
  }

  TTempDir data;
  TWatchedPort port;
  TAppSettings settings;
  // With no answer set, the tests below rely on the recorder answering No. Tests that need another
  // answer set boxes.Answer themselves.
  TBoxRecorder boxes;
};

}  // namespace

TEST_F(MainWindowTest, StartsWithTheDefaultAccountSelectedAndNothingShown) {
  // A default index of 1 must start the window on Beta, the second account added in SetUp.
  settings.Accounts.DefaultIndex = 1;
  auto window = MakeWindow();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Quillbox"));
  EXPECT_EQ(window->AccountSelector()->count(), 2);
  EXPECT_EQ(window->AccountSelector()->currentText(), QStringLiteral("Beta"));
  EXPECT_EQ(window->State().CurrentAccount, QStringLiteral("Beta"));
  // A displayed mailbox of -1 means that no list is shown.
  EXPECT_EQ(window->State().DisplayedMailbox, -1);
  EXPECT_EQ(window->TreeModel()->rowCount(), 0);
  EXPECT_EQ(window->ListModel()->rowCount(), 0);
  EXPECT_FALSE(window->Action(QStringLiteral("AExportToCSV"))->isEnabled());
  EXPECT_FALSE(window->Action(QStringLiteral("ACancelAction"))->isEnabled());
  EXPECT_TRUE(window->Action(QStringLiteral("ACheckSize"))->isEnabled());
  EXPECT_TRUE(boxes.Texts.isEmpty());
  // Starting the window alone must not open any connection.
  EXPECT_EQ(port.Connections(), 0);
}

TEST_F(MainWindowTest, MenusAndToolbarAsLaidOut) {
  auto window = MakeWindow();
  struct Row {
    const char* action;
    const char* text;
    const char* key;
    bool enabled;
    bool visible;
  };
  // Each row gives an action's object name, its caption with the access-key mark, its shortcut
  // text, and whether it is enabled and visible.
  const Row rows[] = {
      {"AExportToCSV", "&Export Size Info to CSV File...", "Ctrl+Shift+E", false, true},
      {"AExit", "E&xit", "Alt+F4", true, true},
      {"ANewAccount", "&New...", "", true, true},
      {"ACheckSize", "&Check Size", "Ctrl+S", true, true},
      {"ACheckQuota", "Check &Quota", "Ctrl+Q", true, true},
      {"AAccountBackup", "Account &Backup", "Ctrl+B", true, true},
      {"ARestoreBackup", "&Restore Backup", "", true, true},
      {"AReplicateHierarchy", "Replicate Folder Hierarchy...", "", false, false},
      {"ALoginEntry", "(Re) &Login", "", false, false},  // a hidden action counts as disabled
      {"ALogoutEntry", "Logou&t", "", false, false},
      {"ALogin", "(Re) &Login", "Ctrl+Shift+L", true, true},
      {"ALogout", "Logou&t", "Ctrl+Shift+X", true, true},
      {"AListSorted", "List by &Size...", "Ctrl+L", true, true},
      {"AGlobalSearch", "&Global Search...", "Ctrl+G", true, true},
      {"ATileHorizontally", "Tile &Horizontally", "", true, true},
      {"ATileVertically", "Tile &Vertically", "", true, true},
      {"AActivity", "&Activity...", "", true, true},
      {"AOptions", "&Options...", "Ctrl+O", false, true},
      {"AEml2Mbox", "&eml2mbox...", "", true, true},
      {"AEml2Mboxes", "eml2mboxes...", "", true, true},
      {"AMbox2Eml", "&mbox2eml...", "", true, true},
      {"AHelp", "&Help", "F1", false, true},
      {"ACancelAction", "Cancel Action", "Esc", false, true},
  };
  for (const Row& row : rows) {
    // If an action is missing, ASSERT_NE stops the test before the null pointer is used on the
    // lines below.
    QAction* action = window->Action(QString::fromLatin1(row.action));
    ASSERT_NE(action, nullptr) << row.action;
    EXPECT_EQ(action->text(), QString::fromUtf8(row.text)) << row.action;
    // An empty key string gives an empty QKeySequence, so "" in the table means the action has no
    // shortcut.
    EXPECT_EQ(action->shortcut(), QKeySequence(QString::fromLatin1(row.key))) << row.action;
    EXPECT_EQ(action->isEnabled(), row.enabled) << row.action;
    EXPECT_EQ(action->isVisible(), row.visible) << row.action;
  }
  EXPECT_EQ(window->Action(QStringLiteral("ACheckSize"))->toolTip(), QStringLiteral("Check Size"));
  EXPECT_EQ(window->Action(QStringLiteral("ACheckQuota"))->toolTip(), QStringLiteral("Check Storage Quota"));
  EXPECT_EQ(window->Action(QStringLiteral("AListSorted"))->toolTip(), QStringLiteral("List Mailboxes Sorted by Size"));
}

TEST_F(MainWindowTest, HeaderClicksSortAscendingThenAlternate) {
  auto window = MakeWindow();
  Fill(*window);
  ASSERT_EQ(window->ListModel()->rowCount(), 4);
  // The fixture's sort field 7 orders by UID without an arrow, so no header shows one yet.
  EXPECT_EQ(Arrow(*window).first, -1);  // field 7: no arrow

  // The Subject column is sort field 2, and its header's arrow is in column 2. Ascending by
  // subject gives a, b, c, d, which is UIDs 4, 3, 1, 2.
  ClickHeader(*window, ListColumn::Subject);
  EXPECT_EQ(window->State().SortField, 2);
  EXPECT_EQ(window->State().SortDirection, 0);
  EXPECT_EQ(Uids(*window), (std::vector<quint32>{4, 3, 1, 2}));  // a, b, c, d
  EXPECT_EQ(Arrow(*window), std::make_pair(2, 0));

  // A second click on the same column turns the order descending, d to a, which is UIDs 2, 1, 3,
  // 4.
  ClickHeader(*window, ListColumn::Subject);
  EXPECT_EQ(window->State().SortDirection, 1);
  EXPECT_EQ(Uids(*window), (std::vector<quint32>{2, 1, 3, 4}));
  EXPECT_EQ(Arrow(*window), std::make_pair(2, 1));

  // A third click goes back to ascending. Clicks on one column alternate between the two
  // directions, with no unsorted state in between.
  ClickHeader(*window, ListColumn::Subject);
  EXPECT_EQ(window->State().SortDirection, 0);
  EXPECT_EQ(Uids(*window), (std::vector<quint32>{4, 3, 1, 2}));

  // Another column starts ascending again.
  ClickHeader(*window, ListColumn::Size);
  // Size is field 4. Ascending sizes 500, 1000, 1500, 3000 belong to UIDs 4, 1, 2, 3.
  EXPECT_EQ(window->State().SortField, 4);
  EXPECT_EQ(window->State().SortDirection, 0);
  EXPECT_EQ(Uids(*window), (std::vector<quint32>{4, 1, 2, 3}));
  EXPECT_EQ(Arrow(*window), std::make_pair(4, 0));

  // By sender, alice (1), bob (4), carol (3), dave (2) gives UIDs 1, 4, 3, 2.
  ClickHeader(*window, ListColumn::From);
  EXPECT_EQ(Uids(*window), (std::vector<quint32>{1, 4, 3, 2}));
  // Each record's date day equals its UID, so the date order is the UID order, 1 to 4, and the
  // second click reverses it.
  ClickHeader(*window, ListColumn::Date);
  EXPECT_EQ(Uids(*window), (std::vector<quint32>{1, 2, 3, 4}));
  ClickHeader(*window, ListColumn::Date);
  EXPECT_EQ(Uids(*window), (std::vector<quint32>{4, 3, 2, 1}));
  // Re-sorting keeps the same mailbox displayed in the message status panel.
  EXPECT_EQ(window->MessageStatusText(0), QStringLiteral("Displayed: INBOX"));
}

TEST_F(MainWindowTest, ControlDigitsSortAnywhereInTheWindow) {
  auto window = MakeWindow();
  Fill(*window);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  // Focus is put in the tree, to show that the Ctrl+digit keys sort the list even when the list
  // does not have focus.
  window->TreeView()->setFocus();

  // Ctrl+N selects field N − 1, so Ctrl+3 selects field 2, the subject, and sorts it ascending.
  CtrlKey(*window, 3);  // field 2, subject
  EXPECT_EQ(window->State().SortField, 2);
  EXPECT_EQ(window->State().SortDirection, 0);
  EXPECT_EQ(Uids(*window), (std::vector<quint32>{4, 3, 1, 2}));
  CtrlKey(*window, 3);
  EXPECT_EQ(window->State().SortDirection, 1);
  EXPECT_EQ(Arrow(*window), std::make_pair(2, 1));

  // Every pass changes to a new field, so each one starts ascending, and the arrow moves to column
  // digit − 1. The loop ends on field 6, which Ctrl+7 selected.
  for (int digit = 1; digit <= 7; ++digit) {
    CtrlKey(*window, digit);
    EXPECT_EQ(window->State().SortField, digit - 1) << digit;
    EXPECT_EQ(window->State().SortDirection, 0) << digit;
    EXPECT_EQ(Arrow(*window), std::make_pair(digit - 1, 0)) << digit;
  }
  // Ctrl+7 again, on the field already selected, turns it descending. Field 6 orders by UID, so
  // the result is 4, 3, 2, 1.
  CtrlKey(*window, 7);
  EXPECT_EQ(window->State().SortDirection, 1);
  EXPECT_EQ(Uids(*window), (std::vector<quint32>{4, 3, 2, 1}));

  // Ctrl+8: by UID ascending, and no header shows an arrow.
  CtrlKey(*window, 8);
  EXPECT_EQ(window->State().SortField, 7);
  EXPECT_EQ(window->State().SortDirection, 0);
  EXPECT_EQ(Uids(*window), (std::vector<quint32>{1, 2, 3, 4}));
  EXPECT_EQ(Arrow(*window).first, -1);
  CtrlKey(*window, 8);
  EXPECT_EQ(window->State().SortDirection, 0);  // field 7 never turns descending

  // A click on "Message UID" after Ctrl+8 sorts ascending.
  ClickHeader(*window, ListColumn::Uid);
  EXPECT_EQ(window->State().SortField, 6);
  EXPECT_EQ(window->State().SortDirection, 0);
  EXPECT_EQ(Arrow(*window), std::make_pair(6, 0));

  // The keys work with the focus in the list too.
  window->ListView()->setFocus();
  // The same keys work with focus in the list: Ctrl+1 selects field 0.
  CtrlKey(*window, 1);
  EXPECT_EQ(window->State().SortField, 0);
}

TEST_F(MainWindowTest, SortingWithoutADisplayedListOnlyStoresTheOrder) {
  auto window = MakeWindow();
  // With no list displayed, sorting only records the field. The list stays empty and no mailbox
  // becomes displayed.
  window->SortBy(5);
  EXPECT_EQ(window->State().SortField, 5);
  EXPECT_EQ(window->ListModel()->rowCount(), 0);
  EXPECT_EQ(window->State().DisplayedMailbox, -1);
}

TEST_F(MainWindowTest, AscendingArrowPointsDown) {
  auto window = MakeWindow();
  // Image 0 is the ascending arrow and image 1 the descending one. Both are expected to be square.
  const QPixmap down = window->ListModel()->ArrowImage(0);
  const QPixmap up = window->ListModel()->ArrowImage(1);
  ASSERT_FALSE(down.isNull());
  ASSERT_EQ(down.width(), down.height());
  const QImage downImage = down.toImage(), upImage = up.toImage();
  const int side = down.width();
  // The slanted shadow edges meet at the tip: dark at the bottom centre for ascending.
  const auto darkness = [](const QImage& image, int x, int y) { return 255 - qGray(image.pixel(x, y)); };
  // The ascending arrow must be darker at the bottom centre than at the top centre, so its tip
  // points down. The descending arrow is the other way round.
  EXPECT_GT(darkness(downImage, side / 2, side - 1), darkness(downImage, side / 2, 0));
  EXPECT_GT(darkness(upImage, side / 2, 0), darkness(upImage, side / 2, side - 1));
}

TEST_F(MainWindowTest, ChangingAccountsClearsBothViewsWithoutContactingAServer) {
  auto window = MakeWindow();
  Fill(*window);
  // Export is enabled by hand here, so the test can see that changing accounts disables it again.
  window->SetSizeExportEnabled(true);
  ASSERT_GT(window->TreeModel()->rowCount(), 0);
  ASSERT_EQ(window->ListModel()->rowCount(), 4);
  ASSERT_TRUE(window->Action(QStringLiteral("AExportToCSV"))->isEnabled());

  // Choosing the account already selected changes nothing.
  window->ChooseAccount(0);
  EXPECT_EQ(window->ListModel()->rowCount(), 4);
  EXPECT_GT(window->TreeModel()->rowCount(), 0);

  // A click on the other account: both views empty, the old tree and lists gone.
  QComboBox* selector = window->AccountSelector();
  // setCurrentIndex does not emit activated, which Qt emits only for a user's choice, so the
  // signal is emitted here to act like a click.
  selector->setCurrentIndex(1);
  Q_EMIT selector->activated(1);
  EXPECT_EQ(window->State().CurrentAccount, QStringLiteral("Beta"));
  // Choosing an account also makes it the default in the settings.
  EXPECT_EQ(settings.Accounts.DefaultIndex, 1);
  EXPECT_EQ(window->TreeModel()->rowCount(), 0);
  EXPECT_EQ(window->ListModel()->rowCount(), 0);
  EXPECT_EQ(window->Tree().Count(), 0);
  EXPECT_EQ(window->Lists().Count(1), 0);
  // Tree state 0 is the "nothing checked" state that the window starts in.
  EXPECT_EQ(window->State().TreeState, 0);
  EXPECT_EQ(window->State().DisplayedMailbox, -1);
  EXPECT_FALSE(window->Action(QStringLiteral("AExportToCSV"))->isEnabled());
  EXPECT_TRUE(window->MessageStatusText(0).isEmpty());

  // A late refresh of the old account's check shows nothing under the new name.
  window->RefreshTreeView(true);
  window->RebuildTreeView();
  EXPECT_EQ(window->TreeModel()->rowCount(), 0);

  // After a pause for any queued events, there must be no request, no connection and no message
  // box.
  Pump(100);
  EXPECT_EQ(window->Requests()->RequestCount(), 0);
  EXPECT_EQ(port.Connections(), 0);
  EXPECT_TRUE(boxes.Texts.isEmpty());
}

TEST_F(MainWindowTest, CommandsWithoutAnAccountRefuse) {
  // An empty settings object, so the window has no account at all.
  TAppSettings empty;
  TTempDir dir;
  TFMain window(empty, dir.Path());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  Pump(20);
  // The first paint asked once whether to add an account; No leaves the window usable.
  ASSERT_EQ(boxes.Texts.size(), 1);
  EXPECT_EQ(boxes.Texts[0], QStringLiteral("You don't have any accounts specified. Would you like to add an account?"));
  EXPECT_EQ(boxes.Kinds[0], Boxes::TKind::Confirmation);
  // A later paint must not ask the question again.
  Pump(20);
  EXPECT_EQ(boxes.Texts.size(), 1);

  // Each of these four commands must refuse with its own box, so the box count goes from 1 to 5.
  window.CheckSize();
  window.Login();
  window.Logout();
  window.Action(QStringLiteral("AGlobalSearch"))->trigger();
  ASSERT_EQ(boxes.Texts.size(), 5);
  EXPECT_EQ(boxes.Texts[1], QStringLiteral("Can't perform check. None of the accounts are selected!"));
  EXPECT_EQ(boxes.Texts[2], QStringLiteral("Can't login until you select an account!"));
  EXPECT_EQ(boxes.Texts[3], QStringLiteral("No account to logout from!"));
  EXPECT_EQ(boxes.Texts[4], QStringLiteral("Cannot perform a global search. Please select an account first!"));
  // A refused global search must not create the search window.
  EXPECT_EQ(window.GlobalSearchWindow(), nullptr);
  EXPECT_EQ(boxes.Kinds[1], Boxes::TKind::Warning);
  // None of the refusals may leave a request behind.
  EXPECT_EQ(window.Requests()->RequestCount(), 0);
}

TEST_F(MainWindowTest, LogoutEndsAtOnceAndClearsTheViews) {
  auto window = MakeWindow();
  Fill(*window);
  // Logout must empty both views and reset the tree state at once, without waiting for a server.
  window->Logout();
  EXPECT_EQ(window->TreeModel()->rowCount(), 0);
  EXPECT_EQ(window->ListModel()->rowCount(), 0);
  EXPECT_EQ(window->State().TreeState, 0);
  // Logging out sends nothing; its request-over message removes the request.
  EXPECT_TRUE(PumpUntil([&] { return window->Requests()->RequestCount() == 0; }));
  EXPECT_EQ(port.Connections(), 0);
}

TEST_F(MainWindowTest, BusyIndicatorsFollowTheTable) {
  auto window = MakeWindow();
  QAction* cancel = window->Action(QStringLiteral("ACancelAction"));
  QAction* check = window->Action(QStringLiteral("ACheckSize"));
  // Starting a size check shows the progress bar, starts the busy indicator and enables Cancel. It
  // also disables Check Size, so a second check cannot start on top of the first.
  window->SizeCheckStarted();
  EXPECT_TRUE(window->ProgressBar()->isVisible());
  EXPECT_TRUE(window->BusyRunning());
  EXPECT_TRUE(cancel->isEnabled());
  EXPECT_FALSE(check->isEnabled());
  // Cancel becomes disabled again because no worker thread is running, not simply because the
  // check has ended.
  window->SizeCheckOver();
  EXPECT_FALSE(window->ProgressBar()->isVisible());
  EXPECT_FALSE(window->BusyRunning());
  EXPECT_FALSE(cancel->isEnabled());  // no thread runs
  EXPECT_TRUE(check->isEnabled());

  // A login only affects the busy indicator and Cancel. The progress bar is not checked for it
  // here.
  window->LoginStarted();
  EXPECT_TRUE(window->BusyRunning());
  EXPECT_TRUE(cancel->isEnabled());
  window->LoginOver();
  EXPECT_FALSE(window->BusyRunning());
  EXPECT_FALSE(cancel->isEnabled());
  // The converter uses the progress bar as well.
  window->ConverterStarted();
  EXPECT_TRUE(window->ProgressBar()->isVisible());
  window->ConverterOver();
  EXPECT_FALSE(window->ProgressBar()->isVisible());

  // Progress messages move the bar, and show or hide it.
  PostAppMessage(window.get(), TAppMessage{AppMsg::ProgressBar, 1, 1, {}});
  PostAppMessage(window.get(), TAppMessage{AppMsg::Progress, 1, 42, {}});
  Pump(20);
  EXPECT_TRUE(window->ProgressBar()->isVisible());
  EXPECT_EQ(window->ProgressBar()->value(), 42);
  PostAppMessage(window.get(), TAppMessage{AppMsg::ProgressBar, 1, 0, {}});
  Pump(20);
  EXPECT_FALSE(window->ProgressBar()->isVisible());

  // Esc with no thread running does nothing.
  QTest::keyClick(window.get(), Qt::Key_Escape);
  EXPECT_FALSE(cancel->isEnabled());

  // Panel 0 holds the quota text and panel 1 the progress text. Each can be set and read on its
  // own.
  window->SetStatusText(QStringLiteral("Storage Quota: 1 of 2 (50%)"), 0);
  window->SetStatusText(QStringLiteral("Processing: INBOX"), 1);
  EXPECT_EQ(window->StatusText(0), QStringLiteral("Storage Quota: 1 of 2 (50%)"));
  EXPECT_EQ(window->StatusText(1), QStringLiteral("Processing: INBOX"));
}

TEST_F(MainWindowTest, RefreshTreeMessagesAreCoalescedAndUpdateOnlyWhatChanged) {
  auto window = MakeWindow();
  Fill(*window);
  // The current reset count is recorded, so the test can show that the refreshes below never reset
  // the model.
  const int resets = window->TreeModel()->ResetCount();
  const int work = window->Tree().FindMailboxByDisplayedName(QStringLiteral("Work"));
  int changedSignals = 0;
  QObject::connect(window->TreeModel(), &QAbstractItemModel::dataChanged, [&] { ++changedSignals; });
  // Two hundred size changes are made to Work, each followed by its own posted RefreshTree
  // message. The second value passed to SetNodeSizes appears as the message count, so after the
  // loop the count is 199.
  for (int i = 0; i < 200; ++i) {
    window->Tree().SetNodeSizes(work, static_cast<quint32>(i), 1000 * i, 0, 0);
    PostAppMessage(window.get(), TAppMessage{AppMsg::RefreshTree, 1, 0, {}});
  }
  // Waits 350 ms. The 200 posted refreshes must collapse into between 1 and 5 actual refreshes.
  Pump(350);
  EXPECT_GE(window->CoalescedRefreshes(), 1);
  EXPECT_LE(window->CoalescedRefreshes(), 5);
  // The refreshes update rows through dataChanged rather than a model reset, so selection and
  // expansion survive them.
  EXPECT_EQ(window->TreeModel()->ResetCount(), resets);
  EXPECT_GT(changedSignals, 0);
  const QModelIndex index = window->TreeModel()->IndexOfNode(work, TreeColumn::NumMsgs);
  EXPECT_EQ(index.data().toString(), QStringLiteral("199"));
}

TEST_F(MainWindowTest, RequestsThatEndWhileAModalWindowIsOpenAreHandledAfterIt) {
  auto window = MakeWindow();
  int countInsideBox = -1;
  boxes.Answer = QMessageBox::Ok;
  // OnBox runs while the information box is still open. The logout started inside it ends at once
  // and posts its request-over message during the box.
  boxes.OnBox = [&](const QString&) {
    // A logout ends at once and posts its request-over message while the box is open.
    TAccountInfo& account = settings.Accounts.GetAccount(0);
    window->Requests()->InvokeRequest(std::make_unique<TRequest>(rkLogout, ttNone, invMain, account));
    Pump(50);
    countInsideBox = window->Requests()->RequestCount();
  };
  window->ShowInformation(QStringLiteral("Something to read"));
  // Inside the box, the request must still be there: its removal waits until the modal box has
  // closed.
  EXPECT_EQ(countInsideBox, 1);  // not removed under the box
  // Once the box has closed, the delayed request-over message is handled and the request is gone.
  EXPECT_TRUE(PumpUntil([&] { return window->Requests()->RequestCount() == 0; }, 2000));
}

TEST_F(MainWindowTest, GeometrySplitColumnsAndSortAreRestoredAndSaved) {
  TPositions& pos = settings.Positions;
  pos.Left = 40;
  pos.Top = 30;
  pos.Width = 900;
  pos.Height = 700;
  pos.Maximized = false;
  pos.SplitHorz = false;
  pos.SplitPos = 260;
  // Saved widths for the 6 tree columns and the 7 list columns.
  const int treeWidths[6] = {180, 40, 55, 66, 77, 48};
  const int listWidths[7] = {111, 122, 233, 144, 55, 66, 77};
  std::copy(std::begin(treeWidths), std::end(treeWidths), settings.TreeDisplay.ColumnWidth);
  std::copy(std::begin(listWidths), std::end(listWidths), settings.ListDisplay.ColumnWidth);
  settings.ListDisplay.MsgSortField = 3;
  settings.ListDisplay.MsgSortDir = 5;  // any non-zero value is descending

  {
    auto window = MakeWindow();
    EXPECT_EQ(window->pos(), QPoint(40, 30));
    EXPECT_EQ(window->size(), QSize(900, 700));
    // A SplitHorz value of false gives a horizontal QSplitter, which puts the two panes side by
    // side.
    EXPECT_EQ(window->Splitter()->orientation(), Qt::Horizontal);  // tree left of the list
    EXPECT_EQ(window->Splitter()->sizes().front(), 260);
    // The tree's figures are as wide as they need and the names take the rest; in the
    // list the subject takes the free width and the other columns keep theirs.
    QHeaderView* treeHeader = window->TreeView()->header();
    int treeTotal = 0;
    // The tree's columns together fill the whole viewport width, whatever the saved widths were.
    for (int i = 0; i < 6; ++i) treeTotal += treeHeader->sectionSize(i);
    EXPECT_EQ(treeTotal, treeHeader->viewport()->width());
    // The name column is wider than every figure column.
    for (int i = 1; i < 6; ++i) EXPECT_GT(treeHeader->sectionSize(0), treeHeader->sectionSize(i)) << i;
    for (int i = 0; i < 7; ++i) {
      // The subject stretches to the free width, so its saved width is not expected back.
      if (i == ListColumn::Subject) continue;
      EXPECT_EQ(window->ListView()->header()->sectionSize(i), listWidths[i]) << i;
    }
    EXPECT_EQ(window->State().SortField, 3);
    // The saved direction 5 is read as descending, 1, and the arrow on column 3 shows it.
    EXPECT_EQ(window->State().SortDirection, 1);
    EXPECT_EQ(Arrow(*window), std::make_pair(3, 1));

    // The user moves things about, then closes the window.
    window->move(120, 80);
    window->resize(1000, 640);
    // A SplitHorz value of true makes the splitter vertical. The first pane's size is then a
    // height.
    window->SetSplitHorizontal(true);
    Pump(20);
    // The sizes passed to setSizes must add up to the splitter's height minus its handle, so that
    // the first pane gets exactly 222.
    const int total = window->Splitter()->height() - window->Splitter()->handleWidth();
    window->Splitter()->setSizes({222, total - 222});
    window->ListView()->header()->resizeSection(1, 300);
    // SortBy(5) is a new field, so it starts ascending, which is saved as direction 0.
    window->SortBy(5);
    Pump(20);
    // Closing the window writes the settings file into the data directory, where LoadSettings
    // reads it back below.
    window->close();
  }
  TAppSettings saved;
  ASSERT_TRUE(LoadSettings(saved, SettingsFilePath(data.Path())).Ok);
  EXPECT_EQ(saved.Positions.Left, 120);
  EXPECT_EQ(saved.Positions.Top, 80);
  EXPECT_EQ(saved.Positions.Width, 1000);
  EXPECT_EQ(saved.Positions.Height, 640);
  EXPECT_FALSE(saved.Positions.Maximized);
  EXPECT_TRUE(saved.Positions.SplitHorz);
  EXPECT_EQ(saved.Positions.SplitPos, 222);
  EXPECT_EQ(saved.ListDisplay.ColumnWidth[1], 300);
  // Column 6 was not touched, so it keeps its restored width of 77.
  EXPECT_EQ(saved.ListDisplay.ColumnWidth[6], 77);
  EXPECT_EQ(saved.ListDisplay.MsgSortField, 5);
  EXPECT_EQ(saved.ListDisplay.MsgSortDir, 0);
  EXPECT_EQ(saved.Accounts.Count(), 2);

  // The restored split keeps its place on the next start.
  settings.Positions = saved.Positions;
  auto again = MakeWindow();
  EXPECT_EQ(again->Splitter()->orientation(), Qt::Vertical);  // tree above the list
  EXPECT_EQ(again->Splitter()->sizes().front(), 222);
}

TEST_F(MainWindowTest, MaximizedStoresOnlyTheFlagAndMinimizedNothing) {
  TPositions& pos = settings.Positions;
  pos.Left = 10;
  pos.Top = 20;
  pos.Width = 700;
  pos.Height = 500;
  {
    auto window = MakeWindow();
    window->setWindowState(Qt::WindowMaximized);
    Pump(50);
    ASSERT_TRUE(window->isMaximized());
    // pos refers to settings.Positions, so CaptureSettings writes straight into it. While the
    // window is maximized, only the Maximized flag changes and the normal geometry 10, 20, 700,
    // 500 stays.
    window->CaptureSettings();
    EXPECT_TRUE(pos.Maximized);
    EXPECT_EQ(pos.Left, 10);
    EXPECT_EQ(pos.Top, 20);
    EXPECT_EQ(pos.Width, 700);
    EXPECT_EQ(pos.Height, 500);
  }
  pos.Maximized = false;
  {
    auto window = MakeWindow();
    // The resize to 640 × 480 happens before minimizing. It is not stored either: Width and Height
    // stay 700 and 500.
    window->resize(640, 480);
    window->setWindowState(Qt::WindowMinimized);
    Pump(50);
    ASSERT_TRUE(window->isMinimized());
    window->CaptureSettings();
    EXPECT_FALSE(pos.Maximized);
    EXPECT_EQ(pos.Width, 700);
    EXPECT_EQ(pos.Height, 500);
  }
  // Started maximized, the window is maximized.
  pos.Maximized = true;
  auto window = MakeWindow();
  EXPECT_TRUE(window->isMaximized());
}

TEST_F(MainWindowTest, ASaveThatFailsShowsTheErrorBoxAndShutdownGoesOn) {
  auto window = MakeWindow();
  // A data directory two levels below one that does not exist, so saving on close has to fail.
  window->State().DataDirectory = data.File(QStringLiteral("missing/deeper"));
  window->close();
  ASSERT_EQ(boxes.Texts.size(), 1);
  // The message names the full settings path, quillbox.xml inside that directory.
  EXPECT_EQ(boxes.Texts[0], QStringLiteral("Error was found while trying to save application settings to ") +
                                data.File(QStringLiteral("missing/deeper/quillbox.xml")) +
                                QStringLiteral(". Please ensure the folder is writable"));
  EXPECT_EQ(boxes.Kinds[0], Boxes::TKind::Error);
  // Shutdown still goes on: the request manager is gone even though the save failed.
  EXPECT_EQ(window->Requests(), nullptr);
}

TEST_F(MainWindowTest, ShutdownSavesThroughTheSaverItWasGiven) {
  // The program hands the window a saver that leaves an unread settings file alone;
  // the window must not write the file around it.
  struct TCase {
    bool Saved;
    int Boxes;
  };
  // If the saver returns true, no box is shown. If it returns false, one box shows the message the
  // saver wrote.
  for (const TCase& c : {TCase{true, 0}, TCase{false, 1}}) {
    boxes.Texts.clear();
    auto window = MakeWindow();
    int calls = 0;
    // The saver always writes its message, but the window shows it only when the saver returns
    // false.
    window->SetSettingsSaver([&](QString* userMessage) {
      ++calls;
      *userMessage = QStringLiteral("not saved: kept as it was");
      return c.Saved;
    });
    window->close();
    EXPECT_EQ(calls, 1);
    // In neither case does the window write the settings file itself.
    EXPECT_FALSE(QFileInfo::exists(SettingsFilePath(data.Path())));
    ASSERT_EQ(boxes.Texts.size(), c.Boxes);
    if (c.Boxes) {
      EXPECT_EQ(boxes.Texts[0], QStringLiteral("not saved: kept as it was"));
    }
  }
}

TEST_F(MainWindowTest, SizeExportWritesTheTree) {
  auto window = MakeWindow();
  Fill(*window);
  const QString path = data.File(QStringLiteral("sizes.csv"));
  ASSERT_TRUE(window->ExportSizeInfo(path));
  const QByteArray text = TTempDir::Read(path);
  // The CSV starts with a header row of the seven column names.
  EXPECT_TRUE(text.startsWith("Displayed Name, Full Mailbox Name, Number of Messages, Total Number of Messages, "
                              "Size, Total Size, Percent of Parent"));
  // The root row holds 0 messages and 0 bytes of its own, and INBOX's 4 messages and 6000 bytes as
  // totals. Its share of its parent is 100%.
  EXPECT_TRUE(text.contains("Account: Alpha,,0,4,0,6000,100%")) << text.toStdString();
  // INBOX holds all of the account's bytes, so its share of its parent is 100%.
  EXPECT_TRUE(text.contains("INBOX,INBOX,4,4,6000,6000,100%")) << text.toStdString();
}

TEST_F(MainWindowTest, RemovingTheShownAccountClearsItsTreeAndList) {
  auto window = MakeWindow();
  Fill(*window);
  ASSERT_EQ(window->ListModel()->rowCount(), 4);
  // The account is removed from the settings first, and then the selector is refilled. Refilling
  // moves to Beta and drops Alpha's tree and list.
  settings.Accounts.RemoveAccount(QStringLiteral("Alpha"));
  window->FillAccountSelector();
  EXPECT_EQ(window->State().CurrentAccount, QStringLiteral("Beta"));
  EXPECT_EQ(window->TreeModel()->rowCount(), 0);
  EXPECT_EQ(window->ListModel()->rowCount(), 0);
  EXPECT_EQ(window->Tree().Count(), 0);
  EXPECT_EQ(window->State().DisplayedMailbox, -1);
  EXPECT_EQ(port.Connections(), 0);
}

TEST_F(MainWindowTest, FirstStartOffersTheAddAccountDialog) {
  TAppSettings empty;
  TTempDir dir;
  // Yes accepts the first-start question, which opens the add-account dialog.
  boxes.Answer = QMessageBox::Yes;
  bool sawDialog = false;
  // The dialog is modal: fill it in once it is up.
  QTimer::singleShot(50, [&] {
    auto* dialog = qobject_cast<TFAddAccount*>(QApplication::activeModalWidget());
    if (!dialog) return;
    sawDialog = true;
    dialog->NameBox()->setText(QStringLiteral("Fresh"));
    dialog->UserBox()->setText(QStringLiteral("me"));
    dialog->PasswordBox()->setText(QStringLiteral("pw"));
    dialog->ServerBox()->setText(QStringLiteral("127.0.0.1"));
    dialog->accept();
  });
  TFMain window(empty, dir.Path());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The window is done only once the accepted dialog has added the account, so the test waits for
  // the count to reach 1.
  ASSERT_TRUE(PumpUntil([&] { return empty.Accounts.Count() == 1; }, 3000));
  EXPECT_TRUE(sawDialog);
  EXPECT_EQ(boxes.Texts.size(), 1);
  EXPECT_EQ(window.AccountSelector()->count(), 1);
  EXPECT_EQ(window.AccountSelector()->currentText(), QStringLiteral("Fresh"));
  EXPECT_EQ(window.State().CurrentAccount, QStringLiteral("Fresh"));
  // No port was typed, and the account gets 143, the standard IMAP port.
  EXPECT_EQ(empty.Accounts.GetAccount(0).Port, 143);
}

TEST_F(MainWindowTest, AskPasswordShowsThePasswordPrompt) {
  auto window = MakeWindow();
  // Every label's text is framed by bars. Finding "|Alpha|" proves that one label shows exactly
  // the account name.
  QString shownName = QStringLiteral("|");
  QTimer::singleShot(50, [&] {
    auto* dialog = qobject_cast<TFPassword*>(QApplication::activeModalWidget());
    if (!dialog) return;
    for (const QLabel* label : dialog->findChildren<QLabel*>()) shownName += label->text() + u'|';
    dialog->PasswordBox()->setText(QStringLiteral("typed"));
    dialog->accept();
  });
  const TPasswordAnswer answer = window->AskPassword(QStringLiteral("Alpha"));
  EXPECT_TRUE(answer.Accepted);
  EXPECT_EQ(answer.Password, QStringLiteral("typed"));
  // The dialog's save option was not ticked, so the answer must not ask to save the password.
  EXPECT_FALSE(answer.SavePassword);
  EXPECT_TRUE(shownName.contains(QStringLiteral("|Alpha|"))) << shownName.toStdString();
}

TEST_F(MainWindowTest, TheQuotaMessageOpensTheQuotaDialogAndTheRequestEndsAfterIt) {
  settings.IMAPOpSettings.ServerTimeout = 1;  // the watched port never greets
  auto window = MakeWindow();
  window->CheckSize();
  // The check makes one request. The test below assumes that this first request has ID 1.
  ASSERT_EQ(window->Requests()->RequestCount(), 1);
  const int id = 1;
  // Stores 2560 used out of 10240 for request 1, which the dialog shows as 2560 × 100 / 10240 = 25
  // %.
  window->Requests()->SetRequestQuota(id, 2, 2560, 10240);
  QString caption, label;
  int value = -1, requestsWhileOpen = -1;
  QTimer::singleShot(50, [&] {
    auto* dialog = qobject_cast<TFQuota*>(QApplication::activeModalWidget());
    if (!dialog) return;
    caption = dialog->windowTitle();
    label = dialog->Label()->text();
    value = dialog->Bar()->value();
    // The login gives up meanwhile; its request stays until the dialog has closed.
    PumpUntil([&] { return !boxes.Texts.isEmpty(); }, 5000);
    Pump(100);
    // Even though the login has ended, the request must stay until the quota dialog closes.
    requestsWhileOpen = window->Requests()->RequestCount();
    dialog->accept();
  });
  // The posted ShowQuota message for request 1 is what opens the modal quota dialog.
  PostAppMessage(window.get(), TAppMessage{AppMsg::ShowQuota, id, 0, {}});
  ASSERT_TRUE(PumpUntil([&] { return value >= 0; }, 5000));
  EXPECT_EQ(caption, QStringLiteral("Storage Quota for Account Alpha"));
  EXPECT_EQ(label, QStringLiteral("Storage Quota: 2560 of 10240"));
  EXPECT_EQ(value, 25);
  EXPECT_EQ(requestsWhileOpen, 1);
  EXPECT_TRUE(PumpUntil([&] { return window->Requests()->RequestCount() == 0; }, 3000));
  // At least one connection proves that the check really tried the watched port.
  EXPECT_GE(port.Connections(), 1);  // the check did try this server
}

TEST_F(MainWindowTest, LogoutOfABusyAccountAsksFirst) {
  settings.IMAPOpSettings.ServerTimeout = 1;  // the watched port never greets
  auto window = MakeWindow();
  Fill(*window);
  // The check's request stays open while its login waits, and that open request is what makes the
  // account busy.
  window->CheckSize();  // its connection is lent while the login waits
  ASSERT_EQ(window->Requests()->RequestCount(), 1);
  const QString question = QStringLiteral("Some requests for this account are still running. Logout anyway?");

  // No and Cancel must both leave the request, the tree and the list as they were.
  for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Cancel}) {
    boxes.Answer = answer;
    boxes.Texts.clear();
    window->Logout();
    ASSERT_EQ(boxes.Texts.size(), 1);
    EXPECT_EQ(boxes.Texts[0], question);
    EXPECT_EQ(window->Requests()->RequestCount(), 1);  // nothing changed
    EXPECT_EQ(window->ListModel()->rowCount(), 4);
  }

  boxes.Answer = QMessageBox::Yes;
  boxes.Texts.clear();
  window->Logout();
  // At least the question must appear. Further boxes may follow the forced logout.
  ASSERT_GE(boxes.Texts.size(), 1);
  EXPECT_EQ(boxes.Texts[0], question);
  EXPECT_EQ(window->TreeModel()->rowCount(), 0);
  EXPECT_EQ(window->ListModel()->rowCount(), 0);
  // The busy request must also go away after the forced logout.
  EXPECT_TRUE(PumpUntil([&] { return window->Requests()->RequestCount() == 0; }, 5000));
}

// ---------------------------------------------------------------------------------------
// Context menus and the views' keys

namespace {

// The entry with `caption` (the access-key marks left out), searched through submenus.
const TMenuEntry* FindEntry(const std::vector<TMenuEntry>& entries, const QString& caption) {
  // Searches depth first. Each caption has its & marks removed before comparing, and a match in a
  // submenu is returned from the recursion.
  for (const TMenuEntry& entry : entries) {
    if (QString(entry.Caption).remove(u'&') == caption) return &entry;
    if (const TMenuEntry* inner = FindEntry(entry.Submenu, caption)) return inner;
  }
  // The pointer points into the vector passed in, so the caller has to keep that vector alive.
  return nullptr;
}

// The operations and mailboxes of the worker requests the window has started.
std::vector<std::pair<int, int>> StartedWork(TFMain& window) {
  // Only request IDs 0 to 199 are scanned, and only worker-thread requests count. The pairs come
  // back in ID order, which is the order the requests were started.
  std::vector<std::pair<int, int>> started;
  for (int id = 0; id < 200; ++id)
    if (const TRequest* request = window.Requests()->FindRequest(id))
      if (request->ThreadType == ttIMAPWorker) started.emplace_back(request->Operation, request->Data.MailboxIndex);
  return started;
}

}  // namespace

TEST(ContextMenus, TreeEntriesFollowTheNode) {
  // "Lists/News" has no "Lists" entry of its own, so BuildNodes creates a placeholder node for
  // Lists.
  auto nodes = BuildNodes(QStringLiteral("Alpha"), Entries({"INBOX", "Work", "Work/Sub", "Lists/News"}), u'/');
  // Returns a copy of the node with that full name, or an empty record if none has it.
  const auto node = [&](const char* name) {
    for (const TNodeRecord& n : nodes)
      if (n.FullDisplayedName == QLatin1String(name)) return n;
    return TNodeRecord{};
  };
  // Only the copy is marked as having no inferiors. nodes itself is left unchanged.
  TNodeRecord noInferiors = node("Work/Sub");
  noInferiors.NoInferiors = true;
  struct Row {
    const char* Case;
    TNodeRecord Node;
    const char* Caption;
    bool Enabled, Visible;
  };
  const Row rows[] = {
      {"INBOX cannot be renamed", node("INBOX"), "Rename Mailbox...", false, true},
      {"a leaf can be deleted", node("INBOX"), "Delete Mailbox", true, true},
      {"a parent cannot be deleted", node("Work"), "Delete Mailbox", false, true},
      {"a parent can be renamed", node("Work"), "Rename Mailbox...", true, true},
      {"no submailbox where the server forbids one", noInferiors, "Create Sub-Mailbox...", false, true},
      {"a mailbox downloads to an mbox file", node("Work"), "To mbox (Unix mailbox)", true, true},
      {"a mailbox takes .eml files", node("Work"), "From *.eml files", true, true},
      {"a subtree by size", node("Work"), "List Submailboxes Sorted by Size", true, true},
      {"the root creates mailboxes", nodes[0], "Create mailbox...", true, true},
      {"the root has no submailbox entry", nodes[0], "Create Submailbox...", true, false},
      {"a placeholder creates submailboxes", node("Lists"), "Create Submailbox...", true, true},
      {"a placeholder has no create entry", node("Lists"), "Create mailbox...", true, false},
      {"a placeholder has no expunge", node("Lists"), "Expunge Mailbox", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Case);
    const std::vector<TMenuEntry> entries = TreeMenuEntries(row.Node);  // outlives the pointer into it
    const TMenuEntry* entry = FindEntry(entries, QString::fromLatin1(row.Caption));
    // A row that expects a hidden entry also passes when the entry is missing from the menu
    // entirely.
    if (!row.Visible && !entry) continue;  // not in this menu at all
    ASSERT_NE(entry, nullptr);
    // Enabled and Visible are checked separately: some root and placeholder entries are hidden but
    // still marked enabled.
    EXPECT_EQ(entry->Enabled, row.Enabled);
    EXPECT_EQ(entry->Visible, row.Visible);
  }
}

TEST(ContextMenus, TheToEntriesNameTheChosenDestination) {
  // Cases with no destination chosen and with "Work @ Alpha".
  for (const QString& destination : {QString(), QStringLiteral("Work @ Alpha")}) {
    const std::vector<TMenuEntry> entries = ListMenuEntries(destination);
    int toEntries = 0;
    for (const char* mode : {"Copy", "Copy and Mark Deleted", "Move"}) {
      const TMenuEntry* menu = FindEntry(entries, QString::fromLatin1(mode));
      ASSERT_NE(menu, nullptr) << mode;
      // Each of the three modes has exactly two submenu entries: the To entry first and Choose
      // Destination... second.
      ASSERT_EQ(menu->Submenu.size(), 2u) << mode;
      const TMenuEntry& to = menu->Submenu[0];
      EXPECT_EQ(to.Enabled, !destination.isEmpty()) << mode;
      EXPECT_EQ(to.Caption, destination.isEmpty() ? QStringLiteral("To") : QStringLiteral("To [Work @ Alpha]"));
      // Counts the To entries that are enabled: 0 with no destination and 3 with one.
      toEntries += to.Enabled;
      EXPECT_TRUE(menu->Submenu[1].Enabled) << "Choose Destination... of " << mode;
    }
    EXPECT_EQ(toEntries, destination.isEmpty() ? 0 : 3);
  }
}

TEST_F(MainWindowTest, TheViewsKeysStartTheirRequestsOnTheFocusedMailboxOrTheSelection) {
  auto window = MakeWindow();
  Fill(*window);
  const int work = window->Tree().FindMailboxByFullName("Work");
  window->TreeView()->setFocus();
  window->TreeView()->setCurrentIndex(window->TreeModel()->IndexOfNode(work));
  struct Key {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
  };
  // In the tree, F2, Ctrl+F2 and Ctrl+E each start one worker request on the current node, Work.
  for (const Key& key : {Key{Qt::Key_F2, Qt::NoModifier}, Key{Qt::Key_F2, Qt::ControlModifier},
                         Key{Qt::Key_E, Qt::ControlModifier}})
    QTest::keyClick(window->TreeView(), key.Key, key.Modifiers);
  Pump(20);
  std::vector<std::pair<int, int>> expected = {{iopMarkAllDeleted, work}, {iopUnmarkAllDeleted, work},
                                               {iopExpunge, work}};
  // StartedWork returns the requests in ID order, so the expected list is in key-press order.
  EXPECT_EQ(StartedWork(*window), expected);

  // Empty asks first; No starts nothing.
  QTest::keyClick(window->TreeView(), Qt::Key_X, Qt::ControlModifier);
  ASSERT_EQ(boxes.Texts.size(), 1);
  EXPECT_EQ(boxes.Texts[0], QStringLiteral("This operation will PERMANENTLY delete all the messages in mailbox [Work]. "
                                           "Are you sure you want to proceed?"));
  EXPECT_EQ(StartedWork(*window).size(), 3u);

  // In the list, F3 sets Seen on the selected rows, Ctrl+F4 clears Flagged.
  window->ListView()->setFocus();
  window->ListView()->selectionModel()->select(window->ListModel()->index(1, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
  window->ListView()->selectionModel()->select(window->ListModel()->index(3, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QTest::keyClick(window->ListView(), Qt::Key_F3);
  QTest::keyClick(window->ListView(), Qt::Key_F4, Qt::ControlModifier);
  Pump(20);
  // The two list operations come after the three tree operations, each on mailbox 1, the mailbox
  // whose list is shown.
  expected.insert(expected.end(), {{iopSetSeen, 1}, {iopClearFlagged, 1}});
  EXPECT_EQ(StartedWork(*window), expected);
  for (int id = 0; id < 200; ++id)
    if (const TRequest* request = window->Requests()->FindRequest(id); request && request->Operation == iopSetSeen) {
      EXPECT_EQ(request->Data.UIDs, (QList<quint32>{1, 2}));  // rows 1 and 3 in display order
    }
  // The requests the test started are cancelled before the window is destroyed.
  window->CancelAction();
}

TEST_F(MainWindowTest, TheSpaceMapBesideTheTreeSelectsTheMailboxClicked) {
  auto window = MakeWindow();
  Fill(*window);
  // The tree's tab widget has the object name TreePages, and its second page holds the space map.
  auto* pages = window->findChild<QTabWidget*>(QStringLiteral("TreePages"));
  ASSERT_NE(pages, nullptr);
  ASSERT_EQ(pages->tabText(1), QStringLiteral("Space Map"));
  pages->setCurrentIndex(1);
  Pump(20);
  TSpaceMapView* map = window->SpaceMap();
  const auto& tiles = map->Tiles();
  // INBOX is node 1 and holds all 6000 bytes, so it must have a tile. Work and Work/Sub hold 0
  // bytes.
  const auto inbox = std::find_if(tiles.begin(), tiles.end(), [](const SpaceMap::TTile& t) { return t.Node == 1; });
  ASSERT_NE(inbox, tiles.end());  // INBOX holds the account's bytes
  // A click in the middle of INBOX's tile must make node 1 the tree's current node.
  QTest::mouseClick(map, Qt::LeftButton, {}, inbox->Rect.center().toPoint());
  EXPECT_EQ(window->TreeModel()->NodeOf(window->TreeView()->currentIndex()), 1);
}

TEST_F(MainWindowTest, DestructiveCommandsSayHowManyBytesTheyFree) {
  auto window = MakeWindow();
  Fill(*window);
  TMessageInfo marked;
  // UID 4 in mailbox 1 is the 500-byte record.
  ASSERT_GE(window->Lists().FindByUID(1, 4, &marked), 0);
  marked.Deleted = true;  // 500 bytes the expunge takes too
  window->Lists().SetMessage(1, marked);
  window->ListView()->setFocus();
  // Selects the row by its UID, so the test does not depend on which row UID 3 is in. UID 3 is
  // 3000 bytes.
  for (int row = 0; row < window->ListModel()->rowCount(); ++row)
    if (window->ListModel()->index(row, 0).data(ModelRole::Uid).toUInt() == 3)
      window->ListView()->selectionModel()->select(window->ListModel()->index(row, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QTest::keyClick(window->ListView(), Qt::Key_X, Qt::ControlModifier);
  ASSERT_EQ(boxes.Texts.size(), 1);
  EXPECT_TRUE(boxes.Texts[0].startsWith(QStringLiteral("This will mark selected messages as deleted AND expunge the mailbox. Proceed?\n\nThis frees ")));
  // The selected 3000 bytes plus the 500 already marked deleted give the 3,500 bytes freed.
  EXPECT_TRUE(boxes.Texts[0].endsWith(QStringLiteral("(3,500 bytes), with 1 other message(s) already marked deleted.")))
      << boxes.Texts[0].toStdString();

  window->TreeView()->setFocus();
  window->TreeView()->setCurrentIndex(window->TreeModel()->IndexOfNode(1));
  // Ctrl+X on INBOX in the tree empties the whole mailbox: 6,000 bytes in 4 messages.
  QTest::keyClick(window->TreeView(), Qt::Key_X, Qt::ControlModifier);
  ASSERT_EQ(boxes.Texts.size(), 2);
  EXPECT_TRUE(boxes.Texts[1].endsWith(QStringLiteral("(6,000 bytes) in 4 message(s).")))  << boxes.Texts[1].toStdString();
  EXPECT_TRUE(StartedWork(*window).empty());  // both answered No
}

TEST_F(MainWindowTest, CopyAsksForADestinationAndTheChooserShowsMailboxAtAccount) {
  auto window = MakeWindow();
  Fill(*window);
  // Clears any chosen destination, so that Ctrl+C has none to use.
  window->ResetDestination();
  // Without a chosen destination, Ctrl+C says so.
  window->ListView()->setFocus();
  window->ListView()->selectionModel()->select(window->ListModel()->index(0, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
  QTest::keyClick(window->ListView(), Qt::Key_C, Qt::ControlModifier);
  ASSERT_EQ(boxes.Texts.size(), 1);
  EXPECT_EQ(boxes.Texts[0], QStringLiteral("Destination mailbox is not specified!"));

  // This hook replaces the modal chooser. It picks row 1, Work, and accepts, and returning true
  // reports that a choice was made.
  window->ChooseDestination = [&] {
    window->DestinationChooser()->MailboxList()->setCurrentRow(1);  // Work
    window->DestinationChooser()->accept();
    return true;
  };
  // Choosing a destination for a copy also starts the copy of the selected row.
  window->RunViewCommand(TViewCommand::ChooseCopy);
  EXPECT_EQ(window->DestinationChooser()->DestinationText(), QStringLiteral("Work @ Alpha"));
  const int work = window->Tree().FindMailboxByFullName("Work");
  EXPECT_EQ(window->State().DestinationMailbox, work);
  // Ctrl+T chooses too.
  window->State().DestinationMailbox = 0;
  window->Action(QStringLiteral("AShowDestinationDialog"))->trigger();
  EXPECT_EQ(window->State().DestinationMailbox, work);
  bool copied = false;
  for (int id = 0; id < 200; ++id)
    if (const TRequest* request = window->Requests()->FindRequest(id); request && request->Operation == iopCopy) {
      copied = true;
      EXPECT_EQ(request->Data.DestMailboxIndex, work);
      EXPECT_EQ(request->Data.MailboxIndex, 1);
      // Only row 0 was selected, so the copy carries one UID from mailbox 1 to Work.
      EXPECT_EQ(request->Data.UIDs.size(), 1);
    }
  EXPECT_TRUE(copied);
  window->CancelAction();
}

TEST_F(MainWindowTest, CreateAndRenameBuildTheFullNamesFromTheTypedName) {
  auto window = MakeWindow();
  Fill(*window);
  window->State().HierarchySeparator = '/';
  QString answer = QStringLiteral("Reports");
  // This hook replaces the name prompt and returns whatever answer holds at that moment.
  window->AskMailboxName = [&](const QString&) { return std::optional<QString>(answer); };
  const int work = window->Tree().FindMailboxByFullName("Work");
  window->TreeView()->setCurrentIndex(window->TreeModel()->IndexOfNode(work));
  // A submailbox of Work gets the full name "Work/Reports", joined with the separator '/'.
  window->RunViewCommand(TViewCommand::CreateSubMailbox);
  answer = QStringLiteral("Jobs");
  // Work is at the top level, so renaming it to Jobs gives the full name "Jobs" with no prefix.
  window->RunViewCommand(TViewCommand::RenameMailbox);
  // A typed name containing the separator is refused with a box, and no request is started for it.
  answer = QStringLiteral("a/b");  // the separator is refused
  window->RunViewCommand(TViewCommand::CreateSubMailbox);
  ASSERT_EQ(boxes.Texts.size(), 1);
  EXPECT_EQ(boxes.Texts[0], QStringLiteral("Please use a name without the hierarchy separator [/]"));
  int seen = 0;
  for (int id = 0; id < 200; ++id) {
    const TRequest* request = window->Requests()->FindRequest(id);
    if (!request) continue;
    if (request->Operation == iopCreateMailbox) {
      ++seen;
      EXPECT_EQ(request->Data.MailboxFullName, QByteArray("Work/Reports"));
      EXPECT_EQ(request->Data.MailboxIndex, work);
    } else if (request->Operation == iopRenameMailbox) {
      ++seen;
      EXPECT_EQ(request->Data.NewFullName, QByteArray("Jobs"));
      EXPECT_EQ(request->Data.NewDisplayedName, QStringLiteral("Jobs"));
    }
  }
  // Exactly the create and the rename started: the refused name added nothing.
  EXPECT_EQ(seen, 2);
  window->CancelAction();
}

TEST_F(MainWindowTest, ListBySizeShowsTheLargestFirstAndKeepsItsPlace) {
  auto window = MakeWindow();
  Fill(*window);
  QStringList rows;
  // A zero-delay timer still fires inside the dialog's modal loop, once the dialog is active.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Mailboxes sorted by size"));
    auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("SizeList"));
    ASSERT_NE(list, nullptr);
    for (int row = 0; row < list->topLevelItemCount(); ++row)
      rows << list->topLevelItem(row)->text(0) + u'=' + list->topLevelItem(row)->text(1);
    // The size set here must be kept in the settings as LDWidth and LDHeight when the dialog is
    // accepted.
    dialog->setGeometry(150, 120, 420, 380);
    dialog->accept();
  });
  window->Action(QStringLiteral("AListSorted"))->trigger();
  // INBOX with 6000 bytes comes first. Work/Sub and Work both have 0 bytes and follow in the order
  // the dialog shows.
  EXPECT_EQ(rows.join(u' '), QStringLiteral("INBOX=6000 Work/Sub=0 Work=0"));
  EXPECT_EQ(settings.Positions.LDWidth, 420);
  EXPECT_EQ(settings.Positions.LDHeight, 380);
}

TEST_F(MainWindowTest, AMoveAsksFirstOnlyWhenOtherMessagesAreMarkedDeleted) {
  auto window = MakeWindow();
  Fill(*window);
  window->ResetDestination();
  window->ChooseDestination = [&] {
    window->DestinationChooser()->MailboxList()->setCurrentRow(1);  // Work
    window->DestinationChooser()->accept();
    return true;
  };
  // Counts the move requests started so far among request IDs 0 to 199.
  const auto moves = [&] {
    int started = 0;
    for (int id = 0; id < 200; ++id)
      if (const TRequest* request = window->Requests()->FindRequest(id); request && request->Operation == iopMove)
        ++started;
    return started;
  };
  // Selects only the given row, then runs Move through the destination hook above.
  const auto moveRow = [&](int row) {
    window->ListView()->selectionModel()->clearSelection();
    window->ListView()->selectionModel()->select(window->ListModel()->index(row, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window->RunViewCommand(TViewCommand::ChooseMove);
  };
  // Nothing else marked deleted: no question.
  moveRow(0);
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(u'\n').toStdString();
  EXPECT_EQ(moves(), 1);

  // UID 2 marked deleted and not moved: asked, and No moves nothing.
  TMessageInfo record;
  ASSERT_GE(window->Lists().FindByUID(1, 2, &record), 0);
  record.Deleted = true;
  window->Lists().SetMessage(1, record);
  // No is set explicitly, although it is also what the recorder answers by default.
  boxes.Answer = QMessageBox::No;
  moveRow(0);
  ASSERT_EQ(boxes.Texts.size(), 1);
  EXPECT_EQ(boxes.Texts[0], QStringLiteral("This mailbox holds 1 other message(s) marked deleted. If the server cannot "
                                           "move single messages, moving expunges them too. Proceed?"));
  // The count stays at 1: the declined second move started nothing.
  EXPECT_EQ(moves(), 1);
  window->CancelAction();
}

TEST_F(MainWindowTest, TheGlobalSearchWindowOffersTheMailboxesOfTheShownAccount) {
  settings.Positions.GSLeft = 130;
  settings.Positions.GSTop = 140;
  auto window = MakeWindow();
  // Nothing listed and nothing shown: the band's text goes to the global search, whose
  // list stays empty until the account's mailboxes are known.
  auto* band = window->findChild<QLineEdit*>(QStringLiteral("SearchText"));
  ASSERT_NE(band, nullptr);
  band->setText(QStringLiteral("invoice"));
  band->setFocus();
  QTest::keyClick(band, Qt::Key_Return);
  TFGlobalSearch* global = window->GlobalSearchWindow();
  ASSERT_NE(global, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(global));
  EXPECT_EQ(global->windowTitle(), QStringLiteral("Global Search"));
  // The window opens at the position stored in GSLeft and GSTop.
  EXPECT_EQ(global->pos(), QPoint(130, 140));
  EXPECT_EQ(global->SearchBox()->text(), QStringLiteral("invoice"));
  EXPECT_EQ(global->MailboxList()->count(), 0);
  // With no mailboxes known, the status text explains why the list is empty.
  EXPECT_FALSE(global->StatusText().isEmpty());
  EXPECT_TRUE(boxes.Texts.isEmpty());

  // Once the tree holds the account: every real mailbox by its full name, ticked; the
  // global search command empties the search box. The same window is used again.
  Fill(*window);
  window->Action(QStringLiteral("AGlobalSearch"))->trigger();
  // Triggering the search again reuses the same window object rather than creating a new one.
  ASSERT_EQ(window->GlobalSearchWindow(), global);
  QStringList listed;
  for (int row = 0; row < global->MailboxList()->count(); ++row) {
    listed << global->MailboxList()->item(row)->text();
    EXPECT_EQ(global->MailboxList()->item(row)->checkState(), Qt::Checked);
  }
  EXPECT_EQ(listed, (QStringList{QStringLiteral("INBOX"), QStringLiteral("Work"), QStringLiteral("Work/Sub")}));
  EXPECT_TRUE(global->SearchBox()->text().isEmpty());
  EXPECT_EQ(global->Pages()->currentIndex(), 0);
  EXPECT_EQ(global->Pages()->tabText(0), QStringLiteral("Query"));
  EXPECT_EQ(global->Pages()->tabText(1), QStringLiteral("Results"));

  // What is refused before any request starts.
  global->SelectAll(false);
  global->SearchBox()->setText(QStringLiteral("invoice"));
  global->Search();
  global->AdvancedSearch();
  global->SelectAll(true);
  global->SearchBox()->clear();
  global->Search();
  EXPECT_EQ(boxes.Texts, (QStringList{QStringLiteral("No mailboxes selected!"), QStringLiteral("No mailboxes selected!"),
                                      QStringLiteral("Search string not specified!")}));
  EXPECT_EQ(window->Requests()->RequestCount(), 0);
  EXPECT_EQ(port.Connections(), 0);

  // Esc hides it and keeps its place.
  global->move(200, 210);
  global->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(global));
  QTest::keyClick(global->MailboxList(), Qt::Key_Escape);
  EXPECT_FALSE(global->isVisible());
  EXPECT_EQ(settings.Positions.GSLeft, 200);
  EXPECT_EQ(settings.Positions.GSTop, 210);

  // Another account whose mailboxes are not known: an empty list again.
  window->ChooseAccount(1);
  window->Action(QStringLiteral("AGlobalSearch"))->trigger();
  EXPECT_TRUE(global->isVisible());
  EXPECT_EQ(global->MailboxList()->count(), 0);
  EXPECT_TRUE(global->AccountName().isEmpty());
}

TEST_F(MainWindowTest, TheQuotaShownIsAlwaysTheShownAccountsAndStaysWholeBesideStatusTips) {
  auto window = MakeWindow();
  ASSERT_EQ(window->State().CurrentAccount, QStringLiteral("Alpha"));
  // The quota text is stored per account. Panel 0 shows only the text for the account currently
  // shown.
  window->SetQuotaText(QStringLiteral("Alpha"), QStringLiteral("Storage quota: 91.9 MiB of 200 MiB (46 %)"));
  window->SetQuotaText(QStringLiteral("Beta"), QStringLiteral("Storage quota: 1 MiB of 2 MiB (50 %)"));
  EXPECT_EQ(window->StatusText(0), QStringLiteral("Storage quota: 91.9 MiB of 200 MiB (46 %)"));
  window->ChooseAccount(1);
  EXPECT_EQ(window->StatusText(0), QStringLiteral("Storage quota: 1 MiB of 2 MiB (50 %)"));
  window->ChooseAccount(0);
  EXPECT_EQ(window->StatusText(0), QStringLiteral("Storage quota: 91.9 MiB of 200 MiB (46 %)"));

  // A status tip (a menu entry under the mouse) hides the ordinary panels, never the quota.
  auto* quota = window->findChild<QLabel*>(QStringLiteral("QuotaPanel"));
  ASSERT_NE(quota, nullptr);
  // showMessage displays a temporary status message, like a menu entry's status tip.
  window->statusBar()->showMessage(QStringLiteral("Check the size of the account"));
  Pump(20);
  EXPECT_TRUE(quota->isVisible());
  // The panel must be at least as wide as its text, so the quota is never cut off.
  EXPECT_GE(quota->width(), quota->fontMetrics().horizontalAdvance(quota->text()));
  window->statusBar()->clearMessage();

  // An account never checked shows no other account's quota.
  ASSERT_TRUE(settings.Accounts.AddAccount(TestAccount(QStringLiteral("Gamma"), port.Port())));
  window->FillAccountSelector();
  window->ChooseAccount(2);
  EXPECT_EQ(window->StatusText(0), QString());
}

TEST_F(MainWindowTest, TheLayoutGivesTheNamesTheFreeWidthAndExplainsTheColours) {
  settings.Positions.Width = 1600;
  settings.Positions.Height = 1000;
  auto window = MakeWindow();
  Fill(*window);
  Pump(20);
  // The window has a minimum size of at least 600 × 400.
  EXPECT_GE(window->minimumWidth(), 600);
  EXPECT_GE(window->minimumHeight(), 400);
  // Left at its default, the split gives the tree a third of the window.
  EXPECT_GE(window->Splitter()->sizes().at(0) * 3, window->height() - 10);

  QHeaderView* tree = window->TreeView()->header();
  // The name column stretches and every figure column sizes to its contents, so the name column
  // ends up wider than the Size column.
  EXPECT_EQ(tree->sectionResizeMode(TreeColumn::Mailbox), QHeaderView::Stretch);
  for (int column = 1; column < TreeColumn::Count; ++column)
    EXPECT_EQ(tree->sectionResizeMode(column), QHeaderView::ResizeToContents) << column;
  EXPECT_GT(tree->sectionSize(TreeColumn::Mailbox), tree->sectionSize(TreeColumn::Size));
  EXPECT_EQ(window->ListView()->header()->sectionResizeMode(ListColumn::Subject), QHeaderView::Stretch);
  EXPECT_EQ(window->ListView()->header()->sectionResizeMode(ListColumn::From), QHeaderView::Interactive);

  // The tree's name header explains the colour thresholds in its tooltip: red above 25 %, orange
  // above 10 %, and yellow up to 10 %.
  const QString treeLegend =
      window->TreeModel()->headerData(TreeColumn::Mailbox, Qt::Horizontal, Qt::ToolTipRole).toString();
  EXPECT_TRUE(treeLegend.contains(QStringLiteral("red above 25 %, orange above 10 %, yellow up to 10 %")))
      << treeLegend.toStdString();
  const QString listLegend = window->ListModel()->headerData(ListColumn::From, Qt::Horizontal, Qt::ToolTipRole).toString();
  EXPECT_TRUE(listLegend.contains(QStringLiteral("Bold: unread. Struck out: marked deleted."))) << listLegend.toStdString();
  EXPECT_TRUE(listLegend.contains(QStringLiteral("Green text: flagged. Red text: spam."))) << listLegend.toStdString();
}

TEST(ColourWord, NamesTheColoursTheLegendsUse) {
  // Each colour is paired with the word the legends use for it. The red, orange and yellow entries
  // are the tree's percentage colours.
  const std::pair<QColor, const char*> cases[] = {
      {QColor(220, 45, 35), "red"},   {QColor(245, 145, 35), "orange"}, {QColor(245, 205, 60), "yellow"},
      {QColor(0, 128, 0), "green"},   {QColor(0, 0, 255), "blue"},      {QColor(170, 170, 170), "grey"},
      {QColor(128, 0, 128), "purple"}, {QColor(10, 10, 10), "black"},
  };
  // The word is used as the failure message, so a failure shows which colour was named wrongly.
  for (const auto& [colour, word] : cases) EXPECT_EQ(ColourWord(colour), QString::fromLatin1(word)) << word;
}

TEST_F(MainWindowTest, AnEmptyTreeSaysHowToStart) {
  auto window = MakeWindow();
  // With no tree, the hint tells the user how to start the first check.
  EXPECT_EQ(window->TreeEmptyHint(),
            QStringLiteral("Nothing checked yet: press Check Size (Ctrl+S) to see the mailboxes and their sizes."));
  EXPECT_FALSE(window->TreeNote()->isVisible());
  Fill(*window);
  // Once the tree has mailboxes, the hint is empty.
  EXPECT_EQ(window->TreeEmptyHint(), QString()) << "a tree with mailboxes says nothing";
}
