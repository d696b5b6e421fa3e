// Backing up an account: our unattended backup against mbsync (isync) syncing the same
// account to a Maildir, both from cold, full and then incremental with nothing new.
//
// A private Dovecot gets 20,000 messages of about 20 KB (about 400 MB) in INBOX, written
// straight into its maildir. Each run backs the account up into an empty backup root
// the way -backup does (a THeadlessRun with the backup index open, the listing of the
// account and the backup request timed together), then again (the incremental run,
// which must add nothing); then mbsync pulls the account into an empty Maildir, and
// again. Every run is checked: the files written must number the messages. The report
// gives the times, their ratios, the commands ours sent and the peak growth of our
// resident memory.
//
// The exit status is non-zero only when something failed, never because a figure missed
// its goal.

#include "BenchSupport.h"

#include "app/HeadlessRun.h"
#include "archive/BackupDB.h"
#include "logging/AppLogging.h"
#include "settings/AppSettings.h"
#include "support/DovecotServer.h"
#include "util/DateUtil.h"
#include "util/HandOff.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <random>

namespace {

constexpr char kProgram[] = "bench_backup";
constexpr int kWidth = 30;

struct TOptions {
  int Messages = 20000;
  int Runs = 1;
};

TOptions ParseOptions(const QStringList& arguments) {
  TOptions options;
  ParseSwitches(arguments, kProgram,
                "usage: bench_backup [-messages=N] [-runs=N]\n"
                "  -messages=N   messages of about 20 KB in the account (default 20000)\n"
                "  -runs=N       full and incremental runs of each side (default 1)\n",
                {{"messages", 1, 1000000, [&](qlonglong n) { options.Messages = static_cast<int>(n); }},
                 {"runs", 1, 100, [&](qlonglong n) { options.Runs = static_cast<int>(n); }}});
  return options;
}

TTestMessage MakeMessage(int index) {
  std::minstd_rand random(static_cast<unsigned>(index) + 5);
  QByteArray message = "From: Sender <s@example.org>\r\nTo: Jane <jane@example.org>\r\nSubject: Backup " +
                       QByteArray::number(index) + "\r\nMessage-ID: <" + QByteArray::number(index) +
                       "@bench.example.org>\r\nDate: Mon, 4 Mar 2024 10:00:00 +0000\r\n\r\n";
  AppendWords(message, 20000, random);
  return {message, {"\\Seen"}, {}};
}

int FilesBelow(const QString& dir) {
  int files = 0;
  QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    if (it.fileName().endsWith(QStringLiteral(".eml")) || it.filePath().contains(QStringLiteral("/cur/")) ||
        it.filePath().contains(QStringLiteral("/new/")))
      ++files;
  }
  return files;
}

// One run of our backup into `root`: the account listed and backed up as -backup does.
TRunFigures BackupWithQuillbox(const TTarget& target, const QString& dataDir, const QString& logDir, const QString& root) {
  auto logging = StartProtocolLog(logDir);
  TAppSettings settings;
  settings.MiscSettings.EnableCaching = false;
  settings.IMAPOpSettings.ServerTimeout = 300;
  if (!settings.Accounts.AddAccount(target.Account)) Fail(QStringLiteral("cannot add the account"));
  const TQuietStderr quiet;
  THeadlessRun run(settings, dataDir);
  THeadlessRun::TOutcome outcome;
  const TRunFigures figures = MeasureOurs(logging->LogFilePath(), [&] {
    auto opened = TBackupDB::Open(root);
    if (!opened.Ok()) Fail(opened.Error);
    run.Backup = std::move(*opened.Value);
    if (!run.RunCheck(target.Account, cmHierarchy).Succeeded()) Fail(QStringLiteral("our listing failed"));
    QStringList folders;
    for (int node = 1; node < run.Tree.Count(); ++node)
      if (!run.Tree.Node(node).Virtual && !run.Tree.Node(node).NoSelect)
        folders << QString::fromLatin1(run.Tree.Node(node).FullMailboxName);
    auto request = std::make_unique<TRequest>(rkUnattendedBackup, ttIMAPWorker, invMain, target.Account);
    request->Operation = iopBackup;
    request->Data.FileNames = folders;
    request->Data.Separator = run.Display.State().HierarchySeparator;
    request->Data.FilePath = QDir(root).filePath(target.Account.Name);
    outcome = run.Run(std::move(request));
  });
  if (!outcome.Activity.ErrorLines.isEmpty()) Fail(QStringLiteral("our backup failed: %1").arg(outcome.Activity.ErrorLines.first()));
  return figures;
}

// One run of mbsync pulling the account into the Maildir `maildir`.
TRunFigures BackupWithMbsync(const QString& mbsync, const TTarget& target, const QString& config) {
  TRunFigures figures;
  QProcess process;
  QElapsedTimer timer;
  timer.start();
  process.start(mbsync, {QStringLiteral("-q"), QStringLiteral("-c"), config, QStringLiteral("-a")});
  if (!process.waitForFinished(3600000) || process.exitCode() != 0)
    Fail(QStringLiteral("mbsync failed: %1").arg(QString::fromUtf8(process.readAllStandardError())));
  figures.Seconds = double(timer.nsecsElapsed()) / 1e9;
  (void)target;
  return figures;
}

