// The main window against a private Dovecot: Check Size fills the tree with the
// server's numbers and the quota text, Cancel Action stops a large check at once,
// closing the window saves the settings, and the searches show what the server finds. Leaves a picture of the window after the
// check in the build directory.

#include "mailboxes/MailboxTree.h"
#include "requests/RequestManager.h"
#include "settings/AppSettings.h"
#include "settings/EncryptIt.h"
#include "support/DovecotServer.h"
#include "support/MailFixtures.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "ui/AccountBackupDialog.h"
#include "ui/Activity.h"
#include "ui/AdvancedSearchDialog.h"
#include "ui/ContextMenus.h"
#include "ui/DestinationChooser.h"
#include "ui/DuplicatesDialog.h"
#include "ui/GlobalSearchWindow.h"
#include "ui/LargestMessagesDialog.h"
#include "ui/SaveAttachmentsDialog.h"
#include "ui/Main.h"
#include "ui/Models.h"
#include "ui/QuotaDialog.h"
#include "ui/RestoreBackupDialog.h"
#include "ui/SubscriptionsDialog.h"
#include "ui/UiTestSupport.h"
#include "util/HandOff.h"

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QTreeWidget>
#include <QCheckBox>
#include <QPushButton>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QFileInfo>
#include <QDirIterator>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <map>

namespace {




// Fixture for driving the main window against a private Dovecot server. Each test gets its own
// server, a temporary data directory and fresh settings. `boxes` records the text of every message
// box raised and answers each one with its Answer button, which tests switch between Ok, Yes and
// No.
class WindowCheck : public ::testing::Test {
 protected:
  // HandOff is installed and then reset before the server starts, so each test begins from the
  // same HandOff state. If Start fails, the ASSERT ends the test with the server's own error text.
  void SetUp() override {
    HandOff::Install();
    HandOff::ResetForTests();
    server = std::make_unique<TDovecotServer>();
    QString error;
    ASSERT_TRUE(server->Start(&error)) << error.toStdString();
  }

  // Makes `mailbox` (INBOX is never created) and appends `count` messages to it. Subjects are the
  // mailbox name plus the index, and message i gets size bodyBytes*(i+1): Fill(user, "Work", 2,
  // 1500) appends Work0 at 1500 and Work1 at 3000.
  void Fill(const TTestUser& user, const QByteArray& mailbox, int count, int bodyBytes) {
    QString error;
    if (mailbox != "INBOX") {
      ASSERT_TRUE(server->CreateMailbox(user, mailbox, &error)) << error.toStdString();
    }
    std::vector<TTestMessage> messages;
    for (int i = 0; i < count; ++i)
      messages.push_back({TestMessage(mailbox + QByteArray::number(i), bodyBytes * (i + 1)), {}, {}});
    // Zero messages means no append at all, as for "Empty", which still exists on the server
    // because it was created above.
    if (count > 0) {
      ASSERT_TRUE(server->AppendMany(user, mailbox, messages, nullptr, &error)) << error.toStdString();
    }
  }

  // Adds the account to the shared settings before the window is built, so the window finds it at
  // start-up. It then shows the window, waits until it is exposed and pumps events briefly so its
  // start-up work can run before the caller acts.
  std::unique_ptr<TFMain> Open(const TAccountInfo& account) {
    EXPECT_TRUE(settings.Accounts.AddAccount(account));
    auto window = std::make_unique<TFMain>(settings, data.Path());
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    Pump(20);
    return window;
  }

  // Logs the window in, lists INBOX by Enter on its node and waits for `rows` rows.
  static void ListInbox(TFMain& window, int rows) {
    // The tree must be known before INBOX can be looked up. TreeState 1 is what Login reaches; the
    // size check goes on to 2.
    window.Login();
    // Idle is part of the condition because the tree state can change while requests still run.
    ASSERT_TRUE(PumpUntil([&] { return window.State().TreeState == 1 && Idle(window); }, 60000));
    QTreeView* tree = window.TreeView();
    // The tree is expanded first, and the INBOX node is then made current so Return acts on it.
    tree->expandAll();
    tree->setCurrentIndex(window.TreeModel()->IndexOfNode(window.Tree().FindMailboxByFullName("INBOX")));
    tree->setFocus();
    // Return on the focused tree lists the current node, the same path a user takes from the
    // keyboard.
    QTest::keyClick(tree, Qt::Key_Return);
    // Waits for the exact row count as well as for Idle, since the list can fill before the
    // request that fills it has ended.
    ASSERT_TRUE(PumpUntil([&] { return window.ListModel()->rowCount() == rows && Idle(window); }, 30000));
  }

  // True only when the request manager holds no request and none of its threads runs. Tests pair
  // it with their own condition, because a count or a state can be reached before the work behind
  // it has finished.
  static bool Idle(TFMain& window) {
    return window.Requests()->RequestCount() == 0 && !window.Requests()->Threads().anyThreadRunning();
  }

  // The window's data path. The settings file and the backup directories used by later tests are
  // created beneath it, and it is removed with the fixture.
  TTempDir data;
  std::unique_ptr<TDovecotServer> server;
  // The window is given this object, so tests set fields here before Open (for example
  // SaveAttachmentDir). After a command they read the values the window changed, such as EMLDir or
  // BackupFolders.
  TAppSettings settings;
  // Ok by default, so an unexpected box does not block a test; tests check its Texts to prove no
  // error box appeared.
  TBoxRecorder boxes{QMessageBox::Ok};
};

}  // namespace

// QuotaUser is used so that the status bar has a storage quota to report after the check.
TEST_F(WindowCheck, CheckSizeShowsTheServersNumbersAndTheQuota) {
  const TTestUser& user = TDovecotServer::QuotaUser();
  Fill(user, "INBOX", 3, 400);
  Fill(user, "Work", 2, 1500);
  Fill(user, "Work/Reports", 4, 2500);
  Fill(user, "Work/Old", 1, 300);
  Fill(user, "Lists", 6, 200);
  Fill(user, "Empty", 0, 0);
  // Lists "Empty" last, so mid(0, 5) asks the server only about the five mailboxes that hold
  // messages.
  const QList<QByteArray> mailboxes = {"INBOX", "Work", "Work/Reports", "Work/Old", "Lists", "Empty"};
  // `truth` maps each mailbox to a (message count, bytes) pair as the server reports them; the
  // window's figures are compared with it.
  auto truth = ServerSizes(*server, user, mailboxes.mid(0, 5));
  truth["Empty"] = {0, 0};  // FETCH 1:* has nothing to say about an empty mailbox

  // Opens on the quota user's account; the account name "test carol" is checked below.
  auto window = Open(TestAccount(*server, user));
  // CheckSize logs in by itself here, with no Login call first. It waits for TreeState 2, the
  // state reached once the sizes pass is done.
  window->CheckSize();
  ASSERT_TRUE(PumpUntil([&] { return window->State().TreeState == 2 && Idle(*window); }, 60000));
  // An empty Texts means no box was raised, so no step of the check reported an error.
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(u'\n').toStdString();

  // Every mailbox shows what the server holds, and the root the sum of all.
  TMailboxTreeModel* model = window->TreeModel();
  // Only one top-level row: the account root, which is node 0. Every mailbox found below has a
  // node above 0.
  ASSERT_EQ(model->rowCount(), 1);
  quint64 allMessages = 0;
  qint64 allBytes = 0;
  for (const QByteArray& mailbox : mailboxes) {
    const int node = window->Tree().FindMailboxByFullName(mailbox);
    ASSERT_GT(node, 0) << mailbox.toStdString();
    // Each mailbox's own count and bytes are added up here, giving the expected root totals
    // checked after the loop.
    const auto [count, bytes] = truth.at(mailbox);
    allMessages += count;
    allBytes += bytes;
    // The NumMsgs column shows the mailbox's own count as text, while SizeBytes gives the raw byte
    // number, so no formatting gets in the way.
    EXPECT_EQ(model->IndexOfNode(node, TreeColumn::NumMsgs).data().toString(), QString::number(count))
        << mailbox.toStdString();
    EXPECT_EQ(model->IndexOfNode(node).data(ModelRole::SizeBytes).toLongLong(), bytes) << mailbox.toStdString();
  }
  const int work = window->Tree().FindMailboxByFullName("Work");
  // Work's total counts its own 2 messages plus Work/Reports' 4 and Work/Old's 1: 2+4+1 = 7.
  EXPECT_EQ(model->IndexOfNode(work, TreeColumn::TotalMsgs).data().toString(), QStringLiteral("7"));
  EXPECT_EQ(model->IndexOfNode(work).data(ModelRole::TotalSizeBytes).toLongLong(),
            truth.at("Work").second + truth.at("Work/Reports").second + truth.at("Work/Old").second);
  // The root's totals cover all six mailboxes, the empty one adding (0, 0).
  EXPECT_EQ(model->IndexOfNode(0, TreeColumn::TotalMsgs).data().toString(), QString::number(allMessages));
  EXPECT_EQ(model->IndexOfNode(0).data(ModelRole::TotalSizeBytes).toLongLong(), allBytes);
  // The root holds all of the account's bytes, so its share is 100%.
  EXPECT_EQ(model->IndexOfNode(0, TreeColumn::Percent).data().toString(), QStringLiteral("100%"));
  // Refreshes during the check changed rows in place; the tree was built once.
  EXPECT_LE(model->ResetCount(), 3);

  // The quota text in the first panel of the status bar; the busy state is over.
  EXPECT_TRUE(window->StatusText(0).startsWith(QStringLiteral("Storage quota: "))) << window->StatusText(0).toStdString();
  // The quota text carries the limit the server gives this user, 10 MiB, followed by an opening
  // bracket.
  EXPECT_TRUE(window->StatusText(0).contains(QStringLiteral(" of 10 MiB ("))) << window->StatusText(0).toStdString();
  // The window records which account the finished check belongs to, by the account's name.
  EXPECT_EQ(window->State().SizeCheckAccount, QStringLiteral("test carol"));
  // After the check, export and a new check are available again; Cancel is off, the progress bar
  // is hidden and the busy state has ended.
  EXPECT_TRUE(window->Action(QStringLiteral("AExportToCSV"))->isEnabled());
  EXPECT_TRUE(window->Action(QStringLiteral("ACheckSize"))->isEnabled());
  EXPECT_FALSE(window->Action(QStringLiteral("ACancelAction"))->isEnabled());
  EXPECT_FALSE(window->ProgressBar()->isVisible());
  EXPECT_FALSE(window->BusyRunning());
  EXPECT_EQ(window->Activity()->Model().rowCount(), 0);  // the request was removed

  // Expanded so that the saved picture shows every mailbox row.
  window->TreeView()->expandAll();
  Pump(50);
  const QString picture = QStringLiteral(QUILLBOX_BUILD_DIR "/test_ui_check_mainwindow.png");
  // The old picture is removed first, so the size check below can only pass for a file written by
  // this run.
  QFile::remove(picture);
  EXPECT_TRUE(window->grab().save(picture));
  EXPECT_GT(QFileInfo(picture).size(), 0);

  // Closing saves the settings, the account and the window's placement with them.
  window->resize(830, 610);
  window->close();
  // A fresh settings object loaded from the file under the data path, so the values come from disk
  // and not from the shared object.
  TAppSettings saved;
  ASSERT_TRUE(LoadSettings(saved, SettingsFilePath(data.Path())).Ok);
  EXPECT_TRUE(saved.Accounts.AccountExists(QStringLiteral("test carol")));
  EXPECT_EQ(saved.Positions.Width, 830);
  EXPECT_EQ(saved.Positions.Height, 610);
}

