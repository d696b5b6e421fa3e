#pragma once

#include "mailboxes/CheckerThread.h"
#include "operations/IMAPWorker.h"
#include "operations/MessageInfo.h"
#include "ui/ContextMenus.h"
#include "ui/FilePickers.h"
#include "util/Display.h"
#include "util/HandOff.h"

#include <QDateTime>
#include <QHash>
#include <QMainWindow>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class TFAdvSearchDlg;
class TFDestinationChooser;
class TFGlobalSearch;
class TFLargestMessages;
class TFLargestAttachments;
class TSpaceMapView;
class TMailboxTreeView;
class QTabWidget;
class TFDuplicates;
class TFMsgPeeker;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QSplitter;
class QStatusBar;
class QTreeView;
class TAccountInfo;
class TAppSettings;
class TBackupDB;
class TFActivity;
class TICache;
class TMailboxTree;
class TMailboxTreeModel;
class TMessageListModel;
class TMessageLists;
class TRequest;
class TRequestManager;

/// @short The main window: owner of the mailbox tree, the message lists, the folder
/// cache and the request manager, and the windowed side of the display contract.
///
/// Lives on the UI thread for the whole run. Other threads reach the display
/// operations only through HandOff::Run, and report to it by posted application
/// messages (refresh tree, progress, request over, quota, mailbox set changed). The
/// two views read models that hold copies (the tree) or read one row at a time under
/// the lists' lock (the message list); no lock is held while painting.
class TFMain : public QMainWindow, public TDisplay {
  Q_OBJECT
 public:
  /// Runs the start-up steps of the window: views, models, the request manager with
  /// the activity window as its feedback, placement, split, columns and sort.
  TFMain(TAppSettings& settings, const QString& dataDirectory, QWidget* parent = nullptr);
  ~TFMain() override;

  TWindowState& State() override { return mState; }

  void ShowMessageList(int mailbox, bool isSearch) override;
  void AppendMessageRange(int mailbox, int first, bool clearFirst, int end) override;
  void ClearMessageList() override;
  void RedrawMessageList() override;
  void ResetMessagePanel() override;
  void RebuildTreeView() override;
  void RefreshTreeView(bool recomputeIcons) override;
  void ClearTreeView() override;
  void TreeReplaced(const QString& account, int treeState, const std::vector<int>& newIndexOf) override;
  void CheckEnded(const QString& account, bool whole) override;
  void SaveExpandedStates() override;
  void SetStatusText(const QString& text, int panel) override;
  void SetQuotaText(const QString& account, const QString& text) override;
  void ShowFailureStatus(const QString& text) override;
  void SizeCheckStarted() override;
  void SizeCheckOver() override;
  void WorkerStarted() override;
  void WorkerOver() override;
  void LoginStarted() override;
  void LoginOver() override;
  void ConverterStarted() override;
  void ConverterOver() override;
  void ResetDestination() override;
  void SetSizeExportEnabled(bool enabled) override;
  void DumpTree(const QString& title) override;
  void CancelAllThreads() override;
  int FindMailboxByDisplayedName(const QString& name) override;
  void ShowInformation(const QString& text) override;
  TPasswordAnswer AskPassword(const QString& accountName) override;

  /// Copies placement, split, column widths and sort into the settings (normal state:
  /// the placement; maximized: only the flag; minimized: no placement).
  void CaptureSettings();
  /// The shutdown steps: cancel every thread, hide, save the settings (an error box
  /// when that fails), then free the request manager, the cache, the tree and the lists.
  /// Runs once; closing the window runs it.
  void Shutdown();
  /// Checks the sizes of the selected account once the window is first on the screen
  /// (-checkOnStart), instead of the login the settings may ask for at start.
  void SetCheckOnStart(bool check) { mCheckOnStart = check; }
  /// Saves the settings at shutdown: true when saved (or rightly left alone), else false
  /// with what the user is told. Without one the file is simply written.
  using TSettingsSaver = std::function<bool(QString* userMessage)>;
  void SetSettingsSaver(TSettingsSaver saver) { mSettingsSaver = std::move(saver); }

