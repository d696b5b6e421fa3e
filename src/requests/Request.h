#pragma once

#include "requests/TransferLink.h"
#include "settings/Accounts.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

class TCustomThread;

/// Request kinds (what the user asked for); see RequestKindName for the shown names.
enum TRequestKind : int {
  rkLogin = 0, rkLogout = 1, rkCheckSize = 2, rkGetQuota = 3, rkGettingFolders = 4,
  rkGettingSubscribed = 5, rkSubscriptions = 6, rkGeneralIMAP = 7, rkMessageIMAP = 8, rkSearch = 9,
  rkGlobalSearch = 10, rkCopyMessage = 11, rkRenameMailbox = 12, rkSaveHeaders = 13,
  rkAppendMessage = 14, rkCreateMailbox = 15, rkViewMessage = 16, rkFetchMessage = 17,
  rkFetchHeaderFirst = 18, rkFetchHeaderLast = 21, rkFetchBodyFirst = 22, rkFetchBodyPartLast = 25,
  rkMultipleFetch = 26, rkFetchRaw = 29, rkUploadMbox = 30, rkUploadEMLs = 31, rkDownloadMbox = 32,
  rkDownloadEMLs = 33, rkEml2Mbox = 34, rkEmlsToMboxes = 35, rkMbox2Eml = 36, rkAttachmentDeletion = 37,
  rkCopyUpload = 38, rkCopyDownload = 39, rkSaveAttachments = 40, rkSaveAttachment = 41,
  rkServerParameters = 43, rkBackup = 44, rkUnattendedBackup = 45, rkRestore = 46, rkAttachmentList = 47,
  rkLargestMessages = 48, rkDuplicates = 49,
  rkLargestAttachments = 50
};

/// Windows that invoke requests and receive their request-over message.
enum TInvoker : int {
  invMain = 0, invMessageViewer = 1, invGlobalSearch = 2, invDestinationChooser = 3,
  invSubscriptions = 4, invHierarchyReplicator = 5, invAccountBackup = 6, invSaveAttachments = 7
};

/// Request states as the activity window shows them.
enum TRequestState : int { rsCreated = 0, rsRunning = 1, rsEnded = 2, rsEndedWithErrors = 3, rsFailed = 4 };

/// Severities of a request's closing message.
enum TSeverity : int { svInformation = 0, svWarning = 1, svError = 2 };

/// The name the activity window shows for a request kind; "Unknown" for kinds without one.
[[nodiscard]] QString RequestKindName(int kind);

/// @short The five system flags of a message.
struct TMessageFlags {
  bool Seen = false, Answered = false, Deleted = false, Flagged = false, Draft = false;
};

/// @short One line of a subscription change: a mailbox and whether to subscribe to it.
struct TSubscriptionPair {
  TSubscriptionPair(QByteArray mailboxName, bool subscribe) : MailboxName(std::move(mailboxName)), Subscribe(subscribe) {}
  QByteArray MailboxName;  ///< the full name, wire form
  bool Subscribe;          ///< true subscribes, false unsubscribes
};

/// @short One attachment to save: which part of which message, and where to.
struct TAttachmentSavingInfo {
  QByteArray FullMailboxName;  ///< wire form
  quint32 MsgUID = 0;
  QByteArray BodyPartID;       ///< "2", "1.3"
  QByteArray Encoding;         ///< the part's transfer encoding as received
  QByteArray MimeType;         ///< lower case
  QByteArray MimeSubType;      ///< lower case
  QString Filename;            ///< the file to write; a free name beside it when it exists
  qint64 Size = 0;             ///< the part's size from the body structure
};

/// @short What stripping a message's attachments wins (or would win, in a dry run).
struct TStripFigure {
  quint32 Uid = 0;
  qint64 OldSize = 0;  ///< the message's size on the server
  qint64 NewSize = 0;  ///< the size of the message rebuilt without its attachments
};

