// Table tests of the IMAP codec: each row names one case, and rows marked as rejected
// must be refused, whatever else the row says.

#include "imap/ImapCodec.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

using namespace ImapCodec;

namespace {

// Builds the array from a NUL-terminated literal, so any bytes from the first NUL onward are
// dropped.
QByteArray Bytes(const char* text) { return QByteArray(text); }
// Rows that hold NUL need an explicit length.
QByteArray Bytes(const char* text, qsizetype size) { return QByteArray(text, size); }

// Uses each row's Name as the generated test name, so a failing row is reported by its label;
// gtest allows only letters, digits and underscores there, which is why every row name is one
// CamelCase word.
template <class Row>
std::string RowName(const ::testing::TestParamInfo<Row>& info) { return info.param.Name; }

}  // namespace

// ---------------------------------------------------------------- astring encoder

struct TAStringRow {
  const char* Name;
  // Raw bytes handed to EncodeAString; Kind and Text are the form and wire bytes it must produce,
  // and Text is empty for a refused input.
  QByteArray Input;
  TAString::TKind Kind;
  QByteArray Text;
};

class AStringTest : public ::testing::TestWithParam<TAStringRow> {};

// Each row fixes which kind EncodeAString picks and the exact bytes it writes, including the
// surrounding quotes and backslash escapes of a quoted string.
TEST_P(AStringTest, EncodesShortestSafeForm) {
  const TAStringRow& row = GetParam();
  const TAString encoded = EncodeAString(row.Input);
  EXPECT_EQ(encoded.Kind, row.Kind);
  EXPECT_EQ(encoded.Text, row.Text);
  // Inline() must return the text only for atoms and quoted strings; for Literal and Refused rows
  // it must be empty.
  EXPECT_EQ(encoded.Inline(), row.Kind == TAString::TKind::Atom || row.Kind == TAString::TKind::Quoted
                                  ? row.Text : QByteArray());
}

using K = TAString::TKind;
INSTANTIATE_TEST_SUITE_P(Rows, AStringTest, ::testing::Values(
    TAStringRow{"AtomInbox", Bytes("INBOX"), K::Atom, Bytes("INBOX")},
    TAStringRow{"AtomWithDotsAndSigns", Bytes("Sent.2024-01_a+b~c$d"), K::Atom, Bytes("Sent.2024-01_a+b~c$d")},
    TAStringRow{"AtomNotNilPrefix", Bytes("NILS"), K::Atom, Bytes("NILS")},
    TAStringRow{"AtomLongestInline", QByteArray(kMaxInlineAStringLength, 'a'), K::Atom,
                QByteArray(kMaxInlineAStringLength, 'a')},
    TAStringRow{"QuotedEmpty", Bytes(""), K::Quoted, Bytes("\"\"")},
    TAStringRow{"QuotedSpace", Bytes("with space"), K::Quoted, Bytes("\"with space\"")},
    TAStringRow{"QuotedOnlySpace", Bytes(" "), K::Quoted, Bytes("\" \"")},
    TAStringRow{"QuotedEscapesQuote", Bytes("say \"hi\""), K::Quoted, Bytes("\"say \\\"hi\\\"\"")},
    TAStringRow{"QuotedLoneQuote", Bytes("\""), K::Quoted, Bytes("\"\\\"\"")},
    TAStringRow{"QuotedEscapesBackslash", Bytes("back\\slash"), K::Quoted, Bytes("\"back\\\\slash\"")},
    TAStringRow{"QuotedCloseBracket", Bytes("a]b"), K::Quoted, Bytes("\"a]b\"")},
    TAStringRow{"QuotedOpenBrace", Bytes("a{5}"), K::Quoted, Bytes("\"a{5}\"")},
    TAStringRow{"QuotedParentheses", Bytes("(x)"), K::Quoted, Bytes("\"(x)\"")},
    TAStringRow{"QuotedWildcards", Bytes("a%b*"), K::Quoted, Bytes("\"a%b*\"")},
    TAStringRow{"QuotedNil", Bytes("NIL"), K::Quoted, Bytes("\"NIL\"")},
    TAStringRow{"QuotedNilLowerCase", Bytes("nil"), K::Quoted, Bytes("\"nil\"")},
    TAStringRow{"QuotedInjectionAttempt", Bytes("x\" LOGOUT"), K::Quoted, Bytes("\"x\\\" LOGOUT\"")},
    TAStringRow{"LiteralEightBit", Bytes("Entw\xc3\xbcrfe"), K::Literal, Bytes("Entw\xc3\xbcrfe")},
    TAStringRow{"LiteralCr", Bytes("a\rb"), K::Literal, Bytes("a\rb")},
    TAStringRow{"LiteralLf", Bytes("a\nb"), K::Literal, Bytes("a\nb")},
    TAStringRow{"LiteralCrLfCommand", Bytes("x\r\nA1 DELETE INBOX"), K::Literal, Bytes("x\r\nA1 DELETE INBOX")},
    TAStringRow{"LiteralTab", Bytes("a\tb"), K::Literal, Bytes("a\tb")},
    TAStringRow{"LiteralDel", Bytes("a\x7f"), K::Literal, Bytes("a\x7f")},
    TAStringRow{"LiteralTooLongForInline", QByteArray(kMaxInlineAStringLength + 1, 'a'), K::Literal,
                QByteArray(kMaxInlineAStringLength + 1, 'a')},
    TAStringRow{"RefusedNul", Bytes("a\0b", 3), K::Refused, QByteArray()},
    TAStringRow{"RefusedOnlyNul", Bytes("\0", 1), K::Refused, QByteArray()},
    TAStringRow{"RefusedNulInEightBit", Bytes("\xc3\0", 2), K::Refused, QByteArray()}),
    RowName<TAStringRow>);

struct TAtomRow {
  const char* Name;
  QByteArray Input;
  // True if AtomOrRefuse must return the input unchanged as an atom; false if it must refuse with
  // empty Text.
  bool Accepted;
};

class AtomOrRefuseTest : public ::testing::TestWithParam<TAtomRow> {};

// Unlike EncodeAString, AtomOrRefuse never falls back to quoting or a literal: input that is not
// already an atom is refused.
TEST_P(AtomOrRefuseTest, KeywordsMustBeAtoms) {
  const TAtomRow& row = GetParam();
  const TAString encoded = AtomOrRefuse(row.Input);
  if (row.Accepted) {
    EXPECT_EQ(encoded.Kind, K::Atom);
    EXPECT_EQ(encoded.Text, row.Input);
  } else {
    EXPECT_TRUE(encoded.IsRefused());
    EXPECT_TRUE(encoded.Text.isEmpty());
  }
}