  // Commands.
  /// Check Size: a size check of the selected account, with sizes.
  void CheckSize();
  /// Check Quota: the storage quota of the selected account, shown in its dialog.
  void CheckQuota();
  /// Server Parameters: the server report of the selected account, shown in a window.
  void ServerParameters();
  /// (Re) Login: the folders of the selected account, without sizes.
  void Login();
  /// Logout: ends the account's connections, after asking when it is busy.
  void Logout();
  /// Cancel Action: terminates every running thread.
  void CancelAction();
  /// Get Message List: lists the messages of a mailbox of the tree (by its node index)
  /// through a worker; nothing for the account root, a placeholder, or while the same
  /// mailbox is being listed.
  void GetMessageList(int node);
  /// Refresh List: lists the displayed mailbox again.
  void RefreshList();
  /// New account: the Add Account dialog; on OK the account is added and selectable.
  void NewAccount();
  /// Runs a command of the tree's or the message list's context menu or keys: on the
  /// tree's focused mailbox, or on the list's selection (MainCommands.cpp).
  void RunViewCommand(TViewCommand command);
  /// Asks for a mailbox name, starting from `initial`; nullopt on Cancel. The New
  /// Mailbox dialog unless replaced (tests answer without a dialog).
  std::function<std::optional<QString>(const QString& initial)> AskMailboxName;
  /// Chooses the copy destination (the chooser, modally); false on Cancel. Replaceable as above.
  std::function<bool()> ChooseDestination;
  /// Asks for a folder (the caption says what for); nullopt when the user cancels.
  std::function<std::optional<QString>(const QString& caption)> AskFolder;
  /// @short What a file dialog asks: to save one file, or to open one or several.
  struct TFileQuestion {
    enum TMode { SaveOne, OpenOne, OpenMany } Mode = OpenOne;
    FilePickers::TFileQuestion Question;
  };
  /// Asks for files; empty when the user cancels. The file pickers unless replaced
  /// (tests answer without a dialog).
  std::function<QStringList(const TFileQuestion& question)> AskFiles;
  [[nodiscard]] TFDestinationChooser* DestinationChooser() { return mDestination; }
  /// The search band: the displayed mailbox searched for the box's text (iopSearch,
  /// iopSearchNot) or with the text as IMAP criteria (iopAdvancedSearch).
  void SearchCommand(int operation);
  /// Clear search: the displayed mailbox's whole list again.
  void ClearSearch();
  /// The advanced search button: the displayed mailbox searched with the keys of the
  /// window's Advanced Search dialog; without a displayed mailbox, the global search.
  void AdvancedSearchCommand();
  /// Global Search: the global search window for the selected account, with `text` in
  /// its search box; a warning when no account is selected.
  void GlobalSearch(const QString& text);
  /// View Message: the first selected message of the list in the message viewer, once
  /// its body structure has been fetched.
  void ViewMessageCommand();
  /// The message viewer, created on first use.
  [[nodiscard]] TFMsgPeeker* MessageViewer();
  /// Largest Messages: the account's largest messages, found mailbox by mailbox, shown
  /// in their window; the tree must hold the account's mailboxes.
  void LargestMessagesCommand();
  /// Find Duplicates: the messages the account holds more than once, shown in their
  /// window with the command that marks the extra copies deleted.
  void FindDuplicatesCommand();
  [[nodiscard]] TFDuplicates* DuplicatesWindow() { return mDuplicates; }
  /// Largest Attachments: the account's largest attachments, shown in their window.
  void LargestAttachmentsCommand();
  [[nodiscard]] TFLargestAttachments* LargestAttachmentsWindow() { return mLargestAttachments; }
  /// The Largest Messages window, or nullptr before its first use.
  [[nodiscard]] TFLargestMessages* LargestMessagesWindow() { return mLargest; }
  /// The global search window, or nullptr before its first use.
  [[nodiscard]] TFGlobalSearch* GlobalSearchWindow() { return mGlobalSearch; }
  /// The Advanced Search dialog of the displayed mailbox, created on first use.
  [[nodiscard]] TFAdvSearchDlg* AdvancedSearchDialog();
  /// Sorts the message list by a field 0..7, by the rules of the header clicks.
  void SortBy(int field);
  /// Refills the account selector from the settings.
  void FillAccountSelector();
  /// Selects an account as a click in the selector does.
  void ChooseAccount(int index);
  /// Puts the tree above the list (true) or beside it.
  void SetSplitHorizontal(bool horizontal);
  /// Writes the size export file of the account shown to `path`; false when it fails.
  bool ExportSizeInfo(const QString& path);

