// The largest messages of the account: sizes read mailbox by mailbox, each mailbox asked
// only for what is larger than the smallest of the largest found so far.

#include "operations/LargestMessages.h"

#include "imap/ImapCodec.h"
#include "imap/ImapResponses.h"
#include "imap/imapsend.h"
#include "logging/AppLogging.h"
#include "mailboxes/MailboxTree.h"
#include "operations/IMAPWorker.h"
#include "operations/MessageLists.h"
#include "operations/Operations.h"
#include "operations/UidBatches.h"
#include "requests/RequestManager.h"

#include <QHash>

#include <algorithm>
#include <map>

namespace {

// The heap's order: the smallest message on top.
bool Larger(const TLargestMessages::TEntry& a, const TLargestMessages::TEntry& b) {
  if (a.Size != b.Size) return a.Size > b.Size;
  if (a.Position != b.Position) return a.Position < b.Position;
  return a.Uid < b.Uid;
}

}  // namespace

void TLargestMessages::Offer(qint64 size, int position, quint32 uid) {
  const TEntry entry{size, position, uid};
  if (int(mHeap.size()) < mCount) {
    mHeap.push_back(entry);
    std::push_heap(mHeap.begin(), mHeap.end(), Larger);
    return;
  }
  if (!Larger(entry, mHeap.front())) return;
  std::pop_heap(mHeap.begin(), mHeap.end(), Larger);
  mHeap.back() = entry;
  std::push_heap(mHeap.begin(), mHeap.end(), Larger);
}

qint64 TLargestMessages::Threshold() const { return int(mHeap.size()) < mCount ? -1 : mHeap.front().Size; }

std::vector<TLargestMessages::TEntry> TLargestMessages::Largest() const {
  std::vector<TEntry> sorted = mHeap;
  std::sort(sorted.begin(), sorted.end(), Larger);
  return sorted;
}

std::vector<TAttachmentRow> AttachmentRows(const TBodyStructure& structure, int mailbox, quint32 uid) {
  std::vector<TAttachmentRow> rows;
  for (const TBodyMimePart& part : structure.Parts) {
    if (part.IsMultipart() || part.MessageBody || part.ID == structure.PrimaryTextPartID ||
        part.ID == structure.PrimaryHtmlPartID)
      continue;
    const bool marked = part.Disposition.compare("attachment", Qt::CaseInsensitive) == 0;
    const QString name = part.AttachmentName();
    if (!marked && name.isEmpty() && !part.IsMessage()) continue;
    rows.push_back({mailbox, uid, part.ID, part.DisplayName(true), part.ContentType(), part.Size});
  }
  return rows;
}

void KeepLargest(std::vector<TAttachmentRow>& rows, int count) {
  const auto larger = [](const TAttachmentRow& a, const TAttachmentRow& b) {
    if (a.Size != b.Size) return a.Size > b.Size;
    if (a.MailboxIndex != b.MailboxIndex) return a.MailboxIndex < b.MailboxIndex;
    if (a.Uid != b.Uid) return a.Uid < b.Uid;
    return a.PartID < b.PartID;
  };
  const size_t keep = size_t(std::max(count, 0));
  if (rows.size() > keep) {
    std::nth_element(rows.begin(), rows.begin() + std::ptrdiff_t(keep), rows.end(), larger);
    rows.resize(keep);
  }
  std::sort(rows.begin(), rows.end(), larger);
}

std::vector<TGlobalSearchInfo> LargestTargets(const TMailboxTree& tree) {
  std::vector<TNodeRecord> nodes = tree.Snapshot();
  std::erase_if(nodes, [](const TNodeRecord& node) {
    return node.Index <= 0 || node.Virtual || node.NoSelect || node.FullMailboxName.isEmpty();
  });
  // Large mailboxes first: the threshold rises early and the rest answer with few hits.
  std::stable_sort(nodes.begin(), nodes.end(), [](const TNodeRecord& a, const TNodeRecord& b) { return a.Size > b.Size; });
  std::vector<TGlobalSearchInfo> targets;
  targets.reserve(nodes.size());
  for (const TNodeRecord& node : nodes) targets.push_back({node.Index, node.FullMailboxName, {}, false});
  return targets;
}

