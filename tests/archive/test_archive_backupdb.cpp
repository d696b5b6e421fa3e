// The backup index: its schema in new and existing files, values that reach SQLite
// only as bound parameters, the sets of saved UIDs and Message-IDs that backup and
// restore ask for, paths made from hostile names, the old-format check, and moving the
// backup root (same file system, across file systems, and every way it can fail).
//
// Database contents are read back with a separate plain SQLite connection, so that
// what the tests see is what is in the file, not what the class believes.

#include "archive/BackupDB.h"
#include "archive/BackupPaths.h"
#include "archive/DirectoryMove.h"

#include "logging/AppLogging.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace {

// The tests' literals hold non-ASCII text, so they are read as UTF-8.
QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

// Rows of a query on the file, columns joined by "|", NULL shown as "<null>".
QStringList Rows(const QString& dbPath, const char* sql) {
  QStringList rows;
  sqlite3* db = nullptr;
  // Read-only and separate from TBackupDB, so a test sees what is really in the file. On a failed
  // open the failure is recorded and an empty list returned. sqlite3_close still runs, because
  // SQLite can hand back a handle even when opening fails.
  if (sqlite3_open_v2(QFile::encodeName(dbPath).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << dbPath.toStdString();
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db);
  } else {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      QStringList columns;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        // sqlite3_column_text gives null for SQL NULL, which is shown as "<null>". The byte count
        // is passed on, so a value is not cut at an embedded NUL.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        columns.append(text ? QString::fromUtf8(text, sqlite3_column_bytes(stmt, i)) : QStringLiteral("<null>"));
      }
      rows.append(columns.join(QLatin1Char('|')));
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// Writes through its own SQLite connection, creating the file if it is absent. It lays out files
// in an earlier format, or rows that no TBackupDB call would write. A failed ASSERT here returns
// only from this helper.
void RawExec(const QString& dbPath, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(dbPath).constData(), &db), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

QString DbFile(const QString& root) { return root + QStringLiteral("/backup.db"); }

// Records a failed open and returns null, so the caller's ASSERT_TRUE(db) stops the test. On
// success the owned database is moved out of the result.
std::unique_ptr<TBackupDB> OpenOrFail(const QString& root) {
  auto opened = TBackupDB::Open(root);
  EXPECT_TRUE(opened.Ok()) << opened.Error.toStdString();
  return opened.Ok() ? std::move(*opened.Value) : nullptr;
}

std::int64_t Folder(TBackupDB& db, const QString& account, const QString& remote, const QString& relative,
                    quint32 uidValidity = 1) {
  // The lookup returns an existing folder's id when one matches; otherwise it adds a row. A
  // failure is recorded and gives -1.
  const auto id = db.GetOrAddFolder(account, remote, uidValidity, relative);
  EXPECT_TRUE(id.Ok()) << id.Error.toStdString();
  return id.Ok() ? *id : -1;
}

void Add(TBackupDB& db, std::int64_t folder, quint32 uid, const QByteArray& messageId, const QString& file) {
  const auto added = db.AddMessage(folder, uid, messageId, file);
  // Insists on Added, so a duplicate fails the test. Tests that expect AlreadyStored call
  // AddMessage directly.
  ASSERT_TRUE(added.Ok()) << added.Error.toStdString();
  EXPECT_EQ(*added, TAddOutcome::Added);
}

void MakeFile(const QString& path, const QByteArray& data = "x") {
  // Creates the missing parent directories first.
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
  TTempDir::Write(path, data);
}

// Every file below `dir` with its content, for comparing trees before and after.
QStringList Snapshot(const QString& dir) {
  QStringList files;
  const QDir base(dir);
  // Walks depth-first in name order. Directories end in "/". Links and anything that is not a
  // regular file become "=special" without being opened; opening a named pipe would block. Other
  // files are listed with the SHA-1 of their bytes, and backup.db is left out entirely, so the
  // comparison covers only the messages and the other files.
  std::function<void(const QString&)> walk = [&](const QString& path) {
    for (const QFileInfo& entry :
         QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name)) {
      // A link to a directory is not descended into, so a link leading out cannot pull outside
      // files into the snapshot.
      if (entry.isDir() && !entry.isSymLink()) {
        files.append(base.relativeFilePath(entry.filePath()) + QLatin1Char('/'));
        walk(entry.filePath());
      } else if (!entry.isFile() || entry.isSymLink()) {
        files.append(base.relativeFilePath(entry.filePath()) + QStringLiteral("=special"));  // never opened
      } else if (entry.fileName() != QStringLiteral("backup.db")) {
        files.append(base.relativeFilePath(entry.filePath()) + QLatin1Char('=') +
                     QString::fromLatin1(
                         QCryptographicHash::hash(TTempDir::Read(entry.filePath()), QCryptographicHash::Sha1).toHex()));
      }
    }
  };
  walk(dir);
  return files;
}

// Catches what the "dev" category writes, at every level.
class TLogCapture {
 public:
  // mDir is declared before mLogging, so the directory exists by the time the logger is built in
  // it. Swapping the two members would hand the logger a path that does not exist yet.
  TLogCapture() : mLogging(mDir.Path(), Config()) {}
  std::string Text() {
    // Buffered lines reach the file only after a flush. Without it the tail of the log could be
    // missing.
    TAppLogging::FlushLog();
    return TTempDir::Read(mLogging.LogFilePath()).toStdString();
  }

 private:
  static TLogConfig Config() {
    TLogConfig config;
    config.AppLog = 5;
    return config;
  }
  TTempDir mDir;
  TAppLogging mLogging;
};

}  // namespace

// ---------------------------------------------------------------- schema

TEST(BackupDBSchema, NewDirectoryGetsTheOriginalTablesAPrivateDirectoryAndFile) {
  TTempDir dir;
  const QString root = dir.File(QStringLiteral("data/backup"));
  // Neither "data" nor "backup" exists yet; Open has to create both.
  auto db = OpenOrFail(root);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->BackupRoot(), root);
  EXPECT_EQ(TTempDir::Mode(root), 0700);
  EXPECT_EQ(TTempDir::Mode(DbFile(root)), 0600);

  // SQLite keeps each table's CREATE statement (without the ";") in its catalogue.
  EXPECT_THAT(Rows(DbFile(root), "SELECT name, sql FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                                 "ORDER BY name;"),
              ElementsAre(Text("backup_folder|CREATE TABLE backup_folder(folderId INTEGER PRIMARY KEY AUTOINCREMENT,"
                               "accountName TEXT NOT NULL,remoteFolder TEXT NOT NULL, uidValidity INTEGER,"
                               "relativeFolderPath TEXT NOT NULL,lastBackedUp TEXT)"),
                          Text("message|CREATE TABLE message (folderId INTEGER NOT NULL,uid INTEGER NOT NULL,"
                               "messageID TEXT, filename TEXT NOT NULL)"),
                          Text("version|CREATE TABLE version(version INTEGER NOT NULL)")));
  // Exactly one version row, holding 1.
  EXPECT_THAT(Rows(DbFile(root), "SELECT version FROM version;"), ElementsAre(Text("1")));
}

