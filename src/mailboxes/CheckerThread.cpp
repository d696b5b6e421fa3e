#include "mailboxes/CheckerThread.h"

#include "imap/ConnectFailure.h"
#include "imap/IMAPConnection.h"
#include "imap/ImapCodec.h"
#include "logging/AppLogging.h"
#include "mailboxes/ICache.h"
#include "mailboxes/MailboxTree.h"
#include "requests/RequestManager.h"
#include "util/Display.h"
#include "util/HandOff.h"
#include "util/SizeFormat.h"

#include <QCollator>

#include <limits>
#include <set>

namespace {

// The cache keys mailboxes by text; wire names map to it byte for byte.
QString CacheName(const QByteArray& wire) { return QString::fromLatin1(wire); }

TCachedMessage SizeOnlyRecord(quint32 uid, qint64 size) {
  TCachedMessage record;
  record.UID = uid;
  record.Size = size;
  return record;
}

TCachedFolderInfo Summary(const QByteArray& mailbox, quint32 uidValidity, quint32 maxUid, qint64 size, quint32 count) {
  TCachedFolderInfo info;
  info.Name = CacheName(mailbox);
  info.LastUpdate = QDateTime::currentDateTime();
  info.UidValidity = uidValidity;
  info.MaxUID = maxUid;
  info.Size = size;
  info.NumMsgs = count;
  return info;
}

const QString kNotConnected = QStringLiteral("Internal error - Not connected to imap server");
const QString kNoMailboxes =
    QStringLiteral("Couldn't retrieve mailboxes. Try increasing the Server Timeout in Options/Misc");
const QString kHierarchyFailed = QStringLiteral("Error occurred while trying to retrieve the mailbox hierarchy");
const QString kSizesFailed = QStringLiteral("An unexpected error has occurred. Unable to retrieve mailbox sizes.");

// No single message is believed to be larger than this; a bigger RFC822.SIZE is a
// broken reply, and so is a mailbox whose sizes add up beyond what 64 bits hold.
constexpr qint64 kLargestBelievableMessage = qint64(64) * 1024 * 1024 * 1024;

// The server's words of a failed command, fit for a message: the tagged line without its tag.
QString ServerWords(const TIMAPSend& channel) {
  return QString::fromUtf8(ImapCodec::TextAfter(channel.TaggedLine, " ")).left(200);
}

// Every message's UID and size, in the mailbox just opened.
constexpr const char* kFetchSizes = "FETCH 1:* (UID RFC822.SIZE)";

// The status word of the last command's tagged line ("OK", "NO", ...).
QByteArray StatusOf(const TIMAPSend& channel) {
  return ImapCodec::TextBefore(ImapCodec::TextAfter(channel.TaggedLine, " "), " ").toUpper();
}

// Why a LIST gave no listing: the server's refusal, or the connection's failure (a
// reply that never came under the command's own tag ends in a timeout).
QString ListFailure(const TIMAPSend& channel) {
  if (channel.LastError() != 0)
    return QStringLiteral("The mailbox list did not arrive (%1)").arg(channel.LastErrorText());
  return QStringLiteral("The server refused to list the mailboxes: ") + ServerWords(channel);
}

// Whether a response is a FETCH response ("* 12 FETCH ..."), readable or not.
bool IsFetchResponse(const QByteArray& wire) {
  if (!wire.startsWith("* ")) return false;
  QByteArray rest = wire.mid(2);
  const QByteArray number = ImapCodec::TakeToken(rest, " ");
  return ImapCodec::ParseUid(number) && ImapCodec::TextBefore(rest, " ").toUpper().startsWith("FETCH");
}

// The wire names a mailbox shown in the tree as `displayName` may have: under the
// personal prefix a Smart INBOX leaves out, under the root folder the tree leaves out,
// as it is, and the server's INBOX a Smart INBOX shows as "Inbox".
std::vector<QByteArray> WireNamesOf(const QString& displayName, const TNamespace& ns, const TAccountInfo& account) {
  const QByteArray name = ImapCodec::EncodeMailboxName(displayName);
  std::vector<QByteArray> names;
  const auto add = [&names](const QByteArray& wire) {
    if (!wire.isEmpty() && std::find(names.begin(), names.end(), wire) == names.end()) names.push_back(wire);
  };
  const bool smartInbox = account.SmartInbox && ns.HasPersonal && !ns.PersonalPrefix.isEmpty();
  if (smartInbox) add(ns.PersonalPrefix + name);
  if (!account.RootFolder.isEmpty() && account.ExcludeRoot) add(ImapCodec::EncodeMailboxName(account.RootFolder) + name);
  add(name);
  if (smartInbox && displayName == u"Inbox") add(ns.PersonalPrefix.chopped(1));
  return names;
}

// Whether a listed mailbox is one the account's settings show: with a root folder, the
// root itself (unless excluded) or a mailbox below it, never a sibling whose name merely
// starts alike ("Workshop" beside "Work"); other people's and public mailboxes only where
// the account includes them, with or without a root folder.
bool AcceptListed(const QByteArray& name, const TNamespace& ns, const TAccountInfo& account, char separator) {
  if (!account.RootFolder.isEmpty()) {
    const QByteArray root = ImapCodec::EncodeMailboxName(account.RootFolder);
    if (name == root) {
      if (account.ExcludeRoot) return false;
    } else if (!name.startsWith(root + separator)) {
      return false;
    }
  }
  return ns.AcceptMailbox(name, account.IncludeShared, account.IncludePublic);
}

}  // namespace

