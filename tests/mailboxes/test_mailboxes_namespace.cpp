// Namespaces, the namespace filter, LIST lines and quota replies, from recorded bytes.

#include "mailboxes/CheckerThread.h"
#include "mailboxes/Namespace.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

// Feeds recorded server reply bytes to the namespace, LIST, quota, FETCH and STATUS parsers, and
// compares each parsed field with a table row, one row per reply shape. The namespace rows also
// fix how the root folder setting becomes the pattern. It is put before "*" only when the reply
// gave no personal prefix, and it still applies when there was no reply at all. Each row calls
// SetRootFolder before Parse. Tables run under SCOPED_TRACE or a streamed label, so a failure
// names its row.
TEST(Namespace, ReadsTheThreeGroupsAndChoosesThePattern) {
  struct Row {
    const char* name;
    const char* response;
    const char* rootFolder;
    const char* personal;
    bool hasPersonal;
    char separator;
    const char* shared;
    // Every public prefix in the third group, in reply order; the row with two prefixes in one
    // group expects both.
    QList<QByteArray> publics;
    const char* pattern;
  };
  // A NIL delimiter and a reply that cannot be parsed both leave Separator at ' '. A {6} literal
  // is read for exactly its six bytes, "Users/". Extension data after the delimiter is skipped
  // without losing the group.
  const Row rows[] = {
      {"empty personal prefix", R"(* NAMESPACE (("" "/")) (("Other Users/" "/")) (("Shared Folders/" "/")))", "",
       "", false, '/', "Other Users/", {"Shared Folders/"}, "*"},
      {"root folder without personal prefix", R"(* NAMESPACE (("" "/")) NIL NIL)", "Work", "", false, '/', "", {},
       "Work*"},
      {"INBOX. prefix ignores the root folder", R"(* NAMESPACE (("INBOX." ".")) NIL NIL)", "Work", "INBOX.", true,
       '.', "", {}, "*"},
      {"two public prefixes in one group", R"(* NAMESPACE (("" "/")) NIL (("#shared/" "/")("#public/" "/")))", "",
       "", false, '/', "", {"#shared/", "#public/"}, "*"},
      {"extension data and NIL delimiter", R"(* NAMESPACE (("" NIL "X-EXT" ("a" "b"))) NIL NIL)", "", "", false, ' ',
       "", {}, "*"},
      {"a literal prefix", "* NAMESPACE ((\"\" \"/\")) (({6}\r\nUsers/ \"/\")) NIL", "", "", false, '/', "Users/", {},
       "*"},
      {"no reply", "", "Archive", "", false, ' ', "", {}, "Archive*"},
      {"garbage", "* NAMESPACE ((((", "", "", false, ' ', "", {}, "*"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TNamespace ns{QByteArray(row.response)};
    ns.SetRootFolder(row.rootFolder);
    ns.Parse();
    EXPECT_EQ(ns.PersonalPrefix, QByteArray(row.personal));
    EXPECT_EQ(ns.HasPersonal, row.hasPersonal);
    EXPECT_EQ(ns.Separator, row.separator);
    EXPECT_EQ(ns.SharedPrefix, QByteArray(row.shared));
    EXPECT_EQ(ns.PublicPrefixes, row.publics);
    // Only rows without a personal prefix take the root folder: "Work" becomes "Work*", while the
    // INBOX. row gives "*" with the same root.
    EXPECT_EQ(ns.LimitedNamespace, QByteArray(row.pattern));
  }
}

// Names under the shared prefix pass only with the shared flag set, and names under a public
// prefix only with the publics flag. Every other name passes, and a namespace with no reply
// rejects nothing.
TEST(Namespace, TheFilterKeepsPersonalMailboxesAndAsksForTheOthers) {
  TNamespace flat{QByteArray(R"(* NAMESPACE (("" "/")) (("Other Users/" "/")) (("Shared Folders/" "/")))")};
  flat.Parse();
  TNamespace dotted{QByteArray(R"(* NAMESPACE (("INBOX." ".")) (("user." ".")) NIL)")};
  dotted.Parse();
  // Default-constructed without a reply, so Parse finds no prefixes to filter by.
  TNamespace none;
  none.Parse();
  struct Row {
    // Held by reference; flat, dotted and none outlive the table.
    const TNamespace& ns;
    const char* name;
    bool shared, publics, accepted;
  };
  const Row rows[] = {
      {flat, "INBOX", false, false, true},
      {flat, "Archive/2024", false, false, true},
      {flat, "Other Users/bob/INBOX", false, false, false},
      {flat, "Other Users/bob/INBOX", true, false, true},
      {flat, "Shared Folders/team", false, false, false},
      {flat, "Shared Folders/team", false, true, true},
      {dotted, "INBOX", false, false, true},
      {dotted, "INBOX.Sent", false, false, true},
      {dotted, "user.bob.x", false, false, false},
      {dotted, "user.bob.x", true, false, true},
      {none, "anything", false, false, true},
  };
  for (const Row& row : rows)
    EXPECT_EQ(row.ns.AcceptMailbox(row.name, row.shared, row.publics), row.accepted) << row.name;
}

TEST(ListResponse, NamesFlagsAndDelimiters) {
  struct Row {
    const char* wire;
    bool ok;
    const char* name;
    char delimiter;
    bool noInferiors, noSelect;
  };
  // \NonExistent counts as \Noselect, a NIL delimiter gives 0, quoted names lose their escapes,
  // and a modified UTF-7 name is kept undecoded. An LSUB line read as LIST, a missing flag list
  // and a literal shorter than its count each give no value.
  const Row rows[] = {
      {R"(* LIST (\HasNoChildren) "/" INBOX)", true, "INBOX", '/', false, false},
      {R"(* LIST (\Noinferiors \Marked) "." "INBOX.Sent Items")", true, "INBOX.Sent Items", '.', true, false},
      {R"(* LIST (\Noselect) "/" "A\\B \"q\"")", true, "A\\B \"q\"", '/', false, true},
      {R"(* LIST (\NonExistent) NIL Gone)", true, "Gone", 0, false, true},
      {"* LIST () \"/\" {12}\r\nTwelve bytes", true, "Twelve bytes", '/', false, false},
      {R"(* LIST () "/" Entw&APw-rfe)", true, "Entw&APw-rfe", '/', false, false},
      {R"(* LSUB () "/" INBOX)", false, "", 0, false, false},
      {R"(* LIST "/" INBOX)", false, "", 0, false, false},
      {"* LIST () \"/\" {99}\r\nshort", false, "", 0, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.wire);
    const auto listed = ParseListResponse(QByteArray(row.wire), "LIST");
    // ASSERT returns from the whole test, so a presence mismatch stops the remaining rows rather
    // than letting them dereference an empty optional.
    ASSERT_EQ(listed.has_value(), row.ok);
    if (!listed) continue;
    EXPECT_EQ(listed->Name, QByteArray(row.name));
    EXPECT_EQ(listed->Delimiter, row.delimiter);
    EXPECT_EQ(listed->NoInferiors, row.noInferiors);
    EXPECT_EQ(listed->NoSelect, row.noSelect);
  }
}

