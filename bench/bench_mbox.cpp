// Splitting an mbox file into .eml files and joining them into one again: ours against
// git mailsplit and Python's mailbox module, in the same run.
//
// One mbox file of 20,000 messages of 30 to 70 KB (about 1 GB) is written in a temporary
// directory. Each message has a header, text lines, a base64 attachment, and in some
// messages body lines beginning with "From " or ">From ", quoted the mboxrd way
// (">From ", ">>From "); lines end with LF, as mbox files on Unix have them. Each run then
// (a) splits it with the program (quillbox -mbox2eml=FILE -to=DIR, the command's own code
// path), (b) with `git mailsplit --mboxrd`, (c) joins our .eml files into a new mbox file
// with the program (-eml2mbox=DIR -to=FILE) and (d) with Python's mailbox module
// (bench/python_mbox_join.py). Every side is a child process timed from outside, its CPU
// time and peak resident memory read by wait4 in a small launcher process (see Launch). Which side goes first alternates from run
// to run; before each side the files of the others are synced, so each pays only for
// its own writing, and the mbox file was read once before the first run, so both
// splits read it from the page cache. Every result is checked: N .eml files of ours, N
// files of mailsplit, N From lines in each joined file.
//
// The exit status is non-zero only when something failed, never because a figure missed
// its goal.

#include "BenchSupport.h"

#include "util/DateUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr char kProgram[] = "bench_mbox";
constexpr int kWidth = 30;
constexpr qsizetype kSmallest = 30000;
constexpr qsizetype kLargest = 70000;
// What our peak resident memory may be beyond the largest message.
constexpr qint64 kMemoryAllowance = 64LL * 1000 * 1000;

struct TOptions {
  int Messages = 20000;
  int Runs = 2;
};

TOptions ParseOptions(const QStringList& arguments) {
  TOptions options;
  ParseSwitches(arguments, kProgram,
                "usage: bench_mbox [-messages=N] [-runs=N]\n"
                "  -messages=N   messages of 30 to 70 KB in the mbox file (default 20000, about 1 GB)\n"
                "  -runs=N       timed splits and joins of each side (default 2), taken in turns;\n"
                "                best and median are reported\n",
                {{"messages", 1, 1000000, [&](qlonglong n) { options.Messages = static_cast<int>(n); }},
                 {"runs", 1, 100, [&](qlonglong n) { options.Runs = static_cast<int>(n); }}});
  return options;
}

// ---------------------------------------------------------------- the mbox file

// Sizes spread evenly over [kSmallest, kLargest] (a golden-ratio sequence): about 50 KB
// on average.
qsizetype SizeOf(int index) {
  const double fraction = std::fmod(index * 0.6180339887498949, 1.0);
  return kSmallest + static_cast<qsizetype>(std::llround(double(kLargest - kSmallest) * fraction));
}

// Message `index` as a mail program would hand it over, lines ended with LF: a
// header, text (a third of the messages with a body line beginning "From ", a fifth
// with one beginning ">From ") and a base64 attachment cut from `noise`, about
// SizeOf(index) bytes in all.
QByteArray MakeMessage(int index, const QByteArray& noise) {
  std::minstd_rand random(static_cast<unsigned>(index) + 17);
  const QByteArray number = QByteArray::number(index);
  QByteArray message = "From: Sender " + QByteArray::number(index % 97) + " <sender" + QByteArray::number(index % 97) +
                       "@example.org>\nTo: Jane Doe <jane@example.org>\nSubject: Quarterly report " + number + ' ' +
                       kWords[index % kWordCount] + "\nDate: Mon, 4 Mar 2024 10:" +
                       QByteArray::number(10 + index % 50) + ":00 +0000\nMessage-ID: <" + number +
                       "@bench.example.org>\nMIME-Version: 1.0\n"
                       "Content-Type: multipart/mixed; boundary=\"part-boundary\"\n\n"
                       "--part-boundary\nContent-Type: text/plain; charset=us-ascii\n\n";
  QByteArray text;
  AppendWords(text, SizeOf(index) / 8, random);
  text.replace("\r\n", "\n");
  const qsizetype middle = text.indexOf('\n', text.size() / 2) + 1;
  QByteArray quoted;
  if (index % 3 == 0) quoted += "From the minutes of the last meeting, as promised:\n";
  if (index % 5 == 0) quoted += ">From an earlier mail, quoted:\n";
  if (index % 15 == 0) quoted += ">>From deeper in the thread\n";
  text.insert(middle, quoted);
  message += text;
  message += "\n--part-boundary\nContent-Type: application/octet-stream; name=\"figures" + number +
             ".bin\"\nContent-Disposition: attachment; filename=\"figures" + number +
             ".bin\"\nContent-Transfer-Encoding: base64\n\n";
  const QByteArray trailer = "--part-boundary--\n";
  // Base64 lines of 76 characters and LF carry 57 bytes each.
  const qsizetype room = std::max<qsizetype>(SizeOf(index) - message.size() - trailer.size(), 77);
  const qsizetype bytes = std::min<qsizetype>(room / 77 * 57, noise.size() / 2);
  const QByteArray base64 = noise.mid(qsizetype(random() % (noise.size() - bytes)), bytes).toBase64();
  for (qsizetype at = 0; at < base64.size(); at += 76) message += base64.mid(at, 76) + '\n';
  message += trailer;
  return message;
}

