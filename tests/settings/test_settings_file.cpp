// The settings file: its exact layout, round trips of every property kind, the reader's
// leniency and its errors, and the safety of loading and saving.

#include "settings/AppSettings.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Reads an expected file from the source tree's golden folder; tests compare it byte for byte with
// what the writer produces.
QByteArray Golden(const char* name) {
  return TTempDir::Read(QStringLiteral(QUILLBOX_SOURCE_DIR "/tests/settings/golden/") + QString::fromLatin1(name));
}

// Writes one settings object under the given element name.
QString Xml(TSettingsObject& object, const char* element) {
  return WriteSettingsXml(object, QString::fromLatin1(element));
}

// Settings in which every property differs from its default.
void FillEverything(TAppSettings& s) {
  // The values cover negative numbers, the largest 32-bit integer, one slot of an array, blanks
  // and non-ASCII text.
  s.Positions.Top = -12;
  s.Positions.Maximized = true;
  s.Positions.SplitHorz = false;
  s.Positions.GSLeft = 2147483647;
  s.Thresholds.Upper = 40;
  s.MessageDisplay.FlaggedColor = 0xABCDEF;
  s.IMAPOpSettings.ServerTimeout = 17;
  s.TreeDisplay.ColumnWidth[5] = 1;
  s.ListDisplay.MsgSortField = 4;
  s.ListDisplay.MsgSortDir = 1;
  s.MessagePeeker.FontName = QStringLiteral("DejaVu Sans Mono");
  s.MiscSettings.MboxDir = QStringLiteral("/home/jane/mail boxes");
  s.MiscSettings.EnableCaching = true;
  s.LogSettings.AppLog = 5;

  TAccountInfo account;
  account.Name = QStringLiteral("Wörk");
  account.Username = QStringLiteral("jane@example.org");
  account.Password = QStringLiteral("0AFF12");
  account.SavePassword = true;
  account.IMAPServer = QStringLiteral("imap.example.org");
  account.Port = 993;
  account.SSL = true;
  account.SpamHandle = 1;
  account.SmartInbox = true;
  account.RootFolder = QStringLiteral("INBOX.Work");
  account.ExcludeRoot = true;
  account.IncludeShared = true;
  account.IncludePublic = true;
  // No trailing line end, since the reader drops the last one and the round trip compares text.
  account.BackupFolders = QStringLiteral("INBOX\r\nSent");
  account.FolderSeparator = '.';
  ASSERT_TRUE(s.Accounts.AddAccount(account));
  // The second account copies every field of the first except the name and an emptied user name.
  account.Name = QStringLiteral("Empty");
  account.Username.clear();
  ASSERT_TRUE(s.Accounts.AddAccount(account));
  // Points at the second account, so the index must survive the read.
  s.Accounts.DefaultIndex = 1;

  // AppendNew adds a list item and returns it; the values live in its nested info object.
  TSpamHandleInfo& spam = s.SpamHandles.SpamHandleItems.AppendNew().SpamHandleInfo;
  spam.Name = QStringLiteral("SpamAssassin");
  spam.SpamHeader = QStringLiteral("X-Spam-Score");
  spam.SpamComparedBy = 0;
  spam.CompareValue = QStringLiteral("5.0");

  TSavedSearch& search = s.SavedSearches.SavedSearches.AppendNew();
  search.Name = QStringLiteral("Big from Bob");
  search.AndOr = 1;
  // Two keys with different indices let the read check their order, and ValueIndex -1 checks a
  // negative value in a nested list.
  for (int i = 0; i < 2; ++i) {
    TSavedSearchKey& key = search.SavedSearchKeys.AppendNew().SavedSearchKey;
    key.FieldNameIndex = 3 + i;
    key.RelationIndex = i;
    key.Relation = QStringLiteral("contains");
    key.ValueIndex = -1;
    key.Value = QStringLiteral("bob");
  }
}

// Why the reader refuses `text`; nothing when it reads it.
std::optional<QString> ReadError(const QString& text) {
  // Reads into a fresh TAppSettings; only ESettingsError is caught, so any other exception leaves
  // the test.
  TAppSettings s;
  try {
    ReadSettingsXml(s, text);
  } catch (const ESettingsError& e) {
    return e.Text();
  }
  return std::nullopt;
}

}  // namespace

