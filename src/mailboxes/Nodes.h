#pragma once

#include <QByteArray>
#include <QChar>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <vector>

class TThresholds;

/// @short One mailbox node of the tree: own and subtree counts and sizes, share, place and icon.
///
/// Nodes live in an array in display (pre-)order: node 0 is the account root, every
/// node's parent stands before it, and a subtree follows its root directly. A node's
/// index is also the index of its message list.
struct TNodeRecord {
  QString Name;                ///< last hierarchy part; node 0: "Account: " + the account name
  int Level = 0;               ///< hierarchy depth; node 0: 0, top-level mailboxes: 1
  int Index = 0;               ///< position in the array
  quint32 NumMsgs = 0;         ///< messages in this mailbox (EXISTS)
  quint64 TotalMsgs = 0;       ///< messages in this mailbox and all below it
  qint64 Size = 0;             ///< bytes in this mailbox
  QString SizeText;            ///< Size as the tree shows it
  qint64 TotalSize = 0;        ///< bytes in this mailbox and all below it
  QString TotalSizeText;       ///< TotalSize as the tree shows it
  int Percent = 0;             ///< TotalSize in whole percent of the parent's TotalSize; node 0: 100; -1 unknown
  QString FullDisplayedName;   ///< parent's FullDisplayedName + separator + Name; level 1: Name
  QByteArray FullMailboxName;  ///< wire form sent to the server; empty for node 0 and placeholders
  bool Leaf = true;            ///< no children
  int NumChildren = 0;         ///< direct children
  int ImageIndex = 0;          ///< icon: 3 account, 10 placeholder, else 0, 1 or 2 by share
  int Parent = -1;             ///< index of the parent; -1 for node 0
  bool Expanded = false;       ///< the view shows the node expanded
  bool Virtual = false;        ///< no real mailbox on the server (node 0, placeholders)
  quint32 MaxUid = 0;          ///< highest UID seen by the last size retrieval
  quint32 UidValidity = 0;     ///< UIDVALIDITY of the last SELECT
  bool NoInferiors = false;    ///< the server marked the mailbox \Noinferiors
  bool NoSelect = false;       ///< the server marked the mailbox \Noselect or \NonExistent: only a name
  bool Uncounted = false;      ///< a size check has not (or could not) read this mailbox's figures
  bool TotalsUncounted = false;  ///< this node or one below it is Uncounted: its totals are not whole
};

/// @short One listed mailbox as the size check hands it to the builder.
struct TMailboxEntry {
  QString DisplayName;         ///< the name as shown, split into parts at the separator
  QByteArray FullMailboxName;  ///< the wire name
  bool NoInferiors = false;
  bool Virtual = false;        ///< no real mailbox, e.g. the INBOX placeholder of the size check
  bool NoSelect = false;       ///< listed as \Noselect or \NonExistent
};

/// @short One row of the list of largest mailboxes.
struct TNodeForList {
  QString FullDisplayedName;
  qint64 Size = 0;
};

/// The hierarchy parts of a displayed name: split at `separator`, runs of it counting as
/// one and empty parts dropped; a blank or unknown (null) separator splits at blanks.
[[nodiscard]] QStringList SplitDisplayName(const QString& displayName, QChar separator);

/// The name of the tree's root node, which stands for the account: "Account: " + its name.
[[nodiscard]] QString AccountNodeName(const QString& accountName);

/// The character that joins the parts of FullDisplayedName: `separator`, or a blank when unknown.
[[nodiscard]] QChar DisplaySeparator(QChar separator);

/// Builds the nodes in display (pre-)order from the listed mailboxes.
///
/// The tree follows the name hierarchy whatever the order of `entries`; siblings are
/// sorted by `locale`'s case-insensitive collation, ties by the names' bytes. Missing
/// parents become placeholders (Virtual, icon 10, no wire name, no messages). Of several
/// entries with the same parts only the first counts; an entry without any part is
/// left out. Sizes, totals and size texts are left for CalculateTotals.
[[nodiscard]] std::vector<TNodeRecord> BuildNodes(const QString& accountName,
                                                  const std::vector<TMailboxEntry>& entries, QChar separator,
                                                  const QLocale& locale = QLocale());

