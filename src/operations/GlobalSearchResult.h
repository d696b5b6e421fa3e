#pragma once

#include "requests/Request.h"

#include <vector>

class TMailboxTree;

/// @short What a global search found, mailbox by mailbox, as the global search window
/// keeps it: its own copies of what the worker reported, never the worker's data.
class TGlobalSearchResult {
 public:
  /// One entry per tree index, in order, each without UIDs; the wire names from `tree`.
  void SetMailboxes(const std::vector<int>& treeIndexes, const TMailboxTree& tree);
  [[nodiscard]] int Count() const { return static_cast<int>(mInfos.size()); }
  /// The entry at `position`; nullptr outside the list.
  [[nodiscard]] const TGlobalSearchInfo* InfoAt(int position) const;
  /// The first entry of that tree index, or nullptr.
  [[nodiscard]] const TGlobalSearchInfo* FindByMailbox(int treeIndex) const;
  /// Appends to the UIDs of the entry at `position` (ignored outside the list).
  void AddUIDs(int position, const QList<quint32>& uids);
  void Clear();
  /// The entries as a request carries them.
  [[nodiscard]] const std::vector<TGlobalSearchInfo>& Infos() const { return mInfos; }

  bool SearchFailed = false;

 private:
  std::vector<TGlobalSearchInfo> mInfos;
};

/// The tree indexes of the mailboxes a global search can search: every node that is a
/// mailbox on the server and can be selected, in tree order.
[[nodiscard]] std::vector<int> SearchableMailboxes(const TMailboxTree& tree);
