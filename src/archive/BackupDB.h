#pragma once

#include "archive/SqliteDatabase.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

/// @short A value or the reason there is none. Errors of the backup index are results,
/// never exceptions; a database error's text carries SQLite's own message.
template <typename T>
struct TDbResult {
  std::optional<T> Value;
  QString Error;  ///< set exactly when Value is empty

  [[nodiscard]] bool Ok() const { return Value.has_value(); }
  explicit operator bool() const { return Ok(); }
  [[nodiscard]] const T& operator*() const { return *Value; }
  [[nodiscard]] const T* operator->() const { return &*Value; }

  static TDbResult Success(T value) { return {std::move(value), {}}; }
  static TDbResult Failure(QString error) { return {std::nullopt, std::move(error)}; }
};

/// @short Success or the reason of a failure, for operations that give nothing back.
struct TDbStatus {
  bool Succeeded = true;
  QString Error;

  [[nodiscard]] bool Ok() const { return Succeeded; }
  explicit operator bool() const { return Succeeded; }

  static TDbStatus Success() { return {}; }
  static TDbStatus Failure(QString error) { return {false, std::move(error)}; }
};

/// @short One backed-up folder offered for restore.
struct TBackupFolderInfo {
  QString RemoteFolder;        ///< the folder's full mailbox name on the server
  QString RelativeFolderPath;  ///< its directory below the account directory, "\" between levels
  QString LastBackedUp;        ///< "yyyy-mm-dd hh:nn" local time, empty before the first completed run
  QString DestFolder;          ///< the remote folder to restore into; initially RemoteFolder
};
using TListOfBackupFolderInfos = std::vector<TBackupFolderInfo>;

/// @short One saved message to record: its UID on the server, its Message-ID header as
/// written in the message (bytes, not decoded; empty when it has none) and the name of
/// its file in the folder's directory.
struct TSavedMessage {
  quint32 Uid = 0;
  QByteArray MessageId;
  QString FileName;
};

/// @short What recording a saved message did.
enum class TAddOutcome {
  Added,          ///< a new row was written
  AlreadyStored,  ///< the folder's rows hold that UID already; nothing was written
};

/// @short The backup index: the database "backup.db" in the backup root that records
/// every message a backup saved as an .eml file (account, remote folder, UID,
/// Message-ID, file name), with one operation per question backup and restore ask.
///
/// Layout on disk: the root directory (0700) holds "backup.db" (0600) and one directory
/// per account; below it one directory per folder level of the folder's relative path;
/// in it the message files. Names of accounts and folder levels become path components
/// through BackupPaths::SafePathComponent, and every path this class hands out or
/// accepts is checked to stay inside the root.
///
/// The program holds one instance, owned by the main window. Backup and restore workers
/// and the main thread use it at the same time: every operation takes the instance's
/// lock for as long as it runs (never across network I/O, since it does none), so a
/// batch of inserts is one transaction no other thread's statement lands in.
class TBackupDB {
 public:
  /// The database's file name in the backup root.
  static inline const QString kDatabaseFileName = QStringLiteral("backup.db");

  /// Opens the backup at `root`: creates the directory (0700, with missing parents)
  /// when it does not exist, opens or creates "backup.db" (0600) and runs EnsureSchema.
  /// Refuses a directory that LooksLikeOldBackup, and never renames anything: the
  /// caller asks the user and runs SetAsideOldBackup first.
  [[nodiscard]] static TDbResult<std::unique_ptr<TBackupDB>> Open(const QString& root);
  /// Closes the database and logs "Embedded database closed".
  ~TBackupDB();
  TBackupDB(const TBackupDB&) = delete;
  TBackupDB& operator=(const TBackupDB&) = delete;

  /// Whether `root` holds a backup of the old format, which had no database: no
  /// "backup.db", only directories at the top (no files, no links), and below them
  /// nothing but message files ("*.eml", or the "yyyymmdd_hhnnss_n" names of files
  /// that kept their temporary name), at least one of them in a folder directory. An
  /// ordinary directory with some subdirectories is not an old backup.
  [[nodiscard]] static bool LooksLikeOldBackup(const QString& root);
  /// Renames an old backup at `root` to root + "-old" (or "-old-2", "-old-3"... when
  /// that exists; nothing is ever replaced) and creates an empty `root` again. For the
  /// caller to run only after the user agreed; refuses a directory that does not
  /// LooksLikeOldBackup. Gives the path the old backup now has.
  [[nodiscard]] static TDbResult<QString> SetAsideOldBackup(const QString& root);

