#pragma once

#include "imap/IMAPConnection.h"

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

/// @short Raised when a connection is asked for by an id the pool does not hold.
class EConnectionPoolException : public std::runtime_error {
 public:
  explicit EConnectionPoolException(const QString& text) : std::runtime_error(text.toStdString()) {}
};

/// How many connections of one account may be lent at once. Servers limit the
/// connections a user holds at the same time and refuse the login beyond the limit; a
/// request that finds all of them lent waits until one comes back.
inline constexpr int kConnectionsPerAccount = 4;

/// @short Keeps every IMAP connection of the run and lends them to requests.
///
/// A request for an account reuses a free connection logged in to that account, or
/// gets a new one that logs in, as long as fewer than kConnectionsPerAccount of the
/// account's connections are lent. The answer always arrives later, as the login-over
/// message to the context's target. Used on the UI thread; connections are logged
/// out and freed when the pool is destroyed.
class TIMAPConnectionPool {
 public:
  explicit TIMAPConnectionPool(const TConnectionContext& context);
  ~TIMAPConnectionPool();
  TIMAPConnectionPool(const TIMAPConnectionPool&) = delete;
  TIMAPConnectionPool& operator=(const TIMAPConnectionPool&) = delete;

  /// Finds or creates a connection for request `requestId` and returns true; the
  /// login-over message follows. A password typed and saved during a new login is
  /// written back into `account`. Returns false, having started nothing, when
  /// kConnectionsPerAccount connections of the account are lent: the caller asks again
  /// once one of them is returned.
  [[nodiscard]] bool GetConnection(TAccountInfo& account, int requestId);
  /// The connection of that id, now serving `requestId`. Throws EConnectionPoolException.
  TIMAPConnection& GetConnectionById(int connectionId, int requestId);
  /// The connection is free again.
  void ReturnConnection(int connectionId);
  /// True when a connection of that account is lent to a request.
  [[nodiscard]] bool IsAccountBusy(const TAccountInfo& account);
  /// Every connection of that account is free again (logout without IMAP commands).
  void ReleaseAccount(const TAccountInfo& account);
  /// Wakes every thread blocked on a connection's socket (cancel, shutdown).
  void AbortAll();

  [[nodiscard]] int ConnectionCount();

 private:
  const TConnectionContext mContext;
  std::mutex mMutex;  // guards the table; never held across a login or a dialog
  std::map<int, std::unique_ptr<TIMAPConnection>> mConnections;
  int mLastId = 0;
};
