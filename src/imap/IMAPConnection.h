#pragma once

#include "imap/imapsend.h"
#include "settings/Accounts.h"
#include "settings/Keyring.h"

#include <QMetaType>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class TDisplay;

/// Login outcome codes, as the request manager receives them.
enum TLoginOutcome : int {
  loginCannotConnect = 0,     ///< no conversation: unresolved, refused, TLS failure, no greeting
  loginRefused = 1,           ///< the server refused the login (or is no IMAP4rev1 server)
  loginDone = 2,              ///< logged in
  loginCancelled = 3,         ///< the password prompt was cancelled: nothing was sent or kept
  loginForRunningThread = 4,  ///< any outcome of a login a running worker made for itself
  loginReused = 5,            ///< the connection was alive and logged in already
  loginNoPassword = 6         ///< the keyring did not answer and nobody could be asked; the reason says so
};

/// @short The outcome of getting a connection for a request, carried by value in the
/// login-over message, so nobody reads a record another thread may free.
struct TLoginInfo {
  int RequestId = -1;
  int ConnectionId = -1;
  int Outcome = -1;
  /// Why a login failed, when the program knows more than the outcome code says (the
  /// server refuses LOGIN without TLS, the TLS handshake failed, the prompt was
  /// cancelled); empty otherwise. Braces, so the three-value form stays complete.
  QString Reason{};
};
Q_DECLARE_METATYPE(TLoginInfo)

/// @short The end of a login, which a waiter can wait for with a time limit.
class TLoginWait {
 public:
  /// True when the login ended within `ms`.
  bool WaitFor(int ms);
  [[nodiscard]] bool IsDone();
  void Signal();

 private:
  std::mutex mMutex;
  std::condition_variable mDone;
  bool mIsDone = false;
};
using TLoginHandle = std::shared_ptr<TLoginWait>;

/// @short What every connection needs from the program around it.
struct TConnectionContext {
  QObject* LoginTarget = nullptr;    ///< receives the login-over message (request manager)
  TAccounts* Accounts = nullptr;     ///< the passwords typed during this run
  TDisplay* Display = nullptr;       ///< password prompt and busy indicators (UI thread)
  int TimeoutMs = 5000;              ///< ServerTimeout, in milliseconds
};

/// @short One reusable IMAP connection bound to one account, logging in on a thread of its own.
///
/// Created and lent by the connection pool on the UI thread; driven by one thread at
/// a time: its login thread during a login, then the thread of the request it serves.
/// A login thread is always joined before the channel is replaced or freed.
class TIMAPConnection {
 public:
  TIMAPConnection(int id, const TConnectionContext& context);
  ~TIMAPConnection();  ///< stops a running login, logs out, joins
  TIMAPConnection(const TIMAPConnection&) = delete;
  TIMAPConnection& operator=(const TIMAPConnection&) = delete;

  [[nodiscard]] int Id() const { return mId; }
  /// The command channel; only for the thread that drives the connection.
  [[nodiscard]] TIMAPSend& Channel() { return *mChannel; }
  /// The connection's own copy of its account.
  [[nodiscard]] const TAccountInfo& Account() const { return mAccount; }
  [[nodiscard]] bool LoggedIn() const { return mLoggedIn; }
  [[nodiscard]] bool InUse() const { return mInUse; }
  void SetInUse(bool inUse) { mInUse = inUse; }
  /// The request the connection serves; login outcomes name it.
  void SetRequestId(int requestId) { mRequestId = requestId; }
  [[nodiscard]] int RequestId() const { return mRequestId; }
  [[nodiscard]] bool LoginRunning();

  /// Makes sure the connection is logged in to `account`: reports loginReused when it
  /// is alive and logged in to the same account (no handle), otherwise starts a login
  /// and returns its handle. A password typed and saved during the login is written
  /// back into `account`. `terminated` ends waits for the UI thread early.
  TLoginHandle Reconnect(TAccountInfo& account, bool reportOutcome,
                         const std::atomic<bool>* terminated = nullptr);
  /// Reconnect with the connection's own account (a worker logging in again).
  TLoginHandle Relogin(bool reportOutcome, const std::atomic<bool>* terminated = nullptr);
  /// Logs out when alive; always leaves the connection not logged in.
  void Logout();
  /// The liveness probe: NOOP with a one-second timeout.
  [[nodiscard]] bool amIConnected();
  /// How long amIConnected waits for the NOOP's answer.
  static constexpr int kProbeTimeoutMs = 1000;
  /// Wakes whatever thread is blocked on the connection's socket and marks the
  /// connection not logged in, so it is not lent again; any thread may call it.
  void Abort();

 private:
  void RecreateSocket();
  TLoginHandle Login(const std::atomic<bool>* terminated);
  /// The password to send: the saved one from the settings, else from the keyring, else
  /// the one typed during this run, else asking the user. nullopt when the user cancelled
  /// the prompt or it could not be shown (mNoPasswordReason set when the keyring failed).
  std::optional<QByteArray> PasswordForLogin(const std::atomic<bool>* terminated);
  /// Why a login had no password after the keyring failed: names the account and the way out.
  [[nodiscard]] static QString NoPasswordText(const QString& account, TKeyringStatus status);
  void ReportLoginOutcome(int code, const QString& reason = {});
  void JoinLoginThread();

  const int mId;
  const TConnectionContext mContext;
  TAccountInfo mAccount;
  std::unique_ptr<TIMAPSend> mChannel;
  std::mutex mChannelMutex;  // guards the pointer against Abort from other threads
  std::atomic<bool> mLoggedIn{false};
  std::atomic<bool> mInUse{false};
  std::atomic<bool> mReportOutcome{true};
  std::atomic<int> mRequestId{-1};
  std::thread mLoginThread;
  TLoginHandle mLoginWait;
  QString mNoPasswordReason;  // set by PasswordForLogin, read by Login, same thread
};
