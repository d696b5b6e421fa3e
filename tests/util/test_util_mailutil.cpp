// Table tests of the header text helpers: encoded-words in many charsets, broken
// input that must come through unchanged, MIME parameter values and address texts.

#include "util/MailUtil.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <string>

using namespace MailUtil;

namespace {

// Builds the expected QString from a UTF-8 literal, so rows can write non-ASCII expectations such
// as "Grüße" directly instead of as escapes.
QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

// Names each generated case after the row's Name field, so a failure shows e.g.
// Rows/DecodeHeaderTest.DecodesForDisplay/BKoi8r rather than an index; gtest requires these names
// to be unique and to hold only letters, digits and underscores, which is why every row name is
// CamelCase without blanks.
template <class Row>
std::string RowName(const ::testing::TestParamInfo<Row>& info) { return info.param.Name; }

}  // namespace

// ---------------------------------------------------------------- encoded-words

struct TDecodeRow {
  const char* Name;
  // Raw header bytes as they arrive, kept as a QByteArray so rows can carry 8-bit bytes, CRLF
  // folds and escape bytes like \x1b.
  QByteArray Input;
  const char* Expected;  // UTF-8
};

class DecodeHeaderTest : public ::testing::TestWithParam<TDecodeRow> {};

// Each row is decoded once and compared to its Expected text converted from UTF-8, so charset
// choice, word joining and blanking all show up in one comparison.
TEST_P(DecodeHeaderTest, DecodesForDisplay) {
  const TDecodeRow& row = GetParam();
  EXPECT_EQ(DecodeHeader(row.Input), Text(row.Expected));
}

