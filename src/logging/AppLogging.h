#pragma once

#include "logging/LogLineLayout.h"

#include <QString>

#include <memory>

/// @short The log levels chosen in the settings, in the settings' own numbers.
struct TLogConfig {
  int AppLog = 0;       ///< 0 off, 1 errors, 2 warnings, 3 information, 4 debug, 5 trace
  int IMAPLog = 1;      ///< 0 off, 1 basic, 2 detailed
  int MaxFileSize = 5;  ///< MB before the file is rolled
  int FilesToKeep = 3;  ///< rolled files kept
};

/// Threshold of the "dev" category for an AppLog value.
[[nodiscard]] TLogLevel DevThreshold(int appLog);
/// Threshold of the "imp" category for an IMAPLog value.
[[nodiscard]] TLogLevel ImpThreshold(int imapLog);

/// @short One log category ("dev", "imp" or "bak"); a cheap handle any thread may use.
///
/// Logging below the category's threshold does nothing. With no TAppLogging alive
/// (tests, early start-up) every call is a no-op.
class TLogCategory {
 public:
  constexpr explicit TLogCategory(int index) : mIndex(index) {}
  void Trace(const QString& text) const { Log(TLogLevel::Trace, text); }
  void Debug(const QString& text) const { Log(TLogLevel::Debug, text); }
  void Info(const QString& text) const { Log(TLogLevel::Info, text); }
  void Warn(const QString& text) const { Log(TLogLevel::Warn, text); }
  void Error(const QString& text) const { Log(TLogLevel::Error, text); }
  void Log(TLogLevel level, const QString& text) const;
  /// Whether a line at `level` would be written (to skip building costly texts).
  [[nodiscard]] bool Enabled(TLogLevel level) const;

 private:
  int mIndex;
};

namespace Log {
inline constexpr TLogCategory Dev{0};  ///< application events
inline constexpr TLogCategory Imp{1};  ///< IMAP commands and replies
inline constexpr TLogCategory Bak{2};  ///< backup events
}  // namespace Log

class TLogFileWriter;

/// @short Sets up the three categories on one rolling, asynchronously written log file.
///
/// Created on the UI thread right after the settings are loaded and destroyed last,
/// after every other thread has been joined. Only one exists at a time.
class TAppLogging {
 public:
  /// Opens `<dataDirectory>/quillbox.log` and applies `config`.
  TAppLogging(const QString& dataDirectory, const TLogConfig& config);
  ~TAppLogging();  ///< flushes every queued line
  TAppLogging(const TAppLogging&) = delete;
  TAppLogging& operator=(const TAppLogging&) = delete;

  /// Sets the thresholds and the rolling limits; callable again at run time.
  void ApplyLogSettings(const TLogConfig& config);
  /// Writes every queued line now, from the calling thread. Safe with no logging alive.
  static void FlushLog();

  /// For tests: roll by bytes rather than megabytes, looking every `checkEvery` lines.
  void SetRollLimitsForTests(std::int64_t maxBytes, int backups, int checkEvery);

  [[nodiscard]] QString LogFilePath() const;

  struct TImpl;  ///< internal; public only so the category handles can reach it

 private:
  std::unique_ptr<TImpl> d;
};
