/*
 * Runs one IMAP request on a worker thread. TakeInputs copies the request's account and data into
 * the worker's fields. Execute calls RunOperation, which looks up the operation's function and
 * hands its TOutcome to Conclude; when Conclude sets RetryNeeded for a lost connection, Execute
 * runs the operation once more after a relogin. The remaining methods serve the operation
 * functions: they read the status and text of the tagged line, turn a failed command into an
 * outcome, pass status, progress and view updates to the display through HandOff, read the quota,
 * and check that tree indexes still name the mailbox being worked on.
 */
#include "operations/IMAPWorker.h"

#include "imap/IMAPConnection.h"
#include "imap/ImapCodec.h"
#include "logging/AppLogging.h"
#include "mailboxes/CheckerThread.h"
#include "mailboxes/MailboxTree.h"
#include "operations/MessageLists.h"
#include "requests/RequestManager.h"
#include "util/Display.h"
#include "util/HandOff.h"

#include <cmath>

namespace {

// How long, in milliseconds, Execute waits for the relogin before the second attempt; when it runs
// out, the operation runs again all the same.
constexpr int kReloginWaitMs = 60000;

// The words of a tagged line: "S12 NO [TRYCREATE] No such mailbox".
QByteArray WordAfter(const QByteArray& line, int skip) {
  QByteArray rest = line.trimmed();
  // Drops `skip` words. For "S12 NO [TRYCREATE] No such mailbox", skip 1 gives "NO [TRYCREATE] No
  // such mailbox" and skip 2 gives "[TRYCREATE] No such mailbox".
  for (int i = 0; i < skip; ++i) {
    const qsizetype blank = rest.indexOf(' ');
    // If the words run out at the last skip, the result is empty: "S12 BAD" with skip 2 gives
    // nothing. If they run out earlier, the remaining word is returned: "S12 BAD" with skip 3
    // gives "BAD".
    if (blank < 0) return i == skip - 1 ? QByteArray() : rest;
    rest = rest.mid(blank + 1).trimmed();
  }
  return rest;
}

}  // namespace

// Only settings that a worker reads are copied; the tree, list, request and display pointers stay
// as a default TWorkerContext holds them.
TWorkerContext WorkerContextFrom(const TAppSettings& settings) {
  TWorkerContext context;
  context.CachingEnabled = settings.MiscSettings.EnableCaching;
  context.MessageDisplay = settings.MessageDisplay;
  context.SpamRules = SpamRulesOf(settings.SpamHandles);
  context.AddDeletedNames = settings.IMAPOpSettings.MsgDelAddFilenamesToBody;
  context.BackupFilenameFormat = settings.MiscSettings.BackupFilenameFormat;
  return context;
}

TIMAPWorker::TIMAPWorker(const TWorkerContext& context) : TCustomThread(ttIMAPWorker), mContext(context) {}

void TIMAPWorker::TakeInputs(const TRequest& request) {
  CopyAccount(request.Account, Account);
  Operation = request.Operation;
  const TRequestDataInfo& data = request.Data;
  MailboxIndex = data.MailboxIndex;
  DestMailboxIndex = data.DestMailboxIndex;
  MessageUID = data.MessageUID;
  UIDs = data.UIDs;
  SearchText = data.SearchText;
  SearchKeys = data.SearchKeys;
  SearchAny = data.SearchAny;
  GlobalSearch = data.GlobalSearch;
  ListFound = data.ListFound;
  LargestCount = data.LargestCount;
  MessageFlags = data.MessageFlags;
  BodyPartID = data.BodyPartID;
  FetchLimit = data.FetchLimit;
  FilePath = data.FilePath;
  FileNames = data.FileNames;
  NewDisplayedName = data.NewDisplayedName;
  NewFullName = data.NewFullName;
  NewName = data.NewName;
  Subscriptions = data.Subscriptions;
  Transfer = data.Transfer;
  CopyType = data.CopyType;
  Attachments = data.Attachments;
  DryRun = data.DryRun;
  MessageLines = data.Lines;
  PartsRemoved = data.PartsRemoved;
  Separator = data.Separator;
  Unattended = request.Kind == rkUnattendedBackup;
  RestoreFolders = data.RestoreFolders;
  SameAccount = data.SameAccount;
  SourceAccountName = data.SourceAccountName;
  // A mailbox named by its tree index is opened by the node's full name.
  MailboxName = data.MailboxFullName;
  DestMailboxName = data.DestMailboxFullName;
  // A full name is taken from the tree only when the request gave none, and only for an index
  // inside the tree and above the account node at 0.
  if (mContext.Tree) {
    const int count = mContext.Tree->Count();
    if (MailboxName.isEmpty() && MailboxIndex > 0 && MailboxIndex < count)
      MailboxName = mContext.Tree->Node(MailboxIndex).FullMailboxName;
    if (DestMailboxName.isEmpty() && DestMailboxIndex > 0 && DestMailboxIndex < count)
      DestMailboxName = mContext.Tree->Node(DestMailboxIndex).FullMailboxName;
  }
}

