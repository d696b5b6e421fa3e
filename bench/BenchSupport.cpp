/*
 * Shared helpers for the benchmarks, grouped by purpose: running a benchmark under a failure guard
 * and parsing its switches, starting the server and building the login target, running the Python
 * reference script and checking its JSON answer, measuring CPU time, resident memory and the
 * commands in the protocol log, printing the report lines, and planning the mailbox trees to fill.
 * Failures go through Fail, which throws TBenchError, so each benchmark's work should run inside
 * RunGuarded. The report functions assume the run vectors they are given are not empty.
 */
#include "BenchSupport.h"

#include "imap/ImapCodec.h"
#include "settings/EncryptIt.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <optional>

// ---------------------------------------------------------------- running

void Fail(const QString& reason) { throw TBenchError{reason}; }

int RunGuarded(const char* program, const std::function<void()>& work) {
  try {
    work();
  } catch (const TBenchError& error) {
    // Flushing stdout first makes the report lines already printed appear before the error when
    // both streams share a terminal. Only TBenchError is caught; any other exception passes
    // through.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program, error.Reason.toUtf8().constData());
    return 1;
  }
  return 0;
}

void ParseSwitches(const QStringList& arguments, const char* program, const char* usage,
                   const std::vector<TSwitch>& switches) {
  // Element 0 is the program's name. Leading "-" and "/" are all stripped, then the name is split
  // at "=" and lower-cased, so "--Runs=5" gives name "runs" and number 5.
  for (const QString& argument : arguments.mid(1)) {
    QString name = argument;
    while (name.startsWith(u'-') || name.startsWith(u'/')) name.remove(0, 1);
    const qsizetype equals = name.indexOf(u'=');
    const QString value = equals >= 0 ? name.mid(equals + 1) : QString();
    name = (equals >= 0 ? name.left(equals) : name).toLower();
    // A switch counts only with "=" and a whole number after it. A bare "-runs" or "-runs=x"
    // matches nothing and exits with status 2.
    bool ok = equals >= 0;
    const qlonglong number = ok ? value.toLongLong(&ok) : 0;
    // Help is checked before the number, so "-help" works without a value.
    if (name == u"help" || name == u"h") {
      std::printf("%s", usage);
      std::printf(
          "Environment: QUILLBOX_PYTHON3 names the Python used for imaplib (default: python3\n"
          "on the PATH); QUILLBOX_KEEP_DOVECOT=1 keeps the server's directory.\n");
      std::exit(0);
    }
    // The first entry whose name matches and whose range holds the number wins. A name that
    // matches with an out-of-range number falls through to the error.
    const auto known = std::find_if(switches.begin(), switches.end(), [&](const TSwitch& option) {
      return name == QLatin1StringView(option.Name) && ok && number >= option.Lowest && number <= option.Highest;
    });
    if (known == switches.end()) {
      std::fprintf(stderr, "%s: unknown or invalid switch \"%s\" (try -help)\n", program,
                   argument.toUtf8().constData());
      std::exit(2);
    }
    known->Set(number);
  }
}

QTemporaryDir MakeWorkDirectory() {
  QTemporaryDir work;
  if (!work.isValid()) Fail(QStringLiteral("cannot create a temporary directory"));
  // XDG_DATA_HOME is set in this process's environment, so child processes started later see it as
  // well. The directory is removed when the returned QTemporaryDir is destroyed.
  qputenv("XDG_DATA_HOME", QFile::encodeName(work.filePath(QStringLiteral("xdg"))));
  return work;
}

// ---------------------------------------------------------------- the server

TTarget StartServer(TDovecotServer& server) {
  QString error;
  if (!server.Start(&error)) Fail(QStringLiteral("cannot start Dovecot: %1").arg(error));
  TTarget target;
  target.Host = TDovecotServer::Host();
  target.Port = server.PlainPort();
  target.User = TDovecotServer::NormalUser();
  target.Account.Name = QStringLiteral("bench ") + QString::fromUtf8(target.User.name);
  target.Account.Username = QString::fromUtf8(target.User.name);
  // The password is stored as ScrambleBytes returns it, the form the account field holds.
  target.Account.Password = ScrambleBytes(target.User.password);
  target.Account.SavePassword = true;
  target.Account.IMAPServer = QString::fromLatin1(target.Host);
  target.Account.Port = target.Port;
  return target;
}