TEST(Quota, StorageIsFoundWhereverItStands) {
  struct Row {
    QList<QByteArray> responses;
    TQuotaInfo::TKind kind;
    qint64 used, limit;
    const char* text;
  };
  // Used and Limit are in KiB, as the text shows: 512 of 2048 is 25 %, and 10 of 10240 gives 0 %.
  // A limit of 0 is a failure that still keeps the used 5, while a cut-off list keeps nothing.
  const Row rows[] = {
      {{"* QUOTAROOT INBOX \"\"", "* QUOTA \"\" (STORAGE 512 2048)"}, TQuotaInfo::Known, 512, 2048,
       "Storage quota: 512 KiB of 2 MiB (25 %)"},
      {{"* QUOTA \"User quota\" (MESSAGE 3 1000 STORAGE 10 10240)"}, TQuotaInfo::Known, 10, 10240,
       "Storage quota: 10 KiB of 10 MiB (0 %)"},
      // The server answered, and nothing limits storage.
      {{"* QUOTA \"x\" (MESSAGE 3 1000)"}, TQuotaInfo::NoStorageLimit, 0, 0, "Storage quota: no storage limit"},
      {{"* QUOTAROOT INBOX"}, TQuotaInfo::NoStorageLimit, 0, 0, "Storage quota: no storage limit"},
      {{"* QUOTAROOT INBOX \"\"", "* QUOTA \"\" ()"}, TQuotaInfo::NoStorageLimit, 0, 0,
       "Storage quota: no storage limit"},
      {{"* QUOTA \"x\" (STORAGE 5 0)"}, TQuotaInfo::Failed, 5, 0, "Couldn't retrieve storage quota"},
      {{"* QUOTA \"x\" (STORAGE 5"}, TQuotaInfo::Failed, 0, 0, "Couldn't retrieve storage quota"},
      {{}, TQuotaInfo::Failed, 0, 0, "Couldn't retrieve storage quota"},
  };
  for (const Row& row : rows) {
    const TQuotaInfo quota = ParseStorageQuota(row.responses);
    EXPECT_EQ(quota.Kind, row.kind);
    EXPECT_EQ(quota.Used, row.used);
    EXPECT_EQ(quota.Limit, row.limit);
    EXPECT_EQ(QuotaText(quota), QString::fromLatin1(row.text));
  }
  // No row above yields NotSupported, so its text is checked on a hand-built value.
  EXPECT_EQ(QuotaText(TQuotaInfo{TQuotaInfo::NotSupported, 0, 0}), QStringLiteral("Storage Quota: Not supported by server"));
}

