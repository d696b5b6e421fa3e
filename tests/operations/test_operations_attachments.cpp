// Attachments without the network: decoding fetched parts (base64, quoted-printable,
// uuencode, xxencode, and encodings left alone), building a message without its
// attachments, naming and writing saved attachment files, and collecting kept parts.
//
// The encoded inputs were made by other encoders than the ones here (Python's base64
// and binascii modules); the decoded bytes are built in the tests.

#include "util/AttachmentFiles.h"
#include "operations/AttachmentStripper.h"
#include "operations/BodyPartsFetch.h"
#include "operations/PartDecoder.h"

#include "logging/AppLogging.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <random>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace PartDecoder;

namespace {

// Turns UTF-8 bytes into a QString, so names written with byte escapes compare as characters.
QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

// An empty list built here stands for a part that decodes to no lines at all.
QByteArrayList Lines(std::initializer_list<const char*> lines) {
  QByteArrayList list;
  for (const char* line : lines) list.append(QByteArray(line));
  return list;
}

// 271 bytes: a PNG signature (with its CR LF, SUB and LF), every byte value, then
// CR LF, CR CR, LF and NUL.
QByteArray BinarySample() {
  // The lengths are given explicitly because the tail appended below ends in a NUL, and without
  // its count of 7 the append would stop before it. That makes 8 + 256 + 7 = 271 bytes.
  QByteArray data("\x89PNG\r\n\x1a\n", 8);
  for (int i = 0; i < 256; ++i) data.append(static_cast<char>(i));
  data.append("\r\n\r\rA\n\0", 7);
  return data;
}

// Lines of 76 characters, each ending in CR LF, as a mail part carries them. Tests below strip or
// change those line ends to show the decoder does not depend on them.
const QByteArray kBinarySampleBase64 =
    "iVBORw0KGgoAAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8w\r\n"
    "MTIzNDU2Nzg5Ojs8PT4/QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl9gYWJjZGVmZ2hp\r\n"
    "amtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoOEhYaHiImKi4yNjo+QkZKTlJWWl5iZmpucnZ6foKGi\r\n"
    "o6SlpqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr/AwcLDxMXGx8jJysvMzc7P0NHS09TV1tfY2drb\r\n"
    "3N3e3+Dh4uPk5ebn6Onq6+zt7u/w8fLz9PX29/j5+vv8/f7/DQoNDUEKAA==\r\n";

// 113 bytes: 0 to 99, then "hello" CR LF "world" LF.
QByteArray FileSample() {
  QByteArray data;
  for (int i = 0; i < 100; ++i) data.append(static_cast<char>(i));
  data.append("hello\r\nworld\n");
  return data;
}

// FileSample uuencoded: 45 bytes a line, "`" for zero.
const QByteArray kFileSampleUu = R"UU(M``$"`P0%!@<("0H+#`T.#Q`1$A,4%187&!D:&QP='A\@(2(C)"4F)R@I*BLL
M+2XO,#$R,S0U-C<X.3H[/#T^/T!!0D-$149'2$E*2TQ-3D]045)35%565UA9
76EM<75Y?8&%B8VAE;&QO#0IW;W)L9`H`
)UU";

// The same lines in the xxencode alphabet.
const QByteArray kFileSampleXx =
    "h++20+kE3-UQ60Ec91+oC1l+F2VAI3FML4-YO4lkR5VwU6G6X70Ia7mUd8Wgg\n"
    "h9GsjA12mAnEpBXQsCHcvD1oyDo--EYB2FIN5G2Z8GolBHYxEIJ7HJ3JKJpVN\n"
    "LKZhQLJtTM43WMqVZP4lj1EdrPr7gN+c+\n";

// Every LF gets a CR in front, so the input must hold LF alone or CR CR LF results. The argument
// is taken by value, so the caller's array stays as it was.
QByteArray WithCrLf(QByteArray text) { return text.replace("\n", "\r\n"); }

// Catches what the "dev" category writes, at every level.
class TLogCapture {
 public:
  // mLogging is built from mDir.Path(). That works only because mDir is declared first and so is
  // constructed first; swapping the two fields would hand the logger a directory not yet built.
  TLogCapture() : mLogging(mDir.Path(), Config()) {}
  // Flushes first, so lines still buffered by the logger are in the file before it is read.
  QByteArray Text() {
    TAppLogging::FlushLog();
    return TTempDir::Read(mLogging.LogFilePath());
  }

 private:
  static TLogConfig Config() {
    TLogConfig config;
    config.AppLog = 5;
    return config;
  }
  // Must stay above mLogging, because members are constructed in declaration order.
  TTempDir mDir;
  TAppLogging mLogging;
};

}  // namespace

// ---------------------------------------------------------------- part decoder

TEST(PartDecoder, Base64ImageIsDecodedByteForByte) {
  QByteArrayList result;
  // DecodePart returns true for a part counted as binary and puts the whole decoded content into a
  // single element. The encoding name matches in any case.
  EXPECT_TRUE(DecodePart(kBinarySampleBase64, result, "BASE64", "png", "image"));
  ASSERT_EQ(result.size(), 1);
  EXPECT_EQ(result[0], BinarySample());
}

// The same bytes must come out with LF line ends, with no line ends at all, and with a leading
// blank, extra empty lines at the end and blanks around the encoding name.
TEST(PartDecoder, Base64ToleratesLineEndsOfAnyKindAndNoneAtTheEnd) {
  QByteArray lf = kBinarySampleBase64;
  lf.replace("\r\n", "\n");
  EXPECT_EQ(DecodeToString(lf, "base64"), BinarySample());
  QByteArray none = kBinarySampleBase64;
  none.replace("\r\n", "");
  EXPECT_EQ(DecodeToString(none, "Base64"), BinarySample());
  EXPECT_EQ(DecodeToString(" " + kBinarySampleBase64 + "\r\n\r\n", " base64 "), BinarySample());
}

// In these rows, text and message types, application/rtf and the subtype "text" under x-custom are
// not binary, in either letter case; multipart counts as binary.
TEST(PartDecoder, WhichPartsAreBytes) {
  struct Row {
    const char* type;
    const char* subtype;
    bool binary;
  };
  const Row rows[] = {
      {"image", "png", true},          {"application", "octet-stream", true}, {"application", "pdf", true},
      {"audio", "mpeg", true},         {"text", "plain", false},               {"TEXT", "HTML", false},
      {"message", "rfc822", false},    {"application", "rtf", false},          {"x-custom", "text", false},
      {"multipart", "mixed", true},
  };
  for (const Row& row : rows)
    EXPECT_EQ(IsBinaryPart(row.type, row.subtype), row.binary) << row.type << '/' << row.subtype;
}

