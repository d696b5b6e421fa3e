#pragma once

class TAppCore;

/// -show -account -mailbox -uid=N [-format=text|parts|header|raw] [-part=ID -out=FILE]:
/// one message read through the viewer's fetches. text: its readable text, decoded by
/// transfer encoding and charset, as UTF-8; parts: one line per part (section number,
/// type, size, name); header and raw: as the server gives them. With -part, that part
/// decoded into FILE. Exit status 0, 1 when reading failed, 2 for wrong switches or an
/// unknown account, mailbox or part.
int RunHeadlessShow(TAppCore& core);
