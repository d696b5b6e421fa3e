#pragma once

class TAppCore;

// The local conversions between mbox and .eml files, without any window or account.
// They run the same conversion request on the same converter thread as the window.
// Each prints how many messages it wrote; exit status 0 on success, 1 when the work
// failed or left problems (the reasons on standard error), 2 for wrong switches.

/// -mbox2eml=FILE -to=DIR: splits the mbox file into .eml files in DIR/<its name
/// without extension>, every "." of that name a subfolder (Lists.Linux.mbox goes to
/// DIR/Lists/Linux).
int RunHeadlessMbox2Eml(TAppCore& core);

/// -eml2mbox=DIR -to=FILE [-append]: the .eml files of DIR, by name, become the messages
/// of the mbox file; without -append they replace its content.
int RunHeadlessEml2Mbox(TAppCore& core);

/// -eml2mboxes=DIR -to=DIR: one mbox file per directory of the tree DIR in the target
/// directory, named after the directory's path (Archive.2004.Jan.mbox).
int RunHeadlessEml2Mboxes(TAppCore& core);