// A mouse click on a tree row lists that mailbox. A click on a list header sorts by that column;
// Return and RefreshList list again.
TEST_F(WindowCheck, AClickOnAMailboxListsItsMessagesAndAHeaderClickSortsThem) {
  const TTestUser& user = TDovecotServer::NormalUser();
  Fill(user, "INBOX", 2, 100);
  ASSERT_TRUE(server->CreateMailbox(user, "Work"));
  std::vector<TTestMessage> messages;
  // Three messages of 3000, 200 and 9000; only the 200 one is Seen, the other two are Flagged.
  for (int size : {3000, 200, 9000})
    messages.push_back({TestMessage("report of " + QByteArray::number(size), size),
                        size == 200 ? QByteArrayList{"\\Seen"} : QByteArrayList{"\\Flagged"}, {}});
  ASSERT_TRUE(server->AppendMany(user, "Work", messages));

  auto window = Open(TestAccount(*server, user));
  // Logs in without listing anything; a mailbox is listed only once its row is clicked below.
  window->Login();
  ASSERT_TRUE(PumpUntil([&] { return window->State().TreeState == 1 && Idle(*window); }, 60000));
  const int work = window->Tree().FindMailboxByFullName("Work");
  ASSERT_GT(work, 0);
  QTreeView* tree = window->TreeView();
  // The tree is expanded so that Work's row is visible and visualRect gives a real rectangle to
  // click.
  tree->expandAll();
  Pump(20);
  // The click goes to the viewport at the row's centre, because visualRect is in viewport
  // coordinates.
  const QRect row = tree->visualRect(window->TreeModel()->IndexOfNode(work));
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, row.center());
  // DisplayedMailbox holds the node whose messages the list shows.
  ASSERT_TRUE(PumpUntil([&] { return window->State().DisplayedMailbox == work && Idle(*window); }, 30000));
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(u'\n').toStdString();

  TMessageListModel* list = window->ListModel();
  ASSERT_EQ(list->rowCount(), 3);
  // The first message-status panel ends with the listed mailbox's name, and the second status
  // panel stays empty.
  EXPECT_TRUE(window->MessageStatusText(0).endsWith(QStringLiteral("Work"))) << window->MessageStatusText(0).toStdString();
  EXPECT_TRUE(window->StatusText(1).isEmpty()) << window->StatusText(1).toStdString();

  // A click on the Size header sorts ascending, a second one descending.
  QHeaderView* header = window->ListView()->header();
  // Clicks the middle of a header section. sectionViewportPosition gives the section's left edge
  // in the header's viewport coordinates, so it matches where the click is sent.
  const auto clickHeader = [&](int column) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                             header->height() / 2));
    Pump(20);
  };
  // Reads the size of each row in the list's current order, from the MessageSize role rather than
  // the formatted column text.
  const auto sizes = [&] {
    QList<qlonglong> out;
    for (int r = 0; r < list->rowCount(); ++r)
      out << list->index(r, ListColumn::Size).data(ModelRole::MessageSize).toLongLong();
    return out;
  };
  // The first click sorts by size ascending (200, 3000, 9000); the second reverses it, which the
  // reverse iterators check.
  clickHeader(ListColumn::Size);
  QList<qlonglong> ascending = sizes();
  EXPECT_TRUE(std::is_sorted(ascending.begin(), ascending.end()));
  clickHeader(ListColumn::Size);
  QList<qlonglong> descending = sizes();
  EXPECT_TRUE(std::is_sorted(descending.rbegin(), descending.rend()));
  // In descending order the 9000 message comes first, and it is one of the Flagged ones.
  EXPECT_EQ(list->index(0, ListColumn::Subject).data().toString(), QStringLiteral("report of 9000"));
  EXPECT_TRUE(list->index(0, 0).data(ModelRole::Flagged).toBool());
  // Row 2 is the smallest message, the 200 one, which is the only Seen message.
  EXPECT_TRUE(list->index(2, 0).data(ModelRole::Seen).toBool());

  // Enter on INBOX lists it; Ctrl+R lists the shown mailbox again.
  const int inbox = window->Tree().FindMailboxByFullName("INBOX");
  // Same route as ListInbox: make INBOX current, focus the tree, press Return.
  tree->setCurrentIndex(window->TreeModel()->IndexOfNode(inbox));
  tree->setFocus();
  QTest::keyClick(tree, Qt::Key_Return);
  ASSERT_TRUE(PumpUntil([&] { return window->State().DisplayedMailbox == inbox && Idle(*window); }, 30000));
  EXPECT_EQ(list->rowCount(), 2);
  // The message is added on the server after INBOX was listed, so the list stays at 2 rows until
  // RefreshList fetches it again.
  ASSERT_TRUE(server->Append(user, "INBOX", {TestMessage("late", 10), {}, {}}));
  window->RefreshList();
  ASSERT_TRUE(PumpUntil([&] { return list->rowCount() == 3 && Idle(*window); }, 30000));

  const QString picture = QStringLiteral(QUILLBOX_BUILD_DIR "/test_ui_list_mainwindow.png");
  QFile::remove(picture);
  EXPECT_TRUE(window->grab().save(picture));
  EXPECT_GT(QFileInfo(picture).size(), 0);
}

// A size check over 4000 messages is cancelled with Escape. The request must end within a second,
// and the window must still work afterwards.
TEST_F(WindowCheck, CancelActionStopsALargeCheckWithinASecond) {
  const TTestUser& user = TDovecotServer::NormalUser();
  QString error;
  // 40 mailboxes, Archive/2000 to Archive/2039, with 100 messages each. Sizes cycle through 200,
  // 300 … 800 by i % 7.
  for (int box = 0; box < 40; ++box) {
    const QByteArray mailbox = "Archive/" + QByteArray::number(2000 + box);
    ASSERT_TRUE(server->BulkFill(user, mailbox, 100, [&](int i) {
      return TTestMessage{TestMessage(mailbox + '-' + QByteArray::number(i), 200 + (i % 7) * 100), {}, {}};
    }, &error)) << error.toStdString();
  }

  auto window = Open(TestAccount(*server, user));
  // The window is made active so the Escape key below reaches a widget in it.
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  window->CheckSize();
  // The sizes pass has begun once the hierarchy is shown.
  ASSERT_TRUE(PumpUntil([&] { return window->State().TreeState == 2 && window->TreeModel()->rowCount() > 0; }, 60000));
  // The check must still be busy here; otherwise the cancel would have nothing to stop.
  ASSERT_FALSE(Idle(*window));
  ASSERT_TRUE(window->Action(QStringLiteral("ACancelAction"))->isEnabled());

  QElapsedTimer timer;
  timer.start();
  // Escape goes to the focused widget, or to the window if none has focus. It is expected to reach
  // Cancel Action, which was enabled just above.
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), Qt::Key_Escape);
  ASSERT_TRUE(PumpUntil([&] { return Idle(*window); }, 10000));
  // The time runs from just before the key press to the moment no request or thread remains.
  EXPECT_LT(timer.elapsed(), 1000);
  EXPECT_FALSE(window->Action(QStringLiteral("ACancelAction"))->isEnabled());
  EXPECT_TRUE(window->Action(QStringLiteral("ACheckSize"))->isEnabled());
  EXPECT_FALSE(window->BusyRunning());
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(u'\n').toStdString();

  // The window works on: a second check runs to its end.
  window->CheckSize();
  // A full check of the same account must reach its end after the cancel, with up to 120 s
  // allowed.
  ASSERT_TRUE(PumpUntil([&] { return window->State().SizeCheckAccount == QStringLiteral("test alice") && Idle(*window); },
                        120000));
  // Archive/2031 is box 31 of the 40, which must show all 100 of its messages.
  const int node = window->Tree().FindMailboxByFullName("Archive/2031");
  ASSERT_GT(node, 0);
  EXPECT_EQ(window->TreeModel()->IndexOfNode(node, TreeColumn::NumMsgs).data().toString(), QStringLiteral("100"));
}

