/*
 * Sends one IMAP command per set of sorted UIDs, each set bounded by kSetSize members and kSetRuns
 * runs of consecutive numbers. When a whole set is refused, each of its UIDs is retried alone, so
 * one bad message does not stop the rest. The done and refused callbacks report each outcome, and
 * a lost connection ends the loop.
 */
#include "operations/UidBatches.h"

#include "imap/ImapResponses.h"
#include "imap/imapsend.h"
#include "operations/IMAPWorker.h"

#include <algorithm>

namespace UidBatches {

std::vector<quint32> Sorted(const QList<quint32>& uids) {
  std::vector<quint32> sorted;
  sorted.reserve(size_t(uids.size()));
  // UID 0 is dropped, then duplicates are removed, so {5, 3, 0, 3} becomes {3, 5}.
  for (quint32 uid : uids)
    if (uid != 0) sorted.push_back(uid);
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  return sorted;
}

std::size_t SetEnd(const std::vector<quint32>& uids, std::size_t first) {
  const std::size_t limit = std::min(uids.size(), first + kSetSize);
  std::size_t runs = 0, end = first;
  while (end < limit) {
    // The comparison is widened so that 0xFFFFFFFF + 1 does not wrap to 0. A gap starts a new run,
    // and the loop stops before a run past kSetRuns.
    if (end == first || quint64(uids[end]) != quint64(uids[end - 1]) + 1) {
      if (runs == kSetRuns) break;
      ++runs;
    }
    ++end;
  }
  return end;
}

TOutcome SendBySets(TIMAPWorker& w, const std::vector<quint32>& uids, const TCommandOfSet& command,
                    const std::function<void(const std::vector<quint32>&)>& done,
                    const std::function<void(quint32)>& refused) {
  TIMAPSend& channel = w.Channel();
  for (size_t first = 0, end = 0; first < uids.size(); first = end) {
    end = SetEnd(uids, first);
    const std::vector<quint32> set(uids.begin() + qsizetype(first), uids.begin() + qsizetype(end));
    // Any reply other than "OK" sends the set to the one-by-one retry.
    if (channel.SendCommand(command(ImapResponses::UidSet(set, 0, set.size()))) == "OK") {
      done(set);
      continue;
    }
    // A refusal caused by a lost connection stops at once, instead of retrying each UID.
    if (w.ConnectionLost()) return w.LostOrAborted();
    // Refused as a whole: each message on its own, so that the others still go.
    for (quint32 uid : set) {
      if (channel.SendCommand(command(QByteArray::number(uid))) == "OK") {
        done({uid});
        continue;
      }
      if (w.ConnectionLost()) return w.LostOrAborted();
      refused(uid);
    }
  }
  return TOutcome::Success();
}

}  // namespace UidBatches