  /// The directory the backup lives in.
  [[nodiscard]] QString BackupRoot() const;

  /// Creates the missing tables with their original statements and a version row,
  /// and the lookup indexes when missing; existing tables are never altered.
  [[nodiscard]] TDbStatus EnsureSchema();

  /// The folderId of the first folder row with that account and relative path (exact
  /// comparison); a new row with the remote folder and UIDVALIDITY when there is none.
  /// The UIDVALIDITY is written only into a new row.
  [[nodiscard]] TDbResult<std::int64_t> GetOrAddFolder(const QString& accountName, const QString& remoteFolder,
                                                       quint32 uidValidity, const QString& relativeFolderPath);
  /// The folderId of the first folder row with that account and relative path, or
  /// nullopt; never adds one.
  [[nodiscard]] TDbResult<std::optional<std::int64_t>> FindFolder(const QString& accountName,
                                                                  const QString& relativeFolderPath);

  /// The folder's UIDVALIDITY as recorded, or nullopt when none was.
  [[nodiscard]] TDbResult<std::optional<quint32>> GetUidValidity(std::int64_t folderId);
  /// Records the folder's UIDVALIDITY (for a folder whose row predates the recording,
  /// or after the server renumbered the folder).
  [[nodiscard]] TDbStatus SetUidValidity(std::int64_t folderId, quint32 uidValidity);

  /// The highest UID recorded for the folder, or nullopt when it has no messages.
  [[nodiscard]] TDbResult<std::optional<quint32>> GetMaxUid(std::int64_t folderId);
  /// Every UID recorded for the folder, ascending and without repeats.
  [[nodiscard]] TDbResult<std::vector<quint32>> GetFolderUids(std::int64_t folderId);
  /// GetFolderUids of the folder with that account and relative path; empty when the
  /// index has no such folder.
  [[nodiscard]] TDbResult<std::vector<quint32>> GetBackedUpUids(const QString& accountName,
                                                                const QString& relativeFolderPath);
  /// The UIDs of `serverUids` that `savedUids` (ascending, as GetFolderUids gives them)
  /// lacks, in the server's order: what a backup still has to save.
  [[nodiscard]] static std::vector<quint32> UidsNotSaved(const std::vector<quint32>& serverUids,
                                                         const std::vector<quint32>& savedUids);

  /// Records one saved message. A UID the folder's rows hold already is not recorded
  /// again (AlreadyStored). The file name must be one safe path component.
  [[nodiscard]] TDbResult<TAddOutcome> AddMessage(std::int64_t folderId, quint32 uid, const QByteArray& messageId,
                                                  const QString& fileName);
  /// Records many saved messages of one folder in one transaction; UIDs recorded
  /// already (or twice in the list) are passed over. Gives the number of rows written.
  /// When any message cannot be recorded, nothing of the list is.
  [[nodiscard]] TDbResult<int> AddMessages(std::int64_t folderId, const std::vector<TSavedMessage>& messages);

  /// The rows of a folder, in their order: UID, Message-ID and file name of each.
  [[nodiscard]] TDbResult<std::vector<TSavedMessage>> GetFolderMessages(std::int64_t folderId);
  /// After the server numbered a folder anew: records the new UIDVALIDITY, gives the
  /// rows named in `newUids` (file name → new UID) their new UID and every other row of
  /// the folder UID 0, which no server gives, so that an old number can never stand for
  /// another message. All or nothing.
  [[nodiscard]] TDbStatus RenumberFolder(std::int64_t folderId, quint32 uidValidity,
                                         const std::vector<std::pair<QString, quint32>>& newUids);

