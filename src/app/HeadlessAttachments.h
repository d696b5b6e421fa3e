#pragma once

class TAppCore;

/// Saves the attachments of the messages -uids of the mailbox -mailbox into the folder
/// -dir, each to a new file, optionally only those larger than -larger=BYTES and of the
/// type -type=PATTERN ("image/*"); prints one line per file written. Exit status 0 when
/// every file was written, 1 when anything failed (the reasons on standard error), 2
/// for wrong switches or unknown names.
int RunHeadlessSaveAttachments(TAppCore& core);

/// Strips the attachments of the messages -uids of the mailbox -mailbox: each gets a
/// copy without its attachments and is marked deleted. With -dryRun nothing changes on
/// the server. Prints per message the bytes it wins (or would win) and the total. Exit
/// status as RunHeadlessSaveAttachments.
int RunHeadlessStripAttachments(TAppCore& core);

/// Saves the messages -uids (all when it is left out) of the mailbox -mailbox as .eml
/// files in the folder -dir, each to a new file named by the backup file name pattern;
/// prints one line per file and the summary. Exit status as RunHeadlessSaveAttachments.
int RunHeadlessSaveEml(TAppCore& core);

/// Writes the messages -uids (all without) of the mailbox -mailbox into the mbox file
/// -to, after the messages it holds; output and exit status as RunHeadlessSaveEml.
int RunHeadlessSaveMbox(TAppCore& core);
/// -saveHeaders -account -mailbox -to=FILE [-uids]: the headers of the messages (all
/// without -uids) appended to a text file, each under a line naming mailbox and UID.
int RunHeadlessSaveHeaders(TAppCore& core);
