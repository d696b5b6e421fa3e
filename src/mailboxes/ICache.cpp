#include "mailboxes/ICache.h"

#include "logging/AppLogging.h"
#include "settings/AppSettings.h"
#include "util/DateUtil.h"
#include "util/FileUtil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtEndian>

#include <bit>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>

namespace {

// Both files are fixed-size records back to back, little-endian, with no header. The
// offsets below are the record layouts; a text field is a length byte followed by its
// whole capacity. The 32-bit integers are signed; UIDs, UIDVALIDITY and the message
// count are unsigned values kept as their bit patterns, so they come back whole.
namespace FolderField {
constexpr qsizetype Name = 0;
constexpr qsizetype LastUpdate = 121;
constexpr qsizetype UidValidity = 129;
constexpr qsizetype MaxUID = 133;
constexpr qsizetype Size = 137;
constexpr qsizetype NumMsgs = 141;
}  // namespace FolderField
static_assert(FolderField::LastUpdate == FolderField::Name + 1 + TICache::kNameCapacity);
static_assert(FolderField::NumMsgs + 4 == TICache::kFolderRecordSize);

namespace MessageField {
constexpr qsizetype Valid = 0;
constexpr qsizetype UID = 1;
constexpr qsizetype Size = 5;
constexpr qsizetype Date = 9;
constexpr qsizetype Subject = 17;
constexpr qsizetype From = 138;
constexpr qsizetype To = 259;
constexpr qsizetype Seen = 380;
constexpr qsizetype Answered = 381;
constexpr qsizetype Deleted = 382;
constexpr qsizetype Flagged = 383;
constexpr qsizetype Draft = 384;
constexpr qsizetype SpamValue = 385;
constexpr qsizetype IsSpam = 406;
constexpr qsizetype HasAttachments = 407;
}  // namespace MessageField
static_assert(MessageField::From == MessageField::Subject + 1 + TICache::kNameCapacity);
static_assert(MessageField::To == MessageField::From + 1 + TICache::kNameCapacity);
static_assert(MessageField::Seen == MessageField::To + 1 + TICache::kNameCapacity);
static_assert(MessageField::IsSpam == MessageField::SpamValue + 1 + TICache::kSpamValueCapacity);
static_assert(MessageField::HasAttachments + 1 == TICache::kMessageRecordSize);

const QString kMasterFileName = QStringLiteral("master.idx");
// Lines "ENCODED-NAME ID": neither part holds a blank or a line break. The "." keeps the
// file apart from every mailbox's file.
const QString kMailboxIdsFileName = QStringLiteral("mailbox.ids");
const QString kLoadFailure = QStringLiteral("Unable to load cached messages. Cause: ");
const QString kSaveFailure = QStringLiteral("Unable to save cached messages. Cause: ");
// Files of at least this many records are decoded on two threads.
constexpr qsizetype kParallelDecodeRecords = 10000;

// Encoded names longer than this are shortened; well below the 255 bytes a file name may have.
constexpr qsizetype kPlainNameLimit = 100;
constexpr qsizetype kHashHexLength = 40;

// ---- Dates: days since 1899-12-30 as a double, local time; read back as UTC -----------

constexpr double kMsecsPerDay = 86400000.0;
// 0100-01-01 and 10000-01-01: anything outside is not a date the format can mean.
constexpr double kFirstDay = -657434.0;
constexpr double kEndDay = 2958466.0;

QDate DayZero() { return QDate(1899, 12, 30); }

// The day count is the date, the fraction the time of day. Before day zero the count
// goes down while the fraction still counts up from midnight (-1.25 is 29 Dec 1899,
// 06:00), which is how this format has always written such dates. An unknown date is 0.
double DateToDays(const QDateTime& when) {
  if (!when.isValid()) return 0.0;
  const QDateTime local = when.toLocalTime();
  const double day = static_cast<double>(DayZero().daysTo(local.date()));
  const double fraction = local.time().msecsSinceStartOfDay() / kMsecsPerDay;
  return day >= 0 ? day + fraction : day - fraction;
}

QDateTime DaysToDate(double days) {
  if (!std::isfinite(days) || days == 0.0 || days < kFirstDay || days >= kEndDay) return {};
  const double whole = std::trunc(days);
  qint64 msecs = std::llround(std::fabs(days - whole) * kMsecsPerDay);
  QDate date = DayZero().addDays(static_cast<qint64>(whole));
  if (msecs >= static_cast<qint64>(kMsecsPerDay)) {  // rounded up to the next midnight
    msecs = 0;
    date = date.addDays(1);
  }
  // In UTC: a local date-time costs a look-up of the zone under a process-wide lock.
  thread_local DateUtil::TLocalDays localDays;
  return localDays.ToUtc(date, QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs)));
}

