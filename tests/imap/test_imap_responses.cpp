// Table tests of the response readers: for each reader the rows it must read, and the
// rows it must refuse (broken lists, numbers out of range, names and subjects that
// look like protocol text).

#include "imap/ImapResponses.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <random>

using namespace ImapResponses;

namespace {

// `before`, then `data` as a literal ("{n}" CRLF and the bytes), then `after`.
QByteArray WithLiteral(const char* before, const char* data, const char* after) {
  // Builds an IMAP literal: the byte count of `data` in braces, CRLF, then the bytes. For example
  // ("* LIST () \"/\" ", "Two\r\nLine", "") gives `* LIST () "/" {9}`, CRLF, then Two CRLF Line; 9
  // is 3+2+4 bytes. `data` is read as a C string, so it cannot hold a NUL byte.
  const QByteArray bytes(data);
  return QByteArray(before) + '{' + QByteArray::number(bytes.size()) + "}\r\n" + bytes + after;
}

}  // namespace

// ---------------------------------------------------------------- kinds and codes

TEST(ResponseName, TheWordAfterTheStarAndAnyNumber) {
  // ResponseName reads untagged lines only and returns the name in upper case: "ok" gives OK and
  // "search" gives SEARCH. A leading number is skipped whatever its value, even 4294967296 or -1,
  // and nothing after the name is checked. Tagged lines, continuations, a parenthesized or quoted
  // head, a number with no name, and the empty line all give an empty name.
  struct Row {
    const char* response;
    const char* name;
  };
  const Row rows[] = {
      {R"(* LIST () "/" INBOX)", "LIST"},
      {"* 3 EXISTS", "EXISTS"},
      {"* 4294967296 EXISTS", "EXISTS"},  // a count too big is still an EXISTS response
      {"* -1 EXISTS", "EXISTS"},
      {"* ok [ALERT] (unbalanced", "OK"},
      {"* search 1 2", "SEARCH"},
      {"* 12 FETCH (UID 5)", "FETCH"},
      // Refused: tagged lines, continuations, and heads that are no words.
      {"S1 OK done", ""},
      {"+ go on", ""},
      {"* (LIST)", ""},
      {"* \"LIST\"", ""},
      {"* 3", ""},
      {"", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(ResponseName(row.response), QByteArray(row.name)) << row.response;
}

// The code is the bracketed part right after the status word. Its name is upper-cased and its
// arguments are read, while the text after the closing bracket is free to hold anything. A "]"
// inside a quoted string does not end the code, and a parenthesized argument counts as one
// argument whose Text is empty. Codes are read from OK, NO, BYE and PREAUTH lines, tagged or
// untagged. Refused: no code, no closing bracket, no space after it, an empty or quoted name,
// unbalanced parentheses inside, and lines that are not status responses.
TEST(ResponseCode, OnlyTheCodeIsReadNotTheTextAfterIt) {
  struct Row {
    const char* line;
    bool ok;
    const char* name;
    size_t arguments;
    const char* first;  // the first argument's text
  };
  const Row rows[] = {
      {"* OK [UIDVALIDITY 3857529045] UIDs valid", true, "UIDVALIDITY", 1, "3857529045"},
      {"S2 OK [CAPABILITY IMAP4rev1 QUOTA] logged in", true, "CAPABILITY", 2, "IMAP4rev1"},
      {"* ok [uidnext 5] predicted (next", true, "UIDNEXT", 1, "5"},
      {"* OK [UIDNEXT 5] \"unterminated", true, "UIDNEXT", 1, "5"},
      {R"(* OK [PERMANENTFLAGS (\Seen \*)] Limited)", true, "PERMANENTFLAGS", 1, ""},
      {R"(* NO [BADCHARSET ("a]b")] no)", true, "BADCHARSET", 1, ""},
      {"* BYE [ALERT] going down", true, "ALERT", 0, ""},
      {"* PREAUTH [CAPABILITY IMAP4rev1] welcome", true, "CAPABILITY", 1, "IMAP4rev1"},
      {"S9 NO [TRYCREATE] No such mailbox", true, "TRYCREATE", 0, ""},
      // Refused
      {"* OK done", false, "", 0, ""},
      {"* OK [UIDNEXT 5", false, "", 0, ""},
      {"* OK [UIDNEXT 5]x", false, "", 0, ""},
      {"* OK []", false, "", 0, ""},
      {"* OK [\"UIDNEXT\" 5] x", false, "", 0, ""},
      {"* OK [UIDNEXT (5] x", false, "", 0, ""},
      {"* FLAGS (\\Seen)", false, "", 0, ""},
      {"* 3 EXISTS", false, "", 0, ""},
      {"+ [ALERT] go", false, "", 0, ""},
  };
  // Refused rows stop after the has_value check. The argument count is asserted before
  // Arguments[0] is read, so a short list is never indexed past its end.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const auto code = ParseResponseCode(row.line);
    ASSERT_EQ(code.has_value(), row.ok);
    if (!code) continue;
    EXPECT_EQ(code->Name, QByteArray(row.name));
    ASSERT_EQ(code->Arguments.size(), row.arguments);
    if (row.arguments > 0) {
      EXPECT_EQ(code->Arguments[0].Text, QByteArray(row.first));
    }
  }
}

// ---------------------------------------------------------------- CAPABILITY

