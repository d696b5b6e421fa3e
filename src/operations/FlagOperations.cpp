// The flag operations: a flag set on or removed from chosen messages or from every
// message of a mailbox, the expunge with the mailbox's new count and size, and the
// emptying of a mailbox.

#include "imap/ImapCodec.h"
#include "imap/imapsend.h"
#include "logging/AppLogging.h"
#include "mailboxes/MailboxTree.h"
#include "operations/IMAPWorker.h"
#include "operations/Operations.h"
#include "operations/UidBatches.h"
#include "requests/OperationCodes.h"

namespace {

const QString kExpungeFailure = QStringLiteral("Expunge failure");
const QString kCannotSelect = QStringLiteral("Expunge failure. Can't select folder.");

// The flag an operation changes, and whether it adds it.
struct TFlagChange {
  QByteArray Flag;
  bool Add = true;
  bool TMessageInfo::*Field = nullptr;
};

TFlagChange FlagChangeOf(int operation) {
  switch (operation) {
    case iopSetDeleted: return {"\\Deleted", true, &TMessageInfo::Deleted};
    case iopClearDeleted: return {"\\Deleted", false, &TMessageInfo::Deleted};
    case iopSetSeen: return {"\\Seen", true, &TMessageInfo::Seen};
    case iopClearSeen: return {"\\Seen", false, &TMessageInfo::Seen};
    case iopSetFlagged: return {"\\Flagged", true, &TMessageInfo::Flagged};
    case iopClearFlagged: return {"\\Flagged", false, &TMessageInfo::Flagged};
    case iopSetAnswered: return {"\\Answered", true, &TMessageInfo::Answered};
    case iopClearAnswered: return {"\\Answered", false, &TMessageInfo::Answered};
    default: return {"\\Deleted", true, &TMessageInfo::Deleted};  // delete and expunge
  }
}

// Sets or clears the field in the records of `uids` in the list of `mailbox`.
// Selects the worker's mailbox and changes one flag of its UIDs.
TOutcome SetFlagOnSelectedMsgs(TIMAPWorker& w, const TFlagChange& change) {
  if (!w.Channel().SelectMailbox(w.MailboxName)) return w.CommandFailed();
  const int mailbox = w.ResolveMailbox(w.MailboxIndex, w.MailboxName);
  const QByteArray store = QByteArray(change.Add ? " +FLAGS.SILENT (" : " -FLAGS.SILENT (") + change.Flag + ')';
  const TOutcome sent = UidBatches::SendBySets(
      w, UidBatches::Sorted(w.UIDs), [&](const QByteArray& set) { return TImapCommand("UID STORE " + set + store); },
      [&](const std::vector<quint32>& stored) { Operations::SetRecordsFlag(w, mailbox, stored, change.Field, change.Add); },
      [](quint32 uid) {
        Log::Dev.Warn(QStringLiteral("Unable to change the flags of message: ") + QString::number(uid));
      });
  w.RedrawMessageList();
  return sent;
}

// The mailbox's new count and size after an expunge: from the list held, with the
// records marked deleted dropped, or from the list read again.
TOutcome NewContentAfterExpunge(TIMAPWorker& w, int mailbox, quint32& count, qint64& size) {
  TMessageLists* lists = w.Context().Lists;
  count = 0;
  size = 0;
  if (!lists || mailbox < 0) return TOutcome::Success();
  // A list with records or read whole from the server is what the mailbox held; an
  // empty one without a stamp may never have been read.
  const bool held = lists->HasFullList() && (lists->Count(mailbox) > 0 || lists->ListStamp(mailbox).UidValidity != 0);
  if (held) {
    Log::Dev.Info(QStringLiteral("Calculating new size and msg count based on simulated expunge"));
    size = lists->DropDeleted(mailbox);
    count = quint32(lists->Count(mailbox));
    return TOutcome::Success();
  }
  Log::Dev.Info(QStringLiteral("Calculating new size and msg count based real mailbox fetch"));
  lists->ReleaseView();
  const int requested = w.MailboxIndex;
  w.MailboxIndex = mailbox;
  const TOutcome read = Operations::GetMessages(w);
  w.MailboxIndex = requested;
  if (read.Kind == TOutcome::ConnectionLost || read.Kind == TOutcome::Cancelled) return read;
  if (read.Kind == TOutcome::Done) {
    count = quint32(lists->Count(mailbox));
    size = lists->TotalSize(mailbox);
    return TOutcome::Success();
  }
  const QString why = read.Kind == TOutcome::MailboxRefused ? QStringLiteral("Could not select mailbox")
                                                            : QStringLiteral("Cannot fetch messages");
  return TOutcome::PartlyFailed(QStringLiteral("Mailbox expunged, but cannot determine new mailbox size (Error was: ") +
                                why +
                                QStringLiteral("). Please recheck size of the full account to obtain accurate data."));
}

}  // namespace

