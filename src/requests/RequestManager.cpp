#include "requests/RequestManager.h"

#include "logging/AppLogging.h"
#include "requests/OperationCodes.h"
#include "requests/RequestFeedback.h"
#include "util/Display.h"

#include <algorithm>

namespace {

// A request of a copy to another account that is over, however it ended (also without
// ever running): its partner must not wait for it.
void TellTransferLink(const std::shared_ptr<TTransferLink>& link, int operation) {
  if (!link) return;
  if (operation == iopRemoteCopyUpload) link->UploadOver();
  if (operation == iopRemoteCopyDownload) link->DownloadOver();
}

}  // namespace

TRequestManager::TRequestManager(TDisplay* display, TRequestFeedback* feedback, TAccounts* accounts,
                                 int serverTimeoutMs)
    : mDisplay(display), mFeedback(feedback) {
  mReceiver = std::make_unique<TAppMessageReceiver>([this](const TAppMessage& m) { HandleMessage(m); });
  TConnectionContext context;
  context.LoginTarget = mReceiver.get();
  context.Accounts = accounts;
  context.Display = display;
  context.TimeoutMs = serverTimeoutMs;
  mPool = std::make_unique<TIMAPConnectionPool>(context);
  mThreads = std::make_unique<TThreadManager>(mReceiver.get(), this);
}

TRequestManager::~TRequestManager() {
  Log::Dev.Trace(QStringLiteral("Shutting down the Request Manager"));
  // The receiver goes last: threads and login threads post to it until they are
  // joined, and its pending messages are dropped with it, unhandled.
  mPool->AbortAll();  // wake threads blocked on their sockets before joining them
  mThreads.reset();
  Log::Dev.Trace(QStringLiteral("Thread Manager shutdown"));
  Log::Dev.Trace(QStringLiteral("Freeing any existing requests"));
  mRequests.clear();
  Log::Dev.Trace(QStringLiteral("Requests freed"));
  mPool.reset();
  Log::Dev.Trace(QStringLiteral("Connection pool shutdown"));
  mReceiver.reset();
  Log::Dev.Trace(QStringLiteral("Deallocated windows handle"));
  Log::Dev.Trace(QStringLiteral("Request Manager shutdown complete"));
}

void TRequestManager::SetInvokerTarget(int invoker, QObject* window) {
  if (invoker >= 0 && invoker < 8) mInvokers[invoker] = window;
}

TRequest* TRequestManager::FindRequest(int requestId) {
  std::lock_guard lock(mMutex);
  const auto it = mRequests.find(requestId);
  return it == mRequests.end() ? nullptr : it->second.get();
}

TRequest* TRequestManager::FindRequestByThreadId(int threadId) {
  std::lock_guard lock(mMutex);
  for (auto& [id, request] : mRequests)
    if (request->ThreadId == threadId && request->ThreadType != ttNone) return request.get();
  return nullptr;
}

int TRequestManager::RequestCount() {
  std::lock_guard lock(mMutex);
  return static_cast<int>(mRequests.size());
}

void TRequestManager::SetState(TRequest& request, int state) {
  {
    std::lock_guard lock(mMutex);
    request.Activity.State = state;
  }
  if (!request.Silent && mFeedback) mFeedback->SetRequestState(request.Id, state);
}

int TRequestManager::InvokeRequest(std::unique_ptr<TRequest> owned) {
  TRequest& request = *owned;
  if (request.ThreadType != ttNone) {
    request.Thread = mThreads->createThread(request.ThreadType);
    if (request.Thread) request.ThreadId = request.Thread->ThreadId;
  }
  {
    std::lock_guard lock(mMutex);
    request.Id = ++mLastId;
    Log::Dev.Trace(QStringLiteral("Invoke new request (ID=%1)").arg(request.Id));
    if (request.Thread) request.Thread->RequestId = request.Id;
    mRequests.emplace(request.Id, std::move(owned));
  }
  const int id = request.Id;
  if (!request.Silent && mFeedback) mFeedback->AddRequestRow(request);
  SetState(request, rsRunning);

  if (request.Kind == rkLogout) {
    // Logging out sends nothing: the account's connections become free, and the
    // request is over at once.
    mPool->ReleaseAccount(request.Account);
    ServeLater();
    EndState(request, true);
    NotifyRequestOver(id, true);
    return id;
  }
  if (request.ThreadType != ttNone && !request.Thread) {
    FailLogin(request, -1);
    return id;
  }
  if (request.ThreadType == ttConverter) {
    request.Thread->TakeInputs(request);
    request.Thread->Resume();
    if (mDisplay) mDisplay->ConverterStarted();
    return id;
  }

  ObtainConnection(request);
  return id;
}

