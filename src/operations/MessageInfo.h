#pragma once

#include <QDateTime>
#include <QString>

/// @short One message of a mailbox's list: what the message list shows and sorts.
///
/// Copying copies every field; a record never filled has empty texts, zero numbers
/// and false flags. The size and date texts a row shows are made when it is shown.
struct TMessageInfo {
  quint32 UID = 0;
  qint64 Size = 0;          ///< RFC822.SIZE in octets
  QDateTime Date;           ///< the envelope date in UTC; invalid when unreadable
  QString Subject;          ///< decoded
  QString From;             ///< the From column text
  QString To;               ///< the To column text
  int SizeClass = 0;        ///< icon 0..2 by size class, 3..5 the same with attachments
  bool Seen = false, Answered = false, Deleted = false, Flagged = false, Draft = false;
  QString SpamValue;        ///< the spam header's value, "-" when there is none
  bool IsSpam = false;
  bool HasAttachments = false;
};
