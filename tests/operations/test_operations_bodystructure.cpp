// BODYSTRUCTURE and BODY items of FETCH responses in wire form, literals inline:
// part numbers, attached messages, names, the viewer's rows, and bodies that must be
// refused without harm.

#include "operations/BodyStructure.h"

#include "support/DovecotServer.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <map>

using ImapCodec::TImapValue;
using ImapCodec::TParseError;

namespace {

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

// The BODYSTRUCTURE item follows a UID item, so the parser has to find it among the other FETCH
// items.
QByteArray Response(const QByteArray& body) { return "* 3 FETCH (UID 17 BODYSTRUCTURE " + body + ")\r\n"; }

// The error argument is optional, and tests that only check success leave it null.
std::optional<TBodyStructure> Parse(const QByteArray& body, TParseError* error = nullptr) {
  return ParseBodyStructureResponse(Response(body), error);
}

// "ID type/subtype" per part, the shape the golden rows are written in.
QStringList Numbers(const TBodyStructure& structure) {
  // Parts is in pre-order, so the list reads parent before children, in the same order as the
  // golden rows.
  QStringList lines;
  for (const TBodyMimePart& part : structure.Parts)
    lines.append(QString::fromLatin1(part.ID) + QLatin1Char(' ') + part.ContentType());
  return lines;
}

QStringList Lines(std::initializer_list<const char*> lines) {
  QStringList list;
  for (const char* line : lines) list.append(Text(line));
  return list;
}

// Builds "ID name" lines for the viewer rows. The name is whatever the row shows, such as
// "Alternative HTML", a file name or "message: ...".
QStringList Names(const std::vector<TBodyPartForDisplay>& rows) {
  QStringList names;
  for (const TBodyPartForDisplay& row : rows) names.append(QString::fromLatin1(row.ID) + QLatin1Char(' ') + row.Name);
  return names;
}

// Parts as a server writes them.
const QByteArray kPlain = "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"UTF-8\") NIL NIL \"QUOTED-PRINTABLE\" 120 4 NIL NIL NIL NIL)";
// Same fields as kPlain, with size 340 and 9 lines. Both carry NIL for the four extension fields.
const QByteArray kHtml = "(\"TEXT\" \"HTML\" (\"CHARSET\" \"UTF-8\") NIL NIL \"QUOTED-PRINTABLE\" 340 9 NIL NIL NIL NIL)";
// A basic (non-text) part with no line count. Its disposition is ATTACHMENT with a FILENAME equal
// to the type's NAME, so it counts as an attachment.
const QByteArray kPdf =
    "(\"APPLICATION\" \"PDF\" (\"NAME\" \"report.pdf\") NIL NIL \"BASE64\" 20000 NIL "
    "(\"ATTACHMENT\" (\"FILENAME\" \"report.pdf\")) NIL NIL)";
// The ten envelope fields in IMAP order: date, subject, from, sender, reply-to, to, cc, bcc,
// in-reply-to and message-id. The subject "Old news" becomes the row name of attached messages
// that have no description.
const QByteArray kEnvelope =
    "(\"Fri, 5 Jan 2024 10:00:00 +0000\" \"Old news\" ((\"Ann\" NIL \"ann\" \"example.org\")) "
    "((\"Ann\" NIL \"ann\" \"example.org\")) ((\"Ann\" NIL \"ann\" \"example.org\")) "
    "((NIL NIL \"bob\" \"example.org\")) NIL NIL NIL \"<old@example.org>\")";

// Two children, then the subtype, a BOUNDARY parameter, and NIL for disposition, language and
// location.
QByteArray Alternative() { return "(" + kPlain + kHtml + " \"ALTERNATIVE\" (\"BOUNDARY\" \"alt\") NIL NIL NIL)"; }

// A message/rfc822 part: the basic fields, then the envelope, the nested body and a line count of
// 30. After those come NIL md5 and an ATTACHMENT disposition. The description argument fills the
// Content-Description slot, which the row name prefers over the envelope subject.
QByteArray Message(const QByteArray& body, const QByteArray& description = "NIL") {
  return "(\"MESSAGE\" \"RFC822\" NIL NIL " + description + " \"7BIT\" 900 " + kEnvelope + " " + body +
         " 30 NIL (\"ATTACHMENT\" NIL) NIL NIL)";
}

}  // namespace

// ---------------------------------------------------------------- numbering

TEST(BodyStructure, SingleTextPart) {
  // A single part at the root is numbered "1" and has no parent (-1). Since it is the primary
  // text, the non-advanced viewer has no rows for it.
  const auto structure = Parse("(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 1234 56 NIL NIL NIL NIL)");
  ASSERT_TRUE(structure);
  ASSERT_EQ(structure->Parts.size(), 1u);
  const TBodyMimePart& part = structure->Parts[0];
  EXPECT_EQ(part.ID, QByteArray("1"));
  EXPECT_EQ(part.MimeType, QByteArray("TEXT"));
  EXPECT_EQ(part.MimeSubType, QByteArray("PLAIN"));
  EXPECT_EQ(part.Parameters, QByteArrayList({"CHARSET", "US-ASCII"}));
  EXPECT_EQ(part.BodyID, QByteArray());
  EXPECT_EQ(part.Description, QByteArray());
  EXPECT_EQ(part.Encoding, QByteArray("7BIT"));
  EXPECT_EQ(part.Size, 1234);
  EXPECT_EQ(part.Lines, 56);
  EXPECT_EQ(part.Parent, -1);
  EXPECT_EQ(structure->PrimaryTextPartID, QByteArray("1"));
  EXPECT_EQ(structure->PrimaryHtmlPartID, QByteArray());
  EXPECT_FALSE(structure->HasAttachments());
  EXPECT_TRUE(structure->DisplayParts(false).empty());
}

TEST(BodyStructure, PlainBodyWithoutExtensionData) {
  // A BODY item without extension data must parse too. A multipart root gets ID "0". The image has
  // no line count, so Lines stays -1.
  const auto structure = ParseBodyStructureResponse(
      "* 3 FETCH (UID 17 BODY ((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 12 1)"
      "(\"IMAGE\" \"GIF\" (\"NAME\" \"x.gif\") \"<id1>\" \"a picture\" \"BASE64\" 400) \"MIXED\"))\r\n");
  ASSERT_TRUE(structure);
  EXPECT_EQ(Numbers(*structure), Lines({"0 multipart/mixed", "1 text/plain", "2 image/gif"}));
  EXPECT_EQ(structure->Parts[2].BodyID, QByteArray("<id1>"));
  EXPECT_EQ(structure->Parts[2].Description, QByteArray("a picture"));
  EXPECT_EQ(structure->Parts[2].Lines, -1);
  EXPECT_TRUE(structure->HasAttachments());
}