// ---------------------------------------------------------------------------------------
// Waiting for a connection
//
// The pool lends at most kConnectionsPerAccount connections of an account. A request
// it refuses waits in mWaiting; whenever a connection goes back to the pool, or a
// cancel may have ended waiting requests, ServeWaiting runs once from the event loop
// and asks again for the waiting requests in order. A request of an account that
// already has waiting requests queues behind them without asking, so a connection that
// comes back goes to the request that waited longest.

void TRequestManager::ObtainConnection(TRequest& request) {
  const int id = request.Id;
  if (IsWaiting(request.Account) || !AskPool(id)) {
    Log::Dev.Debug(QStringLiteral("Request %1 waits for a connection").arg(id));
    mWaiting.push_back(id);
  }
}

bool TRequestManager::AskPool(int requestId) {
  TRequest* request = FindRequest(requestId);
  if (!request) return true;  // nothing left to wait
  // The pool works on a copy: a password dialog runs other messages, which may remove
  // the request while the login still writes to the account.
  TAccountInfo account;
  CopyAccount(request->Account, account);
  if (!mPool->GetConnection(account, requestId)) return false;
  // The request may have ended while a password dialog was open: look it up again.
  if (TRequest* still = FindRequest(requestId)) {
    const bool saved =
        still->Account.SavePassword != account.SavePassword || still->Account.Password != account.Password;
    CopyAccount(account, still->Account);
    if (saved && OnPasswordSaved) OnPasswordSaved(still->Account);
  }
  return true;
}

bool TRequestManager::IsWaiting(const TAccountInfo& account) {
  for (const int id : mWaiting)
    if (const TRequest* request = FindRequest(id); request && AccountsEqual(&account, &request->Account)) return true;
  return false;
}

bool TRequestManager::IsAccountBusy(const TAccountInfo& account) {
  return mPool->IsAccountBusy(account) || IsWaiting(account);
}

void TRequestManager::ReturnConnection(int connectionId) {
  mPool->ReturnConnection(connectionId);
  ServeLater();
}

void TRequestManager::ServeLater() {
  if (mWaiting.empty() || mServeQueued) return;
  mServeQueued = true;
  QMetaObject::invokeMethod(mReceiver.get(), [this] { ServeWaiting(); }, Qt::QueuedConnection);
}

void TRequestManager::ServeWaiting() {
  mServeQueued = false;
  // Accounts the pool refused in this round: their later requests keep their places.
  std::vector<TAccountInfo> full;
  // A password dialog in AskPool or a box in FailLogin runs other messages, which may
  // end or add waiting requests: go by a copy and find each id again.
  const std::vector<int> waiting(mWaiting.begin(), mWaiting.end());
  for (const int id : waiting) {
    const auto it = std::find(mWaiting.begin(), mWaiting.end(), id);
    if (it == mWaiting.end()) continue;
    TRequest* request = FindRequest(id);
    if (!request) {
      mWaiting.erase(it);
      continue;
    }
    if (request->Thread && request->Thread->WasTerminated) {
      // Cancelled while waiting: it ends as one cancelled during its login does.
      mWaiting.erase(it);
      FailLogin(*request, -1);
      continue;
    }
    if (std::any_of(full.begin(), full.end(),
                    [&](const TAccountInfo& a) { return AccountsEqual(&a, &request->Account); }))
      continue;
    const auto place = it - mWaiting.begin();
    mWaiting.erase(it);
    if (!AskPool(id)) {
      // Refused at once, with nothing run in between: back to its place.
      mWaiting.insert(mWaiting.begin() + place, id);
      full.emplace_back();
      CopyAccount(request->Account, full.back());
    }
  }
  // Requests that came while a dialog was open were not looked at in this round.
  if (std::any_of(mWaiting.begin(), mWaiting.end(),
                  [&](int id) { return std::find(waiting.begin(), waiting.end(), id) == waiting.end(); }))
    ServeLater();
}

