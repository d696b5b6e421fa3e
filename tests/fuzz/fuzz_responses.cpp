// Fuzzes the response readers: the input is one response in wire form, given to every
// reader, and split at CRLF into a reply for those that read several. What a reader
// accepts must keep the promises of its result: counts within their cap, UIDs above 0,
// expansions within their bound, and a UID set that reads back as its UIDs.

#include "FuzzLines.h"
#include "imap/ImapResponses.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace ImapResponses;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  (void)ResponseName(bytes);
  (void)ParseResponseCode(bytes);
  (void)ParseCapabilityResponse(bytes);
  (void)ParseCapabilityCode(bytes);
  (void)ParseNamespaceResponse(bytes);
  (void)ParseQuotaRootResponse(bytes);
  if (const auto listed = ParseListResponse(bytes, "LIST"); listed && listed->NonExistent && !listed->NoSelect)
    std::abort();
  if (const auto status = ParseStatusResponse(bytes)) {
    if (status->second.Messages > qint64(kMaxMessageCount) || status->second.UidValidity == 0) std::abort();
  }
  if (const auto quota = ParseQuotaResponse(bytes))
    for (const TQuotaResource& resource : quota->Resources)
      if (resource.Usage < 0 || resource.Limit < 0) std::abort();
  if (const auto fetch = ParseFetchResponse(bytes); fetch && (fetch->Sequence == 0 || fetch->Items.size() % 2 != 0))
    std::abort();
  if (const auto read = ParseSizeAndUid(bytes); read && (read->Uid == 0 || read->Size < 0)) std::abort();
  if (const auto found = ParseSearchResponse(bytes))
    for (const quint32 number : *found)
      if (number == 0) std::abort();
  if (const auto found = ParseEsearchResponse(bytes, 1000); found && found->size() > 1000) std::abort();
  if (const auto numbers = ParseSequenceSet(bytes, 1000)) {
    if (numbers->size() > 1000) std::abort();
    // Sorted and without repeats, the numbers make a set that reads back as themselves.
    std::vector<quint32> sorted = *numbers;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (ParseSequenceSet(UidSet(sorted, 0, sorted.size()), 1000) != sorted) std::abort();
  }

  const QList<QByteArray> reply = FuzzReplyLines(bytes);
  if (const auto selected = ParseSelectData(reply); selected && selected->Exists > kMaxMessageCount) std::abort();
  const TQuotaInfo quota = ParseStorageQuota(reply);
  if (quota.Kind == TQuotaInfo::Known && quota.Limit <= 0) std::abort();
  return 0;
}