TEST(PartDecoder, QuotedPrintable) {
  struct Row {
    const char* name;
    QByteArray encoded;
    QByteArray decoded;
  };
  const Row rows[] = {
      {"soft line break joins", "abc=\r\ndef", "abcdef"},
      {"soft break after padding blanks", "abc=  \r\ndef", "abcdef"},
      {"hard line break stays", "abc\r\ndef\r\n", "abc\r\ndef\r\n"},
      {"bare LF is a line break", "abc\ndef", "abc\r\ndef"},
      {"upper and lower case hex", "=C3=A9=c3=a9", "\xC3\xA9\xC3\xA9"},
      {"encoded equals sign", "a=3Db", "a=b"},
      {"encoded CR LF are data", "a=0D=0Ab=0A", "a\r\nb\n"},
      {"blanks before a line end are padding", "abc  \t\r\ndef \r\n", "abc\r\ndef\r\n"},
      {"encoded trailing blank survives", "abc=20\r\n", "abc \r\n"},
      {"blanks inside stay", "a b\tc", "a b\tc"},
      {"broken escape stays", "a=ZZb=4", "a=ZZb=4"},
      {"NUL and 8-bit", "=00=FF\xE9", QByteArray("\0\xFF\xE9", 3)},
      {"empty", "", ""},
      {"only a soft break", "=\r\n", ""},
  };
  // Each row is named on failure. Soft breaks vanish even after padding blanks, a bare LF becomes
  // CR LF, and blanks before a hard line end are dropped unless escaped. A malformed escape is
  // kept as written.
  for (const Row& row : rows) EXPECT_EQ(DecodeQuotedPrintable(row.encoded), row.decoded) << row.name;
}

// For a text part DecodePart returns false and fills one element per line, without line ends. The
// soft break joins the long line, that line's trailing blanks go, empty lines stay, and the final
// line end opens no extra line.
TEST(PartDecoder, QuotedPrintableTextBecomesLines) {
  const QByteArray part =
      "Gr=C3=BC=C3=9Fe aus K=C3=B6ln, mit einer sehr langen Zeile, die der Absender =\r\n"
      "umbrochen hat.   \r\n"
      "\r\n"
      "a=3Db=\r\n"
      "\r\n"
      "Ende\r\n";
  QByteArrayList lines;
  EXPECT_FALSE(DecodePart(part, lines, "quoted-printable", "plain", "text"));
  EXPECT_EQ(lines, Lines({"Gr\xC3\xBC\xC3\x9F"
                          "e aus K\xC3\xB6ln, mit einer sehr langen Zeile, die der Absender umbrochen hat.",
                          "", "a=b", "Ende"}));
}

// An escaped CR and LF split by a soft break still make one line end, and an escaped CR alone
// before a soft break still ends its line. CR CR LF counts as two line ends, so it leaves one
// empty line between.
TEST(PartDecoder, TextLinesSplitAtEveryKindOfLineEnd) {
  struct Row {
    const char* name;
    QByteArray part;
    const char* encoding;
    QByteArrayList lines;
  };
  const Row rows[] = {
      {"CR LF, CR, LF", "a\r\nb\rc\nd", "7bit", Lines({"a", "b", "c", "d"})},
      {"empty lines kept", "a\r\n\r\n\r\nb\r\n", "8bit", Lines({"a", "", "", "b"})},
      {"a final line end opens no line", "a\r\n", "", Lines({"a"})},
      {"CR CR LF is two line ends", "a\r\r\nb", "binary", Lines({"a", "", "b"})},
      {"nothing", "", "7bit", Lines({})},
      {"base64 text", "YQ0KYg1jCmQNCg0K", "base64", Lines({"a", "b", "c", "d", ""})},
      {"quoted-printable encoded line ends split too", "a=0D=0Ab=0Dc", "quoted-printable", Lines({"a", "b", "c"})},
      {"CR LF split by a soft break", "a=0D=\r\n=0Ab", "quoted-printable", Lines({"a", "b"})},
      {"CR before a soft break", "a=0D=\r\nb", "quoted-printable", Lines({"a", "b"})},
  };
  for (const Row& row : rows) EXPECT_EQ(DecodeToLines(row.part, row.encoding), row.lines) << row.name;
}

// Base64 text is decoded in chunks; lines and CR LF pairs that straddle a chunk
// boundary must come out whole.
TEST(PartDecoder, LongBase64TextKeepsEveryLine) {
  // The decoder takes 64 KiB of base64 (48 KiB of text) at a time: the first line
  // puts a CR LF across that boundary, the lines after it vary their lengths.
  QByteArray text = QByteArray(48 * 1024 - 1, 'y') + "\r\n";
  // 48 KiB is 49152 bytes. The first text line fills bytes 0 to 49150, its CR is byte 49151, the
  // last of the first chunk, and its LF is byte 49152, the first of the next. The expected line
  // holds neither.
  QByteArrayList expected = {QByteArray(48 * 1024 - 1, 'y')};
  // The text grows past 300000 bytes, about six chunks. Lines carry 0 to 49 extra "x" characters
  // and every seventh ends in LF alone, so chunk edges fall at many places within lines.
  for (int i = 0; text.size() < 300000; ++i) {
    const QByteArray line = "line " + QByteArray::number(i) + QByteArray(i % 50, 'x');
    expected.append(line);
    text.append(line).append(i % 7 == 0 ? "\n" : "\r\n");
  }
  const QByteArray encoded = text.toBase64();
  QByteArray part;
  // toBase64 gives one unbroken run, which is cut into 76-character lines with CR LF as a mail
  // part would carry them.
  for (qsizetype pos = 0; pos < encoded.size(); pos += 76) part.append(encoded.mid(pos, 76)).append("\r\n");
  EXPECT_EQ(DecodeToLines(part, "base64"), expected);
}

TEST(PartDecoder, UuencodedFile) {
  struct Row {
    const char* name;
    QByteArray part;
  };
  QByteArray spaces = kFileSampleUu;
  spaces.replace('`', ' ');  // older encoders write a blank for zero
  // The last row uses LF-only lines, and its empty closing line is a single blank instead of a
  // backquote.
  const Row rows[] = {
      {"begin and end", "begin 644 sample.bin\r\n" + WithCrLf(kFileSampleUu) + "`\r\nend\r\n"},
      {"text before begin, text after end",
       "Here is the file:\r\n\r\nbegin 600 sample.bin\r\n" + WithCrLf(kFileSampleUu) + "`\r\nend\r\nBye\r\n"},
      {"only the lines", kFileSampleUu},
      {"blanks for zero", "begin 644 sample.bin\n" + spaces + " \nend\n"},
  };
  // Every layout must give one element, byte for byte equal to FileSample.
  for (const Row& row : rows) {
    QByteArrayList result;
    EXPECT_TRUE(DecodePart(row.part, result, "x-uuencode", "octet-stream", "application")) << row.name;
    ASSERT_EQ(result.size(), 1) << row.name;
    EXPECT_EQ(result[0], FileSample()) << row.name;
  }
  // X-UUE is accepted as an encoding name too, and DecodeToString returns the bytes themselves
  // rather than a list.
  EXPECT_EQ(DecodeToString("begin 644 cat.txt\r\n#0V%T\r\n`\r\nend\r\n", "X-UUE"), "Cat");
}

