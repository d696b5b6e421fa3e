#pragma once

// What the private test servers (Dovecot, Cyrus) share: processes, files, free ports on
// the loopback addresses and the bits of IMAP their fillers write.

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <netinet/in.h>
#include <sys/types.h>
#include <vector>

namespace ServerTools {

using TClock = std::chrono::steady_clock;

/// Milliseconds until `deadline`, 0 once it has passed.
[[nodiscard]] int MsLeft(TClock::time_point deadline);
/// The system's text for an errno value.
[[nodiscard]] QString ErrnoText(int error);
/// A wait status as words: "exit status 1", "signal 9".
[[nodiscard]] QString StatusText(int status);
/// The last `lines` lines of a text, trailing blank lines left out.
[[nodiscard]] QString Tail(const QByteArray& text, int lines);
/// A file's bytes; empty when it cannot be read.
[[nodiscard]] QByteArray ReadAll(const QString& path);
/// Writes a file readable by all: the servers' unprivileged processes read some of them,
/// and the mode must not depend on the umask of whoever runs the tests.
bool WriteAll(const QString& path, const QByteArray& data, QString* error);
/// Reaps a child, waiting through signals.
void WaitChild(pid_t pid, int* status);

/// The IPv4 address `host` ("127.0.0.1") with `port`.
[[nodiscard]] sockaddr_in LoopbackAddress(const QByteArray& host, quint16 port);
/// Free ports, one per address, found by binding port 0; all are held until every one
/// is known, so none is handed out twice.
bool PickFreePorts(const QByteArrayList& hosts, std::vector<quint16>* ports, QString* error);
/// Whether every port is free to listen on, as the servers bind them (with SO_REUSEADDR,
/// so connections of an earlier server still closing do not count).
[[nodiscard]] bool PortsFree(const QByteArrayList& hosts, const std::vector<quint16>& ports);

/// An IMAP quoted string, backslash and double quote escaped.
[[nodiscard]] QByteArray Quoted(const QByteArray& text);
/// An IMAP date-time in quotes ("05-Jan-2024 10:20:30 +0000"), for APPEND.
[[nodiscard]] QByteArray ImapDateTime(const QDateTime& when);
/// Whether `set` is a UID set a filler may put into a command (digits, ':', ',', '*').
bool CheckUidSet(const QByteArray& set, QString* error);
/// Whether every flag may go into a command as an atom ("\\Seen", "$Junk").
bool CheckFlags(const QByteArrayList& flags, QString* error);
/// The commands that change the flags of a UID set in `mailbox`: SELECT, then UID STORE
/// with `operation` ("+FLAGS", "-FLAGS" or "FLAGS"), silently. Empty (with `error`) for a
/// UID set or flag that cannot go into a command.
[[nodiscard]] QByteArrayList StoreFlagsCommands(const QByteArray& mailbox, const QByteArray& uidSet,
                                                const QByteArray& operation, const QByteArrayList& flags,
                                                QString* error);

}  // namespace ServerTools
