// The log: line layout, category thresholds, ordering, flushing, rolling, and the run marker.

#include "logging/AppLogging.h"
#include "logging/LogLineLayout.h"
#include "logging/RunMarker.h"
#include "support/TempDir.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Reads the whole live log file as UTF-8; the file name is the one the logger creates in the
// directory it is given.
QString LogText(const TTempDir& dir) {
  return QString::fromUtf8(TTempDir::Read(dir.File(QStringLiteral("quillbox.log"))));
}

QStringList LogLines(const TTempDir& dir) {
  // Every line ends in CRLF, so splitting leaves an empty last piece after the final terminator,
  // which is removed next; an empty file gives no lines at all.
  QStringList lines = LogText(dir).split(QStringLiteral("\r\n"));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// Logs one line per category and level, with the level's name as the text.
void LogEveryLevel() {
  // Each category gets all five levels, fifteen calls in all, so a test can see exactly which
  // levels each threshold lets through.
  const TLogCategory categories[] = {Log::Dev, Log::Imp, Log::Bak};
  for (const TLogCategory& category : categories) {
    category.Trace(QStringLiteral("t"));
    category.Debug(QStringLiteral("d"));
    category.Info(QStringLiteral("i"));
    category.Warn(QStringLiteral("w"));
    category.Error(QStringLiteral("e"));
  }
}

// The "category level text" tails of the log's lines.
QStringList Tails(const TTempDir& dir) {
  // Captures from the category onward and skips the date and time, which vary. The level is five
  // characters, right aligned with spaces, so INFO appears as " INFO". A line that does not match
  // adds an empty string rather than being dropped.
  static const QRegularExpression tail(QStringLiteral(" ((dev|imp|bak) [ A-Z]{5} .*)$"));
  QStringList tails;
  for (const QString& line : LogLines(dir)) tails << tail.match(line).captured(1);
  return tails;
}

}  // namespace

TEST(LogLineLayout, LineHasDateTimeCategoryPaddedLevelAndText) {
  const QDateTime when(QDate(2026, 3, 7), QTime(9, 5, 3));
  // The time point is built from the same local QDateTime, so the expected "09:05:03" holds in any
  // time zone.
  const auto timePoint = std::chrono::system_clock::time_point(std::chrono::milliseconds(when.toMSecsSinceEpoch()));
  const TLogLineLayout layout;
  struct Row {
    TLogLevel level;
    const char* tail;
  };
  const Row rows[] = {
      {TLogLevel::Trace, " 09:05:03 imp TRACE text\r\n"}, {TLogLevel::Debug, " 09:05:03 imp DEBUG text\r\n"},
      {TLogLevel::Info, " 09:05:03 imp  INFO text\r\n"},  {TLogLevel::Warn, " 09:05:03 imp  WARN text\r\n"},
      {TLogLevel::Error, " 09:05:03 imp ERROR text\r\n"},
  };
  // The date part follows the system locale's short format, so the expected text is built the same
  // way instead of being fixed.
  const QString date = QLocale::system().toString(when.date(), QLocale::ShortFormat);
  for (const Row& row : rows) {
    // Every level takes the same width: TRACE, DEBUG and ERROR fill five columns, INFO and WARN
    // get one leading space, and each line ends with CRLF.
    const QByteArray line = layout.FormatLogLine(timePoint, "imp", row.level, "text");
    EXPECT_EQ(line, date.toUtf8() + row.tail);
  }
}

TEST(LogThresholds, SettingsValuesMapToLevels) {
  // The application setting counts up from 1 = Error to 5 = Trace; 0 and any value outside 0..5,
  // such as 6 or -1, turn the category off.
  const std::pair<int, TLogLevel> dev[] = {{0, TLogLevel::Off},   {1, TLogLevel::Error}, {2, TLogLevel::Warn},
                                           {3, TLogLevel::Info},  {4, TLogLevel::Debug}, {5, TLogLevel::Trace},
                                           {6, TLogLevel::Off},   {-1, TLogLevel::Off}};
  for (const auto& [value, level] : dev) EXPECT_EQ(DevThreshold(value), level) << value;
  // The protocol setting has only three meaningful values, 0 off, 1 Info and 2 Debug; 3 is already
  // out of range and means off.
  const std::pair<int, TLogLevel> imp[] = {
      {0, TLogLevel::Off}, {1, TLogLevel::Info}, {2, TLogLevel::Debug}, {3, TLogLevel::Off}};
  for (const auto& [value, level] : imp) EXPECT_EQ(ImpThreshold(value), level) << value;
}

