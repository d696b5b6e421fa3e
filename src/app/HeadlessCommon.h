#pragma once

// What the headless commands share: the account switch, the report format and the
// way a failure reaches standard error.

#include "app/HeadlessRun.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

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
[[nodiscard]] std::optional<TCommonSwitches> ReadCommonSwitches(TAppCore& core, const QString& command,
                                                                const QStringList& formats = {QStringLiteral("text"),
                                                                                              QStringLiteral("csv"),
                                                                                              QStringLiteral("json")});
/// A request that did not succeed: prints its reason (a failed login has printed its
/// own) and returns exit status 1.
int Failed(const THeadlessRun::TOutcome& outcome);
/// Finds the mailbox `shown` (named as the tree shows it) with one LIST of that name and
/// returns its tree index; -1 after printing why, with the exit status in `status` (1
/// when the listing failed, 2 when the account has no such mailbox).
[[nodiscard]] int FindMailbox(THeadlessRun& run, const TAccountInfo& account, const QString& shown, int& status);

/// @short A mailbox of the account as the server names it, found with one LIST of its name.
struct TFoundMailbox {
  QString Shown;    ///< as the tree shows it
  QByteArray Wire;  ///< the full name on the wire
};
/// FindMailbox, keeping both names; nullopt (the reason printed, the status set) when
/// there is no such mailbox.
[[nodiscard]] std::optional<TFoundMailbox> FoundMailbox(THeadlessRun& run, const TAccountInfo& account,
                                                        const QString& name, int& status);
/// Makes the run's tree show the mailboxes a command works on, each with an empty list;
/// their indexes, in the order given.
std::vector<int> PublishMailboxes(THeadlessRun& run, const QString& account, const std::vector<TFoundMailbox>& found);
/// The -uids switch read as a UID set; nullopt (the reason printed) when it is missing or none.
[[nodiscard]] std::optional<std::vector<quint32>> ReadUids(TAppCore& core, const QString& command);

/// @short The messages a command works on: their UIDs in list order and their bytes.
struct TChosen {
  QList<quint32> Uids;
  qint64 Bytes = 0;
};
/// The messages of `uids` the mailbox holds, from its list read through the worker (the
/// list stays in the run); nullopt with the status set when the list could not be read.
[[nodiscard]] std::optional<TChosen> ChooseMessages(THeadlessRun& run, const TAccountInfo& account, int mailbox,
                                                    const std::vector<quint32>& uids, int& status);
/// "1 message (300 bytes)", "2 messages (5000 bytes)".
[[nodiscard]] QString Messages(qsizetype count, qint64 bytes);

}  // namespace Headless
