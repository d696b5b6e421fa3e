#pragma once

class TAppCore;

/// Runs one size check of the account named by -account without any window and
/// prints the mailbox tree in the -format asked for (text, csv or json) on standard
/// output. Returns the exit status: 0 on success, else non-zero with the reason on
/// standard error. Needs the application object and the hand-off installed.
int RunHeadlessCheck(TAppCore& core);
