#pragma once

#include "imap/IMAPConnectionPool.h"
#include "requests/OperationCodes.h"
#include "requests/Request.h"
#include "requests/ThreadManager.h"
#include "util/HandOff.h"

#include <QPointer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class TDisplay;
class TRequestFeedback;

/// @short Runs every user operation as a request: gives it an id, a connection and a
/// thread, collects its results, reports its outcome and tells its invoker it is over.
///
/// Lives on the UI thread and owns the connection pool and the thread manager. A
/// request whose account has all its connections lent (kConnectionsPerAccount) waits
/// in a queue, first come first served, until one is returned; cancelling or removing
/// it takes it out of the queue.
/// Threads reach it only through posted messages and the result setters, which take
/// the manager's lock; the lock is never held across a box, a dialog or a wait for a
/// thread.
class TRequestManager {
 public:
  /// `display` is the main window (busy indicators, backup mode); `feedback` the
  /// activity window and outcome boxes; `accounts` holds the typed passwords.
  TRequestManager(TDisplay* display, TRequestFeedback* feedback, TAccounts* accounts, int serverTimeoutMs);
  ~TRequestManager();
  TRequestManager(const TRequestManager&) = delete;
  TRequestManager& operator=(const TRequestManager&) = delete;

  /// The window that receives the request-over messages of that invoker code.
  void SetInvokerTarget(int invoker, QObject* window);
  /// The main window's receiver of progress, quota and mailbox-set messages.
  void SetMainWindowTarget(QObject* window) { mMainWindow = window; }
  /// The global search window's receiver of search-over messages.
  void SetGlobalSearchTarget(QObject* window) { mGlobalSearch = window; }
  /// Called when a login saved a typed password into a request's account copy.
  std::function<void(const TAccountInfo&)> OnPasswordSaved;
  /// Called for a finished view-message request (kind 16).
  std::function<void(int requestId)> OnOpenMessage;

  [[nodiscard]] TThreadManager& Threads() { return *mThreads; }
  [[nodiscard]] TIMAPConnectionPool& Pool() { return *mPool; }
  /// The receiver of every message addressed to the manager.
  [[nodiscard]] QObject* MessageTarget() { return mReceiver.get(); }

  /// Takes the request, gives it an id, creates its thread and starts getting it a connection.
  int InvokeRequest(std::unique_ptr<TRequest> request);
  /// The request of that id, or nullptr. The pointer is valid until RemoveRequest.
  [[nodiscard]] TRequest* FindRequest(int requestId);
  [[nodiscard]] TRequest* FindRequestByThreadId(int threadId);
  /// Frees the request (and its thread, if it still has one).
  void RemoveRequest(int requestId);
  /// True when a request of that account holds a connection or waits for one.
  [[nodiscard]] bool IsAccountBusy(const TAccountInfo& account);
  [[nodiscard]] int RequestCount();
  /// Terminates every thread and wakes those blocked on a socket; requests waiting for
  /// a connection end without one.
  void CancelAllThreads();

  // Result setters: any thread, naming the request by id.
  void SetRequestMessage(int requestId, const QString& text, int severity);
  void AddRequestLogLine(int requestId, const QString& text);
  void AddRequestError(int requestId, const QString& text);
  /// The folder names a listing found (the request's Lines) and the separator it used.
  void SetRequestFolderList(int requestId, const QList<QByteArray>& names, char separator);
  /// The reply lines of a request and the UIDs they belong to, side by side (body
  /// structures of several messages).
  void SetRequestLinesAndUids(int requestId, const QList<QByteArray>& lines, const QList<quint32>& uids);
  /// Adds one message's figure of a strip (or dry run).
  void AddStripFigure(int requestId, const TStripFigure& figure);
  /// Adds a file an attachment saving wrote.
  void AddSavedFile(int requestId, const QString& path);
  /// The storage quota read for the request: its kind (0 not supported, 1 failed,
  /// 2 known), used and limit in KB.
  void SetRequestQuota(int requestId, int kind, qint64 used, qint64 limit);
  /// What a global search found in the mailbox at `position` of the request's list (or
  /// that the server refused to search there); the global search window gets a copy.
  void SetGlobalSearchHits(int requestId, int position, const QList<quint32>& uids, bool failed);
  /// The bytes a fetch for the viewer read.
  void SetRequestFetched(int requestId, const QByteArray& bytes);
  /// Sets the largest attachments a request found.
  void SetLargestAttachments(int requestId, std::vector<TAttachmentRow> rows);
  /// Sets the duplicates a request found.
  void SetDuplicates(int requestId, std::vector<TDuplicateGroup> groups);
  /// Replaces the request's list of mailboxes and what was found in each.
  void SetGlobalSearchResult(int requestId, std::vector<TGlobalSearchInfo> result);
  /// The number of messages a conversion wrote.
  void SetConvertedMessages(int requestId, qint64 count);
  /// A copy of the request's data (its results), or defaults when it is gone.
  [[nodiscard]] TRequestDataInfo DataOf(int requestId);
  /// A snapshot of a request's activity (what the setters wrote so far).
  [[nodiscard]] TRequestActivityInfo ActivityOf(int requestId);

 private:
  void HandleMessage(const TAppMessage& message);
  void HandleGetConnection(const TLoginInfo& info);
  void ObtainConnection(TRequest& request);
  [[nodiscard]] bool AskPool(int requestId);
  [[nodiscard]] bool IsWaiting(const TAccountInfo& account);
  void ReturnConnection(int connectionId);
  void ServeLater();
  void ServeWaiting();
  void HandleThreadOver(int threadId, int threadType);
  void HandleProgress(int requestId, int position);
  void HandleProgressBar(int requestId, int show);
  void FailLogin(TRequest& request, int outcome, const QString& reason = {});
  void EndState(TRequest& request, bool success);
  void ReportOutcome(int requestId, const TRequestActivityInfo& activity, bool silent);
  void NotifyRequestOver(int requestId, bool success);
  void SetState(TRequest& request, int state);
  void PostToMainWindow(int message, qint64 w, qint64 l);

  TDisplay* mDisplay;
  TRequestFeedback* mFeedback;
  std::unique_ptr<TAppMessageReceiver> mReceiver;
  std::unique_ptr<TIMAPConnectionPool> mPool;
  std::unique_ptr<TThreadManager> mThreads;
  QPointer<QObject> mInvokers[8];
  QPointer<QObject> mMainWindow;
  QPointer<QObject> mGlobalSearch;

  std::mutex mMutex;  // guards the table and the requests' activity
  std::map<int, std::unique_ptr<TRequest>> mRequests;
  int mLastId = 0;

  // Ids of the requests waiting for a connection, oldest first; UI thread only.
  std::deque<int> mWaiting;
  bool mServeQueued = false;  // a ServeWaiting is posted and has not run yet
};
