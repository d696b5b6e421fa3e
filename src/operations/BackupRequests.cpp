/*
 * Builds the backup and restore requests the IMAP worker runs, and decides where backups go.
 * BackupRoot picks the root and AccountDirectory the account's directory below it, which
 * MakeBackup stores as the request's FilePath. ChosenFolders and FolderSetting convert between the
 * CR LF joined setting and a folder list.
 */
#include "operations/BackupRequests.h"

#include "archive/BackupPaths.h"
#include "requests/CustomThread.h"
#include "requests/OperationCodes.h"

#include <QDir>

namespace BackupRequests {

QString BackupRoot(const QString& backupDir, const QString& dataDirectory) {
  return backupDir.isEmpty() ? QDir(dataDirectory).filePath(QStringLiteral("backup")) : backupDir;
}

// SafePathComponent keeps the account name to a single component below the root.
QString AccountDirectory(const QString& root, const QString& accountName) {
  return QDir(root).filePath(BackupPaths::SafePathComponent(accountName));
}

// Example: "INBOX\r\nSent\r\n" gives "INBOX" and "Sent". The empty piece after the last CR LF and
// any blank lines are dropped, but kept lines are not trimmed.
QStringList ChosenFolders(const TAccountInfo& account) {
  QStringList chosen;
  for (const QString& line : account.BackupFolders.split(QStringLiteral("\r\n")))
    if (!line.trimmed().isEmpty()) chosen << line;
  return chosen;
}

QString FolderSetting(const QStringList& folders) {
  QString text;
  // The last folder gets CR LF too; ChosenFolders drops the empty piece it leaves.
  for (const QString& folder : folders) text += folder + QStringLiteral("\r\n");
  return text;
}

std::unique_ptr<TRequest> MakeBackup(int kind, const TAccountInfo& account, const QStringList& folders, char separator,
                                     const QString& root) {
  auto request = std::make_unique<TRequest>(kind, ttIMAPWorker, invMain, account);
  request->Operation = iopBackup;
  request->Data.FileNames = folders;
  request->Data.Separator = separator;
  request->Data.FilePath = AccountDirectory(root, account.Name);
  return request;
}

std::unique_ptr<TRequest> MakeRestore(const TAccountInfo& destination, const QString& sourceName, char sourceSeparator,
                                      std::vector<TRestoreFolder> folders) {
  auto request = std::make_unique<TRequest>(rkRestore, ttIMAPWorker, invMain, destination);
  request->Operation = iopRestore;
  request->Data.RestoreFolders = std::move(folders);
  // Exact comparison: a name in other letter case is another account.
  request->Data.SameAccount = destination.Name == sourceName;
  request->Data.SourceAccountName = sourceName;
  request->Data.Separator = sourceSeparator;
  return request;
}

}  // namespace BackupRequests
