#include "app/HeadlessBackup.h"

#include "app/AppCore.h"
#include "app/HeadlessCommon.h"
#include "archive/BackupPaths.h"
#include "logging/AppLogging.h"
#include "settings/AppSettings.h"

#include <QDir>

using namespace Headless;

namespace {

// Ends the run before any backup: the reason on standard error and in the backup log.
int NotPerformed(const QString& text, int status) {
  Log::Bak.Error(text);
  Log::Bak.Info(QStringLiteral("===== Backup has NOT been performed. Closing Quillbox ====="));
  Fail(text);
  return status;
}

// The folders the account's backup covers, as wire names: those chosen in the backup
// window, else every selectable mailbox the server lists. nullopt (the status set) when
// the listing failed.
std::optional<QStringList> FoldersToBackUp(THeadlessRun& run, const TAccountInfo& account, char& separator, int& status) {
  QStringList chosen;
  for (const QString& line : account.BackupFolders.split(QStringLiteral("\r\n")))
    if (!line.trimmed().isEmpty()) chosen << line;
  separator = account.FolderSeparator;
  if (!chosen.isEmpty()) return chosen;
  const THeadlessRun::TOutcome listed = run.RunCheck(account, cmHierarchy);
  if (!listed.Succeeded()) {
    status = Failed(listed);
    return std::nullopt;
  }
  separator = run.Display.State().HierarchySeparator;
  for (int node = 1; node < run.Tree.Count(); ++node) {
    const TNodeRecord record = run.Tree.Node(node);
    if (!record.Virtual && !record.NoSelect && !record.FullMailboxName.isEmpty())
      chosen << QString::fromLatin1(record.FullMailboxName);
  }
  return chosen;
}

}  // namespace

int RunHeadlessBackup(TAppCore& core) {
  Log::Bak.Info(QStringLiteral("===== Starting Quillbox in backup mode ====="));
  const QString name = core.CommandLine().Value(QStringLiteral("account")).value_or(QString());
  if (name.isEmpty())
    return NotPerformed(QStringLiteral("Account name not provided. Please provide the account name in the -account switch"), 2);
  TAppSettings& settings = core.Settings();
  if (!settings.Accounts.AccountExists(name))
    return NotPerformed(QStringLiteral("The account specified as the parameter [%1] does not exist.").arg(name), 2);

  THeadlessRun run(settings, core.DataDirectory());
  run.Display.State().BackupMode = true;
  const QString root = settings.MiscSettings.BackupDir.isEmpty() ? QDir(core.DataDirectory()).filePath(QStringLiteral("backup"))
                                                                 : settings.MiscSettings.BackupDir;
  auto opened = TBackupDB::Open(root);
  if (!opened.Ok()) return NotPerformed(QStringLiteral("Backup failed: %1. Check your permissions").arg(opened.Error), 1);
  run.Backup = std::move(*opened.Value);

  char separator = 0;
  int status = 0;
  const auto folders = FoldersToBackUp(run, settings.Accounts.AccountByName(name), separator, status);
  if (!folders) return NotPerformed(QStringLiteral("The folders of account [%1] could not be listed").arg(name), status);
  Log::Bak.Info(QStringLiteral("Backing up account [%1]. Folders to backup:").arg(name));
  for (const QString& folder : *folders) Log::Bak.Info(ImapCodec::MailboxNameForDisplay(folder.toLatin1()));

  auto request = std::make_unique<TRequest>(rkUnattendedBackup, ttIMAPWorker, invMain, settings.Accounts.AccountByName(name));
  request->Operation = iopBackup;
  request->Data.FileNames = *folders;
  request->Data.Separator = separator;
  request->Data.FilePath = QDir(root).filePath(BackupPaths::SafePathComponent(name));
  const THeadlessRun::TOutcome outcome = run.Run(std::move(request));
  for (const QString& line : outcome.Activity.LogLines)
    if (!outcome.Activity.ErrorLines.contains(line)) Print((line + u'\n').toUtf8());
  Log::Bak.Info(QStringLiteral("===== Backup performed. Shutting down Quillbox ====="));
  if (outcome.Ran && outcome.Activity.ErrorLines.isEmpty() && outcome.Activity.Severity == svInformation) return 0;
  if (!outcome.Activity.ErrorLines.isEmpty())
    Fail(QStringLiteral("%1 problem(s) in the backup of account [%2]:").arg(outcome.Activity.ErrorLines.size()).arg(name));
  for (const QString& line : outcome.Activity.ErrorLines) Fail(line);
  if (!outcome.Ran) Fail(QStringLiteral("The backup of account [%1] did not run").arg(name));
  return 1;
}
