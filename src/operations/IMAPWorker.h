#pragma once

#include "imap/ImapResponses.h"
#include "mailboxes/ICache.h"
#include "operations/MessageFetch.h"
#include "operations/MessageLists.h"
#include "operations/OperationOutcome.h"
#include "operations/OperationTable.h"
#include "requests/CustomThread.h"
#include "requests/Request.h"
#include "settings/Accounts.h"
#include "settings/AppSettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <unordered_set>
#include <vector>

class TBackupDB;
class TDisplay;
class TIMAPSend;
class TMailboxTree;
class TMessageLists;
class TRequestManager;

/// @short What a worker works with, handed over by whoever registers the thread type.
struct TWorkerContext {
  TMailboxTree* Tree = nullptr;       ///< the tree whose node indexes the requests name
  TMessageLists* Lists = nullptr;     ///< filled by the list operations
  TICache* Cache = nullptr;           ///< used only while CachingEnabled
  TDisplay* Display = nullptr;        ///< reached through the hand-off only; may be null
  TRequestManager* Requests = nullptr;
  TBackupDB* Backup = nullptr;        ///< the backup index, when one is open
  bool CachingEnabled = false;
  TMessageDisplay MessageDisplay;     ///< size texts, size classes, address columns
  std::vector<TSpamRule> SpamRules;   ///< the settings' spam handles, in their order
  bool AddDeletedNames = true;        ///< stripping lists the removed parts' names in the text
  QString BackupFilenameFormat = QStringLiteral("%SUBJECT_%CURTIME_%MSGNUM.eml");  ///< names of saved .eml files
};

/// A worker context with the settings' parts filled in (caching, message display,
/// spam rules); the caller adds the tree, lists, cache, display and request manager.
[[nodiscard]] TWorkerContext WorkerContextFrom(const TAppSettings& settings);

/// @short The outcome of reading the storage quota.
enum TQuotaResult : int { qrKnown = 0, qrNotSupported = 1, qrFailed = 2, qrNoStorageLimit = 3 };

/// @short Carries out one IMAP operation on an account's messages or mailboxes for one
/// request, over the connection the request was lent.
///
/// Created suspended by the thread manager; the request manager binds the connection,
/// TakeInputs copies the request's inputs, then the thread runs its operation once. When
/// the operation finds the connection lost, the worker logs in again and runs the whole
/// operation a second time; a second loss is reported as "Connection to server lost!".
/// Results go to the request (through the manager's setters), the message lists and the
/// display (through synchronous hand-offs); nothing is locked across network I/O.
class TIMAPWorker : public TCustomThread {
 public:
  explicit TIMAPWorker(const TWorkerContext& context);
  void TakeInputs(const TRequest& request) override;

  // Inputs, set by TakeInputs (or by a test before the thread starts).
  QByteArray MailboxName;  ///< wire form: the SELECT argument
  QByteArray DestMailboxName;
  quint32 MessageUID = 0;
  QList<quint32> UIDs;
  int Operation = iopNone;
  int MailboxIndex = -1;
  int DestMailboxIndex = -1;
  QString SearchText;
  std::vector<TSearchKey> SearchKeys;  ///< an advanced search: its keys
  bool SearchAny = false;              ///< an advanced search: one key must match
  std::vector<TGlobalSearchInfo> GlobalSearch;  ///< a global search: the mailboxes, in order
  int LargestCount = 500;                       ///< the largest messages: how many
  bool ListFound = false;                       ///< a global search: the hits' records become the lists
  TMessageFlags MessageFlags;
  QByteArray BodyPartID;
  qint64 FetchLimit = -1;  ///< a text or message fetch: at most this many bytes; negative: all
  QString FilePath;
  QStringList FileNames;
  QString NewDisplayedName;
  QByteArray NewFullName;
  QByteArray NewName;
  std::vector<TSubscriptionPair> Subscriptions;
  TAccountInfo Account;
  std::shared_ptr<TTransferLink> Transfer;  ///< a copy to another account: the link of its two requests
  int CopyType = 0;                         ///< 0 copy, 1 copy and mark deleted
  std::vector<TAttachmentSavingInfo> Attachments;  ///< saving: the parts to save
  bool DryRun = false;                             ///< stripping: figures only, nothing changed
  QList<QByteArray> MessageLines;                  ///< replacing: the new message, line by line
  bool PartsRemoved = true;                        ///< replacing: parts went (else only the header changed)
  char Separator = 0;                              ///< backup: the folders' separator; restore: the source's
  bool Unattended = false;                         ///< backup: run from the command line, reported to the backup log
  std::vector<TRestoreFolder> RestoreFolders;      ///< restore: the folders, in order
  bool SameAccount = false;                        ///< restore: into the account the backup came from
  QString SourceAccountName;                       ///< restore: the account the backup came from

  // State of the run.
  QString StatusText;
  int StatusPanel = 1;
  bool RetryNeeded = false;
  int Attempt = 0;

