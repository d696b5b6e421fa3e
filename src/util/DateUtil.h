#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <limits>

/// @short Dates of mail headers, read leniently, and as the message list shows them.
namespace DateUtil {

/// Reads a header date (RFC 2822 and what mail programs really write): the weekday
/// is optional, the year has 2 digits (00-49 are 20xx, 50-99 19xx), 3 (plus 1900) or
/// 4, the seconds may be missing, the zone is numeric ("+0100", "+01:00") or a name
/// (UT, GMT, Z, the US zones EST to PDT, a few unambiguous others such as CET; military
/// letters other than Z and unknown names count as UTC, as RFC 2822 asks). Comments in
/// parentheses, commas and extra whitespace are ignored, "5-Jan-2024" and the ctime
/// form "Fri Jan  5 10:00:00 2024" are understood, and so is ISO 8601. A missing zone
/// means UTC; a missing time means midnight. The result carries the date's own offset
/// from UTC; it is invalid for anything that is no date (never an exception).
[[nodiscard]] QDateTime ParseMailDate(QByteArrayView text);

/// The message list's date text: the time in local time, written in the locale's short
/// date and long time form without the zone; only the date when the local time is
/// midnight. Empty for an invalid date.
[[nodiscard]] QString DateText(const QDateTime& dateTime, const QLocale& locale = QLocale());

/// @short Local wall-clock times as UTC, with the zone's offset looked up once per day.
///
/// Making a local QDateTime asks the C library for the offset under a lock that every
/// thread shares; a list of 100,000 dates read on two threads spends most of its time
/// waiting there. Days whose offset is the same at their first and last second (all
/// but the few with a clock change) are converted with the remembered offset; the rest
/// the usual way. Follows the zone as it was when the days were first seen. One per thread.
class TLocalDays {
 public:
  /// `date` at `time` of the local clock, as a UTC date-time; invalid when `date` is.
  [[nodiscard]] QDateTime ToUtc(QDate date, QTime time);

 private:
  static constexpr int kChanging = std::numeric_limits<int>::min();
  static constexpr qsizetype kMaxDays = 100000;
  QHash<qint64, int> mOffsets;  // Julian day -> seconds ahead of UTC, or kChanging
};

/// Names the local time zone once for the whole process when TZ is not set, so that
/// every local-time conversion does not look at /etc/localtime again (which costs a
/// system call per date: noticeable on lists of 100,000 messages). Changes of the
/// system's zone while the program runs are then not followed. Call at start-up,
/// before any thread starts.
void PinLocalTimeZone();

}  // namespace DateUtil