// A change to any default or to the writer's layout shows up here.
TEST(SettingsFile, DefaultFileMatchesGoldenByteForByte) {
  TAppSettings settings;
  EXPECT_EQ(SettingsSnapshot(settings).toUtf8(), Golden("default-settings.xml"));
}

TEST(SettingsFile, AccountBlockMatchesGolden) {
  TAccounts accounts;
  TAccountInfo account;
  account.Name = QStringLiteral("Work");
  account.Username = QStringLiteral("jane");
  account.IMAPServer = QStringLiteral("imap.example.org");
  account.Port = 993;
  account.SSL = true;
  account.BackupFolders = QStringLiteral("INBOX\r\nSent\r\n");
  account.FolderSeparator = '/';
  ASSERT_TRUE(accounts.AddAccount(account));
  // Only ACCOUNTS is written here, so the golden file holds just that block.
  EXPECT_EQ(Xml(accounts, "ACCOUNTS").toUtf8(), Golden("one-account.xml"));
}

TEST(SettingsFile, EveryPropertyKindRoundTrips) {
  TAppSettings written;
  FillEverything(written);
  // The snapshot text is both the input of the read and the expected result of writing what was
  // read.
  const QString text = SettingsSnapshot(written);

  TAppSettings read;
  ReadSettingsXml(read, text);
  // Equal snapshots mean every written property came back; the checks below name a few explicitly.
  EXPECT_EQ(SettingsSnapshot(read), text);

  EXPECT_EQ(read.Positions.Top, -12);
  EXPECT_EQ(read.Positions.GSLeft, 2147483647);
  EXPECT_TRUE(read.Positions.Maximized);
  EXPECT_EQ(read.MiscSettings.MboxDir, QStringLiteral("/home/jane/mail boxes"));
  ASSERT_EQ(read.Accounts.Count(), 2);
  const TAccountInfo& a = read.Accounts.GetAccount(0);
  EXPECT_EQ(a.Name, QStringLiteral("Wörk"));
  EXPECT_EQ(a.FolderSeparator, '.');
  EXPECT_TRUE(a.IncludePublic);
  EXPECT_EQ(a.BackupFolders, QStringLiteral("INBOX\r\nSent"));
  EXPECT_TRUE(read.Accounts.GetAccount(1).Username.isEmpty());
  EXPECT_EQ(read.Accounts.DefaultIndex, 1);
  ASSERT_EQ(read.SavedSearches.SavedSearches.Count(), 1);
  const TSavedSearch& search = read.SavedSearches.SavedSearches.At(0);
  ASSERT_EQ(search.SavedSearchKeys.Count(), 2);
  EXPECT_EQ(search.SavedSearchKeys.At(1).SavedSearchKey.FieldNameIndex, 4);
  EXPECT_EQ(search.SavedSearchKeys.At(1).SavedSearchKey.ValueIndex, -1);
  EXPECT_EQ(read.SpamHandles.GetSpamHandle(0).CompareValue, QStringLiteral("5.0"));
}

TEST(SettingsFile, BackupFoldersLoseOnlyTheLastLineEnd) {
  TAccounts written;
  TAccountInfo account;
  account.Name = QStringLiteral("x");
  // Three CRLF line ends, the last one trailing.
  account.BackupFolders = QStringLiteral("INBOX\r\nSent Items\r\nArchive/2024\r\n");
  ASSERT_TRUE(written.AddAccount(account));
  TAccounts read;
  ReadSettingsXml(read, WriteSettingsXml(written, QStringLiteral("ACCOUNTS")));
  EXPECT_EQ(read.GetAccount(0).BackupFolders, QStringLiteral("INBOX\r\nSent Items\r\nArchive/2024"));
}