void TRequestManager::HandleMessage(const TAppMessage& message) {
  // Nothing may escape a message handler: a stale id is simply ignored.
  try {
    switch (message.Message) {
      case AppMsg::LoginOver: HandleGetConnection(message.Payload.value<TLoginInfo>()); break;
      case AppMsg::WorkerOver: HandleThreadOver(static_cast<int>(message.WParam), ttIMAPWorker); break;
      case AppMsg::SizeCheckOver: HandleThreadOver(static_cast<int>(message.WParam), ttSizeCheck); break;
      case AppMsg::ConverterOver: HandleThreadOver(static_cast<int>(message.WParam), ttConverter); break;
      case AppMsg::Progress: HandleProgress(static_cast<int>(message.WParam), static_cast<int>(message.LParam)); break;
      case AppMsg::ProgressBar: HandleProgressBar(static_cast<int>(message.WParam), static_cast<int>(message.LParam)); break;
      case AppMsg::SearchBatch:
        if (mGlobalSearch) PostAppMessage(mGlobalSearch, message);
        break;
      default: break;
    }
  } catch (const std::exception& e) {
    Log::Dev.Error(QStringLiteral("Request manager message %1 failed: %2")
                       .arg(message.Message).arg(QString::fromUtf8(e.what())));
  }
}

void TRequestManager::FailLogin(TRequest& request, int outcome, const QString& reason) {
  QString text;
  if (outcome == loginCannotConnect)
    text = QStringLiteral("Can't connect to server %1 (port %2) - Host not found or port invalid")
               .arg(request.Account.IMAPServer).arg(request.Account.Port) +
           (reason.isEmpty() ? QString() : u' ' + reason);  // the cause the socket reported
  else if (outcome == loginRefused)
    // The program's own reason (LOGIN disabled without TLS) says more than a guess.
    text = QStringLiteral("Unable to login to server %1 - %2")
               .arg(request.Account.IMAPServer,
                    reason.isEmpty() ? QStringLiteral("Invalid username/password") : reason);
  else if (outcome == loginNoPassword)
    text = reason;  // names the account, why the keyring gave nothing, and the way out
  const int id = request.Id;
  const bool cancelled = request.Thread && request.Thread->WasTerminated;
  const int threadId = request.ThreadId;
  const bool hadThread = request.Thread != nullptr;
  SetState(request, rsFailed);
  if (hadThread) {
    mThreads->markThreadDone(threadId);
    mThreads->removeThread(threadId);
    request.Thread = nullptr;
  }
  if (mDisplay) {
    mDisplay->LoginOver();
    mDisplay->ShowFailureStatus(cancelled ? QString() : text);
  }
  if (!text.isEmpty() && !cancelled) {
    if (mDisplay && mDisplay->State().BackupMode) {
      Log::Bak.Error(text);
      // Nothing else tells whoever reads the cron mail why the backup found no password.
      if (outcome == loginNoPassword && mFeedback) mFeedback->ShowSeverityBox(text, svError);
    } else if (!request.Silent && mFeedback)
      mFeedback->ShowSeverityBox(text, svError);  // may run a nested event loop: look the request up again after
  }
  NotifyRequestOver(id, false);
}

void TRequestManager::HandleGetConnection(const TLoginInfo& info) {
  Log::Dev.Trace(QStringLiteral("TRequestManager.HandleGetConnection"));
  Log::Dev.Trace(QStringLiteral("Login over for requestId=%1, connection id=%2, success=%3")
                     .arg(info.RequestId).arg(info.ConnectionId).arg(info.Outcome));
  if (info.Outcome == loginForRunningThread) return;  // a worker logged in again for itself
  TRequest* request = FindRequest(info.RequestId);
  if (!request || request->Activity.State != rsRunning || request->ConnectionId != -1) {
    // Nobody waits for this connection any more: give it back, also after a failed
    // login, since a connection left lent would hold one of its account's places.
    if (info.ConnectionId > 0 && (!request || request->ConnectionId != info.ConnectionId))
      ReturnConnection(info.ConnectionId);
    return;
  }
  request->ConnectionId = info.ConnectionId;

  if (info.Outcome != loginDone && info.Outcome != loginReused) {
    FailLogin(*request, info.Outcome, info.Reason);
    return;
  }
  TCustomThread* thread = request->Thread;
  if (!thread || thread->WasTerminated) {
    // Cancelled while the login ran: the request ends without running.
    FailLogin(*request, -1);
    return;
  }
  TIMAPConnection& connection = mPool->GetConnectionById(info.ConnectionId, info.RequestId);
  thread->BindConnection(&connection);
  if (mDisplay) {
    if (request->ThreadType == ttIMAPWorker) {
      mDisplay->WorkerStarted();
    } else if (request->ThreadType == ttSizeCheck) {
      // The list shown stays: the new tree keeps it where its mailbox is still there.
      mDisplay->SizeCheckStarted();
    }
  }
  thread->TakeInputs(*request);
  thread->Resume();
}

