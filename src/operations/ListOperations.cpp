// The list operations: a mailbox's message list, in batches or through the folder
// cache, and the records of the messages a global search found.

#include "imap/ImapCodec.h"
#include "imap/ImapResponses.h"
#include "imap/imapsend.h"
#include "logging/AppLogging.h"
#include "mailboxes/ICache.h"
#include "operations/CachedRecords.h"
#include "operations/IMAPWorker.h"
#include "operations/Operations.h"
#include "requests/RequestManager.h"
#include "util/TextEscape.h"

#include <functional>
#include <future>
#include <map>
#include <optional>
#include <unordered_set>

namespace {

// Messages asked for in one command: few enough that a reply stays small, many enough
// that a big mailbox costs about one round trip per thousand messages.
constexpr quint32 kFetchBatch = 1000;
constexpr quint32 kReserveLimit = 1000000;
// Lists of at least this many cached records are built on two threads.
constexpr size_t kParallelBuild = 10000;

const QString kLoadFailed = QStringLiteral(
    "An error occurred while fetching messages from the server. If the problem persists please contact the author.");

// A FETCH batch the server refused: the load goes on with the next, and the first
// refusal's words go into the warning.
void NoteRefusedBatch(TIMAPWorker& w) {
  const QString said = w.GetResultMessage();
  Log::Dev.Warn(QStringLiteral("Unable to fetch messages. Server replied: ") + said);
  if (w.BatchRefusal.isEmpty()) w.BatchRefusal = said;
}

// The cache keys mailboxes by text; wire names map to it byte for byte.
QString CacheName(const QByteArray& wire) { return QString::fromLatin1(wire); }

TOutcome::TKind FullLoad(TIMAPWorker& w, std::vector<TMessageInfo>& records, bool writeCache);
TOutcome::TKind CachedLoad(TIMAPWorker& w, std::vector<TMessageInfo>& records);
void SaveCache(TIMAPWorker& w, const TMessageCacheTable& table);
/// UID FETCH of the list items for `uids`, a thousand a command; records by UID.
TOutcome::TKind FetchByUid(TIMAPWorker& w, const std::vector<quint32>& uids,
                           std::map<quint32, TFetchedRecord>& fetched);

TOutcome::TKind LoadMessages(TIMAPWorker& w, std::vector<TMessageInfo>& records) {
  if (!w.Context().CachingEnabled || !w.Context().Cache) return FullLoad(w, records, false);
  w.Context().Cache->OpenAccount(w.Account.Name);
  try {
    return CachedLoad(w, records);
  } catch (const ECacheException& e) {
    Log::Dev.Warn(QStringLiteral("Error loading cache. Will clear cache and perform a full load from server ") +
                  e.Text());
  }
  if (w.ConnectionLost()) return w.LostOrAborted().Kind;
  if (!w.Context().Cache->ClearAccount(w.Account.Name)) Log::Dev.Warn(QStringLiteral("The account cache could not be deleted!"));
  records.clear();
  return FullLoad(w, records, true);
}

TOutcome::TKind FullLoad(TIMAPWorker& w, std::vector<TMessageInfo>& records, bool writeCache) {
  TIMAPSend& channel = w.Channel();
  const quint32 count = channel.SelectedCount;
  const QByteArray items = MessageFetchItems(w.SpamRule());
  TMessageCacheTable table;
  bool refused = false;
  records.clear();
  // The count is the server's word: room is made for what a real mailbox holds, and a
  // bigger list grows as its records arrive.
  records.reserve(std::min<quint32>(count, kReserveLimit));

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
    w.Progress(100.0 * last / count);
  };