// ---- Field access ----------------------------------------------------------------------

// The UTF-8 bytes of `text`, cut to `capacity` without splitting a character.
QByteArray Utf8Cut(const QString& text, qsizetype capacity) {
  QByteArray bytes = text.toUtf8();
  if (bytes.size() <= capacity) return bytes;
  qsizetype end = capacity;
  // A continuation byte right after the cut means the character before it is split:
  // drop that character whole.
  while (end > 0 && (static_cast<uchar>(bytes.at(end)) & 0xC0) == 0x80) --end;
  bytes.truncate(end);
  return bytes;
}

void PutU8(QByteArray& record, qsizetype offset, bool value) { record[offset] = value ? 1 : 0; }

void PutU32(QByteArray& record, qsizetype offset, quint32 value) {
  qToLittleEndian(value, record.data() + offset);
}

void PutDate(QByteArray& record, qsizetype offset, const QDateTime& when) {
  qToLittleEndian(std::bit_cast<quint64>(DateToDays(when)), record.data() + offset);
}

void PutText(QByteArray& record, qsizetype offset, const QString& text, qsizetype capacity) {
  const QByteArray bytes = Utf8Cut(text, capacity);
  record[offset] = static_cast<char>(bytes.size());
  std::memcpy(record.data() + offset + 1, bytes.constData(), static_cast<size_t>(bytes.size()));
}

quint32 GetU32(const char* record, qsizetype offset) { return qFromLittleEndian<quint32>(record + offset); }

QDateTime GetDate(const char* record, qsizetype offset) {
  return DaysToDate(std::bit_cast<double>(qFromLittleEndian<quint64>(record + offset)));
}

// Reads a text field; a length byte beyond the capacity means the record is damaged,
// and nothing past the field is ever looked at.
bool GetText(const char* record, qsizetype offset, qsizetype capacity, const char* field, QString* text,
             QString* error, TTextPool* pool = nullptr) {
  const auto length = static_cast<uchar>(record[offset]);
  if (length > capacity) {
    *error = QStringLiteral("the %1 length %2 exceeds %3 bytes").arg(QLatin1String(field)).arg(length).arg(capacity);
    return false;
  }
  *text = pool ? pool->Text(std::string_view(record + offset + 1, length)) : QString::fromUtf8(record + offset + 1, length);
  return true;
}

// ---- Records -----------------------------------------------------------------------------

bool FitsRecordInteger(qint64 value) { return value >= 0 && value <= std::numeric_limits<qint32>::max(); }

QByteArray EncodeFolderRecord(const TCachedFolderInfo& info) {
  // The name's unused bytes are "x", as master indexes have always been written.
  QByteArray record(TICache::kFolderRecordSize, '\0');
  std::memset(record.data() + FolderField::Name + 1, 'x', TICache::kNameCapacity);
  PutText(record, FolderField::Name, info.Name, TICache::kNameCapacity);
  PutDate(record, FolderField::LastUpdate, info.LastUpdate);
  PutU32(record, FolderField::UidValidity, info.UidValidity);
  PutU32(record, FolderField::MaxUID, info.MaxUID);
  PutU32(record, FolderField::Size, static_cast<quint32>(info.Size));
  PutU32(record, FolderField::NumMsgs, info.NumMsgs);
  return record;
}

bool DecodeFolderRecord(const char* record, TCachedFolderInfo* info, QString* error) {
  if (!GetText(record, FolderField::Name, TICache::kNameCapacity, "name", &info->Name, error)) return false;
  info->LastUpdate = GetDate(record, FolderField::LastUpdate);
  info->UidValidity = GetU32(record, FolderField::UidValidity);
  info->MaxUID = GetU32(record, FolderField::MaxUID);
  const auto size = static_cast<qint32>(GetU32(record, FolderField::Size));
  if (size < 0) {
    *error = QStringLiteral("a negative size");
    return false;
  }
  info->Size = size;
  info->NumMsgs = GetU32(record, FolderField::NumMsgs);
  return true;
}