/// @short One backed-up folder to restore: where it lies in the backup and where it goes.
struct TRestoreFolder {
  QString RemoteFolder;        ///< the folder's name on the server it was backed up from (wire form)
  QString RelativeFolderPath;  ///< its directory in the backup
  QByteArray DestFolder;       ///< the mailbox to restore into, wire form
};

/// @short How a conversion between .eml and mbox files writes its output.
struct TConversionOptions {
  bool UnixLineEnds = true;  ///< mbox lines end with LF; else CR LF
  bool Overwrite = false;    ///< eml2mbox: replace the mbox file's content; else append to it
  bool ShowProgress = false; ///< eml2mbox: post progress positions from ProgressFrom to ProgressTo
  qint32 ProgressFrom = 0;
  qint32 ProgressTo = 100;
};

/// What a converter request does (TRequest::ConverterOperation).
enum TConverterOperation : int { coEml2Mbox = 1, coEmlsToMboxes = 2, coMbox2Eml = 3 };

/// @short One search key as the user set it: the kind (an index into the search key
/// kinds), the relation and the value, each as the index of a choice or, where the kind
/// has no choices, as typed text (a header field's name, a keyword).
struct TSearchKey {
  int Field = -1;
  int Relation = 0;
  QString RelationText;
  int Value = 0;
  QString ValueText;
};

/// @short One mailbox of a global search: which it is, and what was found there.
struct TGlobalSearchInfo {
  int MailboxIndex = -1;       ///< its index in the tree
  QByteArray FullMailboxName;  ///< wire form: what is selected
  QList<quint32> UIDs;         ///< the messages found, in the server's order
  bool Failed = false;         ///< the server refused the search there
};

/// @short Copies of one message found in the account more than once: the first is the
/// one kept, the others can go.
struct TDuplicateGroup {
  qint64 Size = 0;     ///< of one copy
  QString Subject;     ///< decoded, for the list
  /// (tree index of the mailbox, UID), the kept copy first.
  std::vector<std::pair<int, quint32>> Copies;
  /// What deleting all copies but the first frees.
  [[nodiscard]] qint64 Extra() const { return Copies.empty() ? 0 : Size * qint64(Copies.size() - 1); }
};

/// @short One attachment among the account's largest.
struct TAttachmentRow {
  int MailboxIndex = -1;  ///< tree index
  quint32 Uid = 0;
  QByteArray PartID;      ///< "2", "1.3"
  QString Name;           ///< decoded
  QString Type;           ///< "application/pdf"
  qint64 Size = 0;        ///< of the part as stored (transfer-encoded)
};

