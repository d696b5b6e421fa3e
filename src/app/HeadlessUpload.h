#pragma once

class TAppCore;

/// Appends the messages of an mbox file, or the .eml files of a folder (in name order;
/// links are not followed), given by -upload to the mailbox -mailbox of the account
/// -account, through the same worker as the window; prints how many were uploaded.
/// Exit status 0 when every message was uploaded, 1 when any was not (the reasons on
/// standard error), 2 for wrong switches or an unknown account or mailbox.
int RunHeadlessUpload(TAppCore& core);
