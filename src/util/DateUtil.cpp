#include "util/DateUtil.h"

#include <QFileInfo>
#include <QHash>

#include <ctime>

#include <optional>
#include <vector>

namespace DateUtil {

namespace {

inline uchar Byte(QByteArrayView data, qsizetype i) { return static_cast<uchar>(data[i]); }
inline bool IsDigit(uchar c) { return c >= '0' && c <= '9'; }
inline bool IsLetter(uchar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Longest date text worth reading; header dates are some 40 bytes.
constexpr qsizetype kMaxDateLength = 1000;

struct TToken {
  enum TKind { Word, Number, Time, Zone } Kind = Word;
  QByteArray Text;
  bool Glued = false;  // no blank between this token and the one before
};

// The text without comments: "(...)" nests, and an unclosed one runs to the end.
QByteArray StripComments(QByteArrayView text) {
  QByteArray out;
  out.reserve(text.size());
  int depth = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && depth > 0) {
      ++i;  // a quoted pair inside a comment
    } else if (c == '(') {
      ++depth;
      out.append(' ');
    } else if (c == ')' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      out.append(c);
    }
  }
  return out;
}

std::vector<TToken> Tokenize(QByteArrayView text) {
  std::vector<TToken> tokens;
  const qsizetype n = text.size();
  qsizetype i = 0;
  bool glued = false;
  while (i < n) {
    const uchar c = Byte(text, i);
    TToken token;
    token.Glued = glued && !tokens.empty();
    const qsizetype begin = i;
    if (IsLetter(c)) {
      while (i < n && IsLetter(Byte(text, i))) ++i;
      token.Kind = TToken::Word;
    } else if (IsDigit(c)) {
      bool colon = false;
      while (i < n && (IsDigit(Byte(text, i)) || text[i] == ':')) {
        colon = colon || text[i] == ':';
        ++i;
      }
      token.Kind = colon ? TToken::Time : TToken::Number;
    } else if ((c == '+' || c == '-') && i + 1 < n && IsDigit(Byte(text, i + 1))) {
      ++i;
      while (i < n && (IsDigit(Byte(text, i)) || text[i] == ':')) ++i;
      token.Kind = TToken::Zone;
    } else if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') {
      return {};  // control characters make it no date
    } else {
      // Blanks, commas, dots and dashes between words only separate.
      glued = !(c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',');
      ++i;
      continue;
    }
    token.Text = text.sliced(begin, i - begin).toByteArray();
    tokens.push_back(std::move(token));
    glued = true;
  }
  return tokens;
}

int MonthNumber(const QByteArray& word) {
  static const char* const kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                        "july",    "august",   "september", "october", "november", "december"};
  const QByteArray lower = word.toLower();
  if (lower.size() < 3) return 0;
  for (int m = 0; m < 12; ++m) {
    const QByteArrayView full(kMonths[m]);
    if (lower == full || lower == full.first(3) || (m == 8 && lower == "sept")) return m + 1;
  }
  return 0;
}