  // What tests and the program look at.
  [[nodiscard]] TMailboxTree& Tree() { return *mTree; }
  [[nodiscard]] TMessageLists& Lists() { return *mLists; }
  [[nodiscard]] TRequestManager* Requests() { return mRequests.get(); }
  [[nodiscard]] TFActivity* Activity() { return mActivity; }
  [[nodiscard]] TMailboxTreeModel* TreeModel() { return mTreeModel; }
  [[nodiscard]] TMessageListModel* ListModel() { return mListModel; }
  [[nodiscard]] QTreeView* TreeView();
  /// The line above the tree that says how current it is; hidden while it is current.
  [[nodiscard]] QLabel* TreeNote() { return mTreeNote; }
  /// What the empty tree says, when it is empty.
  [[nodiscard]] QString TreeEmptyHint() const;
  [[nodiscard]] TSpaceMapView* SpaceMap() { return mSpaceMap; }
  [[nodiscard]] QTreeView* ListView() { return mListView; }
  [[nodiscard]] QComboBox* AccountSelector() { return mAccountBox; }
  [[nodiscard]] QSplitter* Splitter() { return mSplit; }
  [[nodiscard]] QProgressBar* ProgressBar() { return mProgress; }
  [[nodiscard]] bool BusyRunning() const;
  /// The text of a panel of the main status bar (0 quota, 1 activity).
  [[nodiscard]] QString StatusText(int panel) const;
  /// The text of a panel of the message list's status bar.
  [[nodiscard]] QString MessageStatusText(int panel) const;
  /// An action by its name ("ACheckSize", "ACancelAction", ...), or nullptr.
  [[nodiscard]] QAction* Action(const QString& name) const;
  /// How many coalesced tree refreshes ran for refresh-tree messages.
  [[nodiscard]] int CoalescedRefreshes() const { return mCoalescedRefreshes; }

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void BuildActions();
  void BuildMenus();
  void BuildToolBar();
  void BuildViews();
  void BuildStatusBar();
  void RestorePlacement();
  void RestoreColumns();
  void HandleFirstPaint();

  void HandleAppMessage(const TAppMessage& message);
  void Dispatch(const TAppMessage& message);
  void DrainDeferred();
  void HandleRequestOver(int requestId, int ran);
  void HandleShowQuota(int requestId);
  void HandleMailboxSetChanged();
  void ShowServerReport(const QList<QByteArray>& lines);
  void CoalescedRefresh();