TEST(Capability, NamesFromTheResponseAndFromTheCode) {
  // `code` picks the reader: ParseCapabilityCode for the bracketed code in a status line,
  // ParseCapabilityResponse for an untagged CAPABILITY response. Names keep the case they were
  // sent in. A CAPABILITY with no names gives an empty list, not a refusal. Each reader refuses
  // the other's form, as well as quoted or parenthesized names, an unclosed code, and CAPABILITY
  // written outside brackets.
  struct Row {
    const char* line;
    bool code;  // read as a "[CAPABILITY ...]" code rather than a response
    std::optional<QList<QByteArray>> names;
  };
  const Row rows[] = {
      {"* CAPABILITY IMAP4rev1 LOGINDISABLED AUTH=PLAIN", false,
       QList<QByteArray>{"IMAP4rev1", "LOGINDISABLED", "AUTH=PLAIN"}},
      {"* capability imap4rev1", false, QList<QByteArray>{"imap4rev1"}},
      {"* CAPABILITY", false, QList<QByteArray>{}},
      {"S2 OK [CAPABILITY IMAP4rev1 QUOTA NAMESPACE] logged in (welcome", true,
       QList<QByteArray>{"IMAP4rev1", "QUOTA", "NAMESPACE"}},
      {"* OK [CAPABILITY IMAP4rev1 SASL-IR] ready", true, QList<QByteArray>{"IMAP4rev1", "SASL-IR"}},
      // Refused
      {"* CAPABILITY IMAP4rev1 \"QUOTA\"", false, std::nullopt},
      {"* CAPABILITY (IMAP4rev1)", false, std::nullopt},
      {"* CAPABILITY IMAP4rev1 (", false, std::nullopt},
      {"* OK [CAPABILITY IMAP4rev1] ready", false, std::nullopt},
      {"S2 OK logged in, CAPABILITY IMAP4rev1", true, std::nullopt},
      {"S2 OK [CAPABILITY IMAP4rev1 QUOTA logged in", true, std::nullopt},
      {"S2 OK [READ-WRITE] done", true, std::nullopt},
      {"* CAPABILITY IMAP4rev1", true, std::nullopt},
  };
  // Comparing the optionals tells an empty list apart from std::nullopt, so a bare "* CAPABILITY"
  // and a refused line are not confused.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(row.code ? ParseCapabilityCode(row.line) : ParseCapabilityResponse(row.line), row.names);
  }
}

// ---------------------------------------------------------------- LIST and LSUB

TEST(ListResponses, AttributesDelimiterAndNameWhateverTheNameHolds) {
  // `mailbox` builds the expected entry, with every flag defaulting to false. The rows show that
  // attributes match in any case and that \NonExistent also sets NoSelect. A NIL delimiter becomes
  // 0. A name may be an atom, a quoted string with its escapes undone, or a literal holding CRLF,
  // and its content is never read as protocol. Extended data may follow the name, but nothing may
  // follow that. An atom delimiter is accepted.
  struct Row {
    const char* name;
    QByteArray wire;
    std::optional<TListedMailbox> listed;
  };
  const auto mailbox = [](const char* name, char delimiter, bool noInferiors = false, bool noSelect = false,
                          bool nonExistent = false) {
    return TListedMailbox{name, delimiter, noInferiors, noSelect, nonExistent};
  };
  const Row rows[] = {
      {"plain", R"(* LIST (\HasNoChildren) "/" INBOX)", mailbox("INBOX", '/')},
      {"attributes in any case", R"(* LIST (\NOINFERIORS \noselect) "." Box)", mailbox("Box", '.', true, true)},
      {"nonexistent cannot be selected", R"(* LIST (\NonExistent) NIL Gone)", mailbox("Gone", 0, false, true, true)},
      {"literal name with a line break", WithLiteral("* LIST () \"/\" ", "Two\r\nLine", ""),
       mailbox("Two\r\nLine", '/')},
      {"name that looks like a command", R"x(* LIST () "/" "FETCH (UID 1)")x", mailbox("FETCH (UID 1)", '/')},
      {"name with escapes", R"(* LIST () "\\" "a\\b\"c")", mailbox("a\\b\"c", '\\')},
      {"extended data after the name", R"(* LIST () "/" Sent ("CHILDINFO" ("SUBSCRIBED")))", mailbox("Sent", '/')},
      {"atom delimiter from a lax server", R"(* LIST () / INBOX)", mailbox("INBOX", '/')},
      // Refused
      {"another command", R"(* LSUB () "/" INBOX)", std::nullopt},
      {"no attribute list", R"(* LIST "/" INBOX)", std::nullopt},
      {"unbalanced attributes", R"(* LIST (\Noselect "/" INBOX)", std::nullopt},
      {"attribute that is a string", R"(* LIST ("x") "/" INBOX)", std::nullopt},
      {"delimiter of two characters", R"(* LIST () "ab" INBOX)", std::nullopt},
      {"name NIL", R"(* LIST () "/" NIL)", std::nullopt},
      {"name that is a list", R"(* LIST () "/" (INBOX))", std::nullopt},
      {"literal longer than the data", "* LIST () \"/\" {99}\r\nshort", std::nullopt},
      {"something after the extended data", R"(* LIST () "/" Sent () x)", std::nullopt},
      {"tagged", R"(S1 LIST () "/" INBOX)", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The second argument names the response expected, so an LSUB line is refused when LIST is
    // asked for and accepted when LSUB is asked for.
    const auto listed = ParseListResponse(row.wire, "LIST");
    ASSERT_EQ(listed.has_value(), row.listed.has_value());
    if (!listed) continue;
    EXPECT_EQ(listed->Name, row.listed->Name);
    EXPECT_EQ(listed->Delimiter, row.listed->Delimiter);
    EXPECT_EQ(listed->NoInferiors, row.listed->NoInferiors);
    EXPECT_EQ(listed->NoSelect, row.listed->NoSelect);
    EXPECT_EQ(listed->NonExistent, row.listed->NonExistent);
  }
  EXPECT_TRUE(ParseListResponse(R"(* LSUB () "/" INBOX)", "LSUB"));
}

// ---------------------------------------------------------------- NAMESPACE

