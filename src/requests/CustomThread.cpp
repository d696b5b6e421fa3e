#include "requests/CustomThread.h"

#include "imap/IMAPConnection.h"
#include "logging/AppLogging.h"
#include "util/HandOff.h"

#include <exception>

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
  } catch (const std::exception& e) {
    Log::Dev.Error(QStringLiteral("Thread %1 failed: %2").arg(ThreadId).arg(QString::fromUtf8(e.what())));
  } catch (...) {
    Log::Dev.Error(QStringLiteral("Thread %1 failed").arg(ThreadId));
  }
  mWorkDone = true;  // the connection is idle from here on; it must not be aborted
  TAppLogging::FlushLog();
  mFinished = true;
  // The last act: the manager may free this object as soon as it handles the message.
  PostAppMessage(mTarget, TAppMessage{OverMessageFor(ThreadType), ThreadId, 0, {}});
}

void TCustomThread::Terminate() {
  mTerminated = true;
  HandOff::WakeWaiters();
  if (mConnection && !mWorkDone) mConnection->Abort();
}

void TCustomThread::WaitForEnd() {
  if (mThread.joinable()) mThread.join();
}
