// A full size check of an account of a few hundred mailboxes and 100,000 messages:
// ours without the folder cache against Python's imaplib doing the same work, and
// ours with the cache, first filling it and then with nothing changed. Where the server
// gives every mailbox's SIZE in its listing (Dovecot does), our check without the cache
// takes the figures from there; it is also run message by message, as against a server
// without STATUS=SIZE, so the two ways can be held against each other.
//
// The account is written straight into the maildirs of a private Dovecot: mailboxes
// nested four levels deep, a few big ones and many small ones (sizes fall off by
// rank as in a Zipf law, a few are empty), each message 1 to 3 KB. Each run is timed
// from the request to its over message for us, and from connecting to the last FETCH
// for imaplib (bench/imaplib_sizecheck.py, run as a child process): LIST "" "*", then
// per mailbox EXAMINE and FETCH 1:* (UID RFC822.SIZE); and for imaplib asking once,
// LIST "" "*" RETURN (STATUS (MESSAGES SIZE)) (bench/imaplib_liststatus.py), the floor
// of a check in one round trip, which ours without the cache is held against too.
// Every run must find the same
// messages and bytes in every mailbox as the others and as were written, or the
// benchmark fails. After one untimed check the four kinds of run take turns; the
// report gives each one's best and median, the ratios of the best, and the commands
// each run sent: ours counted in the protocol log (IMAP log "basic", as the program
// has it by default), imaplib's by the script. Beside each best time stand the CPU
// time of the checking process and of the server's session, so a slow run shows
// whether the client, the server or the round trips between them took the time.
//
// The exit status is non-zero only when something failed (the server, the fill, a
// check, the reference script, a disagreement), never because a figure missed its goal.

#include "BenchSupport.h"

#include <QFileInfo>

#include "imap/ImapCodec.h"
#include "logging/AppLogging.h"
#include "mailboxes/CheckerThread.h"
#include "mailboxes/ICache.h"
#include "mailboxes/MailboxTree.h"
#include "operations/MessageLists.h"
#include "operations/RequestWiring.h"
#include "settings/AppSettings.h"
#include "requests/RequestFeedback.h"
#include "requests/RequestManager.h"
#include "support/DovecotServer.h"
#include "util/ConsoleDisplay.h"
#include "util/HandOff.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>


#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