QString QuotaText(const TQuotaInfo& quota) {
  switch (quota.Kind) {
    case TQuotaInfo::Known:
      // The server counts in units of 1024 octets.
      return QStringLiteral("Storage quota: %1 of %2 (%3 %)")
          .arg(SizeFormat::BinarySize(quota.Used * 1024), SizeFormat::BinarySize(quota.Limit * 1024))
          .arg(SizeFormat::Percent(quota.Used, quota.Limit));
    case TQuotaInfo::NotSupported: return QStringLiteral("Storage Quota: Not supported by server");
    case TQuotaInfo::NoStorageLimit: return QStringLiteral("Storage quota: no storage limit");
    case TQuotaInfo::Failed: break;
  }
  return QStringLiteral("Couldn't retrieve storage quota");
}

bool ParseSizeAndUid(QByteArrayView response, quint32& uid, qint64& size) {
  bool broken = false;
  const auto read = ImapResponses::ParseSizeAndUid(response, &broken);
  if (!read) {
    if (broken) Log::Dev.Warn(QStringLiteral("Wrong type of size/uid"));
    return false;
  }
  uid = read->Uid;
  size = read->Size;
  return true;
}

TCheckerThread::TCheckerThread(const TCheckerContext& context) : TCustomThread(ttSizeCheck), mContext(context) {}

void TCheckerThread::TakeInputs(const TRequest& request) {
  CopyAccount(request.Account, mAccount);
  mCheckMode = request.CheckMode == cmHierarchy || request.CheckMode == cmOneMailbox ? request.CheckMode : cmSizes;
  mOnlyMailbox = request.OnlyMailbox;
}

TIMAPSend& TCheckerThread::Channel() { return Connection()->Channel(); }

QString TCheckerThread::NotConnectedText(int timeoutMs) {
  const TIMAPSend& channel = Channel();
  if (channel.LastError() == TIMAPSend::kProtocolViolation)
    return kNotConnected + QStringLiteral(" (") + channel.LastErrorText() + u')';
  const auto error = channel.IsConnected() || channel.LastError() != 0 ? static_cast<TSocketError>(channel.LastError())
                                                                        : TSocketError::NotConnected;
  return kNotConnected + u' ' + LostConnectionCause(error, timeoutMs);
}

void TCheckerThread::Status(const QString& text, int panel) {
  if (TDisplay* display = mContext.Display)
    HandOff::Run([display, text, panel] { display->SetStatusText(text, panel); }, TerminatedFlag());
}

void TCheckerThread::Progress(int percent) {
  if (mContext.Requests)
    PostAppMessage(mContext.Requests->MessageTarget(), TAppMessage{AppMsg::Progress, RequestId, percent, {}});
}

void TCheckerThread::Box(const QString& text) {
  if (TDisplay* display = mContext.Display)
    HandOff::Run([display, text] { display->ShowInformation(text); }, TerminatedFlag());
}

void TCheckerThread::Execute() {
  mCaching = mContext.CachingEnabled && mContext.Cache;
  if (mCaching) mContext.Cache->OpenAccount(mAccount.Name);

  if (mCheckMode == cmSizes) Progress(0);
  if (mCheckMode != cmSizes) Status(QStringLiteral("Retrieving hierarchy"));
  if (mCheckMode != cmOneMailbox) StepQuota();
  if (mCheckMode == cmSizes) Progress(5);

  QString error;
  mSizeError.clear();
  if (!RetrieveHierarchy(error) || Terminated()) {
    if (!Terminated()) {
      Progress(0);
      Box(QStringLiteral("Unable to check account. ") + error);
      if (mContext.Requests)
        mContext.Requests->SetRequestMessage(RequestId, kHierarchyFailed + QStringLiteral(": ") + error, svError);
    }
    AbortSteps(Terminated() ? QString() : error);
  } else {
    Finish(mCheckMode == cmSizes);
  }
  Log::Dev.Trace(QStringLiteral("TCheckerThread.Execute - Thread terminating, ID=%1").arg(ThreadId));
}

void TCheckerThread::ShowFailure(const QString& text) {
  AbortSteps(text);
  Box(QStringLiteral("Unable to check account. ") + text);
}

void TCheckerThread::StepQuota() {
  Status(QStringLiteral("Getting storage quota"));
  TIMAPSend& channel = Channel();
  if (channel.FindCapability("QUOTA").isEmpty()) {
    mQuota.Kind = TQuotaInfo::NotSupported;
  } else if (channel.SendCommand(TImapCommand("GETQUOTAROOT").Arg("INBOX")) != "OK") {
    Log::Dev.Warn(QStringLiteral("Server says it supports QUOTA, but it doesn't recognize the command"));
    mQuota.Kind = TQuotaInfo::Failed;
  } else {
    mQuota = ParseStorageQuota(channel.WireResponses());
  }
  if (mContext.Requests) mContext.Requests->SetRequestQuota(RequestId, mQuota.Kind, mQuota.Used, mQuota.Limit);
  if (TDisplay* display = mContext.Display)
    HandOff::Run([display, account = mAccount.Name, text = QuotaText(mQuota)] { display->SetQuotaText(account, text); },
                 TerminatedFlag());
}

