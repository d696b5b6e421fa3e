/*
 * Builds and runs the main window. The constructor creates the shared tree, message lists, cache
 * and request manager and wires them to each other. It then builds actions, menus, toolbar, views
 * and status bar; the later steps look actions up by object name. Commands create TRequest objects
 * and hand them to the request manager. Threads report back through TAppMessageEvent, which is
 * handled at once or, while a modal window runs, queued in mDeferred. The tree is shown only while
 * mState.TreeAccount equals the selected account. Shutdown cancels threads, saves settings and
 * frees resources in an order that ends the threads before what they use.
 */
#include "ui/Main.h"

#include "archive/BackupDB.h"
#include "logging/AppLogging.h"
#include "mailboxes/ICache.h"
#include "mailboxes/LastCheck.h"
#include "mailboxes/MailboxTree.h"
#include "mailboxes/SizeReport.h"
#include "operations/MessageLists.h"
#include "operations/RequestWiring.h"
#include "requests/RequestManager.h"
#include "settings/AppSettings.h"
#include "ui/Activity.h"
#include "ui/AddAccountDialog.h"
#include "ui/Boxes.h"
#include "ui/DestinationChooser.h"
#include "ui/GlobalSearchWindow.h"
#include "ui/Icons.h"
#include "ui/MailboxTreeView.h"
#include "ui/MessageViewer.h"
#include "ui/Models.h"
#include "ui/PasswordDialog.h"
#include "ui/SpaceMapView.h"
#include "ui/TextViewer.h"
#include "ui/QuotaDialog.h"
#include "ui/SubscriptionsDialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QSet>
#include <QProgressBar>
#include <QSaveFile>
#include <QShortcut>
#include <QDialog>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Refresh-tree messages arrive after every mailbox of a size check; the tree is redrawn
// at most once per interval.
constexpr int kRefreshIntervalMs = 100;

// Smallest width for each tree column, indexed by TreeColumn. The sectionResized handler in
// BuildViews and RestoreColumns both enforce it, so a stored width of 10 for a figures column
// comes back as 30.
const int kTreeMinimumWidth[TreeColumn::Count] = {100, 30, 30, 30, 30, 30};

