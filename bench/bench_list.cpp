// Listing one big mailbox: our full load of its message list against Python's imaplib
// asking the server for the same items, and our reload from the folder cache against
// the full load.
//
// INBOX of a private Dovecot is written straight into its maildir: 100,000 messages of
// 1 to 3 KB from a few hundred senders, some with encoded names, subjects plain and
// RFC 2047 encoded (B and Q, UTF-8 and Latin-1), one in five multipart/mixed with an
// attachment and the rest text/plain, most seen, some flagged or answered.
//
// Our side runs the way the headless -list command does: a THeadlessRun lists the
// account's mailboxes (cmHierarchy, untimed), then the worker's iopGetMessages on INBOX
// is timed from the request to its over message. It reuses the connection the listing
// logged in, as the program does when a mailbox is opened; imaplib
// (bench/imaplib_list.py, run as a child process) is timed from connecting, LOGIN and
// SELECT included, up to the end of its one FETCH 1:* of the same items. The cached
// reload is the same request with caching on and a data directory whose cache an
// untimed load filled, in a new run (the program started again: the list comes from
// the folder cache on disk); the reload in the same run lists the mailbox a second time
// while the first list is held (a Refresh in the window). Nothing changes on the server
// between runs.
//
// Every run must find what was written: our list is checked record by record (size,
// decoded subject, flags, the attachment mark), imaplib's by its message count and
// byte sum. After one untimed load of each kind the three take turns; the report gives
// each one's best and median, the ratios of the best, and the commands each sent: ours
// counted in the protocol log (IMAP log "basic", as the program has it by default),
// those of the load apart from the listing before it, imaplib's by the script. Beside
// each best time stand the CPU time of this process over the timed part and of the
// server's session (ours: the whole session, listing included).
//
// The exit status is non-zero only when something failed (the server, the fill, a
// load, the reference script, a disagreement), never because a figure missed its goal.

#include "BenchSupport.h"

#include "app/HeadlessRun.h"
#include "logging/AppLogging.h"
#include "settings/AppSettings.h"
#include "support/DovecotServer.h"
#include "util/DateUtil.h"
#include "util/HandOff.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimeZone>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

// ---------------------------------------------------------------- options

constexpr char kProgram[] = "bench_list";
constexpr int kWidth = 30;  // of the report's labels

/// @short What the benchmark measures; each value can be changed on the command line.
struct TOptions {
  int Messages = 100000;
  int Runs = 3;  ///< timed runs of each kind, taken in turns
};

TOptions ParseOptions(const QStringList& arguments) {
  TOptions options;
  ParseSwitches(arguments, kProgram,
                "usage: bench_list [-messages=N] [-runs=N]\n"
                "  -messages=N   messages in INBOX (default 100000)\n"
                "  -runs=N       timed runs of each kind (default 3); best and median are reported\n",
                {{"messages", 1, 2000000, [&](qlonglong n) { options.Messages = static_cast<int>(n); }},
                 {"runs", 1, 100, [&](qlonglong n) { options.Runs = static_cast<int>(n); }}});
  return options;
}

// ---------------------------------------------------------------- the mailbox

/// @short What one written message must look like in a message list.
struct TExpected {
  QString Subject;  ///< decoded; ends in " #<index>"
  qint64 Size = 0;  ///< its bytes, CRLF line ends: its RFC822.SIZE
  bool Seen = false, Answered = false, Flagged = false;
  bool Attachments = false;  ///< multipart/mixed
};

/// @short Everything written to the mailbox, and the sums every run is held against.
struct TTruth {
  std::vector<TExpected> Messages;  ///< by index, which each subject ends in
  qint64 Bytes = 0;
  qint64 Seen = 0, Answered = 0, Flagged = 0, Attachments = 0;
};

// An RFC 2047 "Q" encoded word of Latin-1 text.
QByteArray QEncodedLatin1(const QString& text) {
  QByteArray word = "=?ISO-8859-1?Q?";
  for (const char c : text.toLatin1()) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == ' ')
      word += '_';
    else if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9'))
      word += c;
    else
      word += '=' + QByteArray::number(byte, 16).toUpper().rightJustified(2, '0');
  }
  return word + "?=";
}

