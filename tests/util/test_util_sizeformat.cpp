// Size texts and percentages, in a fixed locale so the separators are known.

#include "util/SizeFormat.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace SizeFormat;

namespace {
QLocale English() {
  // Resets the number options so thousands grouping is on, making "," the group separator and "."
  // the decimal point for every expected text.
  QLocale locale(QLocale::English, QLocale::UnitedStates);
  locale.setNumberOptions(QLocale::DefaultNumberOptions);
  return locale;
}
}  // namespace

TEST(SizeFormat, TreeSizesByFormat) {
  struct Row {
    qint64 bytes;
    int format;
    const char* text;
  };
  const Row rows[] = {
      {0, 0, "0"},
      {1024, 0, "1,024"},
      {123456789, -1, "123,456,789"},
      {1536, 1, "1.5K"},
      {1048576, 2, "1.00M"},
      {1024, 3, "1,024"},
      {1025, 3, "1.0K"},
      {1048576, 3, "1,024.0K"},
      {1048577, 3, "1.00M"},
      {5368709120LL, 3, "5,120.00M"},              // beyond 32 bits
      {999999LL * 1048576, 3, "999,999.00M"},       // six digits before the point
      {1234567LL * 1048576, 2, "1.23457E+06M"},    // seven: scientific
      {1234, 9, "1234"},
  };
  // Formats 0 and -1 give grouped bytes. Format 1 gives K with one decimal. Format 2 gives M with
  // two decimals and switches to exponent form past six integer digits. Format 3 picks the unit
  // itself: up to 1024 bytes as bytes, up to 1024 K as K, and M above that. An unknown format such
  // as 9 gives plain digits without grouping.
  for (const Row& row : rows)
    EXPECT_EQ(FormatSize(row.bytes, row.format, English()), QString::fromLatin1(row.text))
        << row.bytes << " format " << row.format;
}

TEST(SizeFormat, MessageSizes) {
  EXPECT_EQ(FormatMessageSize(2048, 1, English()), QStringLiteral("2.0K"));
  EXPECT_EQ(FormatMessageSize(2048, 0, English()), QStringLiteral("2,048"));
  EXPECT_EQ(FormatMessageSize(2048, 2, English()), QStringLiteral("2,048"));
}

// Exact halves go to the even neighbour (12.5 gives 12, 13.5 gives 14), a zero total gives 0, and
// operands past 32 bits still work.
TEST(SizeFormat, PercentRoundsHalvesToEven) {
  EXPECT_EQ(Percent(125, 1000), 12);
  EXPECT_EQ(Percent(135, 1000), 14);
  EXPECT_EQ(Percent(1, 3), 33);
  EXPECT_EQ(Percent(5, 0), 0);
  EXPECT_EQ(Percent(3000000000LL, 6000000000LL), 50);
}

TEST(SizeFormat, DisplayLocaleGroupsThousands) {
  EXPECT_EQ(FormatNumber(1000000, DisplayLocale()).size(), 9);  // whatever the separator, it is there
}

TEST(SizeFormat, BinarySizesKeepThreeFiguresAndNoTrailingZero) {
  const struct {
    qint64 Bytes;
    const char* Text;
  } cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "0.98 KiB"},
      {1536, "1.5 KiB"},
      {96365364, "91.9 MiB"},
      {200LL * 1024 * 1024, "200 MiB"},
      {1048575, "1 MiB"},  // 1023.999 KiB rounds up into the next unit, not to "1024 KiB"
      {5LL * 1024 * 1024 * 1024 * 1024, "5 TiB"},
      {-5, "0 B"},
  };
  // Keeps three significant figures without trailing zeros, so 1000 gives "0.98 KiB"; negative
  // input gives "0 B".
  for (const auto& c : cases) EXPECT_EQ(SizeFormat::BinarySize(c.Bytes), QString::fromLatin1(c.Text)) << c.Bytes;
}
