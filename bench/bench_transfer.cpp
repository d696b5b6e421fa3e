// Moving many messages within an account: our move against Python's imaplib doing the
// same in the fewest commands.
//
// A private Dovecot gets two mailboxes, Source and Target, and Source 10,000 messages
// of 1 to 3 KB written straight into its maildir. Each run moves all of them one way
// and back: ours from the mailbox that holds them to the other, the way the window's
// Move runs (a THeadlessRun lists the account untimed, then the worker's iopMove with
// every UID is timed from the request to its over message), then imaplib
// (bench/imaplib_move.py: LOGIN, SELECT, one UID MOVE 1:*) back, timed from
// connecting. After every move the destination must hold every message and the source
// none. The report gives each side's best and median, their ratio, and the commands
// ours sent (counted in the protocol log, the listing before the move left out) per
// 1,000 messages.
//
// Then a copy to another account: Source of the first user gets 1,000 messages of about
// 100 MB (990 of 50 KB, 10 of 5 MB), and each run copies them all to Target of a second
// user, ours the way the window's copy runs (the linked download and upload requests,
// timed from the requests to both over messages), then imaplib
// (bench/imaplib_copy.py: one UID FETCH 1:* and one APPEND per message). Target is
// emptied after each. Peak memory is the growth of this process's resident set during
// the copy (the high-water mark reset before it), against the largest message.
//
// The exit status is non-zero only when something failed (the server, the fill, a
// move, the reference script, a count that does not add up), never because a figure
// missed its goal.

#include "BenchSupport.h"

#include "app/HeadlessRun.h"
#include "mailboxes/Nodes.h"
#include "operations/RemoteCopy.h"
#include "logging/AppLogging.h"
#include "settings/AppSettings.h"
#include "settings/EncryptIt.h"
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

constexpr char kProgram[] = "bench_transfer";
constexpr int kWidth = 30;

struct TOptions {
  int Messages = 10000;
  int Runs = 3;
  int CopyMessages = 1000;
};

// The copy to another account: most messages of 50 KB, every hundredth of 5 MB.
constexpr qsizetype kSmallCopy = 50000;
constexpr qsizetype kLargeCopy = 5000000;

TOptions ParseOptions(const QStringList& arguments) {
  TOptions options;
  ParseSwitches(arguments, kProgram,
                "usage: bench_transfer [-messages=N] [-runs=N] [-copies=N]\n"
                "  -messages=N      messages moved each way (default 10000)\n"
                "  -runs=N          timed moves and copies of each side (default 3); best and median are reported\n"
                "  -copies=N       messages copied to another account (default 1000)\n",
                {{"messages", 1, 1000000, [&](qlonglong n) { options.Messages = static_cast<int>(n); }},
                 {"runs", 1, 100, [&](qlonglong n) { options.Runs = static_cast<int>(n); }},
                 {"copies", 1, 100000, [&](qlonglong n) { options.CopyMessages = static_cast<int>(n); }}});
  return options;
}

TTestMessage MakeCopyMessage(int index) {
  std::minstd_rand random(static_cast<unsigned>(index) + 7);
  QByteArray message = "From: Sender <s@example.org>\r\nTo: Jane Doe <jane@example.org>\r\nSubject: Copy " +
                       QByteArray::number(index) + "\r\nDate: Mon, 4 Mar 2024 10:00:00 +0000\r\n\r\n";
  AppendWords(message, index % 100 == 0 ? kLargeCopy : kSmallCopy, random);
  return {message, {"\\Seen"}, {}};
}

TTestMessage MakeMessage(int index) {
  std::minstd_rand random(static_cast<unsigned>(index) + 1);
  QByteArray message = "From: Sender " + QByteArray::number(index % 300) + " <s" + QByteArray::number(index % 300) +
                       "@example.org>\r\nTo: Jane Doe <jane@example.org>\r\nSubject: Message " +
                       QByteArray::number(index) + "\r\nDate: Mon, 4 Mar 2024 10:00:00 +0000\r\n\r\n";
  AppendWords(message, MessageSize(index), random);
  return {message, {"\\Seen"}, {}};
}

// How many messages a mailbox holds now, asked of the server outside the benchmark's sessions.
int CountOf(TDovecotServer& server, const TTestUser& user, const QByteArray& mailbox) {
  QByteArray output;
  QString error;
  if (!server.RunImapCommands(user, {"STATUS " + mailbox + " (MESSAGES)"}, nullptr, &output, &error))
    Fail(QStringLiteral("cannot count %1: %2").arg(QString::fromLatin1(mailbox), error));
  for (QByteArray line : output.split('\n')) {
    line = line.trimmed();
    if (const qsizetype at = line.indexOf("(MESSAGES "); line.startsWith("* STATUS") && at >= 0)
      return line.mid(at + 10).chopped(line.endsWith(')') ? 1 : 0).trimmed().toInt();
  }
  Fail(QStringLiteral("no STATUS for %1").arg(QString::fromLatin1(mailbox)));
}

