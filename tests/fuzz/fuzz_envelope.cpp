// Fuzzes the ENVELOPE reader and the header text decoding behind it: the input is a
// FETCH response, and on its own a header value.

#include "operations/Envelope.h"
#include "util/MailUtil.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  ImapCodec::TParseError error;
  if (const auto envelope = ParseEnvelopeResponse(bytes, &error)) {
    for (int style = 0; style < 3; ++style) {
      (void)envelope->FormatFrom(style);
      (void)envelope->FormatTo(style);
    }
    (void)envelope->ParsedDate();
    for (const TAddressStructure& address : envelope->Cc) (void)address.Address();
  } else if (error.Offset < 0 || error.Offset > bytes.size()) {
    std::abort();
  }

  // The same bytes as a bare envelope value.
  qsizetype pos = 0;
  if (const auto value = ImapCodec::ParseValue(bytes, pos)) (void)ParseEnvelope(*value);

  // And as header text: decoding never leaves a control character behind.
  const QString text = MailUtil::DecodeHeader(bytes);
  for (const QChar c : text)
    if (c.unicode() < 0x20) std::abort();
  return 0;
}