// The small turning picture of the status bar that shows that something runs.
class TBusyIndicator : public QWidget {
 public:
  // The widget is fixed at 16×16 pixels. The timer advances one of 8 frames every 120 ms, so one
  // full turn takes 960 ms.
  explicit TBusyIndicator(QWidget* parent) : QWidget(parent) {
    setFixedSize(16, 16);
    mTimer.setInterval(120);
    QObject::connect(&mTimer, &QTimer::timeout, this, [this] {
      mFrame = (mFrame + 1) % 8;
      update();
    });
  }
  // Starting and stopping are tied to showing and hiding, so Running also tells whether the
  // indicator is visible through its own calls.
  void Run(bool running) {
    if (running) {
      mTimer.start();
      show();
    } else {
      mTimer.stop();
      hide();
    }
  }
  // BusyRunning reports this value to the rest of the window.
  [[nodiscard]] bool Running() const { return mTimer.isActive(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Asks Icons::RequestState for state 1 at the current frame and paints it over the whole
    // widget.
    Icons::RequestState(1, mFrame).paint(&painter, rect());
  }

 private:
  QTimer mTimer;
  int mFrame = 0;
};

// A width of 0 or less leaves the label free to size itself. Plain text format keeps server or
// error text from being read as rich text.
QLabel* Panel(QWidget* parent, int width) {
  auto* label = new QLabel(parent);
  if (width > 0) label->setFixedWidth(width);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Start-up

TFMain::TFMain(TAppSettings& settings, const QString& dataDirectory, QWidget* parent)
    : QMainWindow(parent), mSettings(settings) {
  setWindowTitle(QStringLiteral("Quillbox"));
  // Below this the tree's figures and the list's columns no longer fit beside each other.
  setMinimumSize(640, 420);
  // Used as the folder of the settings file at shutdown and as the start folder of the CSV save
  // dialog.
  mState.DataDirectory = dataDirectory;

  // The run-time objects the logic shares; the request manager reports to the
  // activity window and to this window.
  mActivity = new TFActivity(this);
  mActivity->SetBoxParent(this);
  mTree = std::make_unique<TMailboxTree>();
  mLists = std::make_unique<TMessageLists>();
  mCache = std::make_unique<TICache>(dataDirectory);
  // The server timeout setting is in seconds; the request manager is given milliseconds. Example:
  // 60 becomes 60000.
  mRequests = std::make_unique<TRequestManager>(this, mActivity, &settings.Accounts,
                                                settings.IMAPOpSettings.ServerTimeout * 1000);
  // WireRequests gets raw pointers to objects this window owns. This is why FreeResources resets
  // the request manager before the cache, the tree and the lists.
  WireRequests(*mRequests, settings, TSharedObjects{mTree.get(), mLists.get(), mCache.get(), this, this, &mBackup});
  mRequests->SetInvokerTarget(invMain, this);
  mRequests->SetMainWindowTarget(this);
  // The request manager only passes the id back; OpenViewedMessage works out which message to
  // show.
  mRequests->OnOpenMessage = [this](int requestId) { OpenViewedMessage(requestId); };

  // The order matters. BuildMenus and BuildToolBar find actions by name, so BuildActions must run
  // first. BuildViews needs mLists, which was created above.
  BuildActions();
  BuildMenus();
  BuildToolBar();
  BuildViews();
  BuildViewCommands();
  BuildStatusBar();

  mState.BackupRunning = false;
  // FillAccountSelector may call ForgetAccountData, which writes to the list panels, the tree view
  // and the status panels. It therefore runs only after all Build steps.
  FillAccountSelector();

  RestorePlacement();
  RestoreColumns();
  const TListDisplay& list = settings.ListDisplay;
  // Stored fields 0 to 6 are kept; any other value becomes 7, the UID order. Example: a stored 9
  // becomes 7.
  mState.SortField = list.MsgSortField >= 0 && list.MsgSortField <= 6 ? list.MsgSortField : 7;
  mState.SortDirection = list.MsgSortDir != 0 ? 1 : 0;
  // Keeps the stored value as read, even when it was out of range and SortField became 7.
  mLastSortColumn = list.MsgSortField;
  mLists->SetSortSettings(mState.SortField, mState.SortDirection == 1);
  mLists->SetDisplaySettings(settings.MessageDisplay);
  mListModel->SetSortIndicator(mState.SortField, mState.SortDirection);

  mState.DisplayedMailbox = -1;
  mState.DisplayedIsSearch = false;
  // The CSV export stays off until a tree of the current account is shown.
  SetSizeExportEnabled(false);

  // Single-shot: HandleAppMessage starts it only when it is not already running. A burst of
  // RefreshTree messages within 100 ms therefore leads to one CoalescedRefresh.
  mRefreshTimer.setSingleShot(true);
  mRefreshTimer.setInterval(kRefreshIntervalMs);
  connect(&mRefreshTimer, &QTimer::timeout, this, &TFMain::CoalescedRefresh);
  // Messages that came while a modal window was open are handled once it has closed.
  connect(TModalTracker::Instance(), &TModalTracker::AllClosed, this, &TFMain::DrainDeferred, Qt::QueuedConnection);
}

// Runs even when Shutdown already freed resources. A window destroyed without being closed still
// releases the request manager here before its members are destroyed.
TFMain::~TFMain() { FreeResources(); }

// Every action is a child of the window with an object name. This is how Action(), the menus and
// the toolbar find it. The hint serves as both tool tip and status tip.
void TFMain::BuildActions() {
  const auto make = [this](const char* name, const QString& text, const QKeySequence& key = {},
                           const QString& hint = {}) {
    auto* action = new QAction(text, this);
    action->setObjectName(QString::fromLatin1(name));
    if (!key.isEmpty()) action->setShortcut(key);
    if (!hint.isEmpty()) action->setToolTip(hint);
    action->setStatusTip(hint);
    return action;
  };
  // Returns the action so the caller can go on setting it up, as done for AReplicateHierarchy and
  // AOptions.
  const auto later = [](QAction* action) {
    action->setEnabled(false);  // the command comes with a later part of the program
    return action;
  };

  connect(make("AExportToCSV", QStringLiteral("&Export Size Info to CSV File..."), QKeySequence(QStringLiteral("Ctrl+Shift+E"))),
          &QAction::triggered, this, &TFMain::ExportSizeInfoCommand);
  connect(make("AExit", QStringLiteral("E&xit"), QKeySequence(QStringLiteral("Alt+F4"))), &QAction::triggered, this,
          &QWidget::close);
  connect(make("ANewAccount", QStringLiteral("&New...")), &QAction::triggered, this, &TFMain::NewAccount);
  QAction* check = make("ACheckSize", QStringLiteral("&Check Size"), QKeySequence(QStringLiteral("Ctrl+S")),
                        QStringLiteral("Check Size"));
  check->setIcon(Icons::Tool(Icons::TTool::CheckSize));
  connect(check, &QAction::triggered, this, &TFMain::CheckSize);
  QAction* quota = make("ACheckQuota", QStringLiteral("Check &Quota"), QKeySequence(QStringLiteral("Ctrl+Q")),
                        QStringLiteral("Check Storage Quota"));
  quota->setIcon(Icons::Tool(Icons::TTool::CheckQuota));
  connect(quota, &QAction::triggered, this, &TFMain::CheckQuota);
  QAction* backup = make("AAccountBackup", QStringLiteral("Account &Backup"), QKeySequence(QStringLiteral("Ctrl+B")),
                         QStringLiteral("Account Backup"));
  backup->setIcon(Icons::Tool(Icons::TTool::AccountBackup));
  connect(backup, &QAction::triggered, this, &TFMain::AccountBackupCommand);
  connect(make("ARestoreBackup", QStringLiteral("&Restore Backup")), &QAction::triggered, this,
          &TFMain::RestoreBackupCommand);
  // Disabled and hidden, so it shows neither in the Account menu nor on any key.
  later(make("AReplicateHierarchy", QStringLiteral("Replicate Folder Hierarchy...")))->setVisible(false);
  connect(make("AFolderSubscriptions", QStringLiteral("Folder Subscriptions...")), &QAction::triggered, this, [this] {
    const TAccountInfo* account = CurrentAccount();
    if (!account || !mRequests) return;
    TFFolderSubscriptions dialog(*mRequests, *account, this);
    // The folder listing is started before exec shows the dialog.
    dialog.ListFolders();
    dialog.exec();
  });
  connect(make("AServerParameters", QStringLiteral("Server Parameters...")), &QAction::triggered, this,
          &TFMain::ServerParameters);
  connect(make("ALargestMessages", QStringLiteral("Largest &Messages...")), &QAction::triggered, this,
          &TFMain::LargestMessagesCommand);
  connect(make("AFindDuplicates", QStringLiteral("Find &Duplicates...")), &QAction::triggered, this,
          &TFMain::FindDuplicatesCommand);
  connect(make("ALargestAttachments", QStringLiteral("Largest A&ttachments...")), &QAction::triggered, this,
          &TFMain::LargestAttachmentsCommand);

  // Login and logout keep their keys while their menu entries are hidden.
  QAction* login = make("ALogin", QStringLiteral("(Re) &Login"), QKeySequence(QStringLiteral("Ctrl+Shift+L")));
  connect(login, &QAction::triggered, this, &TFMain::Login);
  // An action added to the window keeps its shortcut active without appearing in any menu.
  addAction(login);
  QAction* logout = make("ALogout", QStringLiteral("Logou&t"), QKeySequence(QStringLiteral("Ctrl+Shift+X")));
  connect(logout, &QAction::triggered, this, &TFMain::Logout);
  addAction(logout);
  // These are the menu entries, hidden and without keys. The logout entry is also disabled, so
  // logging out is left to the Ctrl+Shift+X action.
  QAction* loginEntry = make("ALoginEntry", QStringLiteral("(Re) &Login"));
  loginEntry->setVisible(false);
  connect(loginEntry, &QAction::triggered, this, &TFMain::Login);
  QAction* logoutEntry = make("ALogoutEntry", QStringLiteral("Logou&t"));
  logoutEntry->setVisible(false);
  logoutEntry->setEnabled(false);

  QAction* listSorted = make("AListSorted", QStringLiteral("List by &Size..."), QKeySequence(QStringLiteral("Ctrl+L")),
                             QStringLiteral("List Mailboxes Sorted by Size"));
  listSorted->setIcon(Icons::Tool(Icons::TTool::ListBySize));
  connect(listSorted, &QAction::triggered, this, [this] { ListBySize(0); });
  QAction* globalSearch = make("AGlobalSearch", QStringLiteral("&Global Search..."),
                               QKeySequence(QStringLiteral("Ctrl+G")), QStringLiteral("Global Search"));
  globalSearch->setIcon(Icons::Tool(Icons::TTool::GlobalSearch));
  // An empty text opens the global search without a preset search string.
  connect(globalSearch, &QAction::triggered, this, [this] { GlobalSearch(QString()); });
  later(make("AClearAccountCache", QStringLiteral("Clear Account Cache")));
  connect(make("ATileHorizontally", QStringLiteral("Tile &Horizontally")), &QAction::triggered, this,
          [this] { SetSplitHorizontal(true); });
  connect(make("ATileVertically", QStringLiteral("Tile &Vertically")), &QAction::triggered, this,
          [this] { SetSplitHorizontal(false); });
  connect(make("AActivity", QStringLiteral("&Activity...")), &QAction::triggered, this, [this] {
    mActivity->show();
    mActivity->raise();
  });
  later(make("AOptions", QStringLiteral("&Options..."), QKeySequence(QStringLiteral("Ctrl+O")),
             QStringLiteral("Options")))
      ->setIcon(Icons::Tool(Icons::TTool::Options));
  connect(make("AEml2Mbox", QStringLiteral("&eml2mbox...")), &QAction::triggered, this, &TFMain::Eml2MboxCommand);
  connect(make("AEml2Mboxes", QStringLiteral("eml2mboxes...")), &QAction::triggered, this, &TFMain::Eml2MboxesCommand);
  connect(make("AMbox2Eml", QStringLiteral("&mbox2eml...")), &QAction::triggered, this, &TFMain::Mbox2EmlCommand);
  later(make("AHelp", QStringLiteral("&Help"), QKeySequence(QStringLiteral("F1"))));
  later(make("AKeyboardShortcuts", QStringLiteral("Keyboard Shortcuts")));
  later(make("AFAQ", QStringLiteral("&FAQ")));
  later(make("ANews", QStringLiteral("&News")));
  later(make("AAbout", QStringLiteral("&About")));

  QAction* refresh = make("ARefreshList", QStringLiteral("Refresh List"), QKeySequence(QStringLiteral("Ctrl+R")));
  connect(refresh, &QAction::triggered, this, &TFMain::RefreshList);
  // Refresh List is in no menu or toolbar; only its key, held by the window, triggers it.
  addAction(refresh);

  QAction* cancel = make("ACancelAction", QStringLiteral("Cancel Action"), QKeySequence(Qt::Key_Escape),
                         QStringLiteral("Cancel Action"));
  cancel->setIcon(Icons::Tool(Icons::TTool::CancelAction));
  // Disabled until a thread starts. The Started handlers enable it, and FollowThreads disables it
  // again once no thread runs.
  cancel->setEnabled(false);
  connect(cancel, &QAction::triggered, this, &TFMain::CancelAction);
  addAction(cancel);

  // Navigation keys and the sort keys work wherever the focus is in the window.
  const auto focus = [this, &make](const char* name, const char* key, auto target) {
    QAction* action = make(name, QString::fromLatin1(name), QKeySequence(QString::fromLatin1(key)));
    connect(action, &QAction::triggered, this, target);
    addAction(action);
  };
  focus("AFocusAccount", "Ctrl+A", [this] { mAccountBox->setFocus(); });
  focus("AFocusSearch", "Ctrl+F", [this] { mSearchBox->setFocus(); });
  focus("AFocusTree", "Ctrl+[", [this] { mTreeView->setFocus(); });
  focus("AFocusList", "Ctrl+]", [this] { mListView->setFocus(); });
  // Ctrl+1 to Ctrl+8 call SortBy with 0 to 7. Ctrl+8 therefore picks 7, the UID order.
  for (int field = 0; field < 8; ++field) {
    QAction* sort = make(QStringLiteral("ASort%1").arg(field + 1).toLatin1().constData(),
                         QStringLiteral("Sort by field %1").arg(field),
                         QKeySequence(QStringLiteral("Ctrl+%1").arg(field + 1)));
    connect(sort, &QAction::triggered, this, [this, field] { SortBy(field); });
    addAction(sort);
  }
}

// Searches every descendant for a QAction with this object name. It returns null when no action
// has that name.
QAction* TFMain::Action(const QString& name) const { return findChild<QAction*>(name); }

void TFMain::BuildMenus() {
  QMenuBar* bar = menuBar();
  const auto add = [this](QMenu* menu, const char* name) { menu->addAction(Action(QString::fromLatin1(name))); };

  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  add(file, "AExportToCSV");
  file->addSeparator();
  add(file, "AExit");

  QMenu* account = bar->addMenu(QStringLiteral("&Account"));
  // Hidden entries such as AReplicateHierarchy, ALoginEntry and ALogoutEntry are added too. Qt
  // leaves invisible actions out of the menu as drawn.
  for (const char* name : {"ANewAccount", "ACheckSize", "ACheckQuota", "AAccountBackup", "ARestoreBackup",
                           "AReplicateHierarchy", "AFolderSubscriptions", "AServerParameters", "ALoginEntry",
                           "ALogoutEntry"})
    add(account, name);
  account->addSeparator();
  add(account, "AListSorted");
  add(account, "AGlobalSearch");
  add(account, "ALargestMessages");
  add(account, "ALargestAttachments");
  add(account, "AFindDuplicates");
  account->addSeparator();
  add(account, "AClearAccountCache");

  QMenu* view = bar->addMenu(QStringLiteral("&View"));
  add(view, "ATileHorizontally");
  add(view, "ATileVertically");
  view->addSeparator();
  add(view, "AActivity");
  add(view, "AOptions");

  QMenu* tools = bar->addMenu(QStringLiteral("&Tools"));
  add(tools, "AEml2Mbox");
  add(tools, "AEml2Mboxes");
  add(tools, "AMbox2Eml");

  QMenu* help = bar->addMenu(QStringLiteral("&Help"));
  add(help, "AHelp");
  add(help, "AKeyboardShortcuts");
  add(help, "AFAQ");
  add(help, "ANews");
  help->addSeparator();
  add(help, "AAbout");
}

void TFMain::BuildToolBar() {
  QToolBar* bar = addToolBar(QStringLiteral("Main"));
  bar->setObjectName(QStringLiteral("MainToolBar"));
  bar->setMovable(false);
  bar->setFloatable(false);
  bar->setIconSize(QSize(16, 16));
  mAccountBox = new QComboBox(bar);
  mAccountBox->setObjectName(QStringLiteral("AccountSelector"));
  mAccountBox->setFixedWidth(120);
  mAccountBox->setToolTip(QStringLiteral("Account"));
  // activated fires only when the user picks an entry, not on setCurrentIndex. FillAccountSelector
  // therefore does not re-enter AccountActivated, and ChooseAccount calls it itself.
  connect(mAccountBox, &QComboBox::activated, this, &TFMain::AccountActivated);
  bar->addWidget(mAccountBox);
  // Cancel Action sits on the toolbar beside the check commands, sharing the enabled state that
  // FollowThreads keeps.
  for (const char* name : {"ACheckSize", "ACheckQuota", "AAccountBackup", "ACancelAction"})
    bar->addAction(Action(QString::fromLatin1(name)));
  bar->addSeparator();
  bar->addAction(Action(QStringLiteral("AListSorted")));
  bar->addAction(Action(QStringLiteral("AGlobalSearch")));
  bar->addSeparator();
  bar->addAction(Action(QStringLiteral("AOptions")));
}

void TFMain::BuildViews() {
  mTreeModel = new TMailboxTreeModel(this);
  // The size format and thresholds come from the settings as they stand at start-up.
  mTreeModel->SetSizeFormat(mSettings.TreeDisplay.SizeFormat);
  mTreeModel->SetThresholds(mSettings.Thresholds);
  mTreeView = new TMailboxTreeView(this);
  mTreeView->setObjectName(QStringLiteral("TreeList1"));
  mTreeView->setModel(mTreeModel);
  mTreeView->setUniformRowHeights(true);
  mTreeView->setAllColumnsShowFocus(true);
  mTreeView->setSelectionMode(QAbstractItemView::SingleSelection);
  mTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // With both bars always shown, the viewport keeps the same size whether or not the rows
  // overflow.
  mTreeView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mTreeView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mTreeView->setIconSize(QSize(16, 16));
  QHeaderView* treeHeader = mTreeView->header();
  treeHeader->setStretchLastSection(false);
  treeHeader->setSectionsMovable(false);
  // 30 is also the smallest entry in kTreeMinimumWidth.
  treeHeader->setMinimumSectionSize(30);
  // The names take the free width; the figures are as wide as they need.
  for (int column = 0; column < TreeColumn::Count; ++column)
    treeHeader->setSectionResizeMode(column, column == TreeColumn::Mailbox ? QHeaderView::Stretch
                                                                           : QHeaderView::ResizeToContents);
  // Resize-to-contents or the user can make a column narrower than its minimum, and the handler
  // widens it back. resizeSection emits sectionResized again, but the new size then meets the
  // minimum, so it does not repeat.
  connect(treeHeader, &QHeaderView::sectionResized, this, [treeHeader](int column, int, int size) {
    if (column >= 0 && column < TreeColumn::Count && size < kTreeMinimumWidth[column])
      treeHeader->resizeSection(column, kTreeMinimumWidth[column]);
  });

  // A click or Enter on a mailbox lists its messages; a double-click is a click too.
  connect(mTreeView, &QTreeView::clicked, this,
          [this](const QModelIndex& index) { GetMessageList(mTreeModel->NodeOf(index)); });
  // As a widget shortcut, Return lists messages only while the tree itself has focus. Return in
  // the search box is left to that box's own shortcut.
  auto* enter = new QShortcut(QKeySequence(Qt::Key_Return), mTreeView, nullptr, nullptr, Qt::WidgetShortcut);
  connect(enter, &QShortcut::activated, this,
          [this] { GetMessageList(mTreeModel->NodeOf(mTreeView->currentIndex())); });

  auto* panel = new QWidget(this);
  auto* band = new QWidget(panel);
  band->setObjectName(QStringLiteral("SearchBand"));
  auto* bandLayout = new QHBoxLayout(band);
  bandLayout->setContentsMargins(4, 2, 4, 2);
  bandLayout->addWidget(new QLabel(QStringLiteral("Search"), band));
  mSearchBox = new QLineEdit(band);
  mSearchBox->setObjectName(QStringLiteral("SearchText"));
  mSearchBox->setFixedWidth(157);
  mSearchBox->setToolTip(QStringLiteral("Search string (text to find or IMAP SEARCH command)"));
  bandLayout->addWidget(mSearchBox);
  // Each button has an icon and a tool tip; the switch below connects each one by its icon.
  const std::pair<Icons::TTool, const char*> searchButtons[] = {
      {Icons::TTool::Search, "Search for specified text (Enter)"},
      {Icons::TTool::SearchNot, "Show messages not containing the specified text (Shift-Enter)"},
      {Icons::TTool::AdvancedSearch, "Advanced search (Ctrl-Enter)"},
      {Icons::TTool::ClearSearch, "Clear search (Display all messages in mailbox) (Ctrl-Esc)"},
  };
  for (const auto& [icon, hint] : searchButtons) {
    auto* button = new QToolButton(band);
    button->setIcon(Icons::Tool(icon));
    button->setToolTip(QString::fromLatin1(hint));
    button->setAutoRaise(true);
    bandLayout->addWidget(button);
    switch (icon) {
      case Icons::TTool::Search: connect(button, &QToolButton::clicked, this, [this] { SearchCommand(iopSearch); }); break;
      case Icons::TTool::SearchNot: connect(button, &QToolButton::clicked, this, [this] { SearchCommand(iopSearchNot); }); break;
      case Icons::TTool::ClearSearch: connect(button, &QToolButton::clicked, this, &TFMain::ClearSearch); break;
      case Icons::TTool::AdvancedSearch:
        // The advanced-search button alone gets an object name, so it can be found by name.
        button->setObjectName(QStringLiteral("AdvancedSearchButton"));
        connect(button, &QToolButton::clicked, this, &TFMain::AdvancedSearchCommand);
        break;
      default: break;
    }
  }
  // An action with no key and no menu, named AAdvancedSearch. Code holding only the window can
  // start the advanced search through Action().
  auto* advanced = new QAction(QStringLiteral("AAdvancedSearch"), this);
  advanced->setObjectName(QStringLiteral("AAdvancedSearch"));
  connect(advanced, &QAction::triggered, this, &TFMain::AdvancedSearchCommand);
  addAction(advanced);
  // The box's own keys: Enter, Shift+Enter, Ctrl+Enter (the text as IMAP criteria), Ctrl+Esc.
  const std::pair<QKeySequence, std::function<void()>> searchKeys[] = {
      {QKeySequence(Qt::Key_Return), [this] { SearchCommand(iopSearch); }},
      {QKeySequence(Qt::SHIFT | Qt::Key_Return), [this] { SearchCommand(iopSearchNot); }},
      {QKeySequence(Qt::CTRL | Qt::Key_Return), [this] { SearchCommand(iopAdvancedSearch); }},
      {QKeySequence(Qt::CTRL | Qt::Key_Escape), [this] { ClearSearch(); }},
  };
  for (const auto& [key, run] : searchKeys) {
    // As widget shortcuts these keys belong to the search box only. The box's Ctrl+Esc is kept
    // apart from the window's Escape, which is Cancel Action.
    auto* shortcut = new QShortcut(key, mSearchBox, nullptr, nullptr, Qt::WidgetShortcut);
    connect(shortcut, &QShortcut::activated, this, run);
  }
  bandLayout->addStretch(1);

  // The model reads the rows from the same TMessageLists object that the request threads fill.
  mListModel = new TMessageListModel(mLists.get(), this);
  mListView = new QTreeView(panel);
  mListView->setObjectName(QStringLiteral("ListView1"));
  mListView->setModel(mListModel);
  mListView->setRootIsDecorated(false);
  mListView->setItemsExpandable(false);
  mListView->setUniformRowHeights(true);  // 100,000 rows lay out in no time
  mListView->setAllColumnsShowFocus(true);
  mListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  mListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  mListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  mListView->setIconSize(QSize(16, 16));
  mListModel->SetBaseFont(mListView->font());
  mListModel->SetDisplaySettings(mSettings.MessageDisplay);
  QHeaderView* listHeader = mListView->header();
  listHeader->setSectionsMovable(false);
  listHeader->setStretchLastSection(false);
  listHeader->setSectionsClickable(true);
  listHeader->setSortIndicatorShown(false);  // the model draws the arrow on the sort column
  // The subject takes the free width; the other columns keep the widths the user gave them.
  listHeader->setSectionResizeMode(ListColumn::Subject, QHeaderView::Stretch);
  // sectionClicked passes the column index. SortBy turns any column past 6 into 7.
  connect(listHeader, &QHeaderView::sectionClicked, this, &TFMain::SortBy);
  // A double-click on a message opens it, as Enter does.
  connect(mListView, &QAbstractItemView::doubleClicked, this, [this] { RunViewCommand(TViewCommand::ViewMessage); });

  mListStatus = new QStatusBar(panel);
  mListStatus->setObjectName(QStringLiteral("MessageStatusBar"));
  mListStatus->setSizeGripEnabled(false);
  // Panel 0 names the displayed mailbox. Panel 1 is cleared whenever the destination is reset or
  // the account changes.
  const int widths[4] = {175, 250, 75, 50};
  for (int i = 0; i < 4; ++i) {
    mListPanels[i] = Panel(mListStatus, widths[i]);
    mListStatus->addWidget(mListPanels[i]);
  }

  auto* panelLayout = new QVBoxLayout(panel);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  panelLayout->setSpacing(0);
  panelLayout->addWidget(band);
  panelLayout->addWidget(mListView, 1);
  panelLayout->addWidget(mListStatus);

  // In vertical orientation the tree sits above the list; RestorePlacement and SetSplitHorizontal
  // may change this.
  mSplit = new QSplitter(Qt::Vertical, this);
  mSplit->setObjectName(QStringLiteral("Split"));
  mSplit->setHandleWidth(3);
  // Neither pane can be dragged down to nothing.
  mSplit->setChildrenCollapsible(false);
  // The tree and, beside it, the same account drawn as a space map.
  mTreePages = new QTabWidget(this);
  mTreePages->setObjectName(QStringLiteral("TreePages"));
  mTreePages->setDocumentMode(true);
  // Above the tree, a line says when the tree shown is not the account as it is now.
  auto* treePage = new QWidget(mTreePages);
  mTreeNote = new QLabel(treePage);
  mTreeNote->setObjectName(QStringLiteral("TreeNote"));
  mTreeNote->setTextFormat(Qt::PlainText);
  mTreeNote->setWordWrap(true);
  mTreeNote->setMargin(4);
  mTreeNote->setAutoFillBackground(true);
  // The note takes the tool-tip colours so that it stands out from the tree below it.
  QPalette notePalette = mTreeNote->palette();
  notePalette.setColor(QPalette::Window, notePalette.color(QPalette::ToolTipBase));
  notePalette.setColor(QPalette::WindowText, notePalette.color(QPalette::ToolTipText));
  mTreeNote->setPalette(notePalette);
  mTreeNote->hide();
  auto* treeLayout = new QVBoxLayout(treePage);
  treeLayout->setContentsMargins(0, 0, 0, 0);
  treeLayout->setSpacing(0);
  treeLayout->addWidget(mTreeNote);
  treeLayout->addWidget(mTreeView, 1);
  mTreePages->addTab(treePage, QStringLiteral("Mailboxes"));
  mSpaceMap = new TSpaceMapView(*mTreeModel, mTreePages);
  mSpaceMap->setObjectName(QStringLiteral("SpaceMap"));
  mTreePages->addTab(mSpaceMap, QStringLiteral("Space Map"));
  // Clicking a space-map tile selects the matching tree row without listing its messages. Only a
  // click or Return on the tree calls GetMessageList, and setCurrentIndex emits neither.
  connect(mSpaceMap, &TSpaceMapView::NodeClicked, this, [this](int node) {
    const QModelIndex index = mTreeModel->IndexOfNode(node);
    if (!index.isValid()) return;
    mTreeView->scrollTo(index);
    mTreeView->setCurrentIndex(index);
  });
  mSplit->addWidget(mTreePages);
  mSplit->addWidget(panel);
  // Spare height or width goes to the message panel; the tree pane keeps its size when the window
  // is resized.
  mSplit->setStretchFactor(0, 0);
  mSplit->setStretchFactor(1, 1);
  setCentralWidget(mSplit);
}

void TFMain::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("StatusBar1"));
  // Panel 0 holds the quota text and panel 1 the activity text. SetStatusText accepts only these
  // two indexes.
  mPanels[0] = Panel(bar, 0);
  mPanels[0]->setObjectName(QStringLiteral("QuotaPanel"));
  mPanels[1] = Panel(bar, 0);
  mPanels[1]->setObjectName(QStringLiteral("ActivityPanel"));
  // The activity may be long (a whole error); it gives way, the quota is always whole.
  mPanels[1]->setMinimumWidth(1);
  mPanels[1]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // The activity panel stretches on the left. The quota panel is permanent on the right and is
  // never cut.
  bar->addWidget(mPanels[1], 1);
  bar->addPermanentWidget(mPanels[0]);
  auto* progressPanel = new QWidget(bar);
  // 103 pixels = the 100-pixel bar + 2 pixels left margin + 1 pixel right margin.
  progressPanel->setFixedWidth(103);
  auto* progressLayout = new QHBoxLayout(progressPanel);
  progressLayout->setContentsMargins(2, 0, 1, 0);
  mProgress = new QProgressBar(progressPanel);
  mProgress->setFixedWidth(100);
  mProgress->setRange(0, 100);
  mProgress->setFormat(QStringLiteral("%p%"));
  mProgress->setAlignment(Qt::AlignCenter);
  QFont bold = mProgress->font();
  bold.setBold(true);
  mProgress->setFont(bold);
  mProgress->hide();
  progressLayout->addWidget(mProgress);
  bar->addPermanentWidget(progressPanel);
  auto* busyPanel = new QWidget(bar);
  busyPanel->setFixedWidth(27);
  auto* busyLayout = new QHBoxLayout(busyPanel);
  busyLayout->setContentsMargins(4, 0, 0, 0);
  auto* busy = new TBusyIndicator(busyPanel);
  // Hidden until SetBusy starts it.
  busy->hide();
  mBusy = busy;
  busyLayout->addWidget(busy);
  busyLayout->addStretch(1);
  bar->addPermanentWidget(busyPanel);
}

