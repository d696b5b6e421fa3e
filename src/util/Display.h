#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

/// @short What the logic needs to know about what the user is looking at.
///
/// Owned by whoever implements TDisplay (the main window, or the console when
/// there is no window); lives on the UI thread. Accounts are held by name, never
/// by reference into the settings lists: commands look the account up again by
/// name before they start, so a rebuilt list never leaves a stale reference here.
struct TWindowState {
  QString CurrentAccount;             ///< name selected in the account selector; empty when none
  QString RestoreDestinationAccount;  ///< account that restore requests write into
  QByteArray PersonalPrefix;          ///< personal namespace prefix of the account last listed
  bool HasPersonalNamespace = false;
  char HierarchySeparator = 0;        ///< 0 while unknown
  int TreeState = 0;                  ///< 0 nothing loaded, 1 folders without sizes, 2 sizes known
  QString TreeAccount;                ///< account whose hierarchy the mailbox tree holds
  QString SizeCheckAccount;           ///< account of the last completed size check
  int DisplayedMailbox = -1;          ///< tree index of the listed mailbox; -1 when none
  bool DisplayedIsSearch = false;
  int SortField = 7;                  ///< 0 From .. 6 UID, 7 unsorted
  int SortDirection = 0;              ///< 0 ascending, 1 descending
  int DestinationMailbox = 0;         ///< tree index of the copy/move destination; 0 none
  QString DataDirectory;
  bool BackupMode = false;
  bool BackupRunning = false;
};

/// @short What the password prompt answered.
struct TPasswordAnswer {
  QString Password;
  bool SavePassword = false;
  bool Accepted = false;  ///< closed with OK
};

/// @short The display contract: everything the logic shows goes through here.
///
/// Implemented by the main window and, without a window, by TConsoleDisplay.
/// Every operation runs on the UI thread; other threads reach it through
/// HandOff::Run (HandOff.h), which waits until the operation has run.
class TDisplay {
 public:
  virtual ~TDisplay() = default;

  [[nodiscard]] virtual TWindowState& State() = 0;

  virtual void ShowMessageList(int mailbox, bool isSearch) = 0;
  virtual void AppendMessageRange(int mailbox, int first, bool clearFirst, int end) = 0;
  virtual void ClearMessageList() = 0;
  virtual void RedrawMessageList() = 0;
  virtual void ResetMessagePanel() = 0;
  virtual void RebuildTreeView() = 0;
  virtual void RefreshTreeView(bool recomputeIcons) = 0;
  virtual void ClearTreeView() = 0;
  /// A check published a new tree of account `account`, whose state is now `treeState`;
  /// node i of the tree before is node `newIndexOf[i]` of it (-1: gone; empty when the
  /// tree before was of another account). The default shows it afresh.
  virtual void TreeReplaced(const QString& account, int treeState, const std::vector<int>& newIndexOf) {
    (void)newIndexOf;
    State().TreeState = treeState;
    State().TreeAccount = account;
    RebuildTreeView();
  }
  virtual void SaveExpandedStates() = 0;
  /// Panel 0 holds the quota, panel 1 the current activity.
  virtual void SetStatusText(const QString& text, int panel) = 0;
  /// A check of `account` ended: with every figure counted (`whole`), or failed, was
  /// cancelled or left figures out. The window then writes its open nodes into the tree,
  /// which a whole check keeps. Nothing without a window.
  virtual void CheckEnded(const QString& account, bool whole) {
    (void)account;
    (void)whole;
  }
  /// A request failed with `text` before it could run (the login): the window's status
  /// says so instead of what it was doing. Nothing without a window: the text is shown
  /// or logged elsewhere.
  virtual void ShowFailureStatus(const QString& text) { (void)text; }
  /// The storage quota text of `account`; the window shows it while that account is shown.
  virtual void SetQuotaText(const QString& account, const QString& text) {
    (void)account;
    SetStatusText(text, 0);
  }
  virtual void SizeCheckStarted() = 0;
  virtual void SizeCheckOver() = 0;
  virtual void WorkerStarted() = 0;
  virtual void WorkerOver() = 0;
  virtual void LoginStarted() = 0;
  virtual void LoginOver() = 0;
  virtual void ConverterStarted() = 0;
  virtual void ConverterOver() = 0;
  virtual void ResetDestination() = 0;
  virtual void SetSizeExportEnabled(bool enabled) = 0;
  virtual void DumpTree(const QString& title) = 0;
  virtual void CancelAllThreads() = 0;
  /// The first tree index from 1 upwards whose displayed name equals `name`, or -1.
  [[nodiscard]] virtual int FindMailboxByDisplayedName(const QString& name) = 0;
  virtual void ShowInformation(const QString& text) = 0;
  /// Asks for the password of `accountName`; never returns an accepted empty password.
  [[nodiscard]] virtual TPasswordAnswer AskPassword(const QString& accountName) = 0;
};
