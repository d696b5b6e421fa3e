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
#include <functional>
#include <future>
#include <unordered_map>
#include <unordered_set>

namespace {

// Messages asked for in one command: few enough that a reply stays small, many enough
// that a big mailbox costs about one round trip per thousand messages.
constexpr quint32 kFetchBatch = 1000;

constexpr int kReloginWaitMs = 60000;

const QString kFetchFailure = QStringLiteral("Fetch failure");
const QString kLoadFailed = QStringLiteral(
    "An error occurred while fetching messages from the server. If the problem persists please contact the author.");

// The cache keys mailboxes by text; wire names map to it byte for byte.
QString CacheName(const QByteArray& wire) { return QString::fromLatin1(wire); }

const char* const kOperationNames[] = {
    "NO OP", "iopFetchHeader", "iopFetchText", "iopFetchBodyPart", "iopFetchMessage", "iopSetDeleted",
    "iopClearDeleted", "iopSetSeen", "iopClearSeen", "iopSetFlagged", "iopClearFlagged", "iopSetAnswered",
    "iopClearAnswered", "iopExpunge", "iopMarkAllDeleted", "iopUnmarkAllDeleted", "iopDeleteAndExpunge",
    "iopEmptyMailbox", "iopGetMessages", "iopGetQuota", "iopGetFoundMessages", "iopSearch", "iopSearchNot",
    "iopAdvancedSearch", "iopGlobalSearch", "iopGlobalAdvancedSearch", "iopCopy", "iopCopyMarkDeleted",
    "iopMove", "iopCreateMailbox", "iopDeleteMailbox", "iopRenameMailbox", "iopReplaceMessage",
    "iopUploadMbox", "iopUploadEmls", "iopSaveToMbox", "iopSaveToEmls", "iopSaveHeaders",
    "iopFetchBodyStructure", "iopFetchBodyStructures", "iopDeleteAttachments", "iopListFolders",
    "iopListSubscribed", "iopSubscribe", "iopRemoteCopyUpload", "iopRemoteCopyDownload", "iopServerInfo",
    "iopBackup", "iopRestore", "iopSaveAttachments"};

// A compact IMAP set of ascending UIDs: "3:7,9,12:13".
QByteArray UidSet(const std::vector<quint32>& uids, size_t first, size_t end) {
  QByteArray set;
  for (size_t i = first; i < end;) {
    size_t j = i;
    while (j + 1 < end && uids[j + 1] == uids[j] + 1) ++j;
    if (!set.isEmpty()) set += ',';
    set += QByteArray::number(uids[i]);
    if (j > i) set += ':' + QByteArray::number(uids[j]);
    i = j + 1;
  }
  return set;
}

// The words of a tagged line: "S12 NO [TRYCREATE] No such mailbox".
QByteArray WordAfter(const QByteArray& line, int skip) {
  QByteArray rest = line.trimmed();
  for (int i = 0; i < skip; ++i) {
    const qsizetype blank = rest.indexOf(' ');
    if (blank < 0) return i == skip - 1 ? QByteArray() : rest;
    rest = rest.mid(blank + 1).trimmed();
  }
  return rest;
}

}  // namespace

QString OperationName(int operation) {
  if (operation < 1 || operation > iopSaveAttachments) return QStringLiteral("NO OP");
  return QString::fromLatin1(kOperationNames[operation]);
}

