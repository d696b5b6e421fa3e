#pragma once

#include "mailboxes/ICache.h"
#include "operations/MessageFetch.h"
#include "operations/MessageLists.h"
#include "requests/CustomThread.h"
#include "requests/Request.h"
#include "settings/Accounts.h"
#include "settings/AppSettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class TDisplay;
class TIMAPSend;
class TMailboxTree;
class TMessageLists;
class TRequestManager;

/// The worker's operation codes. Codes without an operation of their own (0, and 50
/// and above) only log "NO OP".
enum TIMAPOperation : quint8 {
  iopNone = 0,
  iopFetchHeader = 1, iopFetchText = 2, iopFetchBodyPart = 3, iopFetchMessage = 4,
  iopSetDeleted = 5, iopClearDeleted = 6, iopSetSeen = 7, iopClearSeen = 8, iopSetFlagged = 9,
  iopClearFlagged = 10, iopSetAnswered = 11, iopClearAnswered = 12, iopExpunge = 13,
  iopMarkAllDeleted = 14, iopUnmarkAllDeleted = 15, iopDeleteAndExpunge = 16, iopEmptyMailbox = 17,
  iopGetMessages = 18, iopGetQuota = 19, iopGetFoundMessages = 20, iopSearch = 21, iopSearchNot = 22,
  iopAdvancedSearch = 23, iopGlobalSearch = 24, iopGlobalAdvancedSearch = 25, iopCopy = 26,
  iopCopyMarkDeleted = 27, iopMove = 28, iopCreateMailbox = 29, iopDeleteMailbox = 30,
  iopRenameMailbox = 31, iopReplaceMessage = 32, iopUploadMbox = 33, iopUploadEmls = 34,
  iopSaveToMbox = 35, iopSaveToEmls = 36, iopSaveHeaders = 37, iopFetchBodyStructure = 38,
  iopFetchBodyStructures = 39, iopDeleteAttachments = 40, iopListFolders = 41, iopListSubscribed = 42,
  iopSubscribe = 43, iopRemoteCopyUpload = 44, iopRemoteCopyDownload = 45, iopServerInfo = 46,
  iopBackup = 47, iopRestore = 48, iopSaveAttachments = 49,
};

/// The code's name as the log shows it ("iopFetchBodyPart"); "NO OP" outside 1..49.
[[nodiscard]] QString OperationName(int operation);

/// @short One line of a subscription change: a mailbox and whether to subscribe to it.
struct TSubscriptionPair {
  TSubscriptionPair(QByteArray mailboxName, bool subscribe) : MailboxName(std::move(mailboxName)), Subscribe(subscribe) {}
  QByteArray MailboxName;  ///< the full name, wire form
  bool Subscribe;          ///< true subscribes, false unsubscribes
};

/// @short What a worker works with, handed over by whoever registers the thread type.
struct TWorkerContext {
  TMailboxTree* Tree = nullptr;       ///< the tree whose node indexes the requests name
  TMessageLists* Lists = nullptr;     ///< filled by the list operations
  TICache* Cache = nullptr;           ///< used only while CachingEnabled
  TDisplay* Display = nullptr;        ///< reached through the hand-off only; may be null
  TRequestManager* Requests = nullptr;
  bool CachingEnabled = false;
  TMessageDisplay MessageDisplay;     ///< size texts, size classes, address columns
  std::vector<TSpamRule> SpamRules;   ///< the settings' spam handles, in their order
};

/// A worker context with the settings' parts filled in (caching, message display,
/// spam rules); the caller adds the tree, lists, cache, display and request manager.
[[nodiscard]] TWorkerContext WorkerContextFrom(const TAppSettings& settings);

/// @short The outcome of reading the storage quota.
enum TQuotaResult : int { qrKnown = 0, qrNotSupported = 1, qrFailed = 2 };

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
  TMessageFlags MessageFlags;
  QByteArray BodyPartID;
  QString FilePath;
  QStringList FileNames;
  QString NewDisplayedName;
  QByteArray NewFullName;
  QByteArray NewName;
  TAccountInfo Account;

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
  /// Reads the storage quota (GETQUOTAROOT INBOX, the STORAGE resource).
  TQuotaResult GetQuota(qint64& used, qint64& limit);
  /// Reads the quota again and shows it in status panel 0 when it is known.
  void ShowQuotaStatus();
  /// Fetches the record of one message by UID ("*" for the highest UID) from the
  /// worker's mailbox, selecting it again. False when the server gave no record.
  bool getMsgInfo(TMessageInfo& record, const QByteArray& uidText);

 protected:
  void Execute() override;

 private:
  enum class TLoad { Done, Refused, Lost, Aborted };
  void RunOperation();
  void GetMessages();
  void GetFoundMessages();
  TLoad LoadMessages(std::vector<TMessageInfo>& records);
  TLoad FullLoad(std::vector<TMessageInfo>& records, bool writeCache);
  TLoad CachedLoad(std::vector<TMessageInfo>& records);
  /// The records held for the mailbox, spam judged anew, when `stillStands` accepts them
  /// and the tree still shows the mailbox; nullopt otherwise.
  std::optional<std::vector<TMessageInfo>> HeldList(
      const std::function<bool(const std::vector<TMessageInfo>&)>& stillStands);
  /// UID FETCH of the list items for `uids`, a thousand a command; records by UID.
  TLoad FetchByUid(const std::vector<quint32>& uids, std::map<quint32, TFetchedRecord>& fetched);
  /// The FETCH responses of a reply, read into records; diagnostics logged. Any thread.
  [[nodiscard]] std::vector<TFetchedRecord> ReadFetchedRecords(const QList<QByteArray>& replyLines) const;
  bool SearchUids(const QByteArray& criteria, std::vector<quint32>& uids);
  void SaveCache(const TMessageCacheTable& table);
  void Progress(double percent);
  void ProgressBar(bool show);
  void Aborted();
  /// What the last SELECT said of the mailbox.
  [[nodiscard]] TListStamp SelectedStamp() const;
  /// The outcome of a command that failed for want of a connection: lost, or cancelled.
  TLoad LostOrAborted();
  /// Whether the tree still shows the worker's mailbox of its account under its index.
  [[nodiscard]] bool TreeStillShowsMailbox();
  [[nodiscard]] bool ConnectionLost() const;
  [[nodiscard]] const TSpamRule* SpamRule() const;
  [[nodiscard]] TIMAPSend& Channel() const;

  const TWorkerContext mContext;
  int mLastProgress = -1;
  bool mListDropped = false;  // the tree changed under the load: its list went nowhere
};
