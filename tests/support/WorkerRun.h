#pragma once

// Worker operations run as the window runs them, on a tree of one mailbox: no size
// check first, so an operation test is its own script or server state and a table of
// outcomes. Needs the headless run (link qb_app).

#include "app/HeadlessRun.h"
#include "mailboxes/Nodes.h"
#include "settings/AppSettings.h"
#include "support/MailFixtures.h"
#include "support/ScriptedImapServer.h"
#include "support/TempDir.h"
#include "util/HandOff.h"

#include <functional>
#include <memory>

/// @short A headless run whose tree shows one mailbox of one account under index 1.
class TOneMailboxRun {
 public:
  TOneMailboxRun(TAppSettings& settings, const QString& dataDir, TAccountInfo account,
                 const QByteArray& mailbox = "INBOX")
      : Account(std::move(account)), Mailbox(mailbox), Headless(std::make_unique<THeadlessRun>(settings, dataDir)) {
    HandOff::Install();
    Headless->Tree.Publish(BuildNodes(Account.Name, {TMailboxEntry{QString::fromUtf8(mailbox), mailbox}}, u'/'));
    Headless->Lists.SetMailboxCount(Headless->Tree.Count());
    Headless->Display.State().TreeAccount = Account.Name;
  }

  /// Runs one operation on the mailbox and waits for its end; `inputs` fills in the
  /// rest of the request (UIDs, search text, a destination...).
  THeadlessRun::TOutcome Run(int operation, const std::function<void(TRequest&)>& inputs = {}) {
    auto request = std::make_unique<TRequest>(rkGeneralIMAP, ttIMAPWorker, invMain, Account);
    request->Operation = operation;
    request->Data.MailboxIndex = 1;
    request->Data.MailboxFullName = Mailbox;
    if (inputs) inputs(*request);
    return Headless->Run(std::move(request));
  }

  /// The records the run holds for the mailbox.
  [[nodiscard]] std::vector<TMessageInfo> Records() const { return Headless->Lists.Snapshot(1); }

  TAccountInfo Account;
  QByteArray Mailbox;
  std::unique_ptr<THeadlessRun> Headless;
};

/// @short A scripted server and a one-mailbox run against it, the folder cache off.
struct TScriptedWorkerRun {
  explicit TScriptedWorkerRun(std::vector<ImapScript::TStep> script, const QByteArray& mailbox = "INBOX")
      : Server(std::move(script)) {
    settings.IMAPOpSettings.ServerTimeout = 5;
    one = std::make_unique<TOneMailboxRun>(settings, dir.Path(), ScriptedAccount(Server.Port()), mailbox);
    account = one->Account;
    run = one->Headless.get();
  }

  THeadlessRun::TOutcome Run(int operation, const std::function<void(TRequest&)>& inputs = {}) {
    return one->Run(operation, inputs);
  }
  /// Ends the run (its connections close) and waits for the script's end; the
  /// script's failure text, empty when every step was met.
  QString Finish() {
    one.reset();
    run = nullptr;
    if (!Server.WaitFinished()) return QStringLiteral("the script did not finish");
    return Server.Failure();
  }

  TScriptedImapServer Server;
  TTempDir dir;
  TAppSettings settings;
  TAccountInfo account;
  std::unique_ptr<TOneMailboxRun> one;
  THeadlessRun* run = nullptr;  ///< the run of `one`, while it lasts
};