  // Services of the operations.
  /// The status word of the last command ("OK", "NO", "BAD"), or empty without a tagged line.
  [[nodiscard]] QByteArray GetResultCode() const;
  /// The server's text of the last command's tagged line.
  [[nodiscard]] QString GetResultMessage() const;
  /// A refused command: the request message "<context>: <server text>". A lost
  /// connection: a retry during the first attempt, the request message
  /// "<context>:  Connection to server lost!" during the second.
  void ReportFailure(const QString& context);
  /// Shows `text` in a panel of the main status bar (0 quota, 1 activity) and waits until it is shown.
  void ShowStatus(const QString& text, int panel);
  /// The quota's text in the quota panel, as the quota of the worker's account.
  void ShowQuota(const ImapResponses::TQuotaInfo& quota);
  /// Reads the storage quota (GETQUOTAROOT INBOX, the STORAGE resource).
  TQuotaResult GetQuota(qint64& used, qint64& limit);
  /// Reads the quota again and shows it in status panel 0 when it is known.
  void ShowQuotaStatus();
  /// Fetches the record of one message by UID ("*" for the highest UID) from the
  /// worker's mailbox, selecting it again. False when the server gave no record.
  bool getMsgInfo(TMessageInfo& record, const QByteArray& uidText);

  // Services of the operations (operations/Operations.h), on the worker's thread.
  /// The channel of the connection the request was lent.
  [[nodiscard]] TIMAPSend& Channel() const;
  [[nodiscard]] const TWorkerContext& Context() const { return mContext; }
  /// The outcome of the last command when it did not end with OK: refused with the
  /// server's text, lost, or cancelled (a cancel wakes the socket and fails the command).
  [[nodiscard]] TOutcome CommandFailed();
  /// Turns an outcome into the request's message (context: the operation's failure
  /// text) or, after a first lost connection, into the retry.
  void Conclude(const TOutcome& outcome, const QString& context);
  /// Lost or cancelled: what a failed command means when it got no answer.
  [[nodiscard]] TOutcome LostOrAborted();
  [[nodiscard]] bool ConnectionLost() const;
  /// The spam rule of the account's handle, or nullptr.
  [[nodiscard]] const TSpamRule* SpamRule() const;
  /// Posts the progress position (0 to 100) when its rounded value changed.
  void Progress(double percent);
  void ProgressBar(bool show);
  /// Why the last command failed: the server's text, else the worker's result message.
  [[nodiscard]] QString RefusalText();
  /// @short Shows the progress bar while it lives.
  struct TProgressBarShown {
    explicit TProgressBarShown(TIMAPWorker& worker) : Worker(worker) { Worker.ProgressBar(true); }
    ~TProgressBarShown() { Worker.ProgressBar(false); }
    TProgressBarShown(const TProgressBarShown&) = delete;
    TProgressBarShown& operator=(const TProgressBarShown&) = delete;
    TIMAPWorker& Worker;
  };
  /// Shows "Fetch aborted".
  void Aborted();
  /// What the last SELECT said of the mailbox.
  [[nodiscard]] TListStamp SelectedStamp() const;
  /// Whether the tree still shows the worker's mailbox of its account under its index;
  /// when not, ListDropped is set.
  [[nodiscard]] bool TreeStillShowsMailbox();
  /// The FETCH responses of a reply, read into records; diagnostics logged. Any thread.
  [[nodiscard]] std::vector<TFetchedRecord> ReadFetchedRecords(const QList<QByteArray>& replyLines) const;
  /// The message list of the worker's mailbox, shown when the tree still shows it.
  void ShowMessageList(bool isSearch);
  /// The tree index of a mailbox of this account named by `index` when the request was
  /// made: that index while the tree still shows `fullName` there, else the index the
  /// name has now; -1 when the tree no longer shows the account or the mailbox.
  [[nodiscard]] int ResolveMailbox(int index, const QByteArray& fullName) const;
  /// The tree index of the mailbox whose list the window shows, -1 for none.
  [[nodiscard]] int DisplayedMailbox();
  // Display operations, run on the UI thread; nothing without a display.
  void RefreshTreeView();
  void RedrawMessageList();
  void ClearMessageList();
  void ShowMessageListOf(int mailbox);

  /// @short What an operation finished before its connection was lost, kept for the
  /// repeat after the new login so that nothing is done twice.
  struct TWorkDone {
    std::unordered_set<quint32> Copied;  ///< copied (or moved) to the destination
    std::unordered_set<quint32> Marked;  ///< marked deleted in the source after their copy
    std::unordered_set<quint32> Expunged;  ///< expunged from the source after their copy
    std::unordered_set<quint32> Failed;  ///< refused by the server, reported once
    std::unordered_set<quint32> Taken;   ///< a copy's upload: source UIDs whose file it took
    qint64 AppendedBytes = 0;            ///< a copy's upload: the bytes it appended
    std::unordered_set<quint32> Added;   ///< new messages whose records the list still lacks
    std::unordered_set<int> Searched;    ///< a global search: the positions of the mailboxes done
    bool FileExisted = false;            ///< a save appending to a file: it was there before
    quint32 InFlight = 0;                ///< an upload: the message (counted from 1) sent and not yet answered
    quint32 LastAppendedUid = 0;         ///< an upload: the UID the server gave the last message it took
  } WorkDone;

  /// Set when the tree changed under an operation: its list went nowhere.
  bool ListDropped = false;
  /// What the server said when it refused the first of an operation's batches.
  QString BatchRefusal;

 protected:
  void Execute() override;

 private:
  void RunOperation();

  const TWorkerContext mContext;
  int mLastProgress = -1;
};