// A leading $ passes but a leading backslash does not, so a system flag such as \Seen is refused
// here; empty input, blanks, ] ) ", 8-bit bytes, CR LF and NUL are refused too.
INSTANTIATE_TEST_SUITE_P(Rows, AtomOrRefuseTest, ::testing::Values(
    TAtomRow{"Junk", Bytes("$Junk"), true},
    TAtomRow{"NonJunk", Bytes("NonJunk"), true},
    TAtomRow{"Label", Bytes("$label1"), true},
    TAtomRow{"RejectEmpty", Bytes(""), false},
    TAtomRow{"RejectSpace", Bytes("a b"), false},
    TAtomRow{"RejectSystemFlag", Bytes("\\Seen"), false},
    TAtomRow{"RejectBracket", Bytes("a]"), false},
    TAtomRow{"RejectParenthesis", Bytes("a)"), false},
    TAtomRow{"RejectQuote", Bytes("a\""), false},
    TAtomRow{"RejectEightBit", Bytes("\xc3\xbc"), false},
    TAtomRow{"RejectCrLf", Bytes("a\r\nb"), false},
    TAtomRow{"RejectNul", Bytes("a\0", 2), false}),
    RowName<TAtomRow>);

// Only the byte count in braces is produced; zero still gives {0}.
TEST(LiteralPrefixTest, FormatsAnnouncement) {
  EXPECT_EQ(LiteralPrefix(0), Bytes("{0}"));
  EXPECT_EQ(LiteralPrefix(1234), Bytes("{1234}"));
}

// ---------------------------------------------------------------- modified UTF-7

struct TUtf7Row {
  const char* Name;
  QString Text;
  QByteArray Wire;
};

// Each row pairs a mailbox name as Unicode text with its modified UTF-7 wire form; encoding,
// strict decoding and the display helper are all checked against the same pair.
class MailboxNameRoundTripTest : public ::testing::TestWithParam<TUtf7Row> {};

TEST_P(MailboxNameRoundTripTest, EncodesAndDecodes) {
  const TUtf7Row& row = GetParam();
  EXPECT_EQ(EncodeMailboxName(row.Text), row.Wire);
  const auto decoded = DecodeMailboxName(row.Wire);
  // The decoder signals malformed wire text with an empty optional, so the has_value check must
  // come before dereferencing.
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, row.Text);
  // For every valid wire form the display helper must agree with the decoder.
  EXPECT_EQ(MailboxNameForDisplay(row.Wire), row.Text);
}

// Printable ASCII other than & is written as is, & becomes &-, and anything else goes into a run
// between & and - holding base64 of UTF-16 units, with ',' where standard base64 has '/'. Ä is
// U+00C4: bits 0000 0000 1100 0100 plus two zero bits give sextets 0, 12, 16, so &AMQ-; ÄÖ share
// one run of 32 bits in six sextets, &AMQA1g-; U+FFFD gives sextets 63, 63, 52, so &,,0-.
INSTANTIATE_TEST_SUITE_P(Rows, MailboxNameRoundTripTest, ::testing::Values(
    TUtf7Row{"Empty", QString(), Bytes("")},
    TUtf7Row{"Ascii", QStringLiteral("INBOX/Sent Items"), Bytes("INBOX/Sent Items")},
    TUtf7Row{"Umlaut", QStringLiteral("Entwürfe"), Bytes("Entw&APw-rfe")},
    TUtf7Row{"Ampersand", QStringLiteral("&"), Bytes("&-")},
    TUtf7Row{"AmpersandInText", QStringLiteral("Tom & Jerry"), Bytes("Tom &- Jerry")},
    TUtf7Row{"AmpersandBetweenShifts", QStringLiteral("Ä&Ö"), Bytes("&AMQ-&-&ANY-")},
    TUtf7Row{"TwoUnitsOneRun", QStringLiteral("ÄÖ"), Bytes("&AMQA1g-")},
    TUtf7Row{"ChineseAndJapanese", QStringLiteral("~peter/mail/台北/日本語"),
             Bytes("~peter/mail/&U,BTFw-/&ZeVnLIqe-")},
    TUtf7Row{"JapaneseInbox", QStringLiteral("受信トレイ"), Bytes("&U9dP4TDIMOwwpA-")},
    TUtf7Row{"EmojiSurrogatePair", QStringLiteral("😀"), Bytes("&2D3eAA-")},
    TUtf7Row{"EmojiAmongText", QStringLiteral("Postausgang 📬 Ärger"), Bytes("Postausgang &2D3c7A- &AMQ-rger")},
    TUtf7Row{"ControlCharacter", QStringLiteral("a\tb"), Bytes("a&AAk-b")},
    TUtf7Row{"ReplacementCharacter", QString(QChar(0xFFFD)), Bytes("&,,0-")}),
    RowName<TUtf7Row>);

struct TUtf7RejectRow {
  const char* Name;
  QByteArray Wire;
};

class MailboxNameRejectTest : public ::testing::TestWithParam<TUtf7RejectRow> {};

// Every row is wire text the decoder must refuse: unterminated runs, too few or spare bits,
// nonzero padding, runs for characters that have a direct form, adjacent runs that should be one,
// unpaired surrogates, NUL, raw bytes outside printable ASCII, and base64 signs this alphabet does
// not use.
TEST_P(MailboxNameRejectTest, RejectsMalformedWireForm) {
  const TUtf7RejectRow& row = GetParam();
  EXPECT_FALSE(DecodeMailboxName(row.Wire).has_value());
  // The display form falls back to the raw bytes rather than losing the name.
  EXPECT_EQ(MailboxNameForDisplay(row.Wire), QString::fromUtf8(row.Wire));
}

