/*
 * Turns a size check's tree into compact JSON and back, for keeping beside an account's index.
 * EncodeLastCheck writes a version, the check time in UTC, and one object per node holding its
 * names, level, parent index, counts and flags as letters. DecodeLastCheck returns nullopt for any
 * file it cannot fully trust: another version, a bad time, no nodes, a non-Latin-1 wire name,
 * out-of-range numbers, or a tree whose nodes do not follow their parents. It also rebuilds each
 * node's Index, Leaf and NumChildren from the node order.
 */
#include "mailboxes/LastCheck.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <limits>
#include <utility>

namespace {

// DecodeLastCheck refuses any other value, so a change to the format must change this number.
constexpr int kVersion = 1;

// The wire name is bytes (modified UTF-7, or whatever the server sent): Latin-1 keeps
// each byte as one character, so it comes back unchanged.
QString WireText(const QByteArray& wire) { return QString::fromLatin1(wire); }

}  // namespace

QByteArray EncodeLastCheck(const TLastCheck& check) {
  QJsonArray nodes;
  for (const TNodeRecord& node : check.Nodes) {
    QJsonObject n;
    n[QStringLiteral("name")] = node.Name;
    n[QStringLiteral("shown")] = node.FullDisplayedName;
    n[QStringLiteral("wire")] = WireText(node.FullMailboxName);
    n[QStringLiteral("level")] = node.Level;
    n[QStringLiteral("parent")] = node.Parent;
    n[QStringLiteral("messages")] = static_cast<qint64>(node.NumMsgs);
    n[QStringLiteral("size")] = node.Size;
    QString flags;
    // Each set flag adds its letter, so a Virtual, Expanded node gets "ve"; DecodeLastCheck tests
    // each letter separately, so their order does not matter.
    for (const auto& [set, letter] : {std::pair{node.Virtual, u'v'}, std::pair{node.NoSelect, u's'},
                                      std::pair{node.NoInferiors, u'i'}, std::pair{node.Uncounted, u'u'},
                                      std::pair{node.Expanded, u'e'}})
      if (set) flags += QChar(letter);
    n[QStringLiteral("flags")] = flags;
    nodes.append(n);
  }
  QJsonObject root;
  root[QStringLiteral("version")] = kVersion;
  root[QStringLiteral("when")] = check.When.toUTC().toString(Qt::ISODate);
  root[QStringLiteral("nodes")] = nodes;
  return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<TLastCheck> DecodeLastCheck(QByteArrayView data) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(data.toByteArray(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject root = document.object();
  // A missing version reads as 0 and is refused.
  if (root.value(QStringLiteral("version")).toInt() != kVersion) return std::nullopt;
  TLastCheck check;
  check.When = QDateTime::fromString(root.value(QStringLiteral("when")).toString(), Qt::ISODate);
  if (!check.When.isValid()) return std::nullopt;
  const QJsonArray nodes = root.value(QStringLiteral("nodes")).toArray();
  if (nodes.isEmpty()) return std::nullopt;
  check.Nodes.reserve(static_cast<size_t>(nodes.size()));
  for (qsizetype i = 0; i < nodes.size(); ++i) {
    const QJsonObject n = nodes.at(i).toObject();
    TNodeRecord node;
    node.Index = static_cast<int>(i);
    node.Name = n.value(QStringLiteral("name")).toString();
    node.FullDisplayedName = n.value(QStringLiteral("shown")).toString();
    const QString wire = n.value(QStringLiteral("wire")).toString();
    // Only Latin-1 was written; anything else is not this file's.
    for (const QChar c : wire)
      if (c.unicode() > 0xFF) return std::nullopt;
    node.FullMailboxName = wire.toLatin1();
    // The defaults -1 and -2 make a missing level or parent fail the tree checks below, since the
    // root needs level 0 and parent -1 and every other node needs a parent of at least 0.
    node.Level = n.value(QStringLiteral("level")).toInt(-1);
    node.Parent = n.value(QStringLiteral("parent")).toInt(-2);
    const double messages = n.value(QStringLiteral("messages")).toDouble(-1);
    const double size = n.value(QStringLiteral("size")).toDouble(-1);
    // JSON numbers are doubles, and values up to 9.0e15 stay below 2^53, so the size converts
    // exactly; missing values default to -1 and are refused.
    if (messages < 0 || messages > std::numeric_limits<quint32>::max() || size < 0 || size > 9.0e15)
      return std::nullopt;
    node.NumMsgs = static_cast<quint32>(messages);
    node.Size = static_cast<qint64>(size);
    const QString flags = n.value(QStringLiteral("flags")).toString();
    node.Virtual = flags.contains(u'v');
    node.NoSelect = flags.contains(u's');
    node.NoInferiors = flags.contains(u'i');
    node.Uncounted = flags.contains(u'u');
    node.Expanded = flags.contains(u'e');
    // The root first, every other node after its parent, one level below it.
    if (i == 0) {
      if (node.Level != 0 || node.Parent != -1) return std::nullopt;
    } else {
      // The parent must come earlier, so it is already in Nodes; node 3 with parent 1 at level 1
      // must be at level 2.
      if (node.Parent < 0 || node.Parent >= i || node.Name.isEmpty()) return std::nullopt;
      TNodeRecord& parent = check.Nodes[static_cast<size_t>(node.Parent)];
      if (node.Level != parent.Level + 1) return std::nullopt;
      // Leaf and NumChildren are not stored, so they are derived from the children read.
      parent.Leaf = false;
      ++parent.NumChildren;
    }
    check.Nodes.push_back(std::move(node));
  }
  return check;
}