/// Recomputes Index, Parent, NumChildren and Leaf from the order and the levels, then
/// TotalMsgs, TotalSize and Percent, then the size texts. Without known sizes
/// (`sizesKnown` false) every NumMsgs and Size is reset to 0 first.
void CalculateTotals(std::vector<TNodeRecord>& nodes, bool sizesKnown, int sizeFormat);

/// Recomputes every ImageIndex from the share thresholds.
void AssignImages(std::vector<TNodeRecord>& nodes, const TThresholds& thresholds);

/// SizeText and TotalSizeText of every node, by the tree's size format.
void FormatSizes(std::vector<TNodeRecord>& nodes, int sizeFormat);

/// One entry per mailbox node (node 0 left out), sorted by own Size ascending; equal
/// sizes keep the tree order.
[[nodiscard]] std::vector<TNodeForList> BuildListOfNodes(const std::vector<TNodeRecord>& nodes);

/// The mailboxes as the list of mailboxes by size shows them, the largest first: every
/// mailbox for `root` 0, else the mailbox `root` and those below it (by the tree, not by
/// name: a sibling whose name merely begins the same is not below it).
[[nodiscard]] std::vector<TNodeForList> LargestFirst(const std::vector<TNodeRecord>& nodes, int root);

/// The node as one line of a tree dump ("Index: 1 Name: INBOX Level: 1 ...").
/// Where each node of `before` stands in `after`, matched by full mailbox name (by
/// full displayed name for the root and placeholders); -1 where it is gone. Both trees
/// must be of the same account.
[[nodiscard]] std::vector<int> MatchNodes(const std::vector<TNodeRecord>& before, const std::vector<TNodeRecord>& after);

/// The key MatchNodes knows a node by.
[[nodiscard]] QString NodeKey(const TNodeRecord& node);

[[nodiscard]] QString DumpNodeLine(const TNodeRecord& node);

// Changes of the mailbox set made in place, once the server has done them: the array
// stays in pre-order with every Index, Parent, NumChildren and Leaf right, so the node
// indexes (and with them the message lists) move exactly as these functions say.

/// The last hierarchy part of a wire name (`separator` 0 or blank: the whole name).
[[nodiscard]] QByteArray LastNamePart(const QByteArray& fullName, char separator);

/// `fullName` with its last hierarchy part replaced by `newPart` (the whole name when it
/// has no separator); the same for a displayed name with DisplaySeparator.
[[nodiscard]] QByteArray ReplaceLastNamePart(const QByteArray& fullName, char separator, const QByteArray& newPart);
[[nodiscard]] QString ReplaceLastNamePart(const QString& displayedName, QChar separator, const QString& newPart);

/// Puts a new empty mailbox below `parent`, before the first direct child whose Name
/// sorts after `node.Name` (as BuildNodes sorts siblings), else after the parent's
/// subtree. `node` gives Name, FullMailboxName and FullDisplayedName; the place, level,
/// parent and empty figures are set here, and the parent becomes expanded. Later nodes
/// move one place up. Returns the new node's index, or -1 when `parent` is out of range.
int InsertMailboxNode(std::vector<TNodeRecord>& nodes, int parent, TNodeRecord node, const QLocale& locale = QLocale());

/// Takes a deleted mailbox out: a node without children leaves the array (later nodes
/// move one place down); one with children stays as a placeholder for them (Virtual,
/// no wire name, no messages). Its messages leave every total above it. Returns 1 when
/// the node left the array, 0 when it stays as a placeholder, -1 when `index` is not a
/// mailbox (the root, a placeholder, out of range).
int RemoveMailboxNode(std::vector<TNodeRecord>& nodes, int index);

/// Renames the node at `index` and every node below it: the node gets `newName`,
/// `newFullName` and `newDisplayedName`; a node whose wire name begins with the old wire
/// name and the separator gets the new one in its place (the same for displayed names).
/// Other nodes, such as "Archive/Work" beside "Work", keep their names. Returns how many
/// nodes below were renamed, or -1 when `index` is not a mailbox.
int RenameMailboxNode(std::vector<TNodeRecord>& nodes, int index, const QString& newName,
                      const QByteArray& newFullName, const QString& newDisplayedName, char separator);
