#pragma once

class TAppCore;

/// Runs one size check of the account named by -account without any window and
/// prints the mailbox tree in the -format asked for (text, csv or json) on standard
/// output. Returns the exit status: 0 on success, 1 when the check failed, 2 for wrong
/// switches; the reason goes to standard error. Needs the application object and the
/// hand-off installed.
int RunHeadlessCheck(TAppCore& core);

/// Lists the messages of the mailbox named by -mailbox (as the tree shows it) of the
/// account named by -account without any window, through the same worker and folder
/// cache as the window, sorted by -sort (and -descending), and prints them in the
/// -format asked for. Exit status as RunHeadlessCheck.
int RunHeadlessList(TAppCore& core);
