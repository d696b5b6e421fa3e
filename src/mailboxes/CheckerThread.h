#pragma once

#include "imap/ImapResponses.h"
#include "mailboxes/Namespace.h"
#include "mailboxes/Nodes.h"
#include "requests/CustomThread.h"
#include "settings/AppSettings.h"

#include <QHash>

#include <functional>
#include <map>

class TDisplay;
class TICache;
class TMailboxTree;
class TRequestManager;

/// Size-check modes: the whole hierarchy, the hierarchy with every mailbox's sizes, or
/// only the one mailbox the request names (a tree of it and its parents, for a command
/// on one mailbox of a large account).
enum TCheckMode : int { cmHierarchy = 1, cmSizes = 2, cmOneMailbox = 3 };

/// @short What a size check works with, handed over by whoever registers the thread type.
struct TCheckerContext {
  TMailboxTree* Tree = nullptr;
  /// Told of each tree the check publishes: its node count, and where each node of the
  /// tree before stands in it (-1: gone; empty when the tree before was of another
  /// account), so the message lists keep one list per node; may be empty.
  std::function<void(int nodeCount, const std::vector<int>& newIndexOf)> TreePublished;
  TICache* Cache = nullptr;               ///< used only while CachingEnabled
  TDisplay* Display = nullptr;            ///< reached through the hand-off only
  TRequestManager* Requests = nullptr;    ///< result setters and progress
  QObject* MainWindow = nullptr;          ///< receives the refresh-tree messages
  bool CachingEnabled = false;
  int TreeSizeFormat = 3;
  bool UpdateAsSizeCheck = true;
  TThresholds Thresholds;
  /// Whether a server's STATUS SIZE may stand for the sum of a mailbox's message sizes.
  /// Always on in the program; turned off only to count the same account message by
  /// message and compare.
  bool SizesFromStatus = true;
};

// The size check and the worker read quota and status replies with the shared readers.
using ImapResponses::ParseStatusResponse;
using ImapResponses::ParseStorageQuota;
using ImapResponses::TQuotaInfo;
using ImapResponses::TStatusInfo;

/// The status bar text for a quota.
[[nodiscard]] QString QuotaText(const TQuotaInfo& quota);
/// Reads UID and RFC822.SIZE from one FETCH response (ImapResponses::ParseSizeAndUid);
/// false when either is missing or broken, and a broken number is logged.
[[nodiscard]] bool ParseSizeAndUid(QByteArrayView response, quint32& uid, qint64& size);

/// @short The size check: lists an account's mailboxes, builds the mailbox tree and,
/// in its full mode, counts every mailbox's messages and bytes, incrementally through
/// the folder cache when it is on.
///
/// The tree is built privately and published; no lock is held across network I/O
/// or a hand-off to the UI thread.
class TCheckerThread : public TCustomThread {
 public:
  explicit TCheckerThread(const TCheckerContext& context);
  void TakeInputs(const TRequest& request) override;

  /// Results, for a caller that reads them after the thread has ended.
  [[nodiscard]] const TQuotaInfo& Quota() const { return mQuota; }
  [[nodiscard]] bool Succeeded() const { return mSucceeded; }

 protected:
  void Execute() override;
  /// A check that broke off clears the half-built tree view and says why.
  void ShowFailure(const QString& text) override;

 private:
  struct TListed {
    QByteArray Wire;     ///< the name to send (R)
    QByteArray Logical;  ///< the name the tree shows, before decoding (D)
    bool NoInferiors = false;
    bool NoSelect = false;
  };