void Expect(TDovecotServer& server, const TTestUser& user, const QByteArray& full, const QByteArray& empty, int count,
            const QString& side) {
  const int inFull = CountOf(server, user, full), inEmpty = CountOf(server, user, empty);
  if (inFull != count || inEmpty != 0)
    Fail(QStringLiteral("after %1, %2 holds %3 messages and %4 holds %5; expected %6 and 0")
             .arg(side, QString::fromLatin1(full))
             .arg(inFull)
             .arg(QString::fromLatin1(empty))
             .arg(inEmpty)
             .arg(count));
}

// Our move of every message from `from` to `to`, as the window's Move runs it.
TRunFigures MoveWithQuillbox(const TTarget& target, const QString& dataDir, const QString& logDir,
                             const QByteArray& from, const QByteArray& to, int messages) {
  auto logging = StartProtocolLog(logDir);
  if (!QDir().mkpath(dataDir)) Fail(QStringLiteral("cannot create %1").arg(dataDir));
  TAppSettings settings;
  settings.MiscSettings.EnableCaching = false;
  settings.IMAPOpSettings.ServerTimeout = 300;
  if (!settings.Accounts.AddAccount(target.Account)) Fail(QStringLiteral("cannot add the account"));
  TRunFigures figures;
  {
    const TQuietStderr quiet;
    THeadlessRun run(settings, dataDir);
    if (!run.RunCheck(target.Account, cmHierarchy).Succeeded()) Fail(QStringLiteral("our listing failed"));
    const int source = run.Tree.FindMailboxByFullName(from), destination = run.Tree.FindMailboxByFullName(to);
    if (source < 1 || destination < 1) Fail(QStringLiteral("the tree lacks Source or Target"));
    // The UIDs come from the list, as the window's selection does; loading it is not timed.
    const TAccountInfo account = settings.Accounts.AccountByName(target.Account.Name);
    if (!run.RunWorker(account, rkGeneralIMAP, iopGetMessages, source).Succeeded())
      Fail(QStringLiteral("our list of %1 failed").arg(QString::fromLatin1(from)));
    QList<quint32> uids;
    for (const TMessageInfo& record : run.Lists.Snapshot(source)) uids << record.UID;
    if (uids.size() != messages) Fail(QStringLiteral("our list holds %1 messages").arg(uids.size()));

    std::map<QString, int> before, after;
    TAppLogging::FlushLog();
    CountCommands(logging->LogFilePath(), &before);
    auto request = std::make_unique<TRequest>(rkCopyMessage, ttIMAPWorker, invMain, account);
    request->Operation = iopMove;
    request->Data.MailboxIndex = source;
    request->Data.DestMailboxIndex = destination;
    request->Data.UIDs = uids;
    request->Data.CopyType = 2;
    const double cpuBefore = CpuSeconds();
    QElapsedTimer timer;
    timer.start();
    const THeadlessRun::TOutcome moved = run.Run(std::move(request));
    figures.Seconds = double(timer.nsecsElapsed()) / 1e9;
    figures.CpuSeconds = CpuSeconds() - cpuBefore;
    if (!moved.Succeeded()) Fail(QStringLiteral("our move failed: %1").arg(moved.Activity.Message));
    TAppLogging::FlushLog();
    CountCommands(logging->LogFilePath(), &after);
    figures.ByCommand = Difference(after, before);
    for (const auto& [name, count] : figures.ByCommand) figures.Commands += count;
  }
  return figures;
}

TRunFigures MoveWithImaplib(const TTarget& target, TReference& reference, const QByteArray& from,
                            const QByteArray& to) {
  QByteArray output;
  const QJsonObject answer = reference.Run(
      ServerArguments(target) << QString::fromLatin1(from) << QString::fromLatin1(to), {"messages", "seconds"}, &output);
  TRunFigures figures;
  ReadFigures(answer, &figures);
  if (figures.Seconds <= 0) Fail(QStringLiteral("imaplib_move.py reported no time: %1").arg(QString::fromUtf8(output)));
  return figures;
}

