#pragma once

// Helpers of the widget tests: pumping the UI thread, answering message boxes, and a
// port that notices any connection made to it.

#include "settings/Accounts.h"
#include "ui/Boxes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

/// Runs the UI thread's events until `done` holds or `ms` passed.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

/// Runs the UI thread's events for `ms` milliseconds.
inline void Pump(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

/// @short Answers every message box while it lives, and remembers their texts.
class TBoxRecorder {
 public:
  explicit TBoxRecorder(QMessageBox::StandardButton answer = QMessageBox::No) : Answer(answer) {
    Boxes::SetHookForTests([this](Boxes::TKind kind, const QString& text, QMessageBox::StandardButtons) {
      Kinds.push_back(kind);
      Texts << text;
      if (OnBox) OnBox(text);
      return Answer;
    });
  }
  ~TBoxRecorder() { Boxes::SetHookForTests(nullptr); }
  TBoxRecorder(const TBoxRecorder&) = delete;
  TBoxRecorder& operator=(const TBoxRecorder&) = delete;

  QMessageBox::StandardButton Answer;
  std::function<void(const QString&)> OnBox;  ///< runs while the box is "open"
  QStringList Texts;
  std::vector<Boxes::TKind> Kinds;
};

/// @short A listening port on 127.0.0.1 that counts the connections made to it.
class TWatchedPort {
 public:
  TWatchedPort() {
    mFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(mFd, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length);
    mPort = ntohs(address.sin_port);
    ::fcntl(mFd, F_SETFL, O_NONBLOCK);
  }
  ~TWatchedPort() { ::close(mFd); }
  TWatchedPort(const TWatchedPort&) = delete;
  TWatchedPort& operator=(const TWatchedPort&) = delete;

  [[nodiscard]] int Port() const { return mPort; }
  /// Takes every pending connection; returns how many were made since the last call.
  int Connections() {
    int count = 0;
    for (int fd; (fd = ::accept(mFd, nullptr, nullptr)) >= 0; ++count) ::close(fd);
    return count;
  }

 private:
  int mFd = -1;
  int mPort = 0;
};

/// An account on 127.0.0.1 at `port` with a saved password.
inline TAccountInfo TestAccount(const QString& name, int port) {
  TAccountInfo account;
  account.Name = name;
  account.Username = QStringLiteral("user");
  account.IMAPServer = QStringLiteral("127.0.0.1");
  account.Port = port;
  account.SavePassword = true;
  return account;
}
