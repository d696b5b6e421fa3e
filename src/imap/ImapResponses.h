#pragma once

#include "imap/ImapCodec.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

/// @short Readers of server responses: pure functions over bytes, no I/O and no state.
///
/// Each reader takes one whole response in wire form (the line, and wherever it
/// announced a literal, CRLF and the literal's bytes inline, as TIMAPSend::WireResponses
/// gives them) and reads it with the reply tokenizer, so a subject or a mailbox name
/// that holds "UID ", "FETCH (" or "]" is only ever a string. A reader returns a value
/// type, or nullopt for a response of another kind and for one that is broken:
/// unbalanced lists, values of the wrong type, numbers that are no numbers or do not
/// fit. Status responses ("* OK [...] text") are read only up to their response code,
/// since the text after it is for humans and may hold anything.
namespace ImapResponses {

// ---------------------------------------------------------------- limits

/// Most messages one mailbox is believed to hold. The largest real mailboxes hold a
/// few million messages; a bigger count is a broken or hostile server, and believing it
/// would size lists and progress by it.
inline constexpr quint32 kMaxMessageCount = 50000000;

// ---------------------------------------------------------------- kinds and codes

/// The upper-cased name of an untagged response: "LIST" for "* LIST ...", "EXISTS" for
/// "* 3 EXISTS", "OK" for "* OK ..."; empty for a tagged line, a continuation or junk.
/// Reads no further than the name, so it costs nothing on a long "* SEARCH" line.
[[nodiscard]] QByteArray ResponseName(QByteArrayView response);

/// @short A response code: "[UIDNEXT 4392]" is the name "UIDNEXT" and one argument.
struct TResponseCode {
  QByteArray Name;  ///< upper-cased
  std::vector<ImapCodec::TImapValue> Arguments;
};

/// The response code of a status response, untagged ("* OK [UIDVALIDITY 3857529045]
/// UIDs valid") or tagged ("S2 OK [CAPABILITY IMAP4rev1] done"), with any of the status
/// words OK, NO, BAD, PREAUTH and BYE. nullopt when the line is no status response, has
/// no code, or its code is broken.
[[nodiscard]] std::optional<TResponseCode> ParseResponseCode(QByteArrayView line);

// ---------------------------------------------------------------- CAPABILITY

/// The capability names of one "* CAPABILITY ..." response, spelled as the server sent
/// them; nullopt for another response, or when a name is not an atom.
[[nodiscard]] std::optional<QList<QByteArray>> ParseCapabilityResponse(QByteArrayView response);
/// The names of a "[CAPABILITY ...]" response code in a status line (a greeting, or the
/// tagged answer to LOGIN); nullopt when the line carries no such code.
[[nodiscard]] std::optional<QList<QByteArray>> ParseCapabilityCode(QByteArrayView line);

// ---------------------------------------------------------------- LIST and LSUB

/// @short One mailbox of a LIST or LSUB reply.
struct TListedMailbox {
  QByteArray Name;           ///< wire form, escapes undone
  char Delimiter = 0;        ///< 0 for NIL
  bool NoInferiors = false;  ///< \Noinferiors: can have no children
  bool NoSelect = false;     ///< \Noselect or \NonExistent: cannot be selected
  bool NonExistent = false;  ///< \NonExistent: only a name in the hierarchy
};

/// Reads one "* LIST" / "* LSUB" response (`command` names which): attributes, delimiter
/// (NIL or one character) and name (atom, quoted string or literal), and LIST-EXTENDED
/// data after it. nullopt for another response or a broken one.
[[nodiscard]] std::optional<TListedMailbox> ParseListResponse(QByteArrayView response, QByteArrayView command);

// ---------------------------------------------------------------- NAMESPACE

/// @short One entry of a namespace group: its prefix and hierarchy delimiter.
struct TNamespaceEntry {
  QByteArray Prefix;   ///< wire form
  char Delimiter = 0;  ///< 0 for NIL
};

/// @short The three groups of a NAMESPACE reply; a NIL group is empty.
struct TNamespaceGroups {
  std::vector<TNamespaceEntry> Personal;
  std::vector<TNamespaceEntry> OtherUsers;  ///< the second group, other users' mailboxes
  std::vector<TNamespaceEntry> Shared;      ///< the third group, shared mailboxes
};

/// Reads "* NAMESPACE personal other shared", each group NIL or a list of
/// (prefix delimiter extension...) entries. nullopt for another response, for any number
/// of groups but three, and for a group or entry of the wrong shape.
[[nodiscard]] std::optional<TNamespaceGroups> ParseNamespaceResponse(QByteArrayView response);

// ---------------------------------------------------------------- STATUS

/// @short A mailbox's STATUS numbers; -1 where the server gave none.
struct TStatusInfo {
  qint64 Messages = -1;     ///< 0 to kMaxMessageCount
  qint64 UidNext = -1;      ///< 1 to 4294967295
  qint64 UidValidity = -1;  ///< 1 to 4294967295
  qint64 Unseen = -1;       ///< 0 to kMaxMessageCount
  /// Octets of all messages (STATUS=SIZE), 0 to 2^63-1. A SIZE that is no such number
  /// counts as not given, and leaves the other numbers standing: the caller then has
  /// the mailbox's size some other way.
  qint64 Size = -1;
  /// The mailbox's MAILBOXID (OBJECTID); empty when not given or no valid object id.
  QByteArray MailboxId;
};

/// Reads one "* STATUS name (MESSAGES n UIDNEXT n ...)" response: the wire name and its
/// numbers, in any order. nullopt for another response, and when an item the program
/// reads holds a number out of its range (SIZE aside, see TStatusInfo::Size).
[[nodiscard]] std::optional<std::pair<QByteArray, TStatusInfo>> ParseStatusResponse(QByteArrayView response);

// ---------------------------------------------------------------- SELECT

/// @short What the untagged data of a SELECT (or EXAMINE) reply says about the mailbox.
struct TSelectData {
  quint32 Exists = 0;          ///< the last EXISTS count; 0 when none was sent
  quint32 UidValidity = 0;     ///< 0 when the server did not say
  quint32 UidNext = 0;         ///< 0 when the server did not say (or said nonsense)
  quint64 HighestModSeq = 0;   ///< 0 without CONDSTORE, with NOMODSEQ, or nonsense
  QByteArray MailboxId;        ///< the MAILBOXID response code (OBJECTID); empty when none or invalid
};

/// Reads the untagged responses of a SELECT reply (wire form, in order; later ones
/// overwrite earlier ones). An EXISTS count that is no 32-bit number or above
/// kMaxMessageCount, or a UIDVALIDITY that is no UID, fails the reading, with `reason`
/// (when given) saying which, since every later count and the cache would build on
/// them. UIDNEXT and HIGHESTMODSEQ are hints only: one that cannot be read counts as not
/// given.
[[nodiscard]] std::optional<TSelectData> ParseSelectData(const QList<QByteArray>& wireResponses,
                                                         QString* reason = nullptr);

/// The object id of a MAILBOXID item or response code: its one-element list "(id)",
/// where an id is 1 to 255 letters, digits, "_" and "-". Empty for anything else, which
/// the caller takes as "the server gave no id".
[[nodiscard]] QByteArray ObjectIdOf(const ImapCodec::TImapValue& value);

// ---------------------------------------------------------------- QUOTA and QUOTAROOT

/// @short One resource of a QUOTA response: "STORAGE 512 2048".
struct TQuotaResource {
  QByteArray Name;  ///< upper-cased
  qint64 Usage = 0;
  qint64 Limit = 0;
};

/// @short One "* QUOTA root (resource usage limit ...)" response.
struct TQuotaResponse {
  QByteArray Root;
  std::vector<TQuotaResource> Resources;
};

/// @short One "* QUOTAROOT mailbox root..." response.
struct TQuotaRootResponse {
  QByteArray Mailbox;
  QList<QByteArray> Roots;
};

/// Reads one QUOTA response; nullopt for another response, a resource list that is not
/// made of (atom number number) triples, or a usage or limit that is no 63-bit number.
[[nodiscard]] std::optional<TQuotaResponse> ParseQuotaResponse(QByteArrayView response);
/// Reads one QUOTAROOT response; nullopt for another response or a name that is no string.
[[nodiscard]] std::optional<TQuotaRootResponse> ParseQuotaRootResponse(QByteArrayView response);

/// @short The storage quota as the program shows it.
struct TQuotaInfo {
  /// NoStorageLimit: the server answered, and no quota root of the mailbox limits storage.
  enum TKind { NotSupported = 0, Failed = 1, Known = 2, NoStorageLimit = 3 };
  TKind Kind = Failed;
  qint64 Used = 0;   ///< in units of 1024 octets, as the server reports them
  qint64 Limit = 0;
};

/// Reads the STORAGE resource from the untagged responses of a GETQUOTAROOT reply:
/// the first QUOTA response that has one, among the roots the QUOTAROOT responses
/// named (any root when none was named). Known when its limit is above 0, else Failed.
/// Without one: NoStorageLimit when the answer says so (a QUOTAROOT naming no root, or
/// the roots that apply limiting other resources only), Failed when it was missing,
/// broken or about other roots only.
[[nodiscard]] TQuotaInfo ParseStorageQuota(const QList<QByteArray>& wireResponses);

// ---------------------------------------------------------------- FETCH

/// @short One "* n FETCH (name value ...)" response.
struct TFetchResponse {
  quint32 Sequence = 0;                      ///< the message sequence number, 1 or more
  std::vector<ImapCodec::TImapValue> Items;  ///< name, value, name, value, ...; names are atoms

