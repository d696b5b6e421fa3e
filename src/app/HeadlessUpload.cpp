/*
 * Implements the -upload command. It checks the -upload path, then resolves and publishes the
 * target mailbox. It builds one IMAP worker request that appends either an mbox file or a folder's
 * .eml files, runs it, and passes on its log lines, its summary and its errors.
 */
#include "app/HeadlessUpload.h"

#include "app/AppCore.h"
#include "app/HeadlessCommon.h"
#include "requests/CustomThread.h"
#include "requests/OperationCodes.h"
#include "settings/AppSettings.h"

#include <QDir>
#include <QFileInfo>

using namespace Headless;

int RunHeadlessUpload(TAppCore& core) {
  const QString command = QStringLiteral("-upload");
  const TCommandLine& cl = core.CommandLine();
  const auto common = ReadCommonSwitches(core, command);
  if (!common) return 2;
  const QString source = cl.Value(QStringLiteral("upload")).value_or(QString());
  const QFileInfo info(source);
  // A path that does not exist is a switch error (status 2), reported before any account or
  // mailbox lookup.
  if (source.isEmpty() || !info.exists()) {
    Fail(QStringLiteral("%1 needs an mbox file or a folder of .eml files: -upload=PATH").arg(command));
    return 2;
  }
  TAppSettings& settings = core.Settings();
  const TAccountInfo& account = settings.Accounts.AccountByName(common->Account);
  THeadlessRun run(settings, core.DataDirectory());
  int status = 0;
  const QString name = cl.Value(QStringLiteral("mailbox")).value_or(QString());
  const auto mailbox = FoundMailbox(run, account, name, status);
  if (!mailbox) return status;
  const int index = PublishMailboxes(run, common->Account, {*mailbox})[0];

  // A directory selects the EML request kind and operation, anything else the mbox ones; the same
  // isDir test also decides which file fields are filled below.
  auto request = std::make_unique<TRequest>(info.isDir() ? rkUploadEMLs : rkUploadMbox, ttIMAPWorker, invMain, account);
  request->Operation = info.isDir() ? iopUploadEmls : iopUploadMbox;
  request->Data.MailboxIndex = index;
  request->Data.MailboxFullName = mailbox->Wire;
  if (info.isDir()) {
    // Only the folder's own .eml files, in name order; a link could lead anywhere.
    const QFileInfoList files = QDir(source).entryInfoList({QStringLiteral("*.eml"), QStringLiteral("*.EML")},
                                                           QDir::Files | QDir::NoSymLinks | QDir::Readable, QDir::Name);
    // Absolute paths are stored, so a relative -upload path is resolved against the current
    // directory at this point.
    for (const QFileInfo& file : files) request->Data.FileNames << file.absoluteFilePath();
    // A folder with no matching readable file fails before any request is sent.
    if (request->Data.FileNames.isEmpty()) {
      Fail(QStringLiteral("no .eml file in %1").arg(source));
      return 1;
    }
  } else {
    request->Data.FilePath = info.absoluteFilePath();
  }
  const THeadlessRun::TOutcome outcome = run.Run(std::move(request));
  // Log lines go to standard output unless they are also error lines; those go to standard error
  // below, so no line appears twice.
  for (const QString& line : outcome.Activity.LogLines)
    if (!outcome.Activity.ErrorLines.contains(line)) Print((line + u'\n').toUtf8());
  // A run that did not report success still counts as done when it ran, recorded no error line and
  // ended with informational severity.
  if (outcome.Succeeded() || (outcome.Ran && outcome.Activity.ErrorLines.isEmpty() &&
                              outcome.Activity.Severity == svInformation)) {
    Print((outcome.Activity.Message + u'\n').toUtf8());
    return 0;
  }
  for (const QString& line : outcome.Activity.ErrorLines) Fail(line);
  if (!outcome.Activity.Message.isEmpty()) Fail(outcome.Activity.Message);
  if (!outcome.Ran) Fail(QStringLiteral("The upload did not run"));
  return 1;
}