TWorkerContext WorkerContextFrom(const TAppSettings& settings) {
  TWorkerContext context;
  context.CachingEnabled = settings.MiscSettings.EnableCaching;
  context.MessageDisplay = settings.MessageDisplay;
  context.SpamRules = SpamRulesOf(settings.SpamHandles);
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
  MessageFlags = data.MessageFlags;
  BodyPartID = data.BodyPartID;
  FilePath = data.FilePath;
  FileNames = data.FileNames;
  NewDisplayedName = data.NewDisplayedName;
  NewFullName = data.NewFullName;
  NewName = data.NewName;
  // A mailbox named by its tree index is opened by the node's full name.
  MailboxName = data.MailboxFullName;
  if (mContext.Tree) {
    const int count = mContext.Tree->Count();
    if (MailboxName.isEmpty() && MailboxIndex > 0 && MailboxIndex < count)
      MailboxName = mContext.Tree->Node(MailboxIndex).FullMailboxName;
    if (DestMailboxIndex > 0 && DestMailboxIndex < count)
      DestMailboxName = mContext.Tree->Node(DestMailboxIndex).FullMailboxName;
  }
}

TIMAPSend& TIMAPWorker::Channel() const { return Connection()->Channel(); }

bool TIMAPWorker::ConnectionLost() const { return Channel().LastError() != 0; }

const TSpamRule* TIMAPWorker::SpamRule() const {
  const int handle = Account.SpamHandle;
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

  RetryNeeded = false;
  Attempt = 0;
  do {
    ++Attempt;
    if (Attempt == 2) {
      if (Terminated()) break;  // a cancelled operation is not repeated
      Log::Dev.Warn(QStringLiteral("First attempt failed. Possible loss of connection. Will relogin and try again"));
      RetryNeeded = false;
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
      if (Terminated()) break;
    }
    RunOperation();
  } while (RetryNeeded && Attempt < 2);
}

void TIMAPWorker::RunOperation() {
  Log::Dev.Debug(QStringLiteral("IMAPWorker operation: ") + OperationName(Operation));
  switch (Operation) {
    case iopGetMessages: {
      ShowStatus(QStringLiteral("Retreiving messages from: ") + ImapCodec::MailboxNameForDisplay(MailboxName), 1);
      mListDropped = false;
      GetMessages();
      // A list for a tree that is no longer shown is not shown either.
      if (!Terminated() && !mListDropped) {
        if (TDisplay* display = mContext.Display) {
          const int mailbox = MailboxIndex;
          HandOff::Run([display, mailbox] { display->ShowMessageList(mailbox, false); }, TerminatedFlag());
        }
        ShowStatus(QString(), 1);
      }
      break;
    }
    case iopGetFoundMessages: GetFoundMessages(); break;
    default: Log::Dev.Info(QStringLiteral("NO OP")); break;
  }
}

// ---------------------------------------------------------------------------------------
// Services

QByteArray TIMAPWorker::GetResultCode() const {
  const QByteArray& tagged = Channel().TaggedLine;
  if (tagged.trimmed().isEmpty()) return {};
  QByteArray word = WordAfter(tagged, 1);
  const qsizetype blank = word.indexOf(' ');
  if (blank >= 0) word.truncate(blank);
  return word.trimmed().toUpper();
}

QString TIMAPWorker::GetResultMessage() const {
  const QByteArray& tagged = Channel().TaggedLine;
  if (tagged.trimmed().isEmpty()) return QStringLiteral("Result message not specified by server");
  QByteArray text = WordAfter(tagged, 2);
  if (text.isEmpty()) text = WordAfter(tagged, 1);  // "tag BAD" alone: the status word itself
  return QString::fromUtf8(text);
}

void TIMAPWorker::ReportFailure(const QString& context) {
  TRequestManager* requests = mContext.Requests;
  const QByteArray code = GetResultCode();
  if (code == "NO" || code == "BAD") {
    if (requests) requests->SetRequestMessage(RequestId, context + QStringLiteral(": ") + GetResultMessage(), svError);
    return;
  }
  // No tagged line: the connection was lost or timed out.
  if (Attempt < 2) {
    RetryNeeded = true;
    return;
  }
  if (requests)
    requests->SetRequestMessage(RequestId, context + QStringLiteral(":  Connection to server lost!"), svError);
}

void TIMAPWorker::ShowStatus(const QString& text, int panel) {
  StatusText = text;
  StatusPanel = panel;
  if (TDisplay* display = mContext.Display)
    HandOff::Run([display, text, panel] { display->SetStatusText(text, panel); }, TerminatedFlag());
}

