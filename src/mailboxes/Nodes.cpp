#include "mailboxes/Nodes.h"

#include "logging/AppLogging.h"
#include "settings/AppSettings.h"
#include "util/SizeFormat.h"

#include <QCollator>
#include <QHash>

#include <algorithm>
#include <utility>

namespace {

// One hierarchy part while building: the listing names a node, or it only stands in for
// a parent the listing left out.
struct TTrieNode {
  QString Part;
  int Entry = -1;  // index into the listed entries; -1 for a placeholder
  std::vector<int> Children;
};

// Siblings in the order the user reads them; collation-equal names ("Archive" and
// "archive" are two mailboxes on most servers) fall back to their bytes so the order
// never depends on the listing's order.
bool SiblingBefore(const QCollator& collator, const QString& a, const QString& b) {
  const int byCollation = collator.compare(a, b);
  if (byCollation != 0) return byCollation < 0;
  return a.toUtf8() < b.toUtf8();
}

TNodeRecord AccountNode(const QString& accountName) {
  TNodeRecord node;
  node.Name = AccountNodeName(accountName);
  node.FullDisplayedName = node.Name;
  node.SizeText = QStringLiteral("0");
  node.TotalSizeText = QStringLiteral("0");
  node.ImageIndex = 3;
  node.Parent = -1;
  node.Expanded = true;
  node.Virtual = true;
  return node;
}

// Skipping empty parts makes a run of separators one, and a name made only of
// separators no name at all. The views point into `displayName`.
auto Parts(const QString& displayName, QChar separator) {
  return QStringView(displayName).tokenize(DisplaySeparator(separator), Qt::SkipEmptyParts);
}

QString YesNo(bool value) { return value ? QStringLiteral("YES") : QStringLiteral("NO"); }

}  // namespace

QString AccountNodeName(const QString& accountName) { return QStringLiteral("Account: ") + accountName; }

QChar DisplaySeparator(QChar separator) { return separator.isNull() ? QLatin1Char(' ') : separator; }

QStringList SplitDisplayName(const QString& displayName, QChar separator) {
  QStringList parts;
  for (const QStringView part : Parts(displayName, separator)) parts << part.toString();
  return parts;
}

