// Header dates as mail programs write them, and the dates that must be refused; the
// list's date text in fixed locales.

#include "util/DateUtil.h"

#include "support/QtPrinters.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

#include <ctime>

#include <string>

using namespace DateUtil;

namespace {

// RowName makes each row's Name the case's test name, so every Name must be unique and made only
// of letters and digits.
template <class Row>
std::string RowName(const ::testing::TestParamInfo<Row>& info) { return info.param.Name; }

}  // namespace

// One header date for ParseMailDate: the raw bytes, the instant expected in UTC, and the offset
// the parsed value must keep.
struct TDateRow {
  const char* Name;
  QByteArray Input;
  const char* Utc;          // "yyyy-MM-ddTHH:mm:ss" in UTC; nullptr: must be refused
  int OffsetMinutes = 0;    // the offset the result carries
};

// Parameterised over TDateRow, so each row of the list below runs as its own named case.
class ParseMailDateTest : public ::testing::TestWithParam<TDateRow> {};

// A row with a null Utc must come back invalid. Any other row must parse to the same instant and
// keep the stated offset.
TEST_P(ParseMailDateTest, ReadsOrRefuses) {
  const TDateRow& row = GetParam();
  const QDateTime parsed = ParseMailDate(row.Input);
  if (!row.Utc) {
    // On failure, the wrongly accepted date is printed in ISO form to show what the parser made of
    // the input.
    EXPECT_FALSE(parsed.isValid()) << parsed.toString(Qt::ISODate).toStdString();
    return;
  }
  // ASSERT ends the case here, so no text comparison is made on an invalid value.
  ASSERT_TRUE(parsed.isValid());
  // The instant is compared in UTC, with the offset checked on its own. For example, "10:20:30
  // +0100" must give 09:20:30 UTC and an offset of 60 minutes.
  EXPECT_EQ(parsed.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")), QString::fromLatin1(row.Utc));
  // offsetFromUtc counts seconds, so the row's minutes are multiplied by 60 (60 becomes 3600).
  EXPECT_EQ(parsed.offsetFromUtc(), row.OffsetMinutes * 60);
}

// The rows fix these rules. Two-digit years 00–49 land in the 2000s and 50–99 in the 1900s. The
// three-digit year 101 becomes 2001. Zone names that are not recognised, a military letter other
// than Z, and impossible offsets all give UTC but keep the clock time. A wrong weekday is ignored.
// Second 60 is clamped to 59. A bare date means midnight. Comments are skipped even when nested or
// unclosed. The NUL row gives an explicit length of 12, so the bytes after the NUL stay in the
// input and must cause a refusal.
INSTANTIATE_TEST_SUITE_P(Rows, ParseMailDateTest, ::testing::Values(
    TDateRow{"Standard", "Fri, 05 Jan 2024 10:20:30 +0100", "2024-01-05T09:20:30", 60},
    TDateRow{"NoWeekday", "5 Jan 2024 10:20:30 -0500", "2024-01-05T15:20:30", -300},
    TDateRow{"OneDigitDay", "Fri, 5 Jan 2024 10:20:30 +0000", "2024-01-05T10:20:30"},
    TDateRow{"NoSeconds", "Fri, 5 Jan 2024 10:20 +0200", "2024-01-05T08:20:00", 120},
    TDateRow{"TwoDigitYear2000s", "Fri, 5 Jan 24 10:20:30 +0000", "2024-01-05T10:20:30"},
    TDateRow{"TwoDigitYear1900s", "Sun, 5 Jan 97 10:20:30 +0000", "1997-01-05T10:20:30"},
    TDateRow{"TwoDigitYear49", "1 Jan 49 00:00:01 +0000", "2049-01-01T00:00:01"},
    TDateRow{"TwoDigitYear50", "1 Jan 50 00:00:01 +0000", "1950-01-01T00:00:01"},
    TDateRow{"ThreeDigitYear", "1 Jan 101 12:00:00 +0000", "2001-01-01T12:00:00"},
    TDateRow{"CommentZoneName", "Fri, 5 Jan 2024 10:20:30 +0100 (CET)", "2024-01-05T09:20:30", 60},
    TDateRow{"NestedComments", "Fri, 5 Jan 2024 (a (b) c) 10:20:30 +0100", "2024-01-05T09:20:30", 60},
    TDateRow{"UnclosedComment", "Fri, 5 Jan 2024 10:20:30 +0100 (CET", "2024-01-05T09:20:30", 60},
    TDateRow{"ExtraWhitespace", "  Fri,   5  Jan\t2024   10:20:30   +0100  ", "2024-01-05T09:20:30", 60},
    TDateRow{"FoldedHeader", "Fri, 5 Jan 2024\r\n 10:20:30 +0100", "2024-01-05T09:20:30", 60},
    TDateRow{"NoBlankAfterComma", "Fri,5 Jan 2024 10:20:30 +0100", "2024-01-05T09:20:30", 60},
    TDateRow{"WeekdayWithoutComma", "Fri 5 Jan 2024 10:20:30 +0100", "2024-01-05T09:20:30", 60},
    TDateRow{"FullNames", "Friday, 5 January 2024 10:20:30 +0100", "2024-01-05T09:20:30", 60},
    TDateRow{"LowerCase", "fri, 5 jan 2024 10:20:30 gmt", "2024-01-05T10:20:30"},
    TDateRow{"WrongWeekdayIgnored", "Mon, 5 Jan 2024 10:20:30 +0000", "2024-01-05T10:20:30"},
    TDateRow{"ZoneUT", "5 Jan 2024 10:20:30 UT", "2024-01-05T10:20:30"},
    TDateRow{"ZoneGMT", "5 Jan 2024 10:20:30 GMT", "2024-01-05T10:20:30"},
    TDateRow{"ZoneUTC", "5 Jan 2024 10:20:30 UTC", "2024-01-05T10:20:30"},
    TDateRow{"ZoneEST", "5 Jan 2024 10:20:30 EST", "2024-01-05T15:20:30", -300},
    TDateRow{"ZoneEDT", "5 Jul 2024 10:20:30 EDT", "2024-07-05T14:20:30", -240},
    TDateRow{"ZoneCST", "5 Jan 2024 10:20:30 CST", "2024-01-05T16:20:30", -360},
    TDateRow{"ZoneMDT", "5 Jul 2024 10:20:30 MDT", "2024-07-05T16:20:30", -360},
    TDateRow{"ZonePST", "5 Jan 2024 10:20:30 PST", "2024-01-05T18:20:30", -480},
    TDateRow{"ZonePDT", "5 Jul 2024 10:20:30 PDT", "2024-07-05T17:20:30", -420},
    TDateRow{"ZoneCEST", "5 Jul 2024 10:20:30 CEST", "2024-07-05T08:20:30", 120},
    TDateRow{"MilitaryZ", "5 Jan 2024 10:20:30 Z", "2024-01-05T10:20:30"},
    TDateRow{"MilitaryLetterIsUtc", "5 Jan 2024 10:20:30 A", "2024-01-05T10:20:30"},
    TDateRow{"UnknownZoneNameIsUtc", "5 Jan 2024 10:20:30 XYZT", "2024-01-05T10:20:30"},
    TDateRow{"MinusZeroZone", "5 Jan 2024 10:20:30 -0000", "2024-01-05T10:20:30"},
    TDateRow{"HalfHourZone", "5 Jan 2024 10:20:30 +0530", "2024-01-05T04:50:30", 330},
    TDateRow{"ZoneWithColon", "5 Jan 2024 10:20:30 +05:30", "2024-01-05T04:50:30", 330},
    TDateRow{"ZoneHoursOnly", "5 Jan 2024 10:20:30 +01", "2024-01-05T09:20:30", 60},
    TDateRow{"ZoneGluedToTime", "5 Jan 2024 10:20:30+0100", "2024-01-05T09:20:30", 60},
    TDateRow{"NamedAndNumericZone", "5 Jan 2024 10:20:30 GMT+0100", "2024-01-05T09:20:30", 60},
    TDateRow{"NumericThenName", "5 Jan 2024 10:20:30 +0100 CET", "2024-01-05T09:20:30", 60},
    TDateRow{"ImpossibleZoneIsUtc", "5 Jan 2024 10:20:30 +9999", "2024-01-05T10:20:30"},
    TDateRow{"NoZone", "Fri, 5 Jan 2024 10:20:30", "2024-01-05T10:20:30"},
    TDateRow{"NoTime", "5 Jan 2024", "2024-01-05T00:00:00"},
    TDateRow{"Dashes", "Fri, 05-Jan-2024 10:20:30 +0100", "2024-01-05T09:20:30", 60},
    TDateRow{"DashesTwoDigitYear", "05-Jan-24 10:20:30 -0800", "2024-01-05T18:20:30", -480},
    TDateRow{"CtimeForm", "Fri Jan  5 10:20:30 2024", "2024-01-05T10:20:30"},
    TDateRow{"MonthFirstWithComma", "Jan 5, 2024 10:20:30 PM +0000", "2024-01-05T22:20:30"},
    TDateRow{"TwelveAm", "5 Jan 2024 12:05:00 AM +0000", "2024-01-05T00:05:00"},
    TDateRow{"YearFirst", "2024 Jan 5 10:20:30 +0000", "2024-01-05T10:20:30"},
    TDateRow{"LeapSecond", "31 Dec 2016 23:59:60 +0000", "2016-12-31T23:59:59"},
    TDateRow{"LeapDay", "29 Feb 2024 12:00:00 +0000", "2024-02-29T12:00:00"},
    TDateRow{"Sept", "5 Sept 2024 12:00:00 +0000", "2024-09-05T12:00:00"},
    TDateRow{"DatePrefix", "Date: Fri, 5 Jan 2024 10:20:30 +0100", "2024-01-05T09:20:30", 60},
    TDateRow{"IsoWithZone", "2024-01-05T10:20:30+01:00", "2024-01-05T09:20:30", 60},
    TDateRow{"IsoUtc", "2024-01-05T10:20:30Z", "2024-01-05T10:20:30"},
    TDateRow{"IsoWithoutZone", "2024-01-05 10:20:30", "2024-01-05T10:20:30"},
    TDateRow{"AcrossMidnight", "1 Jan 2024 00:30:00 +0100", "2023-12-31T23:30:00", 60},
    TDateRow{"RejectEmpty", "", nullptr},
    TDateRow{"RejectBlank", "   ", nullptr},
    TDateRow{"RejectWords", "hello world", nullptr},
    TDateRow{"RejectNoMonth", "5 2024 10:20:30 +0000", nullptr},
    TDateRow{"RejectNoYear", "Fri, 5 Jan 10:20:30 +0000", nullptr},
    TDateRow{"RejectFebruary30", "30 Feb 2024 10:20:30 +0000", nullptr},
    TDateRow{"RejectNotLeapYear", "29 Feb 2023 10:20:30 +0000", nullptr},
    TDateRow{"RejectDay32", "32 Jan 2024 10:20:30 +0000", nullptr},
    TDateRow{"RejectDayZero", "0 Jan 2024 10:20:30 +0000", nullptr},
    TDateRow{"RejectHour25", "5 Jan 2024 25:20:30 +0000", nullptr},
    TDateRow{"RejectMinute60", "5 Jan 2024 10:60:30 +0000", nullptr},
    TDateRow{"RejectTwoTimes", "5 Jan 2024 10:20:30 11:00 +0000", nullptr},
    TDateRow{"RejectExtraNumber", "5 Jan 2024 7 10:20:30 +0000", nullptr},
    TDateRow{"RejectFiveDigitYear", "5 Jan 20245 10:20:30 +0000", nullptr},
    TDateRow{"RejectYearZero", "5 Jan 0000 10:20:30 +0000", nullptr},
    TDateRow{"RejectTimeParts", "5 Jan 2024 10:20:30:40 +0000", nullptr},
    TDateRow{"RejectSlashes", "05/01/2024 10:20:30", nullptr},
    TDateRow{"RejectPmAfter12", "5 Jan 2024 13:00 PM", nullptr},
    TDateRow{"RejectBadIso", "2024-13-45T10:20:30Z", nullptr},
    TDateRow{"RejectOnlyComment", "(no date)", nullptr},
    TDateRow{"RejectNul", QByteArray("5 Jan \0 2024", 12), nullptr}),
    RowName<TDateRow>);

TEST(ParseMailDate, LongAndHostileInputs) {
  // Each input must come back invalid rather than hang or crash: 100000 unclosed parentheses, 5000
  // digits, nothing but colons.
  EXPECT_FALSE(ParseMailDate(QByteArray(100000, '(')).isValid());
  EXPECT_FALSE(ParseMailDate(QByteArray(5000, '9')).isValid());
  EXPECT_FALSE(ParseMailDate(QByteArray(50, ':')).isValid());
  // The hour has 20 digits, more than any integer type holds, so reading it must fail and not wrap
  // around.
  EXPECT_FALSE(ParseMailDate("5 Jan 2024 99999999999999999999:1").isValid());
  // A nonsense zone only loses the zone.
  EXPECT_EQ(ParseMailDate("5 Jan 2024 10:20 +99999999999999999999").offsetFromUtc(), 0);
  const QByteArray good = "Fri, 05 Jan 2024 10:20:30 +0100 (CET)";
  // Every prefix of a good header is parsed, from empty to complete. The results are thrown away,
  // so this only shows that cut-off input never crashes or hangs.
  for (qsizetype n = 0; n <= good.size(); ++n) (void)ParseMailDate(good.left(n));
}

// ---------------------------------------------------------------- the list's date text

TEST(DateText, ShortDateAndLongTimeWithoutZone) {
  // Fixed locales keep the expected texts independent of the machine's own locale.
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  const QLocale german(QLocale::German, QLocale::Germany);
  // The time is given as local time, so it is not shifted before formatting. A short date is
  // followed by the long time with no zone: "1/5/24 2:20:30 PM" and "05.01.24 14:20:30".
  const QDateTime afternoon(QDate(2024, 1, 5), QTime(14, 20, 30), Qt::LocalTime);
  EXPECT_EQ(DateText(afternoon, english), QStringLiteral("1/5/24 2:20:30 PM"));
  EXPECT_EQ(DateText(afternoon, german), QStringLiteral("05.01.24 14:20:30"));
}

TEST(DateText, MidnightShowsOnlyTheDate) {
  const QLocale german(QLocale::German, QLocale::Germany);
  // Only exactly 00:00:00 drops the time. One second later, the full time is shown again.
  EXPECT_EQ(DateText(QDateTime(QDate(2024, 1, 5), QTime(0, 0), Qt::LocalTime), german), QStringLiteral("05.01.24"));
  EXPECT_EQ(DateText(QDateTime(QDate(2024, 1, 5), QTime(0, 0, 1), Qt::LocalTime), german),
            QStringLiteral("05.01.24 00:00:01"));
}

TEST(DateText, ConvertsToLocalTime) {
  const QLocale german(QLocale::German, QLocale::Germany);
  // A UTC value is first converted to local time. The expected text is built from that local
  // value, so the test passes in any time zone.
  const QDateTime utc(QDate(2024, 1, 5), QTime(14, 20, 30), Qt::UTC);
  const QDateTime local = utc.toLocalTime();
  EXPECT_EQ(DateText(utc, german), german.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                                       german.toString(local.time(), QStringLiteral("HH:mm:ss")));
}

// With no locale passed, an invalid QDateTime still gives an empty QString.
TEST(DateText, InvalidIsEmpty) { EXPECT_EQ(DateText(QDateTime()), QString()); }

TEST(DateText, RememberedTextsEqualFreshOnesInEveryLocaleAndSecond) {
  // The texts are kept per day and minute; switching locales and walking through every
  // second must give what formatting each date afresh gives.
  const QLocale locales[] = {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany),
                             QLocale(QLocale::Japanese, QLocale::Japan), QLocale(QLocale::Arabic, QLocale::Egypt),
                             QLocale(QLocale::Finnish, QLocale::Finland), QLocale::c()};
  // Round 0 steps 3599 s, so the seconds and minutes shift every hour. Round 1 steps 3600 s on the
  // next day, so it always lands on second 1. Both rounds walk through all six locales, so texts
  // remembered from the previous locale and day are put to the test.
  for (int round = 0; round < 2; ++round)
    for (const QLocale& locale : locales) {
      // The fresh format is the locale's long time format with every 't' removed and the blanks
      // closed up. This matches a time shown without its zone.
      QString format = locale.timeFormat(QLocale::LongFormat).remove(QLatin1Char('t')).simplified();
      // The loop stays below 24 * 3600, so every value falls on the same day.
      for (int second = 1; second < 24 * 3600; second += 3599 + round) {
        const QDateTime when(QDate(2024, 1, 5 + round), QTime(0, 0).addSecs(second), Qt::LocalTime);
        const QString fresh = locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                              locale.toString(when.time(), format);
        // The message names the locale and the second, to find the one text that differs.
        EXPECT_EQ(DateText(when, locale), fresh) << locale.name().toStdString() << ' ' << second;
      }
    }
}

