#pragma once

#include "mailboxes/ICache.h"
#include "operations/BodyStructure.h"
#include "requests/Request.h"

#include <QtGlobal>

#include <optional>
#include <vector>

class TMailboxTree;

/// @short The N largest messages of an account, offered mailbox by mailbox.
///
/// A bounded heap: it holds at most `count` messages, and once full its smallest one is
/// the threshold a message must exceed to get in. That threshold is what lets the
/// search ask each further mailbox only for its messages LARGER than it.
class TLargestMessages {
 public:
  /// @short One message: its size and where it is.
  struct TEntry {
    qint64 Size = 0;
    int Position = 0;  ///< the mailbox's place in the request's list
    quint32 Uid = 0;
  };

  explicit TLargestMessages(int count) : mCount(count < 1 ? 1 : count) {}

  /// Takes the message when it is among the largest so far.
  void Offer(qint64 size, int position, quint32 uid);
  /// The size a message must exceed to get in; -1 while there is room for any.
  [[nodiscard]] qint64 Threshold() const;
  /// The messages held, largest first (ties: by position, then UID).
  [[nodiscard]] std::vector<TEntry> Largest() const;

 private:
  int mCount;
  std::vector<TEntry> mHeap;  // a min-heap on size
};

/// The attachments of a message: its leaf parts that are neither its own text nor its
/// HTML and that have a name or are marked as attachments; mailbox and UID as given.
[[nodiscard]] std::vector<TAttachmentRow> AttachmentRows(const TBodyStructure& structure, int mailbox, quint32 uid);
/// The `count` largest of `rows`, largest first (ties: mailbox, UID, part).
void KeepLargest(std::vector<TAttachmentRow>& rows, int count);

/// The mailboxes of the tree whose messages can be read, largest first (by the sizes a
/// size check found; in tree order where it found none), as a largest-messages request
/// takes them.
[[nodiscard]] std::vector<TGlobalSearchInfo> LargestTargets(const TMailboxTree& tree);

/// The messages the folder cache holds for `mailbox` (its wire name), when the server's
/// figures say they are the mailbox's messages now: the same UIDVALIDITY and count, and
/// no UID given out since the highest cached one. UIDs only grow, so then no message
/// came, and with the count unchanged none went. nullopt when the cache cannot tell (no
/// summary, a table that disagrees with it, a damaged file). A `mailboxId` (MAILBOXID)
/// other than the cached one's drops what the cache held under the name first.
[[nodiscard]] std::optional<TMessageCacheTable> CurrentCachedMessages(TICache& cache, const QByteArray& mailbox,
                                                                      quint32 uidValidity, quint32 uidNext,
                                                                      quint32 count, const QByteArray& mailboxId = {});