TEST_F(WindowCheck, MailboxCommandsOfTheTreeMenuChangeTheServerAndTheTreeInPlace) {
  const TTestUser& user = TDovecotServer::NormalUser();
  ASSERT_TRUE(server->CreateMailbox(user, "Work"));
  auto window = Open(TestAccount(*server, user));
  window->Login();
  ASSERT_TRUE(PumpUntil([&] { return window->State().TreeState == 1 && Idle(*window); }, 60000));
  // Names of the server's mailboxes joined with commas. The set comes back sorted, so the string
  // has a fixed order.
  const auto onServer = [&] {
    QStringList names;
    for (const QByteArray& name : ServerMailboxNames(*server, user)) names << QString::fromUtf8(name);
    return names.join(u',');
  };
  // Makes the named node current; the tree commands act on the current node.
  const auto focus = [&](const QByteArray& name) {
    const int node = window->Tree().FindMailboxByFullName(name);
    EXPECT_GT(node, 0) << name.toStdString();
    window->TreeView()->setCurrentIndex(window->TreeModel()->IndexOfNode(node));
  };
  // Runs a command and reports whether the window became idle within 30 s.
  const auto run = [&](TViewCommand command) {
    window->RunViewCommand(command);
    return PumpUntil([&] { return Idle(*window); }, 30000);
  };
  QString typed;
  // The name prompt is replaced so each command takes `typed` without a dialog.
  window->AskMailboxName = [&](const QString&) { return std::optional<QString>(typed); };
  // Yes answers the confirmation that DeleteMailbox asks.
  boxes.Answer = QMessageBox::Yes;

  focus("Work");
  typed = QStringLiteral("Reports");
  // A sub-mailbox of Work named Reports appears as Work/Reports, joined by the server's '/'
  // separator.
  ASSERT_TRUE(run(TViewCommand::CreateSubMailbox));
  EXPECT_GT(window->Tree().FindMailboxByFullName("Work/Reports"), 0);
  focus("Work/Reports");
  typed = QStringLiteral("Berichte \u00dc");  // non-ASCII: modified UTF-7 on the wire
  ASSERT_TRUE(run(TViewCommand::RenameMailbox));
  // The tree keeps the name in the form the server holds, so the renamed node is found under its
  // encoded name.
  EXPECT_GT(window->Tree().FindMailboxByFullName("Work/Berichte &ANw-"), 0);
  EXPECT_EQ(onServer(), QStringLiteral("INBOX,Work,Work/Berichte &ANw-"));
  focus("Work/Berichte &ANw-");
  // The encoded name is also the one used to find the node to delete; a missing name gives -1.
  ASSERT_TRUE(run(TViewCommand::DeleteMailbox));
  EXPECT_EQ(window->Tree().FindMailboxByFullName("Work/Berichte &ANw-"), -1);
  EXPECT_EQ(onServer(), QStringLiteral("INBOX,Work"));
  // Each step was confirmed where it asks (the delete), and none failed.
  ASSERT_EQ(boxes.Texts.size(), 1) << boxes.Texts.join(u'\n').toStdString();
  EXPECT_TRUE(boxes.Texts[0].startsWith(QStringLiteral("This operation will PERMANENTLY delete the mailbox [")));
}

// The subscriptions dialog ticks the subscribed folders, and Apply sends only what changed from
// that.
TEST_F(WindowCheck, FolderSubscriptionsTickTheSubscribedAndApplyWhatChanged) {
  const TTestUser& user = TDovecotServer::NormalUser();
  for (const QByteArray name : {"Work", "Lists", "Old"}) ASSERT_TRUE(server->CreateMailbox(user, name));
  // Before the window opens, INBOX and Old are subscribed while Work and Lists are not.
  ASSERT_TRUE(server->RunImapCommands(user, {"SUBSCRIBE INBOX", "SUBSCRIBE Old", "UNSUBSCRIBE Work", "UNSUBSCRIBE Lists"}));
  const TAccountInfo account = TestAccount(*server, user);
  auto window = Open(account);
  // The dialog is built on the window's request manager, so Idle(*window) also covers its
  // requests.
  TFFolderSubscriptions dialog(*window->Requests(), account, window.get());
  // Ticked folder names, sorted and joined, so the result does not depend on list order.
  const auto ticked = [&] {
    QStringList names;
    for (int row = 0; row < dialog.Folders()->count(); ++row)
      if (dialog.Folders()->item(row)->checkState() == Qt::Checked) names << dialog.Folders()->item(row)->text();
    names.sort();
    return names.join(u',');
  };
  // A listing counts as done when the status line is empty and all four folders are shown.
  const auto listed = [&] { return dialog.StatusLine()->text().isEmpty() && dialog.Folders()->count() == 4; };
  dialog.ListFolders();
  ASSERT_TRUE(PumpUntil([&] { return listed() && Idle(*window); }, 30000));
  EXPECT_EQ(ticked(), QStringLiteral("INBOX,Old"));
  // Apply stays off while the ticks match the server.
  EXPECT_FALSE(dialog.ApplyButton()->isEnabled());

  // Work gets a tick, Old loses its one: one subscribe, one unsubscribe.
  for (int row = 0; row < dialog.Folders()->count(); ++row) {
    QListWidgetItem* item = dialog.Folders()->item(row);
    if (item->text() == u"Work") item->setCheckState(Qt::Checked);
    if (item->text() == u"Old") item->setCheckState(Qt::Unchecked);
  }
  ASSERT_TRUE(dialog.ApplyButton()->isEnabled());
  dialog.ApplyButton()->click();
  // listed() is already true from the first listing, so events are pumped before the wait; the
  // Idle part of the wait covers the apply's requests.
  Pump(50);
  ASSERT_TRUE(PumpUntil([&] { return listed() && Idle(*window); }, 30000));
  EXPECT_EQ(ticked(), QStringLiteral("INBOX,Work"));
  // The `true` argument asks for the subscribed mailboxes, which must now be INBOX and Work.
  EXPECT_EQ(ServerMailboxNames(*server, user, true), (std::set<QByteArray>{"INBOX", "Work"}));
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(u'\n').toStdString();
}