  /// The value of item `name` (any case, e.g. "UID", "BODYSTRUCTURE"); nullptr when absent.
  [[nodiscard]] const ImapCodec::TImapValue* Item(QByteArrayView name) const;
};

/// Reads one FETCH response. nullopt, with `error` telling where when given, for another
/// response, a sequence number that is no 32-bit number above 0, an item list that is no
/// list of name and value pairs, or anything after it.
[[nodiscard]] std::optional<TFetchResponse> ParseFetchResponse(QByteArrayView response,
                                                               ImapCodec::TParseError* error = nullptr);

/// @short UID and RFC822.SIZE of one message.
struct TSizeAndUid {
  quint32 Uid = 0;
  qint64 Size = 0;
};

/// UID and RFC822.SIZE of a FETCH response, in whatever order and company. nullopt
/// when either item is missing or no number in its range (a UID 1 to 4294967295, a size
/// 0 to 2^63-1); `brokenNumbers` (when given) tells the last case apart.
[[nodiscard]] std::optional<TSizeAndUid> SizeAndUidOf(const TFetchResponse& fetch, bool* brokenNumbers = nullptr);
/// SizeAndUidOf the FETCH response in `response`; nullopt as well for another response.
[[nodiscard]] std::optional<TSizeAndUid> ParseSizeAndUid(QByteArrayView response, bool* brokenNumbers = nullptr);

// ---------------------------------------------------------------- SEARCH and ESEARCH

/// The numbers of one "* SEARCH n n ..." response, in one pass over the line (a search
/// over a big mailbox is one long line). Words that are no number from 1 to 4294967295
/// (a CONDSTORE "(MODSEQ n)", junk) are passed over. nullopt for another response.
[[nodiscard]] std::optional<std::vector<quint32>> ParseSearchResponse(QByteArrayView response);
/// The numbers of the ALL result of one "* ESEARCH [(TAG "t")] [UID] name value ..."
/// response, the sequence set expanded in its order; empty without ALL (nothing found).
/// nullopt for another response, a broken one, or an ALL set that is broken, holds "*",
/// or names more than `maxCount` numbers (checked before it is expanded).
[[nodiscard]] std::optional<std::vector<quint32>> ParseEsearchResponse(QByteArrayView response, quint64 maxCount);

// ---------------------------------------------------------------- sequence and UID sets

/// The compact set of `sortedUids[first, end)`, which ascend: runs become ranges, as in
/// "3:7,9,12:13". Repeated UIDs are named once and 0 (no UID) is left out; empty for an
/// empty range. `end` beyond the vector is taken as its size.
[[nodiscard]] QByteArray UidSet(const std::vector<quint32>& sortedUids, std::size_t first, std::size_t end);
/// The numbers of a sequence or UID set without "*" ("2,5:7,9"), ranges in either order
/// expanded, in the set's order. nullopt for anything else (0, blanks, empty parts), and
/// when the set names more than `maxCount` numbers (a server's set is checked before it
/// is expanded).
[[nodiscard]] std::optional<std::vector<quint32>> ParseSequenceSet(QByteArrayView text, quint64 maxCount);

}  // namespace ImapResponses
