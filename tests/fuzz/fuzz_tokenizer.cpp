// Fuzzes the reply tokenizer: tokens and values over any bytes, and the mailbox-name
// codec's promise that whatever it accepts it would have written itself.

#include "imap/ImapCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace ImapCodec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  // Every token moves forward, stays inside the data, and the walk ends.
  qsizetype pos = 0;
  for (;;) {
    const qsizetype before = pos;
    const TToken token = NextToken(bytes, pos);
    if (pos < before || pos > bytes.size()) std::abort();
    if (token.Kind == TToken::TKind::End || token.Kind == TToken::TKind::Error) break;
    if (pos == before) std::abort();
  }

  pos = 0;
  TParseError error;
  const auto values = ParseValues(bytes, pos, &error);
  if (!values && (error.Offset < 0 || error.Offset > bytes.size())) std::abort();

  if (const auto name = DecodeMailboxName(bytes)) {
    if (EncodeMailboxName(*name) != bytes) std::abort();
  }
  (void)MailboxNameForDisplay(bytes);
  (void)EncodeAString(bytes);
  (void)ParseLiteralAnnouncement(bytes);
  return 0;
}
