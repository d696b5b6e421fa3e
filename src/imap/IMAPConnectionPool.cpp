/*
 * Lends the program's IMAP connections to requests from one mutex-guarded map keyed by a rising
 * id. GetConnection hands out a free, logged-in connection of the same account at once, or creates
 * one and starts its login. Either way the answer reaches the context's target as a login-over
 * message, so the caller only learns whether something was started. A connection stays in use from
 * lending until ReturnConnection or ReleaseAccount clears it, and GetConnectionById finds it again
 * by id.
 */
#include "imap/IMAPConnectionPool.h"

#include "logging/AppLogging.h"
#include "util/HandOff.h"

TIMAPConnectionPool::TIMAPConnectionPool(const TConnectionContext& context) : mContext(context) {}

TIMAPConnectionPool::~TIMAPConnectionPool() {
  // The table is swapped out under the lock and freed after it, so no logout probe or login join
  // runs while the mutex is held.
  std::map<int, std::unique_ptr<TIMAPConnection>> connections;
  {
    std::lock_guard lock(mMutex);
    connections.swap(mConnections);
  }
  connections.clear();  // each logs out (one-second probe) and joins its login
}

bool TIMAPConnectionPool::GetConnection(TAccountInfo& account, int requestId) {
  Log::Dev.Trace(QStringLiteral("Getting connection"));
  TIMAPConnection* created = nullptr;
  {
    std::lock_guard lock(mMutex);
    int lent = 0;  // of the account, logging in or serving a request
    for (auto& [id, connection] : mConnections) {
      if (!AccountsEqual(&account, &connection->Account())) continue;
      Log::Dev.Trace(QStringLiteral("Connection for account found. Checking if busy..."));
      // A connection that is not logged in is never lent, but if it is in use (still logging in
      // for a request) it counts toward the account's limit below.
      if (!connection->LoggedIn()) {
        Log::Dev.Debug(QStringLiteral("Connection %1 exists but is not logged in; skipped").arg(id));
      } else if (!connection->InUse()) {
        Log::Dev.Info(QStringLiteral("Will use existing connection"));
        Log::Dev.Trace(QStringLiteral("Reusing free connection"));
        connection->SetInUse(true);
        connection->SetRequestId(requestId);
        const TLoginInfo info{requestId, id, loginReused};
        PostAppMessage(mContext.LoginTarget,
                       TAppMessage{AppMsg::LoginOver, requestId, loginReused, QVariant::fromValue(info)});
        return true;
      }
      if (connection->InUse()) ++lent;
      Log::Dev.Trace(QStringLiteral("Connection busy. Continuing search."));
    }
    // With the limit at 4, three lent connections and no free one let a request create a fourth;
    // four lent make it wait.
    if (lent >= kConnectionsPerAccount) {
      Log::Dev.Info(QStringLiteral("All %1 connections of the account are in use; request %2 waits for one")
                        .arg(lent).arg(requestId));
      return false;
    }
    Log::Dev.Info(QStringLiteral("Suitable connection not found. Creating a new IMAP connection"));
    // Pre-increment makes the first id 1, and ids are never reused during the pool's life.
    auto connection = std::make_unique<TIMAPConnection>(++mLastId, mContext);
    connection->SetInUse(true);
    connection->SetRequestId(requestId);
    created = connection.get();
    mConnections.emplace(mLastId, std::move(connection));
  }
  // Outside the lock: the login may ask for a password in a modal dialog.
  created->Reconnect(account, true);
  return true;
}

TIMAPConnection& TIMAPConnectionPool::GetConnectionById(int connectionId, int requestId) {
  std::lock_guard lock(mMutex);
  const auto it = mConnections.find(connectionId);
  if (it == mConnections.end())
    throw EConnectionPoolException(QStringLiteral("Can't find connection with id=%1").arg(connectionId));
  it->second->SetRequestId(requestId);
  return *it->second;
}

void TIMAPConnectionPool::ReturnConnection(int connectionId) {
  Log::Dev.Trace(QStringLiteral("Returning connection id=%1").arg(connectionId));
  {
    std::lock_guard lock(mMutex);
    const auto it = mConnections.find(connectionId);
    if (it == mConnections.end())
      Log::Dev.Error(QStringLiteral("Failed to return IMAP connection!"));
    else
      it->second->SetInUse(false);
  }
  Log::Dev.Trace(QStringLiteral("Connection returned"));
}

bool TIMAPConnectionPool::IsAccountBusy(const TAccountInfo& account) {
  std::lock_guard lock(mMutex);
  bool busy = false;
  for (auto& [id, connection] : mConnections)
    if (AccountsEqual(&account, &connection->Account()) && connection->InUse()) busy = true;
  return busy;
}

void TIMAPConnectionPool::ReleaseAccount(const TAccountInfo& account) {
  std::lock_guard lock(mMutex);
  // Only the flag is cleared, with no IMAP commands and no logout, so the connections stay logged
  // in for reuse.
  for (auto& [id, connection] : mConnections)
    if (AccountsEqual(&account, &connection->Account())) connection->SetInUse(false);
}

void TIMAPConnectionPool::AbortAll() {
  std::lock_guard lock(mMutex);
  for (auto& [id, connection] : mConnections) connection->Abort();
}

int TIMAPConnectionPool::ConnectionCount() {
  std::lock_guard lock(mMutex);
  return static_cast<int>(mConnections.size());
}