TIMAPSend& TIMAPWorker::Channel() const { return Connection()->Channel(); }

// Any nonzero last error of the channel counts as a lost connection.
bool TIMAPWorker::ConnectionLost() const { return Channel().LastError() != 0; }

const TSpamRule* TIMAPWorker::SpamRule() const {
  const int handle = Account.SpamHandle;
  // SpamHandle counts from 1 into the context's spam rules, so handle 2 gives SpamRules[1]; zero,
  // a negative handle or one past the end means no rule.
  if (handle <= 0 || handle > static_cast<int>(mContext.SpamRules.size())) return nullptr;
  return &mContext.SpamRules[static_cast<size_t>(handle - 1)];
}

// ---------------------------------------------------------------------------------------
// The run

void TIMAPWorker::Execute() {
  // Whatever happens below, the log is flushed before the over-message goes out.
  struct TFlushAtEnd {
    ~TFlushAtEnd() {
      Log::Dev.Trace(QStringLiteral("IMAPWorker done, sending message"));
      TAppLogging::FlushLog();
    }
  } flushAtEnd;

  // Attempt is read by Conclude and by operations such as SaveHeaders, so it starts again from 0
  // on every run.
  RetryNeeded = false;
  Attempt = 0;
  do {
    ++Attempt;
    // A second pass happens only when the first pass's Conclude set RetryNeeded. The flag is
    // cleared here so that after the repeat it holds only what the second pass reported.
    if (Attempt == 2) {
      if (Terminated()) break;  // a cancelled operation is not repeated
      Log::Dev.Warn(QStringLiteral("First attempt failed. Possible loss of connection. Will relogin and try again"));
      RetryNeeded = false;
      // A null handle means no login is under way. Otherwise the wait is bounded by
      // kReloginWaitMs, and its result is only logged.
      const TLoginHandle handle = Connection()->Relogin(false, TerminatedFlag());
      if (handle) {
        Log::Dev.Trace(QStringLiteral("Got the loginThreadHandle. Waiting for login. ") +
                       QString::number(reinterpret_cast<quintptr>(handle.get())));
        if (handle->WaitFor(kReloginWaitMs))
          Log::Dev.Trace(QStringLiteral("IMAPWorker - mutex released"));
        else
          Log::Dev.Trace(QStringLiteral("IMAPWorker - timeout elapsed"));
      } else {
        Log::Dev.Trace(QStringLiteral("loginThreadHandle is nil - no login going on. Continuing"));
      }
      // A cancel during the wait ends the run without a repeat.
      if (Terminated()) break;
    }
    RunOperation();
  } while (RetryNeeded && Attempt < 2);
}

void TIMAPWorker::RunOperation() {
  Log::Dev.Debug(QStringLiteral("IMAPWorker operation: ") + OperationName(Operation));
  const TOperationEntry* operation = FindOperation(Operation);
  // An operation code with no entry, or with an entry that has no Run function, does nothing and
  // reports nothing.
  if (!operation || !operation->Run) {
    Log::Dev.Info(QStringLiteral("NO OP"));
    return;
  }
  // The entry's FailureContext becomes the prefix of error texts, unless the outcome brings a
  // Context of its own.
  Conclude(operation->Run(*this), QString::fromLatin1(operation->FailureContext));
}

// ---------------------------------------------------------------------------------------
// Services

