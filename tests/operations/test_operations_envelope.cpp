// ENVELOPE items of FETCH responses in wire form, literals inline: golden results,
// the list columns, and envelopes that must be refused.

#include "operations/Envelope.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using ImapCodec::TImapValue;
using ImapCodec::TParseError;

namespace {

// Checks ENVELOPE parsing against FETCH responses in wire form, where literals sit inline after
// their CRLF. The Parse helper wraps a bare envelope in a fixed FETCH line and passes it through
// ParseEnvelopeResponse, which must find the ENVELOPE item, read its ten fields and decode encoded
// words and 8-bit literals. Golden tests compare the whole TEnvelope, while the FormatFrom,
// FormatTo and FormatAddressList calls cover the list columns. A parameterised suite feeds
// malformed responses and requires both a refusal and a filled-in TParseError. ValueDirectly skips
// the response layer and runs ParseEnvelope on a value from ImapCodec::ParseValue.
QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

TAddressStructure Address(const char* name, const char* mailbox, const char* host, const char* route = "") {
  return TAddressStructure{Text(name), route, mailbox, host};
}

// A FETCH response around an envelope value.
QByteArray Response(const QByteArray& envelope) { return "* 12 FETCH (UID 345 ENVELOPE " + envelope + ")\r\n"; }

std::optional<TEnvelope> Parse(const QByteArray& envelope, TParseError* error = nullptr) {
  return ParseEnvelopeResponse(Response(envelope), error);
}

}  // namespace

TEST(Envelope, FullEnvelope) {
  const auto envelope = Parse(
      "(\"Fri, 05 Jan 2024 10:20:30 +0100\" \"=?utf-8?Q?Gr=C3=BC=C3=9Fe?= aus Bonn\" "
      "((\"Joe Smith\" NIL \"joe\" \"example.com\")) ((\"Joe Smith\" NIL \"joe\" \"example.com\")) "
      "((NIL NIL \"reply\" \"example.com\")) "
      "((\"=?iso-8859-1?Q?J=F6rg?=\" NIL \"joerg\" \"example.de\") (\"Ann\" NIL \"ann\" \"example.org\") "
      "(NIL NIL \"bob\" \"example.net\")) "
      "((NIL \"@relay.example\" \"carl\" \"example.com\")) NIL "
      "\"<parent@example.com>\" \"<id@example.com>\")");
  ASSERT_TRUE(envelope);
  TEnvelope expected;
  expected.Date = "Fri, 05 Jan 2024 10:20:30 +0100";
  expected.Subject = Text("Grüße aus Bonn");
  expected.From = {Address("Joe Smith", "joe", "example.com")};
  expected.Sender = expected.From;
  expected.ReplyTo = {Address("", "reply", "example.com")};
  expected.To = {Address("Jörg", "joerg", "example.de"), Address("Ann", "ann", "example.org"),
                 Address("", "bob", "example.net")};
  expected.Cc = {Address("", "carl", "example.com", "@relay.example")};
  expected.InReplyTo = "<parent@example.com>";
  expected.MessageId = "<id@example.com>";
  EXPECT_EQ(*envelope, expected);
  // ParsedDate converts to UTC, so the +0100 offset moves 10:20:30 back one hour to 09:20:30 on
  // the same day.
  EXPECT_EQ(envelope->ParsedDate(), QDateTime(QDate(2024, 1, 5), QTime(9, 20, 30), Qt::UTC));
}

TEST(Envelope, NilFieldsStayEmpty) {
  const auto envelope = Parse("(NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL)");
  ASSERT_TRUE(envelope);
  // Every NIL field must leave its member default-constructed, so the result compares equal to a
  // fresh TEnvelope.
  EXPECT_EQ(*envelope, TEnvelope());
  // With no From addresses, formatting yields an empty string rather than a placeholder.
  EXPECT_EQ(envelope->FormatFrom(0), QString());
  EXPECT_FALSE(envelope->ParsedDate().isValid());
}

TEST(Envelope, LowerCaseNilAndItemName) {
  // The item name, the FETCH keyword and NIL must all match regardless of case.
  const auto envelope = ParseEnvelopeResponse("* 1 fetch (envelope (nil \"s\" nil nil nil nil nil nil nil nil))\r\n");
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->Subject, Text("s"));
}

TEST(Envelope, LiteralSubjectWithEncodedWord) {
  const QByteArray subject = "=?utf-8?B?R3LDvMOfZQ==?=";
  // The literal length is taken from the subject's byte count, so the announced size always
  // matches the data.
  const auto envelope = Parse("(NIL {" + QByteArray::number(subject.size()) + "}\r\n" + subject +
                              " NIL NIL NIL NIL NIL NIL NIL NIL)");
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->Subject, Text("Grüße"));
}