// One UTF-16 unit needs three sextets, 18 bits with 2 spare: &A- and &AM- carry only 6 and 12
// bits; in &AMR- the sextet R is 17, binary 010001, so its spare bits are not zero; &AMQA- carries
// 24 bits, a whole sextet too many; &AGE- encodes U+0061, a letter that must be direct; &ACY-
// encodes U+0026, which must be written &-.
INSTANTIATE_TEST_SUITE_P(Rows, MailboxNameRejectTest, ::testing::Values(
    TUtf7RejectRow{"UnterminatedShift", Bytes("&")},
    TUtf7RejectRow{"UnterminatedRun", Bytes("a&AMQ")},
    TUtf7RejectRow{"UnterminatedAfterAmpersand", Bytes("&-&")},
    TUtf7RejectRow{"NullShiftBetweenRuns", Bytes("&AMQ-&ANY-")},
    TUtf7RejectRow{"OneSextetOnly", Bytes("&A-")},
    TUtf7RejectRow{"TwoSextetsOnly", Bytes("&AM-")},
    TUtf7RejectRow{"NonZeroPaddingBits", Bytes("&AMR-")},
    TUtf7RejectRow{"WholeSpareSextet", Bytes("&AMQA-")},
    TUtf7RejectRow{"SpareBitsAfterTwoUnits", Bytes("&AMQA1gA-")},
    TUtf7RejectRow{"NonMinimalAscii", Bytes("&AGE-")},
    TUtf7RejectRow{"NonMinimalAmpersand", Bytes("&ACY-")},
    TUtf7RejectRow{"LoneHighSurrogate", Bytes("&2D0-")},
    TUtf7RejectRow{"LoneLowSurrogate", Bytes("&3gA-")},
    TUtf7RejectRow{"HighSurrogateThenLetter", Bytes("&2D0A5A-")},
    TUtf7RejectRow{"Nul", Bytes("&AAA-")},
    TUtf7RejectRow{"RawEightBit", Bytes("Entw\xc3\xbcrfe")},
    TUtf7RejectRow{"RawControl", Bytes("a\tb")},
    TUtf7RejectRow{"RawDel", Bytes("a\x7f")},
    TUtf7RejectRow{"StandardBase64Slash", Bytes("&U/BTFw-")},
    TUtf7RejectRow{"InvalidBase64", Bytes("&AM*-")},
    TUtf7RejectRow{"PaddingSign", Bytes("&AMQ=-")}),
    RowName<TUtf7RejectRow>);

// Unpaired surrogates and NUL cannot appear in a decoded name, so the encoder must still produce
// decodable wire text by turning each of them into U+FFFD while a and b pass through.
TEST(MailboxNameTest, EncoderReplacesWhatNoNameCanHold) {
  QString name = QStringLiteral("a");
  name.append(QChar(0xD800));  // unpaired high surrogate
  name.append(QLatin1Char('b'));
  name.append(QChar(0xDC00));  // unpaired low surrogate
  name.append(QChar(0));
  const QByteArray wire = EncodeMailboxName(name);
  const auto decoded = DecodeMailboxName(wire);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, QStringLiteral("a\uFFFDb\uFFFD\uFFFD"));
}

TEST(MailboxNameTest, RandomNamesRoundTrip) {
  // The fixed seed builds the same 5000 names on every run, so a failure can be reproduced.
  std::mt19937 random(4711);
  std::uniform_int_distribution<int> length(0, 12);
  std::uniform_int_distribution<int> pick(0, 5);
  for (int i = 0; i < 5000; ++i) {
    QString name;
    const int n = length(random);
    for (int j = 0; j < n; ++j) {
      // The six choices are &, printable ASCII 0x20 to 0x7E, 0x80 to 0x7FF, 0x3000 to 0x7FFF,
      // controls 0x01 to 0x1F, and code points from 0x10000 up to 0x10FFFE, which become surrogate
      // pairs; none of them is a lone surrogate or NUL, so each name must come back exactly, with
      // no replacement characters.
      switch (pick(random)) {
        case 0: name.append(QLatin1Char('&')); break;
        case 1: name.append(QChar(0x20 + static_cast<int>(random() % 95))); break;
        case 2: name.append(QChar(0x80 + static_cast<int>(random() % 0x780))); break;
        case 3: name.append(QChar(0x3000 + static_cast<int>(random() % 0x5000))); break;
        case 4: name.append(QChar(0x1 + static_cast<int>(random() % 0x1F))); break;
        default: {
          const char32_t code = 0x10000 + static_cast<char32_t>(random() % 0xFFFFF);
          name.append(QString::fromUcs4(&code, 1));
        }
      }
    }
    const QByteArray wire = EncodeMailboxName(name);
    const auto decoded = DecodeMailboxName(wire);
    // The wire bytes are streamed into the message so a failure shows which encoding did not
    // decode.
    ASSERT_TRUE(decoded.has_value()) << wire.constData();
    ASSERT_EQ(*decoded, name) << wire.constData();
  }
}

// Random strings from an alphabet of shift signs, base64 letters, the unused / and =, 8-bit bytes,
// a tab and a blank are mostly invalid; the test checks that decoding returns and that every
// accepted input is canonical.
TEST(MailboxNameTest, HostileBytesNeverCrash) {
  std::mt19937 random(815);
  const QByteArray alphabet = Bytes("&-AZaz09+,/=\x80\xff\t ");
  for (int i = 0; i < 20000; ++i) {
    QByteArray wire;
    const int n = static_cast<int>(random() % 24);
    // Each string has 0 to 23 bytes, each drawn uniformly from the alphabet.
    for (int j = 0; j < n; ++j) wire.append(alphabet[static_cast<qsizetype>(random() % alphabet.size())]);
    const auto decoded = DecodeMailboxName(wire);
    // Whatever decodes must encode back to the same bytes: the wire form is minimal.
    if (decoded) {
      ASSERT_EQ(EncodeMailboxName(*decoded), wire) << wire.constData();
    }
  }
}

// ---------------------------------------------------------------- reply tokenizer