namespace {

// ---------------------------------------------------------------- options

constexpr char kProgram[] = "bench_sizecheck";
constexpr int kWidth = 28;  // of the report's labels

/// @short What the benchmark measures; each value can be changed on the command line.
struct TOptions {
  int Messages = 100000;
  int Mailboxes = 300;  ///< INBOX included
  int Runs = 3;         ///< timed runs of each kind, taken in turns
  int Levels = 0;       ///< 0: the nested plan of level names; else this many levels of equal fan-out
  int Holding = 33;     ///< with Levels: the percentage of mailboxes holding messages
};

TOptions ParseOptions(const QStringList& arguments) {
  TOptions options;
  ParseSwitches(arguments, kProgram,
                "usage: bench_sizecheck [-messages=N] [-mailboxes=N] [-runs=N] [-levels=N [-holding=P]]\n"
                "  -messages=N   messages in the account (default 100000)\n"
                "  -mailboxes=N  mailboxes, INBOX included (default 300)\n"
                "  -runs=N       timed runs of each kind (default 3); best and median are reported\n"
                "  -levels=N     N levels with the same number of children under every mailbox\n"
                "                (default: nested by level names, one in fifty empty)\n"
                "  -holding=P    with -levels: P % of the mailboxes hold messages (default 33)\n",
                {{"messages", 1, 2000000, [&](qlonglong n) { options.Messages = static_cast<int>(n); }},
                 {"mailboxes", 1, 5000, [&](qlonglong n) { options.Mailboxes = static_cast<int>(n); }},
                 {"runs", 1, 100, [&](qlonglong n) { options.Runs = static_cast<int>(n); }},
                 {"levels", 1, 10, [&](qlonglong n) { options.Levels = static_cast<int>(n); }},
                 {"holding", 1, 100, [&](qlonglong n) { options.Holding = static_cast<int>(n); }}});
  return options;
}

// ---------------------------------------------------------------- the account


/// A short plain-text mail of about `size` bytes, CRLF line ends, the same bytes for
/// the same index every time.
TTestMessage MakeMessage(int index, qsizetype size) {
  std::minstd_rand random(static_cast<std::uint32_t>(index) + 1u);
  const QDateTime date = QDateTime::fromSecsSinceEpoch(1650000000 + qint64(index) * 311, QTimeZone::utc());
  const QByteArray when =
      QLocale::c().toString(date, QStringLiteral("ddd, d MMM yyyy hh:mm:ss +0000")).toLatin1();
  const QByteArray id = QByteArray::number(index);
  const QByteArray user = TDovecotServer::NormalUser().name;

  QByteArray message;
  message.reserve(size + 160);
  message += "Received: from mx" + QByteArray::number(index % 5 + 1) +
             ".example.org by mail.example.com with ESMTPS; " + when + "\r\n";
  message += "Message-ID: <" + id + ".bench@example.org>\r\n";
  message += "Date: " + when + "\r\n";
  message += "From: \"Colleague " + QByteArray::number(index % 37) + "\" <colleague" +
             QByteArray::number(index % 37) + "@example.org>\r\n";
  message += "To: " + user + "@example.com\r\n";
  message += "Subject: Re: " + QByteArray(kWords[index % kWordCount]) + " #" + id + "\r\n";
  message += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n";
  AppendWords(message, size, random);
  return TTestMessage{message, index % 4 ? QByteArrayList{"\\Seen"} : QByteArrayList{}, date};
}

// ---------------------------------------------------------------- results

/// @short What one run counted, per mailbox (by wire name) and in all.
struct TCounted {
  std::map<QString, std::pair<qint64, qint64>> Mailboxes;  ///< messages, bytes
  qint64 Messages = 0;
  qint64 Bytes = 0;
};

/// @short One timed run: its figures, its commands and what it counted.
struct TSample : TRunFigures {
  TCounted Counted;
};

// ---------------------------------------------------------------- our side

/// @short One size check run the way the headless program runs it: the request
/// manager, the checker thread, the tree and the cache, on this thread's event loop.
class TSizeCheck {
 public:
  TSizeCheck(const QString& dataDir, bool caching, bool sizesFromStatus, std::FILE* console)
      : Display(console), Cache(dataDir) {
    Requests = std::make_unique<TRequestManager>(&Display, &Feedback, &Accounts, 120000);
    Settings.MiscSettings.EnableCaching = caching;
    TCheckerContext context =
        CheckerContextFor(Settings, TSharedObjects{&Tree, &Lists, &Cache, &Display, nullptr}, Requests.get());
    context.SizesFromStatus = sizesFromStatus;
    Requests->Threads().RegisterFactory(ttSizeCheck, [context] { return std::make_unique<TCheckerThread>(context); });
    Requests->SetInvokerTarget(invMain, &mInvoker);
  }
  ~TSizeCheck() { Requests.reset(); }  // threads and connections end before everything they use
  TSizeCheck(const TSizeCheck&) = delete;
  TSizeCheck& operator=(const TSizeCheck&) = delete;

  /// Runs a full check of `account` and returns its wall time in seconds.
  double Run(const TAccountInfo& account) {
    auto request = std::make_unique<TRequest>(rkCheckSize, ttSizeCheck, invMain, account);
    request->CheckMode = cmSizes;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &mLoop, [this] {
      mTimedOut = true;
      mLoop.quit();
    });
    limit.start(600000);
    QElapsedTimer timer;
    timer.start();
    mId = Requests->InvokeRequest(std::move(request));
    if (mOver < 0) mLoop.exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (mTimedOut) Fail(QStringLiteral("our size check did not finish within 10 minutes"));
    const QString message = Requests->ActivityOf(mId).Message;
    if (mOver != 1 || !message.isEmpty())
      Fail(QStringLiteral("our size check failed: %1")
               .arg(message.isEmpty() ? QStringLiteral("no connection") : message));
    return seconds;
  }

  TConsoleDisplay Display;
  TConsoleRequestFeedback Feedback;
  TAppSettings Settings;
  TAccounts Accounts;
  TMailboxTree Tree;
  TMessageLists Lists;
  TICache Cache;
  std::unique_ptr<TRequestManager> Requests;

 private:
  QEventLoop mLoop;
  int mId = -1;
  int mOver = -1;
  bool mTimedOut = false;
  TAppMessageReceiver mInvoker{[this](const TAppMessage& m) {
    if (m.Message != AppMsg::RequestOver) return;
    mOver = static_cast<int>(m.LParam);
    mLoop.quit();
  }};
};

