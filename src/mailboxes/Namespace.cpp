#include "mailboxes/Namespace.h"

#include "imap/ImapCodec.h"
#include "imap/imapsend.h"
#include "logging/AppLogging.h"

using ImapCodec::TImapValue;

namespace {

// The first entry's prefix and delimiter of one namespace group: NIL, or a list of
// (prefix delimiter extensions...) lists.
struct TGroupEntry {
  QByteArray Prefix;
  char Delimiter = 0;
};

std::vector<TGroupEntry> GroupEntries(const TImapValue& group) {
  std::vector<TGroupEntry> entries;
  if (!group.IsList()) return entries;
  for (const TImapValue& entry : group.Items) {
    if (!entry.IsList() || entry.Items.empty()) continue;
    TGroupEntry e;
    e.Prefix = entry.Items[0].AsText();
    if (entry.Items.size() > 1 && !entry.Items[1].IsNil() && entry.Items[1].AsText().size() == 1)
      e.Delimiter = entry.Items[1].AsText().at(0);
    entries.push_back(e);
  }
  return entries;
}

QString Yes(bool value) { return value ? QStringLiteral("YES") : QStringLiteral("NO"); }

}  // namespace

void TNamespace::Parse() {
  // "* NAMESPACE personal shared public", each NIL or a list of entries.
  const qsizetype at = Response.toUpper().indexOf("NAMESPACE");
  if (at >= 0) {
    qsizetype pos = at + 9;
    const auto groups = ImapCodec::ParseValues(Response, pos);
    if (groups && groups->size() >= 1) {
      const auto personal = GroupEntries((*groups)[0]);
      if (!personal.empty()) {
        PersonalPrefix = personal[0].Prefix;
        HasPersonal = !PersonalPrefix.isEmpty();
        if (personal[0].Delimiter) Separator = personal[0].Delimiter;
      }
    }
    if (groups && groups->size() >= 2) {
      const auto shared = GroupEntries((*groups)[1]);
      if (!shared.empty()) {
        SharedPrefix = shared[0].Prefix;
        HasShared = !SharedPrefix.isEmpty();
      }
    }
    if (groups && groups->size() >= 3) {
      for (const TGroupEntry& entry : GroupEntries((*groups)[2]))
        if (!entry.Prefix.isEmpty()) {
          PublicPrefixes << entry.Prefix;
          HasPublic = true;
        }
    }
  }
  LimitedNamespace.clear();
  if (!HasPersonal && !RootFolder.isEmpty()) {
    LimitedNamespace = RootFolder;
    Log::Dev.Info(QStringLiteral("No personal namespace, root folder specified"));
  }
  LimitedNamespace += '*';
  Log::Dev.Info(QStringLiteral("Limited namespace set to ") + QString::fromUtf8(LimitedNamespace));
}

bool TNamespace::AcceptMailbox(const QByteArray& name, bool includeShared, bool includePublic) const {
  if (!HasResponse) return true;
  const bool inShared = HasShared && name.startsWith(SharedPrefix);
  bool inPublic = false;
  if (HasPublic)
    for (const QByteArray& prefix : PublicPrefixes) inPublic = inPublic || name.startsWith(prefix);
  const QByteArray personalStem = PersonalPrefix.isEmpty() ? QByteArray() : PersonalPrefix.chopped(1);
  const bool wanted = (inShared && includeShared) || (inPublic && includePublic);
  if (name.startsWith(personalStem)) {
    if (HasPersonal) return true;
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
      for (const QByteArray& wire : channel.WireResponses())
        if (wire.toUpper().startsWith("* NAMESPACE")) {
          response = wire;
          break;
        }
      if (response.isEmpty())
        Log::Dev.Warn(QStringLiteral(
            "Error has occurred while parsing the NAMESPACE response. Will ignore namespace info"));
    }
  }
  if (response.isEmpty()) Log::Dev.Info(QStringLiteral("Server doesn't support NAMESPACE"));
  return response;
}

std::optional<TListedMailbox> ParseListResponse(QByteArrayView response, QByteArrayView command) {
  // * LIST (\flags) "delimiter" name
  qsizetype pos = 0;
  const auto values = ImapCodec::ParseValues(response, pos);
  if (!values || values->size() < 5) return std::nullopt;
  const auto& v = *values;
  if (!v[0].IsAtom("*") || !v[1].IsAtom(command) || !v[2].IsList()) return std::nullopt;
  if (!(v[4].IsAtom() || v[4].IsString())) return std::nullopt;
  TListedMailbox listed;
  for (const TImapValue& flag : v[2].Items) {
    if (flag.IsAtom("\\Noinferiors")) listed.NoInferiors = true;
    if (flag.IsAtom("\\Noselect") || flag.IsAtom("\\NonExistent")) listed.NoSelect = true;
  }
  if (!v[3].IsNil() && v[3].AsText().size() == 1) listed.Delimiter = v[3].AsText().at(0);
  listed.Name = v[4].AsText();
  return listed;
}

char DiscoverSeparator(TIMAPSend& channel, char fallback) {
  char separator = ' ';
  if (channel.SendCommand("LIST \"\" \"\"") != "OK") {
    Log::Dev.Warn(QStringLiteral("Server did not return the mailbox separator"));
  } else {
    for (const QByteArray& wire : channel.WireResponses()) {
      const auto listed = ParseListResponse(wire, "LIST");
      if (!listed) continue;
      if (listed->Delimiter) separator = listed->Delimiter;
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
