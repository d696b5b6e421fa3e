/*
 * Implements the -copy, -move and -delete commands on top of THeadlessRun. Each command resolves
 * its mailboxes with FoundMailbox, publishes them with PublishMailboxes to get tree indexes, reads
 * the account again from the settings, and lets ChooseMessages turn the -uids set into the chosen
 * UIDs and their total size. A copy, move or delete within one account then goes through RunOn as
 * a single worker request. A copy or move to another account builds a TRemoteCopyOrder and runs
 * its upload and download requests together. On success each path prints one summary line, on
 * failure the reasons go to standard error; an empty selection counts as success.
 */
#include "app/HeadlessTransfer.h"

#include "app/AppCore.h"
#include "app/HeadlessCommon.h"
#include "imap/ImapResponses.h"
#include "mailboxes/Nodes.h"
#include "operations/RemoteCopy.h"
#include "settings/AppSettings.h"

#include <optional>
#include <unordered_set>

using namespace Headless;

namespace {

// Runs the operation on the chosen messages; its reason and details on standard error when it fails.
int RunOn(THeadlessRun& run, const TAccountInfo& account, int operation, int source, int destination,
          const TChosen& chosen) {
  auto request = std::make_unique<TRequest>(rkGeneralIMAP, ttIMAPWorker, invMain, account);
  request->Operation = operation;
  request->Data.MailboxIndex = source;
  // The delete operations pass -1 here, as they have no target mailbox.
  request->Data.DestMailboxIndex = destination;
  request->Data.UIDs = chosen.Uids;
  const THeadlessRun::TOutcome outcome = run.Run(std::move(request));
  if (outcome.Succeeded()) return 0;
  // Each error line from the worker goes to standard error before Failed adds its own report and
  // supplies the status.
  for (const QString& line : outcome.Activity.ErrorLines) Fail(line);
  return Failed(outcome);
}

// A copy to a mailbox of another account (with `markDeleted`, each message that arrived
// is marked deleted in the source): the two linked requests of the window's copy.
int CopyToAccount(THeadlessRun& run, TAppSettings& settings, const TCommonSwitches& common, const QString& toAccount,
                  bool markDeleted, const QString& from, const QString& to, const std::vector<quint32>& uids) {
  int status = 0;
  // The destination is looked up before the source, so an unknown target mailbox is reported
  // first.
  const auto destination = FoundMailbox(run, settings.Accounts.AccountByName(toAccount), to, status);
  if (!destination) return status;
  const auto source = FoundMailbox(run, settings.Accounts.AccountByName(common.Account), from, status);
  if (!source) return status;
  // Only the source mailbox is published; the order names the destination by its wire name
  // instead.
  const int sourceIndex = PublishMailboxes(run, common.Account, {*source})[0];
  // The requests hold the accounts as the settings have them now (passwords saved by the logins).
  const auto chosen = ChooseMessages(run, settings.Accounts.AccountByName(common.Account), sourceIndex, uids, status);
  if (!chosen) return status;
  const QString what = Messages(chosen->Uids.size(), chosen->Bytes);
  const QString verb = markDeleted ? QStringLiteral("Copied and marked deleted") : QStringLiteral("Copied");
  // Shared by the empty-selection shortcut and the success path, so both print the same line, e.g.
  // "Copied <what> from Inbox to Archive @ Home".
  const auto report = [&] {
    Print(QStringLiteral("%1 %2 from %3 to %4 @ %5\n").arg(verb, what, from, to, toAccount).toUtf8());
    return 0;
  };
  // With no chosen UIDs nothing is transferred, yet the summary is printed and the status is 0.
  if (chosen->Uids.isEmpty()) return report();

  TRemoteCopyOrder order;
  // The accounts are read from the settings again, as above, so the order carries any password
  // saved during the lookups.
  order.Source = settings.Accounts.AccountByName(common.Account);
  order.SourceMailbox = sourceIndex;
  order.SourceFullName = source->Wire;
  order.Uids = chosen->Uids;
  order.Destination = settings.Accounts.AccountByName(toAccount);
  order.DestinationFullName = destination->Wire;
  order.MarkDeleted = markDeleted;
  QString error;
  auto copy = MakeRemoteCopy(order, &error);
  if (!copy) {
    Fail(error);
    return 1;
  }
  std::vector<std::unique_ptr<TRequest>> requests;
  // The upload goes first and the download second; their outcomes are read back by these
  // positions.
  requests.push_back(std::move(copy->Upload));
  requests.push_back(std::move(copy->Download));
  const std::vector<THeadlessRun::TOutcome> outcomes = run.RunTogether(std::move(requests));
  const THeadlessRun::TOutcome& upload = outcomes[0];
  const THeadlessRun::TOutcome& download = outcomes[1];
  // The upload's summary says what arrived; the download speaks only when it failed.
  const bool arrived = upload.Ran && upload.Activity.Severity == svInformation && !upload.Activity.Message.isEmpty();
  if (arrived && download.Succeeded()) return report();
  for (const QString& line : upload.Activity.ErrorLines) Fail(line);
  if (upload.Ran && !upload.Activity.Message.isEmpty()) Fail(upload.Activity.Message);
  if (download.Ran && !download.Activity.Message.isEmpty()) Fail(download.Activity.Message);
  // When either request never ran it may have left no message of its own, so that fact is reported
  // explicitly.
  if (!upload.Ran || !download.Ran) Fail(QStringLiteral("The copy did not run"));
  return 1;
}

}  // namespace

