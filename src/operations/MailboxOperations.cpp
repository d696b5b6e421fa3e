// The operations on the set of mailboxes of an account: create, delete and rename (the
// tree, the message lists and the window's mailbox indexes follow in place, and only
// after the server said OK), the folder listings the dialogs ask for, and
// subscriptions. Every mailbox name goes to the server through the argument encoder.

#include "imap/ImapCodec.h"
#include "imap/ImapResponses.h"
#include "imap/imapsend.h"
#include "logging/AppLogging.h"
#include "mailboxes/FolderListProcessor.h"
#include "mailboxes/MailboxTree.h"
#include "mailboxes/Namespace.h"
#include "operations/IMAPWorker.h"
#include "operations/MessageLists.h"
#include "operations/Operations.h"
#include "requests/RequestManager.h"
#include "util/Display.h"
#include "util/HandOff.h"
#include "util/TextEscape.h"

#include <functional>
#include <memory>
#include <optional>

namespace {

const QString kCreateRefusedHint = QStringLiteral(
    "If you are trying to create a subfolder of an existing folder note that some IMAP servers do not allow this "
    "operation. ");

// What the window knows of the account it shows.
struct TWindowFacts {
  char Separator = 0;
  bool HasPersonal = false;
  QByteArray PersonalPrefix;
};

TWindowFacts ReadWindowFacts(TIMAPWorker& w) {
  auto facts = std::make_shared<TWindowFacts>();
  if (TDisplay* display = w.Context().Display)
    HandOff::Run([facts, display] {
      const TWindowState& state = display->State();
      facts->Separator = state.HierarchySeparator;
      facts->HasPersonal = state.HasPersonalNamespace;
      facts->PersonalPrefix = state.PersonalPrefix;
    }, w.TerminatedFlag());
  return *facts;
}

// The hierarchy separator: the window's, the account's, or the server's answer to LIST "" "".
char Separator(TIMAPWorker& w, const TWindowFacts& facts) {
  if (facts.Separator != 0) return facts.Separator;
  if (w.Account.FolderSeparator != 0) return w.Account.FolderSeparator;
  return DiscoverSeparator(w.Channel(), 0);
}

QString Shown(const QByteArray& wire) { return ImapCodec::MailboxNameForDisplay(wire); }

QString SeparatorText(char separator) { return QString(QLatin1Char(separator)); }

// A typed name must stay one level: the separator would make the server create (or
// rename into) a path of mailboxes the tree does not know.
bool HoldsSeparator(const QByteArray& typedName, char separator) {
  return separator != 0 && separator != ' ' && typedName.contains(separator);
}

// A whole report of its own words (a listing the server refused, subscriptions that
// failed): the request's message as it stands, with no context put before it.
TOutcome Report(TIMAPWorker& w, const QString& text, int severity) {
  if (TRequestManager* requests = w.Context().Requests) requests->SetRequestMessage(w.RequestId, text, severity);
  return TOutcome::Success();
}

// Whether the server lists a mailbox of exactly that name. Asked only on the second
// attempt, to learn what the first one did before the connection was lost.
std::optional<bool> MailboxExists(TIMAPWorker& w, const QByteArray& name) {
  TIMAPSend& channel = w.Channel();
  if (channel.SendCommand(TImapCommand("LIST").Raw(" \"\"").Arg(name)) != "OK") {
    if (w.ConnectionLost()) return std::nullopt;
    return false;
  }
  for (const QByteArray& wire : channel.WireResponses()) {
    const auto listed = ParseListResponse(wire, "LIST");
    if (listed && listed->Name == name) return true;
  }
  return false;
}

// The tree is the account's own (the user may have switched accounts since).
bool TreeIsTheAccounts(const TIMAPWorker& w) {
  const TMailboxTree* tree = w.Context().Tree;
  return tree && tree->Count() > 0 && tree->Node(0).Name == AccountNodeName(w.Account.Name);
}

// The node of a real mailbox: at the request's index when it still names it there,
// else wherever the tree now has it; -1 when it has none.
int NodeOf(const TIMAPWorker& w, const QByteArray& wireName) {
  const TMailboxTree& tree = *w.Context().Tree;
  if (w.MailboxIndex > 0 && w.MailboxIndex < tree.Count() && tree.Node(w.MailboxIndex).FullMailboxName == wireName)
    return w.MailboxIndex;
  return tree.FindMailboxByFullName(wireName);
}

// The window's displayed and destination mailboxes follow a change of the node indexes:
// `moved(index)` gives an index's new value, -1 when its mailbox is gone.
void ShiftWindowIndexes(TIMAPWorker& w, std::function<int(int)> moved) {
  TDisplay* display = w.Context().Display;
  if (!display) return;
  HandOff::Run([display, moved = std::move(moved)] {
    TWindowState& state = display->State();
    if (state.DisplayedMailbox > 0) {
      const int displayed = moved(state.DisplayedMailbox);
      if (displayed < 0) {
        display->ClearMessageList();
        state.DisplayedIsSearch = false;
      }
      state.DisplayedMailbox = displayed;
    }
    if (state.DestinationMailbox > 0) {
      const int destination = moved(state.DestinationMailbox);
      state.DestinationMailbox = std::max(destination, 0);
      if (destination < 0) display->ResetDestination();
    }
  }, w.TerminatedFlag());
}

// Puts the created mailbox into the tree and its empty list into the lists.
void InsertCreated(TIMAPWorker& w, const TWindowFacts& facts, char separator) {
  if (!TreeIsTheAccounts(w)) return;
  TMailboxTree& tree = *w.Context().Tree;
  const QByteArray& full = w.MailboxName;
  // The parent: the mailbox whose name is the new one's without its last part, else
  // the node the request named (the root, or a placeholder).
  int parent = -1;
  if (const qsizetype cut = full.lastIndexOf(separator); cut > 0) parent = tree.FindMailboxByFullName(full.left(cut));
  if (parent < 0) parent = w.MailboxIndex >= 0 && w.MailboxIndex < tree.Count() ? w.MailboxIndex : 0;
  // Below the root of an account whose mailboxes live under "INBOX." (shown, not
  // smartened away), a new mailbox stands below INBOX with its siblings.
  if (parent == 0 && facts.HasPersonal && !w.Account.SmartInbox && facts.PersonalPrefix.size() > 1 &&
      full.startsWith(facts.PersonalPrefix))
    if (const int inbox = tree.FindMailboxByFullName(facts.PersonalPrefix.chopped(1)); inbox > 0) parent = inbox;

  const TNodeRecord above = tree.Node(parent);
  TNodeRecord node;
  node.Name = Shown(LastNamePart(full, separator));
  node.FullMailboxName = full;
  node.FullDisplayedName =
      above.Level == 0 ? node.Name : above.FullDisplayedName + DisplaySeparator(QChar(QLatin1Char(separator))) + node.Name;

  int position = -1;
  if (TMessageLists* lists = w.Context().Lists) {
    const auto guard = lists->Lock();  // the tree and the lists change together
    position = tree.InsertMailbox(parent, node);
    if (position > 0) lists->InsertMailbox(position);
  } else {
    position = tree.InsertMailbox(parent, node);
  }
  if (position > 0) ShiftWindowIndexes(w, [position](int index) { return index >= position ? index + 1 : index; });
}

TOutcome ReadFolderList(TIMAPWorker& w, bool subscribedOnly) {
  Log::Dev.Trace(QStringLiteral("Getting Folder List"));
  w.ShowStatus(QStringLiteral("Getting Folder List"), 1);
  TFolderListProcessor processor;
  QList<QByteArray> names;
  const bool listed = processor.GetFolderList(w.Channel(), w.Account, names, subscribedOnly);
  w.ShowStatus(QString(), 1);
  if (w.ConnectionLost()) return w.LostOrAborted();
  if (!listed)
    return Report(w, QStringLiteral("Unable to get the folder list from account [") + w.Account.Name + u']', svError);
  if (TRequestManager* requests = w.Context().Requests)
    requests->SetRequestFolderList(w.RequestId, names, processor.Separator);
  return TOutcome::Success();
}

// Finding the separator may have lost the connection; a typed name that holds the
// separator would make a mailbox somewhere else. Either ends the operation.
std::optional<TOutcome> NameRefusal(TIMAPWorker& w, char separator) {
  if (w.ConnectionLost()) return w.LostOrAborted();
  if (!HoldsSeparator(w.NewName, separator)) return std::nullopt;
  return TOutcome::Refused(QStringLiteral("Please use a name without the hierarchy separator [") +
                           SeparatorText(separator) + u']');
}

}  // namespace

