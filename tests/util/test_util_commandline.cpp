// Command-line switches: "-", "--" or "/", names without regard to case, values after "=".

#include "util/CommandLine.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

// Each row runs one command line through Has and Value. Every switch below uses one of the three
// leading signs; the name is looked up in the case given in the row.
TEST(CommandLine, SwitchesAndValues) {
  // present is what Has must answer; value is what Value must answer, and std::nullopt means the
  // switch was written without any "=".
  struct Row {
    QStringList args;
    const char* name;
    bool present;
    std::optional<QString> value;
  };
  // The rows pin down these rules. Only the first "=" splits name from value ("-account=a=b" gives
  // "a=b"). A bare "=" gives an empty string, not nullopt. A longer name is no prefix match
  // ("-backupx" is not "backup"). An argument with no leading sign is no switch. Of "-a=1" and
  // "-A=2", the first wins.
  const Row rows[] = {
      {{QStringLiteral("-dataDir=/tmp/x")}, "dataDir", true, QStringLiteral("/tmp/x")},
      {{QStringLiteral("--DATADIR=/tmp/x")}, "datadir", true, QStringLiteral("/tmp/x")},
      {{QStringLiteral("/datadir=/tmp/x y")}, "DataDir", true, QStringLiteral("/tmp/x y")},
      {{QStringLiteral("-account=a=b")}, "account", true, QStringLiteral("a=b")},
      {{QStringLiteral("-account=")}, "account", true, QString()},
      {{QStringLiteral("-backup")}, "backup", true, std::nullopt},
      {{QStringLiteral("-backupx")}, "backup", false, std::nullopt},
      {{QStringLiteral("dataDir=/x")}, "dataDir", false, std::nullopt},
      {{QStringLiteral("-a=1"), QStringLiteral("-A=2")}, "a", true, QStringLiteral("1")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.join(u' ').toStdString());
    const TCommandLine cl(row.args);
    const QString name = QString::fromLatin1(row.name);
    EXPECT_EQ(cl.Has(name), row.present);
    EXPECT_EQ(cl.Value(name), row.value);
  }
}

TEST(CommandLine, UnknownSwitchesAndPlainArguments) {
  const TCommandLine cl({QStringLiteral("-dataDir=x"), QStringLiteral("-BACKUP"), QStringLiteral("--frobnicate"),
                         QStringLiteral("file.txt"), QStringLiteral("-")});
  const QStringList known = {QStringLiteral("dataDir"), QStringLiteral("backup")};
  // FirstUnknown returns the name without its sign. "-BACKUP" counts as known because names ignore
  // case.
  EXPECT_EQ(cl.FirstUnknown(known), QStringLiteral("frobnicate"));
  // A lone "-" has no name, so it stays a plain argument, kept in order after "file.txt".
  EXPECT_EQ(cl.Plain(), (QStringList{QStringLiteral("file.txt"), QStringLiteral("-")}));
  // When every switch is known, the answer is nullopt rather than an empty string.
  EXPECT_EQ(TCommandLine({QStringLiteral("-dataDir=x")}).FirstUnknown(known), std::nullopt);
}
