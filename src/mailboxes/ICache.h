#pragma once

#include <QFile>

#include "mailboxes/LastCheck.h"
#include "mailboxes/ListStamp.h"
#include "util/SizeFormat.h"

#include <QDateTime>
#include <QLocale>

#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <QString>

#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>


/// @short The folder cache's error: a damaged or unwritable message cache file, or a refused UID search.
///
/// The size check and the message list treat it as "the cache cannot be trusted": they
/// clear the account's cache and ask the server for everything.
class ECacheException : public std::runtime_error {
 public:
  explicit ECacheException(const QString& text) : std::runtime_error(text.toStdString()), mText(text) {}
  [[nodiscard]] const QString& Text() const { return mText; }

 private:
  QString mText;
};

/// @short One mailbox's summary in an account's master index: what the last size check counted.
struct TCachedFolderInfo {
  QString Name;             ///< the mailbox's full name, at most 120 UTF-8 bytes (longer names are cut)
  QDateTime LastUpdate;     ///< when the summary was stored
  quint32 UidValidity = 0;  ///< UIDVALIDITY when the summary was stored; 0 for a new summary
  quint32 MaxUID = 0;       ///< highest UID the summary covers
  qint64 Size = 0;          ///< octets of the messages covered
  quint32 NumMsgs = 0;      ///< number of messages covered
};

/// @short One message in a mailbox's message cache file.
///
/// A record made by the size check knows only `UID` and `Size` (`Valid` false); one made
/// from the message list's record (operations/CachedRecords) knows every column.
struct TCachedMessage {
  bool Valid = false;  ///< every field is known; false: only UID and Size mean anything
  quint32 UID = 0;
  qint64 Size = 0;     ///< RFC822.SIZE in octets
  QDateTime Date;      ///< the message's date (read back in UTC); invalid when unknown
  QString Subject;     ///< at most 120 UTF-8 bytes are stored
  QString From;        ///< the From column text, at most 120 UTF-8 bytes are stored
  QString To;          ///< the To column text, at most 120 UTF-8 bytes are stored
  bool Seen = false, Answered = false, Deleted = false, Flagged = false, Draft = false;
  QString SpamValue;   ///< the spam header's value, at most 20 UTF-8 bytes are stored
  bool IsSpam = false;
  bool HasAttachments = false;
};

/// @short A mailbox's cached messages by UID. A plain value: the caller that loads it owns it.
using TMessageCacheTable = std::unordered_map<quint32, TCachedMessage>;

/// The part of a text a cache record keeps: at most `capacity` UTF-8 bytes, with no
/// character split.
[[nodiscard]] QString CacheKeptText(const QString& text, qsizetype capacity);

/// @short The flags of one cached message, read without decoding the rest of its record.
struct TCachedFlags {
  bool Valid = false;  ///< the record knows every field
  bool Seen = false, Answered = false, Deleted = false, Flagged = false, Draft = false;
};

/// @short Equal texts of a message file decoded once and shared: the From, To and spam
/// values of a list repeat far more than they differ. Keys point into the file's bytes,
/// so a pool lives no longer than the file it reads; one pool per thread.
class TTextPool {
 public:
  /// The text of the UTF-8 bytes, shared with every equal one before it.
  [[nodiscard]] QString Text(std::string_view utf8);

 private:
  static constexpr size_t kLimit = 20000;  // past this, texts are made without pooling
  std::unordered_map<std::string_view, QString> mTexts;
};

/// @short A mailbox's message cache file as it lies on disk, its records decoded one at
/// a time, so a reader that needs only some fields of some records pays for no more.
///
/// Holds the file's bytes (mapped where the system allows) for its own lifetime; any
/// thread may read it at once. The file is replaced by renaming a new one into place,
/// so the bytes held never change under the reader.
class TMessageFile {
 public:
  TMessageFile() = default;
  /// The number of records.
  [[nodiscard]] qsizetype Count() const { return mSize / kRecordSize; }
  /// The UID of record `index` (0 <= index < Count()).
  [[nodiscard]] quint32 Uid(qsizetype index) const;
  [[nodiscard]] TCachedFlags Flags(qsizetype index) const;
  /// Decodes record `index`; false (with the reason) for a damaged record. With a
  /// pool, From, To and the spam value are shared with equal ones decoded before.
  bool Decode(qsizetype index, TCachedMessage* message, QString* error, TTextPool* pool = nullptr) const;

