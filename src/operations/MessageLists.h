#pragma once

#include "mailboxes/ListStamp.h"
#include "operations/MessageInfo.h"
#include "settings/AppSettings.h"

#include <QString>
#include <QStringView>

#include <mutex>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

/// @short The sort fields of the message list, numbered as its columns.
namespace MessageSort {
enum : int {
  From = 0,       ///< the From text, in code point order
  To = 1,         ///< the To text, in code point order
  Subject = 2,    ///< the Subject text, in code point order
  Date = 3,       ///< the date; unreadable dates before every real one
  Size = 4,       ///< the size in octets
  SpamScore = 5,  ///< the spam value, by number or as text (see SpamNumber)
  UID = 6,        ///< the UID as a number
  None = 7,       ///< the order the list was filled in
};
}  // namespace MessageSort

/// A sort field as the store uses it: anything outside 0..6 means MessageSort::None.
[[nodiscard]] int NormalizeSortField(int field);

/// The icon index of a message: 0 below `Lower` KB, 1 below `Upper` KB, else 2; 3..5 with attachments.
[[nodiscard]] int SizeClassOf(qint64 size, bool hasAttachments, const TMessageDisplay& display);

/// The number in a spam value: its first run of digits, with "." as the decimal mark in
/// every locale; negative when a "-" stands before it; 0 when the text has no digit.
[[nodiscard]] double SpamNumber(const QString& text);

/// Texts in code point order, which is the byte order of their UTF-8 forms; case counts.
[[nodiscard]] int CompareListText(QStringView a, QStringView b);

/// The sort key of a date: its milliseconds since the epoch, and for an unreadable date
/// the least number, so that it sorts before every real one.
[[nodiscard]] qint64 DateKey(const QDateTime& date);

/// Negative, zero or positive as `a` sorts before, with or after `b` by `field`
/// ascending; every field outside 0..6 compares equal. `spamNumeric` compares spam
/// values by SpamNumber rather than as text.
[[nodiscard]] int CompareMessages(const TMessageInfo& a, const TMessageInfo& b, int field, bool spamNumeric);

/// Sorts records by `field` in place; stable, so equal keys keep their order in both
/// directions. `descending` puts larger keys first. Field 7 (and any outside 0..6) leaves the order.
void SortMessages(std::vector<TMessageInfo>& records, int field, bool descending, bool spamNumeric);

/// @short The message lists of the account shown: one list per mailbox of the tree, plus one view.
///
/// Element i holds the list of the mailbox with tree index i. Element 0 belongs to the
/// root, which holds no messages, so it doubles as the slot of one filtered view (a
/// search result) of one mailbox: while a view of mailbox m exists, operations naming m
/// work on the view unless stated otherwise.
///
/// Thread safety: every operation holds a re-entrant lock for its own work. A caller
/// that needs several operations to see the same lists (a sort followed by a redraw,
/// reading records with RecordAt) holds Lock() around them. Owned by the main window.
class TMessageLists {
 public:
  TMessageLists() = default;
  TMessageLists(const TMessageLists&) = delete;
  TMessageLists& operator=(const TMessageLists&) = delete;

  /// Holds the store's lock until the guard goes; re-entrant, so operations may be called meanwhile.
  [[nodiscard]] std::unique_lock<std::recursive_mutex> Lock() const;

  /// The main window's list sort: applied by SetList and the views, and checked by ReleaseView.
  void SetSortSettings(int field, bool descending);
  /// Whether the current account's spam handle compares spam values as numbers.
  void SetSpamNumeric(bool spamNumeric);
  /// The size-class bounds used by RecomputeSizeClasses.
  void SetDisplaySettings(const TMessageDisplay& display);
  /// The tree index of the mailbox the main window shows (-1 for none); SetFoundView asks for it.
  void SetDisplayedMailbox(int mailbox);