qsizetype MessageSize(int index) {
  // The fractional parts of index times the golden ratio spread evenly over [0, 1). Index 1 gives
  // 0.618, so 1000 + 1236 = 2236 bytes; index 2 gives 0.236, so 1472 bytes.
  const double fraction = std::fmod(index * 0.6180339887498949, 1.0);
  return 1000 + static_cast<qsizetype>(std::llround(2000.0 * fraction));
}

void AppendWords(QByteArray& message, qsizetype size, std::minstd_rand& random) {
  QByteArray line;
  // Words collect in `line`, and `message` grows only when a line is flushed. The result can
  // therefore pass `size` by up to one line, including the partial line added after the loop.
  while (message.size() < size) {
    line += kWords[random() % kWordCount];
    // A line is flushed once it is longer than 66 characters, so each line ends at the first word
    // that crosses that mark.
    if (line.size() > 66) {
      message += line + "\r\n";
      line.clear();
    } else {
      line += ' ';
    }
  }
  if (!line.isEmpty()) message += line + "\r\n";
}

// ---------------------------------------------------------------- the reference

TReference::TReference(const char* script) : mScript(QString::fromLatin1(script)) {
  const QByteArray python = qgetenv("QUILLBOX_PYTHON3");
  // The environment variable takes precedence, and only a non-empty value counts.
  mPython = !python.isEmpty() ? QFile::decodeName(python) : QStandardPaths::findExecutable(QStringLiteral("python3"));
  if (mPython.isEmpty()) Fail(QStringLiteral("no python3 on the PATH (QUILLBOX_PYTHON3 names one)"));
  const QByteArray dir = qgetenv("QUILLBOX_BENCH_DIR");
  // QUILLBOX_BENCH_DIR is checked the same way. Otherwise the source directory compiled into the
  // program is used.
  mPath = (dir.isEmpty() ? QStringLiteral(QUILLBOX_BENCH_SOURCE_DIR) : QFile::decodeName(dir)) + u'/' + mScript;
  if (!QFileInfo::exists(mPath)) Fail(QStringLiteral("%1 is missing").arg(mPath));
}

QJsonObject TReference::Run(const QStringList& arguments, std::initializer_list<const char*> required,
                            QByteArray* output) {
  QProcess process;
  process.setProgram(mPython);
  process.setArguments(QStringList{mPath} + arguments);
  process.start();
  if (!process.waitForStarted(30000))
    Fail(QStringLiteral("cannot run %1: %2").arg(mPython, process.errorString()));
  // After ten minutes the child is killed, and the short wait reaps it before the failure unwinds.
  if (!process.waitForFinished(600000)) {
    process.kill();
    process.waitForFinished(5000);
    Fail(QStringLiteral("%1 did not finish within 10 minutes").arg(mScript));
  }
  *output = process.readAllStandardOutput();
  const QByteArray errors = process.readAllStandardError().trimmed();
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    Fail(QStringLiteral("%1 failed (exit %2): %3")
             .arg(mScript)
             .arg(process.exitCode())
             .arg(errors.isEmpty() ? QStringLiteral("no message") : QString::fromUtf8(errors)));

  QJsonParseError parseError;
  // Surrounding whitespace is trimmed first. Valid JSON that is not an object yields an empty
  // object, which the required-key check then rejects.
  const QJsonObject answer = QJsonDocument::fromJson(output->trimmed(), &parseError).object();
  if (parseError.error != QJsonParseError::NoError) Unexpected(*output);
  for (const char* key : required)
    if (!answer.contains(QLatin1StringView(key))) Unexpected(*output);
  // The version is taken from every answer, so PrintLine shows the last one. It stays empty when
  // the key is absent.
  mVersion = answer.value(QStringLiteral("python")).toString();
  return answer;
}

void TReference::Unexpected(const QByteArray& output) const {
  // Only the first 500 bytes are quoted, which keeps a large answer out of the error line.
  Fail(QStringLiteral("%1 answered something unexpected: %2").arg(mScript, QString::fromUtf8(output.left(500))));
}

