#pragma once

#include <QDialog>
#include <QStringList>

#include <memory>

class QLabel;
class QListWidget;
class QPushButton;
class TAccountInfo;
class TAppMessageReceiver;
class TRequestManager;

/// @short "Account Backup": the account's folders with a tick for each one to back up.
///
/// Lists the folders through a worker request of its own (as the account backup
/// invoker). Records the account's hierarchy separator from the listing and its chosen
/// folders (Save Folders, Backup) in the account's settings record, which must outlive
/// the dialog.
class TFAccountBackupDlg : public QDialog {
  Q_OBJECT
 public:
  TFAccountBackupDlg(TRequestManager& requests, TAccountInfo& account, QWidget* parent = nullptr);
  ~TFAccountBackupDlg() override;

  /// Shows where the backup goes and clears the status line.
  void SetBackupFolder(const QString& path);
  /// Asks the server for the account's folders; the list fills when they come.
  void ListFolders();
  /// The ticked folders (wire names), in list order.
  [[nodiscard]] QStringList GetSelectedFolders() const;

  [[nodiscard]] QListWidget* Folders() { return mFolders; }
  [[nodiscard]] QLabel* StatusLine() { return mStatus; }
  [[nodiscard]] QPushButton* BackupButton() { return mBackup; }
  [[nodiscard]] QPushButton* SaveFoldersButton() { return mSaveFolders; }

 private:
  void HandleRequestOver(int requestId, bool ran);
  void TickAll(bool ticked);
  void SaveFolders();
  void Backup();

  TRequestManager& mRequests;
  TAccountInfo& mAccount;
  std::unique_ptr<TAppMessageReceiver> mReceiver;
  QLabel* mFolderPath;
  QLabel* mStatus;
  QListWidget* mFolders;
  QPushButton* mBackup;
  QPushButton* mSaveFolders;
};
