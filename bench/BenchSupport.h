#pragma once

// What the benchmarks against the private Dovecot have in common: their switches, the
// failure that ends a run, the server and whom to log in as, the reference script that
// does the same work with Python's imaplib, CPU times of both ends, the commands of a
// protocol log and the lines of the report that give each kind of run's times.

#include "logging/AppLogging.h"
#include "settings/Accounts.h"
#include "support/DovecotServer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <concepts>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

// ---------------------------------------------------------------- running

/// @short Why the benchmark could not finish; thrown so that the server is stopped and
/// its directory removed on the way out.
struct TBenchError {
  QString Reason;
};

/// Ends the benchmark: throws a TBenchError with `reason`.
[[noreturn]] void Fail(const QString& reason);

/// Runs `work`, the whole benchmark, and returns the exit status: 1 with "`program`:
/// reason" on stderr when it failed, otherwise 0.
int RunGuarded(const char* program, const std::function<void()>& work);

/// @short A switch a benchmark takes: its name, the range of its number and what the
/// number sets.
struct TSwitch {
  const char* Name;  ///< in lower case
  qlonglong Lowest;
  qlonglong Highest;
  std::function<void(qlonglong)> Set;
};

/// Sets what the switches after the program's name ask for. They are written as the
/// program takes them: "-", "--" or "/", any case, the number after "=". -help prints
/// `usage` and the environment the benchmarks read, and exits with status 0; any switch
/// not among `switches`, or with its number out of range, is named on stderr and exits
/// with status 2.
void ParseSwitches(const QStringList& arguments, const char* program, const char* usage,
                   const std::vector<TSwitch>& switches);

/// A temporary directory for the benchmark's files, with XDG_DATA_HOME inside it: a
/// cache that is cleared goes to the trash, which must not be the user's. Fails when it
/// cannot be made.
QTemporaryDir MakeWorkDirectory();

// ---------------------------------------------------------------- the server

/// @short Where the server is and whom to log in as, for both sides.
struct TTarget {
  TAccountInfo Account;  ///< the same login as an account of the program, password saved
  QByteArray Host;
  quint16 Port = 0;
  TTestUser User;
  QByteArray Mailbox;  ///< full wire name, when the benchmark reads one mailbox
};

/// Starts `server` and returns its plain port and normal user as a target; fails when
/// the server does not start.
TTarget StartServer(TDovecotServer& server);

/// Sizes spread evenly over [1000, 3000] bytes (a golden-ratio sequence), so any run of
/// indexes averages close to 2 KB.
qsizetype MessageSize(int index);

/// Words for the subjects and text of generated mail.
inline constexpr const char* kWords[] = {"meeting", "invoice", "report",  "please", "attached", "thanks",
                                         "figures", "schedule", "review", "update", "project",  "budget",
                                         "tomorrow", "draft",   "agenda", "notes",  "question", "follow-up"};
inline constexpr int kWordCount = static_cast<int>(std::size(kWords));

/// Appends words drawn by `random`, in lines of about 70 characters with CRLF, until
/// `message` holds at least `size` bytes: the text of a plain mail.
void AppendWords(QByteArray& message, qsizetype size, std::minstd_rand& random);

// ---------------------------------------------------------------- the reference

/// @short The reference side: a script of bench/ that does the benchmark's work with
/// Python's imaplib in a child process, times it itself and answers with one JSON line.
///
/// Python is QUILLBOX_PYTHON3 or else python3 on the PATH; the script is found in
/// QUILLBOX_BENCH_DIR or else in the source tree's bench/.
class TReference {
 public:
  /// Finds Python and `script` (its file name); fails when either is missing.
  explicit TReference(const char* script);

  /// Runs the script with `arguments` and returns its answer, which must hold every key
  /// of `required`; `output` receives what it printed. Fails when it cannot run, takes
  /// more than 10 minutes, exits with an error or answers something else.
  QJsonObject Run(const QStringList& arguments, std::initializer_list<const char*> required, QByteArray* output);

