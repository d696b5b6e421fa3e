// A login to an account whose port does not fit in 16 bits: refused with its reason
// before any socket is opened, whatever asked for the login.

#include "support/WorkerRun.h"

#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

// What the program writes to stderr while `run` runs.
QString StandardError(const std::function<void()>& run) {
  QTemporaryFile capture;
  EXPECT_TRUE(capture.open());
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(capture.handle(), STDERR_FILENO);
  run();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  capture.seek(0);
  return QString::fromLocal8Bit(capture.readAll());
}

}  // namespace

TEST(LoginPort, APortOutsideSixteenBitsNeverConnects) {
  using namespace ImapScript;
  struct Row {
    const char* name;
    int offset;  // added to the server's port
  };
  // 65536 up, the port cut to 16 bits would be this very server's.
  const Row rows[] = {{"one wrap above", 65536}, {"two wraps above", 131072}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TScriptedWorkerRun list({Send("* OK ready\r\n"), Expect("nothing is sent", 5000)});
    const int port = int(list.Server.Port()) + row.offset;
    list.one->Account.Port = port;
    THeadlessRun::TOutcome outcome;
    const QString err = StandardError([&] { outcome = list.Run(iopGetMessages); });
    EXPECT_FALSE(outcome.Ran);
    EXPECT_TRUE(err.contains(QStringLiteral("The port %1 of account scripted is not between 1 and 65535").arg(port)))
        << err.toStdString();
    EXPECT_TRUE(list.Server.ReceivedBytes().isEmpty());
    EXPECT_FALSE(list.Server.Finished());  // nobody connected: the greeting is still waiting to go
  }
}
