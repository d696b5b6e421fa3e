#pragma once

#include <QEvent>
#include <QObject>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

/// Application message numbers posted between threads and windows.
namespace AppMsg {
constexpr int WorkerOver = 0x401;         ///< to the request manager; w = thread id
constexpr int SizeCheckOver = 0x403;      ///< to the request manager; w = thread id
constexpr int ConverterOver = 0x404;      ///< to the request manager; w = thread id
constexpr int RefreshTree = 0x406;        ///< to the main window; w = thread id
constexpr int Progress = 0x407;           ///< w = request id, l = 0..100
constexpr int ProgressBar = 0x408;        ///< w = request id, l = 1 show, else hide
constexpr int LoginOver = 0x409;          ///< to the request manager; payload = login outcome
constexpr int RequestOver = 0x40A;        ///< to the invoker; w = request id, l = 1 ran / 0 no connection
constexpr int ShowQuota = 0x40B;          ///< to the main window; w = request id
constexpr int MailboxSetChanged = 0x40C;  ///< to the main window
constexpr int SearchBatch = 0x40D;        ///< to the global search window; w = request id, l = position, payload = UIDs
constexpr int SearchOver = 0x40E;         ///< to the global search window; w = request id
}  // namespace AppMsg

/// @short One numbered message with its two parameters and an optional value payload.
///
/// The payload carries values, never pointers to records another thread may free.
struct TAppMessage {
  int Message = 0;
  qint64 WParam = 0;
  qint64 LParam = 0;
  QVariant Payload;
};

/// @short The QEvent that carries a TAppMessage; one event type for all numbers, so
/// messages to one thread keep their posting order.
class TAppMessageEvent : public QEvent {
 public:
  explicit TAppMessageEvent(TAppMessage message);
  [[nodiscard]] static QEvent::Type EventType();
  [[nodiscard]] const TAppMessage& Message() const { return mMessage; }

 private:
  TAppMessage mMessage;
};

/// Posts a message to `target` (which must outlive every poster); never blocks.
void PostAppMessage(QObject* target, const TAppMessage& message);

/// @short A QObject that passes every application message it receives to a handler.
class TAppMessageReceiver : public QObject {
  Q_OBJECT
 public:
  using THandler = std::function<void(const TAppMessage&)>;
  explicit TAppMessageReceiver(THandler handler, QObject* parent = nullptr);
  bool event(QEvent* e) override;

 private:
  THandler mHandler;
};

/// @short The synchronous hand-off from worker threads to the UI thread.
///
/// Run blocks the calling thread until the UI thread has run the operation. It never
/// deadlocks against a UI thread that waits for the caller: the wait also ends when
/// the caller's terminated flag is set (followed by WakeWaiters) or when shutdown has
/// begun. An operation that was abandoned before it started never runs; one that was
/// already running finishes on the UI thread, so it must own what it uses (capture by
/// value).
namespace HandOff {

/// Creates the dispatcher on the calling thread, which must be the application's thread.
void Install();
/// Runs `op` on the UI thread and waits. Returns true when it ran to its end.
/// Called on the UI thread (or with no application object), it runs `op` directly.
bool Run(std::function<void()> op, const std::atomic<bool>* terminated = nullptr);
/// Like Run, returning the operation's result, or nullopt when the wait was given up.
template <class R>
std::optional<R> Call(std::function<R()> op, const std::atomic<bool>* terminated = nullptr) {
  auto result = std::make_shared<std::optional<R>>();
  if (!Run([result, op = std::move(op)] { *result = op(); }, terminated)) return std::nullopt;
  return *result;
}
/// Releases every waiting caller and makes later hand-offs return false at once.
void BeginShutdown();
[[nodiscard]] bool ShuttingDown();
/// Wakes waiting callers so they look at their terminated flag again.
void WakeWaiters();
/// Undoes BeginShutdown (for tests that run several lifetimes in one process).
void ResetForTests();

}  // namespace HandOff
