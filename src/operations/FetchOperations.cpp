// Reading messages without changing the mailbox: one message's header, text, body part
// or whole source for the viewer, one body structure, and the headers of chosen
// messages appended to a text file.

#include "archive/MboxFile.h"
#include "imap/ImapCodec.h"
#include "imap/ImapResponses.h"
#include "imap/imapsend.h"
#include "logging/AppLogging.h"
#include "operations/BodiesFetch.h"
#include "operations/IMAPWorker.h"
#include "operations/Operations.h"
#include "requests/RequestManager.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace Operations {

namespace {

// A part number as a body structure names one ("2", "1.3", "2.MIME"): digits and dots
// only, so that nothing else can reach the command.
bool IsBodyPartId(const QByteArray& id) {
  static const QRegularExpression pattern(QStringLiteral("^[1-9][0-9]{0,5}(\\.[1-9][0-9]{0,5})*(\\.(MIME|HEADER|TEXT))?$"));
  return pattern.match(QString::fromLatin1(id)).hasMatch();
}

}  // namespace

TOutcome PerformFetch(TIMAPWorker& w) {
  TIMAPSend& channel = w.Channel();
  if (!channel.SelectMailbox(w.MailboxName)) return w.CommandFailed();
  QByteArray section;
  bool limited = false;
  switch (w.Operation) {
    case iopFetchHeader: section = "HEADER"; break;
    case iopFetchText:
      section = "TEXT";
      limited = w.FetchLimit >= 0;
      break;
    case iopFetchBodyPart:
      Log::Dev.Trace(QStringLiteral("PerformFetch - iopFetchBodyPart. BodyPart: ") + QString::fromLatin1(w.BodyPartID));
      if (!IsBodyPartId(w.BodyPartID))
        return TOutcome::Refused(QStringLiteral("\"%1\" names no body part").arg(QString::fromLatin1(w.BodyPartID)));
      section = w.BodyPartID;
      break;
    default: limited = w.FetchLimit >= 0; break;  // iopFetchMessage: the whole source
  }
  // Reading a message marks it seen, as a mail reader does.
  QByteArray command = "UID FETCH " + QByteArray::number(w.MessageUID) + " BODY[" + section + "]";
  if (limited) command += "<0." + QByteArray::number(w.FetchLimit) + ">";
  if (w.Terminated()) {
    w.Aborted();
    return TOutcome::Aborted();
  }
  const QByteArray item = "BODY[" + section + "]";
  QByteArray fetched;
  bool found = false;
  const TIMAPSend::TResponseSink sink = [&](QByteArray& response, QList<QByteArray>& literals) {
    const auto fetch = ImapResponses::ParseFetchResponse(response);
    if (!fetch) return;
    const ImapCodec::TImapValue* uid = fetch->Item("UID");
    if (!uid || uid->Text.toUInt() != w.MessageUID) return;  // an update of another message
    // The body item comes back named as asked, with the origin of a partial fetch ("<0>").
    for (std::size_t i = 0; i + 1 < fetch->Items.size(); i += 2) {
      if (!fetch->Items[i].Text.toUpper().startsWith(item)) continue;
      const ImapCodec::TImapValue& value = fetch->Items[i + 1];
      if (value.FromLiteral && literals.size() == 1)
        fetched = std::move(literals.front());
      else if (value.IsString())
        fetched = value.Text;
      found = true;
    }
  };
  // UID FETCH names the UID in every answer, also where BODY[...] alone was asked.
  const QByteArray status = channel.SendCommandStreaming(TImapCommand(command), sink);
  if (status != "OK") {
    Log::Dev.Warn(QStringLiteral("Server could not execute the command"));
    return w.CommandFailed();
  }
  if (!found) return TOutcome::Refused(QStringLiteral("The server has no message with UID %1").arg(w.MessageUID));
  if (TRequestManager* requests = w.Context().Requests) requests->SetRequestFetched(w.RequestId, fetched);
  return TOutcome::Success();
}

TOutcome FetchBodyStructure(TIMAPWorker& w) {
  w.UIDs = {w.MessageUID};
  const TOutcome fetched = FetchBodyStructures(w);
  if (fetched.Stopped()) return fetched;
  // The message the list showed may have gone since: that is no structure to show.
  TRequestManager* requests = w.Context().Requests;
  if (requests && requests->DataOf(w.RequestId).Lines.isEmpty())
    return TOutcome::Refused(QStringLiteral("The server has no message with UID %1").arg(w.MessageUID));
  return fetched;
}

TOutcome SaveHeaders(TIMAPWorker& w) {
  Log::Dev.Trace(QStringLiteral("Saving message headers"));
  TIMAPSend& channel = w.Channel();
  if (!channel.ExamineMailbox(w.MailboxName)) return w.CommandFailed();
  TIMAPWorker::TWorkDone& done = w.WorkDone;
  if (w.Attempt < 2) {
    done.FileExisted = QFileInfo::exists(w.FilePath);
    if (done.FileExisted)
      Log::Dev.Debug(QStringLiteral("File already exists (will append): ") + w.FilePath);
    else
      Log::Dev.Debug(QStringLiteral("Created file: ") + w.FilePath);
  }
  // Written as an mbox file is: appended, and cut back to what it held when a write
  // fails; a new file appears only once it is whole.
  TMboxFile file;
  QString why;
  if (!file.Open(w.FilePath, false, &why)) return TOutcome::Refused(QStringLiteral("Cannot open ") + why);
  const QByteArray mailbox = ImapCodec::MailboxNameForDisplay(w.MailboxName).toUtf8();
  // In the mailbox's own order, a UID set at a time.
  std::vector<quint32> uids(w.UIDs.begin(), w.UIDs.end());
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  QString failure;
  const TOutcome fetched = BodiesFetch::Fetch(
      w, uids, "HEADER",
      [&](quint32 uid, QByteArray header) {
        Log::Dev.Debug(QStringLiteral("Creating fetch header command for msg: ") + QString::number(uid));
        const QByteArray block = "\r\n=-=-= Mailbox: " + mailbox + " =-=-= Message UID: " + QByteArray::number(uid) +
                                 " =-=-=\r\n\r\n" + header;
        BodiesFetch::TBodyResult result;
        QString whyNot;
        if (!file.Write(block, &whyNot)) result.Failure = QStringLiteral("Cannot write to ") + whyNot;
        return result;
      },
      failure);
  if (!failure.isEmpty()) {
    file.Rollback();
    return TOutcome::Refused(failure);
  }
  // What came before a lost connection is kept: the repeat adds only the rest.
  if (!file.Commit(&why)) return TOutcome::Refused(QStringLiteral("Cannot write to ") + why);
  if (fetched.Stopped()) return fetched;
  const QString text =
      QStringLiteral("Message headers %1 to %2").arg(done.FileExisted ? QStringLiteral("appended") : QStringLiteral("saved"), w.FilePath);
  if (!done.Failed.empty())
    return TOutcome::PartlyFailed(text + QStringLiteral("; the server did not give the header of %1 messages").arg(done.Failed.size()));
  if (TRequestManager* requests = w.Context().Requests) requests->SetRequestMessage(w.RequestId, text, svInformation);
  return TOutcome::Success();
}

}  // namespace Operations