bool IsWeekday(const QByteArray& word) {
  static const char* const kDays[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
  const QByteArray lower = word.toLower();
  if (lower.size() < 3) return false;
  for (const char* day : kDays) {
    const QByteArrayView full(day);
    if (lower == full || lower == full.first(3)) return true;
  }
  return lower == "tues" || lower == "thur" || lower == "thurs";
}

// Zone names with a known offset, in minutes east of UTC. Names that mean several
// zones (IST, BST) are left out: unknown names count as UTC.
std::optional<int> NamedZoneMinutes(const QByteArray& word) {
  struct TZone {
    const char* Name;
    int Minutes;
  };
  static const TZone kZones[] = {
      {"ut", 0},          {"utc", 0},         {"gmt", 0},         {"z", 0},           {"zulu", 0},
      {"est", -5 * 60},   {"edt", -4 * 60},   {"cst", -6 * 60},   {"cdt", -5 * 60},   {"mst", -7 * 60},
      {"mdt", -6 * 60},   {"pst", -8 * 60},   {"pdt", -7 * 60},   {"akst", -9 * 60},  {"akdt", -8 * 60},
      {"hst", -10 * 60},  {"wet", 0},         {"west", 60},       {"cet", 60},        {"cest", 2 * 60},
      {"met", 60},        {"mest", 2 * 60},   {"mez", 60},        {"mesz", 2 * 60},   {"eet", 2 * 60},
      {"eest", 3 * 60},   {"msk", 3 * 60},    {"jst", 9 * 60},    {"kst", 9 * 60},    {"hkt", 8 * 60},
      {"sgt", 8 * 60},    {"awst", 8 * 60},   {"acst", 9 * 60 + 30}, {"aest", 10 * 60}, {"aedt", 11 * 60},
      {"nzst", 12 * 60},  {"nzdt", 13 * 60},
  };
  const QByteArray lower = word.toLower();
  for (const TZone& zone : kZones)
    if (lower == zone.Name) return zone.Minutes;
  return std::nullopt;
}

std::optional<int> ToInt(QByteArrayView digits, int maxDigits) {
  if (digits.isEmpty() || digits.size() > maxDigits) return std::nullopt;
  int value = 0;
  for (qsizetype i = 0; i < digits.size(); ++i) {
    if (!IsDigit(Byte(digits, i))) return std::nullopt;
    value = value * 10 + (Byte(digits, i) - '0');
  }
  return value;
}

// "+0100", "-05:00", "+1", "+130": minutes east of UTC; nullopt for no real offset.
std::optional<int> NumericZoneMinutes(QByteArrayView text) {
  const int sign = text[0] == '-' ? -1 : 1;
  QByteArrayView digits = text.sliced(1);
  int hours = 0, minutes = 0;
  const qsizetype colon = digits.indexOf(':');
  if (colon >= 0) {
    auto h = ToInt(digits.first(colon), 2);
    auto m = ToInt(digits.sliced(colon + 1), 2);
    if (!h || !m) return std::nullopt;
    hours = *h;
    minutes = *m;
  } else if (digits.size() <= 2) {
    auto h = ToInt(digits, 2);
    if (!h) return std::nullopt;
    hours = *h;
  } else {
    auto hm = ToInt(digits, 4);
    if (!hm) return std::nullopt;
    hours = *hm / 100;
    minutes = *hm % 100;
  }
  if (minutes > 59 || hours > 14 || (hours == 14 && minutes > 0)) return std::nullopt;
  return sign * (hours * 60 + minutes);
}

std::optional<QTime> ReadTime(QByteArrayView text) {
  int parts[3] = {0, 0, 0};
  int count = 0;
  qsizetype begin = 0;
  for (qsizetype i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ':') continue;
    if (count == 3) return std::nullopt;
    auto value = ToInt(text.sliced(begin, i - begin), 2);
    if (!value) return std::nullopt;
    parts[count++] = *value;
    begin = i + 1;
  }
  if (count < 2) return std::nullopt;
  // A leap second is shown as the second before it.
  if (parts[2] == 60) parts[2] = 59;
  QTime time(parts[0], parts[1], parts[2]);
  if (!time.isValid()) return std::nullopt;
  return time;
}

int FullYear(const QByteArray& digits, int value) {
  if (digits.size() <= 2) return value < 50 ? 2000 + value : 1900 + value;
  if (digits.size() == 3) return 1900 + value;
  return value;
}

QDateTime ParseIso(QByteArrayView text) {
  QDateTime result = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
  if (result.isValid() && result.timeSpec() == Qt::LocalTime) result.setTimeSpec(Qt::UTC);
  return result;
}

}  // namespace

