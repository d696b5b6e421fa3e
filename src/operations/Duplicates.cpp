// Finding the messages an account holds more than once: a key per message from a few
// header fields and its size, read mailbox by mailbox, then grouped.

#include "operations/Duplicates.h"

#include "imap/ImapCodec.h"
#include "imap/ImapResponses.h"
#include "imap/imapsend.h"
#include "logging/AppLogging.h"
#include "operations/IMAPWorker.h"
#include "operations/Operations.h"
#include "requests/RequestManager.h"
#include "util/MailUtil.h"

#include <QCryptographicHash>

#include <algorithm>
#include <unordered_map>

namespace Duplicates {

// The key ends in the size, so equal headers with different sizes never match. A Message-ID of
// "<a@b>" with size 1234 gives "id <a@b> 1234". A Message-ID that is blank after trimming counts
// as absent.
QByteArray KeyOf(const QByteArray& headerFields, qint64 size) {
  const QByteArray bytes = QByteArray::number(size);
  if (const auto id = MailUtil::HeaderField(headerFields, "Message-ID"); id && !id->trimmed().isEmpty())
    return "id " + id->trimmed() + ' ' + bytes;
  // Without a usable Message-ID the four fields are hashed together, each value with its
  // whitespace simplified and a missing field hashed as empty.
  QCryptographicHash digest(QCryptographicHash::Sha256);
  bool any = false;
  for (const char* name : {"Date", "From", "To", "Subject"}) {
    const auto value = MailUtil::HeaderField(headerFields, name);
    any = any || value.has_value();
    // The field's name goes in too, so that values cannot slide from one field to the next.
    digest.addData(QByteArray(name) + '\0' + value.value_or(QByteArray()).simplified() + '\0');
  }
  // With none of the fields present the key is empty, which Group drops, so such a message is
  // never called a duplicate.
  if (!any) return {};
  return "digest " + digest.result().toHex() + ' ' + bytes;
}

std::vector<TDuplicateGroup> Group(std::vector<TCopy> copies) {
  // Keyless copies go first, so they cannot form a group with each other.
  std::erase_if(copies, [](const TCopy& copy) { return copy.Key.isEmpty(); });
  // The kept copy first within each key: oldest mailbox, then the first in the tree, then the lowest UID.
  std::stable_sort(copies.begin(), copies.end(), [](const TCopy& a, const TCopy& b) {
    if (a.Key != b.Key) return a.Key < b.Key;
    if (a.MailboxAge != b.MailboxAge) return a.MailboxAge < b.MailboxAge;
    if (a.Mailbox != b.Mailbox) return a.Mailbox < b.Mailbox;
    return a.Uid < b.Uid;
  });
  std::vector<TDuplicateGroup> groups;
  // Walks runs of equal keys; the sort put each key's copies side by side with the kept copy at
  // the start of the run. A run of one is not a duplicate and is skipped.
  for (size_t first = 0; first < copies.size();) {
    size_t end = first + 1;
    while (end < copies.size() && copies[end].Key == copies[first].Key) ++end;
    if (end - first > 1) {
      TDuplicateGroup group;
      // Size and subject come from the kept copy; all copies in a group share the size, since it
      // is part of the key.
      group.Size = copies[first].Size;
      group.Subject = copies[first].Subject;
      for (size_t i = first; i < end; ++i) group.Copies.emplace_back(copies[i].Mailbox, copies[i].Uid);
      groups.push_back(std::move(group));
    }
    first = end;
  }
  // Ordered by Extra(), largest first; the stable sort leaves groups with equal Extra() in key
  // order.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const TDuplicateGroup& a, const TDuplicateGroup& b) { return a.Extra() > b.Extra(); });
  return groups;
}

}  // namespace Duplicates

