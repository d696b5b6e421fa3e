// Fuzzes the message list's reading of FETCH replies: the input is a reply (lines split
// at CRLF, a line announcing a literal followed by the literal), joined into responses
// and read into records with a spam rule of each kind; and on its own a header block.

#include "FuzzLines.h"
#include "operations/MessageFetch.h"
#include "util/MailUtil.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  const QList<QByteArray> lines = FuzzReplyLines(bytes);
  const TSpamRule byValue{"X-Spam-Score", false, QStringLiteral("5")};
  const TSpamRule byString{"X-Spam-Flag", true, QStringLiteral("yes")};
  const TMessageDisplay display;
  for (const QByteArray& response : JoinFetchResponses(lines)) {
    if (!response.startsWith("* ")) std::abort();
    for (const TSpamRule* rule : {static_cast<const TSpamRule*>(nullptr), &byValue, &byString})
      if (const auto record = ProcessReplyLine(response, rule, display)) {
        if (record->Record.Size < 0 || record->Record.SizeClass < 0 || record->Record.SizeClass > 5) std::abort();
        if (!rule && record->Record.SpamValue != u"-") std::abort();
      }
  }
  (void)ProcessReplyLine(bytes, &byValue, display);
  (void)MailUtil::HeaderField(bytes, "Content-Type");
  return 0;
}