TEST(SettingsFile, MarkupCharactersAndLineBreaksSurvive) {
  // Markup characters, an entity-like sequence, a fake closing tag, CRLF and a tab, all in one
  // value.
  const QString tricky = QStringLiteral("a<b>&c &amp; </NAME>\r\nsecond line\tend");
  TAppSettings written;
  TAccountInfo account;
  account.Name = QStringLiteral("x");
  account.RootFolder = tricky;
  ASSERT_TRUE(written.Accounts.AddAccount(account));
  written.SavedSearches.SavedSearches.AppendNew().Name = QStringLiteral("<script>");

  TTempDir dir;
  const QString path = dir.File(QStringLiteral("quillbox.xml"));
  // Goes through a real file, so SaveSettings and LoadSettings are both part of the round trip.
  ASSERT_TRUE(SaveSettings(written, path));
  TAppSettings read;
  // A failed load here would mean the markup in the values was not read back as written.
  ASSERT_TRUE(LoadSettings(read, path).Ok);
  EXPECT_EQ(read.Accounts.GetAccount(0).RootFolder, tricky);
  EXPECT_EQ(read.SavedSearches.SavedSearches.At(0).Name, QStringLiteral("<script>"));
}

TEST(SettingsFile, ReaderIsLenientAboutCaseSpacesAndMissingElements) {
  TAppSettings s;
  TAccountInfo keep;
  keep.Name = QStringLiteral("keep me");
  ASSERT_TRUE(s.Accounts.AddAccount(keep));
  // The root element's name is not checked, tag case does not matter, blanks around values are
  // trimmed and an unknown section is skipped.
  ReadSettingsXml(s, QStringLiteral(
                         "<?xml version=\"1.0\"?>\r\n"
                         "<Whatever TYPE=\"TAppSettings\">\r\n"
                         "<positions TYPE=\"TPositions\"><top>  77 \t</top><Maximized>true</Maximized></positions>\r\n"
                         "<MiscSettings><MboxDir>   /srv/mail  </MboxDir><BackupExists/></MiscSettings>\r\n"
                         "<UNKNOWNSECTION><X>1</X></UNKNOWNSECTION>\r\n"
                         "</Whatever>\r\n"));
  EXPECT_EQ(s.Positions.Top, 77);
  EXPECT_TRUE(s.Positions.Maximized);
  EXPECT_EQ(s.Positions.Left, 50);  // absent: keeps its value
  EXPECT_EQ(s.MiscSettings.MboxDir, QStringLiteral("/srv/mail"));
  EXPECT_FALSE(s.MiscSettings.BackupExists);  // an empty Boolean is False
  ASSERT_EQ(s.Accounts.Count(), 1);  // no ACCOUNTS element: the list stays
  EXPECT_EQ(s.Accounts.GetAccount(0).Name, QStringLiteral("keep me"));

  // Reads into the same object again, this time with an ACCOUNTS section present.
  ReadSettingsXml(s, QStringLiteral("<AppSettings><ACCOUNTS><ACCOUNTITEMS TYPE=\"TCollection\">"
                                    "</ACCOUNTITEMS></ACCOUNTS></AppSettings>"));
  EXPECT_EQ(s.Accounts.Count(), 0);  // an empty collection element empties the list
}