TEST(NamespaceResponses, ThreeGroupsOfPrefixAndDelimiter) {
  // A NAMESPACE response must hold exactly three groups: personal, other users and shared. Each
  // group is NIL or a list of entries. An entry is a prefix string and a one-character or NIL
  // delimiter, optionally followed by an extension name with its list of values, which is passed
  // over. Prefixes may be literals, or strings that look like protocol. `personalDelimiter` is the
  // delimiter of the first personal entry, 0 where it is NIL; every accepted row has a personal
  // entry to read it from.
  struct Row {
    const char* name;
    QByteArray wire;
    bool ok;
    std::vector<QByteArray> personal, others, shared;  // prefixes
    char personalDelimiter;
  };
  const Row rows[] = {
      {"all three", R"(* NAMESPACE (("" "/")) (("Other Users/" "/")) (("Shared/" "/")("#public/" "/")))", true,
       {""}, {"Other Users/"}, {"Shared/", "#public/"}, '/'},
      {"NIL groups", R"(* NAMESPACE (("INBOX." ".")) NIL NIL)", true, {"INBOX."}, {}, {}, '.'},
      {"NIL delimiter and extensions", R"(* NAMESPACE (("" NIL "X-EXT" ("a" "b"))) NIL NIL)", true, {""}, {}, {}, 0},
      {"literal prefix", "* NAMESPACE ((\"\" \"/\")) (({6}\r\nUsers/ \"/\")) NIL", true, {""}, {"Users/"}, {}, '/'},
      {"prefix that looks like protocol", R"(* NAMESPACE (("a) NIL (" "/")) NIL NIL)", true, {"a) NIL ("}, {}, {}, '/'},
      // Refused
      {"two groups", R"(* NAMESPACE (("" "/")) NIL)", false, {}, {}, {}, 0},
      {"four groups", R"(* NAMESPACE (("" "/")) NIL NIL NIL)", false, {}, {}, {}, 0},
      {"group that is an atom", R"(* NAMESPACE personal NIL NIL)", false, {}, {}, {}, 0},
      {"entry without a delimiter", R"(* NAMESPACE (("")) NIL NIL)", false, {}, {}, {}, 0},
      {"delimiter of two characters", R"(* NAMESPACE (("" "//")) NIL NIL)", false, {}, {}, {}, 0},
      {"prefix NIL", R"(* NAMESPACE ((NIL "/")) NIL NIL)", false, {}, {}, {}, 0},
      {"unbalanced", R"(* NAMESPACE ((("" "/")) NIL NIL)", false, {}, {}, {}, 0},
      {"another response", R"(* LIST () "/" NAMESPACE)", false, {}, {}, {}, 0},
  };
  const auto prefixes = [](const std::vector<TNamespaceEntry>& entries) {
    std::vector<QByteArray> texts;
    for (const TNamespaceEntry& entry : entries) texts.push_back(entry.Prefix);
    return texts;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto groups = ParseNamespaceResponse(row.wire);
    ASSERT_EQ(groups.has_value(), row.ok);
    if (!groups) continue;
    EXPECT_EQ(prefixes(groups->Personal), row.personal);
    EXPECT_EQ(prefixes(groups->OtherUsers), row.others);
    EXPECT_EQ(prefixes(groups->Shared), row.shared);
    EXPECT_EQ(groups->Personal.front().Delimiter, row.personalDelimiter);
  }
}

// ---------------------------------------------------------------- STATUS

TEST(StatusResponses, NumbersByNameEachInItsRange) {
  // TStatusInfo holds Messages, UidNext, UidValidity and Unseen, with -1 for any item the response
  // did not give, as in {0, -1, 1, -1}. Items may come in any order, and unknown ones are skipped.
  // Bounds: UIDVALIDITY from 1, UIDNEXT up to 4294967295, MESSAGES from 0 to 50000000. Any of the
  // following refuses the whole line: a value outside these bounds, a quoted number, an item
  // without a value, a quoted item name, an unbalanced list, a NIL name, or a missing list.
  struct Row {
    const char* name;
    QByteArray wire;
    bool ok;
    const char* mailbox;
    TStatusInfo status;
  };
  const Row rows[] = {
      {"all", "* STATUS INBOX (MESSAGES 3 UIDNEXT 44 UIDVALIDITY 3000000000 UNSEEN 1)", true, "INBOX",
       {3, 44, 3000000000LL, 1}},
      {"any order, unknown items passed over", "* STATUS Sent (HIGHESTMODSEQ 7 UIDVALIDITY 1 MESSAGES 0)", true,
       "Sent", {0, -1, 1, -1}},
      {"largest UID", "* STATUS x (UIDNEXT 4294967295)", true, "x", {-1, 4294967295LL, -1, -1}},
      {"largest count believed", "* STATUS x (MESSAGES 50000000)", true, "x", {50000000, -1, -1, -1}},
      {"literal name holding a list", WithLiteral("* STATUS ", "A (MESSAGES 9)", " (MESSAGES 2)"), true,
       "A (MESSAGES 9)", {2, -1, -1, -1}},
      {"empty list", "* STATUS x ()", true, "x", {}},
      // Refused
      {"UIDVALIDITY 0", "* STATUS x (UIDVALIDITY 0)", false, "", {}},
      {"UIDNEXT past 32 bits", "* STATUS x (UIDNEXT 4294967296)", false, "", {}},
      {"negative count", "* STATUS x (MESSAGES -5)", false, "", {}},
      {"count of 20 digits", "* STATUS x (MESSAGES 18446744073709551617)", false, "", {}},
      {"count no mailbox holds", "* STATUS x (MESSAGES 50000001)", false, "", {}},
      {"count that is a string", "* STATUS x (MESSAGES \"3\")", false, "", {}},
      {"item without a value", "* STATUS x (MESSAGES 3 UIDNEXT)", false, "", {}},
      {"item name that is a string", "* STATUS x (\"MESSAGES\" 3)", false, "", {}},
      {"unbalanced", "* STATUS x (MESSAGES 3", false, "", {}},
      {"name NIL", "* STATUS NIL (MESSAGES 3)", false, "", {}},
      {"no list", "* STATUS INBOX", false, "", {}},
      {"another response", R"(* LIST () "/" INBOX)", false, "", {}},
  };
  // In the literal row the name is `A (MESSAGES 9)`, sent as {14} and its bytes. The count read is
  // therefore the 2 from the list that follows, not the 9 inside the name.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto parsed = ParseStatusResponse(row.wire);
    ASSERT_EQ(parsed.has_value(), row.ok);
    if (!parsed) continue;
    EXPECT_EQ(parsed->first, QByteArray(row.mailbox));
    EXPECT_EQ(parsed->second.Messages, row.status.Messages);
    EXPECT_EQ(parsed->second.UidNext, row.status.UidNext);
    EXPECT_EQ(parsed->second.UidValidity, row.status.UidValidity);
    EXPECT_EQ(parsed->second.Unseen, row.status.Unseen);
  }
}