/// Our check in this process. A fresh log (IMAP log "basic") in its own directory
/// records the run's commands; it is set up and read outside the timing. With the
/// cache on, `dataDir` holds the cache between runs. `sizesFromStatus` false counts
/// message by message whatever the server offers.
TSample CheckWithQuillbox(const TTarget& target, const QString& dataDir, bool caching, const QString& logDir,
                          std::FILE* console, bool sizesFromStatus = true) {
  auto logging = StartProtocolLog(logDir);
  const QString logPath = logging->LogFilePath();

  TSample sample;
  {
    TSizeCheck check(dataDir, caching, sizesFromStatus, console);
    const double cpuBefore = CpuSeconds();
    sample.Seconds = check.Run(target.Account);
    sample.CpuSeconds = CpuSeconds() - cpuBefore;
    for (const TNodeRecord& node : check.Tree.Snapshot()) {
      if (node.Virtual || node.FullMailboxName.isEmpty()) continue;
      sample.Counted.Mailboxes[QString::fromLatin1(node.FullMailboxName)] = {node.NumMsgs, node.Size};
      sample.Counted.Messages += node.NumMsgs;
      sample.Counted.Bytes += node.Size;
    }
  }  // the connection closes here; its LOGOUT, if any, is in the log too
  logging.reset();  // writes every queued line
  sample.Commands = CountCommands(logPath, &sample.ByCommand);
  return sample;
}

// ---------------------------------------------------------------- the reference

// The reference side: bench/imaplib_sizecheck.py, which checks every mailbox the
// way a simple client would, or bench/imaplib_liststatus.py, which asks for every
// mailbox's figures in one LIST: the floor of a check in one round trip.
TSample CheckWithImaplib(const TTarget& target, TReference& reference) {
  QByteArray output;
  const QJsonObject answer = reference.Run(ServerArguments(target), {"bytes", "seconds"}, &output);
  if (!answer.value(QStringLiteral("mailboxes")).isObject()) reference.Unexpected(output);
  TSample sample;
  ReadFigures(answer, &sample);
  sample.Counted.Messages = answer.value(QStringLiteral("messages")).toInteger();
  sample.Counted.Bytes = answer.value(QStringLiteral("bytes")).toInteger();
  const QJsonObject mailboxes = answer.value(QStringLiteral("mailboxes")).toObject();
  for (auto it = mailboxes.begin(); it != mailboxes.end(); ++it) {
    const QJsonArray pair = it.value().toArray();
    sample.Counted.Mailboxes[it.key()] = {pair.at(0).toInteger(), pair.at(1).toInteger()};
  }
  if (sample.Seconds <= 0 || sample.Counted.Mailboxes.empty())
    Fail(QStringLiteral("%1 reported no data: %2").arg(QFileInfo(reference.Path()).fileName(), QString::fromUtf8(output.left(500))));
  return sample;
}

// ---------------------------------------------------------------- checks and report

// Every run must have counted what was written, mailbox by mailbox.
void Compare(const char* who, int run, const TCounted& counted, const TCounted& truth) {
  const QString side = QStringLiteral("%1 (run %2)").arg(QLatin1StringView(who)).arg(run);
  for (const auto& [name, expected] : truth.Mailboxes) {
    const auto found = counted.Mailboxes.find(name);
    if (found == counted.Mailboxes.end()) Fail(QStringLiteral("%1 did not count mailbox %2").arg(side, name));
    if (found->second != expected)
      Fail(QStringLiteral("%1 counted %2 messages, %3 bytes in %4; it holds %5 messages, %6 bytes")
               .arg(side)
               .arg(found->second.first)
               .arg(found->second.second)
               .arg(name)
               .arg(expected.first)
               .arg(expected.second));
  }
  if (counted.Mailboxes.size() != truth.Mailboxes.size() || counted.Messages != truth.Messages ||
      counted.Bytes != truth.Bytes)
    Fail(QStringLiteral("%1 counted %2 mailboxes, %3 messages, %4 bytes; the account has %5, %6, %7")
             .arg(side)
             .arg(counted.Mailboxes.size())
             .arg(counted.Messages)
             .arg(counted.Bytes)
             .arg(truth.Mailboxes.size())
             .arg(truth.Messages)
             .arg(truth.Bytes));
}

