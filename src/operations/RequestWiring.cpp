/*
 * Builds the contexts that size-check and IMAP worker threads start from, and registers factories
 * with the request manager that build those contexts again each time a thread is made. The
 * factories hold pointers to the settings and the manager, plus a copy of the shared-object
 * pointers, so the settings object and the manager must outlive every registered factory. The
 * password-saved callback copies a changed account back into those same settings.
 */
#include "operations/RequestWiring.h"

#include "archive/ConverterThread.h"
#include "operations/MessageLists.h"
#include "requests/RequestManager.h"
#include "settings/AppSettings.h"

TCheckerContext CheckerContextFor(const TAppSettings& settings, const TSharedObjects& shared,
                                  TRequestManager* requests) {
  TCheckerContext context;
  context.Tree = shared.Tree;
  // TreePublished is only set when message lists exist; without lists it keeps its default.
  if (TMessageLists* lists = shared.Lists)
    context.TreePublished = [lists](int nodeCount, const std::vector<int>& newIndexOf) {
      // An empty index vector only resizes the lists to nodeCount. A non-empty one is handed on
      // with the count, so the lists can follow the new tree.
      if (newIndexOf.empty())
        lists->SetMailboxCount(nodeCount);
      else
        lists->MoveToNewTree(newIndexOf, nodeCount);
    };
  context.Cache = shared.Cache;
  context.Display = shared.Display;
  context.Requests = requests;
  context.MainWindow = shared.MainWindow;
  context.CachingEnabled = settings.MiscSettings.EnableCaching;
  context.TreeSizeFormat = settings.TreeDisplay.SizeFormat;
  // Redrawing during the check needs a window to receive the refreshes, so without one the setting
  // is ignored.
  context.UpdateAsSizeCheck = shared.MainWindow && settings.TreeDisplay.UpdateAsSizeCheck;
  context.Thresholds = settings.Thresholds;
  return context;
}

TWorkerContext WorkerContextFor(const TAppSettings& settings, const TSharedObjects& shared,
                                TRequestManager* requests) {
  TWorkerContext context = WorkerContextFrom(settings);
  context.Tree = shared.Tree;
  context.Lists = shared.Lists;
  context.Cache = shared.Cache;
  context.Display = shared.Display;
  // Backup points at the slot where the index is kept, and that slot is read at each call. A
  // backup index opened after wiring therefore reaches the next worker.
  context.Backup = shared.Backup ? shared.Backup->get() : nullptr;
  context.Requests = requests;
  return context;
}

void WireRequests(TRequestManager& requests, TAppSettings& settings, const TSharedObjects& shared) {
  // Pointers are captured instead of copies, so each factory reads the settings as they are when
  // the thread is made.
  TRequestManager* manager = &requests;
  TAppSettings* current = &settings;
  // `shared` is captured by value: later edits to the caller's struct are not seen, but the
  // objects it points to are.
  requests.Threads().RegisterFactory(ttSizeCheck, [current, shared, manager] {
    return std::make_unique<TCheckerThread>(CheckerContextFor(*current, shared, manager));
  });
  requests.Threads().RegisterFactory(ttIMAPWorker, [current, shared, manager] {
    return std::make_unique<TIMAPWorker>(WorkerContextFor(*current, shared, manager));
  });
  TDisplay* display = shared.Display;
  requests.Threads().RegisterFactory(ttConverter, [manager, display] {
    return std::make_unique<TConverterThread>(manager, display);
  });
  requests.OnPasswordSaved = [current](const TAccountInfo& changed) {
    TAccounts& accounts = current->Accounts;
    // A saved password for an account name that is not in the settings is dropped.
    if (accounts.AccountExists(changed.Name)) CopyAccount(changed, accounts.AccountByName(changed.Name));
  };
}
