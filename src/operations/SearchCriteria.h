#pragma once

#include "imap/imapsend.h"
#include "requests/Request.h"
#include "settings/SavedSearches.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What a search asks the server: the kinds of search keys the windows offer, and the
// IMAP criteria of keys chosen from them. Every typed value reaches the wire as an
// argument of its own (quoted or literal, never spliced into the command text); a
// header name and a keyword must be atoms and a size digits only.
namespace SearchCriteria {

/// @short One kind of search key: its name, and the choices of its relation and value
/// selectors (empty where the user types them).
struct TSearchKeyInfo {
  QString Name;
  QStringList Relations;
  QStringList Values;
};

/// The key kinds in the order the windows and saved searches number them.
[[nodiscard]] const std::vector<TSearchKeyInfo>& Keys();
/// The index of the key kind named `name`, or -1.
[[nodiscard]] int FindKey(const QString& name);

/// Whether the key names a kind and has a relation and a value.
[[nodiscard]] bool IsKeyValid(const TSearchKey& key);
/// "4-Mar-2008" for "04/03/2008" (dd/mm/yyyy; a year below 100 is in 2000); nullopt with
/// `error` ("Wrong date format", "Invalid day", "Invalid month") otherwise.
[[nodiscard]] std::optional<QByteArray> ToImapDate(const QString& text, QString* error);

/// The criteria of one key ("NOT SUBJECT report"); nullopt with `error` when a value
/// cannot be sent (a bad date, a size that is not digits, a header name or keyword that
/// is not an atom, a value with a NUL byte) or the key is not valid.
[[nodiscard]] std::optional<TImapCommand> KeyCriteria(const TSearchKey& key, QString* error);
/// The criteria of the valid keys, all of them to match or (`any`) one of them, led by
/// "CHARSET UTF-8" when a value is not ASCII; nullopt with `error` when a valid key's
/// value cannot be sent or no key is valid.
[[nodiscard]] std::optional<TImapCommand> Criteria(const std::vector<TSearchKey>& keys, bool any, QString* error);
/// The keys of a saved search, in its order.
[[nodiscard]] std::vector<TSearchKey> KeysOf(const TSavedSearch& search);
/// Replaces the keys of a saved search by `keys`.
void StoreKeys(const std::vector<TSearchKey>& keys, TSavedSearch& search);

/// The criteria of a search for text anywhere in the message.
[[nodiscard]] TImapCommand TextCriteria(const QString& text);

}  // namespace SearchCriteria