// Our copy of every message of `from` (the source user's) to `to` of the other user, as
// the window's Copy to another account runs it.
TRunFigures CopyWithQuillbox(const TTarget& source, const TTarget& destination, const QString& dataDir,
                              const QString& logDir, const QByteArray& from, const QByteArray& to, int messages) {
  auto logging = StartProtocolLog(logDir);
  if (!QDir().mkpath(dataDir)) Fail(QStringLiteral("cannot create %1").arg(dataDir));
  TAppSettings settings;
  settings.MiscSettings.EnableCaching = false;
  settings.IMAPOpSettings.ServerTimeout = 300;
  if (!settings.Accounts.AddAccount(source.Account) || !settings.Accounts.AddAccount(destination.Account))
    Fail(QStringLiteral("cannot add the accounts"));
  TRunFigures figures;
  {
    const TQuietStderr quiet;
    THeadlessRun run(settings, dataDir);
    run.Tree.Publish(BuildNodes(source.Account.Name, {TMailboxEntry{QString::fromLatin1(from), from}}, u'/'));
    run.Lists.SetMailboxCount(run.Tree.Count());
    const int mailbox = run.Tree.FindMailboxByFullName(from);
    // The UIDs come from the list, as the window's selection does; loading it is not timed.
    if (!run.RunWorker(source.Account, rkGeneralIMAP, iopGetMessages, mailbox).Succeeded())
      Fail(QStringLiteral("our list of %1 failed").arg(QString::fromLatin1(from)));
    TRemoteCopyOrder order;
    order.Source = source.Account;
    order.SourceMailbox = mailbox;
    order.SourceFullName = from;
    for (const TMessageInfo& record : run.Lists.Snapshot(mailbox)) order.Uids << record.UID;
    if (order.Uids.size() != messages) Fail(QStringLiteral("our list holds %1 messages").arg(order.Uids.size()));
    order.Destination = destination.Account;
    order.DestinationFullName = to;
    QString error;
    auto copy = MakeRemoteCopy(order, &error);
    if (!copy) Fail(error);
    std::vector<std::unique_ptr<TRequest>> requests;
    requests.push_back(std::move(copy->Upload));
    requests.push_back(std::move(copy->Download));

    std::vector<THeadlessRun::TOutcome> outcomes;
    figures = MeasureOurs(logging->LogFilePath(), [&] { outcomes = run.RunTogether(std::move(requests)); });
    if (outcomes[0].Activity.Severity != svInformation || !outcomes[1].Succeeded())
      Fail(QStringLiteral("our copy failed: %1 %2").arg(outcomes[0].Activity.Message, outcomes[1].Activity.Message));
  }
  return figures;
}

TRunFigures CopyWithImaplib(const TTarget& source, const TTarget& destination, TReference& reference,
                             const QByteArray& from, const QByteArray& to) {
  QByteArray output;
  const QJsonObject answer = reference.Run(ServerArguments(source) << QString::fromLatin1(from)
                                                                   << QString::fromUtf8(destination.User.name)
                                                                   << QString::fromUtf8(destination.User.password)
                                                                   << QString::fromLatin1(to),
                                           {"messages", "seconds", "peak_kib"}, &output);
  TRunFigures figures;
  ReadFigures(answer, &figures);
  figures.PeakKiB = answer.value(QStringLiteral("peak_kib")).toInteger(-1);
  if (figures.Seconds <= 0) Fail(QStringLiteral("imaplib_copy.py reported no time: %1").arg(QString::fromUtf8(output)));
  return figures;
}