std::vector<TNodeRecord> BuildNodes(const QString& accountName, const std::vector<TMailboxEntry>& entries,
                                    QChar separator, const QLocale& locale) {
  // The listing's order cannot be trusted to put a subtree right after its root (with
  // "Work", "Work 2023" and "Work/Sub" a plain sort puts "Work 2023" in between), nor to
  // hold every parent. So the names go into a trie of their parts first, and the array
  // is the trie's pre-order walk.
  std::vector<TTrieNode> trie(1);
  // Keyed by views, so looking a part up copies nothing. A key views the Part of the
  // trie node it names: moving that QString when the vector grows keeps its buffer.
  QHash<std::pair<int, QStringView>, int> childByPart;
  childByPart.reserve(static_cast<qsizetype>(entries.size()) * 2);

  for (std::size_t e = 0; e < entries.size(); ++e) {
    const TMailboxEntry& entry = entries[e];
    int at = 0;
    for (const QStringView part : Parts(entry.DisplayName, separator)) {
      const auto found = childByPart.constFind(std::make_pair(at, part));
      if (found != childByPart.cend()) {
        at = *found;
        continue;
      }
      const int added = static_cast<int>(trie.size());
      trie.push_back(TTrieNode{part.toString(), -1, {}});
      trie[static_cast<std::size_t>(at)].Children.push_back(added);
      childByPart.insert(std::make_pair(at, QStringView(trie.back().Part)), added);
      at = added;
    }
    if (at == 0) {
      Log::Dev.Warn(QStringLiteral("Mailbox without a name left out of the tree: ") +
                    QString::fromUtf8(entry.FullMailboxName));
      continue;
    }
    TTrieNode& named = trie[static_cast<std::size_t>(at)];
    if (named.Entry < 0)
      named.Entry = static_cast<int>(e);
    else
      Log::Dev.Debug(QStringLiteral("Mailbox listed twice, the first kept: ") + entry.DisplayName);
  }

  QCollator collator(locale);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  for (TTrieNode& node : trie) {
    std::sort(node.Children.begin(), node.Children.end(), [&](int a, int b) {
      return SiblingBefore(collator, trie[static_cast<std::size_t>(a)].Part, trie[static_cast<std::size_t>(b)].Part);
    });
  }

  std::vector<TNodeRecord> nodes;
  nodes.reserve(trie.size());
  nodes.push_back(AccountNode(accountName));
  nodes[0].NumChildren = static_cast<int>(trie[0].Children.size());
  nodes[0].Leaf = nodes[0].NumChildren == 0;

  // An explicit stack rather than recursion: a name with thousands of parts must not
  // exhaust the thread's stack. Children go on in reverse so they come off in order.
  struct TPending {
    int Trie;
    int Parent;
  };
  std::vector<TPending> pending;
  for (auto child = trie[0].Children.rbegin(); child != trie[0].Children.rend(); ++child)
    pending.push_back({*child, 0});

  const QChar joiner = DisplaySeparator(separator);
  while (!pending.empty()) {
    const TPending next = pending.back();
    pending.pop_back();
    const TTrieNode& part = trie[static_cast<std::size_t>(next.Trie)];
    const TNodeRecord& parent = nodes[static_cast<std::size_t>(next.Parent)];

    TNodeRecord node;
    node.Name = part.Part;
    node.Level = parent.Level + 1;
    node.Index = static_cast<int>(nodes.size());
    node.Parent = next.Parent;
    node.FullDisplayedName = next.Parent == 0 ? part.Part : parent.FullDisplayedName + joiner + part.Part;
    node.NumChildren = static_cast<int>(part.Children.size());
    node.Leaf = node.NumChildren == 0;
    if (part.Entry >= 0) {
      const TMailboxEntry& entry = entries[static_cast<std::size_t>(part.Entry)];
      node.FullMailboxName = entry.FullMailboxName;
      node.Virtual = entry.Virtual;
      node.NoInferiors = !entry.Virtual && entry.NoInferiors;
      node.NoSelect = entry.NoSelect;
    } else {
      node.Virtual = true;
    }
    node.ImageIndex = node.Virtual ? 10 : 0;

    const int index = node.Index;
    nodes.push_back(std::move(node));
    for (auto child = part.Children.rbegin(); child != part.Children.rend(); ++child)
      pending.push_back({*child, index});
  }
  return nodes;
}

void CalculateTotals(std::vector<TNodeRecord>& nodes, bool sizesKnown, int sizeFormat) {
  if (nodes.empty()) return;
  const std::size_t count = nodes.size();

  // The places come from the order and the levels alone, so an array changed by hand
  // (a mailbox added or removed) is set right too. Levels that skip one or go below 1
  // attach to the nearest open node above; the account root is never closed.
  std::vector<std::size_t> open{0};
  for (std::size_t i = 0; i < count; ++i) {
    TNodeRecord& node = nodes[i];
    node.Index = static_cast<int>(i);
    node.NumChildren = 0;
    if (!sizesKnown) {
      node.NumMsgs = 0;
      node.Size = 0;
    }
    node.TotalMsgs = node.NumMsgs;
    node.TotalSize = node.Size;
    node.TotalsUncounted = node.Uncounted;
  }
  nodes[0].Parent = -1;
  for (std::size_t i = 1; i < count; ++i) {
    while (open.size() > 1 && nodes[open.back()].Level >= nodes[i].Level) open.pop_back();
    nodes[i].Parent = static_cast<int>(open.back());
    ++nodes[open.back()].NumChildren;
    open.push_back(i);
  }

  // In pre-order every descendant stands after its ancestor, so walking backwards
  // finishes each subtree before its total is added to the parent: one pass.
  for (std::size_t i = count - 1; i >= 1; --i) {
    TNodeRecord& parent = nodes[static_cast<std::size_t>(nodes[i].Parent)];
    parent.TotalMsgs += nodes[i].TotalMsgs;
    parent.TotalSize += nodes[i].TotalSize;
    parent.TotalsUncounted = parent.TotalsUncounted || nodes[i].TotalsUncounted;
  }

  for (std::size_t i = 0; i < count; ++i) {
    TNodeRecord& node = nodes[i];
    node.Leaf = node.NumChildren == 0;
    const TNodeRecord* parent = i == 0 ? nullptr : &nodes[static_cast<std::size_t>(node.Parent)];
    // A share of a total that is not whole would be a guess.
    if (node.TotalsUncounted || (parent && parent->TotalsUncounted))
      node.Percent = -1;
    else
      node.Percent = parent ? SizeFormat::Percent(node.TotalSize, parent->TotalSize) : 100;
  }
  FormatSizes(nodes, sizeFormat);
}