  static constexpr qsizetype kRecordSize = 408;  ///< bytes of one record

 private:
  friend class TICache;
  std::shared_ptr<QFile> mFile;  // keeps a mapping alive
  QByteArray mCopy;              // the bytes when the file could not be mapped
  const char* mBytes = nullptr;
  qsizetype mSize = 0;
};

/// Every record of a message file by UID; a later record of the same UID wins. Throws
/// ECacheException for a damaged record.
[[nodiscard]] TMessageCacheTable MessageTable(const TMessageFile& file);

/// @short The on-disk folder cache: per account a master index of mailbox summaries, and per
/// mailbox a file of message records.
///
/// Layout under the data directory D: `D/cache/<account>/master.idx` and
/// `D/cache/<account>/<mailbox>`, where account and mailbox names are turned into file
/// names by EncodeName. The summaries of the current account are held in memory and
/// written when another account is opened and at destruction; message files are read
/// and written whole, on demand. Every file is written atomically with mode 0600 in
/// 0700 directories.
///
/// One instance serves the whole program; every member may be called from any thread.
class TICache {
 public:
  static constexpr qsizetype kFolderRecordSize = 145;   ///< bytes of one master index record
  static constexpr qsizetype kMessageRecordSize = 408;  ///< bytes of one message record
  static constexpr qsizetype kNameCapacity = 120;       ///< bytes of a mailbox name, subject, From or To
  static constexpr qsizetype kSpamValueCapacity = 20;   ///< bytes of a spam header value

  /// A cache below `dataDirectory`, with no account open.
  explicit TICache(const QString& dataDirectory);
  /// Writes the current account's master index when it changed.
  ~TICache();
  TICache(const TICache&) = delete;
  TICache& operator=(const TICache&) = delete;

  /// Makes `accountName` the current account. Opening the current account again does
  /// nothing; otherwise the previous account's changed summaries are written first and
  /// the new account's master index is read. False when there was no index to read or
  /// it was damaged (then the account starts without summaries). Never throws.
  bool OpenAccount(const QString& accountName);

  /// Remembers the current account's hierarchy separator.
  void SetSeparator(const QString& separator);
  /// The hierarchy separator last set.
  [[nodiscard]] QString Separator() const;
  /// The account whose summaries are held; empty before the first OpenAccount.
  [[nodiscard]] QString CurrentAccount() const;

  /// A copy of the mailbox's summary, or a new empty one (UIDVALIDITY 0, now as its time,
  /// not stored) when there is none.
  [[nodiscard]] TCachedFolderInfo GetFolderInfo(const QString& mailbox);
  /// Stores the summary under its (cut) name, replacing an older one.
  void UpdateFolderInfo(const TCachedFolderInfo& info);
  /// Forgets the mailbox's summary and deletes its message file. True when a file was deleted.
  bool DeleteFolder(const QString& mailbox);

  /// Holds what the cache keeps of the mailbox to the server's MAILBOXID for it (OBJECTID).
  /// Kept under another id, the summary, message file and stamp describe another mailbox
  /// that had this name before a rename, and are dropped; the id is remembered either
  /// way. An empty id (the server gave none) changes nothing. True when something was
  /// dropped.
  bool FollowMailboxId(const QString& mailbox, const QByteArray& id);

  /// Moves the account's cache directory to the desktop trash (deletes it where there is
  /// no trash). True on success and when there was nothing to delete.
  [[nodiscard]] bool ClearAccount(const QString& accountName);
  /// Moves the whole cache directory to the desktop trash, as ClearAccount.
  [[nodiscard]] bool ClearAll();