bool TCheckerThread::ListMailboxes(TNamespace& ns, QString& error) {
  TIMAPSend& channel = Channel();
  ns = TNamespace(QueryNamespace(channel));
  ns.SetRootFolder(ImapCodec::EncodeMailboxName(mAccount.RootFolder));
  ns.Parse();
  LogNamespaces(ns);
  mSeparator = DiscoverSeparator(channel, ns.Separator);
  mAccount.FolderSeparator = mSeparator;

  if (TDisplay* display = mContext.Display) {
    const QByteArray prefix = ns.PersonalPrefix;
    const bool hasPersonal = ns.HasPersonal;
    const char separator = mSeparator;
    HandOff::Run([display, prefix, hasPersonal, separator] {
      display->State().PersonalPrefix = prefix;
      display->State().HasPersonalNamespace = hasPersonal;
      display->State().HierarchySeparator = separator;
    }, TerminatedFlag());
  }
  if (mCaching) mContext.Cache->SetSeparator(QString(QLatin1Char(mSeparator)));

  mListed.clear();
  mStatus.clear();
  const bool listStatus = !channel.FindCapability("LIST-STATUS").isEmpty();
  mStatusSize = listStatus && mContext.SizesFromStatus && !channel.FindCapability("STATUS=SIZE").isEmpty();
  if (mCheckMode == cmOneMailbox) return ListOneMailbox(ns, error);
  TImapCommand list = TImapCommand("LIST").Raw(" \"\"").Arg(ns.LimitedNamespace);
  // Where the server can, the listing also brings every mailbox's status. With SIZE
  // among it, that is every mailbox's figures in the one round trip; with the cache
  // on, it tells unchanged mailboxes apart without a command of their own.
  // Without SIZE, the counts alone still spare every empty mailbox its EXAMINE.
  QByteArray items;
  if (mCaching)
    items = "MESSAGES UIDNEXT UIDVALIDITY";
  else if (mCheckMode == cmSizes)
    items = "MESSAGES";
  if (mStatusSize && !items.isEmpty()) items += " SIZE";
  bool haveList = false;
  if (listStatus && !items.isEmpty())
    haveList = channel.SendCommand(TImapCommand(list).Raw(" RETURN (STATUS (" + items + "))")) == "OK";
  if (!haveList && channel.LastError() == 0) haveList = channel.SendCommand(list) == "OK";
  if (!haveList) {
    // Only a listing the server gave counts; INBOX alone below is for servers that list
    // nothing, never a stand-in for an account whose listing failed.
    error = ListFailure(channel);
    return false;
  }
  std::set<QByteArray> seen;
  const QList<QByteArray> responses = channel.WireResponses();
  // The cache knows a mailbox by its MAILBOXID where the server has one: a name can pass
  // to another mailbox by renames without any of its numbers changing.
  mMailboxIds.clear();
  if (mCaching && mCheckMode == cmSizes) mMailboxIds = channel.ListMailboxIds(list);
  for (const QByteArray& wire : responses) {
    if (const auto status = ParseStatusResponse(wire)) {
      mStatus.insert(status->first, status->second);
      continue;
    }
    const auto listed = ParseListResponse(wire, "LIST");
    if (!listed) continue;
    if (!AcceptListed(listed->Name, ns, mAccount, mSeparator) || !seen.insert(listed->Name).second) continue;
    mListed.push_back({listed->Name, listed->Name, listed->NoInferiors, listed->NoSelect});
  }
  const bool hasInbox = std::any_of(mListed.begin(), mListed.end(), [](const TListed& l) {
    return l.Wire.compare("INBOX", Qt::CaseInsensitive) == 0;
  });
  if (!hasInbox) {
    Log::Dev.Info(QStringLiteral("Getting INBOX separately..."));
    if (channel.SendCommand("LIST \"\" \"INBOX\"") == "OK")
      for (const QByteArray& wire : channel.WireResponses())
        if (const auto listed = ParseListResponse(wire, "LIST"); listed && AcceptListed(listed->Name, ns, mAccount, mSeparator))
          mListed.push_back({listed->Name, listed->Name, listed->NoInferiors, listed->NoSelect});
  }
  Log::Dev.Debug(QStringLiteral("Mailboxes found: %1").arg(mListed.size()));
  if (channel.LastError() != 0) {
    error = NotConnectedText(channel.Timeout);
    return false;
  }
  if (mListed.empty()) {
    error = kNoMailboxes;
    return false;
  }
  return true;
}