// The rows show these rules. An encoded-word that is malformed or names an unknown charset is kept
// verbatim, while its well-formed neighbours still decode (UnknownBetweenKnown gives "a
// =?x-klingon?Q?b?= c"). Blanks between two adjacent encoded-words, even across a CRLF fold, are
// dropped, so a character split over two words is rejoined (SplitUtf8CharacterB gives "€"). Blanks
// between a word and plain text stay. An iso-8859-1 label is read as windows-1252, so =80 gives
// "€". Literals like "Gr\xfc\xdf" "e" are split because a hex escape would otherwise swallow the
// following "e".
INSTANTIATE_TEST_SUITE_P(Rows, DecodeHeaderTest, ::testing::Values(
    TDecodeRow{"Empty", "", ""},
    TDecodeRow{"PlainAscii", "Hello world", "Hello world"},
    TDecodeRow{"QIso88591WithUnderscores", "=?iso-8859-1?Q?Gr=FC=DFe_aus_K=F6ln?=", "Grüße aus Köln"},
    TDecodeRow{"QLowerCaseMarkers", "=?ISO-8859-1?q?a_b?=", "a b"},
    TDecodeRow{"QEscapedUnderscore", "=?utf-8?Q?snake=5Fcase?=", "snake_case"},
    TDecodeRow{"QIso88591IsReadAsWindows1252", "=?iso-8859-1?Q?=80_5?=", "€ 5"},
    TDecodeRow{"BWindows1252", "=?windows-1252?B?UHJlaXM6IDIwIIAgliCEZ3V0kw==?=", "Preis: 20 € – „gut“"},
    TDecodeRow{"BKoi8r", "=?koi8-r?B?8NLJ18XULCDNydI=?=", "Привет, мир"},
    TDecodeRow{"QKoi8r", "=?KOI8-R?Q?=F0=D2=C9=D7=C5=D4,=20=CD=C9=D2?=", "Привет, мир"},
    TDecodeRow{"BShiftJis", "=?shift_jis?B?k/qWe4zqgsyDZYNYg2c=?=", "日本語のテスト"},
    TDecodeRow{"BGb2312", "=?gb2312?B?xOO6w8rAvec=?=", "你好世界"},
    TDecodeRow{"BBig5", "=?big5?B?wWPF6aSkpOW0+rjV?=", "繁體中文測試"},
    TDecodeRow{"BIso2022jp", "=?ISO-2022-JP?B?GyRCRnxLXDhsJE4lRiU5JUgbKEI=?=", "日本語のテスト"},
    TDecodeRow{"BEucKr", "=?euc-kr?B?vsiz58fPvLy/5A==?=", "안녕하세요"},
    TDecodeRow{"EucKrLabelOnCp949Text", "=?euc-kr?B?jGO55rCix88=?=", "똠방각하"},
    TDecodeRow{"KsC5601Mislabel", "=?ks_c_5601-1987?B?jGO55rCix88=?=", "똠방각하"},
    TDecodeRow{"Utf8Spelling", "=?utf8?Q?caf=C3=A9?=", "café"},
    TDecodeRow{"LanguageSuffix", "=?utf-8*en?Q?Hi_there?=", "Hi there"},
    TDecodeRow{"Unknown8bit", "=?unknown-8bit?Q?Caf=E9?=", "Café"},
    TDecodeRow{"XUserDefined", "=?x-user-defined?Q?=93hi=94?=", "“hi”"},
    TDecodeRow{"Utf8LabelOnLatin1Bytes", "=?utf-8?Q?caf=E9?=", "café"},
    TDecodeRow{"UsAsciiLabelOnUtf8Bytes", "=?us-ascii?Q?caf=C3=A9?=", "café"},
    TDecodeRow{"AdjacentWordsJoined", "=?utf-8?Q?a?= =?utf-8?Q?b?=", "ab"},
    TDecodeRow{"AdjacentWordsAcrossFold", "=?utf-8?Q?a?=\r\n\t=?utf-8?Q?b?=", "ab"},
    TDecodeRow{"SplitUtf8CharacterB", "=?utf-8?B?4oI=?= =?utf-8?B?rA==?=", "€"},
    TDecodeRow{"SplitShiftJisCharacterQ", "=?shift_jis?Q?=93?= =?shift_jis?Q?=FA?=", "日"},
    TDecodeRow{"SplitIso2022jpShift", "=?iso-2022-jp?B?GyRCRnw=?= =?iso-2022-jp?B?S1w4bBsoQg==?=", "日本語"},
    TDecodeRow{"Iso2022jpWholeWords", "=?iso-2022-jp?B?GyRCRnxLXBsoQg==?= =?iso-2022-jp?B?GyRCOGwkThsoQg==?=", "日本語の"},
    TDecodeRow{"MixedBAndQSameCharset", "=?utf-8?B?4oI=?= =?utf-8?Q?=AC?=", "€"},
    TDecodeRow{"AdjacentWordsOfTwoCharsets", "=?iso-8859-1?Q?=E9?= =?koi8-r?Q?=F0?=", "éП"},
    TDecodeRow{"TextAroundWord", "Re: =?utf-8?Q?caf=C3=A9?= ok", "Re: café ok"},
    TDecodeRow{"BlanksBetweenTextAndWordsStay", "a =?utf-8?Q?b?= c", "a b c"},
    TDecodeRow{"WordGluedToText", "x=?utf-8?Q?y?=z", "xyz"},
    TDecodeRow{"ParenthesesInSubject", "(fwd) =?utf-8?Q?=28draft=29?= (2)", "(fwd) (draft) (2)"},
    TDecodeRow{"Base64MissingPadding", "=?utf-8?B?SGVsbG8?=", "Hello"},
    TDecodeRow{"Base64PaddingInside", "=?utf-8?B?SGk=SGk=?=", "HiHi"},
    TDecodeRow{"BrokenBase64Kept", "=?utf-8?B?SGVs*bG8?=", "=?utf-8?B?SGVs*bG8?="},
    TDecodeRow{"BrokenBase64KeptNextDecoded", "=?utf-8?B?!!?= =?utf-8?Q?ok?=", "=?utf-8?B?!!?= ok"},
    TDecodeRow{"UnknownCharsetKept", "=?x-klingon?Q?abc?=", "=?x-klingon?Q?abc?="},
    TDecodeRow{"UnknownCharsetRunKept", "=?x-klingon?Q?a?=  =?x-klingon?Q?b?=", "=?x-klingon?Q?a?=  =?x-klingon?Q?b?="},
    TDecodeRow{"UnknownBetweenKnown", "=?utf-8?Q?a?= =?x-klingon?Q?b?= =?utf-8?Q?c?=", "a =?x-klingon?Q?b?= c"},
    TDecodeRow{"UnterminatedWordKept", "=?utf-8?Q?abc", "=?utf-8?Q?abc"},
    TDecodeRow{"UnknownEncodingKept", "=?utf-8?X?abc?=", "=?utf-8?X?abc?="},
    TDecodeRow{"EmptyCharsetKept", "=?" "?Q?abc?=", "=?" "?Q?abc?="},
    TDecodeRow{"BlankInsideWordKept", "=?utf-8?Q?a b?=", "=?utf-8?Q?a b?="},
    TDecodeRow{"EmptyEncodedText", "=?utf-8?Q?" "?=x", "x"},
    TDecodeRow{"QBadEscapeKept", "=?utf-8?Q?100=%_=4?=", "100=% =4"},
    TDecodeRow{"RawUtf8", "Gr\xc3\xbc\xc3\x9f" "e", "Grüße"},
    TDecodeRow{"RawLatin1", "Gr\xfc\xdf" "e", "Grüße"},
    TDecodeRow{"RawWindows1252", "\x80 10", "€ 10"},
    TDecodeRow{"RawIso2022jp", "\x1b$BF|K\\8l\x1b(B", "日本語"},
    TDecodeRow{"RawAroundWord", "\xc3\xa9t\xc3\xa9 =?utf-8?Q?=C3=A9?=", "été é"},
    TDecodeRow{"ControlCharactersBlanked", "a\tb\x01" "c", "a b c"},
    TDecodeRow{"DecodedLineBreakBlanked", "=?utf-8?Q?a=0D=0Ab?=", "a  b"},
    TDecodeRow{"FoldUndone", "long\r\n subject", "long subject"}),
    RowName<TDecodeRow>);