namespace Operations {

void SetRecordsFlag(TIMAPWorker& w, int mailbox, const std::vector<quint32>& uids, bool TMessageInfo::*field,
                    bool value) {
  TMessageLists* lists = w.Context().Lists;
  if (!lists || mailbox < 0) return;
  const auto guard = lists->Lock();
  for (quint32 uid : uids) {
    TMessageInfo record;
    if (lists->FindByUID(mailbox, uid, &record) < 0) continue;
    record.*field = value;
    lists->SetMessage(mailbox, record);
  }
}

TOutcome SetFlag(TIMAPWorker& w) { return SetFlagOnSelectedMsgs(w, FlagChangeOf(w.Operation)); }

TOutcome Expunge(TIMAPWorker& w) {
  Log::Dev.Info(QStringLiteral("Expunging folder: ") + ImapCodec::MailboxNameForDisplay(w.MailboxName));
  TIMAPSend& channel = w.Channel();
  if (!channel.SelectMailbox(w.MailboxName)) {
    TOutcome failed = w.CommandFailed();
    failed.Context = kCannotSelect;
    return failed;
  }
  if (channel.SendCommand("EXPUNGE") != "OK") {
    // Nothing is known to be gone: the sizes stay as they are.
    TOutcome failed = w.CommandFailed();
    failed.Context = kExpungeFailure;
    return failed;
  }
  const int mailbox = w.ResolveMailbox(w.MailboxIndex, w.MailboxName);
  quint32 count = 0;
  qint64 size = 0;
  const TOutcome content = NewContentAfterExpunge(w, mailbox, count, size);
  if (content.Stopped()) return content;
  if (TMailboxTree* tree = w.Context().Tree; tree && mailbox > 0) tree->SetNodeContent(mailbox, count, size);
  w.RefreshTreeView();
  if (mailbox > 0 && w.DisplayedMailbox() == mailbox) w.ShowMessageListOf(mailbox);
  w.ShowQuotaStatus();
  return content;
}

TOutcome MarkAllDeleted(TIMAPWorker& w) {
  TIMAPSend& channel = w.Channel();
  if (!channel.SelectMailbox(w.MailboxName)) return w.CommandFailed();
  const bool add = w.Operation == iopMarkAllDeleted;
  // "1:*" names no message in an empty mailbox, and some servers reject it there.
  if (channel.SelectedCount > 0 &&
      channel.SendCommand(add ? "STORE 1:* +FLAGS.SILENT (\\Deleted)" : "STORE 1:* -FLAGS.SILENT (\\Deleted)") != "OK")
    return w.CommandFailed();
  const int mailbox = w.ResolveMailbox(w.MailboxIndex, w.MailboxName);
  if (TMessageLists* lists = w.Context().Lists; lists && mailbox > 0) {
    const auto guard = lists->Lock();
    for (TMessageInfo& record : lists->Snapshot(mailbox)) {
      record.Deleted = add;
      lists->SetMessage(mailbox, record);
    }
  }
  w.RedrawMessageList();
  return TOutcome::Success();
}

TOutcome DeleteAndExpunge(TIMAPWorker& w) {
  const TOutcome flagged = SetFlagOnSelectedMsgs(w, FlagChangeOf(iopDeleteAndExpunge));
  if (flagged.Stopped()) return flagged;
  return Expunge(w);
}

TOutcome EmptyMailbox(TIMAPWorker& w) {
  TIMAPSend& channel = w.Channel();
  if (!channel.SelectMailbox(w.MailboxName)) return w.CommandFailed();
  if (channel.SelectedCount > 0 && channel.SendCommand("STORE 1:* +FLAGS.SILENT (\\Deleted)") != "OK")
    return w.CommandFailed();
  if (channel.SendCommand("EXPUNGE") != "OK") {
    TOutcome failed = w.CommandFailed();
    failed.Context = kExpungeFailure;
    return failed;
  }
  const int mailbox = w.ResolveMailbox(w.MailboxIndex, w.MailboxName);
  if (TMailboxTree* tree = w.Context().Tree; tree && mailbox > 0) tree->SetNodeContent(mailbox, 0, 0);
  w.RefreshTreeView();
  if (TMessageLists* lists = w.Context().Lists; lists && mailbox > 0) lists->ClearList(mailbox);
  if (mailbox > 0 && w.DisplayedMailbox() == mailbox) w.ClearMessageList();
  w.ShowQuotaStatus();
  return TOutcome::Success();
}

}  // namespace Operations
