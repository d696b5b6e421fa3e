#pragma once

#include "requests/CustomThread.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

/// @short Raised when a thread id is not in the manager's list.
class EThreadNotFound : public std::runtime_error {
 public:
  explicit EThreadNotFound(const QString& text) : std::runtime_error(text.toStdString()) {}
};

/// @short What the manager knows of one thread.
struct TThreadInfo {
  int ThreadId = -1;
  int ThreadType = ttNone;
  bool Done = false;
  bool WasTerminated = false;
  int RequestId = -1;
};

/// @short Creates the managed threads, numbers and counts them, terminates and frees them.
///
/// Used on the UI thread only. Each thread type's class is registered as a factory
/// by the subsystem that provides it.
class TThreadManager {
 public:
  using TFactory = std::function<std::unique_ptr<TCustomThread>()>;

  /// `messageTarget` receives the threads' over-messages; `requests` (may be null) is
  /// told of a thread whose work failed with an exception.
  explicit TThreadManager(QObject* messageTarget, TRequestManager* requests = nullptr);
  ~TThreadManager();  ///< removes every thread, last first
  TThreadManager(const TThreadManager&) = delete;
  TThreadManager& operator=(const TThreadManager&) = delete;

  void RegisterFactory(int threadType, TFactory factory);

  /// A new suspended thread of that type, counted as running; nullptr for an unknown type.
  TCustomThread* createThread(int threadType);
  void markThreadDone(int threadId);
  void terminateThread(int threadId);
  void removeThread(int threadId);
  void terminateAllThreads();
  /// Throws EThreadNotFound.
  [[nodiscard]] TThreadInfo getThreadInfo(int threadId) const;
  [[nodiscard]] bool anyThreadRunning() const;
  [[nodiscard]] int RunningCount(int threadType) const;
  [[nodiscard]] int ThreadCount() const { return static_cast<int>(mThreads.size()); }

 private:
  [[nodiscard]] int findThreadIndex(int threadId) const;  // throws EThreadNotFound
  void _markThreadDone(int position);
  void _terminateThread(int position);
  void _removeThread(int position);

  QObject* mTarget;
  TRequestManager* mRequests;
  std::map<int, TFactory> mFactories;
  std::vector<std::unique_ptr<TCustomThread>> mThreads;
  int mLastId = 0;
  int mRunning[4] = {0, 0, 0, 0};
};
