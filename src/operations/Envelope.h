#pragma once

#include "imap/ImapCodec.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

/// @short One address of an envelope: (name route mailbox host).
///
/// A NIL field stays empty. Group syntax ("team: a, b;") comes as a start marker
/// (the group name in LocalPart, no host) before the group's addresses and an end
/// marker (all fields empty) after them.
struct TAddressStructure {
  QString PersonalName;    ///< the display name, encoded-words decoded
  QByteArray SourceRoute;  ///< the at-domain-list, as received
  QByteArray LocalPart;    ///< the mailbox, as received
  QByteArray HostName;     ///< the domain, as received

  [[nodiscard]] bool IsGroupStart() const { return HostName.isEmpty() && !LocalPart.isEmpty(); }
  [[nodiscard]] bool IsGroupEnd() const { return HostName.isEmpty() && LocalPart.isEmpty(); }
  /// "mailbox@host" for display.
  [[nodiscard]] QString Address() const;
  bool operator==(const TAddressStructure&) const = default;
};

/// @short The addresses of one envelope field, in the server's order.
using TAddresses = std::vector<TAddressStructure>;

/// @short A message's ENVELOPE: date, subject, the six address lists, in-reply-to and
/// message-id. A default one has empty texts and lists.
struct TEnvelope {
  QByteArray Date;     ///< the Date header as received (ParsedDate reads it)
  QString Subject;     ///< encoded-words decoded
  TAddresses From, Sender, ReplyTo, To, Cc, Bcc;
  QByteArray InReplyTo;
  QByteArray MessageId;

  /// Date read by the lenient header date reader; invalid when unreadable.
  [[nodiscard]] QDateTime ParsedDate() const;
  /// The message list's From column: the first address of From in the AddressStructure
  /// form `style` (0 name and address, 1 name only, other address only), followed by
  /// " and others" when there are more; empty for an empty list.
  [[nodiscard]] QString FormatFrom(int style) const;
  /// The To column, made like FormatFrom from To.
  [[nodiscard]] QString FormatTo(int style) const;
  bool operator==(const TEnvelope&) const = default;
};

/// An address list as a list column shows it (see TEnvelope::FormatFrom). Group markers
/// are not addresses; a list of nothing but empty groups shows the first group's name.
[[nodiscard]] QString FormatAddressList(const TAddresses& addresses, int style);

/// Reads an ENVELOPE value (the list that follows the item name). nullopt, with
/// `error` telling where, when the value is no envelope: not a list of ten fields,
/// a text field that is a list, an address that is not a list of four texts.
[[nodiscard]] std::optional<TEnvelope> ParseEnvelope(const ImapCodec::TImapValue& value,
                                                     ImapCodec::TParseError* error = nullptr);

/// Reads the ENVELOPE item of one FETCH response in wire form (literals inline).
[[nodiscard]] std::optional<TEnvelope> ParseEnvelopeResponse(QByteArrayView response,
                                                             ImapCodec::TParseError* error = nullptr);