// Only UID and size of a record that is not valid mean anything; the rest stays zero.
QByteArray EncodeMessageRecord(quint32 uid, const TCachedMessage& message) {
  QByteArray record(TICache::kMessageRecordSize, '\0');
  PutU8(record, MessageField::Valid, message.Valid);
  PutU32(record, MessageField::UID, uid);
  PutU32(record, MessageField::Size, static_cast<quint32>(message.Size));
  if (!message.Valid) return record;
  PutDate(record, MessageField::Date, message.Date);
  PutText(record, MessageField::Subject, message.Subject, TICache::kNameCapacity);
  PutText(record, MessageField::From, message.From, TICache::kNameCapacity);
  PutText(record, MessageField::To, message.To, TICache::kNameCapacity);
  PutU8(record, MessageField::Seen, message.Seen);
  PutU8(record, MessageField::Answered, message.Answered);
  PutU8(record, MessageField::Deleted, message.Deleted);
  PutU8(record, MessageField::Flagged, message.Flagged);
  PutU8(record, MessageField::Draft, message.Draft);
  PutText(record, MessageField::SpamValue, message.SpamValue, TICache::kSpamValueCapacity);
  PutU8(record, MessageField::IsSpam, message.IsSpam);
  PutU8(record, MessageField::HasAttachments, message.HasAttachments);
  return record;
}

bool DecodeMessageRecord(const char* record, TCachedMessage* message, QString* error, TTextPool* pool = nullptr) {
  *message = TCachedMessage{};
  message->Valid = record[MessageField::Valid] != 0;
  message->UID = GetU32(record, MessageField::UID);
  const auto size = static_cast<qint32>(GetU32(record, MessageField::Size));
  if (size < 0) {
    *error = QStringLiteral("a negative size");
    return false;
  }
  message->Size = size;
  if (!message->Valid) return true;
  message->Date = GetDate(record, MessageField::Date);
  if (!GetText(record, MessageField::Subject, TICache::kNameCapacity, "Subject", &message->Subject, error) ||
      !GetText(record, MessageField::From, TICache::kNameCapacity, "From", &message->From, error, pool) ||
      !GetText(record, MessageField::To, TICache::kNameCapacity, "To", &message->To, error, pool) ||
      !GetText(record, MessageField::SpamValue, TICache::kSpamValueCapacity, "SpamValue", &message->SpamValue,
               error, pool))
    return false;
  message->Seen = record[MessageField::Seen] != 0;
  message->Answered = record[MessageField::Answered] != 0;
  message->Deleted = record[MessageField::Deleted] != 0;
  message->Flagged = record[MessageField::Flagged] != 0;
  message->Draft = record[MessageField::Draft] != 0;
  message->IsSpam = record[MessageField::IsSpam] != 0;
  message->HasAttachments = record[MessageField::HasAttachments] != 0;
  return true;
}


// The checks of DecodeMessageRecord, without building anything.
bool CheckMessageRecord(const char* record, QString* error) {
  if (static_cast<qint32>(GetU32(record, MessageField::Size)) < 0) {
    *error = QStringLiteral("a negative size");
    return false;
  }
  if (record[MessageField::Valid] == 0) return true;
  const std::pair<qsizetype, const char*> texts[] = {{MessageField::Subject, "Subject"},
                                                       {MessageField::From, "From"},
                                                       {MessageField::To, "To"}};
  for (const auto& [offset, field] : texts)
    if (static_cast<uchar>(record[offset]) > TICache::kNameCapacity) {
      *error = QStringLiteral("the %1 length %2 exceeds %3 bytes")
                   .arg(QLatin1String(field))
                   .arg(static_cast<uchar>(record[offset]))
                   .arg(TICache::kNameCapacity);
      return false;
    }
  if (static_cast<uchar>(record[MessageField::SpamValue]) > TICache::kSpamValueCapacity) {
    *error = QStringLiteral("the SpamValue length %1 exceeds %2 bytes")
                 .arg(static_cast<uchar>(record[MessageField::SpamValue]))
                 .arg(TICache::kSpamValueCapacity);
    return false;
  }
  return true;
}

// Qt 6.4's moveToTrash, when it cannot set up a trash directory, goes on with the
// working directory as the trash and moves the file there. It is only asked when the
// home trash exists or can be made in the data home.
bool HomeTrashUsable() {
  const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (dataHome.isEmpty()) return false;
  const QFileInfo trash(dataHome + QStringLiteral("/Trash"));
  if (trash.exists()) return trash.isDir() && trash.isWritable();
  const QFileInfo home(dataHome);
  return home.isDir() && home.isWritable();
}

}  // namespace

QString CacheKeptText(const QString& text, qsizetype capacity) {
  return QString::fromUtf8(Utf8Cut(text, capacity));
}

// ---- TICache -------------------------------------------------------------------------------

TICache::TICache(const QString& dataDirectory)
    : mDataDir(dataDirectory),
      // Fixed once: a later change of the working directory must not move the cache.
      mCacheDir(QDir::cleanPath(QDir(dataDirectory).absoluteFilePath(QStringLiteral("cache")))) {}

