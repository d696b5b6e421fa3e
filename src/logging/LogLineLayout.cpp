/*
 * Turns a log event into one text line using the system locale's date and time formats, read once
 * when the layout is built; the level name is padded so the columns line up.
 */
#include "logging/LogLineLayout.h"

#include <QDateTime>
#include <QLocale>

QString LogLevelName(TLogLevel level) {
  switch (level) {
    case TLogLevel::All: return QStringLiteral("ALL");
    case TLogLevel::Trace: return QStringLiteral("TRACE");
    case TLogLevel::Debug: return QStringLiteral("DEBUG");
    case TLogLevel::Info: return QStringLiteral("INFO");
    case TLogLevel::Warn: return QStringLiteral("WARN");
    case TLogLevel::Error: return QStringLiteral("ERROR");
    case TLogLevel::Fatal: return QStringLiteral("FATAL");
    case TLogLevel::Off: return QStringLiteral("OFF");
  }
  // Reached only for a value outside the enum; the line then gets five blanks in the level column.
  return {};
}

TLogLineLayout::TLogLineLayout() {
  const QLocale locale = QLocale::system();
  mDateFormat = locale.dateFormat(QLocale::ShortFormat);
  // The locale's long time format may name the time zone ("t"); a log line does not need it.
  mTimeFormat = locale.timeFormat(QLocale::LongFormat);
  // For example, a format ending in " t" loses the letter, and trimming drops the blank it leaves.
  mTimeFormat.remove(u't');
  mTimeFormat = mTimeFormat.trimmed();
}

QByteArray TLogLineLayout::FormatLogLine(std::chrono::system_clock::time_point when,
                                         std::string_view category, TLogLevel level,
                                         std::string_view text) const {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
  // Milliseconds since the epoch become a local QDateTime, so the line shows the user's local
  // time.
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms.count());
  const QLocale locale = QLocale::system();

  QByteArray line;
  line.reserve(static_cast<qsizetype>(text.size()) + 48);
  line += locale.toString(local.date(), mDateFormat).toUtf8();
  line += ' ';
  line += locale.toString(local.time(), mTimeFormat).toUtf8();
  line += ' ';
  line.append(category.data(), static_cast<qsizetype>(category.size()));
  line += ' ';
  // Padded to five characters: "INFO" becomes " INFO", while "TRACE" stays as it is.
  line += LogLevelName(level).rightJustified(5, u' ').toLatin1();
  line += ' ';
  line.append(text.data(), static_cast<qsizetype>(text.size()));
  line += "\r\n";
  return line;
}