namespace {

// Renders tokens as "A:text", "Q:text", "L:text", "NIL", "(", ")", "END" or "ERR@offset".
QStringList Tokens(const QByteArray& data) {
  QStringList out;
  // The loop never changes pos itself; each NextToken call must move it past the token it returns.
  qsizetype pos = 0;
  // The guard stops after 1000 tokens, so a tokenizer that stops advancing yields LOOP and a
  // failed comparison instead of a hung test.
  for (int guard = 0; guard < 1000; ++guard) {
    const TToken token = NextToken(data, pos);
    switch (token.Kind) {
      case TToken::TKind::Atom: out << QStringLiteral("A:") + QString::fromUtf8(token.Text); break;
      case TToken::TKind::Quoted: out << QStringLiteral("Q:") + QString::fromUtf8(token.Text); break;
      case TToken::TKind::Literal: out << QStringLiteral("L:") + QString::fromUtf8(token.Text); break;
      case TToken::TKind::Nil: out << QStringLiteral("NIL"); break;
      case TToken::TKind::ListBegin: out << QStringLiteral("("); break;
      case TToken::TKind::ListEnd: out << QStringLiteral(")"); break;
      case TToken::TKind::End: out << QStringLiteral("END"); return out;
      case TToken::TKind::Error:
        // An error must carry a reason and leave pos at the reported offset.
        EXPECT_NE(token.Error, nullptr);
        EXPECT_EQ(pos, token.Offset);
        out << QStringLiteral("ERR@%1").arg(token.Offset);
        return out;
    }
  }
  out << QStringLiteral("LOOP");
  return out;
}

// Row expectations are tokens joined by " | ", so splitting on that separator gives a list
// comparable with Tokens().
QStringList List(const char* joined) { return QString::fromUtf8(joined).split(QStringLiteral(" | ")); }

}  // namespace

struct TTokenRow {
  const char* Name;
  QByteArray Data;
  const char* Expected;  // tokens joined with " | "
};

class TokenizerTest : public ::testing::TestWithParam<TTokenRow> {};

// Error offsets mark where the bad construct begins: in "a {10}\r\nabc" the announcement starts at
// byte 2; in BODY[HEADER the unclosed [ is byte 4; in BODY[HEADER\r\n] the CR is byte 11; in "a\b"
// the backslash of the bad escape is byte 2.
TEST_P(TokenizerTest, SplitsResponse) {
  const TTokenRow& row = GetParam();
  EXPECT_EQ(Tokens(row.Data), List(row.Expected));
}

// NIL in any case is a Nil token, but a quoted "NIL" is a string and NILS an atom; a bracketed
// section with its blanks, parentheses, quoted ] and a following <partial> stays one atom, as does
// a bracketed response code; literals may be announced as {n}, {n+} or ~{n}, followed by CRLF or a
// lone LF, and their bytes are taken verbatim; a line break is allowed only at the very end.
INSTANTIATE_TEST_SUITE_P(Rows, TokenizerTest, ::testing::Values(
    TTokenRow{"SimpleFetch", Bytes("* 1 FETCH (UID 5)"), "A:* | A:1 | A:FETCH | ( | A:UID | A:5 | ) | END"},
    TTokenRow{"Empty", Bytes(""), "END"},
    TTokenRow{"OnlyBlanks", Bytes("   "), "END"},
    TTokenRow{"TrailingCrLf", Bytes("a b\r\n"), "A:a | A:b | END"},
    TTokenRow{"TrailingLf", Bytes("a\n"), "A:a | END"},
    TTokenRow{"QuotedEscapes", Bytes("\"a \\\"b\\\" \\\\c\""), "Q:a \"b\" \\c"
                                                                " | END"},
    TTokenRow{"QuotedEmpty", Bytes("\"\""), "Q: | END"},
    TTokenRow{"QuotedHoldsSpecials", Bytes("\"(x) {5} NIL ]\""), "Q:(x) {5} NIL ] | END"},
    TTokenRow{"QuotedEightBit", Bytes("\"Gr\xc3\xbc\xc3\x9f\""), "Q:Grüß | END"},
    TTokenRow{"QuotedNilIsString", Bytes("\"NIL\""), "Q:NIL | END"},
    TTokenRow{"LiteralInline", Bytes("* 1 FETCH (BODY[] {5}\r\nhello)"),
              "A:* | A:1 | A:FETCH | ( | A:BODY[] | L:hello | ) | END"},
    TTokenRow{"LiteralAfterLoneLf", Bytes("{3}\nabc"), "L:abc | END"},
    TTokenRow{"LiteralEmpty", Bytes("{0}\r\n"), "L: | END"},
    TTokenRow{"LiteralBinary", Bytes("~{3}\r\nabc"), "L:abc | END"},
    TTokenRow{"LiteralHoldsSyntax", Bytes("({7}\r\n(a\r\n)\"x)"), "( | L:(a\r\n)\"x | ) | END"},
    TTokenRow{"LiteralNonSyncForm", Bytes("{2+}\r\nab"), "L:ab | END"},
    TTokenRow{"NilAnyCase", Bytes("NIL nil Nil NILS"), "NIL | NIL | NIL | A:NILS | END"},
    TTokenRow{"NestedLists", Bytes("((a b) (c (d)))"), "( | ( | A:a | A:b | ) | ( | A:c | ( | A:d | ) | ) | ) | END"},
    TTokenRow{"EmptyList", Bytes("()"), "( | ) | END"},
    TTokenRow{"SectionWithFieldList", Bytes("BODY[HEADER.FIELDS (SUBJECT FROM)] {2}\r\nhi"),
              "A:BODY[HEADER.FIELDS (SUBJECT FROM)] | L:hi | END"},
    TTokenRow{"SectionMime", Bytes("(BODY[1.MIME] NIL)"), "( | A:BODY[1.MIME] | NIL | ) | END"},
    TTokenRow{"SectionPartial", Bytes("BODY[]<0> \"x\""), "A:BODY[]<0> | Q:x | END"},
    TTokenRow{"SectionPeekPartial", Bytes("BODY.PEEK[TEXT]<0.100>"), "A:BODY.PEEK[TEXT]<0.100> | END"},
    TTokenRow{"SectionQuotedField", Bytes("BODY[HEADER.FIELDS (\"X]Y\")] x"), "A:BODY[HEADER.FIELDS (\"X]Y\")] | A:x | END"},
    TTokenRow{"Flags", Bytes("(\\Seen \\* $Junk \\Answered)"), "( | A:\\Seen | A:\\* | A:$Junk | A:\\Answered | ) | END"},
    TTokenRow{"ResponseCode", Bytes("* OK [PERMANENTFLAGS (\\Seen \\*)] Limited"),
              "A:* | A:OK | A:[PERMANENTFLAGS (\\Seen \\*)] | A:Limited | END"},
    TTokenRow{"ListWildcards", Bytes("* LIST () \"/\" a%b*"), "A:* | A:LIST | ( | ) | Q:/ | A:a%b* | END"},
    TTokenRow{"EightBitAtom", Bytes("Entw\xc3\xbcrfe"), "A:Entwürfe | END"},
    TTokenRow{"TildeAtom", Bytes("~x"), "A:~x | END"},
    TTokenRow{"RejectLiteralLongerThanData", Bytes("a {10}\r\nabc"), "A:a | ERR@2"},
    TTokenRow{"RejectHugeLiteral", Bytes("{9223372036854775807}\r\nabc"), "ERR@0"},
    TTokenRow{"RejectLiteralWithoutLineBreak", Bytes("{3}abc"), "ERR@0"},
    TTokenRow{"RejectLiteralAtEnd", Bytes("{3}"), "ERR@0"},
    TTokenRow{"RejectLiteralLetters", Bytes("{abc}\r\n"), "ERR@0"},
    TTokenRow{"RejectLiteralEmptySize", Bytes("{}\r\n"), "ERR@0"},
    TTokenRow{"RejectLiteralNegative", Bytes("{-1}\r\n"), "ERR@0"},
    TTokenRow{"RejectLiteralOverflow", Bytes("{99999999999999999999}\r\n"), "ERR@0"},
    TTokenRow{"RejectUnterminatedQuoted", Bytes("x \"abc"), "A:x | ERR@2"},
    TTokenRow{"RejectBackslashAtEnd", Bytes("\"abc\\"), "ERR@4"},
    TTokenRow{"RejectBadEscape", Bytes("\"a\\b\""), "ERR@2"},
    TTokenRow{"RejectCrInQuoted", Bytes("\"a\rb\""), "ERR@2"},
    TTokenRow{"RejectNulInQuoted", Bytes("\"a\0b\"", 5), "ERR@2"},
    TTokenRow{"RejectUnterminatedSection", Bytes("BODY[HEADER"), "ERR@4"},
    TTokenRow{"RejectLineBreakInSection", Bytes("BODY[HEADER\r\n]"), "ERR@11"},
    TTokenRow{"RejectUnterminatedQuoteInSection", Bytes("BODY[\"a]"), "ERR@4"},
    TTokenRow{"RejectLineBreakMidResponse", Bytes("a\r\nb"), "A:a | ERR@1"},
    TTokenRow{"RejectNul", Bytes("a \0", 3), "A:a | ERR@2"},
    TTokenRow{"RejectControl", Bytes("a \x01"), "A:a | ERR@2"}),
    RowName<TTokenRow>);