// Local wall-clock times read back from the folder cache: the remembered offset per day
// must give what a local QDateTime gives, also on the days the clock changes (in the
// night, and at midnight as Sao Paulo did) and in the hour that happens twice.
TEST(LocalDays, EqualLocalDateTimesInZonesWithClockChanges) {
  // qgetenv gives a null QByteArray when TZ is unset. The guard uses this to tell an unset TZ from
  // an empty one and restore exactly what was there.
  const QByteArray savedZone = qgetenv("TZ");
  const auto restore = qScopeGuard([&] {
    if (savedZone.isNull())
      qunsetenv("TZ");
    else
      qputenv("TZ", savedZone);
    // tzset makes the C library read TZ again. Without it, the changed variable would not take
    // effect.
    tzset();
  });
  struct Row {
    const char* Zone;
    QDate First;  // three days from here, the middle one with a clock change
  };
  // Two Berlin changes, two Sao Paulo changes, and UTC as a zone with no change at all to compare
  // against.
  const Row rows[] = {{"Europe/Berlin", QDate(2024, 3, 30)},
                      {"Europe/Berlin", QDate(2024, 10, 26)},
                      {"America/Sao_Paulo", QDate(2018, 11, 3)},
                      {"America/Sao_Paulo", QDate(2019, 2, 15)},
                      {"UTC", QDate(2024, 6, 1)}};
  for (const Row& row : rows) {
    qputenv("TZ", row.Zone);
    tzset();
    TLocalDays days;  // made after the zone is set: it remembers the zone's offsets
    for (int repeat = 0; repeat < 2; ++repeat)  // the second time from what it remembers
      for (QDate date = row.First; date < row.First.addDays(3); date = date.addDays(1))
        for (int minute = 0; minute < 24 * 60; minute += 10) {
          // One time every 10 minutes, 144 per day, each 7 seconds past the minute, so the seconds
          // are carried through as well.
          const QTime time = QTime(0, 0).addSecs(minute * 60 + 7);
          // The reference is Qt's own conversion of a local QDateTime, including how it handles
          // the skipped hour and the repeated hour.
          const QDateTime expected = QDateTime(date, time).toUTC();
          const QDateTime got = days.ToUtc(date, time);
          // ASSERT stops at the first mismatch, so one wrong offset does not flood the output with
          // hundreds of failures.
          ASSERT_EQ(got, expected) << row.Zone << ' ' << date.toString(Qt::ISODate).toStdString() << ' '
                                   << time.toString().toStdString();
          // QDateTime equality compares instants only, so this separately requires the result to
          // be marked as UTC.
          ASSERT_EQ(got.timeSpec(), Qt::UTC);
        }
  }
  // An invalid date gives an invalid result rather than a time on some default day.
  EXPECT_FALSE(TLocalDays().ToUtc(QDate(), QTime(1, 0)).isValid());
}