QByteArray TIMAPWorker::GetResultCode() const {
  const QByteArray& tagged = Channel().TaggedLine;
  if (tagged.trimmed().isEmpty()) return {};
  // Example: "S12 no [TRYCREATE] x" gives "no [TRYCREATE] x" here, which is cut at the blank and
  // upper-cased to "NO". An empty tagged line gives an empty code.
  QByteArray word = WordAfter(tagged, 1);
  const qsizetype blank = word.indexOf(' ');
  if (blank >= 0) word.truncate(blank);
  return word.trimmed().toUpper();
}

QString TIMAPWorker::GetResultMessage() const {
  const QByteArray& tagged = Channel().TaggedLine;
  if (tagged.trimmed().isEmpty()) return QStringLiteral("Result message not specified by server");
  QByteArray text = WordAfter(tagged, 2);
  // Example: "S12 OK done" gives "done", while "S12 BAD" with nothing after it gives "BAD".
  if (text.isEmpty()) text = WordAfter(tagged, 1);  // "tag BAD" alone: the status word itself
  return QString::fromUtf8(text);
}

void TIMAPWorker::ReportFailure(const QString& context) { Conclude(CommandFailed(), context); }

TOutcome TIMAPWorker::CommandFailed() {
  const QByteArray code = GetResultCode();
  // Only NO and BAD count as the server's refusal and carry its text. Any other code, none
  // included, counts as a lost connection, or as an abort if the worker was cancelled.
  if (code == "NO" || code == "BAD") return TOutcome::Refused(GetResultMessage());
  return LostOrAborted();
}

void TIMAPWorker::Conclude(const TOutcome& outcome, const QString& context) {
  TRequestManager* requests = mContext.Requests;
  // Done and Cancelled report nothing. A refused message gives a warning without a prefix, and a
  // refused mailbox gives an error with the prefix.
  const QString& prefix = outcome.Context.isEmpty() ? context : outcome.Context;
  switch (outcome.Kind) {
    case TOutcome::Done:
    case TOutcome::Cancelled: return;
    case TOutcome::MessageRefused:
      if (requests) requests->SetRequestMessage(RequestId, outcome.Text, svWarning);
      return;
    case TOutcome::MailboxRefused:
      if (requests) requests->SetRequestMessage(RequestId, prefix + QStringLiteral(": ") + outcome.Text, svError);
      return;
    case TOutcome::ConnectionLost:
      // No tagged line: the connection was lost or timed out. The first time, the whole
      // operation runs again after a new login.
      if (Attempt < 2) {
        RetryNeeded = true;
        return;
      }
      // A second loss is reported instead of retried, because Execute makes no third pass.
      if (requests)
        requests->SetRequestMessage(RequestId, prefix + QStringLiteral(":  Connection to server lost!"), svError);
      return;
  }
}

void TIMAPWorker::ShowStatus(const QString& text, int panel) {
  // The text and panel are kept on the worker and also handed to the display when there is one.
  StatusText = text;
  StatusPanel = panel;
  if (TDisplay* display = mContext.Display)
    HandOff::Run([display, text, panel] { display->SetStatusText(text, panel); }, TerminatedFlag());
}

void TIMAPWorker::ShowQuota(const TQuotaInfo& quota) {
  // Quota text always goes to panel 0 and is sent with the account name, unlike ShowStatus.
  StatusText = QuotaText(quota);
  StatusPanel = 0;
  if (TDisplay* display = mContext.Display)
    HandOff::Run([display, account = Account.Name, text = StatusText] { display->SetQuotaText(account, text); },
                 TerminatedFlag());
}

TQuotaResult TIMAPWorker::GetQuota(qint64& used, qint64& limit) {
  ShowStatus(QStringLiteral("Getting storage quota"), 1);
  TIMAPSend& channel = Channel();
  // Without QUOTA among the capabilities, no command is sent. The quota root is asked for INBOX
  // only, and used and limit are written only when the result is qrKnown.
  if (channel.FindCapability("QUOTA").isEmpty()) return qrNotSupported;
  if (channel.SendCommand(TImapCommand("GETQUOTAROOT").Arg("INBOX")) != "OK") return qrFailed;
  const TQuotaInfo quota = ParseStorageQuota(channel.WireResponses());
  if (quota.Kind == TQuotaInfo::NoStorageLimit) return qrNoStorageLimit;
  if (quota.Kind != TQuotaInfo::Known) return qrFailed;
  used = quota.Used;
  limit = quota.Limit;
  return qrKnown;
}

