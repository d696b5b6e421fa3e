/*
 * Turns the ENVELOPE item of an IMAP FETCH response into a TEnvelope and formats its address lists
 * for display. ParseEnvelopeResponse finds the item, and ParseEnvelope checks for ten fields and
 * reads them through ReadText and ReadAddresses. The subject and personal names are decoded along
 * the way. Parsing stops at the first bad field and reports its offset through the shared error.
 */
#include "operations/Envelope.h"

#include "imap/ImapResponses.h"
#include "operations/ValueReaders.h"
#include "util/DateUtil.h"
#include "util/MailUtil.h"

using ImapCodec::TImapValue;
using ImapCodec::TParseError;
using ValueReaders::Fail;
using ValueReaders::ReadText;

namespace {

// NIL stands for no addresses and is not an error. Otherwise each item must be a four-field list
// of name, source route, local part and host, and one bad item fails the whole list.
bool ReadAddresses(const TImapValue& value, TAddresses& addresses, TParseError* error) {
  if (value.IsNil()) return true;
  if (!value.IsList()) return Fail(error, value.Offset, "an address list that is no list");
  addresses.reserve(value.Items.size());
  for (const TImapValue& item : value.Items) {
    if (!item.IsList() || item.Items.size() != 4) return Fail(error, item.Offset, "an address that is not four fields");
    QByteArray name;
    TAddressStructure address;
    if (!ReadText(item.Items[0], name, error) || !ReadText(item.Items[1], address.SourceRoute, error) ||
        !ReadText(item.Items[2], address.LocalPart, error) || !ReadText(item.Items[3], address.HostName, error))
      return false;
    address.PersonalName = MailUtil::DecodeHeader(name);
    addresses.push_back(std::move(address));
  }
  return true;
}

}  // namespace

QString TAddressStructure::Address() const { return MailUtil::AddressText(LocalPart, HostName); }

QDateTime TEnvelope::ParsedDate() const { return DateUtil::ParseMailDate(Date); }

QString TEnvelope::FormatFrom(int style) const { return FormatAddressList(From, style); }

QString TEnvelope::FormatTo(int style) const { return FormatAddressList(To, style); }

// Group ends are ignored, and group starts are counted apart from ordinary addresses. With two
// ordinary addresses the first is formatted and " and others" follows. With only groups the first
// group's name is shown, and two or more groups likewise add " and others". An empty list gives an
// empty text.
QString FormatAddressList(const TAddresses& addresses, int style) {
  const TAddressStructure* first = nullptr;
  int count = 0;
  const TAddressStructure* firstGroup = nullptr;
  int groups = 0;
  for (const TAddressStructure& address : addresses) {
    if (address.IsGroupEnd()) continue;
    if (address.IsGroupStart()) {
      if (!firstGroup) firstGroup = &address;
      ++groups;
      continue;
    }
    if (!first) first = &address;
    ++count;
  }
  QString text;
  if (first) {
    text = MailUtil::FormatAddress(first->PersonalName, first->Address(), style);
  } else if (firstGroup) {
    // "undisclosed-recipients:;" and the like: the group's name is all there is.
    text = MailUtil::DecodeHeader(firstGroup->LocalPart);
    count = groups;
  }
  if (count > 1) text += QStringLiteral(" and others");
  return text;
}

std::optional<TEnvelope> ParseEnvelope(const TImapValue& value, TParseError* error) {
  if (!value.IsList()) {
    Fail(error, value.Offset, "the envelope is no list");
    return std::nullopt;
  }
  // Ten fields; extensions nobody has defined yet would follow them.
  if (value.Items.size() < 10) {
    Fail(error, value.Offset, "the envelope has fewer than ten fields");
    return std::nullopt;
  }
  const auto& items = value.Items;
  TEnvelope envelope;
  QByteArray subject;
  // The readers stop at the first failure, so error describes the earliest bad field.
  if (!ReadText(items[0], envelope.Date, error) || !ReadText(items[1], subject, error) ||
      !ReadAddresses(items[2], envelope.From, error) || !ReadAddresses(items[3], envelope.Sender, error) ||
      !ReadAddresses(items[4], envelope.ReplyTo, error) || !ReadAddresses(items[5], envelope.To, error) ||
      !ReadAddresses(items[6], envelope.Cc, error) || !ReadAddresses(items[7], envelope.Bcc, error) ||
      !ReadText(items[8], envelope.InReplyTo, error) || !ReadText(items[9], envelope.MessageId, error))
    return std::nullopt;
  envelope.Subject = MailUtil::DecodeHeader(subject);
  return envelope;
}

std::optional<TEnvelope> ParseEnvelopeResponse(QByteArrayView response, TParseError* error) {
  const auto fetch = ImapResponses::ParseFetchResponse(response, error);
  if (!fetch) return std::nullopt;
  const TImapValue* envelope = fetch->Item("ENVELOPE");
  // A FETCH without ENVELOPE is reported at offset 0, as there is no item to point at.
  if (!envelope) {
    Fail(error, 0, "no ENVELOPE in the response");
    return std::nullopt;
  }
  return ParseEnvelope(*envelope, error);
}
