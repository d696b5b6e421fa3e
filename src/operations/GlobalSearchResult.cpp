/*
 * Keeps the results of a global search as entries in the order SetMailboxes was given.
 * SetMailboxes starts the list with one entry per tree index and no UIDs, then AddUIDs grows an
 * entry's UIDs by its position, and InfoAt and FindByMailbox read entries back.
 * SearchableMailboxes picks the tree indexes to search from a snapshot of the tree.
 */
#include "operations/GlobalSearchResult.h"

#include "mailboxes/MailboxTree.h"

void TGlobalSearchResult::SetMailboxes(const std::vector<int>& treeIndexes, const TMailboxTree& tree) {
  mInfos.clear();
  SearchFailed = false;
  const int count = tree.Count();
  for (int index : treeIndexes) {
    TGlobalSearchInfo info;
    info.MailboxIndex = index;
    // An index outside 1..Count()-1, the account node at 0 included, still gets an entry, but with
    // an empty full name.
    if (index > 0 && index < count) info.FullMailboxName = tree.Node(index).FullMailboxName;
    mInfos.push_back(std::move(info));
  }
}

const TGlobalSearchInfo* TGlobalSearchResult::InfoAt(int position) const {
  if (position < 0 || position >= Count()) return nullptr;
  return &mInfos[static_cast<size_t>(position)];
}

const TGlobalSearchInfo* TGlobalSearchResult::FindByMailbox(int treeIndex) const {
  for (const TGlobalSearchInfo& info : mInfos)
    if (info.MailboxIndex == treeIndex) return &info;
  return nullptr;
}

void TGlobalSearchResult::AddUIDs(int position, const QList<quint32>& uids) {
  if (position < 0 || position >= Count()) return;
  mInfos[static_cast<size_t>(position)].UIDs += uids;
}

void TGlobalSearchResult::Clear() {
  mInfos.clear();
  SearchFailed = false;
}

std::vector<int> SearchableMailboxes(const TMailboxTree& tree) {
  std::vector<int> indexes;
  const std::vector<TNodeRecord> nodes = tree.Snapshot();
  for (const TNodeRecord& node : nodes)
    if (node.Index > 0 && !node.Virtual && !node.NoSelect && !node.FullMailboxName.isEmpty())
      indexes.push_back(node.Index);
  return indexes;
}
