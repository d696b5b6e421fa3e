// Copying messages to a mailbox of another account: two requests on two connections.
// The download (source account) fetches the messages a UID set at a time, streams each
// body into its own file in the link's private folder and queues it; the upload
// (destination account) appends each file with the original's flags and internal date,
// deletes it, and records which source UIDs arrived. In copy-and-mark mode the download
// waits for the upload and then marks deleted exactly those UIDs, on its own account
// and mailbox. Each side keeps what it finished in the worker's WorkDone, so that the
// repeat after a lost connection fetches, queues and marks nothing twice.

#include "imap/ImapResponses.h"
#include "imap/imapsend.h"
#include "logging/AppLogging.h"
#include "operations/AppendArguments.h"
#include "mailboxes/MailboxTree.h"
#include "operations/IMAPWorker.h"
#include "operations/Operations.h"
#include "operations/UidBatches.h"
#include "requests/RequestManager.h"
#include "requests/TransferLink.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>

namespace {

// A FETCH of message bodies asks for at most this many at once, so that progress and a
// cancel are never far away.
constexpr std::size_t kFetchSetSize = 1000;
// How long the upload waits for a file before it looks at a cancel again, ms.
constexpr int kQueueWaitMs = 250;

// One message of a download: written to a new file of its own (0600) in the folder.
// Empty when it was written; else why not.
QString WriteTransferFile(const QString& path, const QByteArray& data) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
    return file.errorString();
  if (file.write(data) != data.size() || !file.flush()) {
    const QString why = file.errorString();
    file.close();
    file.remove();
    return why;
  }
  file.close();
  return {};
}

// What a download learnt from one command's FETCH responses.
struct TFetchRound {
  std::vector<quint32> Queued;  // written and handed to the upload
  QString WriteError;           // a file could not be written (a full disk): the download stops
  bool UploadGone = false;      // the upload is over: nobody takes more
};

// Sends one FETCH of message bodies; each body that arrives is written to its file and
// queued as soon as its response is whole, so at most one body is held at a time.
QByteArray FetchToFiles(TIMAPWorker& w, const QByteArray& set, const std::unordered_set<quint32>& wanted,
                        TFetchRound& round) {
  TTransferLink& link = *w.Transfer;
  const TIMAPSend::TResponseSink sink = [&](QByteArray& response, QList<QByteArray>& literals) {
    if (!round.WriteError.isEmpty() || round.UploadGone) return;
    const auto fetch = ImapResponses::ParseFetchResponse(response);
    if (!fetch) return;
    const ImapCodec::TImapValue* uidValue = fetch->Item("UID");
    const ImapCodec::TImapValue* body = fetch->Item("BODY[]");
    bool isNumber = false;
    const quint32 uid = uidValue && uidValue->IsAtom() ? uidValue->Text.toUInt(&isNumber) : 0;
    if (!isNumber || !wanted.count(uid) || w.WorkDone.Copied.count(uid)) return;
    // A body of NIL, or none, is a message the server no longer has: nothing to hand over.
    if (!body || !body->IsString() || !body->FromLiteral || literals.size() != 1) {
      Log::Dev.Warn(QStringLiteral("Server sent no message for UID ") + QString::number(uid));
      return;
    }
    const QString folder = link.FolderPath();
    if (folder.isEmpty()) {
      round.UploadGone = true;
      return;
    }
    const QString name =
        QStringLiteral("UID%1_%2").arg(uid).arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")));
    const QString why = WriteTransferFile(folder + u'/' + name, literals.front());
    literals.clear();
    if (!why.isEmpty()) {
      round.WriteError = QStringLiteral("Cannot write the transfer file %1: %2").arg(name, why);
      return;
    }
    if (!link.QueueTransferItem(TTransferItem{name, AppendArguments::Flags(fetch->Item("FLAGS")),
                                                 AppendArguments::Date(fetch->Item("INTERNALDATE"))})) {
      QFile::remove(folder + u'/' + name);
      round.UploadGone = true;
      return;
    }
    w.WorkDone.Copied.insert(uid);
    round.Queued.push_back(uid);
  };
  return w.Channel().SendCommandStreaming(TImapCommand("UID FETCH " + set + " (UID FLAGS INTERNALDATE BODY.PEEK[])"), sink);
}