void AssignImages(std::vector<TNodeRecord>& nodes, const TThresholds& thresholds) {
  const auto count = static_cast<int>(nodes.size());
  for (int i = 0; i < count; ++i) {
    TNodeRecord& node = nodes[static_cast<std::size_t>(i)];
    if (i == 0) {
      node.ImageIndex = 3;
    } else if (node.Virtual) {
      node.ImageIndex = 10;
    } else if (thresholds.AllowLowNumChange && node.Parent >= 0 && node.Parent < count &&
               nodes[static_cast<std::size_t>(node.Parent)].NumChildren < thresholds.AllowLowNumThr) {
      // Among two or three siblings a large share says little; do not colour it.
      node.ImageIndex = 0;
    } else if (node.Percent > thresholds.Upper) {
      node.ImageIndex = 2;
    } else if (node.Percent > thresholds.Lower) {
      node.ImageIndex = 1;
    } else {
      node.ImageIndex = 0;
    }
  }
}

void FormatSizes(std::vector<TNodeRecord>& nodes, int sizeFormat) {
  // One locale for the whole pass: looking up the system's for every text costs more
  // than the formatting.
  const QLocale locale = SizeFormat::DisplayLocale();
  for (TNodeRecord& node : nodes) {
    node.SizeText = SizeFormat::FormatSize(node.Size, sizeFormat, locale);
    node.TotalSizeText = SizeFormat::FormatSize(node.TotalSize, sizeFormat, locale);
  }
}

std::vector<TNodeForList> BuildListOfNodes(const std::vector<TNodeRecord>& nodes) {
  Log::Dev.Trace(QStringLiteral("========= setting length of listofnodes to ") + QString::number(nodes.size()));
  std::vector<TNodeForList> list;
  if (nodes.size() > 1) list.reserve(nodes.size() - 1);
  for (std::size_t i = 1; i < nodes.size(); ++i) list.push_back({nodes[i].FullDisplayedName, nodes[i].Size});
  // Stable, so mailboxes of equal size keep the tree's order from one check to the next.
  std::stable_sort(list.begin(), list.end(),
                   [](const TNodeForList& a, const TNodeForList& b) { return a.Size < b.Size; });
  return list;
}

std::vector<TNodeForList> LargestFirst(const std::vector<TNodeRecord>& nodes, int root) {
  if (root < 0 || static_cast<std::size_t>(root) >= nodes.size()) return {};
  std::size_t end = static_cast<std::size_t>(root) + 1;
  if (root != 0)
    while (end < nodes.size() && nodes[end].Level > nodes[static_cast<std::size_t>(root)].Level) ++end;
  else
    end = nodes.size();
  std::vector<TNodeRecord> subtree;
  subtree.push_back({});  // BuildListOfNodes skips the first node: the account root
  for (std::size_t i = root == 0 ? 1 : static_cast<std::size_t>(root); i < end; ++i) subtree.push_back(nodes[i]);
  std::vector<TNodeForList> list = BuildListOfNodes(subtree);
  std::reverse(list.begin(), list.end());
  return list;
}

