#include "operations/MessageLists.h"

#include "logging/AppLogging.h"
#include "util/SizeFormat.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>
#include <string>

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

// Unreadable dates sort before every real one, as the date 0 they stand for would.
qint64 DateKey(const QDateTime& date) {
  return date.isValid() ? date.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

// Sorts by a key taken once per record. Taking the keys first keeps the expensive ones
// (a date's conversion from local time, the number in a spam value) out of the
// n log n comparisons, and sorting small (key, position) pairs moves far less memory
// than moving whole records. The records are moved into place once at the end; both
// buffers are reserved before the first move, so running out of memory leaves the
// records as they were.
template <typename Key, typename KeyOf, typename Less>
void SortByKey(std::vector<TMessageInfo>& records, bool descending, KeyOf keyOf, Less less) {
  struct TKeyed {
    Key Value;
    qsizetype Position;
  };
  std::vector<TKeyed> keyed;
  keyed.reserve(records.size());
  for (size_t i = 0; i < records.size(); ++i) keyed.push_back({keyOf(records[i]), qsizetype(i)});
  std::vector<TMessageInfo> sorted;
  sorted.reserve(records.size());

  // Descending swaps the arguments rather than reversing the result, so records with
  // equal keys stay in their order in both directions.
  if (descending)
    std::stable_sort(keyed.begin(), keyed.end(), [&](const TKeyed& x, const TKeyed& y) { return less(y.Value, x.Value); });
  else
    std::stable_sort(keyed.begin(), keyed.end(), [&](const TKeyed& x, const TKeyed& y) { return less(x.Value, y.Value); });

  for (const TKeyed& k : keyed) sorted.push_back(std::move(records[size_t(k.Position)]));
  records.swap(sorted);
}

// A text key: the first eight code units in code point order, packed so that comparing
// the numbers compares those units, and the whole text for when they are equal. Most
// comparisons end at the packed units without touching the text's memory; eight units
// get past the common beginnings of a column ("Re: ", a first name).
struct TTextKey {
  quint64 High;
  quint64 Low;
  QStringView Text;
};

TTextKey TextKey(const QString& text) {
  auto pack = [&text](qsizetype from) {
    quint64 packed = 0;
    for (qsizetype i = from; i < from + 4; ++i)
      packed = (packed << 16) | (i < text.size() ? CodePointOrder(text.utf16()[i]) : 0);
    return packed;
  };
  return {pack(0), pack(4), text};
}

void SortByText(std::vector<TMessageInfo>& records, bool descending, QString TMessageInfo::*field) {
  // A text shorter than eight units is padded with zeros, so two prefixes can be equal
  // for different texts ("A" and "A" followed by U+0000); the whole text decides then.
  // The keys point into the records, which do not move until the keys are sorted.
  SortByKey<TTextKey>(
      records, descending, [field](const TMessageInfo& r) { return TextKey(r.*field); },
      [](const TTextKey& a, const TTextKey& b) {
        if (a.High != b.High) return a.High < b.High;
        if (a.Low != b.Low) return a.Low < b.Low;
        return CompareListText(a.Text, b.Text) < 0;
      });
}

template <typename Key, typename KeyOf>
void SortByNumber(std::vector<TMessageInfo>& records, bool descending, KeyOf keyOf) {
  SortByKey<Key>(records, descending, keyOf, [](Key a, Key b) { return a < b; });
}

}  // namespace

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
  if (records.size() < 2) return;
  // Each case must order exactly as CompareMessages does; the tests hold them together.
  switch (NormalizeSortField(field)) {
    case MessageSort::From: SortByText(records, descending, &TMessageInfo::From); break;
    case MessageSort::To: SortByText(records, descending, &TMessageInfo::To); break;
    case MessageSort::Subject: SortByText(records, descending, &TMessageInfo::Subject); break;
    case MessageSort::Date:
      SortByNumber<qint64>(records, descending, [](const TMessageInfo& r) { return DateKey(r.Date); });
      break;
    case MessageSort::Size:
      SortByNumber<qint64>(records, descending, [](const TMessageInfo& r) { return r.Size; });
      break;
    case MessageSort::SpamScore:
      if (spamNumeric)
        SortByNumber<double>(records, descending, [](const TMessageInfo& r) { return SpamNumber(r.SpamValue); });
      else
        SortByText(records, descending, &TMessageInfo::SpamValue);
      break;
    case MessageSort::UID:
      SortByNumber<quint32>(records, descending, [](const TMessageInfo& r) { return r.UID; });
      break;
    default: break;
  }
}

// ---------------------------------------------------------------------------------------
// One list

void TMessageLists::TList::Append(const TMessageInfo& record) {
  Records.push_back(record);
  // An appended record cannot move the others, so a built index only learns the new
  // UID; try_emplace keeps an earlier record with the same UID as the one found first.
  if (IndexValid) UidIndex.try_emplace(record.UID, int(Records.size() - 1));
}