TEST(FetchSizes, ItemsAreFoundByNameInAnyOrder) {
  struct Row {
    const char* wire;
    bool ok;
    quint32 uid;
    qint64 size;
  };
  // Items are found by name, so FLAGS between them is skipped and their order does not matter.
  // 4294967295, the largest quint32, is accepted and 4294967296 is rejected. A bracketed literal
  // whose bytes read "UID 1" is passed over, so the real UID 9 wins.
  const Row rows[] = {
      {"* 1 FETCH (UID 7 RFC822.SIZE 1234)", true, 7, 1234},
      {"* 2 FETCH (RFC822.SIZE 99 FLAGS (\\Seen) UID 4294967295)", true, 4294967295u, 99},
      {"* 3 FETCH (UID 8)", false, 0, 0},
      {"* 3 FETCH (UID x RFC822.SIZE 1)", false, 0, 0},
      {"* 4 FETCH (UID 4294967296 RFC822.SIZE 1)", false, 0, 0},
      {"* FLAGS (\\Seen)", false, 0, 0},
      {"* 5 FETCH (BODY[HEADER.FIELDS (UID)] {6}\r\nUID 1\n UID 9 RFC822.SIZE 10)", true, 9, 10},
  };
  for (const Row& row : rows) {
    // Zeroed before each call; only rows expected to succeed compare the outputs.
    quint32 uid = 0;
    qint64 size = 0;
    EXPECT_EQ(ParseSizeAndUid(QByteArray(row.wire), uid, size), row.ok) << row.wire;
    if (row.ok) {
      EXPECT_EQ(uid, row.uid);
      EXPECT_EQ(size, row.size);
    }
  }
}

TEST(StatusResponse, NumbersByName) {
  // The expected UIDVALIDITY, 3000000000, is above the signed 32-bit range, so this checks that it
  // arrives whole.
  const auto parsed = ParseStatusResponse("* STATUS \"Sent Items\" (UIDNEXT 44 MESSAGES 3 UIDVALIDITY 3000000000)");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->first, QByteArray("Sent Items"));
  EXPECT_EQ(parsed->second.Messages, 3);
  EXPECT_EQ(parsed->second.UidNext, 44);
  EXPECT_EQ(parsed->second.UidValidity, 3000000000LL);
  // The name comes as a {5} literal holding a quote and a space. UIDNEXT is absent from the list
  // and reads -1.
  const auto literal = ParseStatusResponse("* STATUS {5}\r\nA\"B C (MESSAGES 0)");
  ASSERT_TRUE(literal);
  EXPECT_EQ(literal->first, QByteArray("A\"B C"));
  EXPECT_EQ(literal->second.UidNext, -1);
  // A LIST line, and a STATUS line without its parenthesised list, give no value.
  EXPECT_FALSE(ParseStatusResponse("* LIST () \"/\" INBOX"));
  EXPECT_FALSE(ParseStatusResponse("* STATUS INBOX"));
}

TEST(StatusResponse, ASizeThatCannotBeReadIsNotGivenAndLeavesTheCountStanding) {
  struct TRow {
    const char* wire;
    qint64 size;  // -1: not given
  };
  // Only a bare non-negative number within qint64 counts. 9223372036854775807, the qint64 maximum,
  // is kept, while a larger digit string, a minus sign, quotes or NIL each give -1, and MESSAGES 2
  // still parses.
  const TRow rows[] = {
      {"* STATUS INBOX (MESSAGES 2 SIZE 350)", 350},
      {"* STATUS INBOX (SIZE 0 MESSAGES 2)", 0},
      {"* STATUS INBOX (MESSAGES 2 SIZE 9223372036854775807)", 9223372036854775807LL},
      {"* STATUS INBOX (MESSAGES 2)", -1},
      {"* STATUS INBOX (MESSAGES 2 SIZE abc)", -1},
      {"* STATUS INBOX (MESSAGES 2 SIZE -5)", -1},
      {"* STATUS INBOX (MESSAGES 2 SIZE 12345678901234567890)", -1},
      {"* STATUS INBOX (MESSAGES 2 SIZE \"350\")", -1},
      {"* STATUS INBOX (MESSAGES 2 SIZE NIL)", -1},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.wire);
    const auto parsed = ParseStatusResponse(row.wire);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->first, QByteArray("INBOX"));
    EXPECT_EQ(parsed->second.Messages, 2);
    EXPECT_EQ(parsed->second.Size, row.size);
  }
}