TICache::~TICache() {
  std::lock_guard lock(mLock);
  try {
    if (mDirty && !SaveMaster())
      Log::Dev.Error(QStringLiteral("The master cache of account %1 could not be written").arg(mCurrentAccount));
  } catch (...) {
    // Nothing may leave a destructor; the summaries are only a cache.
  }
}

QString TICache::EncodeName(const QString& name) {
  // The empty name gets a name no other name encodes to: every "%" of an encoding
  // is followed by two hex digits.
  if (name.isEmpty()) return QStringLiteral("%");
  const QByteArray bytes = name.toUtf8();
  QString encoded;
  encoded.reserve(bytes.size());
  static const char kHex[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    const auto b = static_cast<uchar>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' || b == '-') {
      encoded += QLatin1Char(c);
    } else {
      encoded += u'%';
      encoded += QLatin1Char(kHex[b >> 4]);
      encoded += QLatin1Char(kHex[b & 0x0F]);
    }
  }
  if (encoded.size() <= kPlainNameLimit) return encoded;
  // "~" never occurs in a plain encoding, so a shortened name cannot meet a plain one;
  // two shortened names differ by their hash of the whole name.
  qsizetype keep = kPlainNameLimit - 1 - kHashHexLength;
  if (encoded.at(keep - 1) == u'%')
    keep -= 1;
  else if (encoded.at(keep - 2) == u'%')
    keep -= 2;
  const QByteArray hash = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(kHashHexLength);
  return encoded.left(keep) + u'~' + QString::fromLatin1(hash);
}

QString TICache::CutName(const QString& name) {
  return QString::fromUtf8(Utf8Cut(name, kNameCapacity));
}

bool TICache::OpenAccount(const QString& accountName) {
  std::lock_guard lock(mLock);
  if (accountName == mCurrentAccount) return true;
  // The summaries of the account being left are written now: they would be lost otherwise.
  if (mDirty && !SaveMaster())
    Log::Dev.Warn(QStringLiteral("The master cache of account %1 could not be written").arg(mCurrentAccount));
  mCurrentAccount = accountName;
  mEntries.clear();
  mDirty = false;
  LoadMailboxIds();

  const QString path = MasterPath();
  const auto startEmpty = [&](const QString& reason) {
    mEntries.clear();
    Log::Dev.Warn(QStringLiteral("The master cache of account %1 cannot be read (%2). Starting without cached "
                                 "summaries")
                      .arg(accountName, reason));
    return false;
  };
  if (!IsInsideCache(path)) return startEmpty(QStringLiteral("it lies outside the cache directory"));
  QFile file(path);
  if (!file.exists()) return false;
  if (!file.open(QIODevice::ReadOnly)) return startEmpty(file.errorString());
  const QByteArray data = file.readAll();
  if (file.error() != QFileDevice::NoError) return startEmpty(file.errorString());
  if (data.size() % kFolderRecordSize != 0)
    return startEmpty(QStringLiteral("%1 bytes are not whole records").arg(data.size()));
  mEntries.reserve(static_cast<size_t>(data.size() / kFolderRecordSize));
  for (qsizetype offset = 0; offset < data.size(); offset += kFolderRecordSize) {
    TCachedFolderInfo info;
    QString error;
    if (!DecodeFolderRecord(data.constData() + offset, &info, &error))
      return startEmpty(QStringLiteral("record %1: %2").arg(offset / kFolderRecordSize + 1).arg(error));
    mEntries.push_back(std::move(info));
  }
  return true;
}

void TICache::SetSeparator(const QString& separator) {
  std::lock_guard lock(mLock);
  mSeparator = separator;
}

QString TICache::Separator() const {
  std::lock_guard lock(mLock);
  return mSeparator;
}

QString TICache::CurrentAccount() const {
  std::lock_guard lock(mLock);
  return mCurrentAccount;
}

int TICache::FindEntry(const QString& name) const {
  // Summaries are stored under names cut to the record's capacity, so a long name must
  // be cut the same way to find its own summary.
  const QString key = CutName(name);
  std::lock_guard lock(mLock);
  for (size_t i = 0; i < mEntries.size(); ++i)
    if (mEntries[i].Name == key) return static_cast<int>(i);
  return -1;
}

