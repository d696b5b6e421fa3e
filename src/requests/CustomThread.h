#pragma once

#include <QObject>

#include <atomic>
#include <memory>
#include <thread>

class TIMAPConnection;
class TRequest;
class TRequestManager;

/// Thread types of managed threads.
enum TThreadType : int { ttNone = 0, ttIMAPWorker = 1, ttSizeCheck = 2, ttConverter = 3 };

/// @short The base of every managed thread: a worker, a size check or a converter.
///
/// Created suspended by the thread manager on the UI thread, given its request's
/// inputs and connection, then resumed. Execute runs on the thread; whatever it
/// throws is caught and fails the request ("Internal error: ..." as its error
/// message), and the thread always posts its over-message as its last act.
/// Terminate only sets a flag (and wakes the thread from hand-offs and socket waits):
/// the thread ends by itself at its next check.
class TCustomThread {
 public:
  explicit TCustomThread(int threadType);
  /// Terminates and joins a thread that was started and has not ended; a thread that
  /// was never started is discarded without running.
  virtual ~TCustomThread();
  TCustomThread(const TCustomThread&) = delete;
  TCustomThread& operator=(const TCustomThread&) = delete;

  int ThreadId = -1;
  const int ThreadType;
  bool Done = false;           ///< counted as finished by the manager (UI thread only)
  bool WasTerminated = false;  ///< the manager asked it to end (UI thread only)
  std::atomic<int> RequestId{-1};

  /// Where the over-message goes (the request manager's receiver).
  void SetMessageTarget(QObject* target) { mTarget = target; }
  /// The manager whose request this thread serves; told when the thread's work fails
  /// with an exception. May stay null (the failure is then only logged).
  void SetRequestManager(TRequestManager* requests) { mRequests = requests; }
  /// The connection the request obtained; the thread drives it until it ends.
  void BindConnection(TIMAPConnection* connection) { mConnection = connection; }
  [[nodiscard]] TIMAPConnection* Connection() const { return mConnection; }
  /// Copies what the thread needs from its request before it is resumed (UI thread).
  virtual void TakeInputs(const TRequest& request);

  /// Starts the thread; only once.
  void Resume();
  /// Asks the thread to end: sets the flag, wakes its hand-off and socket waits.
  void Terminate();
  [[nodiscard]] bool Terminated() const { return mTerminated.load(); }
  /// The flag itself, for waits that must end when the thread is told to stop.
  [[nodiscard]] const std::atomic<bool>* TerminatedFlag() const { return &mTerminated; }
  [[nodiscard]] bool Started() const { return mThread.joinable(); }
  [[nodiscard]] bool Finished() const { return mFinished.load(); }
  /// Blocks until the thread has ended (or returns at once when it never started).
  void WaitForEnd();

 protected:
  /// The thread's work. Poll Terminated() between steps.
  virtual void Execute() = 0;
  /// Shows the user why the thread's work broke off (it ended in an exception). Runs
  /// on the thread, after the request got its error message; the default shows
  /// nothing, since the request manager reports a failed request's message itself.
  virtual void ShowFailure(const QString& /*text*/) {}

 private:
  void Run();
  void Fail(const QString& what);

  QObject* mTarget = nullptr;
  TRequestManager* mRequests = nullptr;
  TIMAPConnection* mConnection = nullptr;
  std::atomic<bool> mTerminated{false};
  std::atomic<bool> mWorkDone{false};
  std::atomic<bool> mFinished{false};
  std::thread mThread;
};

/// The message a thread of that type posts when it ends: 0x401, 0x403 or 0x404.
[[nodiscard]] int OverMessageFor(int threadType);