void TFMain::RestorePlacement() {
  const TPositions& pos = mSettings.Positions;
  resize(pos.Width, pos.Height);
  move(pos.Left, pos.Top);
  if (pos.Maximized) setWindowState(windowState() | Qt::WindowMaximized);
  // SplitHorz means the tree sits above the list, so the split is measured along the window's
  // height.
  mSplit->setOrientation(pos.SplitHorz ? Qt::Vertical : Qt::Horizontal);
  const int total = pos.SplitHorz ? pos.Height : pos.Width;
  // Left at its default, the split gives the tree at least a third of the window.
  const int split = pos.SplitPos == TPositions().SplitPos ? std::max(pos.SplitPos, total / 3) : pos.SplitPos;
  // The list pane is never set below 1 pixel, even when the stored split is larger than the
  // window.
  mSplit->setSizes({split, std::max(1, total - split)});
  // Clamped to the two tabs added in BuildViews, so a stored 5 opens the last tab.
  mTreePages->setCurrentIndex(std::clamp(pos.TreePage, 0, mTreePages->count() - 1));
}

void TFMain::RestoreColumns() {
  for (int i = 0; i < TreeColumn::Count; ++i)
    mTreeView->header()->resizeSection(i, std::max(kTreeMinimumWidth[i], mSettings.TreeDisplay.ColumnWidth[i]));
  for (int i = 0; i < ListColumn::Count; ++i)
    mListView->header()->resizeSection(i, std::max(1, mSettings.ListDisplay.ColumnWidth[i]));
}

