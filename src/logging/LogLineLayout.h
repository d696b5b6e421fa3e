#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <string_view>

/// Event levels, lowest first. FATAL is never logged; a threshold of OFF silences a category.
enum class TLogLevel { All = 0, Trace, Debug, Info, Warn, Error, Fatal, Off };

/// The level's name as it appears in the log: "TRACE", "DEBUG", "INFO", "WARN", "ERROR"...
[[nodiscard]] QString LogLevelName(TLogLevel level);

/// @short Formats one log event as a line of the log file.
///
/// Layout: local date in the user's short date format, a blank, the time in the long
/// time format, a blank, the category, a blank, the level name right-aligned in five
/// characters, a blank, the text, CR LF.
class TLogLineLayout {
 public:
  TLogLineLayout();  ///< takes the date and time formats from the system locale once

  [[nodiscard]] QByteArray FormatLogLine(std::chrono::system_clock::time_point when,
                                         std::string_view category, TLogLevel level,
                                         std::string_view text) const;

 private:
  QString mDateFormat;
  QString mTimeFormat;
};