  w.ProgressBar(true);
  TOutcome::TKind outcome = TOutcome::Done;
  for (quint32 first = 1; first <= count && first > 0; first += kFetchBatch) {
    if (w.Terminated()) {
      w.Aborted();
      outcome = TOutcome::Cancelled;
      break;
    }
    const quint32 last = std::min(count, first + kFetchBatch - 1);
    const QByteArray status = channel.SendCommand("FETCH " + QByteArray::number(first) + ':' +
                                                  QByteArray::number(last) + ' ' + items);
    if (w.ConnectionLost()) {
      outcome = w.LostOrAborted().Kind;
      break;
    }
    collect();
    if (status != "OK") {
      NoteRefusedBatch(w);
      refused = true;
      w.Progress(100.0 * last / count);
      continue;
    }
    pending.First = first;
    pending.Last = last;
    pending.Records = std::async(std::launch::async, [&w, lines = std::move(channel.ReplyLines)] {
      return w.ReadFetchedRecords(lines);
    });
  }
  collect();  // what arrived before a cancel stays
  if (outcome == TOutcome::Done) {
    w.Progress(100);
    if (writeCache) {
      try {
        SaveCache(w, table);
      } catch (const ECacheException& e) {
        Log::Dev.Warn(e.Text());  // the list stands; only the next load costs more
      }
    }
  }
  w.ProgressBar(false);
  if (outcome == TOutcome::Done && refused) return TOutcome::MessageRefused;
  return outcome;
}

void SaveCache(TIMAPWorker& w, const TMessageCacheTable& table) {
  // The table and its summary go together, so the size check can trust either.
  TICache& cache = *w.Context().Cache;
  const QString name = CacheName(w.MailboxName);
  cache.FollowMailboxId(name, w.Channel().SelectedMailboxId);
  cache.SaveMessages(name, table, w.SelectedStamp());
  TCachedFolderInfo info;
  info.Name = name;
  info.LastUpdate = QDateTime::currentDateTime();
  info.UidValidity = w.Channel().SelectedUidValidity;
  for (const auto& [uid, record] : table) {
    info.MaxUID = std::max(info.MaxUID, uid);
    info.Size += record.Size;
  }
  info.NumMsgs = static_cast<quint32>(table.size());
  cache.UpdateFolderInfo(info);
}

bool SearchUids(TIMAPWorker& w, const QByteArray& criteria, std::vector<quint32>& uids) {
  TIMAPSend& channel = w.Channel();
  channel.UseUid = true;
  const bool ok = channel.Search(TImapCommand(criteria), uids);
  channel.UseUid = false;
  // Ascending and once each, whatever order the server answered in.
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  if (!ok && !w.ConnectionLost()) throw ECacheException(QStringLiteral("Unable to perform search"));
  return ok;
}

// The five flags of every message of the mailbox, from one search per flag: Seen is
// assumed and NOT SEEN clears it. Each set is a sorted vector of UIDs.
struct TServerFlags {
  std::vector<quint32> Unseen, Deleted, Flagged, Answered, Draft;

  static bool Has(const std::vector<quint32>& set, quint32 uid) { return std::binary_search(set.begin(), set.end(), uid); }
  template <class TRecord>
  [[nodiscard]] bool Same(quint32 uid, const TRecord& r) const {
    return r.Seen == !Has(Unseen, uid) && r.Deleted == Has(Deleted, uid) && r.Flagged == Has(Flagged, uid) &&
           r.Answered == Has(Answered, uid) && r.Draft == Has(Draft, uid);
  }
  template <class TRecord>
  void Apply(quint32 uid, TRecord& r) const {
    r.Seen = !Has(Unseen, uid);
    r.Deleted = Has(Deleted, uid);
    r.Flagged = Has(Flagged, uid);
    r.Answered = Has(Answered, uid);
    r.Draft = Has(Draft, uid);
  }
  // The flags of each of the sorted `uids`, in one walk along every set.
  [[nodiscard]] std::vector<TCachedFlags> Along(const std::vector<quint32>& uids) const {
    std::vector<TCachedFlags> along(uids.size());
    const auto mark = [&](const std::vector<quint32>& set, bool TCachedFlags::*flag, bool inSet) {
      auto next = set.begin();
      for (size_t k = 0; k < uids.size(); ++k) {
        while (next != set.end() && *next < uids[k]) ++next;
        along[k].*flag = (next != set.end() && *next == uids[k]) == inSet;
      }
    };
    mark(Unseen, &TCachedFlags::Seen, false);
    mark(Deleted, &TCachedFlags::Deleted, true);
    mark(Flagged, &TCachedFlags::Flagged, true);
    mark(Answered, &TCachedFlags::Answered, true);
    mark(Draft, &TCachedFlags::Draft, true);
    return along;
  }
};

