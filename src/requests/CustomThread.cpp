#include "requests/CustomThread.h"

#include "imap/IMAPConnection.h"
#include "logging/AppLogging.h"
#include "requests/RequestManager.h"
#include "util/HandOff.h"

#include <exception>
#include <new>

int OverMessageFor(int threadType) {
  switch (threadType) {
    case ttIMAPWorker: return AppMsg::WorkerOver;
    case ttSizeCheck: return AppMsg::SizeCheckOver;
    case ttConverter: return AppMsg::ConverterOver;
    default: return 0;
  }
}

TCustomThread::TCustomThread(int threadType) : ThreadType(threadType) {}

TCustomThread::~TCustomThread() {
  if (mThread.joinable()) {
    Terminate();
    mThread.join();
  }
}

void TCustomThread::TakeInputs(const TRequest&) {}

void TCustomThread::Resume() {
  if (mThread.joinable()) return;
  mThread = std::thread([this] { Run(); });
}

void TCustomThread::Run() {
  try {
    Execute();
  } catch (const std::bad_alloc&) {
    Fail(QStringLiteral("out of memory"));
  } catch (const std::exception& e) {
    Fail(QString::fromUtf8(e.what()));
  } catch (...) {
    Fail(QStringLiteral("unknown exception"));
  }
  mWorkDone = true;  // the connection is idle from here on; it must not be aborted
  TAppLogging::FlushLog();
  mFinished = true;
  // The last act: the manager may free this object as soon as it handles the message.
  PostAppMessage(mTarget, TAppMessage{OverMessageFor(ThreadType), ThreadId, 0, {}});
}

void TCustomThread::Fail(const QString& what) {
  Log::Dev.Error(QStringLiteral("Thread %1 failed: %2").arg(ThreadId).arg(what));
  // Whatever the work left behind is partial: the request must not end as a success.
  // The error line also marks the request as ended with errors in the activity window.
  const QString text = QStringLiteral("Internal error: ") + what;
  if (mRequests && RequestId >= 0) {
    mRequests->AddRequestError(RequestId, text);
    mRequests->SetRequestMessage(RequestId, text, svError);
  }
  try {
    if (!Terminated()) ShowFailure(text);
  } catch (...) {
    Log::Dev.Error(QStringLiteral("Thread %1 could not show its failure").arg(ThreadId));
  }
}

void TCustomThread::Terminate() {
  mTerminated = true;
  HandOff::WakeWaiters();
  if (mConnection && !mWorkDone) mConnection->Abort();
}

void TCustomThread::WaitForEnd() {
  if (mThread.joinable()) mThread.join();
}
