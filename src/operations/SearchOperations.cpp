// Searching the displayed mailbox: the server finds the UIDs, the list shows their
// records (or, for "not containing", the others).

#include "imap/imapsend.h"
#include "logging/AppLogging.h"
#include "operations/IMAPWorker.h"
#include "operations/MessageLists.h"
#include "operations/Operations.h"
#include "operations/SearchCriteria.h"
#include "requests/RequestManager.h"

#include <unordered_set>

namespace Operations {

TOutcome SearchMailbox(TIMAPWorker& w) {
  TIMAPSend& channel = w.Channel();
  if (!channel.SelectMailbox(w.MailboxName)) return w.CommandFailed();
  std::optional<TImapCommand> criteria;
  if (w.Operation == iopAdvancedSearch && w.SearchKeys.empty()) {
    // Criteria typed in IMAP's own words: sent as they are, on one line.
    criteria = TImapCommand(w.SearchText.toUtf8());
    if (criteria->IsRefused() || w.SearchText.trimmed().isEmpty())
      return TOutcome::Refused(QStringLiteral("The search criteria must be one line of text"));
  } else if (w.Operation == iopAdvancedSearch) {
    QString error;
    criteria = SearchCriteria::Criteria(w.SearchKeys, w.SearchAny, &error);
    if (!criteria) return TOutcome::Refused(QStringLiteral("You have entered invalid data (%1). Please enter valid values.").arg(error));
  } else {
    criteria = SearchCriteria::TextCriteria(w.SearchText);
  }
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
    // The server's order; UIDs the list does not hold are left out.
    for (quint32 uid : found) {
      TMessageInfo record;
      if (lists->FindByUID(w.MailboxIndex, uid, &record) >= 0) records.push_back(std::move(record));
    }
  }
  lists->SetSearchView(std::move(records), w.MailboxIndex);
  w.ShowMessageList(true);
  return TOutcome::Success();
}

}  // namespace Operations
