/*
 * Backs up, verifies and restores an account's mail from the command line, and each entry point
 * returns an exit status (0 success, 1 failure, 2 wrong switches or names). The backup and the
 * restore each build one request with BackupRequests and run it on a THeadlessRun. Afterwards they
 * print the request's log lines on standard output and its error lines on standard error. The
 * verification reads the backup index directly and, one folder at a time, compares each recorded
 * file with the size the server lists for its UID. All three use the same root, built from the
 * configured backup folder and the data directory.
 */
#include "app/HeadlessBackup.h"

#include "app/AppCore.h"
#include "app/HeadlessCommon.h"
#include "operations/BackupRequests.h"
#include "logging/AppLogging.h"
#include "settings/AppSettings.h"

#include <QDir>
#include <QFileInfo>

#include <map>

using namespace Headless;

namespace {

// Ends the run before any backup: the reason on standard error and in the backup log.
int NotPerformed(const QString& text, int status) {
  // The reason goes to the backup log as an error, then the closing banner, then standard error.
  // The caller's status passes through unchanged: 2 for a missing or unknown account, and 1 for a
  // failed index open or listing.
  Log::Bak.Error(text);
  Log::Bak.Info(QStringLiteral("===== Backup has NOT been performed. Closing Quillbox ====="));
  Fail(text);
  return status;
}

// The folders the account's backup covers, as wire names: those chosen in the backup
// window, else every selectable mailbox the server lists. nullopt (the status set) when
// the listing failed.
std::optional<QStringList> FoldersToBackUp(THeadlessRun& run, const TAccountInfo& account, char& separator, int& status) {
  // Folders chosen in the backup window win, and the account's stored separator goes with them,
  // because no listing runs in that case.
  QStringList chosen = BackupRequests::ChosenFolders(account);
  separator = account.FolderSeparator;
  if (!chosen.isEmpty()) return chosen;
  // With nothing chosen, one hierarchy check lists the whole account, and the separator the server
  // reports then replaces the stored one.
  const THeadlessRun::TOutcome listed = run.RunCheck(account, cmHierarchy);
  if (!listed.Succeeded()) {
    // Failed prints the request's message and gives 1, which RunHeadlessBackup hands to
    // NotPerformed.
    status = Failed(listed);
    return std::nullopt;
  }
  separator = run.Display.State().HierarchySeparator;
  // Node 0 is skipped, as FindMailbox also treats indexes below 1 as no mailbox. Virtual nodes,
  // non-selectable nodes and nodes without a wire name are left out.
  for (int node = 1; node < run.Tree.Count(); ++node) {
    const TNodeRecord record = run.Tree.Node(node);
    if (!record.Virtual && !record.NoSelect && !record.FullMailboxName.isEmpty())
      chosen << QString::fromLatin1(record.FullMailboxName);
  }
  return chosen;
}

// A request's failure lines and message on standard error; exit status 1.
int Report(const THeadlessRun::TOutcome& outcome) {
  // Every error line comes first. The request's message follows only when the request ran;
  // otherwise a fixed line says it did not run. The result is always 1.
  for (const QString& line : outcome.Activity.ErrorLines) Fail(line);
  if (!outcome.Ran) Fail(QStringLiteral("The request did not run"));
  else if (!outcome.Activity.Message.isEmpty()) Fail(outcome.Activity.Message);
  return 1;
}

QString BackupRoot(TAppCore& core) {
  // Every command in this file uses this root, so the index written by RunHeadlessBackup is the
  // one that verification and restore read.
  return BackupRequests::BackupRoot(core.Settings().MiscSettings.BackupDir, core.DataDirectory());
}

// The backup index of a backup that exists; nullptr, `missing` or the reason printed, when
// there is none or it cannot be opened.
std::unique_ptr<TBackupDB> OpenExistingBackup(TAppCore& core, const QString& missing) {
  const QString root = BackupRoot(core);
  // Checked before opening, so verification and restore end with `missing` when the root holds no
  // index; RunHeadlessBackup opens without this check.
  if (!QFileInfo::exists(QDir(root).filePath(TBackupDB::kDatabaseFileName))) {
    Fail(missing);
    return nullptr;
  }
  auto opened = TBackupDB::Open(root);
  if (!opened.Ok()) {
    Fail(opened.Error);
    return nullptr;
  }
  // Ownership of the opened index moves to the caller.
  return std::move(*opened.Value);
}

}  // namespace