// The multipart root gets type "multipart" in lower case while the subtype keeps the server's
// case, and its Size is 0. Only the HTML alternative becomes a row; the plain text is the primary
// text and is shown elsewhere.
TEST(BodyStructure, AlternativeAtTheRoot) {
  const auto structure = Parse(Alternative());
  ASSERT_TRUE(structure);
  EXPECT_EQ(Numbers(*structure), Lines({"0 multipart/alternative", "1 text/plain", "2 text/html"}));
  EXPECT_EQ(structure->Parts[0].MimeType, QByteArray("multipart"));
  EXPECT_EQ(structure->Parts[0].MimeSubType, QByteArray("ALTERNATIVE"));
  EXPECT_EQ(structure->Parts[0].Parameters, QByteArrayList({"BOUNDARY", "alt"}));
  EXPECT_EQ(structure->Parts[0].Size, 0);
  EXPECT_EQ(structure->PrimaryTextPartID, QByteArray("1"));
  EXPECT_EQ(structure->PrimaryHtmlPartID, QByteArray("2"));
  EXPECT_EQ(Names(structure->DisplayParts(false)), Lines({"2 Alternative HTML"}));
  EXPECT_FALSE(structure->HasAttachments());
}

// Children of a nested multipart get dotted numbers under it. FindPart gives null for an unknown
// ID such as "9".
TEST(BodyStructure, MixedWithNestedAlternative) {
  const auto structure = Parse("(" + Alternative() + kPdf + " \"MIXED\" (\"BOUNDARY\" \"mix\") NIL NIL NIL)");
  ASSERT_TRUE(structure);
  EXPECT_EQ(Numbers(*structure), Lines({"0 multipart/mixed", "1 multipart/alternative", "1.1 text/plain",
                                        "1.2 text/html", "2 application/pdf"}));
  EXPECT_EQ(structure->PrimaryTextPartID, QByteArray("1.1"));
  EXPECT_EQ(structure->PrimaryHtmlPartID, QByteArray("1.2"));
  EXPECT_EQ(Names(structure->DisplayParts(false)), Lines({"1.2 Alternative HTML", "2 report.pdf"}));
  EXPECT_EQ(structure->AttachmentNames(), Lines({"report.pdf"}));
  EXPECT_TRUE(structure->HasAttachments());
  const TBodyMimePart* pdf = structure->FindPart("2");
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->Disposition, QByteArray("ATTACHMENT"));
  EXPECT_EQ(pdf->DispositionParameters, QByteArrayList({"FILENAME", "report.pdf"}));
  EXPECT_EQ(structure->FindPart("9"), nullptr);
  EXPECT_EQ(structure->FindPart("1.2")->MimeSubType, QByteArray("HTML"));
}

TEST(BodyStructure, ThreeLevels) {
  const QByteArray related = "(" + kHtml +
                             "(\"IMAGE\" \"PNG\" (\"NAME\" \"logo.png\") \"<logo>\" NIL \"BASE64\" 800 NIL "
                             "(\"INLINE\" (\"FILENAME\" \"logo.png\")) NIL NIL) \"RELATED\" NIL NIL NIL NIL)";
  const QByteArray alternative = "(" + kPlain + related + " \"ALTERNATIVE\" NIL NIL NIL NIL)";
  const auto structure = Parse("(" + alternative + kPdf + " \"MIXED\" NIL NIL NIL NIL)");
  ASSERT_TRUE(structure);
  EXPECT_EQ(Numbers(*structure),
            Lines({"0 multipart/mixed", "1 multipart/alternative", "1.1 text/plain", "1.2 multipart/related",
                   "1.2.1 text/html", "1.2.2 image/png", "2 application/pdf"}));
  EXPECT_EQ(structure->Parts[5].Parent, 3);
  EXPECT_EQ(structure->PrimaryHtmlPartID, QByteArray("1.2.1"));
  EXPECT_EQ(Names(structure->DisplayParts(false)),
            Lines({"1.2.1 Alternative HTML", "1.2.2 logo.png", "2 report.pdf"}));
}

// The attached message is part 2, and its single body part is numbered "2.1". That part is marked
// InMessage and MessageBody, with parent index 2. The pdf after it (index 4) is back outside the
// message.
TEST(BodyStructure, AttachedMessageWithSinglePartBodyThenSibling) {
  const auto structure =
      Parse("(" + kPlain + Message(kPlain, "\"Forwarded\"") + kPdf + " \"MIXED\" (\"BOUNDARY\" \"m\") NIL NIL NIL)");
  ASSERT_TRUE(structure);
  EXPECT_EQ(Numbers(*structure), Lines({"0 multipart/mixed", "1 text/plain", "2 message/rfc822", "2.1 text/plain",
                                        "3 application/pdf"}));
  const TBodyMimePart& message = structure->Parts[2];
  ASSERT_TRUE(message.Envelope);
  EXPECT_EQ(message.Envelope->Subject, Text("Old news"));
  EXPECT_EQ(message.Lines, 30);
  EXPECT_EQ(message.Size, 900);
  EXPECT_TRUE(structure->Parts[3].InMessage);
  EXPECT_TRUE(structure->Parts[3].MessageBody);
  EXPECT_EQ(structure->Parts[3].Parent, 2);
  EXPECT_FALSE(structure->Parts[4].InMessage);
  EXPECT_EQ(structure->PrimaryTextPartID, QByteArray("1"));
  // The message row stands for its single part.
  EXPECT_EQ(Names(structure->DisplayParts(false)), Lines({"2 message: Forwarded", "3 report.pdf"}));
  EXPECT_EQ(structure->AttachmentNames(), Lines({"message: Forwarded", "report.pdf"}));
  EXPECT_TRUE(structure->HasAttachments());
}

// The attached message's own multipart/mixed takes no entry in Parts. Its children are numbered
// straight under "2", and the sibling pdf returns to the root as "3". The row name comes from the
// envelope subject, because no description was given.
TEST(BodyStructure, AttachedMessageWithMultipartBodyThenSibling) {
  const QByteArray inner = "(" + Alternative() + kPdf + " \"MIXED\" (\"BOUNDARY\" \"inner\") NIL NIL NIL)";
  const auto structure = Parse("(" + kPlain + Message(inner) + kPdf + " \"MIXED\" (\"BOUNDARY\" \"m\") NIL NIL NIL)");
  ASSERT_TRUE(structure);
  EXPECT_EQ(Numbers(*structure),
            Lines({"0 multipart/mixed", "1 text/plain", "2 message/rfc822", "2.1 multipart/alternative",
                   "2.1.1 text/plain", "2.1.2 text/html", "2.2 application/pdf", "3 application/pdf"}));
  EXPECT_EQ(structure->Parts[3].Parent, 2);  // the message's own multipart has no number
  EXPECT_EQ(structure->Parts[6].Parent, 2);
  EXPECT_EQ(structure->Parts[7].Parent, 0);
  EXPECT_EQ(structure->PrimaryTextPartID, QByteArray("1"));
  EXPECT_EQ(structure->PrimaryHtmlPartID, QByteArray());  // the only HTML is the attached message's
  EXPECT_EQ(Names(structure->DisplayParts(false)),
            Lines({"2 message: Old news", "2.1.2 Alternative HTML", "2.2 report.pdf", "3 report.pdf"}));
}