// The length character asks for six bytes and the missing characters count as zero, so the three
// trailing NULs come back.
TEST(PartDecoder, UuencodedLineWithTrailingBlanksDropped) {
  // "Cat\0\0\0" encodes as "&0V%T" followed by four blanks, which mailers strip.
  EXPECT_EQ(DecodeUu("&0V%T\r\n"), QByteArray("Cat\0\0\0", 6));
}

// In the xxencode alphabet the empty closing line is "+". DecodeXx also takes the bare lines,
// without begin and end.
TEST(PartDecoder, XxencodedFile) {
  QByteArrayList result;
  EXPECT_TRUE(DecodePart("begin 644 sample.bin\r\n" + WithCrLf(kFileSampleXx) + "+\r\nend\r\n", result, "x-xxencode",
                         "octet-stream", "application"));
  ASSERT_EQ(result.size(), 1);
  EXPECT_EQ(result[0], FileSample());
  EXPECT_EQ(DecodeXx(kFileSampleXx), FileSample());
}

// As an attachment the quoted-printable content comes back as one element. An escaped LF stays a
// lone LF, and each hard line end, a bare LF included, becomes CR LF. The soft break joins "
// continues" onto its line, and the last line gets no line end.
TEST(PartDecoder, QuotedPrintableAttachmentIsBytesWithCrLf) {
  QByteArrayList result;
  EXPECT_TRUE(DecodePart("%PDF=0A=E2=E3\r\nline two=\r\n continues\nend", result, "quoted-printable", "pdf",
                         "application"));
  ASSERT_EQ(result.size(), 1);
  EXPECT_EQ(result[0], "%PDF\n\xE2\xE3\r\nline two continues\r\nend");
}

// The capture starts before any decoding, so every warning lands in its file. Binary, 8bit, 7bit,
// empty and unknown encodings all leave the bytes exactly as given, NUL and lone CRs included.
TEST(PartDecoder, UnknownEncodingsLeaveBytesUnchangedAndWarn) {
  TLogCapture log;
  const QByteArray raw("MZ\x90\0\r\n\r\rsecret\n\r\n", 13);
  for (const char* encoding : {"binary", "8bit", "7bit", "", "x-unknown"}) {
    QByteArrayList result;
    EXPECT_TRUE(DecodePart(raw, result, encoding, "octet-stream", "application")) << encoding;
    ASSERT_EQ(result.size(), 1);
    EXPECT_EQ(result[0], raw) << encoding;
  }
  // The checked warnings name only the encoding; the part's content never reaches the log.
  const QByteArray text = log.Text();
  EXPECT_TRUE(text.contains("WARN Encoding not recognized/supported: binary\r\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("Encoding not recognized/supported: 8bit\r\n"));
  EXPECT_TRUE(text.contains("Encoding not recognized/supported: x-unknown\r\n"));
  EXPECT_FALSE(text.contains("secret"));
}

// Under 7bit a text part is split as is: "=3D" is not decoded, and the warning still appears.
TEST(PartDecoder, SevenBitTextIsSplitUnchangedAndWarns) {
  TLogCapture log;
  QByteArrayList lines;
  EXPECT_FALSE(DecodePart("Hello =3D\r\nWorld\r\n", lines, "7bit", "plain", "text"));
  EXPECT_EQ(lines, Lines({"Hello =3D", "World"}));
  EXPECT_TRUE(log.Text().contains("Encoding not recognized/supported: 7bit"));
}

// Parts cut off anywhere (a dropped connection, a server that lies about sizes) must
// decode to something without reading past their end; the sanitizer build watches.
TEST(PartDecoder, CutOffPartsDecodeWithoutHarm) {
  // One sample per decoder. Each prefix is fed to all four decoders, so mismatched encodings are
  // exercised as well.
  const QByteArray samples[] = {
      kBinarySampleBase64,
      "begin 644 s\r\n" + WithCrLf(kFileSampleUu) + "`\r\nend\r\n",
      "begin 644 s\r\n" + WithCrLf(kFileSampleXx) + "+\r\nend\r\n",
      "a=C3=A9 b=\r\nc=3D=\r\n\r\n=0D=",
  };
  for (const QByteArray& sample : samples) {
    // Lengths run from 0 to the full size, both ends included.
    for (qsizetype length = 0; length <= sample.size(); ++length) {
      // A copy of exactly this length, so that reading past it is caught.
      const QByteArray cut(sample.constData(), length);
      for (const char* encoding : {"base64", "quoted-printable", "x-uuencode", "x-xxencode"}) {
        (void)DecodeToString(cut, encoding);
        (void)DecodeToLines(cut, encoding);
      }
    }
  }
  // The length character alone asks for 45 bytes; with nothing after it, the decoder gives 45
  // zeros.
  EXPECT_EQ(DecodeUu("begin 644 s\r\nM\r\nend\r\n"), QByteArray(45, '\0'));  // a length with no data
  EXPECT_EQ(DecodeXx("begin 644 s\r\n1E\r\n"), QByteArray("@\0\0", 3));  // E is 16: 010000 00...
}

// ---------------------------------------------------------------- the stripped message

namespace {

// A fixed moment with an offset of 3600 seconds, printed as +0100 in every notice below.
const QDateTime kNow(QDate(2024, 3, 5), QTime(9, 7, 3), QTimeZone(3600));

// Builds one part of the structure, with parameters as a flat name/value list. A filename makes
// the part an attachment with a filename disposition parameter.
TBodyMimePart Part(const char* id, const char* type, const char* subtype, const char* encoding,
                   QByteArrayList parameters = {}, const char* filename = nullptr) {
  TBodyMimePart part;
  part.ID = id;
  part.MimeType = type;
  part.MimeSubType = subtype;
  part.Encoding = encoding;
  part.Parameters = std::move(parameters);
  part.Parent = 0;
  if (filename) {
    part.Disposition = "attachment";
    part.DispositionParameters = {"filename", filename};
  }
  return part;
}

// multipart/mixed: an optional text part "1", then one attachment per name.
TBodyStructure Mixed(std::optional<TBodyMimePart> text, std::initializer_list<const char*> names) {
  TBodyStructure structure;
  TBodyMimePart root;
  // The root gets ID "0" and the boundary b1 as a name/value pair.
  root.ID = "0";
  root.MimeType = "multipart";
  root.MimeSubType = "MIXED";
  root.Parameters = {"BOUNDARY", "b1"};
  structure.Parts.push_back(root);
  // IDs after the root count from 1. A text part takes "1" and becomes the primary text part, so
  // attachments start at "2", or at "1" without text.
  int number = 1;
  if (text) {
    text->ID = "1";
    structure.PrimaryTextPartID = "1";
    structure.Parts.push_back(*text);
    ++number;
  }
  for (const char* name : names) {
    const QByteArray id = QByteArray::number(number++);
    structure.Parts.push_back(Part(id.constData(), "APPLICATION", "OCTET-STREAM", "BASE64", {}, name));
  }
  return structure;
}

TBodyMimePart PlainText(const char* charset, const char* encoding) {
  return Part("1", "TEXT", "PLAIN", encoding, {"CHARSET", charset});
}

// Folded fields on purpose. The Received continuation begins with a tab and must stay. The
// Content-Type runs over a tab line and a two-blank line that must go with it. X-Mailer's
// continuation must stay with X-Mailer.
const QByteArray kHeader =
    "Return-Path: <ann@example.com>\r\n"
    "Received: from mx.example.com\r\n"
    "\tby imap.example.com; Tue, 5 Mar 2024 08:00:00 +0100\r\n"
    "From: Ann <ann@example.com>\r\n"
    "Subject: Photos\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed;\r\n"
    "\tcharset=\"utf-8\";\r\n"
    "  boundary=\"b1\"\r\n"
    "Content-Transfer-Encoding: 7bit\r\n"
    "X-Mailer: Test\r\n"
    " continued\r\n"
    "\r\n";

// Everything after the first empty line of the message.
QByteArray Body(const QByteArray& message) { return message.mid(message.indexOf("\r\n\r\n") + 4); }
// Keeps the CR LF that ends the last field, but not the empty line.
QByteArray HeaderOf(const QByteArray& message) { return message.left(message.indexOf("\r\n\r\n") + 2); }

}  // namespace

// MailHeaderDate writes English day and month names even under a German default locale, with the
// day unpadded and the offset as a sign and four digits: -12600 seconds becomes -0330 and 20700
// becomes +0545.
TEST(AttachmentStripper, MailHeaderDate) {
  struct Row {
    QDateTime when;
    const char* text;
  };
  const Row rows[] = {
      {kNow, "Tue, 5 Mar 2024 09:07:03 +0100"},
      {QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59), QTimeZone(-12600)), "Sun, 31 Dec 2023 23:59:59 -0330"},
      {QDateTime(QDate(2024, 1, 15), QTime(0, 0, 0), QTimeZone(0)), "Mon, 15 Jan 2024 00:00:00 +0000"},
      {QDateTime(QDate(2024, 6, 1), QTime(12, 30, 5), QTimeZone(20700)), "Sat, 1 Jun 2024 12:30:05 +0545"},
  };
  // The default locale is restored after the loop. EXPECT_EQ does not return early, so this holds
  // even when a row fails.
  const QLocale previous;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  for (const Row& row : rows) EXPECT_EQ(MailHeaderDate(row.when), row.text) << row.text;
  QLocale::setDefault(previous);
}