int RunHeadlessBackup(TAppCore& core) {
  // -account is read directly rather than through ReadCommonSwitches, so here neither -format nor
  // the account's port is checked before the run.
  Log::Bak.Info(QStringLiteral("===== Starting Quillbox in backup mode ====="));
  const QString name = core.CommandLine().Value(QStringLiteral("account")).value_or(QString());
  // Both name errors give status 2 and pass through NotPerformed, so they reach the backup log as
  // well as standard error.
  if (name.isEmpty())
    return NotPerformed(QStringLiteral("Account name not provided. Please provide the account name in the -account switch"), 2);
  TAppSettings& settings = core.Settings();
  if (!settings.Accounts.AccountExists(name))
    return NotPerformed(QStringLiteral("The account specified as the parameter [%1] does not exist.").arg(name), 2);

  THeadlessRun run(settings, core.DataDirectory());
  // Set on the run's display state before the listing and the backup request run.
  run.Display.State().BackupMode = true;
  const QString root = BackupRoot(core);
  // Opened without the existence check of OpenExistingBackup; the run takes ownership of the index
  // before the backup request runs.
  auto opened = TBackupDB::Open(root);
  if (!opened.Ok()) return NotPerformed(QStringLiteral("Backup failed: %1. Check your permissions").arg(opened.Error), 1);
  run.Backup = std::move(*opened.Value);

  // Both are outputs of FoldersToBackUp; status stays 0 unless the listing fails, and that failure
  // path returns it.
  char separator = 0;
  int status = 0;
  const auto folders = FoldersToBackUp(run, settings.Accounts.AccountByName(name), separator, status);
  if (!folders) return NotPerformed(QStringLiteral("The folders of account [%1] could not be listed").arg(name), status);
  Log::Bak.Info(QStringLiteral("Backing up account [%1]. Folders to backup:").arg(name));
  // Logged by display name, while the request gets the wire names.
  for (const QString& folder : *folders) Log::Bak.Info(ImapCodec::MailboxNameForDisplay(folder.toLatin1()));

  const THeadlessRun::TOutcome outcome = run.Run(
      BackupRequests::MakeBackup(rkUnattendedBackup, settings.Accounts.AccountByName(name), *folders, separator, root));
  // Log lines that are also error lines are held back here, so each problem is printed once, on
  // standard error below.
  for (const QString& line : outcome.Activity.LogLines)
    if (!outcome.Activity.ErrorLines.contains(line)) Print((line + u'\n').toUtf8());
  Log::Bak.Info(QStringLiteral("===== Backup performed. Shutting down Quillbox ====="));
  // Success needs all three: the request ran, it left no error lines, and its severity is
  // informational. A non-informational severity with no error lines still gives 1 and prints
  // nothing more, unless the request did not run.
  if (outcome.Ran && outcome.Activity.ErrorLines.isEmpty() && outcome.Activity.Severity == svInformation) return 0;
  if (!outcome.Activity.ErrorLines.isEmpty())
    Fail(QStringLiteral("%1 problem(s) in the backup of account [%2]:").arg(outcome.Activity.ErrorLines.size()).arg(name));
  for (const QString& line : outcome.Activity.ErrorLines) Fail(line);
  if (!outcome.Ran) Fail(QStringLiteral("The backup of account [%1] did not run").arg(name));
  return 1;
}

int RunHeadlessVerifyBackup(TAppCore& core) {
  const QString command = QStringLiteral("-verifyBackup");
  // -format is read and checked here too, though verification prints only plain lines.
  const auto common = ReadCommonSwitches(core, command);
  if (!common) return 2;
  TAppSettings& settings = core.Settings();
  // With no index at the root, the run ends with status 1 and "no backup in " followed by the
  // root.
  const std::unique_ptr<TBackupDB> opened = OpenExistingBackup(core, QStringLiteral("no backup in ") + BackupRoot(core));
  if (!opened) return 1;
  THeadlessRun run(settings, core.DataDirectory());
  TBackupDB& index = *opened;
  // The folders are the ones the index records for the account, not the ones the server lists now.
  const auto folders = index.GetBackedUpFolders(common->Account);
  if (!folders.Ok()) {
    Fail(folders.Error);
    return 1;
  }
  int files = 0, missing = 0, damaged = 0;
  for (const TBackupFolderInfo& folder : *folders) {
    const auto uids = index.GetBackedUpUids(common->Account, folder.RelativeFolderPath);
    if (!uids.Ok()) {
      Fail(uids.Error);
      return 1;
    }
    // The sizes the server gives for the messages it still holds (none when the folder is gone).
    const QByteArray wire = folder.RemoteFolder.toLatin1();
    // Each folder is published as the run's tree on its own, and [0] is the index of the one
    // mailbox passed, which the message list request then reads.
    const int mailbox = PublishMailboxes(run, common->Account, {TFoundMailbox{ImapCodec::MailboxNameForDisplay(wire), wire}})[0];
    std::map<quint32, qint64> serverSizes;
    const THeadlessRun::TOutcome listed =
        run.RunWorker(settings.Accounts.AccountByName(common->Account), rkGeneralIMAP, iopGetMessages, mailbox);
    // A failed listing is not an error: serverSizes stays empty, and only the existence and
    // zero-size checks apply to that folder.
    if (listed.Succeeded())
      for (const TMessageInfo& record : run.Lists.Snapshot(mailbox)) serverSizes[record.UID] = record.Size;
    for (quint32 uid : *uids) {
      const auto path = index.GetFilePathByUid(common->Account, folder.RelativeFolderPath, uid);
      // Every UID the index records counts as one checked file, whether or not it is found.
      ++files;
      const QFileInfo file(path.Ok() ? *path : QString());
      // Missing covers a failed index lookup, an empty path, and a path that is not a regular
      // file. In the first case the printed path is empty.
      if (!path.Ok() || path->isEmpty() || !file.isFile()) {
        ++missing;
        Print(QStringLiteral("missing: %1 (UID %2 of %3)\n").arg(path.Ok() ? *path : QString(), QString::number(uid),
                                                                ImapCodec::MailboxNameForDisplay(wire))
                  .toUtf8());
        continue;
      }
      const auto server = serverSizes.find(uid);
      // Damaged means zero bytes, or a size unequal to the server's for a UID the server still
      // lists. For example, a 4000-byte file for a message the server sizes at 4096 is damaged,
      // while any non-empty file whose UID the server no longer lists passes.
      if (file.size() == 0 || (server != serverSizes.end() && server->second != file.size())) {
        ++damaged;
        Print(QStringLiteral("damaged: %1 (%2 bytes, the server holds %3)\n")
                  .arg(*path)
                  .arg(file.size())
                  .arg(server != serverSizes.end() ? QString::number(server->second) : QStringLiteral("no copy"))
                  .toUtf8());
      }
    }
  }
  Print(QStringLiteral("Checked %1 files in %2 folders: %3 missing, %4 damaged\n")
            .arg(files)
            .arg(folders->size())
            .arg(missing)
            .arg(damaged)
            .toUtf8());
  // A single missing or damaged file makes the status 1. Index read errors above return 1 at once,
  // without the summary.
  return missing + damaged == 0 ? 0 : 1;
}