  /// Drops every list and the view.
  void Clear();
  /// Makes `count` empty lists, one per node of a new tree; any view goes with the old lists.
  void SetMailboxCount(int count);
  /// Follows a new tree of `count` nodes of the same account: the list (and the view)
  /// of old node i moves to `newIndexOf[i]`; those of mailboxes that are gone (-1) go.
  void MoveToNewTree(const std::vector<int>& newIndexOf, int count);
  /// Replaces the mailbox's own list (never the view), sorted by the sort settings.
  /// `stamp` is what the server said of the mailbox when the records were read.
  void SetList(std::vector<TMessageInfo> records, int mailbox, const TListStamp& stamp = {});
  /// The stamp of the mailbox's own list; empty when unknown, when the list was changed
  /// here (emptied), or while the mailbox has a view.
  [[nodiscard]] TListStamp ListStamp(int mailbox) const;
  /// Makes `records` the view of `mailbox`, sorted; a search of a fully held list, so the view is backed.
  void SetSearchView(std::vector<TMessageInfo> records, int mailbox);
  /// Makes `records` the view of `mailbox`, sorted; backed only when it replaces a view of the displayed mailbox.
  void SetFoundView(std::vector<TMessageInfo> records, int mailbox);
  /// Appends a record to the mailbox's full list when it is held, and to its view when it has one.
  void AddMessage(int mailbox, const TMessageInfo& record);
  /// A copy of the record at `position`, or an empty record when there is none.
  [[nodiscard]] TMessageInfo GetMessage(int mailbox, int position) const;
  /// The record at `position` without a copy, or nullptr; valid only while the caller holds Lock().
  [[nodiscard]] const TMessageInfo* RecordAt(int mailbox, int position) const;
  /// The position of the first record with `uid`, or -1; copies that record into `found` when given.
  /// Constant time, but for one scan of the list after it was replaced, sorted or shortened.
  [[nodiscard]] int FindByUID(int mailbox, quint32 uid, TMessageInfo* found = nullptr) const;
  /// Replaces the record with the same UID in the mailbox's full list when held, and in its view.
  void SetMessage(int mailbox, const TMessageInfo& record);
  /// The number of records of the mailbox (of its view when it has one).
  [[nodiscard]] int Count(int mailbox) const;
  /// The sum of the sizes of the mailbox's records (of its view when it has one).
  [[nodiscard]] qint64 TotalSize(int mailbox) const;
  /// A copy of the mailbox's records (of its view when it has one), in list order.
  [[nodiscard]] std::vector<TMessageInfo> Snapshot(int mailbox) const;
  /// Empties the mailbox's list (its view when it has one).
  void ClearList(int mailbox);
  /// Puts an empty list at `index`, moving the later ones up; `index` may be the number of lists.
  void InsertMailbox(int index);
  /// Removes the list at `index`, moving the later ones down.
  void DeleteMailbox(int index);
  /// Whether the full lists are up to date: no view, or a backed one.
  [[nodiscard]] bool HasFullList() const;
  /// Drops the view and returns its mailbox (-1 when there was none); re-sorts that
  /// mailbox's list when the sort settings changed since the view was made.
  int ReleaseView();
  /// Releases the view, removes the records marked deleted from the mailbox's list and
  /// returns the sum of the sizes of the records kept.
  qint64 DropDeleted(int mailbox);
  /// Removes the records with one of `uids` from the mailbox's full list when held and
  /// from its view; the others keep their order. The list is no longer stamped.
  void RemoveMessages(int mailbox, const std::unordered_set<quint32>& uids);
  /// Recomputes SizeClass of the mailbox's own list and of its view.
  void RecomputeSizeClasses(int mailbox);
  /// Sorts the mailbox's list (its view when it has one) by `field`; stable, see SortMessages.
  void Sort(int mailbox, int field, bool descending);

  /// The mailbox whose view is in element 0, or -1.
  [[nodiscard]] int ViewMailbox() const;
  /// Whether the view's mailbox has its full list held and kept up to date beside the view.
  [[nodiscard]] bool ViewBacked() const;

 private:
  // One list. The records stay where they arrived; the list's order is a separate
  // list of their indexes, which is all a sort rewrites. Each record's date key is
  // kept beside it, since reading a local time's offset is too slow to do for every
  // record at every sort. The UID index maps a UID to the position of its first record;
  // it is built on the first look-up after a change that moved records.
  class TList {
   public:
    TListStamp Stamp;  // the mailbox when the records were read

    [[nodiscard]] size_t Size() const { return mOrder.size(); }
    [[nodiscard]] const TMessageInfo& At(size_t position) const { return mRecords[mOrder[position]]; }
    // Every record, in no particular order, to change what no sort reads (size class and text).
    template <typename Change>
    void ChangeEach(Change change) {
      for (TMessageInfo& record : mRecords) change(record);
    }
    // The records in the list's order.
    [[nodiscard]] std::vector<TMessageInfo> InOrder() const;
    // The sum of the records' sizes.
    [[nodiscard]] qint64 TotalSize() const;

    void Assign(std::vector<TMessageInfo> records);
    void Clear();
    void Append(const TMessageInfo& record);
    void Replace(size_t position, const TMessageInfo& record);
    // Removes the records marked deleted; the others keep their order. True when any went.
    bool RemoveDeleted();
    // Removes the records `drop` names; the others keep their order. True when any went.
    bool RemoveWhere(const std::function<bool(const TMessageInfo&)>& drop);
    // Stable; see SortMessages. Leaves the order as it was when memory runs out.
    void Sort(int field, bool descending, bool spamNumeric);
    [[nodiscard]] int Find(quint32 uid) const;

   private:
    void Moved();

    std::vector<TMessageInfo> mRecords;  // in the order they arrived
    std::vector<qint64> mDateKeys;       // DateKey of each record, in step with mRecords once made
    // Whether the date keys are made (and so kept in step); a new list has none yet.
    [[nodiscard]] bool DateKeysMade() const { return !mRecords.empty() && mDateKeys.size() == mRecords.size(); }
    std::vector<quint32> mOrder;         // list position -> index into mRecords
    mutable std::unordered_map<quint32, int> mUidIndex;
    mutable bool mIndexValid = false;
  };

  [[nodiscard]] bool ValidIndex(int mailbox) const;
  // Whether the mailbox's own element is complete: false only for the mailbox of an unbacked view.
  [[nodiscard]] bool HoldsFullList(int mailbox) const;
  // The list an operation naming `mailbox` works on: the view for the view's mailbox.
  [[nodiscard]] TList* Target(int mailbox);
  [[nodiscard]] const TList* Target(int mailbox) const;
  // The mailbox's own element, also while it has a view; none for the root while the view uses its slot.
  [[nodiscard]] TList* Own(int mailbox);
  void SortBySettings(TList& list);
  void SortList(TList& list, int field, bool descending);
  void DropView();

  mutable std::recursive_mutex mMutex;
  std::vector<TList> mLists;
  int mViewMailbox = -1;
  int mViewSortField = MessageSort::None;
  bool mViewSortDescending = false;
  bool mViewBacked = false;

  int mSortField = MessageSort::None;
  bool mSortDescending = false;
  bool mSpamNumeric = false;
  int mDisplayedMailbox = -1;
  TMessageDisplay mDisplay;
};
