/*
 * Creates, deletes and renames one mailbox of an account from the command line. Each command reads
 * the mailbox name and account through ReadSwitches, then runs a LIST request so that the run's
 * tree and display state hold the mailbox and the hierarchy separator. It then sends one worker
 * request built by MailboxRequest with the wire names it derived. Names typed by the user use the
 * separator the tree shows, while wire names use the server's own, and the two are bridged at the
 * last name part. The exit status is 0 on success, 1 when a request failed and 2 for wrong
 * switches or names.
 */
#include "app/HeadlessMailboxes.h"

#include "app/AppCore.h"
#include "app/HeadlessCommon.h"
#include "app/HeadlessRun.h"
#include "imap/ImapCodec.h"

#include <cstdio>
#include <optional>

using namespace Headless;

namespace {

void Say(const QString& text) {
  // Written to standard output with a newline and flushed.
  std::fprintf(stdout, "%s\n", text.toLocal8Bit().constData());
  std::fflush(stdout);
}

// The switch's value and the account; nullopt (with the reason printed) when either is
// missing or the account cannot be used.
std::optional<QString> ReadSwitches(TAppCore& core, const QString& verb, QString& value) {
  const TCommandLine& cl = core.CommandLine();
  // verb is both the switch that carries the mailbox name and the word in the messages, such as
  // -deleteMailbox=NAME.
  value = cl.Value(verb).value_or(QString());
  if (value.isEmpty()) {
    Fail(QStringLiteral("-%1 needs a mailbox name (-%1=NAME)").arg(verb));
    return std::nullopt;
  }
  const QString account = cl.Value(QStringLiteral("account")).value_or(QString());
  // Unlike ReadCommonSwitches, no -format is read here; the account and its port are still
  // checked.
  if (account.isEmpty() || !core.Settings().Accounts.AccountExists(account)) {
    Fail(account.isEmpty() ? QStringLiteral("-%1 needs -account=NAME").arg(verb)
                           : QStringLiteral("no account named \"%1\"").arg(account));
    return std::nullopt;
  }
  if (const QString problem = PortProblem(core.Settings().Accounts.AccountByName(account)); !problem.isEmpty()) {
    Fail(problem);
    return std::nullopt;
  }
  return account;
}

QString Quoted(const QString& name) { return u'"' + name + u'"'; }

// The separator of the tree's displayed names, once a listing has run.
QChar ShownSeparator(THeadlessRun& run) {
  // Reads the separator set by the last listing and converts it to the one the tree displays.
  return DisplaySeparator(QChar(QLatin1Char(run.Display.State().HierarchySeparator)));
}

std::unique_ptr<TRequest> MailboxRequest(const TAccountInfo& account, int kind, int operation, int index,
                                         const QByteArray& fullName) {
  // Every mailbox request carries its operation, the tree index and the mailbox's wire name.
  auto request = std::make_unique<TRequest>(kind, ttIMAPWorker, invMain, account);
  request->Operation = operation;
  request->Data.MailboxIndex = index;
  request->Data.MailboxFullName = fullName;
  return request;
}

}  // namespace

int RunHeadlessCreateMailbox(TAppCore& core) {
  QString name;
  const auto accountName = ReadSwitches(core, QStringLiteral("createMailbox"), name);
  if (!accountName) return 2;
  TAppSettings& settings = core.Settings();
  THeadlessRun run(settings, core.DataDirectory());
  // A listing of the name itself tells the separator and the personal namespace.
  const THeadlessRun::TOutcome listed = run.RunCheck(settings.Accounts.AccountByName(*accountName), cmOneMailbox, name);
  if (!listed.Succeeded()) return Failed(listed);
  const TWindowState& state = run.Display.State();
  const QChar separator = ShownSeparator(run);
  // For example, "Work/Old" with "/" gives cut 4, part "Old" and parent "Work". With no separator,
  // cut is -1 and part is the whole name.
  const qsizetype cut = name.lastIndexOf(separator);
  const QString part = name.mid(cut + 1);
  // A name ending in the separator leaves an empty last part and gives status 2.
  if (part.isEmpty()) {
    Fail(QStringLiteral("\"%1\" ends with the hierarchy separator").arg(name));
    return 2;
  }
  const QByteArray wirePart = ImapCodec::EncodeMailboxName(part);

  // Parent 0 stands for the top level.
  int parent = 0;
  QByteArray full;
  // A cut of 0 (a name starting with the separator) takes the top-level branch.
  if (cut > 0) {
    int status = 0;
    parent = FindMailbox(run, settings.Accounts.AccountByName(*accountName), name.left(cut), status);
    if (parent < 0) return status;
    // The parent's wire name, the server's separator, then the encoded last part.
    full = run.Tree.Node(parent).FullMailboxName + state.HierarchySeparator + wirePart;
  } else {
    // A top-level name gets the personal prefix only when the server reports a personal namespace.
    full = (state.HasPersonalNamespace ? state.PersonalPrefix : QByteArray()) + wirePart;
  }
  auto request = MailboxRequest(settings.Accounts.AccountByName(*accountName), rkCreateMailbox, iopCreateMailbox,
                                parent, full);
  // NewName is the encoded last part alone, while MailboxFullName holds the whole wire name.
  request->Data.NewName = wirePart;
  const THeadlessRun::TOutcome outcome = run.Run(std::move(request));
  if (!outcome.Succeeded()) return Failed(outcome);
  Say(QStringLiteral("Created mailbox %1 in account %2").arg(Quoted(name), Quoted(*accountName)));
  return 0;
}

