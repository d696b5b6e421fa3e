// Searching every mailbox of an account for large old mail: ours the way the global
// search runs it, against Python's imaplib sending the same search to the same mailboxes.
//
// The account is written straight into the maildirs of a private Dovecot: a few hundred
// mailboxes nested four levels deep, their sizes falling off by rank as in a Zipf law (a
// few are empty), 100,000 messages in all. Their dates spread over the last six years;
// most are 1 to 3 KB, one in ten 4 to 100 KB, one in a hundred 100 to 900 KB and one in
// a thousand 5 to 7.5 MB. The search has two keys that must both match, as the global
// search window sets them: Size "is greater than" 500,000 and Date "is before" the day
// two years ago (LARGER 500000 SENTBEFORE d on the wire).
//
// Ours runs as the headless -search does without -mailbox: a THeadlessRun lists the
// account (untimed), then one global search request over every searchable mailbox (its
// worker sends each mailbox's EXAMINE and UID SEARCH together and, where something was
// found, reads the records of the hits while the mailbox is selected). It is timed from
// the request to its over message; it uses the connection the listing logged in with,
// so no LOGIN is timed on our side. imaplib
// (bench/imaplib_search.py) logs in and, for each of the same mailboxes, sends SELECT
// and then UID SEARCH with the same criteria, one command after the other, and fetches
// nothing; it is timed from connecting to the last answer. Every run must find the same
// hits in every mailbox as the others and as the fill says the account holds, and ours
// must fetch a record for each hit, or the benchmark fails.
//
// After one untimed search of ours (the server's first look at the Date headers), the
// two sides take turns; the report gives each one's best and median, the ratio of the
// best, and the round trips ours used: counted
// in the protocol log (IMAP log "basic", as the program has it by default), where
// commands written together before any answer is awaited make one round trip.
//
// Then the account's 500 largest messages, cold (no folder cache): ours as the window's
// Largest Messages finds them (each mailbox's EXAMINE and UID SEARCH LARGER together, the
// mailboxes largest first so the threshold rises early, then the sizes of the hits),
// against imaplib reading every size of every mailbox (bench/imaplib_largest.py). Both
// must give the sizes of the 500 largest the fill wrote; the report gives the times, and
// our round trips, held against one per mailbox plus the fetches of the hits.
//
// The exit status is non-zero only when something failed (the server, the fill, a
// search, a fetch, the reference script, a disagreement), never because a figure missed
// its goal.

#include "BenchSupport.h"

#include "app/HeadlessRun.h"
#include "app/HeadlessSearch.h"
#include "imap/ImapCodec.h"
#include "logging/AppLogging.h"
#include "operations/GlobalSearchResult.h"
#include "operations/LargestMessages.h"
#include "operations/SearchCriteria.h"
#include "settings/AppSettings.h"
#include "support/DovecotServer.h"
#include "util/DateUtil.h"
#include "util/HandOff.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <vector>

