#pragma once

// Servers that misbehave, as scripts for the scripted peer: each fault a real server
// will not produce, with the command it breaks and the reason the user must be given.
// The headless program and the main window are run against the same table.

#include "support/ScriptedImapServer.h"

#include <QString>

#include <vector>

namespace ServerFaults {

using namespace ImapScript;

// Logged in, the connection checked, and the hierarchy separator asked for: what every
// check does before it lists the account's mailboxes.
inline std::vector<TStep> UpToTheListing() {
  return Login() + std::vector<TStep>{ExpectMatch("S\\d+ NOOP"), Reply("OK\r\n"), ExpectMatch("S\\d+ LIST \"\" \"\""),
                                      Send("* LIST (\\Noselect) \"/\" \"\"\r\n"), Reply("OK\r\n"),
                                      ExpectMatch("S\\d+ LIST .*")};
}

// Listed INBOX and opened it with `selected` (its untagged lines), then asked for sizes.
inline std::vector<TStep> UpToTheSizes(const QByteArray& selected = "* 2 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n") {
  return UpToTheListing() + std::vector<TStep>{Send("* LIST () \"/\" INBOX\r\n"), Reply("OK\r\n"),
                                               ExpectMatch("S\\d+ EXAMINE INBOX"), Send(selected), Reply("OK\r\n")};
}

inline std::vector<TStep> SizesAnswered(const QByteArray& untagged, const QByteArray& tagged = "OK done\r\n") {
  return UpToTheSizes() +
         std::vector<TStep>{Expect("S7 FETCH 1:* (UID RFC822.SIZE)"), Send(untagged), Reply(tagged), Stall(200)};
}

struct TFault {
  const char* Name;
  QString Command;  // -check or -list
  std::vector<TStep> Script;
  QString Reason;   // what the user must be told
};

// Every fault, in the order they are met in a session.
inline std::vector<TFault> All() {
  const QString check = QStringLiteral("-check");
  const QString list = QStringLiteral("-list");
  const QString inboxFigures = QStringLiteral("Unable to give the size of mailbox \"INBOX\": ");
  return {
      {"a greeting that says goodbye", check, {Send("* BYE too busy\r\n"), Stall(500)},
       QStringLiteral("The server turned the connection away: * BYE too busy")},
      {"a greeting that says no", check, {Send("* NO [UNAVAILABLE] maintenance\r\n"), Stall(500)},
       QStringLiteral("The server turned the connection away: * NO [UNAVAILABLE] maintenance")},
      {"a greeting that is garbage", check, {Send("HTTP/1.1 400 Bad Request\r\n"), Stall(500)},
       QStringLiteral("The server's greeting is no IMAP greeting: HTTP/1.1 400 Bad Request")},
      {"a LIST answered NO", check, UpToTheListing() + std::vector<TStep>{Reply("NO [SERVERBUG] list broken\r\n")},
       QStringLiteral("The server refused to list the mailboxes: NO [SERVERBUG] list broken")},
      {"a LIST answered under another tag", check,
       UpToTheListing() + std::vector<TStep>{Send("* LIST () \"/\" INBOX\r\nS99 OK LIST done\r\n"), Stall(4000)},
       QStringLiteral("The mailbox list did not arrive (timeout")},
      {"a listing dribbled a byte at a time", check,
       UpToTheListing() + std::vector<TStep>{Trickle("* LIST () \"/\" \"INBOX with a name that goes on and on\"\r\n",
                                                    1, 400)},
       QStringLiteral("too little progress")},
      {"a FETCH with unbalanced parentheses", check,
       SizesAnswered("* 1 FETCH (UID 1 RFC822.SIZE 100\r\n* 2 FETCH (UID 2 RFC822.SIZE 5))\r\n"),
       inboxFigures + QStringLiteral("the server's answer cannot be read")},
      {"a negative size", check, SizesAnswered("* 1 FETCH (UID 1 RFC822.SIZE -5)\r\n* 2 FETCH (UID 2 RFC822.SIZE 5)\r\n"),
       inboxFigures + QStringLiteral("the server's answer cannot be read: * 1 FETCH (UID 1 RFC822.SIZE -5)")},
      {"a size of twenty digits", check,
       SizesAnswered("* 1 FETCH (UID 1 RFC822.SIZE 12345678901234567890)\r\n* 2 FETCH (UID 2 RFC822.SIZE 5)\r\n"),
       inboxFigures + QStringLiteral("the server's answer cannot be read")},
      {"a size of 2^63-1", check,
       SizesAnswered("* 1 FETCH (UID 1 RFC822.SIZE 9223372036854775807)\r\n* 2 FETCH (UID 2 RFC822.SIZE 5)\r\n"),
       inboxFigures + QStringLiteral("the server's answer cannot be read")},
      {"the sizes refused", check, SizesAnswered("", "NO [SERVERBUG] cannot\r\n"),
       inboxFigures + QStringLiteral("the server did not give the sizes: NO [SERVERBUG] cannot")},
      {"a count of 4294967296", check,
       UpToTheSizes("* 4294967296 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n") + std::vector<TStep>{Stall(200)},
       inboxFigures},
      {"a count of 4294967295", check,
       UpToTheSizes("* 4294967295 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n") + std::vector<TStep>{Stall(200)},
       inboxFigures},
      {"a message list refused", list,
       UpToTheListing() + std::vector<TStep>{Send("* LIST () \"/\" INBOX\r\n"), Reply("OK\r\n"),
                                             ExpectMatch("S\\d+ EXAMINE INBOX"),
                                             Send("* 2 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n"), Reply("OK\r\n"),
                                             ExpectMatch("S\\d+ FETCH .*"), Reply("NO [SERVERBUG] cannot\r\n"),
                                             Stall(200)},
       QStringLiteral("An error occurred while fetching messages from the server. If the problem persists please "
                      "contact the author. The server said: [SERVERBUG] cannot")},
  };
}

}  // namespace ServerFaults
