// What the server says of itself: the storage quota read on request (shown as the size
// check shows it), and the report of its capabilities, namespaces and folders.

#include "mailboxes/CheckerThread.h"
#include "operations/IMAPWorker.h"
#include "operations/Operations.h"
#include "imap/imapsend.h"
#include "requests/RequestManager.h"

namespace Operations {

TOutcome ReadQuota(TIMAPWorker& w) {
  TQuotaInfo quota;
  const TQuotaResult result = w.GetQuota(quota.Used, quota.Limit);
  w.ShowStatus({}, 1);
  TRequestManager* requests = w.Context().Requests;
  switch (result) {
    case qrKnown: quota.Kind = TQuotaInfo::Known; break;
    case qrNotSupported: quota.Kind = TQuotaInfo::NotSupported; break;
    case qrNoStorageLimit: quota.Kind = TQuotaInfo::NoStorageLimit; break;
    case qrFailed:
      if (w.ConnectionLost()) return w.LostOrAborted();
      quota.Kind = TQuotaInfo::Failed;
      break;
  }
  w.ShowQuota(quota);
  if (requests) requests->SetRequestQuota(w.RequestId, quota.Kind, quota.Used, quota.Limit);
  // Nothing to draw a bar of: the text is the answer.
  if ((quota.Kind == TQuotaInfo::NotSupported || quota.Kind == TQuotaInfo::NoStorageLimit) && requests)
    requests->SetRequestMessage(w.RequestId, QuotaText(quota), svInformation);
  if (quota.Kind == TQuotaInfo::Failed)
    return TOutcome::Refused(QStringLiteral("Couldn't retrieve storage quota: ") + w.GetResultMessage());
  return TOutcome::Success();
}

TOutcome ServerInfo(TIMAPWorker& w) {
  TIMAPSend& channel = w.Channel();
  QList<QByteArray> lines;
  // Every reply line of a command, its tagged line last.
  const auto reply = [&](const TImapCommand& command) {
    channel.SendCommand(command);
    if (w.ConnectionLost()) return false;
    lines += channel.WireResponses();
    if (!channel.TaggedLine.isEmpty()) lines << channel.TaggedLine;
    return true;
  };
  lines << "\r\n=== CAPABILITY ===";
  if (!reply(TImapCommand("CAPABILITY"))) return w.LostOrAborted();
  lines << "\r\n=== NAMESPACE ===";
  if (channel.FindCapability("NAMESPACE").isEmpty()) lines << "Server does not support NAMESPACE";
  else if (!reply(TImapCommand("NAMESPACE"))) return w.LostOrAborted();
  lines << "\r\n=== FULL FOLDER LIST ===";
  if (!reply(TImapCommand("LIST \"\" \"*\""))) return w.LostOrAborted();
  if (TRequestManager* requests = w.Context().Requests) requests->SetRequestLinesAndUids(w.RequestId, lines, {});
  return TOutcome::Success();
}

}  // namespace Operations