// Every text part here sits inside an attached message, so no part qualifies as the primary text
// and the ID stays empty.
TEST(BodyStructure, MessagesInsideMessages) {
  const QByteArray innermost = Message(kPlain);
  const QByteArray middle = "(" + kPlain + innermost + " \"MIXED\" NIL NIL NIL NIL)";
  const auto structure = Parse("(" + Message(middle) + Message(kHtml) + " \"MIXED\" NIL NIL NIL NIL)");
  ASSERT_TRUE(structure);
  EXPECT_EQ(Numbers(*structure),
            Lines({"0 multipart/mixed", "1 message/rfc822", "1.1 text/plain", "1.2 message/rfc822",
                   "1.2.1 text/plain", "2 message/rfc822", "2.1 text/html"}));
  EXPECT_EQ(structure->PrimaryTextPartID, QByteArray());
}

// With a message at the root there is no "0" part: the message itself is "1".
TEST(BodyStructure, MessageAtTheRoot) {
  const auto structure = Parse(Message(kPlain));
  ASSERT_TRUE(structure);
  EXPECT_EQ(Numbers(*structure), Lines({"1 message/rfc822", "1.1 text/plain"}));
}

// Without envelope, body and line count, message/rfc822 is read as a basic part with no children.
TEST(BodyStructure, MessageWithoutEnvelopeIsABasicPart) {
  const auto structure = Parse("(\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 900 NIL NIL NIL NIL)");
  ASSERT_TRUE(structure);
  EXPECT_EQ(Numbers(*structure), Lines({"1 message/rfc822"}));
  EXPECT_FALSE(structure->Parts[0].Envelope);
}

TEST(BodyStructure, BrokenEnvelopeOfAttachedMessageCostsOnlyTheEnvelope) {
  // The envelope "(NIL NIL)" is too short. Only the envelope is dropped; the nested body is still
  // read and numbered.
  const auto structure = Parse("(\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 900 (NIL NIL) " + kPlain + " 3)");
  ASSERT_TRUE(structure);
  EXPECT_EQ(Numbers(*structure), Lines({"1 message/rfc822", "1.1 text/plain"}));
  EXPECT_FALSE(structure->Parts[0].Envelope);
}

TEST(BodyStructure, MessageGlobal) {
  // message/global carries an envelope and a nested body just like message/rfc822.
  const auto structure =
      Parse("(\"MESSAGE\" \"GLOBAL\" NIL NIL NIL \"8BIT\" 900 " + kEnvelope + " " + kPlain + " 3 NIL NIL NIL NIL)");
  ASSERT_TRUE(structure);
  EXPECT_EQ(Numbers(*structure), Lines({"1 message/global", "1.1 text/plain"}));
}

// The innermost text part gets "1" plus 89 ".1" steps (i runs from 1 to 89), which is 90
// components, so Level() is 90.
TEST(BodyStructure, DeepNesting) {
  // 90 multiparts around a text part: 91 lists, inside the tokenizer's limit.
  QByteArray body = kPlain;
  for (int i = 0; i < 90; ++i) body = "(" + body + " \"MIXED\")";
  const auto structure = Parse(body);
  ASSERT_TRUE(structure);
  ASSERT_EQ(structure->Parts.size(), 91u);
  QByteArray id = "1";
  for (int i = 1; i < 90; ++i) id += ".1";
  EXPECT_EQ(structure->Parts.back().ID, id);
  EXPECT_EQ(structure->Parts.back().Level(), 90);
  EXPECT_EQ(structure->PrimaryTextPartID, id);
}

// 5000 wrappers go past the tokenizer's limit, so the refusal reason comes from the tokenizer, not
// from the body reader.
TEST(BodyStructure, NestingBeyondTheLimitIsRefused) {
  QByteArray body = kPlain;
  for (int i = 0; i < 5000; ++i) body = "(" + body + " \"MIXED\")";
  TParseError error;
  EXPECT_FALSE(Parse(body, &error));
  EXPECT_STREQ(error.Reason, "lists nested too deeply");
}

// 300 nested lists built by hand never pass through the tokenizer. The body reader refuses them
// with its own reason.
TEST(BodyStructure, HandBuiltDeepValueIsRefused) {
  // A value not made by the tokenizer: the reader's own depth check holds.
  TImapValue value;
  value.Kind = TImapValue::TKind::List;
  for (int i = 0; i < 300; ++i) {
    TImapValue outer;
    outer.Kind = TImapValue::TKind::List;
    outer.Items.push_back(std::move(value));
    value = std::move(outer);
  }
  TParseError error;
  EXPECT_FALSE(ParseBodyStructure(value, &error));
  EXPECT_STREQ(error.Reason, "body parts nested too deeply");
}

// ---------------------------------------------------------------- names and texts

TEST(BodyStructure, ParenthesesInNamesDoNotDisturbNumbering) {
  // The parentheses sit inside quoted strings, which are single tokens, so the three parts keep
  // the numbers 1, 2 and 3. The NAME parameter wins over the "(desc" description for the row.
  const auto structure = Parse(
      "((\"APPLICATION\" \"PDF\" (\"NAME\" \"a (1).pdf\") NIL NIL \"BASE64\" 10 NIL NIL NIL NIL)"
      "(\"APPLICATION\" \"PDF\" (\"NAME\" \"b).pdf\") NIL \"(desc\" \"BASE64\" 10 NIL NIL NIL NIL)"
      "(\"APPLICATION\" \"PDF\" (\"NAME\" \"c(.pdf\") NIL NIL \"BASE64\" 10 NIL NIL NIL NIL) \"MIXED\")");
  ASSERT_TRUE(structure);
  EXPECT_EQ(Names(structure->DisplayParts(false)), Lines({"1 a (1).pdf", "2 b).pdf", "3 c(.pdf"}));
}