void TRequestManager::EndState(TRequest& request, bool success) {
  int state = rsEnded;
  {
    std::lock_guard lock(mMutex);
    if (!success)
      state = rsFailed;
    else if (!request.Activity.ErrorLines.isEmpty())
      state = rsEndedWithErrors;
  }
  SetState(request, state);
}

void TRequestManager::HandleThreadOver(int threadId, int threadType) {
  if (threadType == ttIMAPWorker) Log::Dev.Trace(QStringLiteral("RequestManager.HandleIMAPOpOver"));
  if (threadType == ttSizeCheck) Log::Dev.Trace(QStringLiteral("RequestManager.HandleSizeCheckOver"));
  if (threadType == ttConverter) Log::Dev.Trace(QStringLiteral("RequestManager.HandleConverterOver"));
  TThreadInfo info;
  try {
    info = mThreads->getThreadInfo(threadId);
  } catch (const EThreadNotFound&) {
    return;  // removed already (its request was removed or it was cancelled at shutdown)
  }
  mThreads->markThreadDone(threadId);
  TRequest* request = FindRequestByThreadId(threadId);
  mThreads->removeThread(threadId);
  if (mDisplay) {
    if (threadType == ttIMAPWorker) mDisplay->WorkerOver();
    if (threadType == ttSizeCheck) mDisplay->SizeCheckOver();
    if (threadType == ttConverter) mDisplay->ConverterOver();
  }
  if (!request) return;
  request->Thread = nullptr;
  const int id = request->Id;
  EndState(*request, true);

  if (info.WasTerminated) {
    Log::Dev.Debug(QStringLiteral("Thread was terminated, not performing any actions"));
    NotifyRequestOver(id, true);
    return;
  }
  const TRequestActivityInfo activity = ActivityOf(id);
  const bool silent = request->Silent;
  if (threadType == ttIMAPWorker) {
    Log::Dev.Trace(QStringLiteral("RequestManager.HandleIMAPOver, tInfo.WasTerminated is false..."));
    if (request->Kind == rkViewMessage) {
      // A structure that could not be fetched opens no viewer: the user is told why.
      if (activity.Message.isEmpty() && OnOpenMessage) OnOpenMessage(id);
      else ReportOutcome(id, activity, silent);
      NotifyRequestOver(id, true);
      return;
    }
    if (activity.Message.isEmpty()) {
      const int op = request->Operation;
      if (op == iopGetQuota) PostToMainWindow(AppMsg::ShowQuota, id, 0);
      if (op == iopGlobalSearch || op == iopGlobalAdvancedSearch)
        PostAppMessage(mGlobalSearch, TAppMessage{AppMsg::SearchOver, id, 0, {}});
      if (op == iopCreateMailbox || op == iopDeleteMailbox || op == iopRenameMailbox)
        PostToMainWindow(AppMsg::MailboxSetChanged, 0, 0);
    }
    ReportOutcome(id, activity, silent);
    NotifyRequestOver(id, true);
  } else if (threadType == ttConverter) {
    NotifyRequestOver(id, true);
    ReportOutcome(id, activity, silent);
  } else {
    NotifyRequestOver(id, true);  // the size check reports its own problems
  }
}

void TRequestManager::ReportOutcome(int, const TRequestActivityInfo& activity, bool silent) {
  if (silent || activity.Message.isEmpty() || !mFeedback) return;
  if (!activity.LogLines.isEmpty())
    mFeedback->ShowOutcomeWithDetails(activity.Message, activity.Severity, activity.LogLines, activity.ErrorLines);
  else
    mFeedback->ShowSeverityBox(activity.Message, activity.Severity);
}

