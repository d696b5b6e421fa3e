/*
 * Builds the two requests of one cross-account copy: the upload addressed to the destination
 * account and the download to the source. Both carry the same UIDs and copy type and share one new
 * transfer link. Returns nullopt when Create gives no link.
 */
#include "operations/RemoteCopy.h"

#include "requests/OperationCodes.h"
#include "requests/CustomThread.h"

std::optional<TRemoteCopyRequests> MakeRemoteCopy(const TRemoteCopyOrder& order, QString* error) {
  std::shared_ptr<TTransferLink> link = TTransferLink::Create(error);
  if (!link) return std::nullopt;
  // RemoteCopyDownload checks for 1: after the upload ends, it marks deleted the UIDs that
  // arrived.
  const int copyType = order.MarkDeleted ? 1 : 0;

  auto upload = std::make_unique<TRequest>(rkCopyUpload, ttIMAPWorker, order.Invoker, order.Destination);
  upload->Operation = iopRemoteCopyUpload;
  upload->Data.UIDs = order.Uids;
  upload->Data.MailboxIndex = order.SourceMailbox;
  upload->Data.DestMailboxIndex = order.DestinationMailbox;
  upload->Data.DestMailboxFullName = order.DestinationFullName;
  upload->Data.CopyType = copyType;
  upload->Data.SourceAccountName = order.Source.Name;
  upload->Data.Transfer = link;

  auto download = std::make_unique<TRequest>(rkCopyDownload, ttIMAPWorker, order.Invoker, order.Source);
  download->Operation = iopRemoteCopyDownload;
  download->Data.UIDs = order.Uids;
  download->Data.MailboxIndex = order.SourceMailbox;
  download->Data.MailboxFullName = order.SourceFullName;
  download->Data.CopyType = copyType;
  download->Data.Transfer = link;
  return TRemoteCopyRequests{std::move(upload), std::move(download)};
}
