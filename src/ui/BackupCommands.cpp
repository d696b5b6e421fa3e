// Account Backup and Restore Backup: the dialogs that say what to back up or restore,
// the backup index they need, and the requests they start.

#include "archive/BackupDB.h"
#include "logging/AppLogging.h"
#include "operations/BackupRequests.h"
#include "requests/RequestManager.h"
#include "settings/AppSettings.h"
#include "ui/AccountBackupDialog.h"
#include "ui/Boxes.h"
#include "ui/Main.h"
#include "ui/RestoreBackupDialog.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>

// The folder comes from the configured backup folder and the data directory;
// BackupRequests::BackupRoot decides how the two combine, and every command here that needs the
// backup folder asks this method.
QString TFMain::BackupRoot() const {
  return BackupRequests::BackupRoot(mSettings.MiscSettings.BackupDir, mState.DataDirectory);
}

// Opens the backup index at most once per window: later calls return true at once. It returns
// false when the user declines moving an old backup, when moving it fails or when opening fails,
// and the last two are reported to the user.
bool TFMain::OpenBackupIndex() {
  if (mBackup) return true;
  const QString root = BackupRoot();
  // A backup an older version left there is moved aside only when the user agrees.
  if (TBackupDB::LooksLikeOldBackup(root)) {
    const QString question =
        QStringLiteral("The folder %1 holds a backup in an older format, which this version cannot add to.\n\n"
                       "Move it aside (renamed to %1-old, nothing is deleted) and start a new backup there?")
            .arg(root);
    // Answering No, or closing the box, leaves the old folder untouched and opens nothing.
    if (Boxes::Show(this, Boxes::TKind::Confirmation, question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
      return false;
    const auto aside = TBackupDB::SetAsideOldBackup(root);
    if (!aside.Ok()) {
      Boxes::Show(this, Boxes::TKind::Error, aside.Error);
      return false;
    }
    // On success the result holds the path the old backup was moved to.
    Log::Dev.Info(QStringLiteral("Old backup moved to ") + *aside);
  }
  Log::Dev.Info(QStringLiteral("Initializing backup database in [") + root + u']');
  auto opened = TBackupDB::Open(root);
  if (!opened.Ok()) {
    Boxes::Show(this, Boxes::TKind::Error,
                QStringLiteral("Error initializing backups: %1, check permissions for the backup folder [%2]")
                    .arg(opened.Error, root));
    return false;
  }
  // The opened index is kept for later calls and for the restore dialog.
  mBackup = std::move(*opened.Value);
  // Once set, RestoreBackupCommand accepts that a backup exists without looking for the index
  // file.
  mSettings.MiscSettings.BackupExists = true;
  return true;
}

// Starts a backup of the current account, unless one already runs, after the user has picked
// folders in the dialog.
void TFMain::AccountBackupCommand() {
  if (mState.BackupRunning) {
    Boxes::Show(this, Boxes::TKind::Warning,
                QStringLiteral("Another backup is currently active. Please wait until it completes."));
    return;
  }
  TAccountInfo* account = CurrentAccount();
  if (!account || !mRequests) {
    Boxes::Show(this, Boxes::TKind::Information, QStringLiteral("You have to select an account you want to backup!"));
    return;
  }
  // An empty backup folder setting is filled with the computed root, so the dialog, the request
  // and later commands all use that same folder.
  if (mSettings.MiscSettings.BackupDir.isEmpty()) mSettings.MiscSettings.BackupDir = BackupRoot();
  const QString root = mSettings.MiscSettings.BackupDir;
  const QString name = account->Name;
  QStringList folders;
  {
    TFAccountBackupDlg dialog(*mRequests, *account, this);
    dialog.SetBackupFolder(BackupRequests::AccountDirectory(root, name));
    dialog.ListFolders();
    // Declared after the dialog, so the modal count drops before the dialog is destroyed at the
    // end of the block.
    TModalScope scope;
    if (dialog.exec() != QDialog::Accepted) return;
    folders = dialog.GetSelectedFolders();
  }
  // The account is looked up again by name instead of through the pointer taken before the dialog
  // ran, and the command ends quietly if that name no longer exists.
  if (!OpenBackupIndex() || !mSettings.Accounts.AccountExists(name)) return;
  const TAccountInfo& chosen = mSettings.Accounts.AccountByName(name);
  mBackupRequest = mRequests->InvokeRequest(
      BackupRequests::MakeBackup(rkBackup, chosen, folders, chosen.FolderSeparator, root));
  // The flag follows the request id, so a negative id leaves no backup marked as running and the
  // next backup is not refused.
  mState.BackupRunning = mBackupRequest >= 0;
}

void TFMain::RestoreBackupCommand() {
  const QString none = QStringLiteral("No backups found! You need to perform a backup before restoring.");
  TAccountInfo* account = CurrentAccount();
  // A backup made from the command line leaves the settings alone: the index file counts too.
  const bool anyBackup = mSettings.MiscSettings.BackupExists ||
                         QFileInfo::exists(QDir(BackupRoot()).filePath(TBackupDB::kDatabaseFileName));
  if (!account || !mRequests || !anyBackup) {
    Boxes::Show(this, Boxes::TKind::Information, none);
    return;
  }
  // This may first ask whether to move an old-format backup aside.
  if (!OpenBackupIndex()) return;
  QStringList accounts;
  // The accounts offered are the account box's entries, in its order.
  for (int i = 0; i < mAccountBox->count(); ++i) accounts << mAccountBox->itemText(i);
  TFRestoreBackupDlg dialog(*mBackup, accounts, account->Name, this);
  // Without anything to restore for the current account, the same message is shown as when no
  // backup exists.
  if (!dialog.InitRestore(account->Name)) {
    Boxes::Show(this, Boxes::TKind::Information, none);
    return;
  }
  {
    TModalScope scope;
    if (dialog.exec() != QDialog::Accepted) return;
  }
  const QString source = dialog.GetSourceAccountName();
  const QString destination = dialog.GetDestAccountName();
  TAccounts& all = mSettings.Accounts;
  // The chosen destination can be gone once the dialog closes; nothing is started then.
  if (!all.AccountExists(destination)) return;
  mState.RestoreDestinationAccount = destination;
  // The separator of a source account that is no longer configured is not known: the
  // names are then restored as they were written.
  const char sourceSeparator = all.AccountExists(source) ? all.AccountByName(source).FolderSeparator : 0;
  // Unlike a backup, the restore's request id is not kept and no running flag is set.
  mRequests->InvokeRequest(
      BackupRequests::MakeRestore(all.AccountByName(destination), source, sourceSeparator, dialog.GetRestoreFolders()));
}