// As the tests below show, the third argument adds the manual-edit notice and the fifth turns on
// the list of deleted names. The new type fields follow the notice: the type and subtype are
// lower-cased, the encoding "7BIT" keeps its case, and the old type and encoding fields go.
TEST(AttachmentStripper, WholeMessageWithNamesNotice) {
  const QByteArray text = "Hi,\r\n\r\nhere are the photos.\r\n";
  TAttachmentStripper stripper;
  stripper.Build(kHeader, text, false, Mixed(PlainText("utf-8", "7BIT"), {"photo.png", "report.pdf"}), true, kNow);
  EXPECT_EQ(stripper.Result(),
            "X-Quillbox: Attachment(s) deleted on Tue, 5 Mar 2024 09:07:03 +0100\r\n"
            "Content-Type: text/plain; charset=\"utf-8\"\r\n"
            "Content-Transfer-Encoding: 7BIT\r\n"
            "Return-Path: <ann@example.com>\r\n"
            "Received: from mx.example.com\r\n"
            "\tby imap.example.com; Tue, 5 Mar 2024 08:00:00 +0100\r\n"
            "From: Ann <ann@example.com>\r\n"
            "Subject: Photos\r\n"
            "MIME-Version: 1.0\r\n"
            "X-Mailer: Test\r\n"
            " continued\r\n"
            "\r\n"
            "----\r\n"
            "Quillbox: Following attachment(s) have been deleted on Tue, 5 Mar 2024 09:07:03 +0100:\r\n"
            "    photo.png\r\n"
            "    report.pdf\r\n"
            "----\r\n"
            "\r\n"
            "Hi,\r\n\r\nhere are the photos.\r\n");
}

// Removal matches whole field names in any case and takes every continuation after them, whether
// it starts with blanks or a tab. X-Content-Type-Note and Content-Typewriter only share a prefix,
// so they stay, with their own continuation.
TEST(AttachmentStripper, RemovedFieldsTakeAllTheirContinuationLines) {
  const QByteArray header =
      "Subject: x\r\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
      "  ; report-type=delivery\r\n"   // no "boundary": goes with its field all the same
      "\t; x-extra=1\r\n"
      "content-transfer-encoding:\r\n"
      " 8bit\r\n"
      "X-Content-Type-Note: stays\r\n"
      " also stays\r\n"
      "Content-Typewriter: stays\r\n"
      "MIME-Version: 1.0\r\n"
      "\r\n";
  TAttachmentStripper stripper;
  stripper.Build(header, "text\r\n", false, Mixed(PlainText("us-ascii", "7bit"), {"a.bin"}), false, kNow);
  // NewHeader lists each field line without its CR LF and without the closing empty line.
  EXPECT_EQ(stripper.NewHeader(), Lines({"X-Quillbox: Attachment(s) deleted on Tue, 5 Mar 2024 09:07:03 +0100",
                                         "Content-Type: text/plain; charset=\"us-ascii\"",
                                         "Content-Transfer-Encoding: 7bit", "Subject: x", "X-Content-Type-Note: stays",
                                         " also stays", "Content-Typewriter: stays", "MIME-Version: 1.0"}));
}

// An LF-only header comes out with CR LF, and the body passes through unchanged.
TEST(AttachmentStripper, HeaderWithLfOnlyComesOutWithCrLf) {
  TAttachmentStripper stripper;
  stripper.Build("Subject: x\nMIME-Version: 1.0\nContent-Type: multipart/mixed;\n boundary=b\n\n", "body\r\n", false,
                 Mixed(PlainText("us-ascii", "7bit"), {"a.bin"}), false, kNow);
  EXPECT_EQ(HeaderOf(stripper.Result()),
            "X-Quillbox: Attachment(s) deleted on Tue, 5 Mar 2024 09:07:03 +0100\r\n"
            "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "Subject: x\r\n"
            "MIME-Version: 1.0\r\n");
  EXPECT_EQ(Body(stripper.Result()), "body\r\n");
}

TEST(AttachmentStripper, EditedHeaderIsNoted) {
  TAttachmentStripper stripper;
  stripper.Build("Subject: x\r\nMIME-Version: 1.0\r\n\r\n", "t", true, Mixed(PlainText("utf-8", "8bit"), {"a"}),
                 false, kNow);
  // The manual-edit notice comes second, right after the deletion notice and before the new type
  // fields.
  EXPECT_EQ(stripper.NewHeader().mid(0, 4),
            Lines({"X-Quillbox: Attachment(s) deleted on Tue, 5 Mar 2024 09:07:03 +0100",
                   "X-Quillbox: Message header manually modified on Tue, 5 Mar 2024 09:07:03 +0100",
                   "Content-Type: text/plain; charset=\"utf-8\"", "Content-Transfer-Encoding: 8bit"}));
}