  void Status(const QString& text, int panel = 1);
  void Progress(int percent);
  void Box(const QString& text);
  void StepQuota();
  bool RetrieveHierarchy(QString& error);
  bool ListMailboxes(TNamespace& ns, QString& error);
  /// Lists only the mailbox the request names, by its possible wire names; an empty
  /// list (no such mailbox) is no error.
  bool ListOneMailbox(const TNamespace& ns, QString& error);
  void PrepareSmartInbox(const TNamespace& ns);
  std::vector<TMailboxEntry> Entries() const;
  bool RetrieveSizes();
  /// Counts one mailbox; false when the connection failed.
  bool SizeMailbox(const TNodeRecord& node, quint32& count, qint64& size, quint32& maxUid, quint32& uidValidity);
  /// True (with the numbers) when the listing's status gave the mailbox's count and a
  /// believable SIZE; false sends it the per-message way.
  bool FiguresFromListing(const QByteArray& mailbox, quint32& count, qint64& size) const;
  /// Whether the listing said the mailbox holds no message (and no SIZE says otherwise).
  bool ListedEmpty(const QByteArray& mailbox) const;
  /// Drops the cache of a mailbox whose name now belongs to another one (by MAILBOXID).
  void FollowMailboxId(const QByteArray& mailbox);
  /// True (with the cached numbers) when STATUS shows the mailbox unchanged since it was cached.
  bool UnchangedSinceCached(const QByteArray& mailbox, quint32& count, qint64& size, quint32& maxUid,
                            quint32& uidValidity);
  /// Opens the mailbox with EXAMINE and FETCHes every message's UID and size, in one
  /// round trip; false when the connection failed, and also when the answer cannot be
  /// believed (mSizeError then says why, naming the mailbox).
  bool SizesFromServer(const QByteArray& mailbox, quint32& count, qint64& size, quint32& maxUid,
                       quint32& uidValidity);
  /// Reads the reply of a FETCH of every UID and size that `ok` says the server accepted;
  /// false as SizesFromServer. With `uidSizes`, they go there too.
  bool FetchSizes(const QByteArray& mailbox, bool ok, qint64& size, quint32& maxUid,
                  std::map<quint32, qint64>* uidSizes);
  /// Reads UID and size of every FETCH response of the last reply into `sizes`; false
  /// (mSizeError set) for a response that cannot be read or a size no message has.
  bool ReadFetchedSizes(const QByteArray& mailbox, std::map<quint32, qint64>& sizes);
  /// Sums a table's sizes (`bytesOf` its entry) and finds its highest UID; false (mSizeError
  /// set) when the total would not fit in 64 bits.
  template <typename TTable, typename TBytes>
  bool SumSizes(const QByteArray& mailbox, const TTable& table, qint64& size, quint32& maxUid, TBytes bytesOf);
  /// Records why a mailbox's figures cannot be given; returns false for the caller to pass on.
  bool FailFigures(const QByteArray& mailbox, const QString& why);
  /// `statusSize` is the mailbox's SIZE as the server gave it, -1 when it gave none: a
  /// table whose sum disagrees with it is fetched afresh.
  bool SizesUsingCache(const QByteArray& mailbox, quint32 count, quint32 uidValidity, qint64 statusSize,
                       qint64& size, quint32& maxUid);
  /// Ends a check that did not get through: "Check aborted", with `why` when known.
  void AbortSteps(const QString& why = {});
  void Finish(bool sizes);
  TIMAPSend& Channel();
  /// Makes `nodes` the shared tree and tells the lists and the window.
  void PublishTree(std::vector<TNodeRecord> nodes);
  /// "Not connected to imap server" with what ended the connection; `timeoutMs` is the
  /// wait of the command that failed.
  [[nodiscard]] QString NotConnectedText(int timeoutMs);

  const TCheckerContext mContext;
  TAccountInfo mAccount;
  int mCheckMode = cmSizes;
  QString mOnlyMailbox;  ///< cmOneMailbox: the mailbox as the tree shows it
  bool mCaching = false;
  char mSeparator = ' ';
  TNamespace mNamespace;
  std::vector<TListed> mListed;
  QHash<QByteArray, bool> mNoSelect;  ///< by wire name
  QHash<QByteArray, TStatusInfo> mStatus;  ///< from a listing that returned status, by wire name
  bool mStatusSize = false;  ///< the server gives SIZE in STATUS (and the context allows its use)
  QHash<QByteArray, QByteArray> mMailboxIds;  ///< MAILBOXID by wire name, listed with the cache on
  TQuotaInfo mQuota;
  QString mSizeError;  ///< why a mailbox's figures could not be given; empty while they could
  bool mSucceeded = false;
};
