#pragma once

#include "imap/ImapCodec.h"

#include <QByteArray>

// What an APPEND carries over from a message FETCH returned, so that the new message
// looks like the original.
namespace AppendArguments {

/// The FLAGS of a FETCH as APPEND takes them: "(\Seen $Label1)", without \Recent (which
/// no client may set) and without anything that is no flag; empty when none is left.
[[nodiscard]] QByteArray Flags(const ImapCodec::TImapValue* flags);

/// The INTERNALDATE of a FETCH when it has the shape of a date-time ("16-Dec-2026
/// 10:11:12 +0100"); empty otherwise, and APPEND then gives the time of arrival.
[[nodiscard]] QByteArray Date(const ImapCodec::TImapValue* date);

/// A message's Date header as APPEND's date-time ("05-Jan-2004 13:45:00 +0100"), so
/// that an uploaded message keeps its date; empty when the text is no date.
[[nodiscard]] QByteArray DateOfHeader(QByteArrayView dateHeader);

/// The UID an APPEND's tagged answer names ("OK [APPENDUID 38505 3955] done"); 0
/// without one (a server without UIDPLUS).
[[nodiscard]] quint32 AppendedUid(const QByteArray& taggedLine);

}  // namespace AppendArguments