void TFMain::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // CaptureSettings trusts the splitter's sizes only after the window has been shown once.
  mEverShown = true;
  // The first paint asks its questions once the window is on the screen.
  if (mFirstPaint) QTimer::singleShot(0, this, &TFMain::HandleFirstPaint);
}

void TFMain::HandleFirstPaint() {
  // The flag is cleared before any box opens. A show event during that box's own event loop cannot
  // start a second run.
  if (!mFirstPaint) return;
  mFirstPaint = false;
  if (mSettings.Accounts.Count() == 0 &&
      Boxes::Show(this, Boxes::TKind::Confirmation,
                  QStringLiteral("You don't have any accounts specified. Would you like to add an account?"),
                  QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
    NewAccount();
  // Still no selected account, for example because the user said no or cancelled the new account:
  // nothing more is started.
  if (mAccountBox->currentIndex() < 0) return;
  // A check on start takes priority over loading folders; when neither applies, the tree stays
  // empty.
  if (mCheckOnStart)
    CheckSize();
  else if (mSettings.MiscSettings.LoadFoldersStartup)
    Login();
}

// ---------------------------------------------------------------------------------------
// Accounts

void TFMain::FillAccountSelector() {
  // The name before the refill is kept, to tell afterwards whether the selection now names another
  // account.
  const QString before = mState.CurrentAccount;
  TAccounts& accounts = mSettings.Accounts;
  {
    // The box's signals are blocked while it is emptied and refilled, so listeners see no index in
    // between.
    const QSignalBlocker blocker(mAccountBox);
    mAccountBox->clear();
    for (int i = 0; i < accounts.Count(); ++i)
      mAccountBox->addItem(Icons::Account(accounts.GetAccount(i).SSL), accounts.GetAccount(i).Name);
    mSelectedAccountIndex = -1;
    if (accounts.Count() > 0) {
      // An out-of-range default is reset to 0 and written back to the settings. Example: 3
      // accounts with DefaultIndex 5 select the first one.
      if (accounts.DefaultIndex < 0 || accounts.DefaultIndex >= accounts.Count()) accounts.DefaultIndex = 0;
      mAccountBox->setCurrentIndex(accounts.DefaultIndex);
      mSelectedAccountIndex = accounts.DefaultIndex;
    }
  }
  // With no accounts the name is empty; ForgetAccountData then runs if an account was shown
  // before.
  mState.CurrentAccount = mSelectedAccountIndex >= 0 ? mAccountBox->itemText(mSelectedAccountIndex) : QString();
  // A list that no longer selects the account shown (removed or renamed) clears the views.
  if (mState.CurrentAccount != before) ForgetAccountData();
}

void TFMain::AccountActivated(int index) {
  // Stored even when the choice did not change, so the settings remember the last account picked.
  mSettings.Accounts.DefaultIndex = index;
  // Picking the account already shown keeps its tree and list.
  if (index == mSelectedAccountIndex) return;
  mSelectedAccountIndex = index;
  mState.CurrentAccount = index >= 0 ? mAccountBox->itemText(index) : QString();
  ForgetAccountData();
}

void TFMain::ChooseAccount(int index) {
  // The box's own index is read back instead of using index, so the state follows what the box
  // actually selected.
  mAccountBox->setCurrentIndex(index);
  AccountActivated(mAccountBox->currentIndex());
}

void TFMain::ForgetAccountData() {
  // Nothing may act on the old account's mailboxes or messages from here on: the
  // views go first, then what they showed. Running requests keep their own copies.
  ClearMessageList();
  ClearTreeView();
  mTree->Clear();
  mLists->Clear();
  mState.DisplayedMailbox = -1;
  mState.DisplayedIsSearch = false;
  mState.DestinationMailbox = 0;
  mLists->SetDisplayedMailbox(-1);
  mListPanels[0]->clear();
  mListPanels[1]->clear();
  // Quota texts are kept per account. An account without a quota check shows an empty panel.
  SetStatusText(mQuotaTexts.value(mState.CurrentAccount), 0);
  SetSizeExportEnabled(false);
  // SpamHandle counts from 1, and values outside 1 to Count give false. Example: handle 2 reads
  // GetSpamHandle(1), and the value is true when its SpamComparedBy is 0.
  bool spamNumeric = false;
  if (const TAccountInfo* account = CurrentAccount()) {
    const int handle = account->SpamHandle;
    if (handle >= 1 && handle <= mSettings.SpamHandles.Count())
      spamNumeric = mSettings.SpamHandles.GetSpamHandle(handle - 1).SpamComparedBy == 0;
  }
  mLists->SetSpamNumeric(spamNumeric);
  // The tree note is reset first. ShowLastCheck may then set it to FromCache when a cached check
  // exists.
  SetTreeFreshness(TTreeFreshness::Current);
  ShowLastCheck();
}

void TFMain::ShowLastCheck() {
  const QString account = mState.CurrentAccount;
  // Runs only with caching on and an empty tree, so a tree from a live check is never replaced by
  // the cached one.
  if (account.isEmpty() || !mSettings.MiscSettings.EnableCaching || !mCache || mTree->Count() > 0) return;
  std::optional<TLastCheck> last = mCache->LoadLastCheck(account);
  if (!last) return;
  std::vector<TNodeRecord>& nodes = last->Nodes;
  if (nodes.empty()) return;
  // The kept figures, worked out again as today's settings show them.
  CalculateTotals(nodes, true, mSettings.TreeDisplay.SizeFormat);
  AssignImages(nodes, mSettings.Thresholds);
  // The first node is the account root, named after the account instead of whatever the cache
  // held.
  nodes[0].Name = AccountNodeName(account);
  // Only the nodes are moved; last->When is still read below.
  mTree->Publish(std::move(nodes));
  mLists->SetMailboxCount(mTree->Count());
  mState.TreeAccount = account;
  // The same value of TreeState makes the later recalculations in RefreshTreeView and
  // HandleMailboxSetChanged pass true.
  mState.TreeState = 2;
  mTreeAsOf = last->When;
  RebuildTreeView();
  // The destination list is rebuilt from the newly published tree, since its indexes are new.
  ResetDestination();
  SetTreeFreshness(TTreeFreshness::FromCache);
}

namespace {

// "14:02" for today, else with the date.
QString TimeText(const QDateTime& when) {
  // Times are kept in UTC and compared against today's date in local time.
  const QDateTime local = when.toLocalTime();
  if (local.date() == QDate::currentDate()) return local.toString(QStringLiteral("HH:mm"));
  return local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

}  // namespace

QString TFMain::CheckSizeKey() const {
  // Native text writes the key the way the platform shows shortcuts, so the notes match the menu.
  return Action(QStringLiteral("ACheckSize"))->shortcut().toString(QKeySequence::NativeText);
}

void TFMain::SetTreeFreshness(TTreeFreshness freshness) {
  QString note;
  switch (freshness) {
    case TTreeFreshness::Current: break;
    case TTreeFreshness::FromCache:
      note = QStringLiteral("As of %1: the last check of this account. Check Size (%2) reads it again.")
                 .arg(TimeText(mTreeAsOf), CheckSizeKey());
      break;
    case TTreeFreshness::NotCurrent:
      // mTreeAsOf is cleared when TreeReplaced installs a new tree. A check that fails after
      // replacing the tree therefore says figures may be missing, not that the old figures still
      // stand.
      note = mTreeAsOf.isValid()
                 ? QStringLiteral("Not current: the check at %1 failed. The mailboxes and figures are as of %2.")
                       .arg(TimeText(mFailedCheckAt), TimeText(mTreeAsOf))
                 : QStringLiteral("Not current: the check at %1 did not finish, so figures may be missing.")
                       .arg(TimeText(mFailedCheckAt));
      break;
  }
  mTreeNote->setText(note);
  // An empty note hides the bar, so a current tree shows no line above it.
  mTreeNote->setVisible(!note.isEmpty());
  // Also refreshes the empty hint, which names the Check Size key.
  UpdateEmptyHint();
}

void TFMain::UpdateEmptyHint() {
  // The view draws this only while it has no rows. The first text applies when the selector has no
  // accounts at all.
  mTreeView->SetEmptyHint(
      mAccountBox->count() == 0
          ? QStringLiteral("No account yet: add one with New Account.")
          : QStringLiteral("Nothing checked yet: press Check Size (%1) to see the mailboxes and their sizes.")
                .arg(CheckSizeKey()));
}

// Empty whenever the view shows rows or no hint is set.
QString TFMain::TreeEmptyHint() const { return mTreeView->ShowsEmptyHint() ? mTreeView->EmptyHint() : QString(); }

QTreeView* TFMain::TreeView() { return mTreeView; }

void TFMain::CheckEnded(const QString& account, bool whole) {
  // Recorded even for another account's check, so SizeCheckOver does not report the check as
  // failed again.
  mCheckEndSeen = true;
  // A check of an account whose tree is not the one shown changes neither the timestamp nor the
  // note.
  if (account != mState.TreeAccount || !ShowsTreeOfCurrentAccount()) return;
  if (whole) {
    mTreeAsOf = QDateTime::currentDateTimeUtc();
    SetTreeFreshness(TTreeFreshness::Current);
    SaveExpandedStates();  // kept with the check, so the next start opens the same nodes
    return;
  }
  mFailedCheckAt = QDateTime::currentDateTimeUtc();
  // Without nodes no failure note is shown; the empty hint stays instead.
  if (mTreeModel->NodeCount() > 0) SetTreeFreshness(TTreeFreshness::NotCurrent);
}

// Looks the account up by the name shown, not by index, and updates mState.CurrentAccount as it
// goes. It returns null with no selection or when the name is no longer in the settings.
TAccountInfo* TFMain::CurrentAccount() {
  const int index = mAccountBox->currentIndex();
  if (index < 0) return nullptr;
  const QString name = mAccountBox->itemText(index);
  TAccounts& accounts = mSettings.Accounts;
  if (!accounts.AccountExists(name)) return nullptr;
  mState.CurrentAccount = name;
  return &accounts.AccountByName(name);
}

void TFMain::NewAccount() {
  TFAddAccount dialog(mSettings.Accounts, mSettings.SpamHandles, this);
  int result = QDialog::Rejected;
  {
    // The scope is held across exec so that request messages arriving meanwhile wait in mDeferred.
    // It ends before the selector is refilled.
    TModalScope scope;
    result = dialog.exec();
  }
  if (result != QDialog::Accepted) return;
  TAccountInfo account;
  dialog.GetAccountInfo(account);
  // The selector is refilled only when AddAccount reports success.
  if (mSettings.Accounts.AddAccount(account)) FillAccountSelector();
}

// ---------------------------------------------------------------------------------------
// Core account commands

void TFMain::GetMessageList(int node) {
  // Node 0, the account root, and any index outside the tree are ignored.
  if (!mRequests || node <= 0 || node >= mTree->Count()) return;
  const TNodeRecord record = mTree->Node(node);
  if (record.FullMailboxName.isEmpty()) return;  // the account root or a placeholder
  // A second click on the mailbox being listed, while its request still exists, starts nothing
  // new.
  if (mListingRequest >= 0 && mListingNode == node && mRequests->FindRequest(mListingRequest)) return;
  // The tree belongs to the account it was listed for, whatever the selector shows now.
  TAccounts& accounts = mSettings.Accounts;
  if (!accounts.AccountExists(mState.TreeAccount)) return;
  auto request = std::make_unique<TRequest>(rkGeneralIMAP, ttIMAPWorker, invMain,
                                            accounts.AccountByName(mState.TreeAccount));
  request->Operation = iopGetMessages;
  request->Data.MailboxIndex = node;
  mListingNode = node;
  // The old id is dropped before InvokeRequest, so it is -1 while the prompt may run, and takes
  // the returned id afterwards.
  mListingRequest = -1;
  // May show the password prompt; nothing is held across it.
  mListingRequest = mRequests->InvokeRequest(std::move(request));
}

void TFMain::RefreshList() {
  // Lists the displayed mailbox again; with no list shown, or only the root, nothing happens.
  if (mState.DisplayedMailbox > 0) GetMessageList(mState.DisplayedMailbox);
}

// Callers check CurrentAccount before calling. The request gets the given kind and check mode and
// runs on a size-check thread.
void TFMain::StartCheck(int kind, int mode) {
  const TAccountInfo* account = CurrentAccount();
  auto request = std::make_unique<TRequest>(kind, ttSizeCheck, invMain, *account);
  request->CheckMode = mode;
  // May show the password prompt; nothing is held across it.
  mRequests->InvokeRequest(std::move(request));
}

void TFMain::CheckSize() {
  if (!mRequests) return;
  if (!CurrentAccount()) {
    Boxes::Show(this, Boxes::TKind::Warning, QStringLiteral("Can't perform check. None of the accounts are selected!"));
    return;
  }
  // Moves the focus to the tree so the tree keys work while the check fills it.
  mTreeView->setFocus();
  StartCheck(rkCheckSize, cmSizes);
}

void TFMain::CheckQuota() {
  const TAccountInfo* account = CurrentAccount();
  if (!account || !mRequests) {
    Boxes::Show(this, Boxes::TKind::Warning, QStringLiteral("Can't perform check. Please select an account!"));
    return;
  }
  auto request = std::make_unique<TRequest>(rkGetQuota, ttIMAPWorker, invMain, *account);
  request->Operation = iopGetQuota;
  mRequests->InvokeRequest(std::move(request));
}

void TFMain::ServerParameters() {
  const TAccountInfo* account = CurrentAccount();
  if (!account || !mRequests) {
    Boxes::Show(this, Boxes::TKind::Warning,
                QStringLiteral("Please select the account whose IMAP server you want to check!"));
    return;
  }
  auto request = std::make_unique<TRequest>(rkServerParameters, ttIMAPWorker, invMain, *account);
  request->Operation = iopServerInfo;
  mRequests->InvokeRequest(std::move(request));
}

void TFMain::ShowServerReport(const QList<QByteArray>& lines) {
  // Not modal, one window per report; it goes when closed.
  auto* viewer = new TFTextViewer(this);
  viewer->setObjectName(QStringLiteral("ServerReport"));
  viewer->setWindowTitle(QStringLiteral("Server Parameters and Debug Info"));
  QStringList shown;
  // Each line from the server is decoded as UTF-8 and joined with line breaks for the viewer.
  for (const QByteArray& line : lines) shown << QString::fromUtf8(line);
  viewer->ShowText(shown.join(u'\n'));
  viewer->resize(640, 480);
  viewer->show();
}

void TFMain::Login() {
  if (!mRequests) return;
  if (!CurrentAccount()) {
    Boxes::Show(this, Boxes::TKind::Warning, QStringLiteral("Can't login until you select an account!"));
    return;
  }
  // Same size-check thread as Check Size, but with the login kind and the hierarchy mode.
  StartCheck(rkLogin, cmHierarchy);
}

void TFMain::Logout() {
  if (!mRequests) return;
  const TAccountInfo* account = CurrentAccount();
  if (!account) {
    Boxes::Show(this, Boxes::TKind::Warning, QStringLiteral("No account to logout from!"));
    return;
  }
  // Asks only while requests for the account are running. No and Cancel both keep the session.
  if (mRequests->IsAccountBusy(*account) &&
      Boxes::Show(this, Boxes::TKind::Confirmation,
                  QStringLiteral("Some requests for this account are still running. Logout anyway?"),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel) != QMessageBox::Yes)
    return;
  // The box may have run other handlers: look the account up again.
  account = CurrentAccount();
  if (!account) return;
  auto request = std::make_unique<TRequest>(rkLogout, ttNone, invMain, *account);
  // Threads are cancelled before the logout request is invoked, and the views are cleared after
  // it.
  CancelAllThreads();
  mRequests->InvokeRequest(std::move(request));
  ClearTreeView();
  ClearMessageList();
}

void TFMain::CancelAction() {
  // With no thread running, Escape does nothing.
  if (mRequests && mRequests->Threads().anyThreadRunning()) CancelAllThreads();
}

void TFMain::CancelAllThreads() {
  if (!mRequests) return;
  TThreadManager& threads = mRequests->Threads();
  // Each kind still running gets its end handler first, so progress bar, busy indicator and
  // buttons are reset before the manager cancels the threads.
  if (threads.RunningCount(ttSizeCheck) > 0) SizeCheckOver();
  if (threads.RunningCount(ttIMAPWorker) > 0) WorkerOver();
  if (threads.RunningCount(ttConverter) > 0) ConverterOver();
  Log::Dev.Trace(QStringLiteral("Terminating all threads"));
  mRequests->CancelAllThreads();
  Log::Dev.Trace(QStringLiteral("All threads terminated"));
}

// ---------------------------------------------------------------------------------------
// Messages from threads and the request manager

bool TFMain::event(QEvent* e) {
  // Thread messages arrive as a custom event type. Returning true ends handling here, so the base
  // class never sees them.
  if (e->type() == TAppMessageEvent::EventType()) {
    HandleAppMessage(static_cast<TAppMessageEvent*>(e)->Message());
    return true;
  }
  return QMainWindow::event(e);
}

void TFMain::HandleAppMessage(const TAppMessage& message) {
  switch (message.Message) {
    case AppMsg::RefreshTree:
      // Only starts the timer; a timer already running absorbs the message.
      if (!mRefreshTimer.isActive()) mRefreshTimer.start();
      return;
    case AppMsg::Progress:
      // The value is clamped to 0 to 100. Example: 130 shows 100 and -5 shows 0.
      mProgress->setValue(std::clamp(static_cast<int>(message.LParam), 0, 100));
      mProgress->update();
      return;
    case AppMsg::ProgressBar:
      // 1 shows the bar; any other value hides it.
      mProgress->setVisible(message.LParam == 1);
      return;
    case AppMsg::RequestOver:
    case AppMsg::ShowQuota:
    case AppMsg::MailboxSetChanged:
      // A modal window runs its own event loop: what it was opened for must not be
      // taken away under it. Such messages wait, in order, until it has closed.
      if (TModalScope::Depth() > 0 || !mDeferred.empty()) {
        // New messages also queue while older ones wait, so a message never overtakes a deferred
        // one.
        mDeferred.push_back(message);
        // With no modal window open, the queue is drained on the next pass of the event loop,
        // since AllClosed fires only when a window closes.
        if (TModalScope::Depth() == 0) QTimer::singleShot(0, this, &TFMain::DrainDeferred);
        return;
      }
      Dispatch(message);
      return;
    // Message kinds not listed above are dropped.
    default: return;
  }
}

void TFMain::DrainDeferred() {
  // Stops as soon as a dispatched message opens a modal window, as HandleShowQuota does. The rest
  // stay queued until AllClosed.
  while (!mDeferred.empty() && TModalScope::Depth() == 0) {
    // Copied and removed before Dispatch, which may queue further messages.
    const TAppMessage message = mDeferred.front();
    mDeferred.pop_front();
    Dispatch(message);
  }
}

void TFMain::Dispatch(const TAppMessage& message) {
  // After FreeResources the request manager is gone, and queued or late messages are ignored.
  if (!mRequests) return;
  switch (message.Message) {
    case AppMsg::RequestOver:
      HandleRequestOver(static_cast<int>(message.WParam), static_cast<int>(message.LParam));
      break;
    case AppMsg::ShowQuota: HandleShowQuota(static_cast<int>(message.WParam)); break;
    case AppMsg::MailboxSetChanged: HandleMailboxSetChanged(); break;
    default: break;
  }
}

void TFMain::HandleRequestOver(int requestId, int ran) {
  Log::Dev.Trace(QStringLiteral("TFMain.HandleRequestOver"));
  Log::Dev.Trace(QStringLiteral("Request over: ") + QString::number(requestId));
  try {
    // A check that could not even log in leaves the tree shown as it was, not current.
    if (const TRequest* request = mRequests->FindRequest(requestId);
        request && !ran && request->ThreadType == ttSizeCheck && request->Account.Name == mState.TreeAccount &&
        mTreeModel->NodeCount() > 0) {
      mFailedCheckAt = QDateTime::currentDateTimeUtc();
      SetTreeFreshness(TTreeFreshness::NotCurrent);
    }
    // Most requests leave nothing to do here: their threads have updated the views. A
    // Delete Attachments dry run goes on to the question.
    if (requestId == mBackupRequest) {
      // The backup is over, whether it ended well or not.
      mBackupRequest = -1;
      mState.BackupRunning = false;
    }
    // The server report is shown only when the request's activity holds no message. The lines are
    // copied, then the request is removed, then the viewer opens.
    if (const TRequest* request = mRequests->FindRequest(requestId);
        request && request->Kind == rkServerParameters && mRequests->ActivityOf(requestId).Message.isEmpty()) {
      const QList<QByteArray> lines = mRequests->DataOf(requestId).Lines;
      mRequests->RemoveRequest(requestId);
      ShowServerReport(lines);
      return;
    }
    // Requests whose result a window shows, once it came without a problem.
    const std::pair<int*, void (TFMain::*)(const TRequestDataInfo&)> awaited[] = {
        {&mAttachmentsRequest, &TFMain::ShowLargestAttachments},
        {&mDuplicatesRequest, &TFMain::ShowDuplicates},
        {&mLargestRequest, &TFMain::ShowLargestMessages},
        {&mStripDryRun, &TFMain::ConfirmStrip},
    };
    for (const auto& [pending, show] : awaited) {
      if (requestId != *pending) continue;
      *pending = -1;
      // Data and activity are copied before RemoveRequest. A failed request is removed without
      // showing anything.
      const TRequestDataInfo data = mRequests->DataOf(requestId);
      const TRequestActivityInfo activity = mRequests->ActivityOf(requestId);
      mRequests->RemoveRequest(requestId);
      if (activity.Message.isEmpty()) (this->*show)(data);
      // Returns here because the request was already removed above.
      return;
    }
  } catch (const std::exception& e) {
    Log::Dev.Error(QStringLiteral("TFMain.HandleRequestOver failed: ") + QString::fromUtf8(e.what()));
  }
  // Every other request ends here, as does one whose handling threw.
  mRequests->RemoveRequest(requestId);
  Log::Dev.Trace(QStringLiteral("TFMain.HandleRequestOver - request removed ID=") + QString::number(requestId));
}

void TFMain::HandleShowQuota(int requestId) {
  Log::Dev.Trace(QStringLiteral("TFMain.HandleShowQuota"));
  // Copies first: the dialog runs an event loop.
  QString account;
  if (const TRequest* request = mRequests->FindRequest(requestId)) account = request->Account.Name;
  const TRequestDataInfo data = mRequests->DataOf(requestId);
  TFQuota dialog(this);
  dialog.ShowQuota(account, data.QuotaUsed, data.QuotaLimit);
  // The scope is opened just before exec, after the data was copied, so messages arriving while
  // the dialog is open are deferred.
  TModalScope scope;
  dialog.exec();
}

void TFMain::HandleMailboxSetChanged() {
  try {
    // Totals and icons are worked out again because mailboxes were added or removed.
    mTree->CalculateTotals(mState.TreeState == 2, mSettings.TreeDisplay.SizeFormat);
    mTree->AssignImages(mSettings.Thresholds);
  } catch (const std::exception& e) {
    Log::Dev.Error(QStringLiteral("Recomputing the tree failed: ") + QString::fromUtf8(e.what()));
  }
  // The view is rebuilt even when the recalculation threw, so it never keeps rows for mailboxes
  // that are gone.
  RebuildTreeView();
  // The tree's indexes moved: the destination is chosen again from the new tree.
  ResetDestination();
}

void TFMain::CoalescedRefresh() {
  // Counts each redraw that stood in for a burst of refresh messages.
  ++mCoalescedRefreshes;
  // Icons are not recomputed here; only a full rebuild or mailbox-set change does that.
  RefreshTreeView(false);
}

// ---------------------------------------------------------------------------------------
// Display operations: the tree

bool TFMain::ShowsTreeOfCurrentAccount() const {
  // A size check of an account that is no longer selected may still report; its
  // tree is not shown under another account's name.
  return !mState.CurrentAccount.isEmpty() && mState.TreeAccount == mState.CurrentAccount;
}

void TFMain::RebuildTreeView() {
  // A pending coalesced refresh is dropped, since the rebuild already covers it.
  mRefreshTimer.stop();
  if (!ShowsTreeOfCurrentAccount()) {
    // The tree of another account is never shown; the view is emptied instead.
    mTreeModel->Clear();
    return;
  }
  mTreeModel->Rebuild(mTree->Snapshot());
  // The rebuilt model has no expansion, so each node's stored Expanded flag is applied.
  ApplyExpandedStates();
}

void TFMain::ApplyExpandedStates() {
  // Only expands; nodes whose flag is off are left as the view has them.
  for (int node = 0; node < mTreeModel->NodeCount(); ++node)
    if (mTreeModel->Node(node).Expanded) mTreeView->setExpanded(mTreeModel->IndexOfNode(node), true);
}

void TFMain::RefreshTreeView(bool recomputeIcons) {
  try {
    // Totals are worked out even when the tree is not shown, so the data stays current for when it
    // is.
    mTree->CalculateTotals(mState.TreeState == 2, mSettings.TreeDisplay.SizeFormat);
    if (recomputeIcons) mTree->AssignImages(mSettings.Thresholds);
  } catch (const std::exception& e) {
    Log::Dev.Error(QStringLiteral("Recomputing the tree failed: ") + QString::fromUtf8(e.what()));
  }
  if (!ShowsTreeOfCurrentAccount()) return;
  // Refresh may have to reset the model, which loses the view's expansion. Example: ResetCount 4
  // before and 5 after means the stored expansions are applied again.
  const int resets = mTreeModel->ResetCount();
  mTreeModel->Refresh(mTree->Snapshot());
  if (mTreeModel->ResetCount() != resets) ApplyExpandedStates();
}

void TFMain::ClearTreeView() {
  mRefreshTimer.stop();
  mTreeModel->Clear();
  // TreeState 0 means later recalculations pass false until a tree is published again.
  mState.TreeState = 0;
  SetTreeFreshness(TTreeFreshness::Current);
}

void TFMain::TreeReplaced(const QString& account, int treeState, const std::vector<int>& newIndexOf) {
  // Maps an old node index to its new one. Example: newIndexOf {0, 2, -1} takes 1 to 2 and 2 to
  // -1, and 5, beyond the table, to -1.
  const auto follow = [&newIndexOf](int index) {
    return index >= 0 && size_t(index) < newIndexOf.size() ? newIndexOf[size_t(index)] : -1;
  };
  // What the user was looking at, by mailbox name: the expanded nodes and the current one.
  const bool keepView = !newIndexOf.empty() && ShowsTreeOfCurrentAccount() && mTreeModel->NodeCount() > 0;
  QSet<QString> expanded;
  QString current;
  // Expansion and the current node are kept by NodeKey, not by index, since indexes change with
  // the new tree.
  if (keepView) {
    for (int node = 0; node < mTreeModel->NodeCount(); ++node)
      if (mTreeView->isExpanded(mTreeModel->IndexOfNode(node))) expanded.insert(NodeKey(mTreeModel->Node(node)));
    if (const int focused = mTreeModel->NodeOf(mTreeView->currentIndex()); focused >= 0)
      current = NodeKey(mTreeModel->Node(focused));
  }
  mState.TreeState = treeState;
  mState.TreeAccount = account;
  // The list shown, the one being listed and the destination follow their mailboxes
  // (the lists themselves moved with the tree); a list whose mailbox went goes too.
  const int displayed = follow(mState.DisplayedMailbox);
  // The displayed mailbox is gone, so its panel and list are cleared.
  if (displayed < 0 && mState.DisplayedMailbox >= 0) ResetMessagePanel();
  if (displayed >= 0) mListModel->FollowMailbox(displayed);
  mState.DisplayedMailbox = displayed;
  if (displayed < 0) mState.DisplayedIsSearch = false;
  mListingNode = follow(mListingNode);
  // A destination that is gone falls back to 0.
  mState.DestinationMailbox = std::max(0, follow(mState.DestinationMailbox));
  // Lets SizeCheckOver report a check that is cancelled after this point as unfinished.
  mTreeReplacedInCheck = true;
  // Cleared so that a later failure note says figures may be missing.
  mTreeAsOf = {};
  RebuildTreeView();
  SetTreeFreshness(TTreeFreshness::Current);
  if (!keepView) return;
  // Everything is collapsed, then re-expanded by name. This overrides the stored flags that
  // RebuildTreeView has just applied.
  mTreeView->collapseAll();
  for (int node = 0; node < mTreeModel->NodeCount(); ++node) {
    const QString key = NodeKey(mTreeModel->Node(node));
    if (expanded.contains(key)) mTreeView->setExpanded(mTreeModel->IndexOfNode(node), true);
    if (key == current) mTreeView->setCurrentIndex(mTreeModel->IndexOfNode(node));
  }
}

// Copies each node's expansion from the view into the tree, which keeps it with the check.
void TFMain::SaveExpandedStates() {
  for (int node = 0; node < mTreeModel->NodeCount(); ++node)
    mTree->SetExpanded(node, mTreeView->isExpanded(mTreeModel->IndexOfNode(node)));
}

int TFMain::FindMailboxByDisplayedName(const QString& name) { return mTree->FindMailboxByDisplayedName(name); }

void TFMain::DumpTree(const QString& title) { mTree->DumpToLog(title); }

void TFMain::ResetDestination() {
  mState.DestinationMailbox = 0;
  mListPanels[1]->clear();
  QStringList names;
  // Starts at 1 to leave out the account root.
  for (int node = 1; node < mTree->Count(); ++node) names << mTree->Node(node).FullDisplayedName;
  QStringList accounts;
  for (int i = 0; i < mSettings.Accounts.Count(); ++i) accounts << mSettings.Accounts.GetAccount(i).Name;
  // With no mailboxes the chooser forgets its list; otherwise it is filled for the tree's account
  // with the first entry chosen.
  if (names.isEmpty())
    mDestination->Forget();
  else
    mDestination->Fill(mState.TreeAccount, names, 0, accounts);
}

void TFMain::SetSizeExportEnabled(bool enabled) {
  // Stays off unless the tree shown belongs to the current account, whatever the caller asks.
  if (QAction* action = Action(QStringLiteral("AExportToCSV")))
    action->setEnabled(enabled && ShowsTreeOfCurrentAccount());
}

// ---------------------------------------------------------------------------------------
// Display operations: the message list

void TFMain::ShowMessageList(int mailbox, bool isSearch) {
  QString caption = QStringLiteral("Displayed");
  if (isSearch) caption += QStringLiteral(" (Search)");
  mListPanels[0]->setText(caption + QStringLiteral(": ") + mTree->Node(mailbox).FullDisplayedName);
  // Updates are off while the model swaps its rows, so the view repaints once instead of for each
  // change.
  mListView->setUpdatesEnabled(false);
  mListModel->ShowList(mailbox);
  mListView->setUpdatesEnabled(true);
  mState.DisplayedMailbox = mailbox;
  mState.DisplayedIsSearch = isSearch;
  mLists->SetDisplayedMailbox(mailbox);
}

void TFMain::AppendMessageRange(int mailbox, int first, bool clearFirst, int end) {
  mListView->setUpdatesEnabled(false);
  mListModel->AppendRows(mailbox, first, clearFirst, end);
  mListView->setUpdatesEnabled(true);
  // clearFirst starts a new list for the mailbox and makes it the one displayed. Otherwise rows
  // are added to the list already shown.
  if (clearFirst) {
    mState.DisplayedMailbox = mailbox;
    mState.DisplayedIsSearch = false;
    mLists->SetDisplayedMailbox(mailbox);
  }
}

void TFMain::ClearMessageList() { mListModel->Clear(); }

void TFMain::RedrawMessageList() { mListModel->Redraw(); }

void TFMain::ResetMessagePanel() {
  // Unlike ClearMessageList, this also clears the caption and destination panels.
  mListPanels[0]->clear();
  mListPanels[1]->clear();
  mListModel->Clear();
}

void TFMain::SortBy(int field) {
  // Any field outside 0 to 6 becomes 7. Example: 9 becomes 7.
  if (field < 0 || field > 6) field = 7;
  // A new field starts ascending; the same field again alternates.
  const int direction = field == mState.SortField && mState.SortField != 7 && mState.SortDirection == 0 ? 1 : 0;
  mState.SortField = field;
  mState.SortDirection = direction;
  const int displayed = mState.DisplayedMailbox;
  {
    // The lists are locked while the settings and the sort change; the lock is released before
    // ShowMessageList.
    const auto lock = mLists->Lock();
    mLists->SetSortSettings(field, direction == 1);
    // Field 7 is the list's natural order: by UID, without a mark in the header.
    if (displayed >= 0) mLists->Sort(displayed, field == 7 ? MessageSort::UID : field, direction == 1);
  }
  // Shows the sorted list again with its search status unchanged.
  if (displayed >= 0) ShowMessageList(displayed, mState.DisplayedIsSearch);
  mListModel->SetSortIndicator(field, direction);
  mLastSortColumn = field;
}

// ---------------------------------------------------------------------------------------
// Display operations: status and busy indicators

void TFMain::SetStatusText(const QString& text, int panel) {
  if (panel < 0 || panel > 1) return;
  mPanels[panel]->setText(text);
  if (panel == 1) mPanels[1]->setToolTip(text);  // a long error cut by the panel is read whole here
  // repaint draws at once, so the text shows even before control returns to the event loop.
  mPanels[panel]->repaint();
}

void TFMain::ShowFailureStatus(const QString& text) { SetStatusText(text, 1); }

void TFMain::SetQuotaText(const QString& account, const QString& text) {
  mQuotaTexts.insert(account, text);
  // Saved for every account; ForgetAccountData shows the saved text when the user switches to that
  // account.
  if (account == mState.CurrentAccount) SetStatusText(text, 0);
}

QString TFMain::StatusText(int panel) const { return panel >= 0 && panel <= 1 ? mPanels[panel]->text() : QString(); }

QString TFMain::MessageStatusText(int panel) const {
  return panel >= 0 && panel <= 3 ? mListPanels[panel]->text() : QString();
}

// mBusy is set to the TBusyIndicator made in BuildStatusBar, which is what this cast relies on.
bool TFMain::BusyRunning() const { return static_cast<TBusyIndicator*>(mBusy)->Running(); }

void TFMain::SetBusy(bool running) { static_cast<TBusyIndicator*>(mBusy)->Run(running); }

void TFMain::FollowThreads() {
  // Cancel Action stays enabled only while the request manager still has a running thread.
  Action(QStringLiteral("ACancelAction"))->setEnabled(mRequests && mRequests->Threads().anyThreadRunning());
}

void TFMain::SizeCheckStarted() {
  // Both flags start over for each check and are read by SizeCheckOver.
  mCheckEndSeen = false;
  mTreeReplacedInCheck = false;
  mProgress->setValue(0);
  mProgress->show();
  SetBusy(true);
  Action(QStringLiteral("ACancelAction"))->setEnabled(true);
  // Check Size stays disabled until SizeCheckOver, so only one check runs at a time from here.
  Action(QStringLiteral("ACheckSize"))->setEnabled(false);
}

void TFMain::SizeCheckOver() {
  // A check cancelled after it replaced the tree leaves figures uncounted.
  if (!mCheckEndSeen && mTreeReplacedInCheck) CheckEnded(mState.TreeAccount, false);
  // Set so that a second call does not report the check as unfinished again.
  mCheckEndSeen = true;
  mProgress->hide();
  SetBusy(false);
  FollowThreads();
  Action(QStringLiteral("ACheckSize"))->setEnabled(true);
}

void TFMain::WorkerStarted() {
  SetBusy(true);
  Action(QStringLiteral("ACancelAction"))->setEnabled(true);
}

void TFMain::WorkerOver() {
  SetBusy(false);
  FollowThreads();
}

void TFMain::LoginStarted() {
  SetBusy(true);
  Action(QStringLiteral("ACancelAction"))->setEnabled(true);
}

void TFMain::LoginOver() {
  SetBusy(false);
  FollowThreads();
}

void TFMain::ConverterStarted() {
  // Converters show progress only; the busy indicator is left as it is.
  mProgress->show();
  Action(QStringLiteral("ACancelAction"))->setEnabled(true);
}

void TFMain::ConverterOver() {
  mProgress->hide();
  FollowThreads();
}

void TFMain::ShowInformation(const QString& text) { Boxes::Show(this, Boxes::TKind::Information, text); }

TPasswordAnswer TFMain::AskPassword(const QString& accountName) {
  TFPassword dialog(accountName, this);
  {
    TModalScope scope;
    dialog.exec();
  }
  // The scope has ended before the answer is read, so deferred messages may already be draining.
  return dialog.Answer();
}

// ---------------------------------------------------------------------------------------
// Layout commands and the size export

void TFMain::SetSplitHorizontal(bool horizontal) {
  const Qt::Orientation orientation = horizontal ? Qt::Vertical : Qt::Horizontal;
  // Picking the layout already in use changes nothing.
  if (mSplit->orientation() == orientation) return;
  const QList<int> sizes = mSplit->sizes();
  mSplit->setOrientation(orientation);
  if (!sizes.isEmpty()) {
    const int total = horizontal ? mSplit->height() : mSplit->width();
    // The first pane is capped at half the new length. Example: tree 700 pixels wide, new split
    // 600 pixels high → 300 and 300.
    const int first = std::min(sizes.front(), std::max(1, total / 2));
    mSplit->setSizes({first, std::max(1, total - first)});
  }
}

bool TFMain::ExportSizeInfo(const QString& path) {
  QSaveFile file(path);
  // QSaveFile writes to a temporary file. When open or commit fails, false is returned and any
  // existing file stays as it was.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  file.write(SizeReport::Csv(mTree->Snapshot()));
  return file.commit();
}

void TFMain::ExportSizeInfoCommand() {
  QString path;
  {
    TModalScope scope;
    path = QFileDialog::getSaveFileName(this, QStringLiteral("Save to File"), mState.DataDirectory,
                                        QStringLiteral("CSV files (*.csv *.CSV)"));
  }
  if (path.isEmpty()) return;
  // ".csv" is added only when the name has no suffix; "report.txt" keeps its own.
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".csv");
  if (!ExportSizeInfo(path)) {
    Boxes::Show(this, Boxes::TKind::Error, QStringLiteral("Cannot write the file ") + path);
    return;
  }
  Boxes::Show(this, Boxes::TKind::Information, QStringLiteral("Account size information exported..."));
}

// ---------------------------------------------------------------------------------------
// Settings and shutdown

void TFMain::CaptureSettings() {
  TPositions& pos = mSettings.Positions;
  // A minimized window leaves the stored geometry as it was. A maximized one keeps the previous
  // normal geometry and only sets the flag.
  if (!isMinimized()) {
    if (isMaximized()) {
      pos.Maximized = true;
    } else {
      pos.Top = y();
      pos.Left = x();
      pos.Width = width();
      pos.Height = height();
      pos.Maximized = false;
    }
  }
  // The orientation is stored the same way RestorePlacement reads it.
  pos.SplitHorz = mSplit->orientation() == Qt::Vertical;
  const QList<int> sizes = mSplit->sizes();
  // A window never shown has not laid its split out yet: the stored position stays.
  if (mEverShown && !sizes.isEmpty() && sizes.front() > 0) pos.SplitPos = sizes.front();
  pos.TreePage = mTreePages->currentIndex();
  for (int i = 0; i < TreeColumn::Count; ++i) mSettings.TreeDisplay.ColumnWidth[i] = mTreeView->header()->sectionSize(i);
  for (int i = 0; i < ListColumn::Count; ++i) mSettings.ListDisplay.ColumnWidth[i] = mListView->header()->sectionSize(i);
  mSettings.ListDisplay.MsgSortField = mState.SortField;
  mSettings.ListDisplay.MsgSortDir = mState.SortDirection;
}

void TFMain::closeEvent(QCloseEvent* e) {
  Shutdown();
  // The close is always accepted; Shutdown itself runs only once.
  e->accept();
}

void TFMain::Shutdown() {
  // Later calls return at once, so settings are saved and resources freed only once.
  if (mShutDown) return;
  mShutDown = true;
  Log::Dev.Trace(QStringLiteral("Shutting down..."));
  // Threads are cancelled before the settings are captured and saved.
  CancelAllThreads();
  mActivity->hide();
  hide();

  CaptureSettings();
  if (mViewer && mViewer->isVisible()) mViewer->close();  // keeps its placement
  if (mGlobalSearch) {
    if (mGlobalSearch->isVisible()) mGlobalSearch->StorePosition();
    mGlobalSearch->hide();
  }
  // Used unless mSettingsSaver is set, which then replaces it. On failure it logs the reason and
  // fills in the message for the user.
  const TSettingsSaver saveToFile = [this](QString* userMessage) {
    const QString path = SettingsFilePath(mState.DataDirectory);
    QString reason;
    if (SaveSettings(mSettings, path, &reason)) return true;
    Log::Dev.Error(QStringLiteral("Saving settings failed: ") + reason);
    *userMessage = SettingsNotSavedText(path);
    return false;
  };
  QString message;
  if ((mSettingsSaver ? mSettingsSaver : saveToFile)(&message))
    Log::Dev.Trace(QStringLiteral("Settings saved"));
  else
    Boxes::Show(this, Boxes::TKind::Error, message);
  Log::Dev.Trace(QStringLiteral("Freeing resources"));
  FreeResources();
}

void TFMain::FreeResources() {
  mRefreshTimer.stop();
  // Messages still queued are dropped; none may run against freed objects.
  mDeferred.clear();
  // The list model is detached and the tree model cleared, so the views no longer reach the data
  // freed below.
  if (mListModel) mListModel->Detach();
  if (mTreeModel) mTreeModel->Clear();
  // The request manager joins every thread before anything they use goes: then the
  // cache, the tree and the lists.
  if (mViewer) mViewer->Detach();
  mRequests.reset();
  mBackup.reset();
  mCache.reset();
  if (mTree) mTree->Clear();
  if (mLists) mLists->Clear();
}