TEST(BackupDBSchema, ReopeningKeepsRowsAndAddsNoSecondVersionRow) {
  TTempDir dir;
  const QString root = dir.File(QStringLiteral("backup"));
  {
    auto db = OpenOrFail(root);
    ASSERT_TRUE(db);
    const auto folder = Folder(*db, Text("Work"), Text("INBOX"), Text("INBOX"), 77);
    Add(*db, folder, 5, "<a@x>", Text("a.eml"));
    ASSERT_TRUE(db->SetLastBackedUp(folder, QDateTime(QDate(2024, 1, 2), QTime(3, 4))));
  }
  auto db = OpenOrFail(root);
  ASSERT_TRUE(db);
  EXPECT_THAT(Rows(DbFile(root), "SELECT version FROM version;"), ElementsAre(Text("1")));
  EXPECT_THAT(Rows(DbFile(root), "SELECT * FROM backup_folder;"),
              ElementsAre(Text("1|Work|INBOX|77|INBOX|2024-01-02 03:04")));
  EXPECT_THAT(Rows(DbFile(root), "SELECT * FROM message;"), ElementsAre(Text("1|5|<a@x>|a.eml")));
  // Folder id 1 is the first id AUTOINCREMENT hands out.
  EXPECT_EQ(*db->GetMaxUid(1), std::optional<quint32>(5));
}

TEST(BackupDBSchema, LookupIndexesAreAddedToAnExistingFileWithoutTouchingItsTables) {
  TTempDir dir;
  const QString root = dir.File(QStringLiteral("backup"));
  ASSERT_TRUE(QDir().mkpath(root));
  // A file as earlier versions wrote it: the three tables, no index, a repeated row.
  RawExec(DbFile(root),
          "CREATE TABLE backup_folder(folderId INTEGER PRIMARY KEY AUTOINCREMENT,accountName TEXT NOT NULL,"
          "remoteFolder TEXT NOT NULL, uidValidity INTEGER,relativeFolderPath TEXT NOT NULL,lastBackedUp TEXT);"
          "CREATE TABLE message (folderId INTEGER NOT NULL,uid INTEGER NOT NULL,messageID TEXT, filename TEXT NOT NULL);"
          "CREATE TABLE version(version INTEGER NOT NULL);INSERT INTO version VALUES (1);"
          "INSERT INTO backup_folder VALUES(1,'Home','INBOX',5,'INBOX',NULL);"
          "INSERT INTO message VALUES(1,3,'<m@x>','m.eml');INSERT INTO message VALUES(1,3,'<m@x>','m.eml');");
  const QStringList tablesBefore = Rows(DbFile(root), "SELECT sql FROM sqlite_master WHERE type='table' ORDER BY name;");

  auto db = OpenOrFail(root);
  ASSERT_TRUE(db);
  // Open adds exactly the three lookup indexes and leaves each CREATE TABLE text as it was.
  EXPECT_THAT(Rows(DbFile(root), "SELECT name, sql FROM sqlite_master WHERE type='index' ORDER BY name;"),
              UnorderedElementsAre(
                  Text("message_filename|CREATE INDEX message_filename ON message(filename)"),
                  Text("message_folder_messageid|CREATE INDEX message_folder_messageid ON message(folderId, messageID)"),
                  Text("message_folder_uid|CREATE INDEX message_folder_uid ON message(folderId, uid)")));
  EXPECT_EQ(Rows(DbFile(root), "SELECT sql FROM sqlite_master WHERE type='table' ORDER BY name;"), tablesBefore);
  // Both duplicate rows survive, while the UID set reports 3 only once.
  EXPECT_EQ(Rows(DbFile(root), "SELECT COUNT(*) FROM message;"), QStringList{Text("2")});
  EXPECT_THAT(*db->GetFolderUids(1), ElementsAre(3u));
  // The query planner really uses them.
  EXPECT_THAT(Rows(DbFile(root), "EXPLAIN QUERY PLAN SELECT 1 FROM message WHERE folderId=1 AND uid=3;")
                  .join(Text(";"))
                  .toStdString(),
              HasSubstr("message_folder_uid"));
}

