// Control characters from a server, spelled out for the text reports and kept valid in csv.

#include "util/TextEscape.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

TEST(TextEscape, ControlCharactersAreSpelledOut) {
  struct Row {
    const char* name;
    QString text;
    QString shown;
  };
  const Row rows[] = {
      {"plain", QStringLiteral("INBOX/Sent Items"), QStringLiteral("INBOX/Sent Items")},
      {"empty", QString(), QString()},
      {"CR", QStringLiteral("a\rb"), QStringLiteral("a\\rb")},
      {"LF", QStringLiteral("a\nb"), QStringLiteral("a\\nb")},
      {"CR LF at the end", QStringLiteral("Fake\r\n"), QStringLiteral("Fake\\r\\n")},
      {"TAB", QStringLiteral("a\tb"), QStringLiteral("a\\tb")},
      {"NUL", QString::fromUtf16(u"a\u0000b", 3), QStringLiteral("a\\x00b")},
      {"ESC of a terminal sequence", QStringLiteral("\x1b[2Jx"), QStringLiteral("\\x1b[2Jx")},
      {"unit separator", QStringLiteral("a\x1f"), QStringLiteral("a\\x1f")},
      {"DEL", QStringLiteral("a\x7f"), QStringLiteral("a\\x7f")},
      {"C1 control sequence introducer", QString(QChar(0x9B)) + u'1', QStringLiteral("\\u009b1")},
      {"no-break space stays", QString(QChar(0xA0)), QString(QChar(0xA0))},
      {"space and tilde stay", QStringLiteral(" ~"), QStringLiteral(" ~")},
      {"quote, comma and backslash stay", QStringLiteral("\"a,b\\c\""), QStringLiteral("\"a,b\\c\"")},
      {"non-ASCII stays", QStringLiteral("Entwürfe/日本語 😀"), QStringLiteral("Entwürfe/日本語 😀")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // SCOPED_TRACE adds the row name to any failure inside this iteration.
    EXPECT_EQ(TextEscape::ForDisplay(row.text), row.shown);
  }
}

TEST(TextEscape, CsvFieldsFollowRfc4180) {
  struct Row {
    const char* name;
    QByteArray text;
    QByteArray field;
  };
  const Row rows[] = {
      {"plain", "Sent", "Sent"},
      {"empty", "", ""},
      {"comma", "Bills, 2024", "\"Bills, 2024\""},
      {"quote", "say \"hi\"", "\"say \"\"hi\"\"\""},
      {"CR stays inside quotes", "a\rb", "\"a\rb\""},
      {"LF stays inside quotes", "a\nb", "\"a\nb\""},
      {"TAB needs no quotes", "a\tb", "a\tb"},
      {"NUL is spelled out", QByteArray("a\0b", 3), "a\\x00b"},
      {"NUL and a comma", QByteArray("\0,", 2), "\"\\x00,\""},
      {"DEL stays", "a\x7f", "a\x7f"},
      {"UTF-8 stays", "Entw\xc3\xbcrfe", "Entw\xc3\xbcrfe"},
  };
  // A field is quoted when it holds a comma, quote, CR or LF, and each inner quote is doubled. A
  // TAB and DEL pass unquoted. NUL is spelled "\x00" first, and a comma beside it still causes
  // quoting.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QByteArray field = TextEscape::CsvField(row.text);
    EXPECT_EQ(field, row.field);
    // Checked on every row, so no output field can carry a raw NUL.
    EXPECT_FALSE(field.contains('\0'));
  }
}
