// Check Quota: the storage quota of the account read on request, shown as the size
// check shows it.

#include "mailboxes/CheckerThread.h"
#include "operations/IMAPWorker.h"
#include "operations/Operations.h"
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
    case qrFailed:
      if (w.ConnectionLost()) return w.LostOrAborted();
      quota.Kind = TQuotaInfo::Failed;
      break;
  }
  w.ShowStatus(QuotaText(quota), 0);
  if (requests) requests->SetRequestQuota(w.RequestId, quota.Kind, quota.Used, quota.Limit);
  if (quota.Kind == TQuotaInfo::NotSupported && requests)
    requests->SetRequestMessage(w.RequestId, QuotaText(quota), svInformation);
  if (quota.Kind == TQuotaInfo::Failed)
    return TOutcome::Refused(QStringLiteral("Couldn't retrieve storage quota: ") + w.GetResultMessage());
  return TOutcome::Success();
}

}  // namespace Operations