void TRequestManager::NotifyRequestOver(int requestId, bool success) {
  Log::Dev.Trace(QStringLiteral("TRequestManager.NotifyRequestOver"));
  int invoker = -1;
  int connectionId = -1;
  std::shared_ptr<TTransferLink> link;
  int operation = 0;
  {
    std::lock_guard lock(mMutex);
    const auto it = mRequests.find(requestId);
    if (it == mRequests.end()) return;
    it->second->Thread = nullptr;
    invoker = it->second->Invoker;
    connectionId = it->second->ConnectionId;
    link = it->second->Data.Transfer;
    operation = it->second->Operation;
  }
  TellTransferLink(link, operation);
  if (connectionId != -1) ReturnConnection(connectionId);
  Log::Dev.Trace(QStringLiteral("TRequestManager.NotifyRequestOver - about to post message to invoking component"));
  if (invoker < 0 || invoker > 7) {
    Log::Dev.Warn(QStringLiteral("Unknown request invoker!"));
    return;
  }
  if (!mInvokers[invoker]) {
    // The window that asked is gone; nobody else will remove the request.
    RemoveRequest(requestId);
    return;
  }
  PostAppMessage(mInvokers[invoker], TAppMessage{AppMsg::RequestOver, requestId, success ? 1 : 0, {}});
}

void TRequestManager::RemoveRequest(int requestId) {
  std::unique_ptr<TRequest> request;
  {
    std::lock_guard lock(mMutex);
    const auto it = mRequests.find(requestId);
    if (it == mRequests.end()) return;
    request = std::move(it->second);
    mRequests.erase(it);
  }
  std::erase(mWaiting, requestId);
  TellTransferLink(request->Data.Transfer, request->Operation);
  // Outside the lock: freeing a thread waits for it, and it may be calling the setters.
  if (!request->Silent && mFeedback) mFeedback->RemoveRequestRow(requestId);
  Log::Dev.Trace(QStringLiteral("Destroying request %1").arg(requestId));
  if (request->Thread)
    mThreads->removeThread(request->ThreadId);
  else
    Log::Dev.Trace(QStringLiteral("Thread for this request has already been freed."));
}

void TRequestManager::HandleProgress(int requestId, int position) {
  int lowestRunning = -1;
  int running = 0;
  bool post = false;
  {
    std::lock_guard lock(mMutex);
    const auto it = mRequests.find(requestId);
    if (it == mRequests.end() || it->second->Silent) return;
    for (auto& [id, request] : mRequests) {
      if (request->Activity.State != rsRunning) continue;
      ++running;
      if (lowestRunning < 0 || id < lowestRunning) lowestRunning = id;
    }
    TRequest& request = *it->second;
    if ((running == 1 || requestId == lowestRunning) && position != request.LastProgress) {
      request.LastProgress = position;
      post = true;
    }
  }
  if (mFeedback) mFeedback->UpdateRequestProgress(requestId, position);
  if (post) PostToMainWindow(AppMsg::Progress, requestId, position);
}

void TRequestManager::HandleProgressBar(int requestId, int show) {
  int running = 0;
  {
    std::lock_guard lock(mMutex);
    for (auto& [id, request] : mRequests)
      if (request->Activity.State == rsRunning) ++running;
  }
  if (running == 1) PostToMainWindow(AppMsg::ProgressBar, requestId, show);
}

void TRequestManager::PostToMainWindow(int message, qint64 w, qint64 l) {
  PostAppMessage(mMainWindow, TAppMessage{message, w, l, {}});
}

void TRequestManager::CancelAllThreads() {
  mThreads->terminateAllThreads();
  ServeLater();  // ends the requests that wait for a connection
}

void TRequestManager::SetRequestMessage(int requestId, const QString& text, int severity) {
  std::lock_guard lock(mMutex);
  if (const auto it = mRequests.find(requestId); it != mRequests.end()) {
    it->second->Activity.Message = text;
    it->second->Activity.Severity = severity;
  }
}

void TRequestManager::AddRequestLogLine(int requestId, const QString& text) {
  std::lock_guard lock(mMutex);
  if (const auto it = mRequests.find(requestId); it != mRequests.end()) it->second->Activity.LogLines << text;
}

void TRequestManager::AddRequestError(int requestId, const QString& text) {
  std::lock_guard lock(mMutex);
  if (const auto it = mRequests.find(requestId); it != mRequests.end()) {
    it->second->Activity.LogLines << text;
    it->second->Activity.ErrorLines << text;
  }
}