namespace {

// ---------------------------------------------------------------- options

constexpr char kProgram[] = "bench_search";
constexpr int kWidth = 30;  // of the report's labels
constexpr qint64 kYear = 31556952;  // seconds in an average Gregorian year

/// @short What the benchmark measures; each value can be changed on the command line.
struct TOptions {
  int Messages = 100000;
  int Mailboxes = 300;  ///< INBOX included
  int Runs = 3;         ///< timed runs of each side, taken in turns
  qint64 Larger = 500000;  ///< the size key: bytes a hit is larger than
  qint64 Large = 5000000;  ///< the smallest of the largest messages (one in a thousand)
  int Largest = 500;       ///< how many largest messages of the account are looked for
};

TOptions ParseOptions(const QStringList& arguments) {
  TOptions options;
  ParseSwitches(arguments, kProgram,
                "usage: bench_search [-messages=N] [-mailboxes=N] [-runs=N] [-larger=BYTES] [-large=BYTES] [-largest=N]\n"
                "  -messages=N     messages in the account (default 100000)\n"
                "  -mailboxes=N    mailboxes, INBOX included (default 300)\n"
                "  -runs=N         timed runs of each side (default 3); best and median are reported\n"
                "  -larger=BYTES   the search's Size \"is greater than\" (default 500000)\n"
                "  -large=BYTES    the smallest of the largest messages, one in a thousand, which reach\n"
                "                  1.5 times that (default 5000000)\n"
                "  -largest=N      the largest messages of the account looked for (default 500)\n",
                {{"messages", 1, 2000000, [&](qlonglong n) { options.Messages = static_cast<int>(n); }},
                 {"mailboxes", 1, 5000, [&](qlonglong n) { options.Mailboxes = static_cast<int>(n); }},
                 {"runs", 1, 100, [&](qlonglong n) { options.Runs = static_cast<int>(n); }},
                 {"largest", 1, 100000, [&](qlonglong n) { options.Largest = static_cast<int>(n); }},
                 {"larger", 0, 1000000000, [&](qlonglong n) { options.Larger = n; }},
                 {"large", 1000, 100000000, [&](qlonglong n) { options.Large = n; }}});
  return options;
}

// ---------------------------------------------------------------- the account


/// @short How big a message is and when it was sent.
struct TMessageShape {
  qsizetype Size = 0;
  QDateTime Sent;
};

/// The size and date of message `index`, the same every time: most of 1 to 3 KB, one in
/// ten of 4 to 100 KB, one in a hundred of 100 to 900 KB, one in a thousand of `large`
/// to 1.5 times that (each band spread evenly on a log scale); dates anywhere in the six
/// years before `now`.
TMessageShape ShapeOf(int index, qint64 large, qint64 now) {
  std::mt19937 random(static_cast<std::uint32_t>(index) * 2654435761u + 17u);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double band = unit(random), spread = unit(random), when = unit(random);
  const auto logBetween = [&](double low, double high) {
    return static_cast<qsizetype>(std::llround(low * std::pow(high / low, spread)));
  };
  TMessageShape shape;
  if (band < 0.001)
    shape.Size = static_cast<qsizetype>(std::llround(double(large) * (1.0 + 0.5 * spread)));
  else if (band < 0.011)
    shape.Size = logBetween(100000, 900000);
  else if (band < 0.111)
    shape.Size = logBetween(4000, 100000);
  else
    shape.Size = MessageSize(index);
  shape.Sent = QDateTime::fromSecsSinceEpoch(now - static_cast<qint64>(when * 6.0 * double(kYear)), QTimeZone::utc());
  return shape;
}

/// A plain-text mail of about the shape's size, CRLF line ends, the shape's Date header
/// and internal date.
TTestMessage MakeMessage(int index, const TMessageShape& shape) {
  std::minstd_rand random(static_cast<std::uint32_t>(index) + 1u);
  const QByteArray when =
      QLocale::c().toString(shape.Sent, QStringLiteral("ddd, d MMM yyyy hh:mm:ss +0000")).toLatin1();
  const QByteArray id = QByteArray::number(index);
  const QByteArray user = TDovecotServer::NormalUser().name;

  QByteArray message;
  message.reserve(shape.Size + 200);
  message += "Received: from mx" + QByteArray::number(index % 5 + 1) +
             ".example.org by mail.example.com with ESMTPS; " + when + "\r\n";
  message += "Message-ID: <" + id + ".search@example.org>\r\n";
  message += "Date: " + when + "\r\n";
  message += "From: \"Colleague " + QByteArray::number(index % 37) + "\" <colleague" +
             QByteArray::number(index % 37) + "@example.org>\r\n";
  message += "To: " + user + "@example.com\r\n";
  message += "Subject: " + QByteArray(kWords[index % kWordCount]) + " #" + id + "\r\n";
  message += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n";
  AppendWords(message, shape.Size, random);
  return TTestMessage{message, index % 4 ? QByteArrayList{"\\Seen"} : QByteArrayList{}, shape.Sent};
}

// ---------------------------------------------------------------- results

/// Hits by mailbox (wire name); every searched mailbox is present, with 0 when nothing matched.
using THits = std::map<QString, int>;

int WithHits(const THits& hits) {
  return static_cast<int>(std::count_if(hits.begin(), hits.end(), [](const auto& entry) { return entry.second > 0; }));
}

/// @short What a stretch of the protocol log holds: its commands and round trips.
struct TProtocol {
  int Commands = 0;
  std::map<QString, int> ByCommand;
  int RoundTrips = 0;         ///< client writes, each followed by a wait for an answer
  int SelectRoundTrips = 0;   ///< of those, the ones that SELECT a mailbox
};

/// @short One timed run: its figures, what it found and, for ours, its protocol.
struct TSample : TRunFigures {
  THits Hits;
  TProtocol Search;  ///< ours: the global search request's stretch of the log
  int WithHits = 0;  ///< ours: mailboxes whose hits' records were read
};

// ---------------------------------------------------------------- our side

/// The size of the protocol log with every queued line written.
qint64 LogEnd(const QString& logPath) {
  TAppLogging::FlushLog();
  return QFileInfo(logPath).size();
}

/// Reads the protocol log between the offsets `from` and `to`: its commands by name, and
/// its round trips. Commands logged one after the other with no answer between went out
/// together and cost one wait: "C: C: S: S:" is one round trip, "C: S: C: S:" two.
TProtocol ReadProtocol(const QString& logPath, qint64 from, qint64 to) {
  QFile file(logPath);
  if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
    Fail(QStringLiteral("cannot read the protocol log %1").arg(logPath));
  const QByteArray stretch = file.read(to - from);
  TProtocol protocol;
  bool writing = false;       // the last line was a command
  bool selectInTrip = false;  // the current write holds a SELECT
  const auto endTrip = [&] {
    if (writing && selectInTrip) ++protocol.SelectRoundTrips;
    writing = selectInTrip = false;
  };
  for (const QByteArray& line : stretch.split('\n')) {
    const qsizetype client = line.indexOf(" C: "), server = line.indexOf(" S: ");
    const qsizetype at = client >= 0 && (server < 0 || client < server) ? client : server;
    if (at < 0 || !line.left(at).contains(" imp ")) continue;
    if (at == server) {
      endTrip();
      continue;
    }
    const QList<QByteArray> words = line.mid(at + 4).trimmed().split(' ');
    if (words.size() < 2) continue;
    QString name = QString::fromLatin1(words[1]).toUpper();
    if (name == u"UID" && words.size() > 2) name += u' ' + QString::fromLatin1(words[2]).toUpper();
    ++protocol.ByCommand[name];
    ++protocol.Commands;
    if (!writing) ++protocol.RoundTrips;
    writing = true;
    if (name == u"SELECT" || name == u"EXAMINE") selectInTrip = true;
  }
  endTrip();
  return protocol;
}

/// The keys of the search as the global search window sets them: Size "is greater than"
/// `larger` and Date "is before" `before`, both to match.
std::vector<TSearchKey> SearchKeys(qint64 larger, const QDate& before) {
  TSearchKey size;
  size.Field = SearchCriteria::FindKey(QStringLiteral("Size"));
  size.Relation = 0;  // is greater than
  size.ValueText = QString::number(larger);
  TSearchKey date;
  date.Field = SearchCriteria::FindKey(QStringLiteral("Date (dd/mm/yyyy)"));
  date.Relation = 1;  // is before
  date.ValueText = before.toString(QStringLiteral("dd/MM/yyyy"));
  if (size.Field < 0 || date.Field < 0) Fail(QStringLiteral("the search key kinds Size and Date are unknown"));
  return {size, date};
}

/// Runs `work` on a THeadlessRun of the account (no folder cache) whose mailboxes are
/// listed already, as the headless commands find them; standard error kept quiet.
void WithListedAccount(const TTarget& target, const QString& dataDir,
                       const std::function<void(THeadlessRun& run, const TAccountInfo& account)>& work) {
  if (!QDir().mkpath(dataDir)) Fail(QStringLiteral("cannot create %1").arg(dataDir));
  TAppSettings settings;
  settings.MiscSettings.EnableCaching = false;
  settings.IMAPOpSettings.ServerTimeout = 300;  // the first search reads every Date header
  if (!settings.Accounts.AddAccount(target.Account)) Fail(QStringLiteral("cannot add the account"));
  const TQuietStderr quiet;
  THeadlessRun run(settings, dataDir);
  const TAccountInfo account = settings.Accounts.AccountByName(target.Account.Name);
  const THeadlessRun::TOutcome checked = run.RunCheck(account, cmHierarchy);
  if (!checked.Succeeded()) Fail(QStringLiteral("our listing failed: %1").arg(checked.Activity.Message));
  work(run, account);
}

/// Our global search and the fetch of its hits, as the headless -search without -mailbox
/// runs them, in this process. A fresh log (IMAP log "basic") in its own directory
/// records the run's commands; it is read outside the timing. `mailboxes` receives the
/// number of mailboxes searched.
TSample SearchWithQuillbox(const TTarget& target, const QString& dataDir, const QString& logDir,
                           const std::vector<TSearchKey>& keys, int* mailboxes) {
  auto logging = StartProtocolLog(logDir);
  const QString logPath = logging->LogFilePath();
  TSample sample;
  qint64 searchFrom = 0, fetchTo = 0;
  WithListedAccount(target, dataDir, [&](THeadlessRun& run, const TAccountInfo& account) {
    TGlobalSearchResult targets;
    targets.SetMailboxes(SearchableMailboxes(run.Tree), run.Tree);
    *mailboxes = targets.Count();

    searchFrom = LogEnd(logPath);
    const double cpuBefore = CpuSeconds();
    QElapsedTimer timer;
    timer.start();
    const THeadlessRun::TOutcome searched = SearchEveryMailbox(run, account, TSearchWanted{{}, keys, false});
    sample.Seconds = double(timer.nsecsElapsed()) / 1e9;
    sample.CpuSeconds = CpuSeconds() - cpuBefore;
    if (!searched.Succeeded()) Fail(QStringLiteral("our search failed: %1").arg(searched.Activity.Message));
    fetchTo = LogEnd(logPath);
    const std::vector<MessageListReport::TMailboxMessages> found = FoundRecords(run, searched.Data.GlobalSearch);
    const auto* records = &found;

    // Every hit must have its record, and every mailbox searched its count.
    std::map<QString, QList<quint32>> uidsOf;
    for (const TGlobalSearchInfo& mailbox : searched.Data.GlobalSearch) {
      if (mailbox.Failed)
        Fail(QStringLiteral("the server refused our search in %1").arg(QString::fromLatin1(mailbox.FullMailboxName)));
      sample.Hits[QString::fromLatin1(mailbox.FullMailboxName)] += static_cast<int>(mailbox.UIDs.size());
      if (!mailbox.UIDs.isEmpty()) uidsOf[run.Tree.Node(mailbox.MailboxIndex).FullDisplayedName] = mailbox.UIDs;
    }
    sample.WithHits = static_cast<int>(records->size());
    for (const MessageListReport::TMailboxMessages& mailbox : *records) {
      QList<quint32> listed;
      for (const TMessageInfo& record : mailbox.Records) listed << record.UID;
      QList<quint32> wanted = uidsOf[mailbox.Mailbox];
      std::sort(listed.begin(), listed.end());
      std::sort(wanted.begin(), wanted.end());
      if (listed != wanted)
        Fail(QStringLiteral("our fetch in %1 gave %2 records for %3 hits").arg(mailbox.Mailbox).arg(listed.size()).arg(wanted.size()));
    }
    if (records->size() != uidsOf.size()) Fail(QStringLiteral("our fetch left mailboxes with hits out"));
  });
  sample.Search = ReadProtocol(logPath, searchFrom, fetchTo);
  sample.Commands = sample.Search.Commands;
  sample.ByCommand = sample.Search.ByCommand;
  return sample;
}

/// @short One run of the account's largest messages: where they lie, and for the run
/// that reads their records, their sizes.
struct TLargestSample : TRunFigures {
  std::set<std::pair<QString, quint32>> Found;  ///< mailbox (wire name) and UID
  std::vector<qint64> Sizes;                    ///< largest first; only when records were read
  TProtocol Protocol;
};

/// The account's `count` largest messages as the window's Largest Messages finds them
/// (no folder cache: cold), timed from the request to its end after an untimed listing.
/// With `readRecords` the request also reads the records of what it found, as -largest
/// does, which gives their sizes.
TLargestSample LargestWithQuillbox(const TTarget& target, const QString& dataDir, const QString& logDir, int count,
                                   bool readRecords) {
  auto logging = StartProtocolLog(logDir);
  const QString logPath = logging->LogFilePath();
  TLargestSample sample;
  qint64 from = 0, to = 0;
  WithListedAccount(target, dataDir, [&](THeadlessRun& run, const TAccountInfo& account) {
    auto request = std::make_unique<TRequest>(rkLargestMessages, ttIMAPWorker, invMain, account);
    request->Operation = iopLargestMessages;
    request->Data.GlobalSearch = LargestTargets(run.Tree);
    request->Data.LargestCount = count;
    request->Data.ListFound = readRecords;
    from = LogEnd(logPath);
    const double cpuBefore = CpuSeconds();
    QElapsedTimer timer;
    timer.start();
    const THeadlessRun::TOutcome found = run.Run(std::move(request));
    sample.Seconds = double(timer.nsecsElapsed()) / 1e9;
    sample.CpuSeconds = CpuSeconds() - cpuBefore;
    to = LogEnd(logPath);
    if (!found.Succeeded()) Fail(QStringLiteral("our largest messages failed: %1").arg(found.Activity.Message));
    for (const TGlobalSearchInfo& mailbox : found.Data.GlobalSearch) {
      if (mailbox.Failed) Fail(QStringLiteral("our largest messages passed %1 over").arg(QString::fromLatin1(mailbox.FullMailboxName)));
      for (const quint32 uid : mailbox.UIDs) sample.Found.insert({QString::fromLatin1(mailbox.FullMailboxName), uid});
    }
    if (readRecords) {
      for (const MessageListReport::TMailboxMessages& mailbox : FoundRecords(run, found.Data.GlobalSearch))
        for (const TMessageInfo& record : mailbox.Records) sample.Sizes.push_back(record.Size);
      std::sort(sample.Sizes.rbegin(), sample.Sizes.rend());
    }
  });
  sample.Protocol = ReadProtocol(logPath, from, to);
  sample.Commands = sample.Protocol.Commands;
  sample.ByCommand = sample.Protocol.ByCommand;
  return sample;
}

// ---------------------------------------------------------------- the reference

// The reference side: bench/imaplib_search.py with the same criteria and mailboxes.
TSample SearchWithImaplib(const TTarget& target, TReference& reference, qint64 larger, const QByteArray& before,
                          const QString& mailboxFile) {
  QByteArray output;
  const QJsonObject answer =
      reference.Run(ServerArguments(target) << QString::number(larger) << QString::fromLatin1(before) << mailboxFile,
                    {"hits", "seconds"}, &output);
  if (!answer.value(QStringLiteral("mailboxes")).isObject()) reference.Unexpected(output);
  TSample sample;
  ReadFigures(answer, &sample);
  const QJsonObject mailboxes = answer.value(QStringLiteral("mailboxes")).toObject();
  for (auto it = mailboxes.begin(); it != mailboxes.end(); ++it) sample.Hits[it.key()] = it.value().toInt();
  if (sample.Seconds <= 0 || sample.Hits.empty())
    Fail(QStringLiteral("imaplib_search.py reported no data: %1").arg(QString::fromUtf8(output.left(500))));
  return sample;
}

// The reference side of the largest messages: bench/imaplib_largest.py.
TLargestSample LargestWithImaplib(const TTarget& target, TReference& reference, int count, const QString& mailboxFile) {
  QByteArray output;
  const QJsonObject answer =
      reference.Run(ServerArguments(target) << QString::number(count) << mailboxFile, {"sizes", "seconds"}, &output);
  TLargestSample sample;
  ReadFigures(answer, &sample);
  for (const QJsonValue& size : answer.value(QStringLiteral("sizes")).toArray()) sample.Sizes.push_back(size.toInteger());
  if (sample.Seconds <= 0 || sample.Sizes.empty()) reference.Unexpected(output);
  return sample;
}

// ---------------------------------------------------------------- checks and report

// Every run must have found what the account holds, mailbox by mailbox.
void Compare(const char* who, int run, const THits& found, const THits& truth) {
  const QString side = QStringLiteral("%1 (run %2)").arg(QLatin1StringView(who)).arg(run);
  for (const auto& [name, expected] : truth) {
    const auto it = found.find(name);
    if (it == found.end()) Fail(QStringLiteral("%1 did not search mailbox %2").arg(side, name));
    if (it->second != expected)
      Fail(QStringLiteral("%1 found %2 hits in %3; it holds %4").arg(side).arg(it->second).arg(name).arg(expected));
  }
  if (found.size() != truth.size())
    Fail(QStringLiteral("%1 searched %2 mailboxes; the account has %3").arg(side).arg(found.size()).arg(truth.size()));
}

// The commands of one stretch of our runs: "600 (SELECT 300, UID SEARCH 300)".
QString CommandList(const std::map<QString, int>& byCommand) {
  std::vector<std::pair<QString, int>> sorted(byCommand.begin(), byCommand.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  QStringList parts;
  for (const auto& [name, count] : sorted) parts << QStringLiteral("%1 %2").arg(name).arg(count);
  return parts.join(QStringLiteral(", "));
}

// Sets up the server and the account, runs both sides in turns and prints the report.
void Run(const TOptions& options) {
  TReference reference("imaplib_search.py");
  const QTemporaryDir work = MakeWorkDirectory();

  TDovecotServer server(TNamespaceLayout::Root);
  const TTarget target = StartServer(server);

  // The search: large mail sent before the day two years ago.
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const QDate before = QDateTime::fromSecsSinceEpoch(now, QTimeZone::utc()).date().addYears(-2);
  const std::vector<TSearchKey> keys = SearchKeys(options.Larger, before);
  QString error;
  const auto criteria = SearchCriteria::Criteria(keys, false, &error);
  if (!criteria) Fail(QStringLiteral("the search keys are refused: %1").arg(error));
  const auto imapDate = SearchCriteria::ToImapDate(keys[1].ValueText, &error);
  if (!imapDate) Fail(QStringLiteral("the date %1 is refused: %2").arg(keys[1].ValueText, error));

  // The account, and the hits it holds as the truth every run is held against.
  const std::vector<TPlannedMailbox> plan = PlanAccount(options.Messages, options.Mailboxes, 20251104u, 1.1);
  THits truth;
  QByteArray mailboxList;
  qint64 bytes = 0, largest = 0;
  int over1MB = 0, hits = 0;
  std::vector<qint64> allSizes;
  QDateTime oldest, newest;
  QElapsedTimer fillTimer;
  fillTimer.start();
  int next = 0;
  for (const TPlannedMailbox& mailbox : plan) {
    const QByteArray name = server.MailboxName(mailbox.Path);
    int& found = truth[QString::fromLatin1(name)];
    mailboxList += name + '\n';
    if (!server.BulkFill(
            target.User, name, mailbox.Messages,
            [&](int index) {
              const TMessageShape shape = ShapeOf(next + index, options.Large, now);
              TTestMessage message = MakeMessage(next + index, shape);
              const qint64 size = message.bytes.size();  // CRLF line ends: RFC822.SIZE is the byte count
              allSizes.push_back(size);
              // SENTBEFORE compares the Date header's day, time and zone left out.
              if (size > options.Larger && shape.Sent.date() < before) ++found;
              bytes += size;
              largest = std::max(largest, size);
              if (size > 1000000) ++over1MB;
              if (!oldest.isValid() || shape.Sent < oldest) oldest = shape.Sent;
              if (!newest.isValid() || shape.Sent > newest) newest = shape.Sent;
              return message;
            },
            &error))
      Fail(QStringLiteral("cannot fill %1: %2").arg(QString::fromLatin1(name), error));
    next += mailbox.Messages;
    hits += found;
  }
  const double fillSeconds = double(fillTimer.elapsed()) / 1e3;
  const QString mailboxFile = work.filePath(QStringLiteral("mailboxes.txt"));
  QSaveFile list(mailboxFile);
  if (!list.open(QIODevice::WriteOnly) || list.write(mailboxList) != mailboxList.size() || !list.commit())
    Fail(QStringLiteral("cannot write %1").arg(mailboxFile));

  std::vector<int> sizes;
  int deepest = 0;
  for (const TPlannedMailbox& mailbox : plan) {
    sizes.push_back(mailbox.Messages);
    deepest = std::max(deepest, mailbox.Level);
  }
  std::sort(sizes.begin(), sizes.end());
  std::printf("bench_search: global search on a private Dovecot, %d mailboxes, %d messages, %.1f MB "
              "(filled in %.1f s)\n",
              static_cast<int>(plan.size()), next, double(bytes) / 1e6, fillSeconds);
  std::printf("  %-*s nested %d deep; messages per mailbox: biggest %d, %d, %d, median %d, %d empty\n", kWidth,
              "account", deepest, sizes.back(), sizes.size() > 1 ? sizes[sizes.size() - 2] : 0,
              sizes.size() > 2 ? sizes[sizes.size() - 3] : 0, sizes[sizes.size() / 2],
              static_cast<int>(std::count(sizes.begin(), sizes.end(), 0)));
  std::printf("  %-*s %d over 1 MB, the largest %.1f MB; sent %s to %s\n", kWidth, "messages", over1MB,
              double(largest) / 1e6, qPrintable(oldest.date().toString(Qt::ISODate)),
              qPrintable(newest.date().toString(Qt::ISODate)));
  std::printf("  %-*s Size is greater than %lld, Date is before %s; ours sends UID SEARCH %s\n", kWidth, "search",
              static_cast<long long>(options.Larger), qPrintable(keys[1].ValueText),
              criteria->LogText().constData());
  std::fflush(stdout);

  // One untimed search first, so no timed run pays for the server's first look at the mail.
  int logs = 0;
  const auto logDir = [&] { return work.filePath(QStringLiteral("log-%1").arg(++logs)); };
  const QString dataDir = work.filePath(QStringLiteral("data"));
  int searchedMailboxes = 0;
  QElapsedTimer warmUp;
  warmUp.start();
  Compare("our warm-up search", 0, SearchWithQuillbox(target, dataDir, logDir(), keys, &searchedMailboxes).Hits,
          truth);
  std::printf("  %-*s %.3f s (untimed: the server's first look at the mail)\n", kWidth, "first search",
              double(warmUp.nsecsElapsed()) / 1e9);
  std::fflush(stdout);

  const TServerCpu serverCpu(server.Directory());
  std::vector<TRunFigures> ours, theirs;
  std::vector<TSample> ourSamples;
  for (int run = 1; run <= options.Runs; ++run) {
    const TSample mine = Measure(serverCpu, ours, [&] {
      int searched = 0;
      TSample sample = SearchWithQuillbox(target, dataDir, logDir(), keys, &searched);
      if (searched != static_cast<int>(plan.size()))
        Fail(QStringLiteral("our search covered %1 mailboxes; the account has %2").arg(searched).arg(plan.size()));
      return sample;
    });
    Compare("our search", run, mine.Hits, truth);
    ourSamples.push_back(mine);
    Compare("imaplib", run,
            Measure(serverCpu, theirs,
                    [&] { return SearchWithImaplib(target, reference, options.Larger, *imapDate, mailboxFile); })
                .Hits,
            truth);
  }

  const int mailboxes = static_cast<int>(truth.size());
  const int withHits = WithHits(truth);
  reference.PrintLine(kWidth);
  std::printf("  %-*s %d hits in %d of %d mailboxes: the same for every run\n", kWidth, "found", hits, withHits,
              mailboxes);
  PrintRuns(kWidth, "(a) ours, search+records, s", ours);
  PrintRuns(kWidth, "(b) imaplib, SELECT+SEARCH, s", theirs);
  PrintRatio(kWidth, "ratio a/b: ours/imaplib", ours, theirs, 1.0);

  // Round trips: the same in every run, or the spread is said.
  const auto spread = [&](auto figure) {
    int fewest = figure(ourSamples.front()), most = fewest;
    for (const TSample& sample : ourSamples) {
      fewest = std::min(fewest, figure(sample));
      most = std::max(most, figure(sample));
    }
    return std::pair<int, int>{fewest, most};
  };
  const auto [trips, tripsMost] = spread([](const TSample& s) { return s.Search.RoundTrips; });
  const auto [selectTrips, selectTripsMost] = spread([](const TSample& s) { return s.Search.SelectRoundTrips; });
  const TSample& first = ourSamples.front();
  const double perMailbox = double(selectTripsMost) / double(mailboxes);
  std::printf("  %-*s %d with a SELECT for %d mailboxes: %.2f per mailbox (goal <= 1: %s), and %d besides for the "
              "records of %d mailboxes with hits",
              kWidth, "round trips, ours", selectTripsMost, mailboxes, perMailbox, Goal(perMailbox <= 1.0),
              tripsMost - selectTripsMost, first.WithHits);
  if (trips != tripsMost || selectTrips != selectTripsMost) std::printf(" (runs differ: %d to %d)", trips, tripsMost);
  std::printf("\n");
  std::printf("  %-*s %d (%s)\n", kWidth, "commands, ours", first.Search.Commands,
              qPrintable(CommandList(first.Search.ByCommand)));
  PrintCommands(kWidth, "commands, imaplib", theirs);
  std::fflush(stdout);

  // The account's largest messages, cold: ours as the window finds them, imaplib reading
  // every size. Both must give the sizes of the largest the fill wrote.
  std::sort(allSizes.rbegin(), allSizes.rend());
  allSizes.resize(std::min(allSizes.size(), std::size_t(options.Largest)));
  TReference largestReference("imaplib_largest.py");
  const TLargestSample checked = LargestWithQuillbox(target, dataDir, logDir(), options.Largest, true);
  if (checked.Sizes != allSizes) Fail(QStringLiteral("our largest messages are not the largest the account holds"));
  std::vector<TRunFigures> ourLargest, theirLargest;
  std::vector<TLargestSample> largestSamples;
  for (int run = 1; run <= options.Runs; ++run) {
    largestSamples.push_back(Measure(serverCpu, ourLargest, [&] {
      return LargestWithQuillbox(target, dataDir, logDir(), options.Largest, false);
    }));
    if (largestSamples.back().Found != checked.Found)
      Fail(QStringLiteral("our largest messages differ between runs (run %1)").arg(run));
    const TLargestSample theirsOne = Measure(serverCpu, theirLargest, [&] {
      return LargestWithImaplib(target, largestReference, options.Largest, mailboxFile);
    });
    if (theirsOne.Sizes != allSizes) Fail(QStringLiteral("imaplib's largest messages are not the largest the account holds"));
  }
  const TProtocol& largestTrips = largestSamples.front().Protocol;
  const int fetches = largestTrips.ByCommand.count(QStringLiteral("UID FETCH")) ? largestTrips.ByCommand.at(QStringLiteral("UID FETCH")) : 0;
  std::set<QString> holding;
  for (const auto& [mailbox, uid] : checked.Found) holding.insert(mailbox);
  std::printf("  %-*s the %d largest, %.1f to %.1f MB, in %d mailboxes: the same for every run\n", kWidth,
              "largest messages", options.Largest, double(allSizes.back()) / 1e6, double(allSizes.front()) / 1e6,
              static_cast<int>(holding.size()));
  PrintRuns(kWidth, "(c) ours, largest, cold, s", ourLargest);
  PrintRuns(kWidth, "(d) imaplib, every size, s", theirLargest);
  PrintRatio(kWidth, "ratio c/d: ours/imaplib", ourLargest, theirLargest, 1.0);
  const bool tripsOk = largestTrips.SelectRoundTrips <= mailboxes &&
                       largestTrips.RoundTrips - largestTrips.SelectRoundTrips <= fetches;
  std::printf("  %-*s %d: %d with a SELECT for %d mailboxes, %d fetching the sizes of hits (UID FETCH), %d else "
              "(goal <= 1 per mailbox plus the fetches of hits: %s)\n",
              kWidth, "round trips, ours largest", largestTrips.RoundTrips, largestTrips.SelectRoundTrips, mailboxes,
              fetches, largestTrips.RoundTrips - largestTrips.SelectRoundTrips - fetches, Goal(tripsOk));
  std::printf("  %-*s %d (%s)\n", kWidth, "commands, ours largest", largestTrips.Commands,
              qPrintable(CommandList(largestTrips.ByCommand)));
  PrintCommands(kWidth, "commands, imaplib largest", theirLargest);
  std::fflush(stdout);  // before the server's directory goes, which takes a while
}

}  // namespace

int main(int argc, char** argv) {
  DateUtil::PinLocalTimeZone();
  QCoreApplication app(argc, argv);
  const TOptions options = ParseOptions(QCoreApplication::arguments());
  HandOff::Install();
  return RunGuarded(kProgram, [&] { Run(options); });
}