TCachedFolderInfo TICache::GetFolderInfo(const QString& mailbox) {
  std::lock_guard lock(mLock);
  const int index = FindEntry(mailbox);
  if (index >= 0) return mEntries[static_cast<size_t>(index)];
  Log::Dev.Warn(QStringLiteral("Entry not found in master cache for folder ") + mailbox +
                QStringLiteral(". Creating a new entry"));
  TCachedFolderInfo info;
  info.Name = CutName(mailbox);
  info.LastUpdate = QDateTime::currentDateTime();
  return info;
}

void TICache::UpdateFolderInfo(const TCachedFolderInfo& info) {
  std::lock_guard lock(mLock);
  TCachedFolderInfo entry = info;
  entry.Name = CutName(info.Name);
  const int index = FindEntry(entry.Name);
  if (index < 0)
    mEntries.push_back(std::move(entry));
  else
    mEntries[static_cast<size_t>(index)] = std::move(entry);
  mDirty = true;
}

bool TICache::DeleteFolder(const QString& mailbox) {
  std::lock_guard lock(mLock);
  const int index = FindEntry(mailbox);
  if (index >= 0) {
    mEntries.erase(mEntries.begin() + index);
    // The index on disk still holds the summary; it must not come back next run.
    mDirty = true;
  }
  const QString path = FolderPath(mailbox);
  if (!IsInsideCache(path)) return false;
  QFile::remove(StampPath(mailbox));
  return QFile::remove(path);  // a symbolic link is removed, never what it points to
}

bool TICache::FollowMailboxId(const QString& mailbox, const QByteArray& id) {
  if (id.isEmpty()) return false;
  std::lock_guard lock(mLock);
  const QString key = EncodeName(mailbox);
  const QByteArray known = mMailboxIds[key];
  if (known == id) return false;
  const bool renamed = !known.isEmpty();
  if (renamed) {
    Log::Dev.Debug(QStringLiteral("Cache - %1 is another mailbox than the one cached under its name").arg(mailbox));
    DeleteFolder(mailbox);
  }
  mMailboxIds[key] = id;
  mDirty = true;
  return renamed;
}

void TICache::LoadMailboxIds() {
  mMailboxIds.clear();
  const QString path = MailboxIdsPath();
  if (!IsInsideCache(path) || QFileInfo(path).isSymLink()) return;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;
  // A damaged line only loses that mailbox's id: its cache is then trusted as one kept
  // before ids were known.
  for (const QByteArray& line : file.readAll().split('\n')) {
    const qsizetype blank = line.indexOf(' ');
    if (blank <= 0) continue;
    const QByteArray id = line.mid(blank + 1);
    if (!id.isEmpty()) mMailboxIds[QString::fromLatin1(line.left(blank))] = id;
  }
}

QByteArray TICache::EncodeMailboxIds() const {
  QByteArray text;
  for (const auto& [name, id] : mMailboxIds) text += name.toLatin1() + ' ' + id + '\n';
  return text;
}

bool TICache::ClearAccount(const QString& accountName) {
  std::lock_guard lock(mLock);
  // Only the summaries of the account being cleared go; another account's cache is
  // still on disk and its summaries still describe it.
  if (accountName == mCurrentAccount) {
    mEntries.clear();
    mMailboxIds.clear();
  }
  return RemoveTree(mCacheDir + u'/' + EncodeName(accountName));
}

bool TICache::ClearAll() {
  std::lock_guard lock(mLock);
  mEntries.clear();
  mMailboxIds.clear();
  return RemoveTree(mCacheDir);
}

TMessageFile TICache::ReadMessageFile(const QString& mailbox) {
  std::lock_guard lock(mLock);
  const QString path = FolderPath(mailbox);
  if (!IsInsideCache(path) || QFileInfo(path).isSymLink())
    throw ECacheException(kLoadFailure + QStringLiteral("%1 lies outside the cache directory").arg(path));
  auto file = std::make_shared<QFile>(path);
  TMessageFile messages;
  if (!file->exists()) {
    Log::Dev.Debug(QStringLiteral("Message cache doesn't exist for ") + mailbox +
                   QStringLiteral(". Creating a new one"));
    return messages;
  }
  if (!file->open(QIODevice::ReadOnly)) throw ECacheException(kLoadFailure + file->errorString());
  const qint64 size = file->size();
  if (size % kMessageRecordSize != 0)
    throw ECacheException(kLoadFailure + QStringLiteral("the file's %1 bytes are not whole %2-byte records")
                                             .arg(size)
                                             .arg(kMessageRecordSize));
  // Mapped, the records are read where the page cache holds them instead of being
  // copied into fresh memory first.
  if (size > 0) {
    if (const uchar* mapped = file->map(0, size)) {
      messages.mBytes = reinterpret_cast<const char*>(mapped);
      messages.mFile = std::move(file);
    } else {
      messages.mCopy = file->readAll();
      if (file->error() != QFileDevice::NoError || messages.mCopy.size() != size)
        throw ECacheException(kLoadFailure + file->errorString());
      messages.mBytes = messages.mCopy.constData();
    }
  }
  messages.mSize = size;

  // Every record is checked before any is used: a damaged file is no cache at all.
  // A big file is checked in two halves side by side.
  const qsizetype records = messages.Count();
  const auto check = [&messages](qsizetype first, qsizetype end) {
    for (qsizetype i = first; i < end; ++i) {
      QString error;
      if (!CheckMessageRecord(messages.mBytes + i * kMessageRecordSize, &error))
        throw ECacheException(kLoadFailure + QStringLiteral("record %1: %2").arg(i + 1).arg(error));
    }
  };
  const qsizetype middle = records >= kParallelDecodeRecords ? records / 2 : records;
  auto secondHalf = std::async(middle < records ? std::launch::async : std::launch::deferred, check, middle, records);
  check(0, middle);
  secondHalf.get();
  return messages;
}