TEST(DecodeHeader, NeverCrashesOnFragments) {
  // Every prefix of a tricky header decodes to something, whatever it is.
  const QByteArray header = "=?utf-8?B?4oI=?= x =?iso-2022-jp?B?GyRCRnw=?= =?x?Q?=?= =?";
  // Takes header.left(n) for n from 0 up to and including size, so both the empty and the full
  // header are fed in, and the cuts land inside markers, base64 groups and escape sequences; the
  // results are discarded, so a row can only fail by crashing or hanging.
  for (qsizetype n = 0; n <= header.size(); ++n) (void)DecodeHeader(header.left(n));
  // Records an explicit pass, since the loop itself makes no assertion.
  SUCCEED();
}

// ---------------------------------------------------------------- charsets

TEST(Charsets, CanonicalNames) {
  struct Row {
    const char* input;
    const char* canonical;
  };
  // The rows show what canonicalising does: case folding, trimming blanks and quotes, and dropping
  // a "*lang" suffix. Some labels are mapped to a broader encoding: iso-8859-1 to windows-1252,
  // euc-kr to windows-949, gb2312 to gb18030, big5 to big5-hkscs and shift_jis to windows-31j.
  // us-ascii maps to an empty name even though IsKnownCharset accepts it, so an empty result
  // cannot be read as "unknown".
  const Row rows[] = {
      {"UTF-8", "utf-8"},
      {"utf8", "utf-8"},
      {" \"utf-8\" ", "utf-8"},
      {"utf-8*en", "utf-8"},
      {"us-ascii", ""},
      {"", ""},
      {"ISO-8859-1", "windows-1252"},
      {"unknown-8bit", "windows-1252"},
      {"x-user-defined", "windows-1252"},
      {"ks_c_5601-1987", "windows-949"},
      {"EUC-KR", "windows-949"},
      {"gb2312", "gb18030"},
      {"big5", "big5-hkscs"},
      {"Shift_JIS", "windows-31j"},
      {"koi8-r", "koi8-r"},
      {"iso-8859-15*de", "iso-8859-15"},
  };
  // Streams the input label into any failure message, because the loop has no per-row trace.
  for (const Row& row : rows) EXPECT_EQ(CanonicalCharset(row.input), QByteArray(row.canonical)) << row.input;
}

