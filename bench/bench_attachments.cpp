// Saving and stripping attachments: ours against Python's imaplib sending the same
// fetches and APPENDs.
//
// A private Dovecot gets a mailbox Attach of 500 messages, each a short text and one
// base64 attachment: 490 of 300 KB and 10 of 5 MB, about 200 MB of attachments. Each
// run saves every attachment, ours the way the window's Save Attachments runs (the body
// structures, then the saving request, timed together; the list is read untimed) into
// a fresh folder, then imaplib (bench/imaplib_attachments.py save) into another; then
// strips them, ours the way Delete Attachments runs it on a server-side copy of Attach,
// imaplib on another copy. Each side's result is checked: every file written, or every
// original marked deleted beside its copy. Peak memory is the growth of this process's
// resident set during our work (the high-water mark reset before it), against the
// largest part as the server holds it.
//
// The exit status is non-zero only when something failed, never because a figure missed
// its goal.

#include "BenchSupport.h"

#include "app/HeadlessRun.h"
#include "logging/AppLogging.h"
#include "mailboxes/Nodes.h"
#include "operations/BodyStructure.h"
#include "settings/AppSettings.h"
#include "support/DovecotServer.h"
#include "util/DateUtil.h"
#include "util/HandOff.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <random>

namespace {

constexpr char kProgram[] = "bench_attachments";
// The width of the report's labels, passed to every Print helper.
constexpr int kWidth = 30;
// Raw attachment sizes in bytes, before base64 grows them by about a third.
constexpr qsizetype kSmallPart = 300000;
constexpr qsizetype kLargePart = 5000000;

struct TOptions {
  int Messages = 500;
  int Runs = 2;
};

TOptions ParseOptions(const QStringList& arguments) {
  TOptions options;
  // Each switch has an accepted range and a setter that writes into `options` through the captured
  // reference.
  ParseSwitches(arguments, kProgram,
                "usage: bench_attachments [-messages=N] [-runs=N]\n"
                "  -messages=N   messages with an attachment (default 500)\n"
                "  -runs=N       timed saves and strips of each side (default 2); best and median are reported\n",
                {{"messages", 1, 100000, [&](qlonglong n) { options.Messages = static_cast<int>(n); }},
                 {"runs", 1, 100, [&](qlonglong n) { options.Runs = static_cast<int>(n); }}});
  return options;
}

// Indices 0, 50, 100 and so on get the large part. With 500 messages that is 10 large and 490
// small, and index 0 always carries the large part.
qsizetype PartSize(int index) { return index % 50 == 0 ? kLargePart : kSmallPart; }

TTestMessage MakeMessage(int index) {
  // Seeded by the index, so a given index yields the same text and attachment bytes on every run.
  std::minstd_rand random(static_cast<unsigned>(index) + 11);
  QByteArray text;
  AppendWords(text, 1500, random);
  QByteArray attachment(PartSize(index), Qt::Uninitialized);
  // Each byte keeps only the low bits of one generator draw.
  for (char& byte : attachment) byte = char(random());
  QByteArray encoded;
  const QByteArray base64 = attachment.toBase64();
  // The base64 text is cut into lines of 76 characters, each ending in CRLF. For 300,000 bytes
  // that is 400,000 characters: 5,263 full lines and one of 12.
  for (qsizetype at = 0; at < base64.size(); at += 76) encoded += base64.mid(at, 76) + "\r\n";
  const QByteArray message = "From: Sender <s@example.org>\r\nTo: Jane Doe <jane@example.org>\r\nSubject: Report " +
                             QByteArray::number(index) +
                             "\r\nDate: Mon, 4 Mar 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: multipart/mixed; boundary=\"part-boundary\"\r\n\r\n"
                             "--part-boundary\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" +
                             text +
                             "\r\n--part-boundary\r\nContent-Type: application/octet-stream; name=\"report" +
                             QByteArray::number(index) +
                             ".bin\"\r\nContent-Disposition: attachment; filename=\"report" + QByteArray::number(index) +
                             ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + encoded + "--part-boundary--\r\n";
  // Every message is stored flagged. The boundary is fixed, and the attachment file name carries
  // the index, so saved files don't collide.
  return {message, {"\\Flagged"}, {}};
}

// A run whose tree shows `mailbox` of the account with its list read (untimed).
std::unique_ptr<THeadlessRun> ListedRun(TAppSettings& settings, const QString& dataDir, const TAccountInfo& account,
                                        const QByteArray& mailbox, QList<quint32>* uids) {
  // The tree holds just this mailbox, which is why the list and Snapshot use mailbox index 1. The
  // UIDs are appended to `uids` in list order.
  auto run = std::make_unique<THeadlessRun>(settings, dataDir);
  run->Tree.Publish(BuildNodes(account.Name, {TMailboxEntry{QString::fromLatin1(mailbox), mailbox}}, u'/'));
  run->Lists.SetMailboxCount(run->Tree.Count());
  if (!run->RunWorker(account, rkGeneralIMAP, iopGetMessages, 1).Succeeded())
    Fail(QStringLiteral("our list of %1 failed").arg(QString::fromLatin1(mailbox)));
  for (const TMessageInfo& record : run->Lists.Snapshot(1)) *uids << record.UID;
  return run;
}

void PrepareSettings(TAppSettings& settings, const TTarget& target) {
  // Caching is off, so every run fetches from the server rather than from what an earlier run
  // kept.
  settings.MiscSettings.EnableCaching = false;
  settings.IMAPOpSettings.ServerTimeout = 300;
  if (!settings.Accounts.AddAccount(target.Account)) Fail(QStringLiteral("cannot add the account"));
}

TRunFigures SaveWithQuillbox(const TTarget& target, const QString& dataDir, const QString& logDir, const QString& folder,
                          int messages) {
  // The protocol log starts before the run, and its file is handed to MeasureOurs with the timed
  // work.
  auto logging = StartProtocolLog(logDir);
  TAppSettings settings;
  PrepareSettings(settings, target);
  const TQuietStderr quiet;
  QList<quint32> uids;
  auto run = ListedRun(settings, dataDir, target.Account, "Attach", &uids);
  // A list of any other size would make the two sides do different work, so it stops the
  // benchmark.
  if (uids.size() != messages) Fail(QStringLiteral("our list holds %1 messages").arg(uids.size()));
  int saved = 0;
  TRunFigures figures = MeasureOurs(logging->LogFilePath(), [&] {
    // Fetches the body structure of every listed UID. The reply's Lines and Data.UIDs are read
    // with the same index below, one structure per UID.
    auto structures = std::make_unique<TRequest>(rkAttachmentList, ttIMAPWorker, invMain, target.Account);
    structures->Operation = iopFetchBodyStructures;
    structures->Data.MailboxIndex = 1;
    structures->Data.UIDs = uids;
    const THeadlessRun::TOutcome described = run->Run(std::move(structures));
    if (!described.Succeeded()) Fail(QStringLiteral("our body structures failed"));
    auto save = std::make_unique<TRequest>(rkSaveAttachments, ttIMAPWorker, invMain, target.Account);
    save->Operation = iopSaveAttachments;
    // Each leaf part of each structure becomes one entry to save: the message's UID, the part's
    // ID, encoding and MIME type, and a path in `folder` named after the part.
    for (qsizetype i = 0; i < described.Data.Lines.size(); ++i) {
      const auto structure = ParseBodyStructureResponse(described.Data.Lines[i]);
      if (!structure) Fail(QStringLiteral("a body structure could not be read"));
      for (const TBodyPartForDisplay& part : structure->DisplayParts(false))
        if (part.IsLeaf)
          save->Data.Attachments.push_back({"Attach", described.Data.UIDs[i], part.ID, part.Encoding,
                                            part.MimeType.toLatin1(), part.MimeSubType.toLatin1(),
                                            QDir(folder).filePath(part.Name), part.Size});
    }
    const THeadlessRun::TOutcome outcome = run->Run(std::move(save));
    // Any severity other than information counts as a failed save.
    if (outcome.Activity.Severity != svInformation) Fail(QStringLiteral("our saving failed: %1").arg(outcome.Activity.Message));
    saved = int(outcome.Data.SavedFiles.size());
  });
  // Checked after the timed work, so the check costs no measured time. The save must write exactly
  // one file per message.
  if (saved != messages) Fail(QStringLiteral("we saved %1 files of %2").arg(saved).arg(messages));
  return figures;
}

TRunFigures StripWithQuillbox(const TTarget& target, const QString& dataDir, const QString& logDir,
                           const QByteArray& mailbox, int messages) {
  auto logging = StartProtocolLog(logDir);
  TAppSettings settings;
  PrepareSettings(settings, target);
  const TQuietStderr quiet;
  QList<quint32> uids;
  auto run = ListedRun(settings, dataDir, target.Account, mailbox, &uids);
  if (uids.size() != messages) Fail(QStringLiteral("our list holds %1 messages").arg(uids.size()));
  // Only the deletion request is timed; the check that the strip worked is left to ExpectStripped
  // in the caller.
  return MeasureOurs(logging->LogFilePath(), [&] {
    auto strip = std::make_unique<TRequest>(rkAttachmentDeletion, ttIMAPWorker, invMain, target.Account);
    strip->Operation = iopDeleteAttachments;
    strip->Data.MailboxIndex = 1;
    strip->Data.UIDs = uids;
    const THeadlessRun::TOutcome outcome = run->Run(std::move(strip));
    if (!outcome.Activity.ErrorLines.isEmpty())
      Fail(QStringLiteral("our strip failed: %1").arg(outcome.Activity.ErrorLines.first()));
  });
}

TRunFigures WithImaplib(const TTarget& target, TReference& reference, const QByteArray& mailbox, const char* action,
                     const QString& folder) {
  QByteArray output;
  // The script gets the server arguments followed by mailbox, action and folder, and must answer
  // with these keys.
  const QJsonObject answer = reference.Run(ServerArguments(target) << QString::fromLatin1(mailbox)
                                                                   << QString::fromLatin1(action) << folder,
                                           {"messages", "seconds", "peak_kib"}, &output);
  TRunFigures figures;
  ReadFigures(answer, &figures);
  // The value is -1 when the script reports no peak.
  figures.PeakKiB = answer.value(QStringLiteral("peak_kib")).toInteger(-1);
  // A time of zero or less means the script measured nothing, so its output goes into the failure
  // message.
  if (figures.Seconds <= 0)
    Fail(QStringLiteral("imaplib_attachments.py reported no time: %1").arg(QString::fromUtf8(output)));
  return figures;
}

// Every original of `mailbox` marked deleted and beside it as many copies without the mark.
void ExpectStripped(TDovecotServer& server, const TTestUser& user, const QByteArray& mailbox, int messages,
                    const QString& side) {
  QByteArray output;
  QString error;
  // EXAMINE opens the mailbox read-only, so looking does not change any flags.
  if (!server.RunImapCommands(user, {"EXAMINE " + mailbox, "SEARCH DELETED", "SEARCH UNDELETED"}, nullptr, &output, &error))
    Fail(QStringLiteral("cannot look at %1: %2").arg(QString::fromLatin1(mailbox), error));
  std::vector<int> counts;
  for (const QByteArray& line : output.split('\n'))
    if (line.startsWith("* SEARCH")) counts.push_back(int(line.trimmed().split(' ').size()) - 2);
  // The DELETED search is sent first, so counts[0] is the originals marked deleted and counts[1]
  // the unmarked copies. For 500 messages both must be 500.
  if (counts != std::vector<int>{messages, messages})
    Fail(QStringLiteral("after %1, %2 does not hold %3 originals marked deleted and %3 copies").arg(side, QString::fromLatin1(mailbox)).arg(messages));
}

void PrintSide(const char* title, const std::vector<TRunFigures>& ours, const std::vector<TRunFigures>& theirs,
               qint64 ourPeak, qint64 theirPeak, qint64 largest) {
  std::printf("  %s\n", title);
  PrintRuns(kWidth, "(a) ours, s", ours);
  PrintRuns(kWidth, "(b) imaplib, s", theirs);
  PrintRatio(kWidth, "ratio a/b: ours/imaplib", ours, theirs, 1.2);
  PrintCommands(kWidth, "commands, ours", ours);
  PrintCommands(kWidth, "commands, imaplib", theirs);
  PrintPeaks(kWidth, ourPeak, theirPeak, largest, "part");
}

void Run(const TOptions& options) {
  TReference reference("imaplib_attachments.py");
  const QTemporaryDir work = MakeWorkDirectory();
  TDovecotServer server(TNamespaceLayout::Root);
  const TTarget target = StartServer(server);
  QString error;
  if (!server.BulkFill(target.User, "Attach", options.Messages, MakeMessage, &error))
    Fail(QStringLiteral("cannot fill Attach: %1").arg(error));
  qint64 attachments = 0, largest = 0;
  for (int i = 0; i < options.Messages; ++i) {
    attachments += PartSize(i);
    // Base64 length rounded up to whole groups, then 78/76 for the CRLF per line. For 5,000,000
    // bytes: 1,666,667 × 4 = 6,666,668, then × 78 / 76 = 6,842,106 bytes.
    largest = std::max(largest, (PartSize(i) + 2) / 3 * 4 * 78 / 76);  // as the server holds it, base64 lines
  }
  std::printf("bench_attachments: %d messages with %.0f MB of attachments (the largest part %.1f MB on the server)\n",
              options.Messages, double(attachments) / 1e6, double(largest) / 1e6);
  std::fflush(stdout);

  int logs = 0;
  // One counter serves every name, so folders and logs never repeat across runs. The first run
  // uses ours-1, theirs-2 and log-3.
  const auto next = [&](const char* what) { return work.filePath(QStringLiteral("%1-%2").arg(QString::fromLatin1(what)).arg(++logs)); };
  const TServerCpu serverCpu(server.Directory());
  std::vector<TRunFigures> oursSave, theirsSave, oursStrip, theirsStrip;
  // The peaks stay -1 when no run reports memory.
  qint64 ourSavePeak = -1, theirSavePeak = -1, ourStripPeak = -1, theirStripPeak = -1;
  const auto copyOf = [&](const QByteArray& name) {
    // The mailbox is emptied and refilled from Attach before each strip. Without that, a strip
    // would meet the deleted originals and copies the previous run left behind.
    if (!server.RecreateMailbox(target.User, name, &error) ||
        !server.RunImapCommands(target.User, {"SELECT Attach", "UID COPY 1:* " + name}, nullptr, nullptr, &error))
      Fail(QStringLiteral("cannot copy Attach to %1: %2").arg(QString::fromLatin1(name), error));
  };
  // Saving marks the messages seen (as reading them does): each side starts from unseen.
  const auto unseen = [&] {
    if (!server.RunImapCommands(target.User, {"SELECT Attach", "STORE 1:* -FLAGS.SILENT (\\Seen)"}, nullptr, nullptr, &error))
      Fail(QStringLiteral("cannot reset the seen marks: %1").arg(error));
  };
  // Each round saves with both sides, then strips with both sides.
  for (int run = 1; run <= options.Runs; ++run) {
    const QString ourFolder = next("ours"), theirFolder = next("theirs");
    QDir().mkpath(ourFolder);
    QDir().mkpath(theirFolder);
    // Each side's save starts from unseen messages, so both do the same work.
    unseen();
    // Measure stores the figures in oursSave and returns them, so the peak can be taken across
    // runs.
    const TRunFigures save = Measure(serverCpu, oursSave, [&] {
      return SaveWithQuillbox(target, work.filePath(QStringLiteral("data")), next("log"), ourFolder, options.Messages);
    });
    ourSavePeak = std::max(ourSavePeak, save.PeakKiB);
    unseen();
    const TRunFigures theirSave = Measure(serverCpu, theirsSave, [&] { return WithImaplib(target, reference, "Attach", "save", theirFolder); });
    theirSavePeak = std::max(theirSavePeak, theirSave.PeakKiB);
    // Only imaplib's file count is checked here, because SaveWithQuillbox checks our own.
    if (QDir(theirFolder).entryList(QDir::Files).size() != options.Messages) Fail(QStringLiteral("imaplib saved too few files"));
    // Deleting the saved files keeps disk use flat across runs.
    QDir(ourFolder).removeRecursively();
    QDir(theirFolder).removeRecursively();

    // Both copies are made before either strip, from Attach, which saving leaves unchanged apart
    // from its seen marks.
    copyOf("StripOurs");
    copyOf("StripTheirs");
    const TRunFigures strip = Measure(serverCpu, oursStrip, [&] {
      return StripWithQuillbox(target, work.filePath(QStringLiteral("data")), next("log"), "StripOurs", options.Messages);
    });
    ourStripPeak = std::max(ourStripPeak, strip.PeakKiB);
    // Our result is verified before imaplib runs on its own copy.
    ExpectStripped(server, target.User, "StripOurs", options.Messages, QStringLiteral("our strip"));
    const TRunFigures theirStrip =
        Measure(serverCpu, theirsStrip, [&] { return WithImaplib(target, reference, "StripTheirs", "strip", ourFolder); });
    theirStripPeak = std::max(theirStripPeak, theirStrip.PeakKiB);
    ExpectStripped(server, target.User, "StripTheirs", options.Messages, QStringLiteral("imaplib's strip"));
  }

  reference.PrintLine(kWidth);
  // Each side's figures are printed only after all runs, against the largest part as the server
  // holds it.
  PrintSide("saving every attachment", oursSave, theirsSave, ourSavePeak, theirSavePeak, largest);
  PrintSide("stripping every attachment", oursStrip, theirsStrip, ourStripPeak, theirStripPeak, largest);
}

}  // namespace

int main(int argc, char** argv) {
  // The local time zone is pinned before the application and any server start.
  DateUtil::PinLocalTimeZone();
  QCoreApplication app(argc, argv);
  const TOptions options = ParseOptions(QCoreApplication::arguments());
  HandOff::Install();
  return RunGuarded(kProgram, [&] { Run(options); });
}