/// @short A request's inputs (set by the invoker) and results (read by it).
struct TRequestDataInfo {
  int MailboxIndex = -1;
  int DestMailboxIndex = -1;
  int HeaderMailboxIndex = -1;
  quint32 MessageUID = 0;
  QList<quint32> UIDs;
  QList<QByteArray> Lines;  ///< a message to append, or results such as server parameters
  bool PartsRemoved = true;  ///< a replaced message: it lost parts (else only its header changed)
  TMessageFlags MessageFlags;
  QString FilePath;
  QStringList FileNames;
  QString ConverterText;
  QStringList TransferList;
  char Separator = 0;
  QString SearchText;
  QByteArray MailboxFullName;  ///< wire form
  QByteArray DestMailboxFullName;  ///< wire form; needed where the tree does not show the destination
  QByteArray NewName;
  QString NewDisplayedName;
  QByteArray NewFullName;
  std::vector<TSubscriptionPair> Subscriptions;  ///< the subscription changes, in order
  std::vector<TAttachmentSavingInfo> Attachments;  ///< the attachments to save, in order
  std::vector<TRestoreFolder> RestoreFolders;      ///< restore: the folders, in order
  bool DryRun = false;                             ///< stripping: compute what it wins, change nothing
  std::vector<TStripFigure> StripFigures;          ///< stripping: per message, set by the worker
  QStringList SavedFiles;                          ///< saving: the files written, set by the worker
  QByteArray BodyPartID;
  qint64 FetchLimit = -1;  ///< a text or message fetch: at most this many bytes; negative: all
  QByteArray Fetched;      ///< a header, text, part or message fetched, exactly as the server gave it
  /// A copy to another account: what its download and upload requests share.
  std::shared_ptr<TTransferLink> Transfer;
  int LinkedRequestId = -1;  ///< the download's partner: the upload request
  int CopyType = 0;          ///< 0 copy, 1 copy and mark deleted, 2 move
  bool SameAccount = false;
  QString SourceAccountName;
  int QuotaKind = -1;      ///< -1 not asked, 0 not supported, 1 failed, 2 known
  qint64 QuotaUsed = -1;   ///< KB, set by the quota operation
  qint64 QuotaLimit = -1;  ///< KB
  /// Conversions: the .eml files (eml2mbox) or the mbox files (mbox2eml), in order.
  QStringList ConvertFiles;
  /// eml2mbox: the mbox file; eml2mboxes: the directory the mbox files go to.
  QString ConvertTarget;
  /// eml2mboxes: the top of the tree of .eml directories.
  QString ConvertBaseDirectory;
  /// mbox2eml: the directory of each mbox file's .eml files, one per file.
  QStringList ConvertDestinations;
  TConversionOptions ConvertOptions;
  qint64 ConvertedMessages = 0;  ///< set by the converter: the messages written
  std::vector<TSearchKey> SearchKeys;  ///< an advanced search: its keys
  bool SearchAny = false;              ///< an advanced search: one key must match (else all)
  /// A global search: the mailboxes to search, in order (set by the invoker), and what
  /// was found in each (set by the worker).
  std::vector<TGlobalSearchInfo> GlobalSearch;
  /// A global search: also read the records of what was found, while each mailbox is
  /// selected, as that mailbox's list. For a caller that shows nothing but the hits
  /// (the command line); the window fetches them when asked to show them.
  bool ListFound = false;
  /// The largest messages of the account: how many (the mailboxes are GlobalSearch).
  int LargestCount = 500;
  /// Duplicates (the mailboxes are GlobalSearch): what was found, set by the worker.
  std::vector<TDuplicateGroup> Duplicates;
  /// The largest attachments (the mailboxes are GlobalSearch, how many LargestCount),
  /// largest first; set by the worker.
  std::vector<TAttachmentRow> LargestAttachments;
};

/// @short How a request is going and how it ended.
struct TRequestActivityInfo {
  int State = rsCreated;
  QStringList ErrorLines;
  QStringList LogLines;
  QString Message;  ///< shown to the user when the request ends
  int Severity = svInformation;
};

/// @short One user operation: its kind, account, thread, inputs, results and outcome.
///
/// Owned by the request manager from invocation until the invoker removes it. The
/// request holds its own copy of the account, so editing or removing the account
/// while it runs cannot leave it reading freed data.
class TRequest {
 public:
  /// A request of that kind with that thread type (the manager creates the thread).
  TRequest(int kind, int threadType, int invoker, const TAccountInfo& account);

  int Id = -1;
  const int ThreadType;
  TCustomThread* Thread = nullptr;  ///< owned by the thread manager; cleared when over
  int ThreadId = -1;
  int ConnectionId = -1;
  TAccountInfo Account;
  const int Kind;
  const int Invoker;
  TRequestDataInfo Data;
  TRequestActivityInfo Activity;
  int Operation = 0;
  int ConverterOperation = 0;
  int CheckMode = 0;  ///< 1 hierarchy only, 2 with sizes, 3 one mailbox
  QString OnlyMailbox;  ///< CheckMode 3: the mailbox as the tree shows it
  bool Silent = false;
  int LastProgress = -1;  ///< the last whole percentage passed on to the main window
};
