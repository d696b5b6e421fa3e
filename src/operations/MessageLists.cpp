#include "operations/MessageLists.h"

#include "logging/AppLogging.h"
#include "util/SizeFormat.h"

#include <QLocale>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <numeric>
#include <span>
#include <new>
#include <string>
#include <utility>

// ---------------------------------------------------------------------------------------
// Keys and comparisons

int NormalizeSortField(int field) {
  return field >= MessageSort::From && field <= MessageSort::UID ? field : MessageSort::None;
}

int SizeClassOf(qint64 size, bool hasAttachments, const TMessageDisplay& display) {
  // The bounds are kilobytes in the settings; widen before multiplying so large values cannot wrap.
  const qint64 lower = qint64(display.Lower) * 1024;
  const qint64 upper = qint64(display.Upper) * 1024;
  const int sizeClass = size < lower ? 0 : size < upper ? 1 : 2;
  return hasAttachments ? sizeClass + 3 : sizeClass;
}

double SpamNumber(const QString& text) {
  // Spam headers carry their score in free text ("5.2", "-1.0", "Yes, score=7.3 ..."):
  // the score is the first number in it. The decimal mark is the one the headers are
  // written with, never the user's locale.
  const qsizetype length = text.size();
  auto isDigit = [&](qsizetype i) { return i < length && text[i] >= u'0' && text[i] <= u'9'; };
  qsizetype start = 0;
  while (start < length && !isDigit(start) && !(text[start] == u'.' && isDigit(start + 1))) ++start;
  if (start == length) return 0.0;

  qsizetype end = start;
  while (isDigit(end)) ++end;
  if (end < length && text[end] == u'.' && isDigit(end + 1)) {
    ++end;
    while (isDigit(end)) ++end;
  }
  const bool negative = QStringView(text).first(start).contains(u'-');
  // The number is plain ASCII by now; from_chars reads it without any locale and is
  // cheap enough to run for every record of a list before a sort.
  std::string ascii;
  ascii.reserve(size_t(end - start));
  for (qsizetype i = start; i < end; ++i) ascii.push_back(char(text[i].unicode()));
  double value = 0.0;
  if (std::from_chars(ascii.data(), ascii.data() + ascii.size(), value).ec == std::errc::result_out_of_range) {
    // Hundreds of digits: too large for a double, or so small that it rounds to zero.
    const bool large = std::any_of(ascii.begin(), std::find(ascii.begin(), ascii.end(), '.'),
                                   [](char c) { return c != '0'; });
    value = large ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -value : value;
}

namespace {

// UTF-16 code units order U+E000..U+FFFF after the surrogates that encode the
// characters above U+FFFF. Moving the surrogates to the top gives the order of code
// points, which is also the byte order of UTF-8.
inline char16_t CodePointOrder(char16_t unit) {
  if (unit < 0xD800) return unit;
  return unit >= 0xE000 ? char16_t(unit - 0x800) : char16_t(unit + 0x2000);
}

}  // namespace

int CompareListText(QStringView a, QStringView b) {
  const qsizetype common = std::min(a.size(), b.size());
  const char16_t* pa = a.utf16();
  const char16_t* pb = b.utf16();
  qsizetype i = 0;
  // Texts of one column often share long beginnings (a sender's name and address,
  // "Re: "); skip equal stretches four units at a time.
  for (; i + 4 <= common; i += 4) {
    quint64 wa, wb;
    std::memcpy(&wa, pa + i, sizeof wa);
    std::memcpy(&wb, pb + i, sizeof wb);
    if (wa != wb) break;
  }
  for (; i < common; ++i)
    if (pa[i] != pb[i]) return CodePointOrder(pa[i]) < CodePointOrder(pb[i]) ? -1 : 1;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

namespace {

template <typename T>
int CompareNumbers(T a, T b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// A sort runs in three steps and moves no record:
//  1. every record gets one unsigned 64-bit key whose order is the column's order
//     (ColumnKeys; a text's key is its rank among the column's distinct texts);
//  2. the records' indexes, in the list's order, are sorted by those keys with a radix
//     sort, which is stable: equal keys keep their order, in both directions;
//  3. the sorted indexes are the list's new order.
// No step compares two records, so nothing follows the records' texts around memory
// n log n times. Every buffer is allocated before the order changes: running out of
// memory leaves it as it was.

struct TKeyed {
  quint64 Key;
  quint32 Index;
};

// The order of signed numbers as the order of unsigned ones.
constexpr quint64 SignedKey(qint64 value) { return quint64(value) ^ (quint64(1) << 63); }

// The order of doubles as the order of unsigned numbers; -0 and 0 compare equal and get
// one key. SpamNumber never gives NaN.
quint64 DoubleKey(double value) {
  if (value == 0) value = 0;
  quint64 bits;
  static_assert(sizeof bits == sizeof value);
  std::memcpy(&bits, &value, sizeof bits);
  return bits & (quint64(1) << 63) ? ~bits : bits | (quint64(1) << 63);
}

// Least significant digit first, with digits of 11 bits (8 for short inputs, whose
// buckets would cost more than their items): six or eight passes at most, and only for
// the digits in which some keys differ (ranks, sizes and dates leave their high bits
// alike). Each pass keeps the order of the previous one among equal digits, which makes
// the whole sort stable. `spare` is room the sort may use.
void RadixSort(std::span<TKeyed> items, std::vector<TKeyed>& spare) {
  if (items.size() < 2) return;
  const int bits = items.size() < 4096 ? 8 : 11;
  const size_t buckets = size_t(1) << bits;
  quint64 differ = 0;
  for (const TKeyed& item : items) differ |= item.Key ^ items.front().Key;
  std::vector<int> shifts;
  for (int shift = 0; shift < 64; shift += bits)
    if ((differ >> shift) & (buckets - 1)) shifts.push_back(shift);
  if (shifts.empty()) return;

  std::vector<quint32> offsets(shifts.size() * buckets, 0);  // per digit, per bucket
  for (const TKeyed& item : items)
    for (size_t d = 0; d < shifts.size(); ++d) ++offsets[d * buckets + ((item.Key >> shifts[d]) & (buckets - 1))];
  if (spare.size() < items.size()) spare.resize(items.size());
  std::span<TKeyed> from = items, to(spare.data(), items.size());
  for (size_t d = 0; d < shifts.size(); ++d) {
    quint32* const offset = offsets.data() + d * buckets;
    quint32 sum = 0;
    for (size_t b = 0; b < buckets; ++b) sum += std::exchange(offset[b], sum);
    for (const TKeyed& item : from) to[offset[(item.Key >> shifts[d]) & (buckets - 1)]++] = item;
    std::swap(from, to);
  }
  if (from.data() != items.data()) std::copy(from.begin(), from.end(), items.begin());
}

// `order` sorted by `keys`: order[p] is the index of the record at list position p,
// keys[i] the key of record i. Stable; descending turns the keys around rather than
// the result, so equal keys keep their order in both directions.
std::vector<quint32> SortedOrder(const std::vector<quint64>& keys, const std::vector<quint32>& order, bool descending) {
  std::vector<TKeyed> keyed(order.size());
  const quint64 flip = descending ? ~quint64(0) : 0;
  for (size_t p = 0; p < order.size(); ++p) keyed[p] = {keys[order[p]] ^ flip, order[p]};
  std::vector<TKeyed> spare;
  RadixSort(keyed, spare);
  std::vector<quint32> sorted(order.size());
  for (size_t p = 0; p < keyed.size(); ++p) sorted[p] = keyed[p].Index;
  return sorted;
}

// A hash of a text for the table of distinct texts: four code units a step, each step
// mixed by a multiplication. Seeded afresh for every table, so that no set of texts
// collides by design (the texts come from anyone who sends mail).
quint64 TextHash(QStringView text, quint64 seed) {
  const char16_t* units = text.utf16();
  const qsizetype size = text.size();
  quint64 hash = seed ^ (quint64(size) * 0x9E3779B97F4A7C15ull);
  auto mix = [&hash](quint64 chunk) {
    hash = (hash ^ chunk) * 0xBF58476D1CE4E5B9ull;
    hash ^= hash >> 31;
  };
  qsizetype i = 0;
  for (; i + 4 <= size; i += 4) {
    quint64 chunk;
    std::memcpy(&chunk, units + i, sizeof chunk);
    mix(chunk);
  }
  if (i < size) {
    quint64 chunk = 0;
    std::memcpy(&chunk, units + i, size_t(size - i) * sizeof(char16_t));
    mix(chunk);
  }
  hash *= 0x94D049BB133111EBull;
  return hash ^ (hash >> 29);
}

// The distinct texts of one column, and for each record which of them it holds.
//
// One pass over the records with an open-addressing hash table that grows with the
// distinct texts rather than with the records, since the records of a column repeat
// their senders, recipients, subjects and spam values. Each distinct text is copied at
// its first sight into one buffer: the later look-ups and the sort of the distinct
// texts read that compact buffer rather than texts spread over the heap.
class TDistinctTexts {
 public:
  TDistinctTexts(const std::vector<TMessageInfo>& records, QString TMessageInfo::*field) {
    const size_t count = records.size();
    Of.resize(count);
    const quint64 seed = QRandomGenerator::global()->generate64();
    std::vector<TSlot> table(1024);
    // A pipeline over the records, since every step of a look-up is a cache miss: the
    // record's text (each text is an allocation of its own), its slot in the table and
    // the copy of the text the slot names. The text 2A records ahead is asked for; the
    // one A ahead, arrived by now, is hashed and its slot asked for; the slot of the one
    // A/2 ahead is read and its copy asked for; and record i finds all at hand.
    constexpr size_t kAhead = 8;
    std::array<quint64, kAhead> hashes{};  // of records i .. i + kAhead - 1, by position % kAhead
    for (size_t i = 0; i < std::min(count, kAhead); ++i) hashes[i] = TextHash(records[i].*field, seed);
    for (size_t i = 0; i < count; ++i) {
      const quint64 hash = hashes[i % kAhead];
      if (i + kAhead < count) {
        if (i + 2 * kAhead < count) __builtin_prefetch((records[i + 2 * kAhead].*field).constData());
        const quint64 next = TextHash(records[i + kAhead].*field, seed);
        hashes[i % kAhead] = next;
        __builtin_prefetch(&table[next & (table.size() - 1)]);
      }
      if (i + kAhead / 2 < count) {
        const TSlot& slot = table[hashes[(i + kAhead / 2) % kAhead] & (table.size() - 1)];
        if (slot.Index != 0) __builtin_prefetch(mUnits.data() + slot.Offset);
      }
      const QStringView text = records[i].*field;
      size_t at = hash & (table.size() - 1);
      for (; table[at].Index != 0; at = (at + 1) & (table.size() - 1)) {
        const TSlot& slot = table[at];
        // An empty text may have no buffer at all: memcmp must not see its null pointer.
        if (slot.Tag == quint32(hash >> 32) && slot.Size == quint64(text.size()) &&
            (text.isEmpty() ||
             std::memcmp(mUnits.data() + slot.Offset, text.utf16(), size_t(text.size()) * sizeof(char16_t)) == 0))
          break;
      }
      if (table[at].Index != 0) {
        Of[i] = table[at].Index - 1;
        continue;
      }
      Of[i] = quint32(mTexts.size());
      // Offsets and sizes are kept in 32 bits: 4G units of distinct texts are far beyond
      // any list that fits in memory.
      if (mUnits.size() + size_t(text.size()) > std::numeric_limits<quint32>::max()) throw std::bad_alloc();
      table[at] = {quint32(mTexts.size() + 1), quint32(hash >> 32), quint32(mUnits.size()), quint32(text.size())};
      mTexts.push_back(table[at]);
      mHashes.push_back(hash);
      mUnits.insert(mUnits.end(), text.utf16(), text.utf16() + text.size());
      if (mTexts.size() * 2 > table.size()) Grow(table);
    }
  }

  [[nodiscard]] size_t Count() const { return mTexts.size(); }
  [[nodiscard]] QStringView Text(size_t index) const {
    return QStringView(mUnits.data() + mTexts[index].Offset, mTexts[index].Size);
  }

  std::vector<quint32> Of;  ///< per record, the index of its text

 private:
  // A distinct text: where its copy is, and its place among the distinct ones plus one
  // (0 marks a free slot of the table).
  struct TSlot {
    quint32 Index = 0;
    quint32 Tag = 0;     // the hash's high half
    quint32 Offset = 0;  // into mUnits
    quint32 Size = 0;
  };

  // Doubles the table, which stays at most half full so that look-ups end after a
  // probe or two.
  void Grow(std::vector<TSlot>& table) const {
    std::vector<TSlot> grown(table.size() * 2);
    for (const TSlot& text : mTexts) {
      size_t at = mHashes[text.Index - 1] & (grown.size() - 1);
      while (grown[at].Index != 0) at = (at + 1) & (grown.size() - 1);
      grown[at] = text;
    }
    table.swap(grown);
  }

  std::vector<char16_t> mUnits;
  std::vector<TSlot> mTexts;
  std::vector<quint64> mHashes;  // of mTexts, for growing the table
};

// Four code units of a text from unit 4 * `depth` on, in code point order, packed so
// that comparing the numbers compares the units; zeros past the end.
quint64 Chunk(QStringView text, size_t depth) {
  quint64 packed = 0;
  const qsizetype from = qsizetype(depth) * 4;
  for (qsizetype i = from; i < from + 4; ++i)
    packed = (packed << 16) | (i < text.size() ? CodePointOrder(text.utf16()[i]) : 0);
  return packed;
}

// The ranks of the distinct texts in the order of CompareListText. A string radix
// sort, most significant chunk first: the texts are sorted by their first four units
// (Chunk) with RadixSort; each run of texts with the same chunk is then sorted by the
// next four units, and so on, so that a long beginning that many texts share ("Re:
// invoice", a sender's name) is read once per chunk rather than once per comparison,
// and the work stays linear in the units that tell the texts apart. Small runs are
// sorted by comparison.
std::vector<quint32> DistinctRanks(const TDistinctTexts& texts) {
  struct TRun {
    size_t Begin, End, Depth;  // items[Begin, End) agree on their first 4 * Depth units
  };
  // Key: the item's chunk at the depth of its run; Index: its text.
  std::vector<TKeyed> items(texts.Count());
  for (size_t i = 0; i < items.size(); ++i) items[i] = {Chunk(texts.Text(i), 0), quint32(i)};
  std::vector<TKeyed> spare;
  const auto text = [&texts](const TKeyed& item) { return texts.Text(item.Index); };
  std::vector<TRun> runs{{0, items.size(), 0}};
  while (!runs.empty()) {
    const TRun run = runs.back();
    runs.pop_back();
    const std::span<TKeyed> range(items.data() + run.Begin, run.End - run.Begin);
    if (range.size() <= 32) {
      // The texts are distinct, so no two compare equal and an unstable sort is exact.
      std::sort(range.begin(), range.end(),
                [&](const TKeyed& a, const TKeyed& b) { return CompareListText(text(a), text(b)) < 0; });
      continue;
    }
    RadixSort(range, spare);
    for (auto same = range.begin(); same != range.end();) {
      const auto sameEnd = std::find_if(same, range.end(), [&](const TKeyed& item) { return item.Key != same->Key; });
      // A text that ends within this chunk is the beginning of every longer text of the
      // run, and the shorter of two such texts comes first; the others go one deeper.
      const qsizetype end = qsizetype(run.Depth + 1) * 4;
      const auto deeper = std::partition(same, sameEnd, [&](const TKeyed& item) { return text(item).size() <= end; });
      std::sort(same, deeper, [&](const TKeyed& a, const TKeyed& b) { return text(a).size() < text(b).size(); });
      if (sameEnd - deeper > 1) {
        for (auto item = deeper; item != sameEnd; ++item) item->Key = Chunk(text(*item), run.Depth + 1);
        runs.push_back({run.Begin + size_t(deeper - range.begin()), run.Begin + size_t(sameEnd - range.begin()),
                        run.Depth + 1});
      }
      same = sameEnd;
    }
  }
  std::vector<quint32> rankOf(items.size());
  for (size_t rank = 0; rank < items.size(); ++rank) rankOf[items[rank].Index] = quint32(rank);
  return rankOf;
}

// For each record, the rank of its text in `field` among the distinct texts of the
// column: equal texts share a rank, and ranks rise in the order of CompareListText.
std::vector<quint64> TextKeys(const std::vector<TMessageInfo>& records, QString TMessageInfo::*field) {
  const TDistinctTexts distinct(records, field);
  const std::vector<quint32> rankOf = DistinctRanks(distinct);
  std::vector<quint64> keys(records.size());
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = rankOf[distinct.Of[i]];
  return keys;
}

// The spam values' numbers: a list holds few distinct spam values, each read once.
std::vector<quint64> SpamNumberKeys(const std::vector<TMessageInfo>& records) {
  const TDistinctTexts distinct(records, &TMessageInfo::SpamValue);
  std::vector<quint64> numbers(distinct.Count());
  for (size_t d = 0; d < numbers.size(); ++d) numbers[d] = DoubleKey(SpamNumber(distinct.Text(d).toString()));
  std::vector<quint64> keys(records.size());
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = numbers[distinct.Of[i]];
  return keys;
}

template <typename KeyOf>
std::vector<quint64> KeysOf(const std::vector<TMessageInfo>& records, KeyOf keyOf) {
  std::vector<quint64> keys(records.size());
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = keyOf(records[i]);
  return keys;
}

// The key of each record for a sort by `field` (one of the columns), in the records'
// own order. `dateKeys`, when given, holds the DateKey of each record.
std::vector<quint64> ColumnKeys(const std::vector<TMessageInfo>& records, const std::vector<qint64>* dateKeys,
                                int field, bool spamNumeric) {
  switch (field) {
    case MessageSort::From: return TextKeys(records, &TMessageInfo::From);
    case MessageSort::To: return TextKeys(records, &TMessageInfo::To);
    case MessageSort::Subject: return TextKeys(records, &TMessageInfo::Subject);
    case MessageSort::Date:
      if (dateKeys) {
        std::vector<quint64> keys(dateKeys->size());
        std::transform(dateKeys->begin(), dateKeys->end(), keys.begin(), SignedKey);
        return keys;
      }
      return KeysOf(records, [](const TMessageInfo& r) { return SignedKey(DateKey(r.Date)); });
    case MessageSort::Size: return KeysOf(records, [](const TMessageInfo& r) { return SignedKey(r.Size); });
    case MessageSort::SpamScore:
      return spamNumeric ? SpamNumberKeys(records) : TextKeys(records, &TMessageInfo::SpamValue);
    default: return KeysOf(records, [](const TMessageInfo& r) { return quint64(r.UID); });
  }
}

// Moves each record to its place in `order` (order[p] is the record that goes to p).
// Follows the cycles of the permutation, so that each record moves once and no second
// list of records is needed; marks the places done in `order` on the way.
void Permute(std::vector<TMessageInfo>& records, std::vector<quint32>& order) {
  for (size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;  // in its place, or moved already
    TMessageInfo held = std::move(records[start]);
    size_t to = start;
    for (;;) {
      const size_t from = order[to];
      order[to] = quint32(to);
      if (from == start) {
        records[to] = std::move(held);
        break;
      }
      records[to] = std::move(records[from]);
      to = from;
    }
  }
}

}  // namespace

qint64 DateKey(const QDateTime& date) {
  return date.isValid() ? date.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

int CompareMessages(const TMessageInfo& a, const TMessageInfo& b, int field, bool spamNumeric) {
  switch (NormalizeSortField(field)) {
    case MessageSort::From: return CompareListText(a.From, b.From);
    case MessageSort::To: return CompareListText(a.To, b.To);
    case MessageSort::Subject: return CompareListText(a.Subject, b.Subject);
    case MessageSort::Date: return CompareNumbers(DateKey(a.Date), DateKey(b.Date));
    case MessageSort::Size: return CompareNumbers(a.Size, b.Size);
    case MessageSort::SpamScore:
      return spamNumeric ? CompareNumbers(SpamNumber(a.SpamValue), SpamNumber(b.SpamValue))
                         : CompareListText(a.SpamValue, b.SpamValue);
    case MessageSort::UID: return CompareNumbers(a.UID, b.UID);
    default: return 0;
  }
}

void SortMessages(std::vector<TMessageInfo>& records, int field, bool descending, bool spamNumeric) {
  field = NormalizeSortField(field);
  if (records.size() < 2 || field == MessageSort::None) return;
  // The same keys and order as the store's lists (each column's keys must order exactly
  // as CompareMessages does; the tests hold them together), then the records move.
  std::vector<quint32> order(records.size());
  std::iota(order.begin(), order.end(), quint32(0));
  order = SortedOrder(ColumnKeys(records, nullptr, field, spamNumeric), order, descending);
  Permute(records, order);
}

// ---------------------------------------------------------------------------------------
// One list

void TMessageLists::TList::Assign(std::vector<TMessageInfo> records) {
  std::vector<quint32> order(records.size());
  std::iota(order.begin(), order.end(), quint32(0));
  mRecords = std::move(records);
  // Date keys are made by the first sort by date; most lists are never sorted by it.
  mDateKeys.clear();
  mOrder = std::move(order);
  Moved();
}

void TMessageLists::TList::Clear() { Assign({}); }

void TMessageLists::TList::Append(const TMessageInfo& record) {
  const bool keyed = DateKeysMade();
  const qint64 dateKey = keyed ? DateKey(record.Date) : 0;
  mRecords.push_back(record);
  try {
    if (keyed) mDateKeys.push_back(dateKey);
    mOrder.push_back(quint32(mRecords.size() - 1));
  } catch (...) {
    // All three grow or none: they stay in step.
    if (keyed) mDateKeys.resize(mRecords.size() - 1);
    mRecords.pop_back();
    throw;
  }
  // An appended record cannot move the others, so a built index only learns the new
  // UID; try_emplace keeps an earlier record with the same UID as the one found first.
  if (mIndexValid) mUidIndex.try_emplace(record.UID, int(mOrder.size() - 1));
}

void TMessageLists::TList::Replace(size_t position, const TMessageInfo& record) {
  const quint32 index = mOrder[position];
  const bool keyed = DateKeysMade();
  const qint64 dateKey = keyed ? DateKey(record.Date) : 0;
  // The UID index maps UIDs to positions, which stay; only a new UID needs a new index.
  const bool newUid = mRecords[index].UID != record.UID;
  mRecords[index] = record;
  if (keyed) mDateKeys[index] = dateKey;
  if (newUid) Moved();
}

bool TMessageLists::TList::RemoveDeleted() {
  return RemoveWhere([](const TMessageInfo& record) { return record.Deleted; });
}

bool TMessageLists::TList::RemoveWhere(const std::function<bool(const TMessageInfo&)>& drop) {
  // The new index of each kept record, taken before anything changes.
  std::vector<quint32> kept(mRecords.size());
  size_t count = 0;
  for (size_t i = 0; i < mRecords.size(); ++i) kept[i] = drop(mRecords[i]) ? quint32(-1) : quint32(count++);
  if (count == mRecords.size()) return false;
  const bool keyed = DateKeysMade();
  for (size_t i = 0; i < mRecords.size(); ++i)
    if (kept[i] != quint32(-1) && kept[i] != i) {
      mRecords[kept[i]] = std::move(mRecords[i]);
      if (keyed) mDateKeys[kept[i]] = mDateKeys[i];
    }
  mRecords.erase(mRecords.begin() + qsizetype(count), mRecords.end());
  if (keyed) mDateKeys.resize(count);
  // The kept records keep their places in the list's order.
  size_t position = 0;
  for (const quint32 index : mOrder)
    if (kept[index] != quint32(-1)) mOrder[position++] = kept[index];
  mOrder.resize(position);
  Moved();
  return true;
}

void TMessageLists::TList::Sort(int field, bool descending, bool spamNumeric) {
  field = NormalizeSortField(field);
  if (mOrder.size() < 2 || field == MessageSort::None) return;
  if (field == MessageSort::Date && !DateKeysMade()) {
    mDateKeys.resize(mRecords.size());
    std::transform(mRecords.begin(), mRecords.end(), mDateKeys.begin(),
                   [](const TMessageInfo& r) { return DateKey(r.Date); });
  }
  mOrder = SortedOrder(ColumnKeys(mRecords, &mDateKeys, field, spamNumeric), mOrder, descending);
  Moved();
}

qint64 TMessageLists::TList::TotalSize() const {
  qint64 total = 0;
  for (const TMessageInfo& record : mRecords) total += record.Size;
  return total;
}

std::vector<TMessageInfo> TMessageLists::TList::InOrder() const {
  std::vector<TMessageInfo> records;
  records.reserve(mOrder.size());
  for (const quint32 index : mOrder) records.push_back(mRecords[index]);
  return records;
}

int TMessageLists::TList::Find(quint32 uid) const {
  // Callers look up many UIDs in a row (flag changes, attachment work, search results
  // over 100,000 messages); one scan builds the index, and later look-ups are constant.
  if (!mIndexValid) {
    mUidIndex.clear();
    mUidIndex.reserve(mOrder.size());
    for (size_t p = 0; p < mOrder.size(); ++p) mUidIndex.try_emplace(mRecords[mOrder[p]].UID, int(p));
    mIndexValid = true;
  }
  const auto it = mUidIndex.find(uid);
  return it == mUidIndex.end() ? -1 : it->second;
}

void TMessageLists::TList::Moved() {
  mIndexValid = false;
  mUidIndex.clear();
}

// ---------------------------------------------------------------------------------------
// The store

std::unique_lock<std::recursive_mutex> TMessageLists::Lock() const { return std::unique_lock(mMutex); }

void TMessageLists::SetSortSettings(int field, bool descending) {
  std::scoped_lock lock(mMutex);
  mSortField = NormalizeSortField(field);
  mSortDescending = descending;
}

void TMessageLists::SetSpamNumeric(bool spamNumeric) {
  std::scoped_lock lock(mMutex);
  mSpamNumeric = spamNumeric;
}

void TMessageLists::SetDisplaySettings(const TMessageDisplay& display) {
  std::scoped_lock lock(mMutex);
  mDisplay.Lower = display.Lower;
  mDisplay.Upper = display.Upper;
}

void TMessageLists::SetDisplayedMailbox(int mailbox) {
  std::scoped_lock lock(mMutex);
  mDisplayedMailbox = mailbox;
}

bool TMessageLists::ValidIndex(int mailbox) const { return mailbox >= 0 && size_t(mailbox) < mLists.size(); }

bool TMessageLists::HoldsFullList(int mailbox) const {
  // Only the view's own mailbox can lack its full list: an unbacked view came from a
  // search over the server, and the mailbox's element may be stale or never loaded.
  // The lists of every other mailbox are unaffected by the view.
  return mailbox != mViewMailbox || mViewBacked;
}

TMessageLists::TList* TMessageLists::Target(int mailbox) {
  if (mViewMailbox != -1 && mailbox == mViewMailbox) return &mLists[0];
  // While element 0 holds a view it is not the root's list.
  if (mailbox == 0 && mViewMailbox != -1) return nullptr;
  return ValidIndex(mailbox) ? &mLists[size_t(mailbox)] : nullptr;
}

const TMessageLists::TList* TMessageLists::Target(int mailbox) const {
  return const_cast<TMessageLists*>(this)->Target(mailbox);
}

TMessageLists::TList* TMessageLists::Own(int mailbox) {
  if (mailbox == 0 && mViewMailbox != -1) return nullptr;
  return ValidIndex(mailbox) ? &mLists[size_t(mailbox)] : nullptr;
}

void TMessageLists::SortList(TList& list, int field, bool descending) {
  try {
    list.Sort(field, descending, mSpamNumeric);
  } catch (const std::bad_alloc&) {
    // The order stays as it was when the sort cannot get its buffers; an unsorted list
    // is still a correct list.
    Log::Dev.Error(QStringLiteral("Unable to sort message list"));
  }
}

void TMessageLists::SortBySettings(TList& list) { SortList(list, mSortField, mSortDescending); }

void TMessageLists::DropView() {
  if (mViewMailbox != -1) mLists[0].Clear();
  mViewMailbox = -1;
  mViewBacked = false;
}

void TMessageLists::Clear() {
  std::scoped_lock lock(mMutex);
  mLists.clear();
  mViewMailbox = -1;
  mViewBacked = false;
}

void TMessageLists::SetMailboxCount(int count) {
  std::scoped_lock lock(mMutex);
  // A new tree renumbers the mailboxes, so a view of an old index would name the wrong one.
  mLists.clear();
  mLists.resize(size_t(std::max(count, 0)));
  mViewMailbox = -1;
  mViewBacked = false;
}

void TMessageLists::MoveToNewTree(const std::vector<int>& newIndexOf, int count) {
  std::scoped_lock lock(mMutex);
  const auto follow = [&newIndexOf, count](int index) {
    const int to = index >= 0 && size_t(index) < newIndexOf.size() ? newIndexOf[size_t(index)] : -1;
    return to < count ? to : -1;
  };
  std::vector<TList> lists(size_t(std::max(count, 0)));
  for (size_t old = 0; old < mLists.size(); ++old)
    if (const int to = follow(int(old)); to >= 0) lists[size_t(to)] = std::move(mLists[old]);
  mLists = std::move(lists);
  // The view lives in the root's slot, which stays: it goes only with its mailbox.
  if (const int to = follow(mViewMailbox); to >= 0)
    mViewMailbox = to;
  else if (!mLists.empty())
    DropView();
  else
    mViewMailbox = -1;
  mDisplayedMailbox = follow(mDisplayedMailbox);
}

void TMessageLists::SetList(std::vector<TMessageInfo> records, int mailbox, const TListStamp& stamp) {
  std::scoped_lock lock(mMutex);
  TList* list = Own(mailbox);
  if (!list) {
    Log::Dev.Warn(QStringLiteral("TMessageLists.SetList: Invalid mboxIndex"));
    return;
  }
  list->Assign(std::move(records));
  list->Stamp = stamp;
  SortBySettings(*list);
}

TListStamp TMessageLists::ListStamp(int mailbox) const {
  std::scoped_lock lock(mMutex);
  // With a view the mailbox's records are not what an operation naming it works on.
  if (mailbox <= 0 || !ValidIndex(mailbox) || mailbox == mViewMailbox) return {};
  return mLists[size_t(mailbox)].Stamp;
}

void TMessageLists::SetSearchView(std::vector<TMessageInfo> records, int mailbox) {
  std::scoped_lock lock(mMutex);
  // The root (index 0) holds no messages and its element is the view's slot.
  if (mailbox <= 0 || !ValidIndex(mailbox)) {
    Log::Dev.Warn(QStringLiteral("TMessageLists.SetSearchView: Invalid mboxIndex"));
    return;
  }
  mLists[0].Assign(std::move(records));
  mViewMailbox = mailbox;
  SortBySettings(mLists[0]);
  mViewSortField = mSortField;
  mViewSortDescending = mSortDescending;
  mViewBacked = true;
}

void TMessageLists::SetFoundView(std::vector<TMessageInfo> records, int mailbox) {
  std::scoped_lock lock(mMutex);
  if (mailbox <= 0 || !ValidIndex(mailbox)) {
    Log::Dev.Warn(QStringLiteral("TMessageLists.SetFoundView: Invalid mboxIndex"));
    return;
  }
  // Replacing a view of the mailbox on screen keeps whatever backing it had; any other
  // found view stands alone, since the mailbox's list may never have been loaded.
  if (!(mailbox == mDisplayedMailbox && mailbox == mViewMailbox)) mViewBacked = false;
  mViewMailbox = mailbox;
  mLists[0].Assign(std::move(records));
  SortBySettings(mLists[0]);
}

void TMessageLists::AddMessage(int mailbox, const TMessageInfo& record) {
  std::scoped_lock lock(mMutex);
  try {
    if (HoldsFullList(mailbox))
      if (TList* own = Own(mailbox)) own->Append(record);
    if (mViewMailbox != -1 && mailbox == mViewMailbox) mLists[0].Append(record);
  } catch (const std::bad_alloc&) {
    Log::Dev.Error(QStringLiteral("Unable to add message to message list"));
  }
}

TMessageInfo TMessageLists::GetMessage(int mailbox, int position) const {
  std::scoped_lock lock(mMutex);
  const TMessageInfo* record = RecordAt(mailbox, position);
  return record ? *record : TMessageInfo{};
}

const TMessageInfo* TMessageLists::RecordAt(int mailbox, int position) const {
  std::scoped_lock lock(mMutex);
  const TList* list = Target(mailbox);
  if (!list || position < 0 || size_t(position) >= list->Size()) return nullptr;
  return &list->At(size_t(position));
}

int TMessageLists::FindByUID(int mailbox, quint32 uid, TMessageInfo* found) const {
  std::scoped_lock lock(mMutex);
  const TList* list = Target(mailbox);
  if (!list) return -1;
  const int position = list->Find(uid);
  if (position >= 0 && found) *found = list->At(size_t(position));
  return position;
}

void TMessageLists::SetMessage(int mailbox, const TMessageInfo& record) {
  std::scoped_lock lock(mMutex);
  // The replacement has the UID of the record it replaces, so the UID indexes stay valid.
  auto replace = [&record](TList& list) {
    const int position = list.Find(record.UID);
    if (position >= 0) list.Replace(size_t(position), record);
  };
  if (HoldsFullList(mailbox))
    if (TList* own = Own(mailbox)) replace(*own);
  if (mViewMailbox != -1 && mailbox == mViewMailbox) replace(mLists[0]);
}

int TMessageLists::Count(int mailbox) const {
  std::scoped_lock lock(mMutex);
  const TList* list = Target(mailbox);
  return list ? int(list->Size()) : 0;
}

qint64 TMessageLists::TotalSize(int mailbox) const {
  std::scoped_lock lock(mMutex);
  const TList* list = Target(mailbox);
  return list ? list->TotalSize() : 0;
}

std::vector<TMessageInfo> TMessageLists::Snapshot(int mailbox) const {
  std::scoped_lock lock(mMutex);
  const TList* list = Target(mailbox);
  return list ? list->InOrder() : std::vector<TMessageInfo>{};
}

void TMessageLists::ClearList(int mailbox) {
  std::scoped_lock lock(mMutex);
  if (TList* list = Target(mailbox)) {
    list->Clear();
    list->Stamp = {};  // no longer what the server holds
  }
}

void TMessageLists::InsertMailbox(int index) {
  std::scoped_lock lock(mMutex);
  Log::Dev.Debug(QStringLiteral("*** new index=%1, length=%2").arg(index).arg(mLists.size()));
  if (index < 0 || size_t(index) > mLists.size()) {
    Log::Dev.Warn(QStringLiteral("TMessageLists.InsertMailbox: Invalid mboxIndex"));
    return;
  }
  // The view and the displayed mailbox follow their mailbox to its new index. A list
  // put before the root would move the view's slot, so the view goes then.
  if (mViewMailbox != -1) {
    if (index == 0)
      DropView();
    else if (mViewMailbox >= index)
      ++mViewMailbox;
  }
  if (mDisplayedMailbox >= index) ++mDisplayedMailbox;
  mLists.insert(mLists.begin() + index, TList{});
}

void TMessageLists::DeleteMailbox(int index) {
  std::scoped_lock lock(mMutex);
  if (index < 0 || size_t(index) >= mLists.size()) {
    Log::Dev.Warn(QStringLiteral("TMessageLists.DeleteMailbox: Invalid mboxIndex"));
    return;
  }
  // A view of the deleted mailbox goes with it; see InsertMailbox for the rest.
  if (mViewMailbox != -1) {
    if (index == 0 || index == mViewMailbox)
      DropView();
    else if (mViewMailbox > index)
      --mViewMailbox;
  }
  if (mDisplayedMailbox == index)
    mDisplayedMailbox = -1;
  else if (mDisplayedMailbox > index)
    --mDisplayedMailbox;
  mLists.erase(mLists.begin() + index);
}

bool TMessageLists::HasFullList() const {
  std::scoped_lock lock(mMutex);
  return mViewMailbox == -1 || mViewBacked;
}

int TMessageLists::ReleaseView() {
  std::scoped_lock lock(mMutex);
  const int released = mViewMailbox;
  DropView();
  // The full list was sorted by the settings in force when the view was made; the user
  // may have sorted the view by another column since, and expects the full list in
  // that order too.
  if (released != -1 && (mSortField != mViewSortField || mSortDescending != mViewSortDescending))
    if (TList* list = Own(released)) SortBySettings(*list);
  return released;
}

qint64 TMessageLists::DropDeleted(int mailbox) {
  std::scoped_lock lock(mMutex);
  ReleaseView();
  TList* list = Own(mailbox);
  if (!list) return 0;
  list->RemoveDeleted();
  return list->TotalSize();
}

void TMessageLists::RemoveMessages(int mailbox, const std::unordered_set<quint32>& uids) {
  std::scoped_lock lock(mMutex);
  const auto named = [&uids](const TMessageInfo& record) { return uids.count(record.UID) > 0; };
  if (HoldsFullList(mailbox))
    if (TList* own = Own(mailbox)) {
      own->RemoveWhere(named);
      own->Stamp = {};
    }
  if (mViewMailbox != -1 && mailbox == mViewMailbox) mLists[0].RemoveWhere(named);
}

void TMessageLists::RecomputeSizeClasses(int mailbox) {
  std::scoped_lock lock(mMutex);
  auto recompute = [this](TList& list) {
    list.ChangeEach([this](TMessageInfo& record) {
      record.SizeClass = SizeClassOf(record.Size, record.HasAttachments, mDisplay);
    });
  };
  // Both the mailbox's own list and its view: the full list is shown again once the
  // view is released.
  if (TList* own = Own(mailbox)) recompute(*own);
  if (mViewMailbox != -1 && mailbox == mViewMailbox) recompute(mLists[0]);
}

void TMessageLists::Sort(int mailbox, int field, bool descending) {
  std::scoped_lock lock(mMutex);
  if (TList* list = Target(mailbox)) SortList(*list, field, descending);
}

int TMessageLists::ViewMailbox() const {
  std::scoped_lock lock(mMutex);
  return mViewMailbox;
}

bool TMessageLists::ViewBacked() const {
  std::scoped_lock lock(mMutex);
  return mViewBacked;
}