  /// Fails, quoting the start of an answer the caller cannot use.
  [[noreturn]] void Unexpected(const QByteArray& output) const;

  /// The report's line naming Python's version (from the last answer) and program.
  void PrintLine(int width) const;

  [[nodiscard]] const QString& Python() const { return mPython; }
  /// The script's path, for a caller that runs it itself.
  [[nodiscard]] const QString& Path() const { return mPath; }

 private:
  QString mScript;  ///< the file name, as error messages name it
  QString mPath;
  QString mPython;
  QString mVersion;
};

/// The server, port, user and password, as every reference script takes them first.
QStringList ServerArguments(const TTarget& target);

// ---------------------------------------------------------------- measuring

/// User and system time of this process so far, in seconds.
double CpuSeconds();

/// @short The CPU time the server spent on the sessions that ended since the last look.
///
/// Dovecot serves each connection from an imap process of its own that ends with the
/// connection; the master reaps it and the kernel adds its user and system time to the
/// master's "children" times (/proc/PID/stat). Between two readings taken when no imap
/// process is left, the difference is what the sessions in between cost the server, to
/// the 10 ms of the kernel's clock ticks. Unknown (-1) when /proc cannot tell.
class TServerCpu {
 public:
  explicit TServerCpu(const QString& serverDirectory);

  /// Waits (at most a few seconds) until the master has no imap process left, then
  /// returns its children's CPU time in seconds; -1 when unknown.
  [[nodiscard]] double Settled() const;

 private:
  qint64 mMaster = -1;
};

/// A fresh protocol log (IMAP log "basic", as the program has it by default) in
/// `logDir`, one file for the run, never rolled; fails when the directory cannot be made.
std::unique_ptr<TAppLogging> StartProtocolLog(const QString& logDir);

/// @short Points the standard error stream at /dev/null while it lives.
///
/// A headless run writes its status lines there; they are not part of the report. Why
/// a run failed comes back in its outcome.
class TQuietStderr {
 public:
  TQuietStderr();
  ~TQuietStderr();
  TQuietStderr(const TQuietStderr&) = delete;
  TQuietStderr& operator=(const TQuietStderr&) = delete;

 private:
  int mSaved = -1;
};

/// The counts of `after` less those of `before`, by command name; names not grown are left out.
std::map<QString, int> Difference(const std::map<QString, int>& after, const std::map<QString, int>& before);

/// Counts the commands of a protocol log ("... imp  INFO C: S12 UID FETCH 5:* ...") by
/// name into `byCommand` and returns how many there were; fails when it cannot be read.
int CountCommands(const QString& logPath, std::map<QString, int>* byCommand);

/// Which figure of this process's resident set ResidentKiB reads.
enum class TResident { Now, Peak };
/// This process's resident set in KiB: now (VmRSS) or its high-water mark (VmHWM); -1
/// when /proc does not say.
qint64 ResidentKiB(TResident which);
/// Starts a new high-water mark of the resident set (so a peak measures one piece of
/// work); false where the kernel does not offer it.
bool ResetPeakResident();

/// Prints the peak memory lines of a report: ours as growth against `largest` (the
/// largest message or part; goal under 3 times), the reference's whole process.
void PrintPeaks(int width, qint64 ourPeakKiB, qint64 theirPeakKiB, qint64 largest, const char* largestName);

/// @short One mailbox to fill: its path below the personal namespace and its share.
struct TPlannedMailbox {
  QByteArray Path;  ///< '/'-separated, modified UTF-7
  int Level = 1;
  int Messages = 0;
};

/// An account of `mailboxes` mailboxes (INBOX first), nested by level names, holding
/// `messages` messages in all: INBOX, then the tree breadth first (parents before their
/// children, as CREATE wants them), messages shared out by a Zipf law of `exponent` over
/// a rank shuffled with `seed`, so big mailboxes sit at every level; the lowest ranks
/// (one in fifty) stay empty.
std::vector<TPlannedMailbox> PlanAccount(int messages, int mailboxes, unsigned seed, double exponent);