  /// The mailbox's cached messages; empty when it has no message file. Throws
  /// ECacheException "Unable to load cached messages. Cause: ..." for a damaged or
  /// unreadable file.
  [[nodiscard]] TMessageCacheTable LoadMessages(const QString& mailbox);
  /// The mailbox's message file as it lies on disk, every record checked to decode; an
  /// empty one when there is none. Throws as LoadMessages.
  [[nodiscard]] TMessageFile ReadMessageFile(const QString& mailbox);
  /// Replaces the mailbox's message file by the table's records (each under its key as
  /// UID). Throws ECacheException when the file cannot be written. `stamp` is what the
  /// server said of the mailbox when the table was read: a telling one is kept beside
  /// the file (ListStampOf), any other removes the one kept.
  void SaveMessages(const QString& mailbox, const TMessageCacheTable& table, const TListStamp& stamp = {});
  /// The stamp kept beside the mailbox's message file; empty when there is none, or it
  /// is unreadable. It describes the file only while nobody else wrote the file since.
  [[nodiscard]] TListStamp ListStampOf(const QString& mailbox);
  /// Keeps `stamp` beside the mailbox's message file, which it must describe. Never throws.
  void SaveListStamp(const QString& mailbox, const TListStamp& stamp);

  /// Keeps the tree of `accountName`'s last whole size check beside its index, for the
  /// next start to show. Never throws; false (logged) when it could not be written.
  bool SaveLastCheck(const QString& accountName, const TLastCheck& check);
  /// The tree `accountName`'s last whole size check left; nullopt when none was kept or
  /// the file is damaged. Does not change the current account.
  [[nodiscard]] std::optional<TLastCheck> LoadLastCheck(const QString& accountName);

  /// Writes the current account's master index now. Summaries whose size or count do not
  /// fit a record are left out, so the next check counts those mailboxes afresh.
  bool SaveMaster();

  /// The cache directory, D/cache.
  [[nodiscard]] QString CacheDirectory() const { return mCacheDir; }
  /// The current account's directory inside the cache directory.
  [[nodiscard]] QString AccountDirectory() const;
  /// The name of the mailbox's message file inside the account directory.
  [[nodiscard]] QString FolderFileName(const QString& mailbox) const;

  /// The one mapping from an account or mailbox name to a file name: [A-Za-z0-9_-] stay,
  /// every other UTF-8 byte becomes %XX, the empty name becomes "%", and a result over
  /// 100 characters becomes its first part, "~" and a SHA-256 prefix. Distinct names give
  /// distinct file names, none of them ".", "..", "master.idx" or holding a separator.
  [[nodiscard]] static QString EncodeName(const QString& name);
  /// The name as a summary stores it: cut to 120 UTF-8 bytes at a character boundary.
  [[nodiscard]] static QString CutName(const QString& name);

 private:
  int FindEntry(const QString& name) const;
  QString MasterPath() const;
  QString MailboxIdsPath() const;
  void LoadMailboxIds();
  QByteArray EncodeMailboxIds() const;
  QString FolderPath(const QString& mailbox) const;
  // Beside the message file; "." is always encoded in file names, so no mailbox file is named so.
  QString StampPath(const QString& mailbox) const;
  // The last check's file of an account; "." in it keeps it apart from every mailbox file.
  QString LastCheckPath(const QString& accountName) const;
  // Writes a stamp file; the caller holds the lock.
  void WriteStamp(const QString& path, const TListStamp& stamp);
  bool IsInsideCache(const QString& path) const;
  bool PrepareAccountDirectory(const QString& path, QString* error) const;
  bool RemoveTree(const QString& path) const;

  mutable std::recursive_mutex mLock;  // guards the fields below and every access to the cache's files
  QString mDataDir;
  QString mCacheDir;
  QString mCurrentAccount;
  QString mSeparator;
  std::vector<TCachedFolderInfo> mEntries;  // the current account's summaries, in the order read or added
  std::unordered_map<QString, QByteArray> mMailboxIds;  // the current account's MAILBOXIDs by encoded mailbox name
  bool mDirty = false;  // mEntries or mMailboxIds differ from what the account's files hold
};