// A start offset past the end, 7 in a 3-byte array, or a negative one must give an Error token,
// not End.
TEST(TokenizerTest, OffsetOutsideDataIsAnError) {
  const QByteArray data = Bytes("abc");
  qsizetype pos = 7;
  EXPECT_EQ(NextToken(data, pos).Kind, TToken::TKind::Error);
  pos = -1;
  EXPECT_EQ(NextToken(data, pos).Kind, TToken::TKind::Error);
}

// Despite the suite name, this drives ParseValues over random data rich in braces, quotes,
// brackets, digits, line breaks, 8-bit and NUL bytes, and checks only that pos and any error
// offset stay within the data.
TEST(TokenizerTest, HostileBytesNeverCrash) {
  std::mt19937 random(99);
  static const char kChars[] = "(){}[]\"\\~+0123456789 \r\nNILa<>.\x80\x00";
  // sizeof kChars - 1 drops only the terminator the literal adds, so the explicit \x00 stays in
  // the alphabet as a NUL byte.
  const QByteArray alphabet(kChars, sizeof kChars - 1);
  for (int i = 0; i < 20000; ++i) {
    QByteArray data;
    const int n = static_cast<int>(random() % 40);
    for (int j = 0; j < n; ++j) data.append(alphabet[static_cast<qsizetype>(random() % alphabet.size())]);
    qsizetype pos = 0;
    TParseError error;
    const auto values = ParseValues(data, pos, &error);
    ASSERT_LE(pos, data.size());
    if (!values) {
      ASSERT_LE(error.Offset, data.size());
    }
  }
}

// ---------------------------------------------------------------- value parser

namespace {

// Renders a value as atoms bare, strings in quotes ('L' before a literal), NIL, and
// lists in parentheses.
QString Render(const TImapValue& value) {
  switch (value.Kind) {
    case TImapValue::TKind::Atom: return QString::fromUtf8(value.Text);
    case TImapValue::TKind::String:
      // A literal gets L before its quotes so rows can tell it from a quoted string; quotes inside
      // Text are not escaped, so this form serves only for comparison.
      return (value.FromLiteral ? QStringLiteral("L\"") : QStringLiteral("\"")) + QString::fromUtf8(value.Text) +
             QStringLiteral("\"");
    case TImapValue::TKind::Nil: return QStringLiteral("NIL");
    case TImapValue::TKind::List: {
      QStringList items;
      // Lists render recursively, with items separated by one blank.
      for (const TImapValue& item : value.Items) items << Render(item);
      return QStringLiteral("(") + items.join(QLatin1Char(' ')) + QStringLiteral(")");
    }
  }
  // Reached only if Kind holds none of the four kinds handled above.
  return QString();
}

}  // namespace

struct TValueRow {
  const char* Name;
  QByteArray Data;
  const char* Expected;  // rendered values joined with " | ", or "ERR@offset"
};

class ValueParserTest : public ::testing::TestWithParam<TValueRow> {};

// ParseValues reads values until the end of the data; on failure it returns an empty optional and
// fills error, whose Reason is printed if the offset differs.
TEST_P(ValueParserTest, BuildsTree) {
  const TValueRow& row = GetParam();
  qsizetype pos = 0;
  TParseError error;
  const auto values = ParseValues(row.Data, pos, &error);
  if (!values) {
    EXPECT_EQ(QStringLiteral("ERR@%1").arg(error.Offset), QString::fromUtf8(row.Expected)) << error.Reason;
    return;
  }
  QStringList rendered;
  for (const TImapValue& value : *values) rendered << Render(value);
  EXPECT_EQ(rendered.join(QStringLiteral(" | ")), QString::fromUtf8(row.Expected));
  // A successful parse must consume the whole input, leaving pos at its size.
  EXPECT_EQ(pos, row.Data.size());
}