QString DumpNodeLine(const TNodeRecord& node) {
  return QStringLiteral("Index: ") + QString::number(node.Index) + QStringLiteral(" Name: ") + node.Name +
         QStringLiteral(" Level: ") + QString::number(node.Level) + QStringLiteral(" Parent: ") +
         QString::number(node.Parent) + QStringLiteral(" Leaf: ") + YesNo(node.Leaf) + QStringLiteral(" Expanded: ") +
         YesNo(node.Expanded) + QStringLiteral(" NumChildren: ") + QString::number(node.NumChildren) +
         QStringLiteral(" ImageIndex: ") + QString::number(node.ImageIndex) + QStringLiteral(" NumMsgs: ") +
         QString::number(node.NumMsgs) + QStringLiteral(" TotalMsgs: ") + QString::number(node.TotalMsgs) +
         QStringLiteral(" Size: ") + QString::number(node.Size) + QStringLiteral(" TotalSize: ") +
         QString::number(node.TotalSize) + QStringLiteral(" Percent: ") + QString::number(node.Percent) +
         QStringLiteral(" FullDisplayedName: ") + node.FullDisplayedName + QStringLiteral(" FullMailboxName: ") +
         QString::fromUtf8(node.FullMailboxName) + QStringLiteral(" NoInferiors: ") +
         (node.NoInferiors ? QStringLiteral("True") : QStringLiteral("False"));
}

QByteArray LastNamePart(const QByteArray& fullName, char separator) {
  if (separator == 0 || separator == ' ') return fullName;
  const qsizetype at = fullName.lastIndexOf(separator);
  return at < 0 ? fullName : fullName.mid(at + 1);
}

QByteArray ReplaceLastNamePart(const QByteArray& fullName, char separator, const QByteArray& newPart) {
  const qsizetype at = separator == 0 || separator == ' ' ? -1 : fullName.lastIndexOf(separator);
  return at < 0 ? newPart : fullName.left(at + 1) + newPart;
}

QString ReplaceLastNamePart(const QString& displayedName, QChar separator, const QString& newPart) {
  const qsizetype at = displayedName.lastIndexOf(DisplaySeparator(separator));
  return at < 0 ? newPart : displayedName.left(at + 1) + newPart;
}

int InsertMailboxNode(std::vector<TNodeRecord>& nodes, int parent, TNodeRecord node, const QLocale& locale) {
  if (parent < 0 || static_cast<std::size_t>(parent) >= nodes.size()) return -1;
  const int level = nodes[static_cast<std::size_t>(parent)].Level;
  QCollator collator(locale);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // The subtree of the parent runs on while the levels are deeper than its own.
  std::size_t position = static_cast<std::size_t>(parent) + 1;
  while (position < nodes.size() && nodes[position].Level > level) {
    if (nodes[position].Level == level + 1 && SiblingBefore(collator, node.Name, nodes[position].Name)) break;
    ++position;
  }
  Log::Dev.Debug(QStringLiteral("Assigned index: ") + QString::number(position));

  node.Level = level + 1;
  node.Index = static_cast<int>(position);
  node.Parent = parent;
  node.NumMsgs = 0;
  node.TotalMsgs = 0;
  node.Size = 0;
  node.TotalSize = 0;
  node.Percent = 0;
  node.ImageIndex = 0;
  node.MaxUid = 0;
  node.UidValidity = 0;
  node.SizeText = QStringLiteral("0");
  node.TotalSizeText = QStringLiteral("0");
  node.Leaf = true;
  node.NumChildren = 0;
  node.Expanded = false;
  node.Virtual = false;
  node.NoInferiors = false;
  node.Uncounted = false;
  node.TotalsUncounted = false;

  nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(position), std::move(node));
  for (std::size_t i = position + 1; i < nodes.size(); ++i) {
    nodes[i].Index = static_cast<int>(i);
    if (nodes[i].Parent >= static_cast<int>(position)) ++nodes[i].Parent;
  }
  TNodeRecord& above = nodes[static_cast<std::size_t>(parent)];
  ++above.NumChildren;
  above.Leaf = false;
  above.Expanded = true;
  return static_cast<int>(position);
}