void TReference::PrintLine(int width) const {
  std::printf("  %-*s Python %s imaplib, %s\n", width, "reference", mVersion.toUtf8().constData(),
              mPython.toUtf8().constData());
}

QStringList ServerArguments(const TTarget& target) {
  return {QString::fromLatin1(target.Host), QString::number(target.Port), QString::fromUtf8(target.User.name),
          QString::fromUtf8(target.User.password)};
}

// ---------------------------------------------------------------- measuring

qint64 ResidentKiB(TResident which) {
  const QByteArray field = which == TResident::Now ? "VmRSS:" : "VmHWM:";
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(field)) return line.mid(field.size()).trimmed().split(' ').front().toLongLong();
  return -1;
}

void PrintRatio(int width, const char* label, const std::vector<TRunFigures>& ours,
                const std::vector<TRunFigures>& theirs, double goal) {
  // Both vectors must be non-empty. A best of 0.5 s against 1.0 s gives 0.50, which meets a goal
  // of 1.5.
  const double ratio = Best(ours) / Best(theirs);
  std::printf("  %-*s %.2f (medians %.2f)   (goal <= %.1f: %s)\n", width, label, ratio, Median(ours) / Median(theirs),
              goal, Goal(ratio <= goal));
}

void PrintPeaks(int width, qint64 ourPeakKiB, qint64 theirPeakKiB, qint64 largest, const char* largestName) {
  if (ourPeakKiB < 0) {
    std::printf("  %-*s unknown (no /proc/self/clear_refs)\n", width, "peak memory growth, ours");
  } else {
    // The growth is in KiB and the largest size is in bytes. For example, 6000 KiB against a
    // 3,000,000-byte message gives 6,144,000 / 3,000,000 = 2.05 times, which meets the goal.
    const double times = double(ourPeakKiB) * 1024.0 / double(largest);
    std::printf("  %-*s %.1f MB = %.2f x the largest %s   (goal < 3: %s)\n", width, "peak memory growth, ours",
                double(ourPeakKiB) * 1024.0 / 1e6, times, largestName, Goal(times < 3));
  }
  std::printf("  %-*s %.1f MB (the whole process)\n", width, "peak memory, imaplib", double(theirPeakKiB) * 1024.0 / 1e6);
}

bool ResetPeakResident() {
  QFile refs(QStringLiteral("/proc/self/clear_refs"));
  // Writing "5" to clear_refs asks the kernel to restart VmHWM from the current resident set. The
  // write succeeds only where the kernel supports it.
  return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Seconds and microseconds are summed separately. A microsecond total above one million still
  // converts correctly after dividing by 1e6.
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

namespace {

// Whether an imap process is still among the master's children; nullopt when the
// kernel does not list children.
std::optional<bool> SessionsLeft(const QByteArray& master) {
  // This file lists the children of the master's main thread. It is absent on kernels built
  // without it, which gives nullopt.
  QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(QString::fromLatin1(master)));
  if (!children.open(QIODevice::ReadOnly)) return std::nullopt;
  // simplified() drops the trailing blank, so the split yields only process ids. The answer is
  // true as soon as one child's command name is "imap".
  for (const QByteArray& child : children.readAll().simplified().split(' ')) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(child)));
    if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "imap") return true;
  }
  return false;
}

}  // namespace

TServerCpu::TServerCpu(const QString& serverDirectory) {
  QFile pidFile(serverDirectory + QStringLiteral("/run/master.pid"));
  // If the pid file is unreadable mMaster stays -1. If its text is not a number it becomes 0.
  // Settled returns -1 in both cases.
  if (pidFile.open(QIODevice::ReadOnly)) mMaster = pidFile.readAll().trimmed().toLongLong();
}

double TServerCpu::Settled() const {
  if (mMaster <= 0) return -1;
  const QByteArray master = QByteArray::number(mMaster);
  QElapsedTimer timer;
  timer.start();
  // The loop polls every 5 ms while imap children remain. It gives up with -1 as soon as the
  // children cannot be listed, or after 5 s.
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
  // Clock ticks are converted to seconds with the kernel's tick rate. If sysconf reports no rate,
  // the result is -1.
  return ticks > 0 ? double(fields[13].toLongLong() + fields[14].toLongLong()) / double(ticks) : -1;
}

