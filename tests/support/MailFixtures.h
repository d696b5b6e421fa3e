#pragma once

// Mail and accounts for the tests that run the program against the private Dovecot.

#include "settings/Accounts.h"
#include "settings/EncryptIt.h"
#include "support/AnyServer.h"
#include "support/CyrusServer.h"
#include "support/DovecotServer.h"
#include "support/ScriptedImapServer.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>
#include <set>

/// A message of about `bodyBytes` bytes of body, with CRLF line ends as the server stores them.
inline QByteArray TestMessage(const QByteArray& subject, int bodyBytes) {
  QByteArray m = "From: a@example.org\r\nTo: b@example.org\r\nSubject: " + subject + "\r\nMessage-ID: <" +
                 subject.toHex() + "@example.org>\r\n\r\n";
  for (int written = 0; written < bodyBytes; written += 64) m += QByteArray(62, 'x') + "\r\n";
  return m;
}

/// An account named "<kind> <user>" for `user` on `host`:`port`, password saved.
inline TAccountInfo ServerAccount(const QString& kind, const QByteArray& host, quint16 port, const TTestUser& user) {
  TAccountInfo account;
  account.Name = kind + u' ' + QString::fromUtf8(user.name);
  account.Username = QString::fromUtf8(user.name);
  account.Password = ScrambleBytes(user.password);
  account.SavePassword = true;
  account.IMAPServer = QString::fromLatin1(host);
  account.Port = port;
  return account;
}

/// An account named "test <user>" for a user of the server, on its plain port, password saved.
inline TAccountInfo TestAccount(const TDovecotServer& server, const TTestUser& user) {
  return ServerAccount(QStringLiteral("test"), TDovecotServer::Host(), server.PlainPort(), user);
}

/// An account named "cyrus <user>" for a user of the Cyrus server, password saved.
inline TAccountInfo TestAccount(const TCyrusServer& server, const TTestUser& user) {
  return ServerAccount(QStringLiteral("cyrus"), TCyrusServer::Host(), server.Port(), user);
}

/// The account of TestAccount for whichever server this is.
inline TAccountInfo TestAccount(const TAnyServer& server, const TTestUser& user) {
  return server.Dovecot() ? TestAccount(*server.Dovecot(), user) : TestAccount(*server.Cyrus(), user);
}

/// The account "scripted" (user "u", password "p", saved) for a scripted peer on `port`.
inline TAccountInfo ScriptedAccount(quint16 port) {
  TAccountInfo account;
  account.Name = QStringLiteral("scripted");
  account.Username = QStringLiteral("u");
  account.Password = ScramblePassword(QStringLiteral("p"));
  account.SavePassword = true;
  account.IMAPServer = QString::fromLatin1(TScriptedImapServer::Host());
  account.Port = port;
  return account;
}

/// What the server says each mailbox holds: message count and the sum of RFC822.SIZE.
template <typename TServer>  // TDovecotServer, TCyrusServer or TAnyServer
std::map<QByteArray, std::pair<quint64, qint64>> ServerSizes(TServer& server, const TTestUser& user,
                                                             const QList<QByteArray>& mailboxes) {
  std::map<QByteArray, std::pair<quint64, qint64>> sizes;
  for (const QByteArray& mailbox : mailboxes) {
    QByteArray output;
    EXPECT_TRUE(server.RunImapCommands(user, {"EXAMINE " + TDovecotServer::Quoted(mailbox), "FETCH 1:* RFC822.SIZE"},
                                       nullptr, &output));
    static const QRegularExpression size(QStringLiteral("RFC822\\.SIZE (\\d+)"));
    std::pair<quint64, qint64> total{0, 0};
    for (auto it = size.globalMatch(QString::fromUtf8(output)); it.hasNext();) {
      total.first += 1;
      total.second += it.next().captured(1).toLongLong();
    }
    sizes[mailbox] = total;
  }
  return sizes;
}

// The names a LIST or LSUB of everything answers, in wire form.
inline std::set<QByteArray> ServerMailboxNames(TDovecotServer& server, const TTestUser& user, bool subscribed = false) {
  QByteArray output;
  EXPECT_TRUE(server.RunImapCommands(user, {subscribed ? "LSUB \"\" \"*\"" : "LIST \"\" \"*\""}, nullptr, &output));
  std::set<QByteArray> names;
  const QList<QByteArray> lines = output.split('\n');
  static const QRegularExpression list(QStringLiteral("^\\* (?:LIST|LSUB) \\([^)]*\\) (?:\"[^\"]*\"|NIL) (.*)$"));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QRegularExpressionMatch m = list.match(QString::fromUtf8(lines[i].trimmed()));
    if (!m.hasMatch()) continue;
    QByteArray name = m.captured(1).toUtf8();
    if (name.startsWith('{') && i + 1 < lines.size()) {
      name = lines[++i];
      name.chop(name.endsWith('\r') ? 1 : 0);
    } else if (name.startsWith('"')) {
      name = name.mid(1, name.size() - 2).replace("\\\"", "\"").replace("\\\\", "\\");
    }
    names.insert(name);
  }
  return names;
}

// What the server holds in a mailbox: UID → (size, flags text). UID FETCH, which an
// empty mailbox answers with OK.
template <typename TServer>  // TDovecotServer, TCyrusServer or TAnyServer
std::map<quint32, std::pair<qint64, QByteArray>> ServerMessages(TServer& server, const TTestUser& user,
                                                                const QByteArray& mailbox) {
  QByteArray output;
  EXPECT_TRUE(server.RunImapCommands(
      user, {"EXAMINE " + TDovecotServer::Quoted(mailbox), "UID FETCH 1:* (UID RFC822.SIZE FLAGS)"}, nullptr, &output));
  static const QRegularExpression line(QStringLiteral("\\* \\d+ FETCH \\((.*)\\)"));
  static const QRegularExpression uid(QStringLiteral("UID (\\d+)")), size(QStringLiteral("RFC822\\.SIZE (\\d+)")),
      flags(QStringLiteral("FLAGS \\(([^)]*)\\)"));
  std::map<quint32, std::pair<qint64, QByteArray>> messages;
  for (auto it = line.globalMatch(QString::fromUtf8(output)); it.hasNext();) {
    const QString items = it.next().captured(1);
    messages[uid.match(items).captured(1).toUInt()] = {size.match(items).captured(1).toLongLong(),
                                                      flags.match(items).captured(1).toUtf8()};
  }
  return messages;
}