QDateTime ParseMailDate(QByteArrayView input) {
  if (input.size() > kMaxDateLength) return {};
  const QByteArray text = StripComments(input).trimmed();
  if (text.size() >= 10 && IsDigit(Byte(text, 0)) && IsDigit(Byte(text, 3)) && text[4] == '-' && text[7] == '-')
    return ParseIso(text);

  std::vector<TToken> tokens = Tokenize(text);
  if (tokens.empty()) return {};
  int month = 0;
  std::vector<const TToken*> numbers;
  std::optional<QTime> time;
  std::optional<int> zoneMinutes;
  bool numericZone = false;
  int meridiem = 0;  // 1 AM, 2 PM

  for (size_t i = 0; i < tokens.size(); ++i) {
    TToken& token = tokens[i];
    switch (token.Kind) {
      case TToken::Number:
        numbers.push_back(&token);
        break;
      case TToken::Time:
        if (time) return {};
        time = ReadTime(token.Text);
        if (!time) return {};
        break;
      case TToken::Zone:
        // "Jan-2024": a dash glued to the month only separates.
        if (token.Glued && i > 0 && tokens[i - 1].Kind == TToken::Word && MonthNumber(tokens[i - 1].Text) != 0 &&
            !time) {
          token.Text.remove(0, 1);
          token.Kind = TToken::Number;
          numbers.push_back(&token);
          break;
        }
        if (!numericZone) {
          // An offset that is no offset ("+9999") leaves the time in UTC.
          zoneMinutes = NumericZoneMinutes(token.Text).value_or(0);
          numericZone = true;
        }
        break;
      case TToken::Word: {
        if (const int m = MonthNumber(token.Text); m != 0 && month == 0) {
          month = m;
        } else if (IsWeekday(token.Text)) {
          // The weekday adds nothing, and a wrong one is common enough to ignore.
        } else if (token.Text.compare("am", Qt::CaseInsensitive) == 0) {
          meridiem = 1;
        } else if (token.Text.compare("pm", Qt::CaseInsensitive) == 0) {
          meridiem = 2;
        } else if (!numericZone) {
          // A named zone, a military letter, or a word nobody knows: unknown zones
          // are UTC. A numeric offset written later still wins.
          if (auto minutes = NamedZoneMinutes(token.Text); minutes && !zoneMinutes) zoneMinutes = *minutes;
        }
        break;
      }
    }
  }

  if (month == 0 || numbers.size() != 2) return {};
  const TToken* dayToken = numbers[0];
  const TToken* yearToken = numbers[1];
  // "2024 Jan 5" puts the year first; a day never has more than two digits.
  if (dayToken->Text.size() > 2) std::swap(dayToken, yearToken);
  const auto day = ToInt(dayToken->Text, 2);
  const auto yearValue = ToInt(yearToken->Text, 4);
  if (!day || !yearValue) return {};
  const QDate date(FullYear(yearToken->Text, *yearValue), month, *day);
  if (!date.isValid()) return {};

  QTime clock = time.value_or(QTime(0, 0));
  if (meridiem != 0 && time) {
    int hour = clock.hour();
    if (hour > 12) return {};
    if (meridiem == 1 && hour == 12) hour = 0;
    if (meridiem == 2 && hour < 12) hour += 12;
    clock = QTime(hour, clock.minute(), clock.second());
  }
  const int offsetSeconds = zoneMinutes.value_or(0) * 60;
  return QDateTime(date, clock, Qt::OffsetFromUTC, offsetSeconds);
}