QString MbsyncConfig(const TTarget& target, const QString& maildir, const QString& path) {
  const QByteArray text = "IMAPAccount bench\nHost " + target.Host + "\nPort " + QByteArray::number(target.Port) +
                          "\nUser " + target.User.name + "\nPass \"" + target.User.password +
                          "\"\nSSLType None\nAuthMechs LOGIN\n\nIMAPStore remote\nAccount bench\n\n"
                          "MaildirStore local\nPath " + maildir.toUtf8() + "/\nInbox " + maildir.toUtf8() +
                          "/INBOX\nSubFolders Verbatim\n\nChannel all\nFar :remote:\nNear :local:\nPatterns *\n"
                          "Create Near\nSync Pull\nSyncState *\n";
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) Fail(QStringLiteral("cannot write %1").arg(path));
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  return path;
}

void Run(const TOptions& options) {
  const QString mbsync = QStandardPaths::findExecutable(QStringLiteral("mbsync"));
  if (mbsync.isEmpty()) Fail(QStringLiteral("mbsync is not installed (Debian package isync; scripts/setup installs it)"));
  const QTemporaryDir work = MakeWorkDirectory();
  TDovecotServer server(TNamespaceLayout::Root);
  const TTarget target = StartServer(server);
  QString error;
  if (!server.BulkFill(target.User, "INBOX", options.Messages, MakeMessage, &error))
    Fail(QStringLiteral("cannot fill INBOX: %1").arg(error));
  std::printf("bench_backup: backing up %d messages (about %d MB) of a private Dovecot\n", options.Messages,
              int(qint64(options.Messages) * 20200 / 1000000));
  std::fflush(stdout);

  const TServerCpu serverCpu(server.Directory());
  std::vector<TRunFigures> oursFull, oursIncremental, theirsFull, theirsIncremental;
  qint64 peakFull = -1, peakIncremental = -1;
  for (int run = 1; run <= options.Runs; ++run) {
    const QString root = work.filePath(QStringLiteral("backup-%1").arg(run));
    const QString data = work.filePath(QStringLiteral("data-%1").arg(run));
    QDir().mkpath(data);
    const TRunFigures full = Measure(serverCpu, oursFull, [&] {
      return BackupWithQuillbox(target, data, work.filePath(QStringLiteral("log-full-%1").arg(run)), root);
    });
    peakFull = std::max(peakFull, full.PeakKiB);
    if (FilesBelow(root) != options.Messages) Fail(QStringLiteral("our backup wrote %1 files").arg(FilesBelow(root)));
    const TRunFigures incremental = Measure(serverCpu, oursIncremental, [&] {
      return BackupWithQuillbox(target, data, work.filePath(QStringLiteral("log-inc-%1").arg(run)), root);
    });
    peakIncremental = std::max(peakIncremental, incremental.PeakKiB);
    if (FilesBelow(root) != options.Messages) Fail(QStringLiteral("our incremental backup added files"));

    const QString maildir = work.filePath(QStringLiteral("maildir-%1").arg(run));
    QDir().mkpath(maildir);
    const QString config = MbsyncConfig(target, maildir, work.filePath(QStringLiteral("mbsyncrc-%1").arg(run)));
    Measure(serverCpu, theirsFull, [&] { return BackupWithMbsync(mbsync, target, config); });
    if (FilesBelow(maildir) != options.Messages) Fail(QStringLiteral("mbsync wrote %1 files").arg(FilesBelow(maildir)));
    Measure(serverCpu, theirsIncremental, [&] { return BackupWithMbsync(mbsync, target, config); });
  }

  std::printf("  %-30s %s\n", "reference", qPrintable(mbsync));
  PrintRuns(kWidth, "(a) ours, full, s", oursFull);
  PrintRuns(kWidth, "(b) mbsync, full, s", theirsFull);
  PrintRatio(kWidth, "ratio a/b: full", oursFull, theirsFull, 1.0);
  PrintRuns(kWidth, "(c) ours, incremental, s", oursIncremental);
  PrintRuns(kWidth, "(d) mbsync, incremental, s", theirsIncremental);
  PrintRatio(kWidth, "ratio c/d: incremental", oursIncremental, theirsIncremental, 1.0);
  PrintCommands(kWidth, "commands, ours, full", oursFull);
  PrintCommands(kWidth, "commands, ours, incremental", oursIncremental);
  std::printf("  %-30s %.1f MB full, %.1f MB incremental (goal: flat in the number of messages)\n",
              "peak memory growth, ours", double(peakFull) * 1024.0 / 1e6, double(peakIncremental) * 1024.0 / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  DateUtil::PinLocalTimeZone();
  QCoreApplication app(argc, argv);
  const TOptions options = ParseOptions(QCoreApplication::arguments());
  HandOff::Install();
  return RunGuarded(kProgram, [&] { Run(options); });
}
