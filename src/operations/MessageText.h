#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

/// @short A message's text as people read it: a part decoded by its transfer encoding
/// and then by its charset.
///
/// Pure functions over the bytes the server gave. A charset the program cannot read, or
/// bytes that are not what it says, fall back to UTF-8 when they are valid UTF-8, and to
/// windows-1252 otherwise (which maps every byte), so some text always comes out.
namespace MessageText {

/// `bytes` in `charset` ("utf-8", "ISO-8859-2", any case; empty when the part names
/// none) as Unicode, with the fallbacks above.
[[nodiscard]] QString ToUnicode(const QByteArray& bytes, QByteArrayView charset);
/// A fetched text part: transfer-decoded ("base64", "quoted-printable", ...), then ToUnicode.
[[nodiscard]] QString DecodePart(const QByteArray& raw, QByteArrayView transferEncoding, QByteArrayView charset);

}  // namespace MessageText