// Without a text part the type falls back to us-ascii and 7bit.
TEST(AttachmentStripper, NoTextPartLeavesANoticeWithTheDefaults) {
  TAttachmentStripper stripper;
  stripper.Build("Subject: scan\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n", {}, false,
                 Mixed(std::nullopt, {"scan.pdf"}), true, kNow);
  // A header without MIME-Version gets one, or the new Content-Type would not count.
  EXPECT_EQ(stripper.Result(),
            "X-Quillbox: Attachment(s) deleted on Tue, 5 Mar 2024 09:07:03 +0100\r\n"
            "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "MIME-Version: 1.0\r\n"
            "Subject: scan\r\n"
            "\r\n"
            "----\r\n"
            "Quillbox: Following attachment(s) have been deleted on Tue, 5 Mar 2024 09:07:03 +0100:\r\n"
            "    scan.pdf\r\n"
            "----\r\n"
            "\r\n"
            "\r\n"
            "Quillbox: This message only contained attachments.\r\n"
            "There is no text left after the attachment deletion\r\n");
  // TextInfo stays default-constructed when there is no text part.
  EXPECT_EQ(stripper.TextInfo(), TStrippedMessageInfo());
}

TEST(AttachmentStripper, NoTextPartAndNoNamesNotice) {
  TAttachmentStripper stripper;
  stripper.Build("Subject: scan\r\nMIME-Version: 1.0\r\n\r\n", {}, false, Mixed(std::nullopt, {"scan.pdf"}), false,
                 kNow);
  // Without the names block, the body starts with an empty line and then the fixed two-line text.
  EXPECT_EQ(Body(stripper.Result()),
            "\r\nQuillbox: This message only contained attachments.\r\n"
            "There is no text left after the attachment deletion\r\n");
}

// The subtype is lower-cased, but the charset value and the encoding keep their case, and the HTML
// bytes pass through untouched.
TEST(AttachmentStripper, HtmlOnlyMessageDeclaresHtml) {
  const QByteArray html = "<html><body><p>Caf\xE9</p></body></html>\r\n";
  TAttachmentStripper stripper;
  stripper.Build(kHeader, html, false,
                 Mixed(Part("1", "TEXT", "HTML", "8BIT", {"CHARSET", "ISO-8859-1"}), {"logo.gif"}), false, kNow);
  EXPECT_EQ(stripper.NewHeader()[1], "Content-Type: text/html; charset=\"ISO-8859-1\"");
  EXPECT_EQ(stripper.NewHeader()[2], "Content-Transfer-Encoding: 8BIT");
  EXPECT_EQ(Body(stripper.Result()), html);
}

TEST(AttachmentStripper, NamesAreIndentedByFourBlanksOnePerLine) {
  TBodyStructure structure = Mixed(PlainText("utf-8", "8bit"), {"a.txt", "b c.doc"});
  // An attached message shows under its subject; a part with a line break in its name
  // stays on one line.
  TBodyMimePart message = Part("4", "MESSAGE", "RFC822", "7BIT");
  message.Description = "Fwd: minutes";
  structure.Parts.push_back(message);
  structure.Parts.push_back(Part("5", "APPLICATION", "PDF", "BASE64", {"NAME", "two\r\nlines.pdf"}));
  TAttachmentStripper stripper;
  stripper.Build(kHeader, "x\r\n", false, structure, true, kNow);
  EXPECT_EQ(Body(stripper.Result()),
            "----\r\n"
            "Quillbox: Following attachment(s) have been deleted on Tue, 5 Mar 2024 09:07:03 +0100:\r\n"
            "    a.txt\r\n"
            "    b c.doc\r\n"
            "    message: Fwd: minutes\r\n"
            "    twolines.pdf\r\n"
            "----\r\n"
            "\r\n"
            "x\r\n");
}

