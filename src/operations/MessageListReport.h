#pragma once

#include "operations/MessageInfo.h"

#include <QByteArray>
#include <QString>

#include <vector>

/// @short A mailbox's message list as the headless list command prints it.
///
/// The columns of csv and json: "From", "To", "Subject", "Date" (ISO 8601 with its
/// offset; empty when unreadable), "Size" (octets), "Spam Score", "Message UID", "Seen",
/// "Flagged", "Deleted", "Answered", "Draft" and "Attachments" (each 0 or 1).
namespace MessageListReport {

/// @short The messages of one mailbox (a search's hits there).
struct TMailboxMessages {
  QString Mailbox;  ///< as the tree shows it
  std::vector<TMessageInfo> Records;
};

/// A header row, then one row per record; fields quoted as RFC 4180 asks, a NUL written
/// as "\x00" (TextEscape::CsvField).
[[nodiscard]] QByteArray Csv(const std::vector<TMessageInfo>& records);
/// As Csv, with a "Mailbox" column first; the mailboxes in the order given.
[[nodiscard]] QByteArray Csv(const std::vector<TMailboxMessages>& found);
/// {"account", "mailbox", "count", "messages": [ {column: value} ]}.
[[nodiscard]] QByteArray Json(const QString& account, const QString& mailbox, const std::vector<TMessageInfo>& records);
/// {"account", "count", "messages": [ {"Mailbox", column: value} ]}.
[[nodiscard]] QByteArray Json(const QString& account, const std::vector<TMailboxMessages>& found);
/// For people: one line per message with its date, size, flags, sender and subject;
/// control characters spelled out (TextEscape::ForDisplay), so one message is one line.
[[nodiscard]] QByteArray Text(const QString& mailbox, const std::vector<TMessageInfo>& records);
/// Text of each mailbox in turn.
[[nodiscard]] QByteArray Text(const std::vector<TMailboxMessages>& found);

}  // namespace MessageListReport
