// Account records and lists, typed passwords, and password scrambling.

#include "settings/Accounts.h"
#include "settings/EncryptIt.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <cstdlib>

namespace {

// A base account with a name, login fields and port 143; each test changes only what it checks.
TAccountInfo Sample() {
  TAccountInfo a;
  a.Name = QStringLiteral("Home");
  a.Username = QStringLiteral("me");
  a.Password = QStringLiteral("A1B2");
  a.SavePassword = true;
  a.IMAPServer = QStringLiteral("imap.example.org");
  a.Port = 143;
  return a;
}

}  // namespace

// Each row alters one field of the second copy; login fields, root folder, the shared flag and the
// case-sensitive name decide equality, while smart inbox, backup folders and separator do not.
TEST(Accounts, EqualityComparesLoginFieldsOnly) {
  struct Row {
    const char* name;
    void (*change)(TAccountInfo&);
    bool equal;
  };
  const Row rows[] = {
      {"identical", [](TAccountInfo&) {}, true},
      {"smart inbox differs", [](TAccountInfo& a) { a.SmartInbox = true; }, true},
      {"backup folders differ", [](TAccountInfo& a) { a.BackupFolders = QStringLiteral("INBOX"); }, true},
      {"separator differs", [](TAccountInfo& a) { a.FolderSeparator = '.'; }, true},
      {"user differs", [](TAccountInfo& a) { a.Username = QStringLiteral("Me"); }, false},
      {"password differs", [](TAccountInfo& a) { a.Password = QStringLiteral("A1B3"); }, false},
      {"port differs", [](TAccountInfo& a) { a.Port = 993; }, false},
      {"root folder differs", [](TAccountInfo& a) { a.RootFolder = QStringLiteral("Work"); }, false},
      {"shared differs", [](TAccountInfo& a) { a.IncludeShared = true; }, false},
      {"name case differs", [](TAccountInfo& a) { a.Name = QStringLiteral("home"); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TAccountInfo a = Sample();
    TAccountInfo b = Sample();
    // Only b changes, so a mismatch belongs to that row's field.
    row.change(b);
    EXPECT_EQ(AccountsEqual(&a, &b), row.equal);
  }
  TAccountInfo unnamed1, unnamed2;
  // Two default accounts, both without a name, still compare unequal, and a null second account
  // compares unequal too.
  EXPECT_FALSE(AccountsEqual(&unnamed1, &unnamed2));
  EXPECT_FALSE(AccountsEqual(&unnamed1, nullptr));
}

// Names are unique and case-sensitive, and a name of blanks only is refused, so two of the four
// adds succeed.
TEST(Accounts, NamesAreUniqueKeys) {
  TAccounts accounts;
  EXPECT_TRUE(accounts.AddAccount(Sample()));
  EXPECT_FALSE(accounts.AddAccount(Sample()));  // same name again
  TAccountInfo blank = Sample();
  blank.Name = QStringLiteral("  ");
  EXPECT_FALSE(accounts.AddAccount(blank));
  TAccountInfo other = Sample();
  other.Name = QStringLiteral("home");  // names are case-sensitive
  EXPECT_TRUE(accounts.AddAccount(other));
  EXPECT_EQ(accounts.Count(), 2);

  // The index names the account being renamed: account 0 may keep "Home", but "home" belongs to
  // account 1 and is Taken.
  EXPECT_EQ(accounts.CheckAccountName(QStringLiteral("Home"), 0), TAccountNameProblem::None);  // renaming to itself
  EXPECT_EQ(accounts.CheckAccountName(QStringLiteral("home"), 0), TAccountNameProblem::Taken);
  EXPECT_EQ(accounts.CheckAccountName(QString(), 0), TAccountNameProblem::Empty);

  // FindAccount gives the list index of the name, or -1 when no account has it.
  EXPECT_EQ(accounts.FindAccount(QStringLiteral("home")), 1);
  EXPECT_EQ(accounts.FindAccount(QStringLiteral("nobody")), -1);
  EXPECT_EQ(accounts.AccountByName(QStringLiteral("Home")).IMAPServer, QStringLiteral("imap.example.org"));
  // Removing an unknown name changes nothing; only the "Home" removal lowers the count from 2 to
  // 1.
  accounts.RemoveAccount(QStringLiteral("nobody"));
  accounts.RemoveAccount(QStringLiteral("Home"));
  EXPECT_EQ(accounts.Count(), 1);
  EXPECT_FALSE(accounts.AccountExists(QStringLiteral("Home")));
}

TEST(Accounts, RenamesChangeNameAndServerAndListTheMovesForTheKeyring) {
  TAccounts accounts;
  ASSERT_TRUE(accounts.AddAccount(Sample()));
  TAccountInfo other = Sample();
  other.Name = QStringLiteral("Work");
  ASSERT_TRUE(accounts.AddAccount(other));
  // Stored under the old name, so the renames below must carry it to "Home@Away".
  accounts.StoreTypedPassword(QStringLiteral("Home"), QStringLiteral("AB"));

  struct Row {
    const char* name;
    const char* newName;
    bool accepted;
  };
  // Refused: an unknown source, a target held by another account, and a blank target; none leaves
  // a move behind.
  const Row refused[] = {{"nobody", "Elsewhere", false}, {"Home", "Work", false}, {"Home", " ", false}};
  for (const Row& row : refused)
    EXPECT_EQ(accounts.RenameAccount(QString::fromUtf8(row.name), QString::fromUtf8(row.newName), QStringLiteral("x")),
              row.accepted)
        << row.name << " -> " << row.newName;
  EXPECT_TRUE(accounts.TakeMoves().empty());

  // Renamed twice and its server changed: one move from where the last save knew it.
  ASSERT_TRUE(accounts.RenameAccount(QStringLiteral("Home"), QStringLiteral("Home"), QStringLiteral("new.example")));
  ASSERT_TRUE(accounts.RenameAccount(QStringLiteral("Home"), QStringLiteral("Home@Away"), QStringLiteral("new.example")));
  // Work keeps its server, yet its name change still yields a move.
  ASSERT_TRUE(accounts.RenameAccount(QStringLiteral("Work"), QStringLiteral("Job"), QStringLiteral("imap.example.org")));
  EXPECT_EQ(accounts.AccountByName(QStringLiteral("Home@Away")).IMAPServer, QStringLiteral("new.example"));
  // A rename replaces only name and server; other fields such as the user name stay.
  EXPECT_EQ(accounts.AccountByName(QStringLiteral("Home@Away")).Username, QStringLiteral("me"));
  EXPECT_FALSE(accounts.AccountExists(QStringLiteral("Home")));
  // The typed password moves with the name and is gone from the old one.
  EXPECT_EQ(accounts.FindTypedPassword(QStringLiteral("Home@Away")), QStringLiteral("AB"));
  EXPECT_TRUE(accounts.FindTypedPassword(QStringLiteral("Home")).isEmpty());

  const std::vector<TAccountMove> moves = accounts.TakeMoves();
  ASSERT_EQ(moves.size(), 2u);
  // Joins the four fields with "|" so each move is checked as one string.
  const auto text = [](const TAccountMove& m) {
    return (m.OldName + u'|' + m.OldServer + u'|' + m.NewName + u'|' + m.NewServer).toStdString();
  };
  // The first move starts from "Home" on the old server, skipping the intermediate rename to
  // itself with the new server.
  EXPECT_EQ(text(moves[0]), "Home|imap.example.org|Home@Away|new.example");
  EXPECT_EQ(text(moves[1]), "Work|imap.example.org|Job|imap.example.org");
  EXPECT_TRUE(accounts.TakeMoves().empty());  // taken once
}

// Sets fields away from their defaults, then compares the XML of the stored copy with that of the
// original, so any field AddAccount drops shows as a text difference.
TEST(Accounts, AddCopiesEveryField) {
  TAccounts accounts;
  TAccountInfo a = Sample();
  a.SSL = true;
  a.SpamHandle = 2;
  a.SmartInbox = true;
  a.RootFolder = QStringLiteral("R");
  a.ExcludeRoot = a.IncludeShared = a.IncludePublic = true;
  a.BackupFolders = QStringLiteral("INBOX\r\n");
  a.FolderSeparator = '/';
  ASSERT_TRUE(accounts.AddAccount(a));
  EXPECT_EQ(WriteSettingsXml(accounts.GetAccount(0), QStringLiteral("A")),
            WriteSettingsXml(a, QStringLiteral("A")));
}

// A typed password is kept in memory under the account name and, as the last check shows, is not
// written to the settings XML.
TEST(Accounts, TypedPasswordsLastForTheRunOnly) {
  TAccounts accounts;
  EXPECT_TRUE(accounts.FindTypedPassword(QStringLiteral("Home")).isEmpty());
  accounts.StoreTypedPassword(QStringLiteral("Home"), ScramblePassword(QStringLiteral("secret")));
  EXPECT_EQ(UnscramblePassword(accounts.FindTypedPassword(QStringLiteral("Home"))), QStringLiteral("secret"));
  EXPECT_FALSE(WriteSettingsXml(accounts, QStringLiteral("ACCOUNTS")).contains(ScramblePassword(QStringLiteral("secret"))));
}

TEST(EncryptIt, EveryByteValueRoundTrips) {
  QByteArray all;
  // All 256 byte values in ascending order.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const QString scrambled = ScrambleBytes(all);
  // Two hex digits per input byte: 256 bytes give 512 characters.
  EXPECT_EQ(scrambled.size(), 512);
  EXPECT_EQ(UnscrambleBytes(scrambled), all);
  // Reversed order too, so every value is met with a different register state.
  std::reverse(all.begin(), all.end());
  EXPECT_EQ(UnscrambleBytes(ScrambleBytes(all)), all);

  // Non-ASCII letters, a backslash, a quote and blanks must all survive the round trip.
  const QString password = QStringLiteral("pä\\ss\"wörd with blanks");
  EXPECT_EQ(UnscramblePassword(ScramblePassword(password)), password);
  EXPECT_NE(ScramblePassword(password), password);
  // An empty password scrambles to empty text.
  EXPECT_TRUE(ScramblePassword(QString()).isEmpty());
}

TEST(EncryptIt, OutputIsUpperCaseHexAndDependsOnPosition) {
  const QString scrambled = ScrambleBytes(QByteArray("aaaa"));
  // Four bytes give exactly eight characters from 0-9 and A-F.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}$")).match(scrambled).hasMatch());
  // The key register advances: equal bytes do not give equal pairs.
  EXPECT_NE(scrambled.mid(0, 2), scrambled.mid(2, 2));
}

TEST(EncryptIt, UnscrambleNeverFails) {
  const QString scrambled = ScrambleBytes(QByteArray("abc"));
  // The single trailing "F" has no partner digit and is dropped, leaving the three bytes.
  EXPECT_EQ(UnscrambleBytes(scrambled + u'F'), QByteArray("abc"));  // odd last digit ignored
  const QByteArray withBadPair = UnscrambleBytes(QStringLiteral("ZZ") + scrambled.mid(2));
  EXPECT_EQ(withBadPair.size(), 3);  // a non-hex pair becomes one byte, the rest still decodes
  // A lone digit gives no byte at all.
  EXPECT_TRUE(UnscrambleBytes(QStringLiteral("Q")).isEmpty());
}

TEST(EncryptIt, KeyComesFromTheEnvironmentWhenSet) {
  // A default-constructed TScrambleKey holds the built-in key that the checks compare against.
  const TScrambleKey builtIn;
  ::unsetenv("QUILLBOX_SCRAMBLE_KEY");
  EXPECT_EQ(ActiveScrambleKey().Initial, builtIn.Initial);

  ::setenv("QUILLBOX_SCRAMBLE_KEY", "0x1234, 4097 ,7", 1);
  // Three comma-separated values, hex or decimal, with blanks around the commas tolerated, become
  // Initial, Multiplier and Addend in that order.
  const TScrambleKey configured = ActiveScrambleKey();
  EXPECT_EQ(configured.Initial, 0x1234);
  EXPECT_EQ(configured.Multiplier, 4097);
  EXPECT_EQ(configured.Addend, 7);
  // ScramblePassword uses the active key, so its output differs from scrambling with the built-in
  // key, yet it still unscrambles.
  EXPECT_NE(ScramblePassword(QStringLiteral("pw")), ScrambleBytes("pw", builtIn));
  EXPECT_EQ(UnscramblePassword(ScramblePassword(QStringLiteral("pw"))), QStringLiteral("pw"));

  ::setenv("QUILLBOX_SCRAMBLE_KEY", "1,2", 1);  // malformed: the built-in key stays
  // Two values instead of three are rejected whole; the variable is then unset so later tests see
  // the built-in key.
  EXPECT_EQ(ActiveScrambleKey().Multiplier, builtIn.Multiplier);
  ::unsetenv("QUILLBOX_SCRAMBLE_KEY");
}

// Every port goes through IsValidPort, PortProblem and AddAccount, which must agree: only 1 to
// 65535 is valid.
TEST(Accounts, PortsOutsideSixteenBitsAreRefused) {
  struct Row {
    int port;
    bool valid;
  };
  const Row rows[] = {{0, false},   {-1, false},  {65536, false}, {99999, false}, {-65535, false},
                      {1, true},    {143, true},  {993, true},    {65535, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.port);
    TAccountInfo account = Sample();
    account.Port = row.port;
    EXPECT_EQ(IsValidPort(row.port), row.valid);
    EXPECT_EQ(PortProblem(account).isEmpty(), row.valid);
    TAccounts accounts;
    // A refused port keeps the account out of the list entirely.
    EXPECT_EQ(accounts.AddAccount(account), row.valid);
    EXPECT_EQ(accounts.Count(), row.valid ? 1 : 0);
  }
  TAccountInfo account = Sample();
  account.Port = 99999;
  // The message names both the value and the account.
  EXPECT_EQ(PortProblem(account), QStringLiteral("The port 99999 of account Home is not between 1 and 65535"));
  EXPECT_TRUE(PortProblem(TAccountInfo{}).isEmpty());  // a new account starts on the IMAP port
}