namespace {

// The long time format without its zone ("t"), outside quoted literal text.
QString TimeFormatWithoutZone(const QLocale& locale) {
  const QString format = locale.timeFormat(QLocale::LongFormat);
  QString timeFormat;
  bool quoted = false;
  for (const QChar c : format) {
    if (c == QLatin1Char('\'')) quoted = !quoted;
    if (!quoted && c == QLatin1Char('t')) continue;
    timeFormat += c;
  }
  return timeFormat.simplified();
}

// Formatting through QLocale parses the format every time. A list of 100,000 messages
// has few distinct days and minutes, so each thread keeps the date texts it made and,
// per minute, the time text with a mark where the seconds go; per locale.
class TDateTextCache {
 public:
  QString Text(const QDateTime& local, const QLocale& locale) {
    if (!mReady || !(locale == mLocale) || mDays.size() + mMinutes.size() > kMaxEntries) Reset(locale);
    const QDate date = local.date();
    auto day = mDays.constFind(date.toJulianDay());
    if (day == mDays.cend()) day = mDays.insert(date.toJulianDay(), locale.toString(date, QLocale::ShortFormat));
    const int second = local.time().msecsSinceStartOfDay() / 1000;
    if (second == 0) return *day;
    const int minute = second / 60;
    auto clock = mMinutes.constFind(minute);
    if (clock == mMinutes.cend())
      clock = mMinutes.insert(minute, locale.toString(QTime(minute / 60, minute % 60), mMinuteFormat));
    QString text = *day + QLatin1Char(' ') + *clock;
    text.replace(kTwoDigitMark, mSeconds[second % 60][1]);
    text.replace(kOneDigitMark, mSeconds[second % 60][0]);
    return text;
  }

 private:
  static constexpr qsizetype kMaxEntries = 100000;
  static constexpr QChar kTwoDigitMark = QChar(0xE000);  // private use: never in a locale's text
  static constexpr QChar kOneDigitMark = QChar(0xE001);

  void Reset(const QLocale& locale) {
    mReady = true;
    mLocale = locale;
    mMinuteFormat = MinuteFormat(TimeFormatWithoutZone(locale));
    mDays.clear();
    mMinutes.clear();
    // The locale's own digits for the seconds: "s" and "ss".
    for (int second = 0; second < 60; ++second) {
      mSeconds[second][0] = locale.toString(QTime(0, 0, second), QStringLiteral("s"));
      mSeconds[second][1] = locale.toString(QTime(0, 0, second), QStringLiteral("ss"));
    }
  }
  // The time format with its seconds ("ss" or "s", outside quotes) as quoted marks.
  static QString MinuteFormat(const QString& format) {
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
      const QChar c = format[i];
      if (c == QLatin1Char('\'')) quoted = !quoted;
      if (quoted || c != QLatin1Char('s')) {
        out += c;
        continue;
      }
      const bool two = i + 1 < format.size() && format[i + 1] == QLatin1Char('s');
      out += QLatin1Char('\'') + (two ? kTwoDigitMark : kOneDigitMark) + QLatin1Char('\'');
      if (two) ++i;
    }
    return out;
  }

  QLocale mLocale{QLocale::c()};
  bool mReady = false;
  QString mMinuteFormat;
  QString mSeconds[60][2];
  QHash<qint64, QString> mDays;
  QHash<int, QString> mMinutes;
};

}  // namespace

QString DateText(const QDateTime& dateTime, const QLocale& locale) {
  if (!dateTime.isValid()) return {};
  thread_local TDateTextCache cache;
  return cache.Text(dateTime.timeSpec() == Qt::LocalTime ? dateTime : dateTime.toLocalTime(), locale);
}

QDateTime TLocalDays::ToUtc(QDate date, QTime time) {
  if (!date.isValid() || !time.isValid()) return {};
  if (mOffsets.size() > kMaxDays) mOffsets.clear();
  auto known = mOffsets.constFind(date.toJulianDay());
  if (known == mOffsets.cend()) {
    const int first = QDateTime(date, QTime(0, 0)).offsetFromUtc();
    const int last = QDateTime(date, QTime(23, 59, 59)).offsetFromUtc();
    known = mOffsets.insert(date.toJulianDay(), first == last ? first : kChanging);
  }
  if (*known == kChanging) return QDateTime(date, time).toUTC();
  return QDateTime(date, time, Qt::UTC).addSecs(-*known);
}

void PinLocalTimeZone() {
  if (!qEnvironmentVariableIsSet("TZ") && QFileInfo::exists(QStringLiteral("/etc/localtime"))) {
    qputenv("TZ", ":/etc/localtime");
    tzset();
  }
}

}  // namespace DateUtil
