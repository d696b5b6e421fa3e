#pragma once

#include "imap/ImapSocket.h"

#include <QString>

/// What a failed connection came to, for the user, in parentheses after the program's
/// "Can't connect to server" text: "(connection refused)", "(name not found)",
/// "(TLS: certificate not trusted)", "(no answer within 5 s)". `timeoutMs` is the wait
/// that ran out; `detail` the socket's own text, which tells the TLS failures apart.
[[nodiscard]] QString ConnectFailureCause(TSocketError error, int timeoutMs, const QString& detail);

/// What ended a connection that was in use, in parentheses after the program's "Not
/// connected" text: "(the server stopped answering: no answer within 1 s)", "(the server
/// closed the connection)". `timeoutMs` is the wait that ran out.
[[nodiscard]] QString LostConnectionCause(TSocketError error, int timeoutMs);
