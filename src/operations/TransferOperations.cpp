// Copying and moving messages between two mailboxes of one account. A move uses the
// server's MOVE where it has it, else a copy, the deleted mark and an expunge of just
// the moved messages (UIDPLUS); only a server with neither gets the expunge of the
// whole mailbox. The work done is kept in the worker, so that the repeat after a lost
// connection copies nothing twice.

#include "imap/imapsend.h"
#include "logging/AppLogging.h"
#include "mailboxes/MailboxTree.h"
#include "operations/IMAPWorker.h"
#include "operations/Operations.h"
#include "operations/UidBatches.h"
#include "requests/OperationCodes.h"
#include "requests/RequestManager.h"

#include <unordered_map>

namespace {

enum class TMoveWay { None, MoveCommand, UidExpunge, WholeExpunge };

TMoveWay MoveWayOf(TIMAPWorker& w) {
  if (w.Operation != iopMove) return TMoveWay::None;
  const TIMAPSend& channel = w.Channel();
  if (channel.FindCapability("MOVE").toUpper() == "MOVE") return TMoveWay::MoveCommand;
  if (channel.FindCapability("UIDPLUS").toUpper() == "UIDPLUS") return TMoveWay::UidExpunge;
  return TMoveWay::WholeExpunge;
}

std::vector<quint32> Without(const std::vector<quint32>& uids, const std::unordered_set<quint32>& done) {
  std::vector<quint32> rest;
  for (quint32 uid : uids)
    if (!done.count(uid)) rest.push_back(uid);
  return rest;
}

}  // namespace

namespace Operations {

TOutcome CopyMessages(TIMAPWorker& w) {
  TIMAPSend& channel = w.Channel();
  if (!channel.SelectMailbox(w.MailboxName)) return w.CommandFailed();
  const TMoveWay way = MoveWayOf(w);
  const bool markSource = w.Operation == iopCopyMarkDeleted || way == TMoveWay::UidExpunge || way == TMoveWay::WholeExpunge;
  const int source = w.ResolveMailbox(w.MailboxIndex, w.MailboxName);
  const int destination = w.ResolveMailbox(w.DestMailboxIndex, w.DestMailboxName);
  TMailboxTree* tree = w.Context().Tree;
  TMessageLists* lists = w.Context().Lists;
  TRequestManager* requests = w.Context().Requests;
  TIMAPWorker::TWorkDone& finished = w.WorkDone;

  // The sizes of the messages, from the source's list.
  const std::vector<quint32> uids = UidBatches::Sorted(w.UIDs);
  std::unordered_map<quint32, qint64> sizes;
  if (lists && source > 0) {
    const auto guard = lists->Lock();
    for (quint32 uid : uids) {
      TMessageInfo record;
      if (lists->FindByUID(source, uid, &record) >= 0) sizes[uid] = record.Size;
    }
  }
  const auto sizeOf = [&sizes](quint32 uid) {
    const auto it = sizes.find(uid);
    return it == sizes.end() ? qint64(0) : it->second;
  };

  // Copies (or moves) what the first attempt did not finish.
  const QByteArray verb = way == TMoveWay::MoveCommand ? "UID MOVE " : "UID COPY ";
  TOutcome sent = UidBatches::SendBySets(
      w, Without(Without(uids, finished.Copied), finished.Failed),
      [&](const QByteArray& set) { return TImapCommand(verb + set).Arg(w.DestMailboxName); },
      [&](const std::vector<quint32>& copied) {
        qint64 bytes = 0;
        for (quint32 uid : copied) {
          finished.Copied.insert(uid);
          bytes += sizeOf(uid);
        }
        if (tree && destination > 0) tree->AddToNode(destination, qint64(copied.size()), bytes);
        if (way == TMoveWay::MoveCommand) {
          if (tree && source > 0) tree->AddToNode(source, -qint64(copied.size()), -bytes);
          if (lists && source > 0) lists->RemoveMessages(source, {copied.begin(), copied.end()});
        }
      },
      [&](quint32 uid) {
        finished.Failed.insert(uid);
        Log::Dev.Warn(QStringLiteral("Unable to copy message: ") + QString::number(uid));
        if (requests) requests->AddRequestError(w.RequestId, QStringLiteral("ERROR copying message UID=") + QString::number(uid));
      });
  // A list held for the destination lacks what was copied into it: it is forgotten, so
  // that its next load, or an expunge of it, asks the server; on screen it is cleared.
  if (lists && destination > 0 && !finished.Copied.empty()) {
    lists->SetList({}, destination);
    if (destination == w.DisplayedMailbox()) w.ClearMessageList();
  }
  if (sent.Stopped()) return sent;

  // The source messages of every copy made get the deleted mark.
  std::vector<quint32> copied(finished.Copied.begin(), finished.Copied.end());
  std::sort(copied.begin(), copied.end());
  if (markSource) {
    sent = UidBatches::SendBySets(
        w, Without(Without(copied, finished.Marked), finished.Expunged),
        [](const QByteArray& set) { return TImapCommand("UID STORE " + set + " +FLAGS.SILENT (\\Deleted)"); },
        [&](const std::vector<quint32>& marked) {
          finished.Marked.insert(marked.begin(), marked.end());
          if (source > 0) SetRecordsFlag(w, source, marked, &TMessageInfo::Deleted, true);
        },
        [](quint32 uid) { Log::Dev.Warn(QStringLiteral("Unable to mark message deleted: ") + QString::number(uid)); });
    if (sent.Stopped()) return sent;
  }

  TOutcome outcome = TOutcome::Success();
  if (way == TMoveWay::UidExpunge) {
    // Only the moved messages go; others marked deleted before stay.
    std::vector<quint32> moved(finished.Marked.begin(), finished.Marked.end());
    std::sort(moved.begin(), moved.end());
    moved = Without(moved, finished.Expunged);
    QString refusal;
    sent = UidBatches::SendBySets(
        w, moved, [](const QByteArray& set) { return TImapCommand("UID EXPUNGE " + set); },
        [&](const std::vector<quint32>& gone) {
          qint64 bytes = 0;
          for (quint32 uid : gone) bytes += sizeOf(uid);
          if (tree && source > 0) tree->AddToNode(source, -qint64(gone.size()), -bytes);
          if (lists && source > 0) lists->RemoveMessages(source, {gone.begin(), gone.end()});
          finished.Expunged.insert(gone.begin(), gone.end());  // a repeat does not count them again
        },
        [&](quint32) {
          if (refusal.isEmpty()) refusal = w.GetResultMessage();
        });
    if (sent.Stopped()) return sent;
    if (!refusal.isEmpty()) outcome = TOutcome::Refused(refusal, QStringLiteral("Expunge failure"));
  }
  if (way == TMoveWay::WholeExpunge) {
    // The server cannot expunge single messages: the whole mailbox is expunged, and
    // that refreshes the tree and the list.
    const TOutcome expunged = Expunge(w);
    if (expunged.Kind != TOutcome::Done) return expunged;
  } else {
    w.RefreshTreeView();
    // Rows that left the source's list are shown gone; flags changed in place only need a redraw.
    if (way != TMoveWay::None && source > 0 && w.DisplayedMailbox() == source)
      w.ShowMessageListOf(source);
    else
      w.RedrawMessageList();
    w.ShowQuotaStatus();
  }
  if (outcome.Kind != TOutcome::Done) return outcome;
  if (!finished.Failed.empty()) return TOutcome::PartlyFailed(QStringLiteral("Some messages could not be copied!"));
  return TOutcome::Success();
}

}  // namespace Operations