  /// The account selected in the selector, looked up by name; nullptr when none.
  TAccountInfo* CurrentAccount();
  /// Empties both views and drops the old account's tree and lists.
  void ForgetAccountData();
  void AccountActivated(int index);
  [[nodiscard]] bool ShowsTreeOfCurrentAccount() const;
  void ApplyExpandedStates();
  /// How far the tree shown can be trusted, as the line above it says.
  enum class TTreeFreshness { Current, FromCache, NotCurrent };
  void SetTreeFreshness(TTreeFreshness freshness);
  /// Shows the tree the account's last whole check left in the folder cache, when there
  /// is one and nothing else is shown.
  void ShowLastCheck();
  void UpdateEmptyHint();
  /// The key of Check Size as the user reads it ("Ctrl+S"), for the hints that name it.
  [[nodiscard]] QString CheckSizeKey() const;
  void FollowThreads();
  void SetBusy(bool running);
  void StartCheck(int kind, int mode);
  void ExportSizeInfoCommand();
  void FreeResources();
  // MainCommands.cpp
  void BuildViewCommands();
  void ShowTreeMenu(const QPoint& at);
  void ShowListMenu(const QPoint& at);
  [[nodiscard]] int FocusedMailbox() const;
  [[nodiscard]] QList<quint32> SelectedUids() const;
  /// Starts a worker request on the tree's account; its id, or -1 when none was started.
  int StartWorker(int kind, int operation, int mailbox, const std::function<void(TRequest&)>& inputs = {});
  /// Fills and shows the viewer when the View Message request `requestId` has its structure.
  void OpenViewedMessage(int requestId);
  /// The name typed for a new or renamed mailbox; nullopt on Cancel, when empty, or when
  /// it holds the hierarchy separator (refused with a warning).
  [[nodiscard]] std::optional<QString> AskNewMailboxName(const QString& initial);
  void CreateMailboxCommand(int parent, bool below);
  void RenameMailboxCommand(int node);
  void DeleteMailboxCommand(int node);
  void EmptyMailboxCommand(int node);
  void CopyCommand(int mode, bool choose);
  /// The destination mailbox's tree index from the chooser's choice (0 when the tree has it not).
  void ResolveDestination();
  /// Copies (mode 0) or copies and marks deleted (mode 1) the messages to the chosen
  /// mailbox of another account: the download and upload requests of a remote copy.
  void CopyToOtherAccount(int mode, const QList<quint32>& uids);
  /// Delete Attachments: a dry run of the strip on the selection, whose figure the
  /// confirmation then names (ConfirmStrip).
  void DeleteAttachmentsCommand();
  void ConfirmStrip(const TRequestDataInfo& dryRun);
  void ShowLargestMessages(const TRequestDataInfo& found);
  void ShowDuplicates(const TRequestDataInfo& found);
  void ShowLargestAttachments(const TRequestDataInfo& found);
  /// Lists the messages `uids` of a mailbox in the message list (a found view).
  void ShowFound(int mailbox, const QList<quint32>& uids);
  /// The tree holds the selected account's mailboxes; else the user is told what to do.
  [[nodiscard]] bool AccountTreeReady();
  /// Save Attachments: the saving dialog on the selection, then the saving request.
  void SaveAttachmentsCommand();
  /// Download Messages > To *.eml files: the chosen messages (the whole mailbox when
  /// none is given) of the mailbox, each to an .eml file in a folder the user picks.
  void SaveAsEmlCommand(int mailbox, const QList<quint32>& uids);
  /// Download Messages > To mbox: the chosen messages (all when none is given) of the
  /// mailbox into an mbox file the user picks, after the messages it holds.
  void SaveAsMboxCommand(int mailbox, const QList<quint32>& uids);
  /// Save Message Headers: the headers of the chosen messages appended to a text file.
  void SaveHeadersCommand(int mailbox, const QList<quint32>& uids);
  /// Upload Messages: an mbox file (`mbox`) or .eml files the user picks, into the mailbox.
  void UploadCommand(int mailbox, bool mbox);
  // BackupCommands.cpp
  /// Account Backup: the folders to back up (the Account Backup dialog), then the backup.
  void AccountBackupCommand();
  /// Restore Backup: what to restore where (the Restore Backup dialog), then the restore.
  void RestoreBackupCommand();
  /// The backup root the settings name, else "backup" in the data directory.
  [[nodiscard]] QString BackupRoot() const;
  /// Opens the backup index once (after asking, when an old backup is in the way); false
  /// with the user told why when it cannot be opened.
  bool OpenBackupIndex();
  // ConversionCommands.cpp
  /// eml2mbox, eml2mboxes, mbox2eml: the conversion's dialog, then its request.
  void Eml2MboxCommand();
  void Eml2MboxesCommand();
  void Mbox2EmlCommand();
  /// What expunging the displayed mailbox after marking `chosen` deleted frees, as a
  /// sentence for a confirmation.
  [[nodiscard]] QString ExpungeWinsText(const QList<quint32>& chosen) const;
  /// How many messages of the displayed list are marked deleted and not among `chosen`.
  [[nodiscard]] int OtherDeletedMessages(const QList<quint32>& chosen) const;
  void ExpandSubtree(int node, bool expand);
  /// "Mailboxes sorted by size" for the tree below `root` (0: the whole tree), placed
  /// where it was last closed.
  void ListBySize(int root);