TMessageCacheTable TICache::LoadMessages(const QString& mailbox) { return MessageTable(ReadMessageFile(mailbox)); }

void TICache::SaveMessages(const QString& mailbox, const TMessageCacheTable& table, const TListStamp& stamp) {
  // In UID order: a reader then pairs the records with the server's UIDs one by one.
  std::vector<quint32> uids;
  uids.reserve(table.size());
  for (const auto& entry : table) uids.push_back(entry.first);
  std::sort(uids.begin(), uids.end());
  QByteArray data;
  data.reserve(static_cast<qsizetype>(table.size()) * kMessageRecordSize);
  for (const quint32 uid : uids) {
    const TCachedMessage& message = table.at(uid);
    // A size the record cannot hold would come back wrong; refusing makes the caller
    // fall back to the server.
    if (!FitsRecordInteger(message.Size))
      throw ECacheException(kSaveFailure +
                            QStringLiteral("the size %1 of UID %2 does not fit a record").arg(message.Size).arg(uid));
    data += EncodeMessageRecord(uid, message);
  }

  std::lock_guard lock(mLock);
  const QString path = FolderPath(mailbox);
  QString error;
  if (!PrepareAccountDirectory(path, &error)) throw ECacheException(kSaveFailure + error);
  // The old stamp goes before the file changes and the new one comes after it: a stamp
  // on disk never describes a file it was not written for, whatever is cut short.
  const QString stampPath = StampPath(mailbox);
  if (QFile::exists(stampPath) && !QFile::remove(stampPath))
    throw ECacheException(kSaveFailure + QStringLiteral("%1 cannot be removed").arg(stampPath));
  if (!FileUtil::WriteFileAtomically(path, data, &error)) throw ECacheException(kSaveFailure + error);
  Log::Dev.Trace(QStringLiteral("Message cache updated for ") + mailbox);
  if (stamp.Telling() && stamp.Count == table.size()) WriteStamp(stampPath, stamp);
}

TListStamp TICache::ListStampOf(const QString& mailbox) {
  std::lock_guard lock(mLock);
  const QString path = StampPath(mailbox);
  if (!IsInsideCache(path) || QFileInfo(path).isSymLink()) return {};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // "1 UIDVALIDITY UIDNEXT HIGHESTMODSEQ COUNT": a version and four numbers; version 2
  // adds the MAILBOXID.
  const QList<QByteArray> words = file.read(600).trimmed().split(' ');
  if (!(words.size() == 5 && words[0] == "1") && !(words.size() == 6 && words[0] == "2")) return {};
  TListStamp stamp;
  bool ok[4] = {};
  stamp.UidValidity = words[1].toUInt(&ok[0]);
  stamp.UidNext = words[2].toUInt(&ok[1]);
  stamp.HighestModSeq = words[3].toULongLong(&ok[2]);
  stamp.Count = words[4].toUInt(&ok[3]);
  if (words.size() == 6) stamp.MailboxId = words[5];
  if (!(ok[0] && ok[1] && ok[2] && ok[3]) || !stamp.Telling()) return {};
  return stamp;
}

void TICache::SaveListStamp(const QString& mailbox, const TListStamp& stamp) {
  std::lock_guard lock(mLock);
  if (stamp.Telling()) WriteStamp(StampPath(mailbox), stamp);
}