TEST(SettingsFile, ValuesAreConvertedAndClamped) {
  struct Row {
    const char* name;
    const char* xml;
    int serverTimeout;
    char separator;
  };
  // ServerTimeout is held between 1 and 60, even for text beyond 64 bits; the separator is read as
  // a character code, 46 giving '.'; rows with an account leave the timeout at 5.
  const Row rows[] = {
      {"in range", "<S><IMAPOPSETTINGS><SERVERTIMEOUT>30</SERVERTIMEOUT></IMAPOPSETTINGS></S>", 30, 0},
      {"clamped high", "<S><IMAPOPSETTINGS><SERVERTIMEOUT>500</SERVERTIMEOUT></IMAPOPSETTINGS></S>", 60, 0},
      {"clamped low", "<S><IMAPOPSETTINGS><SERVERTIMEOUT>-3</SERVERTIMEOUT></IMAPOPSETTINGS></S>", 1, 0},
      {"beyond 64 bits", "<S><IMAPOPSETTINGS><SERVERTIMEOUT>99999999999999999999999</SERVERTIMEOUT>"
                         "</IMAPOPSETTINGS></S>", 60, 0},
      {"dot separator", "<S><ACCOUNTS><ACCOUNTITEMS><AccountItem TYPE=\"TAccountItem\"><ACCOUNTINFO>"
                        "<FOLDERSEPARATOR>46</FOLDERSEPARATOR></ACCOUNTINFO></AccountItem></ACCOUNTITEMS>"
                        "</ACCOUNTS></S>", 5, '.'},
      {"unknown separator", "<S><ACCOUNTS><ACCOUNTITEMS><AccountItem TYPE=\"TAccountItem\"><ACCOUNTINFO>"
                            "<FOLDERSEPARATOR>0</FOLDERSEPARATOR></ACCOUNTINFO></AccountItem></ACCOUNTITEMS>"
                            "</ACCOUNTS></S>", 5, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TAppSettings s;
    ReadSettingsXml(s, QString::fromLatin1(row.xml));
    EXPECT_EQ(s.IMAPOpSettings.ServerTimeout, row.serverTimeout);
    // Only the separator rows create an account.
    if (s.Accounts.Count() > 0) {
      EXPECT_EQ(s.Accounts.GetAccount(0).FolderSeparator, row.separator);
      EXPECT_TRUE(s.Accounts.GetAccount(0).SavePassword);  // a new list item saves passwords
    }
  }
}

// Each broken text must raise ESettingsError with exactly this reason.
TEST(SettingsFile, BrokenTextsAreRefusedWithAReason) {
  struct Row {
    const char* name;
    const char* xml;
    const char* error;
  };
  // Each reason is compared in full, including the offset of the unterminated tag, 3, where
  // "<POSITIONS" starts after "<S>".
  const Row rows[] = {
      {"integer without text", "<S><POSITIONS><TOP></TOP></POSITIONS></S>", "'' is not a valid integer value"},
      {"integer not a number", "<S><POSITIONS><TOP>12px</TOP></POSITIONS></S>", "'12px' is not a valid integer value"},
      {"boolean not a name", "<S><POSITIONS><MAXIMIZED>maybe</MAXIMIZED></POSITIONS></S>",
       "'maybe' is not a valid boolean value"},
      {"unknown item class", "<S><ACCOUNTS><ACCOUNTITEMS><X TYPE=\"TFoo\"><A>1</A></X></ACCOUNTITEMS></ACCOUNTS></S>",
       "Error Handling class [TFoo]"},
      {"item of another list", "<S><ACCOUNTS><ACCOUNTITEMS><X TYPE=\"TSpamHandleItem\"><A>1</A></X>"
                               "</ACCOUNTITEMS></ACCOUNTS></S>", "Error Handling class [TSpamHandleItem]"},
      {"no element at all", "just text", "No settings element found"},
      {"unterminated tag", "<S><POSITIONS", "Unterminated tag at offset 3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // An accepted text yields nullopt and fails the comparison.
    EXPECT_EQ(ReadError(QString::fromLatin1(row.xml)), QString::fromLatin1(row.error));
  }
}

TEST(SettingsFile, UnreadableFileIsKeptAndLeavesDefaults) {
  TTempDir dir;
  const QString path = dir.File(QStringLiteral("quillbox.xml"));
  // TOP fails before ACCOUNTS is reached, so the account named in the file is never read.
  const QByteArray broken = "<AppSettings><POSITIONS><TOP>oops</TOP></POSITIONS>"
                            "<ACCOUNTS><ACCOUNTITEMS><AccountItem TYPE=\"TAccountItem\"><ACCOUNTINFO>"
                            "<NAME>precious</NAME></ACCOUNTINFO></AccountItem></ACCOUNTITEMS></ACCOUNTS></AppSettings>";
  TTempDir::Write(path, broken);

  TAppSettings s;
  const TSettingsLoad load = LoadSettings(s, path);
  EXPECT_FALSE(load.Ok);
  EXPECT_EQ(load.Error, QStringLiteral("'oops' is not a valid integer value"));
  // The unreadable file is copied beside the original with ".bad" appended.
  EXPECT_EQ(load.KeptAs, path + QStringLiteral(".bad"));
  EXPECT_EQ(TTempDir::Read(load.KeptAs), broken);
  // Nothing half-read: the defaults stand, not a mix.
  EXPECT_EQ(SettingsSnapshot(s), SettingsSnapshot(*std::make_unique<TAppSettings>()));
}

TEST(SettingsFile, LegacyEightBitFileIsReadAsWindows1252) {
  TTempDir dir;
  const QString path = dir.File(QStringLiteral("quillbox.xml"));
  // Raw 8-bit bytes that are not valid UTF-8 sit inside a value.
  TTempDir::Write(path, "<AppSettings><MISCSETTINGS><MBOXDIR>/home/Ren\xe9\x80</MBOXDIR></MISCSETTINGS></AppSettings>");
  TAppSettings s;
  ASSERT_TRUE(LoadSettings(s, path).Ok);
  EXPECT_EQ(s.MiscSettings.MboxDir, QStringLiteral("/home/René€"));
}

TEST(SettingsFile, SaveIsPrivateAndReplacesTheOldFileWhole) {
  TTempDir dir;
  const QString path = dir.File(QStringLiteral("quillbox.xml"));
  // A 100000-byte old file: any of it left after the shorter save would break the byte comparison.
  TTempDir::Write(path, QByteArray(100000, 'x'));
  TAppSettings s;
  ASSERT_TRUE(SaveSettings(s, path));
  EXPECT_EQ(TTempDir::Read(path), Golden("default-settings.xml"));
  // The saved file is readable and writable by its owner only.
  EXPECT_EQ(TTempDir::Mode(path), 0600);
  // No temporary or backup file is left beside it.
  EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files), QStringList{QStringLiteral("quillbox.xml")});

  QString error;
  // A path in a missing directory fails and fills the error text.
  EXPECT_FALSE(SaveSettings(s, dir.File(QStringLiteral("missing/dir/quillbox.xml")), &error));
  EXPECT_FALSE(error.isEmpty());
}