TEST(Envelope, EightBitMultiLineLiteralSubject) {
  // The literal holds a CRLF, parentheses, quotes and a fake literal announcement, all of which
  // must be read as plain subject bytes.
  const QByteArray subject = "Caf\xc3\xa9 (\"menu\")\r\n and {5} more";
  const auto envelope = Parse("(\"5 Jan 2024 10:00 +0000\" {" + QByteArray::number(subject.size()) + "}\r\n" + subject +
                              " NIL NIL NIL NIL NIL NIL NIL \"<x@y>\")");
  ASSERT_TRUE(envelope);
  // The CRLF inside the subject is dropped while the space after it stays, and the UTF-8 bytes
  // decode to the accented character.
  EXPECT_EQ(envelope->Subject, Text("Café (\"menu\") and {5} more"));
  EXPECT_EQ(envelope->MessageId, QByteArray("<x@y>"));
}

TEST(Envelope, LatinOneSubjectLiteral) {
  // A lone 0xF6 byte is not valid UTF-8, and the expected Köln shows such a four-byte literal
  // being read as Latin-1.
  const auto envelope = Parse("(NIL {4}\r\nK\xf6ln NIL NIL NIL NIL NIL NIL NIL NIL)");
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->Subject, Text("Köln"));
}

TEST(Envelope, EscapesAndParenthesesInQuotedSubject) {
  // Escaped quotes and a double backslash sit inside the quoted string, together with text that
  // looks like FETCH items and an open parenthesis.
  const auto envelope =
      Parse("(NIL \"say \\\"hi\\\" ((to) C:\\\\dir) UID 5 FETCH (\" NIL NIL NIL NIL NIL NIL NIL \"<m@h>\")");
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->Subject, Text("say \"hi\" ((to) C:\\dir) UID 5 FETCH ("));
  // The Message-ID after the tricky subject must still be read, which shows the scanner left the
  // string at the right closing quote.
  EXPECT_EQ(envelope->MessageId, QByteArray("<m@h>"));
}

TEST(Envelope, LiteralsInAddressFields) {
  const auto envelope =
      Parse("(NIL NIL (({6}\r\nJ\xc3\xb6rg  NIL {5}\r\njoerg {10}\r\nexample.de)) NIL NIL NIL NIL NIL NIL NIL)");
  ASSERT_TRUE(envelope);
  ASSERT_EQ(envelope->From.size(), 1u);
  EXPECT_EQ(envelope->From[0], Address("Jörg ", "joerg", "example.de"));
}

TEST(Envelope, NameSplitAcrossEncodedWords) {
  const auto envelope =
      Parse("(NIL NIL ((\"=?utf-8?B?4oI=?= =?utf-8?B?rA==?= Fund\" NIL \"fund\" \"example.com\")) "
            "NIL NIL NIL NIL NIL NIL NIL)");
  ASSERT_TRUE(envelope);
  // Both adjacent encoded words decode into the single leading character of the expected name, and
  // the space between them is dropped.
  EXPECT_EQ(envelope->From[0].PersonalName, Text("€ Fund"));
}

TEST(Envelope, GroupSyntax) {
  const auto envelope =
      Parse("(NIL NIL NIL NIL NIL ((NIL NIL \"undisclosed-recipients\" NIL) (NIL NIL NIL NIL)) "
            "((NIL NIL \"team\" NIL) (\"Ann\" NIL \"ann\" \"example.org\") (NIL NIL \"bob\" \"example.org\") "
            "(NIL NIL NIL NIL)) NIL NIL NIL)");
  ASSERT_TRUE(envelope);
  // An address with a NIL host starts a group and an all-NIL address ends it, so an empty group
  // leaves exactly these two entries.
  ASSERT_EQ(envelope->To.size(), 2u);
  EXPECT_TRUE(envelope->To[0].IsGroupStart());
  EXPECT_TRUE(envelope->To[1].IsGroupEnd());
  // With no member addresses, every mode falls back to the group's name.
  EXPECT_EQ(envelope->FormatTo(0), Text("undisclosed-recipients"));
  EXPECT_EQ(envelope->FormatTo(2), Text("undisclosed-recipients"));
  // In Cc the group markers are skipped and the first member, Ann, is shown, with " and others"
  // marking the remaining addresses.
  EXPECT_EQ(FormatAddressList(envelope->Cc, 0), Text("Ann <ann@example.org> and others"));
  EXPECT_EQ(FormatAddressList(envelope->Cc, 1), Text("Ann and others"));
}