void RunCopy(const TOptions& options, TDovecotServer& server, const TTarget& target, const QTemporaryDir& work) {
  TReference reference("imaplib_copy.py");
  TTarget other = target;
  other.User = TDovecotServer::SpecialPasswordUser();
  other.Account.Name = QStringLiteral("bench ") + QString::fromUtf8(other.User.name);
  other.Account.Username = QString::fromUtf8(other.User.name);
  other.Account.Password = ScrambleBytes(other.User.password);
  const QByteArray source = "CopySource", destination = "CopyTarget";
  QString error;
  if (!server.BulkFill(target.User, source, options.CopyMessages, MakeCopyMessage, &error))
    Fail(QStringLiteral("cannot fill %1: %2").arg(QString::fromLatin1(source), error));
  qint64 total = 0, largest = 0;
  for (int i = 0; i < options.CopyMessages; ++i) {
    const qint64 size = MakeCopyMessage(i).bytes.size();
    total += size;
    largest = std::max(largest, size);
  }
  std::printf("\nbench_transfer: copying %d messages (%.0f MB, the largest %.1f MB) to another account\n",
              options.CopyMessages, double(total) / 1e6, double(largest) / 1e6);
  std::fflush(stdout);
  const auto emptyTarget = [&] {
    if (!server.RecreateMailbox(other.User, destination, &error)) Fail(QStringLiteral("cannot empty the target: %1").arg(error));
  };
  const auto expectCopied = [&](const QString& side) {
    const int count = CountOf(server, other.User, destination);
    if (count != options.CopyMessages)
      Fail(QStringLiteral("after %1, the target holds %2 messages; expected %3").arg(side).arg(count).arg(options.CopyMessages));
  };
  int logs = 100;
  const TServerCpu serverCpu(server.Directory());
  std::vector<TRunFigures> ours, theirs;
  qint64 ourPeak = -1, theirPeak = -1;
  for (int run = 1; run <= options.Runs; ++run) {
    emptyTarget();
    const TRunFigures mine = Measure(serverCpu, ours, [&] {
      return CopyWithQuillbox(target, other, work.filePath(QStringLiteral("copy-data")),
                              work.filePath(QStringLiteral("log-%1").arg(++logs)), source, destination,
                              options.CopyMessages);
    });
    ourPeak = std::max(ourPeak, mine.PeakKiB);
    expectCopied(QStringLiteral("our copy"));
    emptyTarget();
    const TRunFigures script =
        Measure(serverCpu, theirs, [&] { return CopyWithImaplib(target, other, reference, source, destination); });
    theirPeak = std::max(theirPeak, script.PeakKiB);
    expectCopied(QStringLiteral("imaplib's copy"));
  }

  reference.PrintLine(kWidth);
  PrintRuns(kWidth, "(c) ours, copy, s", ours);
  PrintRuns(kWidth, "(d) imaplib, FETCH+APPEND, s", theirs);
  PrintRatio(kWidth, "ratio c/d: ours/imaplib", ours, theirs, 1.2);
  PrintCommands(kWidth, "commands, ours", ours);
  PrintCommands(kWidth, "commands, imaplib", theirs);
  PrintPeaks(kWidth, ourPeak, theirPeak, largest, "message");
}

void Run(const TOptions& options) {
  TReference reference("imaplib_move.py");
  const QTemporaryDir work = MakeWorkDirectory();
  TDovecotServer server(TNamespaceLayout::Root);
  const TTarget target = StartServer(server);
  const QByteArray source = "Source", destination = "Target";
  QString error;
  for (const QByteArray& mailbox : {source, destination})
    if (!server.CreateMailbox(target.User, mailbox, &error)) Fail(QStringLiteral("cannot create a mailbox: %1").arg(error));
  if (!server.BulkFill(target.User, source, options.Messages, MakeMessage, &error))
    Fail(QStringLiteral("cannot fill Source: %1").arg(error));
  std::printf("bench_transfer: moving %d messages between two mailboxes of a private Dovecot\n", options.Messages);
  std::fflush(stdout);

  int logs = 0;
  const auto logDir = [&] { return work.filePath(QStringLiteral("log-%1").arg(++logs)); };
  const TServerCpu serverCpu(server.Directory());
  std::vector<TRunFigures> ours, theirs;
  for (int run = 1; run <= options.Runs; ++run) {
    Measure(serverCpu, ours, [&] {
      return MoveWithQuillbox(target, work.filePath(QStringLiteral("data")), logDir(), source, destination,
                              options.Messages);
    });
    Expect(server, target.User, destination, source, options.Messages, QStringLiteral("our move"));
    Measure(serverCpu, theirs, [&] { return MoveWithImaplib(target, reference, destination, source); });
    Expect(server, target.User, source, destination, options.Messages, QStringLiteral("imaplib's move"));
  }

  reference.PrintLine(kWidth);
  PrintRuns(kWidth, "(a) ours, move, s", ours);
  PrintRuns(kWidth, "(b) imaplib, UID MOVE, s", theirs);
  PrintRatio(kWidth, "ratio a/b: ours/imaplib", ours, theirs, 1.2);
  const double perThousand = 1000.0 * double(ours.front().Commands) / double(options.Messages);
  std::printf("  %-30s %.2f   (goal <= 2: %s)\n", "round trips per 1,000, ours", perThousand, Goal(perThousand <= 2));
  PrintCommands(kWidth, "commands, ours", ours);
  PrintCommands(kWidth, "commands, imaplib", theirs);
  std::fflush(stdout);
  RunCopy(options, server, target, work);
}

}  // namespace

int main(int argc, char** argv) {
  DateUtil::PinLocalTimeZone();
  QCoreApplication app(argc, argv);
  const TOptions options = ParseOptions(QCoreApplication::arguments());
  HandOff::Install();
  return RunGuarded(kProgram, [&] { Run(options); });
}
