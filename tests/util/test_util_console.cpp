// The display contract without a window.

#include "util/ConsoleDisplay.h"

#include "support/QtPrinters.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

// A pipe whose write end is closed or kept open, standing in for standard input.
struct TPipe {
  // Both ends start at -1, so the destructor closes only descriptors that pipe() really opened.
  int fds[2] = {-1, -1};
  TPipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~TPipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
};

}  // namespace

TEST(ConsoleDisplay, PasswordComesFromTheEnvironment) {
  ::setenv("QUILLBOX_PASSWORD", "s3cr\"et", 1);
  TPipe input;
  TConsoleDisplay display(stdout, input.fds[0]);
  const TPasswordAnswer answer = display.AskPassword(QStringLiteral("Home"));
  ::unsetenv("QUILLBOX_PASSWORD");
  EXPECT_TRUE(answer.Accepted);
  EXPECT_EQ(answer.Password, QStringLiteral("s3cr\"et"));
  // A password taken from the environment is accepted but never offered for saving.
  EXPECT_FALSE(answer.SavePassword);
}

TEST(ConsoleDisplay, WithoutATerminalThePasswordIsRefusedAtOnceAndSaysWhy) {
  ::unsetenv("QUILLBOX_PASSWORD");
  TPipe input;  // write end left open: reading would block forever
  char* buffer = nullptr;
  size_t size = 0;
  // open_memstream collects everything the display writes. buffer and size are only complete after
  // fclose, so they are read below that.
  std::FILE* out = ::open_memstream(&buffer, &size);
  QElapsedTimer timer;
  timer.start();
  TPasswordAnswer answer;
  {
    // The display lives in its own scope, so anything it writes up to its destruction lands in the
    // buffer before fclose.
    TConsoleDisplay display(out, input.fds[0]);
    answer = display.AskPassword(QStringLiteral("Home"));
  }
  std::fclose(out);
  const QString said = QString::fromUtf8(buffer, qsizetype(size));
  std::free(buffer);
  EXPECT_FALSE(answer.Accepted);
  EXPECT_TRUE(answer.Password.isEmpty());
  // Staying under 500 ms proves the pipe was never read, since the open write end would make a
  // read block.
  EXPECT_LT(timer.elapsed(), 500);
  // The refusal names the account first and then points to the environment variable as the way
  // out.
  EXPECT_TRUE(said.startsWith(QStringLiteral("No password for account Home: "))) << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("QUILLBOX_PASSWORD")));
}

TEST(ConsoleDisplay, TextsGoToItsStreamAndStateFollowsTheOperations) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = ::open_memstream(&buffer, &size);
  {
    TConsoleDisplay display(out);
    display.ShowInformation(QStringLiteral("Größe: 5 MB"));
    display.SetStatusText(QStringLiteral("Checking INBOX"), 1);
    display.SetStatusText(QStringLiteral("Checking INBOX"), 1);  // unchanged: no second line
    // The expected text at the end has no line for this call, so a status set with 0 writes
    // nothing to the stream.
    display.SetStatusText(QStringLiteral("Quota: 1 MB of 2 MB"), 0);

    display.ShowMessageList(3, true);
    EXPECT_EQ(display.State().DisplayedMailbox, 3);
    EXPECT_TRUE(display.State().DisplayedIsSearch);
    // AppendMessageRange replaces the displayed mailbox with its first argument and clears the
    // search flag that ShowMessageList set.
    display.AppendMessageRange(5, 0, true, 10);
    EXPECT_EQ(display.State().DisplayedMailbox, 5);
    EXPECT_FALSE(display.State().DisplayedIsSearch);
    // State() hands out a writable reference, so the test can plant a tree state for ClearTreeView
    // to reset to 0.
    display.State().TreeState = 2;
    display.ClearTreeView();
    EXPECT_EQ(display.State().TreeState, 0);
    // With no MailboxFinder set, every lookup gives -1; once one is set, lookups go through it.
    EXPECT_EQ(display.FindMailboxByDisplayedName(QStringLiteral("INBOX")), -1);
    display.MailboxFinder = [](const QString& name) { return name == QStringLiteral("INBOX") ? 1 : -1; };
    EXPECT_EQ(display.FindMailboxByDisplayedName(QStringLiteral("INBOX")), 1);
  }
  std::fclose(out);
  // The buffer is decoded as UTF-8, so the comparison also checks that "ö" and "ß" were written as
  // UTF-8.
  EXPECT_EQ(QString::fromUtf8(buffer, static_cast<qsizetype>(size)),
            QStringLiteral("Größe: 5 MB\nChecking INBOX\n"));
  std::free(buffer);
}