std::optional<TMessageCacheTable> CurrentCachedMessages(TICache& cache, const QByteArray& mailbox, quint32 uidValidity,
                                                        quint32 uidNext, quint32 count, const QByteArray& mailboxId) {
  cache.FollowMailboxId(QString::fromLatin1(mailbox), mailboxId);
  const TCachedFolderInfo info = cache.GetFolderInfo(QString::fromLatin1(mailbox));
  if (info.UidValidity == 0 || info.UidValidity != uidValidity || info.NumMsgs != count ||
      qint64(uidNext) != qint64(info.MaxUID) + 1)
    return std::nullopt;
  try {
    TMessageCacheTable table = cache.LoadMessages(QString::fromLatin1(mailbox));
    quint32 highest = 0;
    for (const auto& [uid, record] : table) highest = std::max(highest, uid);
    if (table.size() != count || (count > 0 && highest != info.MaxUID)) return std::nullopt;
    return table;
  } catch (const ECacheException& e) {
    Log::Dev.Warn(e.Text());
    return std::nullopt;
  }
}

namespace Operations {

namespace {

// The cache of the worker's account while caching is on; nullptr otherwise.
TICache* AccountCache(TIMAPWorker& w) {
  TICache* cache = w.Context().CachingEnabled ? w.Context().Cache : nullptr;
  if (cache) cache->OpenAccount(w.Account.Name);
  return cache;
}

// With LIST-STATUS, one listing gives every mailbox's UIDVALIDITY, UIDNEXT and count:
// enough to tell, before any mailbox is opened, which ones the folder cache still
// describes. Empty when the server cannot list so, or refused.
QHash<QByteArray, ImapResponses::TStatusInfo> StatusOfEveryMailbox(TIMAPSend& channel) {
  QHash<QByteArray, ImapResponses::TStatusInfo> statuses;
  if (channel.FindCapability("LIST-STATUS").isEmpty()) return statuses;
  const TImapCommand list("LIST \"\" \"*\"");
  if (channel.SendCommand(TImapCommand(list).Raw(" RETURN (STATUS (MESSAGES UIDNEXT UIDVALIDITY))")) != "OK")
    return statuses;
  for (const QByteArray& wire : channel.WireResponses())
    if (const auto status = ImapResponses::ParseStatusResponse(wire)) statuses.insert(status->first, status->second);
  const QHash<QByteArray, QByteArray> ids = channel.ListMailboxIds(list);
  for (auto it = ids.cbegin(); it != ids.cend(); ++it)
    if (const auto found = statuses.find(it.key()); found != statuses.end()) found->MailboxId = it.value();
  return statuses;
}

// The cached messages of `mailbox` when its listed status says they are current.
std::optional<TMessageCacheTable> CachedByStatus(TICache& cache, const QHash<QByteArray, ImapResponses::TStatusInfo>& statuses,
                                                 const QByteArray& mailbox) {
  const auto found = statuses.constFind(mailbox);
  if (found == statuses.cend() || found->Messages < 0 || found->UidNext < 1 || found->UidValidity < 1) return std::nullopt;
  return CurrentCachedMessages(cache, mailbox, quint32(found->UidValidity), quint32(found->UidNext),
                               quint32(found->Messages), found->MailboxId);
}

// The cached messages of the mailbox just selected, when the SELECT says they are current.
std::optional<TMessageCacheTable> CachedBySelect(TICache& cache, const TIMAPSend& channel, const QByteArray& mailbox) {
  return CurrentCachedMessages(cache, mailbox, channel.SelectedUidValidity, channel.SelectedUidNext,
                               channel.SelectedCount, channel.SelectedMailboxId);
}

// The sizes of `uids` in the selected mailbox, a UID set at a time.
TOutcome ReadSizes(TIMAPWorker& w, const std::vector<quint32>& uids, std::map<quint32, qint64>& sizes) {
  TIMAPSend& channel = w.Channel();
  return UidBatches::SendBySets(
      w, uids, [](const QByteArray& set) { return TImapCommand("UID FETCH " + set + " (UID RFC822.SIZE)"); },
      [&](const std::vector<quint32>&) {
        for (const QByteArray& response : channel.WireResponses()) {
          const auto fetch = ImapResponses::ParseFetchResponse(response);
          const ImapCodec::TImapValue* uid = fetch ? fetch->Item("UID") : nullptr;
          const ImapCodec::TImapValue* size = fetch ? fetch->Item("RFC822.SIZE") : nullptr;
          bool uidOk = false, sizeOk = false;
          const quint32 number = uid ? uid->Text.toUInt(&uidOk) : 0;
          const qint64 bytes = size ? size->Text.toLongLong(&sizeOk) : -1;
          // A size that is no number, or negative, is not taken as one.
          if (uidOk && sizeOk && bytes >= 0) sizes[number] = bytes;
        }
      },
      [](quint32) {});
}

}  // namespace

TOutcome LargestMessages(TIMAPWorker& w) {
  TIMAPSend& channel = w.Channel();
  TRequestManager* requests = w.Context().Requests;
  std::vector<TGlobalSearchInfo> mailboxes = w.GlobalSearch;
  TLargestMessages largest(w.LargestCount);
  const int total = int(mailboxes.size());
  int read = 0;
  QString refusal;
  const TIMAPWorker::TProgressBarShown bar(w);

  // Sizes never change: where the folder cache still holds a mailbox's messages, their
  // sizes come from it. With LIST-STATUS those mailboxes are known before any is
  // opened, and go first, so the threshold the others are searched with starts high.
  TICache* cache = AccountCache(w);
  std::vector<bool> done(size_t(total), false);
  if (cache) {
    const QHash<QByteArray, ImapResponses::TStatusInfo> statuses = StatusOfEveryMailbox(channel);
    if (w.ConnectionLost()) return w.LostOrAborted();
    for (int i = 0; i < total && !statuses.isEmpty(); ++i)
      if (const auto cached = CachedByStatus(*cache, statuses, mailboxes[size_t(i)].FullMailboxName)) {
        for (const auto& [uid, record] : *cached) largest.Offer(record.Size, i, uid);
        done[size_t(i)] = true;
        ++read;
      }
    if (read > 0) Log::Dev.Debug(QStringLiteral("Largest messages: %1 mailbox(es) read from the folder cache").arg(read));
  }

  for (int i = 0; i < total; ++i) {
    if (w.Terminated()) return w.LostOrAborted();
    if (done[size_t(i)]) continue;
    TGlobalSearchInfo& mailbox = mailboxes[size_t(i)];
    w.ShowStatus(QStringLiteral("Looking for large messages in %1").arg(ImapCodec::MailboxNameForDisplay(mailbox.FullMailboxName)), 1);
    // Only what could still get in: every message while there is room, else what is larger.
    const qint64 threshold = largest.Threshold();
    const TImapCommand criteria(threshold < 0 ? QByteArray("ALL") : "LARGER " + QByteArray::number(threshold));
    std::vector<quint32> found;
    bool selected = false;
    const bool searched = channel.ExamineAndSearch(mailbox.FullMailboxName, criteria, found, selected);
    if (w.ConnectionLost()) return w.LostOrAborted();
    w.Progress(100.0 * (i + 1) / std::max(total, 1));
    if (!selected || !searched) {
      Log::Dev.Warn(QStringLiteral("Couldn't search folder ") + ImapCodec::MailboxNameForDisplay(mailbox.FullMailboxName));
      if (refusal.isEmpty()) refusal = w.RefusalText();
      mailbox.Failed = true;
      continue;
    }
    ++read;
    if (cache)
      if (const auto cached = CachedBySelect(*cache, channel, mailbox.FullMailboxName)) {
        for (const auto& [uid, record] : *cached) largest.Offer(record.Size, i, uid);
        continue;
      }
    if (found.empty()) continue;
    std::sort(found.begin(), found.end());
    std::map<quint32, qint64> sizes;
    const TOutcome sized = ReadSizes(w, found, sizes);
    if (sized.Stopped()) return sized;
    for (const auto& [uid, size] : sizes) largest.Offer(size, i, uid);
  }
  if (read == 0 && total > 0) return TOutcome::Refused(refusal, QStringLiteral("Largest messages failure"));

  // Each mailbox's share of the largest, largest first.
  for (const TLargestMessages::TEntry& entry : largest.Largest()) mailboxes[size_t(entry.Position)].UIDs << entry.Uid;
  if (w.ListFound) {
    // For a caller that shows nothing else: their records become the mailboxes' lists.
    for (const TGlobalSearchInfo& mailbox : mailboxes) {
      if (mailbox.UIDs.isEmpty()) continue;
      if (!channel.ExamineMailbox(mailbox.FullMailboxName)) {
        if (w.ConnectionLost()) return w.LostOrAborted();
        continue;
      }
      std::vector<TMessageInfo> records;
      const TOutcome::TKind kind = ReadRecords(w, mailbox.UIDs, records);
      if (kind == TOutcome::ConnectionLost || kind == TOutcome::Cancelled) return w.LostOrAborted();
      if (TMessageLists* lists = w.Context().Lists) lists->SetList(std::move(records), mailbox.MailboxIndex);
    }
  }
  if (requests) requests->SetGlobalSearchResult(w.RequestId, std::move(mailboxes));
  return TOutcome::Success();
}

TOutcome LargestAttachments(TIMAPWorker& w) {
  TIMAPSend& channel = w.Channel();
  const int total = int(w.GlobalSearch.size());
  const int count = std::max(w.LargestCount, 1);
  std::vector<TAttachmentRow> rows;
  int read = 0;
  QString refusal;
  const TIMAPWorker::TProgressBarShown bar(w);
  TICache* cache = AccountCache(w);
  for (int i = 0; i < total; ++i) {
    if (w.Terminated()) return w.LostOrAborted();
    const TGlobalSearchInfo& mailbox = w.GlobalSearch[size_t(i)];
    const QString name = ImapCodec::MailboxNameForDisplay(mailbox.FullMailboxName);
    w.ShowStatus(QStringLiteral("Looking for large attachments in %1").arg(name), 1);
    std::vector<quint32> uids;
    bool selected = false;
    const bool searched = channel.ExamineAndSearch(mailbox.FullMailboxName, TImapCommand("ALL"), uids, selected);
    if (w.ConnectionLost()) return w.LostOrAborted();
    w.Progress(100.0 * (i + 1) / std::max(total, 1));
    if (!selected || !searched) {
      Log::Dev.Warn(QStringLiteral("Couldn't read folder ") + name);
      if (refusal.isEmpty()) refusal = w.RefusalText();
      continue;
    }
    ++read;
    // Where the folder cache holds the mailbox's list records, only the messages they
    // mark as carrying attachments have their structures read.
    if (cache)
      if (const auto cached = CachedBySelect(*cache, channel, mailbox.FullMailboxName);
          cached && std::all_of(cached->begin(), cached->end(), [](const auto& entry) { return entry.second.Valid; })) {
        uids.clear();
        for (const auto& [uid, record] : *cached)
          if (record.HasAttachments) uids.push_back(uid);
      }
    std::sort(uids.begin(), uids.end());
    // The structures a UID set at a time: one set's replies are held, never the mailbox's.
    const TOutcome sent = UidBatches::SendBySets(
        w, uids, [](const QByteArray& set) { return TImapCommand("UID FETCH " + set + " (UID BODYSTRUCTURE)"); },
        [&](const std::vector<quint32>&) {
          for (const QByteArray& response : channel.WireResponses()) {
            const auto fetch = ImapResponses::ParseFetchResponse(response);
            const ImapCodec::TImapValue* uid = fetch ? fetch->Item("UID") : nullptr;
            if (!uid || !uid->IsAtom()) continue;
            if (const auto structure = ParseBodyStructureResponse(response))
              for (TAttachmentRow& row : AttachmentRows(*structure, mailbox.MailboxIndex, uid->Text.toUInt()))
                rows.push_back(std::move(row));
          }
          if (rows.size() > size_t(count) * 2) KeepLargest(rows, count);
        },
        [](quint32 uid) { Log::Dev.Warn(QStringLiteral("Unable to get bodystructure for msgUID: ") + QString::number(uid)); });
    if (sent.Stopped()) return sent;
  }
  if (read == 0 && total > 0) return TOutcome::Refused(refusal, QStringLiteral("Largest attachments failure"));
  KeepLargest(rows, count);
  if (TRequestManager* requests = w.Context().Requests) requests->SetLargestAttachments(w.RequestId, std::move(rows));
  return TOutcome::Success();
}

}  // namespace Operations