TEST(Charsets, KnownAndUnknown) {
  EXPECT_TRUE(IsKnownCharset("utf-8"));
  EXPECT_TRUE(IsKnownCharset("us-ascii"));
  EXPECT_TRUE(IsKnownCharset("iso-8859-2"));
  EXPECT_TRUE(IsKnownCharset("ks_c_5601-1987"));
  EXPECT_FALSE(IsKnownCharset("x-klingon"));
  // An unknown charset yields nullopt rather than a fallback decoding, so callers can tell "cannot
  // convert" apart from an empty result.
  EXPECT_EQ(DecodeCharset("abc", "x-klingon"), std::nullopt);
  // 0xE9 is é in both latin-1 and latin-2, but 0xB1 is ą only in latin-2 (it is ± in latin-1), so
  // the second check proves iso-8859-2 is not folded into windows-1252.
  EXPECT_EQ(DecodeCharset("\xe9", "iso-8859-2"), std::optional<QString>(Text("é")));
  EXPECT_EQ(DecodeCharset("\xb1", "iso-8859-2"), std::optional<QString>(Text("ą")));
}

// Text that is valid UTF-8 is decoded as UTF-8; otherwise the whole string is read byte by byte as
// windows-1252, as the "â‚" and no-break-space rows show.
TEST(Charsets, RawTextIsUtf8WhenValid) {
  EXPECT_EQ(DecodeRawText("plain"), Text("plain"));
  EXPECT_EQ(DecodeRawText("\xe2\x82\xac"), Text("€"));
  EXPECT_EQ(DecodeRawText("\xe2\x82"), Text("â‚"));  // cut UTF-8 is windows-1252
  // 0xA0 0xE9 is not valid UTF-8, so both bytes fall back to windows-1252: a no-break space and é.
  EXPECT_EQ(DecodeRawText("\xa0\xe9"), Text("\u00a0é"));
}

// ---------------------------------------------------------------- MIME parameters

struct TParameterRow {
  const char* Name;
  // A flat list of attribute and value in turns: even indexes hold names, odd indexes hold their
  // values.
  QByteArrayList Parameters;
  const char* Wanted;
  std::optional<const char*> Expected;  // UTF-8; nullopt: not there
};

class ParameterValueTest : public ::testing::TestWithParam<TParameterRow> {};

TEST_P(ParameterValueTest, ReadsValue) {
  const TParameterRow& row = GetParam();
  const auto value = ParameterValue(row.Parameters, row.Wanted);
  if (!row.Expected) {
    EXPECT_EQ(value, std::nullopt);
  } else {
    // Uses ASSERT, not EXPECT, so a missing value ends the case before the optional is
    // dereferenced.
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, Text(*row.Expected));
  }
}