std::optional<std::vector<TMessageInfo>> HeldList(TIMAPWorker& w,
                                                   const std::function<bool(const std::vector<TMessageInfo>&)>& stillStands) {
  TMessageLists* lists = w.Context().Lists;
  if (!lists || !w.TreeStillShowsMailbox()) return std::nullopt;
  std::vector<TMessageInfo> held = lists->Snapshot(w.MailboxIndex);
  if (!stillStands(held)) return std::nullopt;
  const TSpamRule* spam = w.SpamRule();  // the rule may have changed since
  for (TMessageInfo& record : held) record.IsSpam = JudgeStoredSpam(record.SpamValue, spam);
  return held;
}

// The list records of the file's records in `order`, built in two halves side by side
// for a big list.
std::vector<TMessageInfo> BuildFromFile(TIMAPWorker& w, const TMessageFile& file, const std::vector<qsizetype>& order) {
  std::vector<TMessageInfo> records(order.size());
  const TSpamRule* spam = w.SpamRule();
  const TMessageDisplay& display = w.Context().MessageDisplay;
  const auto build = [&](size_t first, size_t end) {
    TTextPool texts;
    TCachedMessage cached;
    QString error;
    for (size_t k = first; k < end; ++k) {
      if (!file.Decode(order[k], &cached, &error, &texts))
        throw ECacheException(QStringLiteral("Unable to load cached messages. Cause: ") + error);
      records[k] = CacheRecordToMessage(cached, display);
      records[k].IsSpam = JudgeStoredSpam(records[k].SpamValue, spam);
    }
  };
  const size_t middle = records.size() >= kParallelBuild ? records.size() / 2 : records.size();
  auto secondHalf = std::async(middle < records.size() ? std::launch::async : std::launch::deferred, build, middle,
                               records.size());
  build(0, middle);
  secondHalf.get();
  return records;
}

// The file's records in order when the stamp kept beside it is this SELECT's: every
// record whole, one per message, in UID order below UIDNEXT. nullopt otherwise.
std::optional<std::vector<qsizetype>> StampedOrder(const TMessageFile& file, const TListStamp& stamp) {
  const qsizetype count = file.Count();
  if (count != qsizetype(stamp.Count)) return std::nullopt;
  std::vector<qsizetype> order(static_cast<size_t>(count));
  quint32 previous = 0;
  for (qsizetype i = 0; i < count; ++i) {
    const quint32 uid = file.Uid(i);
    if (uid <= previous || uid >= stamp.UidNext || !file.Flags(i).Valid) return std::nullopt;
    previous = uid;
    order[size_t(i)] = i;
  }
  return order;
}

// When the cache file holds exactly the server's messages with the server's flags, the
// order of its records along the server's UIDs. nullopt when anything differs.
std::optional<std::vector<qsizetype>> UnchangedOrder(const TMessageFile& file, const std::vector<quint32>& onServer,
                                                     const TServerFlags& flags) {
  const qsizetype count = file.Count();
  if (count == 0 || count != qsizetype(onServer.size())) return std::nullopt;
  // The file is written in UID order, so its records usually pair with the server's
  // UIDs one by one; a file written otherwise is paired by UID.
  std::vector<qsizetype> order(onServer.size());
  bool inStep = true;
  for (qsizetype i = 0; i < count && inStep; ++i) {
    inStep = file.Uid(i) == onServer[size_t(i)];
    order[size_t(i)] = i;
  }
  if (!inStep) {
    std::unordered_map<quint32, qsizetype> byUid;
    byUid.reserve(size_t(count));
    for (qsizetype i = 0; i < count; ++i)
      if (!byUid.emplace(file.Uid(i), i).second) return std::nullopt;  // a UID twice: the table sorts it out
    for (size_t k = 0; k < onServer.size(); ++k) {
      const auto at = byUid.find(onServer[k]);
      if (at == byUid.end()) return std::nullopt;
      order[k] = at->second;
    }
  }
  const std::vector<TCachedFlags> serverFlags = flags.Along(onServer);
  for (size_t k = 0; k < onServer.size(); ++k) {
    const TCachedFlags cached = file.Flags(order[k]);
    const TCachedFlags& server = serverFlags[k];
    if (!cached.Valid || cached.Seen != server.Seen || cached.Answered != server.Answered ||
        cached.Deleted != server.Deleted || cached.Flagged != server.Flagged || cached.Draft != server.Draft)
      return std::nullopt;
  }
  return order;
}