std::unique_ptr<TAppLogging> StartProtocolLog(const QString& logDir) {
  if (!QDir().mkpath(logDir)) Fail(QStringLiteral("cannot create %1").arg(logDir));
  TLogConfig config;
  config.AppLog = 0;
  config.IMAPLog = 1;
  config.MaxFileSize = 1000;  // one file for the run, never rolled
  return std::make_unique<TAppLogging>(logDir, config);
}

int CountCommands(const QString& logPath, std::map<QString, int>* byCommand) {
  QFile file(logPath);
  if (!file.open(QIODevice::ReadOnly)) Fail(QStringLiteral("cannot read the protocol log %1").arg(logPath));
  int commands = 0;
  while (!file.atEnd()) {
    const QByteArray line = file.readLine();
    // Only client lines of the "imp" log category count. The text after " C: " is a tag followed
    // by the command.
    const qsizetype at = line.indexOf(" C: ");
    if (at < 0 || !line.left(at).contains(" imp ")) continue;
    const QList<QByteArray> words = line.mid(at + 4).trimmed().split(' ');
    if (words.size() < 2) continue;
    QString name = QString::fromLatin1(words[1]).toUpper();
    // UID commands are counted under two words, so "S12 UID FETCH 5:*" counts as "UID FETCH". A
    // line holding only a tag is skipped.
    if (name == u"UID" && words.size() > 2) name += u' ' + QString::fromLatin1(words[2]).toUpper();
    // Counts are added to whatever `byCommand` already holds, so a caller that wants one log's
    // totals passes an empty map.
    ++(*byCommand)[name];
    ++commands;
  }
  return commands;
}

void ReadFigures(const QJsonObject& answer, TRunFigures* figures) {
  // Missing keys read as 0. Entries of "by_command" overwrite same-named entries already in the
  // map.
  figures->Seconds = answer.value(QStringLiteral("seconds")).toDouble();
  figures->CpuSeconds = answer.value(QStringLiteral("cpu_seconds")).toDouble();
  figures->Commands = answer.value(QStringLiteral("commands")).toInt();
  const QJsonObject byCommand = answer.value(QStringLiteral("by_command")).toObject();
  for (auto it = byCommand.begin(); it != byCommand.end(); ++it) figures->ByCommand[it.key()] = it.value().toInt();
}

// ---------------------------------------------------------------- the report

const char* Goal(bool met) { return met ? "met" : "MISSED"; }

double Best(const std::vector<TRunFigures>& runs) {
  // Starting from the first run requires at least one run.
  double best = runs.front().Seconds;
  for (const TRunFigures& run : runs) best = std::min(best, run.Seconds);
  return best;
}

double Median(const std::vector<TRunFigures>& runs) {
  std::vector<double> seconds;
  for (const TRunFigures& run : runs) seconds.push_back(run.Seconds);
  std::sort(seconds.begin(), seconds.end());
  const size_t middle = seconds.size() / 2;
  // For an even count, the two middle values are averaged: times 3, 1, 2, 4 sort to 1, 2, 3, 4 and
  // give (2 + 3) / 2 = 2.5.
  return seconds.size() % 2 ? seconds[middle] : (seconds[middle - 1] + seconds[middle]) / 2;
}

void PrintRuns(int width, const char* label, const std::vector<TRunFigures>& runs) {
  std::printf("  %-*s", width, label);
  for (const TRunFigures& run : runs) std::printf(" %7.3f", run.Seconds);
  const auto best = std::min_element(runs.begin(), runs.end(),
                                     [](const TRunFigures& a, const TRunFigures& b) { return a.Seconds < b.Seconds; });
  // The CPU and server figures come from the fastest run, not from averages.
  std::printf("   best %.3f s (CPU %.3f s, ", best->Seconds, best->CpuSeconds);
  if (best->ServerCpuSeconds >= 0)
    std::printf("server %.2f s), median %.3f s\n", best->ServerCpuSeconds, Median(runs));
  else
    std::printf("server unknown), median %.3f s\n", Median(runs));
}