TEST(AppLogging, DefaultsWriteProtocolAndBackupLinesButNoApplicationLines) {
  TTempDir dir;
  {
    // Logging exists only while this object lives, and its destruction at the closing brace has to
    // write out the queued lines, since the test never flushes.
    TAppLogging logging(dir.Path(), TLogConfig{});
    LogEveryLevel();
  }
  // With default settings the application category writes nothing, while the protocol and backup
  // categories start at Info, so TRACE and DEBUG are dropped and three lines remain for each.
  EXPECT_EQ(Tails(dir), (QStringList{QStringLiteral("imp  INFO i"), QStringLiteral("imp  WARN w"),
                                     QStringLiteral("imp ERROR e"), QStringLiteral("bak  INFO i"),
                                     QStringLiteral("bak  WARN w"), QStringLiteral("bak ERROR e")}));
  // The log file is created readable and writable by its owner only.
  EXPECT_EQ(TTempDir::Mode(dir.File(QStringLiteral("quillbox.log"))), 0600);
}

TEST(AppLogging, ApplicationLevelsFollowTheSettingAtRunTime) {
  TTempDir dir;
  TLogConfig config;
  config.AppLog = 5;
  config.IMAPLog = 0;
  TAppLogging logging(dir.Path(), config);
  // AppLog 5 lets TRACE through, and IMAPLog 0 silences the protocol category, so even its ERROR
  // line is lost.
  Log::Dev.Trace(QStringLiteral("all"));
  Log::Imp.Error(QStringLiteral("hidden"));
  config.AppLog = 1;
  // Thresholds are taken from the config only when it is applied; changing the config object alone
  // does nothing. After this call only ERROR passes for the application category.
  logging.ApplyLogSettings(config);
  Log::Dev.Warn(QStringLiteral("hidden"));
  Log::Dev.Error(QStringLiteral("shown"));
  EXPECT_FALSE(Log::Dev.Enabled(TLogLevel::Warn));
  // Lines go through a background writer, so the file is read only after a flush.
  TAppLogging::FlushLog();
  EXPECT_EQ(Tails(dir), (QStringList{QStringLiteral("dev TRACE all"), QStringLiteral("dev ERROR shown")}));
}

TEST(AppLogging, LinesFromManyThreadsKeepTheirOrderAndFlushWritesThemAll) {
  TTempDir dir;
  TAppLogging logging(dir.Path(), TLogConfig{});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) Log::Bak.Info(QStringLiteral("%1 %2").arg(t).arg(i));
      TAppLogging::FlushLog();  // what a worker does as it ends
    });
  for (auto& thread : threads) thread.join();

  const QStringList lines = LogLines(dir);  // no flush here: the threads flushed
  // 4 threads × 2000 lines: one flush from any thread has to write what every thread queued.
  ASSERT_EQ(lines.size(), 8000);
  int next[4] = {0, 0, 0, 0};
  static const QRegularExpression pattern(QStringLiteral(" bak  INFO (\\d) (\\d+)$"));
  for (const QString& line : lines) {
    const auto m = pattern.match(line);
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    const int t = m.captured(1).toInt();
    // next[t] holds the number expected next from thread t, so a line that is missing or out of
    // order breaks the sequence.
    EXPECT_EQ(m.captured(2).toInt(), next[t]++);
  }
}

TEST(AppLogging, BackgroundWriterWritesWithoutAFlush) {
  TTempDir dir;
  TAppLogging logging(dir.Path(), TLogConfig{});
  Log::Bak.Info(QStringLiteral("eventually"));
  // Polls for about one second at most (50 × 20 ms) and stops as soon as anything appears.
  for (int i = 0; i < 50 && LogText(dir).isEmpty(); ++i) QThread::msleep(20);
  EXPECT_TRUE(LogText(dir).endsWith(QStringLiteral("bak  INFO eventually\r\n")));
}

