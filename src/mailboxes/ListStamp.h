#pragma once

#include <QByteArray>

/// @short What the server said of a mailbox when its list was read: enough to tell,
/// after a new SELECT, that nothing has changed since. Zero fields are unknown.
///
/// With CONDSTORE, the same UIDVALIDITY, UIDNEXT, HIGHESTMODSEQ and count mean the same
/// messages with the same flags: no message came (UIDNEXT), none went (the count), no
/// flag changed (HIGHESTMODSEQ).
struct TListStamp {
  quint32 UidValidity = 0;
  quint32 UidNext = 0;
  quint64 HighestModSeq = 0;  ///< only with CONDSTORE
  quint32 Count = 0;          ///< messages in the mailbox
  /// MAILBOXID where the server has OBJECTID: tells a mailbox renamed into this name
  /// apart, whose numbers may all be the same.
  QByteArray MailboxId;
  bool operator==(const TListStamp&) const = default;
  /// Whether the stamp can tell an unchanged mailbox: it has mod-sequences and UIDNEXT.
  [[nodiscard]] bool Telling() const { return UidValidity != 0 && UidNext != 0 && HighestModSeq != 0; }
};
