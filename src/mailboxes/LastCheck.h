#pragma once

#include "mailboxes/Nodes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>

#include <optional>
#include <vector>

/// @short The tree an account's last whole size check left, kept so the next start can
/// show it at once, marked with its time, before the account is checked again.
struct TLastCheck {
  QDateTime When;                  ///< when the check ended (UTC)
  std::vector<TNodeRecord> Nodes;  ///< the tree as checked: names, figures and expanded nodes
};

/// The check as the folder cache keeps it (a small JSON document). Totals, shares,
/// texts and icons are left out: they are worked out again from the figures.
[[nodiscard]] QByteArray EncodeLastCheck(const TLastCheck& check);

/// The check read back, with Leaf, NumChildren and Index rebuilt from the parents;
/// nullopt for anything but a well-formed tree (a damaged or foreign file).
[[nodiscard]] std::optional<TLastCheck> DecodeLastCheck(QByteArrayView data);