TEST(Envelope, ListColumns) {
  TEnvelope envelope;
  envelope.From = {Address("Joe Smith", "joe", "example.com")};
  envelope.To = {Address("", "ann", "example.org"), Address("Bob", "bob", "example.org"),
                 Address("Cy", "cy", "example.org")};
  // Mode 0 gives name and address, mode 1 gives the name only and mode 2 gives the address only.
  EXPECT_EQ(envelope.FormatFrom(0), Text("Joe Smith <joe@example.com>"));
  EXPECT_EQ(envelope.FormatFrom(1), Text("Joe Smith"));
  EXPECT_EQ(envelope.FormatFrom(2), Text("joe@example.com"));
  EXPECT_EQ(envelope.FormatTo(0), Text(" <ann@example.org> and others"));
  // Because the first To address has no name, mode 1 falls back to the bare address.
  EXPECT_EQ(envelope.FormatTo(1), Text("ann@example.org and others"));
  EXPECT_EQ(envelope.FormatTo(2), Text("ann@example.org and others"));
  EXPECT_EQ(envelope.To.size(), 3u);
}

TEST(Envelope, ExtraFieldsAfterTheTenAreIgnored) {
  // Fields beyond the tenth are accepted and dropped, whereas nine fields are refused in the
  // reject rows below.
  EXPECT_TRUE(Parse("(NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL \"future\")"));
}

TEST(Envelope, AtomsWhereStringsBelongAreRead) {
  // A bare atom in a string position is accepted as that string.
  const auto envelope = Parse("(NIL Hello NIL NIL NIL NIL NIL NIL NIL NIL)");
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->Subject, Text("Hello"));
}

struct TRejectRow {
  const char* Name;
  QByteArray Response;
};

class EnvelopeRejectTest : public ::testing::TestWithParam<TRejectRow> {};

TEST_P(EnvelopeRejectTest, Refused) {
  TParseError error;
  // The offset is preset to -1, so the later check proves the parser wrote a position instead of
  // leaving the preset value in place.
  error.Offset = -1;
  EXPECT_FALSE(ParseEnvelopeResponse(GetParam().Response, &error));
  EXPECT_GE(error.Offset, 0);
  EXPECT_STRNE(error.Reason, "");
}

// Each row breaks exactly one rule, such as a wrong field count, a list where a string belongs, a
// string where an address list belongs, a cut response or a missing ENVELOPE item.
INSTANTIATE_TEST_SUITE_P(Rows, EnvelopeRejectTest, ::testing::Values(
    TRejectRow{"NotAList", Response("NIL")},
    TRejectRow{"NineFields", Response("(NIL NIL NIL NIL NIL NIL NIL NIL NIL)")},
    TRejectRow{"EmptyList", Response("()")},
    TRejectRow{"SubjectIsList", Response("(NIL (\"a\") NIL NIL NIL NIL NIL NIL NIL NIL)")},
    TRejectRow{"AddressListIsString", Response("(NIL NIL \"joe\" NIL NIL NIL NIL NIL NIL NIL)")},
    TRejectRow{"AddressOfThree", Response("(NIL NIL ((NIL NIL \"joe\")) NIL NIL NIL NIL NIL NIL NIL)")},
    TRejectRow{"AddressNotList", Response("(NIL NIL (\"joe\") NIL NIL NIL NIL NIL NIL NIL)")},
    TRejectRow{"AddressFieldIsList", Response("(NIL NIL ((NIL NIL (\"joe\") \"h\")) NIL NIL NIL NIL NIL NIL NIL)")},
    TRejectRow{"MessageIdIsList", Response("(NIL NIL NIL NIL NIL NIL NIL NIL NIL ())")},
    TRejectRow{"Unterminated", "* 1 FETCH (ENVELOPE (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL\r\n"},
    TRejectRow{"ShortLiteral", "* 1 FETCH (ENVELOPE (NIL {50}\r\nabc NIL NIL NIL NIL NIL NIL NIL NIL))\r\n"},
    TRejectRow{"NoEnvelopeItem", "* 1 FETCH (UID 5 FLAGS (\\Seen))\r\n"},
    TRejectRow{"NotAFetch", "* 1 EXISTS\r\n"},
    TRejectRow{"ItemNameWithoutValue", "* 1 FETCH (UID 5 ENVELOPE)\r\n"}),
    [](const ::testing::TestParamInfo<TRejectRow>& info) { return std::string(info.param.Name); });

TEST(Envelope, ValueDirectly) {
  qsizetype pos = 0;
  // pos gives the start offset within the bytes and is passed by reference to ParseValue.
  const auto value = ImapCodec::ParseValue("(NIL \"x\" NIL NIL NIL NIL NIL NIL NIL NIL)", pos);
  ASSERT_TRUE(value);
  const auto envelope = ParseEnvelope(*value);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->Subject, Text("x"));
  TImapValue atom;
  atom.Kind = TImapValue::TKind::Atom;
  atom.Text = "ENVELOPE";
  // A value that is an atom and not a list is refused, even when its text is ENVELOPE.
  EXPECT_FALSE(ParseEnvelope(atom));
}