// Sets up the server and the account, runs every kind of check and prints the report.
void Run(const TOptions& options) {
  TReference reference("imaplib_sizecheck.py");
  TReference oneList("imaplib_liststatus.py");
  const QTemporaryDir work = MakeWorkDirectory();
  // The check's status lines are not part of the report.
  std::FILE* console = std::fopen("/dev/null", "w");
  if (!console) Fail(QStringLiteral("cannot open /dev/null"));
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closeConsole(console, &std::fclose);

  TDovecotServer server(TNamespaceLayout::Root);
  const TTarget target = StartServer(server);

  // The account, and what it holds as the truth every run is held against.
  const std::vector<TPlannedMailbox> plan =
      options.Levels > 0 ? PlanWideAccount(options.Messages, options.Mailboxes, options.Levels,
                                           options.Holding / 100.0, 20240611u, 1.2)
                         : PlanAccount(options.Messages, options.Mailboxes, 20240611u, 1.2);
  TCounted truth;
  QElapsedTimer fillTimer;
  fillTimer.start();
  // Every message's index in the whole account, so each is the same in every run.
  std::vector<int> first(plan.size(), 0);
  for (size_t m = 1; m < plan.size(); ++m) first[m] = first[m - 1] + plan[m - 1].Messages;
  const auto make = [&](size_t m, int index) {
    TTestMessage message = MakeMessage(first[m] + index, MessageSize(first[m] + index));
    std::pair<qint64, qint64>& counted = truth.Mailboxes[QString::fromLatin1(server.MailboxName(plan[m].Path))];
    counted.first += 1;
    counted.second += message.bytes.size();  // CRLF line ends: RFC822.SIZE is the byte count
    return message;
  };
  // INBOX is filled as it is; the rest go straight into the maildirs at once, as
  // creating thousands of mailboxes over IMAP would take minutes.
  std::vector<std::pair<QByteArray, int>> others;
  std::vector<size_t> otherIndex;  // each one's place in the plan
  QString error;
  for (size_t m = 0; m < plan.size(); ++m) {
    truth.Mailboxes[QString::fromLatin1(server.MailboxName(plan[m].Path))];  // empty ones count too
    if (plan[m].Path == "INBOX") {
      if (!server.BulkFill(target.User, "INBOX", plan[m].Messages, [&](int index) { return make(m, index); }, &error))
        Fail(QStringLiteral("cannot fill INBOX: %1").arg(error));
    } else {
      others.push_back({plan[m].Path, plan[m].Messages});
      otherIndex.push_back(m);
    }
  }
  if (!server.BulkFillMany(
          target.User, others,
          [&](int mailbox, int index) { return make(otherIndex[size_t(mailbox)], index); }, &error))
    Fail(QStringLiteral("cannot fill the mailboxes: %1").arg(error));
  for (const auto& [name, counted] : truth.Mailboxes) {
    truth.Messages += counted.first;
    truth.Bytes += counted.second;
  }
  std::vector<int> sizes;
  int deepest = 0;
  for (const TPlannedMailbox& mailbox : plan) {
    sizes.push_back(mailbox.Messages);
    deepest = std::max(deepest, mailbox.Level);
  }
  std::sort(sizes.begin(), sizes.end());
  std::printf("bench_sizecheck: full size check on a private Dovecot, %d mailboxes, %lld messages, %.1f MB "
              "(filled in %.1f s)\n",
              static_cast<int>(plan.size()), static_cast<long long>(truth.Messages), double(truth.Bytes) / 1e6,
              double(fillTimer.elapsed()) / 1e3);
  std::printf("  %-28s nested %d deep; messages per mailbox: biggest %d, %d, %d, median %d, %d empty\n", "account",
              deepest, sizes.back(), sizes.size() > 1 ? sizes[sizes.size() - 2] : 0,
              sizes.size() > 2 ? sizes[sizes.size() - 3] : 0, sizes[sizes.size() / 2],
              static_cast<int>(std::count(sizes.begin(), sizes.end(), 0)));
  std::fflush(stdout);

  // One untimed check first, so no timed run pays for the server's first look at the mail.
  int logs = 0;
  const auto logDir = [&] { return work.filePath(QStringLiteral("log-%1").arg(++logs)); };
  QElapsedTimer warmUp;
  warmUp.start();
  Compare("our warm-up check", 0,
          CheckWithQuillbox(target, work.filePath(QStringLiteral("plain-0")), false, logDir(), console).Counted,
          truth);
  std::printf("  %-28s %.3f s (untimed: the server's first look at the mail)\n", "first check",
              double(warmUp.nsecsElapsed()) / 1e9);
  std::fflush(stdout);

  const TServerCpu serverCpu(server.Directory());
  std::vector<TRunFigures> ours, perMessage, theirs, theirsOneList, cold, warm;
  // Runs one kind of check, with the server's CPU time for its session.
  const auto measure = [&](std::vector<TRunFigures>& runs, const char* who, int run, auto&& check) {
    Compare(who, run, Measure(serverCpu, runs, check).Counted, truth);
  };
  for (int run = 1; run <= options.Runs; ++run) {
    const QString plainDir = work.filePath(QStringLiteral("plain-%1").arg(run));
    const QString cacheDir = work.filePath(QStringLiteral("cache-%1").arg(run));  // empty: a cold cache
    measure(ours, "our check without cache", run,
            [&] { return CheckWithQuillbox(target, plainDir, false, logDir(), console); });
    measure(perMessage, "our check message by message", run,
            [&] { return CheckWithQuillbox(target, plainDir, false, logDir(), console, false); });
    measure(theirs, "imaplib", run, [&] { return CheckWithImaplib(target, reference); });
    measure(theirsOneList, "imaplib in one LIST", run, [&] { return CheckWithImaplib(target, oneList); });
    measure(cold, "our check filling the cache", run,
            [&] { return CheckWithQuillbox(target, cacheDir, true, logDir(), console); });
    measure(warm, "our check with the cache filled", run,
            [&] { return CheckWithQuillbox(target, cacheDir, true, logDir(), console); });
  }

  const double againstImaplib = Best(ours) / Best(theirs);
  const double againstOneList = Best(ours) / Best(theirsOneList);
  // The warm cache is measured against reading every message's size; the one-listing
  // check (a) asks the server for nothing per mailbox, so it is no yardstick for it.
  const double warmAgainstFull = Best(warm) / Best(perMessage);
  reference.PrintLine(kWidth);
  std::printf("  %-28s %lld messages, %lld bytes in %d mailboxes: the same for every run\n", "counted",
              static_cast<long long>(truth.Messages), static_cast<long long>(truth.Bytes),
              static_cast<int>(truth.Mailboxes.size()));
  PrintRuns(kWidth, "(a) ours, no cache, s", ours);
  PrintRuns(kWidth, "(a') ours, msg by msg, s", perMessage);
  PrintRuns(kWidth, "(b) imaplib, s", theirs);
  PrintRuns(kWidth, "(d) imaplib, one LIST, s", theirsOneList);
  PrintRuns(kWidth, "(c) ours, cold cache, s", cold);
  PrintRuns(kWidth, "(c) ours, warm cache, s", warm);
  std::printf("  %-28s %.2f (medians %.2f)   (goal <= 0.2: %s)\n", "ratio a/b: ours/imaplib", againstImaplib,
              Median(ours) / Median(theirs), Goal(againstImaplib <= 0.2));
  std::printf("  %-28s %.2f (medians %.2f)   (goal <= 1.5: %s)\n", "ratio a/d: ours/one LIST", againstOneList,
              Median(ours) / Median(theirsOneList), Goal(againstOneList <= 1.5));
  std::printf("  %-28s %.2f (medians %.2f)\n", "ratio a'/b: msg by msg/imaplib",
              Best(perMessage) / Best(theirs), Median(perMessage) / Median(theirs));
  std::printf("  %-28s %.2f (medians %.2f)\n", "ratio a/a': listing/msg by msg", Best(ours) / Best(perMessage),
              Median(ours) / Median(perMessage));
  std::printf("  %-28s %.2f (medians %.2f)   (goal <= 0.15: %s)\n", "ratio c/a': warm/msg by msg", warmAgainstFull,
              Median(warm) / Median(perMessage), Goal(warmAgainstFull <= 0.15));
  PrintCommands(kWidth, "commands, ours no cache", ours);
  PrintCommands(kWidth, "commands, ours msg by msg", perMessage);
  PrintCommands(kWidth, "commands, imaplib", theirs);
  PrintCommands(kWidth, "commands, imaplib one LIST", theirsOneList);
  PrintCommands(kWidth, "commands, ours cold cache", cold);
  PrintCommands(kWidth, "commands, ours warm cache", warm);
  std::fflush(stdout);  // before the server's directory goes, which takes a while
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const TOptions options = ParseOptions(QCoreApplication::arguments());
  HandOff::Install();
  return RunGuarded(kProgram, [&] { Run(options); });
}