namespace Operations {

TOutcome CreateMailbox(TIMAPWorker& w) {
  const QByteArray& full = w.MailboxName;
  Log::Dev.Info(QStringLiteral("Creating folder ") + Shown(full));
  if (full.isEmpty()) return TOutcome::Refused(QStringLiteral("Mailbox name is not specified"));
  const TWindowFacts facts = ReadWindowFacts(w);
  const char separator = Separator(w, facts);
  if (const auto refused = NameRefusal(w, separator)) return *refused;

  // A second attempt first asks whether the first one's CREATE was done after all.
  bool done = false;
  if (w.Attempt > 1) {
    const auto exists = MailboxExists(w, full);
    if (!exists) return w.LostOrAborted();
    done = *exists;
  }
  if (!done) {
    const QByteArray status = w.Channel().SendCommand(TImapCommand("CREATE").Arg(full));
    if (status == "NO")
      return TOutcome::PartlyFailed(QStringLiteral("Create failure: ") + TextEscape::ForDisplay(w.GetResultMessage()) +
                                    QStringLiteral("\r\n\r\n") + kCreateRefusedHint);
    if (status != "OK") {
      const TOutcome failed = w.CommandFailed();
      if (failed.Kind == TOutcome::ConnectionLost && w.Attempt > 1)
        return Report(w, QStringLiteral("Can't create mailbox. Connection to server lost!"), svError);
      return failed;
    }
  }
  InsertCreated(w, facts, separator);
  return TOutcome::Success();
}

TOutcome DeleteMailbox(TIMAPWorker& w) {
  const QByteArray& name = w.MailboxName;
  Log::Dev.Info(QStringLiteral("Deleting folder ") + Shown(name));
  if (name.isEmpty()) return TOutcome::Refused(QStringLiteral("Mailbox name is not specified"));
  bool done = false;
  if (w.Attempt > 1) {
    const auto exists = MailboxExists(w, name);
    if (!exists) return w.LostOrAborted();
    done = !*exists;
  }
  if (!done && w.Channel().SendCommand(TImapCommand("DELETE").Arg(name)) != "OK") return w.CommandFailed();

  if (TreeIsTheAccounts(w)) {
    TMailboxTree& tree = *w.Context().Tree;
    const int index = NodeOf(w, name);
    int removed = -1;
    if (TMessageLists* lists = w.Context().Lists) {
      const auto guard = lists->Lock();
      removed = tree.RemoveMailbox(index);
      if (removed >= 0) lists->ClearList(index);
      if (removed == 1) lists->DeleteMailbox(index);
    } else {
      removed = tree.RemoveMailbox(index);
    }
    // A node that stays as the placeholder of its children keeps its place.
    if (removed >= 0)
      ShiftWindowIndexes(w, [index, removed](int at) {
        if (at == index) return -1;
        return removed == 1 && at > index ? at - 1 : at;
      });
  }
  w.ShowQuotaStatus();
  return TOutcome::Success();
}

TOutcome RenameMailbox(TIMAPWorker& w) {
  const QByteArray& oldName = w.MailboxName;
  if (oldName.isEmpty() || w.NewName.isEmpty())
    return TOutcome::Refused(QStringLiteral("Mailbox name is not specified"));
  const TWindowFacts facts = ReadWindowFacts(w);
  const char separator = Separator(w, facts);
  if (const auto refused = NameRefusal(w, separator)) return *refused;

  const bool ownTree = TreeIsTheAccounts(w);
  const int index = ownTree ? NodeOf(w, oldName) : -1;
  const TNodeRecord node = index > 0 ? w.Context().Tree->Node(index) : TNodeRecord{};
  // The caller may leave the new full names to be made from the old ones.
  const QByteArray newFull =
      w.NewFullName.isEmpty() ? ReplaceLastNamePart(oldName, separator, w.NewName) : w.NewFullName;
  const QString newName = Shown(w.NewName);
  const QString newDisplayed =
      w.NewDisplayedName.isEmpty()
          ? ReplaceLastNamePart(node.FullDisplayedName.isEmpty() ? Shown(oldName) : node.FullDisplayedName,
                                QChar(QLatin1Char(separator)), newName)
          : w.NewDisplayedName;
  Log::Dev.Info(QStringLiteral("Renaming full mailbox name from   ") + Shown(oldName) + QStringLiteral(" to ") +
                Shown(newFull));
  Log::Dev.Info(QStringLiteral("Renaming full displayed name from ") + node.FullDisplayedName + QStringLiteral(" to ") +
                newDisplayed);

  bool done = false;
  if (w.Attempt > 1) {
    const std::optional<bool> oldExists = MailboxExists(w, oldName);
    std::optional<bool> newExists;
    if (oldExists) newExists = MailboxExists(w, newFull);
    if (!newExists) return w.LostOrAborted();
    done = !*oldExists && *newExists;
  }
  if (!done &&
      w.Channel().SendCommand(TImapCommand("RENAME").Arg(oldName).Arg(newFull)) != "OK")
    return w.CommandFailed();

  if (index > 0) {
    const int below = w.Context().Tree->RenameMailbox(index, newName, newFull, newDisplayed, separator);
    Log::Dev.Debug(QStringLiteral("Mailboxes renamed below it: ") + QString::number(below));
  }
  return TOutcome::Success();
}

TOutcome ListFolders(TIMAPWorker& w) { return ReadFolderList(w, false); }

TOutcome ListSubscribed(TIMAPWorker& w) { return ReadFolderList(w, true); }

TOutcome Subscribe(TIMAPWorker& w) {
  int failed = 0;
  for (const TSubscriptionPair& pair : w.Subscriptions) {
    if (w.Terminated()) return w.LostOrAborted();
    const QByteArray word = pair.Subscribe ? "SUBSCRIBE" : "UNSUBSCRIBE";
    if (w.Channel().SendCommand(TImapCommand(word).Arg(pair.MailboxName)) == "OK") continue;
    // Subscribing is the same however often it is done: after a lost connection the
    // whole list runs again.
    if (w.ConnectionLost()) return w.LostOrAborted();
    ++failed;
    if (TRequestManager* requests = w.Context().Requests)
      requests->AddRequestError(w.RequestId, QStringLiteral("ERROR Could not ") + QString::fromLatin1(word.toLower()) +
                                                 QStringLiteral(" folder ") + Shown(pair.MailboxName) +
                                                 QStringLiteral(". Server responded: ") +
                                                 TextEscape::ForDisplay(w.GetResultMessage()));
  }
  if (failed == 0) return TOutcome::Success();
  if (failed < static_cast<int>(w.Subscriptions.size()))
    return Report(w,
                  QStringLiteral("(Un)subscribe operation was partially successfull. Operation failed for some folders."),
                  svError);
  return Report(w, QStringLiteral("(Un)subscribe operation unsuccessfull. Operation failed for all folders."), svError);
}

}  // namespace Operations
