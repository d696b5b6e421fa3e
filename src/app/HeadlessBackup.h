#pragma once

class TAppCore;

/// The unattended backup (-backup -account=NAME): backs up the account's chosen folders
/// (every selectable mailbox when none is chosen) into the backup root, without any
/// window and without asking for a password, reporting to the backup log. Exit status 0
/// when everything chosen was backed up, 1 when anything failed (the count and reasons
/// on standard error and in the backup log), 2 for a missing or unknown account.
int RunHeadlessBackup(TAppCore& core);

/// Checks the backup of -account: every file the index records must exist, be non-empty
/// and, where the server still holds the message, have its size. Prints each missing or
/// damaged file by its path and a summary; exit 1 when any is, 2 for wrong switches.
int RunHeadlessVerifyBackup(TAppCore& core);

/// Restores the backed-up mailbox -mailbox (every backed-up one without it) of -account
/// into that account, or into -toAccount: uploads the messages the server lacks (by UID
/// in the same account, by Message-ID in another). Prints per mailbox how many messages
/// were uploaded. Exit status as RunHeadlessVerifyBackup.
int RunHeadlessRestore(TAppCore& core);