// Name matching ignores case ("NAME" matches "name") but is otherwise exact, so "names" and
// "name*x" do not count, and a trailing name without a value gives nullopt. An RFC 2231 "name*"
// value in charset'language'percent-text form wins over the plain value. Continuations name*0,
// name*1 and so on are ordered by their index, not by list order. Their percent bytes are joined
// before charset conversion, so a € split across pieces still decodes. An unknown extended charset
// still yields its ASCII, and plain values may hold encoded-words or raw 8-bit text.
INSTANTIATE_TEST_SUITE_P(Rows, ParameterValueTest, ::testing::Values(
    TParameterRow{"Plain", {"NAME", "report.pdf"}, "name", "report.pdf"},
    TParameterRow{"Missing", {"charset", "utf-8"}, "name", std::nullopt},
    TParameterRow{"Empty", {}, "name", std::nullopt},
    TParameterRow{"AmongOthers", {"charset", "utf-8", "format", "flowed", "name", "a.txt"}, "name", "a.txt"},
    TParameterRow{"LongerNameIsOther", {"names", "x", "name*x", "y"}, "name", std::nullopt},
    TParameterRow{"OddListEnd", {"name"}, "name", std::nullopt},
    TParameterRow{"Extended", {"filename*", "utf-8''%E2%82%AC%20rates.pdf"}, "filename", "€ rates.pdf"},
    TParameterRow{"ExtendedWithLanguage", {"FILENAME*", "iso-8859-1'de'Gr%FC%DFe.txt"}, "filename", "Grüße.txt"},
    TParameterRow{"ExtendedCharsetWithLanguageSuffix", {"filename*", "utf-8*en''a%C3%A9"}, "filename", "aé"},
    TParameterRow{"ExtendedWithoutQuotes", {"filename*", "abc%20d"}, "filename", "abc d"},
    TParameterRow{"ExtendedUnknownCharset", {"filename*", "x-klingon''abc%41"}, "filename", "abcA"},
    TParameterRow{"ExtendedWinsOverPlain", {"filename", "fallback.txt", "filename*", "utf-8''real.txt"}, "filename",
                  "real.txt"},
    TParameterRow{"Continuations", {"filename*0*", "utf-8''%E6%97%A5", "filename*1*", "%E6%9C%AC", "filename*2", ".txt"},
                  "filename", "日本.txt"},
    TParameterRow{"ContinuationsOutOfOrder", {"name*1", "b.txt", "name*0", "a"}, "name", "ab.txt"},
    TParameterRow{"ContinuationSplitsCharacter", {"name*0*", "utf-8''%E2%82", "name*1*", "%AC"}, "name", "€"},
    TParameterRow{"ContinuationsPlainWithEncodedWord", {"name*0", "=?utf-8?Q?caf?=", "name*1", "=?utf-8?Q?=C3=A9?="},
                  "name", "café"},
    TParameterRow{"ContinuationsWinOverPlain", {"name", "short", "name*0", "long", "name*1", "er"}, "name", "longer"},
    TParameterRow{"PlainEncodedWord", {"name", "=?utf-8?B?w6TDtsO8LnR4dA==?="}, "name", "äöü.txt"},
    TParameterRow{"PlainEightBitUtf8", {"name", "Gr\xc3\xbc\xc3\x9f" "e.txt"}, "name", "Grüße.txt"},
    TParameterRow{"PlainEightBitLatin1", {"name", "Gr\xfc\xdf" "e.txt"}, "name", "Grüße.txt"},
    TParameterRow{"PlainWithParentheses", {"name", "a (1).pdf"}, "name", "a (1).pdf"}),
    RowName<TParameterRow>);

TEST(Parameters, PercentDecoding) {
  // Hex digits are accepted in either case, and any malformed escape is kept as literal text: a
  // non-hex "%zz", a cut "%4", or a trailing "%".
  EXPECT_EQ(PercentDecode("%41%62c"), QByteArray("Abc"));
  EXPECT_EQ(PercentDecode("%zz%4"), QByteArray("%zz%4"));
  EXPECT_EQ(PercentDecode("100%"), QByteArray("100%"));
  EXPECT_EQ(PercentDecode("%e2%82%ac"), QByteArray("\xe2\x82\xac"));
}

// ---------------------------------------------------------------- addresses

TEST(Addresses, AddressText) {
  // Local part and domain are joined with "@", and the "@" is left out when the domain is empty;
  // UTF-8 bytes in either part come out as the matching characters.
  EXPECT_EQ(AddressText("joe", "example.com"), Text("joe@example.com"));
  EXPECT_EQ(AddressText("joe", ""), Text("joe"));
  EXPECT_EQ(AddressText("j\xc3\xb6rg", "b\xc3\xbc" "cher.de"), Text("jörg@bücher.de"));
}

TEST(Addresses, ColumnStyles) {
  struct Row {
    const char* name;
    const char* address;
    int style;
    const char* text;
  };
  // Style 0 gives "name <address>" even when the name is empty, which leaves a leading blank.
  // Style 1 gives the name, or the address when there is no name. Style 2 and any other value,
  // such as 7, give the address. Every style falls back to the name when the address is empty.
  const Row rows[] = {
      {"Joe Smith", "joe@example.com", 0, "Joe Smith <joe@example.com>"},
      {"", "joe@example.com", 0, " <joe@example.com>"},
      {"Team", "", 0, "Team"},
      {"Joe Smith", "joe@example.com", 1, "Joe Smith"},
      {"", "joe@example.com", 1, "joe@example.com"},
      {"Joe Smith", "joe@example.com", 2, "joe@example.com"},
      {"Joe Smith", "joe@example.com", 7, "joe@example.com"},
      {"Team", "", 2, "Team"},
  };
  // The name and style are attached to any failure, since several rows share a name.
  for (const Row& row : rows)
    EXPECT_EQ(FormatAddress(Text(row.name), Text(row.address), row.style), Text(row.text))
        << row.name << " / " << row.style;
}