void TIMAPWorker::ShowQuotaStatus() {
  TQuotaInfo quota;
  // Nothing is shown when the quota is unsupported, unlimited or unreadable.
  if (GetQuota(quota.Used, quota.Limit) != qrKnown) return;
  quota.Kind = TQuotaInfo::Known;
  ShowQuota(quota);
}

void TIMAPWorker::Progress(double percent) {
  // Clamps to 0..100, rounds to the nearest integer, and posts only when that integer changes:
  // 41.6 followed by 42.3 posts 42 once.
  const int rounded = static_cast<int>(std::nearbyint(std::clamp(percent, 0.0, 100.0)));
  if (rounded == mLastProgress || !mContext.Requests) return;
  mLastProgress = rounded;
  PostAppMessage(mContext.Requests->MessageTarget(), TAppMessage{AppMsg::Progress, RequestId, rounded, {}});
}

void TIMAPWorker::ProgressBar(bool show) {
  if (!mContext.Requests) return;
  PostAppMessage(mContext.Requests->MessageTarget(), TAppMessage{AppMsg::ProgressBar, RequestId, show ? 1 : 0, {}});
  if (show) {
    // Resetting the last value makes the Progress(0) that follows post, even if 0 was the last
    // value sent.
    mLastProgress = -1;
    Progress(0);
  }
}

bool TIMAPWorker::TreeStillShowsMailbox() {
  // The user may have switched accounts or checked again while the load ran: a list
  // goes only where the tree still shows this account's mailbox under that index.
  if (!mContext.Tree) return true;
  const TMailboxTree& tree = *mContext.Tree;
  // The index must lie inside the tree, above the account node at 0; node 0 must still be this
  // account's node; and the node must still carry the full name the worker opened.
  if (MailboxIndex <= 0 || MailboxIndex >= tree.Count() || tree.Node(0).Name != AccountNodeName(Account.Name) ||
      tree.Node(MailboxIndex).FullMailboxName != MailboxName) {
    Log::Dev.Info(QStringLiteral("The mailbox tree changed while the messages were retrieved; list dropped"));
    ListDropped = true;
    return false;
  }
  return true;
}

int TIMAPWorker::ResolveMailbox(int index, const QByteArray& fullName) const {
  if (!mContext.Tree || fullName.isEmpty()) return -1;
  const TMailboxTree& tree = *mContext.Tree;
  // Returns -1 without a tree or a name, or when the tree now shows another account. The given
  // index is used only while its node still has that full name; otherwise the tree is searched by
  // name, so a mailbox that moved is still found.
  if (tree.Node(0).Name != AccountNodeName(Account.Name)) return -1;
  if (index > 0 && index < tree.Count() && tree.Node(index).FullMailboxName == fullName) return index;
  return tree.FindMailboxByFullName(fullName);
}

int TIMAPWorker::DisplayedMailbox() {
  TDisplay* display = mContext.Display;
  // Without a display, -1 means that no mailbox is shown.
  if (!display) return -1;
  int displayed = -1;
  HandOff::Run([display, &displayed] { displayed = display->State().DisplayedMailbox; }, TerminatedFlag());
  return displayed;
}

void TIMAPWorker::RefreshTreeView() {
  if (TDisplay* display = mContext.Display) HandOff::Run([display] { display->RefreshTreeView(true); }, TerminatedFlag());
}

void TIMAPWorker::RedrawMessageList() {
  if (TDisplay* display = mContext.Display) HandOff::Run([display] { display->RedrawMessageList(); }, TerminatedFlag());
}

void TIMAPWorker::ClearMessageList() {
  if (TDisplay* display = mContext.Display) HandOff::Run([display] { display->ClearMessageList(); }, TerminatedFlag());
}

void TIMAPWorker::ShowMessageListOf(int mailbox) {
  if (TDisplay* display = mContext.Display)
    HandOff::Run([display, mailbox] { display->ShowMessageList(mailbox, false); }, TerminatedFlag());
}

