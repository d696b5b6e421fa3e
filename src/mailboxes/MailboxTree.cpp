/*
 * Keeps one account's node array behind a mutex so the size check thread and the UI thread can
 * share it. Each method locks only for its own step; tree work such as totals, icons, inserts and
 * renames is passed to the free functions of the same names in Nodes. Callers get copies of nodes,
 * never references, so nothing they hold outlives the lock. To read several nodes at once, callers
 * take one Snapshot rather than calling Node repeatedly, since the tree may change between calls.
 */
#include "mailboxes/MailboxTree.h"

#include "logging/AppLogging.h"

#include <algorithm>
#include <cstdint>
#include <utility>

void TMailboxTree::Publish(std::vector<TNodeRecord> nodes) {
  // The old nodes are freed after the lock is released: dropping thousands of strings
  // need not keep a drawing UI thread waiting.
  {
    std::lock_guard lock(mMutex);
    // After the swap, `nodes` holds the old array, and it is destroyed when the function returns,
    // outside the block.
    mNodes.swap(nodes);
  }
}

// Copies the array under the lock, so the caller gets one consistent tree even while the other
// thread keeps editing.
std::vector<TNodeRecord> TMailboxTree::Snapshot() const {
  std::lock_guard lock(mMutex);
  return mNodes;
}

int TMailboxTree::Count() const {
  std::lock_guard lock(mMutex);
  return static_cast<int>(mNodes.size());
}

TNodeRecord TMailboxTree::Node(int index) const {
  std::lock_guard lock(mMutex);
  // An out-of-range index gives a default record, so a UI index that has gone stale after a
  // Publish or Clear reads as empty.
  if (index < 0 || static_cast<std::size_t>(index) >= mNodes.size()) return {};
  return mNodes[static_cast<std::size_t>(index)];
}

void TMailboxTree::MarkUncounted() {
  std::lock_guard lock(mMutex);
  // Virtual nodes (the account root and placeholders) stay counted, so they never mark a parent's
  // totals as uncounted in CalculateTotals.
  for (TNodeRecord& node : mNodes) node.Uncounted = !node.Virtual;
}

void TMailboxTree::SetNodeSizes(int index, quint32 numMsgs, qint64 size, quint32 maxUid, quint32 uidValidity) {
  std::lock_guard lock(mMutex);
  if (index < 0 || static_cast<std::size_t>(index) >= mNodes.size()) return;
  TNodeRecord& node = mNodes[static_cast<std::size_t>(index)];
  // Only a real retrieval clears the mark; SetNodeContent and AddToNode leave it as it is.
  node.Uncounted = false;
  node.NumMsgs = numMsgs;
  node.Size = size;
  node.MaxUid = maxUid;
  node.UidValidity = uidValidity;
}

void TMailboxTree::SetNodeContent(int index, quint32 numMsgs, qint64 size) {
  std::lock_guard lock(mMutex);
  if (index < 0 || static_cast<std::size_t>(index) >= mNodes.size()) return;
  TNodeRecord& node = mNodes[static_cast<std::size_t>(index)];
  node.NumMsgs = numMsgs;
  node.Size = size;
}

void TMailboxTree::AddToNode(int index, qint64 messages, qint64 bytes) {
  std::lock_guard lock(mMutex);
  if (index < 0 || static_cast<std::size_t>(index) >= mNodes.size()) return;
  TNodeRecord& node = mNodes[static_cast<std::size_t>(index)];
  // The sum is widened to qint64 so a negative change cannot wrap the unsigned count: 3 messages
  // plus -5 gives -2, clamped to 0.
  node.NumMsgs = static_cast<quint32>(std::clamp<qint64>(qint64(node.NumMsgs) + messages, 0, UINT32_MAX));
  // With Size 100 and bytes -250, the result is 0, not -150.
  node.Size = std::max<qint64>(0, node.Size + bytes);
}

void TMailboxTree::SetExpanded(int index, bool expanded) {
  std::lock_guard lock(mMutex);
  if (index < 0 || static_cast<std::size_t>(index) >= mNodes.size()) return;
  mNodes[static_cast<std::size_t>(index)].Expanded = expanded;
}

void TMailboxTree::CalculateTotals(bool sizesKnown, int sizeFormat) {
  // The leading :: calls the free function over the array, not this member, which would otherwise
  // call itself.
  std::lock_guard lock(mMutex);
  ::CalculateTotals(mNodes, sizesKnown, sizeFormat);
}

void TMailboxTree::AssignImages(const TThresholds& thresholds) {
  std::lock_guard lock(mMutex);
  ::AssignImages(mNodes, thresholds);
}

void TMailboxTree::FormatSizes(int sizeFormat) {
  std::lock_guard lock(mMutex);
  ::FormatSizes(mNodes, sizeFormat);
}

std::vector<TNodeForList> TMailboxTree::ListOfNodes() const {
  std::lock_guard lock(mMutex);
  return BuildListOfNodes(mNodes);
}

int TMailboxTree::FindMailboxByDisplayedName(const QString& name) const {
  std::lock_guard lock(mMutex);
  // The search starts at 1, skipping the account root, whose displayed name is the "Account: ..."
  // label.
  for (std::size_t i = 1; i < mNodes.size(); ++i)
    if (mNodes[i].FullDisplayedName == name) return static_cast<int>(i);
  return -1;
}

int TMailboxTree::FindMailboxByFullName(const QByteArray& wireName) const {
  // Node 0 and placeholders have no wire name; an empty one must not find them.
  if (wireName.isEmpty()) return -1;
  std::lock_guard lock(mMutex);
  for (std::size_t i = 1; i < mNodes.size(); ++i)
    if (mNodes[i].FullMailboxName == wireName) return static_cast<int>(i);
  return -1;
}

int TMailboxTree::InsertMailbox(int parent, TNodeRecord node) {
  std::lock_guard lock(mMutex);
  return InsertMailboxNode(mNodes, parent, std::move(node));
}

int TMailboxTree::RemoveMailbox(int index) {
  std::lock_guard lock(mMutex);
  return RemoveMailboxNode(mNodes, index);
}

int TMailboxTree::RenameMailbox(int index, const QString& newName, const QByteArray& newFullName,
                                const QString& newDisplayedName, char separator) {
  std::lock_guard lock(mMutex);
  return RenameMailboxNode(mNodes, index, newName, newFullName, newDisplayedName, separator);
}

void TMailboxTree::Clear() {
  std::vector<TNodeRecord> old;
  {
    std::lock_guard lock(mMutex);
    mNodes.swap(old);
  }
}

void TMailboxTree::DumpToLog(const QString& title) const {
  // Returning early skips the Snapshot copy when TRACE is off.
  if (!Log::Dev.Enabled(TLogLevel::Trace)) return;
  Log::Dev.Trace(QString(38, u'='));
  Log::Dev.Trace(QStringLiteral("STARTING DUMP ") + title);
  // Snapshot locks once, so the log writes happen without the tree's lock held.
  for (const TNodeRecord& node : Snapshot()) Log::Dev.Trace(DumpNodeLine(node));
  Log::Dev.Trace(QStringLiteral("DUMP DONE"));
  Log::Dev.Trace(QString(38, u'='));
}