// A base64 text part keeps its lines; the notice goes in front, encoded on its own and
// filled so that the two runs make one valid base64 stream.
TEST(AttachmentStripper, Base64TextPartGetsAnEncodedNotice) {
  const QByteArray original = "Hello,\r\nsee the photo.\r\n";
  for (const char* name : {"a.png", "ab.png", "abc.png"}) {  // each remainder modulo 3
    const QByteArray text = original.toBase64() + "\r\n";
    TAttachmentStripper stripper;
    stripper.Build(kHeader, text, false, Mixed(PlainText("utf-8", "base64"), {name}), true, kNow);
    const QByteArray body = Body(stripper.Result());
    // The original encoded lines must survive unchanged as the tail of the body.
    ASSERT_TRUE(body.endsWith(text)) << name;
    QByteArray joined = body;
    joined.replace("\r\n", "");
    const auto strict = QByteArray::fromBase64Encoding(joined, QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_TRUE(strict) << name;
    const QByteArray decoded = *strict;
    EXPECT_TRUE(decoded.startsWith("----\r\nQuillbox: Following attachment(s) have been deleted on ")) << name;
    EXPECT_TRUE(decoded.contains("\r\n    " + QByteArray(name) + "\r\n----")) << name;
    // The notice ends in an empty line, directly followed by the original text.
    EXPECT_TRUE(decoded.endsWith("\r\n\r\n" + original)) << decoded.toStdString();
    // Splitting at LF leaves each line's CR in place, so 77 allows 76 characters plus the CR.
    for (const QByteArray& line : body.split('\n')) EXPECT_LE(line.size(), 77);
  }
}

// The quoted-printable notice keeps lines at 76 characters plus CR and stays ASCII. The non-ASCII
// bytes and the "=" in the first name are escaped, and the long name is wrapped with soft breaks.
// Decoding the whole body gives the notice and the original text as one.
TEST(AttachmentStripper, QuotedPrintableTextPartGetsAnEncodedNotice) {
  const QByteArray text = "Caf=C3=A9 au lait, tr=C3=A8s =\r\nbon.\r\n";
  TAttachmentStripper stripper;
  stripper.Build(kHeader, text, false,
                 Mixed(PlainText("utf-8", "quoted-printable"),
                       {"R\xC3\xA9sum\xC3\xA9 = final.pdf",
                        "a-very-long-name-that-makes-the-line-longer-than-seventy-six-characters-of-qp.pdf"}),
                 true, kNow);
  const QByteArray body = Body(stripper.Result());
  ASSERT_TRUE(body.endsWith(text));
  for (const QByteArray& line : body.split('\n')) {
    EXPECT_LE(line.size(), 77) << line.toStdString();
    for (const char c : line) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << line.toStdString();
  }
  EXPECT_EQ(DecodeQuotedPrintable(body),
            "----\r\n"
            "Quillbox: Following attachment(s) have been deleted on Tue, 5 Mar 2024 09:07:03 +0100:\r\n"
            "    R\xC3\xA9sum\xC3\xA9 = final.pdf\r\n"
            "    a-very-long-name-that-makes-the-line-longer-than-seventy-six-characters-of-qp.pdf\r\n"
            "----\r\n"
            "\r\n"
            "Caf\xC3\xA9 au lait, tr\xC3\xA8s bon.\r\n");
  // TextInfo reports the text part's encoding.
  EXPECT_EQ(stripper.TextInfo().Encoding, "quoted-printable");
}

// A us-ascii 7bit text part cannot carry the non-ASCII name, so the charset becomes utf-8, the
// encoding becomes 8bit, and the name goes in as its UTF-8 bytes.
TEST(AttachmentStripper, NonAsciiNamesWidenUsAsciiSevenBit) {
  TAttachmentStripper stripper;
  stripper.Build(kHeader, "plain\r\n", false, Mixed(PlainText("us-ascii", "7bit"), {"\xE5\xA0\xB1\xE5\x91\x8A.pdf"}),
                 true, kNow);
  EXPECT_EQ(stripper.NewHeader()[1], "Content-Type: text/plain; charset=\"utf-8\"");
  EXPECT_EQ(stripper.NewHeader()[2], "Content-Transfer-Encoding: 8bit");
  EXPECT_TRUE(Body(stripper.Result()).contains("    \xE5\xA0\xB1\xE5\x91\x8A.pdf\r\n"));
}

// With an iso-8859-1 text part the charset stays, and the UTF-8 name is converted to it: its
// two-byte sequence becomes the single byte that the body's own text uses.
TEST(AttachmentStripper, NamesAreWrittenInTheTextPartsCharset) {
  TAttachmentStripper stripper;
  stripper.Build(kHeader, "Gr\xFC\xDF" "e\r\n", false,
                 Mixed(PlainText("iso-8859-1", "8bit"), {"B\xC3\xBC" "cher.pdf"}), true, kNow);
  EXPECT_EQ(stripper.NewHeader()[1], "Content-Type: text/plain; charset=\"iso-8859-1\"");
  EXPECT_TRUE(Body(stripper.Result()).contains("    B\xFC" "cher.pdf\r\n"));
}

// Quotes, semicolons, blanks, CR and LF are dropped from the charset and the encoding. Neither
// value can then close the quoted parameter, add a parameter or start a new field.
TEST(AttachmentStripper, OddValuesCannotBreakTheNewHeader) {
  TAttachmentStripper stripper;
  stripper.Build("Subject: x\r\nMIME-Version: 1.0\r\n\r\n", "t", false,
                 Mixed(Part("1", "TEXT", "PLAIN", "7bit\r\nBcc: x", {"CHARSET", "utf-8\"; x=\"y"}), {"a"}), false,
                 kNow);
  EXPECT_EQ(stripper.NewHeader()[1], "Content-Type: text/plain; charset=\"utf-8x=y\"");
  EXPECT_EQ(stripper.NewHeader()[2], "Content-Transfer-Encoding: 7bitBcc:x");
}

// ---------------------------------------------------------------- attachment files

using namespace AttachmentFiles;

// Path separators of either kind become "_", and leading dots and blanks are dropped, so
// "../../etc/passwd" gives "_.._etc_passwd". A name left empty, such as "." or blanks only,
// becomes "attachment". Control characters, line and paragraph separators and the direction
// override are removed.
TEST(AttachmentFiles, SafeFileName) {
  struct Row {
    const char* name;
    const char* safe;
  };
  const Row rows[] = {
      {"report.pdf", "report.pdf"},
      {"R\xC3\xA9sum\xC3\xA9 2024.pdf", "R\xC3\xA9sum\xC3\xA9 2024.pdf"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"..\\..\\boot.ini", "_.._boot.ini"},
      {"/abs/path.txt", "_abs_path.txt"},
      {"..", "attachment"},
      {".", "attachment"},
      {"", "attachment"},
      {"  \t ", "attachment"},
      {".bashrc", "bashrc"},
      {" . name.txt ", "name.txt"},
      {"a\x01" "b\x7F" "c\td.txt", "abcd.txt"},
      {"line\r\nbreak.txt", "linebreak.txt"},
      {"invoice\xE2\x80\xAE" "fdp.exe", "invoicefdp.exe"},  // a right-to-left override
      {"\xC2\x85next\xE2\x80\xA8line", "nextline"},
  };
  for (const Row& row : rows) EXPECT_EQ(SafeFileName(Text(row.name)), Text(row.safe)) << row.name;
  // The second argument replaces "attachment" as the name used when nothing is left.
  EXPECT_EQ(SafeFileName(QString(), QStringLiteral("part-2")), QStringLiteral("part-2"));
}

// Names are cut to kMaxNameBytes of UTF-8 without splitting a character, keeping a short
// extension. 200 two-byte units plus ".pdf" is 404 bytes: 125 units give 254, while 126 would give
// 256. A 21-character tail is not kept as an extension, so that name is cut plainly at 255.
TEST(AttachmentFiles, LongNamesAreCutAtCharacterBoundaries) {
  struct Row {
    const char* name;
    QString unit;     // repeated to make the name
    int repeat;
    const char* extension;
    int kept;         // units left
  };
  const Row rows[] = {
      {"two-byte with extension", Text("\xC3\xA9"), 200, ".pdf", 125},       // 250 + 4 bytes
      {"three-byte with extension", Text("\xE6\xBC\xA2"), 100, ".txt", 83},  // 249 + 4
      {"four-byte, no extension", Text("\xF0\x9F\x98\x80"), 100, "", 63},    // 252
      {"ASCII", QStringLiteral("a"), 300, ".jpeg", 250},                     // 250 + 5
      {"long extension is not one", QStringLiteral("a"), 300, ".thisisnotanextension", 255},
  };
  for (const Row& row : rows) {
    const QString name = row.unit.repeated(row.repeat) + QString::fromLatin1(row.extension);
    const QString safe = SafeFileName(name);
    const QByteArray utf8 = safe.toUtf8();
    EXPECT_LE(utf8.size(), kMaxNameBytes) << row.name;
    EXPECT_EQ(QString::fromUtf8(utf8), safe) << row.name;  // no half characters
    if (row.kept == 255) {
      EXPECT_EQ(safe, name.left(255)) << row.name;
    } else {
      EXPECT_EQ(safe, row.unit.repeated(row.kept) + QString::fromLatin1(row.extension)) << row.name;
    }
  }
}

// The number goes before the last dot only, so "archive.tar.gz" gives "archive.tar (3).gz". When
// the suffix would pass the limit, the stem is cut instead: 123 two-byte units plus " (2).pdf" is
// 254 bytes, and one more unit would make 256.
TEST(AttachmentFiles, NumberedFileName) {
  EXPECT_EQ(NumberedFileName(QStringLiteral("report.pdf"), 2), QStringLiteral("report (2).pdf"));
  EXPECT_EQ(NumberedFileName(QStringLiteral("archive.tar.gz"), 3), QStringLiteral("archive.tar (3).gz"));
  EXPECT_EQ(NumberedFileName(QStringLiteral("README"), 12), QStringLiteral("README (12)"));
  const QString longName = Text("\xC3\xA9").repeated(125) + QStringLiteral(".pdf");
  const QString numbered = NumberedFileName(longName, 2);
  EXPECT_LE(numbered.toUtf8().size(), kMaxNameBytes);
  EXPECT_EQ(numbered, Text("\xC3\xA9").repeated(123) + QStringLiteral(" (2).pdf"));
}

TEST(AttachmentFiles, FreeFilePathCountsUpAndStaysInTheFolder) {
  TTempDir dir;
  EXPECT_EQ(FreeFilePath(dir.Path(), QStringLiteral("report.pdf")), dir.File(QStringLiteral("report.pdf")));
  TTempDir::Write(dir.File(QStringLiteral("report.pdf")), "1");
  EXPECT_EQ(FreeFilePath(dir.Path(), QStringLiteral("report.pdf")), dir.File(QStringLiteral("report (2).pdf")));
  TTempDir::Write(dir.File(QStringLiteral("report (2).pdf")), "2");
  // A dangling link is taken too: writing there would create its target elsewhere.
  ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(dir.File(QStringLiteral("report (3).pdf"))).constData()),
            0);
  // Names 1 and 2 are files and 3 is the dangling link, so the first free number is 4.
  EXPECT_EQ(FreeFilePath(dir.Path(), QStringLiteral("report.pdf")), dir.File(QStringLiteral("report (4).pdf")));

  // The name is cleaned before use. A folder given as "sub/.." resolves to the folder itself, and
  // ".." becomes "attachment".
  EXPECT_EQ(FreeFilePath(dir.Path(), QStringLiteral("../escape.txt")), dir.File(QStringLiteral("_escape.txt")));
  ASSERT_TRUE(QDir(dir.Path()).mkdir(QStringLiteral("sub")));
  EXPECT_EQ(FreeFilePath(dir.Path() + QStringLiteral("/sub/.."), QStringLiteral("..")),
            dir.File(QStringLiteral("attachment")));
  // A missing folder, or a path that names a file, yields an empty string.
  EXPECT_EQ(FreeFilePath(dir.File(QStringLiteral("missing")), QStringLiteral("a.txt")), QString());
  EXPECT_EQ(FreeFilePath(dir.File(QStringLiteral("report.pdf")), QStringLiteral("a.txt")), QString());
}