int RunHeadlessDeleteMailbox(TAppCore& core) {
  QString name;
  const auto accountName = ReadSwitches(core, QStringLiteral("deleteMailbox"), name);
  if (!accountName) return 2;
  TAppSettings& settings = core.Settings();
  THeadlessRun run(settings, core.DataDirectory());
  int status = 0;
  const int index = FindMailbox(run, settings.Accounts.AccountByName(*accountName), name, status);
  if (index < 0) return status;
  // The node is copied before the deletion request runs.
  const TNodeRecord node = run.Tree.Node(index);
  const THeadlessRun::TOutcome outcome = run.Run(MailboxRequest(
      settings.Accounts.AccountByName(*accountName), rkGeneralIMAP, iopDeleteMailbox, index, node.FullMailboxName));
  if (!outcome.Succeeded()) return Failed(outcome);
  Say(QStringLiteral("Deleted mailbox %1 from account %2").arg(Quoted(name), Quoted(*accountName)));
  return 0;
}

int RunHeadlessRenameMailbox(TAppCore& core) {
  QString name;
  const auto accountName = ReadSwitches(core, QStringLiteral("renameMailbox"), name);
  if (!accountName) return 2;
  const QString to = core.CommandLine().Value(QStringLiteral("to")).value_or(QString());
  if (to.isEmpty()) {
    Fail(QStringLiteral("-renameMailbox needs -to=NEW"));
    return 2;
  }
  TAppSettings& settings = core.Settings();
  THeadlessRun run(settings, core.DataDirectory());
  int status = 0;
  const int index = FindMailbox(run, settings.Accounts.AccountByName(*accountName), name, status);
  if (index < 0) return status;
  const TNodeRecord node = run.Tree.Node(index);
  const char separator = run.Display.State().HierarchySeparator;
  const QChar shownSeparator = ShownSeparator(run);
  // The new name stays beside the old one: -to is its last part, or the whole name
  // with the old one's parent.
  const qsizetype cut = to.lastIndexOf(shownSeparator);
  const QString part = to.mid(cut + 1);
  const qsizetype oldCut = node.FullDisplayedName.lastIndexOf(shownSeparator);
  // For an old name "Work/Old", -to=Archive and -to=Work/Archive are both accepted, while
  // -to=Home/Archive is rejected. When the old name is top-level, any -to containing the separator
  // is rejected.
  if (part.isEmpty() || (cut >= 0 && (oldCut < 0 || to.left(cut) != node.FullDisplayedName.left(oldCut)))) {
    Fail(QStringLiteral("-to must name the new mailbox beside \"%1\" (a name without \"%2\", or the same parent)")
             .arg(name, QString(shownSeparator)));
    return 2;
  }
  auto request = MailboxRequest(settings.Accounts.AccountByName(*accountName), rkRenameMailbox, iopRenameMailbox,
                                index, node.FullMailboxName);
  request->Data.NewName = ImapCodec::EncodeMailboxName(part);
  // The wire name's last part is replaced using the server's separator, and the displayed name's
  // using the shown separator.
  request->Data.NewFullName = ReplaceLastNamePart(node.FullMailboxName, separator, request->Data.NewName);
  request->Data.NewDisplayedName = ReplaceLastNamePart(node.FullDisplayedName, shownSeparator, part);
  // Copied before the request is moved into Run.
  const QString shownNew = request->Data.NewDisplayedName;
  const THeadlessRun::TOutcome outcome = run.Run(std::move(request));
  if (!outcome.Succeeded()) return Failed(outcome);
  Say(QStringLiteral("Renamed mailbox %1 to %2 in account %3").arg(Quoted(name), Quoted(shownNew), Quoted(*accountName)));
  return 0;
}
