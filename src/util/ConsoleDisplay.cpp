/*
 * Implements the display contract on a console stream. Information texts, and status texts of the
 * activity panel when they change, become flushed UTF-8 lines. List calls only record the
 * displayed mailbox in the shared window state, and tree, thread and mailbox lookups go to
 * callbacks the owner may plug in. AskPassword takes the password from QUILLBOX_PASSWORD, else
 * reads it from a terminal without echo.
 */
#include "util/ConsoleDisplay.h"

#include <QByteArray>

#include <termios.h>
#include <unistd.h>

#include <string>

TConsoleDisplay::TConsoleDisplay(std::FILE* out, int inputFd) : mOut(out), mInputFd(inputFd) {}

void TConsoleDisplay::WriteLine(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), mOut);
  std::fputc('\n', mOut);
  // Flushing after every line makes each line appear at once, even when the stream is buffered,
  // for example when it is piped to a log.
  std::fflush(mOut);
}

void TConsoleDisplay::ShowMessageList(int mailbox, bool isSearch) {
  mState.DisplayedMailbox = mailbox;
  mState.DisplayedIsSearch = isSearch;
}

void TConsoleDisplay::AppendMessageRange(int mailbox, int, bool clearFirst, int) {
  if (clearFirst) {
    mState.DisplayedMailbox = mailbox;
    mState.DisplayedIsSearch = false;
  }
}

void TConsoleDisplay::SetStatusText(const QString& text, int panel) {
  // Only the activity panel is worth a console line, and only when it changes.
  if (panel != 1 || text.isEmpty() || text == mLastStatus) return;
  mLastStatus = text;
  WriteLine(text);
}

void TConsoleDisplay::DumpTree(const QString& title) {
  if (TreeDumper) TreeDumper(title);
}

void TConsoleDisplay::CancelAllThreads() {
  if (ThreadCanceller) ThreadCanceller();
}

int TConsoleDisplay::FindMailboxByDisplayedName(const QString& name) {
  // Returns -1 when no finder was plugged in.
  return MailboxFinder ? MailboxFinder(name) : -1;
}

void TConsoleDisplay::ShowInformation(const QString& text) { WriteLine(text); }

TPasswordAnswer TConsoleDisplay::AskPassword(const QString& accountName) {
  TPasswordAnswer answer;
  const QByteArray fromEnv = qgetenv("QUILLBOX_PASSWORD");
  if (!fromEnv.isEmpty()) {
    answer.Password = QString::fromUtf8(fromEnv);
    answer.Accepted = true;
    return answer;
  }
  // An unattended backup never asks, and neither does a run without a terminal.
  if (State().BackupMode || !::isatty(mInputFd)) {
    WriteLine(QStringLiteral("No password for account %1: none could be read from the settings or the keyring, "
                             "QUILLBOX_PASSWORD is not set and there is no terminal to ask on")
                  .arg(accountName));
    return answer;
  }

  const QByteArray prompt = QStringLiteral("Password for account %1: ").arg(accountName).toUtf8();
  std::fwrite(prompt.constData(), 1, static_cast<size_t>(prompt.size()), stderr);
  std::fflush(stderr);

  termios saved{};
  const bool haveTerm = ::tcgetattr(mInputFd, &saved) == 0;
  if (haveTerm) {
    termios quiet = saved;
    // Clearing ECHO hides the typed characters, and TCSAFLUSH also discards any input typed before
    // the prompt.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(mInputFd, TCSAFLUSH, &quiet);
  }
  std::string line;
  char c = 0;
  while (::read(mInputFd, &c, 1) == 1 && c != '\n') line.push_back(c);
  if (haveTerm) ::tcsetattr(mInputFd, TCSAFLUSH, &saved);
  std::fputc('\n', stderr);

  // Drops a trailing carriage return left by CRLF input.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  answer.Password = QString::fromStdString(line);
  // An empty line counts as no answer.
  answer.Accepted = !answer.Password.isEmpty();
  // Overwrite our copy of the typed text before it is freed.
  std::fill(line.begin(), line.end(), '\0');
  return answer;
}
