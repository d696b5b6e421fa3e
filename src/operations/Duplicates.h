#pragma once

#include "requests/Request.h"

#include <QByteArray>
#include <QString>

#include <vector>

/// @short Messages that are in the account more than once: what makes two the same,
/// and which copy stays.
namespace Duplicates {

/// The header fields the key is made of, as a FETCH asks for them.
inline constexpr const char* kFields = "MESSAGE-ID DATE FROM TO SUBJECT";

/// @short One message as the search for duplicates sees it.
struct TCopy {
  int Mailbox = -1;          ///< tree index
  quint32 MailboxAge = 0;    ///< the mailbox's UIDVALIDITY: lower is older on most servers
  quint32 Uid = 0;
  qint64 Size = 0;
  QByteArray Key;            ///< KeyOf
  QString Subject;           ///< decoded
};

/// What makes two messages the same: the same Message-ID and size; without a
/// Message-ID, the same Date, From, To, Subject and size. Empty when the message has
/// neither a Message-ID nor any of those fields (nothing to tell it by).
[[nodiscard]] QByteArray KeyOf(const QByteArray& headerFields, qint64 size);

/// The copies with the same key, as groups of two or more, the kept copy first: the
/// one in the oldest mailbox (lowest MailboxAge, then the first in the tree), of those
/// the lowest UID. The groups that free the most come first.
[[nodiscard]] std::vector<TDuplicateGroup> Group(std::vector<TCopy> copies);

}  // namespace Duplicates