TQuotaResult TIMAPWorker::GetQuota(qint64& used, qint64& limit) {
  ShowStatus(QStringLiteral("Getting storage quota"), 1);
  TIMAPSend& channel = Channel();
  if (channel.FindCapability("QUOTA").isEmpty()) return qrNotSupported;
  if (channel.SendCommand(TImapCommand("GETQUOTAROOT").Arg("INBOX")) != "OK") return qrFailed;
  const TQuotaInfo quota = ParseStorageQuota(channel.WireResponses());
  if (quota.Kind != TQuotaInfo::Known) return qrFailed;
  used = quota.Used;
  limit = quota.Limit;
  return qrKnown;
}

void TIMAPWorker::ShowQuotaStatus() {
  TQuotaInfo quota;
  if (GetQuota(quota.Used, quota.Limit) != qrKnown) return;
  quota.Kind = TQuotaInfo::Known;
  ShowStatus(QuotaText(quota), 0);
}

void TIMAPWorker::Progress(double percent) {
  const int rounded = static_cast<int>(std::nearbyint(std::clamp(percent, 0.0, 100.0)));
  if (rounded == mLastProgress || !mContext.Requests) return;
  mLastProgress = rounded;
  PostAppMessage(mContext.Requests->MessageTarget(), TAppMessage{AppMsg::Progress, RequestId, rounded, {}});
}

void TIMAPWorker::ProgressBar(bool show) {
  if (!mContext.Requests) return;
  PostAppMessage(mContext.Requests->MessageTarget(), TAppMessage{AppMsg::ProgressBar, RequestId, show ? 1 : 0, {}});
  if (show) {
    mLastProgress = -1;
    Progress(0);
  }
}

bool TIMAPWorker::TreeStillShowsMailbox() {
  // The user may have switched accounts or checked again while the load ran: a list
  // goes only where the tree still shows this account's mailbox under that index.
  if (!mContext.Tree) return true;
  const TMailboxTree& tree = *mContext.Tree;
  if (MailboxIndex <= 0 || MailboxIndex >= tree.Count() || tree.Node(0).Name != AccountNodeName(Account.Name) ||
      tree.Node(MailboxIndex).FullMailboxName != MailboxName) {
    Log::Dev.Info(QStringLiteral("The mailbox tree changed while the messages were retrieved; list dropped"));
    mListDropped = true;
    return false;
  }
  return true;
}

void TIMAPWorker::Aborted() { ShowStatus(QStringLiteral("Fetch aborted"), 1); }

TListStamp TIMAPWorker::SelectedStamp() const {
  const TIMAPSend& channel = Channel();
  return TListStamp{channel.SelectedUidValidity, channel.SelectedUidNext, channel.SelectedHighestModSeq,
                    channel.SelectedCount};
}

TIMAPWorker::TLoad TIMAPWorker::LostOrAborted() {
  // A cancel wakes the socket wait and fails the command: that is no lost connection.
  if (!Terminated()) return TLoad::Lost;
  Aborted();
  return TLoad::Aborted;
}

