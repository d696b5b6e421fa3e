#include "util/HandOff.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>

TAppMessageEvent::TAppMessageEvent(TAppMessage message)
    : QEvent(EventType()), mMessage(std::move(message)) {}

QEvent::Type TAppMessageEvent::EventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void PostAppMessage(QObject* target, const TAppMessage& message) {
  if (target) QCoreApplication::postEvent(target, new TAppMessageEvent(message));
}

TAppMessageReceiver::TAppMessageReceiver(THandler handler, QObject* parent)
    : QObject(parent), mHandler(std::move(handler)) {}

bool TAppMessageReceiver::event(QEvent* e) {
  if (e->type() != TAppMessageEvent::EventType()) return QObject::event(e);
  if (mHandler) mHandler(static_cast<TAppMessageEvent*>(e)->Message());
  return true;
}

namespace HandOff {
namespace {

enum class TPhase { Pending, Running, Done, Abandoned };

struct TCall {
  std::function<void()> Op;
  TPhase Phase = TPhase::Pending;
  bool Failed = false;
};

// One lock and one condition for all hand-offs: waking is rare (terminate,
// shutdown) and a broadcast keeps the bookkeeping trivial.
std::mutex gMutex;
std::condition_variable gWake;
std::atomic<bool> gShuttingDown{false};

class TCallEvent : public QEvent {
 public:
  explicit TCallEvent(std::shared_ptr<TCall> call) : QEvent(Type()), Call(std::move(call)) {}
  static QEvent::Type Type() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  std::shared_ptr<TCall> Call;
};

class TDispatcher : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != TCallEvent::Type()) return QObject::event(e);
    const std::shared_ptr<TCall> call = static_cast<TCallEvent*>(e)->Call;
    {
      std::lock_guard lock(gMutex);
      if (call->Phase == TPhase::Abandoned) return true;
      call->Phase = TPhase::Running;
    }
    bool failed = false;
    try {
      call->Op();
    } catch (...) {
      failed = true;
    }
    {
      std::lock_guard lock(gMutex);
      call->Failed = failed;
      call->Phase = TPhase::Done;
    }
    gWake.notify_all();
    return true;
  }
};

TDispatcher* gDispatcher = nullptr;

}  // namespace

void Install() {
  if (gDispatcher) return;
  gDispatcher = new TDispatcher;
  // Lives as long as the application object and is freed with it.
  if (QCoreApplication::instance()) {
    gDispatcher->moveToThread(QCoreApplication::instance()->thread());
    QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] { gDispatcher = nullptr; });
    gDispatcher->setParent(QCoreApplication::instance());
  }
}

bool Run(std::function<void()> op, const std::atomic<bool>* terminated) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) {
    op();
    return true;
  }
  // Without a dispatcher nothing would ever run the call: refuse rather than hang.
  if (gShuttingDown || !gDispatcher) return false;

  auto call = std::make_shared<TCall>();
  call->Op = std::move(op);
  QCoreApplication::postEvent(gDispatcher, new TCallEvent(call));

  std::unique_lock lock(gMutex);
  while (call->Phase != TPhase::Done) {
    if (gShuttingDown || (terminated && terminated->load())) {
      // A call that has not started never will; one that runs finishes on its own
      // and only touches the shared record.
      if (call->Phase == TPhase::Pending) call->Phase = TPhase::Abandoned;
      return false;
    }
    // The timeout is a safety net for a terminate that forgot WakeWaiters.
    gWake.wait_for(lock, std::chrono::milliseconds(100));
  }
  return !call->Failed;
}

void BeginShutdown() {
  gShuttingDown = true;
  WakeWaiters();
}

bool ShuttingDown() { return gShuttingDown; }

void WakeWaiters() {
  { std::lock_guard lock(gMutex); }
  gWake.notify_all();
}

void ResetForTests() { gShuttingDown = false; }

}  // namespace HandOff