void PrintCommands(int width, const char* label, const std::vector<TRunFigures>& runs) {
  int fewest = runs.front().Commands, most = fewest;
  for (const TRunFigures& run : runs) {
    fewest = std::min(fewest, run.Commands);
    most = std::max(most, run.Commands);
  }
  std::printf("  %-*s %d", width, label, fewest);
  if (most != fewest) std::printf(" to %d", most);
  // The breakdown comes from the first run only. The spread printed before it covers the totals of
  // all runs.
  const std::map<QString, int>& byCommand = runs.front().ByCommand;
  std::vector<std::pair<QString, int>> sorted(byCommand.begin(), byCommand.end());
  // The sort is by count, descending. Because it is stable, ties keep the map's alphabetical
  // order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  QStringList parts;
  for (const auto& [name, count] : sorted) parts << QStringLiteral("%1 %2").arg(name).arg(count);
  if (!parts.isEmpty()) std::printf(" (%s)", parts.join(QStringLiteral(", ")).toUtf8().constData());
  const TRunFigures& first = runs.front();
  // The session total is printed only when it was counted and differs from the command total.
  if (first.SessionCommands >= 0 && first.SessionCommands != first.Commands)
    std::printf("; %d in the session", first.SessionCommands);
  std::printf("\n");
}