std::vector<TFetchedRecord> TIMAPWorker::ReadFetchedRecords(const QList<QByteArray>& replyLines) const {
  std::vector<TFetchedRecord> records;
  const TSpamRule* spam = SpamRule();
  const bool traceReplies = Log::Dev.Enabled(TLogLevel::Trace);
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
  if (!channel.SelectMailbox(MailboxName)) return false;
  QByteArray uid = uidText == "*" ? QByteArray("2147483647:*") : uidText;
  if (!ImapCodec::ParseUid(uid) && uid != "2147483647:*") return false;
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

// ---------------------------------------------------------------------------------------
// Message lists

void TIMAPWorker::GetMessages() {
  Log::Dev.Info(QStringLiteral("Getting messages in mailbox: ") + ImapCodec::MailboxNameForDisplay(MailboxName));
  if (!Channel().SelectMailbox(MailboxName)) {
    ReportFailure(kFetchFailure);
    return;
  }
  std::vector<TMessageInfo> records;
  const TLoad load = LoadMessages(records);
  switch (load) {
    case TLoad::Done:
      Log::Dev.Info(QStringLiteral("Messages (headers) retrieved: ") + QString::number(records.size()));
      [[fallthrough]];
    case TLoad::Aborted:  // what was fetched before the cancel stays
      if (TMessageLists* lists = mContext.Lists;
          lists && (load == TLoad::Done || !records.empty()) && TreeStillShowsMailbox()) {
        const TSpamRule* spam = SpamRule();
        lists->SetSpamNumeric(spam && !spam->ByString);
        // A whole list is stamped with the UIDVALIDITY it was read under, so the next
        // load can tell whether it still stands.
        lists->SetList(std::move(records), MailboxIndex, load == TLoad::Done ? SelectedStamp() : TListStamp{});
      }
      break;
    case TLoad::Refused:
      if (mContext.Requests) mContext.Requests->SetRequestMessage(RequestId, kLoadFailed, svWarning);
      break;
    case TLoad::Lost: ReportFailure(kFetchFailure); break;
  }
}

TIMAPWorker::TLoad TIMAPWorker::LoadMessages(std::vector<TMessageInfo>& records) {
  if (!mContext.CachingEnabled || !mContext.Cache) return FullLoad(records, false);
  mContext.Cache->OpenAccount(Account.Name);
  try {
    return CachedLoad(records);
  } catch (const ECacheException& e) {
    Log::Dev.Warn(QStringLiteral("Error loading cache. Will clear cache and perform a full load from server ") +
                  e.Text());
  }
  if (ConnectionLost()) return LostOrAborted();
  if (!mContext.Cache->ClearAccount(Account.Name)) Log::Dev.Warn(QStringLiteral("The account cache could not be deleted!"));
  records.clear();
  return FullLoad(records, true);
}

TIMAPWorker::TLoad TIMAPWorker::FullLoad(std::vector<TMessageInfo>& records, bool writeCache) {
  TIMAPSend& channel = Channel();
  const quint32 count = channel.SelectedCount;
  const QByteArray items = MessageFetchItems(SpamRule());
  TMessageCacheTable table;
  bool refused = false;
  records.clear();
  records.reserve(count);

  // A batch's replies are read into records on a helper thread while the next batch
  // travels, so the server's work and ours overlap.
  struct TPending {
    quint32 First = 0, Last = 0;
    std::future<std::vector<TFetchedRecord>> Records;
  } pending;
  const auto collect = [&] {
    if (!pending.Records.valid()) return;
    const quint32 first = pending.First, last = pending.Last;
    // One record per sequence number, from the response that carries it.
    std::vector<std::optional<TFetchedRecord>> slots(last - first + 1);
    for (TFetchedRecord& fetched : pending.Records.get())
      if (fetched.Sequence >= first && fetched.Sequence <= last && !slots[fetched.Sequence - first])
        slots[fetched.Sequence - first] = std::move(fetched);
    for (quint32 k = first; k <= last; ++k) {
      std::optional<TFetchedRecord>& slot = slots[k - first];
      if (!slot) {
        Log::Dev.Warn(QStringLiteral("Unable to fetch messages. Server replied: no data for message %1").arg(k));
        refused = true;
        continue;
      }
      if (writeCache && slot->Complete()) table[slot->Record.UID] = MessageToCacheRecord(slot->Record);
      records.push_back(std::move(slot->Record));
    }
    Progress(100.0 * last / count);
  };

  ProgressBar(true);
  TLoad outcome = TLoad::Done;
  for (quint32 first = 1; first <= count && first > 0; first += kFetchBatch) {
    if (Terminated()) {
      Aborted();
      outcome = TLoad::Aborted;
      break;
    }
    const quint32 last = std::min(count, first + kFetchBatch - 1);
    const QByteArray status = channel.SendCommand("FETCH " + QByteArray::number(first) + ':' +
                                                  QByteArray::number(last) + ' ' + items);
    if (ConnectionLost()) {
      outcome = LostOrAborted();
      break;
    }
    collect();
    if (status != "OK") {
      Log::Dev.Warn(QStringLiteral("Unable to fetch messages. Server replied: ") + GetResultMessage());
      refused = true;
      Progress(100.0 * last / count);
      continue;
    }
    pending.First = first;
    pending.Last = last;
    pending.Records = std::async(std::launch::async, [this, lines = std::move(channel.ReplyLines)] {
      return ReadFetchedRecords(lines);
    });
  }
  collect();  // what arrived before a cancel stays
  if (outcome == TLoad::Done) {
    Progress(100);
    if (writeCache) {
      try {
        SaveCache(table);
      } catch (const ECacheException& e) {
        Log::Dev.Warn(e.Text());  // the list stands; only the next load costs more
      }
    }
  }
  ProgressBar(false);
  if (outcome == TLoad::Done && refused) return TLoad::Refused;
  return outcome;
}

void TIMAPWorker::SaveCache(const TMessageCacheTable& table) {
  // The table and its summary go together, so the size check can trust either.
  TICache& cache = *mContext.Cache;
  const QString name = CacheName(MailboxName);
  cache.SaveMessages(name, table);
  TCachedFolderInfo info;
  info.Name = name;
  info.LastUpdate = QDateTime::currentDateTime();
  info.UidValidity = Channel().SelectedUidValidity;
  for (const auto& [uid, record] : table) {
    info.MaxUID = std::max(info.MaxUID, uid);
    info.Size += record.Size;
  }
  info.NumMsgs = static_cast<quint32>(table.size());
  cache.UpdateFolderInfo(info);
}

bool TIMAPWorker::SearchUids(const QByteArray& criteria, std::vector<quint32>& uids) {
  TIMAPSend& channel = Channel();
  channel.UseUid = true;
  const bool ok = channel.Search(TImapCommand(criteria), uids);
  channel.UseUid = false;
  if (!ok && !ConnectionLost()) throw ECacheException(QStringLiteral("Unable to perform search"));
  return ok;
}

namespace {

// The five flags of every message of the mailbox, from one search per flag: Seen is
// assumed and NOT SEEN clears it.
struct TServerFlags {
  std::unordered_set<quint32> Unseen, Deleted, Flagged, Answered, Draft;

  template <class TRecord>
  [[nodiscard]] bool Same(quint32 uid, const TRecord& r) const {
    return r.Seen == !Unseen.count(uid) && r.Deleted == (Deleted.count(uid) > 0) &&
           r.Flagged == (Flagged.count(uid) > 0) && r.Answered == (Answered.count(uid) > 0) &&
           r.Draft == (Draft.count(uid) > 0);
  }
  template <class TRecord>
  void Apply(quint32 uid, TRecord& r) const {
    r.Seen = !Unseen.count(uid);
    r.Deleted = Deleted.count(uid) > 0;
    r.Flagged = Flagged.count(uid) > 0;
    r.Answered = Answered.count(uid) > 0;
    r.Draft = Draft.count(uid) > 0;
  }
};

}  // namespace

std::optional<std::vector<TMessageInfo>> TIMAPWorker::HeldList(
    const std::function<bool(const std::vector<TMessageInfo>&)>& stillStands) {
  TMessageLists* lists = mContext.Lists;
  if (!lists || !TreeStillShowsMailbox()) return std::nullopt;
  std::vector<TMessageInfo> held = lists->Snapshot(MailboxIndex);
  if (!stillStands(held)) return std::nullopt;
  const TSpamRule* spam = SpamRule();  // the rule may have changed since
  for (TMessageInfo& record : held) record.IsSpam = JudgeStoredSpam(record.SpamValue, spam);
  return held;
}

TIMAPWorker::TLoad TIMAPWorker::CachedLoad(std::vector<TMessageInfo>& records) {
  TICache& cache = *mContext.Cache;
  const QString name = CacheName(MailboxName);
  const TListStamp stamp = SelectedStamp();
  const TListStamp heldStamp = mContext.Lists ? mContext.Lists->ListStamp(MailboxIndex) : TListStamp{};

  // Listed again while its list is held, and the SELECT says that nothing changed since
  // (same UIDVALIDITY, UIDNEXT, HIGHESTMODSEQ and count): the held records are the
  // answer, and nothing more is asked of the server or the disk.
  if (stamp.HighestModSeq != 0 && stamp.UidNext != 0 && heldStamp == stamp)
    if (auto held = HeldList([&](const auto& list) { return list.size() == stamp.Count; })) {
      Log::Dev.Debug(QStringLiteral("Cache - the mailbox is unchanged since its list was read"));
      records = std::move(*held);
      return TLoad::Done;
    }

  std::vector<quint32> onServer;
  if (!SearchUids("UID 1:*", onServer)) return LostOrAborted();
  TServerFlags flags;
  const std::pair<const char*, std::unordered_set<quint32>*> flagSearches[] = {
      {"NOT SEEN", &flags.Unseen}, {"DELETED", &flags.Deleted}, {"FLAGGED", &flags.Flagged},
      {"ANSWERED", &flags.Answered}, {"DRAFT", &flags.Draft}};
  for (const auto& [criteria, set] : flagSearches) {
    std::vector<quint32> found;
    if (!SearchUids(criteria, found)) return LostOrAborted();
    set->insert(found.begin(), found.end());
  }
  const std::unordered_set<quint32> present(onServer.begin(), onServer.end());

  // Without mod-sequences the searches tell: the held list stands when it has exactly
  // the server's UIDs with the server's flags.
  if (stamp.UidValidity != 0 && heldStamp.UidValidity == stamp.UidValidity)
    if (auto held = HeldList([&](const auto& list) {
          if (list.size() != present.size()) return false;
          std::unordered_set<quint32> seen;
          return std::all_of(list.begin(), list.end(), [&](const TMessageInfo& r) {
            return present.count(r.UID) && seen.insert(r.UID).second && flags.Same(r.UID, r);
          });
        })) {
      Log::Dev.Debug(QStringLiteral("Cache - the list held is what the server holds"));
      records = std::move(*held);
      return TLoad::Done;
    }

  TMessageCacheTable table = cache.LoadMessages(name);
  // UIDs of another UIDVALIDITY name other messages: such a table is worthless.
  if (cache.GetFolderInfo(name).UidValidity != stamp.UidValidity) table.clear();
  const bool anyValid = std::any_of(table.begin(), table.end(), [](const auto& e) { return e.second.Valid; });
  if (!anyValid) return FullLoad(records, true);

  ProgressBar(true);
  // The file is written again only when the table changed: nothing to write on an
  // unchanged mailbox, which is the common reload.
  bool changed = std::erase_if(table, [&](const auto& entry) { return !present.count(entry.first); }) > 0;
  std::vector<quint32> missing;
  for (quint32 uid : onServer) {
    const auto it = table.find(uid);
    if (it == table.end() || !it->second.Valid) missing.push_back(uid);
  }
  std::map<quint32, TFetchedRecord> fetched;
  const TLoad fetchOutcome = FetchByUid(missing, fetched);
  if (fetchOutcome == TLoad::Lost || fetchOutcome == TLoad::Aborted) {
    ProgressBar(false);
    return fetchOutcome;
  }

  const TSpamRule* spam = SpamRule();
  records.clear();
  records.reserve(onServer.size());
  for (quint32 uid : onServer) {
    if (const auto f = fetched.find(uid); f != fetched.end()) {
      if (f->second.Complete())
        table[uid] = MessageToCacheRecord(f->second.Record);
      else
        table.erase(uid);  // not kept: the next load asks again
      changed = true;
      records.push_back(std::move(f->second.Record));
      continue;
    }
    const auto it = table.find(uid);
    if (it == table.end() || !it->second.Valid) {
      changed = changed || table.erase(uid) > 0;  // gone from the server between the search and the fetch
      continue;
    }
    TCachedMessage& entry = it->second;
    if (!flags.Same(uid, entry)) {
      flags.Apply(uid, entry);
      changed = true;
    }
    TMessageInfo record = CacheRecordToMessage(entry, mContext.MessageDisplay);
    record.IsSpam = JudgeStoredSpam(record.SpamValue, spam);
    records.push_back(std::move(record));
  }
  Progress(100);
  if (changed) SaveCache(table);
  ProgressBar(false);
  return fetchOutcome;
}

TIMAPWorker::TLoad TIMAPWorker::FetchByUid(const std::vector<quint32>& uids,
                                           std::map<quint32, TFetchedRecord>& fetched) {
  TIMAPSend& channel = Channel();
  const QByteArray items = MessageFetchItems(SpamRule());
  bool refused = false;
  for (size_t first = 0; first < uids.size(); first += kFetchBatch) {
    if (Terminated()) {
      Aborted();
      return TLoad::Aborted;
    }
    const size_t end = std::min(uids.size(), first + kFetchBatch);
    const QByteArray status = channel.SendCommand("UID FETCH " + UidSet(uids, first, end) + ' ' + items);
    if (ConnectionLost()) return LostOrAborted();
    if (status != "OK") {
      Log::Dev.Warn(QStringLiteral("Unable to fetch messages. Server replied: ") + GetResultMessage());
      refused = true;
    }
    for (TFetchedRecord& record : ReadFetchedRecords(channel.ReplyLines)) {
      const quint32 uid = record.Record.UID;
      if (std::binary_search(uids.begin() + qsizetype(first), uids.begin() + qsizetype(end), uid))
        fetched.try_emplace(uid, std::move(record));
    }
    Progress(100.0 * double(end) / double(uids.size()));
  }
  return refused ? TLoad::Refused : TLoad::Done;
}

void TIMAPWorker::GetFoundMessages() {
  Log::Dev.Info(QStringLiteral("retrieving msgs from global search for mbox: ") +
                ImapCodec::MailboxNameForDisplay(MailboxName));
  if (!Channel().SelectMailbox(MailboxName)) {
    ReportFailure(kFetchFailure);
    return;
  }
  std::vector<quint32> uids(UIDs.begin(), UIDs.end());
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::map<quint32, TFetchedRecord> fetched;
  const TLoad load = FetchByUid(uids, fetched);
  if (load == TLoad::Lost) {
    ReportFailure(kFetchFailure);
    return;
  }
  std::vector<TMessageInfo> records;
  bool someFailed = false;
  for (quint32 uid : UIDs) {
    const auto it = fetched.find(uid);
    if (it == fetched.end()) {
      Log::Dev.Warn(QStringLiteral("Unable to retrieve msg with uid: ") + QString::number(uid));
      someFailed = true;
      continue;
    }
    records.push_back(it->second.Record);
  }
  if (!TreeStillShowsMailbox()) return;
  if (TMessageLists* lists = mContext.Lists) lists->SetFoundView(std::move(records), MailboxIndex);
  if (TDisplay* display = mContext.Display) {
    const int mailbox = MailboxIndex;
    HandOff::Run([display, mailbox] { display->ShowMessageList(mailbox, false); }, TerminatedFlag());
  }
  if (someFailed && mContext.Requests)
    mContext.Requests->SetRequestMessage(RequestId, QStringLiteral("Some messages could not be retrieved!"), svWarning);
}
