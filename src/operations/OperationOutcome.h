#pragma once

#include <QString>

/// @short How one worker operation (or one step of it) ended, in the few kinds the
/// worker reports to the user.
///
/// The worker turns an outcome into the request's message and the retry in one place
/// (TIMAPWorker::Conclude): a refused command is reported with the server's text and not
/// repeated, a lost connection is repeated once after a new login, a cancel is silent.
struct TOutcome {
  enum TKind {
    Done,            ///< the operation did all it was asked
    MessageRefused,  ///< some messages failed; the rest stands (a warning)
    MailboxRefused,  ///< a command the operation cannot do without was refused (NO or BAD)
    ConnectionLost,  ///< no tagged answer: the connection was lost or timed out
    Cancelled,       ///< the user cancelled; what was done so far stays
  };

  TKind Kind = Done;
  /// MessageRefused: the warning for the user. MailboxRefused: the server's text.
  QString Text;
  /// The text before ": " in an error report; empty: the operation's own from the table.
  QString Context;

  [[nodiscard]] bool Succeeded() const { return Kind == Done; }
  /// Whether the operation stopped before its end (lost, refused or cancelled).
  [[nodiscard]] bool Stopped() const { return Kind != Done && Kind != MessageRefused; }

  static TOutcome Success() { return {}; }
  static TOutcome PartlyFailed(QString warning) { return {MessageRefused, std::move(warning), {}}; }
  static TOutcome Refused(QString serverText, QString context = {}) {
    return {MailboxRefused, std::move(serverText), std::move(context)};
  }
  static TOutcome Lost() { return {ConnectionLost, {}, {}}; }
  static TOutcome Aborted() { return {Cancelled, {}, {}}; }
};