// In "(a (b)" the list is still open when data ends, so the error is at 6, the size; in "a )" the
// stray ) is byte 2; in "(a {9}\r\nshort)" the announcement at byte 3 promises 9 bytes but only 6
// remain; in the last row the bad escape's backslash is byte 3. Empty data is a success with no
// values.
INSTANTIATE_TEST_SUITE_P(Rows, ValueParserTest, ::testing::Values(
    TValueRow{"FetchLine", Bytes("* 12 FETCH (FLAGS (\\Seen) UID 7 RFC822.SIZE 1024)"),
              "* | 12 | FETCH | (FLAGS (\\Seen) UID 7 RFC822.SIZE 1024)"},
    TValueRow{"MixedList", Bytes("(a \"b\" NIL (c {1}\r\nd))"), "(a \"b\" NIL (c L\"d\"))"},
    TValueRow{"Envelope", Bytes("(\"Mon, 1 Jan 2024 10:00:00 +0000\" \"Hi (there)\" ((\"Ann\" NIL \"ann\" \"x.org\")) NIL NIL "
                                "NIL NIL NIL NIL \"<id@x>\")"),
              "(\"Mon, 1 Jan 2024 10:00:00 +0000\" \"Hi (there)\" ((\"Ann\" NIL \"ann\" \"x.org\")) NIL NIL NIL NIL NIL NIL "
              "\"<id@x>\")"},
    TValueRow{"SectionItems", Bytes("(BODY[HEADER.FIELDS (SUBJECT)] {4}\r\nS: x BODY[]<0> NIL)"),
              "(BODY[HEADER.FIELDS (SUBJECT)] L\"S: x\" BODY[]<0> NIL)"},
    TValueRow{"EmptyResponse", Bytes(""), ""},
    TValueRow{"RejectUnterminatedList", Bytes("(a (b)"), "ERR@6"},
    TValueRow{"RejectStrayClose", Bytes("a )"), "ERR@2"},
    TValueRow{"RejectLiteralTooLong", Bytes("(a {9}\r\nshort)"), "ERR@3"},
    TValueRow{"RejectBadQuoted", Bytes("(\"a\\x\")"), "ERR@3"}),
    RowName<TValueRow>);

// kMaxNestingDepth nested empty lists must be accepted, and walking down through each first item
// must reach exactly that many levels.
TEST(ValueParserTest, NestingUpToTheLimitIsAccepted) {
  const QByteArray data = QByteArray(kMaxNestingDepth, '(') + QByteArray(kMaxNestingDepth, ')');
  qsizetype pos = 0;
  const auto value = ParseValue(data, pos);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(pos, data.size());
  const TImapValue* inner = &*value;
  // Starts at 1 for the outermost list; the innermost list has no items, which ends the walk.
  int depth = 1;
  while (!inner->Items.empty()) {
    inner = &inner->Items.front();
    ++depth;
  }
  EXPECT_EQ(depth, kMaxNestingDepth);
}

// One level more must fail, with both the error offset and pos at index kMaxNestingDepth, the
// first ( past the limit; with a limit of 3, "(((())))" would fail at byte 3.
TEST(ValueParserTest, NestingBeyondTheLimitIsRejected) {
  const QByteArray data = QByteArray(kMaxNestingDepth + 1, '(') + QByteArray(kMaxNestingDepth + 1, ')');
  qsizetype pos = 0;
  TParseError error;
  EXPECT_FALSE(ParseValue(data, pos, &error).has_value());
  EXPECT_EQ(error.Offset, kMaxNestingDepth);
  EXPECT_EQ(pos, kMaxNestingDepth);
}

// A million unmatched ( must fail at the same offset kMaxNestingDepth, so the parser stops at the
// limit rather than reporting the missing ) at the end of the data.
TEST(ValueParserTest, HostileNestingIsCheap) {
  const QByteArray data(1000000, '(');
  qsizetype pos = 0;
  TParseError error;
  EXPECT_FALSE(ParseValue(data, pos, &error).has_value());
  EXPECT_EQ(error.Offset, kMaxNestingDepth);
}

// ParseValue reads one value and leaves pos after it, so repeated calls walk through a response.
TEST(ValueParserTest, ReadsOneValueAtATime) {
  const QByteArray data = Bytes("(a) b");
  qsizetype pos = 0;
  auto first = ParseValue(data, pos);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->IsList());
  auto second = ParseValue(data, pos);
  ASSERT_TRUE(second.has_value());
  // The atom b matches IsAtom("B"), so this comparison ignores case.
  EXPECT_TRUE(second->IsAtom("B"));
  TParseError error;
  EXPECT_FALSE(ParseValue(data, pos, &error).has_value());
  // With nothing left, a further call fails at offset 5, the data size.
  EXPECT_EQ(error.Offset, data.size());
}

// NIL, a quoted string and an atom all read through AsText, NIL as an empty array; Offset is the
// value's first byte, and in (NIL "s" atom) the atom begins at byte 9.
TEST(ValueParserTest, AccessorsReadNStrings) {
  const QByteArray data = Bytes("(NIL \"s\" atom)");
  qsizetype pos = 0;
  const auto value = ParseValue(data, pos);
  ASSERT_TRUE(value.has_value());
  ASSERT_EQ(value->Items.size(), 3u);
  EXPECT_TRUE(value->Items[0].IsNil());
  EXPECT_EQ(value->Items[0].AsText(), QByteArray());
  EXPECT_TRUE(value->Items[1].IsString());
  EXPECT_EQ(value->Items[1].AsText(), Bytes("s"));
  EXPECT_EQ(value->Items[2].AsText(), Bytes("atom"));
  EXPECT_EQ(value->Items[2].Offset, 9);
}

// ---------------------------------------------------------------- literal announcements

struct TAnnouncementRow {
  const char* Name;
  QByteArray Line;
  std::optional<qint64> Size;
};

class LiteralAnnouncementTest : public ::testing::TestWithParam<TAnnouncementRow> {};

// ParseLiteralAnnouncement returns n from a {n}, {n+} or ~{n} group that ends the line, or
// nothing.
TEST_P(LiteralAnnouncementTest, ReadsSize) {
  const TAnnouncementRow& row = GetParam();
  EXPECT_EQ(ParseLiteralAnnouncement(row.Line), row.Size);
}