TEST(SettingsFile, MissingFileLeavesDefaults) {
  TTempDir dir;
  TAppSettings s;
  // A missing file is not an error and leaves the defaults.
  const TSettingsLoad load = LoadSettings(s, dir.File(QStringLiteral("none.xml")));
  EXPECT_TRUE(load.Ok);
  EXPECT_EQ(SettingsSnapshot(s).toUtf8(), Golden("default-settings.xml"));
}

TEST(SettingsFile, RestoreRebuildsListsAndKeepsTypedPasswords) {
  TAppSettings s;
  FillEverything(s);
  // Stored before the snapshot; after the restore it must still be found under the same name.
  s.Accounts.StoreTypedPassword(QStringLiteral("Wörk"), QStringLiteral("ABCD"));
  const QString snapshot = SettingsSnapshot(s);

  // An account removed, another changed, a position moved and a list cleared give the restore
  // something to rebuild in each kind.
  s.Accounts.RemoveAccount(QStringLiteral("Wörk"));
  s.Accounts.GetAccount(0).IMAPServer = QStringLiteral("changed");
  s.Positions.Top = 5;
  s.SavedSearches.SavedSearches.Clear();

  RestoreSettings(s, snapshot);
  EXPECT_EQ(SettingsSnapshot(s), snapshot);
  EXPECT_EQ(s.Accounts.FindTypedPassword(QStringLiteral("Wörk")), QStringLiteral("ABCD"));
}