// WriteNewFile returns an empty string on success and creates the file with mode 0600. Empty data
// still creates the file, with size 0.
TEST(AttachmentFiles, WriteNewFileWritesBytesPrivately) {
  TTempDir dir;
  const QString path = dir.File(QStringLiteral("image.png"));
  EXPECT_EQ(WriteNewFile(path, BinarySample()), QString());
  EXPECT_EQ(TTempDir::Read(path), BinarySample());
  EXPECT_EQ(TTempDir::Mode(path), 0600);

  const QString empty = dir.File(QStringLiteral("empty"));
  EXPECT_EQ(WriteNewFile(empty, QByteArrayView()), QString());
  EXPECT_TRUE(QFileInfo::exists(empty));
  EXPECT_EQ(QFileInfo(empty).size(), 0);
}

// An existing file is left as it was, and the error is the path, a colon and the system's message.
// Writing through a link fails rather than creating its target.
TEST(AttachmentFiles, WriteNewFileNeverReplacesOrFollows) {
  TTempDir dir;
  const QString path = dir.File(QStringLiteral("taken.txt"));
  TTempDir::Write(path, "precious");
  const QString error = WriteNewFile(path, "new content");
  EXPECT_EQ(error, path + QStringLiteral(": File exists"));
  EXPECT_EQ(TTempDir::Read(path), "precious");

  const QString target = dir.File(QStringLiteral("target"));
  const QString link = dir.File(QStringLiteral("link"));
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
  EXPECT_FALSE(WriteNewFile(link, "x").isEmpty());
  EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(AttachmentFiles, WriteNewFileSaysWhyItFailed) {
  TTempDir dir;
  const QString missing = dir.File(QStringLiteral("no/such/dir/a.txt"));
  EXPECT_EQ(WriteNewFile(missing, "x"), missing + QStringLiteral(": No such file or directory"));
}

TEST(AttachmentFiles, WriteNewFileInAFolderWithoutWriteAccess) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  TTempDir dir;
  const QString locked = dir.File(QStringLiteral("locked"));
  ASSERT_TRUE(QDir().mkdir(locked));
  // Mode 0500 leaves read and search but takes away write, so creating a file inside must fail.
  ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0500), 0);
  const QString inside = locked + QStringLiteral("/a.txt");
  EXPECT_EQ(WriteNewFile(inside, "x"), inside + QStringLiteral(": Permission denied"));
  ::chmod(QFile::encodeName(locked).constData(), 0700);
}