int RunHeadlessTransfer(TAppCore& core) {
  const TCommandLine& cl = core.CommandLine();
  // -move turns the copy into a move; the command name is used only in messages and for the
  // summary verb.
  const bool move = cl.Has(QStringLiteral("move"));
  const QString command = move ? QStringLiteral("-move") : QStringLiteral("-copy");
  const auto common = ReadCommonSwitches(core, command);
  if (!common) return 2;
  QString toAccount = cl.Value(QStringLiteral("toAccount")).value_or(QString());
  // -toAccount given with an empty value is an error, unlike an absent -toAccount; the named
  // account must exist and pass PortProblem.
  if (cl.Has(QStringLiteral("toAccount"))) {
    if (toAccount.isEmpty() || !core.Settings().Accounts.AccountExists(toAccount)) {
      Fail(toAccount.isEmpty() ? QStringLiteral("-toAccount needs a name (-toAccount=NAME)")
                               : QStringLiteral("no account named \"%1\"").arg(toAccount));
      return 2;
    }
    if (const QString problem = PortProblem(core.Settings().Accounts.AccountByName(toAccount)); !problem.isEmpty()) {
      Fail(problem);
      return 2;
    }
    if (toAccount == common->Account) toAccount.clear();  // the same account: an ordinary copy
  }
  const QString from = cl.Value(QStringLiteral("mailbox")).value_or(QString());
  const QString to = cl.Value(QStringLiteral("to")).value_or(QString());
  if (from.isEmpty() || to.isEmpty()) {
    Fail(QStringLiteral("%1 needs -mailbox=NAME and -to=NAME").arg(command));
    return 2;
  }
  const auto uids = ReadUids(core, command);
  if (!uids) return 2;

  TAppSettings& settings = core.Settings();
  THeadlessRun run(settings, core.DataDirectory());
  // A different target account takes the cross-account path, where a move means marking the
  // messages deleted in the source; everything below stays within one account.
  if (!toAccount.isEmpty()) return CopyToAccount(run, settings, *common, toAccount, move, from, to, *uids);
  int status = 0;
  const auto source = FoundMailbox(run, settings.Accounts.AccountByName(common->Account), from, status);
  if (!source) return status;
  const auto destination = FoundMailbox(run, settings.Accounts.AccountByName(common->Account), to, status);
  if (!destination) return status;
  // Source and target are compared by wire name, so two spellings of one mailbox are still
  // refused.
  if (source->Wire == destination->Wire) {
    Fail(QStringLiteral("%1 needs -to to name another mailbox than -mailbox").arg(command));
    return 2;
  }
  // indexes[0] is the source and indexes[1] the destination, in the order they were passed.
  const std::vector<int> indexes = PublishMailboxes(run, common->Account, {*source, *destination});
  // The requests hold the account as the settings have it now (a password saved by the first login).
  const TAccountInfo account = settings.Accounts.AccountByName(common->Account);
  const auto chosen = ChooseMessages(run, account, indexes[0], *uids, status);
  if (!chosen) return status;
  // A nonzero status from RunOn ends the command before the summary; with no UIDs chosen, the
  // summary is printed without sending any request.
  if (!chosen->Uids.isEmpty())
    if (const int failed = RunOn(run, account, move ? iopMove : iopCopy, indexes[0], indexes[1], *chosen)) return failed;
  Print(QStringLiteral("%1 %2 from %3 to %4\n")
            .arg(move ? QStringLiteral("Moved") : QStringLiteral("Copied"), Messages(chosen->Uids.size(), chosen->Bytes),
                 from, to)
            .toUtf8());
  return 0;
}

int RunHeadlessDelete(TAppCore& core) {
  const TCommandLine& cl = core.CommandLine();
  const QString command = QStringLiteral("-delete");
  const auto common = ReadCommonSwitches(core, command);
  if (!common) return 2;
  const QString name = cl.Value(QStringLiteral("mailbox")).value_or(QString());
  if (name.isEmpty()) {
    Fail(QStringLiteral("-delete needs -mailbox=NAME"));
    return 2;
  }
  const auto uids = ReadUids(core, command);
  if (!uids) return 2;
  // -expunge changes the operation from only setting the deleted flag to deleting and expunging in
  // one request.
  const bool expunge = cl.Has(QStringLiteral("expunge"));

  TAppSettings& settings = core.Settings();
  THeadlessRun run(settings, core.DataDirectory());
  int status = 0;
  const auto mailbox = FoundMailbox(run, settings.Accounts.AccountByName(common->Account), name, status);
  if (!mailbox) return status;
  // The mailbox is published so the request can refer to it by tree index.
  const int index = PublishMailboxes(run, common->Account, {*mailbox})[0];
  const TAccountInfo account = settings.Accounts.AccountByName(common->Account);
  const auto chosen = ChooseMessages(run, account, index, *uids, status);
  if (!chosen) return status;
  if (!chosen->Uids.isEmpty())
    if (const int failed = RunOn(run, account, expunge ? iopDeleteAndExpunge : iopSetDeleted, index, -1, *chosen))
      return failed;
  // The summary reports what ChooseMessages selected, which can be fewer messages than the -uids
  // set named.
  const QString done = Messages(chosen->Uids.size(), chosen->Bytes);
  Print((expunge ? QStringLiteral("Deleted and expunged %1 from %2\n").arg(done, name)
                 : QStringLiteral("Marked %1 deleted in %2\n").arg(done, name))
            .toUtf8());
  return 0;
}
