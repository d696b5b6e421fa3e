#pragma once

#include "settings/Accounts.h"

#include <QDialog>
#include <QSet>

#include <memory>

class QLabel;
class QListWidget;
class QPushButton;
class TAppMessageReceiver;
class TRequestManager;

/// @short "Folder Subscriptions": every folder of the account with a tick for those it
/// is subscribed to; Apply! subscribes and unsubscribes what the ticks changed.
///
/// Lists through worker requests of its own (all folders, then the subscribed ones),
/// whose over messages come to it as the subscriptions invoker.
class TFFolderSubscriptions : public QDialog {
  Q_OBJECT
 public:
  TFFolderSubscriptions(TRequestManager& requests, const TAccountInfo& account, QWidget* parent = nullptr);
  ~TFFolderSubscriptions() override;

  /// Asks for every folder of the account (then for the subscribed ones).
  void ListFolders();

  [[nodiscard]] QListWidget* Folders() { return mFolders; }
  [[nodiscard]] QPushButton* ApplyButton() { return mApply; }
  [[nodiscard]] QLabel* StatusLine() { return mStatus; }

 private:
  void ListSubscribed();
  void Apply();
  void HandleRequestOver(int requestId, bool ran);
  int Start(int kind, int operation);

  TRequestManager& mRequests;
  TAccountInfo mAccount;
  std::unique_ptr<TAppMessageReceiver> mReceiver;
  QListWidget* mFolders;
  QPushButton* mApply;
  QLabel* mStatus;
  QSet<QString> mSubscribed;  ///< the wire names the server last reported subscribed, lower case
};
