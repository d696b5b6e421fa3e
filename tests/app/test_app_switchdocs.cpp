// The documents made from the switch table: troff escaping of the manual page's text,
// and the switch table the completion script gets. (The whole page and script are
// checked against --help by the manpage and completion tests.)

#include "app/SwitchDocs.h"
#include "app/Switches.h"
#include "support/QtPrinters.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(SwitchDocs, TroffEscapeKeepsRequestsEscapesAndDashesOutOfTheText) {
  EXPECT_EQ(TroffEscape(QStringLiteral("plain words")), QStringLiteral("plain words"));
  // A hyphen is the minus sign one types, not a typographic hyphen.
  EXPECT_EQ(TroffEscape(QStringLiteral("-account=NAME")), QStringLiteral("\\-account=NAME"));
  // A backslash would start an escape; \e prints one.
  EXPECT_EQ(TroffEscape(QStringLiteral("C:\\fB")), QStringLiteral("C:\\efB"));
  // A '.' or '\'' at the start of a line would be a request; mid-line they are text.
  EXPECT_EQ(TroffEscape(QStringLiteral(".eml files")), QStringLiteral("\\&.eml files"));
  EXPECT_EQ(TroffEscape(QStringLiteral("'quoted'")), QStringLiteral("\\&'quoted'"));
  EXPECT_EQ(TroffEscape(QStringLiteral("a.b\n.sp\n'x")), QStringLiteral("a.b\n\\&.sp\n\\&'x"));
  // Outside ASCII: groff's Unicode escapes, also beyond the 16-bit plane.
  EXPECT_EQ(TroffEscape(QStringLiteral("caf\u00e9 \u2192")), QStringLiteral("caf\\[u00E9] \\[u2192]"));
  EXPECT_EQ(TroffEscape(QString::fromUtf8("\xF0\x9F\x93\xA7")), QStringLiteral("\\[u1F4E7]"));
  // Control characters would be read as input; they become spaces.
  EXPECT_EQ(TroffEscape(QStringLiteral("a\tb\x01")), QStringLiteral("a b "));
}

TEST(SwitchDocs, ManPageListsEverySwitchOnceWithItsValueName) {
  const QString page = ManPage(QStringLiteral("9.8.7"), QStringLiteral("2026-01-02"));
  EXPECT_TRUE(page.startsWith(QStringLiteral(".\\\"")));
  EXPECT_TRUE(page.contains(QStringLiteral(".TH QUILLBOX 1 \"2026\\-01\\-02\" \"Quillbox 9.8.7\"")));
  for (const TSwitchInfo& info : KnownSwitches()) {
    const QString name = QString::fromLatin1(info.Name);
    const QString heading = *info.ValueName
                                ? QStringLiteral(".BI \"\\-%1=\" \"%2\"\n").arg(name, QString::fromLatin1(info.ValueName))
                                : QStringLiteral(".B \"\\-%1\"\n").arg(name);
    EXPECT_EQ(page.count(QStringLiteral(".TP\n") + heading), 1) << name.toStdString();
  }
  // No line of running text starts as a request would.
  static const QRegularExpression request(QStringLiteral("^[.'][A-Za-z\\\\]"));
  for (const QString& line : page.split(u'\n')) {
    if (!request.match(line).hasMatch()) continue;
    static const QRegularExpression known(
        QStringLiteral("^(\\.\\\\\"|\\.(TH|SH|TP|PP|RS|RE|EX|EE|nf|fi|nh|B|BI|BR|I|IR) ?)"));
    EXPECT_TRUE(known.match(line).hasMatch()) << line.toStdString();
  }
}

TEST(SwitchDocs, CompletionScriptGetsTheSwitchTableInPlaceOfItsMarker) {
  QString error;
  const QString script =
      CompletionScript(QStringLiteral("# head\n@QUILLBOX_SWITCH_TABLE@\ncomplete -F _quillbox quillbox\n"), &error);
  ASSERT_FALSE(script.isEmpty()) << error.toStdString();
  EXPECT_TRUE(script.startsWith(QStringLiteral("# head\n")));
  EXPECT_TRUE(script.endsWith(QStringLiteral("\ncomplete -F _quillbox quillbox\n")));
  EXPECT_FALSE(script.contains(QStringLiteral("@QUILLBOX_SWITCH_TABLE@")));
  // A switch with a value is completed up to its '=', one without as it is.
  EXPECT_TRUE(script.contains(QStringLiteral(" -account= ")));
  EXPECT_TRUE(script.contains(QStringLiteral(" -check ")));
  EXPECT_TRUE(script.contains(QStringLiteral("    datadir) echo 'DIR' ;;\n")));
  EXPECT_TRUE(script.contains(QStringLiteral("    header) echo 'NAME:TEXT' ;;\n")));

  EXPECT_TRUE(CompletionScript(QStringLiteral("# no marker\n"), &error).isEmpty());
  EXPECT_FALSE(error.isEmpty());
  // The marker must be a line of its own, not text inside another line.
  error.clear();
  EXPECT_TRUE(CompletionScript(QStringLiteral("x=@QUILLBOX_SWITCH_TABLE@\n"), &error).isEmpty());
  EXPECT_FALSE(error.isEmpty());
}