/// An account as PlanAccount's, but `levels` deep with the same number of children
/// under every mailbox ("Level1-3/Level2-7/..."), and only `holdingShare` of the
/// mailboxes holding messages: the shape of an account filed per project and per year.
std::vector<TPlannedMailbox> PlanWideAccount(int messages, int mailboxes, int levels, double holdingShare,
                                             unsigned seed, double exponent);

/// @short The figures of one timed run that the report gives.
struct TRunFigures {
  double Seconds = 0;
  double CpuSeconds = 0;         ///< user and system time of the process that did the work
  double ServerCpuSeconds = -1;  ///< the same of the server's session process; -1 when unknown
  int Commands = 0;
  int SessionCommands = -1;          ///< every command of the session; -1 when not counted apart
  std::map<QString, int> ByCommand;  ///< of Commands: "SELECT", "UID FETCH"...
  qint64 PeakKiB = -1;               ///< growth of the resident set during the run; -1 when unknown
};

/// Times `work`, a run of ours in this process whose commands go to the protocol log at
/// `logPath`: its wall and CPU time, the commands it sent and the growth of the resident
/// set (the high-water mark reset before it).
template <class TWork>
TRunFigures MeasureOurs(const QString& logPath, TWork&& work) {
  TRunFigures figures;
  std::map<QString, int> before, after;
  TAppLogging::FlushLog();
  CountCommands(logPath, &before);
  const bool peakKnown = ResetPeakResident();
  const qint64 residentBefore = ResidentKiB(TResident::Now);
  const double cpuBefore = CpuSeconds();
  QElapsedTimer timer;
  timer.start();
  work();
  figures.Seconds = double(timer.nsecsElapsed()) / 1e9;
  figures.CpuSeconds = CpuSeconds() - cpuBefore;
  if (peakKnown) figures.PeakKiB = ResidentKiB(TResident::Peak) - residentBefore;
  TAppLogging::FlushLog();
  CountCommands(logPath, &after);
  figures.ByCommand = Difference(after, before);
  for (const auto& [name, count] : figures.ByCommand) figures.Commands += count;
  return figures;
}

/// Prints the ratio of the best (and the median) times of ours to the reference's, with
/// its goal (at most `goal`).
void PrintRatio(int width, const char* label, const std::vector<TRunFigures>& ours,
                const std::vector<TRunFigures>& theirs, double goal);

/// Reads the times and commands of a reference script's answer into `figures`.
void ReadFigures(const QJsonObject& answer, TRunFigures* figures);

/// Runs `work`, one timed run that ends its session and returns its sample, and gives
/// the sample the server's CPU time for the session. Keeps its figures in `figures` for
/// the report and returns the whole sample, for the caller to check what it counted.
template <class TWork>
  requires std::derived_from<std::invoke_result_t<TWork&>, TRunFigures>
std::invoke_result_t<TWork&> Measure(const TServerCpu& server, std::vector<TRunFigures>& figures, TWork&& work) {
  const double before = server.Settled();
  std::invoke_result_t<TWork&> sample = work();
  const double after = server.Settled();
  sample.ServerCpuSeconds = before >= 0 && after >= 0 ? after - before : -1;
  figures.push_back(static_cast<const TRunFigures&>(sample));
  return sample;
}

// ---------------------------------------------------------------- the report

/// "met" or "MISSED", as the report gives a goal.
const char* Goal(bool met);

/// The shortest time of the runs.
double Best(const std::vector<TRunFigures>& runs);

/// The median time of the runs.
double Median(const std::vector<TRunFigures>& runs);

/// Prints the line of one kind of run, its label in a column of `width`: every run's
/// time, then the best with its CPU times, and the median.
void PrintRuns(int width, const char* label, const std::vector<TRunFigures>& runs);

/// Prints the commands of one kind of run, its label in a column of `width`: "102
/// (FETCH 100, SELECT 1, ...)", the spread when the runs did not agree, and the
/// session's total when it was counted apart and differs.
void PrintCommands(int width, const char* label, const std::vector<TRunFigures>& runs);
