// The message lists: the view in element 0 and when it is backed, the list operations,
// the stable sort by every column in both directions, sorts after the records changed,
// size classes and texts, the UID index, and the lock under two threads.

#include "operations/MessageLists.h"
#include "util/SizeFormat.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <random>
#include <thread>

namespace {

using UIDs = std::vector<quint32>;

TMessageInfo Msg(quint32 uid, qint64 size = 0) {
  // Only UID and size are set; every other field keeps TMessageInfo's default.
  TMessageInfo m;
  m.UID = uid;
  m.Size = size;
  return m;
}

TMessageInfo Deleted(quint32 uid, qint64 size) {
  // Records marked Deleted are the ones DropDeleted removes.
  TMessageInfo m = Msg(uid, size);
  m.Deleted = true;
  return m;
}

std::vector<TMessageInfo> Range(quint32 first, quint32 last) {
  std::vector<TMessageInfo> records;
  // Sizes are UID times 100, so Range(1, 3) totals 100 + 200 + 300 = 600.
  for (quint32 uid = first; uid <= last; ++uid) records.push_back(Msg(uid, uid * 100));
  return records;
}

UIDs UidsOf(const std::vector<TMessageInfo>& records) {
  UIDs uids;
  for (const TMessageInfo& r : records) uids.push_back(r.UID);
  return uids;
}

// Snapshot shows the view when the mailbox has one, so this reads what the mailbox shows.
UIDs ListUids(const TMessageLists& lists, int mailbox) { return UidsOf(lists.Snapshot(mailbox)); }

QDateTime At(int year, int month, int day, int hour = 0) {
  // Dates are in UTC, so tests compare instants without depending on the machine's zone.
  return QDateTime(QDate(year, month, day), QTime(hour, 0), QTimeZone::utc());
}

// Five mailboxes, no sort, no view.
struct MessageLists : ::testing::Test {
  // Index 0 is the root, so mailboxes 1 to 4 can hold lists.
  MessageLists() { lists.SetMailboxCount(5); }
  TMessageLists lists;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// The lists of the tree

TEST_F(MessageLists, InsertMailboxAtTheCountAppendsAndOneMoreIsRefused) {
  lists.SetList(Range(1, 2), 4);
  // Inserting at index 5, the current count, adds an empty list at the end and leaves list 4
  // alone.
  lists.InsertMailbox(5);
  EXPECT_EQ(lists.Count(5), 0);
  EXPECT_EQ(ListUids(lists, 4), (UIDs{1, 2}));

  // Index 7 lies past the end, so nothing is inserted and SetList on 6 finds no list to fill.
  lists.InsertMailbox(7);  // the count is 6 now
  lists.SetList(Range(3, 3), 6);
  EXPECT_EQ(lists.Count(6), 0) << "no seventh list was made";
  // Inserting at 6, now the count, is accepted, and that list can be filled.
  lists.InsertMailbox(6);
  lists.SetList(Range(3, 3), 6);
  EXPECT_EQ(lists.Count(6), 1);
}

TEST_F(MessageLists, InsertAndDeleteMoveTheLaterLists) {
  lists.SetList(Range(1, 1), 2);
  lists.SetList(Range(2, 3), 3);
  // Inserting at 2 shifts every list from 2 onward up by one and leaves an empty list at 2.
  lists.InsertMailbox(2);
  EXPECT_EQ(lists.Count(2), 0);
  EXPECT_EQ(ListUids(lists, 3), (UIDs{1}));
  EXPECT_EQ(ListUids(lists, 4), (UIDs{2, 3}));

  // Deleting 3 removes {1} and moves {2, 3} down from 4 to 3.
  lists.DeleteMailbox(3);
  EXPECT_EQ(ListUids(lists, 3), (UIDs{2, 3}));
  lists.DeleteMailbox(5);  // beyond the last (4)
  EXPECT_EQ(ListUids(lists, 3), (UIDs{2, 3}));
  // A negative index is ignored as well.
  lists.DeleteMailbox(-1);
  EXPECT_EQ(ListUids(lists, 3), (UIDs{2, 3}));
}

TEST_F(MessageLists, ANewTreeOfTheSameAccountTakesTheListsAndTheViewAlong) {
  lists.SetList(Range(1, 2), 1);
  lists.SetList(Range(3, 5), 2);
  lists.SetList(Range(6, 6), 4);
  lists.SetSearchView(Range(3, 4), 2);  // a search in mailbox 2, which moves to 3
  // Old node 1 goes to 2, 2 to 3, 3 is gone, 4 goes to 1; the new tree has 5 nodes.
  lists.MoveToNewTree({0, 2, 3, -1, 1}, 5);
  // Old 1's list is now at 2 and old 4's at 1; old 3 had none and is gone.
  EXPECT_EQ(ListUids(lists, 2), (UIDs{1, 2}));
  EXPECT_EQ(ListUids(lists, 1), (UIDs{6}));
  // The view followed its mailbox from 2 to 3.
  EXPECT_EQ(lists.ViewMailbox(), 3);
  EXPECT_EQ(ListUids(lists, 3), (UIDs{3, 4})) << "the view is what mailbox 3 shows";
  // New node 4 has no old node mapped onto it, so its list is empty.
  EXPECT_EQ(lists.Count(4), 0);

  // A view whose mailbox went goes with it.
  lists.MoveToNewTree({0, 1, 2, -1, 4}, 5);
  // Old 3, which now holds the view, maps to -1, so the view is dropped; old 2 keeps its place and
  // its list.
  EXPECT_EQ(lists.ViewMailbox(), -1);
  EXPECT_EQ(ListUids(lists, 2), (UIDs{1, 2}));
}

TEST_F(MessageLists, CountTotalSizeClearListAndAMissingMailbox) {
  lists.SetList(Range(1, 3), 1);
  EXPECT_EQ(lists.Count(1), 3);
  // TotalSize sums Size over the list: 600 for Range(1, 3).
  EXPECT_EQ(lists.TotalSize(1), 600);
  lists.ClearList(1);
  EXPECT_EQ(lists.Count(1), 0);
  EXPECT_EQ(lists.TotalSize(1), 0);

  // Mailbox 9 lies beyond the five; reads give 0, -1 or an empty list.
  EXPECT_EQ(lists.Count(9), 0);
  EXPECT_EQ(lists.FindByUID(9, 1), -1);
  EXPECT_TRUE(lists.Snapshot(-1).empty());
  lists.SetList(Range(1, 3), 9);  // refused, nothing to crash on
  lists.AddMessage(9, Msg(1));
}

TEST_F(MessageLists, SizesBeyond32Bits) {
  lists.SetList({Msg(1, 3'000'000'000LL), Msg(2, 3'000'000'000LL)}, 1);
  // Two 3,000,000,000-byte records sum to more than 32 bits can hold, so the total is kept in 64
  // bits.
  EXPECT_EQ(lists.TotalSize(1), 6'000'000'000LL);
}

TEST_F(MessageLists, GetMessageCopiesAndRecordAtReadsInPlace) {
  lists.SetList(Range(1, 3), 1);
  // GetMessage returns a copy by position.
  EXPECT_EQ(lists.GetMessage(1, 2).UID, 3u);
  EXPECT_EQ(lists.GetMessage(1, 3).UID, 0u) << "past the end: an empty record";
  EXPECT_EQ(lists.GetMessage(1, -1).UID, 0u);

  // RecordAt returns a pointer into the store rather than a copy, and is read here with the lock
  // held.
  const auto lock = lists.Lock();
  const TMessageInfo* record = lists.RecordAt(1, 1);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->UID, 2u);
  EXPECT_EQ(record->Size, 200);
  // Past the end RecordAt gives nullptr rather than an empty record.
  EXPECT_EQ(lists.RecordAt(1, 3), nullptr);
}

TEST_F(MessageLists, ClearAndNewMailboxCountDropTheView) {
  lists.SetList(Range(1, 3), 2);
  lists.SetSearchView(Range(2, 2), 2);
  ASSERT_EQ(lists.ViewMailbox(), 2);
  // A new mailbox count drops the view and every list, even one at an index that still exists.
  lists.SetMailboxCount(3);
  EXPECT_EQ(lists.ViewMailbox(), -1);
  EXPECT_FALSE(lists.ViewBacked());
  EXPECT_EQ(lists.Count(2), 0);
  EXPECT_EQ(lists.Count(0), 0);

  lists.SetSearchView(Range(2, 2), 2);
  // Clear drops the view and the lists; HasFullList is true again afterwards.
  lists.Clear();
  EXPECT_EQ(lists.ViewMailbox(), -1);
  EXPECT_TRUE(lists.HasFullList());
  EXPECT_EQ(lists.Count(2), 0);
}

// ---------------------------------------------------------------------------------------
// The view

TEST_F(MessageLists, ASearchViewStandsForItsMailboxAndIsBacked) {
  lists.SetList(Range(1, 5), 3);
  EXPECT_TRUE(lists.HasFullList());
  // A search view replaces what mailbox 3 shows while its full list stays behind it; sizes 7 + 9
  // give the total 16.
  lists.SetSearchView({Msg(2, 7), Msg(4, 9)}, 3);
  EXPECT_EQ(lists.ViewMailbox(), 3);
  EXPECT_TRUE(lists.ViewBacked());
  EXPECT_TRUE(lists.HasFullList());
  EXPECT_EQ(ListUids(lists, 3), (UIDs{2, 4}));
  EXPECT_EQ(lists.Count(3), 2);
  EXPECT_EQ(lists.TotalSize(3), 16);
  EXPECT_EQ(lists.GetMessage(3, 1).UID, 4u);
  EXPECT_EQ(lists.FindByUID(3, 5), -1) << "the view, not the full list";

  // SetList replaces the full list even while the mailbox has a view.
  lists.SetList(Range(1, 2), 3);
  // The mailbox still shows the view; the new full list waits behind it.
  EXPECT_EQ(ListUids(lists, 3), (UIDs{2, 4}));
  // ReleaseView returns the mailbox whose view it dropped, then -1 when there is none.
  EXPECT_EQ(lists.ReleaseView(), 3);
  EXPECT_EQ(ListUids(lists, 3), (UIDs{1, 2}));
  EXPECT_EQ(lists.ReleaseView(), -1);
  EXPECT_FALSE(lists.ViewBacked());
}

TEST_F(MessageLists, TheViewDoesNotTouchOtherMailboxes) {
  lists.SetList(Range(1, 2), 1);
  lists.SetList(Range(3, 4), 2);
  lists.SetSearchView(Range(4, 4), 2);
  EXPECT_EQ(ListUids(lists, 1), (UIDs{1, 2}));
  // ClearList on the view's mailbox empties the view only; releasing it brings back {3, 4}.
  lists.ClearList(2);  // the view
  EXPECT_EQ(lists.Count(2), 0);
  lists.ReleaseView();
  EXPECT_EQ(ListUids(lists, 2), (UIDs{3, 4}));
}

TEST_F(MessageLists, AFoundViewIsBackedOnlyWhenItReplacesAViewOfTheDisplayedMailbox) {
  lists.SetDisplayedMailbox(2);
  // Mailbox 2 had no view, so the found view is not backed and HasFullList turns false.
  lists.SetFoundView(Range(1, 1), 2);
  EXPECT_FALSE(lists.ViewBacked()) << "no view of the mailbox before";
  EXPECT_FALSE(lists.HasFullList());

  lists.SetSearchView(Range(1, 2), 2);
  ASSERT_TRUE(lists.ViewBacked());
  // Now a backed search view of the displayed mailbox 2 is replaced, and the found view keeps the
  // backing.
  lists.SetFoundView(Range(2, 2), 2);
  EXPECT_TRUE(lists.ViewBacked()) << "the displayed mailbox's view was backed";
  EXPECT_EQ(ListUids(lists, 2), (UIDs{2}));

  // A found view of mailbox 3, which is not displayed, replaces the view of 2 and is unbacked.
  lists.SetFoundView(Range(3, 3), 3);
  EXPECT_FALSE(lists.ViewBacked()) << "another mailbox";
  EXPECT_EQ(lists.ViewMailbox(), 3);

  lists.SetSearchView(Range(1, 2), 3);
  // Even when it replaces a backed view, a found view of an undisplayed mailbox is unbacked.
  lists.SetFoundView(Range(3, 3), 3);
  EXPECT_FALSE(lists.ViewBacked()) << "not the displayed mailbox";
}

TEST_F(MessageLists, AViewOfTheRootIsRefused) {
  // Index 0 is the root and 5 lies past the five mailboxes; none of the three calls sets a view.
  lists.SetSearchView(Range(1, 1), 0);
  lists.SetFoundView(Range(1, 1), 0);
  lists.SetSearchView(Range(1, 1), 5);
  EXPECT_EQ(lists.ViewMailbox(), -1);
}

TEST_F(MessageLists, AddMessageWithoutAView) {
  lists.SetList(Range(1, 2), 1);
  // Without a view the record is appended to the full list.
  lists.AddMessage(1, Msg(3));
  EXPECT_EQ(ListUids(lists, 1), (UIDs{1, 2, 3}));
}

TEST_F(MessageLists, AddMessageWithABackedViewGrowsTheViewAndTheFullList) {
  lists.SetList(Range(1, 3), 1);
  lists.SetSearchView(Range(2, 2), 1);
  // A backed view and its full list both get the record: {2, 4} and {1, 2, 3, 4}.
  lists.AddMessage(1, Msg(4));
  EXPECT_EQ(ListUids(lists, 1), (UIDs{2, 4}));
  lists.ReleaseView();
  EXPECT_EQ(ListUids(lists, 1), (UIDs{1, 2, 3, 4}));
}

TEST_F(MessageLists, AddMessageWithAnUnbackedViewGrowsOnlyTheView) {
  lists.SetList(Range(1, 3), 1);
  lists.SetList(Range(7, 7), 2);
  lists.SetFoundView(Range(2, 2), 1);
  ASSERT_FALSE(lists.ViewBacked());
  // The unbacked view of mailbox 1 gains UID 4 while its full list does not.
  lists.AddMessage(1, Msg(4));
  lists.AddMessage(2, Msg(8));  // other mailboxes keep their lists up to date
  EXPECT_EQ(ListUids(lists, 1), (UIDs{2, 4}));
  EXPECT_EQ(ListUids(lists, 2), (UIDs{7, 8}));
  lists.ReleaseView();
  EXPECT_EQ(ListUids(lists, 1), (UIDs{1, 2, 3}));
}

TEST_F(MessageLists, SetMessageReplacesByUidInTheFullListAndTheView) {
  lists.SetList(Range(1, 3), 1);
  lists.SetSearchView(Range(2, 3), 1);
  TMessageInfo changed = Msg(2, 5);
  changed.Seen = true;
  // UID 2 sits at position 0 of the view and 1 of the full list; both copies are replaced.
  lists.SetMessage(1, changed);
  // UID 99 is in neither list, so nothing is added.
  lists.SetMessage(1, Msg(99, 5));  // not there: nothing happens
  EXPECT_TRUE(lists.GetMessage(1, 0).Seen);
  EXPECT_EQ(lists.Count(1), 2);
  lists.ReleaseView();
  EXPECT_TRUE(lists.GetMessage(1, 1).Seen);
  EXPECT_EQ(lists.GetMessage(1, 1).Size, 5);
  EXPECT_EQ(lists.Count(1), 3);
}

TEST_F(MessageLists, SetMessageWithAnUnbackedViewLeavesTheFullList) {
  lists.SetList(Range(1, 3), 1);
  lists.SetFoundView(Range(2, 3), 1);
  TMessageInfo changed = Msg(2);
  changed.Flagged = true;
  // Only the view gets the flag; the full list keeps UID 2 unflagged.
  lists.SetMessage(1, changed);
  EXPECT_TRUE(lists.GetMessage(1, 0).Flagged);
  lists.ReleaseView();
  EXPECT_FALSE(lists.GetMessage(1, 1).Flagged);
}

TEST_F(MessageLists, InsertAndDeleteMoveTheViewWithItsMailbox) {
  lists.SetList(Range(1, 3), 3);
  lists.SetSearchView(Range(2, 2), 3);
  // Inserting before the view's mailbox moves the view from 3 to 4.
  lists.InsertMailbox(2);
  EXPECT_EQ(lists.ViewMailbox(), 4);
  EXPECT_EQ(ListUids(lists, 4), (UIDs{2}));
  // Inserting at 5, after the view's mailbox, leaves it at 4.
  lists.InsertMailbox(5);
  EXPECT_EQ(lists.ViewMailbox(), 4);
  // Deleting 1 shifts the view back to 3; deleting 3 itself then drops it.
  lists.DeleteMailbox(1);
  EXPECT_EQ(lists.ViewMailbox(), 3);
  EXPECT_EQ(ListUids(lists, 3), (UIDs{2}));
  lists.DeleteMailbox(3);
  EXPECT_EQ(lists.ViewMailbox(), -1);
  EXPECT_EQ(lists.Count(0), 0);
}

// ---------------------------------------------------------------------------------------
// UID look-up

TEST_F(MessageLists, FindByUidGivesTheFirstRecordWithTheUid) {
  // UID 5 appears twice; the first, at position 0 with size 1, is the one found.
  lists.SetList({Msg(5, 1), Msg(7, 2), Msg(5, 3)}, 1);
  TMessageInfo found;
  EXPECT_EQ(lists.FindByUID(1, 5, &found), 0);
  EXPECT_EQ(found.Size, 1);
  EXPECT_EQ(lists.FindByUID(1, 7), 1);
  EXPECT_EQ(lists.FindByUID(1, 6, &found), -1);
  EXPECT_EQ(found.Size, 1) << "untouched when not found";
}

TEST_F(MessageLists, FindByUidFollowsSortsAppendsAndDrops) {
  lists.SetList(Range(1, 4), 1);
  EXPECT_EQ(lists.FindByUID(1, 4), 3);
  // The UID index follows the sort: descending puts UID 4 at 0.
  lists.Sort(1, MessageSort::UID, true);
  EXPECT_EQ(lists.FindByUID(1, 4), 0);
  lists.AddMessage(1, Msg(9));
  EXPECT_EQ(lists.FindByUID(1, 9), 4);
  // Replacing the list rebuilds the index; a record marked deleted still holds its place until
  // dropped.
  lists.SetList({Msg(4), Deleted(3, 1), Msg(9)}, 1);
  EXPECT_EQ(lists.FindByUID(1, 1), -1);
  EXPECT_EQ(lists.FindByUID(1, 9), 2);
  // Dropping UID 3 moves UID 9 from 2 to 1.
  lists.DropDeleted(1);
  EXPECT_EQ(lists.FindByUID(1, 9), 1);
}

TEST_F(MessageLists, ManyLookUpsInALargeListStayFast) {
  // 100,000 look-ups and replacements: a scan per call would take minutes.
  std::vector<TMessageInfo> records = Range(1, 100'000);
  // A fixed seed shuffles the same way each run, so look-ups hit every position.
  std::shuffle(records.begin(), records.end(), std::mt19937(7));
  lists.SetList(records, 1);
  const auto start = std::chrono::steady_clock::now();
  for (quint32 uid = 1; uid <= 100'000; ++uid) {
    TMessageInfo record;
    ASSERT_GE(lists.FindByUID(1, uid, &record), 0);
    record.Seen = true;
    lists.SetMessage(1, record);
  }
  // Twenty seconds bounds all 100,000 look-ups and replacements together.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // Each SetMessage replaced its record in place, so every record is now seen.
  for (const TMessageInfo& r : lists.Snapshot(1)) ASSERT_TRUE(r.Seen);
}

// ---------------------------------------------------------------------------------------
// Release and simulated expunge

TEST_F(MessageLists, ReleaseViewAfterTheSortSettingsChangedResortsTheFullList) {
  lists.SetList({Msg(3, 30), Msg(1, 20), Msg(2, 10)}, 1);  // no sort yet: filled order
  // Size ascending (false means not descending) is set after the fill, so the full list stays
  // unsorted while the view is sorted: sizes 10 then 30.
  lists.SetSortSettings(MessageSort::Size, false);
  lists.SetSearchView({Msg(3, 30), Msg(2, 10)}, 1);
  EXPECT_EQ(ListUids(lists, 1), (UIDs{2, 3}));
  // Switching to UID descending before the release makes the release resort the full list: 3, 2,
  // 1.
  lists.SetSortSettings(MessageSort::UID, true);
  EXPECT_EQ(lists.ReleaseView(), 1);
  EXPECT_EQ(ListUids(lists, 1), (UIDs{3, 2, 1}));
}

TEST_F(MessageLists, ReleaseViewWithUnchangedSortSettingsLeavesTheFullList) {
  lists.SetList({Msg(3, 30), Msg(1, 20), Msg(2, 10)}, 1);
  lists.SetSortSettings(MessageSort::Size, false);
  lists.SetSearchView({Msg(3, 30), Msg(2, 10)}, 1);
  // The settings did not change since the view was set, so the full list stays as filled: 3, 1, 2.
  lists.ReleaseView();
  EXPECT_EQ(ListUids(lists, 1), (UIDs{3, 1, 2}));

  // A direction change alone counts as a change.
  lists.SetSortSettings(MessageSort::Size, true);
  lists.SetSearchView({Msg(3, 30)}, 1);
  // Size descending when the view was set, ascending at release: the direction differs, so the
  // release sorts by size ascending, 10, 20, 30 for UIDs 2, 1, 3.
  lists.SetSortSettings(MessageSort::Size, false);
  lists.ReleaseView();
  EXPECT_EQ(ListUids(lists, 1), (UIDs{2, 1, 3}));
}

TEST_F(MessageLists, DropDeletedKeepsTheOrderAndReturnsTheKeptSizes) {
  lists.SetList({Msg(5, 50), Deleted(1, 1000), Msg(3, 30), Deleted(4, 2000), Deleted(9, 1), Msg(2, 20)}, 1);
  // Kept sizes are 50 + 30 + 20 = 100; the 3001 bytes of the three deleted records no longer
  // count.
  EXPECT_EQ(lists.DropDeleted(1), 100);
  EXPECT_EQ(ListUids(lists, 1), (UIDs{5, 3, 2}));
  EXPECT_EQ(lists.TotalSize(1), 100);
  EXPECT_EQ(lists.DropDeleted(1), 100) << "nothing more to drop";
  // A mailbox past the count gives 0.
  EXPECT_EQ(lists.DropDeleted(9), 0);
}

TEST_F(MessageLists, DropDeletedReleasesTheViewFirst) {
  lists.SetList({Msg(1, 10), Deleted(2, 20), Msg(3, 30)}, 2);
  lists.SetSearchView({Deleted(2, 20)}, 2);
  // The view, holding only the deleted record, is released first; the full list then keeps UIDs 1
  // and 3 with sizes 10 + 30 = 40.
  EXPECT_EQ(lists.DropDeleted(2), 40);
  EXPECT_EQ(lists.ViewMailbox(), -1);
  EXPECT_EQ(ListUids(lists, 2), (UIDs{1, 3}));
}

// ---------------------------------------------------------------------------------------
// Size classes and texts

TEST(MessageListKeys, SizeClassBoundsInKilobytes) {
  TMessageDisplay display;
  // Lower and Upper are in kilobytes, the sizes in bytes: with 10 and 100 the bounds are 10,240
  // and 102,400.
  display.Lower = 10;
  display.Upper = 100;
  EXPECT_EQ(SizeClassOf(0, false, display), 0);
  EXPECT_EQ(SizeClassOf(10 * 1024 - 1, false, display), 0);
  // A size equal to the lower bound already belongs to class 1; one equal to the upper bound to
  // class 2.
  EXPECT_EQ(SizeClassOf(10 * 1024, false, display), 1);
  EXPECT_EQ(SizeClassOf(100 * 1024 - 1, false, display), 1);
  EXPECT_EQ(SizeClassOf(100 * 1024, false, display), 2);
  // With attachments the classes run 3 to 5 instead of 0 to 2.
  EXPECT_EQ(SizeClassOf(10 * 1024 - 1, true, display), 3);
  EXPECT_EQ(SizeClassOf(10 * 1024, true, display), 4);
  EXPECT_EQ(SizeClassOf(5'000'000'000LL, true, display), 5);
  display.Lower = display.Upper = 3'000'000;  // beyond 32 bits once in bytes
  // 3,000,000 KB is 3,072,000,000 bytes, above the signed 32-bit maximum of 2,147,483,647; one
  // byte below it must still be class 0.
  EXPECT_EQ(SizeClassOf(3'000'000LL * 1024 - 1, false, display), 0);
}

TEST_F(MessageLists, SizeClassesFollowTheDisplaySettings) {
  // Sizes 500, 5000 and 50,000 bytes; only the last has attachments.
  std::vector<TMessageInfo> records = {Msg(1, 500), Msg(2, 5000), Msg(3, 50'000)};
  records[2].HasAttachments = true;
  lists.SetList(records, 1);
  lists.SetSearchView({records[0], records[2]}, 1);

  TMessageDisplay display;
  display.Lower = 1;
  display.Upper = 10;
  display.SizeFormat = 0;
  lists.SetDisplaySettings(display);
  // With bounds 1 KB and 10 KB, 500 bytes is class 0 and 50,000 bytes with attachments is class 5;
  // position 1 of the view is that record.
  lists.RecomputeSizeClasses(1);
  EXPECT_EQ(lists.GetMessage(1, 0).SizeClass, 0);
  EXPECT_EQ(lists.GetMessage(1, 1).SizeClass, 5);

  display.Lower = 100;
  display.Upper = 1000;
  display.SizeFormat = 1;
  lists.SetDisplaySettings(display);
  display.Lower = 0;  // the store keeps its own copy
  lists.RecomputeSizeClasses(1);
  // With bounds 100 KB and 1000 KB the 50,000-byte record falls below the lower bound: 0, plus 3
  // for attachments.
  EXPECT_EQ(lists.GetMessage(1, 1).SizeClass, 3);

  // The full list behind the view was recomputed as well.
  lists.ReleaseView();
  const std::vector<TMessageInfo> full = lists.Snapshot(1);
  ASSERT_EQ(full.size(), 3u);
  // The 5000-byte record, not in the view, was recomputed too: classes 0, 0, 3.
  const int classes[] = {0, 0, 3};
  for (size_t i = 0; i < full.size(); ++i) EXPECT_EQ(full[i].SizeClass, classes[i]) << i;
}

// ---------------------------------------------------------------------------------------
// Keys

TEST(MessageListKeys, SpamNumberIsTheFirstNumberInTheText) {
  struct Row {
    const char* text;
    double value;
  };
  // The rows show the rules: a leading minus counts, a '.' before digits starts a number, only the
  // first number is read, a second point or an 'e' ends it, and text with no digits gives 0.
  const Row rows[] = {
      {"5.2", 5.2},
      {"-1.5", -1.5},
      {"12", 12},
      {"0", 0},
      {"-", 0},
      {"", 0},
      {"none", 0},
      {".5", 0.5},
      {"7.", 7},
      {"1,5", 1},  // a comma is never the decimal mark
      {"Yes, score=7.3 required=5.0", 7.3},
      {"score -2.25", -2.25},
      {"1.2.3", 1.2},
      {"1e5", 1},
      {"00042.50", 42.5},
  };
  for (const Row& row : rows) EXPECT_DOUBLE_EQ(SpamNumber(QString::fromLatin1(row.text)), row.value) << row.text;
  // Four hundred nines overflow a double and give plus or minus infinity; the tiny fraction below
  // underflows to 0.
  EXPECT_EQ(SpamNumber(QString(400, u'9')), std::numeric_limits<double>::infinity());
  EXPECT_EQ(SpamNumber(u'-' + QString(400, u'9')), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(SpamNumber(QStringLiteral("0.") + QString(400, u'0') + u'1'), 0.0);
  // Arabic-Indic digits are skipped, so the first number found is 7.
  EXPECT_DOUBLE_EQ(SpamNumber(QStringLiteral("\u0661\u0662 7")), 7) << "only ASCII digits count";
}

TEST(MessageListKeys, SpamNumberDecimalMarkDoesNotFollowTheLocale) {
  const QLocale saved;
  // The German locale uses a comma as decimal mark; SpamNumber still reads the point, so "1.234,5"
  // stops at the comma.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_DOUBLE_EQ(SpamNumber(QStringLiteral("3.5")), 3.5);
  EXPECT_DOUBLE_EQ(SpamNumber(QStringLiteral("1.234,5")), 1.234);
  // The saved default locale is put back, so later tests see it again.
  QLocale::setDefault(saved);
}

TEST(MessageListKeys, TextInCodePointOrderWhichIsUtf8ByteOrder) {
  const QString texts[] = {
      QString(),
      QStringLiteral("A"),
      QStringLiteral("B"),
      QStringLiteral("Ba"),
      QStringLiteral("a"),
      QStringLiteral("z"),
      QStringLiteral("\u00E9"),      // é
      QStringLiteral("\uFFFD"),      // the last code point below the surrogates' characters
      QStringLiteral("\U0001F600"),  // above U+FFFF: surrogates in UTF-16
      QStringLiteral("A") + QChar(0),
      QStringLiteral("Re: invoice"),
      QStringLiteral("Re: invoices"),
      QStringLiteral("Re: invoicE"),
  };
  for (const QString& a : texts)
    for (const QString& b : texts) {
      // For every pair the sign of CompareListText must match that of comparing the UTF-8 bytes;
      // magnitudes may differ.
      const int bytes = a.toUtf8().compare(b.toUtf8());
      const int ours = CompareListText(a, b);
      EXPECT_EQ(ours < 0, bytes < 0) << a.toStdString() << " / " << b.toStdString();
      EXPECT_EQ(ours == 0, bytes == 0) << a.toStdString() << " / " << b.toStdString();
    }
  // In UTF-16, U+1F600 starts with the unit D83D, which is below FFFD; code point order still puts
  // U+FFFD first.
  EXPECT_LT(CompareListText(QStringLiteral("\uFFFD"), QStringLiteral("\U0001F600")), 0);
  // Upper-case letters have lower code points, so "Zebra" comes before "apple".
  EXPECT_LT(CompareListText(QStringLiteral("Zebra"), QStringLiteral("apple")), 0) << "case counts";
}

// ---------------------------------------------------------------------------------------
// Sorting

namespace {

// Records whose keys in `field` are `keys`; each record carries its position in SizeClass
// (which no sort reads), so the order of equal keys shows.
std::vector<TMessageInfo> Keyed(int field, const std::vector<int>& keys) {
  // Texts are zero-padded to three digits, so key 12 gives "k012" and text order matches key
  // order; dates step by one hour per key.
  std::vector<TMessageInfo> records;
  for (size_t i = 0; i < keys.size(); ++i) {
    const int key = keys[i];
    TMessageInfo m = Msg(1);
    m.SizeClass = int(i);
    const QString text = QStringLiteral("k%1").arg(key, 3, 10, QLatin1Char('0'));
    switch (field) {
      case MessageSort::From: m.From = text; break;
      case MessageSort::To: m.To = text; break;
      case MessageSort::Subject: m.Subject = text; break;
      case MessageSort::Date: m.Date = At(2020, 1, 1).addSecs(key * 3600); break;
      case MessageSort::Size: m.Size = key; break;
      case MessageSort::SpamScore: m.SpamValue = QString::number(key); break;
      case MessageSort::UID: m.UID = quint32(key); break;
    }
    records.push_back(m);
  }
  return records;
}

QString Positions(const std::vector<TMessageInfo>& records) {
  QString positions;
  // Positions are single digits for up to ten records, so five records give a string like "13204".
  for (const TMessageInfo& r : records) positions += QString::number(r.SizeClass);
  return positions;
}

}  // namespace

TEST(MessageListSort, EveryFieldBothDirectionsWithStableTies) {
  // Keys 3 1 2 1 3 at positions 0..4; equal keys keep their order either way.
  for (int field = MessageSort::From; field <= MessageSort::UID; ++field)
    for (bool numeric : {false, true}) {
      // Ascending: key 1 at positions 1 and 3, key 2 at 2, key 3 at 0 and 4, giving "13204";
      // descending gives "04213", keeping ties in their original order rather than reversing them.
      std::vector<TMessageInfo> records = Keyed(field, {3, 1, 2, 1, 3});
      SortMessages(records, field, false, numeric);
      EXPECT_EQ(Positions(records), QStringLiteral("13204")) << "field " << field;

      records = Keyed(field, {3, 1, 2, 1, 3});
      SortMessages(records, field, true, numeric);
      EXPECT_EQ(Positions(records), QStringLiteral("04213")) << "field " << field << " descending";
    }
}

TEST(MessageListSort, UidAsANumberNineBeforeTen) {
  // Text order would put 10 and 100 before 9; 4,000,000,000 also exceeds the signed 32-bit range.
  std::vector<TMessageInfo> records = {Msg(10), Msg(9), Msg(100), Msg(1), Msg(4'000'000'000u)};
  SortMessages(records, MessageSort::UID, false, false);
  EXPECT_EQ(UidsOf(records), (UIDs{1, 9, 10, 100, 4'000'000'000u}));
  SortMessages(records, MessageSort::UID, true, false);
  EXPECT_EQ(UidsOf(records), (UIDs{4'000'000'000u, 100, 10, 9, 1}));
}

TEST(MessageListSort, UnreadableDatesComeFirstAscending) {
  std::vector<TMessageInfo> records = {Msg(1), Msg(2), Msg(3), Msg(4)};
  records[0].Date = At(2021, 5, 1);
  records[2].Date = At(1999, 12, 31, 23);
  // 02:00 at UTC+3 is 23:00 UTC on 30 April, so record 4 sorts before record 1 although its local
  // date is 1 May.
  records[3].Date = QDateTime(QDate(2021, 5, 1), QTime(2, 0), QTimeZone(3 * 3600));  // 23:00 UTC the day before
  SortMessages(records, MessageSort::Date, false, false);
  // Record 2 has a null date and comes first; descending puts it last.
  EXPECT_EQ(UidsOf(records), (UIDs{2, 3, 4, 1}));
  SortMessages(records, MessageSort::Date, true, false);
  EXPECT_EQ(UidsOf(records), (UIDs{1, 4, 3, 2}));
}

TEST(MessageListSort, SpamScoreByValueOrAsText) {
  const char* values[] = {"10", "9.5", "-", "-2", "abc", "2"};
  std::vector<TMessageInfo> records;
  quint32 uid = 0;
  for (const char* v : values) {
    TMessageInfo m = Msg(++uid);
    m.SpamValue = QString::fromLatin1(v);
    records.push_back(m);
  }
  std::vector<TMessageInfo> byValue = records;
  // Numerically "-" and "abc" read as 0 and sit between -2 and 2, in their original order.
  SortMessages(byValue, MessageSort::SpamScore, false, true);
  // -2, then "-" and "abc" (both 0, in their order), 2, 9.5, 10
  EXPECT_EQ(UidsOf(byValue), (UIDs{4, 3, 5, 6, 2, 1}));
  SortMessages(byValue, MessageSort::SpamScore, true, true);
  // Descending keeps the tied 3 before 5 as well.
  EXPECT_EQ(UidsOf(byValue), (UIDs{1, 2, 6, 3, 5, 4}));

  std::vector<TMessageInfo> asText = records;
  SortMessages(asText, MessageSort::SpamScore, false, false);
  // As text the order is by character: "-" before "-2", digits before letters, and "10" before
  // "2".
  EXPECT_EQ(UidsOf(asText), (UIDs{3, 4, 1, 6, 2, 5}));  // "-" "-2" "10" "2" "9.5" "abc"
}

TEST(MessageListSort, FieldsOutsideTheColumnsLeaveTheOrder) {
  // 7, 8 and values outside any column make both sort directions a no-op, and CompareMessages
  // reports every pair equal.
  for (int field : {7, 8, -1, 255}) {
    std::vector<TMessageInfo> records = {Msg(3, 1), Msg(1, 3), Msg(2, 2)};
    SortMessages(records, field, false, false);
    EXPECT_EQ(UidsOf(records), (UIDs{3, 1, 2})) << field;
    SortMessages(records, field, true, true);
    EXPECT_EQ(UidsOf(records), (UIDs{3, 1, 2})) << field;
    EXPECT_EQ(CompareMessages(records[0], records[1], field, false), 0);
  }
}

TEST(MessageListSort, AgreesWithAStableSortByCompareMessages) {
  // Random records with many equal keys in every column.
  std::mt19937 random(42);
  // A fixed seed makes the records the same in every run.
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  const QString names[] = {QStringLiteral("Ann"), QStringLiteral("bob"), QStringLiteral("Bob"),
                           QStringLiteral("\u00C9mile"), QStringLiteral("\U0001F600 news"), QString(),
                           QStringLiteral("A"), QStringLiteral("A") + QChar(0), QStringLiteral("Anna Smith"),
                           QStringLiteral("Anna Smit"), QStringLiteral("\uFFFD\uFFFD"), QStringLiteral("\U0001F600")};
  const QString spam[] = {QStringLiteral("-"), QStringLiteral("3.5"), QStringLiteral("-1"),
                          QStringLiteral("12"), QStringLiteral("score=4.0"), QStringLiteral("3.50")};
  std::vector<TMessageInfo> records;
  for (int i = 0; i < 2000; ++i) {
    TMessageInfo m = Msg(quint32(pick(500) + 1), pick(40) * 1000);
    m.From = names[pick(12)];
    m.To = names[pick(12)];
    m.Subject = names[pick(12)] + names[pick(12)];
    // One date in eight is left null, so unreadable dates are mixed in.
    m.Date = pick(8) == 0 ? QDateTime() : At(2015 + pick(3), 1 + pick(12), 1 + pick(28));
    m.SpamValue = spam[pick(6)];
    records.push_back(m);
  }
  // Every field from 0 to 7, in both directions and both spam modes, is checked against the
  // reference order.
  for (int field = 0; field <= 7; ++field)
    for (bool descending : {false, true})
      for (bool numeric : {false, true}) {
        // Tag each record with its position so stability shows in the comparison.
        std::vector<TMessageInfo> ours = records;
        for (size_t i = 0; i < ours.size(); ++i) ours[i].SizeClass = int(i);
        std::vector<TMessageInfo> expected = ours;
        // The reference is std::stable_sort with CompareMessages; descending swaps the arguments
        // instead of reversing, so equal records stay in their original order.
        std::stable_sort(expected.begin(), expected.end(), [&](const TMessageInfo& a, const TMessageInfo& b) {
          return descending ? CompareMessages(b, a, field, numeric) < 0 : CompareMessages(a, b, field, numeric) < 0;
        });
        SortMessages(ours, field, descending, numeric);
        ASSERT_EQ(ours.size(), expected.size());
        // Positions, not UIDs, are compared, since UIDs repeat among the 2000 records.
        for (size_t i = 0; i < ours.size(); ++i)
          ASSERT_EQ(ours[i].SizeClass, expected[i].SizeClass) << "field " << field << " descending " << descending
                                                            << " numeric " << numeric << " at " << i;
      }
}

TEST(MessageListSort, ManyDistinctTextsWithLongCommonBeginnings) {
  // Texts joined from pieces: thousands of distinct ones that share beginnings of every
  // length, end at every place of a group of four units, and hold U+0000, accents and
  // characters beyond U+FFFF; each appears a few times.
  const QString pieces[] = {QStringLiteral("Re: "), QStringLiteral("invoice "), QStringLiteral("A"),
                            QStringLiteral("a"), QStringLiteral("AAAA"), QString(QChar(0)),
                            QStringLiteral("\u00E9"), QStringLiteral("\uFFFD"), QStringLiteral("\U0001F600"),
                            QStringLiteral("#12")};
  std::mt19937 random(7);
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  std::vector<QString> texts;
  for (int t = 0; t < 3000; ++t) {
    QString text;
    // Each text has 0 to 6 pieces, so the empty text occurs too.
    for (int k = pick(7); k > 0; --k) text += pieces[pick(10)];
    texts.push_back(text);
  }
  std::vector<TMessageInfo> records;
  for (int i = 0; i < 8000; ++i) {
    TMessageInfo m = Msg(quint32(i + 1));
    m.From = texts[size_t(pick(3000))];
    // Subjects come from only the first 300 texts, so each one repeats many times.
    m.Subject = texts[size_t(pick(300))];
    m.SpamValue = texts[size_t(pick(3000))];
    m.SizeClass = int(i);  // the position, so that stability shows
    records.push_back(m);
  }
  // Only the text columns, with spam read as text, where long shared beginnings matter.
  for (int field : {int(MessageSort::From), int(MessageSort::Subject), int(MessageSort::SpamScore)})
    for (bool descending : {false, true}) {
      std::vector<TMessageInfo> expected = records;
      std::stable_sort(expected.begin(), expected.end(), [&](const TMessageInfo& a, const TMessageInfo& b) {
        return descending ? CompareMessages(b, a, field, false) < 0 : CompareMessages(a, b, field, false) < 0;
      });
      std::vector<TMessageInfo> ours = records;
      SortMessages(ours, field, descending, false);
      ASSERT_EQ(ours.size(), expected.size());
      for (size_t i = 0; i < ours.size(); ++i)
        ASSERT_EQ(ours[i].SizeClass, expected[i].SizeClass)
            << "field " << field << " descending " << descending << " at " << i;
    }
}

TEST_F(MessageLists, SortingByOneColumnThenAnotherKeepsTheFirstOrderWithinTies) {
  std::vector<TMessageInfo> records;
  const char* from[] = {"carol", "alice", "bob", "alice", "carol", "bob"};
  const int sizes[] = {2, 1, 2, 2, 1, 1};
  for (int i = 0; i < 6; ++i) {
    TMessageInfo m = Msg(quint32(i + 1), sizes[i]);
    m.From = QString::fromLatin1(from[i]);
    records.push_back(m);
  }
  lists.SetList(records, 1);
  // After the From sort the order is 2, 4, 3, 6, 1, 5 (alice, bob, carol).
  lists.Sort(1, MessageSort::From, false);
  lists.Sort(1, MessageSort::Size, true);
  // Size descending keeps that order within each size: size 2 gives 4, 3, 1 and size 1 gives 2, 6,
  // 5.
  EXPECT_EQ(ListUids(lists, 1), (UIDs{4, 3, 1, 2, 6, 5}));
}

TEST_F(MessageLists, SetListAndViewsSortByTheSortSettings) {
  lists.SetList({Msg(10), Msg(9), Msg(11)}, 1);
  EXPECT_EQ(ListUids(lists, 1), (UIDs{10, 9, 11})) << "field 7: filled order";

  lists.SetSortSettings(MessageSort::UID, false);
  // With UID ascending set, SetList sorts the records on arrival.
  lists.SetList({Msg(10), Msg(9), Msg(11)}, 1);
  EXPECT_EQ(ListUids(lists, 1), (UIDs{9, 10, 11}));
  lists.SetSortSettings(MessageSort::UID, true);
  // Views are sorted by the settings in force when they are set, here UID descending.
  lists.SetSearchView({Msg(10), Msg(9), Msg(11)}, 1);
  EXPECT_EQ(ListUids(lists, 1), (UIDs{11, 10, 9}));
  lists.SetSortSettings(MessageSort::UID, false);
  // A found view of mailbox 2 sorts the same way.
  lists.SetFoundView({Msg(10), Msg(9), Msg(11)}, 2);
  EXPECT_EQ(ListUids(lists, 2), (UIDs{9, 10, 11}));
  lists.SetSortSettings(42, false);  // no column: as filled
  lists.SetList({Msg(10), Msg(9)}, 3);
  EXPECT_EQ(ListUids(lists, 3), (UIDs{10, 9}));
}

TEST_F(MessageLists, SortWorksOnTheViewOfItsMailbox) {
  lists.SetList({Msg(3), Msg(1), Msg(2)}, 1);
  lists.SetSearchView({Msg(3), Msg(2)}, 1);
  // Sort on a mailbox with a view orders the view only.
  lists.Sort(1, MessageSort::UID, false);
  EXPECT_EQ(ListUids(lists, 1), (UIDs{2, 3}));
  lists.ReleaseView();  // the settings did not change (no sort): the full list stays
  EXPECT_EQ(ListUids(lists, 1), (UIDs{3, 1, 2}));
}

TEST_F(MessageLists, SpamNumericSettingDecidesTheSpamSort) {
  std::vector<TMessageInfo> records = {Msg(1), Msg(2)};
  records[0].SpamValue = QStringLiteral("10");
  records[1].SpamValue = QStringLiteral("9");
  lists.SetList(records, 1);
  lists.Sort(1, MessageSort::SpamScore, false);
  // As text "10" sorts before "9".
  EXPECT_EQ(ListUids(lists, 1), (UIDs{1, 2}));
  // With the numeric setting, 9 comes before 10 in the next Sort.
  lists.SetSpamNumeric(true);
  lists.Sort(1, MessageSort::SpamScore, false);
  EXPECT_EQ(ListUids(lists, 1), (UIDs{2, 1}));
}

namespace {

// Ten records whose dates, sizes and subjects all differ; position in SizeClass.
std::vector<TMessageInfo> Dated() {
  std::vector<TMessageInfo> records;
  for (quint32 uid = 1; uid <= 10; ++uid) {
    // Sizes (uid × 7 mod 11) × 100 run 700, 300, 1000, 600, 200, 900, 500, 100, 800, 0 for UIDs 1
    // to 10, all different.
    TMessageInfo m = Msg(uid, (uid * 7) % 11 * 100);
    // Dates are midnight UTC on the UID's day of January, held in local time.
    m.Date = At(2020, 1, int(uid)).toLocalTime();
    // Subjects (uid × 3 mod 10) give s3, s6, s9, s2, s5, s8, s1, s4, s7, s0.
    m.Subject = QStringLiteral("s%1").arg((uid * 3) % 10);
    records.push_back(m);
  }
  return records;
}

// The records changed by `change`: a date moved, a subject or size changed, a record
// added or removed, the list replaced.
struct TListChange {
  const char* Name;
  std::function<void(TMessageLists&)> Change;
};

}  // namespace

TEST_F(MessageLists, SortsSeeEveryChangeMadeSinceTheListWasFilled) {
  // A sort keeps what it can of each record beside it (the dates' keys): every change
  // below must reach the next sort by every column.
  // Record `uid` of Dated(), or a new one past them, with `date`.
  const auto withDate = [](quint32 uid, QDateTime date) {
    // UIDs up to 10 take Dated()'s record, higher ones a new record of size uid × 10; either way
    // the subject becomes s plus the UID.
    TMessageInfo m = uid <= 10 ? Dated()[uid - 1] : Msg(uid, uid * 10);
    m.Subject = QStringLiteral("s%1").arg(uid);
    m.Date = date;
    return m;
  };
  const TListChange changes[] = {
      {"a date moved later", [&](TMessageLists& l) { l.SetMessage(1, withDate(3, At(2031, 1, 1).toLocalTime())); }},
      {"a date made unreadable", [&](TMessageLists& l) { l.SetMessage(1, withDate(8, QDateTime())); }},
      {"a date in another zone",
       [&](TMessageLists& l) {
         // 23:00 at UTC-5 is 04:00 UTC on 10 January, later than record 10's midnight.
         l.SetMessage(1, withDate(1, QDateTime(QDate(2020, 1, 9), QTime(23, 0), QTimeZone(-5 * 3600))));
       }},
      {"a subject and a size changed",
       [](TMessageLists& l) {
         TMessageInfo m = Dated()[4];
         m.Subject = QStringLiteral("a");
         m.Size = 5000;
         l.SetMessage(1, m);
       }},
      {"records added", [&](TMessageLists& l) {
         l.AddMessage(1, withDate(11, At(2019, 6, 1).toLocalTime()));
         l.AddMessage(1, withDate(12, At(2025, 6, 1).toLocalTime()));
       }},
      {"records removed", [](TMessageLists& l) {
         // Records are marked deleted by replacing them, then dropped.
         l.SetMessage(1, Deleted(2, 0));
         l.SetMessage(1, Deleted(9, 0));
         (void)l.DropDeleted(1);
       }},
      {"the list replaced", [&](TMessageLists& l) {
         std::vector<TMessageInfo> records = Dated();
         std::reverse(records.begin(), records.end());
         // After the reversal records[0] is UID 10, which gets a new earliest date.
         records[0].Date = At(2000, 1, 1).toLocalTime();
         l.SetList(records, 1);
       }},
      {"a view changed", [&](TMessageLists& l) {
         // A search view of UIDs 1, 6 and 7 is set; the next changes go to the view and its backed
         // full list.
         l.SetSearchView({Dated()[0], Dated()[5], Dated()[6]}, 1);
         l.SetMessage(1, withDate(6, At(2040, 1, 1).toLocalTime()));
         l.AddMessage(1, withDate(13, At(2010, 1, 1).toLocalTime()));
       }},
  };
  for (const TListChange& change : changes)
    for (int field : {int(MessageSort::Date), int(MessageSort::Subject), int(MessageSort::Size)})
      for (bool descending : {false, true}) {
        // A fresh store per combination, filled and sorted by date descending before the change,
        // so each change meets a sorted list.
        TMessageLists store;
        store.SetMailboxCount(3);
        store.SetList(Dated(), 1);
        store.Sort(1, MessageSort::Date, true);  // the order and the keys as a sort left them
        change.Change(store);
        // The expected order is the stable sort of whatever the store holds after the change.
        std::vector<TMessageInfo> expected = store.Snapshot(1);
        std::stable_sort(expected.begin(), expected.end(), [&](const TMessageInfo& a, const TMessageInfo& b) {
          return descending ? CompareMessages(b, a, field, false) < 0 : CompareMessages(a, b, field, false) < 0;
        });
        store.Sort(1, field, descending);
        EXPECT_EQ(ListUids(store, 1), UidsOf(expected))
            << change.Name << ", field " << field << (descending ? " descending" : "");
      }
}

TEST_F(MessageLists, AddAndDropAfterASortKeepTheSortedOrder) {
  lists.SetList({Msg(1, 30), Deleted(2, 10), Msg(3, 50), Msg(4, 20), Deleted(5, 40)}, 1);
  lists.Sort(1, MessageSort::Size, true);
  // Size descending: 50, 40, 30, 20, 10.
  EXPECT_EQ(ListUids(lists, 1), (UIDs{3, 5, 1, 4, 2}));
  lists.AddMessage(1, Msg(6, 60));  // at the end, not sorted in
  EXPECT_EQ(ListUids(lists, 1), (UIDs{3, 5, 1, 4, 2, 6}));
  // Dropping UIDs 5 and 2 leaves sizes 50 + 30 + 20 + 60 = 160, still in the sorted order.
  EXPECT_EQ(lists.DropDeleted(1), 160);
  EXPECT_EQ(ListUids(lists, 1), (UIDs{3, 1, 4, 6}));
  // The UID index and RecordAt both follow the order left after the drop.
  EXPECT_EQ(lists.FindByUID(1, 4), 2);
  EXPECT_EQ(lists.RecordAt(1, 3)->UID, 6u);
}

// ---------------------------------------------------------------------------------------
// The lock

TEST_F(MessageLists, TheLockIsReentrantAndKeepsOtherThreadsOut) {
  lists.SetList(Range(1, 3), 1);
  std::atomic<bool> done = false;
  std::thread other;
  {
    const auto lock = lists.Lock();
    // Taking the lock a second time on the same thread must not deadlock.
    const auto again = lists.Lock();  // re-entrant
    lists.Sort(1, MessageSort::UID, true);
    // The other thread's SetList must wait until both holds end.
    other = std::thread([&] {
      lists.SetList(Range(7, 7), 1);
      done = true;
    });
    // The 50 ms pause gives the other thread time to get in if the lock did not keep it out.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done) << "the other thread got in while the lock was held";
    EXPECT_EQ(ListUids(lists, 1), (UIDs{3, 2, 1}));
  }
  // Leaving the scope released the lock, so the other thread finishes and its list replaces the
  // sorted one.
  other.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(ListUids(lists, 1), (UIDs{7}));
}

TEST_F(MessageLists, AWorkerFillsWhileTheUiSortsAndReads) {
  // The worker replaces and grows the list; the UI sorts, reads and snapshots under the
  // lock, and every list it sees must be whole and in order.
  lists.SetSortSettings(MessageSort::UID, false);
  std::atomic<bool> stop = false;
  std::atomic<int> rounds = 0;
  std::thread worker([&] {
    quint32 round = 0;
    while (!stop) {
      ++round;
      ++rounds;
      std::vector<TMessageInfo> records = Range(1, 200);
      std::shuffle(records.begin(), records.end(), std::mt19937(round));
      lists.SetList(std::move(records), 1);
      for (quint32 uid = 201; uid <= 230; ++uid) lists.AddMessage(1, Msg(uid, uid * 100));
      // Every fourth round sets a search view of 50 records and the rounds two later release it,
      // so the UI meets lists of both 50 and 230 records.
      if (round % 4 == 0) lists.SetSearchView(Range(1, 50), 1);
      if (round % 4 == 2) lists.ReleaseView();
      // UID 5 is replaced with the size it already has (500), so the size order the UI checks
      // stays valid.
      lists.SetMessage(1, Msg(5, 500));
    }
  });

  // Go on until the worker has been through enough rounds to have met the UI often.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // At least 2000 UI rounds, then more until the worker has done 200 rounds or 30 seconds have
  // passed.
  for (int i = 0; i < 2000 || (rounds < 200 && std::chrono::steady_clock::now() < deadline); ++i) {
    const bool descending = i % 2 == 1;
    std::vector<TMessageInfo> seen;
    {
      const auto lock = lists.Lock();
      // Sort, Snapshot, Count and RecordAt all run under one hold, so they must agree on a single
      // list.
      lists.Sort(1, MessageSort::Size, descending);
      seen = lists.Snapshot(1);
      ASSERT_EQ(int(seen.size()), lists.Count(1));
      for (int p = 0; p < lists.Count(1); ++p) ASSERT_EQ(lists.RecordAt(1, p)->UID, seen[size_t(p)].UID);
    }
    // The order is checked outside the lock, on the copy.
    for (size_t k = 1; k < seen.size(); ++k)
      ASSERT_TRUE(descending ? seen[k - 1].Size >= seen[k].Size : seen[k - 1].Size <= seen[k].Size) << i;
    qint64 total = 0;
    for (const TMessageInfo& r : seen) total += r.Size;
    EXPECT_GE(total, 0);
    (void)lists.TotalSize(1);
    (void)lists.FindByUID(1, quint32(i % 230 + 1));
  }
  stop = true;
  worker.join();
  // Fewer than 200 worker rounds would mean the deadline ran out first.
  EXPECT_GE(rounds, 200);
}