int RemoveMailboxNode(std::vector<TNodeRecord>& nodes, int index) {
  if (index < 1 || static_cast<std::size_t>(index) >= nodes.size()) return -1;
  TNodeRecord& node = nodes[static_cast<std::size_t>(index)];
  if (node.Virtual) return -1;
  // Its own messages leave every total above it, and its own.
  const quint32 messages = node.NumMsgs;
  const qint64 size = node.Size;
  for (int up = index; up >= 0; up = nodes[static_cast<std::size_t>(up)].Parent) {
    TNodeRecord& total = nodes[static_cast<std::size_t>(up)];
    total.TotalMsgs -= std::min<quint64>(total.TotalMsgs, messages);
    total.TotalSize = std::max<qint64>(0, total.TotalSize - size);
  }
  if (node.NumChildren > 0) {
    node.FullMailboxName.clear();
    node.Virtual = true;
    node.NoInferiors = false;
    node.NumMsgs = 0;
    node.Size = 0;
    node.SizeText = QStringLiteral("0");
    node.MaxUid = 0;
    node.UidValidity = 0;
    node.Uncounted = false;
    node.ImageIndex = 10;
    return 0;
  }
  const int parent = node.Parent;
  nodes.erase(nodes.begin() + index);
  for (std::size_t i = static_cast<std::size_t>(index); i < nodes.size(); ++i) {
    nodes[i].Index = static_cast<int>(i);
    if (nodes[i].Parent > index) --nodes[i].Parent;
  }
  if (parent >= 0) {
    TNodeRecord& above = nodes[static_cast<std::size_t>(parent)];
    above.NumChildren = std::max(0, above.NumChildren - 1);
    above.Leaf = above.NumChildren == 0;
  }
  return 1;
}

int RenameMailboxNode(std::vector<TNodeRecord>& nodes, int index, const QString& newName,
                      const QByteArray& newFullName, const QString& newDisplayedName, char separator) {
  if (index < 1 || static_cast<std::size_t>(index) >= nodes.size()) return -1;
  TNodeRecord& node = nodes[static_cast<std::size_t>(index)];
  if (node.Virtual) return -1;
  const QByteArray oldFull = node.FullMailboxName;
  const QString oldDisplayed = node.FullDisplayedName;
  const QByteArray fullStem = oldFull + separator;
  const QString displayedStem = oldDisplayed + DisplaySeparator(QChar(QLatin1Char(separator)));
  int renamed = 0;
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    if (static_cast<int>(i) == index) continue;
    TNodeRecord& other = nodes[i];
    bool changed = false;
    if (separator != 0 && other.FullMailboxName.startsWith(fullStem)) {
      const QByteArray renamedFull = newFullName + other.FullMailboxName.mid(oldFull.size());
      Log::Dev.Debug(QStringLiteral("Renaming descendant from ") + QString::fromUtf8(other.FullMailboxName) +
                     QStringLiteral(" to ") + QString::fromUtf8(renamedFull));
      other.FullMailboxName = renamedFull;
      changed = true;
    }
    if (other.FullDisplayedName.startsWith(displayedStem)) {
      other.FullDisplayedName = newDisplayedName + other.FullDisplayedName.mid(oldDisplayed.size());
      changed = true;
    }
    if (changed) ++renamed;
  }
  node.Name = newName;
  node.FullMailboxName = newFullName;
  node.FullDisplayedName = newDisplayedName;
  return renamed;
}

QString NodeKey(const TNodeRecord& node) {
  // No mailbox name holds a NUL, so the placeholders' keys cannot meet a mailbox's.
  return node.FullMailboxName.isEmpty() ? QChar(u'\0') + node.FullDisplayedName : QString::fromUtf8(node.FullMailboxName);
}

std::vector<int> MatchNodes(const std::vector<TNodeRecord>& before, const std::vector<TNodeRecord>& after) {
  QHash<QString, int> where;
  where.reserve(static_cast<qsizetype>(after.size()));
  for (size_t i = 1; i < after.size(); ++i) where.insert(NodeKey(after[i]), static_cast<int>(i));
  std::vector<int> moved(before.size(), -1);
  if (!before.empty() && !after.empty()) moved[0] = 0;  // the account's root
  for (size_t i = 1; i < before.size(); ++i) moved[i] = where.value(NodeKey(before[i]), -1);
  return moved;
}
