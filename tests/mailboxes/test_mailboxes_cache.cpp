// The folder cache: record layouts on disk, summaries and message files read back,
// account switching, file names, deletion, damaged files and file modes.

#include "mailboxes/ICache.h"
#include "mailboxes/LastCheck.h"
#include "mailboxes/Nodes.h"
#include "operations/CachedRecords.h"

#include "logging/AppLogging.h"
#include "settings/AppSettings.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QtEndian>

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace {

// The account most tests use. It has only letters, so its encoded directory name is also "Work",
// which the mode checks near the end rely on.
const QString kAccount = QStringLiteral("Work");

QString Repeat(char c, qsizetype n) { return QString(n, QLatin1Char(c)); }


// Builds the time in local time, which is the default for a QDateTime made from a date and a time.
QDateTime Local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

// Takes the eight bytes at the offset as a little-endian 64-bit pattern and reinterprets them as a
// double, the form dates take in both record kinds.
double DoubleAt(const QByteArray& bytes, qsizetype offset) {
  return std::bit_cast<double>(qFromLittleEndian<quint64>(bytes.constData() + offset));
}

quint32 U32At(const QByteArray& bytes, qsizetype offset) {
  return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

// A message record built byte by byte, independently of the cache's own writer.
QByteArray RawMessage(quint32 uid, qint32 size, bool valid = false) {
  QByteArray record(TICache::kMessageRecordSize, '\0');
  record[0] = valid ? 1 : 0;
  qToLittleEndian(uid, record.data() + 1);
  qToLittleEndian(static_cast<quint32>(size), record.data() + 5);
  return record;
}

// Pads with 'x', the same filler the cache's own writer leaves in unused name bytes. The date is
// an all-zero double, and MaxUID, size and count are zero. The name must fit the 120 bytes from
// offset 1 to 120.
QByteArray RawSummary(const QByteArray& name, quint32 uidValidity) {
  QByteArray record(TICache::kFolderRecordSize, 'x');
  record[0] = static_cast<char>(name.size());
  std::memcpy(record.data() + 1, name.constData(), static_cast<size_t>(name.size()));
  qToLittleEndian(quint64{0}, record.data() + 121);
  qToLittleEndian(uidValidity, record.data() + 129);
  qToLittleEndian(quint32{0}, record.data() + 133);
  qToLittleEndian(quint32{0}, record.data() + 137);
  qToLittleEndian(quint32{0}, record.data() + 141);
  return record;
}

// With the defaults, only the name and UIDVALIDITY are set, plus a fixed noon date.
TCachedFolderInfo Summary(const QString& name, quint32 uidValidity, quint32 maxUid = 0, qint64 size = 0,
                          quint32 count = 0, QDateTime when = Local(2024, 1, 2, 12)) {
  TCachedFolderInfo info;
  info.Name = name;
  info.LastUpdate = when;
  info.UidValidity = uidValidity;
  info.MaxUID = maxUid;
  info.Size = size;
  info.NumMsgs = count;
  return info;
}

// Fills every text and most flags, so a round trip shows each field landing in its own place;
// Answered, Deleted, Draft and IsSpam keep their defaults for tests to set.
TCachedMessage FullMessage(quint32 uid) {
  TCachedMessage message;
  message.Valid = true;
  message.UID = uid;
  message.Size = 4711;
  message.Date = Local(2023, 6, 7, 8, 9, 10, 123);
  message.Subject = QStringLiteral("Subject");
  message.From = QStringLiteral("Ann <ann@example.org>");
  message.To = QStringLiteral("Bob <bob@example.org>");
  message.Seen = true;
  message.Flagged = true;
  message.SpamValue = QStringLiteral("3.5");
  message.HasAttachments = true;
  return message;
}

// Compares field by field, so a failing check names the field that differs.
void ExpectSameMessage(const TCachedMessage& a, const TCachedMessage& b) {
  EXPECT_EQ(a.Valid, b.Valid);
  EXPECT_EQ(a.UID, b.UID);
  EXPECT_EQ(a.Size, b.Size);
  EXPECT_EQ(a.Date, b.Date);
  EXPECT_EQ(a.Subject, b.Subject);
  EXPECT_EQ(a.From, b.From);
  EXPECT_EQ(a.To, b.To);
  EXPECT_EQ(a.Seen, b.Seen);
  EXPECT_EQ(a.Answered, b.Answered);
  EXPECT_EQ(a.Deleted, b.Deleted);
  EXPECT_EQ(a.Flagged, b.Flagged);
  EXPECT_EQ(a.Draft, b.Draft);
  EXPECT_EQ(a.SpamValue, b.SpamValue);
  EXPECT_EQ(a.IsSpam, b.IsSpam);
  EXPECT_EQ(a.HasAttachments, b.HasAttachments);
}

void ExpectSameSummary(const TCachedFolderInfo& a, const TCachedFolderInfo& b) {
  EXPECT_EQ(a.Name, b.Name);
  EXPECT_EQ(a.LastUpdate, b.LastUpdate);
  EXPECT_EQ(a.UidValidity, b.UidValidity);
  EXPECT_EQ(a.MaxUID, b.MaxUID);
  EXPECT_EQ(a.Size, b.Size);
  EXPECT_EQ(a.NumMsgs, b.NumMsgs);
}

// Sets environment variables for one test and puts the old values back.
class TScopedEnv {
 public:
  // Records the earlier value, or that there was none, before overwriting it.
  void Set(const char* name, const QByteArray& value) {
    mSaved.push_back({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
    qputenv(name, value);
  }
  ~TScopedEnv() {
    // Restores in reverse order, so a variable set twice ends with the value saved first, the one
    // it had before the test.
    for (auto it = mSaved.rbegin(); it != mSaved.rend(); ++it) {
      if (it->second)
        qputenv(it->first, *it->second);
      else
        qunsetenv(it->first);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<QByteArray>>> mSaved;
};

// The application log of a data directory, with the application category at TRACE.
class TCacheLog {
 public:
  // mDir is declared before mLogging and so is bound first; the TTempDir must outlive this object.
  explicit TCacheLog(const TTempDir& dir) : mDir(dir), mLogging(dir.Path(), Config()) {}
  [[nodiscard]] QString Text() const {
    // Lines are written in the background, so a flush comes first to get every line logged so far.
    TAppLogging::FlushLog();
    return QString::fromUtf8(TTempDir::Read(mDir.File(QStringLiteral("quillbox.log"))));
  }

 private:
  static TLogConfig Config() {
    TLogConfig config;
    // 5 means TRACE for the application category, so the cache's DEBUG and WARN lines reach the
    // file.
    config.AppLog = 5;
    return config;
  }
  const TTempDir& mDir;
  TAppLogging mLogging;
};

class CacheTest : public ::testing::Test {
 protected:
  // The paths follow the cache's layout: <data>/cache/<encoded account>/master.idx for the index,
  // with one file per encoded mailbox name beside it.
  [[nodiscard]] QString CacheDir() const { return mDir.File(QStringLiteral("cache")); }
  [[nodiscard]] QString AccountDir(const QString& account = kAccount) const {
    return CacheDir() + u'/' + TICache::EncodeName(account);
  }
  [[nodiscard]] QString MasterFile(const QString& account = kAccount) const {
    return AccountDir(account) + QStringLiteral("/master.idx");
  }
  [[nodiscard]] QString MessageFile(const QString& mailbox, const QString& account = kAccount) const {
    return AccountDir(account) + u'/' + TICache::EncodeName(mailbox);
  }

  TTempDir mDir;
};

}  // namespace

// ---- Record layouts ----------------------------------------------------------------------

TEST_F(CacheTest, SummaryRecordIs145BytesAtTheFixedOffsets) {
  {
    TICache cache(mDir.Path());
    cache.OpenAccount(kAccount);
    // Summary record: name length at 0, name bytes 1..120, date double at 121, then UIDVALIDITY,
    // MaxUID, size and count as 32-bit values at 129, 133, 137 and 141, for 145 bytes in all.
    cache.UpdateFolderInfo(Summary(QStringLiteral("INBOX"), 0x01020304, 77, 123456, 9, Local(2024, 1, 2, 12)));
    cache.UpdateFolderInfo(Summary(QStringLiteral("Sent"), 5));
    ASSERT_TRUE(cache.SaveMaster());
  }
  const QByteArray bytes = TTempDir::Read(MasterFile());
  // Exactly two records back to back, with no header.
  ASSERT_EQ(bytes.size(), 2 * TICache::kFolderRecordSize);
  EXPECT_EQ(bytes.at(0), 5);
  EXPECT_EQ(bytes.mid(1, 5), QByteArray("INBOX"));
  EXPECT_EQ(bytes.mid(6, 115), QByteArray(115, 'x'));  // the name's unused bytes
  EXPECT_EQ(DoubleAt(bytes, 121), 45293.5);            // 2024-01-02 12:00
  EXPECT_EQ(U32At(bytes, 129), 0x01020304u);
  EXPECT_EQ(U32At(bytes, 133), 77u);
  EXPECT_EQ(U32At(bytes, 137), 123456u);
  EXPECT_EQ(U32At(bytes, 141), 9u);
  // The second record starts right at 145 with its own length byte.
  EXPECT_EQ(bytes.mid(145, 5), QByteArray("\x04Sent"));
}

TEST_F(CacheTest, MessageRecordIs408BytesAtTheFixedOffsets) {
  TICache cache(mDir.Path());
  cache.OpenAccount(kAccount);
  // 0xA1B2C3D4 has its top bit set, which shows the UID is stored unsigned.
  TCachedMessage message = FullMessage(0xA1B2C3D4);
  message.Date = Local(2024, 1, 2, 18);
  message.Answered = true;
  message.Draft = true;
  message.IsSpam = true;
  // Layout checked below: the valid flag at 0, UID at 1, size at 5, date at 9. Subject, From and
  // To each take a length byte plus 120 bytes, starting at 17, 138 and 259. Five flag bytes sit at
  // 380, the spam value as a length byte plus 20 bytes at 385, then IsSpam and HasAttachments at
  // 406 and 407.
  cache.SaveMessages(QStringLiteral("INBOX"), {{message.UID, message}});

  const QByteArray bytes = TTempDir::Read(MessageFile(QStringLiteral("INBOX")));
  ASSERT_EQ(bytes.size(), TICache::kMessageRecordSize);
  EXPECT_EQ(bytes.at(0), 1);
  EXPECT_EQ(U32At(bytes, 1), 0xA1B2C3D4u);
  EXPECT_EQ(U32At(bytes, 5), 4711u);
  // The same day as the summary test but at 18:00, three quarters of a day, hence .75 instead of
  // .5.
  EXPECT_EQ(DoubleAt(bytes, 9), 45293.75);
  EXPECT_EQ(bytes.mid(17, 8), QByteArray("\x07Subject"));
  // From's length byte follows the subject's 121 bytes (17 + 1 + 120 = 138), and its text starts
  // one byte later.
  EXPECT_EQ(bytes.at(138), 21);
  EXPECT_EQ(bytes.mid(139, 21), QByteArray("Ann <ann@example.org>"));
  EXPECT_EQ(bytes.mid(260, 21), QByteArray("Bob <bob@example.org>"));
  EXPECT_EQ(bytes.mid(380, 5), QByteArray("\x01\x01\x00\x01\x01", 5));  // Seen Answered Deleted Flagged Draft
  EXPECT_EQ(bytes.mid(385, 4), QByteArray("\x03" "3.5"));
  EXPECT_EQ(bytes.at(406), 1);
  EXPECT_EQ(bytes.at(407), 1);
}

TEST_F(CacheTest, RecordThatOnlyKnowsUidAndSizeStoresNothingElse) {
  TICache cache(mDir.Path());
  cache.OpenAccount(kAccount);
  TCachedMessage message = FullMessage(7);
  // An invalid record keeps only UID and size, even though FullMessage filled every other field.
  message.Valid = false;
  message.Size = 99;
  cache.SaveMessages(QStringLiteral("INBOX"), {{7, message}});

  const QByteArray bytes = TTempDir::Read(MessageFile(QStringLiteral("INBOX")));
  ASSERT_EQ(bytes.size(), TICache::kMessageRecordSize);
  // Flag 0, UID 7 and size 99 (0x63), little-endian, then zeros to the end of the record.
  EXPECT_EQ(bytes.left(9), QByteArray("\x00\x07\x00\x00\x00\x63\x00\x00\x00", 9));
  EXPECT_EQ(bytes.mid(9), QByteArray(TICache::kMessageRecordSize - 9, '\0'));

  const TMessageCacheTable table = cache.LoadMessages(QStringLiteral("INBOX"));
  ASSERT_EQ(table.size(), 1u);
  TCachedMessage expected;
  expected.UID = 7;
  expected.Size = 99;
  // On reading, every other field comes back at its default, including the invalid flag and a null
  // date.
  ExpectSameMessage(table.at(7), expected);
}

// ---- Reading back --------------------------------------------------------------------------

TEST_F(CacheTest, SummariesComeBackWithEveryField) {
  // Edge values: all-ones 32-bit fields; a size of 0x7FFFFFFF, the largest that fits the signed
  // 32-bit size field; a date before day zero, which gives a negative day count; and a null date,
  // which must come back null rather than as day zero.
  const std::vector<TCachedFolderInfo> summaries = {
      Summary(QStringLiteral("INBOX"), 1, 2, 3, 4, Local(2024, 2, 29, 23, 59, 59, 999)),
      Summary(QStringLiteral("INBOX.Sent"), 0xFFFFFFFF, 0xFFFFFFFE, 0x7FFFFFFF, 0xFFFFFFFF, Local(2000, 1, 1)),
      Summary(QStringLiteral("Entw&APw-rfe"), 42, 1000, 5000, 10, Local(1970, 1, 1, 0, 0, 0, 1)),
      Summary(QStringLiteral("Ärger/Ünterordner"), 9, 9, 9, 9, Local(1899, 12, 29, 6)),  // before day zero
      Summary(QStringLiteral("NoDate"), 3, 0, 0, 0, QDateTime()),
  };
  {
    TICache cache(mDir.Path());
    cache.OpenAccount(kAccount);
    for (const auto& summary : summaries) cache.UpdateFolderInfo(summary);
  }  // written at destruction
  TICache cache(mDir.Path());
  EXPECT_TRUE(cache.OpenAccount(kAccount));
  for (const auto& summary : summaries) {
    SCOPED_TRACE(summary.Name.toStdString());
    // Lookups find each name as it was stored, including the '&'-escaped name kept verbatim and
    // the non-ASCII one.
    ExpectSameSummary(cache.GetFolderInfo(summary.Name), summary);
  }
}

TEST_F(CacheTest, MessageRecordsComeBackWithTextsCutAtCharacterBoundaries) {
  struct Row {
    QString text;
    qsizetype capacity;
    QString stored;
  };
  const QString e = QStringLiteral("é");       // 2 bytes
  const QString euro = QStringLiteral("€");    // 3 bytes
  const QString face = QStringLiteral("😀");  // 4 bytes
  // Texts are cut by UTF-8 bytes without splitting a character. 119 'a' + é is 121 bytes, so é
  // goes; 118 'a' + é is exactly 120 bytes and stays; 116 'a' + 😀 + "b" is 121 bytes, so only "b"
  // goes. The 20-byte spam value behaves the same way, and 17 's' + € fits exactly.
  const Row rows[] = {
      {Repeat('a', 120), 120, Repeat('a', 120)},
      {Repeat('a', 130), 120, Repeat('a', 120)},
      {Repeat('a', 119) + e, 120, Repeat('a', 119)},
      {Repeat('a', 118) + e, 120, Repeat('a', 118) + e},
      {Repeat('a', 118) + euro, 120, Repeat('a', 118)},
      {Repeat('a', 117) + face, 120, Repeat('a', 117)},
      {Repeat('a', 116) + face + QStringLiteral("b"), 120, Repeat('a', 116) + face},
      {Repeat('s', 25), 20, Repeat('s', 20)},
      {Repeat('s', 19) + e, 20, Repeat('s', 19)},
      {Repeat('s', 17) + euro, 20, Repeat('s', 17) + euro},
      {QString(), 120, QString()},
  };
  TICache cache(mDir.Path());
  cache.OpenAccount(kAccount);
  TMessageCacheTable table;
  quint32 uid = 1;
  for (const Row& row : rows) {
    TCachedMessage message = FullMessage(uid);
    // Rows with capacity 120 go into all three 120-byte fields at once; the other rows go into the
    // 20-byte spam value.
    if (row.capacity == 120) {
      message.Subject = row.text;
      message.From = row.text;
      message.To = row.text;
    } else {
      message.SpamValue = row.text;
    }
    // One UID per row, so each row is its own record in the same file.
    table[uid++] = message;
  }
  cache.SaveMessages(QStringLiteral("INBOX"), table);
  const TMessageCacheTable loaded = cache.LoadMessages(QStringLiteral("INBOX"));
  ASSERT_EQ(loaded.size(), table.size());
  uid = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.toStdString());
    TCachedMessage expected = table.at(uid);
    if (row.capacity == 120)
      expected.Subject = expected.From = expected.To = row.stored;
    else
      expected.SpamValue = row.stored;
    ExpectSameMessage(loaded.at(uid), expected);
    ++uid;
  }
}

TEST_F(CacheTest, DatesComeBackToTheMillisecond) {
  // 1800 and 2100 lie far on either side of day zero. The UTC value is compared as an instant,
  // because the reloaded date need not keep its zone.
  const QDateTime dates[] = {
      Local(2023, 6, 7, 8, 9, 10, 123), Local(2024, 12, 31, 23, 59, 59, 999), Local(1999, 1, 1),
      Local(1899, 12, 29, 6),           Local(1800, 5, 6, 7, 8, 9, 10),       Local(2100, 2, 28, 1, 2, 3, 4),
      QDateTime(QDate(2024, 3, 4), QTime(5, 6, 7), Qt::UTC),  // another zone: the same instant comes back
      QDateTime(),                                            // unknown stays unknown
  };
  TICache cache(mDir.Path());
  cache.OpenAccount(kAccount);
  TMessageCacheTable table;
  quint32 uid = 1;
  for (const QDateTime& date : dates) {
    TCachedMessage message = FullMessage(uid);
    message.Date = date;
    table[uid++] = message;
  }
  cache.SaveMessages(QStringLiteral("INBOX"), table);
  const TMessageCacheTable loaded = cache.LoadMessages(QStringLiteral("INBOX"));
  for (quint32 i = 1; i < uid; ++i) {
    SCOPED_TRACE(i);
    // A null date has no instant, so only its validity is compared.
    EXPECT_EQ(loaded.at(i).Date.isValid(), table.at(i).Date.isValid());
    if (table.at(i).Date.isValid()) {
      EXPECT_EQ(loaded.at(i).Date.toMSecsSinceEpoch(), table.at(i).Date.toMSecsSinceEpoch());
    }
  }
}

TEST_F(CacheTest, LaterRecordOfTheSameUidReplacesTheEarlier) {
  QDir().mkpath(AccountDir());
  // Written by hand: UID 5 appears twice, first with size 100 and later with 300.
  TTempDir::Write(MessageFile(QStringLiteral("INBOX")), RawMessage(5, 100) + RawMessage(6, 200) + RawMessage(5, 300));
  TICache cache(mDir.Path());
  cache.OpenAccount(kAccount);
  const TMessageCacheTable table = cache.LoadMessages(QStringLiteral("INBOX"));
  ASSERT_EQ(table.size(), 2u);
  // Records are read in file order, so the later record wins.
  EXPECT_EQ(table.at(5).Size, 300);
  EXPECT_EQ(table.at(6).Size, 200);
}

TEST_F(CacheTest, MissingMessageFileGivesAnEmptyTableAndWritesNothing) {
  // The log must exist before the cache so that its DEBUG line is caught.
  TCacheLog log(mDir);
  TICache cache(mDir.Path());
  cache.OpenAccount(kAccount);
  EXPECT_TRUE(cache.LoadMessages(QStringLiteral("INBOX")).empty());
  // Loading does not create the account directory, so a missing file leaves the disk as it was.
  EXPECT_FALSE(QFileInfo::exists(AccountDir()));
  EXPECT_TRUE(
      log.Text().contains(QStringLiteral("dev DEBUG Message cache doesn't exist for INBOX. Creating a new one")));
}

TEST_F(CacheTest, SavingReplacesTheWholeFile) {
  TICache cache(mDir.Path());
  cache.OpenAccount(kAccount);
  TMessageCacheTable table;
  for (quint32 uid = 1; uid <= 5; ++uid) table[uid] = FullMessage(uid);
  // Five records take 5 × 408 bytes, with no header.
  cache.SaveMessages(QStringLiteral("INBOX"), table);
  EXPECT_EQ(TTempDir::Read(MessageFile(QStringLiteral("INBOX"))).size(), 5 * TICache::kMessageRecordSize);
  table.erase(2);
  table.erase(4);
  // Removing UIDs 2 and 4 and saving shrinks the file to three records, so the file is rewritten
  // rather than appended to.
  cache.SaveMessages(QStringLiteral("INBOX"), table);
  EXPECT_EQ(TTempDir::Read(MessageFile(QStringLiteral("INBOX"))).size(), 3 * TICache::kMessageRecordSize);
  const TMessageCacheTable loaded = cache.LoadMessages(QStringLiteral("INBOX"));
  EXPECT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded.count(2), 0u);
  // An empty table leaves an empty file, not a removed one, and that file reads back as an empty
  // table.
  cache.SaveMessages(QStringLiteral("INBOX"), {});
  EXPECT_EQ(TTempDir::Read(MessageFile(QStringLiteral("INBOX"))).size(), 0);
  EXPECT_TRUE(cache.LoadMessages(QStringLiteral("INBOX")).empty());
}

TEST_F(CacheTest, AListStampIsKeptOnlyBesideTheFileItDescribes) {
  TICache cache(mDir.Path());
  cache.OpenAccount(kAccount);
  const QString inbox = QStringLiteral("INBOX");
  const TMessageCacheTable two{{1, FullMessage(1)}, {2, FullMessage(2)}};
  // The table holds two messages. The rows show a stamp is kept only when its last field matches
  // that count and its second and third fields are nonzero.
  const TListStamp stamp{7, 3, 99, 2};
  const struct {
    const char* name;
    TListStamp saved;
    TListStamp expected;  // empty: none kept
  } rows[] = {
      {"a telling stamp of the table", stamp, stamp},
      {"without mod-sequences", TListStamp{7, 3, 0, 2}, {}},
      {"without UIDNEXT", TListStamp{7, 0, 99, 2}, {}},
      {"another count than the table's", TListStamp{7, 3, 99, 5}, {}},
  };
  for (const auto& row : rows) {
    // Saving the good stamp first means a refused stamp has to remove the one already kept, not
    // just fail to add its own.
    cache.SaveMessages(inbox, two, stamp);  // an older stamp is there before each row
    cache.SaveMessages(inbox, two, row.saved);
    EXPECT_EQ(cache.ListStampOf(inbox), row.expected) << row.name;
  }
  // Whoever writes the file without a stamp (the size check) drops the one kept.
  cache.SaveMessages(inbox, two, stamp);
  cache.SaveMessages(inbox, two);
  EXPECT_EQ(cache.ListStampOf(inbox), TListStamp{});
  // A stamp added for the file as it is, and a damaged one read as none.
  cache.SaveListStamp(inbox, stamp);
  EXPECT_EQ(cache.ListStampOf(inbox), stamp);
  // Damaged variants: a field missing, a different leading value, a non-number, a zero where the
  // saved stamp has 7, and empty content. Each reads as no stamp rather than as an error.
  for (const QByteArray& damaged : {QByteArray("1 7 3 99\n"), QByteArray("2 7 3 99 2\n"), QByteArray("1 7 x 99 2\n"),
                                    QByteArray("1 0 3 99 2\n"), QByteArray()}) {
    // The stamp lives in a file named after the message file with ".stamp" appended.
    QFile file(MessageFile(inbox) + QStringLiteral(".stamp"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(damaged);
    file.close();
    EXPECT_EQ(cache.ListStampOf(inbox), TListStamp{}) << damaged.toStdString();
  }
  EXPECT_TRUE(cache.DeleteFolder(inbox));
  // Deleting the folder removes the stamp file along with it.
  EXPECT_FALSE(QFile::exists(MessageFile(inbox) + QStringLiteral(".stamp")));
}

// Renames can pass a name to another mailbox with the same UIDVALIDITY, UIDNEXT and
// count (Cyrus keeps one UIDVALIDITY for all of a user's mailboxes): its MAILBOXID is
// then what tells them apart.
TEST_F(CacheTest, AMailboxIdOtherThanTheCachedOneDropsWhatTheNameHeld) {
  const QString work = QStringLiteral("INBOX.Work");
  const TMessageCacheTable two{{1, FullMessage(1)}, {2, FullMessage(2)}};
  // The fifth stamp field carries the mailbox id.
  const TListStamp stamp{7, 3, 99, 2, "id-work"};
  {
    TICache cache(mDir.Path());
    cache.OpenAccount(kAccount);
    cache.SaveMessages(work, two, stamp);
    cache.UpdateFolderInfo({work, QDateTime::currentDateTime(), 7, 2, 300, 2});
    EXPECT_FALSE(cache.FollowMailboxId(work, "id-work")) << "the first id seen is remembered";
    EXPECT_FALSE(cache.FollowMailboxId(work, "")) << "a server without ids changes nothing";
    EXPECT_EQ(cache.ListStampOf(work), stamp) << "the stamp keeps its id";
  }
  TICache cache(mDir.Path());
  cache.OpenAccount(kAccount);
  EXPECT_FALSE(cache.FollowMailboxId(work, "id-work")) << "the id outlives the program";
  EXPECT_EQ(cache.GetFolderInfo(work).NumMsgs, 2u);
  // A different non-empty id returns true and drops everything held under the name: the summary's
  // UIDVALIDITY reads 0, the message table is empty and the stamp is gone.
  EXPECT_TRUE(cache.FollowMailboxId(work, "id-workshop"));
  EXPECT_EQ(cache.GetFolderInfo(work).UidValidity, 0u);
  EXPECT_TRUE(cache.LoadMessages(work).empty());
  EXPECT_EQ(cache.ListStampOf(work), TListStamp{});
  EXPECT_FALSE(cache.FollowMailboxId(work, "id-workshop")) << "the new id is the one held now";
  // Clearing the account forgets the ids with the rest.
  ASSERT_TRUE(cache.ClearAccount(kAccount));
  // After clearing, no id is remembered, so an unseen id counts as the first one and returns
  // false.
  EXPECT_FALSE(cache.FollowMailboxId(work, "id-other"));
}

TEST_F(CacheTest, SizesARecordCannotHoldAreNotStored) {
  TICache cache(mDir.Path());
  cache.OpenAccount(kAccount);
  TCachedMessage huge = FullMessage(1);
  // 0x80000000 is 2^31, one more than the signed 32-bit size field holds, so saving throws and
  // leaves no file behind.
  huge.Size = 0x80000000LL;
  EXPECT_THROW(cache.SaveMessages(QStringLiteral("INBOX"), {{1, huge}}), ECacheException);
  EXPECT_FALSE(QFileInfo::exists(MessageFile(QStringLiteral("INBOX"))));

  // A summary with such a total is left out of the index: counted afresh next time
  // rather than shown wrong.
  cache.UpdateFolderInfo(Summary(QStringLiteral("Big"), 1, 10, 5000000000LL, 10));
  cache.UpdateFolderInfo(Summary(QStringLiteral("Small"), 1, 10, 5000, 10));
  // The oversized summary stays in memory and only the index file leaves it out, so the file holds
  // the single record for "Small".
  EXPECT_EQ(cache.GetFolderInfo(QStringLiteral("Big")).Size, 5000000000LL);  // still known in this run
  ASSERT_TRUE(cache.SaveMaster());
  EXPECT_EQ(TTempDir::Read(MasterFile()).size(), TICache::kFolderRecordSize);
}

// ---- Accounts ------------------------------------------------------------------------------

TEST_F(CacheTest, OpeningTheCurrentAccountAgainReadsNothingAndKeepsUnsavedSummaries) {
  {
    TICache cache(mDir.Path());
    cache.OpenAccount(kAccount);
    cache.UpdateFolderInfo(Summary(QStringLiteral("OnDisk"), 11));
  }
  TICache cache(mDir.Path());
  // Returns true because an index exists on disk.
  EXPECT_TRUE(cache.OpenAccount(kAccount));
  cache.UpdateFolderInfo(Summary(QStringLiteral("Unsaved"), 22));
  // Another index appears on disk; the cache does not look at it again.
  TTempDir::Write(MasterFile(), RawSummary("Other", 33));
  // Opening the current account again returns true without rereading, so "Other" from the new file
  // never appears and the unsaved summary survives.
  EXPECT_TRUE(cache.OpenAccount(kAccount));
  EXPECT_EQ(cache.GetFolderInfo(QStringLiteral("OnDisk")).UidValidity, 11u);
  EXPECT_EQ(cache.GetFolderInfo(QStringLiteral("Unsaved")).UidValidity, 22u);
  EXPECT_EQ(cache.GetFolderInfo(QStringLiteral("Other")).UidValidity, 0u);
}

TEST_F(CacheTest, SwitchingAccountsWritesTheOldAccountsIndexFirst) {
  const QString other = QStringLiteral("Home");
  TICache cache(mDir.Path());
  // Returns false without an index file; the cache stays usable, with no summaries.
  EXPECT_FALSE(cache.OpenAccount(kAccount));  // no index yet
  cache.UpdateFolderInfo(Summary(QStringLiteral("INBOX"), 7, 70, 700, 7));
  // Updates stay in memory until a save or an account switch.
  EXPECT_FALSE(QFileInfo::exists(MasterFile()));

  // The switch writes Work's index, one record, before turning to Home, which has no index yet
  // either.
  EXPECT_FALSE(cache.OpenAccount(other));
  EXPECT_EQ(cache.CurrentAccount(), other);
  EXPECT_EQ(TTempDir::Read(MasterFile()).size(), TICache::kFolderRecordSize);
  EXPECT_EQ(cache.GetFolderInfo(QStringLiteral("INBOX")).UidValidity, 0u);  // not this account's
  EXPECT_EQ(cache.AccountDirectory(), AccountDir(other));

  // Reading Work back now finds the index the switch wrote.
  EXPECT_TRUE(cache.OpenAccount(kAccount));
  const TCachedFolderInfo info = cache.GetFolderInfo(QStringLiteral("INBOX"));
  EXPECT_EQ(info.UidValidity, 7u);
  EXPECT_EQ(info.MaxUID, 70u);
  EXPECT_EQ(info.Size, 700);
  EXPECT_EQ(info.NumMsgs, 7u);
  EXPECT_FALSE(QFileInfo::exists(MasterFile(other)));  // nothing changed there, nothing written
}

TEST_F(CacheTest, IndexIsWrittenAtDestructionOnlyWhenChanged) {
  {
    TICache cache(mDir.Path());
    cache.OpenAccount(kAccount);
    (void)cache.GetFolderInfo(QStringLiteral("INBOX"));
    cache.SetSeparator(QStringLiteral("."));
    EXPECT_EQ(cache.Separator(), QStringLiteral("."));
  }
  // Neither a lookup nor setting the separator counts as a change, so destruction writes nothing
  // and not even the cache directory appears.
  EXPECT_FALSE(QFileInfo::exists(CacheDir()));
  {
    TICache cache(mDir.Path());
    cache.OpenAccount(kAccount);
    cache.UpdateFolderInfo(Summary(QStringLiteral("INBOX"), 1));
  }
  // An update does count as a change, so destruction writes its one record.
  EXPECT_EQ(TTempDir::Read(MasterFile()).size(), TICache::kFolderRecordSize);
}

TEST_F(CacheTest, MissingSummaryIsANewEmptyOneWithAWarning) {
  TCacheLog log(mDir);
  TICache cache(mDir.Path());
  cache.OpenAccount(kAccount);
  cache.UpdateFolderInfo(Summary(QStringLiteral("INBOX"), 5, 50, 500, 5));
  const QDateTime before = QDateTime::currentDateTime();
  // An unknown name gets a fresh summary with that name, the current time and zeros, and a WARN
  // line is logged.
  const TCachedFolderInfo info = cache.GetFolderInfo(QStringLiteral("Archive"));
  EXPECT_EQ(info.Name, QStringLiteral("Archive"));
  // LastUpdate must be no more than a second before the moment of the lookup.
  EXPECT_GE(info.LastUpdate, before.addSecs(-1));
  EXPECT_EQ(info.UidValidity, 0u);
  EXPECT_EQ(info.MaxUID, 0u);
  EXPECT_EQ(info.Size, 0);
  EXPECT_EQ(info.NumMsgs, 0u);
  EXPECT_TRUE(log.Text().contains(
      QStringLiteral("dev  WARN Entry not found in master cache for folder Archive. Creating a new entry")));
  // Not stored by looking it up.
  ASSERT_TRUE(cache.SaveMaster());
  // Only INBOX is in the file; looking up Archive did not add it.
  EXPECT_EQ(TTempDir::Read(MasterFile()).size(), TICache::kFolderRecordSize);
}

TEST_F(CacheTest, NameOverTheCapacityIsStoredCutAndFoundAgain) {
  // 118 + 2 + 2 + 4 = 126 UTF-8 bytes. Cutting at 120 keeps ä, which ends exactly at byte 120, and
  // drops ö, which would end at byte 122.
  const QString longName = Repeat('n', 118) + QStringLiteral("äö") + QStringLiteral("tail");  // 126 bytes
  const QString cut = Repeat('n', 118) + QStringLiteral("ä");                               // 120 bytes
  EXPECT_EQ(TICache::CutName(longName), cut);
  {
    TICache cache(mDir.Path());
    cache.OpenAccount(kAccount);
    cache.UpdateFolderInfo(Summary(longName, 1, 10));
    // Names are cut before comparing, so the second update replaces the first entry instead of
    // adding one.
    cache.UpdateFolderInfo(Summary(longName, 2, 20));  // the same entry, not a second one
    const TCachedFolderInfo info = cache.GetFolderInfo(longName);
    EXPECT_EQ(info.Name, cut);
    EXPECT_EQ(info.UidValidity, 2u);
  }
  EXPECT_EQ(TTempDir::Read(MasterFile()).size(), TICache::kFolderRecordSize);
  TICache cache(mDir.Path());
  cache.OpenAccount(kAccount);
  // After reloading, both the long name and the cut name find the entry, since lookups cut the
  // name as well.
  EXPECT_EQ(cache.GetFolderInfo(longName).MaxUID, 20u);
  EXPECT_EQ(cache.GetFolderInfo(cut).MaxUID, 20u);
  // Deleting by the long name removes the entry stored under the cut name.
  cache.DeleteFolder(longName);
  EXPECT_EQ(cache.GetFolderInfo(cut).MaxUID, 0u);
}

// ---- File names ----------------------------------------------------------------------------

TEST(CacheFileNames, EveryNameBecomesOneSafeFileName) {
  struct Row {
    QString name;
    QString file;
  };
  // Letters, digits, '_' and '-' pass unchanged. Every other UTF-8 byte becomes '%' plus two
  // uppercase hex digits, '.' and '~' included, so "." and ".." never come out as such. '%' itself
  // becomes %25, which keeps an already escaped name distinct, and the empty name becomes a lone
  // "%". Case is kept.
  const Row rows[] = {
      {QStringLiteral("INBOX"), QStringLiteral("INBOX")},
      {QStringLiteral("a:b"), QStringLiteral("a%3Ab")},
      {QStringLiteral("a*b"), QStringLiteral("a%2Ab")},
      {QStringLiteral("a?b"), QStringLiteral("a%3Fb")},
      {QStringLiteral("a|b"), QStringLiteral("a%7Cb")},
      {QStringLiteral("a_b"), QStringLiteral("a_b")},
      {QStringLiteral("a/b"), QStringLiteral("a%2Fb")},
      {QStringLiteral("a\\b"), QStringLiteral("a%5Cb")},
      {QStringLiteral("a%3Ab"), QStringLiteral("a%253Ab")},
      {QStringLiteral(".."), QStringLiteral("%2E%2E")},
      {QStringLiteral("."), QStringLiteral("%2E")},
      {QString(), QStringLiteral("%")},
      {QStringLiteral("master.idx"), QStringLiteral("master%2Eidx")},
      {QStringLiteral("INBOX.Sent"), QStringLiteral("INBOX%2ESent")},
      {QStringLiteral("Sent Items"), QStringLiteral("Sent%20Items")},
      {QStringLiteral("work"), QStringLiteral("work")},
      {QStringLiteral("Work"), QStringLiteral("Work")},
      {QStringLiteral("Entwürfe"), QStringLiteral("Entw%C3%BCrfe")},
      {QStringLiteral("Entw&APw-rfe"), QStringLiteral("Entw%26APw-rfe")},
      {QStringLiteral("a\x01" "b\nc"), QStringLiteral("a%01b%0Ac")},
      {QStringLiteral("~"), QStringLiteral("%7E")},
  };
  for (const Row& row : rows) EXPECT_EQ(TICache::EncodeName(row.name), row.file) << row.name.toStdString();

  const QString long300 = Repeat('L', 300);
  // A name whose escaped form exceeds 100 characters becomes its first 59 characters, a '~' and 40
  // lowercase hex digits: 59 + 1 + 40 = 100.
  const QString longFile = TICache::EncodeName(long300);
  EXPECT_LE(longFile.size(), 100);
  EXPECT_TRUE(longFile.startsWith(Repeat('L', 59) + u'~')) << longFile.toStdString();
  // The suffix depends only on the name, so the same name always maps to the same file.
  EXPECT_EQ(TICache::EncodeName(long300), longFile);  // the same every time
  // A long name of escaped bytes is not cut inside an escape.
  const QString dots = TICache::EncodeName(Repeat('.', 200));
  // 200 dots escape to 600 characters. Cutting at 59 would end inside the twentieth "%2E", so only
  // 19 whole escapes, 57 characters, are kept before the '~'.
  EXPECT_TRUE(dots.startsWith(QStringLiteral("%2E%2E"))) << dots.toStdString();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^(%2E)+~[0-9a-f]{40}$")).match(dots).hasMatch()) << dots.toStdString();
}

TEST(CacheFileNames, DistinctNamesNeverShareAFile) {
  // Names are not normalised: "Entwürfe" written with one code point for ü and with u plus a
  // combining mark must get different files.
  QStringList names = {QStringLiteral("a:b"),   QStringLiteral("a*b"),    QStringLiteral("a?b"),
                       QStringLiteral("a|b"),   QStringLiteral("a_b"),    QStringLiteral("a/b"),
                       QStringLiteral("a\\b"),  QStringLiteral("a\\\\b"), QStringLiteral("a%3Ab"),
                       QStringLiteral("a#!#b"), QStringLiteral("a.b"),    QStringLiteral(".."),
                       QStringLiteral("."),     QString(),                QStringLiteral("%"),
                       QStringLiteral("%25"),   QStringLiteral("Work"),   QStringLiteral("work"),
                       QStringLiteral("WORK"),  QStringLiteral("master.idx"), QStringLiteral("master%2Eidx"),
                       QStringLiteral("Entwürfe"), QStringLiteral("Entwu\u0308rfe"), QStringLiteral("~")};
  // Long names that differ only at the end, and one equal to another's shortened file name.
  for (int i = 0; i < 20; ++i) names << Repeat('L', 300) + QString::number(i);
  // Twenty names share their first 300 characters, so only the suffix tells their files apart. The
  // 99, 100 and 101 character names sit around the length limit, and a name equal to another
  // name's shortened file name must still get a file of its own.
  names << Repeat('L', 99) << Repeat('L', 100) << Repeat('L', 101) << TICache::EncodeName(Repeat('L', 300));
  names << Repeat('.', 200) << Repeat('.', 201) << QStringLiteral("ü").repeated(50);

  QSet<QString> files;
  // Every file name must have 1 to 100 characters, taken from letters, digits, '_', '%', '~' and
  // '-'.
  static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_%~-]{1,100}$"));
  for (const QString& name : names) {
    const QString file = TICache::EncodeName(name);
    EXPECT_TRUE(safe.match(file).hasMatch()) << file.toStdString();
    EXPECT_NE(file, QStringLiteral("."));
    EXPECT_NE(file, QStringLiteral(".."));
    EXPECT_NE(file, QStringLiteral("master.idx"));
    EXPECT_FALSE(files.contains(file)) << "collision for " << name.toStdString();
    files.insert(file);
  }
}

TEST_F(CacheTest, FilesOfHostileNamesStayInsideTheCache) {
  // Each name serves both as an account and as a mailbox, giving 36 pairs.
  const QString names[] = {QStringLiteral(".."), QStringLiteral("../../evil"), QStringLiteral("/etc/passwd"),
                           QStringLiteral("a/b"), QStringLiteral("master.idx"), QString()};
  for (const QString& account : names) {
    TICache cache(mDir.Path());
    cache.OpenAccount(account);
    for (const QString& mailbox : names) {
      cache.SaveMessages(mailbox, {{1, FullMessage(1)}});
      cache.UpdateFolderInfo(Summary(mailbox, 1));
      // FolderFileName gives the name within the account directory, and the file's parent must be
      // exactly that directory.
      const QString file = cache.AccountDirectory() + u'/' + cache.FolderFileName(mailbox);
      EXPECT_EQ(QFileInfo(file).absolutePath(), QFileInfo(AccountDir(account)).absoluteFilePath());
      EXPECT_EQ(TTempDir::Read(file).size(), TICache::kMessageRecordSize);
      EXPECT_EQ(cache.LoadMessages(mailbox).size(), 1u);
    }
  }
  // Inside the data directory only the cache (and nothing named like a target) exists.
  EXPECT_EQ(QDir(mDir.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{QStringLiteral("cache")});
  const QStringList accounts = QDir(CacheDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  EXPECT_EQ(accounts.size(), 6);  // "master.idx" and "" are accounts too
  for (const QString& account : accounts) {
    const QStringList files = QDir(CacheDir() + u'/' + account).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(files.size(), 7) << account.toStdString();  // six message files and the index
    EXPECT_TRUE(files.contains(QStringLiteral("master.idx")));
  }
}

TEST_F(CacheTest, AccountDirectoryLinkedOutsideIsNotWrittenThrough) {
  // A second temporary directory outside the cache, reached only through the link.
  TTempDir outside;
  ASSERT_TRUE(QDir().mkpath(CacheDir()));
  // The account directory is made a symbolic link to it.
  ASSERT_TRUE(QFile::link(outside.Path(), AccountDir()));
  TICache cache(mDir.Path());
  // A linked account directory is refused: opening reports no index, loading and saving messages
  // throw, and saving the index fails.
  EXPECT_FALSE(cache.OpenAccount(kAccount));
  EXPECT_THROW(cache.SaveMessages(QStringLiteral("INBOX"), {{1, FullMessage(1)}}), ECacheException);
  EXPECT_THROW((void)cache.LoadMessages(QStringLiteral("INBOX")), ECacheException);
  cache.UpdateFolderInfo(Summary(QStringLiteral("INBOX"), 1));
  EXPECT_FALSE(cache.SaveMaster());
  // Nothing was written through the link.
  EXPECT_TRUE(QDir(outside.Path()).isEmpty());
  EXPECT_TRUE(cache.ClearAccount(kAccount));  // only the link goes
  EXPECT_FALSE(QFileInfo(AccountDir()).isSymLink());
  // The link's target is left in place.
  EXPECT_TRUE(QFileInfo(outside.Path()).isDir());
}

// ---- Deleting ------------------------------------------------------------------------------

TEST_F(CacheTest, DeleteFolderForgetsTheSummaryAndRemovesTheFile) {
  {
    TICache cache(mDir.Path());
    cache.OpenAccount(kAccount);
    cache.UpdateFolderInfo(Summary(QStringLiteral("INBOX"), 1, 10));
    cache.UpdateFolderInfo(Summary(QStringLiteral("Sent"), 2, 20));
    cache.SaveMessages(QStringLiteral("INBOX"), {{1, FullMessage(1)}});
    cache.SaveMessages(QStringLiteral("Sent"), {{1, FullMessage(1)}});
  }
  {
    TICache cache(mDir.Path());
    cache.OpenAccount(kAccount);
    // Returns true because a message file was removed.
    EXPECT_TRUE(cache.DeleteFolder(QStringLiteral("INBOX")));
    EXPECT_FALSE(QFileInfo::exists(MessageFile(QStringLiteral("INBOX"))));
    EXPECT_TRUE(QFileInfo::exists(MessageFile(QStringLiteral("Sent"))));
    EXPECT_EQ(cache.GetFolderInfo(QStringLiteral("INBOX")).UidValidity, 0u);
    // The summary is gone and no file is left, so a second delete returns false, as does a name
    // that was never known.
    EXPECT_FALSE(cache.DeleteFolder(QStringLiteral("INBOX")));  // no file left to delete
    EXPECT_FALSE(cache.DeleteFolder(QStringLiteral("Nowhere")));
  }
  // The removal reached the index on disk.
  TICache cache(mDir.Path());
  cache.OpenAccount(kAccount);
  EXPECT_EQ(cache.GetFolderInfo(QStringLiteral("INBOX")).UidValidity, 0u);
  EXPECT_EQ(cache.GetFolderInfo(QStringLiteral("Sent")).UidValidity, 2u);
}

TEST_F(CacheTest, ClearingWhatDoesNotExistSucceeds) {
  TICache cache(mDir.Path());
  // Clearing an account or everything that does not exist yet returns true; ".." is encoded, so it
  // cannot reach the data directory.
  EXPECT_TRUE(cache.ClearAccount(kAccount));
  EXPECT_TRUE(cache.ClearAccount(QStringLiteral("..")));
  EXPECT_TRUE(cache.ClearAll());
  ASSERT_TRUE(QDir().mkpath(CacheDir()));
  // Clearing an account leaves the cache directory in place.
  EXPECT_TRUE(cache.ClearAccount(kAccount));
  EXPECT_TRUE(QFileInfo(CacheDir()).isDir());
}

TEST_F(CacheTest, ClearAccountMovesOnlyThatAccountToTheTrash) {
  TTempDir home;
  TScopedEnv env;
  // HOME and XDG_DATA_HOME point into temporary directories, so any trash the cache moves into
  // belongs to the test.
  env.Set("HOME", QFile::encodeName(home.Path()));
  env.Set("XDG_DATA_HOME", QFile::encodeName(home.File(QStringLiteral("share"))));
  ASSERT_TRUE(QDir().mkpath(home.File(QStringLiteral("share"))));

  TICache cache(mDir.Path());
  cache.OpenAccount(QStringLiteral("Other"));
  // "Other" gets a message file but no summary, and Work then becomes the current account.
  cache.SaveMessages(QStringLiteral("INBOX"), {{1, FullMessage(1)}});
  cache.OpenAccount(kAccount);
  cache.UpdateFolderInfo(Summary(QStringLiteral("INBOX"), 1));
  cache.SaveMessages(QStringLiteral("INBOX"), {{1, FullMessage(1)}});

  EXPECT_TRUE(cache.ClearAccount(QStringLiteral("Other")));
  EXPECT_FALSE(QFileInfo::exists(AccountDir(QStringLiteral("Other"))));
  // The directory lands under the trash's files folder with its encoded name, and INBOX is inside
  // it.
  EXPECT_TRUE(QFileInfo::exists(home.File(QStringLiteral("share/Trash/files/Other/INBOX"))));
  // Clearing another account leaves the current account's summaries in memory untouched.
  EXPECT_EQ(cache.GetFolderInfo(QStringLiteral("INBOX")).UidValidity, 1u);  // another account's cache

  EXPECT_TRUE(cache.ClearAccount(kAccount));
  EXPECT_FALSE(QFileInfo::exists(AccountDir()));
  EXPECT_TRUE(QFileInfo(CacheDir()).isDir());
  // Clearing the current account empties its summaries in memory but keeps it current.
  EXPECT_EQ(cache.GetFolderInfo(QStringLiteral("INBOX")).UidValidity, 0u);
  EXPECT_EQ(cache.CurrentAccount(), kAccount);
}

TEST_F(CacheTest, ClearAllDeletesForGoodWhereThereIsNoTrash) {
  TTempDir home;
  TScopedEnv env;
  env.Set("HOME", QFile::encodeName(home.Path()));
  // A data home that is a plain file: no trash can be made there.
  env.Set("XDG_DATA_HOME", QFile::encodeName(home.File(QStringLiteral("not-a-directory"))));
  TTempDir::Write(home.File(QStringLiteral("not-a-directory")), "x");
  // A file beside the cache directory that clearing must leave alone.
  TTempDir::Write(mDir.File(QStringLiteral("keep.txt")), "keep");
  // Nothing may land in the working directory instead of a trash.
  TTempDir work;
  const QString previous = QDir::currentPath();
  // The working directory becomes an empty temporary directory, so anything written by a relative
  // path shows up there.
  ASSERT_TRUE(QDir::setCurrent(work.Path()));

  TICache cache(mDir.Path());
  cache.OpenAccount(kAccount);
  cache.UpdateFolderInfo(Summary(QStringLiteral("INBOX"), 1));
  cache.SaveMessages(QStringLiteral("INBOX"), {{1, FullMessage(1)}});
  ASSERT_TRUE(cache.SaveMaster());
  // With no trash possible, ClearAll deletes the cache directory outright and still returns true.
  EXPECT_TRUE(cache.ClearAll());
  // The working directory is restored before the checks.
  QDir::setCurrent(previous);
  EXPECT_FALSE(QFileInfo::exists(CacheDir()));
  EXPECT_TRUE(QFileInfo::exists(mDir.File(QStringLiteral("keep.txt"))));
  EXPECT_TRUE(QDir(work.Path()).isEmpty());
  EXPECT_EQ(cache.GetFolderInfo(QStringLiteral("INBOX")).UidValidity, 0u);
}

// ---- Damaged files -------------------------------------------------------------------------

TEST_F(CacheTest, DamagedMessageFileRaisesTheCacheError) {
  QByteArray longSubject = RawMessage(1, 10, true);
  // Lengths past capacity: subject 121 of 120, From 200 and To 255 of 120, spam value 21 of 20.
  // The valid flag is set, so the texts are read.
  longSubject[17] = static_cast<char>(121);
  QByteArray longFrom = RawMessage(1, 10, true);
  longFrom[138] = static_cast<char>(200);
  QByteArray longTo = RawMessage(1, 10, true);
  longTo[259] = static_cast<char>(255);
  QByteArray longSpam = RawMessage(1, 10, true);
  longSpam[385] = static_cast<char>(21);
  struct Row {
    const char* what;
    QByteArray data;
  };
  // The "subject length" row puts the bad record after a good one, so a later record fails the
  // whole load. File size is checked against 408-byte records both one byte short and one byte
  // over. Size -5 is stored as 0xFFFFFFFB.
  const Row rows[] = {
      {"one byte short", RawMessage(1, 10).left(TICache::kMessageRecordSize - 1)},
      {"one byte over", RawMessage(1, 10) + RawMessage(2, 10) + QByteArray(1, '\0')},
      {"subject length", RawMessage(2, 10, true) + longSubject},
      {"from length", longFrom},
      {"to length", longTo},
      {"spam value length", longSpam},
      {"negative size", RawMessage(1, -5)},
  };
  QDir().mkpath(AccountDir());
  TICache cache(mDir.Path());
  cache.OpenAccount(kAccount);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TTempDir::Write(MessageFile(QStringLiteral("INBOX")), row.data);
    // The same cache is reused, so each load has to read the file as rewritten for its row.
    try {
      (void)cache.LoadMessages(QStringLiteral("INBOX"));
      ADD_FAILURE() << "no error";
    } catch (const ECacheException& e) {
      EXPECT_TRUE(e.Text().startsWith(QStringLiteral("Unable to load cached messages. Cause: "))) << e.what();
      // The prefix is 39 characters, so a length over 40 means at least two characters of cause
      // follow it.
      EXPECT_GT(e.Text().size(), 40);
    }
  }
  // A length right at the capacity is fine.
  QByteArray full = RawMessage(1, 10, true);
  // Lengths exactly at capacity, 120 and 20, are accepted; the subject comes back as 120 zero
  // characters.
  full[17] = static_cast<char>(120);
  full[385] = static_cast<char>(20);
  TTempDir::Write(MessageFile(QStringLiteral("INBOX")), full);
  EXPECT_EQ(cache.LoadMessages(QStringLiteral("INBOX")).at(1).Subject.size(), 120);
}

TEST_F(CacheTest, DamagedIndexStartsTheAccountWithoutSummaries) {
  QByteArray badLength = RawSummary("INBOX", 5);
  badLength[0] = static_cast<char>(121);
  QByteArray negativeSize = RawSummary("INBOX", 5);
  // 0x80000000 in the size field reads as negative for a signed 32-bit size.
  qToLittleEndian(quint32{0x80000000}, negativeSize.data() + 137);
  struct Row {
    const char* what;
    QByteArray data;
  };
  // "truncated" keeps 100 of the second record's 145 bytes, "one byte over" leaves 146 bytes, and
  // a name length of 121 exceeds the 120 name bytes.
  const Row rows[] = {
      {"truncated", RawSummary("INBOX", 5) + RawSummary("Sent", 6).left(100)},
      {"one byte over", RawSummary("INBOX", 5) + QByteArray(1, 'x')},
      {"name length", RawSummary("Sent", 6) + badLength},
      {"negative size", negativeSize},
  };
  TCacheLog log(mDir);
  QDir().mkpath(AccountDir());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TTempDir::Write(MasterFile(), row.data);
    // A new cache per row, since opening the current account again would not reread the file.
    TICache cache(mDir.Path());
    bool opened = true;
    // A damaged index is not an error: OpenAccount returns false and the account starts empty,
    // dropping even an intact first record.
    EXPECT_NO_THROW(opened = cache.OpenAccount(kAccount));
    EXPECT_FALSE(opened);
    EXPECT_EQ(cache.GetFolderInfo(QStringLiteral("INBOX")).UidValidity, 0u);
    EXPECT_EQ(cache.GetFolderInfo(QStringLiteral("Sent")).UidValidity, 0u);
  }
  // The warning names the account whose index could not be read.
  EXPECT_TRUE(log.Text().contains(QStringLiteral("dev  WARN The master cache of account Work cannot be read")));
  // An intact index written the same way is read.
  TTempDir::Write(MasterFile(), RawSummary("INBOX", 5) + RawSummary("Sent", 6));
  TICache cache(mDir.Path());
  EXPECT_TRUE(cache.OpenAccount(kAccount));
  EXPECT_EQ(cache.GetFolderInfo(QStringLiteral("Sent")).UidValidity, 6u);
}

// ---- File modes ----------------------------------------------------------------------------

TEST_F(CacheTest, FilesArePrivate) {
  const QString dataDir = mDir.File(QStringLiteral("data"));
  // The data directory does not exist yet; the cache creates it together with the cache and
  // account directories.
  TICache cache(dataDir);
  cache.OpenAccount(kAccount);
  cache.UpdateFolderInfo(Summary(QStringLiteral("INBOX"), 1));
  cache.SaveMessages(QStringLiteral("INBOX"), {{1, FullMessage(1)}});
  ASSERT_TRUE(cache.SaveMaster());
  const QString cacheDir = dataDir + QStringLiteral("/cache");
  EXPECT_EQ(cache.CacheDirectory(), cacheDir);
  // Directories are owner-only 0700 and files owner-only 0600.
  EXPECT_EQ(TTempDir::Mode(dataDir), 0700);
  EXPECT_EQ(TTempDir::Mode(cacheDir), 0700);
  EXPECT_EQ(TTempDir::Mode(cacheDir + QStringLiteral("/Work")), 0700);
  EXPECT_EQ(TTempDir::Mode(cacheDir + QStringLiteral("/Work/master.idx")), 0600);
  EXPECT_EQ(TTempDir::Mode(cacheDir + QStringLiteral("/Work/INBOX")), 0600);
  // No temporary file is left behind.
  EXPECT_EQ(QDir(cacheDir + QStringLiteral("/Work")).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// ---- Threads -------------------------------------------------------------------------------

TEST_F(CacheTest, ThreadsShareOneCache) {
  TICache cache(mDir.Path());
  cache.OpenAccount(kAccount);
  std::vector<std::thread> threads;
  // Each thread owns one mailbox and runs 30 load-change-save rounds, while all threads share the
  // index through UpdateFolderInfo and GetFolderInfo.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&cache, t] {
      const QString mailbox = QStringLiteral("Box%1").arg(t);
      for (quint32 i = 1; i <= 30; ++i) {
        TMessageCacheTable table = cache.LoadMessages(mailbox);
        table[i] = FullMessage(i);
        cache.SaveMessages(mailbox, table);
        cache.UpdateFolderInfo(Summary(mailbox, 1, i));
        (void)cache.GetFolderInfo(QStringLiteral("INBOX"));
      }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    const QString mailbox = QStringLiteral("Box%1").arg(t);
    // Every round's save must survive, so each mailbox ends with 30 records and MaxUID 30.
    EXPECT_EQ(cache.LoadMessages(mailbox).size(), 30u);
    EXPECT_EQ(cache.GetFolderInfo(mailbox).MaxUID, 30u);
  }
}

// ---- Message list records ------------------------------------------------------------------

TEST(CacheRecordConversion, MessageRecordRoundTrip) {
  TMessageInfo message;
  // 4000000000 is beyond the signed 32-bit range, so the UID must stay unsigned through the
  // conversion.
  message.UID = 4000000000u;
  message.Size = 123456;
  message.Date = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9));
  message.Subject = Repeat('s', 130);
  message.From = QStringLiteral("Ann");
  message.To = QStringLiteral("Bob");
  message.SizeClass = 5;
  message.Answered = true;
  message.Deleted = true;
  message.SpamValue = Repeat('9', 25);
  message.IsSpam = true;
  message.HasAttachments = true;

  // The conversion marks the record valid and cuts the subject to 120 and the spam value to 20
  // characters; both texts are ASCII here, so bytes and characters agree.
  const TCachedMessage record = MessageToCacheRecord(message);
  EXPECT_TRUE(record.Valid);
  EXPECT_EQ(record.UID, 4000000000u);
  EXPECT_EQ(record.Size, 123456);
  EXPECT_EQ(record.Date, message.Date);
  EXPECT_EQ(record.Subject, Repeat('s', 120));
  EXPECT_EQ(record.SpamValue, Repeat('9', 20));
  EXPECT_TRUE(record.Answered && record.Deleted && record.IsSpam && record.HasAttachments);
  EXPECT_FALSE(record.Seen || record.Flagged || record.Draft);

  TMessageDisplay display;
  display.SizeFormat = 1;
  // The size class is recomputed from Size and HasAttachments, not carried over. 123456 bytes lies
  // between 100 KB and 1000 KB (1 KB = 1024 bytes), which is class 1, and attachments add 3,
  // giving 4 instead of the 5 set on the message.
  const TMessageInfo back = CacheRecordToMessage(record, display);
  EXPECT_EQ(back.UID, 4000000000u);
  EXPECT_EQ(back.Size, 123456);
  EXPECT_EQ(back.Date, message.Date);
  EXPECT_EQ(back.Subject, Repeat('s', 120));
  EXPECT_EQ(back.From, QStringLiteral("Ann"));
  EXPECT_EQ(back.To, QStringLiteral("Bob"));
  EXPECT_EQ(back.SizeClass, 4);  // 100 KB to 1000 KB, with attachments
  EXPECT_TRUE(back.Answered && back.Deleted && back.IsSpam && back.HasAttachments);
  EXPECT_FALSE(back.Seen || back.Flagged || back.Draft);
  EXPECT_EQ(back.SpamValue, Repeat('9', 20));
}

TEST(CacheRecordConversion, SizeClassFollowsTheDisplaySettings) {
  struct Row {
    qint64 size;
    bool attachments;
    int lower, upper;
    int sizeClass;
  };
  // Lower and Upper are in KB of 1024 bytes. Below Lower gives 0, from Lower up to Upper gives 1,
  // and from Upper on gives 2; attachments add 3. With 100 and 1000, 102399 is class 0 and 102400
  // is class 1; with 1 and 2, 2048 reaches Upper and gives 2.
  const Row rows[] = {
      {0, false, 100, 1000, 0},        {102399, false, 100, 1000, 0}, {102400, false, 100, 1000, 1},
      {1023999, false, 100, 1000, 1},  {1024000, false, 100, 1000, 2}, {2048, true, 100, 1000, 3},
      {102400, true, 100, 1000, 4},    {5000000, true, 100, 1000, 5}, {2048, false, 1, 2, 2},
      {1023, false, 1, 2, 0},
  };
  for (const Row& row : rows) {
    TMessageDisplay display;
    display.Lower = row.lower;
    display.Upper = row.upper;
    TCachedMessage record;
    record.Size = row.size;
    record.HasAttachments = row.attachments;
    EXPECT_EQ(CacheRecordToMessage(record, display).SizeClass, row.sizeClass) << row.size;
  }
}

TEST_F(CacheTest, MessageListRecordSurvivesTheFile) {
  TMessageInfo message;
  message.UID = 17;
  message.Size = 2048;
  message.Date = Local(2024, 7, 8, 9, 10, 11);
  message.Subject = QStringLiteral("Grüße");
  message.From = QStringLiteral("Ann");
  message.To = QStringLiteral("Bob");
  message.Seen = true;
  message.SpamValue = QStringLiteral("-");
  TICache cache(mDir.Path());
  cache.OpenAccount(kAccount);
  // The record goes through the file; "Grüße" is 7 UTF-8 bytes, well within the subject's
  // capacity.
  cache.SaveMessages(QStringLiteral("INBOX"), {{17, MessageToCacheRecord(message)}});
  const TMessageInfo back =
      CacheRecordToMessage(cache.LoadMessages(QStringLiteral("INBOX")).at(17), TMessageDisplay{});
  EXPECT_EQ(back.UID, 17u);
  EXPECT_EQ(back.Size, 2048);
  EXPECT_EQ(back.Date, message.Date);
  EXPECT_EQ(back.Subject, message.Subject);
  EXPECT_EQ(back.SpamValue, QStringLiteral("-"));
  EXPECT_TRUE(back.Seen);
  // With default display settings, 2048 bytes is class 0, below the default lower bound.
  EXPECT_EQ(back.SizeClass, 0);
}

// ---- The last check kept for the next start -------------------------------------------

namespace {

// A small checked tree: INBOX, a placeholder "Lists" with "Lists/qt", and a mailbox whose
// wire name is not UTF-8.
std::vector<TNodeRecord> CheckedTree() {
  // Real mailboxes get three messages and a size of 4096 plus their index, so each node's size
  // differs; placeholder nodes keep their zeros.
  std::vector<TNodeRecord> nodes =
      BuildNodes(kAccount,
                 {{QStringLiteral("INBOX"), "INBOX", false, false},
                  {QStringLiteral("Lists/qt"), "Lists/qt", false, false},
                  {QStringLiteral("Caf\u00e9"), "Caf&AOk-\xff", false, false}},
                 QLatin1Char('/'));
  for (TNodeRecord& node : nodes) {
    // Placeholders such as "Lists" carry the Virtual flag and are skipped.
    if (node.Virtual) continue;
    node.NumMsgs = 3;
    node.Size = 4096 + node.Index;
  }
  // One node is marked expanded, so the flag's round trip can be seen.
  nodes[1].Expanded = true;
  return nodes;
}

}  // namespace

TEST_F(CacheTest, TheLastCheckComesBackAsTheTreeItWasAndOnlyForItsAccount) {
  // A fixed UTC instant, compared exactly after the round trip.
  const QDateTime when = QDateTime::fromString(QStringLiteral("2026-12-16T14:02:00Z"), Qt::ISODate);
  const std::vector<TNodeRecord> nodes = CheckedTree();
  TICache cache(mDir.Path());
  cache.OpenAccount(QStringLiteral("Other"));  // saving and loading leave the current account alone
  ASSERT_TRUE(cache.SaveLastCheck(kAccount, TLastCheck{when, nodes}));
  EXPECT_EQ(cache.CurrentAccount(), QStringLiteral("Other"));
  // The file grants no rights to group or others.
  EXPECT_EQ(QFile::permissions(AccountDir() + QStringLiteral("/last-check.json")) & 0077, QFileDevice::Permissions());

  const std::optional<TLastCheck> back = cache.LoadLastCheck(kAccount);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->When, when);
  ASSERT_EQ(back->Nodes.size(), nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    const TNodeRecord& a = nodes[i];
    const TNodeRecord& b = back->Nodes[i];
    EXPECT_EQ(b.Name, a.Name);
    EXPECT_EQ(b.FullDisplayedName, a.FullDisplayedName);
    EXPECT_EQ(b.FullMailboxName, a.FullMailboxName);
    EXPECT_EQ(b.Parent, a.Parent);
    EXPECT_EQ(b.Level, a.Level);
    EXPECT_EQ(b.NumMsgs, a.NumMsgs);
    EXPECT_EQ(b.Size, a.Size);
    EXPECT_EQ(b.Virtual, a.Virtual);
    EXPECT_EQ(b.Expanded, a.Expanded);
    EXPECT_EQ(b.Leaf, a.Leaf) << i;
    EXPECT_EQ(b.NumChildren, a.NumChildren) << i;
  }
  // The saved check belongs to Work only; "Other" has none.
  EXPECT_FALSE(cache.LoadLastCheck(QStringLiteral("Other")).has_value());
  // Clearing the account's cache takes its last check along.
  ASSERT_TRUE(cache.ClearAccount(kAccount));
  EXPECT_FALSE(cache.LoadLastCheck(kAccount).has_value());
}

TEST(LastCheck, AnythingButAWellFormedTreeIsRefused) {
  const QByteArray good = EncodeLastCheck(TLastCheck{QDateTime::currentDateTimeUtc(), CheckedTree()});
  ASSERT_TRUE(DecodeLastCheck(good).has_value());
  // edit first checks that the text to change is present, so no case can pass by leaving the data
  // untouched. replace changes every occurrence.
  const auto edit = [&good](const char* from, const char* to) {
    QByteArray changed = good;
    EXPECT_TRUE(changed.contains(from)) << from;
    return changed.replace(from, to);
  };
  // "size":4 matches the start of sizes such as 4096 and turns them into -4096. "parent":7 points
  // to a node after the child, and the empty nodes list moves the real list under another key.
  const struct {
    const char* What;
    QByteArray Data;
  } cases[] = {
      {"empty", QByteArray()},
      {"not JSON", "{\"version\":1,"},
      {"another version", edit("\"version\":1", "\"version\":2")},
      {"no time", edit("\"when\":\"", "\"when\":\"x")},
      {"a parent after its child", edit("\"parent\":0", "\"parent\":7")},
      {"a level that skips", edit("\"level\":1", "\"level\":3")},
      {"a negative size", edit("\"size\":4", "\"size\":-4")},
      {"no nodes", edit("\"nodes\":[", "\"nodes\":[],\"x\":[")},
  };
  // Each damaged input is refused as a whole; no partial tree comes back.
  for (const auto& c : cases) EXPECT_FALSE(DecodeLastCheck(c.Data).has_value()) << c.What;
}