namespace {

// A file as this program writes it, with two accounts.
QByteArray TwoAccountFile() {
  // Two accounts differing only in name, written by SettingsSnapshot, as the base that the damage
  // tests below alter.
  TAppSettings s;
  for (const char* name : {"First", "Second"}) {
    TAccountInfo account;
    account.Name = QString::fromLatin1(name);
    account.IMAPServer = QStringLiteral("imap.example.org");
    account.Port = 993;
    EXPECT_TRUE(s.Accounts.AddAccount(account));
  }
  return SettingsSnapshot(s).toUtf8();
}

// Deterministic bytes: each step multiplies and adds with unsigned wraparound and keeps bits 16 to
// 23; with seed 1 the first state is 1103527590, giving 198. An alphabet, when given, maps each
// value by remainder to one of its characters.
QByteArray RandomBytes(unsigned seed, int size, const QByteArray& alphabet = {}) {
  QByteArray bytes;
  unsigned state = seed;
  for (int i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    const unsigned value = (state >> 16) & 0xFF;
    bytes += alphabet.isEmpty() ? char(value) : alphabet[value % alphabet.size()];
  }
  return bytes;
}

// The byte order mark FF FE followed by the text's UTF-16 code units in memory order.
QByteArray Utf16(const QByteArray& utf8) {
  const QString text = QString::fromUtf8(utf8);
  return QByteArray("\xff\xfe", 2) +
         QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

}  // namespace

// Each row damages the two-account file in one way, and the reader must refuse it with the given
// reason.
TEST(SettingsFile, FilesThatDoNotReadWholeAreRefusedWithAReason) {
  const QByteArray whole = TwoAccountFile();
  // The second "<AccountItem": the search starts one past the first match.
  const qsizetype secondAccount = whole.indexOf("<AccountItem", whole.indexOf("<AccountItem") + 1);
  ASSERT_GT(secondAccount, 0);
  struct Row {
    const char* name;
    QByteArray bytes;
    const char* error;  // the start of the reason
  };
  // Replacing "<ACCOUNTITEMS" changes only the opening tag, giving a mismatch, while renaming
  // throughout keeps the tags paired and fails as an unknown element instead.
  const Row rows[] = {
      {"one byte of the list tag changed", QByteArray(whole).replace("<ACCOUNTITEMS", "<ACCOUNTITEMZ"),
       "Element <ACCOUNTITEMZ> closed by </ACCOUNTITEMS>"},
      {"one byte of a closing tag changed", QByteArray(whole).replace("</ACCOUNTINFO>", "</ACCOUNTINFP>"),
       "Element <ACCOUNTINFO> closed by </ACCOUNTINFP>"},
      {"list renamed throughout", QByteArray(whole).replace("ACCOUNTITEMS", "ACCOUNTITEMZ"),
       "Unknown element <ACCOUNTITEMZ> where <ACCOUNTITEMS> is expected"},
      {"list renamed, class kept", QByteArray(whole).replace("ACCOUNTITEMS", "ACCTS"),
       "Unknown element <ACCTS> where <ACCOUNTITEMS> is expected"},
      {"value tag renamed throughout", QByteArray(whole).replace("IMAPSERVER", "IMAPSERVEB"),
       "Unknown element <IMAPSERVEB> where <IMAPSERVER> is expected"},
      {"cut after the first account", whole.left(secondAccount), "The settings end before <ACCOUNTITEMS> is closed"},
      {"cut inside a value", whole.left(whole.indexOf("Second") + 3), "The settings end before <NAME> is closed"},
      {"cut after the last closing tag's name", whole.left(whole.lastIndexOf("</AppSettings>")),
       "The settings end before <AppSettings> is closed"},
      {"junk after the settings", whole + "garbage", "Text after the settings element"},
      {"a second document after the settings", whole + "<AppSettings></AppSettings>",
       "A second element <AppSettings> after the settings"},
      {"junk before the settings", "junk" + whole, "Text outside the settings element at offset 4"},
      {"random bytes", RandomBytes(1, 4000), nullptr},
      {"random bytes, seed 2", RandomBytes(2, 4000), nullptr},
      {"random markup characters", RandomBytes(3, 4000, "<>/ =\"AZaz\r\n"), nullptr},
      {"settings saved as UTF-16", Utf16(whole), "Text outside the settings element at offset 2"},
      {"not text at all", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "No settings element found"},
      {"empty tag", "<AppSettings><></AppSettings>", "Not an element name: <> at offset 13"},
      {"closing tag alone", "</AppSettings>", "Closing tag </AppSettings> without an element at offset 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row's bytes pass through DecodeSettingsBytes before the reader; rows with no expected
    // reason only need to be refused.
    const std::optional<QString> error = ReadError(DecodeSettingsBytes(row.bytes));
    ASSERT_TRUE(error) << "accepted";
    if (row.error) {
      // Reasons are matched by prefix only.
      EXPECT_TRUE(error->startsWith(QString::fromLatin1(row.error))) << error->toStdString();
    }
  }
}

TEST(SettingsFile, FilesOfOtherVersionsStillRead) {
  const QByteArray whole = TwoAccountFile();
  struct Row {
    const char* name;
    QByteArray bytes;
  };
  // Unknown sections and values are skipped, a missing value keeps its default, tag case is
  // ignored, and a byte order mark, declaration or comment before the root is accepted.
  const Row rows[] = {
      {"as written", whole},
      {"a section of a newer version",
       QByteArray(whole).replace("</AppSettings>", "<FILTERS TYPE=\"TFilters\">\r\n <RULE>x</RULE>\r\n</FILTERS>\r\n"
                                                   "</AppSettings>")},
      {"a value of a newer version",
       QByteArray(whole).replace("</SSL>\r\n", "</SSL>\r\n <USESTARTTLS>True</USESTARTTLS>\r\n")},
      {"an older version without a value", QByteArray(whole).replace(" <SMARTINBOX>False</SMARTINBOX>\r\n", "")},
      {"tags in another case", QByteArray(whole).replace("ACCOUNTINFO", "accountInfo").replace("NAME>", "name>")},
      {"byte order mark", "\xef\xbb\xbf" + whole},
      {"comment and declaration", "<?xml version=\"1.0\"?>\r\n<!-- saved by hand -->\r\n" + whole},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TAppSettings s;
    ReadSettingsXml(s, DecodeSettingsBytes(row.bytes));
    // Both accounts must be read in every variant.
    ASSERT_EQ(s.Accounts.Count(), 2);
    EXPECT_EQ(s.Accounts.GetAccount(1).Name.toLower(), QStringLiteral("second"));
  }
}

TEST(SettingsFile, DamagedFileIsKeptByteForByteAndLeavesDefaults) {
  const QByteArray whole = TwoAccountFile();
  const qsizetype secondAccount = whole.indexOf("<AccountItem", whole.indexOf("<AccountItem") + 1);
  // One of each damage kind: a mismatched tag, a cut, random bytes and UTF-16.
  const QByteArray damaged[] = {
      QByteArray(whole).replace("<ACCOUNTITEMS", "<ACCOUNTITEMZ"),
      whole.left(secondAccount),
      RandomBytes(7, 3000),
      Utf16(whole),
  };
  for (const QByteArray& bytes : damaged) {
    SCOPED_TRACE(bytes.left(60).toStdString());
    // A fresh directory per case, so each ".bad" copy is checked on its own.
    TTempDir dir;
    const QString path = dir.File(QStringLiteral("quillbox.xml"));
    TTempDir::Write(path, bytes);
    TAppSettings s;
    const TSettingsLoad load = LoadSettings(s, path);
    EXPECT_FALSE(load.Ok);
    EXPECT_FALSE(load.Error.isEmpty());
    EXPECT_EQ(load.KeptAs, path + QStringLiteral(".bad"));
    EXPECT_EQ(TTempDir::Read(load.KeptAs), bytes);
    // The kept copy gets the same owner-only mode as a saved file.
    EXPECT_EQ(TTempDir::Mode(load.KeptAs), 0600);
    EXPECT_EQ(TTempDir::Read(path), bytes);  // loading never writes the file itself
    EXPECT_EQ(s.Accounts.Count(), 0);        // nothing of a partial read
  }
}

TEST(SettingsFile, AccountsWithAPortOutOfRangeAreReported) {
  TTempDir dir;
  const QString path = dir.File(QStringLiteral("quillbox.xml"));
  QByteArray bytes = TwoAccountFile();
  // 16 is the length of "<PORT>993</PORT>", and indexOf finds the first match, so only the first
  // account's port becomes 99999.
  bytes.replace(bytes.indexOf("<PORT>993</PORT>"), 16, "<PORT>99999</PORT>");
  TTempDir::Write(path, bytes);
  TAppSettings s;
  const TSettingsLoad load = LoadSettings(s, path);
  // An out-of-range port does not fail the load; it becomes a warning that names the account.
  EXPECT_TRUE(load.Ok);
  EXPECT_EQ(load.Warnings, QStringList{QStringLiteral("The port 99999 of account First is not between 1 and 65535")});
  ASSERT_EQ(s.Accounts.Count(), 2);  // kept as written, for the user to correct
  EXPECT_EQ(s.Accounts.GetAccount(0).Port, 99999);
}