  /// The Message-IDs recorded for the folders of that account and remote folder, as
  /// written in the messages; empty ones left out.
  [[nodiscard]] TDbResult<QByteArrayList> GetBackedUpMessageIds(const QString& accountName,
                                                                const QString& remoteFolder);
  /// The Message-IDs of `backedUp` that `onServer` lacks, in their order; Message-IDs
  /// differing only in letter case count as the same, empty ones are never missing.
  [[nodiscard]] static QByteArrayList MessageIdsNotOnServer(const QByteArrayList& backedUp,
                                                            const QByteArrayList& onServer);
  /// The path of the saved file with that Message-ID in that folder: an exact match
  /// first, else one that differs only in letter case. Empty when there is none.
  [[nodiscard]] TDbResult<QString> GetFilePathByMessageId(const QString& accountName,
                                                          const QString& relativeFolderPath,
                                                          const QByteArray& messageId);
  /// The path of the saved file with that UID in that folder, or empty.
  [[nodiscard]] TDbResult<QString> GetFilePathByUid(const QString& accountName, const QString& relativeFolderPath,
                                                    quint32 uid);
  /// The path of a saved file of a folder; fails for a name that is not one plain file
  /// name, or a path that would leave the root.
  [[nodiscard]] TDbResult<QString> FilePath(const QString& accountName, const QString& relativeFolderPath,
                                            const QString& fileName) const;
  /// The directory of a folder's message files:
  /// root / safe(account) / safe(level) / ... Fails when it would leave the root.
  [[nodiscard]] TDbResult<QString> FolderDirectory(const QString& accountName, const QString& relativeFolderPath) const;

  /// Gives the message rows of that folder with that file name the new UID (after a
  /// restore uploaded the file again). Rows of other folders are left alone. Refuses
  /// when another row of the folder holds that UID already.
  [[nodiscard]] TDbResult<int> SetUidByFilename(const QString& accountName, const QString& relativeFolderPath,
                                                quint32 newUid, const QString& fileName);

  /// Records that a backup run of the folder completed at `when` (local time,
  /// "yyyy-mm-dd hh:nn").
  [[nodiscard]] TDbStatus SetLastBackedUp(std::int64_t folderId, const QDateTime& when = QDateTime::currentDateTime());
  /// When a backup run of the folder last completed, as recorded; empty before that.
  [[nodiscard]] TDbResult<QString> GetLastBackedUp(std::int64_t folderId);

  /// The account's folders, in the order of their rows.
  [[nodiscard]] TDbResult<TListOfBackupFolderInfos> GetBackedUpFolders(const QString& accountName);
  /// The names of the accounts that have folder rows, each once.
  [[nodiscard]] TDbResult<QStringList> GetBackedUpAccounts();

  /// Renames an account in the index and its directory. Nothing changes when the new
  /// name's directory exists already; a failed database update puts the directory back.
  [[nodiscard]] TDbStatus RenameBackupAccount(const QString& oldName, const QString& newName);

  /// Moves the backup to `newRoot` (created 0700 when missing): the account
  /// directories (those not beginning with ".") and "backup.db", each renamed, or
  /// copied and compared across file systems. The database is then opened at the new
  /// place and its schema checked; only then are the originals of copies removed.
  /// When anything fails, everything moved is put back and the backup stays at the
  /// old root, open. Refuses a target inside the backup or holding the backup, one
  /// holding a "backup.db", and one where an entry to move exists already.
  [[nodiscard]] TDbStatus MoveBackupRoot(const QString& newRoot);
  /// For tests: copy instead of renaming, as across file systems.
  void SetCopyOnMoveForTests(bool copy) { mCopyOnMove = copy; }

 private:
  explicit TBackupDB(QString root);

  [[nodiscard]] TDbStatus OpenDatabase();
  [[nodiscard]] TDbStatus EnsureSchemaLocked();
  [[nodiscard]] TDbResult<std::optional<std::int64_t>> FindFolderLocked(const QString& accountName,
                                                                        const QString& relativeFolderPath);
  [[nodiscard]] TDbResult<TAddOutcome> AddMessageLocked(std::int64_t folderId, const TSavedMessage& message);


  mutable std::recursive_mutex mMutex;
  QString mRoot;
  TSqliteDatabase mDb;
  bool mCopyOnMove = false;
};
