/*
 * Spells out control characters in server text: ForDisplay works on UTF-16 code units and CsvField
 * on raw bytes, each building a new value from a copy of its input.
 */
#include "util/TextEscape.h"

namespace TextEscape {

namespace {

// The prefix, then the code in `digits` lower-case hex digits: x1b, u009b.
QString Escaped(QStringView prefix, char16_t code, int digits) {
  // The code is zero-padded to `digits`, so ESC with 2 gives "\x1b".
  return prefix.toString() + QStringLiteral("%1").arg(static_cast<uint>(code), digits, 16, QChar(u'0'));
}

}  // namespace

QString ForDisplay(QStringView text) {
  QString out;
  out.reserve(text.size());
  // Each half of a surrogate pair is above 0x9F and is copied unchanged.
  for (const QChar c : text) {
    const char16_t code = c.unicode();
    if (code == u'\r')
      out += u"\\r";
    else if (code == u'\n')
      out += u"\\n";
    else if (code == u'\t')
      out += u"\\t";
    else if (code < 0x20 || code == 0x7F)
      out += Escaped(u"\\x", code, 2);
    else if (code >= 0x80 && code <= 0x9F)
      out += Escaped(u"\\u", code, 4);
    else
      out += c;
  }
  return out;
}

QByteArray CsvField(const QByteArray& text) {
  QByteArray field = text;
  field.replace(QByteArrayView("\0", 1), QByteArrayView("\\x00"));
  // NUL was already replaced, so it never forces quoting; a"b is written as "a""b" in quotes.
  if (!field.contains(',') && !field.contains('"') && !field.contains('\n') && !field.contains('\r')) return field;
  field.replace("\"", "\"\"");
  return '"' + field + '"';
}

}  // namespace TextEscape
