/*
 * Turns raw IMAP server responses into value types, and turns UID sets to and from their compact
 * text form. Most readers parse the whole response into values with ImapCodec::ParseValues, then
 * check its shape by position: "*" at index 0, the response name at 1, and the data after that.
 * Three readers stop early because reading further would cost too much or could fail on free text:
 * ResponseName, ParseSelectData and ParseSearchResponse read only the head with ReadHead, and
 * ParseResponseCode reads only three tokens. ParseSelectData and ParseStorageQuota loop over a
 * whole reply and combine the single-response readers, and no state is kept between calls.
 */
#include "imap/ImapResponses.h"

#include <algorithm>
#include <limits>

namespace ImapResponses {

using ImapCodec::TImapValue;
using ImapCodec::TParseError;
using ImapCodec::TToken;

namespace {

using TValues = std::vector<TImapValue>;

// Parses from offset 0; the offset it ends at is dropped, and the caller gets only the values or
// nullopt.
std::optional<TValues> Values(QByteArrayView response) {
  qsizetype pos = 0;
  return ImapCodec::ParseValues(response, pos);
}

// "* NAME ...": the first two values of an untagged response without a number.
bool IsUntagged(const TValues& values, QByteArrayView name) {
  // Both checks need at least two values, so "*" alone or an empty response never matches.
  return values.size() >= 2 && values[0].IsAtom("*") && values[1].IsAtom(name);
}

// An astring: the name of a mailbox or a quota root. NIL and lists are not names.
bool IsName(const TImapValue& value) { return value.IsAtom() || value.IsString(); }

// Where a number belongs after "* ": digits, or what only a broken number starts with.
// No response name starts so.
bool LooksLikeNumber(QByteArrayView text) {
  return !text.isEmpty() && ((text[0] >= '0' && text[0] <= '9') || text[0] == '-' || text[0] == '+');
}

// The compare ignores case, so "ok" or "Bye" counts as a status word just as "OK" does.
bool IsStatusWord(QByteArrayView word) {
  for (const char* status : {"OK", "NO", "BAD", "PREAUTH", "BYE"})
    if (word.compare(status, Qt::CaseInsensitive) == 0) return true;
  return false;
}

// The head of an untagged response: "* [number] NAME". Token by token, so nothing past
// the name is read; `pos` ends just after the name.
bool ReadHead(QByteArrayView response, QByteArray& number, QByteArray& name, qsizetype& pos) {
  // Resets `pos` itself, so a caller's earlier value does not matter. Example: "* 3 EXISTS" gives
  // number "3" and name "EXISTS", while "+ go" or "A1 OK" fails at the first check.
  pos = 0;
  const TToken star = ImapCodec::NextToken(response, pos);
  if (star.Kind != TToken::TKind::Atom || star.Text != "*") return false;
  TToken word = ImapCodec::NextToken(response, pos);
  if (word.Kind != TToken::TKind::Atom) return false;
  // Whatever stands for the number is taken as one, also a number too long to fit or
  // with a sign: "* 4294967296 EXISTS" is still an EXISTS response, whose reader
  // refuses the count rather than passing it over.
  if (LooksLikeNumber(word.Text)) {
    number = std::move(word.Text);
    word = ImapCodec::NextToken(response, pos);
    if (word.Kind != TToken::TKind::Atom) return false;
  }
  // Upper-cased so callers can compare against "EXISTS" or "OK" however the server spelled it.
  // `number` stays untouched when no count is present, and callers test it for emptiness.
  name = word.Text.toUpper();
  return true;
}

// Collects every value from index `from` on. One non-atom fails the whole list, and a `from` past
// the end gives an empty list, so "* CAPABILITY" alone reads as no capabilities.
std::optional<QList<QByteArray>> AtomTexts(const TValues& values, size_t from) {
  QList<QByteArray> texts;
  for (size_t i = from; i < values.size(); ++i) {
    if (!values[i].IsAtom()) return std::nullopt;
    texts.append(values[i].Text);
  }
  return texts;
}

// A hierarchy delimiter: NIL, or one character (quoted, or an atom from a lax server).
std::optional<char> Delimiter(const TImapValue& value) {
  // NIL maps to 0, which the result structs document as "no delimiter". A string of two or more
  // characters is refused.
  if (value.IsNil()) return char(0);
  if ((value.IsString() || value.IsAtom()) && value.Text.size() == 1) return value.Text.at(0);
  return std::nullopt;
}

// A count of messages, believed up to kMaxMessageCount.
std::optional<quint32> MessageCount(QByteArrayView text) {
  const auto count = ImapCodec::ParseNumber32(text);
  // Both an unreadable number and one above the limit come back as nullopt, and the STATUS reader
  // then fails the whole response.
  if (!count || *count > kMaxMessageCount) return std::nullopt;
  return count;
}

// "* KIND name (items...)", the shape of STATUS and QUOTA responses.
struct TNamedList {
  QByteArray Name;
  TValues Items;
};

// The name and items of such a response, the items a whole number of `group`s.
std::optional<TNamedList> NamedList(QByteArrayView response, QByteArrayView kind, size_t group) {
  // Needs exactly four values, so anything after the list is refused. `group` is 2 for STATUS
  // (name, value) and 3 for QUOTA (resource, usage, limit), so every loop that steps through the
  // items by that size stays in bounds.
  auto values = Values(response);
  if (!values || values->size() != 4 || !IsUntagged(*values, kind) || !IsName((*values)[2]) ||
      !(*values)[3].IsList() || (*values)[3].Items.size() % group != 0)
    return std::nullopt;
  return TNamedList{std::move((*values)[2].Text), std::move((*values)[3].Items)};
}

// Fills in `error` only when the caller passed one. It always returns false.
bool Fail(TParseError* error, qsizetype offset, const char* reason) {
  if (error) {
    error->Offset = offset;
    error->Reason = reason;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------- kinds and codes

QByteArray ResponseName(QByteArrayView response) {
  QByteArray number, name;
  qsizetype pos = 0;
  // Checks only the head, so junk after the name does not matter, and a numbered response such as
  // "* 3 EXPUNGE" still gives its name.
  return ReadHead(response, number, name, pos) ? name : QByteArray();
}

std::optional<TResponseCode> ParseResponseCode(QByteArrayView line) {
  // Only three tokens are read: the text after the code is free-form, and an unbalanced
  // parenthesis or quote in it must not cost the code.
  qsizetype pos = 0;
  // The tag may be any atom, "*" included, so tagged and untagged status lines both pass. In "* 3
  // EXISTS" the second token is "3", which is no status word.
  const TToken tag = ImapCodec::NextToken(line, pos);
  if (tag.Kind != TToken::TKind::Atom) return std::nullopt;
  const TToken status = ImapCodec::NextToken(line, pos);
  if (status.Kind != TToken::TKind::Atom || !IsStatusWord(status.Text)) return std::nullopt;
  // The tokenizer reads "[...]" as one atom, blanks, lists and quoted "]" included.
  const TToken code = ImapCodec::NextToken(line, pos);
  // Requiring at least 3 characters refuses "[]", which has no code name inside.
  if (code.Kind != TToken::TKind::Atom || code.Text.size() < 3 || !code.Text.startsWith('[') ||
      !code.Text.endsWith(']'))
    return std::nullopt;
  // Example: "[UIDNEXT 4392]" is sliced to "UIDNEXT 4392", which parses into the name "UIDNEXT"
  // and the single argument 4392.
  const QByteArrayView inside = QByteArrayView(code.Text).sliced(1, code.Text.size() - 2);
  qsizetype at = 0;
  auto values = ImapCodec::ParseValues(inside, at);
  if (!values || values->empty() || !values->front().IsAtom()) return std::nullopt;
  TResponseCode result;
  result.Name = values->front().Text.toUpper();
  // The arguments are moved out, skipping the name at index 0. A code with no arguments, such as
  // "[NOMODSEQ]", gives an empty vector.
  result.Arguments.assign(std::make_move_iterator(values->begin() + 1), std::make_move_iterator(values->end()));
  return result;
}

// ---------------------------------------------------------------- CAPABILITY

std::optional<QList<QByteArray>> ParseCapabilityResponse(QByteArrayView response) {
  const auto values = Values(response);
  if (!values || !IsUntagged(*values, "CAPABILITY")) return std::nullopt;
  // The names start at index 2, after "*" and "CAPABILITY".
  return AtomTexts(*values, 2);
}

std::optional<QList<QByteArray>> ParseCapabilityCode(QByteArrayView line) {
  const auto code = ParseResponseCode(line);
  if (!code || code->Name != "CAPABILITY") return std::nullopt;
  // The response code's arguments hold only the names, so reading starts at index 0.
  return AtomTexts(code->Arguments, 0);
}

// ---------------------------------------------------------------- LIST and LSUB

std::optional<TListedMailbox> ParseListResponse(QByteArrayView response, QByteArrayView command) {
  // * LIST (\flags) "delimiter" name [(extended data)]
  const auto values = Values(response);
  // Index 5 is the optional LIST-EXTENDED list. Its contents are not read, but it must be a list.
  if (!values || (values->size() != 5 && values->size() != 6) || !IsUntagged(*values, command))
    return std::nullopt;
  const TValues& v = *values;
  const auto delimiter = Delimiter(v[3]);
  if (!v[2].IsList() || !delimiter || !IsName(v[4]) || (v.size() == 6 && !v[5].IsList())) return std::nullopt;
  TListedMailbox listed;
  // Every attribute must be an atom, even one the program ignores; otherwise the whole response is
  // refused.
  for (const TImapValue& flag : v[2].Items) {
    if (!flag.IsAtom()) return std::nullopt;
    if (flag.IsAtom("\\Noinferiors")) listed.NoInferiors = true;
    if (flag.IsAtom("\\Noselect")) listed.NoSelect = true;
    // \NonExistent also sets NoSelect, so a caller that checks NoSelect alone skips such names as
    // well.
    if (flag.IsAtom("\\NonExistent")) listed.NonExistent = listed.NoSelect = true;
  }
  listed.Delimiter = *delimiter;
  listed.Name = v[4].Text;
  return listed;
}

// ---------------------------------------------------------------- NAMESPACE

namespace {

std::optional<std::vector<TNamespaceEntry>> NamespaceGroup(const TImapValue& group) {
  std::vector<TNamespaceEntry> entries;
  // A NIL group is an empty vector, not a failure; ParseNamespaceResponse keeps the nullopt case
  // for a group of the wrong shape.
  if (group.IsNil()) return entries;
  if (!group.IsList()) return std::nullopt;
  for (const TImapValue& entry : group.Items) {
    // (prefix delimiter extension...): the extensions are passed over.
    if (!entry.IsList() || entry.Items.size() < 2 || !IsName(entry.Items[0])) return std::nullopt;
    const auto delimiter = Delimiter(entry.Items[1]);
    if (!delimiter) return std::nullopt;
    // Any extension items past index 1 are ignored. A single bad entry fails the group, and with
    // it the whole response.
    entries.push_back({entry.Items[0].Text, *delimiter});
  }
  return entries;
}

}  // namespace

std::optional<TNamespaceGroups> ParseNamespaceResponse(QByteArrayView response) {
  const auto values = Values(response);
  if (!values || values->size() != 5 || !IsUntagged(*values, "NAMESPACE")) return std::nullopt;
  auto personal = NamespaceGroup((*values)[2]);
  auto others = NamespaceGroup((*values)[3]);
  auto shared = NamespaceGroup((*values)[4]);
  // All three groups are parsed before this check; if any one fails, no partial result is
  // returned.
  if (!personal || !others || !shared) return std::nullopt;
  return TNamespaceGroups{std::move(*personal), std::move(*others), std::move(*shared)};
}

// ---------------------------------------------------------------- STATUS

std::optional<std::pair<QByteArray, TStatusInfo>> ParseStatusResponse(QByteArrayView response) {
  // * STATUS name (MESSAGES n UIDNEXT n UIDVALIDITY n)
  auto list = NamedList(response, "STATUS", 2);
  if (!list) return std::nullopt;
  const TValues& items = list->Items;
  TStatusInfo status;
  for (size_t i = 0; i < items.size(); i += 2) {
    const TImapValue& name = items[i];
    // A value that is no atom, such as a list, becomes an empty text, which the number readers
    // then refuse.
    const QByteArray text = items[i + 1].IsAtom() ? items[i + 1].Text : QByteArray();
    if (!name.IsAtom()) return std::nullopt;
    std::optional<quint32> number;
    // Points at the field to fill once its number has been read, so range checking and storing
    // happen in one place below. A repeated item overwrites the earlier one.
    qint64* field = nullptr;
    if (name.IsAtom("MESSAGES")) {
      number = MessageCount(text);
      field = &status.Messages;
    } else if (name.IsAtom("UNSEEN")) {
      number = MessageCount(text);
      field = &status.Unseen;
    } else if (name.IsAtom("UIDNEXT")) {
      number = ImapCodec::ParseUid(text);
      field = &status.UidNext;
    } else if (name.IsAtom("UIDVALIDITY")) {
      number = ImapCodec::ParseUid(text);
      field = &status.UidValidity;
    } else if (name.IsAtom("MAILBOXID")) {
      // An invalid id turns into an empty one instead of failing the response.
      status.MailboxId = ObjectIdOf(items[i + 1]);
      continue;
    } else if (name.IsAtom("SIZE")) {
      // One that cannot be read is left as not given; the numbers beside it still stand.
      if (const auto size = ImapCodec::ParseNumber64(text)) status.Size = *size;
      continue;
    } else {
      continue;  // an item the program does not ask for
    }
    // A MESSAGES, UNSEEN, UIDNEXT or UIDVALIDITY value out of range fails the whole response,
    // unlike SIZE and MAILBOXID.
    if (!number) return std::nullopt;
    *field = *number;
  }
  return std::make_pair(std::move(list->Name), status);
}

QByteArray ObjectIdOf(const TImapValue& value) {
  // Example: "(F2212ea87)" gives "F2212ea87", while "F2212ea87" without parentheses, "()" or a
  // two-element list each give an empty id.
  if (!value.IsList() || value.Items.size() != 1 || !value.Items[0].IsAtom()) return {};
  const QByteArray& id = value.Items[0].Text;
  const bool valid = !id.isEmpty() && id.size() <= 255 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  return valid ? id : QByteArray();
}

// ---------------------------------------------------------------- SELECT

std::optional<TSelectData> ParseSelectData(const QList<QByteArray>& wireResponses, QString* reason) {
  // Writes the reason only when the caller asked for one, and returns the nullopt for every
  // refusal below.
  const auto refuse = [reason](const QString& why) -> std::optional<TSelectData> {
    if (reason) *reason = why;
    return std::nullopt;
  };
  TSelectData data;
  for (const QByteArray& response : wireResponses) {
    QByteArray number, name;
    qsizetype pos = 0;
    // ReadHead requires "*", so tagged lines and continuations in the list are skipped.
    if (!ReadHead(response, number, name, pos)) continue;
    // "* EXISTS" without a count is not read here; it also fails the OK test below and is skipped.
    if (name == "EXISTS" && !number.isEmpty()) {
      const auto count = ImapCodec::ParseNumber32(number);
      if (!count)
        return refuse(QStringLiteral("The server reported an unreadable message count: %1").arg(QString::fromLatin1(number)));
      if (*count > kMaxMessageCount)
        return refuse(QStringLiteral("The server reported %1 messages in one mailbox; more than %2 are not believed")
                          .arg(*count)
                          .arg(kMaxMessageCount));
      data.Exists = *count;
      continue;
    }
    // Only untagged OK lines carry the codes read below. "* 3 RECENT", "* FLAGS" and numbered
    // lines are passed over.
    if (name != "OK" || !number.isEmpty()) continue;
    const auto code = ParseResponseCode(response);
    if (!code) continue;
    const QByteArray argument =
        code->Arguments.size() == 1 && code->Arguments[0].IsAtom() ? code->Arguments[0].Text : QByteArray();
    if (code->Name == "UIDVALIDITY") {
      const auto uidValidity = ImapCodec::ParseUid(argument);
      if (!uidValidity)
        return refuse(QStringLiteral("The server reported an unreadable UIDVALIDITY: %1").arg(QString::fromLatin1(argument)));
      data.UidValidity = *uidValidity;
    } else if (code->Name == "UIDNEXT") {
      if (const auto uidNext = ImapCodec::ParseUid(argument)) data.UidNext = *uidNext;
    } else if (code->Name == "HIGHESTMODSEQ") {
      // A value of 0 is dropped along with unreadable ones, because 0 already means "no
      // mod-sequences" here.
      if (const auto modSeq = ImapCodec::ParseNumber64(argument); modSeq && *modSeq > 0)
        data.HighestModSeq = quint64(*modSeq);
    } else if (code->Name == "NOMODSEQ") {
      // Because the responses are read in order, a NOMODSEQ that comes after a HIGHESTMODSEQ
      // cancels it, and the reverse order keeps the value.
      data.HighestModSeq = 0;
    } else if (code->Name == "MAILBOXID" && code->Arguments.size() == 1) {
      data.MailboxId = ObjectIdOf(code->Arguments[0]);
    }
  }
  return data;
}

// ---------------------------------------------------------------- QUOTA and QUOTAROOT

std::optional<TQuotaResponse> ParseQuotaResponse(QByteArrayView response) {
  // * QUOTA root (name usage limit name usage limit ...)
  auto list = NamedList(response, "QUOTA", 3);
  if (!list) return std::nullopt;
  const TValues& items = list->Items;
  TQuotaResponse quota;
  quota.Root = std::move(list->Name);
  for (size_t i = 0; i < items.size(); i += 3) {
    // Example: "(STORAGE 512 2048 MESSAGE 10 1000)" gives two resources, and a triple with a list
    // or string in it fails the response.
    if (!items[i].IsAtom() || !items[i + 1].IsAtom() || !items[i + 2].IsAtom()) return std::nullopt;
    const auto usage = ImapCodec::ParseNumber64(items[i + 1].Text);
    const auto limit = ImapCodec::ParseNumber64(items[i + 2].Text);
    if (!usage || !limit) return std::nullopt;
    // The resource name is upper-cased so ParseStorageQuota can look for "STORAGE" whatever the
    // server's spelling.
    quota.Resources.push_back({items[i].Text.toUpper(), *usage, *limit});
  }
  return quota;
}

std::optional<TQuotaRootResponse> ParseQuotaRootResponse(QByteArrayView response) {
  // * QUOTAROOT mailbox root root ...
  const auto values = Values(response);
  // At least three values means a mailbox name is present. Zero roots after it is allowed and
  // means no quota applies.
  if (!values || values->size() < 3 || !IsUntagged(*values, "QUOTAROOT")) return std::nullopt;
  TQuotaRootResponse roots;
  for (size_t i = 2; i < values->size(); ++i) {
    if (!IsName((*values)[i])) return std::nullopt;
    if (i == 2)
      roots.Mailbox = (*values)[i].Text;
    else
      roots.Roots.append((*values)[i].Text);
  }
  return roots;
}

TQuotaInfo ParseStorageQuota(const QList<QByteArray>& wireResponses) {
  QList<QByteArray> roots;
  std::vector<TQuotaResponse> quotas;
  bool rootsNamed = false;  // a QUOTAROOT response was read
  bool broken = false;      // a quota response could not be
  for (const QByteArray& wire : wireResponses) {
    // A QUOTAROOT line never parses as QUOTA, so the order of the attempts does not matter. Roots
    // from several QUOTAROOT lines add up.
    if (auto root = ParseQuotaRootResponse(wire)) {
      roots += root->Roots;
      rootsNamed = true;
    } else if (auto quota = ParseQuotaResponse(wire)) {
      quotas.push_back(std::move(*quota));
    } else if (const QByteArray name = ResponseName(wire); name == "QUOTA" || name == "QUOTAROOT") {
      broken = true;
    }
  }
  TQuotaInfo info;
  bool askedRootRead = false;  // the quota of a root that applies was read
  for (const TQuotaResponse& quota : quotas) {
    // Another root's quota says nothing about the mailbox that was asked about.
    if (!roots.isEmpty() && !roots.contains(quota.Root)) continue;
    askedRootRead = true;
    for (const TQuotaResource& resource : quota.Resources) {
      if (resource.Name != "STORAGE") continue;
      info.Used = resource.Usage;
      info.Limit = resource.Limit;
      // Returns the first STORAGE found. A limit of 0 reads as Failed, since a limit of nothing
      // cannot be shown.
      info.Kind = info.Limit > 0 ? TQuotaInfo::Known : TQuotaInfo::Failed;
      return info;
    }
  }
  // No root applies at all, or the roots that apply limit other resources only.
  const bool noRoot = rootsNamed && roots.isEmpty() && quotas.empty();
  // A broken quota line keeps the result at Failed, since it might have held the storage limit.
  if (!broken && (askedRootRead || noRoot)) info.Kind = TQuotaInfo::NoStorageLimit;
  return info;
}

// ---------------------------------------------------------------- FETCH

const TImapValue* TFetchResponse::Item(QByteArrayView name) const {
  // Steps through the pairs by their names. `i + 1 < size` keeps a trailing name with no value
  // from being read as a pair.
  for (size_t i = 0; i + 1 < Items.size(); i += 2)
    if (Items[i].IsAtom(name)) return &Items[i + 1];
  return nullptr;
}

std::optional<TFetchResponse> ParseFetchResponse(QByteArrayView response, TParseError* error) {
  qsizetype pos = 0;
  // When the tokenizer fails, it has already filled `error`, so nothing is added here.
  auto values = ImapCodec::ParseValues(response, pos, error);
  if (!values) return std::nullopt;
  TValues& v = *values;
  // Exactly four values: anything after the item list fails here with offset 0.
  if (v.size() != 4 || !v[0].IsAtom("*") || !v[2].IsAtom("FETCH") || !v[3].IsList()) {
    Fail(error, 0, "not a FETCH response");
    return std::nullopt;
  }
  // A sequence number that is no atom becomes an empty text and is refused like a 0.
  const auto sequence = ImapCodec::ParseUid(v[1].IsAtom() ? v[1].Text : QByteArray());
  if (!sequence) {
    Fail(error, v[1].Offset, "invalid message sequence number");
    return std::nullopt;
  }
  const TValues& items = v[3].Items;
  if (items.size() % 2 != 0) {
    Fail(error, v[3].Offset, "FETCH items are not name and value pairs");
    return std::nullopt;
  }
  // Only the names are checked; a value may be of any type, and Item hands it out as it is.
  for (size_t i = 0; i < items.size(); i += 2)
    if (!items[i].IsAtom()) {
      Fail(error, items[i].Offset, "FETCH item name that is no atom");
      return std::nullopt;
    }
  return TFetchResponse{*sequence, std::move(v[3].Items)};
}

std::optional<TSizeAndUid> SizeAndUidOf(const TFetchResponse& fetch, bool* brokenNumbers) {
  // Cleared first, so it is true only after both items were found and one of them failed to read.
  if (brokenNumbers) *brokenNumbers = false;
  const TImapValue* uid = fetch.Item("UID");
  const TImapValue* size = fetch.Item("RFC822.SIZE");
  if (!uid || !size) return std::nullopt;
  const auto uidNumber = ImapCodec::ParseUid(uid->IsAtom() ? uid->Text : QByteArray());
  const auto sizeNumber = ImapCodec::ParseNumber64(size->IsAtom() ? size->Text : QByteArray());
  if (!uidNumber || !sizeNumber) {
    if (brokenNumbers) *brokenNumbers = true;
    return std::nullopt;
  }
  return TSizeAndUid{*uidNumber, *sizeNumber};
}

std::optional<TSizeAndUid> ParseSizeAndUid(QByteArrayView response, bool* brokenNumbers) {
  // Cleared here too, because a response that is no FETCH returns before SizeAndUidOf would clear
  // it.
  if (brokenNumbers) *brokenNumbers = false;
  const auto fetch = ParseFetchResponse(response);
  if (!fetch) return std::nullopt;
  return SizeAndUidOf(*fetch, brokenNumbers);
}

// ---------------------------------------------------------------- SEARCH and ESEARCH

std::optional<std::vector<quint32>> ParseSearchResponse(QByteArrayView response) {
  QByteArray number, name;
  qsizetype pos = 0;
  // "* 3 SEARCH" is refused by the empty-number test. Reading starts at `pos`, just after
  // "SEARCH".
  if (!ReadHead(response, number, name, pos) || !number.isEmpty() || name != "SEARCH") return std::nullopt;
  // One pass over the words, no token objects: the line may hold millions of numbers.
  std::vector<quint32> numbers;
  const char* p = response.data() + pos;
  const char* end = response.data() + response.size();
  const auto isBlank = [](char c) { return c == ' ' || c == '\r' || c == '\n'; };
  while (p < end) {
    while (p < end && isBlank(*p)) ++p;
    const char* start = p;
    while (p < end && !isBlank(*p)) ++p;
    if (p > start)
      if (const auto value = ImapCodec::ParseUid(QByteArrayView(start, p - start))) numbers.push_back(*value);
  }
  return numbers;
}

std::optional<std::vector<quint32>> ParseEsearchResponse(QByteArrayView response, quint64 maxCount) {
  // * ESEARCH (TAG "S5") UID ALL 1:3,7
  const auto values = Values(response);
  if (!values || !IsUntagged(*values, "ESEARCH")) return std::nullopt;
  const TValues& v = *values;
  size_t i = 2;
  // The optional (TAG "t") correlator comes first. When present, it must be exactly TAG and a
  // name.
  if (i < v.size() && v[i].IsList()) {
    const TValues& correlator = v[i].Items;
    if (correlator.size() != 2 || !correlator[0].IsAtom("TAG") || !IsName(correlator[1])) return std::nullopt;
    ++i;
  }
  if (i < v.size() && v[i].IsAtom("UID")) ++i;
  // What is left must be name and value pairs, so an odd count is a broken response.
  if ((v.size() - i) % 2 != 0) return std::nullopt;
  std::vector<quint32> numbers;
  for (; i < v.size(); i += 2) {
    if (!v[i].IsAtom()) return std::nullopt;
    if (!v[i].IsAtom("ALL")) continue;  // MIN, MAX, COUNT: not asked for
    const auto set = ParseSequenceSet(v[i + 1].IsAtom() ? v[i + 1].Text : QByteArray(),
                                      maxCount - std::min<quint64>(maxCount, numbers.size()));
    if (!set) return std::nullopt;
    numbers.insert(numbers.end(), set->begin(), set->end());
  }
  return numbers;
}

// ---------------------------------------------------------------- sequence and UID sets

QByteArray UidSet(const std::vector<quint32>& sortedUids, std::size_t first, std::size_t end) {
  // Clamping `end` keeps indexing in bounds. A `first` at or past `end` gives an empty set.
  end = std::min(end, sortedUids.size());
  QByteArray set;
  std::size_t i = first;
  while (i < end) {
    const quint32 low = sortedUids[i++];
    // Zero sorts first, so skipping it here drops it before any run begins.
    if (low == 0) continue;
    quint32 high = low;
    // 64-bit arithmetic: the run must not wrap past 4294967295 to 0.
    while (i < end && (sortedUids[i] == high || quint64(sortedUids[i]) == quint64(high) + 1)) high = sortedUids[i++];
    if (!set.isEmpty()) set += ',';
    set += QByteArray::number(low);
    // Example: [3,4,5,5,7] gives "3:5,7", where the duplicate 5 joined the run through `== high`.
    if (high != low) set += ':' + QByteArray::number(high);
  }
  return set;
}

std::optional<std::vector<quint32>> ParseSequenceSet(QByteArrayView text, quint64 maxCount) {
  std::vector<std::pair<quint32, quint32>> ranges;
  quint64 total = 0;
  qsizetype pos = 0;
  // The `<=` gives one item even for empty text, and one after a trailing comma. That empty item
  // fails ParseUid, so "" and "2," both give nullopt.
  while (pos <= text.size()) {
    qsizetype end = text.indexOf(',', pos);
    if (end < 0) end = text.size();
    const QByteArrayView item = text.sliced(pos, end - pos);
    const qsizetype colon = item.indexOf(':');
    const auto low = ImapCodec::ParseUid(colon < 0 ? item : item.first(colon));
    const auto high = colon < 0 ? low : ImapCodec::ParseUid(item.sliced(colon + 1));
    if (!low || !high) return std::nullopt;
    // Counts the numbers in the range in either direction: "5:7" and "7:5" both add 3. For
    // "2,5:7,9" the total is 5.
    total += quint64(std::max(*low, *high) - std::min(*low, *high)) + 1;
    // The total is checked before anything is expanded, so a set such as "1:4294967295" is refused
    // without allocating.
    if (total > maxCount) return std::nullopt;
    ranges.emplace_back(*low, *high);
    pos = end + 1;
  }
  std::vector<quint32> numbers;
  numbers.reserve(size_t(total));
  for (const auto& [low, high] : ranges) {
    if (low <= high)
      for (quint64 n = low; n <= high; ++n) numbers.push_back(quint32(n));
    else
      for (quint64 n = low; n >= high; --n) numbers.push_back(quint32(n));
  }
  return numbers;
}

}  // namespace ImapResponses