// The group must be the last thing on the line; n must be plain decimal digits, leading zeros
// allowed, with no blank, sign or hex prefix; 9223372036854775807 is the largest accepted value
// and one more is refused.
INSTANTIATE_TEST_SUITE_P(Rows, LiteralAnnouncementTest, ::testing::Values(
    TAnnouncementRow{"Zero", Bytes("* 1 FETCH (BODY[] {0}"), 0},
    TAnnouncementRow{"Five", Bytes("{5}"), 5},
    TAnnouncementRow{"NonSync", Bytes("a {5+}"), 5},
    TAnnouncementRow{"Binary", Bytes("* 1 FETCH (BINARY[1] ~{3}"), 3},
    TAnnouncementRow{"LeadingZeros", Bytes("{0005}"), 5},
    TAnnouncementRow{"Largest", Bytes("{9223372036854775807}"), Q_INT64_C(9223372036854775807)},
    TAnnouncementRow{"RejectJustAboveInt64", Bytes("{9223372036854775808}"), std::nullopt},
    TAnnouncementRow{"RejectTwentyDigits", Bytes("{99999999999999999999}"), std::nullopt},
    TAnnouncementRow{"RejectLetters", Bytes("{abc}"), std::nullopt},
    TAnnouncementRow{"RejectEmptyBraces", Bytes("{}"), std::nullopt},
    TAnnouncementRow{"RejectNegative", Bytes("{-1}"), std::nullopt},
    TAnnouncementRow{"RejectLeadingBlank", Bytes("{ 5}"), std::nullopt},
    TAnnouncementRow{"RejectTrailingBlank", Bytes("{5 }"), std::nullopt},
    TAnnouncementRow{"RejectPlusOnly", Bytes("{+}"), std::nullopt},
    TAnnouncementRow{"RejectNoOpenBrace", Bytes("a 5}"), std::nullopt},
    TAnnouncementRow{"RejectNoCloseBrace", Bytes("a {5"), std::nullopt},
    TAnnouncementRow{"RejectTextAfter", Bytes("a {5} x"), std::nullopt},
    TAnnouncementRow{"RejectEmptyLine", Bytes(""), std::nullopt},
    TAnnouncementRow{"RejectBraceOnly", Bytes("}"), std::nullopt},
    TAnnouncementRow{"RejectHexadecimal", Bytes("{0x10}"), std::nullopt}),
    RowName<TAnnouncementRow>);

// Sizes from 0 to the cap pass, negatives fail; the cap defaults to kMaxLiteralSize, a second
// argument replaces it, and the cap itself is allowed, as 10 of 10 shows.
TEST(LiteralAnnouncementTest, CapIsChecked) {
  EXPECT_TRUE(LiteralSizeAllowed(0));
  EXPECT_TRUE(LiteralSizeAllowed(kMaxLiteralSize));
  EXPECT_FALSE(LiteralSizeAllowed(kMaxLiteralSize + 1));
  EXPECT_FALSE(LiteralSizeAllowed(-1));
  EXPECT_TRUE(LiteralSizeAllowed(10, 10));
  EXPECT_FALSE(LiteralSizeAllowed(11, 10));
}

// ---------------------------------------------------------------- numbers

struct TNumberRow {
  const char* Name;
  QByteArray Text;
  std::optional<qint64> Uid;       // ParseUid
  std::optional<qint64> Number32;  // ParseNumber32
  std::optional<qint64> Number64;  // ParseNumber64
};

class NumberTest : public ::testing::TestWithParam<TNumberRow> {};

TEST_P(NumberTest, AcceptsOnlyDigitsThatFit) {
  const TNumberRow& row = GetParam();
  // The 32-bit parsers return optional<quint32>; widening lets all three results be compared with
  // one row's qint64 columns.
  const auto widen = [](std::optional<quint32> v) -> std::optional<qint64> {
    return v ? std::optional<qint64>(*v) : std::nullopt;
  };
  EXPECT_EQ(widen(ParseUid(row.Text)), row.Uid);
  EXPECT_EQ(widen(ParseNumber32(row.Text)), row.Number32);
  EXPECT_EQ(ParseNumber64(row.Text), row.Number64);
}

// Shorthand for the columns where a parser must refuse.
constexpr std::nullopt_t no = std::nullopt;
// All three accept only ASCII digits, with no sign or blank; ParseUid also refuses 0; the 32-bit
// parsers refuse the eleven-digit 00000000001 although its value is 1, while ParseNumber64 accepts
// it and stops at the int64 maximum.
INSTANTIATE_TEST_SUITE_P(Rows, NumberTest, ::testing::Values(
    TNumberRow{"One", Bytes("1"), 1, 1, 1},
    TNumberRow{"UidMax", Bytes("4294967295"), 4294967295LL, 4294967295LL, 4294967295LL},
    TNumberRow{"TenDigitsLeadingZeros", Bytes("0000000001"), 1, 1, 1},
    TNumberRow{"ZeroIsNoUid", Bytes("0"), no, 0, 0},
    TNumberRow{"AboveUint32", Bytes("4294967296"), no, no, 4294967296LL},
    TNumberRow{"ElevenDigits", Bytes("00000000001"), no, no, 1},
    TNumberRow{"Int64Max", Bytes("9223372036854775807"), no, no, Q_INT64_C(9223372036854775807)},
    TNumberRow{"RejectAboveInt64", Bytes("9223372036854775808"), no, no, no},
    TNumberRow{"RejectTwentyDigits", Bytes("10000000000000000000"), no, no, no},
    TNumberRow{"RejectPlusSign", Bytes("+5"), no, no, no},
    TNumberRow{"RejectMinusSign", Bytes("-5"), no, no, no},
    TNumberRow{"RejectLeadingBlank", Bytes(" 5"), no, no, no},
    TNumberRow{"RejectTrailingBlank", Bytes("5 "), no, no, no},
    TNumberRow{"RejectEmpty", Bytes(""), no, no, no},
    TNumberRow{"RejectLetters", Bytes("12a"), no, no, no},
    TNumberRow{"RejectHex", Bytes("0x1F"), no, no, no},
    TNumberRow{"RejectDecimalPoint", Bytes("1.0"), no, no, no},
    TNumberRow{"RejectFullWidthDigit", Bytes("\xef\xbc\x91"), no, no, no}),
    RowName<TNumberRow>);

// ---------------------------------------------------------------- text helpers

struct TSplitRow {
  const char* Name;
  QByteArray Text;
  QByteArray Delimiter;
  QByteArray Before;
  QByteArray After;
};

class TextSplitTest : public ::testing::TestWithParam<TSplitRow> {};

// Both split at the first occurrence of the delimiter and trim their half, where trimming also
// removes control bytes such as 0x01, 0x1F and vertical tab; if the delimiter is absent or empty,
// both return the whole text trimmed.
TEST_P(TextSplitTest, SplitsAtFirstDelimiterAndTrims) {
  const TSplitRow& row = GetParam();
  EXPECT_EQ(TextBefore(row.Text, row.Delimiter), row.Before);
  EXPECT_EQ(TextAfter(row.Text, row.Delimiter), row.After);
}