TEST(BackupDBSchema, FilesThatAreNotABackupIndexAreRefusedWithSQLitesReason) {
  struct Row {
    const char* name;
    const char* setup;  // statements run on the file first; nullptr: the file holds text
    const char* reason;
  };
  const Row rows[] = {
      {"not a database", nullptr, "file is not a database"},
      {"message table without its columns", "CREATE TABLE message(x);", "no such column"},
      {"newer format", "CREATE TABLE version(version INTEGER NOT NULL);INSERT INTO version VALUES (2);", "newer version"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TTempDir dir;
    const QString root = dir.File(QStringLiteral("backup"));
    ASSERT_TRUE(QDir().mkpath(root));
    if (row.setup) RawExec(DbFile(root), row.setup);
    else TTempDir::Write(DbFile(root), QByteArray(4096, 'z'));
    const auto opened = TBackupDB::Open(root);
    EXPECT_FALSE(opened.Ok());
    EXPECT_THAT(opened.Error.toStdString(), HasSubstr(row.reason));
  }
}

TEST(BackupDBSchema, ALinkInPlaceOfTheDatabaseIsNotFollowed) {
  TTempDir dir;
  const QString root = dir.File(QStringLiteral("backup"));
  ASSERT_TRUE(QDir().mkpath(root));
  const QString elsewhere = dir.File(QStringLiteral("elsewhere.db"));
  // The link points at a file that does not exist. Open must fail, and must not create the target
  // through the link.
  ASSERT_TRUE(QFile::link(elsewhere, DbFile(root)));
  EXPECT_FALSE(TBackupDB::Open(root).Ok());
  EXPECT_FALSE(QFileInfo::exists(elsewhere));
}

// ---------------------------------------------------------------- bound values

TEST(BackupDBValues, HostileTextIsStoredAndFoundLikeAnyOther) {
  TTempDir dir;
  const QString root = dir.File(QStringLiteral("backup"));
  auto db = OpenOrFail(root);
  ASSERT_TRUE(db);
  // Quotes, SQL fragments, parameter markers, format specifiers, non-ASCII text and a backslash.
  // Each goes in only as a bound value, so none of them can change a statement.
  const QString hostile[] = {
      Text("O'Brien"),
      Text("'); DROP TABLE message; --"),
      Text("\"); DROP TABLE backup_folder; --"),
      Text("x\" OR \"1\"=\"1"),
      Text("x' OR '1'='1"),
      Text("%s %n ?1 :name @p $v"),
      Text("Ünïcødé ✉ 受信箱"),
      Text("back\\slash"),
  };
  for (const QString& text : hostile) {
    SCOPED_TRACE(text.toStdString());
    // The appended "\Sub" adds a second directory level, because the backslash separates levels.
    const QString relative = text + Text("\\Sub");
    const auto folder = Folder(*db, text, text, relative);
    // Same account and relative path with another remote name give the same id. A folder is found
    // by account and relative path, and the remote name plays no part in the lookup.
    EXPECT_EQ(Folder(*db, text, Text("other"), relative), folder);  // found again, not added
    // Header bytes that are not UTF-8 come back byte for byte.
    const QByteArray messageId = "<" + text.toUtf8() + "\xff\xfe\x80'\"@x>";
    Add(*db, folder, 42, messageId, Text("m.eml"));
    // Message-IDs are looked up by account and remote name; file paths and UIDs by account and
    // relative path.
    EXPECT_THAT(*db->GetBackedUpMessageIds(text, text), ElementsAre(messageId));
    EXPECT_EQ(*db->GetFilePathByMessageId(text, relative, messageId), *db->FolderDirectory(text, relative) + Text("/m.eml"));
    EXPECT_THAT(*db->GetBackedUpUids(text, relative), ElementsAre(42u));
    ASSERT_EQ(db->GetBackedUpFolders(text)->size(), 1u);
    EXPECT_EQ(db->GetBackedUpFolders(text)->at(0).RemoteFolder, text);
    EXPECT_EQ(db->GetBackedUpFolders(text)->at(0).RelativeFolderPath, relative);
  }
  // One account per hostile text: 8 in all.
  EXPECT_EQ(db->GetBackedUpAccounts()->size(), static_cast<qsizetype>(std::size(hostile)));
  EXPECT_EQ(Rows(DbFile(root), "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN "
                               "('backup_folder','message','version');"),
            QStringList{Text("3")});
  // Every table is still there, and there is one message row per text.
  EXPECT_EQ(Rows(DbFile(root), "SELECT COUNT(*) FROM message;"), QStringList{Text("8")});
}

TEST(BackupDBValues, LastBackedUpIsBoundAndWrittenAsLocalMinutes) {
  TTempDir dir;
  auto db = OpenOrFail(dir.File(QStringLiteral("backup")));
  ASSERT_TRUE(db);
  const auto folder = Folder(*db, Text("A\"ccount'"), Text("INBOX"), Text("INBOX"));
  // Before any backup the value is an empty string.
  EXPECT_EQ(*db->GetLastBackedUp(folder), QString());
  ASSERT_TRUE(db->SetLastBackedUp(folder, QDateTime(QDate(2024, 3, 5), QTime(7, 9, 59))));
  // Seconds are dropped: 07:09:59 is written as "07:09".
  EXPECT_EQ(*db->GetLastBackedUp(folder), Text("2024-03-05 07:09"));
  EXPECT_EQ(db->GetBackedUpFolders(Text("A\"ccount'"))->at(0).LastBackedUp, Text("2024-03-05 07:09"));
  // An id no folder has fails for both writing and reading.
  EXPECT_FALSE(db->SetLastBackedUp(folder + 100).Ok());
  EXPECT_FALSE(db->GetLastBackedUp(folder + 100).Ok());
}

// ---------------------------------------------------------------- UIDs

TEST(BackupDBUids, AUidOfTheFolderIsRecordedOnce) {
  TTempDir dir;
  const QString root = dir.File(QStringLiteral("backup"));
  auto db = OpenOrFail(root);
  ASSERT_TRUE(db);
  const auto inbox = Folder(*db, Text("Work"), Text("INBOX"), Text("INBOX"));
  const auto sent = Folder(*db, Text("Work"), Text("Sent"), Text("Sent"));
  Add(*db, inbox, 7, "<a@x>", Text("a.eml"));
  // Same folder and UID with a different Message-ID and file: nothing is written. The first row,
  // with a.eml, stays.
  const auto again = db->AddMessage(inbox, 7, "<other@x>", Text("b.eml"));
  ASSERT_TRUE(again.Ok());
  EXPECT_EQ(*again, TAddOutcome::AlreadyStored);
  Add(*db, sent, 7, "<a@x>", Text("a.eml"));  // another folder may hold the same UID
  EXPECT_THAT(Rows(DbFile(root), "SELECT folderId, uid, filename FROM message ORDER BY rowid;"),
              ElementsAre(Text("1|7|a.eml"), Text("2|7|a.eml")));
}

TEST(BackupDBUids, TheSavedSetAndWhatTheServerHasBeyondIt) {
  TTempDir dir;
  auto db = OpenOrFail(dir.File(QStringLiteral("backup")));
  ASSERT_TRUE(db);
  const auto folder = Folder(*db, Text("Work"), Text("INBOX"), Text("INBOX"));
  EXPECT_EQ(*db->GetMaxUid(folder), std::nullopt);
  EXPECT_THAT(*db->GetFolderUids(folder), IsEmpty());
  // 4294967295 is the largest quint32, and it must come back unchanged.
  for (quint32 uid : {5u, 17u, 9u, 4294967295u}) Add(*db, folder, uid, "", QStringLiteral("m%1.eml").arg(uid));
  EXPECT_EQ(*db->GetMaxUid(folder), std::optional<quint32>(4294967295u));
  // Sorted ascending, whatever the order of inserting.
  EXPECT_THAT(*db->GetFolderUids(folder), ElementsAre(5u, 9u, 17u, 4294967295u));
  EXPECT_THAT(*db->GetBackedUpUids(Text("Work"), Text("INBOX")), ElementsAre(5u, 9u, 17u, 4294967295u));
  // Account and folder names are compared exactly, so case counts.
  EXPECT_THAT(*db->GetBackedUpUids(Text("Work"), Text("inbox")), IsEmpty());  // exact comparison
  EXPECT_THAT(*db->GetBackedUpUids(Text("Nobody"), Text("INBOX")), IsEmpty());

  // A set difference: 3 and 10 lie below the highest saved UID and still have to be saved.
  struct Row {
    std::vector<quint32> server, saved, missing;
  };
  const Row rows[] = {
      {{3, 5, 9, 10, 17, 20}, {5, 9, 17}, {3, 10, 20}},
      {{20, 3, 10}, {17, 9, 5}, {20, 3, 10}},  // server order kept; saved set in any order
      {{5, 9}, {5, 9, 17}, {}},
      {{}, {5}, {}},
      {{1, 2}, {}, {1, 2}},
  };
  // The result holds the server UIDs that are absent from the saved set, in server order. Row one:
  // {3,5,9,10,17,20} minus {5,9,17} gives {3,10,20}.
  for (const Row& row : rows) EXPECT_EQ(TBackupDB::UidsNotSaved(row.server, row.saved), row.missing);
}

TEST(BackupDBUids, ABatchIsRecordedInOneTransactionOrNotAtAll) {
  TTempDir dir;
  const QString root = dir.File(QStringLiteral("backup"));
  auto db = OpenOrFail(root);
  ASSERT_TRUE(db);
  const auto folder = Folder(*db, Text("Work"), Text("INBOX"), Text("INBOX"));
  Add(*db, folder, 2, "<two@x>", Text("two.eml"));

  std::vector<TSavedMessage> batch;
  for (quint32 uid = 1; uid <= 2000; ++uid) {
    // 2000 new entries plus a repeat of 1999. UID 2 is already stored, so 2001 entries add 1999
    // rows, leaving 2000 rows with 2000 distinct UIDs.
    batch.push_back({uid, QStringLiteral("<%1@x>").arg(uid).toUtf8(), QStringLiteral("%1.eml").arg(uid)});
  }
  batch.push_back({1999, "<again@x>", Text("again.eml")});  // twice in the list
  const auto added = db->AddMessages(folder, batch);
  ASSERT_TRUE(added.Ok()) << added.Error.toStdString();
  EXPECT_EQ(*added, 1999);  // UID 2 was there, 1999 came twice
  EXPECT_EQ(Rows(DbFile(root), "SELECT COUNT(*), COUNT(DISTINCT uid) FROM message;"), QStringList{Text("2000|2000")});

  struct Row {
    const char* name;
    TSavedMessage bad;
  };
  const Row failures[] = {
      {"file name leaving the folder", {3002, "<c@x>", Text("../evil.eml")}},
      {"file name with a separator", {3002, "<c@x>", Text("a/b.eml")}},
      {"empty file name", {3002, "<c@x>", QString()}},
      {"UID 0", {0, "<c@x>", Text("c.eml")}},
      {"NUL in the Message-ID", {3002, QByteArray("<c\0@x>", 6), Text("c.eml")}},
  };
  for (const Row& row : failures) {
    SCOPED_TRACE(row.name);
    // The bad entry is third of four. The error names its position, and the highest UID stays
    // 2000, so entries one and two were rolled back as well.
    const std::vector<TSavedMessage> broken{{3000, "<a@x>", Text("a.eml")}, {3001, "<b@x>", Text("b.eml")}, row.bad,
                                            {3003, "<d@x>", Text("d.eml")}};
    const auto result = db->AddMessages(folder, broken);
    EXPECT_FALSE(result.Ok());
    EXPECT_THAT(result.Error.toStdString(), HasSubstr("Message 3 of 4"));
    EXPECT_EQ(*db->GetMaxUid(folder), std::optional<quint32>(2000));
  }
  // An unknown folder fails the whole batch.
  EXPECT_FALSE(db->AddMessages(folder + 10, {{1, "", Text("a.eml")}}).Ok());  // no such folder
  EXPECT_EQ(Rows(DbFile(root), "SELECT COUNT(*) FROM message;"), QStringList{Text("2000")});
  // The failed batches left no transaction open behind them.
  Add(*db, folder, 5000, "<e@x>", Text("e.eml"));
  EXPECT_EQ(Rows(DbFile(root), "SELECT COUNT(*) FROM message;"), QStringList{Text("2001")});
}

TEST(BackupDBUids, ThreadsRecordingAtOnceLoseNothing) {
  TTempDir dir;
  const QString root = dir.File(QStringLiteral("backup"));
  auto db = OpenOrFail(root);
  ASSERT_TRUE(db);
  const auto a = Folder(*db, Text("Work"), Text("A"), Text("A"));
  const auto b = Folder(*db, Text("Work"), Text("B"), Text("B"));
  // Two threads share one TBackupDB. Folder a gets the same UIDs both singly and in batches, so
  // their results are ignored: either side may find a UID already stored. Only the counts in the
  // file decide.
  std::thread singles([&] {
    for (quint32 uid = 1; uid <= 300; ++uid) (void)db->AddMessage(a, uid, "", QStringLiteral("%1.eml").arg(uid));
  });
  std::thread batches([&] {
    for (quint32 start = 1; start <= 300; start += 30) {
      std::vector<TSavedMessage> batch;
      for (quint32 uid = start; uid < start + 30; ++uid) batch.push_back({uid, "", QStringLiteral("%1.eml").arg(uid)});
      (void)db->AddMessages(b, batch);
      (void)db->AddMessages(a, batch);  // races the singles for the same UIDs
    }
  });
  singles.join();
  batches.join();
  // Per folder, 300 rows and 300 distinct UIDs: nothing lost and nothing stored twice.
  EXPECT_EQ(Rows(DbFile(root), "SELECT folderId, COUNT(*), COUNT(DISTINCT uid) FROM message GROUP BY folderId;"),
            (QStringList{Text("1|300|300"), Text("2|300|300")}));
}

TEST(BackupDBUids, UidValidityIsRecordedInTheFolderRow) {
  TTempDir dir;
  const QString root = dir.File(QStringLiteral("backup"));
  auto db = OpenOrFail(root);
  ASSERT_TRUE(db);
  const auto folder = Folder(*db, Text("Work"), Text("INBOX"), Text("INBOX"), 12345);
  // Asking again with another UIDVALIDITY returns the same id and keeps 12345. Only SetUidValidity
  // changes the stored value.
  EXPECT_EQ(Folder(*db, Text("Work"), Text("INBOX"), Text("INBOX"), 999), folder);  // a new value is not taken here
  EXPECT_EQ(*db->GetUidValidity(folder), std::optional<quint32>(12345));
  ASSERT_TRUE(db->SetUidValidity(folder, 4294967295u));
  EXPECT_EQ(*db->GetUidValidity(folder), std::optional<quint32>(4294967295u));
  EXPECT_THAT(Rows(DbFile(root), "SELECT uidValidity FROM backup_folder;"), ElementsAre(Text("4294967295")));

  // A stored 0 reads back as no value, and setting 0 is refused.
  const auto unknown = Folder(*db, Text("Work"), Text("Old"), Text("Old"), 0);
  EXPECT_EQ(*db->GetUidValidity(unknown), std::nullopt);
  EXPECT_FALSE(db->SetUidValidity(unknown, 0).Ok());
  EXPECT_FALSE(db->SetUidValidity(unknown + 10, 5).Ok());
  EXPECT_FALSE(db->GetUidValidity(unknown + 10).Ok());
  // No table beyond the original three was needed for it.
  EXPECT_EQ(Rows(DbFile(root), "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%';"),
            QStringList{Text("3")});
}

// ---------------------------------------------------------------- restore lookups

TEST(BackupDBRestore, MessageIdLookups) {
  TTempDir dir;
  const QString root = dir.File(QStringLiteral("backup"));
  auto db = OpenOrFail(root);
  ASSERT_TRUE(db);
  // Remote name "INBOX/Sub", relative path "INBOX\Sub". The relative path gives the directory
  // root/Work/INBOX/Sub.
  const auto folder = Folder(*db, Text("Work"), Text("INBOX/Sub"), Text("INBOX\\Sub"));
  Add(*db, folder, 1, "<ABC@Example.COM>", Text("abc.eml"));
  Add(*db, folder, 2, "", Text("none.eml"));
  Add(*db, folder, 3, "<def@example.com>", Text("def.eml"));
  const QString folderDir = root + Text("/Work/INBOX/Sub");
  EXPECT_EQ(*db->FolderDirectory(Text("Work"), Text("INBOX\\Sub")), folderDir);

  // Looked up by remote name. The message without a Message-ID is left out.
  EXPECT_THAT(*db->GetBackedUpMessageIds(Text("Work"), Text("INBOX/Sub")),
              ElementsAre(QByteArray("<ABC@Example.COM>"), QByteArray("<def@example.com>")));
  EXPECT_THAT(*db->GetBackedUpMessageIds(Text("Work"), Text("INBOX\\Sub")), IsEmpty());  // by remote name

  struct Row {
    const char* id;
    const char* file;  // "" for none
  };
  const Row rows[] = {
      {"<ABC@Example.COM>", "abc.eml"},
      {"<abc@example.com>", "abc.eml"},  // letter case does not tell messages apart
      {"<DEF@EXAMPLE.COM>", "def.eml"},
      {"<zzz@example.com>", ""},
      {"", ""},  // the message without Message-ID is never found by one
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    // Found without regard to letter case, by account and relative path. A miss is an empty path,
    // not an error.
    const auto path = db->GetFilePathByMessageId(Text("Work"), Text("INBOX\\Sub"), row.id);
    ASSERT_TRUE(path.Ok()) << path.Error.toStdString();
    EXPECT_EQ(*path, *row.file ? folderDir + QLatin1Char('/') + Text(row.file) : QString());
  }
  EXPECT_EQ(*db->GetFilePathByMessageId(Text("Other"), Text("INBOX\\Sub"), "<def@example.com>"), QString());
  EXPECT_EQ(*db->GetFilePathByUid(Text("Work"), Text("INBOX\\Sub"), 3), folderDir + Text("/def.eml"));
  EXPECT_EQ(*db->GetFilePathByUid(Text("Work"), Text("INBOX\\Sub"), 4), QString());

  // Keeps the IDs of the first list that the second lacks. Case is ignored, the space and CR
  // around the second ID are trimmed before comparing, and the empty ID is dropped, so only
  // "<new@x>" remains.
  EXPECT_EQ(TBackupDB::MessageIdsNotOnServer({"<ABC@Example.COM>", "", "<def@example.com>", "<new@x>"},
                                             {"<abc@EXAMPLE.com>", " <DEF@example.com>\r"}),
            QByteArrayList{"<new@x>"});
}

TEST(BackupDBRestore, ANewUidIsGivenOnlyToTheRestoredFoldersRow) {
  TTempDir dir;
  const QString root = dir.File(QStringLiteral("backup"));
  auto db = OpenOrFail(root);
  ASSERT_TRUE(db);
  const auto inbox = Folder(*db, Text("Work"), Text("INBOX"), Text("INBOX"));
  const auto sent = Folder(*db, Text("Work"), Text("Sent"), Text("Sent"));
  Add(*db, inbox, 4, "<a@x>", Text("same.eml"));
  Add(*db, inbox, 6, "<b@x>", Text("other.eml"));
  Add(*db, sent, 4, "<a@x>", Text("same.eml"));
  // Both folders hold same.eml, yet only the INBOX row of Work gets UID 90. One row changes, and
  // 90 now sorts after 6.
  EXPECT_EQ(*db->SetUidByFilename(Text("Work"), Text("INBOX"), 90, Text("same.eml")), 1);
  EXPECT_THAT(*db->GetFolderUids(inbox), ElementsAre(6u, 90u));
  EXPECT_THAT(*db->GetFolderUids(sent), ElementsAre(4u));
  // The UID belongs to another message of the folder: refused, nothing changes.
  EXPECT_FALSE(db->SetUidByFilename(Text("Work"), Text("INBOX"), 6, Text("same.eml")).Ok());
  EXPECT_THAT(*db->GetFolderUids(inbox), ElementsAre(6u, 90u));
}

TEST(BackupDBRestore, AccountsAndFoldersOfTheBackup) {
  TTempDir dir;
  auto db = OpenOrFail(dir.File(QStringLiteral("backup")));
  ASSERT_TRUE(db);
  Folder(*db, Text("Work"), Text("INBOX"), Text("INBOX"));
  Folder(*db, Text("Home"), Text("INBOX.Sent"), Text("INBOX\\Sent"));
  Folder(*db, Text("Work"), Text("Archive"), Text("Archive"));
  // Accounts come in the order their first folder was added: Work before Home, not alphabetically.
  EXPECT_THAT(*db->GetBackedUpAccounts(), ElementsAre(Text("Work"), Text("Home")));
  const auto folders = db->GetBackedUpFolders(Text("Work"));
  ASSERT_EQ(folders->size(), 2u);
  EXPECT_EQ(folders->at(1).RemoteFolder, Text("Archive"));
  // DestFolder is the relative path, and LastBackedUp is empty because it was never set.
  EXPECT_EQ(folders->at(1).DestFolder, Text("Archive"));
  EXPECT_EQ(folders->at(1).LastBackedUp, QString());
}

// ---------------------------------------------------------------- paths

TEST(BackupPaths, HostileNamesBecomeOnePlainComponent) {
  struct Row {
    const char* name;
    const char* component;
  };
  // Path separators, control characters, the right-to-left override and the line separator each
  // become "_". A leading dot becomes "_" too, and empty becomes "_". For example "../../etc"
  // gives "_._.._etc": each slash and the first dot are replaced.
  const Row rows[] = {
      {"INBOX", "INBOX"},
      {"Ünïcødé ✉", "Ünïcødé ✉"},
      {"..", "_."},
      {".", "_"},
      {"", "_"},
      {".hidden", "_hidden"},
      {"a/b", "a_b"},
      {"a\\b", "a_b"},
      {"../../etc", "_._.._etc"},
      {"a\tb\nc\x01" "d\x7f", "a_b_c_d_"},
      {"\u202egnp.exe", "_gnp.exe"},  // a right-to-left override
      {"a\u2028b", "a_b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const QString component = BackupPaths::SafePathComponent(Text(row.name));
    EXPECT_EQ(component, Text(row.component));
    EXPECT_TRUE(BackupPaths::IsSafePathComponent(component));
    // Already-safe output passes through unchanged, so applying the function twice is harmless.
    EXPECT_EQ(BackupPaths::SafePathComponent(component), component);
  }
  EXPECT_FALSE(BackupPaths::IsSafePathComponent(Text("..")));
  EXPECT_FALSE(BackupPaths::IsSafePathComponent(QString()));

  // Long names are cut to what a file system takes, and stay apart.
  const QString longA = QString(300, QChar(0x00e9));
  const QString longB = longA + QLatin1Char('x');
  const QString a = BackupPaths::SafePathComponent(longA);
  EXPECT_LE(a.toUtf8().size(), BackupPaths::kMaxComponentBytes);
  EXPECT_NE(a, BackupPaths::SafePathComponent(longB));
  EXPECT_EQ(BackupPaths::SafePathComponent(a), a);

  // Splits on both separators and makes each level safe, so every ".." becomes "_.".
  EXPECT_EQ(BackupPaths::RelativePathLevels(Text("INBOX\\..\\..\\x/y")),
            (QStringList{Text("INBOX"), Text("_."), Text("_."), Text("x"), Text("y")}));
}

TEST(BackupPaths, APathStaysInsideItsRoot) {
  TTempDir dir;
  const QString root = dir.File(QStringLiteral("backup"));
  ASSERT_TRUE(QDir().mkpath(root + Text("/acc")));
  ASSERT_TRUE(QDir().mkpath(dir.File(QStringLiteral("outside"))));
  ASSERT_TRUE(QFile::link(dir.File(QStringLiteral("outside")), root + Text("/link")));
  struct Row {
    QString path;
    bool inside;
  };
  // The path need not exist. ".." steps are resolved, and a link is followed to where it leads. A
  // sibling sharing the root's prefix counts as outside, and so does a relative path.
  const Row rows[] = {
      {root, true},
      {root + Text("/acc/INBOX/m.eml"), true},  // need not exist yet
      {root + Text("/acc/../acc/x"), true},
      {root + Text("/../outside/x"), false},
      {root + Text("/acc/../../x"), false},
      {root + Text("-old/x"), false},  // a sibling that shares the prefix
      {root + Text("/link/x"), false},  // a link that leads out
      {Text("relative/x"), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path.toStdString());
    EXPECT_EQ(BackupPaths::IsPathInside(root, row.path), row.inside);
  }
}

TEST(BackupPaths, TheIndexNeitherTakesNorHandsOutPathsOutsideTheRoot) {
  TTempDir dir;
  const QString root = dir.File(QStringLiteral("backup"));
  auto db = OpenOrFail(root);
  ASSERT_TRUE(db);
  const auto folder = Folder(*db, Text(".."), Text("../../etc"), Text("..\\..\\etc"));
  // Account ".." and "..\..\etc" stay below the root as root/_./_./_./etc.
  EXPECT_EQ(*db->FolderDirectory(Text(".."), Text("..\\..\\etc")), root + Text("/_./_./_./etc"));
  EXPECT_EQ(*db->FolderDirectory(Text("a/b"), Text("x")), root + Text("/a_b/x"));
  for (const char* name : {"../x.eml", "a/b.eml", ".", "..", "", "x\n.eml"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(db->AddMessage(folder, 1, "<a@x>", Text(name)).Ok());
  }
  // A row that some other writer left with a dangerous name is not handed out.
  RawExec(DbFile(root), "INSERT INTO message VALUES(1, 9, '<evil@x>', '../../../../etc/passwd');");
  // A stored file name that climbs out of the folder is refused when read back, by UID and by
  // Message-ID alike.
  const auto byUid = db->GetFilePathByUid(Text(".."), Text("..\\..\\etc"), 9);
  EXPECT_FALSE(byUid.Ok());
  EXPECT_FALSE(db->GetFilePathByMessageId(Text(".."), Text("..\\..\\etc"), "<evil@x>").Ok());
  // A link planted in place of an account directory does not lead out either.
  ASSERT_TRUE(QDir().mkpath(dir.File(QStringLiteral("outside"))));
  ASSERT_TRUE(QFile::link(dir.File(QStringLiteral("outside")), root + Text("/Linked")));
  // An account directory that is a link pointing outside makes FolderDirectory fail.
  EXPECT_FALSE(db->FolderDirectory(Text("Linked"), Text("INBOX")).Ok());
}

// ---------------------------------------------------------------- old backups

namespace {

// Makes the entries under `root`: "dir/" a directory, "a->b" a link to b, else a file.
void Lay(const QString& root, const std::vector<const char*>& entries) {
  ASSERT_TRUE(QDir().mkpath(root));
  for (const char* entry : entries) {
    const QString text = Text(entry);
    if (text.endsWith(QLatin1Char('/'))) {
      ASSERT_TRUE(QDir().mkpath(root + QLatin1Char('/') + text));
    } else if (text.contains(Text("->"))) {
      const QStringList parts = text.split(Text("->"));
      // The part after "->" is used as given: an absolute path, or one relative to the link's own
      // directory.
      ASSERT_TRUE(QFile::link(parts[1], root + QLatin1Char('/') + parts[0]));
    } else {
      MakeFile(root + QLatin1Char('/') + text, "From: a\r\n\r\nbody\r\n");
    }
  }
}

// Account directories with folders holding .eml files in either case, a file still under a
// temporary name without extension, an account folder with no messages, a hidden file in an
// account directory, and one file at the top level.
const std::vector<const char*> kOldBackup = {
    "Work/INBOX/Hello_20240105_101500_0.eml",
    "Work/INBOX/Sub/Re_ x_20240105_101501_1.EML",
    "Work/Sent Items/20240105_101502_7",  // kept its temporary name
    "Home/INBOX/",
    "Home/.directory",
    "Thumbs.db",
};

}  // namespace

TEST(BackupDBOldFormat, OnlyARealOldBackupCountsAsOne) {
  struct Row {
    const char* name;
    std::vector<const char*> entries;
    bool old;
  };
  std::vector<const char*> withDatabase = kOldBackup;
  withDatabase.push_back("backup.db");
  std::vector<const char*> withNotes = kOldBackup;
  withNotes.push_back("notes.txt");
  std::vector<const char*> withPdf = kOldBackup;
  withPdf.push_back("Work/INBOX/report.pdf");
  std::vector<const char*> withLink = kOldBackup;
  withLink.push_back("Work/INBOX/passwd->/etc/passwd");
  // Any extra kind of entry disqualifies the tree: a database, another top-level file, another
  // extension, or a link.
  const Row rows[] = {
      {"an old backup", kOldBackup, true},
      {"an empty directory", {}, false},
      {"a home directory", {"notes.txt", "Documents/report.pdf", "Music/a.mp3"}, false},
      {"folders without messages", {"Work/INBOX/", "Work/Sent/"}, false},
      {"messages lying at the top", {"a.eml", "b.eml"}, false},
      {"messages in an account directory", {"Work/a.eml"}, false},
      {"an old backup with a database", withDatabase, false},
      {"an old backup beside a file", withNotes, false},
      {"an old backup with another kind of file", withPdf, false},
      {"an old backup with a link", withLink, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TTempDir dir;
    const QString root = dir.File(QStringLiteral("backup"));
    Lay(root, row.entries);
    EXPECT_EQ(TBackupDB::LooksLikeOldBackup(root), row.old);
    if (!row.old) {
      // For anything that is not an old backup, setting aside is refused and nothing moves.
      EXPECT_FALSE(TBackupDB::SetAsideOldBackup(root).Ok());
      EXPECT_TRUE(QFileInfo(root).isDir());
      EXPECT_FALSE(QFileInfo::exists(root + Text("-old")));
    }
  }
  EXPECT_FALSE(TBackupDB::LooksLikeOldBackup(Text("/nonexistent/quillbox-test")));

  // The root may be a link to the disk the backup lives on.
  TTempDir dir;
  Lay(dir.File(QStringLiteral("disk/backup")), kOldBackup);
  ASSERT_TRUE(QFile::link(dir.File(QStringLiteral("disk/backup")), dir.File(QStringLiteral("backup"))));
  // A root that is itself a link to the backup still counts.
  EXPECT_TRUE(TBackupDB::LooksLikeOldBackup(dir.File(QStringLiteral("backup"))));
}

TEST(BackupDBOldFormat, OpeningLeavesAnOldBackupAloneUntilItIsSetAside) {
  TTempDir dir;
  const QString root = dir.File(QStringLiteral("backup"));
  Lay(root, kOldBackup);
  const QStringList before = Snapshot(root);

  // Open refuses, creates no database and touches no entry.
  const auto refused = TBackupDB::Open(root);
  EXPECT_FALSE(refused.Ok());
  EXPECT_THAT(refused.Error.toStdString(), HasSubstr("old backup"));
  EXPECT_EQ(Snapshot(root), before);
  EXPECT_FALSE(QFileInfo::exists(DbFile(root)));

  // The user agreed: the old backup moves to "-old", a fresh one starts.
  const auto moved = TBackupDB::SetAsideOldBackup(root);
  ASSERT_TRUE(moved.Ok()) << moved.Error.toStdString();
  EXPECT_EQ(*moved, root + Text("-old"));
  EXPECT_EQ(Snapshot(root + Text("-old")), before);
  EXPECT_THAT(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), IsEmpty());
  // The emptied root keeps mode 0700, so a fresh backup can start there.
  EXPECT_EQ(TTempDir::Mode(root), 0700);
  auto db = OpenOrFail(root);
  ASSERT_TRUE(db);
  EXPECT_THAT(*db->GetBackedUpAccounts(), IsEmpty());
  db.reset();

  // An earlier "-old" is never replaced.
  ASSERT_TRUE(QFile::remove(DbFile(root)));
  Lay(root, kOldBackup);
  const auto second = TBackupDB::SetAsideOldBackup(root);
  ASSERT_TRUE(second.Ok()) << second.Error.toStdString();
  // "-old" is taken, so the next free name "-old-2" is used and the first copy stays as it was.
  EXPECT_EQ(*second, root + Text("-old-2"));
  EXPECT_EQ(Snapshot(root + Text("-old")), before);
}

// ---------------------------------------------------------------- moving the root

namespace {

// A backup with two accounts, a hidden directory that stays, and some rows.
std::unique_ptr<TBackupDB> MakeBackup(const QString& root) {
  // Two accounts, with Home's folder two levels deep. ".trash" is hidden and belongs to no
  // account; a move must leave it behind.
  auto db = OpenOrFail(root);
  if (!db) return nullptr;
  const auto inbox = Folder(*db, Text("Work"), Text("INBOX"), Text("INBOX"));
  const auto home = Folder(*db, Text("Home"), Text("INBOX/Sub"), Text("INBOX\\Sub"));
  Add(*db, inbox, 1, "<a@x>", Text("a.eml"));
  Add(*db, home, 2, "<b@x>", Text("b.eml"));
  MakeFile(root + Text("/Work/INBOX/a.eml"), "message a");
  MakeFile(root + Text("/Home/INBOX/Sub/b.eml"), QByteArray(200000, 'b'));
  MakeFile(root + Text("/.trash/keep"), "stays");
  return db;
}

void ExpectMovedTo(TBackupDB& db, const QString& oldRoot, const QString& newRoot, const QStringList& content) {
  // The move is complete: the tree and modes are right at the new root, the old database and
  // account directories are gone, and hidden entries remain. Lookups resolve under the new root,
  // and new rows go into the new file, which has its three indexes.
  EXPECT_EQ(db.BackupRoot(), newRoot);
  EXPECT_EQ(Snapshot(newRoot), content);
  EXPECT_EQ(TTempDir::Mode(DbFile(newRoot)), 0600);
  EXPECT_FALSE(QFileInfo::exists(DbFile(oldRoot)));
  EXPECT_FALSE(QFileInfo::exists(oldRoot + Text("/Work")));
  EXPECT_TRUE(QFileInfo::exists(oldRoot + Text("/.trash/keep")));  // hidden entries stay
  EXPECT_EQ(*db.GetFilePathByUid(Text("Home"), Text("INBOX\\Sub"), 2), newRoot + Text("/Home/INBOX/Sub/b.eml"));
  // The database at the new place is the one in use.
  Add(db, 1, 3, "<c@x>", Text("c.eml"));
  EXPECT_EQ(Rows(DbFile(newRoot), "SELECT COUNT(*) FROM message;"), QStringList{Text("3")});
  EXPECT_EQ(Rows(DbFile(newRoot), "SELECT COUNT(*) FROM sqlite_master WHERE type='index';"), QStringList{Text("3")});
}

QStringList Without(QStringList list, const QString& prefix) {
  // Drops the entries under `prefix`, for content that does not move with the backup.
  list.removeIf([&](const QString& entry) { return entry.startsWith(prefix); });
  return list;
}

}  // namespace

TEST(BackupDBMove, OnTheSameFileSystem) {
  TTempDir dir;
  const QString oldRoot = dir.File(QStringLiteral("backup"));
  // The new root's parent does not exist and its name holds a space.
  const QString newRoot = dir.File(QStringLiteral("elsewhere/new backup"));
  auto db = MakeBackup(oldRoot);
  ASSERT_TRUE(db);
  const QStringList content = Without(Snapshot(oldRoot), Text(".trash"));
  const auto moved = db->MoveBackupRoot(newRoot);
  ASSERT_TRUE(moved.Ok()) << moved.Error.toStdString();
  ExpectMovedTo(*db, oldRoot, newRoot, content);
  EXPECT_EQ(TTempDir::Mode(newRoot), 0700);
}

TEST(BackupDBMove, ByCopyingAsAcrossFileSystems) {
  TTempDir dir;
  const QString oldRoot = dir.File(QStringLiteral("backup"));
  const QString newRoot = dir.File(QStringLiteral("copied"));
  auto db = MakeBackup(oldRoot);
  ASSERT_TRUE(db);
  const QStringList content = Without(Snapshot(oldRoot), Text(".trash"));
  // Forces the copy path used across file systems, even though both roots share one here. Copied
  // directories must be 0700 and copied files 0600.
  db->SetCopyOnMoveForTests(true);
  const auto moved = db->MoveBackupRoot(newRoot);
  ASSERT_TRUE(moved.Ok()) << moved.Error.toStdString();
  ExpectMovedTo(*db, oldRoot, newRoot, content);
  EXPECT_EQ(TTempDir::Mode(newRoot + Text("/Home/INBOX/Sub")), 0700);
  EXPECT_EQ(TTempDir::Mode(newRoot + Text("/Home/INBOX/Sub/b.eml")), 0600);
}

TEST(BackupDBMove, ToAnotherFileSystem) {
  TTempDir dir;
  struct stat here {}, shm {};
  // /dev/shm counts as another file system only when its device number differs and it is writable;
  // otherwise the test is skipped.
  if (::stat(QFile::encodeName(dir.Path()).constData(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second writable file system at /dev/shm";
  }
  QTemporaryDir other(Text("/dev/shm/quillbox-test-XXXXXX"));
  ASSERT_TRUE(other.isValid());
  const QString oldRoot = dir.File(QStringLiteral("backup"));
  const QString newRoot = other.filePath(QStringLiteral("backup"));
  auto db = MakeBackup(oldRoot);
  ASSERT_TRUE(db);
  const QStringList content = Without(Snapshot(oldRoot), Text(".trash"));
  const auto moved = db->MoveBackupRoot(newRoot);
  ASSERT_TRUE(moved.Ok()) << moved.Error.toStdString();
  ExpectMovedTo(*db, oldRoot, newRoot, content);
}

TEST(BackupDBMove, AFailedMoveKeepsTheOldRoot) {
  struct Row {
    const char* name;
    const char* target;                                  // below the test directory
    std::function<void(const QString& target)> prepare;  // makes the target fail
    bool copy = false;
  };
  // The target "" is the test directory itself, which contains the backup. A named pipe cannot be
  // copied, so the copy path fails partway through.
  const Row rows[] = {
      {"target holds a backup database", "taken",
       [](const QString& t) { MakeFile(t + Text("/backup.db"), "theirs"); }},
      {"target holds an account directory", "taken", [](const QString& t) { MakeFile(t + Text("/Work/x"), "theirs"); }},
      {"target lies below a file", "file/backup", [](const QString& t) { MakeFile(QFileInfo(t).path(), "a file"); }},
      {"target inside the backup", "backup/Work/new", [](const QString&) {}},
      {"target contains the backup", "", [](const QString&) {}},
      {"an entry cannot be copied", "copied",
       [](const QString&) {}, true},  // the backup holds a named pipe (see below)
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TTempDir dir;
    const QString oldRoot = dir.File(QStringLiteral("backup"));
    const QString target = dir.File(Text(row.target));
    auto db = MakeBackup(oldRoot);
    ASSERT_TRUE(db);
    if (row.copy) {
      // "Work" is copied before "Zpipe" fails, so the copy of "Work" must go again.
      ASSERT_TRUE(QDir().mkpath(oldRoot + Text("/Zpipe")));
      ASSERT_EQ(::mkfifo(QFile::encodeName(oldRoot + Text("/Zpipe/fifo")).constData(), 0600), 0);
      db->SetCopyOnMoveForTests(true);
    }
    row.prepare(target);
    const QStringList before = Snapshot(oldRoot);
    const bool targetExisted = QFileInfo::exists(target);
    const QStringList targetBefore = targetExisted ? Snapshot(target) : QStringList();
    const QByteArray theirDatabase = TTempDir::Read(DbFile(target));

    // Every failure leaves the root, its tree and the open database as they were. A target that
    // already existed keeps its content, and one the move created is removed again.
    const auto moved = db->MoveBackupRoot(target);
    EXPECT_FALSE(moved.Ok());
    EXPECT_FALSE(moved.Error.isEmpty());
    EXPECT_EQ(db->BackupRoot(), oldRoot);
    EXPECT_EQ(Snapshot(oldRoot), before);
    EXPECT_TRUE(QFileInfo::exists(DbFile(oldRoot)));
    // A target that is the backup, or lies inside it, has no separate content to compare.
    if (!row.target[0] || QString(Text(row.target)).startsWith(Text("backup"))) {
      // nothing to compare: the target is (inside) the backup itself
    } else if (!targetExisted) {
      EXPECT_FALSE(QFileInfo::exists(target)) << "a directory made for the move stays behind";
    } else {
      EXPECT_EQ(Snapshot(target), targetBefore);
      EXPECT_EQ(TTempDir::Read(DbFile(target)), theirDatabase);
    }
    // Still open and usable at the old place.
    Add(*db, 1, 50, "<z@x>", Text("z.eml"));
    EXPECT_EQ(Rows(DbFile(oldRoot), "SELECT COUNT(*) FROM message;"), QStringList{Text("3")});
  }
}

TEST(BackupDBMove, ATargetThatIsNotWritableKeepsTheOldRoot) {
  // The superuser ignores mode bits, so the case could not fail.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TTempDir dir;
  const QString oldRoot = dir.File(QStringLiteral("backup"));
  const QString locked = dir.File(QStringLiteral("locked"));
  auto db = MakeBackup(oldRoot);
  ASSERT_TRUE(db);
  ASSERT_TRUE(QDir().mkpath(locked));
  // 0500 forbids writing, both into the directory and below it.
  ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0500), 0);
  const QStringList before = Snapshot(oldRoot);
  for (const QString& target : {locked, locked + Text("/sub")}) {
    SCOPED_TRACE(target.toStdString());
    EXPECT_FALSE(db->MoveBackupRoot(target).Ok());
    EXPECT_EQ(db->BackupRoot(), oldRoot);
    EXPECT_EQ(Snapshot(oldRoot), before);
  }
  ::chmod(QFile::encodeName(locked).constData(), 0700);
}

// ---------------------------------------------------------------- renaming an account

TEST(BackupDBRename, RowsAndDirectoryFollowTheNewName) {
  TTempDir dir;
  const QString root = dir.File(QStringLiteral("backup"));
  auto db = MakeBackup(root);
  ASSERT_TRUE(db);
  // The new name holds an apostrophe and quotes. Both the rows and the account directory follow
  // it.
  ASSERT_TRUE(db->RenameBackupAccount(Text("Work"), Text("Job's \"mail\"")));
  EXPECT_THAT(*db->GetBackedUpAccounts(), UnorderedElementsAre(Text("Job's \"mail\""), Text("Home")));
  EXPECT_TRUE(QFileInfo::exists(root + Text("/Job's \"mail\"/INBOX/a.eml")));
  EXPECT_FALSE(QFileInfo::exists(root + Text("/Work")));

  // No directory: the rows are renamed all the same.
  ASSERT_TRUE(QDir(root + Text("/Home")).removeRecursively());
  ASSERT_TRUE(db->RenameBackupAccount(Text("Home"), Text("Private")));
  EXPECT_THAT(*db->GetBackedUpAccounts(), UnorderedElementsAre(Text("Job's \"mail\""), Text("Private")));

  // A name the backup uses already: nothing changes.
  EXPECT_FALSE(db->RenameBackupAccount(Text("Private"), Text("Job's \"mail\"")).Ok());
  ASSERT_TRUE(QDir().mkpath(root + Text("/Taken")));
  // Refused when the database already uses the new name, and also when only a directory of that
  // name exists. Neither rows nor files change.
  EXPECT_FALSE(db->RenameBackupAccount(Text("Job's \"mail\""), Text("Taken")).Ok());
  EXPECT_THAT(*db->GetBackedUpAccounts(), UnorderedElementsAre(Text("Job's \"mail\""), Text("Private")));
  EXPECT_TRUE(QFileInfo::exists(root + Text("/Job's \"mail\"/INBOX/a.eml")));
}

// ---------------------------------------------------------------- moving entries

TEST(DirectoryMove, RenameNeverReplaces) {
  TTempDir dir;
  MakeFile(dir.File(QStringLiteral("a/f")), "a");
  ASSERT_TRUE(QDir().mkpath(dir.File(QStringLiteral("empty"))));  // rename(2) would replace it
  MakeFile(dir.File(QStringLiteral("file")), "b");
  // Returns an errno value. EEXIST comes back for an empty directory, which plain rename(2) would
  // replace, and for an existing file.
  EXPECT_EQ(DirectoryMove::RenameNoReplace(dir.File(QStringLiteral("a")), dir.File(QStringLiteral("empty"))), EEXIST);
  EXPECT_EQ(DirectoryMove::RenameNoReplace(dir.File(QStringLiteral("file")), dir.File(QStringLiteral("a/f"))), EEXIST);
  EXPECT_EQ(TTempDir::Read(dir.File(QStringLiteral("a/f"))), QByteArray("a"));
}

TEST(DirectoryMove, ACopyIsComparedWithItsOriginal) {
  TTempDir dir;
  const QString a = dir.File(QStringLiteral("a"));
  MakeFile(a + Text("/x/1.eml"), QByteArray(100000, '1'));
  MakeFile(a + Text("/.hidden"), "h");
  ASSERT_TRUE(QFile::link(Text("x/1.eml"), a + Text("/link")));
  const QString b = dir.File(QStringLiteral("b"));
  QString why;
  // The copy includes the hidden file and keeps the link as a link.
  ASSERT_TRUE(DirectoryMove::CopyTree(a, b, &why)) << why.toStdString();
  EXPECT_TRUE(DirectoryMove::SameTree(a, b, &why)) << why.toStdString();
  EXPECT_TRUE(QFileInfo(b + Text("/link")).isSymLink());

  struct Row {
    const char* name;
    std::function<void()> change;
  };
  // Each change is made to a fresh copy and must be caught: one differing byte, a missing file, an
  // extra file, a shorter file.
  const Row rows[] = {
      {"a byte differs", [&] { MakeFile(b + Text("/x/1.eml"), QByteArray(99999, '1') + "2"); }},
      {"a file is missing", [&] { QFile::remove(b + Text("/.hidden")); }},
      {"a file is extra", [&] { MakeFile(b + Text("/x/2.eml")); }},
      {"a file is shorter", [&] { MakeFile(b + Text("/x/1.eml"), QByteArray(99999, '1')); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QDir(b).removeRecursively();
    ASSERT_TRUE(DirectoryMove::CopyTree(a, b, &why));
    row.change();
    EXPECT_FALSE(DirectoryMove::SameTree(a, b, &why));
  }
}

// ---------------------------------------------------------------- log

TEST(BackupDBLog, OpeningClosingAndRenamingAreLogged) {
  TLogCapture log;
  TTempDir dir;
  const QString root = dir.File(QStringLiteral("backup"));
  {
    auto db = OpenOrFail(root);
    ASSERT_TRUE(db);
    Folder(*db, Text("Gone"), Text("INBOX"), Text("INBOX"));
    ASSERT_TRUE(db->RenameBackupAccount(Text("Gone"), Text("New")));
  }
  // The database was closed at the end of the scope, so the closing line is already in the log.
  const std::string text = log.Text();
  for (const QString& line : {Text("Initializing embedded backup database"), QStringLiteral("Backup directory [%1]").arg(root),
                              QStringLiteral("Backup directory does not exist. Creating %1").arg(root),
                              Text("Folder created"), Text("Creating table [backup_folder]"), Text("Creating table [message]"),
                              Text("Updating account name for backup (database and folder name)"),
                              QStringLiteral("Directory %1/Gone does not exist").arg(root),
                              Text("Embedded database closed")}) {
    EXPECT_THAT(text, HasSubstr(line.toStdString()));
  }
}
