#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QString>

#include <optional>

/// @short Header text of mail made readable: encoded-words, charsets, MIME parameter
/// values and the address texts of the message list.
///
/// Pure functions; bytes in, text out. Nothing here fails: text that cannot be decoded
/// is shown as it came.
namespace MailUtil {

/// The charset name QStringDecoder should be asked for: lower case, without an
/// RFC 2231 language suffix ("utf-8*en"), with common mislabels mapped to what the
/// senders meant (ks_c_5601-1987 is cp949, iso-8859-1 and unknown-8bit are
/// windows-1252, "utf8" is utf-8, gb2312 is gbk, ...). "us-ascii" and an empty name
/// give an empty result: such text is read like raw header text.
[[nodiscard]] QByteArray CanonicalCharset(QByteArrayView charset);

/// Whether DecodeCharset can read text in this charset.
[[nodiscard]] bool IsKnownCharset(QByteArrayView charset);

/// Decodes bytes in a named charset (after CanonicalCharset); nullopt for a charset
/// nobody here knows. An empty or us-ascii charset reads the bytes as raw header text.
[[nodiscard]] std::optional<QString> DecodeCharset(QByteArrayView bytes, QByteArrayView charset);

/// Raw header bytes as text: UTF-8 when they are valid UTF-8, else windows-1252
/// (which every byte sequence is).
[[nodiscard]] QString DecodeRawText(QByteArrayView bytes);

/// Decodes a header value for display (RFC 2047): B and Q encoded-words in any known
/// charset, raw 8-bit text between them as DecodeRawText reads it. Encoded-words that
/// follow each other with only whitespace between them are joined before their bytes
/// are converted, so a character split across two words survives. A word in an
/// unknown charset or with broken base64 stays as it came. Folding is undone and
/// control characters become blanks, so the result fits on one line.
[[nodiscard]] QString DecodeHeader(QByteArrayView text);

/// The value of the first field `name` (without regard to case) in a block of header
/// lines, folding undone and blanks around it trimmed; nullopt when there is none.
/// Lines may end in CRLF or LF.
[[nodiscard]] std::optional<QByteArray> HeaderField(QByteArrayView header, QByteArrayView name);

/// Undoes "%XX" escapes (RFC 2231 values); a "%" not followed by two hex digits stays.
[[nodiscard]] QByteArray PercentDecode(QByteArrayView text);

/// The value of MIME parameter `name` from a parameter list of alternating names and
/// values (as a body structure gives them), decoded for display. Understands RFC 2231:
/// "name*" with charset'language'percent-encoded value and "name*0", "name*1*", ...
/// continuations, which win over a plain "name". A plain value is decoded like header
/// text (encoded-words there are common, though not allowed). Names are compared
/// without regard to case. nullopt when the parameter is not there.
[[nodiscard]] std::optional<QString> ParameterValue(const QByteArrayList& parameters, QByteArrayView name);

/// The address "mailbox@host" for display; just the mailbox when there is no host.
[[nodiscard]] QString AddressText(QByteArrayView mailbox, QByteArrayView host);

/// How the From and To columns show an address (the AddressStructure setting).
enum TAddressStyle {
  asNameAndAddress = 0,  ///< "Name <mailbox@host>"; " <mailbox@host>" without a name
  asNameOnly = 1,        ///< the name; the address when there is no name
  asAddressOnly = 2      ///< "mailbox@host"
};

/// One address as the From and To columns show it; `style` is the AddressStructure
/// setting, any value other than 0 and 1 meaning address only.
[[nodiscard]] QString FormatAddress(const QString& name, const QString& address, int style);

}  // namespace MailUtil