// A mailbox's object id: where the server gives one, the folder cache tells a mailbox
// renamed into a name from the one cached under it, so a broken id must never pass as
// one, nor break the numbers beside it.
TEST(MailboxIds, OnlyAWellFormedObjectIdIsTaken) {
  // Each row is read twice, once as a STATUS item and once as a MAILBOXID code in SELECT data, and
  // both readers must give the same id. A broken id never makes either reader refuse its line; the
  // id is simply left empty. Ids of letters, digits, dashes and underscores are taken, up to 255
  // characters. Length 256, two atoms, an empty list, a string, NIL, a bare atom, or the garbled
  // value each leave the id empty.
  const struct {
    const char* name;
    QByteArray wire;
    QByteArray id;  // empty: none
  } rows[] = {
      {"as Cyrus sends it", "* STATUS INBOX.A (MAILBOXID (f91iiom9g9eb8u1szahup4t8))", "f91iiom9g9eb8u1szahup4t8"},
      {"with dashes and underscores", "* STATUS A (MAILBOXID (F2212ea87-6097_4256))", "F2212ea87-6097_4256"},
      {"the longest", "* STATUS A (MAILBOXID (" + QByteArray(255, 'z') + "))", QByteArray(255, 'z')},
      {"one too long", "* STATUS A (MAILBOXID (" + QByteArray(256, 'z') + "))", ""},
      {"garbled among other items", "* STATUS A (MESSAGES 1 MAILBOXID (=96V) SIZE 1570)", ""},
      {"not a list", "* STATUS A (MAILBOXID abc)", ""},
      {"two ids", "* STATUS A (MAILBOXID (abc def))", ""},
      {"empty list", "* STATUS A (MAILBOXID ())", ""},
      {"a string", "* STATUS A (MAILBOXID (\"abc\"))", ""},
      {"NIL", "* STATUS A (MAILBOXID NIL)", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto parsed = ParseStatusResponse(row.wire);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->second.MailboxId, row.id);
    // The SELECT line is cut from the STATUS row. mid skips past "MAILBOXID " (10 characters), and
    // chopped(1) drops the status list's closing parenthesis. For "* STATUS A (MAILBOXID abc)"
    // this gives "abc" and the code "[MAILBOXID abc]". For the garbled row, the code also carries
    // the SIZE item that follows the id.
    const auto selected = ParseSelectData(
        {"* 1 EXISTS", "* OK [MAILBOXID " + row.wire.mid(row.wire.indexOf("MAILBOXID ") + 10).chopped(1) + "] Ok"});
    ASSERT_TRUE(selected.has_value());
    EXPECT_EQ(selected->MailboxId, row.id);
  }
  // The numbers beside a garbled id still stand.
  const auto garbled = ParseStatusResponse("* STATUS A (MESSAGES 1 MAILBOXID (=96V) SIZE 1570)");
  ASSERT_TRUE(garbled.has_value());
  EXPECT_EQ(garbled->second.Messages, 1);
  EXPECT_EQ(garbled->second.Size, 1570);
}

// ---------------------------------------------------------------- SELECT