TOutcome::TKind CachedLoad(TIMAPWorker& w, std::vector<TMessageInfo>& records) {
  TICache& cache = *w.Context().Cache;
  const QString name = CacheName(w.MailboxName);
  const TListStamp stamp = w.SelectedStamp();
  const TListStamp heldStamp = w.Context().Lists ? w.Context().Lists->ListStamp(w.MailboxIndex) : TListStamp{};
  // A mailbox renamed into this name can have every number of the one cached under it.
  cache.FollowMailboxId(name, stamp.MailboxId);

  // Listed again while its list is held, and the SELECT says that nothing changed since
  // (same UIDVALIDITY, UIDNEXT, HIGHESTMODSEQ and count): the held records are the
  // answer, and nothing more is asked of the server or the disk.
  if (stamp.HighestModSeq != 0 && stamp.UidNext != 0 && heldStamp == stamp)
    if (auto held = HeldList(w, [&](const auto& list) { return list.size() == stamp.Count; })) {
      Log::Dev.Debug(QStringLiteral("Cache - the mailbox is unchanged since its list was read"));
      records = std::move(*held);
      return TOutcome::Done;
    }

  // Nothing changed since the cache file was written (the stamp kept beside it is this
  // SELECT's): the file is the list, and the server is asked nothing more.
  const bool cacheCurrent = cache.GetFolderInfo(name).UidValidity == stamp.UidValidity;
  if (cacheCurrent && stamp.Telling() && cache.ListStampOf(name) == stamp) {
    const TMessageFile file = cache.ReadMessageFile(name);
    if (const auto order = StampedOrder(file, stamp)) {
      Log::Dev.Debug(QStringLiteral("Cache - the mailbox is unchanged since the cache file was written"));
      records = BuildFromFile(w, file, *order);
      return TOutcome::Done;
    }
  }

  std::vector<quint32> onServer;
  if (!SearchUids(w, "UID 1:*", onServer)) return w.LostOrAborted().Kind;
  TServerFlags flags;
  const std::pair<const char*, std::vector<quint32>*> flagSearches[] = {
      {"NOT SEEN", &flags.Unseen}, {"DELETED", &flags.Deleted}, {"FLAGGED", &flags.Flagged},
      {"ANSWERED", &flags.Answered}, {"DRAFT", &flags.Draft}};
  for (const auto& [criteria, set] : flagSearches)
    if (!SearchUids(w, criteria, *set)) return w.LostOrAborted().Kind;
  // A set of the server's UIDs is made only where a held list or a changed file needs it.
  std::optional<std::unordered_set<quint32>> presentSet;
  const auto present = [&]() -> const std::unordered_set<quint32>& {
    if (!presentSet) presentSet.emplace(onServer.begin(), onServer.end());
    return *presentSet;
  };

  // Without mod-sequences the searches tell: the held list stands when it has exactly
  // the server's UIDs with the server's flags.
  if (stamp.UidValidity != 0 && heldStamp.UidValidity == stamp.UidValidity && heldStamp.MailboxId == stamp.MailboxId)
    if (auto held = HeldList(w, [&](const auto& list) {
          if (list.size() != present().size()) return false;
          std::unordered_set<quint32> seen;
          return std::all_of(list.begin(), list.end(), [&](const TMessageInfo& r) {
            return present().count(r.UID) && seen.insert(r.UID).second && flags.Same(r.UID, r);
          });
        })) {
      Log::Dev.Debug(QStringLiteral("Cache - the list held is what the server holds"));
      records = std::move(*held);
      return TOutcome::Done;
    }

  // UIDs of another UIDVALIDITY name other messages: such a file is worthless.
  const TMessageFile file = cacheCurrent ? cache.ReadMessageFile(name) : TMessageFile{};
  if (const auto order = UnchangedOrder(file, onServer, flags)) {
    Log::Dev.Debug(QStringLiteral("Cache - the cached list is what the server holds"));
    records = BuildFromFile(w, file, *order);
    cache.SaveListStamp(name, stamp);  // the next reload needs no searches while nothing changes
    return TOutcome::Done;
  }
  TMessageCacheTable table = MessageTable(file);
  const bool anyValid = std::any_of(table.begin(), table.end(), [](const auto& e) { return e.second.Valid; });
  if (!anyValid) return FullLoad(w, records, true);

  w.ProgressBar(true);
  // The file is written again only when the table changed: nothing to write on an
  // unchanged mailbox, which is the common reload.
  bool changed = std::erase_if(table, [&](const auto& entry) { return !present().count(entry.first); }) > 0;
  std::vector<quint32> missing;
  for (quint32 uid : onServer) {
    const auto it = table.find(uid);
    if (it == table.end() || !it->second.Valid) missing.push_back(uid);
  }
  std::map<quint32, TFetchedRecord> fetched;
  const TOutcome::TKind fetchOutcome = FetchByUid(w, missing, fetched);
  if (fetchOutcome == TOutcome::ConnectionLost || fetchOutcome == TOutcome::Cancelled) {
    w.ProgressBar(false);
    return fetchOutcome;
  }

  const TSpamRule* spam = w.SpamRule();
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
    TMessageInfo record = CacheRecordToMessage(entry, w.Context().MessageDisplay);
    record.IsSpam = JudgeStoredSpam(record.SpamValue, spam);
    records.push_back(std::move(record));
  }
  w.Progress(100);
  if (changed) SaveCache(w, table);
  w.ProgressBar(false);
  return fetchOutcome;
}

