// A full size check of an account of a few hundred mailboxes and 100,000 messages:
// ours without the folder cache against Python's imaplib doing the same work, and
// ours with the cache, first filling it and then with nothing changed.
//
// The account is written straight into the maildirs of a private Dovecot: mailboxes
// nested four levels deep, a few big ones and many small ones (sizes fall off by
// rank as in a Zipf law, a few are empty), each message 1 to 3 KB. Each run is timed
// from the request to its over message for us, and from connecting to the last FETCH
// for imaplib (bench/imaplib_sizecheck.py, run as a child process): LIST "" "*", then
// per mailbox SELECT and FETCH 1:* (UID RFC822.SIZE). Every run must find the same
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

#include "imap/ImapCodec.h"
#include "logging/AppLogging.h"
#include "mailboxes/CheckerThread.h"
#include "mailboxes/ICache.h"
#include "mailboxes/MailboxTree.h"
#include "operations/MessageLists.h"
#include "requests/RequestFeedback.h"
#include "requests/RequestManager.h"
#include "settings/EncryptIt.h"
#include "support/DovecotServer.h"
#include "util/ConsoleDisplay.h"
#include "util/HandOff.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

namespace {

// ---------------------------------------------------------------- options

/// @short What the benchmark measures; each value can be changed on the command line.
struct TOptions {
  int Messages = 100000;
  int Mailboxes = 300;  ///< INBOX included
  int Runs = 3;         ///< timed runs of each kind, taken in turns
};

/// @short Why the benchmark could not finish; thrown so that the server is stopped and
/// its directory removed on the way out.
struct TBenchError {
  QString Reason;
};

[[noreturn]] void Fail(const QString& reason) { throw TBenchError{reason}; }

void PrintUsage() {
  std::printf(
      "usage: bench_sizecheck [-messages=N] [-mailboxes=N] [-runs=N]\n"
      "  -messages=N   messages in the account (default 100000)\n"
      "  -mailboxes=N  mailboxes, INBOX included (default 300)\n"
      "  -runs=N       timed runs of each kind (default 3); best and median are reported\n"
      "Environment: QUILLBOX_PYTHON3 names the Python used for imaplib (default: python3\n"
      "on the PATH); QUILLBOX_KEEP_DOVECOT=1 keeps the server's directory.\n");
}

// Switches as the program takes them: "-", "--" or "/", any case, value after "=".
TOptions ParseOptions(const QStringList& arguments) {
  TOptions options;
  for (const QString& argument : arguments.mid(1)) {
    QString name = argument;
    while (name.startsWith(u'-') || name.startsWith(u'/')) name.remove(0, 1);
    const qsizetype equals = name.indexOf(u'=');
    const QString value = equals >= 0 ? name.mid(equals + 1) : QString();
    name = (equals >= 0 ? name.left(equals) : name).toLower();
    bool ok = equals >= 0;
    const qlonglong number = ok ? value.toLongLong(&ok) : 0;
    if (name == QStringLiteral("help") || name == QStringLiteral("h")) {
      PrintUsage();
      std::exit(0);
    } else if (name == QStringLiteral("messages") && ok && number >= 1 && number <= 2000000) {
      options.Messages = static_cast<int>(number);
    } else if (name == QStringLiteral("mailboxes") && ok && number >= 1 && number <= 5000) {
      options.Mailboxes = static_cast<int>(number);
    } else if (name == QStringLiteral("runs") && ok && number >= 1 && number <= 100) {
      options.Runs = static_cast<int>(number);
    } else {
      std::fprintf(stderr, "bench_sizecheck: unknown or invalid switch \"%s\" (try -help)\n",
                   argument.toUtf8().constData());
      std::exit(2);
    }
  }
  return options;
}

// ---------------------------------------------------------------- the account

/// @short One mailbox to fill: its path below the personal namespace and its share.
struct TPlannedMailbox {
  QByteArray Path;  ///< '/'-separated, modified UTF-7
  int Level = 1;
  int Messages = 0;
};

// Names of each level; deeper levels than listed reuse the last list.
const std::vector<std::vector<QString>>& LevelNames() {
  static const std::vector<std::vector<QString>> names = {
      {QStringLiteral("Archive"), QStringLiteral("Clients"), QStringLiteral("Family"), QStringLiteral("Lists"),
       QStringLiteral("Projects"), QStringLiteral("Receipts"), QStringLiteral("Sent Archive"),
       QStringLiteral("Travel")},
      {QStringLiteral("2021"), QStringLiteral("2022"), QStringLiteral("2023"), QStringLiteral("Misc"),
       QStringLiteral("Entwürfe")},
      {QStringLiteral("Inbound"), QStringLiteral("Outbound"), QStringLiteral("Notes")},
      {QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")},
  };
  return names;
}

/// INBOX, then the tree breadth first (parents before their children, as CREATE wants
/// them), messages shared out by a Zipf law over a shuffled rank, so big mailboxes sit
/// at every level; the lowest ranks (one in fifty) stay empty.
std::vector<TPlannedMailbox> PlanAccount(const TOptions& options) {
  std::vector<TPlannedMailbox> plan{{QByteArrayLiteral("INBOX"), 1, 0}};
  std::vector<TPlannedMailbox> level{{QByteArray(), 0, 0}};  // the namespace root
  for (size_t depth = 0; static_cast<int>(plan.size()) < options.Mailboxes; ++depth) {
    const std::vector<QString>& names = LevelNames()[std::min(depth, LevelNames().size() - 1)];
    std::vector<TPlannedMailbox> next;
    for (const TPlannedMailbox& parent : level)
      for (const QString& name : names) {
        const QByteArray encoded = ImapCodec::EncodeMailboxName(name);
        next.push_back({parent.Path.isEmpty() ? encoded : parent.Path + '/' + encoded, parent.Level + 1, 0});
      }
    for (const TPlannedMailbox& mailbox : next)
      if (static_cast<int>(plan.size()) < options.Mailboxes) plan.push_back(mailbox);
    level = std::move(next);
  }

  std::vector<size_t> rank(plan.size());
  std::iota(rank.begin(), rank.end(), size_t{0});
  std::shuffle(rank.begin(), rank.end(), std::mt19937(20240611u));
  const size_t empty = plan.size() >= 50 ? plan.size() / 50 : 0;
  std::vector<double> weight(plan.size(), 0.0);
  for (size_t r = 0; r + empty < plan.size(); ++r) weight[rank[r]] = std::pow(double(r + 1), -1.2);
  const double sum = std::accumulate(weight.begin(), weight.end(), 0.0);
  int given = 0;
  for (size_t i = 0; i < plan.size(); ++i) {
    plan[i].Messages = static_cast<int>(std::floor(options.Messages * weight[i] / sum));
    given += plan[i].Messages;
  }
  plan[rank[0]].Messages += options.Messages - given;  // the rounding goes to the biggest
  return plan;
}

// Sizes spread evenly over [1000, 3000] bytes (a golden-ratio sequence).
qsizetype MessageSize(int index) {
  const double fraction = std::fmod(index * 0.6180339887498949, 1.0);
  return 1000 + static_cast<qsizetype>(std::llround(2000.0 * fraction));
}

/// A short plain-text mail of about `size` bytes, CRLF line ends, the same bytes for
/// the same index every time.
TTestMessage MakeMessage(int index, qsizetype size) {
  static const char* const kWords[] = {"meeting", "invoice", "report",  "please", "attached", "thanks",
                                       "figures", "schedule", "review", "update", "project",  "budget",
                                       "tomorrow", "draft",   "agenda", "notes",  "question", "follow-up"};
  constexpr int kWordCount = sizeof kWords / sizeof kWords[0];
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
  QByteArray line;
  while (message.size() < size) {
    line += kWords[random() % kWordCount];
    if (line.size() > 66) {
      message += line + "\r\n";
      line.clear();
    } else {
      line += ' ';
    }
  }
  if (!line.isEmpty()) message += line + "\r\n";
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
struct TSample {
  double Seconds = 0;
  double CpuSeconds = 0;        ///< user and system time of the checking process
  double ServerCpuSeconds = -1;  ///< the same of the server's session process; -1 when unknown
  int Commands = 0;
  std::map<QString, int> ByCommand;  ///< "SELECT", "UID FETCH"...
  TCounted Counted;
};

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// @short The CPU time the server spent on the sessions that ended since the last look.
///
/// Dovecot serves each connection from an imap process of its own that ends with the
/// connection; the master reaps it and the kernel adds its user and system time to the
/// master's "children" times (/proc/PID/stat). Between two readings taken when no imap
/// process is left, the difference is what the sessions in between cost the server, to
/// the 10 ms of the kernel's clock ticks. Unknown (-1) when /proc cannot tell.
class TServerCpu {
 public:
  explicit TServerCpu(const QString& serverDirectory) {
    QFile pidFile(serverDirectory + QStringLiteral("/run/master.pid"));
    if (pidFile.open(QIODevice::ReadOnly)) mMaster = pidFile.readAll().trimmed().toLongLong();
  }

  /// Waits (at most a few seconds) until the master has no imap process left, then
  /// returns its children's CPU time in seconds; -1 when unknown.
  double Settled() const {
    if (mMaster <= 0) return -1;
    const QByteArray master = QByteArray::number(mMaster);
    QElapsedTimer timer;
    timer.start();
    for (std::optional<bool> left = SessionsLeft(master); !left || *left; left = SessionsLeft(master)) {
      if (!left || timer.elapsed() > 5000) return -1;
      QThread::msleep(5);
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(mMaster));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which is in parentheses and may hold blanks:
    // state is field 3, cutime and cstime are fields 16 and 17.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 15) return -1;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    return ticks > 0 ? double(fields[13].toLongLong() + fields[14].toLongLong()) / double(ticks) : -1;
  }

 private:
  // Whether an imap process is still among the master's children; nullopt when the
  // kernel does not list children.
  static std::optional<bool> SessionsLeft(const QByteArray& master) {
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(QString::fromLatin1(master)));
    if (!children.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray& child : children.readAll().simplified().split(' ')) {
      QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(child)));
      if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "imap") return true;
    }
    return false;
  }

  qint64 mMaster = -1;
};