// Whether an mbox file must quote the line beginning at `line`: ">" any number of
// times, then "From ".
bool NeedsQuoting(QByteArrayView line) {
  qsizetype depth = 0;
  while (depth < line.size() && line[depth] == '>') ++depth;
  return line.sliced(depth).startsWith("From ");
}

struct TMboxFacts {
  qint64 Bytes = 0;
  qint64 Largest = 0;  ///< the largest message as the .eml files hold it (CR LF)
  int QuotedLines = 0;
};

// Writes the mbox file of `messages` messages: each a From line, its lines quoted the
// mboxrd way, and an empty line.
TMboxFacts WriteMbox(const QString& path, int messages) {
  QByteArray noise(1 << 20, Qt::Uninitialized);
  std::minstd_rand random(4711);
  for (char& byte : noise) byte = char(random() >> 8);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) Fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
  TMboxFacts facts;
  QByteArray entry;
  for (int index = 0; index < messages; ++index) {
    const QByteArray message = MakeMessage(index, noise);
    entry = "From sender" + QByteArray::number(index % 97) + "@example.org Mon Mar  4 10:00:00 2024\n";
    qsizetype start = 0, lines = 0;
    while (start < message.size()) {
      const qsizetype end = message.indexOf('\n', start) + 1;
      const QByteArrayView line = QByteArrayView(message).sliced(start, end - start);
      if (NeedsQuoting(line)) {
        entry += '>';
        ++facts.QuotedLines;
      }
      entry += line;
      start = end;
      ++lines;
    }
    entry += '\n';
    if (file.write(entry) != entry.size()) Fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    facts.Bytes += entry.size();
    facts.Largest = std::max<qint64>(facts.Largest, message.size() + lines);
  }
  if (!file.flush()) Fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
  return facts;
}

// Reads the whole file once (into the page cache); fails when it cannot.
void ReadThrough(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) Fail(QStringLiteral("cannot read %1").arg(path));
  QByteArray block(1 << 20, Qt::Uninitialized);
  while (file.read(block.data(), block.size()) > 0) {
  }
}

// The lines of the file that begin with "From " (exact case): the messages of an mbox file.
int CountFromLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) Fail(QStringLiteral("cannot read %1").arg(path));
  char line[16384];
  int count = 0;
  bool lineStart = true;  // a piece longer than the buffer comes in parts: only the first begins a line
  qint64 got = 0;
  while ((got = file.readLine(line, sizeof line)) > 0) {
    if (lineStart && got >= 5 && std::memcmp(line, "From ", 5) == 0) ++count;
    lineStart = line[got - 1] == '\n';
  }
  return count;
}

int FilesIn(const QString& directory, const QStringList& patterns = {}) {
  return int(QDir(directory).entryList(patterns, QDir::Files | QDir::NoSymLinks).size());
}

void Remove(const QString& path) {
  const QFileInfo info(path);
  if (info.isDir() ? !QDir(path).removeRecursively() : info.exists() && !QFile::remove(path))
    Fail(QStringLiteral("cannot remove %1").arg(path));
}