TEST(BodyStructure, LiteralsAndEightBitNames) {
  // The literal is split after "\x9f" because a hex escape would otherwise swallow the hex digit
  // 'e' that follows.
  const QByteArray utf8Name = "Gr\xc3\xbc\xc3\x9f" "e (2024).pdf";
  const QByteArray latin1Name = "K\xf6ln.txt";
  // Type, subtype, name and description arrive as {n} literals. The Latin-1 name must come out as
  // "Köln.txt". The description literal keeps its CRLF unchanged.
  const auto structure = Parse(
      "((\"APPLICATION\" \"PDF\" (\"NAME\" {" + QByteArray::number(utf8Name.size()) + "}\r\n" + utf8Name +
      ") NIL NIL \"BASE64\" 10 NIL NIL NIL NIL)"
      "({4}\r\nTEXT {5}\r\nPLAIN (\"CHARSET\" \"ISO-8859-1\" \"NAME\" {" + QByteArray::number(latin1Name.size()) +
      "}\r\n" + latin1Name + ") NIL {12}\r\nline1\r\nline2 \"8BIT\" 10 1 NIL NIL NIL NIL) \"MIXED\")");
  ASSERT_TRUE(structure);
  EXPECT_EQ(Numbers(*structure), Lines({"0 multipart/mixed", "1 application/pdf", "2 text/plain"}));
  EXPECT_EQ(structure->Parts[1].AttachmentName(), Text("Grüße (2024).pdf"));
  EXPECT_EQ(structure->Parts[2].AttachmentName(), Text("Köln.txt"));
  EXPECT_EQ(structure->Parts[2].Description, QByteArray("line1\r\nline2"));
  EXPECT_EQ(structure->AttachmentNames(), Lines({"Grüße (2024).pdf", "Köln.txt"}));
}

TEST(BodyStructure, AttachmentNameSources) {
  // Seven parts, one name source each. The disposition FILENAME wins over the type NAME. A
  // FILENAME* value is percent-decoded. The lower-case filename*0* / filename*1 pieces are joined.
  // An encoded word in NAME is decoded. A description stands in when there is no name. The last
  // part has nothing, so DisplayName(false) is empty and DisplayName(true) falls back to the
  // content type.
  const auto structure = Parse(
      "((\"APPLICATION\" \"OCTET-STREAM\" (\"NAME\" \"type-name.bin\") NIL NIL \"BASE64\" 1 NIL "
      "(\"ATTACHMENT\" (\"FILENAME\" \"disposition-name.bin\")) NIL NIL)"
      "(\"APPLICATION\" \"OCTET-STREAM\" (\"NAME\" \"only-type-name.bin\") NIL NIL \"BASE64\" 1 NIL NIL NIL NIL)"
      "(\"APPLICATION\" \"OCTET-STREAM\" NIL NIL NIL \"BASE64\" 1 NIL "
      "(\"ATTACHMENT\" (\"FILENAME*\" \"utf-8''%E2%82%AC%20rates.pdf\")) NIL NIL)"
      "(\"APPLICATION\" \"OCTET-STREAM\" NIL NIL NIL \"BASE64\" 1 NIL "
      "(\"ATTACHMENT\" (\"filename*0*\" \"utf-8''%E6%97%A5\" \"filename*1\" \".txt\")) NIL NIL)"
      "(\"APPLICATION\" \"OCTET-STREAM\" (\"NAME\" \"=?koi8-r?B?8NLJ18XU?=.doc\") NIL NIL \"BASE64\" 1 NIL NIL NIL NIL)"
      "(\"APPLICATION\" \"OCTET-STREAM\" NIL NIL \"=?utf-8?Q?Beschreibung_=C3=BC?=\" \"BASE64\" 1 NIL NIL NIL NIL)"
      "(\"APPLICATION\" \"OCTET-STREAM\" NIL NIL NIL \"BASE64\" 1 NIL NIL NIL NIL) \"MIXED\")");
  ASSERT_TRUE(structure);
  const auto& parts = structure->Parts;
  ASSERT_EQ(parts.size(), 8u);
  EXPECT_EQ(parts[1].AttachmentName(), Text("disposition-name.bin"));
  EXPECT_EQ(parts[2].AttachmentName(), Text("only-type-name.bin"));
  EXPECT_EQ(parts[3].AttachmentName(), Text("€ rates.pdf"));
  EXPECT_EQ(parts[4].AttachmentName(), Text("日.txt"));
  EXPECT_EQ(parts[5].AttachmentName(), Text("Привет.doc"));
  EXPECT_EQ(parts[6].AttachmentName(), QString());
  EXPECT_EQ(parts[6].DisplayName(false), Text("Beschreibung ü"));
  EXPECT_EQ(parts[7].DisplayName(false), QString());
  EXPECT_EQ(parts[7].DisplayName(true), Text("application/octet-stream"));
  // AttachmentNames holds six entries: the part with no name and no description is left out, while
  // the part named only by its description is kept.
  EXPECT_EQ(structure->AttachmentNames(), Lines({"disposition-name.bin", "only-type-name.bin", "€ rates.pdf", "日.txt",
                                                 "Привет.doc", "Beschreibung ü"}));
}

TEST(BodyStructure, CharsetAmongAllParameters) {
  // CHARSET is found even though it comes third among the parameters.
  const auto structure = Parse(
      "(\"TEXT\" \"PLAIN\" (\"FORMAT\" \"flowed\" \"DELSP\" \"yes\" \"CHARSET\" \"koi8-r\") NIL NIL \"8BIT\" 50 2 "
      "NIL NIL NIL NIL)");
  ASSERT_TRUE(structure);
  EXPECT_EQ(structure->Parts[0].Charset(), QByteArray("koi8-r"));
  // FirstTextPartInfo joins type and subtype as "TEXT/PLAIN" in the server's case.
  const TStrippedMessageInfo info = structure->FirstTextPartInfo();
  EXPECT_EQ(info.PartID, QByteArray("1"));
  EXPECT_EQ(info.ContentType, QByteArray("TEXT/PLAIN"));
  EXPECT_EQ(info.Charset, QByteArray("koi8-r"));
  EXPECT_EQ(info.Encoding, QByteArray("8BIT"));
}

TEST(BodyStructure, FirstTextPartInfoDefaults) {
  // A structure with no text part gives a default-built info.
  const auto structure = Parse(kPdf);
  ASSERT_TRUE(structure);
  EXPECT_EQ(structure->FirstTextPartInfo(), TStrippedMessageInfo());
  // A text part with NIL parameters and NIL encoding gets the defaults "us-ascii" and "7bit".
  const auto withoutCharset = Parse("(\"TEXT\" \"HTML\" NIL NIL NIL NIL 5 1)");
  ASSERT_TRUE(withoutCharset);
  const TStrippedMessageInfo info = withoutCharset->FirstTextPartInfo();
  EXPECT_EQ(info.Charset, QByteArray("us-ascii"));
  EXPECT_EQ(info.Encoding, QByteArray("7bit"));
  EXPECT_EQ(info.ContentType, QByteArray("TEXT/HTML"));
}