// Messages are copied from one account's INBOX to a mailbox of a second account. The copied
// originals are marked \Deleted on the server and in the list.
TEST_F(WindowCheck, CopyAndMarkDeletedToAMailboxOfAnotherAccountMarksWhatArrived) {
  const TTestUser& alice = TDovecotServer::NormalUser();
  // Another user on the same server, used as the destination account.
  const TTestUser& bob = TDovecotServer::SpecialPasswordUser();
  Fill(alice, "INBOX", 3, 500);
  ASSERT_TRUE(server->CreateMailbox(bob, "Archive"));
  const TAccountInfo other = TestAccount(*server, bob);
  auto window = Open(TestAccount(*server, alice));
  ASSERT_TRUE(settings.Accounts.AddAccount(other));  // after alice's: the window starts on alice
  ASSERT_NO_FATAL_FAILURE(ListInbox(*window, 3));

  // The chooser lists the other account's folders when that account is picked.
  TFDestinationChooser* chooser = window->DestinationChooser();
  // Stands in for the user: picks the other account, waits up to 30 s until the chooser lists that
  // account's Archive, selects it and accepts. Returns false if Archive never shows up.
  window->ChooseDestination = [&] {
    chooser->AccountList()->setCurrentText(other.Name);
    const auto archive = [&] { return chooser->MailboxList()->findItems(QStringLiteral("Archive"), Qt::MatchExactly); };
    if (!PumpUntil([&] { return !archive().isEmpty(); }, 30000)) return false;
    chooser->MailboxList()->setCurrentItem(archive().first());
    chooser->accept();
    return true;
  };
  QItemSelectionModel* selection = window->ListView()->selectionModel();
  QList<quint32> chosen;
  // Rows 0 and 2 are selected and their UIDs kept, so the marks can be checked per message later.
  for (int row : {0, 2}) {
    selection->select(window->ListModel()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    chosen << window->ListModel()->index(row, 0).data(ModelRole::Uid).toUInt();
  }
  window->RunViewCommand(TViewCommand::ChooseCopyMarkDeleted);
  // The chooser shows the destination as "<mailbox> @ <account>".
  EXPECT_EQ(chooser->DestinationText(), QStringLiteral("Archive @ ") + other.Name);
  // Waits for the first box, which is the copy report.
  ASSERT_TRUE(PumpUntil([&] { return Idle(*window) && boxes.Texts.size() == 1; }, 60000))
      << boxes.Texts.join(u'\n').toStdString();
  EXPECT_EQ(boxes.Texts.first(), QStringLiteral("All messages (2) successfully copied to Archive @ ") + other.Name);

  EXPECT_EQ(ServerMessages(*server, bob, "Archive").size(), 2u);
  // ServerMessages maps each UID to a (message, flags) pair. Only the two chosen UIDs may carry
  // \Deleted.
  for (const auto& [uid, message] : ServerMessages(*server, alice, "INBOX"))
    EXPECT_EQ(message.second.contains("\\Deleted"), chosen.contains(uid)) << uid;
  // The list model shows the same Deleted state without being listed again.
  for (int row = 0; row < window->ListModel()->rowCount(); ++row) {
    const QModelIndex index = window->ListModel()->index(row, 0);
    EXPECT_EQ(index.data(ModelRole::Deleted).toBool(), chosen.contains(index.data(ModelRole::Uid).toUInt())) << row;
  }
  // A move to another account is not offered.
  const std::vector<TMenuEntry> entries = ListMenuEntries(chooser->DestinationText(), !chooser->IsOtherAccount());
  // Returns Enabled of the first submenu entry under the given caption. It returns true when no
  // entry has that caption, so the Move check passes only if Move is listed with its first entry
  // disabled.
  const auto toEntryOf = [&](const char* caption) {
    for (const TMenuEntry& entry : entries)
      if (entry.Caption == QString::fromLatin1(caption)) return entry.Submenu.front().Enabled;
    return true;
  };
  EXPECT_TRUE(toEntryOf("Copy and Mark Deleted"));
  EXPECT_FALSE(toEntryOf("Move"));
}

// Deleting attachments first reports how much would be won and asks. No leaves the server as it
// was; Yes leaves a stripped copy beside the original, which is marked \Deleted.
TEST_F(WindowCheck, DeleteAttachmentsNamesWhatItWinsBeforeItStrips) {
  const TTestUser& alice = TDovecotServer::NormalUser();
  // A multipart message with a text part and a 30000-byte PDF attachment sent as base64.
  const QByteArray withAttachment =
      "From: a@example.org\r\nSubject: report\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nsee the file\r\n--b\r\nContent-Type: application/pdf\r\n"
      "Content-Disposition: attachment; filename=\"r.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      QByteArray(30000, 'x').toBase64() + "\r\n--b--\r\n";
  // The original is Flagged, so the test can see whether the flag carries over to the stripped
  // copy.
  ASSERT_TRUE(server->Append(alice, "INBOX", {withAttachment, {"\\Flagged"}, {}}));
  auto window = Open(TestAccount(*server, alice));
  ASSERT_NO_FATAL_FAILURE(ListInbox(*window, 1));
  window->ListView()->selectionModel()->select(window->ListModel()->index(0, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);

  // Answered No: the dry run changed nothing.
  boxes.Answer = QMessageBox::No;
  window->RunViewCommand(TViewCommand::DeleteAttachments);
  ASSERT_TRUE(PumpUntil([&] { return Idle(*window) && boxes.Texts.size() == 1; }, 30000));
  EXPECT_TRUE(boxes.Texts[0].startsWith(QStringLiteral("Deleting the attachments of 1 message(s) wins ")))
      << boxes.Texts[0].toStdString();
  EXPECT_EQ(ServerMessages(*server, alice, "INBOX").size(), 1u);

  boxes.Answer = QMessageBox::Yes;
  window->RunViewCommand(TViewCommand::DeleteAttachments);
  // Three boxes in all: the first run's question, the second run's question and the final report
  // at index 2.
  ASSERT_TRUE(PumpUntil([&] { return Idle(*window) && boxes.Texts.size() == 3; }, 30000))
      << boxes.Texts.join(u'\n').toStdString();
  EXPECT_TRUE(boxes.Texts[2].startsWith(QStringLiteral("Attachments stripped from 1 message."))) << boxes.Texts[2].toStdString();
  const auto held = ServerMessages(*server, alice, "INBOX");
  // The original plus the new copy. The lower UID comes first and is the original, marked
  // \Deleted.
  ASSERT_EQ(held.size(), 2u);
  EXPECT_TRUE(held.begin()->second.second.contains("\\Deleted"));
  EXPECT_FALSE(held.rbegin()->second.second.contains("\\Deleted"));
  EXPECT_TRUE(held.rbegin()->second.second.contains("\\Flagged"));
  // The copy without its attachment is smaller than the original.
  EXPECT_LT(held.rbegin()->second.first, held.begin()->second.first);
  EXPECT_EQ(window->ListModel()->rowCount(), 2);
}

// Saving attachments of the selected message writes the ticked parts, decoded, to the remembered
// directory.
TEST_F(WindowCheck, SaveAttachmentsWritesTheTickedPartsOfTheSelection) {
  const TTestUser& alice = TDovecotServer::NormalUser();
  const QByteArray pdf = "%PDF-1.4 a small report";
  const QByteArray message =
      "From: a@example.org\r\nSubject: report\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nsee the file\r\n--b\r\nContent-Type: application/pdf\r\n"
      "Content-Disposition: attachment; filename=\"r.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      pdf.toBase64() + "\r\n--b--\r\n";
  ASSERT_TRUE(server->Append(alice, "INBOX", {message, {}, {}}));
  TTempDir target;
  // Set before Open, so the window saves into the temporary target.
  settings.MiscSettings.SaveAttachmentDir = target.Path();
  auto window = Open(TestAccount(*server, alice));
  ASSERT_NO_FATAL_FAILURE(ListInbox(*window, 1));
  window->ListView()->selectionModel()->select(window->ListModel()->index(0, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);

  // The dialog lists the message's parts; its save button closes it once they are there.
  bool listed = false;
  // RunViewCommand blocks while the dialog is modal, so a 50 ms timer works the dialog from inside
  // its event loop.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<TFSaveAttachmentsDlg*>(QApplication::activeModalWidget());
    // Acts only once the dialog has listed the message.
    if (!dialog || dialog->Tree()->topLevelItemCount() == 0) return;
    // Only the PDF is expected under the message, one child.
    listed = dialog->Tree()->topLevelItem(0)->childCount() == 1;
    // With the time prefix off, the file is named exactly r.pdf, the name read back below.
    dialog->TimePrefixBox()->setChecked(false);
    dialog->SaveButton()->click();
  });
  poll.start(50);
  window->RunViewCommand(TViewCommand::SaveAttachments);
  // The command has returned, so the dialog is closed and the timer can stop.
  poll.stop();
  EXPECT_TRUE(listed);
  ASSERT_TRUE(PumpUntil([&] { return Idle(*window) && boxes.Texts.size() == 1; }, 30000)) << boxes.Texts.join(u'\n').toStdString();
  EXPECT_EQ(boxes.Texts[0], QStringLiteral("Attachment saving process completed successfully."));
  QFile saved(target.File(QStringLiteral("r.pdf")));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  // The saved file equals the PDF bytes before base64, so the part was decoded on save.
  EXPECT_EQ(saved.readAll(), pdf);
}

// Saving the whole mailbox and then the selection as .eml files into a folder; each save reports
// how many were written.
TEST_F(WindowCheck, DownloadMessagesToEmlFilesSavesTheMailboxOrTheSelection) {
  const TTestUser& alice = TDovecotServer::NormalUser();
  Fill(alice, "INBOX", 3, 100);
  TTempDir target;
  auto window = Open(TestAccount(*server, alice));
  ASSERT_NO_FATAL_FAILURE(ListInbox(*window, 3));
  // The folder prompt is replaced and always returns the target directory.
  window->AskFolder = [&](const QString&) -> std::optional<QString> { return target.Path(); };

  // With nothing selected and INBOX the current node, the mailbox save writes all 3 messages.
  window->RunViewCommand(TViewCommand::SaveMailboxAsEml);  // the focused node: INBOX
  ASSERT_TRUE(PumpUntil([&] { return Idle(*window) && boxes.Texts.size() == 1; }, 30000));
  EXPECT_EQ(boxes.Texts[0], QStringLiteral("3/3 messages saved to directory: ") + target.Path());
  window->ListView()->selectionModel()->select(window->ListModel()->index(1, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
  window->RunViewCommand(TViewCommand::SaveSelectedAsEml);
  ASSERT_TRUE(PumpUntil([&] { return Idle(*window) && boxes.Texts.size() == 2; }, 30000));
  EXPECT_EQ(boxes.Texts[1], QStringLiteral("1/1 messages saved to directory: ") + target.Path());
  // 3 + 1 = 4 files, so the second save did not overwrite any of the first three.
  EXPECT_EQ(QDir(target.Path()).entryList(QDir::Files).size(), 4);
}

namespace {

// The .eml files below `dir`, by name.
QStringList EmlFiles(const QString& dir) {
  // Walks subdirectories too, so files in folder subdirectories below an account's backup
  // directory are counted.
  QStringList files;
  QDirIterator it(dir, {QStringLiteral("*.eml")}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  return files;
}

// Ticks `folder` alone in the Account Backup dialog once it has listed `count` folders,
// then presses Backup; true once it did.
bool ChooseAndBackUp(const QString& folder, int count) {
  // Returns false until the modal dialog has listed exactly `count` folders and its status line is
  // clear, so a polling timer can call it repeatedly.
  auto* dialog = qobject_cast<TFAccountBackupDlg*>(QApplication::activeModalWidget());
  if (!dialog || dialog->Folders()->count() != count || !dialog->StatusLine()->text().isEmpty()) return false;
  for (int row = 0; row < dialog->Folders()->count(); ++row) {
    QListWidgetItem* item = dialog->Folders()->item(row);
    // Ticks only the named folder and unticks every other one.
    item->setCheckState(item->text() == folder ? Qt::Checked : Qt::Unchecked);
  }
  dialog->BackupButton()->click();
  return true;
}

}  // namespace

// A backup of one ticked folder writes its messages as .eml files. After one message is expunged,
// a restore brings that one back.
TEST_F(WindowCheck, AccountBackupSavesTheChosenFoldersAndRestoreBringsBackWhatWasLost) {
  const TTestUser& alice = TDovecotServer::NormalUser();
  Fill(alice, "INBOX", 3, 100);
  Fill(alice, "Work", 1, 100);
  auto window = Open(TestAccount(*server, alice));
  // The account's backups go to backup/<account name> under the data path.
  const QString accountDir = data.File(QStringLiteral("backup/") + settings.Accounts.GetAccount(0).Name);

  bool chosen = false;
  QTimer poll;
  // Once `chosen` is true, the || skips the call, so the dialog is not driven again.
  QObject::connect(&poll, &QTimer::timeout, [&] { chosen = chosen || ChooseAndBackUp(QStringLiteral("INBOX"), 2); });
  poll.start(50);
  // Trigger blocks in the modal dialog; the timer presses Backup from inside it.
  window->Action(QStringLiteral("AAccountBackup"))->trigger();
  poll.stop();
  ASSERT_TRUE(chosen);
  // When the dialog closes, the backup is either still running or has already written its 3 files.
  EXPECT_TRUE(window->State().BackupRunning || EmlFiles(accountDir).size() == 3);
  ASSERT_TRUE(PumpUntil([&] { return Idle(*window) && !window->State().BackupRunning; }, 60000));
  // Only the ticked folder, every message of it; the choice and the separator are kept.
  EXPECT_EQ(EmlFiles(accountDir).size(), 3);
  const TAccountInfo& account = settings.Accounts.GetAccount(0);
  // The choice is stored as the folder name followed by CRLF.
  EXPECT_EQ(account.BackupFolders, QStringLiteral("INBOX\r\n"));
  EXPECT_EQ(account.FolderSeparator, '/');
  EXPECT_EQ(settings.MiscSettings.BackupDir, data.File(QStringLiteral("backup")));
  EXPECT_TRUE(settings.MiscSettings.BackupExists);
  EXPECT_TRUE(boxes.Texts.contains(QStringLiteral("Backup process completed"))) << boxes.Texts.join(u'\n').toStdString();

  // One message lost on the server: Restore Backup puts exactly that one back.
  ASSERT_TRUE(server->Expunge(alice, "INBOX", "1"));
  bool offered = false;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<TFRestoreBackupDlg*>(QApplication::activeModalWidget());
    if (!dialog) return;
    // The restore must offer one folder and keep column 3 hidden.
    offered = dialog->FolderList()->topLevelItemCount() == 1 && dialog->FolderList()->isColumnHidden(3);
    dialog->Restore();
  });
  poll.start(50);
  window->Action(QStringLiteral("ARestoreBackup"))->trigger();
  poll.stop();
  EXPECT_TRUE(offered);
  // Waits until the last box is the restore report.
  ASSERT_TRUE(PumpUntil([&] { return Idle(*window) && boxes.Texts.last() == QStringLiteral("Restore process completed"); }, 60000))
      << boxes.Texts.join(u'\n').toStdString();
  EXPECT_EQ(ServerMessages(*server, alice, "INBOX").size(), 3u);
}

// A backup directory in an older layout, with no index, is moved to backup-old only after a Yes to
// the question.
TEST_F(WindowCheck, AnOldBackupIsMovedAsideOnlyWhenTheUserAgrees) {
  const TTestUser& alice = TDovecotServer::NormalUser();
  Fill(alice, "INBOX", 1, 100);
  auto window = Open(TestAccount(*server, alice));
  const QString name = settings.Accounts.GetAccount(0).Name;
  // What an older version left: account and folder directories with message files, no index.
  ASSERT_TRUE(QDir().mkpath(data.File(QStringLiteral("backup/") + name + QStringLiteral("/INBOX"))));
  QFile old(data.File(QStringLiteral("backup/") + name + QStringLiteral("/INBOX/old.eml")));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("Subject: old\r\n\r\nkept\r\n");
  old.close();

  QTimer poll;
  // No `chosen` flag here, so whichever Account Backup dialog is shown gets driven, on both
  // triggers.
  QObject::connect(&poll, &QTimer::timeout, [&] { ChooseAndBackUp(QStringLiteral("INBOX"), 1); });
  poll.start(50);
  // No to the question about the older format: nothing may move and no backup may start.
  boxes.Answer = QMessageBox::No;
  window->Action(QStringLiteral("AAccountBackup"))->trigger();
  ASSERT_FALSE(boxes.Texts.isEmpty());
  EXPECT_TRUE(boxes.Texts.last().contains(QStringLiteral("older format"))) << boxes.Texts.last().toStdString();
  EXPECT_FALSE(window->State().BackupRunning);
  EXPECT_TRUE(old.exists());  // No: nothing moved, nothing started
  // backup.db must not exist after the refusal.
  EXPECT_FALSE(QFileInfo::exists(data.File(QStringLiteral("backup/backup.db"))));

  // Yes: the old layout moves aside and the new backup runs.
  boxes.Answer = QMessageBox::Yes;
  window->Action(QStringLiteral("AAccountBackup"))->trigger();
  poll.stop();
  ASSERT_TRUE(PumpUntil([&] { return Idle(*window) && !window->State().BackupRunning; }, 60000));
  // The old file now sits under backup-old, at the same relative path.
  EXPECT_TRUE(QFileInfo::exists(data.File(QStringLiteral("backup-old/") + name + QStringLiteral("/INBOX/old.eml"))));
  // Exactly one file under the account's new backup: INBOX's one message. old.eml is no longer
  // there.
  EXPECT_EQ(EmlFiles(data.File(QStringLiteral("backup/") + name)).size(), 1);
}

// Uploads from .eml files and from an mbox file, and a download to mbox. Each file prompt is
// answered through AskFiles, which records the question it was asked.
TEST_F(WindowCheck, UploadAndDownloadMessagesThroughMboxAndEmlFiles) {
  const TTestUser& alice = TDovecotServer::NormalUser();
  Fill(alice, "INBOX", 2, 100);
  TTempDir files;
  // Two local .eml files, 0.eml and 1.eml, in a temporary directory.
  for (int i = 0; i < 2; ++i) {
    QFile eml(files.File(QStringLiteral("%1.eml").arg(i)));
    ASSERT_TRUE(eml.open(QIODevice::WriteOnly));
    eml.write(TestMessage("local " + QByteArray::number(i), 300));
  }
  auto window = Open(TestAccount(*server, alice));
  ASSERT_NO_FATAL_FAILURE(ListInbox(*window, 2));
  std::vector<TFMain::TFileQuestion> asked;
  QStringList answer;
  // Each prompt is recorded and answered with `answer`; an empty list stands for Cancel.
  window->AskFiles = [&](const TFMain::TFileQuestion& question) {
    asked.push_back(question);
    return answer;
  };

  // Upload Messages > From *.eml files, on the focused INBOX: the tree counts them at once.
  answer = {files.File(QStringLiteral("0.eml")), files.File(QStringLiteral("1.eml"))};
  // With sizes known, so that the tree's figures can follow.
  window->CheckSize();
  ASSERT_TRUE(PumpUntil([&] { return window->State().TreeState == 2 && Idle(*window); }, 60000));
  const int inbox = window->Tree().FindMailboxByFullName("INBOX");
  window->TreeView()->setCurrentIndex(window->TreeModel()->IndexOfNode(inbox));
  // The tree count is read before the upload, so the rise of 2 below can be checked.
  const quint32 before = window->Tree().Node(inbox).NumMsgs;
  ASSERT_EQ(before, 2u);
  // The upload goes to the focused INBOX, the node made current just above.
  window->RunViewCommand(TViewCommand::UploadEmls);
  ASSERT_TRUE(PumpUntil([&] { return Idle(*window) && !boxes.Texts.isEmpty(); }, 30000));
  EXPECT_EQ(boxes.Texts.last(), QStringLiteral("Messages successfully uploaded"));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Mode, TFMain::TFileQuestion::OpenMany);
  EXPECT_EQ(asked[0].Question.Caption, QStringLiteral("Select eml files to upload"));
  EXPECT_EQ(ServerMessages(*server, alice, "INBOX").size(), 4u);
  // The tree's count rises by the two uploaded messages without another size check.
  EXPECT_EQ(window->Tree().Node(inbox).NumMsgs, before + 2);
  // The directory of the picked files is remembered.
  EXPECT_EQ(settings.MiscSettings.EMLDir, files.Path());

  // Download Messages > To mbox of the whole mailbox, then Upload from that mbox file.
  const QString mbox = files.File(QStringLiteral("inbox.mbox"));
  // One path is the answer to both the save prompt and the later open prompt, so the mbox just
  // written is the one uploaded again.
  answer = {mbox};
  window->RunViewCommand(TViewCommand::SaveMailboxAsMbox);
  ASSERT_TRUE(PumpUntil([&] { return Idle(*window) && boxes.Texts.size() == 2; }, 30000));
  // INBOX held 4 messages when it was saved.
  EXPECT_EQ(boxes.Texts.last(), QStringLiteral("4/4 messages saved to ") + mbox);
  EXPECT_EQ(asked.back().Mode, TFMain::TFileQuestion::SaveOne);
  EXPECT_EQ(asked.back().Question.Caption, QStringLiteral("Specify mbox file to save to"));
  window->RunViewCommand(TViewCommand::UploadMbox);
  ASSERT_TRUE(PumpUntil([&] { return Idle(*window) && boxes.Texts.size() == 3; }, 30000));
  EXPECT_EQ(boxes.Texts.last(), QStringLiteral("Messages successfully uploaded"));
  EXPECT_EQ(asked.back().Question.Caption, QStringLiteral("Select a mbox file with messages to upload"));
  // 4 already there plus the 4 read from the mbox gives 8.
  EXPECT_EQ(ServerMessages(*server, alice, "INBOX").size(), 8u);

  // Cancel starts nothing and keeps the remembered folder.
  answer.clear();
  // The stored folder is set to a known value so the test can see that Cancel leaves it alone.
  settings.MiscSettings.MboxDir = QStringLiteral("/kept");
  window->RunViewCommand(TViewCommand::UploadMbox);
  Pump(50);
  // With an empty answer no request starts.
  EXPECT_TRUE(Idle(*window));
  EXPECT_EQ(settings.MiscSettings.MboxDir, QStringLiteral("/kept"));
}

// Ctrl+H on the list writes the headers of the selected messages to a chosen text file.
TEST_F(WindowCheck, CtrlHAppendsTheHeadersOfTheChosenMessagesToAFile) {
  const TTestUser& alice = TDovecotServer::NormalUser();
  Fill(alice, "INBOX", 3, 100);
  auto window = Open(TestAccount(*server, alice));
  ASSERT_NO_FATAL_FAILURE(ListInbox(*window, 3));
  TTempDir files;
  const QString path = files.File(QStringLiteral("headers.txt"));
  std::vector<TFMain::TFileQuestion> asked;
  window->AskFiles = [&](const TFMain::TFileQuestion& question) {
    asked.push_back(question);
    return QStringList{path};
  };
  window->ListView()->setFocus();
  // All three rows are selected and the key is sent to the focused list.
  window->ListView()->selectAll();
  QTest::keyClick(window->ListView(), Qt::Key_H, Qt::ControlModifier);
  ASSERT_TRUE(PumpUntil([&] { return Idle(*window) && !boxes.Texts.isEmpty(); }, 30000));
  EXPECT_EQ(boxes.Texts.last(), QStringLiteral("Message headers saved to ") + path);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Question.Caption, QStringLiteral("Save to File"));
  EXPECT_EQ(asked[0].Question.DefaultSuffix, QStringLiteral("txt"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  // One separator line per message, each naming the mailbox and the UID.
  EXPECT_EQ(text.count("=-=-= Mailbox: INBOX =-=-= Message UID: "), 3) << text.toStdString();
  // Every subject starts with INBOX, since Fill names messages INBOX0 to INBOX2.
  EXPECT_EQ(text.count("Subject: INBOX"), 3) << text.toStdString();
}

// The search band on INBOX's list, with plain, Shift and Ctrl variants of Return, then Ctrl+Escape
// and an empty search.
TEST_F(WindowCheck, TheSearchBandShowsWhatTheServerFinds) {
  const TTestUser& alice = TDovecotServer::NormalUser();
  Fill(alice, "INBOX", 3, 100);  // subjects INBOX0, INBOX1, INBOX2
  auto window = Open(TestAccount(*server, alice));
  ASSERT_NO_FATAL_FAILURE(ListInbox(*window, 3));
  // The band's line edit is found by its object name.
  auto* box = window->findChild<QLineEdit*>(QStringLiteral("SearchText"));
  ASSERT_NE(box, nullptr);
  box->setFocus();
  // Puts the text in the band, presses the key and waits until idle with the expected row count.
  const auto press = [&](const QString& text, Qt::Key key, Qt::KeyboardModifiers modifiers, int rows) {
    box->setText(text);
    QTest::keyClick(box, key, modifiers);
    return PumpUntil([&] { return Idle(*window) && window->ListModel()->rowCount() == rows; }, 30000);
  };
  // Plain Return on INBOX1 lists just that message and marks the list as a search result.
  EXPECT_TRUE(press(QStringLiteral("INBOX1"), Qt::Key_Return, Qt::NoModifier, 1));
  EXPECT_TRUE(window->State().DisplayedIsSearch);
  EXPECT_TRUE(window->MessageStatusText(0).startsWith(QStringLiteral("Displayed (Search)"))) << window->MessageStatusText(0).toStdString();
  // Shift+Return on the same text must give 2 of the 3 rows.
  EXPECT_TRUE(press(QStringLiteral("INBOX1"), Qt::Key_Return, Qt::ShiftModifier, 2));
  // With Ctrl the text is a search key as written, SUBJECT INBOX2, and matches one message.
  EXPECT_TRUE(press(QStringLiteral("SUBJECT INBOX2"), Qt::Key_Return, Qt::ControlModifier, 1));
  // Ctrl+Escape restores the mailbox's full list of 3 and leaves search mode.
  EXPECT_TRUE(press(QString(), Qt::Key_Escape, Qt::ControlModifier, 3));
  EXPECT_FALSE(window->State().DisplayedIsSearch);
  box->clear();
  // Return on an empty band raises a box and leaves the list as it was.
  QTest::keyClick(box, Qt::Key_Return);
  ASSERT_FALSE(boxes.Texts.isEmpty());
  EXPECT_EQ(boxes.Texts.last(), QStringLiteral("Search string not specified!"));
  EXPECT_EQ(window->ListModel()->rowCount(), 3);
}

// Global search: one hit count per mailbox, the advanced dialog, a late batch, a search with no
// matches, the band's advanced button, a double-click on a result and a search that fails on the
// server.
TEST_F(WindowCheck, GlobalSearchCountsTheHitsOfEachMailboxAndADoubleClickListsThem) {
  const TTestUser& user = TDovecotServer::NormalUser();
  Fill(user, "INBOX", 2, 100);  // INBOX0, INBOX1: no report
  const auto add = [&](const QByteArray& mailbox, std::initializer_list<std::pair<const char*, int>> messages) {
    ASSERT_TRUE(server->CreateMailbox(user, mailbox));
    std::vector<TTestMessage> list;
    for (const auto& [subject, size] : messages) list.push_back({TestMessage(subject, size), {}, {}});
    ASSERT_TRUE(server->AppendMany(user, mailbox, list));
  };
  // Work holds three messages with "report" in the subject and one without.
  add("Work", {{"report of 3000", 3000}, {"report of 200", 200}, {"report of 9000", 9000}, {"minutes", 100}});
  add("Lists", {{"weekly report", 100}, {"news", 100}});
  add("Work/Old", {{"old report", 100}});

  auto window = Open(TestAccount(*server, user));
  // Only Login, so no mailbox is shown when Return is pressed in the band.
  window->Login();
  ASSERT_TRUE(PumpUntil([&] { return window->State().TreeState == 1 && Idle(*window); }, 60000));

  // With no mailbox shown, Enter in the band searches the account: the global search
  // window opens with the band's text and every mailbox ticked.
  auto* band = window->findChild<QLineEdit*>(QStringLiteral("SearchText"));
  ASSERT_NE(band, nullptr);
  band->setText(QStringLiteral("report"));
  band->setFocus();
  QTest::keyClick(band, Qt::Key_Return);
  TFGlobalSearch* global = window->GlobalSearchWindow();
  ASSERT_NE(global, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(global));
  EXPECT_EQ(global->SearchBox()->text(), QStringLiteral("report"));
  QStringList listed;
  for (int row = 0; row < global->MailboxList()->count(); ++row) {
    listed << global->MailboxList()->item(row)->text();
    EXPECT_EQ(global->MailboxList()->item(row)->checkState(), Qt::Checked);
  }
  listed.sort();
  EXPECT_EQ(listed, (QStringList{QStringLiteral("INBOX"), QStringLiteral("Lists"), QStringLiteral("Work"),
                                 QStringLiteral("Work/Old")}));

  // The Results page: a row per mailbox with hits, and how many.
  int lastSearch = -1;
  // Starts a search and keeps its request id, then waits until no search request remains (a
  // negative id). Returns the Results page as mailbox name mapped to hit-count text.
  const auto search = [&](const std::function<void()>& start) {
    start();
    lastSearch = global->SearchRequest();
    EXPECT_EQ(global->StatusText(), QStringLiteral("Searching..."));
    EXPECT_TRUE(PumpUntil([&] { return global->SearchRequest() < 0 && Idle(*window); }, 30000));
    std::map<QString, QString> found;
    for (int row = 0; row < global->ResultList()->topLevelItemCount(); ++row)
      found[global->ResultList()->topLevelItem(row)->text(0)] = global->ResultList()->topLevelItem(row)->text(1);
    return found;
  };
  using TFound = std::map<QString, QString>;
  // INBOX has no row because neither of its messages mentions "report".
  EXPECT_EQ(search([&] { global->Search(); }),
            (TFound{{QStringLiteral("Lists"), QStringLiteral("1")}, {QStringLiteral("Work"), QStringLiteral("3")},
                    {QStringLiteral("Work/Old"), QStringLiteral("1")}}));
  EXPECT_EQ(global->StatusText(), QStringLiteral("Search completed"));
  EXPECT_EQ(global->Pages()->currentIndex(), 1);
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(u'\n').toStdString();

  // Keys of the window's own Advanced Search dialog, all to match.
  global->RunAdvancedDialog = [](TFAdvSearchDlg& dialog) {
    dialog.Clear();
    dialog.Row(0)->SetKey(TSearchKey{0, 0, {}, -1, QStringLiteral("report")});
    dialog.More();
    dialog.Row(1)->SetKey(TSearchKey{8, 0, {}, -1, QStringLiteral("5000")});  // larger than
    dialog.Search();
    return dialog.result() == QDialog::Accepted;
  };
  EXPECT_EQ(search([&] { global->AdvancedSearch(); }), (TFound{{QStringLiteral("Work"), QStringLiteral("1")}}));

  // Only the ticked mailboxes are searched.
  for (int row = 0; row < global->MailboxList()->count(); ++row) {
    QListWidgetItem* item = global->MailboxList()->item(row);
    item->setCheckState(item->text() == QStringLiteral("Lists") ? Qt::Checked : Qt::Unchecked);
  }
  EXPECT_EQ(search([&] { global->Search(); }), (TFound{{QStringLiteral("Lists"), QStringLiteral("1")}}));
  // Hits reported late for a search that is over change nothing.
  ASSERT_GT(lastSearch, 0);
  // A batch of UIDs for the finished search's id arrives after the search has ended. It must not
  // change the row count or the stored UIDs.
  PostAppMessage(window->Requests()->MessageTarget(),
                 TAppMessage{AppMsg::SearchBatch, lastSearch, 0, QVariant::fromValue(QList<quint32>{7, 8})});
  Pump(50);
  ASSERT_EQ(global->ResultList()->topLevelItemCount(), 1);
  EXPECT_EQ(global->ResultList()->topLevelItem(0)->text(1), QStringLiteral("1"));
  EXPECT_EQ(global->Result().InfoAt(0)->UIDs.size(), 1);

  // Nothing found: said in the status bar and in a box.
  global->SelectAll(true);
  global->SearchBox()->setText(QStringLiteral("nowhere-to-be-found"));
  EXPECT_TRUE(search([&] { global->Search(); }).empty());
  EXPECT_EQ(global->StatusText(), QStringLiteral("Search completed - no matches found"));
  // The join equals one text, so this is the first box raised in the whole test.
  EXPECT_EQ(boxes.Texts.join(u'\n'),
            QStringLiteral("None of the mailboxes specified contains a message with the specified search"));

  // The band's advanced search button searches the mailbox shown with the main
  // window's own dialog (in its whole list, which the search picks its records from).
  const int work = window->Tree().FindMailboxByFullName("Work");
  // Lists Work's 4 messages in the main window, the list the advanced search draws from.
  window->GetMessageList(work);
  ASSERT_TRUE(PumpUntil([&] { return window->ListModel()->rowCount() == 4 && Idle(*window); }, 30000));
  // The button opens a modal dialog, so a zero-delay timer fills it from inside that dialog's
  // loop. "report" and under 1000 leave only "report of 200".
  QTimer::singleShot(0, [&] {
    TFAdvSearchDlg* dialog = window->AdvancedSearchDialog();
    dialog->Row(0)->SetKey(TSearchKey{0, 0, {}, -1, QStringLiteral("report")});
    dialog->More();
    dialog->Row(1)->SetKey(TSearchKey{8, 1, {}, -1, QStringLiteral("1000")});  // smaller than
    dialog->Search();
  });
  window->findChild<QToolButton*>(QStringLiteral("AdvancedSearchButton"))->click();
  ASSERT_TRUE(PumpUntil([&] { return window->ListModel()->rowCount() == 1 && Idle(*window); }, 30000));
  EXPECT_TRUE(window->State().DisplayedIsSearch);
  EXPECT_EQ(window->ListModel()->index(0, ListColumn::Subject).data().toString(), QStringLiteral("report of 200"));

  // A double-click on a result lists that mailbox's hits in the main window.
  global->SearchBox()->setText(QStringLiteral("report"));
  // A fresh "report" search over all mailboxes gives the three rows again.
  ASSERT_EQ(search([&] { global->Search(); }).size(), 3u);
  QTreeWidgetItem* workRow = nullptr;
  for (int row = 0; row < global->ResultList()->topLevelItemCount(); ++row)
    if (global->ResultList()->topLevelItem(row)->text(0) == QStringLiteral("Work"))
      workRow = global->ResultList()->topLevelItem(row);
  ASSERT_NE(workRow, nullptr);
  Pump(20);
  const QRect cell = global->ResultList()->visualItemRect(workRow);
  ASSERT_TRUE(cell.isValid());
  // The first click of the two presses the row; the second one is the double-click.
  QTest::mouseClick(global->ResultList()->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(global->ResultList()->viewport(), Qt::LeftButton, {}, cell.center());
  // Work must be shown with its 3 hits, not its 4 messages.
  ASSERT_TRUE(PumpUntil(
      [&] { return window->State().DisplayedMailbox == work && window->ListModel()->rowCount() == 3 && Idle(*window); },
      30000));
  QStringList subjects;
  for (int row = 0; row < 3; ++row) subjects << window->ListModel()->index(row, ListColumn::Subject).data().toString();
  subjects.sort();
  EXPECT_EQ(subjects, (QStringList{QStringLiteral("report of 200"), QStringLiteral("report of 3000"),
                                   QStringLiteral("report of 9000")}));
  // Still only the one box from the search with no matches.
  EXPECT_EQ(boxes.Texts.size(), 1) << boxes.Texts.join(u'\n').toStdString();

  // A search that could search nowhere (the only mailbox ticked is gone from the
  // server) ends with the request's error report, and the status says so.
  ASSERT_TRUE(server->DeleteMailbox(user, "Work/Old"));
  for (int row = 0; row < global->MailboxList()->count(); ++row) {
    QListWidgetItem* item = global->MailboxList()->item(row);
    item->setCheckState(item->text() == QStringLiteral("Work/Old") ? Qt::Checked : Qt::Unchecked);
  }
  EXPECT_TRUE(search([&] { global->Search(); }).empty());
  EXPECT_EQ(global->StatusText(), QStringLiteral("Search not completed due to errors"));
  // The failed search raised a second box.
  EXPECT_EQ(boxes.Texts.size(), 2) << boxes.Texts.join(u'\n').toStdString();
}

// Check Quota shows a dialog and writes the quota to the status bar.
TEST_F(WindowCheck, CheckQuotaShowsTheServersStorageQuota) {
  const TTestUser& user = TDovecotServer::QuotaUser();
  Fill(user, "INBOX", 2, 5000);
  auto window = Open(TestAccount(*server, user));
  QString label;
  QTimer poll;
  // The quota dialog is modal; the timer copies its label and closes it.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<TFQuota*>(QApplication::activeModalWidget());
    if (!dialog) return;
    label = dialog->Label()->text();
    dialog->accept();
  });
  poll.start(50);
  window->Action(QStringLiteral("ACheckQuota"))->trigger();
  ASSERT_TRUE(PumpUntil([&] { return !label.isEmpty() && Idle(*window); }, 30000)) << boxes.Texts.join(u'\n').toStdString();
  poll.stop();
  // The status bar says what the server said, as the size check does.
  EXPECT_TRUE(window->StatusText(0).startsWith(QStringLiteral("Storage quota: "))) << window->StatusText(0).toStdString();
  // The two messages of 5000 and 10000 sizes mean the usage cannot read as 0 B.
  EXPECT_FALSE(window->StatusText(0).startsWith(QStringLiteral("Storage quota: 0 B of"))) << window->StatusText(0).toStdString();
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(u'\n').toStdString();
}

// Server Parameters opens a text view of the server's capabilities, namespace and folder list.
TEST_F(WindowCheck, ServerParametersShowTheServersReport) {
  const TTestUser& alice = TDovecotServer::NormalUser();
  ASSERT_TRUE(server->CreateMailbox(alice, "Work"));
  auto window = Open(TestAccount(*server, alice));
  window->Action(QStringLiteral("AServerParameters"))->trigger();
  QPlainTextEdit* text = nullptr;
  // Waits for a widget named ServerReport holding a plain text view, and for idle.
  ASSERT_TRUE(PumpUntil([&] {
    auto* viewer = window->findChild<QWidget*>(QStringLiteral("ServerReport"));
    text = viewer ? viewer->findChild<QPlainTextEdit*>() : nullptr;
    return text && Idle(*window);
  }, 30000));
  const QString report = text->toPlainText();
  EXPECT_EQ(text->window()->windowTitle(), QStringLiteral("Server Parameters and Debug Info"));
  // Each section heading and a known line of it must appear, including the mailbox Work created
  // above.
  for (const char* part : {"=== CAPABILITY ===", "IMAP4rev1", "=== NAMESPACE ===", "* NAMESPACE", "=== FULL FOLDER LIST ===",
                           "Work"})
    EXPECT_TRUE(report.contains(QString::fromLatin1(part))) << part << "\n" << report.toStdString();
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(u'\n').toStdString();
}

// Largest Messages needs the tree. Before login it only shows a box; after login it lists a count
// per mailbox, and opening a row lists that mailbox's messages.
TEST_F(WindowCheck, LargestMessagesFindsThemAcrossMailboxesAndListsAMailboxsShare) {
  const TTestUser& alice = TDovecotServer::NormalUser();
  Fill(alice, "INBOX", 3, 100);     // small ones
  Fill(alice, "Work", 2, 4000);     // about 4 kB and 8 kB
  Fill(alice, "Archive", 1, 16000); // the largest
  auto window = Open(TestAccount(*server, alice));
  window->Action(QStringLiteral("ALargestMessages"))->trigger();
  // Before Login the action raises one box and opens nothing.
  EXPECT_EQ(boxes.Texts.size(), 1);  // the tree is not known yet
  window->Login();
  ASSERT_TRUE(PumpUntil([&] { return window->State().TreeState == 1 && Idle(*window); }, 60000));
  window->Action(QStringLiteral("ALargestMessages"))->trigger();
  ASSERT_TRUE(PumpUntil([&] {
    return Idle(*window) && window->LargestMessagesWindow() && window->LargestMessagesWindow()->isVisible();
  }, 30000));
  TFLargestMessages* largest = window->LargestMessagesWindow();
  // Maps mailbox name to the count shown beside it.
  std::map<QString, QString> rows;
  for (int i = 0; i < largest->List()->topLevelItemCount(); ++i)
    rows[largest->List()->topLevelItem(i)->text(0)] = largest->List()->topLevelItem(i)->text(1);
  EXPECT_EQ(rows, (std::map<QString, QString>{{QStringLiteral("INBOX"), QStringLiteral("3")},
                                              {QStringLiteral("Work"), QStringLiteral("2")},
                                              {QStringLiteral("Archive"), QStringLiteral("1")}}));
  // Work's two in the message list, where the list's commands apply.
  for (int i = 0; i < largest->List()->topLevelItemCount(); ++i)
    if (largest->List()->topLevelItem(i)->text(0) == u"Work") largest->OpenRow(largest->List()->topLevelItem(i));
  ASSERT_TRUE(PumpUntil([&] { return Idle(*window) && window->ListModel()->rowCount() == 2; }, 30000));
  EXPECT_EQ(window->State().DisplayedMailbox, window->Tree().FindMailboxByFullName("Work"));
}

// The same message in INBOX and Work forms one duplicate group. After a Yes, every copy but the
// kept one is marked \Deleted.
TEST_F(WindowCheck, FindDuplicatesListsTheCopiesAndMarksAllButTheKeptOne) {
  const TTestUser& alice = TDovecotServer::NormalUser();
  // Identical bytes appended to two mailboxes; "once" has no copy.
  const QByteArray twice = TestMessage("twice", 3000);
  ASSERT_TRUE(server->Append(alice, "INBOX", {twice, {}, {}}));
  ASSERT_TRUE(server->Append(alice, "INBOX", {TestMessage("once", 100), {}, {}}));
  ASSERT_TRUE(server->CreateMailbox(alice, "Work"));
  ASSERT_TRUE(server->Append(alice, "Work", {twice, {}, {}}));
  auto window = Open(TestAccount(*server, alice));
  window->Login();
  ASSERT_TRUE(PumpUntil([&] { return window->State().TreeState == 1 && Idle(*window); }, 60000));
  window->Action(QStringLiteral("AFindDuplicates"))->trigger();
  ASSERT_TRUE(PumpUntil([&] { return Idle(*window) && window->DuplicatesWindow() && window->DuplicatesWindow()->isVisible(); },
                        30000));
  TFDuplicates* duplicates = window->DuplicatesWindow();
  // One group with both copies as children, the first marked (kept).
  ASSERT_EQ(duplicates->List()->topLevelItemCount(), 1);
  EXPECT_EQ(duplicates->List()->topLevelItem(0)->childCount(), 2);
  EXPECT_TRUE(duplicates->List()->topLevelItem(0)->text(0).startsWith(u"twice"));
  EXPECT_TRUE(duplicates->List()->topLevelItem(0)->child(0)->text(0).endsWith(u"(kept)"));

  // No to the question: no request may start.
  boxes.Answer = QMessageBox::No;
  duplicates->DeleteButton()->click();
  Pump(50);
  EXPECT_EQ(window->Requests()->RequestCount(), 0);
  boxes.Answer = QMessageBox::Yes;
  duplicates->DeleteButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return Idle(*window); }, 30000));
  // The last box is the question, which gives the number of copies to mark.
  EXPECT_TRUE(boxes.Texts.last().startsWith(QStringLiteral("This marks 1 copies deleted"))) << boxes.Texts.last().toStdString();
  int marked = 0;
  for (const QByteArray& mailbox : {QByteArray("INBOX"), QByteArray("Work")})
    for (const auto& [uid, message] : ServerMessages(*server, alice, mailbox)) marked += message.second.contains("\\Deleted");
  // Exactly one copy across both mailboxes carries \Deleted.
  EXPECT_EQ(marked, 1);
  EXPECT_FALSE(duplicates->DeleteButton()->isEnabled());
}