  TAppSettings& mSettings;
  TWindowState mState;
  std::unique_ptr<TMailboxTree> mTree;
  std::unique_ptr<TMessageLists> mLists;
  std::unique_ptr<TICache> mCache;
  std::unique_ptr<TBackupDB> mBackup;  // opened by the first backup or restore; the workers read it
  TFActivity* mActivity = nullptr;
  std::unique_ptr<TRequestManager> mRequests;  // declared last: freed first, joining its threads

  TMailboxTreeModel* mTreeModel = nullptr;
  TMessageListModel* mListModel = nullptr;
  QComboBox* mAccountBox = nullptr;
  QSplitter* mSplit = nullptr;
  QTabWidget* mTreePages = nullptr;  // the tree and the space map
  TSpaceMapView* mSpaceMap = nullptr;
  TMailboxTreeView* mTreeView = nullptr;
  QLabel* mTreeNote = nullptr;
  QDateTime mTreeAsOf;        // when the figures shown were counted; invalid: not known whole
  QDateTime mFailedCheckAt;   // when the last check that left the tree not current ended
  bool mCheckEndSeen = true;  // the running check has said how it ended
  bool mTreeReplacedInCheck = false;  // the running check has replaced the tree shown
  QTreeView* mListView = nullptr;
  QLineEdit* mSearchBox = nullptr;
  QStatusBar* mListStatus = nullptr;
  QLabel* mListPanels[4] = {};
  QLabel* mPanels[2] = {};  // 0 the quota (a permanent widget: status tips do not hide it), 1 the activity
  QHash<QString, QString> mQuotaTexts;  // each account's last quota text, shown while it is shown
  QProgressBar* mProgress = nullptr;
  TFDestinationChooser* mDestination = nullptr;
  // Created on first use and kept until shutdown, so they keep what the user entered.
  TFGlobalSearch* mGlobalSearch = nullptr;
  TFAdvSearchDlg* mAdvancedSearch = nullptr;
  TFMsgPeeker* mViewer = nullptr;
  TFLargestMessages* mLargest = nullptr;
  int mLargestRequest = -1;  // the running Largest Messages request
  TFLargestAttachments* mLargestAttachments = nullptr;
  int mAttachmentsRequest = -1;  // the running Largest Attachments request
  TFDuplicates* mDuplicates = nullptr;
  int mDuplicatesRequest = -1;  // the running Find Duplicates request
  int mViewRequest = -1;     // the latest View Message request: only its answer opens the viewer
  TMessageInfo mViewRecord;  // the list's record of the message it opens
  std::unique_ptr<TAppMessageReceiver> mChooserReceiver;  // the chooser's folder listings
  int mStripDryRun = -1;    // the request of a Delete Attachments dry run, until it is over
  int mBackupRequest = -1;  // the running account backup, until it is over
  QWidget* mBusy = nullptr;

  QTimer mRefreshTimer;  // coalesces refresh-tree messages: at most one redraw per interval
  std::deque<TAppMessage> mDeferred;  // messages that arrived while a modal window was open
  int mSelectedAccountIndex = -1;
  int mListingRequest = -1;  // the running Get Message List request, and its mailbox
  int mListingNode = -1;
  int mLastSortColumn = 7;
  int mCoalescedRefreshes = 0;
  bool mFirstPaint = true;
  bool mCheckOnStart = false;
  bool mShutDown = false;
  TSettingsSaver mSettingsSaver;
  bool mEverShown = false;
};