void TICache::WriteStamp(const QString& path, const TListStamp& stamp) {
  if (!IsInsideCache(path)) return;
  QByteArray text = (stamp.MailboxId.isEmpty() ? "1 " : "2 ") + QByteArray::number(stamp.UidValidity) + ' ' +
                    QByteArray::number(stamp.UidNext) + ' ' + QByteArray::number(stamp.HighestModSeq) + ' ' +
                    QByteArray::number(stamp.Count);
  if (!stamp.MailboxId.isEmpty()) text += ' ' + stamp.MailboxId;
  text += '\n';
  QString error;
  // Without a stamp the next reload only asks the server more; that is no error.
  if (!FileUtil::WriteFileAtomically(path, text, &error))
    Log::Dev.Debug(QStringLiteral("The list stamp %1 was not written: %2").arg(path, error));
}

QString TICache::LastCheckPath(const QString& accountName) const {
  return mCacheDir + u'/' + EncodeName(accountName) + QStringLiteral("/last-check.json");
}

bool TICache::SaveLastCheck(const QString& accountName, const TLastCheck& check) {
  std::lock_guard lock(mLock);
  const QString path = LastCheckPath(accountName);
  QString error;
  if (!PrepareAccountDirectory(path, &error) || !FileUtil::WriteFileAtomically(path, EncodeLastCheck(check), &error)) {
    Log::Dev.Warn(QStringLiteral("The last check of %1 was not kept: %2").arg(accountName, error));
    return false;
  }
  return true;
}

std::optional<TLastCheck> TICache::LoadLastCheck(const QString& accountName) {
  std::lock_guard lock(mLock);
  const QString path = LastCheckPath(accountName);
  if (!IsInsideCache(path) || QFileInfo(path).isSymLink()) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  auto check = DecodeLastCheck(file.readAll());
  if (!check) Log::Dev.Warn(QStringLiteral("The last check kept for %1 is damaged and is not shown").arg(accountName));
  return check;
}

bool TICache::SaveMaster() {
  std::lock_guard lock(mLock);
  QByteArray data;
  data.reserve(static_cast<qsizetype>(mEntries.size()) * kFolderRecordSize);
  for (const TCachedFolderInfo& info : mEntries) {
    // A record holds a 32-bit signed size. A wrong total read back later would be shown
    // as the mailbox's size; a missing summary only makes the next check count afresh.
    if (!FitsRecordInteger(info.Size)) {
      Log::Dev.Debug(
          QStringLiteral("Summary of %1 is too large for the master cache and is not stored").arg(info.Name));
      continue;
    }
    data += EncodeFolderRecord(info);
  }
  const QString path = MasterPath();
  QString error;
  if (!PrepareAccountDirectory(path, &error) || !FileUtil::WriteFileAtomically(path, data, &error)) {
    Log::Dev.Error(QStringLiteral("Unable to write the master cache %1: %2").arg(path, error));
    return false;
  }
  const QString idsPath = MailboxIdsPath();
  if (mMailboxIds.empty()) {
    QFile::remove(idsPath);
  } else if (!IsInsideCache(idsPath) || !FileUtil::WriteFileAtomically(idsPath, EncodeMailboxIds(), &error)) {
    Log::Dev.Error(QStringLiteral("Unable to write the mailbox ids %1: %2").arg(idsPath, error));
    return false;
  }
  mDirty = false;
  return true;
}

QString TICache::AccountDirectory() const {
  std::lock_guard lock(mLock);
  return mCacheDir + u'/' + EncodeName(mCurrentAccount);
}

QString TICache::FolderFileName(const QString& mailbox) const { return EncodeName(mailbox); }

QString TICache::MasterPath() const { return AccountDirectory() + u'/' + kMasterFileName; }

QString TICache::MailboxIdsPath() const { return AccountDirectory() + u'/' + kMailboxIdsFileName; }

QString TICache::FolderPath(const QString& mailbox) const {
  return AccountDirectory() + u'/' + FolderFileName(mailbox);
}

QString TICache::StampPath(const QString& mailbox) const { return FolderPath(mailbox) + QStringLiteral(".stamp"); }

bool TICache::IsInsideCache(const QString& path) const {
  // The names are encoded so that this always holds; the check keeps it so should the
  // encoding ever change, and catches directories inside the cache that are symbolic
  // links to elsewhere.
  const QString clean = QDir::cleanPath(path);
  if (!clean.startsWith(mCacheDir + u'/')) return false;
  const QFileInfo cacheInfo(mCacheDir);
  if (!cacheInfo.exists()) return true;  // nothing below it yet, so no link either
  const QString cacheReal = cacheInfo.canonicalFilePath();
  // The deepest directory of the path that exists must resolve to the cache or below.
  QFileInfo parent(QFileInfo(clean).path());
  while (!parent.exists() && parent.filePath().size() > mCacheDir.size()) parent = QFileInfo(parent.path());
  const QString parentReal = parent.canonicalFilePath();
  return parentReal == cacheReal || parentReal.startsWith(cacheReal + u'/');
}