// An RFC 2047 "B" encoded word of UTF-8 text.
QByteArray BEncodedUtf8(const QString& text) { return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?="; }

/// @short One sender: the From header's value.
struct TSender {
  QByteArray Header;
};

// A few hundred senders; one in six has a name that needs encoding.
const std::vector<TSender>& Senders() {
  static const std::vector<TSender> senders = [] {
    const char* const first[] = {"Anna", "Ben",  "Chloé", "David", "Eva",   "Frank", "Grace", "Hiro",
                                 "Inès", "Jonas", "Kai",  "Lena",  "Marta", "Nils",  "Olga",  "Paul"};
    const char* const last[] = {"Müller", "Smith", "Nguyen", "García", "Rossi", "Kowalski", "Dubois",
                                "Jensen", "Tanaka", "Novak", "Schulz", "Silva", "Berg"};
    const char* const domains[] = {"example.org", "mail.example.com", "lists.example.net", "shop.example"};
    std::vector<TSender> made;
    for (int i = 0; i < 400; ++i) {
      const QString name = QString::fromUtf8(first[i % 16]) + u' ' + QString::fromUtf8(last[(i / 16) % 13]);
      const QByteArray address = QStringLiteral("sender%1@").arg(i).toLatin1() + domains[i % 4];
      QByteArray header;
      if (i % 9 == 4)
        header = address;  // no name at all
      else if (name.toLatin1() != name.toUtf8() && i % 2 == 0)
        header = QEncodedLatin1(name) + " <" + address + '>';
      else if (name.toLatin1() != name.toUtf8())
        header = BEncodedUtf8(name) + " <" + address + '>';
      else
        header = '"' + name.toLatin1() + "\" <" + address + '>';
      made.push_back({header});
    }
    return made;
  }();
  return senders;
}

/// A short mail of about `size` bytes, CRLF line ends, the same bytes for the same
/// index every time; `expected` receives what its list record must show.
TTestMessage MakeMessage(int index, qsizetype size, TExpected* expected) {
  std::minstd_rand random(static_cast<std::uint32_t>(index) + 1u);
  const int zone = (index % 5 - 2) * 3600;  // -0200 .. +0200
  const QDateTime date = QDateTime::fromSecsSinceEpoch(1650000000 + qint64(index) * 311, QTimeZone::utc());
  const QDateTime local = date.toOffsetFromUtc(zone);
  const QByteArray when =
      QLocale::c().toString(local, QStringLiteral("ddd, d MMM yyyy hh:mm:ss")).toLatin1() + ' ' +
      (zone < 0 ? '-' : '+') + QByteArray::number(std::abs(zone) / 3600 * 100).rightJustified(4, '0');
  const QByteArray id = QByteArray::number(index);
  const QByteArray user = TDovecotServer::NormalUser().name;
  const QString word = QString::fromLatin1(kWords[index % kWordCount]);
  const QString other = QString::fromLatin1(kWords[(index / kWordCount + 3) % kWordCount]);

  // Subjects: most plain, one in ten B-encoded UTF-8, one in ten Q-encoded Latin-1
  // after a plain prefix, and a few with quotes the server has to escape.
  QByteArray subject;
  switch (index % 10) {
    case 0:
      expected->Subject = QStringLiteral("Prüfbericht: %1 – Übersicht #%2").arg(word).arg(index);
      subject = BEncodedUtf8(expected->Subject);
      break;
    case 5:
      expected->Subject = QStringLiteral("Re: Réunion %1 #%2").arg(word).arg(index);
      subject = "Re: " + QEncodedLatin1(QStringLiteral("Réunion %1").arg(word)) + " #" + id;
      break;
    case 7:
      expected->Subject = QStringLiteral("Fwd: \"%1\" and %2 #%3").arg(word, other).arg(index);
      subject = expected->Subject.toLatin1();
      break;
    default:
      expected->Subject = QStringLiteral("%1%2 %3 #%4")
                              .arg(index % 3 ? QStringLiteral("Re: ") : QString(), word, other)
                              .arg(index);
      subject = expected->Subject.toLatin1();
  }
  const bool multipart = index % 5 == 2;
  expected->Attachments = multipart;
  expected->Seen = index % 4 != 0;
  expected->Flagged = index % 10 == 3;
  expected->Answered = index % 7 == 1;

  QByteArray message;
  message.reserve(size + 400);
  message += "Received: from mx" + QByteArray::number(index % 5 + 1) +
             ".example.org by mail.example.com with ESMTPS; " + when + "\r\n";
  message += "Message-ID: <" + id + ".list@example.org>\r\n";
  message += "Date: " + when + "\r\n";
  message += "From: " + Senders()[size_t(index % 397) % Senders().size()].Header + "\r\n";
  if (index % 6 == 1)
    message += "To: \"Team\" <team@example.org>, " + user + "@example.com\r\n";
  else
    message += "To: " + user + "@example.com\r\n";
  message += "Subject: " + subject + "\r\n";
  message += "MIME-Version: 1.0\r\n";

  const QByteArray boundary = "=_part_" + id;
  if (multipart) {
    message += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    message += "This is a multi-part message in MIME format.\r\n\r\n--" + boundary + "\r\n";
    message += "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
    message += "Please find the " + QByteArray(kWords[index % kWordCount]) + " attached.\r\n\r\n--" + boundary +
               "\r\n";
    message += "Content-Type: application/octet-stream; name=\"data-" + id + ".bin\"\r\n";
    message += "Content-Disposition: attachment; filename=\"data-" + id + ".bin\"\r\n";
    message += "Content-Transfer-Encoding: base64\r\n\r\n";
    const QByteArray closing = "--" + boundary + "--\r\n";
    while (message.size() + closing.size() < size) {
      QByteArray chunk(57, Qt::Uninitialized);
      for (char& c : chunk) c = static_cast<char>(random() & 0xff);
      message += chunk.toBase64() + "\r\n";
    }
    message += closing;
  } else {
    message += "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
    AppendWords(message, size, random);
  }
  expected->Size = message.size();

  QByteArrayList flags;
  if (expected->Seen) flags << "\\Seen";
  if (expected->Flagged) flags << "\\Flagged";
  if (expected->Answered) flags << "\\Answered";
  return TTestMessage{message, flags, date};
}

// ---------------------------------------------------------------- results

/// @short What one run counted.
struct TCounted {
  qint64 Messages = 0;
  qint64 Bytes = 0;
};

/// @short One timed run: its figures, its commands and what it counted.
///
/// Its Commands are those the load sent (ours) or the whole session (imaplib); its
/// SessionCommands every command of the session, LOGIN and LOGOUT included.
struct TSample : TRunFigures {
  TCounted Counted;
};

// ---------------------------------------------------------------- our side

// Holds our list against what was written, record by record; the first difference fails.
void CheckList(const QString& side, const THeadlessRun& run, int mailbox, const TTruth& truth) {
  const qint64 count = run.Lists.Count(mailbox);
  const qint64 total = run.Lists.TotalSize(mailbox);
  if (count != qint64(truth.Messages.size()) || total != truth.Bytes)
    Fail(QStringLiteral("%1 listed %2 messages of %3 bytes; INBOX holds %4 messages of %5 bytes")
             .arg(side)
             .arg(count)
             .arg(total)
             .arg(truth.Messages.size())
             .arg(truth.Bytes));
  std::vector<bool> seen(truth.Messages.size(), false);
  std::set<quint32> uids;
  for (const TMessageInfo& record : run.Lists.Snapshot(mailbox)) {
    const qsizetype hash = record.Subject.lastIndexOf(u'#');
    bool ok = hash >= 0;
    const qlonglong index = ok ? record.Subject.mid(hash + 1).toLongLong(&ok) : -1;
    if (!ok || index < 0 || index >= qlonglong(truth.Messages.size()) || seen[size_t(index)])
      Fail(QStringLiteral("%1 listed a message (UID %2) with the subject \"%3\", which names no message written "
                          "or one already listed")
               .arg(side)
               .arg(record.UID)
               .arg(record.Subject));
    seen[size_t(index)] = true;
    const TExpected& expected = truth.Messages[size_t(index)];
    const auto flags = [](bool s, bool a, bool f) {
      return QStringLiteral("seen %1, answered %2, flagged %3").arg(int(s)).arg(int(a)).arg(int(f));
    };
    if (record.Subject != expected.Subject || record.Size != expected.Size || record.Seen != expected.Seen ||
        record.Answered != expected.Answered || record.Flagged != expected.Flagged ||
        record.HasAttachments != expected.Attachments || record.Deleted || record.Draft)
      Fail(QStringLiteral("%1 listed message %2 (UID %3) as \"%4\", %5 bytes, %6, attachments %7; it was written "
                          "as \"%8\", %9 bytes, %10, attachments %11")
               .arg(side)
               .arg(index)
               .arg(record.UID)
               .arg(record.Subject)
               .arg(record.Size)
               .arg(flags(record.Seen, record.Answered, record.Flagged))
               .arg(int(record.HasAttachments))
               .arg(expected.Subject)
               .arg(expected.Size)
               .arg(flags(expected.Seen, expected.Answered, expected.Flagged))
               .arg(int(expected.Attachments)));
    if (record.From.isEmpty() || record.To.isEmpty() || !record.Date.isValid() || !uids.insert(record.UID).second)
      Fail(QStringLiteral("%1 listed message %2 (UID %3) without From, To or date, or with a UID seen before")
               .arg(side)
               .arg(index)
               .arg(record.UID));
  }
}

/// Our load of INBOX in this process, the way the headless -list command runs it. A
/// fresh log (IMAP log "basic") in its own directory records the run's commands; it is
/// set up and read outside the timing. With the cache on, `dataDir` holds the cache
/// between runs.
TSample LoadWithQuillbox(const TTarget& target, const QString& dataDir, bool caching, const QString& logDir,
                         const TTruth& truth, const QString& side, bool secondLoadOfTheRun = false) {
  auto logging = StartProtocolLog(logDir);
  if (!QDir().mkpath(dataDir)) Fail(QStringLiteral("cannot create %1").arg(dataDir));
  const QString logPath = logging->LogFilePath();

  TAppSettings settings;
  settings.MiscSettings.EnableCaching = caching;
  settings.IMAPOpSettings.ServerTimeout = 300;  // a slow reply of a big mailbox is no lost connection
  if (!settings.Accounts.AddAccount(target.Account)) Fail(QStringLiteral("cannot add the account"));

  TSample sample;
  {
    const TQuietStderr quiet;
    THeadlessRun run(settings, dataDir);
    const auto failed = [&](const char* what, const THeadlessRun::TOutcome& outcome) {
      return QStringLiteral("%1: %2 failed: %3")
          .arg(side, QLatin1StringView(what),
               !outcome.Ran                        ? QStringLiteral("no connection")
               : outcome.Activity.Message.isEmpty() ? QStringLiteral("no message")
                                                    : outcome.Activity.Message);
    };
    const THeadlessRun::TOutcome listed = run.RunCheck(target.Account, cmHierarchy);
    if (!listed.Succeeded()) Fail(failed("listing the mailboxes", listed));
    const int mailbox = run.Tree.FindMailboxByFullName("INBOX");
    if (mailbox < 1) Fail(QStringLiteral("%1: the mailbox tree has no INBOX").arg(side));

    if (secondLoadOfTheRun) {
      const THeadlessRun::TOutcome first = run.RunWorker(
          settings.Accounts.AccountByName(target.Account.Name), rkGeneralIMAP, iopGetMessages, mailbox);
      if (!first.Succeeded()) Fail(failed("the first load of INBOX", first));
    }
    std::map<QString, int> before;
    TAppLogging::FlushLog();
    CountCommands(logPath, &before);
    // The account as the settings have it now, as the -list command hands it over.
    const TAccountInfo account = settings.Accounts.AccountByName(target.Account.Name);
    const double cpuBefore = CpuSeconds();
    QElapsedTimer timer;
    timer.start();
    const THeadlessRun::TOutcome loaded = run.RunWorker(account, rkGeneralIMAP, iopGetMessages, mailbox);
    sample.Seconds = double(timer.nsecsElapsed()) / 1e9;
    sample.CpuSeconds = CpuSeconds() - cpuBefore;
    if (!loaded.Succeeded()) Fail(failed("loading INBOX", loaded));
    TAppLogging::FlushLog();
    std::map<QString, int> after;
    CountCommands(logPath, &after);
    sample.ByCommand = Difference(after, before);
    for (const auto& [name, count] : sample.ByCommand) sample.Commands += count;

    CheckList(side, run, mailbox, truth);
    sample.Counted.Messages = run.Lists.Count(mailbox);
    sample.Counted.Bytes = run.Lists.TotalSize(mailbox);
  }  // the connection closes here; its LOGOUT, if any, is in the log too
  logging.reset();  // writes every queued line
  std::map<QString, int> session;
  sample.SessionCommands = CountCommands(logPath, &session);
  return sample;
}

// ---------------------------------------------------------------- the reference

// The reference side: bench/imaplib_list.py, which lists INBOX as we do.
TSample LoadWithImaplib(const TTarget& target, TReference& reference) {
  QByteArray output;
  const QJsonObject answer =
      reference.Run(ServerArguments(target) << QStringLiteral("INBOX"), {"bytes", "messages", "seconds"}, &output);
  TSample sample;
  ReadFigures(answer, &sample);
  sample.SessionCommands = sample.Commands;
  sample.Counted.Messages = answer.value(QStringLiteral("messages")).toInteger();
  sample.Counted.Bytes = answer.value(QStringLiteral("bytes")).toInteger();
  if (sample.Seconds <= 0) Fail(QStringLiteral("imaplib_list.py reported no time: %1").arg(QString::fromUtf8(output)));
  return sample;
}

// ---------------------------------------------------------------- checks and report

// Every run must have counted what was written.
void Compare(const char* who, int run, const TCounted& counted, const TTruth& truth) {
  if (counted.Messages != qint64(truth.Messages.size()) || counted.Bytes != truth.Bytes)
    Fail(QStringLiteral("%1 (run %2) counted %3 messages, %4 bytes; INBOX holds %5 messages, %6 bytes")
             .arg(QLatin1StringView(who))
             .arg(run)
             .arg(counted.Messages)
             .arg(counted.Bytes)
             .arg(truth.Messages.size())
             .arg(truth.Bytes));
}

// Sets up the server and the mailbox, runs every kind of load and prints the report.
void Run(const TOptions& options) {
  TReference reference("imaplib_list.py");
  const QTemporaryDir work = MakeWorkDirectory();
  TDovecotServer server(TNamespaceLayout::Root);
  const TTarget target = StartServer(server);

  TTruth truth;
  truth.Messages.resize(size_t(options.Messages));
  QElapsedTimer fillTimer;
  fillTimer.start();
  QString error;
  if (!server.BulkFill(
          target.User, "INBOX", options.Messages,
          [&](int index) { return MakeMessage(index, MessageSize(index), &truth.Messages[size_t(index)]); }, &error))
    Fail(QStringLiteral("cannot fill INBOX: %1").arg(error));
  for (const TExpected& expected : truth.Messages) {
    truth.Bytes += expected.Size;
    truth.Seen += expected.Seen;
    truth.Answered += expected.Answered;
    truth.Flagged += expected.Flagged;
    truth.Attachments += expected.Attachments;
  }
  const auto percent = [&](qint64 part) { return 100.0 * double(part) / double(options.Messages); };
  std::printf("bench_list: listing INBOX on a private Dovecot, %d messages, %.1f MB (filled in %.1f s)\n",
              options.Messages, double(truth.Bytes) / 1e6, double(fillTimer.elapsed()) / 1e3);
  std::printf("  %-30s %.0f%% multipart/mixed, %.0f%% seen, %.0f%% answered, %.0f%% flagged; "
              "20%% of subjects encoded\n",
              "mailbox", percent(truth.Attachments), percent(truth.Seen), percent(truth.Answered),
              percent(truth.Flagged));
  std::fflush(stdout);

  int logs = 0;
  const auto logDir = [&] { return work.filePath(QStringLiteral("log-%1").arg(++logs)); };
  const QString cacheDir = work.filePath(QStringLiteral("cache"));

  // One untimed load of each kind first: the server's first look at the mail (Dovecot
  // fills its own cache of envelopes), and ours filling the folder cache.
  QElapsedTimer warmUp;
  warmUp.start();
  Compare("our first load", 0,
          LoadWithQuillbox(target, work.filePath(QStringLiteral("plain-0")), false, logDir(), truth,
                           QStringLiteral("our first load"))
              .Counted,
          truth);
  std::printf("  %-30s %.3f s (untimed: the server's first look at the mail)\n", "first load",
              double(warmUp.nsecsElapsed()) / 1e9);
  std::fflush(stdout);
  const TSample filling =
      LoadWithQuillbox(target, cacheDir, true, logDir(), truth, QStringLiteral("our load filling the cache"));
  Compare("our load filling the cache", 0, filling.Counted, truth);
  std::printf("  %-30s %.3f s (untimed)\n", "load filling the cache", filling.Seconds);
  std::fflush(stdout);

  const TServerCpu serverCpu(server.Directory());
  std::vector<TRunFigures> ours, theirs, cached, held;
  // Runs one kind of load, with the server's CPU time for its session.
  const auto measure = [&](std::vector<TRunFigures>& runs, const char* who, int run, auto&& load) {
    Compare(who, run, Measure(serverCpu, runs, load).Counted, truth);
  };
  for (int run = 1; run <= options.Runs; ++run) {
    const QString plainDir = work.filePath(QStringLiteral("plain-%1").arg(run));
    measure(ours, "our full load", run, [&] {
      return LoadWithQuillbox(target, plainDir, false, logDir(), truth,
                              QStringLiteral("our full load (run %1)").arg(run));
    });
    measure(theirs, "imaplib", run, [&] { return LoadWithImaplib(target, reference); });
    measure(cached, "our cached reload", run, [&] {
      return LoadWithQuillbox(target, cacheDir, true, logDir(), truth,
                              QStringLiteral("our cached reload (run %1)").arg(run));
    });
    measure(held, "our reload in the same run", run, [&] {
      return LoadWithQuillbox(target, cacheDir, true, logDir(), truth,
                              QStringLiteral("our reload in the same run (run %1)").arg(run), true);
    });
  }

  const double againstImaplib = Best(ours) / Best(theirs);
  const double cachedAgainstFull = Best(cached) / Best(ours);
  const double roundTrips = 1000.0 * double(ours.front().Commands) / double(options.Messages);
  reference.PrintLine(kWidth);
  std::printf("  %-30s %lld messages, %lld bytes: the same for every run\n", "counted",
              static_cast<long long>(truth.Messages.size()), static_cast<long long>(truth.Bytes));
  PrintRuns(kWidth, "(a) ours, full load, s", ours);
  PrintRuns(kWidth, "(b) imaplib, s", theirs);
  PrintRuns(kWidth, "(c) ours, cached reload, s", cached);
  PrintRuns(kWidth, "(d) ours, reload in the run, s", held);
  std::printf("  %-30s %.2f (medians %.2f)   (goal <= 1.2: %s)\n", "ratio a/b: full/imaplib", againstImaplib,
              Median(ours) / Median(theirs), Goal(againstImaplib <= 1.2));
  std::printf("  %-30s %.3f (medians %.3f)   (goal <= 0.1: %s)\n", "ratio c/a: cached/full", cachedAgainstFull,
              Median(cached) / Median(ours), Goal(cachedAgainstFull <= 0.1));
  const double heldAgainstFull = Best(held) / Best(ours);
  std::printf("  %-30s %.3f (medians %.3f)   (goal <= 0.1: %s)\n", "ratio d/a: same-run reload/full",
              heldAgainstFull, Median(held) / Median(ours), Goal(heldAgainstFull <= 0.1));
  std::printf("  %-30s %.2f   (goal <= 2: %s)\n", "round trips per 1,000, full", roundTrips,
              Goal(roundTrips <= 2.0));
  PrintCommands(kWidth, "commands, ours full load", ours);
  PrintCommands(kWidth, "commands, imaplib", theirs);
  PrintCommands(kWidth, "commands, ours cached reload", cached);
  PrintCommands(kWidth, "commands, ours reload in run", held);
  std::printf("  %-30s %.2f s\n", "CPU time of this process", CpuSeconds());
  std::fflush(stdout);  // before the server's directory goes, which takes a while
}

}  // namespace

int main(int argc, char** argv) {
  DateUtil::PinLocalTimeZone();  // as the program does at start-up
  QCoreApplication app(argc, argv);
  const TOptions options = ParseOptions(QCoreApplication::arguments());
  HandOff::Install();
  return RunGuarded(kProgram, [&] { Run(options); });
}