TQuietStderr::TQuietStderr() {
  // Flushing first sends text already buffered to the real stream instead of /dev/null.
  std::fflush(stderr);
  mSaved = ::dup(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // stderr is redirected only if the original was saved, so the destructor can always undo what
  // was done here. The /dev/null descriptor is closed because dup2 has made its own copy.
  if (mSaved >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
  if (null >= 0) ::close(null);
}

TQuietStderr::~TQuietStderr() {
  // Flushing before the restore sends text written while quiet to /dev/null rather than to the
  // real stream.
  std::fflush(stderr);
  if (mSaved >= 0) {
    ::dup2(mSaved, STDERR_FILENO);
    ::close(mSaved);
  }
}

std::map<QString, int> Difference(const std::map<QString, int>& after, const std::map<QString, int>& before) {
  std::map<QString, int> difference;
  for (const auto& [name, count] : after) {
    const auto it = before.find(name);
    // A name missing from `before` counts from zero. after {FETCH 5, SELECT 1} less before {FETCH
    // 2, SELECT 1} gives {FETCH 3}, and SELECT is left out.
    const int added = count - (it == before.end() ? 0 : it->second);
    if (added > 0) difference[name] = added;
  }
  return difference;
}

namespace {

// Names of each level of a planned account; deeper levels reuse the last list.
const std::vector<std::vector<QString>>& LevelNames() {
  // The table is built once, on the first call. The one non-ASCII name is encoded by
  // EncodeMailboxName like the others.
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

}  // namespace

namespace {

// Shares `messages` out over the plan by a Zipf law of `exponent` over a rank shuffled
// with `seed`; the `empty` lowest ranks get none, and the rounding goes to the biggest.
void ShareMessages(std::vector<TPlannedMailbox>& plan, int messages, size_t empty, unsigned seed, double exponent) {
  std::vector<size_t> rank(plan.size());
  std::iota(rank.begin(), rank.end(), size_t{0});
  // Reusing the same seed repeats the same shuffle, so a plan can be reproduced.
  std::shuffle(rank.begin(), rank.end(), std::mt19937(seed));
  std::vector<double> weight(plan.size(), 0.0);
  // Rank r gets weight 1/(r+1)^exponent, and the last `empty` ranks keep weight zero. At least one
  // rank must keep a weight, or the sum is zero.
  for (size_t r = 0; r + empty < plan.size(); ++r) weight[rank[r]] = std::pow(double(r + 1), -exponent);
  const double sum = std::accumulate(weight.begin(), weight.end(), 0.0);
  int given = 0;
  for (size_t i = 0; i < plan.size(); ++i) {
    // With 10 messages, four mailboxes and exponent 1, the weights 1, 1/2, 1/3, 1/4 floor to 4, 2,
    // 1, 1. The remaining 2 go to rank 0, which ends with 6.
    plan[i].Messages = static_cast<int>(std::floor(messages * weight[i] / sum));
    given += plan[i].Messages;
  }
  // rank[0] has the largest weight, so the biggest mailbox absorbs all the rounding.
  plan[rank[0]].Messages += messages - given;  // the rounding goes to the biggest
}

}  // namespace

std::vector<TPlannedMailbox> PlanAccount(int messages, int mailboxes, unsigned seed, double exponent) {
  // INBOX counts toward `mailboxes`. A count of 1 or less leaves the plan as INBOX alone.
  std::vector<TPlannedMailbox> plan{{QByteArrayLiteral("INBOX"), 1, 0}};
  // The root's empty path makes its children's paths the bare encoded names.
  std::vector<TPlannedMailbox> level{{QByteArray(), 0, 0}};  // the namespace root
  for (size_t depth = 0; static_cast<int>(plan.size()) < mailboxes; ++depth) {
    // The first level uses the first name list, and depths past the table reuse the last list. For
    // 20 mailboxes the plan is INBOX, 8 top-level mailboxes, then 11 of the 40
    // "Archive/2021"-style children.
    const std::vector<QString>& names = LevelNames()[std::min(depth, LevelNames().size() - 1)];
    std::vector<TPlannedMailbox> next;
    for (const TPlannedMailbox& parent : level)
      for (const QString& name : names) {
        const QByteArray encoded = ImapCodec::EncodeMailboxName(name);
        // Parents are named before all of their children, so CREATE can take the plan in order.
        next.push_back({parent.Path.isEmpty() ? encoded : parent.Path + '/' + encoded, parent.Level + 1, 0});
      }
    for (const TPlannedMailbox& mailbox : next)
      if (static_cast<int>(plan.size()) < mailboxes) plan.push_back(mailbox);
    level = std::move(next);
  }

  // One mailbox in fifty stays empty, and only for plans of 50 or more mailboxes.
  ShareMessages(plan, messages, plan.size() >= 50 ? plan.size() / 50 : 0, seed, exponent);
  return plan;
}

std::vector<TPlannedMailbox> PlanWideAccount(int messages, int mailboxes, int levels, double holdingShare,
                                             unsigned seed, double exponent) {
  // The fan-out f with f + f^2 + ... + f^levels mailboxes below the root reaching the count.
  int fanOut = 1;
  // `below(f)` counts the mailboxes a full tree of fan-out f has below the root, across all
  // levels.
  const auto below = [&](int f) {
    long long total = 0, layer = 1;
    for (int level = 0; level < levels; ++level) total += (layer *= f);
    return total;
  };
  while (below(fanOut) < mailboxes - 1) ++fanOut;
  std::vector<TPlannedMailbox> plan{{QByteArrayLiteral("INBOX"), 1, 0}};
  std::vector<TPlannedMailbox> level{{QByteArray(), 0, 0}};
  for (int depth = 1; depth <= levels && static_cast<int>(plan.size()) < mailboxes; ++depth) {
    std::vector<TPlannedMailbox> next;
    for (const TPlannedMailbox& parent : level)
      for (int child = 1; child <= fanOut; ++child) {
        // Names are numbered by depth and position under their parent, for example
        // "Level1-2/Level2-5".
        const QByteArray name = "Level" + QByteArray::number(depth) + '-' + QByteArray::number(child);
        next.push_back({parent.Path.isEmpty() ? name : parent.Path + '/' + name, depth, 0});
      }
    for (const TPlannedMailbox& mailbox : next)
      if (static_cast<int>(plan.size()) < mailboxes) plan.push_back(mailbox);
    level = std::move(next);
  }
  const double holding = std::clamp(holdingShare, 0.0, 1.0);
  // At least one mailbox holds messages. A share of 0.2 of 31 mailboxes gives ceil(6.2) = 7
  // holders and 24 empty.
  const size_t holders = std::max<size_t>(1, static_cast<size_t>(std::ceil(holding * double(plan.size()))));
  ShareMessages(plan, messages, plan.size() - holders, seed, exponent);
  return plan;
}
