#pragma once

#include "operations/OperationOutcome.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <vector>

class TIMAPSend;
class TIMAPWorker;
class TImapCommand;

namespace UidBatches {

/// A set ends at this many runs of consecutive UIDs ("3:7" is one), which keeps its line
/// at a few kilobytes however scattered the UIDs are...
constexpr std::size_t kSetRuns = 1000;
/// ...or at this many UIDs, which bounds the work one command asks of the server.
constexpr std::size_t kSetSize = 10000;

/// Where the set that starts at `first` of the ascending `uids` ends.
[[nodiscard]] std::size_t SetEnd(const std::vector<quint32>& uids, std::size_t first);

/// `uids` ascending, each once, 0 left out.
[[nodiscard]] std::vector<quint32> Sorted(const QList<quint32>& uids);

/// The command for one UID set ("3:7,9").
using TCommandOfSet = std::function<TImapCommand(const QByteArray& set)>;

/// Sends the command of each set (see SetEnd) of the ascending `uids`. A set the
/// server refuses (NO or BAD) is sent again one UID at a time, so that one bad message
/// costs only itself. `done` hears the UIDs of each command answered OK as soon as the
/// answer is in; `refused` each UID refused on its own. Stops at the first command
/// without an answer: Lost (or Aborted after a cancel); Success otherwise.
TOutcome SendBySets(TIMAPWorker& w, const std::vector<quint32>& uids, const TCommandOfSet& command,
                    const std::function<void(const std::vector<quint32>&)>& done,
                    const std::function<void(quint32)>& refused);

}  // namespace UidBatches
