/*
 * Reads the server's namespaces, narrows them to the account's root folder, and keeps the personal
 * prefix and separator on the processor for the caller. It then sends LIST or LSUB over the
 * limited namespace and keeps each name the namespace accepts, in reply order.
 */
#include "mailboxes/FolderListProcessor.h"

#include "imap/ImapCodec.h"
#include "imap/imapsend.h"
#include "logging/AppLogging.h"
#include "mailboxes/Namespace.h"
#include "settings/Accounts.h"

bool TFolderListProcessor::GetFolderList(TIMAPSend& channel, const TAccountInfo& account,
                                         QList<QByteArray>& result, bool subscribedOnly) {
  TNamespace ns(QueryNamespace(channel));
  ns.SetRootFolder(ImapCodec::EncodeMailboxName(account.RootFolder));
  ns.Parse();
  LogNamespaces(ns);
  PersonalPrefix = ns.PersonalPrefix;
  Separator = DiscoverSeparator(channel, ns.Separator);

  result.clear();
  const QByteArray command = subscribedOnly ? "LSUB" : "LIST";
  if (channel.SendCommand(TImapCommand(command).Raw(" \"\"").Arg(ns.LimitedNamespace)) != "OK") {
    Log::Dev.Error(QStringLiteral("Server replied negatively to the list command. Can't list mailboxes."));
    // A refused LSUB still reports true with an empty list; a refused LIST reports false.
    return subscribedOnly;
  }
  for (const QByteArray& wire : channel.WireResponses()) {
    const auto listed = ParseListResponse(wire, command);
    if (!listed || !ns.AcceptMailbox(listed->Name, account.IncludeShared, account.IncludePublic)) continue;
    // Mailbox names are case-sensitive except INBOX: only exact repeats are dropped.
    const bool inbox = listed->Name.compare("INBOX", Qt::CaseInsensitive) == 0;
    bool seen = false;
    // "Inbox" after "INBOX" is dropped as a repeat, while "Foo" and "foo" are both kept.
    for (const QByteArray& kept : std::as_const(result))
      seen = seen || kept == listed->Name || (inbox && kept.compare("INBOX", Qt::CaseInsensitive) == 0);
    if (!seen) result << listed->Name;
  }
  // A LIST that kept no mailbox reports false.
  return subscribedOnly || !result.isEmpty();
}
