/*
 * Turns the server's NAMESPACE reply into prefixes and a LIST pattern, and filters listed
 * mailboxes by those prefixes. QueryNamespace supplies the reply that a TNamespace is built from.
 * SetRootFolder must come before Parse, because Parse reads RootFolder to build LimitedNamespace.
 * AcceptMailbox relies on the prefixes and flags set by Parse. DiscoverSeparator is a separate
 * query whose fallback covers servers that report no delimiter.
 */
#include "mailboxes/Namespace.h"

#include "imap/imapsend.h"
#include "logging/AppLogging.h"

namespace {

QString Yes(bool value) { return value ? QStringLiteral("YES") : QStringLiteral("NO"); }

}  // namespace

void TNamespace::Parse() {
  // Only the first entry of the personal and the other users' groups counts; every
  // non-empty prefix of the shared group does.
  if (const auto groups = ImapResponses::ParseNamespaceResponse(Response)) {
    if (!groups->Personal.empty()) {
      PersonalPrefix = groups->Personal[0].Prefix;
      HasPersonal = !PersonalPrefix.isEmpty();
      // A NIL delimiter parses as 0 and leaves Separator blank.
      if (groups->Personal[0].Delimiter) Separator = groups->Personal[0].Delimiter;
    }
    if (!groups->OtherUsers.empty()) {
      SharedPrefix = groups->OtherUsers[0].Prefix;
      HasShared = !SharedPrefix.isEmpty();
    }
    for (const ImapResponses::TNamespaceEntry& entry : groups->Shared)
      if (!entry.Prefix.isEmpty()) {
        PublicPrefixes << entry.Prefix;
        HasPublic = true;
      }
  }
  LimitedNamespace.clear();
  // For example, with no personal prefix and root folder "INBOX.", the pattern becomes "INBOX.*";
  // otherwise it is just "*".
  if (!HasPersonal && !RootFolder.isEmpty()) {
    LimitedNamespace = RootFolder;
    Log::Dev.Info(QStringLiteral("No personal namespace, root folder specified"));
  }
  LimitedNamespace += '*';
  Log::Dev.Info(QStringLiteral("Limited namespace set to ") + QString::fromUtf8(LimitedNamespace));
}

bool TNamespace::AcceptMailbox(const QByteArray& name, bool includeShared, bool includePublic) const {
  // Without a NAMESPACE reply, nothing is filtered out.
  if (!HasResponse) return true;
  const bool inShared = HasShared && name.startsWith(SharedPrefix);
  bool inPublic = false;
  if (HasPublic)
    for (const QByteArray& prefix : PublicPrefixes) inPublic = inPublic || name.startsWith(prefix);
  // The prefix without its last byte, for example "INBOX." becomes "INBOX", so the personal root
  // itself matches. An empty prefix gives an empty stem, which every name starts with.
  const QByteArray personalStem = PersonalPrefix.isEmpty() ? QByteArray() : PersonalPrefix.chopped(1);
  const bool wanted = (inShared && includeShared) || (inPublic && includePublic);
  if (name.startsWith(personalStem)) {
    if (HasPersonal) return true;
    // With no personal prefix, "Other Users/bob" under shared prefix "Other Users/" reaches this
    // point, is in the shared group, and is kept only if includeShared is set.
    if (!inShared && !inPublic) return true;
    return wanted;
  }
  return wanted;
}

QByteArray QueryNamespace(TIMAPSend& channel) {
  QByteArray response;
  if (!channel.FindCapability("NAMESPACE").isEmpty()) {
    Log::Dev.Info(QStringLiteral("Server supports NAMESPACE"));
    if (channel.SendCommand("NAMESPACE") != "OK") {
      Log::Dev.Warn(QStringLiteral("Server sais it supports NAMESPACE, but it doesn't recognize the command"));
    } else {
      // The first untagged NAMESPACE response is taken.
      for (const QByteArray& wire : channel.WireResponses())
        if (ImapResponses::ResponseName(wire) == "NAMESPACE") {
          response = wire;
          break;
        }
      if (response.isEmpty())
        Log::Dev.Warn(QStringLiteral(
            "Error has occurred while parsing the NAMESPACE response. Will ignore namespace info"));
    }
  }
  // This is logged for every empty result, including a refused command or an unreadable reply.
  if (response.isEmpty()) Log::Dev.Info(QStringLiteral("Server doesn't support NAMESPACE"));
  return response;
}

char DiscoverSeparator(TIMAPSend& channel, char fallback) {
  // A blank means no separator has been found yet; a NIL delimiter also leaves it blank, and the
  // fallback is used.
  char separator = ' ';
  if (channel.SendCommand("LIST \"\" \"\"") != "OK") {
    Log::Dev.Warn(QStringLiteral("Server did not return the mailbox separator"));
  } else {
    for (const QByteArray& wire : channel.WireResponses()) {
      const auto listed = ParseListResponse(wire, "LIST");
      if (!listed) continue;
      if (listed->Delimiter) separator = listed->Delimiter;
      // Only the first readable LIST reply is used, even if it carries no delimiter.
      break;
    }
    if (separator == ' ') Log::Dev.Warn(QStringLiteral("Could not extract mailbox separator"));
  }
  if (separator == ' ') separator = fallback;
  Log::Dev.Info(QStringLiteral("Separator is [%1]").arg(QLatin1Char(separator)));
  return separator;
}

void LogNamespaces(const TNamespace& ns) {
  Log::Dev.Info(QStringLiteral("Account has personal namespace: ") + Yes(ns.HasPersonal));
  Log::Dev.Info(QStringLiteral("Account has shared namespace: ") + Yes(ns.HasShared));
  Log::Dev.Info(QStringLiteral("Account has public namespace: ") + Yes(ns.HasPublic));
}