// Marks deleted, in the download's own mailbox, the source messages the upload appended.
TOutcome MarkAppended(TIMAPWorker& w, const std::vector<quint32>& appended) {
  std::vector<quint32> uids;
  for (quint32 uid : appended)
    if (!w.WorkDone.Marked.count(uid)) uids.push_back(uid);
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  const int source = w.ResolveMailbox(w.MailboxIndex, w.MailboxName);
  const TOutcome sent = UidBatches::SendBySets(
      w, uids, [](const QByteArray& set) { return TImapCommand("UID STORE " + set + " +FLAGS.SILENT (\\Deleted)"); },
      [&](const std::vector<quint32>& marked) {
        w.WorkDone.Marked.insert(marked.begin(), marked.end());
        if (source > 0) Operations::SetRecordsFlag(w, source, marked, &TMessageInfo::Deleted, true);
      },
      [](quint32 uid) { Log::Dev.Warn(QStringLiteral("Unable to mark message deleted: ") + QString::number(uid)); });
  w.RedrawMessageList();
  return sent;
}

QString UidText(const std::optional<quint32>& uid) {
  return uid ? QString::number(*uid) : QStringLiteral("Unknown UID");
}

}  // namespace

namespace Operations {

TOutcome RemoteCopyDownload(TIMAPWorker& w) {
  Log::Dev.Trace(QStringLiteral("Downloading emls for remote copy"));
  if (!w.Transfer) return TOutcome::Refused(QStringLiteral("the copy has no transfer folder"));
  TTransferLink& link = *w.Transfer;
  TIMAPSend& channel = w.Channel();
  if (!channel.SelectMailbox(w.MailboxName)) return w.CommandFailed();

  const std::vector<quint32> all = UidBatches::Sorted(w.UIDs);
  std::vector<quint32> uids;
  for (quint32 uid : all)
    if (!w.WorkDone.Copied.count(uid) && !w.WorkDone.Failed.count(uid)) uids.push_back(uid);
  w.ProgressBar(true);
  const auto progress = [&] {
    if (!all.empty()) w.Progress(100.0 * double(w.WorkDone.Copied.size() + w.WorkDone.Failed.size()) / double(all.size()));
  };
  progress();

  for (std::size_t first = 0, end = 0; first < uids.size(); first = end) {
    if (w.Terminated()) {
      w.Aborted();
      return TOutcome::Aborted();
    }
    end = std::min(UidBatches::SetEnd(uids, first), first + kFetchSetSize);
    const std::vector<quint32> set(uids.begin() + qsizetype(first), uids.begin() + qsizetype(end));
    const std::unordered_set<quint32> wanted(set.begin(), set.end());
    TFetchRound round;
    QByteArray status = FetchToFiles(w, ImapResponses::UidSet(set, 0, set.size()), wanted, round);
    if (status != "OK" && w.ConnectionLost()) return w.LostOrAborted();
    // Refused as a whole: each message that did not come is asked for on its own, so
    // that one the server cannot give costs only itself.
    if (status != "OK")
      for (quint32 uid : set) {
        if (w.WorkDone.Copied.count(uid) || !round.WriteError.isEmpty() || round.UploadGone) continue;
        status = FetchToFiles(w, QByteArray::number(uid), wanted, round);
        if (status != "OK" && w.ConnectionLost()) return w.LostOrAborted();
      }
    if (!round.WriteError.isEmpty()) return TOutcome::Refused(round.WriteError);
    if (round.UploadGone) {
      Log::Dev.Info(QStringLiteral("The upload of the copy is over; the download stops"));
      return TOutcome::Aborted();
    }
    // Whatever did not come, answered OK or not, is left for the upload to report.
    for (quint32 uid : set)
      if (!w.WorkDone.Copied.count(uid)) {
        Log::Dev.Warn(QStringLiteral("Server could not execute the command"));
        w.WorkDone.Failed.insert(uid);
      }
    progress();
  }
  w.Progress(100);
  link.DownloadOver();
  if (w.CopyType != 1) return TOutcome::Success();

  // Copy and mark deleted: only what arrived at the destination is marked.
  while (!link.WaitUploadOver(kQueueWaitMs))
    if (w.Terminated()) {
      w.Aborted();
      return TOutcome::Aborted();
    }
  const std::vector<quint32> appended = link.Appended();
  Log::Dev.Trace(QStringLiteral("Number of messages that failed uploading: ") +
                 QString::number(qsizetype(all.size()) - qsizetype(appended.size())));
  return MarkAppended(w, appended);
}

TOutcome RemoteCopyUpload(TIMAPWorker& w) {
  if (!w.Transfer) return TOutcome::Refused(QStringLiteral("the copy has no transfer folder"));
  TTransferLink& link = *w.Transfer;
  TIMAPSend& channel = w.Channel();
  TRequestManager* requests = w.Context().Requests;
  TIMAPWorker::TWorkDone& done = w.WorkDone;
  const std::vector<quint32> all = UidBatches::Sorted(w.UIDs);
  const qsizetype total = qsizetype(all.size());
  const QString destination = ImapCodec::MailboxNameForDisplay(w.DestMailboxName);
  const auto addError = [&](const QString& text) {
    if (requests) requests->AddRequestError(w.RequestId, text);
  };
  w.ProgressBar(true);

  while (true) {
    if (w.Terminated()) {
      w.Aborted();
      return TOutcome::Aborted();
    }
    TTransferItem item;
    const TTransferLink::TTake take = link.TakeTransferItem(item, kQueueWaitMs);
    if (take == TTransferLink::TTake::Empty) continue;
    if (take == TTransferLink::TTake::Finished) break;
    const std::optional<quint32> uid = TransferFileUid(item.FileName);
    if (uid) done.Taken.insert(*uid);
    const QString path = link.FolderPath() + u'/' + item.FileName;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      if (uid) done.Failed.insert(*uid);
      addError(QStringLiteral("ERROR uploading message with original UID= %1. Unable to open file %2")
                   .arg(UidText(uid), item.FileName));
    } else {
      const QByteArray data = file.readAll();
      file.close();
      TImapCommand append = TImapCommand("APPEND").Arg(w.DestMailboxName);
      if (!item.Flags.isEmpty()) append.Raw(" " + item.Flags);
      if (!item.InternalDate.isEmpty()) append.Arg(item.InternalDate);
      append.Raw(" ").Literal(data);
      const QByteArray status = channel.SendCommand(append);
      if (status == "OK") {
        if (requests)
          requests->AddRequestLogLine(w.RequestId,
                                      QStringLiteral("Successfully uploaded message with original UID= ") + UidText(uid));
        if (uid) {
          done.Copied.insert(*uid);
          link.AddAppended(*uid);
        }
        done.AppendedBytes += data.size();
      } else if (w.ConnectionLost()) {
        // Whether the server kept it cannot be known: it is not sent again (no copy
        // twice), and is reported; the source keeps it unmarked.
        if (uid) done.Failed.insert(*uid);
        addError(QStringLiteral("ERROR uploading message with original UID= %1. The connection was lost during "
                                "its upload; it may or may not have arrived")
                     .arg(UidText(uid)));
        QFile::remove(path);
        return w.LostOrAborted();
      } else {
        if (uid) done.Failed.insert(*uid);
        addError(QStringLiteral("ERROR uploading message with original UID= %1. Server response: \"%2\"")
                     .arg(UidText(uid), w.GetResultMessage()));
      }
    }
    if (!QFile::remove(path)) addError(QStringLiteral("ERROR deleting temporary file ") + item.FileName);
    if (total > 0) w.Progress(100.0 * double(done.Taken.size()) / double(total));
  }
  w.ProgressBar(false);

  // The destination's node and list follow, when the tree shows its account.
  const qsizetype uploaded = qsizetype(done.Copied.size());
  Operations::MessagesAppended(w, w.DestMailboxIndex, w.DestMailboxName, uploaded, done.AppendedBytes);

  if (uploaded == total) {
    if (requests)
      requests->SetRequestMessage(
          w.RequestId, QStringLiteral("All messages (%1) successfully copied to %2 @ %3").arg(total).arg(destination, w.Account.Name),
          svInformation);
    return TOutcome::Success();
  }
  std::vector<quint32> notRetrieved;
  for (quint32 uid : all)
    if (!done.Taken.count(uid)) notRetrieved.push_back(uid);
  if (!notRetrieved.empty()) {
    addError(QStringLiteral("===> Could not retrieve messages with following UIDs from the origin mailbox:"));
    for (quint32 uid : notRetrieved) addError(QStringLiteral("     UID = ") + QString::number(uid));
  }
  return TOutcome::PartlyFailed(QStringLiteral("%1 out of %2 messages were copied to %3 @ %4. There were some errors. "
                                               "Click \"Details\" for a list of errors")
                                    .arg(uploaded)
                                    .arg(total)
                                    .arg(destination, w.Account.Name));
}

}  // namespace Operations
