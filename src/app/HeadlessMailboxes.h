#pragma once

class TAppCore;

/// Creates the mailbox named by -createMailbox (as the tree shows it: "Work/2008" is
/// 2008 below Work, which must exist; a name without a separator goes to the top,
/// below the personal namespace) in the account named by -account, through the same
/// worker as the window. Prints one line saying what it did. Exit status: 0 done, 1
/// failed (the server's reason on standard error), 2 wrong switches or an unknown
/// account or mailbox.
int RunHeadlessCreateMailbox(TAppCore& core);

/// Deletes the mailbox named by -deleteMailbox (as the tree shows it). Exit status as
/// RunHeadlessCreateMailbox.
int RunHeadlessDeleteMailbox(TAppCore& core);

/// Renames the mailbox named by -renameMailbox to -to, in its own parent: -to is the new
/// last part, or the whole name as the tree shows it with the same parent. The
/// mailboxes below it follow. Exit status as RunHeadlessCreateMailbox.
int RunHeadlessRenameMailbox(TAppCore& core);
