/*
 * Turns a socket error code into a short cause in parentheses, either for a connection that could
 * not be made or for one lost while in use. Each function picks a text for the errors a user can
 * act on, falls back to SocketErrorName for the rest, and wraps the result in parentheses.
 */
#include "imap/ConnectFailure.h"

namespace {

QString WaitText(int timeoutMs) {
  // Rounds up to whole seconds, with a negative wait read as 0: 4500 ms gives (4500+999)/1000 = 5,
  // "5 s"; 1 ms gives 1 s.
  return QStringLiteral("no answer within %1 s").arg((qMax(timeoutMs, 0) + 999) / 1000);
}

// The TLS failures a user can act on, told apart by OpenSSL's words in the detail.
QString TlsCause(const QString& detail) {
  if (detail.contains(u"hostname mismatch") || detail.contains(u"IP address mismatch"))
    return QStringLiteral("TLS: the certificate is for another host");
  if (detail.contains(u"certificate has expired")) return QStringLiteral("TLS: certificate expired");
  // The broad "certificate" match comes after the narrower texts, so they are told apart first.
  if (detail.contains(u"certificate")) return QStringLiteral("TLS: certificate not trusted");
  return QStringLiteral("TLS: handshake failed");
}

}  // namespace

QString ConnectFailureCause(TSocketError error, int timeoutMs, const QString& detail) {
  QString cause;
  switch (error) {
    case TSocketError::Refused: cause = QStringLiteral("connection refused"); break;
    case TSocketError::Unresolved: cause = QStringLiteral("name not found"); break;
    case TSocketError::Timeout: cause = WaitText(timeoutMs); break;
    case TSocketError::TlsFailed: cause = TlsCause(detail); break;
    // No error gives an empty text, not "()".
    case TSocketError::None: return {};
    default: cause = SocketErrorName(error); break;
  }
  return u'(' + cause + u')';
}

QString LostConnectionCause(TSocketError error, int timeoutMs) {
  QString cause;
  switch (error) {
    case TSocketError::Timeout: cause = QStringLiteral("the server stopped answering: ") + WaitText(timeoutMs); break;
    case TSocketError::PeerClosed: cause = QStringLiteral("the server closed the connection"); break;
    case TSocketError::Reset: cause = QStringLiteral("the connection was reset"); break;
    // A connection that simply closed still gets a cause.
    case TSocketError::None:
    case TSocketError::NotConnected: cause = QStringLiteral("the connection was closed"); break;
    default: cause = SocketErrorName(error); break;
  }
  return u'(' + cause + u')';
}
