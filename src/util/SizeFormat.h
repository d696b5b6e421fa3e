#pragma once

#include <QLocale>
#include <QString>

/// @short Size texts of the mailbox tree and the message list, as the user's locale writes numbers.
namespace SizeFormat {

/// The locale numbers are shown in: the system's, always with thousands separators.
[[nodiscard]] QLocale DisplayLocale();

/// The number with thousands separators and no decimals ("1,024").
[[nodiscard]] QString FormatNumber(qint64 value, const QLocale& locale = DisplayLocale());

/// A mailbox size by the tree's size format: 0 (or -1) bytes, 1 KB ("1.0K"), 2 MB
/// ("1.00M"), 3 chosen by value (bytes up to 1024, KB up to 1048576, MB above). The K
/// and M values are first rounded to six significant digits; seven or more digits
/// before the decimal point are written in scientific notation. Any other format
/// gives the plain decimal number.
[[nodiscard]] QString FormatSize(qint64 bytes, int sizeFormat, const QLocale& locale = DisplayLocale());

/// Bytes as a confirmation names what a command frees: "1.21 MB (1,234,567 bytes)", in
/// English whatever the locale, as the confirmations are.
[[nodiscard]] QString FreedBytes(qint64 bytes);

/// Bytes in binary units with three significant digits, in English: "512 B", "91.9 MiB",
/// "200 MiB", "1.5 GiB" (no trailing zero after the point).
[[nodiscard]] QString BinarySize(qint64 bytes);

/// A message size by the list's size format: 1 KB with one decimal, anything else bytes.
[[nodiscard]] QString FormatMessageSize(qint64 bytes, int sizeFormat, const QLocale& locale = DisplayLocale());

/// Rounds to the nearest integer, halves to the even neighbour (12.5 -> 12, 13.5 -> 14).
[[nodiscard]] qint64 RoundHalfEven(double value);

/// `part` as a whole-number percentage of `whole`, halves to even; 0 when `whole` is 0.
[[nodiscard]] int Percent(qint64 part, qint64 whole);

}  // namespace SizeFormat