TOutcome::TKind FetchByUid(TIMAPWorker& w, const std::vector<quint32>& uids,
                           std::map<quint32, TFetchedRecord>& fetched) {
  TIMAPSend& channel = w.Channel();
  const QByteArray items = MessageFetchItems(w.SpamRule());
  bool refused = false;
  for (size_t first = 0; first < uids.size(); first += kFetchBatch) {
    if (w.Terminated()) {
      w.Aborted();
      return TOutcome::Cancelled;
    }
    const size_t end = std::min(uids.size(), first + kFetchBatch);
    const QByteArray status = channel.SendCommand("UID FETCH " + ImapResponses::UidSet(uids, first, end) + ' ' + items);
    if (w.ConnectionLost()) return w.LostOrAborted().Kind;
    if (status != "OK") {
      NoteRefusedBatch(w);
      refused = true;
    }
    for (TFetchedRecord& record : w.ReadFetchedRecords(channel.ReplyLines)) {
      const quint32 uid = record.Record.UID;
      if (std::binary_search(uids.begin() + qsizetype(first), uids.begin() + qsizetype(end), uid))
        fetched.try_emplace(uid, std::move(record));
    }
    w.Progress(100.0 * double(end) / double(uids.size()));
  }
  return refused ? TOutcome::MessageRefused : TOutcome::Done;
}