// The server's CPU time over `work`, which ends its sessions; -1 when unknown.
template <class TWork>
double ServerCpuOf(const TServerCpu& server, TWork&& work) {
  const double before = server.Settled();
  work();
  const double after = server.Settled();
  return before >= 0 && after >= 0 ? after - before : -1;
}

// ---------------------------------------------------------------- our side

/// @short One size check run the way the headless program runs it: the request
/// manager, the checker thread, the tree and the cache, on this thread's event loop.
class TSizeCheck {
 public:
  TSizeCheck(const QString& dataDir, bool caching, std::FILE* console) : Display(console), Cache(dataDir) {
    Requests = std::make_unique<TRequestManager>(&Display, &Feedback, &Accounts, 120000);
    TCheckerContext context;
    context.Tree = &Tree;
    context.MessageLists = &Lists;
    context.Cache = &Cache;
    context.Display = &Display;
    context.Requests = Requests.get();
    context.CachingEnabled = caching;
    context.UpdateAsSizeCheck = false;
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

// The commands of a protocol log ("... imp  INFO C: S12 UID FETCH 5:* ..."), by name.
int CountCommands(const QString& logPath, std::map<QString, int>* byCommand) {
  QFile file(logPath);
  if (!file.open(QIODevice::ReadOnly)) Fail(QStringLiteral("cannot read the protocol log %1").arg(logPath));
  int commands = 0;
  while (!file.atEnd()) {
    const QByteArray line = file.readLine();
    const qsizetype at = line.indexOf(" C: ");
    if (at < 0 || !line.left(at).contains(" imp ")) continue;
    const QList<QByteArray> words = line.mid(at + 4).trimmed().split(' ');
    if (words.size() < 2) continue;
    QString name = QString::fromLatin1(words[1]).toUpper();
    if (name == u"UID" && words.size() > 2) name += u' ' + QString::fromLatin1(words[2]).toUpper();
    ++(*byCommand)[name];
    ++commands;
  }
  return commands;
}

/// @short Where the server is and whom to log in as, for both sides.
struct TTarget {
  TAccountInfo Account;
  QByteArray Host;
  quint16 Port = 0;
  TTestUser User;
};

/// Our check in this process. A fresh log (IMAP log "basic") in its own directory
/// records the run's commands; it is set up and read outside the timing. With the
/// cache on, `dataDir` holds the cache between runs.
TSample CheckWithQuillbox(const TTarget& target, const QString& dataDir, bool caching, const QString& logDir,
                          std::FILE* console) {
  if (!QDir().mkpath(logDir)) Fail(QStringLiteral("cannot create %1").arg(logDir));
  TLogConfig config;
  config.AppLog = 0;
  config.IMAPLog = 1;
  config.MaxFileSize = 1000;  // one file for the run, never rolled
  auto logging = std::make_unique<TAppLogging>(logDir, config);
  const QString logPath = logging->LogFilePath();

  TSample sample;
  {
    TSizeCheck check(dataDir, caching, console);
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

QString PythonProgram() {
  const QByteArray chosen = qgetenv("QUILLBOX_PYTHON3");
  if (!chosen.isEmpty()) return QFile::decodeName(chosen);
  return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

QString ScriptPath() {
  const QByteArray chosen = qgetenv("QUILLBOX_BENCH_DIR");
  const QString dir = chosen.isEmpty() ? QStringLiteral(QUILLBOX_BENCH_SOURCE_DIR) : QFile::decodeName(chosen);
  return dir + QStringLiteral("/imaplib_sizecheck.py");
}

// The reference side: bench/imaplib_sizecheck.py in a child process, which times its
// own work and answers with one JSON line.
TSample CheckWithImaplib(const TTarget& target, const QString& python, QString* version) {
  QProcess process;
  process.setProgram(python);
  process.setArguments({ScriptPath(), QString::fromLatin1(target.Host), QString::number(target.Port),
                        QString::fromUtf8(target.User.name), QString::fromUtf8(target.User.password)});
  process.start();
  if (!process.waitForStarted(30000))
    Fail(QStringLiteral("cannot run %1: %2").arg(python, process.errorString()));
  if (!process.waitForFinished(600000)) {
    process.kill();
    process.waitForFinished(5000);
    Fail(QStringLiteral("imaplib_sizecheck.py did not finish within 10 minutes"));
  }
  const QByteArray output = process.readAllStandardOutput();
  const QByteArray errors = process.readAllStandardError().trimmed();
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    Fail(QStringLiteral("imaplib_sizecheck.py failed (exit %1): %2")
             .arg(process.exitCode())
             .arg(errors.isEmpty() ? QStringLiteral("no message") : QString::fromUtf8(errors)));

  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(output.trimmed(), &parseError);
  const QJsonObject answer = document.object();
  if (parseError.error != QJsonParseError::NoError || !answer.contains(QStringLiteral("bytes")) ||
      !answer.contains(QStringLiteral("seconds")) || !answer.value(QStringLiteral("mailboxes")).isObject())
    Fail(QStringLiteral("imaplib_sizecheck.py answered something unexpected: %1")
             .arg(QString::fromUtf8(output.left(500))));
  TSample sample;
  sample.Seconds = answer.value(QStringLiteral("seconds")).toDouble();
  sample.CpuSeconds = answer.value(QStringLiteral("cpu_seconds")).toDouble();
  sample.Commands = answer.value(QStringLiteral("commands")).toInt();
  const QJsonObject byCommand = answer.value(QStringLiteral("by_command")).toObject();
  for (auto it = byCommand.begin(); it != byCommand.end(); ++it) sample.ByCommand[it.key()] = it.value().toInt();
  sample.Counted.Messages = answer.value(QStringLiteral("messages")).toInteger();
  sample.Counted.Bytes = answer.value(QStringLiteral("bytes")).toInteger();
  const QJsonObject mailboxes = answer.value(QStringLiteral("mailboxes")).toObject();
  for (auto it = mailboxes.begin(); it != mailboxes.end(); ++it) {
    const QJsonArray pair = it.value().toArray();
    sample.Counted.Mailboxes[it.key()] = {pair.at(0).toInteger(), pair.at(1).toInteger()};
  }
  *version = answer.value(QStringLiteral("python")).toString();
  if (sample.Seconds <= 0 || sample.Counted.Mailboxes.empty())
    Fail(QStringLiteral("imaplib_sizecheck.py reported no data: %1").arg(QString::fromUtf8(output.left(500))));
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

double Best(const std::vector<TSample>& samples) {
  double best = samples.front().Seconds;
  for (const TSample& sample : samples) best = std::min(best, sample.Seconds);
  return best;
}

double Median(const std::vector<TSample>& samples) {
  std::vector<double> seconds;
  for (const TSample& sample : samples) seconds.push_back(sample.Seconds);
  std::sort(seconds.begin(), seconds.end());
  const size_t middle = seconds.size() / 2;
  return seconds.size() % 2 ? seconds[middle] : (seconds[middle - 1] + seconds[middle]) / 2;
}

void PrintRuns(const char* label, const std::vector<TSample>& samples) {
  std::printf("  %-28s", label);
  for (const TSample& sample : samples) std::printf(" %7.3f", sample.Seconds);
  const auto best = std::min_element(samples.begin(), samples.end(),
                                     [](const TSample& a, const TSample& b) { return a.Seconds < b.Seconds; });
  std::printf("   best %.3f s (CPU %.3f s, ", best->Seconds, best->CpuSeconds);
  if (best->ServerCpuSeconds >= 0)
    std::printf("server %.2f s), median %.3f s\n", best->ServerCpuSeconds, Median(samples));
  else
    std::printf("server unknown), median %.3f s\n", Median(samples));
}

// "612 (SELECT 300, FETCH 294, ...)", and the spread when the runs did not agree.
void PrintCommands(const char* label, const std::vector<TSample>& samples) {
  int fewest = samples.front().Commands, most = fewest;
  for (const TSample& sample : samples) {
    fewest = std::min(fewest, sample.Commands);
    most = std::max(most, sample.Commands);
  }
  std::printf("  %-28s %d", label, fewest);
  if (most != fewest) std::printf(" to %d", most);
  const std::map<QString, int>& byCommand = samples.front().ByCommand;
  std::vector<std::pair<QString, int>> sorted(byCommand.begin(), byCommand.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  QStringList parts;
  for (const auto& [name, count] : sorted) parts << QStringLiteral("%1 %2").arg(name).arg(count);
  if (!parts.isEmpty()) std::printf(" (%s)", parts.join(QStringLiteral(", ")).toUtf8().constData());
  std::printf("\n");
}

const char* Goal(bool met) { return met ? "met" : "MISSED"; }

TAccountInfo AccountOf(const TTarget& target) {
  TAccountInfo account;
  account.Name = QStringLiteral("bench ") + QString::fromUtf8(target.User.name);
  account.Username = QString::fromUtf8(target.User.name);
  account.Password = ScrambleBytes(target.User.password);
  account.SavePassword = true;
  account.IMAPServer = QString::fromLatin1(target.Host);
  account.Port = target.Port;
  return account;
}

// Sets up the server and the account, runs every kind of check and prints the report.
void Run(const TOptions& options) {
  const QString python = PythonProgram();
  if (python.isEmpty()) Fail(QStringLiteral("no python3 on the PATH (QUILLBOX_PYTHON3 names one)"));
  if (!QFileInfo::exists(ScriptPath())) Fail(QStringLiteral("%1 is missing").arg(ScriptPath()));
  QTemporaryDir work;
  if (!work.isValid()) Fail(QStringLiteral("cannot create a temporary directory"));
  // A cache that is cleared goes to the trash: keep that inside the benchmark's directory.
  qputenv("XDG_DATA_HOME", QFile::encodeName(work.filePath(QStringLiteral("xdg"))));
  // The check's status lines are not part of the report.
  std::FILE* console = std::fopen("/dev/null", "w");
  if (!console) Fail(QStringLiteral("cannot open /dev/null"));
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closeConsole(console, &std::fclose);

  TDovecotServer server(TNamespaceLayout::Root);
  QString error;
  if (!server.Start(&error)) Fail(QStringLiteral("cannot start Dovecot: %1").arg(error));

  TTarget target;
  target.Host = TDovecotServer::Host();
  target.Port = server.PlainPort();
  target.User = TDovecotServer::NormalUser();
  target.Account = AccountOf(target);

  // The account, and what it holds as the truth every run is held against.
  const std::vector<TPlannedMailbox> plan = PlanAccount(options);
  TCounted truth;
  QElapsedTimer fillTimer;
  fillTimer.start();
  int next = 0;
  for (const TPlannedMailbox& mailbox : plan) {
    const QByteArray name = server.MailboxName(mailbox.Path);
    std::pair<qint64, qint64>& counted = truth.Mailboxes[QString::fromLatin1(name)];
    if (!server.BulkFill(
            target.User, name, mailbox.Messages,
            [&](int index) {
              TTestMessage message = MakeMessage(next + index, MessageSize(next + index));
              counted.first += 1;
              counted.second += message.bytes.size();  // CRLF line ends: RFC822.SIZE is the byte count
              return message;
            },
            &error))
      Fail(QStringLiteral("cannot fill %1: %2").arg(QString::fromLatin1(name), error));
    next += mailbox.Messages;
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
  std::vector<TSample> ours, theirs, cold, warm;
  QString pythonVersion;
  // Runs one kind of check, with the server's CPU time for its session.
  const auto measure = [&](std::vector<TSample>& samples, const char* who, int run, auto&& check) {
    TSample sample;
    const double serverSeconds = ServerCpuOf(serverCpu, [&] { sample = check(); });
    sample.ServerCpuSeconds = serverSeconds;
    Compare(who, run, sample.Counted, truth);
    samples.push_back(std::move(sample));
  };
  for (int run = 1; run <= options.Runs; ++run) {
    const QString plainDir = work.filePath(QStringLiteral("plain-%1").arg(run));
    const QString cacheDir = work.filePath(QStringLiteral("cache-%1").arg(run));  // empty: a cold cache
    measure(ours, "our check without cache", run,
            [&] { return CheckWithQuillbox(target, plainDir, false, logDir(), console); });
    measure(theirs, "imaplib", run, [&] { return CheckWithImaplib(target, python, &pythonVersion); });
    measure(cold, "our check filling the cache", run,
            [&] { return CheckWithQuillbox(target, cacheDir, true, logDir(), console); });
    measure(warm, "our check with the cache filled", run,
            [&] { return CheckWithQuillbox(target, cacheDir, true, logDir(), console); });
  }

  const double againstImaplib = Best(ours) / Best(theirs);
  const double warmAgainstFull = Best(warm) / Best(ours);
  std::printf("  %-28s Python %s imaplib, %s\n", "reference", pythonVersion.toUtf8().constData(),
              python.toUtf8().constData());
  std::printf("  %-28s %lld messages, %lld bytes in %d mailboxes: the same for every run\n", "counted",
              static_cast<long long>(truth.Messages), static_cast<long long>(truth.Bytes),
              static_cast<int>(truth.Mailboxes.size()));
  PrintRuns("(a) ours, no cache, s", ours);
  PrintRuns("(b) imaplib, s", theirs);
  PrintRuns("(c) ours, cold cache, s", cold);
  PrintRuns("(c) ours, warm cache, s", warm);
  std::printf("  %-28s %.2f (medians %.2f)   (goal <= 1: %s)\n", "ratio a/b: ours/imaplib", againstImaplib,
              Median(ours) / Median(theirs), Goal(againstImaplib <= 1.0));
  std::printf("  %-28s %.2f (medians %.2f)   (goal <= 0.15: %s)\n", "ratio c/a: warm/no cache", warmAgainstFull,
              Median(warm) / Median(ours), Goal(warmAgainstFull <= 0.15));
  PrintCommands("commands, ours no cache", ours);
  PrintCommands("commands, imaplib", theirs);
  PrintCommands("commands, ours cold cache", cold);
  PrintCommands("commands, ours warm cache", warm);
  std::fflush(stdout);  // before the server's directory goes, which takes a while
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const TOptions options = ParseOptions(QCoreApplication::arguments());
  HandOff::Install();
  try {
    Run(options);
  } catch (const TBenchError& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "bench_sizecheck: %s\n", error.Reason.toUtf8().constData());
    return 1;
  }
  return 0;
}
