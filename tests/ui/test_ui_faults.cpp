// The main window against a server that misbehaves: each fault the headless program
// refuses with a reason must show that reason in the window too, and the tree must not
// show figures for what could not be counted.

#include "mailboxes/MailboxTree.h"
#include "requests/RequestManager.h"
#include "settings/AppSettings.h"
#include "support/MailFixtures.h"
#include "support/ServerFaults.h"
#include "support/TempDir.h"
#include "ui/Main.h"
#include "ui/Models.h"
#include "ui/UiTestSupport.h"
#include "util/HandOff.h"

#include <QAction>
#include <QTest>

#include <gtest/gtest.h>

using ServerFaults::TFault;

TEST(WindowFaults, EachFaultOfACheckShowsItsReasonAndNoFiguresForWhatFailed) {
  HandOff::Install();
  for (const TFault& fault : ServerFaults::All()) {
    if (fault.Command != u"-check") continue;
    SCOPED_TRACE(fault.Name);
    HandOff::ResetForTests();
    TScriptedImapServer server(fault.Script);
    TTempDir data;
    TAppSettings settings;
    settings.IMAPOpSettings.ServerTimeout = 1;
    settings.MiscSettings.EnableCaching = false;
    ASSERT_TRUE(settings.Accounts.AddAccount(ScriptedAccount(server.Port())));
    TBoxRecorder boxes{QMessageBox::Ok};
    auto window = std::make_unique<TFMain>(settings, data.Path());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->CheckSize();
    const auto idle = [&] {
      return window->Requests()->RequestCount() == 0 && !window->Requests()->Threads().anyThreadRunning();
    };
    ASSERT_TRUE(PumpUntil(idle, 30000));
    Pump(50);
    EXPECT_TRUE(boxes.Texts.join(u'\n').contains(fault.Reason)) << boxes.Texts.join(u'\n').toStdString();
    // A check that could not get through says why in the status bar too.
    for (const QString& text : boxes.Texts)
      if (text.startsWith(QStringLiteral("Unable to check account. "))) {
        EXPECT_EQ(window->StatusText(1), QStringLiteral("Check aborted: ") + text.mid(25));
      }
    // A mailbox whose figures could not be read shows none, nor do the totals above it:
    // no 0 that looks counted. Nor can the figures be exported.
    if (const int inbox = window->Tree().FindMailboxByFullName("INBOX"); inbox > 0)
      for (const int node : {inbox, 0})
        for (const int column : {int(TreeColumn::TotalMsgs), int(TreeColumn::TotalSize), int(TreeColumn::Percent)}) {
          const QString text = window->TreeModel()->IndexOfNode(node, column).data().toString();
          EXPECT_TRUE(text.isEmpty()) << node << ' ' << column << ' ' << text.toStdString();
        }
    EXPECT_FALSE(window->findChild<QAction*>(QStringLiteral("AExportToCSV"))->isEnabled());
    window->close();
  }
}
