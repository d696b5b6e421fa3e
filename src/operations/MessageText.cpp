#include "operations/MessageText.h"

#include "operations/PartDecoder.h"

#include <QStringDecoder>

#include <optional>

namespace MessageText {

namespace {

// The text when `decoder` reads all of `bytes` without an error.
std::optional<QString> DecodedWith(QStringDecoder decoder, const QByteArray& bytes) {
  if (!decoder.isValid()) return std::nullopt;
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

}  // namespace

QString ToUnicode(const QByteArray& bytes, QByteArrayView charset) {
  const QByteArray name = charset.toByteArray().trimmed();
  // US-ASCII is the default of mail; UTF-8 reads it and more.
  if (!name.isEmpty() && name.compare("us-ascii", Qt::CaseInsensitive) != 0)
    if (auto text = DecodedWith(QStringDecoder(name.constData(), QStringConverter::Flag::Stateless), bytes)) return *text;
  if (auto text = DecodedWith(QStringDecoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless), bytes)) return *text;
  QStringDecoder windows("windows-1252");
  if (windows.isValid()) return windows.decode(bytes);
  return QString::fromLatin1(bytes);
}

QString DecodePart(const QByteArray& raw, QByteArrayView transferEncoding, QByteArrayView charset) {
  return ToUnicode(PartDecoder::DecodeToString(raw, transferEncoding), charset);
}

}  // namespace MessageText