int RunHeadlessRestore(TAppCore& core) {
  const QString command = QStringLiteral("-restore");
  const TCommandLine& cl = core.CommandLine();
  const auto common = ReadCommonSwitches(core, command);
  if (!common) return 2;
  TAppSettings& settings = core.Settings();
  // Without -toAccount the destination is the source account, so a plain restore writes back into
  // the account the backup came from.
  QString destination = cl.Value(QStringLiteral("toAccount")).value_or(common->Account);
  if (destination.isEmpty() || !settings.Accounts.AccountExists(destination)) {
    Fail(QStringLiteral("no account named \"%1\"").arg(destination));
    return 2;
  }
  std::unique_ptr<TBackupDB> opened =
      OpenExistingBackup(core, QStringLiteral("No backups found! You need to perform a backup before restoring."));
  if (!opened) return 1;
  THeadlessRun run(settings, core.DataDirectory());
  run.Backup = std::move(opened);
  const auto folders = run.Backup->GetBackedUpFolders(common->Account);
  if (!folders.Ok()) {
    Fail(folders.Error);
    return 1;
  }
  // One mailbox (named as the tree shows it) or every backed-up one.
  const QString only = cl.Value(QStringLiteral("mailbox")).value_or(QString());
  std::vector<TRestoreFolder> chosen;
  for (const TBackupFolderInfo& folder : *folders) {
    const QByteArray wire = folder.RemoteFolder.toLatin1();
    // -mailbox must equal the display name of the backed-up folder exactly; the QString comparison
    // is case-sensitive.
    if (!only.isEmpty() && ImapCodec::MailboxNameForDisplay(wire) != only) continue;
    chosen.push_back(TRestoreFolder{folder.RemoteFolder, folder.RelativeFolderPath, wire});
  }
  if (chosen.empty()) {
    // An empty choice gives status 2: without -mailbox it means the index records no folder for
    // the account, and with it that the name matched none.
    Fail(only.isEmpty() ? QStringLiteral("No backups found! You need to perform a backup before restoring.")
                        : QStringLiteral("no backed-up mailbox named \"%1\" in account \"%2\"").arg(only, common->Account));
    return 2;
  }
  // The separator comes from the source account (-account), even when -toAccount names a different
  // destination.
  const char sourceSeparator = settings.Accounts.AccountByName(common->Account).FolderSeparator;
  const THeadlessRun::TOutcome outcome = run.Run(BackupRequests::MakeRestore(
      settings.Accounts.AccountByName(destination), common->Account, sourceSeparator, std::move(chosen)));
  for (const QString& line : outcome.Activity.LogLines)
    if (!outcome.Activity.ErrorLines.contains(line)) Print((line + u'\n').toUtf8());
  // Same success test as the backup; any other outcome goes to Report, which prints the error
  // lines and gives 1.
  if (outcome.Ran && outcome.Activity.ErrorLines.isEmpty() && outcome.Activity.Severity == svInformation) return 0;
  return Report(outcome);
}
