#pragma once

class TAppCore;

/// Checks the sizes of the account -account, as -check does, and draws its space map
/// into -out: an SVG file or a PNG picture by the file's suffix, -width by -height
/// pixels (default 1200 by 800). Needs a QGuiApplication for the labels' font. Exit
/// status 0 on success, 1 when the check failed or the file could not be written, 2
/// for wrong switches or an unknown account.
int RunHeadlessSpaceMap(TAppCore& core);
