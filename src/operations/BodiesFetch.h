#pragma once

#include "operations/OperationOutcome.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

class TIMAPWorker;

namespace BodiesFetch {

/// @short What a hook made of one fetched message: a failure stops the fetching (a full
/// disk), and so does Stop.
struct TBodyResult {
  QString Failure;
  bool Stop = false;
};

/// Hears each message fetched: its UID and its bytes. A message it took without failure
/// counts as done (WorkDone.Copied).
using TBodyHook = std::function<TBodyResult(quint32 uid, QByteArray bytes)>;

/// Fetches `section` ("" the whole message, "HEADER" its header) of the messages `uids`
/// of the selected mailbox, without marking them seen, a UID set at a time and
/// streamed: one body is held at a time. Messages done already (WorkDone.Copied, a
/// first attempt's) are passed over; those the server does not give go to
/// WorkDone.Failed. `failure` is the hook's failure that stopped it.
TOutcome Fetch(TIMAPWorker& w, const std::vector<quint32>& uids, const QByteArray& section, const TBodyHook& onBody,
               QString& failure);

}  // namespace BodiesFetch
