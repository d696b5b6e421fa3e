/*
 * Implements TSignalQuitter with the self-pipe pattern. A socket pair is shared with the signal
 * handler through a file-scope array, and a QSocketNotifier watches its read end on the object's
 * thread and calls QCoreApplication::quit when a byte arrives.
 */
#include "app/SignalQuitter.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Element [0] is written by the handler and [1] is read by the notifier; -1 means not open.
int gSignalFds[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  // Only async-signal-safe calls here.
  [[maybe_unused]] const ssize_t n = ::write(gSignalFds[0], &byte, 1);
}

}  // namespace

TSignalQuitter::TSignalQuitter(QObject* parent) : QObject(parent) {
  // If the pair cannot be created, no handler is installed and both signals keep their default
  // action.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalFds) != 0) return;
  mNotifier = new QSocketNotifier(gSignalFds[1], QSocketNotifier::Read, this);
  connect(mNotifier, &QSocketNotifier::activated, this, [] {
    char byte = 0;
    // The byte is drained so the notifier does not fire again for it.
    [[maybe_unused]] const ssize_t n = ::read(gSignalFds[1], &byte, 1);
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

TSignalQuitter::~TSignalQuitter() {
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGINT, SIG_DFL);
  // The default handlers are restored before the descriptors close, so a later signal no longer
  // reaches OnSignal.
  for (int& fd : gSignalFds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}
