/*
 * Keeps the SQLite index of a mail backup on disk. The index records which folders of which
 * accounts are backed up, and which message file under the backup directory holds each UID and
 * Message-ID. Open cleans the root path, refuses a directory holding an unindexed old-style
 * backup, creates the directory with private access, opens the database and makes sure the schema
 * is present. Most instance calls then take mMutex and work through the single open connection,
 * writing inside transactions. Folder rows are found by account and relative folder path, and
 * message rows by folder id, so GetOrAddFolder must come before AddMessage or AddMessages.
 */
#include "archive/BackupDB.h"

#include "archive/BackupPaths.h"
#include "archive/DirectoryMove.h"
#include "logging/AppLogging.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

using TStep = TSqliteStatement::TStep;

namespace {

// The original statements: files written by earlier versions have exactly these tables.
constexpr const char* kCreateBackupFolder =
    "CREATE TABLE backup_folder(folderId INTEGER PRIMARY KEY AUTOINCREMENT,accountName TEXT NOT NULL,"
    "remoteFolder TEXT NOT NULL, uidValidity INTEGER,relativeFolderPath TEXT NOT NULL,lastBackedUp TEXT);";
// The table itself does not make (folderId, uid) unique. AddMessageLocked keeps a UID from being
// stored twice in one folder.
constexpr const char* kCreateMessage =
    "CREATE TABLE message (folderId INTEGER NOT NULL,uid INTEGER NOT NULL,messageID TEXT, filename TEXT NOT NULL);";
constexpr const char* kCreateVersion = "CREATE TABLE version(version INTEGER NOT NULL);";
// The version table gets this single row when it is created. EnsureSchemaLocked refuses a file
// whose highest version is above kSchemaVersion.
constexpr const char* kInsertVersion = "INSERT INTO version VALUES (1);";
constexpr std::int64_t kSchemaVersion = 1;

// Lookups by folder and UID (incremental backup, restore), by folder and Message-ID
// (restore to another account) and by file name (a restore's new UID). Plain indexes,
// not unique ones: files written before may hold repeated rows, and a unique index
// would make them unreadable. Repeats are kept out by the inserts instead.
constexpr const char* kCreateIndexes[] = {
    "CREATE INDEX IF NOT EXISTS message_folder_uid ON message(folderId, uid);",
    "CREATE INDEX IF NOT EXISTS message_folder_messageid ON message(folderId, messageID);",
    "CREATE INDEX IF NOT EXISTS message_filename ON message(filename);",
};

// Reading every column the program uses proves that tables found in an existing file
// are the ones it expects.
constexpr const char* kCheckColumns[] = {
    "SELECT folderId,accountName,remoteFolder,uidValidity,relativeFolderPath,lastBackedUp FROM backup_folder LIMIT 0;",
    "SELECT folderId,uid,messageID,filename FROM message LIMIT 0;",
    "SELECT version FROM version LIMIT 0;",
};

// Several rows may share an account and path. FindFolder and GetOrAddFolder both take the lowest
// folderId, so they agree on the same folder.
constexpr const char* kFindFolder =
    "SELECT folderId FROM backup_folder WHERE accountName=?1 AND relativeFolderPath=?2 ORDER BY folderId LIMIT 1;";
constexpr const char* kFolderExists = "SELECT 1 FROM backup_folder WHERE folderId=?1;";
constexpr const char* kUidExists = "SELECT 1 FROM message WHERE folderId=?1 AND uid=?2 LIMIT 1;";
constexpr const char* kInsertMessage = "INSERT INTO message(folderId,uid,messageID,filename) VALUES(?1,?2,?3,?4);";

// The largest value an IMAP UID can take, 4294967295. Valid UIDs run from 1 to this value.
constexpr std::int64_t kMaxUid = std::numeric_limits<quint32>::max();

const auto kDev = Log::Dev;

// 0 is never a UID, and a stored value wider than 32 bits cannot be one either.
bool ValidUid(std::int64_t value) { return value >= 1 && value <= kMaxUid; }

QString NoFolder(std::int64_t folderId) {
  return QStringLiteral("The backup index has no folder with id %1").arg(folderId);
}

// Blank or whitespace-only input gives an empty string, which callers treat as "no directory".
// Otherwise the path is made absolute against the current directory and cleaned. For example,
// "backup/../mail/" under /home/u becomes /home/u/mail.
QString CleanRoot(const QString& root) {
  if (root.trimmed().isEmpty()) return {};
  return QDir::cleanPath(QFileInfo(root).absoluteFilePath());
}

// Uses lstat rather than stat, so a dangling symbolic link counts as existing and nothing is
// created or moved over it.
bool Exists(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Creates the directory and its missing parents, each new one 0700, and makes the
// directory itself 0700 (it holds mail). `created` gets the directories made, outermost first.
bool MakePrivateDir(const QString& path, QString* error, QStringList* created = nullptr) {
  // Walks up from the path, collecting each missing level until an existing one is found. The walk
  // also stops at the first path component, since a slash at index 0, or no slash at all, leaves
  // nothing to strip. Example: for /a/b/c with only /a present, missing becomes [/a/b, /a/b/c].
  QStringList missing;
  QString walk = path;
  while (!walk.isEmpty() && !Exists(walk)) {
    missing.prepend(walk);
    const qsizetype slash = walk.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0) break;
    walk = walk.left(slash);
  }
  for (const QString& dir : missing) {
    // EEXIST is accepted because another process may have made the directory between the walk and
    // this mkdir.
    if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST) {
      if (error) *error = QStringLiteral("Cannot create %1: %2").arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
      return false;
    }
    if (created) created->append(dir);
  }
  // Catches an existing non-directory at the path, including one that appeared during the mkdir
  // loop.
  if (!QFileInfo(path).isDir()) {
    if (error) *error = QStringLiteral("%1 is not a directory").arg(path);
    return false;
  }
  // Only the directory itself is narrowed. Existing parents keep their modes, while parents made
  // by this call are 0700 already.
  if (::chmod(QFile::encodeName(path).constData(), 0700) != 0) {
    if (error) *error = QStringLiteral("Cannot restrict access to %1").arg(path);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- old backups

// What the old format left in a folder directory: message files, named by the pattern
// ("*.eml") or still with their temporary name ("20240105_101500_17").
bool IsOldMessageFile(const QString& name) {
  // Matches a name made only of digits: eight, an underscore, six, an underscore, then at least
  // one more.
  static const QRegularExpression kTemporaryName(QStringLiteral("^\\d{8}_\\d{6}_\\d+$"));
  return name.endsWith(QStringLiteral(".eml"), Qt::CaseInsensitive) || kTemporaryName.match(name).hasMatch();
}

// Files a desktop or a file manager leaves anywhere.
bool IsDesktopLitter(const QString& name) {
  // Hidden dot files, plus the two names Windows shells leave behind, compared case-insensitively.
  return name.startsWith(QLatin1Char('.')) || name.compare(QStringLiteral("Thumbs.db"), Qt::CaseInsensitive) == 0 ||
         name.compare(QStringLiteral("desktop.ini"), Qt::CaseInsensitive) == 0;
}

// Caps the recursion, so a very deep tree neither exhausts the stack nor is taken for an old
// backup.
constexpr int kMaxOldBackupDepth = 64;

// `level` 1 is an account directory, 2 and deeper are folder directories.
bool ScanOldBackupDir(const QString& dir, int level, bool* sawMessage) {
  // Each rule below returns false at once: a single entry the old format could not have made means
  // the tree is not an old backup.
  if (level > kMaxOldBackupDepth) return false;
  const QFileInfoList entries =
      QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  for (const QFileInfo& entry : entries) {
    if (entry.isSymLink()) return false;  // the old format never made links
    if (entry.isDir()) {
      if (!ScanOldBackupDir(entry.filePath(), level + 1, sawMessage)) return false;
    } else if (entry.isFile()) {
      if (IsDesktopLitter(entry.fileName())) continue;
      // Level 1 is an account directory, which held only folder directories. So any file there
      // also disqualifies the tree, even a message-like one.
      if (level < 2 || !IsOldMessageFile(entry.fileName())) return false;
      *sawMessage = true;
    } else {
      // The old format never wrote sockets, pipes, devices or other special files.
      return false;
    }
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- opening

TBackupDB::TBackupDB(QString root) : mRoot(std::move(root)) {}

// Taking the lock keeps the close from overlapping a call that is still running on another thread.
TBackupDB::~TBackupDB() {
  std::lock_guard lock(mMutex);
  mDb.Close();
  kDev.Debug(QStringLiteral("Embedded database closed"));
}

// Fails without creating anything when the root is blank, names a non-directory, or holds an
// unindexed old backup. In those cases the caller must choose another path or call
// SetAsideOldBackup first.
TDbResult<std::unique_ptr<TBackupDB>> TBackupDB::Open(const QString& rootIn) {
  using TResult = TDbResult<std::unique_ptr<TBackupDB>>;
  const QString root = CleanRoot(rootIn);
  kDev.Debug(QStringLiteral("Initializing embedded backup database"));
  kDev.Info(QStringLiteral("Backup directory [%1]").arg(root));
  if (root.isEmpty()) return TResult::Failure(QStringLiteral("No backup directory is set"));

  QString error;
  if (Exists(root)) {
    kDev.Info(QStringLiteral("Backup directory already exists"));
    if (!QFileInfo(root).isDir()) return TResult::Failure(QStringLiteral("%1 is not a directory").arg(root));
    if (LooksLikeOldBackup(root)) {
      kDev.Warn(QStringLiteral("Old backup without an index found in %1; it stays as it is until it is set aside").arg(root));
      return TResult::Failure(QStringLiteral("%1 holds an old backup without an index; it must be set aside before "
                                             "a new backup can start there")
                                  .arg(root));
    }
    // For an existing directory nothing is missing, so this call only narrows its mode to 0700.
    if (!MakePrivateDir(root, &error)) return TResult::Failure(error);
  } else {
    kDev.Info(QStringLiteral("Backup directory does not exist. Creating %1").arg(root));
    if (!MakePrivateDir(root, &error)) {
      kDev.Info(QStringLiteral("Failed to create folder!"));
      return TResult::Failure(error);
    }
    kDev.Info(QStringLiteral("Folder created"));
  }

  // No lock is needed yet, because the object is not shared until it is returned.
  std::unique_ptr<TBackupDB> db(new TBackupDB(root));
  const TDbStatus opened = db->OpenDatabase();
  if (!opened) return TResult::Failure(opened.Error);
  return TResult::Success(std::move(db));
}

// Called by Open and by MoveBackupRoot, which already holds mMutex. The connection is closed again
// on a schema failure, so a failed call never leaves mDb open on a file the program cannot use.
TDbStatus TBackupDB::OpenDatabase() {
  QString error;
  if (!mDb.Open(mRoot + QLatin1Char('/') + kDatabaseFileName, &error)) return TDbStatus::Failure(error);
  TDbStatus schema = EnsureSchemaLocked();
  if (!schema) mDb.Close();
  return schema;
}

// A read-only test. It returns true only for a directory that lacks the index file, whose top
// level holds at least one account directory, whose tree holds at least one message file, and
// which contains nothing else but desktop litter. Hidden top-level directories are skipped, but
// any symbolic link in the tree makes the answer false.
bool TBackupDB::LooksLikeOldBackup(const QString& rootIn) {
  const QString root = CleanRoot(rootIn);
  if (root.isEmpty()) return false;
  const QFileInfo info(root);
  if (!info.isDir()) return false;  // the root itself may be a link to the backup's disk
  if (Exists(root + QLatin1Char('/') + kDatabaseFileName)) return false;
  // The top held one directory per account and nothing else.
  bool sawAccount = false;
  bool sawMessage = false;
  const QFileInfoList entries =
      QDir(root).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  for (const QFileInfo& entry : entries) {
    if (entry.isSymLink()) return false;
    if (entry.isDir()) {
      if (entry.fileName().startsWith(QLatin1Char('.'))) continue;
      if (!ScanOldBackupDir(entry.filePath(), 1, &sawMessage)) return false;
      sawAccount = true;
    } else if (!(entry.isFile() && IsDesktopLitter(entry.fileName()))) {
      return false;
    }
  }
  return sawAccount && sawMessage;
}

// Renames the old backup to the first free name among root-old, root-old-2 and so on up to
// root-old-100, then recreates an empty private root. It fails and renames nothing when the
// directory no longer looks like an old backup.
TDbResult<QString> TBackupDB::SetAsideOldBackup(const QString& rootIn) {
  using TResult = TDbResult<QString>;
  const QString root = CleanRoot(rootIn);
  if (!LooksLikeOldBackup(root)) {
    return TResult::Failure(QStringLiteral("%1 does not look like an old backup; nothing was renamed").arg(root));
  }
  // Never over another directory: an earlier "-old" stays where it is.
  QString target;
  int rc = EEXIST;
  // EEXIST from the no-replace rename means a directory appeared under that name after the check,
  // so the loop tries the next number. Any other result, 0 included, ends the loop.
  for (int n = 1; n <= 100 && rc == EEXIST; ++n) {
    target = n == 1 ? root + QStringLiteral("-old") : QStringLiteral("%1-old-%2").arg(root).arg(n);
    if (Exists(target)) continue;
    kDev.Warn(QStringLiteral("Old (0.2.x) backup found. Renaming existing backup to %1").arg(target));
    rc = DirectoryMove::RenameNoReplace(root, target);
  }
  // When all 100 names are taken, rc is still EEXIST and target holds the last name tried.
  if (rc != 0) {
    kDev.Error(QStringLiteral("Failed to rename folder"));
    return TResult::Failure(QStringLiteral("Cannot rename %1 to %2: %3")
                                .arg(root, target, QString::fromLocal8Bit(std::strerror(rc))));
  }
  kDev.Info(QStringLiteral("Existing backup folder renamed. Recreating backup folder"));
  QString error;
  // The rename has already happened here, so the message says where the old backup went even
  // though recreating the root failed.
  if (!MakePrivateDir(root, &error)) {
    kDev.Error(QStringLiteral("Failed to create %1").arg(root));
    return TResult::Failure(QStringLiteral("The old backup is now %1, but %2").arg(target, error));
  }
  kDev.Info(QStringLiteral("Recreated"));
  return TResult::Success(target);
}

QString TBackupDB::BackupRoot() const {
  std::lock_guard lock(mMutex);
  return mRoot;
}

// ---------------------------------------------------------------- schema

TDbStatus TBackupDB::EnsureSchema() {
  std::lock_guard lock(mMutex);
  return EnsureSchemaLocked();
}

// Runs inside one transaction. Every early return happens before Commit, so a partly built schema
// is never committed by this call.
TDbStatus TBackupDB::EnsureSchemaLocked() {
  TSqliteTransaction transaction(mDb);
  if (!transaction.Ok()) return TDbStatus::Failure(transaction.Error());
  QString error;
  struct TTable {
    const char* Name;
    const char* Create;
    const char* Fill;
  };
  const TTable tables[] = {
      {"backup_folder", kCreateBackupFolder, nullptr},
      {"message", kCreateMessage, nullptr},
      {"version", kCreateVersion, kInsertVersion},
  };
  // Missing tables are created and existing ones are left as they are. Only the version table gets
  // a first row.
  for (const TTable& table : tables) {
    bool exists = false;
    if (!mDb.TableExists(QString::fromLatin1(table.Name), &exists, &error)) return TDbStatus::Failure(error);
    if (exists) continue;
    if (table.Fill == nullptr) kDev.Debug(QStringLiteral("Creating table [%1]").arg(QString::fromLatin1(table.Name)));
    if (!mDb.Exec(table.Create, &error)) return TDbStatus::Failure(error);
    if (table.Fill && !mDb.Exec(table.Fill, &error)) return TDbStatus::Failure(error);
  }
  // LIMIT 0 reads no data, but the statement fails when a named column or table is absent. So a
  // file that merely shares the table names is refused.
  for (const char* check : kCheckColumns) {
    TSqliteStatement statement(mDb, check);
    if (!statement.Run()) return TDbStatus::Failure(statement.Error());
  }
  {
    TSqliteStatement version(mDb, "SELECT MAX(version) FROM version;");
    if (version.Step() == TStep::Error) return TDbStatus::Failure(version.Error());
    // A file in a newer format is refused rather than written under rules this code does not know.
    if (version.Int64(0) > kSchemaVersion) {
      return TDbStatus::Failure(QStringLiteral("The backup index was written by a newer version of the program "
                                               "(format %1)")
                                    .arg(version.Int64(0)));
    }
  }
  // IF NOT EXISTS adds the indexes to files that lack them and leaves files that have them
  // untouched.
  for (const char* create : kCreateIndexes) {
    if (!mDb.Exec(create, &error)) return TDbStatus::Failure(error);
  }
  if (!transaction.Commit()) return TDbStatus::Failure(transaction.Error());
  return TDbStatus::Success();
}

// ---------------------------------------------------------------- folders

TDbResult<std::optional<std::int64_t>> TBackupDB::FindFolder(const QString& accountName,
                                                             const QString& relativeFolderPath) {
  std::lock_guard lock(mMutex);
  return FindFolderLocked(accountName, relativeFolderPath);
}

// The caller holds mMutex. A Done step means the path has no folder yet, which is success with no
// value; only a database error is a failure.
TDbResult<std::optional<std::int64_t>> TBackupDB::FindFolderLocked(const QString& accountName,
                                                                   const QString& relativeFolderPath) {
  using TResult = TDbResult<std::optional<std::int64_t>>;
  TSqliteStatement find(mDb, kFindFolder);
  find.Bind(1, accountName).Bind(2, relativeFolderPath);
  switch (find.Step()) {
    case TStep::Row: return TResult::Success(find.Int64(0));
    case TStep::Done: return TResult::Success(std::nullopt);
    case TStep::Error: break;
  }
  return TResult::Failure(find.Error());
}

// The lookup and the insert share the lock and one transaction, so two calls for the same account
// and path cannot both insert. When the folder already exists, its remote name and UIDVALIDITY are
// returned unchanged.
TDbResult<std::int64_t> TBackupDB::GetOrAddFolder(const QString& accountName, const QString& remoteFolder,
                                                  quint32 uidValidity, const QString& relativeFolderPath) {
  using TResult = TDbResult<std::int64_t>;
  std::lock_guard lock(mMutex);
  TSqliteTransaction transaction(mDb);
  if (!transaction.Ok()) return TResult::Failure(transaction.Error());
  const auto found = FindFolderLocked(accountName, relativeFolderPath);
  if (!found) return TResult::Failure(found.Error);
  if (found->has_value()) return TResult::Success(**found);

  TSqliteStatement insert(mDb,
                          "INSERT INTO backup_folder(accountName,remoteFolder,uidValidity,relativeFolderPath,"
                          "lastBackedUp) VALUES(?1,?2,?3,?4,NULL);");
  insert.Bind(1, accountName).Bind(2, remoteFolder).Bind(4, relativeFolderPath);
  if (uidValidity != 0) insert.Bind(3, std::int64_t{uidValidity});
  else insert.BindNull(3);  // 0 is no UIDVALIDITY a server gives: not known
  if (!insert.Run()) return TResult::Failure(insert.Error());
  // Read before Commit, while the lock keeps any other insert on this connection out.
  const std::int64_t folderId = mDb.LastInsertRowId();
  if (!transaction.Commit()) return TResult::Failure(transaction.Error());
  return TResult::Success(folderId);
}

// The folder's UIDVALIDITY has its place in the original table (backup_folder's
// uidValidity column); no further table is needed for it.
TDbResult<std::optional<quint32>> TBackupDB::GetUidValidity(std::int64_t folderId) {
  using TResult = TDbResult<std::optional<quint32>>;
  std::lock_guard lock(mMutex);
  TSqliteStatement query(mDb, "SELECT uidValidity FROM backup_folder WHERE folderId=?1;");
  query.Bind(1, folderId);
  switch (query.Step()) {
    case TStep::Row:
      // A NULL column, or a value outside 1 to 4294967295, reads as "not known" rather than as an
      // error. A missing folder row is an error.
      if (query.IsNull(0) || !ValidUid(query.Int64(0))) return TResult::Success(std::nullopt);
      return TResult::Success(static_cast<quint32>(query.Int64(0)));
    case TStep::Done: return TResult::Failure(NoFolder(folderId));
    case TStep::Error: break;
  }
  return TResult::Failure(query.Error());
}

TDbStatus TBackupDB::SetUidValidity(std::int64_t folderId, quint32 uidValidity) {
  std::lock_guard lock(mMutex);
  // 0 is refused, because GetOrAddFolder stores it as NULL and GetUidValidity reads it back as
  // "not known".
  if (uidValidity == 0) return TDbStatus::Failure(QStringLiteral("0 is not a UIDVALIDITY"));
  TSqliteStatement update(mDb, "UPDATE backup_folder SET uidValidity=?1 WHERE folderId=?2;");
  update.Bind(1, std::int64_t{uidValidity}).Bind(2, folderId);
  if (!update.Run()) return TDbStatus::Failure(update.Error());
  // An UPDATE that changed no row is reported as a folder id that does not exist.
  if (mDb.Changes() == 0) return TDbStatus::Failure(NoFolder(folderId));
  return TDbStatus::Success();
}

// ---------------------------------------------------------------- UIDs

TDbResult<std::optional<quint32>> TBackupDB::GetMaxUid(std::int64_t folderId) {
  using TResult = TDbResult<std::optional<quint32>>;
  std::lock_guard lock(mMutex);
  // The BETWEEN range leaves out rows whose UID RenumberFolder reset to 0, and keeps the cast to
  // 32 bits exact. An empty folder gives a NULL maximum, which is returned as no value.
  TSqliteStatement query(mDb,
                         "SELECT MAX(uid) AS maxuid FROM message WHERE folderId=?1 AND uid BETWEEN 1 AND 4294967295;");
  query.Bind(1, folderId);
  // An aggregate query always yields exactly one row, so any other step result is an error.
  if (query.Step() != TStep::Row) return TResult::Failure(query.Error());
  if (query.IsNull(0)) return TResult::Success(std::nullopt);
  return TResult::Success(static_cast<quint32>(query.Int64(0)));
}

TDbResult<std::vector<quint32>> TBackupDB::GetFolderUids(std::int64_t folderId) {
  using TResult = TDbResult<std::vector<quint32>>;
  std::lock_guard lock(mMutex);
  // DISTINCT and ORDER BY give a sorted list without repeats, which UidsNotSaved can search
  // without sorting again.
  TSqliteStatement query(mDb,
                         "SELECT DISTINCT uid FROM message WHERE folderId=?1 AND uid BETWEEN 1 AND 4294967295 "
                         "ORDER BY uid;");
  query.Bind(1, folderId);
  std::vector<quint32> uids;
  for (;;) {
    switch (query.Step()) {
      case TStep::Row: uids.push_back(static_cast<quint32>(query.Int64(0))); continue;
      case TStep::Done: return TResult::Success(std::move(uids));
      case TStep::Error: return TResult::Failure(query.Error());
    }
  }
}

TDbResult<std::vector<quint32>> TBackupDB::GetBackedUpUids(const QString& accountName,
                                                           const QString& relativeFolderPath) {
  using TResult = TDbResult<std::vector<quint32>>;
  std::lock_guard lock(mMutex);
  const auto folder = FindFolderLocked(accountName, relativeFolderPath);
  if (!folder) return TResult::Failure(folder.Error);
  // An account or folder that was never backed up simply has no saved UIDs; this is not an error.
  if (!folder->has_value()) return TResult::Success({});
  return GetFolderUids(**folder);
}

// Returns the server UIDs missing from the saved list, in the server's order and keeping any
// repeats. The saved list is copied and sorted only when it is not sorted already. Example: server
// {5, 3, 9} and saved {9, 3}, which sorts to {3, 9}, leave only 5 missing.
std::vector<quint32> TBackupDB::UidsNotSaved(const std::vector<quint32>& serverUids,
                                             const std::vector<quint32>& savedUids) {
  std::vector<quint32> sortedCopy;
  const std::vector<quint32>* saved = &savedUids;
  if (!std::is_sorted(savedUids.begin(), savedUids.end())) {
    sortedCopy = savedUids;
    std::sort(sortedCopy.begin(), sortedCopy.end());
    saved = &sortedCopy;
  }
  std::vector<quint32> missing;
  for (const quint32 uid : serverUids) {
    if (!std::binary_search(saved->begin(), saved->end(), uid)) missing.push_back(uid);
  }
  return missing;
}

// ---------------------------------------------------------------- saved messages

TDbResult<TAddOutcome> TBackupDB::AddMessageLocked(std::int64_t folderId, const TSavedMessage& message) {
  using TResult = TDbResult<TAddOutcome>;
  // The caller holds mMutex and an open transaction, and has already checked that the folder
  // exists.
  if (message.Uid == 0) return TResult::Failure(QStringLiteral("0 is not a UID"));
  // The file name must be one plain path component, so that FilePath can later join it under the
  // folder directory.
  if (!BackupPaths::IsSafePathComponent(message.FileName)) {
    return TResult::Failure(QStringLiteral("\"%1\" is not a file name the backup can hold").arg(message.FileName));
  }
  // SQL's text functions stop at NUL; a header value never holds one.
  if (message.MessageId.contains('\0')) return TResult::Failure(QStringLiteral("The Message-ID holds a NUL byte"));

  TSqliteStatement exists(mDb, kUidExists);
  exists.Bind(1, folderId).Bind(2, std::int64_t{message.Uid});
  // A UID already present in the folder is not stored again, even under a different file name. The
  // caller gets AlreadyStored rather than an error.
  switch (exists.Step()) {
    case TStep::Row: return TResult::Success(TAddOutcome::AlreadyStored);
    case TStep::Done: break;
    case TStep::Error: return TResult::Failure(exists.Error());
  }
  TSqliteStatement insert(mDb, kInsertMessage);
  // The Message-ID is bound as bytes, keeping it exactly as the header gave it.
  insert.Bind(1, folderId).Bind(2, std::int64_t{message.Uid}).BindBytes(3, message.MessageId).Bind(4, message.FileName);
  if (!insert.Run()) return TResult::Failure(insert.Error());
  return TResult::Success(TAddOutcome::Added);
}

TDbResult<TAddOutcome> TBackupDB::AddMessage(std::int64_t folderId, quint32 uid, const QByteArray& messageId,
                                             const QString& fileName) {
  using TResult = TDbResult<TAddOutcome>;
  std::lock_guard lock(mMutex);
  TSqliteTransaction transaction(mDb);
  if (!transaction.Ok()) return TResult::Failure(transaction.Error());
  TSqliteStatement folder(mDb, kFolderExists);
  folder.Bind(1, folderId);
  switch (folder.Step()) {
    case TStep::Row: break;
    case TStep::Done: return TResult::Failure(NoFolder(folderId));
    case TStep::Error: return TResult::Failure(folder.Error());
  }
  TResult added = AddMessageLocked(folderId, TSavedMessage{uid, messageId, fileName});
  // Commits only when a row was added. On AlreadyStored or a failure nothing was written, so the
  // transaction is left uncommitted.
  if (added && *added == TAddOutcome::Added && !transaction.Commit()) return TResult::Failure(transaction.Error());
  return added;
}

// Adds a list of messages to one folder and returns how many rows were new. Example: three
// messages whose second UID is already stored give 2. A UID repeated within the list counts once,
// because the later copy sees the earlier insert in the same transaction.
TDbResult<int> TBackupDB::AddMessages(std::int64_t folderId, const std::vector<TSavedMessage>& messages) {
  using TResult = TDbResult<int>;
  std::lock_guard lock(mMutex);
  // One transaction for the whole list: one journal write and sync instead of one per
  // message, and a list that cannot be recorded completely leaves no part behind.
  TSqliteTransaction transaction(mDb);
  if (!transaction.Ok()) return TResult::Failure(transaction.Error());
  TSqliteStatement folder(mDb, kFolderExists);
  folder.Bind(1, folderId);
  switch (folder.Step()) {
    case TStep::Row: break;
    case TStep::Done: return TResult::Failure(NoFolder(folderId));
    case TStep::Error: return TResult::Failure(folder.Error());
  }
  int added = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto outcome = AddMessageLocked(folderId, messages[i]);
    // The first failing message stops the whole list. The error gives its 1-based position, the
    // list size and its UID, and nothing from the list is committed.
    if (!outcome) {
      return TResult::Failure(QStringLiteral("Message %1 of %2 (UID %3): %4")
                                  .arg(i + 1)
                                  .arg(messages.size())
                                  .arg(messages[i].Uid)
                                  .arg(outcome.Error));
    }
    if (*outcome == TAddOutcome::Added) ++added;
  }
  if (!transaction.Commit()) return TResult::Failure(transaction.Error());
  return TResult::Success(added);
}

TDbResult<std::vector<TSavedMessage>> TBackupDB::GetFolderMessages(std::int64_t folderId) {
  using TResult = TDbResult<std::vector<TSavedMessage>>;
  std::lock_guard lock(mMutex);
  // rowid order is insertion order, so the messages come back in the order they were recorded.
  // Rows whose UID RenumberFolder reset to 0 are included.
  TSqliteStatement query(mDb, "SELECT uid, messageID, filename FROM message WHERE folderId=?1 ORDER BY rowid;");
  query.Bind(1, folderId);
  std::vector<TSavedMessage> rows;
  for (;;) {
    switch (query.Step()) {
      case TStep::Row:
        rows.push_back(TSavedMessage{static_cast<quint32>(query.Int64(0)), query.Bytes(1), query.Text(2)});
        continue;
      case TStep::Done: return TResult::Success(std::move(rows));
      case TStep::Error: return TResult::Failure(query.Error());
    }
  }
}

// Works in one transaction. First every UID of the folder is set to 0, then each listed file name
// gets its new UID, and finally the new UIDVALIDITY is stored. Files not in the list keep UID 0,
// which GetMaxUid and GetFolderUids leave out. Example: files a, b and c with newUids {(a, 7), (c,
// 9)} end as a=7, b=0, c=9.
TDbStatus TBackupDB::RenumberFolder(std::int64_t folderId, quint32 uidValidity,
                                    const std::vector<std::pair<QString, quint32>>& newUids) {
  std::lock_guard lock(mMutex);
  TSqliteTransaction transaction(mDb);
  if (!transaction.Ok()) return TDbStatus::Failure(transaction.Error());
  TSqliteStatement clear(mDb, "UPDATE message SET uid=0 WHERE folderId=?1;");
  clear.Bind(1, folderId);
  if (!clear.Run()) return TDbStatus::Failure(clear.Error());
  for (const auto& [fileName, uid] : newUids) {
    TSqliteStatement update(mDb, "UPDATE message SET uid=?1 WHERE folderId=?2 AND filename=?3;");
    update.Bind(1, std::int64_t{uid}).Bind(2, folderId).Bind(3, fileName);
    if (!update.Run()) return TDbStatus::Failure(update.Error());
  }
  TSqliteStatement validity(mDb, "UPDATE backup_folder SET uidValidity=?1 WHERE folderId=?2;");
  validity.Bind(1, std::int64_t{uidValidity}).Bind(2, folderId);
  if (!validity.Run()) return TDbStatus::Failure(validity.Error());
  if (!transaction.Commit()) return TDbStatus::Failure(transaction.Error());
  return TDbStatus::Success();
}

// ---------------------------------------------------------------- restore lookups

TDbResult<QByteArrayList> TBackupDB::GetBackedUpMessageIds(const QString& accountName, const QString& remoteFolder) {
  using TResult = TDbResult<QByteArrayList>;
  // Matches by the server's folder name, not by the backup path, across every folder row of the
  // account with that name. Rows with a NULL or empty Message-ID are skipped.
  std::lock_guard lock(mMutex);
  TSqliteStatement query(mDb,
                         "SELECT m.messageID FROM message m JOIN backup_folder f ON f.folderId=m.folderId "
                         "WHERE f.accountName=?1 AND f.remoteFolder=?2 AND m.messageID IS NOT NULL "
                         "AND m.messageID<>'' ORDER BY m.rowid;");
  query.Bind(1, accountName).Bind(2, remoteFolder);
  QByteArrayList ids;
  for (;;) {
    switch (query.Step()) {
      case TStep::Row: ids.append(query.Bytes(0)); continue;
      case TStep::Done: return TResult::Success(std::move(ids));
      case TStep::Error: return TResult::Failure(query.Error());
    }
  }
}

// Compares trimmed, lower-cased copies, but returns the backed-up IDs in their stored spelling and
// order. Example: a backed-up "<A@x> " counts as present when the server has "<a@x>". An ID that
// trims to nothing is never reported, and an ID backed up twice is reported twice.
QByteArrayList TBackupDB::MessageIdsNotOnServer(const QByteArrayList& backedUp, const QByteArrayList& onServer) {
  // Message-IDs are ASCII; QByteArray::toLower folds ASCII letters only.
  QSet<QByteArray> present;
  present.reserve(onServer.size());
  for (const QByteArray& id : onServer) present.insert(id.trimmed().toLower());
  QByteArrayList missing;
  for (const QByteArray& id : backedUp) {
    const QByteArray key = id.trimmed().toLower();
    if (!key.isEmpty() && !present.contains(key)) missing.append(id);
  }
  return missing;
}

// The directory is the account name followed by the levels of the relative path. PathUnder gives
// an empty string for a result outside the root, and that is turned into a failure here.
TDbResult<QString> TBackupDB::FolderDirectory(const QString& accountName, const QString& relativeFolderPath) const {
  using TResult = TDbResult<QString>;
  std::lock_guard lock(mMutex);
  QStringList components{accountName};
  components += BackupPaths::RelativePathLevels(relativeFolderPath);
  const QString dir = BackupPaths::PathUnder(mRoot, components);
  if (dir.isEmpty()) {
    return TResult::Failure(QStringLiteral("The directory of %1 / %2 would lie outside the backup directory %3")
                                .arg(accountName, relativeFolderPath, mRoot));
  }
  return TResult::Success(dir);
}

// Applies two checks: the stored name must be one plain component, and the joined path must still
// lie inside the root. An index entry naming anything else is refused rather than returned as a
// path.
TDbResult<QString> TBackupDB::FilePath(const QString& accountName, const QString& relativeFolderPath,
                                       const QString& fileName) const {
  using TResult = TDbResult<QString>;
  if (!BackupPaths::IsSafePathComponent(fileName)) {
    return TResult::Failure(QStringLiteral("The backup index holds the file name \"%1\", which is not a plain file "
                                           "name; it is not used")
                                .arg(fileName));
  }
  const auto dir = FolderDirectory(accountName, relativeFolderPath);
  if (!dir) return dir;
  const QString path = *dir + QLatin1Char('/') + fileName;
  if (!BackupPaths::IsPathInside(mRoot, path)) {
    return TResult::Failure(QStringLiteral("%1 lies outside the backup directory %2").arg(path, mRoot));
  }
  return TResult::Success(path);
}

TDbResult<QString> TBackupDB::GetFilePathByMessageId(const QString& accountName, const QString& relativeFolderPath,
                                                     const QByteArray& messageId) {
  using TResult = TDbResult<QString>;
  std::lock_guard lock(mMutex);
  // An empty Message-ID matches nothing and gives an empty path, the same result as a Message-ID
  // that is not found.
  if (messageId.isEmpty()) return TResult::Success(QString());
  // Exact first (the index serves it); a different letter case only when that fails.
  const char* const queries[] = {
      "SELECT m.filename FROM message m JOIN backup_folder f ON f.folderId=m.folderId "
      "WHERE f.accountName=?1 AND f.relativeFolderPath=?2 AND m.messageID=?3 ORDER BY m.rowid LIMIT 1;",
      "SELECT m.filename FROM message m JOIN backup_folder f ON f.folderId=m.folderId "
      "WHERE f.accountName=?1 AND f.relativeFolderPath=?2 AND m.messageID=?3 COLLATE NOCASE "
      "ORDER BY m.rowid LIMIT 1;",
  };
  // The first query that finds a row wins; Done moves on to the case-insensitive query. Among
  // several matching rows, the earliest recorded is used.
  for (const char* sql : queries) {
    TSqliteStatement query(mDb, sql);
    query.Bind(1, accountName).Bind(2, relativeFolderPath).BindBytes(3, messageId);
    switch (query.Step()) {
      case TStep::Row: return FilePath(accountName, relativeFolderPath, query.Text(0));
      case TStep::Done: continue;
      case TStep::Error: return TResult::Failure(query.Error());
    }
  }
  return TResult::Success(QString());
}

TDbResult<QString> TBackupDB::GetFilePathByUid(const QString& accountName, const QString& relativeFolderPath,
                                               quint32 uid) {
  using TResult = TDbResult<QString>;
  std::lock_guard lock(mMutex);
  TSqliteStatement query(mDb,
                         "SELECT m.filename FROM message m JOIN backup_folder f ON f.folderId=m.folderId "
                         "WHERE f.accountName=?1 AND f.relativeFolderPath=?2 AND m.uid=?3 ORDER BY m.rowid LIMIT 1;");
  query.Bind(1, accountName).Bind(2, relativeFolderPath).Bind(3, std::int64_t{uid});
  switch (query.Step()) {
    case TStep::Row: return FilePath(accountName, relativeFolderPath, query.Text(0));
    // No row gives success with an empty path, so callers must treat an empty string as "not
    // found".
    case TStep::Done: return TResult::Success(QString());
    case TStep::Error: break;
  }
  return TResult::Failure(query.Error());
}

// Refuses a UID that another file of the same account and path already holds; setting a file to
// the UID it already has is allowed. Every row with this file name under the matching folder rows
// is updated, and the count is returned. A count of 0 means the file name was not recorded, which
// is not a failure.
TDbResult<int> TBackupDB::SetUidByFilename(const QString& accountName, const QString& relativeFolderPath,
                                           quint32 newUid, const QString& fileName) {
  using TResult = TDbResult<int>;
  std::lock_guard lock(mMutex);
  if (newUid == 0) return TResult::Failure(QStringLiteral("0 is not a UID"));
  TSqliteTransaction transaction(mDb);
  if (!transaction.Ok()) return TResult::Failure(transaction.Error());
  TSqliteStatement taken(mDb,
                         "SELECT 1 FROM message m JOIN backup_folder f ON f.folderId=m.folderId "
                         "WHERE f.accountName=?1 AND f.relativeFolderPath=?2 AND m.uid=?3 AND m.filename<>?4 LIMIT 1;");
  taken.Bind(1, accountName).Bind(2, relativeFolderPath).Bind(3, std::int64_t{newUid}).Bind(4, fileName);
  switch (taken.Step()) {
    case TStep::Row:
      return TResult::Failure(
          QStringLiteral("UID %1 is recorded already for another message of %2").arg(newUid).arg(relativeFolderPath));
    case TStep::Done: break;
    case TStep::Error: return TResult::Failure(taken.Error());
  }
  TSqliteStatement update(mDb,
                          "UPDATE message SET uid=?1 WHERE filename=?2 AND folderId IN "
                          "(SELECT folderId FROM backup_folder WHERE accountName=?3 AND relativeFolderPath=?4);");
  update.Bind(1, std::int64_t{newUid}).Bind(2, fileName).Bind(3, accountName).Bind(4, relativeFolderPath);
  if (!update.Run()) return TResult::Failure(update.Error());
  const int changed = mDb.Changes();
  if (!transaction.Commit()) return TResult::Failure(transaction.Error());
  return TResult::Success(changed);
}

// ---------------------------------------------------------------- folder rows

TDbStatus TBackupDB::SetLastBackedUp(std::int64_t folderId, const QDateTime& when) {
  std::lock_guard lock(mMutex);
  // Stored as local time in yyyy-MM-dd hh:mm form, so seconds and the time zone are not kept.
  const QString text = when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm"));
  TSqliteStatement update(mDb, "update backup_folder set lastBackedUp=?1 where folderId=?2;");
  update.Bind(1, text).Bind(2, folderId);
  if (!update.Run()) return TDbStatus::Failure(update.Error());
  // An UPDATE that changed no row means the folder id does not exist.
  if (mDb.Changes() == 0) return TDbStatus::Failure(NoFolder(folderId));
  return TDbStatus::Success();
}

TDbResult<QString> TBackupDB::GetLastBackedUp(std::int64_t folderId) {
  using TResult = TDbResult<QString>;
  std::lock_guard lock(mMutex);
  TSqliteStatement query(mDb, "SELECT lastBackedUp FROM backup_folder WHERE folderId=?1;");
  query.Bind(1, folderId);
  switch (query.Step()) {
    case TStep::Row: return TResult::Success(query.Text(0));
    case TStep::Done: return TResult::Failure(NoFolder(folderId));
    case TStep::Error: break;
  }
  return TResult::Failure(query.Error());
}

// Folders come back in creation order. The remote folder name fills both the first and the fourth
// field of each entry.
TDbResult<TListOfBackupFolderInfos> TBackupDB::GetBackedUpFolders(const QString& accountName) {
  using TResult = TDbResult<TListOfBackupFolderInfos>;
  std::lock_guard lock(mMutex);
  TSqliteStatement query(mDb,
                         "SELECT remoteFolder,relativeFolderPath,lastBackedUp FROM backup_folder "
                         "WHERE accountName=?1 ORDER BY folderId;");
  query.Bind(1, accountName);
  TListOfBackupFolderInfos folders;
  for (;;) {
    switch (query.Step()) {
      case TStep::Row: {
        const QString remote = query.Text(0);
        folders.push_back(TBackupFolderInfo{remote, query.Text(1), query.Text(2), remote});
        continue;
      }
      case TStep::Done: return TResult::Success(std::move(folders));
      case TStep::Error: return TResult::Failure(query.Error());
    }
  }
}

TDbResult<QStringList> TBackupDB::GetBackedUpAccounts() {
  using TResult = TDbResult<QStringList>;
  std::lock_guard lock(mMutex);
  // There is no ORDER BY, so the names come back in whatever order SQLite yields them.
  TSqliteStatement query(mDb, "select distinct(accountName) from backup_folder;");
  QStringList names;
  for (;;) {
    switch (query.Step()) {
      case TStep::Row: names.append(query.Text(0)); continue;
      case TStep::Done: return TResult::Success(std::move(names));
      case TStep::Error: return TResult::Failure(query.Error());
    }
  }
}

// ---------------------------------------------------------------- renaming and moving

TDbStatus TBackupDB::RenameBackupAccount(const QString& oldName, const QString& newName) {
  std::lock_guard lock(mMutex);
  kDev.Debug(QStringLiteral("Updating account name for backup (database and folder name)"));
  // An empty new name is refused. The same name is a no-op that succeeds without touching the disk
  // or the rows.
  if (newName.isEmpty()) return TDbStatus::Failure(QStringLiteral("An account needs a name"));
  if (oldName == newName) return TDbStatus::Success();

  {
    // A name already in the index would merge two accounts' rows, so it is refused.
    TSqliteStatement taken(mDb, "SELECT 1 FROM backup_folder WHERE accountName=?1 LIMIT 1;");
    taken.Bind(1, newName);
    switch (taken.Step()) {
      case TStep::Row:
        return TDbStatus::Failure(QStringLiteral("The backup holds an account named \"%1\" already").arg(newName));
      case TStep::Done: break;
      case TStep::Error: return TDbStatus::Failure(taken.Error());
    }
  }
  const QString oldDir = BackupPaths::PathUnder(mRoot, {oldName});
  const QString newDir = BackupPaths::PathUnder(mRoot, {newName});
  if (oldDir.isEmpty() || newDir.isEmpty()) {
    return TDbStatus::Failure(QStringLiteral("The account directory would lie outside the backup directory"));
  }
  bool renamed = false;
  if (oldDir != newDir) {  // two names can make the same directory name
    // An account without a directory yet, with nothing saved, is renamed in the index only.
    if (QFileInfo(oldDir).isDir()) {
      const int rc = DirectoryMove::RenameNoReplace(oldDir, newDir);
      if (rc != 0) {
        return TDbStatus::Failure(QStringLiteral("Cannot rename %1 to %2: %3")
                                      .arg(oldDir, newDir, QString::fromLocal8Bit(std::strerror(rc))));
      }
      renamed = true;
    } else {
      kDev.Debug(QStringLiteral("Directory %1 does not exist").arg(oldDir));
    }
  }
  // The directory moves first and the rows second. Only a failed update after a directory move
  // triggers the move back below, whose own result is ignored.
  TSqliteStatement update(mDb, "UPDATE backup_folder SET accountName=?1 WHERE accountName=?2;");
  update.Bind(1, newName).Bind(2, oldName);
  if (!update.Run()) {
    // The rows still name the old account: its files belong under the old name.
    if (renamed) (void)DirectoryMove::RenameNoReplace(newDir, oldDir);
    return TDbStatus::Failure(update.Error());
  }
  return TDbStatus::Success();
}

// Moves the account directories and the database from the current root to a new one. The new root
// must neither contain the old one nor lie inside it. The database is closed during the move and
// must reopen at the new place before any old entry is finished. Any failure before that point
// undoes the moves, removes the directories this call created, and reopens the old index.
TDbStatus TBackupDB::MoveBackupRoot(const QString& newRootIn) {
  std::lock_guard lock(mMutex);
  const QString oldRoot = mRoot;
  const QString newRoot = CleanRoot(newRootIn);
  kDev.Info(QStringLiteral("Moving root backup dir from %1 to %2").arg(oldRoot, newRoot));
  auto refuse = [](const QString& text) {
    kDev.Error(text);
    return TDbStatus::Failure(text);
  };
  if (newRoot.isEmpty()) return refuse(QStringLiteral("No new backup directory given"));
  if (BackupPaths::IsPathInside(oldRoot, newRoot) || BackupPaths::IsPathInside(newRoot, oldRoot)) {
    return refuse(QStringLiteral("The new backup directory %1 must neither lie inside the backup directory %2 nor "
                                 "contain it")
                      .arg(newRoot, oldRoot));
  }

  // What moves: the account directories and the database, the database last.
  QStringList names;
  // Hidden directories are left out and stay in the old root. The list is sorted by name, and the
  // database file is appended after it so that it moves last.
  for (const QFileInfo& entry : QDir(oldRoot).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
    if (!entry.fileName().startsWith(QLatin1Char('.'))) names.append(entry.fileName());
  }
  names.append(kDatabaseFileName);

  QStringList createdDirs;
  // An existing target may hold other things, but no entry with a name about to move, so nothing
  // is moved over anything.
  if (Exists(newRoot)) {
    if (!QFileInfo(newRoot).isDir()) return refuse(QStringLiteral("%1 is not a directory").arg(newRoot));
    for (const QString& name : names) {
      if (Exists(newRoot + QLatin1Char('/') + name)) {
        return refuse(QStringLiteral("%1 holds %2 already; the backup stays in %3").arg(newRoot, name, oldRoot));
      }
    }
  }
  // A directory the user made read-only stays so: it is not ours to open up.
  const bool existed = Exists(newRoot);
  // Checked before MakePrivateDir, which would chmod the directory to 0700 and so open up one the
  // user had made read-only.
  if (existed && ::access(QFile::encodeName(newRoot).constData(), W_OK | X_OK) != 0) {
    return refuse(QStringLiteral("%1 is not writable; the backup stays in %2").arg(newRoot, oldRoot));
  }
  QString error;
  if (!MakePrivateDir(newRoot, &error, &createdDirs)) return refuse(error);
  auto removeCreated = [&createdDirs] {
    for (auto it = createdDirs.crbegin(); it != createdDirs.crend(); ++it) QDir().rmdir(*it);
  };
  // Checked again after creation. A failure here removes only the levels this call created,
  // innermost first.
  if (::access(QFile::encodeName(newRoot).constData(), W_OK | X_OK) != 0) {
    removeCreated();
    return refuse(QStringLiteral("%1 is not writable; the backup stays in %2").arg(newRoot, oldRoot));
  }

  // The connection is closed so the database file is not moved while it is open.
  mDb.Close();
  std::vector<DirectoryMove::TMoved> moved;
  // Undoes the moves newest first, removes the created directories, restores mRoot and reopens the
  // index there. If that reopen fails, its error is added to the message and the object is left
  // without an open database.
  auto rollBack = [&](const QString& why) {
    for (auto it = moved.crbegin(); it != moved.crend(); ++it) {
      QString undoError;
      if (!DirectoryMove::Undo(*it, &undoError)) kDev.Error(undoError);
    }
    removeCreated();
    mRoot = oldRoot;
    const TDbStatus reopened = OpenDatabase();
    QString text = QStringLiteral("Moving the backup to %1 failed, it stays in %2: %3").arg(newRoot, oldRoot, why);
    if (!reopened) text += QStringLiteral("; reopening it failed as well: ") + reopened.Error;
    kDev.Error(text);
    return TDbStatus::Failure(text);
  };

  for (const QString& name : names) {
    const QString from = oldRoot + QLatin1Char('/') + name;
    // An entry that has vanished since the listing, or a database file that was never written, is
    // skipped rather than failing the move.
    if (!Exists(from)) continue;
    DirectoryMove::TMoved entry;
    // mCopyOnMove is passed through to MoveEntry. Each successful move is recorded so that
    // rollBack can undo it.
    if (!DirectoryMove::MoveEntry(from, newRoot + QLatin1Char('/') + name, mCopyOnMove, &entry, &error)) {
      return rollBack(error);
    }
    moved.push_back(entry);
  }

  // The new place must hold a usable backup before anything is removed from the old one.
  mRoot = newRoot;
  // Opening the moved database also runs the schema checks, which proves the new place usable
  // before the old copies are finished.
  const TDbStatus opened = OpenDatabase();
  if (!opened) {
    mDb.Close();
    return rollBack(opened.Error);
  }
  for (const DirectoryMove::TMoved& entry : moved) {
    // A failure to finish an entry only logs a warning. The backup is complete and open at the new
    // root, so the call still succeeds.
    if (!DirectoryMove::Finish(entry, &error)) {
      kDev.Warn(QStringLiteral("The backup is complete in %1, but %2").arg(newRoot, error));
    }
  }
  kDev.Info(QStringLiteral("Backup directory is now %1").arg(newRoot));
  return TDbStatus::Success();
}