int TMessageLists::TList::Find(quint32 uid) const {
  // Callers look up many UIDs in a row (flag changes, attachment work, search results
  // over 100,000 messages); one scan builds the index, and later look-ups are constant.
  if (!IndexValid) {
    UidIndex.clear();
    UidIndex.reserve(Records.size());
    for (size_t i = 0; i < Records.size(); ++i) UidIndex.try_emplace(Records[i].UID, int(i));
    IndexValid = true;
  }
  const auto it = UidIndex.find(uid);
  return it == UidIndex.end() ? -1 : it->second;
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
  mDisplay.SizeFormat = display.SizeFormat;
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
  if (list.Records.size() < 2 || NormalizeSortField(field) == MessageSort::None) return;
  try {
    SortMessages(list.Records, field, descending, mSpamNumeric);
  } catch (const std::bad_alloc&) {
    // SortMessages leaves the records untouched when it cannot get its buffers; an
    // unsorted list is still a correct list.
    Log::Dev.Error(QStringLiteral("Unable to sort message list"));
  }
  list.Changed();
}

void TMessageLists::SortBySettings(TList& list) { SortList(list, mSortField, mSortDescending); }

void TMessageLists::DropView() {
  if (mViewMailbox != -1) {
    mLists[0].Records.clear();
    mLists[0].Changed();
  }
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

void TMessageLists::SetList(std::vector<TMessageInfo> records, int mailbox, const TListStamp& stamp) {
  std::scoped_lock lock(mMutex);
  TList* list = Own(mailbox);
  if (!list) {
    Log::Dev.Warn(QStringLiteral("TMessageLists.SetList: Invalid mboxIndex"));
    return;
  }
  list->Records = std::move(records);
  list->Stamp = stamp;
  list->Changed();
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
  mLists[0].Records = std::move(records);
  mLists[0].Changed();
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
  mLists[0].Records = std::move(records);
  mLists[0].Changed();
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
  if (!list || position < 0 || size_t(position) >= list->Records.size()) return nullptr;
  return &list->Records[size_t(position)];
}

int TMessageLists::FindByUID(int mailbox, quint32 uid, TMessageInfo* found) const {
  std::scoped_lock lock(mMutex);
  const TList* list = Target(mailbox);
  if (!list) return -1;
  const int position = list->Find(uid);
  if (position >= 0 && found) *found = list->Records[size_t(position)];
  return position;
}

void TMessageLists::SetMessage(int mailbox, const TMessageInfo& record) {
  std::scoped_lock lock(mMutex);
  // The replacement has the UID of the record it replaces, so the UID indexes stay valid.
  auto replace = [&record](TList& list) {
    const int position = list.Find(record.UID);
    if (position >= 0) list.Records[size_t(position)] = record;
  };
  if (HoldsFullList(mailbox))
    if (TList* own = Own(mailbox)) replace(*own);
  if (mViewMailbox != -1 && mailbox == mViewMailbox) replace(mLists[0]);
}

int TMessageLists::Count(int mailbox) const {
  std::scoped_lock lock(mMutex);
  const TList* list = Target(mailbox);
  return list ? int(list->Records.size()) : 0;
}

qint64 TMessageLists::TotalSize(int mailbox) const {
  std::scoped_lock lock(mMutex);
  const TList* list = Target(mailbox);
  qint64 total = 0;
  if (list)
    for (const TMessageInfo& record : list->Records) total += record.Size;
  return total;
}

std::vector<TMessageInfo> TMessageLists::Snapshot(int mailbox) const {
  std::scoped_lock lock(mMutex);
  const TList* list = Target(mailbox);
  return list ? list->Records : std::vector<TMessageInfo>{};
}

void TMessageLists::ClearList(int mailbox) {
  std::scoped_lock lock(mMutex);
  if (TList* list = Target(mailbox)) {
    list->Records.clear();
    list->Stamp = {};  // no longer what the server holds
    list->Changed();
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
  // One pass: remove_if moves the kept records forward in their order.
  const auto kept = std::remove_if(list->Records.begin(), list->Records.end(),
                                   [](const TMessageInfo& record) { return record.Deleted; });
  if (kept != list->Records.end()) {
    list->Records.erase(kept, list->Records.end());
    list->Changed();
  }
  qint64 total = 0;
  for (const TMessageInfo& record : list->Records) total += record.Size;
  return total;
}

void TMessageLists::RecomputeSizeClasses(int mailbox) {
  std::scoped_lock lock(mMutex);
  auto recompute = [this](TList& list) {
    for (TMessageInfo& record : list.Records)
      record.SizeClass = SizeClassOf(record.Size, record.HasAttachments, mDisplay);
  };
  // Both the mailbox's own list and its view: the full list is shown again once the
  // view is released.
  if (TList* own = Own(mailbox)) recompute(*own);
  if (mViewMailbox != -1 && mailbox == mViewMailbox) recompute(mLists[0]);
}

void TMessageLists::RecomputeSizeTexts(int mailbox) {
  std::scoped_lock lock(mMutex);
  const QLocale locale = SizeFormat::DisplayLocale();
  auto recompute = [this, &locale](TList& list) {
    for (TMessageInfo& record : list.Records)
      record.SizeText = SizeFormat::FormatMessageSize(record.Size, mDisplay.SizeFormat, locale);
  };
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