bool TCheckerThread::ListOneMailbox(const TNamespace& ns, QString& error) {
  TIMAPSend& channel = Channel();
  for (const QByteArray& candidate : WireNamesOf(mOnlyMailbox, ns, mAccount)) {
    if (channel.SendCommand(TImapCommand("LIST").Raw(" \"\"").Arg(candidate)) != "OK") {
      error = ListFailure(channel);
      return false;
    }
    for (const QByteArray& wire : channel.WireResponses()) {
      const auto listed = ParseListResponse(wire, "LIST");
      // The name is a pattern to the server: a "%" or "*" in it matches other mailboxes too.
      if (!listed || listed->Name != candidate) continue;
      if (!AcceptListed(listed->Name, ns, mAccount, mSeparator)) continue;
      mListed.push_back({listed->Name, listed->Name, listed->NoInferiors, listed->NoSelect});
      return true;
    }
  }
  return true;
}

void TCheckerThread::PrepareSmartInbox(const TNamespace& ns) {
  if (!ns.HasPersonal || !mAccount.SmartInbox) return;
  Log::Dev.Info(QStringLiteral("Applying smart inbox"));
  // With the prefix "INBOX." the personal mailboxes are shown without it, and the
  // server's INBOX as "Inbox" beside them. Where the server also has a mailbox of that
  // name ("INBOX.Inbox"), both stay and the server's INBOX keeps its own name: dropping
  // either would drop its messages from every total.
  const QByteArray& prefix = ns.PersonalPrefix;
  const QByteArray stem = prefix.chopped(1);
  const bool haveStem = std::any_of(mListed.begin(), mListed.end(), [&](const TListed& l) { return l.Wire == stem; });
  const bool inboxTaken = std::any_of(mListed.begin(), mListed.end(), [&](const TListed& l) {
    return l.Logical.compare(prefix + "Inbox", Qt::CaseInsensitive) == 0;
  });
  const QByteArray inboxShownAs = inboxTaken ? stem : QByteArrayLiteral("Inbox");
  for (TListed& listed : mListed) {
    if (listed.Wire == stem) {
      listed.Logical = inboxShownAs;  // opened as the server's INBOX whatever it is called
      continue;
    }
    if (!listed.Logical.startsWith(prefix)) continue;
    QByteArray shown = listed.Logical.mid(prefix.size());
    // "INBOX.INBOX" beside a server INBOX shown as "INBOX" keeps its full name, and so
    // stands below it rather than in its place.
    if (haveStem && shown == inboxShownAs) continue;
    listed.Logical = std::move(shown);
  }
}