TEST(SelectData, CountsAndCodesThatCanBeBelieved) {
  // ParseSelectData gathers the untagged responses of a SELECT into TSelectData, with 0 for
  // anything not said. `reason` is a piece of text the refusal message must contain, usually the
  // offending number. The last EXISTS wins, and NOMODSEQ clears an earlier HIGHESTMODSEQ. An
  // unreadable UIDNEXT or HIGHESTMODSEQ is ignored rather than refused. Counts inside literals or
  // quoted strings are not read, nor are codes on NO or BAD lines, so UIDVALIDITY 0 passes there
  // but refuses the whole set in an OK code.
  struct Row {
    const char* name;
    QList<QByteArray> responses;
    std::optional<TSelectData> data;
    const char* reason;  // a part of the reason for a refusal
  };
  const auto data = [](quint32 exists, quint32 uidValidity, quint32 uidNext, quint64 modSeq) {
    return TSelectData{exists, uidValidity, uidNext, modSeq};
  };
  const Row rows[] = {
      {"typical",
       {"* FLAGS (\\Seen)", "* 172 EXISTS", "* 1 RECENT", "* OK [UIDVALIDITY 3857529045] UIDs valid",
        "* OK [UIDNEXT 4392] Predicted next UID", "* OK [HIGHESTMODSEQ 715194045007] Highest"},
       data(172, 3857529045u, 4392, 715194045007u), ""},
      {"nothing said", {}, data(0, 0, 0, 0), ""},
      {"the last count stands", {"* 5 EXISTS", "* 6 EXISTS"}, data(6, 0, 0, 0), ""},
      {"largest count believed", {"* 50000000 EXISTS"}, data(50000000, 0, 0, 0), ""},
      {"text after a code may hold anything", {"* OK [UIDVALIDITY 7] (unbalanced \"text"}, data(0, 7, 0, 0), ""},
      {"NOMODSEQ", {"* OK [HIGHESTMODSEQ 9] x", "* OK [NOMODSEQ] none"}, data(0, 0, 0, 0), ""},
      {"unreadable hints count as not given",
       {"* OK [UIDNEXT 0] x", "* OK [HIGHESTMODSEQ -1] x", "* OK [UIDNEXT 4294967296] x"}, data(0, 0, 0, 0), ""},
      {"counts inside strings are not counts",
       {WithLiteral("* 1 FETCH (BODY[HEADER] ", "* 99 EXISTS\r\n* OK [UIDVALIDITY 0]\r\n", ")"),
        "* FLAGS (\"* 5 EXISTS\")"},
       data(0, 0, 0, 0), ""},
      {"codes of other status responses", {"* NO [UIDVALIDITY 0] x", "* BAD [UIDVALIDITY 0] x"}, data(0, 0, 0, 0), ""},
      // Refused
      {"count that does not fit", {"* 4294967296 EXISTS"}, std::nullopt, "4294967296"},
      {"count of 20 digits", {"* 18446744073709551617 EXISTS"}, std::nullopt, "18446744073709551617"},
      {"negative count", {"* -1 EXISTS"}, std::nullopt, "-1"},
      {"count no mailbox holds", {"* 172 EXISTS", "* 50000001 EXISTS"}, std::nullopt, "50000001"},
      {"UIDVALIDITY 0", {"* 3 EXISTS", "* OK [UIDVALIDITY 0] x"}, std::nullopt, "UIDVALIDITY"},
      {"UIDVALIDITY past 32 bits", {"* OK [UIDVALIDITY 4294967296] x"}, std::nullopt, "4294967296"},
      {"UIDVALIDITY that is no number", {"* OK [UIDVALIDITY x1] x"}, std::nullopt, "x1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QString reason;
    // The reason is filled in on refusal and printed on any mismatch.
    const auto parsed = ParseSelectData(row.responses, &reason);
    ASSERT_EQ(parsed.has_value(), row.data.has_value()) << reason.toStdString();
    if (!parsed) {
      EXPECT_TRUE(reason.contains(QLatin1String(row.reason))) << reason.toStdString();
      continue;
    }
    EXPECT_EQ(parsed->Exists, row.data->Exists);
    EXPECT_EQ(parsed->UidValidity, row.data->UidValidity);
    EXPECT_EQ(parsed->UidNext, row.data->UidNext);
    EXPECT_EQ(parsed->HighestModSeq, row.data->HighestModSeq);
  }
}

// ---------------------------------------------------------------- QUOTA and QUOTAROOT

TEST(QuotaResponses, ResourcesAreTriplesOfNameAndTwoNumbers) {
  // A QUOTA response is a root, given as a string or atom but not NIL, followed by a list of
  // resource triples. Each triple is a name, upper-cased ("storage" gives STORAGE), then usage and
  // limit, each from 0 to 9223372036854775807. A negative or 20-digit number, a missing number, a
  // quoted number, an unbalanced list, or a missing or NIL root refuses the line. An empty list is
  // accepted with no resources.
  struct Row {
    const char* name;
    QByteArray wire;
    bool ok;
    const char* root;
    std::vector<TQuotaResource> resources;
  };
  const Row rows[] = {
      {"storage and messages", R"(* QUOTA "User quota" (STORAGE 10 10240 MESSAGE 3 1000))", true, "User quota",
       {{"STORAGE", 10, 10240}, {"MESSAGE", 3, 1000}}},
      {"lower case, atom root", "* quota root (storage 0 1)", true, "root", {{"STORAGE", 0, 1}}},
      {"largest number", "* QUOTA \"\" (STORAGE 9223372036854775807 9223372036854775807)", true, "",
       {{"STORAGE", 9223372036854775807LL, 9223372036854775807LL}}},
      {"no resources", "* QUOTA \"\" ()", true, "", {}},
      // Refused
      {"negative usage", "* QUOTA \"\" (STORAGE -5 100)", false, "", {}},
      {"20 digits", "* QUOTA \"\" (STORAGE 1 18446744073709551617)", false, "", {}},
      {"a number short", "* QUOTA \"\" (STORAGE 5)", false, "", {}},
      {"number that is a string", "* QUOTA \"\" (STORAGE \"5\" 10)", false, "", {}},
      {"unbalanced", "* QUOTA \"\" (STORAGE 5 10", false, "", {}},
      {"no root", "* QUOTA (STORAGE 5 10)", false, "", {}},
      {"root NIL", "* QUOTA NIL (STORAGE 5 10)", false, "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto quota = ParseQuotaResponse(row.wire);
    ASSERT_EQ(quota.has_value(), row.ok);
    if (!quota) continue;
    EXPECT_EQ(quota->Root, QByteArray(row.root));
    ASSERT_EQ(quota->Resources.size(), row.resources.size());
    for (size_t i = 0; i < row.resources.size(); ++i) {
      EXPECT_EQ(quota->Resources[i].Name, row.resources[i].Name);
      EXPECT_EQ(quota->Resources[i].Usage, row.resources[i].Usage);
      EXPECT_EQ(quota->Resources[i].Limit, row.resources[i].Limit);
    }
  }
}

// QUOTAROOT gives the mailbox and any number of root strings; no roots gives an empty list. A NIL
// or parenthesized root, a missing mailbox, or a QUOTA line is refused. Every accepted row names
// INBOX, hence the fixed mailbox check.
TEST(QuotaResponses, RootsOfAMailbox) {
  struct Row {
    QByteArray wire;
    std::optional<QList<QByteArray>> roots;
  };
  const Row rows[] = {
      {R"(* QUOTAROOT INBOX "User quota")", QList<QByteArray>{"User quota"}},
      {R"(* QUOTAROOT INBOX "" "#user/x")", QList<QByteArray>{"", "#user/x"}},
      {"* QUOTAROOT INBOX", QList<QByteArray>{}},
      {"* QUOTAROOT INBOX NIL", std::nullopt},
      {"* QUOTAROOT INBOX (x)", std::nullopt},
      {"* QUOTAROOT", std::nullopt},
      {R"(* QUOTA "" (STORAGE 1 2))", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.wire.toStdString());
    const auto parsed = ParseQuotaRootResponse(row.wire);
    ASSERT_EQ(parsed.has_value(), row.roots.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->Mailbox, QByteArray("INBOX"));
    EXPECT_EQ(parsed->Roots, *row.roots);
  }
}

// ParseStorageQuota picks the STORAGE resource out of a set of responses. When a QUOTAROOT names
// roots, only QUOTA responses for those roots count; without one, the first STORAGE found counts.
// An unreadable QUOTA line is skipped when a later one is readable. Failed: only another root's
// quota was sent, the only STORAGE is unreadable, or the limit is 0 (Used 5 is still kept).
// NoStorageLimit: nothing counted limits storage. A STORAGE written inside a quoted root name does
// not count as one.
TEST(QuotaResponses, TheStorageQuotaOfTheRootsAskedAbout) {
  struct Row {
    const char* name;
    QList<QByteArray> responses;
    TQuotaInfo::TKind kind;
    qint64 used, limit;
  };
  const Row rows[] = {
      {"the named root", {R"(* QUOTAROOT INBOX "User quota")", R"(* QUOTA "User quota" (MESSAGE 1 5 STORAGE 7 70))"},
       TQuotaInfo::Known, 7, 70},
      {"another root's quota is passed over",
       {R"(* QUOTAROOT INBOX "mine")", R"(* QUOTA "theirs" (STORAGE 1 2))", R"(* QUOTA "mine" (STORAGE 3 4))"},
       TQuotaInfo::Known, 3, 4},
      {"no root named: the first storage", {R"(* QUOTA "a" (MESSAGE 1 2))", R"(* QUOTA "b" (STORAGE 5 6))"},
       TQuotaInfo::Known, 5, 6},
      {"a broken response is passed over",
       {R"(* QUOTA "" (STORAGE -5 100))", R"(* QUOTA "" (STORAGE 1 100))"}, TQuotaInfo::Known, 1, 100},
      // Failed
      {"only another root's quota", {R"(* QUOTAROOT INBOX "mine")", R"(* QUOTA "theirs" (STORAGE 1 2))"},
       TQuotaInfo::Failed, 0, 0},
      {"negative usage", {R"(* QUOTA "" (STORAGE -5 100))"}, TQuotaInfo::Failed, 0, 0},
      {"limit of 20 digits", {R"(* QUOTA "" (STORAGE 1 18446744073709551617))"}, TQuotaInfo::Failed, 0, 0},
      {"a storage limit of 0", {R"(* QUOTA "" (STORAGE 5 0))"}, TQuotaInfo::Failed, 5, 0},
      // NoStorageLimit: the server answered, and nothing limits storage.
      {"storage named only inside a string", {R"x(* QUOTA "(STORAGE 1 2)" (MESSAGE 1 2))x"},
       TQuotaInfo::NoStorageLimit, 0, 0},
      {"a root with no resources", {R"(* QUOTAROOT INBOX "mine")", R"(* QUOTA "mine" ())"},
       TQuotaInfo::NoStorageLimit, 0, 0},
      {"no quota root at all", {R"(* QUOTAROOT INBOX)"}, TQuotaInfo::NoStorageLimit, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TQuotaInfo quota = ParseStorageQuota(row.responses);
    EXPECT_EQ(quota.Kind, row.kind);
    EXPECT_EQ(quota.Used, row.used);
    EXPECT_EQ(quota.Limit, row.limit);
  }
}

// ---------------------------------------------------------------- FETCH

TEST(FetchResponses, ItemsByNameAndTheirListChecked) {
  // Items are looked up by name in any case ("uid" finds UID). The item list is read as
  // name-and-value pairs, so item names inside a quoted subject or a literal are never taken for
  // items. The sequence number must be from 1 to 4294967295. Refused: items not in pairs, a quoted
  // name, unbalanced or extra parentheses, text after the list, a missing list, or another
  // response. Every refused row must come with a non-empty error reason.
  struct Row {
    const char* name;
    QByteArray wire;
    bool ok;
    quint32 sequence;
    const char* item;   // looked up by name
    const char* value;  // its text; nullptr when the item must not be found
  };
  const Row rows[] = {
      {"plain", "* 12 FETCH (UID 7 RFC822.SIZE 1234)", true, 12, "uid", "7"},
      {"subject that holds UID and FETCH (",
       "* 3 FETCH (ENVELOPE (NIL \"UID 99 FETCH (\" NIL NIL NIL NIL NIL NIL NIL NIL) UID 8)", true, 3, "UID", "8"},
      {"literal that holds an item", WithLiteral("* 4 FETCH (BODY[HEADER] ", "UID 1\r\nX: y\r\n", " UID 9)"), true, 4,
       "UID", "9"},
      {"absent item", "* 5 FETCH (FLAGS (\\Seen))", true, 5, "UID", nullptr},
      {"empty item list", "* 6 FETCH ()", true, 6, "UID", nullptr},
      {"largest sequence number", "* 4294967295 FETCH (UID 1)", true, 4294967295u, "UID", "1"},
      // Refused
      {"sequence number 0", "* 0 FETCH (UID 1)", false, 0, "", nullptr},
      {"sequence number past 32 bits", "* 4294967296 FETCH (UID 1)", false, 0, "", nullptr},
      {"items not in pairs", "* 1 FETCH (UID 1 FLAGS)", false, 0, "", nullptr},
      {"item name that is a string", "* 1 FETCH (\"UID\" 1)", false, 0, "", nullptr},
      {"unbalanced", "* 1 FETCH (UID 1 FLAGS (\\Seen)", false, 0, "", nullptr},
      {"one parenthesis too many", "* 1 FETCH (UID 1))", false, 0, "", nullptr},
      {"something after the list", "* 1 FETCH (UID 1) x", false, 0, "", nullptr},
      {"another response", "* 1 EXPUNGE", false, 0, "", nullptr},
      {"items that are no list", "* 1 FETCH UID 1", false, 0, "", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ImapCodec::TParseError error;
    const auto fetch = ParseFetchResponse(row.wire, &error);
    ASSERT_EQ(fetch.has_value(), row.ok);
    if (!fetch) {
      EXPECT_STRNE(error.Reason, "");
      continue;
    }
    EXPECT_EQ(fetch->Sequence, row.sequence);
    // Item returns nullptr for a name not in the list. For a found item, the value's Text is
    // compared.
    const ImapCodec::TImapValue* value = fetch->Item(row.item);
    ASSERT_EQ(value != nullptr, row.value != nullptr);
    if (value) {
      EXPECT_EQ(value->Text, QByteArray(row.value));
    }
  }
}

TEST(FetchResponses, SizeAndUidEachInItsRange) {
  // ParseSizeAndUid needs both UID and RFC822.SIZE. The size may be 0 or exceed 32 bits
  // (5000000000); the UID runs from 1 to 4294967295. `brokenNumbers` is true when a number is
  // present but out of range or not a number. It is false when an item is missing or the line is
  // not a readable FETCH, so bad data can be told apart from absent data.
  struct Row {
    const char* name;
    QByteArray wire;
    std::optional<TSizeAndUid> read;
    bool brokenNumbers;
  };
  const Row rows[] = {
      {"any order and company", "* 2 FETCH (RFC822.SIZE 99 FLAGS (\\Seen) UID 4294967295)",
       TSizeAndUid{4294967295u, 99}, false},
      {"size 0", "* 2 FETCH (UID 1 RFC822.SIZE 0)", TSizeAndUid{1, 0}, false},
      {"size past 32 bits", "* 2 FETCH (UID 1 RFC822.SIZE 5000000000)", TSizeAndUid{1, 5000000000LL}, false},
      {"header section that holds the item names",
       WithLiteral("* 5 FETCH (BODY[HEADER.FIELDS (SUBJECT)] ", "Subject: UID 1 RFC822.SIZE 2\r\n",
                   " UID 9 RFC822.SIZE 10)"),
       TSizeAndUid{9, 10}, false},
      // Refused, the numbers broken
      {"negative size", "* 1 FETCH (UID 1 RFC822.SIZE -5)", std::nullopt, true},
      {"size of 20 digits", "* 1 FETCH (UID 1 RFC822.SIZE 18446744073709551617)", std::nullopt, true},
      {"UID 0", "* 1 FETCH (UID 0 RFC822.SIZE 5)", std::nullopt, true},
      {"UID past 32 bits", "* 1 FETCH (UID 4294967296 RFC822.SIZE 5)", std::nullopt, true},
      {"UID that is a string", "* 1 FETCH (UID \"7\" RFC822.SIZE 5)", std::nullopt, true},
      // Refused, an item missing or no FETCH at all
      {"no size", "* 1 FETCH (UID 8)", std::nullopt, false},
      {"no UID", "* 1 FETCH (RFC822.SIZE 8)", std::nullopt, false},
      {"unbalanced", "* 1 FETCH (UID 8 RFC822.SIZE 1", std::nullopt, false},
      {"another response", "* FLAGS (\\Seen)", std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The flag starts as the opposite of the expected value, so each row passes only if the reader
    // writes it, refusals included.
    bool broken = !row.brokenNumbers;
    const auto read = ParseSizeAndUid(row.wire, &broken);
    ASSERT_EQ(read.has_value(), row.read.has_value());
    EXPECT_EQ(broken, row.brokenNumbers);
    if (!read) continue;
    EXPECT_EQ(read->Uid, row.read->Uid);
    EXPECT_EQ(read->Size, row.read->Size);
  }
}

// ---------------------------------------------------------------- SEARCH and ESEARCH

TEST(SearchResponses, NumbersOfOneLine) {
  // A SEARCH line is read as a list of numbers from 1 to 4294967295. Words that are not such a
  // number (0, -1, +7, x, 4294967296) and a parenthesized MODSEQ are skipped rather than refusing
  // the line. The name must match whole, in any case, and extra blanks are allowed. ESEARCH, a
  // longer word, a numbered line, or a tagged line gives std::nullopt.
  struct Row {
    const char* name;
    QByteArray wire;
    std::optional<std::vector<quint32>> numbers;
  };
  const Row rows[] = {
      {"numbers", "* SEARCH 2 84 882", std::vector<quint32>{2, 84, 882}},
      {"nothing found", "* SEARCH", std::vector<quint32>{}},
      {"lower case, blanks doubled", "* search  4   5 ", std::vector<quint32>{4, 5}},
      {"largest UID", "* SEARCH 4294967295", std::vector<quint32>{4294967295u}},
      {"mod-sequence passed over", "* SEARCH 2 5 (MODSEQ 917162500)", std::vector<quint32>{2, 5}},
      {"words that are no number passed over", "* SEARCH 4 x 0 -1 4294967296 +7 99",
       std::vector<quint32>{4, 99}},
      // Refused
      {"extended search", "* ESEARCH (TAG \"S1\") ALL 1", std::nullopt},
      {"longer word", "* SEARCHING 1 2", std::nullopt},
      {"numbered", "* 1 SEARCH 2", std::nullopt},
      {"tagged", "S1 SEARCH 1", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ParseSearchResponse(row.wire), row.numbers);
  }
  // One line for a big mailbox: read in one pass.
  QByteArray big = "* SEARCH";
  std::vector<quint32> expected;
  // The line holds 200000 numbers in ascending order, and the expected vector is filled in step
  // with it.
  for (quint32 n = 1; n <= 200000; ++n) {
    big += ' ' + QByteArray::number(n);
    expected.push_back(n);
  }
  EXPECT_EQ(ParseSearchResponse(big), expected);
}

// ParseEsearchResponse returns the numbers of the ALL set, expanded in the order written: "12:11"
// gives 12 then 11. Other results such as MIN, COUNT and MAX are skipped, and the TAG correlator
// is optional. `bound` caps how many numbers the set may expand to: "1:10" passes with bound 10,
// while "1:11" is refused, as is "1:4294967295" against 1000005. A star, 0, a parenthesized set, a
// result with no value, a correlator other than TAG, unbalanced parentheses, or a plain SEARCH
// line is refused.
TEST(SearchResponses, TheAllSetOfAnExtendedSearchWithinItsBound) {
  struct Row {
    const char* name;
    QByteArray wire;
    quint64 bound;
    std::optional<std::vector<quint32>> numbers;
  };
  const Row rows[] = {
      {"tag, UID and ALL", "* ESEARCH (TAG \"S4\") UID ALL 3:5,9,12:11", 100, std::vector<quint32>{3, 4, 5, 9, 12, 11}},
      {"nothing found", "* ESEARCH (TAG \"S5\") UID", 100, std::vector<quint32>{}},
      {"no tag", "* ESEARCH ALL 1", 100, std::vector<quint32>{1}},
      {"other results passed over", "* ESEARCH (TAG \"a\") MIN 2 COUNT 3 ALL 2,4,6 MAX 6", 100,
       std::vector<quint32>{2, 4, 6}},
      {"exactly the bound", "* ESEARCH ALL 1:10", 10, std::vector<quint32>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      // Refused
      {"more than the bound", "* ESEARCH ALL 1:11", 10, std::nullopt},
      {"four billion numbers", "* ESEARCH (TAG \"S6\") UID ALL 1:4294967295", 1000005, std::nullopt},
      {"star", "* ESEARCH (TAG \"S7\") UID ALL 1:*", 100, std::nullopt},
      {"zero", "* ESEARCH ALL 0:3", 100, std::nullopt},
      {"set that is a list", "* ESEARCH ALL (1 2)", 100, std::nullopt},
      {"a result without its value", "* ESEARCH (TAG \"S8\") ALL", 100, std::nullopt},
      {"a correlator that is no tag", "* ESEARCH (X \"S8\") ALL 1", 100, std::nullopt},
      {"unbalanced", "* ESEARCH (TAG \"S8\" ALL 1", 100, std::nullopt},
      {"a plain search", "* SEARCH 1 2", 100, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ParseEsearchResponse(row.wire, row.bound), row.numbers);
  }
}

// ---------------------------------------------------------------- sequence and UID sets

TEST(UidSets, RunsBecomeRanges) {
  // UidSet formats uids[first, end), with end clamped to the vector's size, and gives nothing when
  // first >= end. Consecutive values become "a:b", repeats are named once, and 0 is dropped.
  // Example, the "a slice" row: indices 1 to 4 of {1, 2, 3, 10, 11, 20} are 2, 3, 10, 11, giving
  // "2:3,10:11".
  struct Row {
    const char* name;
    std::vector<quint32> uids;
    size_t first, end;
    const char* set;
  };
  const Row rows[] = {
      {"empty", {}, 0, 0, ""},
      {"one", {5}, 0, 1, "5"},
      {"runs and singles", {3, 4, 5, 6, 7, 9, 12, 13}, 0, 8, "3:7,9,12:13"},
      {"a slice", {1, 2, 3, 10, 11, 20}, 1, 5, "2:3,10:11"},
      {"end beyond the vector", {1, 2, 3}, 2, 99, "3"},
      {"first at end", {1, 2, 3}, 3, 3, ""},
      {"first after end", {1, 2, 3}, 2, 1, ""},
      {"repeats named once", {3, 3, 4, 4, 7, 7}, 0, 6, "3:4,7"},
      {"no UID 0", {0, 0, 1, 2}, 0, 4, "1:2"},
      {"the highest UIDs", {4294967294u, 4294967295u}, 0, 2, "4294967294:4294967295"},
      // Out of order, but a run must not wrap from the highest UID to 0: "4294967295:0"
      // would name every message.
      {"no run past the highest UID", {4294967295u, 0, 5}, 0, 3, "4294967295,5"},
  };
  for (const Row& row : rows) EXPECT_EQ(UidSet(row.uids, row.first, row.end), QByteArray(row.set)) << row.name;

  // Every ascending list of UIDs reads back as itself.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<quint32> uids;
    quint32 uid = 1 + random() % 5;
    for (int i = 0; i < 50; ++i, uid += 1 + (random() % 3 == 0 ? random() % 40 : 0)) uids.push_back(uid);
    const QByteArray set = UidSet(uids, 0, uids.size());
    EXPECT_EQ(ParseSequenceSet(set, uids.size()), uids) << set.toStdString();
  }
}

// ParseSequenceSet expands a set into numbers in the order written ("7:5" gives 7, 6, 5). It
// refuses the set when the total exceeds `bound`: "1:5,6:10,11" makes 11 numbers against a bound
// of 10. Numbers run from 1 to 4294967295. An empty set, a leading, trailing or doubled comma, 0,
// *, blanks, a second colon, a sign, or an out-of-range number is refused.
TEST(UidSets, ParsedWithinABound) {
  struct Row {
    const char* text;
    quint64 bound;
    std::optional<std::vector<quint32>> numbers;
  };
  const Row rows[] = {
      {"2,5:7,9", 10, std::vector<quint32>{2, 5, 6, 7, 9}},
      {"7:5", 10, std::vector<quint32>{7, 6, 5}},
      {"4294967295", 1, std::vector<quint32>{4294967295u}},
      {"4294967294:4294967295", 2, std::vector<quint32>{4294967294u, 4294967295u}},
      // Refused
      {"", 10, std::nullopt},
      {"1,", 10, std::nullopt},
      {",1", 10, std::nullopt},
      {"1,,2", 10, std::nullopt},
      {"0", 10, std::nullopt},
      {"1:0", 10, std::nullopt},
      {"1:*", 10, std::nullopt},
      {"*", 10, std::nullopt},
      {"1 2", 10, std::nullopt},
      {"1:2:3", 10, std::nullopt},
      {"-1", 10, std::nullopt},
      {"4294967296", 10, std::nullopt},
      {"1:11", 10, std::nullopt},
      {"1:5,6:10,11", 10, std::nullopt},
      {"1:4294967295", 1000000, std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(ParseSequenceSet(row.text, row.bound), row.numbers) << row.text;
}
