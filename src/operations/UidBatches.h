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

/// UIDs in one command: a line of a few kilobytes at most, one round trip per thousand.
constexpr std::size_t kSetSize = 1000;

/// `uids` ascending, each once, 0 left out.
[[nodiscard]] std::vector<quint32> Sorted(const QList<quint32>& uids);

/// The command for one UID set ("3:7,9").
using TCommandOfSet = std::function<TImapCommand(const QByteArray& set)>;

/// Sends the command of each set of up to kSetSize of the ascending `uids`. A set the
/// server refuses (NO or BAD) is sent again one UID at a time, so that one bad message
/// costs only itself. `done` hears the UIDs of each command answered OK as soon as the
/// answer is in; `refused` each UID refused on its own. Stops at the first command
/// without an answer: Lost (or Aborted after a cancel); Success otherwise.
TOutcome SendBySets(TIMAPWorker& w, const std::vector<quint32>& uids, const TCommandOfSet& command,
                    const std::function<void(const std::vector<quint32>&)>& done,
                    const std::function<void(quint32)>& refused);

}  // namespace UidBatches