std::vector<TMailboxEntry> TCheckerThread::Entries() const {
  // Below an excluded root the names start after the root and its separator.
  const QByteArray rootStem = ImapCodec::EncodeMailboxName(mAccount.RootFolder) + mSeparator;
  const bool stripRoot = !mAccount.RootFolder.isEmpty() && mAccount.ExcludeRoot;
  std::vector<TMailboxEntry> entries;
  entries.reserve(mListed.size());
  for (const TListed& listed : mListed) {
    // The personal prefix already gone with the smart inbox; below an excluded root, the
    // name after the root, whatever the smart inbox made of it.
    QByteArray logical = listed.Logical;
    if (stripRoot && listed.Wire.startsWith(rootStem)) logical = listed.Wire.mid(rootStem.size());
    TMailboxEntry entry;
    entry.DisplayName = ImapCodec::MailboxNameForDisplay(logical);
    entry.FullMailboxName = listed.Wire;
    entry.NoInferiors = listed.NoInferiors;
    entry.NoSelect = listed.NoSelect;
    Log::Dev.Debug(QStringLiteral("Fullfoldername: ") + entry.DisplayName + QStringLiteral("\tRemoteMailbox:  ") +
                   QString::fromUtf8(listed.Wire));
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool TCheckerThread::RetrieveHierarchy(QString& error) {
  if (!Connection()->amIConnected()) {
    error = NotConnectedText(TIMAPConnection::kProbeTimeoutMs);
    return false;
  }
  // The tree shown stays until the new one replaces it, and stays when the check fails.
  Status(QStringLiteral("Retrieving mailboxes"));
  const bool listed = ListMailboxes(mNamespace, error);
  Status(QString());
  if (!listed) return false;
  PrepareSmartInbox(mNamespace);
  mNoSelect.clear();
  for (const TListed& l : mListed) mNoSelect.insert(l.Wire, l.NoSelect);

  Log::Dev.Debug(QStringLiteral("Retreived list of mailboxes. Creating hierarchy"));
  std::vector<TNodeRecord> nodes =
      BuildNodes(mAccount.Name, Entries(), DisplaySeparator(QChar(QLatin1Char(mSeparator))));
  if (nodes.size() > 1 && mNamespace.HasPersonal && !mAccount.SmartInbox) nodes[1].Expanded = true;
  CalculateTotals(nodes, false, mContext.TreeSizeFormat);
  AssignImages(nodes, mContext.Thresholds);
  PublishTree(std::move(nodes));
  Log::Dev.Trace(QStringLiteral("Mailbox hierarchy successfully retrieved"));
  return true;
}

void TCheckerThread::PublishTree(std::vector<TNodeRecord> nodes) {
  TMailboxTree* tree = mContext.Tree;
  TDisplay* display = mContext.Display;
  const auto published = mContext.TreePublished;
  const QString account = mAccount.Name;
  const int treeState = mCheckMode == cmSizes ? 2 : 1;
  // With a window, the new tree takes the old one's place on the window's thread,
  // between two of its events: the view, the message lists and the window's indexes
  // move to it together, matched by mailbox name, and nothing meanwhile acts on one
  // tree by the other's indexes.
  auto replace = [=]() mutable {
    std::vector<int> newIndexOf;
    if (display && display->State().TreeAccount == account) newIndexOf = MatchNodes(tree->Snapshot(), nodes);
    tree->Publish(std::move(nodes));
    if (published) published(tree->Count(), newIndexOf);
    if (display) display->TreeReplaced(account, treeState, newIndexOf);
  };
  if (display)
    HandOff::Run(replace, TerminatedFlag());
  else
    replace();
}

void TCheckerThread::Finish(bool sizes) {
  TDisplay* display = mContext.Display;
  if (sizes) {
    Progress(15);
    if (!RetrieveSizes()) {
      if (Terminated()) {
        AbortSteps();
        return;
      }
      Progress(0);
      const QString failure = mSizeError.isEmpty() ? kSizesFailed : mSizeError;
      Box(failure);
      if (mContext.Requests) mContext.Requests->SetRequestMessage(RequestId, failure, svError);
    }
    if (Terminated()) {
      AbortSteps();
      return;
    }
    Status(QStringLiteral("Performing Calculations"));
    mContext.Tree->CalculateTotals(true, mContext.TreeSizeFormat);
    mContext.Tree->AssignImages(mContext.Thresholds);
    if (display) HandOff::Run([display] { display->RefreshTreeView(true); }, TerminatedFlag());
    Status(QString());
    Progress(0);
  }
  mSucceeded = !sizes || !mContext.Requests || mContext.Requests->ActivityOf(RequestId).Message.isEmpty();
  const QString account = mAccount.Name;
  const bool counted = mSucceeded;
  if (display)
    HandOff::Run([display, account, sizes, counted] {
      display->ResetDestination();
      display->CheckEnded(account, counted);  // the window notes its open nodes in the tree
      if (!sizes) return;
      display->State().SizeCheckAccount = account;
      display->SetSizeExportEnabled(counted);  // figures with holes are not exported
      display->DumpTree(QStringLiteral("After checking"));
    }, TerminatedFlag());
  // A whole check is what the next start shows until the account is checked again.
  if (sizes && mSucceeded && mCaching)
    mContext.Cache->SaveLastCheck(account, TLastCheck{QDateTime::currentDateTimeUtc(), mContext.Tree->Snapshot()});
}

void TCheckerThread::AbortSteps(const QString& why) {
  Status(why.isEmpty() ? QStringLiteral("Check aborted") : QStringLiteral("Check aborted: ") + why);
  Progress(0);
  if (TDisplay* display = mContext.Display)
    HandOff::Run([display, account = mAccount.Name] { display->CheckEnded(account, false); }, TerminatedFlag());
}

bool TCheckerThread::RetrieveSizes() {
  Log::Dev.Debug(QStringLiteral("Checking sizes"));
  mContext.Tree->MarkUncounted();
  const std::vector<TNodeRecord> nodes = mContext.Tree->Snapshot();
  Log::Dev.Debug(QStringLiteral("Mailbox count: %1").arg(nodes.size() > 0 ? nodes.size() - 1 : 0));
  const double step = nodes.size() > 1 ? 80.0 / static_cast<double>(nodes.size() - 1) : 80.0;
  double progress = 15;
  for (size_t i = 1; i < nodes.size(); ++i) {
    if (Terminated()) return false;
    const TNodeRecord& node = nodes[i];
    quint32 count = 0, maxUid = 0, uidValidity = 0;
    qint64 size = 0;
    if (!node.FullMailboxName.isEmpty()) {
      Status(QStringLiteral("Processing: ") + ImapCodec::MailboxNameForDisplay(node.FullMailboxName));
      if (!SizeMailbox(node, count, size, maxUid, uidValidity)) return false;
    }
    mContext.Tree->SetNodeSizes(static_cast<int>(i), count, size, maxUid, uidValidity);
    progress += step;
    Progress(static_cast<int>(progress));
    if (mContext.UpdateAsSizeCheck && mContext.MainWindow)
      PostAppMessage(mContext.MainWindow, TAppMessage{AppMsg::RefreshTree, ThreadId, 0, {}});
  }
  Progress(95);
  return true;
}

bool TCheckerThread::SizeMailbox(const TNodeRecord& node, quint32& count, qint64& size, quint32& maxUid,
                                 quint32& uidValidity) {
  TIMAPSend& channel = Channel();
  // A mailbox that cannot be selected holds nothing, and says nothing about the cache.
  if (mNoSelect.value(node.FullMailboxName, false)) return true;
  if (!mCaching) {
    if (FiguresFromListing(node.FullMailboxName, count, size) || ListedEmpty(node.FullMailboxName)) return true;
    return SizesFromServer(node.FullMailboxName, count, size, maxUid, uidValidity);
  }
  FollowMailboxId(node.FullMailboxName);
  if (UnchangedSinceCached(node.FullMailboxName, count, size, maxUid, uidValidity)) return true;
  if (channel.LastError() != 0) return false;
  // Only read here: EXAMINE leaves \Recent and the flags as they were.
  if (!channel.ExamineMailbox(node.FullMailboxName)) {
    // A refused EXAMINE (the mailbox went away) holds nothing; an accepted one whose
    // numbers cannot be believed leaves the mailbox's figures unknown.
    if (channel.LastError() != 0) return false;
    if (StatusOf(channel) == "OK") return FailFigures(node.FullMailboxName, channel.LastErrorText());
    return true;
  }
  count = channel.SelectedCount;
  uidValidity = channel.SelectedUidValidity;
  if (count == 0) return true;  // nothing to fetch

  Log::Dev.Trace(QStringLiteral("Cache enabled"));
  try {
    const qint64 statusSize = mStatusSize ? mStatus.value(node.FullMailboxName).Size : -1;
    if (SizesUsingCache(node.FullMailboxName, count, uidValidity, statusSize, size, maxUid)) return true;
    if (channel.LastError() != 0 || !mSizeError.isEmpty()) return false;
  } catch (const ECacheException& e) {
    Log::Dev.Warn(QStringLiteral("Problem occurred getting mailbox size using cache. Will clear the cache and "
                                 "get all info from the server") + QStringLiteral(" (") + e.Text() + u')');
  }
  if (channel.LastError() != 0) return false;
  if (!mContext.Cache->ClearAccount(mAccount.Name)) Log::Dev.Warn(QStringLiteral("The account cache could not be deleted!"));
  size = 0;
  maxUid = 0;
  std::map<quint32, qint64> uidSizes;
  if (!FetchSizes(node.FullMailboxName, channel.SendCommand(kFetchSizes) == "OK", size, maxUid, &uidSizes))
    return false;
  // Store the table with its summary, so the next check is incremental again.
  TMessageCacheTable table;
  for (const auto& [uid, bytes] : uidSizes) table.emplace(uid, SizeOnlyRecord(uid, bytes));
  try {
    mContext.Cache->SaveMessages(CacheName(node.FullMailboxName), table);
    mContext.Cache->UpdateFolderInfo(
        Summary(node.FullMailboxName, uidValidity, maxUid, size, static_cast<quint32>(table.size())));
  } catch (const ECacheException& e) {
    Log::Dev.Warn(e.Text());  // the counts stand; only the next check costs more
  }
  return true;
}

bool TCheckerThread::ListedEmpty(const QByteArray& mailbox) const {
  // A SIZE beside the count of 0 contradicts it: then the mailbox is opened after all.
  const TStatusInfo status = mStatus.value(mailbox);
  return status.Messages == 0 && status.Size <= 0;
}

void TCheckerThread::FollowMailboxId(const QByteArray& mailbox) {
  QByteArray id = mMailboxIds.value(mailbox);
  if (id.isEmpty()) id = Channel().MailboxIdOf(mailbox);
  mContext.Cache->FollowMailboxId(CacheName(mailbox), id);
}

bool TCheckerThread::FiguresFromListing(const QByteArray& mailbox, quint32& count, qint64& size) const {
  if (!mStatusSize) return false;
  const auto found = mStatus.constFind(mailbox);
  if (found == mStatus.cend()) return false;  // left out of the listing (a server may, on error)
  const TStatusInfo& status = *found;
  // The same bound as for each message's RFC822.SIZE: a total no such count of
  // believable messages adds up to is a broken answer, and is not shown as a figure.
  // (A count is at most kMaxMessageCount, so the product fits in 63 bits.)
  const bool believable = status.Messages >= 0 && status.Size >= 0 &&
                          status.Size <= status.Messages * kLargestBelievableMessage;
  if (!believable) {
    Log::Dev.Warn(QStringLiteral("The listing's size of mailbox \"%1\" cannot be believed (%2 messages, %3 "
                                 "octets); counting it message by message")
                      .arg(ImapCodec::MailboxNameForDisplay(mailbox))
                      .arg(status.Messages)
                      .arg(status.Size));
    return false;
  }
  count = static_cast<quint32>(status.Messages);
  size = status.Size;
  return true;
}

bool TCheckerThread::UnchangedSinceCached(const QByteArray& mailbox, quint32& count, qint64& size,
                                          quint32& maxUid, quint32& uidValidity) {
  // The status (from the listing, or one STATUS) answers for an unchanged mailbox
  // without opening it: the same UIDVALIDITY and count, no UID handed out beyond the
  // highest one cached, and where the server gives SIZE, the cached sum of sizes. An
  // empty mailbox needs no EXAMINE either.
  TIMAPSend& channel = Channel();
  TStatusInfo status = mStatus.value(mailbox);
  if (status.Messages < 0) {
    const QByteArray items = mStatusSize ? " (MESSAGES UIDNEXT UIDVALIDITY SIZE)" : " (MESSAGES UIDNEXT UIDVALIDITY)";
    if (channel.SendCommand(TImapCommand("STATUS").Arg(mailbox).Raw(items)) != "OK") return false;
    for (const QByteArray& wire : channel.WireResponses())
      if (const auto parsed = ParseStatusResponse(wire)) status = parsed->second;
    mStatus.insert(mailbox, status);  // SizesUsingCache holds the table against its SIZE
  }
  if (status.Messages == 0 && status.UidValidity >= 0 && status.Size <= 0) {
    count = 0;
    uidValidity = static_cast<quint32>(status.UidValidity);
    return true;
  }
  const TCachedFolderInfo summary = mContext.Cache->GetFolderInfo(CacheName(mailbox));
  if (summary.MaxUID == 0 || summary.NumMsgs == 0) return false;
  if (status.UidValidity != summary.UidValidity || status.Messages != summary.NumMsgs || status.UidNext < 0 ||
      status.UidNext > qint64(summary.MaxUID) + 1)
    return false;
  // The summary has no room for SIZE: its sum of the cached sizes stands in for it.
  if (mStatusSize && status.Size != summary.Size) return false;
  Log::Dev.Debug(QStringLiteral("Cache - No new messages, no deletion detected"));
  count = summary.NumMsgs;
  size = summary.Size;
  maxUid = summary.MaxUID;
  uidValidity = summary.UidValidity;
  return true;
}

bool TCheckerThread::FailFigures(const QByteArray& mailbox, const QString& why) {
  mSizeError = QStringLiteral("Unable to give the size of mailbox \"%1\": %2")
                   .arg(ImapCodec::MailboxNameForDisplay(mailbox), why);
  Log::Dev.Warn(mSizeError);
  return false;
}

template <typename TTable, typename TBytes>
bool TCheckerThread::SumSizes(const QByteArray& mailbox, const TTable& table, qint64& size, quint32& maxUid,
                              TBytes bytesOf) {
  qint64 total = 0;
  quint32 highest = 0;
  for (const auto& [uid, entry] : table) {
    const qint64 bytes = bytesOf(entry);
    if (bytes < 0 || bytes > std::numeric_limits<qint64>::max() - total)
      return FailFigures(mailbox, QStringLiteral("its sizes add up beyond any believable total"));
    total += bytes;
    highest = std::max(highest, uid);
  }
  size = total;
  maxUid = highest;
  return true;
}

bool TCheckerThread::SizesFromServer(const QByteArray& mailbox, quint32& count, qint64& size, quint32& maxUid,
                                     quint32& uidValidity) {
  // Only read here: EXAMINE leaves \Recent and the flags as they were. Its FETCH goes
  // along with it, so a mailbox costs one round trip.
  TIMAPSend& channel = Channel();
  TIMAPSend::TExamined examined;
  const QByteArray fetched = channel.ExamineAndFetch(mailbox, TImapCommand(kFetchSizes), examined);
  // An accepted EXAMINE whose numbers cannot be believed leaves the mailbox's figures
  // unknown, whatever became of the FETCH behind it; a refused one (the mailbox went
  // away) holds nothing.
  if (!examined.Selected && examined.Status == "OK") return FailFigures(mailbox, examined.Refusal);
  if (channel.LastError() != 0) return false;
  if (!examined.Selected) return true;
  count = channel.SelectedCount;
  uidValidity = channel.SelectedUidValidity;
  if (count == 0) return true;  // an empty mailbox may refuse "1:*"; there is nothing to fetch
  return FetchSizes(mailbox, fetched == "OK", size, maxUid, nullptr);
}

bool TCheckerThread::FetchSizes(const QByteArray& mailbox, bool ok, qint64& size, quint32& maxUid,
                                std::map<quint32, qint64>* uidSizes) {
  TIMAPSend& channel = Channel();
  if (channel.LastError() != 0) return false;
  // Leaving out what cannot be had would print a mailbox smaller than it is.
  if (!ok) return FailFigures(mailbox, QStringLiteral("the server did not give the sizes: ") + ServerWords(channel));
  std::map<quint32, qint64> sizes;
  if (!ReadFetchedSizes(mailbox, sizes) ||
      !SumSizes(mailbox, sizes, size, maxUid, [](qint64 bytes) { return bytes; }))
    return false;
  if (uidSizes) *uidSizes = std::move(sizes);
  return true;
}

bool TCheckerThread::ReadFetchedSizes(const QByteArray& mailbox, std::map<quint32, qint64>& sizes) {
  for (const QByteArray& wire : Channel().WireResponses()) {
    if (!IsFetchResponse(wire)) continue;  // EXISTS, EXPUNGE and the like
    const auto fetch = ImapResponses::ParseFetchResponse(wire);
    // A FETCH of flags alone is the server telling of a change, not an answer.
    if (fetch && !fetch->Item("RFC822.SIZE") && !fetch->Item("UID")) continue;
    const auto read = fetch ? ImapResponses::SizeAndUidOf(*fetch) : std::nullopt;
    if (!read || read->Size > kLargestBelievableMessage) {
      Log::Dev.Warn(QStringLiteral("Wrong type of size/uid"));
      return FailFigures(mailbox, QStringLiteral("the server's answer cannot be read: ") +
                                      QString::fromUtf8(wire.left(200)).simplified());
    }
    sizes.emplace(read->Uid, read->Size);  // the same message twice counts once
  }
  return true;
}

bool TCheckerThread::SizesUsingCache(const QByteArray& mailbox, quint32 count, quint32 uidValidity,
                                     qint64 statusSize, qint64& size, quint32& maxUid) {
  TICache& cache = *mContext.Cache;
  TIMAPSend& channel = Channel();
  TCachedFolderInfo summary = cache.GetFolderInfo(CacheName(mailbox));
  if (summary.UidValidity != uidValidity) {
    cache.DeleteFolder(CacheName(mailbox));
    summary = Summary(mailbox, uidValidity, 0, 0, 0);
  }
  Log::Dev.Trace(QStringLiteral("BEFORE CachedFolderInfo.MaxUID=%1").arg(summary.MaxUID));
  Log::Dev.Trace(QStringLiteral("BEFORE CachedFolderInfo.Size=%1").arg(summary.Size));

  std::vector<quint32> newUids;
  channel.UseUid = true;
  const bool searched = channel.Search(
      TImapCommand("UID " + QByteArray::number(quint64(summary.MaxUID) + 1) + ":*"), newUids);
  channel.UseUid = false;
  if (!searched) {
    if (channel.LastError() != 0) return false;
    throw ECacheException(QStringLiteral("Unable to perform search"));
  }
  // "n:*" always names the last message, even when its UID is below n.
  std::erase_if(newUids, [&](quint32 uid) { return uid <= summary.MaxUID; });

  if (newUids.empty() && summary.NumMsgs == count && summary.MaxUID > 0 &&
      (statusSize < 0 || statusSize == summary.Size)) {
    Log::Dev.Debug(QStringLiteral("Cache - No new messages, no deletion detected"));
    size = summary.Size;
    maxUid = summary.MaxUID;
    return true;
  }

  TMessageCacheTable table = cache.LoadMessages(CacheName(mailbox));
  if (!newUids.empty()) {
    Log::Dev.Debug(QStringLiteral("Cache - New messages found"));
    const QByteArray range = QByteArray::number(quint64(summary.MaxUID) + 1) + ":*";
    const bool ok = channel.SendCommand("UID FETCH " + range + " (UID RFC822.SIZE)") == "OK";
    if (channel.LastError() != 0) return false;
    if (!ok) throw ECacheException(QStringLiteral("Unable to fetch new messages"));
    std::map<quint32, qint64> fetched;
    if (!ReadFetchedSizes(mailbox, fetched)) return false;
    for (const auto& [uid, bytes] : fetched)
      if (uid > summary.MaxUID && !table.count(uid)) table.emplace(uid, SizeOnlyRecord(uid, bytes));
  }
  if (table.size() != count) {
    Log::Dev.Debug(QStringLiteral("Cache - deletion detected"));
    std::vector<quint32> present;
    channel.UseUid = true;
    const bool all = channel.Search(TImapCommand("UID 1:*"), present);
    channel.UseUid = false;
    if (!all) {
      if (channel.LastError() != 0) return false;
      throw ECacheException(QStringLiteral("Unable to perform search"));
    }
    const std::set<quint32> alive(present.begin(), present.end());
    std::erase_if(table, [&](const auto& entry) { return !alive.count(entry.first); });
  }
  qint64 tableSize = 0;
  quint32 tableMaxUid = 0;
  if (table.size() == count && statusSize >= 0 &&
      (!SumSizes(mailbox, table, tableSize, tableMaxUid, [](const TCachedMessage& record) { return record.Size; }) ||
       tableSize != statusSize)) {
    // The server's SIZE says the table's sizes are off (or the mailbox changed since
    // the listing): count afresh rather than show the table's sum.
    Log::Dev.Debug(QStringLiteral("Cache - the cached sizes disagree with the server's SIZE"));
    mSizeError.clear();
    table.clear();
  }
  if (table.size() != count) {
    // The table still disagrees with the server (a table lost or cut): count afresh.
    Log::Dev.Debug(QStringLiteral("Cache - table incomplete, fetching the whole mailbox"));
    std::map<quint32, qint64> uidSizes;
    qint64 ignoredSize = 0;
    quint32 ignoredUid = 0;
    if (!FetchSizes(mailbox, Channel().SendCommand(kFetchSizes) == "OK", ignoredSize, ignoredUid, &uidSizes))
      return false;
    TMessageCacheTable fresh;
    for (const auto& [uid, bytes] : uidSizes) {
      const auto old = table.find(uid);
      fresh.emplace(uid, old != table.end() && old->second.Size == bytes ? old->second
                                                                         : SizeOnlyRecord(uid, bytes));
    }
    table.swap(fresh);
  }
  if (!SumSizes(mailbox, table, size, maxUid, [](const TCachedMessage& record) { return record.Size; })) return false;
  cache.SaveMessages(CacheName(mailbox), table);
  cache.UpdateFolderInfo(Summary(mailbox, uidValidity, maxUid, size, static_cast<quint32>(table.size())));
  Log::Dev.Trace(QStringLiteral("AFTER CachedFolderInfo.MaxUID=%1").arg(maxUid));
  Log::Dev.Trace(QStringLiteral("AFTER CachedFolderInfo.Size=%1").arg(size));
  return true;
}