// Largest Attachments lists attachments by size, largest first, across mailboxes, and opening a
// row lists that message.
TEST_F(WindowCheck, LargestAttachmentsListsThemAndOpensTheirMessage) {
  const TTestUser& alice = TDovecotServer::NormalUser();
  // Builds a message with one PDF attachment of the given name and raw size, sent as base64.
  const auto withFile = [](const QByteArray& subject, const QByteArray& name, int bytes) {
    return "From: a@example.org\r\nSubject: " + subject +
           "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
           "see the file\r\n--b\r\nContent-Type: application/pdf; name=\"" + name +
           "\"\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           QByteArray(bytes, 'x').toBase64() + "\r\n--b--\r\n";
  };
  ASSERT_TRUE(server->Append(alice, "INBOX", {withFile("small", "a.pdf", 2000), {}, {}}));
  ASSERT_TRUE(server->CreateMailbox(alice, "Work"));
  ASSERT_TRUE(server->Append(alice, "Work", {withFile("plain", "none.pdf", 10), {}, {}}));
  ASSERT_TRUE(server->Append(alice, "Work", {withFile("big", "b.pdf", 20000), {}, {}}));
  auto window = Open(TestAccount(*server, alice));
  window->Login();
  ASSERT_TRUE(PumpUntil([&] { return window->State().TreeState == 1 && Idle(*window); }, 60000));
  window->Action(QStringLiteral("ALargestAttachments"))->trigger();
  ASSERT_TRUE(PumpUntil([&] {
    return Idle(*window) && window->LargestAttachmentsWindow() && window->LargestAttachmentsWindow()->isVisible();
  }, 30000));
  QTreeWidget* list = window->LargestAttachmentsWindow()->List();
  // All three attachments are listed, even the 10-byte one.
  ASSERT_EQ(list->topLevelItemCount(), 3);
  // b.pdf, at 20000 raw bytes, comes first, with its mailbox in column 3; a.pdf, at 2000, is
  // second.
  EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("b.pdf"));
  EXPECT_EQ(list->topLevelItem(0)->text(3), QStringLiteral("Work"));
  EXPECT_EQ(list->topLevelItem(1)->text(1), QStringLiteral("a.pdf"));
  window->LargestAttachmentsWindow()->OpenRow(list->topLevelItem(0));
  ASSERT_TRUE(PumpUntil([&] { return Idle(*window) && window->ListModel()->rowCount() == 1; }, 30000));
  EXPECT_EQ(window->State().DisplayedMailbox, window->Tree().FindMailboxByFullName("Work"));
  // "big" was the second message appended to Work, and the test expects UID 2 for it.
  EXPECT_EQ(window->ListModel()->index(0, 0).data(ModelRole::Uid).toUInt(), 2u);
}