// ---------------------------------------------------------------- the children

// The children are started by a launcher: this program again, as "bench_mbox --launch
// RESULT OUTPUT PROGRAM ARGUMENTS...", which forks and execs PROGRAM before it has done
// anything, waits for it and writes its figures to RESULT. The kernel counts a process's
// peak resident set from its fork, the memory of the process it was forked from
// included; from the benchmark itself (which has written a 1 GB file) that would be tens
// of MB, from the launcher it is a few.
constexpr char kLaunch[] = "--launch";

// The launcher's work: the status, wall time, CPU time and peak resident set (KiB) of
// the program, as one line "status seconds cpu-seconds peak-kib" in RESULT. Exit status
// 0 when it could say that much, 1 otherwise.
int Launch(int argc, char** argv) {
  if (argc < 5) return 1;
  const char* result = argv[2];
  const char* output = argv[3];
  timespec start{}, end{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(126);
    ::close(in);
    ::close(out);
    ::execv(argv[4], argv + 4);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  pid_t waited = -1;
  do waited = ::wait4(pid, &status, 0, &usage);
  while (waited < 0 && errno == EINTR);
  ::clock_gettime(CLOCK_MONOTONIC, &end);
  if (waited != pid) return 1;
  std::FILE* file = std::fopen(result, "w");
  if (!file) return 1;
  const double seconds = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
  const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::fprintf(file, "%d %.9f %.6f %ld\n", status, seconds, cpu, usage.ru_maxrss);  // KiB on Linux
  return std::fclose(file) == 0 ? 0 : 1;
}

// Runs `program` (an absolute path) with `arguments` through the launcher, standard
// output and error into `outputPath`: its wall time, CPU time and peak resident set.
// Fails, quoting what it printed, when it cannot run or exits with an error.
TRunFigures RunChild(const QString& program, const QStringList& arguments, const QString& outputPath,
                     QByteArray* output = nullptr) {
  const QString resultPath = outputPath + QStringLiteral(".result");
  std::vector<QByteArray> words{QFile::encodeName(QCoreApplication::applicationFilePath()), kLaunch,
                                QFile::encodeName(resultPath), QFile::encodeName(outputPath),
                                QFile::encodeName(program)};
  for (const QString& argument : arguments) words.push_back(QFile::encodeName(argument));
  std::vector<char*> argv;
  for (QByteArray& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (error != 0) Fail(QStringLiteral("cannot run the launcher: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
  int launcherStatus = 0;
  pid_t waited = -1;
  do waited = ::waitpid(pid, &launcherStatus, 0);
  while (waited < 0 && errno == EINTR);
  QFile resultFile(resultPath);
  const QList<QByteArray> result =
      resultFile.open(QIODevice::ReadOnly) ? resultFile.readAll().simplified().split(' ') : QList<QByteArray>();
  if (waited != pid || !WIFEXITED(launcherStatus) || WEXITSTATUS(launcherStatus) != 0 || result.size() != 4)
    Fail(QStringLiteral("the launcher could not run %1").arg(program));
  const int status = result[0].toInt();
  TRunFigures figures;
  figures.Seconds = result[1].toDouble();
  figures.CpuSeconds = result[2].toDouble();
  figures.PeakKiB = result[3].toLongLong();

  QFile printed(outputPath);
  const QByteArray text = printed.open(QIODevice::ReadOnly) ? printed.readAll() : QByteArray();
  if (output) *output = text;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Fail(QStringLiteral("%1 %2 failed (%3 %4): %5")
             .arg(QFileInfo(program).fileName(), arguments.value(0),
                  WIFEXITED(status) ? QStringLiteral("exit") : QStringLiteral("signal"))
             .arg(WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status))
             .arg(QString::fromUtf8(text.trimmed().left(1000))));
  return figures;
}

// Lets the writing of the side before reach the disk, so the next side does not pay for it.
void Settle() { ::sync(); }

// ---------------------------------------------------------------- the report

void PrintTimes(const char* label, const std::vector<TRunFigures>& runs) {
  std::printf("  %-*s", kWidth, label);
  for (const TRunFigures& run : runs) std::printf(" %7.3f", run.Seconds);
  const auto best = std::min_element(runs.begin(), runs.end(),
                                     [](const TRunFigures& a, const TRunFigures& b) { return a.Seconds < b.Seconds; });
  std::printf("   best %.3f s (CPU %.3f s), median %.3f s\n", best->Seconds, best->CpuSeconds, Median(runs));
}

qint64 PeakBytes(const std::vector<TRunFigures>& runs) {
  qint64 peak = 0;
  for (const TRunFigures& run : runs) peak = std::max(peak, run.PeakKiB * 1024);
  return peak;
}

void PrintOurPeak(const char* label, const std::vector<TRunFigures>& runs, qint64 largest) {
  const qint64 peak = PeakBytes(runs);
  const qint64 goal = kMemoryAllowance + largest;
  std::printf("  %-*s %.1f MB, the whole process   (goal < 64 MB + the largest message = %.1f MB: %s)\n", kWidth,
              label, double(peak) / 1e6, double(goal) / 1e6, Goal(peak < goal));
}

void PrintTheirPeak(const char* label, const std::vector<TRunFigures>& runs) {
  std::printf("  %-*s %.1f MB (the whole process)\n", kWidth, label, double(PeakBytes(runs)) / 1e6);
}

// ---------------------------------------------------------------- the run

void Run(const TOptions& options) {
  const QString quillbox = QStringLiteral(QUILLBOX_BINARY);
  if (!QFileInfo(quillbox).isExecutable()) Fail(QStringLiteral("%1 was not built").arg(quillbox));
  const QString git = QStandardPaths::findExecutable(QStringLiteral("git"));
  if (git.isEmpty()) Fail(QStringLiteral("git is not installed"));
  const TReference reference("python_mbox_join.py");
  const QTemporaryDir work = MakeWorkDirectory();
  const QString data = work.filePath(QStringLiteral("data"));  // the program's settings and logs
  const auto output = [&](const char* what, int run) {
    return work.filePath(QStringLiteral("%1-%2.out").arg(QLatin1StringView(what)).arg(run));
  };
  QByteArray gitVersion, python;
  RunChild(git, {QStringLiteral("--version")}, output("git-version", 0), &gitVersion);
  // The interpreter itself, not a wrapper that starts it (pyenv's shims are scripts).
  RunChild(reference.Python(), {QStringLiteral("-c"), QStringLiteral("import sys; print(sys.executable)")},
           output("python", 0), &python);
  python = python.trimmed();
  if (python.isEmpty()) python = QFile::encodeName(reference.Python());
  // What the launcher passes on to every child: the peak of a program that does nothing.
  const QString idle = QStandardPaths::findExecutable(QStringLiteral("true"));
  const qint64 floorKiB = idle.isEmpty() ? -1 : RunChild(idle, {}, output("true", 0)).PeakKiB;

  const QString mbox = work.filePath(QStringLiteral("bench.mbox"));
  const TMboxFacts facts = WriteMbox(mbox, options.Messages);
  std::printf("bench_mbox: an mbox file of %d messages, %.0f MB (%d lines quoted, the largest message %.1f KB)\n",
              options.Messages, double(facts.Bytes) / 1e6, facts.QuotedLines, double(facts.Largest) / 1e3);
  std::fflush(stdout);
  Settle();
  ReadThrough(mbox);

  std::vector<TRunFigures> oursSplit, theirsSplit, oursJoin, theirsJoin;
  QString pythonVersion;
  for (int run = 1; run <= options.Runs; ++run) {
    const bool oursFirst = run % 2 == 1;
    const QString root = work.filePath(QStringLiteral("eml-%1").arg(run));
    const QString emlDir = root + QStringLiteral("/bench");  // where -mbox2eml puts bench.mbox
    const QString splitDir = work.filePath(QStringLiteral("mailsplit-%1").arg(run));
    if (!QDir().mkpath(root) || !QDir().mkpath(splitDir)) Fail(QStringLiteral("cannot make the output folders"));

    const auto ourSplit = [&] {
      Settle();
      oursSplit.push_back(RunChild(quillbox,
                                   {QStringLiteral("-mbox2eml=") + mbox, QStringLiteral("-to=") + root,
                                    QStringLiteral("-dataDir=") + data},
                                   output("split-ours", run)));
      if (const int files = FilesIn(emlDir, {QStringLiteral("*.eml")}); files != options.Messages)
        Fail(QStringLiteral("our split wrote %1 .eml files of %2").arg(files).arg(options.Messages));
    };
    const auto theirSplit = [&] {
      Settle();
      theirsSplit.push_back(RunChild(git,
                                     {QStringLiteral("mailsplit"), QStringLiteral("-o") + splitDir,
                                      QStringLiteral("--mboxrd"), mbox},
                                     output("split-git", run)));
      if (const int files = FilesIn(splitDir); files != options.Messages)
        Fail(QStringLiteral("git mailsplit wrote %1 files of %2").arg(files).arg(options.Messages));
    };
    if (oursFirst) {
      ourSplit();
      theirSplit();
    } else {
      theirSplit();
      ourSplit();
    }
    Remove(splitDir);

    // Both joins read our .eml files.
    const QString ourTarget = work.filePath(QStringLiteral("joined-ours-%1.mbox").arg(run));
    const QString theirTarget = work.filePath(QStringLiteral("joined-python-%1.mbox").arg(run));
    const auto ourJoin = [&] {
      Settle();
      oursJoin.push_back(RunChild(quillbox,
                                  {QStringLiteral("-eml2mbox=") + emlDir, QStringLiteral("-to=") + ourTarget,
                                   QStringLiteral("-dataDir=") + data},
                                  output("join-ours", run)));
      if (const int messages = CountFromLines(ourTarget); messages != options.Messages)
        Fail(QStringLiteral("our join wrote %1 messages of %2").arg(messages).arg(options.Messages));
    };
    const auto theirJoin = [&] {
      Settle();
      QByteArray printed;
      theirsJoin.push_back(RunChild(QFile::decodeName(python), {reference.Path(), emlDir, theirTarget},
                                    output("join-python", run), &printed));
      const QJsonObject answer = QJsonDocument::fromJson(printed.trimmed()).object();
      if (answer.value(QStringLiteral("messages")).toInt(-1) != options.Messages)
        Fail(QStringLiteral("python_mbox_join.py answered: %1").arg(QString::fromUtf8(printed.left(500))));
      pythonVersion = answer.value(QStringLiteral("python")).toString();
      if (const int messages = CountFromLines(theirTarget); messages != options.Messages)
        Fail(QStringLiteral("Python's join wrote %1 messages of %2").arg(messages).arg(options.Messages));
    };
    if (oursFirst) {
      ourJoin();
      theirJoin();
    } else {
      theirJoin();
      ourJoin();
    }
    Remove(ourTarget);
    Remove(theirTarget);
    Remove(root);
  }

  std::printf("  %-*s %s (%s); Python %s mailbox (%s)\n", kWidth, "references", gitVersion.trimmed().constData(),
              qPrintable(git), qPrintable(pythonVersion), python.constData());
  PrintTimes("(a) ours, split, s", oursSplit);
  PrintTimes("(b) git mailsplit, s", theirsSplit);
  PrintRatio(kWidth, "ratio a/b: split", oursSplit, theirsSplit, 1.0);
  PrintTimes("(c) ours, join, s", oursJoin);
  PrintTimes("(d) Python mailbox, s", theirsJoin);
  PrintRatio(kWidth, "ratio c/d: join", oursJoin, theirsJoin, 1.0);
  PrintOurPeak("peak memory, ours, split", oursSplit, facts.Largest);
  PrintOurPeak("peak memory, ours, join", oursJoin, facts.Largest);
  PrintTheirPeak("peak memory, git mailsplit", theirsSplit);
  PrintTheirPeak("peak memory, Python mailbox", theirsJoin);
  if (floorKiB >= 0)
    std::printf("  %-*s %.1f MB (/bin/true started the same way: the least any side can show)\n", kWidth,
                "peak memory, floor", double(floorKiB) * 1024.0 / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], kLaunch) == 0) return Launch(argc, argv);
  DateUtil::PinLocalTimeZone();
  QCoreApplication app(argc, argv);
  const TOptions options = ParseOptions(QCoreApplication::arguments());
  return RunGuarded(kProgram, [&] { Run(options); });
}