TEST(BodyStructure, TextAttachmentIsNotThePrimaryText) {
  // The first text part has an ATTACHMENT disposition, so it is skipped. The later inline text
  // part "3" becomes the primary text.
  const auto structure = Parse(
      "((\"APPLICATION\" \"PDF\" NIL NIL NIL \"BASE64\" 10 NIL NIL NIL NIL)"
      "(\"TEXT\" \"PLAIN\" (\"NAME\" \"notes.txt\") NIL NIL \"7BIT\" 10 1 NIL (\"ATTACHMENT\" NIL) NIL NIL)"
      "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 10 1 NIL NIL NIL NIL) \"MIXED\")");
  ASSERT_TRUE(structure);
  EXPECT_EQ(structure->PrimaryTextPartID, QByteArray("3"));
}

TEST(BodyStructure, InlinePicturesOfHtmlAreNoAttachments) {
  const QByteArray related = "(" + kHtml +
                             "(\"IMAGE\" \"PNG\" (\"NAME\" \"logo.png\") \"<logo>\" NIL \"BASE64\" 800 NIL "
                             "(\"INLINE\" (\"FILENAME\" \"logo.png\")) NIL NIL) \"RELATED\" NIL NIL NIL NIL)";
  // The logo sits INLINE in a related part inside an alternative, so HasAttachments stays false.
  const auto structure = Parse("(" + kPlain + related + " \"ALTERNATIVE\" NIL NIL NIL NIL)");
  ASSERT_TRUE(structure);
  EXPECT_FALSE(structure->HasAttachments());
}

TEST(BodyStructure, ExtensionFields) {
  // The single-part extension fields in order: md5, disposition with its parameters, a language
  // list, and location. Extra trailing data such as (\"future\" 1) 2 must be tolerated.
  const auto structure = Parse(
      "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") \"<cid@x>\" \"desc\" \"BASE64\" 100 2 \"Q2hlY2s=\" "
      "(\"INLINE\" (\"FILENAME\" \"a.txt\" \"SIZE\" \"100\")) (\"en\" \"de\") \"http://example.com/a.txt\" "
      "(\"future\" 1) 2)");
  ASSERT_TRUE(structure);
  const TBodyMimePart& part = structure->Parts[0];
  EXPECT_EQ(part.Md5, QByteArray("Q2hlY2s="));
  EXPECT_EQ(part.Disposition, QByteArray("INLINE"));
  EXPECT_EQ(part.DispositionParameters, QByteArrayList({"FILENAME", "a.txt", "SIZE", "100"}));
  EXPECT_EQ(part.Language, QByteArrayList({"en", "de"}));
  EXPECT_EQ(part.Location, QByteArray("http://example.com/a.txt"));
  // A single language string becomes a one-item list.
  const auto single = Parse("(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 1 1 NIL NIL \"fr\" NIL)");
  ASSERT_TRUE(single);
  EXPECT_EQ(single->Parts[0].Language, QByteArrayList({"fr"}));
  // A multipart's extension fields come after its subtype in order: parameters, disposition,
  // language and location.
  const auto multipart = Parse("(" + kPlain + " \"MIXED\" (\"BOUNDARY\" \"b\") (\"INLINE\" NIL) \"it\" \"loc\")");
  ASSERT_TRUE(multipart);
  EXPECT_EQ(multipart->Parts[0].Disposition, QByteArray("INLINE"));
  EXPECT_EQ(multipart->Parts[0].Language, QByteArrayList({"it"}));
  EXPECT_EQ(multipart->Parts[0].Location, QByteArray("loc"));
}

TEST(BodyStructure, LaxServerForms) {
  // "()" for no parameters, a text part without its line count, lower-case NIL.
  const auto structure = Parse("((\"text\" \"plain\" () nil nil \"7bit\" 10) \"mixed\")");
  ASSERT_TRUE(structure);
  EXPECT_EQ(Numbers(*structure), Lines({"0 multipart/mixed", "1 text/plain"}));
  EXPECT_EQ(structure->Parts[1].Lines, -1);
}

// ---------------------------------------------------------------- rows

TEST(BodyStructure, AdvancedRows) {
  // DisplayParts(true) lists every part, including the multiparts and the primary text.
  // ParentIndex and ChildCount refer to row positions, not to Parts indexes. Row 4, the message,
  // has one child: its text at row 5.
  const auto structure = Parse("(" + Alternative() + Message(kPlain) + " \"MIXED\" NIL NIL NIL NIL)");
  ASSERT_TRUE(structure);
  const auto rows = structure->DisplayParts(true);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(Names(rows), Lines({"0 multipart/mixed", "1 multipart/alternative", "1.1 text/plain", "1.2 text/html",
                                "2 message: Old news", "2.1 text/plain"}));
  const int parents[] = {-1, 0, 1, 1, 0, 4};
  const int children[] = {2, 2, 0, 0, 1, 0};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].ParentIndex, parents[i]) << i;
    EXPECT_EQ(rows[i].ChildCount, children[i]) << i;
  }
  EXPECT_FALSE(rows[0].IsLeaf);
  EXPECT_TRUE(rows[2].IsLeaf);
  // Rows carry type and subtype in lower case, while the part keeps the server's "TEXT" and
  // "PLAIN".
  EXPECT_EQ(rows[2].MimeType, Text("text"));
  EXPECT_EQ(rows[2].MimeSubType, Text("plain"));
  EXPECT_EQ(rows[2].Encoding, QByteArray("QUOTED-PRINTABLE"));
  EXPECT_EQ(rows[2].Size, 120);
  EXPECT_EQ(rows[0].Size, 0);
}

TEST(BodyStructure, DumpLines) {
  const auto structure = Parse(Alternative());
  ASSERT_TRUE(structure);
  const QStringList lines = structure->DumpLines();
  ASSERT_EQ(lines.size(), 6);
  EXPECT_EQ(lines[0], Text("========= START BodyStructure contents dump ========="));
  EXPECT_EQ(lines[1], Text("-- Body parts:"));
  EXPECT_EQ(lines[2], Text("ID=0, Type=multipart, Subtype=ALTERNATIVE, Parameters: ((BOUNDARY--alt )), BodyID=, "
                           "Description=, Encoding=, Size=0"));
  EXPECT_EQ(lines[3], Text("ID=1, Type=TEXT, Subtype=PLAIN, Parameters: ((CHARSET--UTF-8 )), BodyID=, "
                           "Description=, Encoding=QUOTED-PRINTABLE, Size=120"));
  EXPECT_EQ(lines[5], Text("========= END   BodyStructure contents dump ========="));
}

