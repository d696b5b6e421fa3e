#pragma once

class TAppCore;

/// Copies (-copy) or moves (-move) the messages -uids of the mailbox -mailbox of the
/// account -account to its mailbox -to, without any window, through the same worker
/// as the window, and prints one line saying what was done. Exit status 0 when done, 1
/// when the work failed (the reason on standard error), 2 for wrong switches, an
/// unknown account or mailbox or a UID set that cannot be read.
int RunHeadlessTransfer(TAppCore& core);

/// Marks the messages -uids of the mailbox -mailbox deleted (-delete), and with
/// -expunge expunges the mailbox afterwards. Output and exit status as RunHeadlessTransfer.
int RunHeadlessDelete(TAppCore& core);
