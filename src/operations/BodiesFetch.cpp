/*
 * Streams message bodies from the selected mailbox with UID FETCH BODY.PEEK, one UID set at a
 * time, handing each literal to the hook as its response arrives. WorkDone.Copied is shared with
 * earlier attempts, so a retry fetches only what is still missing. Progress counts Copied plus
 * Failed over all requested UIDs. The loop ends on the last set, on a hook failure, on a hook's
 * Stop, or on termination.
 */
#include "operations/BodiesFetch.h"

#include "imap/ImapResponses.h"
#include "imap/imapsend.h"
#include "logging/AppLogging.h"
#include "operations/IMAPWorker.h"
#include "operations/UidBatches.h"

#include <algorithm>
#include <unordered_set>

namespace BodiesFetch {

namespace {

// A FETCH of message bodies asks for at most this many at once, so that progress and a
// cancel are never far away.
constexpr std::size_t kFetchSetSize = 500;

}  // namespace

TOutcome Fetch(TIMAPWorker& w, const std::vector<quint32>& uids, const QByteArray& section, const TBodyHook& onBody,
               QString& failure) {
  TIMAPSend& channel = w.Channel();
  TIMAPWorker::TWorkDone& done = w.WorkDone;
  const QByteArray item = "BODY[" + section + "]";
  std::vector<quint32> left;
  for (quint32 uid : uids)
    if (!done.Copied.count(uid)) left.push_back(uid);
  const auto progress = [&] {
    // The check avoids dividing by zero for an empty request.
    if (!uids.empty()) w.Progress(100.0 * double(done.Copied.size() + done.Failed.size()) / double(uids.size()));
  };
  progress();
  bool stopped = false;
  for (std::size_t first = 0, end = 0; first < left.size() && !stopped && failure.isEmpty(); first = end) {
    if (w.Terminated()) {
      w.Aborted();
      return TOutcome::Aborted();
    }
    // A set ends where UidBatches::SetEnd ends it or after 500 UIDs, whichever comes first. For
    // example, 1200 UIDs that SetEnd leaves whole go as 500, 500 and 200.
    end = std::min(UidBatches::SetEnd(left, first), first + kFetchSetSize);
    const std::vector<quint32> set(left.begin() + qsizetype(first), left.begin() + qsizetype(end));
    // A response for a UID outside this set, or without a UID (read as 0), is passed over by the
    // sink.
    const std::unordered_set<quint32> wanted(set.begin(), set.end());
    const TIMAPSend::TResponseSink sink = [&](QByteArray& response, QList<QByteArray>& literals) {
      if (stopped || !failure.isEmpty()) return;
      const auto fetch = ImapResponses::ParseFetchResponse(response);
      const ImapCodec::TImapValue* uidValue = fetch ? fetch->Item("UID") : nullptr;
      const ImapCodec::TImapValue* body = fetch ? fetch->Item(item) : nullptr;
      const quint32 uid = uidValue ? uidValue->Text.toUInt() : 0;
      if (!wanted.count(uid) || done.Copied.count(uid)) return;
      if (!body || !body->FromLiteral || literals.size() != 1) return;  // the server gave no message
      // The literal is moved out so that only one copy of the body is held.
      QByteArray bytes = std::move(literals.front());
      literals.clear();
      const TBodyResult result = onBody(uid, std::move(bytes));
      if (!result.Failure.isEmpty()) {
        failure = result.Failure;
        return;
      }
      done.Copied.insert(uid);
      stopped = result.Stop;
      progress();
    };
    const QByteArray command = "UID FETCH " + ImapResponses::UidSet(set, 0, set.size()) + " (UID BODY.PEEK[" + section + "])";
    const QByteArray status = channel.SendCommandStreaming(TImapCommand(command), sink);
    // A non-OK status on a live connection is not fatal; the loop below marks what the server did
    // not deliver as failed.
    if (status != "OK" && w.ConnectionLost()) return w.LostOrAborted();
    for (quint32 uid : set)
      if (!done.Copied.count(uid) && failure.isEmpty() && !stopped) {
        Log::Dev.Warn(QStringLiteral("Server could not execute the command"));
        done.Failed.insert(uid);
      }
  }
  w.Progress(100);
  return TOutcome::Success();
}

}  // namespace BodiesFetch
