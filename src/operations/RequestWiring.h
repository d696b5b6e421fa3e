#pragma once

#include "mailboxes/CheckerThread.h"
#include "operations/IMAPWorker.h"

#include <memory>

class QObject;
class TAppSettings;
class TBackupDB;
class TDisplay;
class TICache;
class TMailboxTree;
class TMessageLists;
class TRequestManager;

/// @short The objects the size checks and workers of one window (or one headless run)
/// share. Owned by the caller; they must outlive the request manager's threads.
struct TSharedObjects {
  TMailboxTree* Tree = nullptr;
  TMessageLists* Lists = nullptr;
  TICache* Cache = nullptr;
  TDisplay* Display = nullptr;
  /// The main window's receiver of tree refreshes; null without a window, when the size
  /// check has nothing to redraw while it runs.
  QObject* MainWindow = nullptr;
  /// Where the backup index is kept once it is open (read when each worker is made).
  const std::unique_ptr<TBackupDB>* Backup = nullptr;
};

/// The size check's context: the shared objects and the settings as they are now.
[[nodiscard]] TCheckerContext CheckerContextFor(const TAppSettings& settings, const TSharedObjects& shared,
                                                TRequestManager* requests);
/// The worker's context: the shared objects and the settings as they are now.
[[nodiscard]] TWorkerContext WorkerContextFor(const TAppSettings& settings, const TSharedObjects& shared,
                                              TRequestManager* requests);

/// Registers the size check, the worker and the converter with the request manager, their contexts
/// read from `settings` each time a thread is made (a setting changed between requests
/// applies to the next one), and keeps a password a login saved in `settings`.
void WireRequests(TRequestManager& requests, TAppSettings& settings, const TSharedObjects& shared);
