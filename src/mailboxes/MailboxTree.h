#pragma once

#include "mailboxes/Nodes.h"

#include <mutex>
#include <vector>

/// @short The tree of the account shown; shared by the size check thread and the UI thread.
///
/// Owned by the main window for the whole run. Every method takes the tree's lock only
/// for its own work and never across I/O, so any thread may call any method; readers
/// that need several nodes at once take a Snapshot. Indexes are positions in the
/// pre-ordered node array (see Nodes.h); node 0 is the account root once published.
class TMailboxTree {
 public:
  /// Replaces all nodes, for instance with the result of BuildNodes.
  void Publish(std::vector<TNodeRecord> nodes);
  /// A copy of all nodes, consistent with itself.
  [[nodiscard]] std::vector<TNodeRecord> Snapshot() const;
  /// The number of nodes, the account root included; 0 when nothing is published.
  [[nodiscard]] int Count() const;
  /// A copy of one node; a default record when `index` is out of range.
  [[nodiscard]] TNodeRecord Node(int index) const;
  /// Marks every mailbox as not counted yet, before a size retrieval: one it cannot
  /// count keeps the mark, and the tree shows no figures for it.
  void MarkUncounted();
  /// Stores what a size retrieval found for one mailbox; out of range does nothing.
  void SetNodeSizes(int index, quint32 numMsgs, qint64 size, quint32 maxUid, quint32 uidValidity);
  /// Puts a mailbox's own message count and size after an operation changed them on
  /// the server; out of range does nothing.
  void SetNodeContent(int index, quint32 numMsgs, qint64 size);
  /// Adds `messages` and `bytes` (either may be negative) to a mailbox's own count and
  /// size, never below 0; out of range does nothing.
  void AddToNode(int index, qint64 messages, qint64 bytes);
  /// Records whether the view shows the node expanded; out of range does nothing.
  void SetExpanded(int index, bool expanded);
  /// Subtree totals, shares and size texts of every node (see the free CalculateTotals).
  void CalculateTotals(bool sizesKnown, int sizeFormat);
  /// Every node's icon from the share thresholds.
  void AssignImages(const TThresholds& thresholds);
  /// Every node's size texts.
  void FormatSizes(int sizeFormat);
  /// The mailbox nodes sorted by their own size, ascending.
  [[nodiscard]] std::vector<TNodeForList> ListOfNodes() const;
  /// The first index from 1 up whose FullDisplayedName equals `name` exactly, or -1.
  [[nodiscard]] int FindMailboxByDisplayedName(const QString& name) const;
  /// The first index from 1 up whose FullMailboxName equals `wireName`, or -1 (also for an empty name).
  [[nodiscard]] int FindMailboxByFullName(const QByteArray& wireName) const;
  /// The mailbox-set changes of Nodes.h under the tree's lock: InsertMailboxNode,
  /// RemoveMailboxNode and RenameMailboxNode, with their results.
  int InsertMailbox(int parent, TNodeRecord node);
  int RemoveMailbox(int index);
  int RenameMailbox(int index, const QString& newName, const QByteArray& newFullName,
                    const QString& newDisplayedName, char separator);
  /// Writes every node to the application log at TRACE, framed by `title`.
  void DumpToLog(const QString& title) const;
  /// Drops all nodes.
  void Clear();

 private:
  mutable std::mutex mMutex;  // never held across I/O; every method holds it only for its own work
  std::vector<TNodeRecord> mNodes;
};
