// The helpers the headless commands share to find mailboxes and choose messages.

#include "app/AppCore.h"
#include "app/HeadlessCommon.h"
#include "imap/ImapResponses.h"
#include "mailboxes/Nodes.h"

#include <unordered_set>

namespace Headless {

namespace {
// More UIDs than any mailbox holds: a set naming more is a mistake.
constexpr quint64 kMostUids = 10000000;
}  // namespace

std::optional<TFoundMailbox> FoundMailbox(THeadlessRun& run, const TAccountInfo& account, const QString& name,
                                          int& status) {
  const int index = FindMailbox(run, account, name, status);
  if (index < 0) return std::nullopt;
  return TFoundMailbox{name, run.Tree.Node(index).FullMailboxName};
}

// The tree of the mailboxes a command works on, each under its own index, with
// empty lists; the index of each, in the order given.
std::vector<int> PublishMailboxes(THeadlessRun& run, const QString& account, const std::vector<TFoundMailbox>& found) {
  std::vector<TMailboxEntry> entries;
  for (const TFoundMailbox& mailbox : found) entries.push_back(TMailboxEntry{mailbox.Shown, mailbox.Wire});
  run.Tree.Publish(BuildNodes(account, entries, u'/'));
  run.Lists.SetMailboxCount(run.Tree.Count());
  std::vector<int> indexes;
  for (const TFoundMailbox& mailbox : found) indexes.push_back(run.Tree.FindMailboxByFullName(mailbox.Wire));
  return indexes;
}

// The -uids switch read as a UID set; nullopt (the reason printed) when it is not one.
std::optional<std::vector<quint32>> ReadUids(TAppCore& core, const QString& command) {
  const QString text = core.CommandLine().Value(QStringLiteral("uids")).value_or(QString());
  if (text.isEmpty()) {
    Fail(QStringLiteral("%1 needs -uids=SET (such as 1:40,52)").arg(command));
    return std::nullopt;
  }
  auto uids = ImapResponses::ParseSequenceSet(text.toLatin1(), kMostUids);
  if (!uids) {
    Fail(QStringLiteral("\"%1\" is not a UID set (such as 1:40,52)").arg(text));
    return std::nullopt;
  }
  return uids;
}

// The messages of `uids` the mailbox holds, from its list read through the worker.
std::optional<TChosen> ChooseMessages(THeadlessRun& run, const TAccountInfo& account, int mailbox,
                                      const std::vector<quint32>& uids, int& status) {
  const THeadlessRun::TOutcome listed = run.RunWorker(account, rkGeneralIMAP, iopGetMessages, mailbox);
  if (!listed.Succeeded()) {
    status = Failed(listed);
    return std::nullopt;
  }
  const std::unordered_set<quint32> wanted(uids.begin(), uids.end());
  TChosen chosen;
  for (const TMessageInfo& record : run.Lists.Snapshot(mailbox))
    if (wanted.count(record.UID)) {
      chosen.Uids.append(record.UID);
      chosen.Bytes += record.Size;
    }
  return chosen;
}

QString Messages(qsizetype count, qint64 bytes) {
  return (count == 1 ? QStringLiteral("%1 message (%2 bytes)") : QStringLiteral("%1 messages (%2 bytes)"))
      .arg(count)
      .arg(bytes);
}


}  // namespace Headless
