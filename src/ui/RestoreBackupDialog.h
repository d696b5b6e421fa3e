#pragma once

#include "archive/BackupDB.h"
#include "requests/Request.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

/// @short "Restore Backup": which account's backup, into which account, and which of its
/// folders, each under the name it gets on the server.
///
/// Filled from the backup index by InitRestore before it is shown. The "New Remote
/// Name" column shows only while the destination is another account.
class TFRestoreBackupDlg : public QDialog {
  Q_OBJECT
 public:
  /// `accounts` are the configured accounts in the selector's order; `selected` the
  /// one the main window shows.
  TFRestoreBackupDlg(TBackupDB& index, QStringList accounts, QString selected, QWidget* parent = nullptr);

  /// Fills the dialog for the backup of `accountName` (or the first backed-up account);
  /// false when the index holds no backup at all.
  [[nodiscard]] bool InitRestore(const QString& accountName);
  [[nodiscard]] QString GetSourceAccountName() const;
  [[nodiscard]] QString GetDestAccountName() const;
  /// The ticked folders in row order.
  [[nodiscard]] std::vector<TRestoreFolder> GetRestoreFolders() const;

  /// Asks for a folder's new name (title, prompt, current text); nullopt on Cancel.
  /// An input box unless replaced (tests answer without one).
  std::function<std::optional<QString>(const QString&, const QString&, const QString&)> AskName;

  [[nodiscard]] QComboBox* SourceBox() { return mSource; }
  [[nodiscard]] QComboBox* DestinationBox() { return mDestination; }
  [[nodiscard]] QTreeWidget* FolderList() { return mFolders; }
  /// "Change New Remote Folder Name" on a row.
  void ChangeDestFolder(QTreeWidgetItem* row);
  /// The Restore button.
  void Restore();

 private:
  void FillDestinations();
  void LoadFolders();
  void UpdateNewNameColumn();
  void TickAll(bool ticked);
  void ShowRowMenu(const QPoint& at);

  TBackupDB& mIndex;
  QStringList mAccounts;
  QString mSelected;
  QComboBox* mSource;
  QComboBox* mDestination;
  QLabel* mRoot;
  QTreeWidget* mFolders;
};