namespace Operations {

// Examines each mailbox of w.GlobalSearch in turn and streams a UID FETCH of UID, size and the
// key's header fields into copies. It then hands the grouped result to the request manager. A
// mailbox that cannot be examined or read is logged and passed over.
TOutcome FindDuplicates(TIMAPWorker& w) {
  TIMAPSend& channel = w.Channel();
  const int total = int(w.GlobalSearch.size());
  std::vector<Duplicates::TCopy> copies;
  int read = 0;
  QString refusal;
  const TIMAPWorker::TProgressBarShown bar(w);
  for (int i = 0; i < total; ++i) {
    if (w.Terminated()) return w.LostOrAborted();
    const TGlobalSearchInfo& mailbox = w.GlobalSearch[size_t(i)];
    const QString name = ImapCodec::MailboxNameForDisplay(mailbox.FullMailboxName);
    w.ShowStatus(QStringLiteral("Looking for duplicates in %1").arg(name), 1);
    // Percent done before this mailbox: with i = 2 and total 4 the bar shows 50.
    w.Progress(100.0 * i / std::max(total, 1));
    if (!channel.ExamineMailbox(mailbox.FullMailboxName)) {
      if (w.ConnectionLost()) return w.LostOrAborted();
      Log::Dev.Warn(QStringLiteral("Couldn't select folder ") + name);
      // Only the first refusal text is kept, for the outcome when no mailbox could be examined.
      if (refusal.isEmpty()) refusal = w.RefusalText();
      continue;
    }
    ++read;
    // An empty mailbox still counts as read, but it needs no fetch.
    if (channel.SelectedCount == 0) continue;
    const quint32 age = channel.SelectedUidValidity;
    const TIMAPSend::TResponseSink sink = [&](QByteArray& response, QList<QByteArray>& literals) {
      const auto fetch = ImapResponses::ParseFetchResponse(response);
      if (!fetch) return;
      const ImapCodec::TImapValue* uid = fetch->Item("UID");
      const ImapCodec::TImapValue* size = fetch->Item("RFC822.SIZE");
      bool uidOk = false, sizeOk = false;
      const quint32 number = uid ? uid->Text.toUInt(&uidOk) : 0;
      const qint64 bytes = size ? size->Text.toLongLong(&sizeOk) : -1;
      if (!uidOk || !sizeOk || bytes < 0) return;
      QByteArray fields;
      // Items alternate name and value. The value after the HEADER.FIELDS name holds the header
      // text, taken from the first literal when the server sent it as one.
      for (std::size_t k = 0; k + 1 < fetch->Items.size(); k += 2) {
        if (!fetch->Items[k].Text.toUpper().startsWith("BODY[HEADER.FIELDS")) continue;
        const ImapCodec::TImapValue& value = fetch->Items[k + 1];
        fields = value.FromLiteral && !literals.isEmpty() ? literals.front() : value.Text;
      }
      const auto subject = MailUtil::HeaderField(fields, "Subject");
      copies.push_back({mailbox.MailboxIndex, age, number, bytes, Duplicates::KeyOf(fields, bytes),
                        subject ? MailUtil::DecodeHeader(*subject) : QString()});
    };
    const QByteArray status = channel.SendCommandStreaming(
        TImapCommand("UID FETCH 1:* (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (" + QByteArray(Duplicates::kFields) + ")])"),
        sink);
    if (w.ConnectionLost()) return w.LostOrAborted();
    // Copies the sink collected before a failing status stay in the result.
    if (status != "OK") {
      Log::Dev.Warn(QStringLiteral("Couldn't read the messages of ") + name);
      if (refusal.isEmpty()) refusal = channel.LastErrorText();
    }
  }
  // Refused only when no mailbox could be examined; with no mailboxes to search, the result is an
  // empty success.
  if (read == 0 && total > 0) return TOutcome::Refused(refusal, QStringLiteral("Duplicates failure"));
  // Without a request manager in the context the groups are dropped, though the outcome is still
  // success.
  if (TRequestManager* requests = w.Context().Requests) requests->SetDuplicates(w.RequestId, Duplicates::Group(std::move(copies)));
  return TOutcome::Success();
}

}  // namespace Operations