TEST(AppLogging, RollingKeepsTheConfiguredNumberOfFiles) {
  struct Row {
    int filesToKeep;
    QStringList expected;
  };
  const Row rows[] = {
      {2, {QStringLiteral("quillbox.log"), QStringLiteral("quillbox.log.1"), QStringLiteral("quillbox.log.2")}},
      {0, {QStringLiteral("quillbox.log"), QStringLiteral("quillbox.log.1")}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.filesToKeep);
    TTempDir dir;
    TAppLogging logging(dir.Path(), TLogConfig{});
    // The bound checked below, 2000 + 10 * 80, lets a rolled file exceed 2000 bytes by no more
    // than ten lines of up to 80 bytes each.
    logging.SetRollLimitsForTests(2000, row.filesToKeep, 10);
    for (int i = 0; i < 605; ++i) {
      Log::Bak.Info(QStringLiteral("line %1 ").arg(i) + QString(40, u'x'));
      if (i % 50 == 0) TAppLogging::FlushLog();
    }
    TAppLogging::FlushLog();
    QStringList files = QDir(dir.Path()).entryList(QDir::Files, QDir::Name);
    // With 0 files to keep, one backup ".1" still exists beside the live file; with 2 there are
    // two backups and nothing older.
    EXPECT_EQ(files, row.expected);
    // Newest lines in the live file, the ones before them in backup 1.
    EXPECT_TRUE(LogText(dir).contains(QStringLiteral("line 604 ")));
    const QString first = QString::fromUtf8(TTempDir::Read(dir.File(QStringLiteral("quillbox.log.1"))));
    EXPECT_FALSE(first.contains(QStringLiteral("line 604 ")));
    EXPECT_LE(first.size(), 2000 + 10 * 80);
  }
}

TEST(AppLogging, RollsAfterPassingTheMegabyteLimitLookingEveryThousandLines) {
  TTempDir dir;
  TLogConfig config;
  // The size limit is in megabytes here, so 1 means a file rolls once it passes a million bytes.
  config.MaxFileSize = 1;
  config.FilesToKeep = 2;
  TAppLogging logging(dir.Path(), config);
  const QString filler(980, u'y');
  for (int i = 0; i < 4500; ++i) Log::Bak.Info(filler);
  TAppLogging::FlushLog();
  QStringList files = QDir(dir.Path()).entryList(QDir::Files, QDir::Name);
  EXPECT_EQ(files, (QStringList{QStringLiteral("quillbox.log"), QStringLiteral("quillbox.log.1"),
                                QStringLiteral("quillbox.log.2")}));
  // The size is looked at once per 1000 lines, so a rolled file holds exactly 1000 lines.
  const QByteArray rolled = TTempDir::Read(dir.File(QStringLiteral("quillbox.log.1")));
  EXPECT_EQ(rolled.count("\r\n"), 1000);
  EXPECT_GT(rolled.size(), 1'000'000);
}

TEST(AppLogging, AnUnwritableLogNeverStopsTheProgram) {
  TTempDir dir;
  testing::internal::CaptureStderr();
  {
    // The directory does not exist, so opening fails; the failure is reported on stderr, and the
    // logging calls below must still return.
    TAppLogging logging(dir.File(QStringLiteral("no/such/dir")), TLogConfig{});
    Log::Bak.Info(QStringLiteral("lost"));
    TAppLogging::FlushLog();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Could not open log file"), std::string::npos);
}

TEST(AppLogging, NothingHappensWithoutALog) {
  // With no TAppLogging alive every category is disabled, and logging and flushing do nothing.
  Log::Dev.Error(QStringLiteral("nowhere"));
  TAppLogging::FlushLog();
  EXPECT_FALSE(Log::Dev.Enabled(TLogLevel::Error));
}

TEST(RunMarker, MarksStartAndEndOfEveryRun) {
  TTempDir dir;
  // Each marker writes an "opened" line when created and a "closed" line when destroyed, each
  // after an empty CRLF line. Two markers on one path append, so the file ends up holding two
  // complete runs.
  const QString path = dir.File(QStringLiteral("debug.log"));
  { TRunMarker first(path); }
  { TRunMarker second(path); }
  // A two-digit day, a three-letter month name with a capital first letter, a four-digit year,
  // then hh:mm:ss and a space.
  const QString stamp = QStringLiteral("\\d\\d/[A-Z][a-z]{2}/\\d{4} \\d\\d:\\d\\d:\\d\\d ");
  const QString run = QStringLiteral("\r\n\\*\\*\\* Log file opened %1 \\*\\*\\*\r\n"
                                     "\r\n\\*\\*\\* Log file closed %1 \\*\\*\\*\r\n").arg(stamp);
  const QRegularExpression twoRuns(u'^' + run + run + u'$');
  // The text is read as Latin-1, since the whole expected text is ASCII.
  EXPECT_TRUE(twoRuns.match(QString::fromLatin1(TTempDir::Read(path))).hasMatch());
  EXPECT_EQ(TTempDir::Mode(path), 0600);
}
