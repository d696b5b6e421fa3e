#pragma once

class TAppCore;

/// Searches the mailbox -mailbox of the account -account on the server, through the
/// same worker as the window's search, and prints the messages found as -list prints
/// messages (with a "Mailbox" column first in csv). The criteria: -text=WORDS (with
/// -not, the messages without them), or the keys -subject, -body, -sender, -recipient,
/// -header=NAME:VALUE, -larger, -smaller, -before, -since, -on (dd/mm/yyyy), -seen,
/// -unseen, -flagged, -keyword, all of them to match or with -any one; or -saved=NAME,
/// a saved search. Exit status 0 (also when nothing is found), 1 when the search failed,
/// 2 for wrong switches or an unknown account, mailbox or saved search.
int RunHeadlessSearch(TAppCore& core);

/// Prints the server report of the account -account (-serverInfo): the reply lines of
/// CAPABILITY, NAMESPACE and LIST "" "*" under their headings, through the same worker
/// as the window's Server Parameters. Exit status as -check.
int RunHeadlessServerInfo(TAppCore& core);
