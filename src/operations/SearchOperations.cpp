// Searching on the server: the displayed mailbox, whose list then shows the records
// found (or, for "not containing", the others), and many mailboxes at once, whose hits
// go to the request and the global search window.

#include "imap/ImapCodec.h"
#include "imap/imapsend.h"
#include "logging/AppLogging.h"
#include "operations/IMAPWorker.h"
#include "operations/MessageLists.h"
#include "operations/Operations.h"
#include "operations/SearchCriteria.h"
#include "requests/RequestManager.h"

#include <unordered_set>

namespace Operations {

namespace {

// What the worker's request searches for: text anywhere in the message, IMAP criteria
// typed as they are, or the keys of an advanced search. nullopt with `error` when the
// keys or the typed criteria cannot be sent.
std::optional<TImapCommand> CriteriaOf(const TIMAPWorker& w, QString* error) {
  const bool advanced = w.Operation == iopAdvancedSearch || w.Operation == iopGlobalAdvancedSearch;
  if (!advanced) return SearchCriteria::TextCriteria(w.SearchText);
  if (w.SearchKeys.empty()) {
    // Criteria typed in IMAP's own words: sent as they are, on one line.
    TImapCommand typed(w.SearchText.toUtf8());
    if (typed.IsRefused() || w.SearchText.trimmed().isEmpty()) {
      *error = QStringLiteral("The search criteria must be one line of text");
      return std::nullopt;
    }
    return typed;
  }
  QString keyError;
  auto criteria = SearchCriteria::Criteria(w.SearchKeys, w.SearchAny, &keyError);
  if (!criteria) *error = QStringLiteral("You have entered invalid data (%1). Please enter valid values.").arg(keyError);
  return criteria;
}

}  // namespace

TOutcome SearchMailbox(TIMAPWorker& w) {
  TIMAPSend& channel = w.Channel();
  if (!channel.ExamineMailbox(w.MailboxName)) return w.CommandFailed();
  QString error;
  const std::optional<TImapCommand> criteria = CriteriaOf(w, &error);
  if (!criteria) return TOutcome::Refused(error);
  std::vector<quint32> found;
  const bool useUid = channel.UseUid;
  channel.UseUid = true;
  const bool searched = channel.Search(*criteria, found);
  channel.UseUid = useUid;
  // A failed search shows nothing: never the whole mailbox as "not containing".
  if (!searched) return w.CommandFailed();
  Log::Dev.Debug(QStringLiteral("SEARCH REPLY UIDS: %1").arg(found.size()));
  TMessageLists* lists = w.Context().Lists;
  if (!lists || !w.TreeStillShowsMailbox()) return TOutcome::Success();
  if (found.empty() && w.Operation != iopSearchNot) {
    if (TRequestManager* requests = w.Context().Requests)
      requests->SetRequestMessage(w.RequestId, QStringLiteral("No messages found with the specified search!"), svInformation);
    return TOutcome::Success();
  }
  lists->ReleaseView();
  std::vector<TMessageInfo> records;
  if (w.Operation == iopSearchNot) {
    const std::unordered_set<quint32> hits(found.begin(), found.end());
    for (TMessageInfo& record : lists->Snapshot(w.MailboxIndex))
      if (!hits.count(record.UID)) records.push_back(std::move(record));
  } else {
    QList<quint32> missing;
    for (quint32 uid : found) {
      TMessageInfo record;
      if (lists->FindByUID(w.MailboxIndex, uid, &record) >= 0)
        records.push_back(std::move(record));
      else
        missing.append(uid);
    }
    // Hits the list does not hold (it shows a global search's hits only, or mail came
    // since it was read): their records are read while the mailbox is selected.
    if (!missing.isEmpty()) {
      const TOutcome::TKind read = ReadRecords(w, missing, records);
      if (read == TOutcome::ConnectionLost || read == TOutcome::Cancelled) return w.LostOrAborted();
      // The list does not back this view: clearing the search asks for it again.
      lists->SetFoundView(std::move(records), w.MailboxIndex);
      w.ShowMessageList(true);
      return TOutcome::Success();
    }
  }
  lists->SetSearchView(std::move(records), w.MailboxIndex);
  w.ShowMessageList(true);
  return TOutcome::Success();
}

TOutcome GlobalSearch(TIMAPWorker& w) {
  Log::Dev.Info(QStringLiteral("Perform global search starting"));
  QString error;
  const std::optional<TImapCommand> criteria = CriteriaOf(w, &error);
  if (!criteria) return TOutcome::Refused(error, QStringLiteral("Search failure"));
  TIMAPSend& channel = w.Channel();
  TRequestManager* requests = w.Context().Requests;
  const int total = static_cast<int>(w.GlobalSearch.size());
  // Each mailbox costs one round trip: its SELECT and SEARCH go out together.
  int searched = 0;
  QString refusal;
  const TIMAPWorker::TProgressBarShown bar(w);
  for (int i = 0; i < total; ++i) {
    if (w.Terminated()) return w.LostOrAborted();
    // After a lost connection the mailboxes already searched are not searched (nor
    // reported) again.
    if (w.WorkDone.Searched.count(i)) {
      ++searched;
      continue;
    }
    const TGlobalSearchInfo& mailbox = w.GlobalSearch[static_cast<size_t>(i)];
    const QString name = ImapCodec::MailboxNameForDisplay(mailbox.FullMailboxName);
    Log::Dev.Debug(QStringLiteral("Processing %1").arg(i));
    std::vector<quint32> found;
    bool selected = false;
    const bool ok = channel.ExamineAndSearch(mailbox.FullMailboxName, *criteria, found, selected);
    if (w.ConnectionLost()) return w.LostOrAborted();
    w.Progress(100.0 * (i + 1) / total);
    if (!selected) {
      // A mailbox that went away or cannot be read is passed over; the rest is searched.
      Log::Dev.Warn(QStringLiteral("Couldn't select folder ") + name);
      if (refusal.isEmpty()) refusal = w.RefusalText();
      continue;
    }
    if (!ok) {
      Log::Dev.Warn(QStringLiteral("Search refused in ") + name + QStringLiteral(": ") + w.GetResultMessage());
      refusal = w.GetResultMessage();
      if (requests) requests->SetGlobalSearchHits(w.RequestId, i, {}, true);
      w.WorkDone.Searched.insert(i);
      continue;
    }
    Log::Dev.Debug(QStringLiteral("Global search. Retreiving for mbox: ") + name);
    Log::Dev.Debug(QStringLiteral("SEARCH REPLY UIDS: %1").arg(found.size()));
    const QList<quint32> hits(found.begin(), found.end());
    if (w.ListFound && !hits.isEmpty()) {
      // The mailbox is still selected: its hits' records cost one more round trip.
      std::vector<TMessageInfo> records;
      const TOutcome::TKind read = ReadRecords(w, hits, records);
      if (read == TOutcome::ConnectionLost || read == TOutcome::Cancelled) return w.LostOrAborted();
      if (TMessageLists* lists = w.Context().Lists) lists->SetList(std::move(records), mailbox.MailboxIndex);
    }
    // Reported once the mailbox is done, so that a repeat after a lost connection
    // neither misses nor doubles anything.
    if (requests) requests->SetGlobalSearchHits(w.RequestId, i, hits, false);
    w.WorkDone.Searched.insert(i);
    ++searched;
  }
  // Nothing searched anywhere is no "nothing found": the user learns why.
  if (searched == 0 && total > 0) return TOutcome::Refused(refusal, QStringLiteral("Search failure"));
  return TOutcome::Success();
}

}  // namespace Operations