void TRequestManager::SetRequestFolderList(int requestId, const QList<QByteArray>& names, char separator) {
  std::lock_guard lock(mMutex);
  if (const auto it = mRequests.find(requestId); it != mRequests.end()) {
    it->second->Data.Lines = names;
    it->second->Data.Separator = separator;
  }
}

void TRequestManager::SetRequestLinesAndUids(int requestId, const QList<QByteArray>& lines, const QList<quint32>& uids) {
  std::lock_guard lock(mMutex);
  if (const auto it = mRequests.find(requestId); it != mRequests.end()) {
    it->second->Data.Lines = lines;
    it->second->Data.UIDs = uids;
  }
}

void TRequestManager::AddStripFigure(int requestId, const TStripFigure& figure) {
  std::lock_guard lock(mMutex);
  if (const auto it = mRequests.find(requestId); it != mRequests.end()) it->second->Data.StripFigures.push_back(figure);
}

void TRequestManager::AddSavedFile(int requestId, const QString& path) {
  std::lock_guard lock(mMutex);
  if (const auto it = mRequests.find(requestId); it != mRequests.end()) it->second->Data.SavedFiles << path;
}

void TRequestManager::SetRequestQuota(int requestId, int kind, qint64 used, qint64 limit) {
  std::lock_guard lock(mMutex);
  if (const auto it = mRequests.find(requestId); it != mRequests.end()) {
    it->second->Data.QuotaKind = kind;
    it->second->Data.QuotaUsed = used;
    it->second->Data.QuotaLimit = limit;
  }
}

void TRequestManager::SetGlobalSearchHits(int requestId, int position, const QList<quint32>& uids, bool failed) {
  {
    std::lock_guard lock(mMutex);
    const auto it = mRequests.find(requestId);
    if (it == mRequests.end()) return;
    std::vector<TGlobalSearchInfo>& searched = it->second->Data.GlobalSearch;
    if (position < 0 || position >= static_cast<int>(searched.size())) return;
    searched[static_cast<size_t>(position)].UIDs += uids;
    searched[static_cast<size_t>(position)].Failed = searched[static_cast<size_t>(position)].Failed || failed;
  }
  // Through the UI thread, where the window's pointer may be read; the window gets its
  // own copy of the UIDs, so closing it mid-search frees nothing the worker uses.
  if (!uids.isEmpty())
    PostAppMessage(mReceiver.get(), TAppMessage{AppMsg::SearchBatch, requestId, position, QVariant::fromValue(uids)});
}

void TRequestManager::SetLargestAttachments(int requestId, std::vector<TAttachmentRow> rows) {
  std::lock_guard lock(mMutex);
  if (const auto it = mRequests.find(requestId); it != mRequests.end()) it->second->Data.LargestAttachments = std::move(rows);
}

void TRequestManager::SetDuplicates(int requestId, std::vector<TDuplicateGroup> groups) {
  std::lock_guard lock(mMutex);
  if (const auto it = mRequests.find(requestId); it != mRequests.end()) it->second->Data.Duplicates = std::move(groups);
}

void TRequestManager::SetGlobalSearchResult(int requestId, std::vector<TGlobalSearchInfo> result) {
  std::lock_guard lock(mMutex);
  if (const auto it = mRequests.find(requestId); it != mRequests.end()) it->second->Data.GlobalSearch = std::move(result);
}

void TRequestManager::SetRequestFetched(int requestId, const QByteArray& bytes) {
  std::lock_guard lock(mMutex);
  if (const auto it = mRequests.find(requestId); it != mRequests.end()) it->second->Data.Fetched = bytes;
}

void TRequestManager::SetConvertedMessages(int requestId, qint64 count) {
  std::lock_guard lock(mMutex);
  if (const auto it = mRequests.find(requestId); it != mRequests.end()) it->second->Data.ConvertedMessages = count;
}

TRequestDataInfo TRequestManager::DataOf(int requestId) {
  std::lock_guard lock(mMutex);
  const auto it = mRequests.find(requestId);
  return it == mRequests.end() ? TRequestDataInfo{} : it->second->Data;
}

TRequestActivityInfo TRequestManager::ActivityOf(int requestId) {
  std::lock_guard lock(mMutex);
  const auto it = mRequests.find(requestId);
  return it == mRequests.end() ? TRequestActivityInfo{} : it->second->Activity;
}