void TIMAPWorker::Aborted() { ShowStatus(QStringLiteral("Fetch aborted"), 1); }

void TIMAPWorker::ShowMessageList(bool isSearch) {
  if (TDisplay* display = mContext.Display) {
    const int mailbox = MailboxIndex;
    HandOff::Run([display, mailbox, isSearch] { display->ShowMessageList(mailbox, isSearch); }, TerminatedFlag());
  }
}

TListStamp TIMAPWorker::SelectedStamp() const {
  const TIMAPSend& channel = Channel();
  // The selected mailbox's UIDVALIDITY, UIDNEXT, HIGHESTMODSEQ, message count and mailbox id, as
  // the channel holds them.
  return TListStamp{channel.SelectedUidValidity, channel.SelectedUidNext, channel.SelectedHighestModSeq,
                    channel.SelectedCount, channel.SelectedMailboxId};
}

TOutcome TIMAPWorker::LostOrAborted() {
  // A cancel wakes the socket wait and fails the command: that is no lost connection.
  if (!Terminated()) return TOutcome::Lost();
  // Puts "Fetch aborted" on the status panel before returning the outcome.
  Aborted();
  return TOutcome::Aborted();
}

std::vector<TFetchedRecord> TIMAPWorker::ReadFetchedRecords(const QList<QByteArray>& replyLines) const {
  std::vector<TFetchedRecord> records;
  const TSpamRule* spam = SpamRule();
  const bool traceReplies = Log::Dev.Enabled(TLogLevel::Trace);
  // Fetch responses spread over several reply lines are joined first. Each one is then read with
  // the account's spam rule; an unreadable envelope, date or spam value is only logged and does
  // not drop the record.
  for (const QByteArray& response : JoinFetchResponses(replyLines)) {
    if (traceReplies) Log::Dev.Trace(QStringLiteral("ReplyLine: ") + QString::fromUtf8(response));
    std::optional<TFetchedRecord> fetched = ProcessReplyLine(response, spam, mContext.MessageDisplay);
    if (!fetched) continue;  // an unsolicited update or a response without its record
    if (!fetched->EnvelopeRead) Log::Dev.Error(QStringLiteral("Error while parsing envelope"));
    if (!fetched->UnreadableDate.isEmpty())
      Log::Dev.Warn(QStringLiteral("Could not parse date: ") + QString::fromUtf8(fetched->UnreadableDate));
    if (fetched->SpamValueUnreadable)
      Log::Dev.Error(QStringLiteral("Error with spam header: ") + QString::fromUtf8(response));
    records.push_back(std::move(*fetched));
  }
  return records;
}

bool TIMAPWorker::getMsgInfo(TMessageInfo& record, const QByteArray& uidText) {
  TIMAPSend& channel = Channel();
  if (!channel.ExamineMailbox(MailboxName)) return false;
  // A "*" becomes a range ending in *, so that the server returns its highest-UID message. Any
  // other text must read as a single UID, or nothing is sent.
  QByteArray uid = uidText == "*" ? QByteArray("2147483647:*") : uidText;
  if (!ImapCodec::ParseUid(uid) && uid != "2147483647:*") return false;
  // The command's status is not checked here; a failed or empty answer shows up as no records
  // below.
  channel.SendCommand("UID FETCH " + uid + ' ' + MessageFetchItems(SpamRule()));
  std::vector<TFetchedRecord> fetched = ReadFetchedRecords(channel.ReplyLines);
  if (fetched.empty()) {
    Log::Dev.Warn(QStringLiteral("Exception while processing message in getMsgInfo"));
    return false;
  }
  // "n:*" names the highest UID even when it is below n: take the highest one returned.
  const auto best = std::max_element(fetched.begin(), fetched.end(), [](const auto& a, const auto& b) {
    return a.Record.UID < b.Record.UID;
  });
  record = best->Record;
  return true;
}

QString TIMAPWorker::RefusalText() {
  const QString server = Channel().LastErrorText();
  // A connection error text from the channel comes first; the server's tagged-line text is used
  // only when there is none.
  return server.isEmpty() ? GetResultMessage() : server;
}
