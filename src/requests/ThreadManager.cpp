/*
 * Owns the worker threads of the requests: createThread builds one through the factory registered
 * for its type, gives it an id and counts it as running in mRunning, and the id-based calls find
 * it by a linear search and then act on its position. Marking done, terminating and removing all
 * pass through _markThreadDone, which lowers the running count at most once per thread, so
 * anyThreadRunning and RunningCount hold however the calls are combined. Removing a thread erases
 * and frees it, and the destructor removes every thread still listed.
 */
#include "requests/ThreadManager.h"

#include "logging/AppLogging.h"

TThreadManager::TThreadManager(QObject* messageTarget, TRequestManager* requests)
    : mTarget(messageTarget), mRequests(requests) {
  mThreads.reserve(15);
}

TThreadManager::~TThreadManager() {
  Log::Dev.Trace(QStringLiteral("TThreadManager.Destroy"));
  Log::Dev.Trace(QStringLiteral("Have %1 threads to free").arg(mThreads.size()));
  // Walking from the last position down keeps each remaining position valid, because _removeThread
  // erases from the vector and shifts only the entries after the one it removes.
  for (int position = static_cast<int>(mThreads.size()) - 1; position >= 0; --position) {
    Log::Dev.Trace(QStringLiteral("Freeing thread %1").arg(position));
    _removeThread(position);
  }
  Log::Dev.Trace(QStringLiteral("TThreadManager.Destroy - Individual threads freed"));
}

void TThreadManager::RegisterFactory(int threadType, TFactory factory) {
  // A second registration for the same type replaces the first.
  mFactories[threadType] = std::move(factory);
}

TCustomThread* TThreadManager::createThread(int threadType) {
  const auto factory = mFactories.find(threadType);
  // A type outside the range is refused before it can index mRunning; a type in range with no
  // registered factory is refused too.
  if (threadType < ttIMAPWorker || threadType > ttConverter || factory == mFactories.end()) {
    Log::Dev.Error(QStringLiteral("Unknown thread type"));
    return nullptr;
  }
  std::unique_ptr<TCustomThread> thread = factory->second();
  // Ids start at 1 and only grow, so no two threads of one manager get the same id.
  thread->ThreadId = ++mLastId;
  thread->SetMessageTarget(mTarget);
  thread->SetRequestManager(mRequests);
  // The count drops again only through _markThreadDone.
  ++mRunning[threadType];
  mThreads.push_back(std::move(thread));
  return mThreads.back().get();
}

int TThreadManager::findThreadIndex(int threadId) const {
  for (size_t i = 0; i < mThreads.size(); ++i)
    if (mThreads[i]->ThreadId == threadId) return static_cast<int>(i);
  const QString text = QStringLiteral("Thread (ID=%1) was not found. OK on request shutdown.").arg(threadId);
  Log::Dev.Debug(text);
  TAppLogging::FlushLog();
  // markThreadDone, terminateThread and removeThread catch this and only log kMissing;
  // getThreadInfo lets it reach its caller. The log is flushed before the throw.
  throw EThreadNotFound(text);
}

namespace {
const QString kMissing =
    QStringLiteral("Can't find a thread that is supposed to exist. This is OK if the thread was a login thread.");
}

void TThreadManager::markThreadDone(int threadId) {
  Log::Dev.Trace(QStringLiteral("Marking thread id=%1 as done").arg(threadId));
  try {
    _markThreadDone(findThreadIndex(threadId));
  } catch (const EThreadNotFound&) {
    Log::Dev.Debug(kMissing);
  }
}

void TThreadManager::terminateThread(int threadId) {
  Log::Dev.Trace(QStringLiteral("terminateThread %1").arg(threadId));
  try {
    _terminateThread(findThreadIndex(threadId));
  } catch (const EThreadNotFound&) {
    Log::Dev.Debug(kMissing);
  }
}

void TThreadManager::removeThread(int threadId) {
  Log::Dev.Trace(QStringLiteral("Removing thread %1").arg(threadId));
  try {
    _removeThread(findThreadIndex(threadId));
  } catch (const EThreadNotFound&) {
    Log::Dev.Debug(kMissing);
  }
}

void TThreadManager::terminateAllThreads() {
  Log::Dev.Trace(QStringLiteral("terminating all threads"));
  // Nothing is removed: every thread stays listed, and a thread already done is terminated again
  // and marked WasTerminated but not counted down twice.
  for (int position = 0; position < static_cast<int>(mThreads.size()); ++position) _terminateThread(position);
  Log::Dev.Trace(QStringLiteral("threads terminated"));
}

TThreadInfo TThreadManager::getThreadInfo(int threadId) const {
  const TCustomThread& thread = *mThreads[static_cast<size_t>(findThreadIndex(threadId))];
  return {thread.ThreadId, thread.ThreadType, thread.Done, thread.WasTerminated, thread.RequestId};
}

bool TThreadManager::anyThreadRunning() const {
  return mRunning[ttIMAPWorker] > 0 || mRunning[ttSizeCheck] > 0 || mRunning[ttConverter] > 0;
}

int TThreadManager::RunningCount(int threadType) const {
  return threadType >= ttIMAPWorker && threadType <= ttConverter ? mRunning[threadType] : 0;
}

void TThreadManager::_markThreadDone(int position) {
  Log::Dev.Trace(QStringLiteral("_Marking done - index: %1").arg(position));
  TCustomThread& thread = *mThreads[static_cast<size_t>(position)];
  // Returning early for a thread already done keeps the running count from dropping twice, as when
  // _removeThread marks a thread done and its _terminateThread call then marks it again.
  if (thread.Done) return;
  thread.Done = true;
  if (thread.ThreadType >= ttIMAPWorker && thread.ThreadType <= ttConverter) --mRunning[thread.ThreadType];
}

void TThreadManager::_terminateThread(int position) {
  Log::Dev.Trace(QStringLiteral("_terminateThread"));
  TCustomThread& thread = *mThreads[static_cast<size_t>(position)];
  thread.Terminate();
  thread.WasTerminated = true;
  _markThreadDone(position);
}

void TThreadManager::_removeThread(int position) {
  TCustomThread& thread = *mThreads[static_cast<size_t>(position)];
  if (!thread.Done) {
    Log::Dev.Warn(QStringLiteral("_removeThread forcing thread termination"));
    _markThreadDone(position);
    _terminateThread(position);
  } else if (thread.ThreadType == ttConverter) {
    thread.WaitForEnd();  // a converter finishes the file it writes
  } else {
    thread.Terminate();
  }
  // Freeing joins a running thread; its waits end on the flag set above.
  mThreads.erase(mThreads.begin() + position);
  Log::Dev.Trace(QStringLiteral("Thread at [%1] removed").arg(position));
}
