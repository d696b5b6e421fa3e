#pragma once

#include "requests/Request.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The backup and restore requests as the window and the commands start them, and the
// places they use: one way to say what a backup covers and where it goes.
namespace BackupRequests {

/// The backup root: the one the settings name, else "backup" in the data directory.
[[nodiscard]] QString BackupRoot(const QString& backupDir, const QString& dataDirectory);
/// The directory of one account's backup below the root.
[[nodiscard]] QString AccountDirectory(const QString& root, const QString& accountName);
/// The folders chosen for the account's backup (wire names), in their order.
[[nodiscard]] QStringList ChosenFolders(const TAccountInfo& account);
/// The folders as the settings keep them: each followed by CR LF.
[[nodiscard]] QString FolderSetting(const QStringList& folders);

/// A backup of `folders` (wire names, split at `separator`) of the account into its
/// directory below `root`; `kind` is rkBackup from the window, rkUnattendedBackup from
/// the command line.
[[nodiscard]] std::unique_ptr<TRequest> MakeBackup(int kind, const TAccountInfo& account, const QStringList& folders,
                                                   char separator, const QString& root);
/// A restore of `folders` backed up from account `sourceName` into `destination`;
/// `sourceSeparator` is the source account's separator (0 when it is not known).
[[nodiscard]] std::unique_ptr<TRequest> MakeRestore(const TAccountInfo& destination, const QString& sourceName,
                                                    char sourceSeparator, std::vector<TRestoreFolder> folders);

}  // namespace BackupRequests
