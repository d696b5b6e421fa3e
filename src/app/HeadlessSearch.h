#pragma once

#include "app/HeadlessRun.h"
#include "operations/MessageListReport.h"

#include <optional>
#include <vector>

class TAppCore;

/// @short What a search looks for: text anywhere in the message, or keys (all of them
/// to match, or with Any one of them); typed IMAP criteria are Text with no keys of an
/// advanced search.
struct TSearchWanted {
  QString Text;
  std::vector<TSearchKey> Keys;
  bool Any = false;
  /// Puts the search into the request's inputs.
  void Into(TRequest& request) const;
};

/// Every mailbox of the run's tree that can be searched, searched as the global search
/// window searches them, in one request; what each holds is in the outcome's
/// GlobalSearch, and the records of its hits are its list in the run.
THeadlessRun::TOutcome SearchEveryMailbox(THeadlessRun& run, const TAccountInfo& account, const TSearchWanted& wanted);
/// The records of the hits of SearchEveryMailbox, mailbox by mailbox (those with hits).
std::vector<MessageListReport::TMailboxMessages> FoundRecords(const THeadlessRun& run,
                                                              const std::vector<TGlobalSearchInfo>& searched);

/// Searches the mailbox -mailbox of the account -account on the server, through the
/// same worker as the window's search, and prints the messages found as -list prints
/// messages (with a "Mailbox" column first in csv). The criteria: -text=WORDS (with
/// -not, the messages without them), or the keys -subject, -body, -sender, -recipient,
/// -header=NAME:VALUE, -larger, -smaller, -before, -since, -on (dd/mm/yyyy), -seen,
/// -unseen, -flagged, -keyword, all of them to match or with -any one; or -saved=NAME,
/// a saved search. Exit status 0 (also when nothing is found), 1 when the search failed,
/// 2 for wrong switches or an unknown account, mailbox or saved search.
int RunHeadlessSearch(TAppCore& core);

/// Prints the -count (default 500) largest messages of the account -account (-largest),
/// largest first, with their mailboxes, as -search prints what it finds: each mailbox
/// asked, through the same worker as the window's Largest Messages, only for messages
/// larger than the smallest of those found so far. Exit status as -search.
int RunHeadlessLargest(TAppCore& core);

/// Prints the -count (default 500) largest attachments of the account -account
/// (-largestAttachments), largest first: mailbox, message UID, part, name, type and
/// size, through the same worker as the window's. Exit status as -search.
int RunHeadlessLargestAttachments(TAppCore& core);

/// Prints the messages the account -account holds more than once (-duplicates), group
/// by group, the copy that is kept first, through the same worker as the window's Find
/// Duplicates; with -markDeleted every other copy is marked deleted. Exit status as -search.
int RunHeadlessDuplicates(TAppCore& core);

/// Prints the server report of the account -account (-serverInfo): the reply lines of
/// CAPABILITY, NAMESPACE and LIST "" "*" under their headings, through the same worker
/// as the window's Server Parameters. Exit status as -check.
int RunHeadlessServerInfo(TAppCore& core);
