/*
 * Turns byte counts into the size texts of the mailbox tree, the message list and confirmations.
 * FormatNumber, FormatSize and FormatMessageSize write in a caller's locale, DisplayLocale by
 * default, while FreedBytes and BinarySize always write English. FormatSize's K and M values go
 * through SixSignificant, and Percent rounds through RoundHalfEven.
 */
#include "util/SizeFormat.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace SizeFormat {

QLocale DisplayLocale() {
  QLocale locale = QLocale::system();
  // The C locale leaves group separators out by default; sizes always want them.
  locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
  return locale;
}

QString FormatNumber(qint64 value, const QLocale& locale) { return locale.toString(value); }

qint64 RoundHalfEven(double value) {
  // nearbyint follows the current rounding mode, which is to-nearest-even by default.
  return static_cast<qint64>(std::nearbyint(value));
}

int Percent(qint64 part, qint64 whole) {
  // A zero whole returns before the division; part 1 of whole 8 is 12.5, which RoundHalfEven makes
  // 12.
  if (whole == 0) return 0;
  return static_cast<int>(RoundHalfEven(static_cast<double>(part) / static_cast<double>(whole) * 100.0));
}

namespace {

// `value` rounded to six significant digits, printed with `decimals` decimals.
QString SixSignificant(double value, int decimals, const QLocale& locale) {
  // Zero is handled apart because log10(0) is minus infinity.
  if (value == 0.0) return locale.toString(0.0, 'f', decimals);
  // Digits before the point: 1234.5678 gives floor(3.09) + 1 = 4, so scale is 100 and rounded is
  // 123457 / 100 = 1234.57, which one decimal prints as 1234.6. Below 1, digits goes to zero or
  // less and scale grows, so 0.00098 gets digits -3 and scale 10^9.
  const int digits = static_cast<int>(std::floor(std::log10(std::fabs(value)))) + 1;
  if (digits > 6) return locale.toString(value, 'e', 5);
  const double scale = std::pow(10.0, 6 - digits);
  const double rounded = std::nearbyint(value * scale) / scale;
  return locale.toString(rounded, 'f', decimals);
}

}  // namespace

QString FormatSize(qint64 bytes, int sizeFormat, const QLocale& locale) {
  const double value = static_cast<double>(bytes);
  switch (sizeFormat) {
    case -1:
    case 0: return FormatNumber(bytes, locale);
    case 1: return SixSignificant(value / 1024.0, 1, locale) + u'K';
    case 2: return SixSignificant(value / 1048576.0, 2, locale) + u'M';
    case 3:
      // 1024 bytes stays a plain number, 1025 becomes 1.0009765625 and prints as 1.0K, 1048576 is
      // still 1024.0K, and from 1048577 on it is M.
      if (bytes >= 1048577) return SixSignificant(value / 1048576.0, 2, locale) + u'M';
      if (bytes <= 1024) return FormatNumber(bytes, locale);
      return SixSignificant(value / 1024.0, 1, locale) + u'K';
    // QString::number ignores the locale, so there are no group separators here.
    default: return QString::number(bytes);
  }
}

QString FormatMessageSize(qint64 bytes, int sizeFormat, const QLocale& locale) {
  if (sizeFormat == 1) return locale.toString(static_cast<double>(bytes) / 1024.0, 'f', 1) + u'K';
  return FormatNumber(bytes, locale);
}

QString FreedBytes(qint64 bytes) {
  const QLocale english(QLocale::English);
  return QStringLiteral("%1 (%2 bytes)").arg(english.formattedDataSize(bytes), english.toString(bytes));
}

QString BinarySize(qint64 bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  // Negative counts are clamped to 0 and print as "0 B".
  double value = static_cast<double>(std::max<qint64>(bytes, 0));
  int unit = 0;
  // 1023.95 MiB would print as "1024 MiB": move up before rounding says so.
  while (unit < 6 && value >= 999.5) {
    value /= 1024.0;
    ++unit;
  }
  // 1023.95 MiB in bytes is divided three times, down to 0.99995 GiB; decimals is then 2, and
  // "1.00" loses its zeros and its point, giving "1 GiB". Plain bytes (unit 0) never get decimals.
  const int decimals = unit == 0 || value >= 99.95 ? 0 : value >= 9.995 ? 1 : 2;
  QString text = QString::number(value, 'f', decimals);
  if (decimals > 0) {
    while (text.endsWith(u'0')) text.chop(1);
    if (text.endsWith(u'.')) text.chop(1);
  }
  return text + u' ' + QLatin1String(units[unit]);
}

}  // namespace SizeFormat
