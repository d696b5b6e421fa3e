// The program against a server that misbehaves: each fault, played by the scripted
// peer, must end the headless command with exit status 1 and a reason that names what
// was wrong, and never with a report that looks complete.

#include "settings/AppSettings.h"
#include "support/HeadlessProgram.h"
#include "support/MailFixtures.h"
#include "support/ScriptedImapServer.h"
#include "support/ServerFaults.h"
#include "support/TempDir.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

using ServerFaults::TFault;

class ProgramFaults : public ::testing::Test {
 protected:
  // Runs the command against the script with a one-second server timeout.
  int Run(const TFault& fault, QByteArray* out, QByteArray* err) {
    TScriptedImapServer server(fault.Script);
    TAppSettings settings;
    settings.IMAPOpSettings.ServerTimeout = 1;
    settings.MiscSettings.EnableCaching = false;
    EXPECT_TRUE(settings.Accounts.AddAccount(ScriptedAccount(server.Port())));
    const QString data = dir.File(QStringLiteral("data"));
    QDir().mkpath(data);
    EXPECT_TRUE(SaveSettings(settings, SettingsFilePath(data)));
    QStringList args{fault.Command, QStringLiteral("-account=scripted"), QStringLiteral("-dataDir=") + data};
    if (fault.Command == u"-list") args << QStringLiteral("-mailbox=INBOX");
    return RunHeadlessProgram(args, out, 60000, err);
  }

  TTempDir dir;
};

}  // namespace

TEST_F(ProgramFaults, EachFaultEndsWithStatusOneAndItsReasonAndNoReport) {
  for (const TFault& fault : ServerFaults::All()) {
    SCOPED_TRACE(fault.Name);
    QByteArray out, err;
    EXPECT_EQ(Run(fault, &out, &err), 1) << err.toStdString();
    EXPECT_TRUE(QString::fromLocal8Bit(err).contains(fault.Reason)) << err.toStdString();
    EXPECT_TRUE(out.isEmpty()) << out.toStdString();  // nothing that looks like a report
  }
}