bool TICache::PrepareAccountDirectory(const QString& path, QString* error) const {
  if (!IsInsideCache(path)) {
    *error = QStringLiteral("%1 lies outside the cache directory").arg(path);
    return false;
  }
  // The atomic write would follow a link at the target and write wherever it points.
  if (QFileInfo(path).isSymLink()) {
    *error = QStringLiteral("%1 is a symbolic link").arg(path);
    return false;
  }
  // The data directory is normally there already, private; when it is not, it is
  // created private rather than with the default mode mkpath would give it.
  if (!QFileInfo::exists(mDataDir) && !FileUtil::EnsurePrivateDir(mDataDir, error)) return false;
  return FileUtil::EnsurePrivateDir(mCacheDir, error) && FileUtil::EnsurePrivateDir(QFileInfo(path).path(), error);
}

bool TICache::RemoveTree(const QString& path) const {
  const QString clean = QDir::cleanPath(path);
  if (clean != mCacheDir && !IsInsideCache(clean)) {
    Log::Dev.Warn(QStringLiteral("Refusing to delete %1: it lies outside the cache directory").arg(clean));
    return false;
  }
  const QFileInfo info(clean);
  if (info.isSymLink()) return QFile::remove(clean);  // the link goes, never what it points to
  if (!info.exists()) return true;
  if (HomeTrashUsable() && QFile::moveToTrash(clean)) return true;
  // No usable trash (none set up, or on another file system): delete for good.
  Log::Dev.Debug(QStringLiteral("%1 could not be moved to the trash; deleting it").arg(clean));
  return QDir(clean).removeRecursively();
}

// ---- TMessageFile --------------------------------------------------------------------------

static_assert(TMessageFile::kRecordSize == TICache::kMessageRecordSize);

quint32 TMessageFile::Uid(qsizetype index) const { return GetU32(mBytes + index * kRecordSize, MessageField::UID); }

TCachedFlags TMessageFile::Flags(qsizetype index) const {
  const char* record = mBytes + index * kRecordSize;
  TCachedFlags flags;
  flags.Valid = record[MessageField::Valid] != 0;
  if (!flags.Valid) return flags;
  flags.Seen = record[MessageField::Seen] != 0;
  flags.Answered = record[MessageField::Answered] != 0;
  flags.Deleted = record[MessageField::Deleted] != 0;
  flags.Flagged = record[MessageField::Flagged] != 0;
  flags.Draft = record[MessageField::Draft] != 0;
  return flags;
}

bool TMessageFile::Decode(qsizetype index, TCachedMessage* message, QString* error, TTextPool* pool) const {
  return DecodeMessageRecord(mBytes + index * kRecordSize, message, error, pool);
}

QString TTextPool::Text(std::string_view utf8) {
  if (const auto known = mTexts.find(utf8); known != mTexts.end()) return known->second;
  QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
  if (mTexts.size() < kLimit) mTexts.emplace(utf8, text);
  return text;
}

TMessageCacheTable MessageTable(const TMessageFile& file) {
  // Decoded in two halves side by side for a big file; the table is then filled in
  // file order, so a later record of the same UID still wins.
  const qsizetype records = file.Count();
  const auto decode = [&file](qsizetype first, qsizetype end) {
    std::vector<TCachedMessage> messages(static_cast<size_t>(end - first));
    for (qsizetype i = first; i < end; ++i) {
      QString error;
      if (!file.Decode(i, &messages[size_t(i - first)], &error))
        throw ECacheException(kLoadFailure + QStringLiteral("record %1: %2").arg(i + 1).arg(error));
    }
    return messages;
  };
  const qsizetype middle = records >= kParallelDecodeRecords ? records / 2 : records;
  auto secondHalf = std::async(middle < records ? std::launch::async : std::launch::deferred, decode, middle, records);
  std::vector<TCachedMessage> firstHalf = decode(0, middle);
  std::vector<TCachedMessage> rest = secondHalf.get();
  TMessageCacheTable table;
  table.reserve(static_cast<size_t>(records));
  for (std::vector<TCachedMessage>* half : {&firstHalf, &rest})
    for (TCachedMessage& message : *half) {
      const quint32 uid = message.UID;
      table.insert_or_assign(uid, std::move(message));
    }
  return table;
}
