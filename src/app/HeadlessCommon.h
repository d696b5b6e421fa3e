#pragma once

// What the headless commands share: the account switch, the report format and the
// way a failure reaches standard error.

#include "app/HeadlessRun.h"

#include <QByteArray>
#include <QString>

#include <optional>

class TAppCore;

namespace Headless {

/// The switches every command reads: the report format and the account.
struct TCommonSwitches {
  QString Format;
  QString Account;
};

/// Prints "quillbox: <text>" on standard error.
void Fail(const QString& text);
/// Writes `report` to standard output as it is.
void Print(const QByteArray& report);
/// -format and -account, checked; nullopt (the reason printed) when either is wrong,
/// the account unknown or its port unusable. `command` names the command in the reason.
[[nodiscard]] std::optional<TCommonSwitches> ReadCommonSwitches(TAppCore& core, const QString& command);
/// A request that did not succeed: prints its reason (a failed login has printed its
/// own) and returns exit status 1.
int Failed(const THeadlessRun::TOutcome& outcome);
/// Finds the mailbox `shown` (named as the tree shows it) with one LIST of that name and
/// returns its tree index; -1 after printing why, with the exit status in `status` (1
/// when the listing failed, 2 when the account has no such mailbox).
[[nodiscard]] int FindMailbox(THeadlessRun& run, const TAccountInfo& account, const QString& shown, int& status);

}  // namespace Headless