// Selects the mailbox and reads its list into the message lists.
TOutcome ReadMessageList(TIMAPWorker& w) {
  Log::Dev.Info(QStringLiteral("Getting messages in mailbox: ") + ImapCodec::MailboxNameForDisplay(w.MailboxName));
  if (!w.Channel().ExamineMailbox(w.MailboxName)) return w.CommandFailed();
  std::vector<TMessageInfo> records;
  w.BatchRefusal.clear();
  const TOutcome::TKind load = LoadMessages(w, records);
  switch (load) {
    case TOutcome::Done:
      Log::Dev.Info(QStringLiteral("Messages (headers) retrieved: ") + QString::number(records.size()));
      [[fallthrough]];
    case TOutcome::Cancelled:  // what was fetched before the cancel stays
      if (TMessageLists* lists = w.Context().Lists;
          lists && (load == TOutcome::Done || !records.empty()) && w.TreeStillShowsMailbox()) {
        const TSpamRule* spam = w.SpamRule();
        lists->SetSpamNumeric(spam && !spam->ByString);
        // A whole list is stamped with the UIDVALIDITY it was read under, so the next
        // load can tell whether it still stands.
        lists->SetList(std::move(records), w.MailboxIndex, load == TOutcome::Done ? w.SelectedStamp() : TListStamp{});
      }
      return {load, {}, {}};
    case TOutcome::MessageRefused:
      // Messages the server left out of its answer come with no words of its own.
      if (w.BatchRefusal.isEmpty()) return TOutcome::PartlyFailed(kLoadFailed);
      return TOutcome::PartlyFailed(kLoadFailed + QStringLiteral(" The server said: ") +
                                    TextEscape::ForDisplay(w.BatchRefusal));
    case TOutcome::MailboxRefused:
    case TOutcome::ConnectionLost: break;
  }
  return TOutcome::Lost();
}

}  // namespace

namespace Operations {

TOutcome GetMessages(TIMAPWorker& w) {
  w.ShowStatus(QStringLiteral("Retreiving messages from: ") + ImapCodec::MailboxNameForDisplay(w.MailboxName), 1);
  w.ListDropped = false;
  const TOutcome outcome = ReadMessageList(w);
  // A list for a tree that is no longer shown is not shown either.
  if (!w.Terminated() && !w.ListDropped) {
    w.ShowMessageList(false);
    w.ShowStatus(QString(), 1);
  }
  return outcome;
}

TOutcome::TKind ReadRecords(TIMAPWorker& w, const QList<quint32>& uids, std::vector<TMessageInfo>& records) {
  std::vector<quint32> sorted(uids.begin(), uids.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::map<quint32, TFetchedRecord> fetched;
  const TOutcome::TKind outcome = FetchByUid(w, sorted, fetched);
  if (outcome == TOutcome::ConnectionLost || outcome == TOutcome::Cancelled) return outcome;
  bool someMissing = false;
  for (quint32 uid : uids) {
    const auto it = fetched.find(uid);
    if (it == fetched.end()) {
      Log::Dev.Warn(QStringLiteral("Unable to retrieve msg with uid: ") + QString::number(uid));
      someMissing = true;
      continue;
    }
    records.push_back(it->second.Record);
  }
  return someMissing ? TOutcome::MessageRefused : TOutcome::Done;
}

TOutcome GetFoundMessages(TIMAPWorker& w) {
  Log::Dev.Info(QStringLiteral("retrieving msgs from global search for mbox: ") +
                ImapCodec::MailboxNameForDisplay(w.MailboxName));
  if (!w.Channel().ExamineMailbox(w.MailboxName)) return w.CommandFailed();
  std::vector<TMessageInfo> records;
  const TOutcome::TKind read = ReadRecords(w, w.UIDs, records);
  if (read == TOutcome::ConnectionLost) return TOutcome::Lost();
  if (read == TOutcome::Cancelled) return TOutcome::Aborted();
  if (!w.TreeStillShowsMailbox()) return TOutcome::Success();
  if (TMessageLists* lists = w.Context().Lists) lists->SetFoundView(std::move(records), w.MailboxIndex);
  w.ShowMessageList(false);
  if (read == TOutcome::MessageRefused) return TOutcome::PartlyFailed(QStringLiteral("Some messages could not be retrieved!"));
  return TOutcome::Success();
}

}  // namespace Operations
