#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>

/// @short Decodes one fetched MIME part (the literal of a UID FETCH BODY[n]) from its
/// Content-Transfer-Encoding.
///
/// Pure functions over the part's bytes as the server sent them, line ends included.
/// Encodings are compared without regard to case. An encoding nobody here decodes
/// (7bit, 8bit, binary, none, or an unknown one) leaves the bytes as they are and logs
/// "Encoding not recognized/supported: " with the encoding (WARN, "dev"). The part's
/// content itself is never logged.
///
/// Memory: the raw part and the decoded result are held at the same time, nothing more
/// (text is split into lines while it is decoded, not after).
namespace PartDecoder {

/// Whether a part of this type and subtype is saved as bytes rather than as text
/// lines: everything but text/*, message/*, */text and */rtf.
[[nodiscard]] bool IsBinaryPart(QByteArrayView type, QByteArrayView subtype);

/// Decodes the part. A binary part (IsBinaryPart) gives true and exactly one element
/// in `result`: the decoded bytes. A text part gives false and its decoded lines,
/// without line ends. `result` is replaced either way. Note the order: the subtype
/// comes before the type.
bool DecodePart(const QByteArray& raw, QByteArrayList& result, QByteArrayView encoding, QByteArrayView subtype,
                QByteArrayView type);

/// The decoded bytes: "base64", "quoted-printable" (a hard line break becomes CR LF),
/// "x-uu..." (uuencode) and "x-xx..." (xxencode); the bytes unchanged for the rest.
[[nodiscard]] QByteArray DecodeToString(const QByteArray& raw, QByteArrayView encoding);

/// The decoded text split into lines at CR LF, CR or LF, line ends dropped; a line end
/// at the very end gives no empty last line. Base64 and quoted-printable are decoded
/// first; any other encoding is split as it came.
[[nodiscard]] QByteArrayList DecodeToLines(const QByteArray& raw, QByteArrayView encoding);

/// Quoted-printable (RFC 2045 6.7): "=XX" (either case of hex digits) is that byte,
/// "=" at the end of a line joins it to the next, blanks before a line end are
/// padding and go; a hard line end (CR LF or a bare LF) becomes CR LF. A "=" not
/// followed by two hex digits stays as it is.
[[nodiscard]] QByteArray DecodeQuotedPrintable(QByteArrayView raw);
/// Base64 (RFC 2045): characters outside the alphabet (line ends, padding) are skipped,
/// a cut-off last quantum gives the bytes it completes.
[[nodiscard]] QByteArray DecodeBase64(QByteArrayView raw);

/// Uudecode: the lines between "begin ..." and "end" (all lines when there is no
/// "begin" line), each decoded on its own by its length character.
[[nodiscard]] QByteArray DecodeUu(QByteArrayView raw);

/// Xxdecode: as DecodeUu with the xxencode alphabet ("+-0-9A-Za-z").
[[nodiscard]] QByteArray DecodeXx(QByteArrayView raw);

}  // namespace PartDecoder
