#pragma once

#include "archive/BackupDB.h"
#include "mailboxes/CheckerThread.h"
#include "mailboxes/ICache.h"
#include "mailboxes/MailboxTree.h"
#include "operations/IMAPWorker.h"
#include "operations/MessageLists.h"
#include "requests/RequestFeedback.h"
#include "requests/RequestManager.h"
#include "util/ConsoleDisplay.h"

#include <memory>

class TAppSettings;

/// @short Everything a request needs when there is no window: the console display and
/// feedback, the mailbox tree, the message lists, the folder cache and a request
/// manager that makes size checks and workers.
///
/// Used on the UI thread of a headless run (and by tests and benchmarks); it needs the
/// application object and the hand-off installed. Torn down in order: the request
/// manager (threads, then connections) before the cache and the tree.
class THeadlessRun {
 public:
  THeadlessRun(TAppSettings& settings, const QString& dataDirectory);
  ~THeadlessRun();
  THeadlessRun(const THeadlessRun&) = delete;
  THeadlessRun& operator=(const THeadlessRun&) = delete;

  /// @short How one request ended.
  struct TOutcome {
    int RequestId = -1;
    bool Ran = false;  ///< it got a connection and its thread ran
    TRequestActivityInfo Activity;
    TRequestDataInfo Data;
    /// Ran, and left no message for the user.
    [[nodiscard]] bool Succeeded() const { return Ran && Activity.Message.isEmpty(); }
  };

  /// Runs a size check of the account and waits for its end. cmOneMailbox lists only
  /// `onlyMailbox` (named as the tree shows it): the tree then holds it, its parents and
  /// the account root, or the root alone when there is no such mailbox.
  TOutcome RunCheck(const TAccountInfo& account, int mode, const QString& onlyMailbox = {});
  /// Runs one worker operation on a mailbox of the tree and waits for its end.
  TOutcome RunWorker(const TAccountInfo& account, int kind, int operation, int mailboxIndex);
  /// Runs a prepared request and waits for its end.
  TOutcome Run(std::unique_ptr<TRequest> request);
  /// Invokes the requests in order, all at once, and waits until every one has ended;
  /// their outcomes in the same order.
  std::vector<TOutcome> RunTogether(std::vector<std::unique_ptr<TRequest>> requests);

  TConsoleDisplay Display;
  TConsoleRequestFeedback Feedback;
  TMailboxTree Tree;
  TMessageLists Lists;
  TICache Cache;
  /// The backup index, for the commands that open one; the workers see it once it is set.
  std::unique_ptr<TBackupDB> Backup;

  [[nodiscard]] TRequestManager& Requests() { return *mRequests; }

 private:
  std::unique_ptr<TRequestManager> mRequests;  // declared last: destroyed first
};