// ---------------------------------------------------------------- refused

struct TRejectRow {
  // The name becomes the suffix of the generated test name.
  const char* Name;
  QByteArray Response;
};

class BodyStructureRejectTest : public ::testing::TestWithParam<TRejectRow> {};

TEST_P(BodyStructureRejectTest, Refused) {
  TParseError error;
  // The offset starts at -1, so the check below proves the parser wrote a position.
  error.Offset = -1;
  EXPECT_FALSE(ParseBodyStructureResponse(GetParam().Response, &error));
  EXPECT_GE(error.Offset, 0);
  EXPECT_STRNE(error.Reason, "");
}

// Examples of refused input: SixFields stops before the size. HugeSize does not fit the size type.
// BrokenChild is a child with only type and subtype. LiteralTooShort announces 40 bytes that are
// not there. NoBodyItem is a FETCH without a body item.
INSTANTIATE_TEST_SUITE_P(Rows, BodyStructureRejectTest, ::testing::Values(
    TRejectRow{"Atom", Response("NIL")},
    TRejectRow{"EmptyList", Response("()")},
    TRejectRow{"SixFields", Response("(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\")")},
    TRejectRow{"SizeNotANumber", Response("(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" abc 1)")},
    TRejectRow{"NegativeSize", Response("(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" -5 1)")},
    TRejectRow{"HugeSize", Response("(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 99999999999999999999 1)")},
    TRejectRow{"LinesNotANumber", Response("(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 5 x)")},
    TRejectRow{"TypeIsList", Response("(\"TEXT\" (\"PLAIN\") NIL NIL NIL \"7BIT\" 5 1)")},
    TRejectRow{"ParametersAreString", Response("(\"TEXT\" \"PLAIN\" \"CHARSET\" NIL NIL \"7BIT\" 5 1)")},
    TRejectRow{"ParameterIsList", Response("(\"TEXT\" \"PLAIN\" ((\"A\") \"B\") NIL NIL \"7BIT\" 5 1)")},
    TRejectRow{"EmptyDisposition", Response("(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 5 1 NIL ())")},
    TRejectRow{"LanguageHoldsList", Response("(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 5 1 NIL NIL ((\"en\")))")},
    TRejectRow{"BrokenChild", Response("((\"TEXT\" \"PLAIN\") \"MIXED\")")},
    TRejectRow{"ChildIsEmptyList", Response("(() \"MIXED\")")},
    TRejectRow{"SubtypeIsList", Response("(" + kPlain + " (\"MIXED\"))")},
    TRejectRow{"MessageBodyBroken", Response("(\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 9 " + kEnvelope + " (\"X\") 3)")},
    TRejectRow{"MessageLinesMissing", Response("(\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 9 " + kEnvelope + " " + kPlain + " x)")},
    TRejectRow{"Unterminated", "* 1 FETCH (BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 5 1\r\n"},
    TRejectRow{"LiteralTooShort", "* 1 FETCH (BODYSTRUCTURE ({40}\r\nTEXT \"PLAIN\" NIL NIL NIL \"7BIT\" 5 1))\r\n"},
    TRejectRow{"NoBodyItem", "* 1 FETCH (UID 4)\r\n"},
    TRejectRow{"NotAFetch", "* OK done\r\n"}),
    [](const ::testing::TestParamInfo<TRejectRow>& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------- against Dovecot
//
// A corpus of MIME messages goes to a real server; each part's number from our reader
// must fetch, as BODY[n.MIME], a header whose Content-Type is the part's type, and as
// BODY[n], exactly the part's size in octets.

namespace {

// The corpus is written with \n and turned into CRLF so the server stores standard line ends.
QByteArray Crlf(const char* text) { return QByteArray(text).replace("\n", "\r\n"); }

// The media type of a MIME header ("text/plain" when it names none), lower case.
QByteArray HeaderContentType(const QByteArray& header) {
  // Folded lines are unfolded first, so a Content-Type value continued on the next line is read
  // whole.
  QByteArray unfolded = header;
  unfolded.replace("\r\n ", " ").replace("\r\n\t", " ");
  for (const QByteArray& line : unfolded.split('\n')) {
    if (!line.toLower().startsWith("content-type:")) continue;
    // 13 is the length of "content-type:". Parameters after ';' are cut off before trimming and
    // lower-casing.
    QByteArray value = line.mid(13);
    const qsizetype semicolon = value.indexOf(';');
    if (semicolon >= 0) value.truncate(semicolon);
    return value.trimmed().toLower();
  }
  return "text/plain";
}

// The server's output cut into whole responses, each a line with its literals inline.
QByteArrayList SplitResponses(const QByteArray& output) {
  // Lines are read one at a time. If a line ends in a literal announcement and all the announced
  // bytes are present, the bytes are joined to the same response and reading goes on.
  QByteArrayList responses;
  QByteArray current;
  qsizetype pos = 0;
  while (pos < output.size()) {
    qsizetype end = output.indexOf('\n', pos);
    // With no final newline, the rest of the output counts as one line.
    if (end < 0) end = output.size() - 1;
    const QByteArray line = output.mid(pos, end + 1 - pos);
    pos = end + 1;
    current += line;
    const auto literal = ImapCodec::ParseLiteralAnnouncement(line.trimmed());
    // If a literal would run past the end of the output, the response is closed at that line
    // rather than reading beyond the data.
    if (literal && *literal >= 0 && pos + *literal <= output.size()) {
      current += output.mid(pos, *literal);
      pos += *literal;
      continue;  // the response goes on after the literal
    }
    responses.append(current);
    current.clear();
  }
  if (!current.isEmpty()) responses.append(current);
  return responses;
}

struct TCorpusMessage {
  const char* Name;
  QByteArray Bytes;
  // In the same "ID type/subtype" form that Numbers() produces.
  QStringList Numbers;      // the parts our reader must find
  QStringList Attachments;  // AttachmentNames()
};

// The expected numbers follow the same rules as the hand-written tests: "0" only for a multipart
// root, and no number for the multipart of an attached message.
std::vector<TCorpusMessage> Corpus() {
  std::vector<TCorpusMessage> corpus;
  corpus.push_back({"MixedAlternativeAnd2231Name", Crlf(
      "From: Ann <ann@example.org>\n"
      "To: Bob <bob@example.org>\n"
      "Subject: =?utf-8?Q?Quartalsbericht_f=C3=BCr_Q1?=\n"
      "Date: Fri, 05 Jan 2024 10:20:30 +0100\n"
      "Message-ID: <m1@example.org>\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"outer\"\n"
      "\n"
      "--outer\n"
      "Content-Type: multipart/alternative; boundary=\"alt\"\n"
      "\n"
      "--alt\n"
      "Content-Type: text/plain; format=flowed; charset=utf-8\n"
      "Content-Transfer-Encoding: quoted-printable\n"
      "\n"
      "Hallo Bob, hier der Bericht f=C3=BCr Q1.\n"
      "--alt\n"
      "Content-Type: text/html; charset=utf-8\n"
      "\n"
      "<p>Hallo Bob</p>\n"
      "--alt--\n"
      "\n"
      "--outer\n"
      "Content-Type: application/pdf; name=\"bericht.pdf\"\n"
      "Content-Disposition: attachment;\n"
      " filename*=utf-8''Bericht%20f%C3%BCr%20Q1%20%E2%82%AC.pdf\n"
      "Content-Transfer-Encoding: base64\n"
      "\n"
      "JVBERi0xLjQKJeLjz9MKMSAwIG9iago8PD4+CmVuZG9iagp0cmFpbGVyCjw8Pj4KJSVFT0YK\n"
      "--outer--\n"),
      Lines({"0 multipart/mixed", "1 multipart/alternative", "1.1 text/plain", "1.2 text/html", "2 application/pdf"}),
      Lines({"Bericht für Q1 €.pdf"})});

  corpus.push_back({"AttachedSinglePartMessageThenSibling", Crlf(
      "From: Ann <ann@example.org>\n"
      "To: Bob <bob@example.org>\n"
      "Subject: Fwd: old news\n"
      "Date: Sat, 6 Jan 2024 09:00:00 +0000\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\n"
      "\n"
      "--b\n"
      "Content-Type: text/plain; charset=us-ascii\n"
      "\n"
      "See below.\n"
      "--b\n"
      "Content-Type: message/rfc822\n"
      "Content-Description: The old news\n"
      "\n"
      "From: Carl <carl@example.net>\n"
      "To: Ann <ann@example.org>\n"
      "Subject: =?koi8-r?B?8NLJ18XU?=\n"
      "Date: Mon, 1 Jan 2024 08:00:00 -0500\n"
      "Content-Type: text/plain; charset=koi8-r\n"
      "Content-Transfer-Encoding: 8bit\n"
      "\n"
      "\xf0\xd2\xc9\xd7\xc5\xd4\n"
      "--b\n"
      "Content-Type: image/png; name=\"dot (1).png\"\n"
      "Content-Disposition: attachment; filename=\"dot (1).png\"\n"
      "Content-Transfer-Encoding: base64\n"
      "\n"
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==\n"
      "--b--\n"),
      Lines({"0 multipart/mixed", "1 text/plain", "2 message/rfc822", "2.1 text/plain", "3 image/png"}),
      Lines({"message: The old news", "dot (1).png"})});

  corpus.push_back({"AttachedMultipartMessageThenSibling", Crlf(
      "From: Ann <ann@example.org>\n"
      "To: Bob <bob@example.org>\n"
      "Subject: Fwd: the plan\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"m1\"\n"
      "\n"
      "--m1\n"
      "Content-Type: text/plain\n"
      "\n"
      "Forwarding.\n"
      "--m1\n"
      "Content-Type: message/rfc822; name=\"plan.eml\"\n"
      "Content-Disposition: attachment; filename=\"plan.eml\"\n"
      "\n"
      "From: Dora <dora@example.com>\n"
      "Subject: The plan\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"m2\"\n"
      "\n"
      "--m2\n"
      "Content-Type: multipart/alternative; boundary=\"m3\"\n"
      "\n"
      "--m3\n"
      "Content-Type: text/plain; charset=iso-8859-1\n"
      "\n"
      "Der Plan.\n"
      "--m3\n"
      "Content-Type: text/html; charset=iso-8859-1\n"
      "\n"
      "<b>Der Plan.</b>\n"
      "--m3--\n"
      "--m2\n"
      "Content-Type: application/octet-stream\n"
      "Content-Disposition: attachment;\n"
      " filename*0*=utf-8''%E6%97%A5%E6%9C%AC;\n"
      " filename*1=\"-plan.bin\"\n"
      "Content-Transfer-Encoding: base64\n"
      "\n"
      "AAECAwQFBgc=\n"
      "--m2--\n"
      "--m1\n"
      "Content-Type: application/zip; name=\"=?utf-8?B?w6TDtsO8LnppcA==?=\"\n"
      "Content-Transfer-Encoding: base64\n"
      "\n"
      "UEsFBgAAAAAAAAAAAAAAAAAAAAAAAA==\n"
      "--m1--\n"),
      Lines({"0 multipart/mixed", "1 text/plain", "2 message/rfc822", "2.1 multipart/alternative",
             "2.1.1 text/plain", "2.1.2 text/html", "2.2 application/octet-stream", "3 application/zip"}),
      Lines({"message: plan.eml", "日本-plan.bin", "äöü.zip"})});

  corpus.push_back({"SinglePartKoi8r", Crlf(
      "From: =?koi8-r?B?8NLJ18XU?= <ivan@example.ru>\n"
      "To: bob@example.org\n"
      "Subject: =?koi8-r?Q?=F0=D2=C9=D7=C5=D4?=\n"
      "MIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=koi8-r\n"
      "Content-Transfer-Encoding: 8bit\n"
      "\n"
      "\xf0\xd2\xc9\xd7\xc5\xd4\n"),
      Lines({"1 text/plain"}), {}});

  corpus.push_back({"RelatedInsideAlternativeAndEightBitName", Crlf(
      "From: Ann <ann@example.org>\n"
      "Subject: pictures\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"x1\"\n"
      "\n"
      "--x1\n"
      "Content-Type: multipart/alternative; boundary=\"x2\"\n"
      "\n"
      "--x2\n"
      "Content-Type: text/plain; charset=utf-8\n"
      "\n"
      "plain\n"
      "--x2\n"
      "Content-Type: multipart/related; boundary=\"x3\"\n"
      "\n"
      "--x3\n"
      "Content-Type: text/html; charset=utf-8\n"
      "\n"
      "<img src=\"cid:logo\">\n"
      "--x3\n"
      "Content-Type: image/gif; name=\"logo.gif\"\n"
      "Content-ID: <logo>\n"
      "Content-Disposition: inline; filename=\"logo.gif\"\n"
      "Content-Transfer-Encoding: base64\n"
      "\n"
      "R0lGODlhAQABAAAAACw=\n"
      "--x3--\n"
      "--x2--\n"
      "--x1\n"
      "Content-Type: application/pdf; name=\"Gr\xc3\xbc\xc3\x9f" "e (final).pdf\"\n"
      "Content-Disposition: attachment; filename=\"Gr\xc3\xbc\xc3\x9f" "e (final).pdf\"\n"
      "Content-Transfer-Encoding: base64\n"
      "\n"
      "JVBERi0xLjQK\n"
      "--x1--\n"),
      Lines({"0 multipart/mixed", "1 multipart/alternative", "1.1 text/plain", "1.2 multipart/related",
             "1.2.1 text/html", "1.2.2 image/gif", "2 application/pdf"}),
      Lines({"logo.gif", "Grüße (final).pdf"})});

  corpus.push_back({"MessagesInsideMessages", Crlf(
      "From: Ann <ann@example.org>\n"
      "Subject: nested\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"n1\"\n"
      "\n"
      "--n1\n"
      "Content-Type: message/rfc822\n"
      "\n"
      "From: Bob <bob@example.org>\n"
      "Subject: middle\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"n2\"\n"
      "\n"
      "--n2\n"
      "Content-Type: text/plain\n"
      "\n"
      "middle text\n"
      "--n2\n"
      "Content-Type: message/rfc822\n"
      "\n"
      "From: Carl <carl@example.org>\n"
      "Subject: innermost\n"
      "Content-Type: text/html\n"
      "\n"
      "<p>innermost</p>\n"
      "--n2--\n"
      "--n1\n"
      "Content-Type: text/plain\n"
      "\n"
      "after\n"
      "--n1--\n"),
      Lines({"0 multipart/mixed", "1 message/rfc822", "1.1 text/plain", "1.2 message/rfc822", "1.2.1 text/html",
             "2 text/plain"}),
      Lines({"message: middle", "message: innermost"})});

  corpus.push_back({"MessageAtTheRoot", Crlf(
      "From: Ann <ann@example.org>\n"
      "Subject: a bounce\n"
      "MIME-Version: 1.0\n"
      "Content-Type: message/rfc822\n"
      "\n"
      "From: Bob <bob@example.org>\n"
      "Subject: returned\n"
      "Content-Type: text/plain\n"
      "\n"
      "returned text\n"),
      Lines({"1 message/rfc822", "1.1 text/plain"}), Lines({"message: returned"})});
  return corpus;
}

}  // namespace

class BodyStructureDovecot : public ::testing::Test {
 protected:
  // One server serves the whole suite: it is started once here and deleted in TearDownTestSuite.
  static void SetUpTestSuite() {
    server = new TDovecotServer(TNamespaceLayout::Root);
    QString error;
    ASSERT_TRUE(server->Start(&error)) << error.toStdString();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  static TDovecotServer* server;
};

TDovecotServer* BodyStructureDovecot::server = nullptr;

TEST_F(BodyStructureDovecot, PartNumbersFetchTheirOwnHeadersAndBodies) {
  ASSERT_TRUE(server && server->IsRunning());
  const TTestUser& user = TDovecotServer::NormalUser();
  const QByteArray mailbox = "Corpus";
  const std::vector<TCorpusMessage> corpus = Corpus();
  QString error;
  // The mailbox is recreated so only the corpus is in it. Message m is appended in order and so
  // gets sequence number m+1.
  ASSERT_TRUE(server->RecreateMailbox(user, mailbox, &error)) << error.toStdString();
  std::vector<TTestMessage> messages;
  for (const TCorpusMessage& message : corpus) messages.push_back({message.Bytes, {}, {}});
  ASSERT_TRUE(server->AppendMany(user, mailbox, messages, nullptr, &error)) << error.toStdString();

  for (size_t m = 0; m < corpus.size(); ++m) {
    const TCorpusMessage& message = corpus[m];
    SCOPED_TRACE(message.Name);
    const QByteArray seq = QByteArray::number(static_cast<qulonglong>(m + 1));
    QByteArray output;
    ASSERT_TRUE(server->RunImapCommands(user, {"EXAMINE " + mailbox, "FETCH " + seq + " BODYSTRUCTURE"}, nullptr,
                                        &output, &error))
        << error.toStdString();
    std::optional<TBodyStructure> structure;
    // Each BODYSTRUCTURE response must parse; the last one found is kept.
    for (const QByteArray& response : SplitResponses(output)) {
      if (!response.contains("BODYSTRUCTURE")) continue;
      TParseError parseError;
      structure = ParseBodyStructureResponse(response, &parseError);
      ASSERT_TRUE(structure) << parseError.Reason << " at " << parseError.Offset << " in " << response.toStdString();
    }
    ASSERT_TRUE(structure) << output.toStdString();
    EXPECT_EQ(Numbers(*structure), message.Numbers);
    EXPECT_EQ(structure->AttachmentNames(), message.Attachments);

    // Every part but a root multipart: its MIME header and its body.
    QByteArrayList commands = {"EXAMINE " + mailbox};
    // The root multipart "0" has no section number in IMAP, so it is not fetched.
    for (const TBodyMimePart& part : structure->Parts) {
      if (part.ID == "0") continue;
      // BODY.PEEK leaves the \Seen flag alone. The MIME header and the body of each part are
      // fetched in one command.
      commands.append("FETCH " + seq + " (BODY.PEEK[" + part.ID + ".MIME] BODY.PEEK[" + part.ID + "])");
    }
    ASSERT_TRUE(server->RunImapCommands(user, commands, nullptr, &output, &error)) << error.toStdString();
    // Keys are the item names in upper case, for example "BODY[1.2.MIME]". Each maps to that
    // item's text.
    std::map<QByteArray, QByteArray> sections;
    for (const QByteArray& response : SplitResponses(output)) {
      qsizetype pos = 0;
      const auto values = ImapCodec::ParseValues(response, pos);
      // Only FETCH responses take part: item 2 is the atom FETCH and item 3 is the list of
      // name/value pairs.
      if (!values || values->size() < 4 || !(*values)[2].IsAtom("FETCH")) continue;
      const auto& items = (*values)[3].Items;
      for (size_t i = 0; i + 1 < items.size(); i += 2) sections[items[i].Text.toUpper()] = items[i + 1].AsText();
    }
    for (const TBodyMimePart& part : structure->Parts) {
      if (part.ID == "0") continue;
      SCOPED_TRACE(part.ID.toStdString());
      const auto header = sections.find("BODY[" + part.ID + ".MIME]");
      const auto body = sections.find("BODY[" + part.ID + "]");
      ASSERT_NE(header, sections.end());
      ASSERT_NE(body, sections.end());
      EXPECT_EQ(QString::fromLatin1(HeaderContentType(header->second)), part.ContentType()) << header->second.toStdString();
      // Sizes are compared only for non-multipart parts, because multipart parts carry no size of
      // their own.
      if (!part.IsMultipart()) {
        EXPECT_EQ(body->second.size(), part.Size);
      }
    }
  }
}