// A write that stops half way (a full disk, here the file size limit) is reported and
// leaves no partial file behind.
TEST(AttachmentFiles, WriteNewFileThatCannotFinishLeavesNothing) {
  TTempDir dir;
  const QString path = dir.File(QStringLiteral("big.bin"));
  struct rlimit previous {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  // SIGXFSZ is ignored so that crossing the limit makes the write fail with an error instead of
  // ending the test process.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = previous;
  small.rlim_cur = 4096;
  // Only the soft limit is lowered, to 4096 bytes, so it can be raised back right after the call.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const QString error = WriteNewFile(path, QByteArray(100000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &previous);
  // Limit and handler are both restored before any check runs, so a failing check cannot leave
  // them in place for later tests.
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(error, path + QStringLiteral(": File too large"));
  EXPECT_FALSE(QFileInfo::exists(path));
}

// SaveToNewFile cleans the name, finds a free path, writes there and reports the chosen path
// through its last argument. "../notes.txt" cleans to "_notes.txt", a third, separate file.
TEST(AttachmentFiles, SaveToNewFileKeepsEarlierFilesOfTheSameName) {
  TTempDir dir;
  QString first, second, third;
  EXPECT_EQ(SaveToNewFile(dir.Path(), QStringLiteral("notes.txt"), "one", &first), QString());
  EXPECT_EQ(SaveToNewFile(dir.Path(), QStringLiteral("notes.txt"), "two", &second), QString());
  EXPECT_EQ(SaveToNewFile(dir.Path(), QStringLiteral("../notes.txt"), "three", &third), QString());
  EXPECT_EQ(first, dir.File(QStringLiteral("notes.txt")));
  EXPECT_EQ(second, dir.File(QStringLiteral("notes (2).txt")));
  EXPECT_EQ(third, dir.File(QStringLiteral("_notes.txt")));
  EXPECT_EQ(TTempDir::Read(first), "one");
  EXPECT_EQ(TTempDir::Read(second), "two");
  const QString missing = dir.File(QStringLiteral("gone"));
  // The last argument may be left out; the error still names the missing folder.
  EXPECT_EQ(SaveToNewFile(missing, QStringLiteral("a"), "x"), missing + QStringLiteral(": No such file or directory"));
}

// ---------------------------------------------------------------- the part collector

TEST(BodyPartsFetch, CollectsPartsInTheirOrder) {
  // NextPart returns the first ID, in list order, not yet stored, and "DONE" once all are. Parts
  // may arrive in any order, and PartLinesAt indexes by position in the ID list, not by arrival.
  TBodyPartsFetch fetch(Lines({"1", "2.1", "3"}));
  EXPECT_EQ(fetch.PartCount(), 3);
  EXPECT_EQ(fetch.NextPart(), "1");
  QByteArrayList boundaries;
  EXPECT_TRUE(fetch.StorePart("Hello\r\n\r\nBye\r\n", boundaries, "2.1"));
  EXPECT_EQ(fetch.NextPart(), "1");
  EXPECT_TRUE(fetch.StorePart("one line without end", boundaries, "1"));
  EXPECT_EQ(fetch.NextPart(), "3");
  // An empty part still counts as stored and has no lines.
  EXPECT_TRUE(fetch.StorePart("", boundaries, "3"));
  EXPECT_EQ(fetch.NextPart(), "DONE");
  EXPECT_EQ(fetch.PartIDAt(1), "2.1");
  EXPECT_EQ(fetch.PartLinesAt(0), Lines({"one line without end"}));
  EXPECT_EQ(fetch.PartLinesAt(1), Lines({"Hello", "", "Bye"}));
  EXPECT_EQ(fetch.PartLinesAt(2), Lines({}));
  // Parts without delimiters add no boundaries.
  EXPECT_TRUE(boundaries.isEmpty());
}

// An unknown ID returns false with an ERROR line. A second store of the same ID returns false with
// a WARN line, and the first content stays.
TEST(BodyPartsFetch, UnknownAndRepeatedPartsChangeNothing) {
  TLogCapture log;
  TBodyPartsFetch fetch(Lines({"1", "2"}));
  QByteArrayList boundaries;
  EXPECT_FALSE(fetch.StorePart("x\r\n", boundaries, "7"));
  EXPECT_EQ(fetch.NextPart(), "1");
  EXPECT_TRUE(fetch.StorePart("first\r\n", boundaries, "1"));
  EXPECT_FALSE(fetch.StorePart("second\r\n", boundaries, "1"));
  EXPECT_EQ(fetch.PartLinesAt(0), Lines({"first"}));
  EXPECT_EQ(fetch.NextPart(), "2");
  const QByteArray text = log.Text();
  EXPECT_TRUE(text.contains("ERROR Unknown body part ID\r\n")) << text.toStdString();
  EXPECT_TRUE(text.contains(" WARN Body part already added\r\n")) << text.toStdString();
}

// The boundary list goes in and comes back out. Known boundaries mark delimiter lines, and
// boundary parameters found in inner headers are added once: quoted or not, in any case, on a
// continuation line too. In these rows what stays is the empty line that ends the last inner
// header and the lines after it, up to the next delimiter.
TEST(BodyPartsFetch, InnerPartsLoseTheirFraming) {
  struct Row {
    const char* name;
    QByteArray fetched;
    QByteArrayList lines;
    QByteArrayList boundaries;  // after the walk; "alt1" is known before it
  };
  // Only a line that is two dashes and a known boundary, perhaps two more dashes and trailing
  // blanks, counts as a delimiter; the lookalike lines stay as content.
  const Row rows[] = {
      {"nested boundary, quoted, on a continuation line",
       "--alt1\r\n"
       "Content-Type: text/plain\r\n"
       "\r\n"
       "plain text\r\n"
       "--alt1\r\n"
       "Content-Type: multipart/related;\r\n"
       " BOUNDARY=\"rel2\"\r\n"
       "\r\n"
       "--rel2\r\n"
       "Content-Type: text/html\r\n"
       "\r\n"
       "<p>html</p>\r\n"
       "--rel2--\r\n"
       "\r\n"
       "--alt1--\r\n"
       "epilogue\r\n",
       Lines({"", "<p>html</p>"}), Lines({"alt1", "rel2"})},
      {"unquoted boundary",
       "--alt1\r\nContent-Type: multipart/mixed; boundary=mix3; x=y\r\n\r\n--mix3\r\n\r\ninner\r\n",
       Lines({"", "inner"}), Lines({"alt1", "mix3"})},
      {"lines that only look like boundaries are content",
       "text\r\n--alt1x\r\nsee --alt1\r\n- --alt1\r\n--alt1--x\r\n",
       Lines({"text", "--alt1x", "see --alt1", "- --alt1", "--alt1--x"}), Lines({"alt1"})},
      {"blanks may follow a boundary", "old\r\n--alt1 \t\r\n\r\nafter\r\n--alt1--  \r\nepilogue\r\n",
       Lines({"", "after"}), Lines({"alt1"})},
      {"the walk ends inside an inner header", "before\r\n--alt1\r\nContent-Type: text/plain\r\n", Lines({}),
       Lines({"alt1"})},
      {"a known boundary is not added twice",
       "--alt1\r\nContent-Type: multipart/mixed; boundary=\"alt1\"\r\n\r\nx\r\n", Lines({"", "x"}),
       Lines({"alt1"})},
  };
  for (const Row& row : rows) {
    TBodyPartsFetch fetch(Lines({"2"}));
    QByteArrayList boundaries = Lines({"alt1"});
    EXPECT_TRUE(fetch.StorePart(row.fetched, boundaries, "2")) << row.name;
    EXPECT_EQ(fetch.PartLinesAt(0), row.lines) << row.name;
    EXPECT_EQ(boundaries, row.boundaries) << row.name;
    EXPECT_EQ(fetch.NextPart(), "DONE") << row.name;
  }
}

TEST(PartDecoder, Base64AgreesWithQtOnEveryLengthAndLineLayout) {
  // The fixed seed makes the data the same on each run.
  std::minstd_rand random(3);
  // 57 bytes encode to one full 76-character line, so 56 to 58 sit on a line edge. 100001 bytes
  // encode to 133336 characters, past a 64 KiB chunk.
  for (const qsizetype size : {0, 1, 2, 3, 4, 56, 57, 58, 1000, 100001}) {
    QByteArray data(size, Qt::Uninitialized);
    for (char& byte : data) byte = char(random());
    const QByteArray plain = data.toBase64();
    QByteArray lines;
    for (qsizetype at = 0; at < plain.size(); at += 76) lines += plain.mid(at, 76) + "\r\n";
    // Each size is tried unbroken, with CR LF lines and with LF lines, against the data itself and
    // against Qt's own decoder.
    for (const QByteArray& encoded : {plain, lines, QByteArray(lines).replace("\r\n", "\n")}) {
      EXPECT_EQ(PartDecoder::DecodeBase64(encoded), data) << size;
      EXPECT_EQ(PartDecoder::DecodeBase64(encoded), QByteArray::fromBase64(encoded)) << size;
    }
  }
}