// In "  abc" the first blank is byte 0, so the part before is empty and the part after, " abc",
// trims to abc.
INSTANTIATE_TEST_SUITE_P(Rows, TextSplitTest, ::testing::Values(
    TSplitRow{"Blank", Bytes("abc def ghi "), Bytes(" "), Bytes("abc"), Bytes("def ghi")},
    TSplitRow{"LeadingBlankIsFirstOccurrence", Bytes("  abc"), Bytes(" "), Bytes(""), Bytes("abc")},
    TSplitRow{"Word", Bytes("* SEARCH 1 2 3"), Bytes("SEARCH"), Bytes("*"), Bytes("1 2 3")},
    TSplitRow{"FirstOccurrence", Bytes("a: b :c"), Bytes(":"), Bytes("a"), Bytes("b :c")},
    TSplitRow{"AbsentGivesWholeTrimmed", Bytes(" \t abc \r\n"), Bytes(","), Bytes("abc"), Bytes("abc")},
    TSplitRow{"ControlBytesTrimmed", Bytes("\x01\x1f" "a b\x0b "), Bytes("?"), Bytes("a b"), Bytes("a b")},
    TSplitRow{"DelimiterAtStart", Bytes(":x"), Bytes(":"), Bytes(""), Bytes("x")},
    TSplitRow{"DelimiterAtEnd", Bytes("x:"), Bytes(":"), Bytes("x"), Bytes("")},
    TSplitRow{"EmptyText", Bytes(""), Bytes(":"), Bytes(""), Bytes("")},
    TSplitRow{"EmptyDelimiterNeverOccurs", Bytes(" x y "), Bytes(""), Bytes("x y"), Bytes("x y")},
    TSplitRow{"EightBitKept", Bytes(" \xc3\xbc=\xc3\xa4 "), Bytes("="), Bytes("\xc3\xbc"), Bytes("\xc3\xa4")}),
    RowName<TSplitRow>);

struct TTakeRow {
  const char* Name;
  QByteArray Text;
  QByteArray Delimiter;
  const char* Tokens;  // joined with "|"
};

class TakeTokenTest : public ::testing::TestWithParam<TTakeRow> {};

// TakeToken returns the text before the delimiter and leaves the rest in text; the guard of 100
// stops a call that never shrinks text.
TEST_P(TakeTokenTest, SplitsUntilEmpty) {
  const TTakeRow& row = GetParam();
  QByteArray text = row.Text;
  QList<QByteArray> tokens;
  for (int guard = 0; !text.isEmpty() && guard < 100; ++guard) tokens << TakeToken(text, row.Delimiter);
  EXPECT_TRUE(text.isEmpty());
  // split('|') keeps empty fields, so "a||b" expects an empty middle token.
  EXPECT_EQ(tokens, QByteArray(row.Tokens).split('|'));
}

// In "1 2  3" the doubled blank yields no empty token while "a,,b" does, which fits the rest being
// trimmed after each take: " 3" becomes 3, but ",b" still starts with the comma.
INSTANTIATE_TEST_SUITE_P(Rows, TakeTokenTest, ::testing::Values(
    TTakeRow{"SearchNumbers", Bytes("1 2  3"), Bytes(" "), "1|2|3"},
    TTakeRow{"Single", Bytes("17"), Bytes(" "), "17"},
    TTakeRow{"TrailingBlank", Bytes("x "), Bytes(" "), "x"},
    TTakeRow{"UntrimmedWithoutDelimiterTakenOnce", Bytes(" x "), Bytes(","), "x"},
    TTakeRow{"NoDelimiterTakenWhole", Bytes(" a b "), Bytes(","), "a b"},
    TTakeRow{"EmptyField", Bytes("a,,b"), Bytes(","), "a||b"},
    TTakeRow{"WordDelimiter", Bytes("x AND y AND z"), Bytes("AND"), "x|y|z"}),
    RowName<TTakeRow>);

// After taking UID the rest starts at 5 with no leading blank; an empty input gives an empty token
// and stays empty.
TEST(TakeTokenTest, TextBecomesRest) {
  QByteArray text = Bytes("UID 5 FLAGS (\\Seen)");
  EXPECT_EQ(TakeToken(text, " "), Bytes("UID"));
  EXPECT_EQ(text, Bytes("5 FLAGS (\\Seen)"));
  QByteArray empty;
  EXPECT_EQ(TakeToken(empty, " "), QByteArray());
  EXPECT_TRUE(empty.isEmpty());
}

struct TLastPosRow {
  const char* Name;
  QByteArray Sub;
  QByteArray Text;
  qsizetype Position;
};

class LastPosTest : public ::testing::TestWithParam<TLastPosRow> {};

// LastPos returns the 1-based start of the last match, or 0 if there is none.
TEST_P(LastPosTest, FindsLastOccurrenceOneBased) {
  const TLastPosRow& row = GetParam();
  EXPECT_EQ(LastPos(row.Sub, row.Text), row.Position);
}

// In "a {5} {7}" the last { is at zero-based index 6, so 7; matches may overlap, so "aa" in "aaa"
// is last found at the second byte, giving 2; an empty Sub, a Sub longer than the text and an
// empty text all give 0.
INSTANTIATE_TEST_SUITE_P(Rows, LastPosTest, ::testing::Values(
    TLastPosRow{"Brace", Bytes("{"), Bytes("a {5} {7}"), 7},
    TLastPosRow{"Repeated", Bytes("ab"), Bytes("abcab"), 4},
    TLastPosRow{"Whole", Bytes("abc"), Bytes("abc"), 1},
    TLastPosRow{"AtStart", Bytes("a"), Bytes("abc"), 1},
    TLastPosRow{"Overlapping", Bytes("aa"), Bytes("aaa"), 2},
    TLastPosRow{"Absent", Bytes("x"), Bytes("abc"), 0},
    TLastPosRow{"LongerThanText", Bytes("abcd"), Bytes("abc"), 0},
    TLastPosRow{"EmptySub", Bytes(""), Bytes("abc"), 0},
    TLastPosRow{"EmptyText", Bytes("a"), Bytes(""), 0}),
    RowName<TLastPosRow>);
