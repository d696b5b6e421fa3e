// A message rebuilt from its header and the parts kept: golden outputs for the shapes
// the message viewer saves.

#include "operations/MessageAssembler.h"

#include "support/QtPrinters.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace MessageAssembler;

namespace {

// A fixed moment with an offset of 3600 seconds east of UTC, so every notice line in the golden
// outputs is the same on each run; it prints as +0100.
const QDateTime kNow(QDate(2026, 12, 16), QTime(12, 7, 5), QTimeZone(3600));

// A fetched header whose multipart Content-Type is folded onto a tab-led continuation line and
// which ends with its own empty line. The goldens show that field and its continuation gone, and
// every other field kept in its order.
const QByteArray kHeader =
    "From: Ann <ann@example.org>\r\n"
    "Subject: report\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed;\r\n"
    "\tboundary=\"outer\"\r\n"
    "X-Kept: yes\r\n"
    "\r\n";

// Builds a kept part from its type, subtype, a flat name/value parameter list, its transfer
// encoding and its content, which is left encoded.
TKeptPart Text(const QByteArray& content, const QByteArray& encoding = "7bit") {
  return {"TEXT", "PLAIN", {"CHARSET", "iso-8859-1"}, encoding, content};
}

// With one part kept, the multipart wrapper goes. The part's Content-Type and
// Content-Transfer-Encoding move into the top header right after the notice field, and the content
// follows the empty line still quoted-printable. The parameter name comes out in lower case here,
// unlike inside a multipart.
TEST(MessageAssembler, OneKeptTextPartBecomesASinglePartMessage) {
  // The boundary "b" appears nowhere in the output, since a single-part message has no delimiters.
  TAssembly a{kHeader, false, true, {QStringLiteral("photo.jpg")}, true, {Text("Gr=FC=DFe\r\n", "quoted-printable")}, kNow, "b"};
  EXPECT_EQ(Assemble(a), QByteArray("X-Quillbox: Some attachments deleted on Wed, 16 Dec 2026 12:07:05 +0100\r\n"
                                    "Content-Type: TEXT/PLAIN; charset=\"iso-8859-1\"\r\n"
                                    "Content-Transfer-Encoding: quoted-printable\r\n"
                                    "From: Ann <ann@example.org>\r\n"
                                    "Subject: report\r\n"
                                    "MIME-Version: 1.0\r\n"
                                    "X-Kept: yes\r\n"
                                    "\r\n"
                                    "Gr=FC=DFe\r\n"));
}

// Two kept parts keep a multipart/mixed under the given boundary. The list of deleted names goes
// at the top of the first text part. That part's bare LF becomes CR LF and it gains a final CR LF,
// while the zip content already ends in CR LF and gets none.
TEST(MessageAssembler, DeletedPartsLeaveANoticeAndTheKeptPartsInOrder) {
  TAssembly a{kHeader, false, true, {QStringLiteral("photo.jpg"), QStringLiteral("Grüße.pdf")}, true,
              {Text("hello\nthere"), {"application", "zip", {"name", "a.zip"}, "base64", "UEsDBA==\r\n"}}, kNow,
              "Quillbox-=-Bnd-=-42"};
  // Each part opens with CR LF, two dashes and the boundary, and the closing delimiter adds two
  // more dashes. The header's own MIME-Version stays where it was.
  EXPECT_EQ(Assemble(a), QByteArray("X-Quillbox: Some attachments deleted on Wed, 16 Dec 2026 12:07:05 +0100\r\n"
                                    "Content-Type: multipart/mixed; boundary=\"Quillbox-=-Bnd-=-42\"\r\n"
                                    "From: Ann <ann@example.org>\r\n"
                                    "Subject: report\r\n"
                                    "MIME-Version: 1.0\r\n"
                                    "X-Kept: yes\r\n"
                                    "\r\n"
                                    "This is a multi-part message in MIME format.\r\n"
                                    "\r\n--Quillbox-=-Bnd-=-42\r\n"
                                    "Content-Type: TEXT/PLAIN; CHARSET=\"iso-8859-1\"\r\n"
                                    "Content-Transfer-Encoding: 7bit\r\n"
                                    "\r\n"
                                    "----\r\n"
                                    "Quillbox: Following attachment(s) have been deleted on Wed, 16 Dec 2026 12:07:05 +0100:\r\n"
                                    "    photo.jpg\r\n"
                                    "    Gr\xc3\xbc\xc3\x9f" "e.pdf\r\n"
                                    "----\r\n"
                                    "\r\n"
                                    "hello\r\nthere\r\n"
                                    "\r\n--Quillbox-=-Bnd-=-42\r\n"
                                    "Content-Type: application/zip; name=\"a.zip\"\r\n"
                                    "Content-Transfer-Encoding: base64\r\n"
                                    "\r\n"
                                    "UEsDBA==\r\n"
                                    "\r\n--Quillbox-=-Bnd-=-42--\r\n"));
}

// Besides the two notice fields, MIME-Version is written in front of the new Content-Type, since
// the edited header has none. The first kept part is base64, so the deleted names go into a new
// 8bit text/plain part placed ahead of it. The message/rfc822 part, with no encoding and no
// parameters, gets no encoding line and no "; ".
TEST(MessageAssembler, AnEditedHeaderWithoutItsTypeFieldsAndANoticeThatWouldSpoilAnEncodedPart) {
  // The header as edited: a folded Content-Type and an encoding line go, with their
  // continuations; the other fields stay as typed; LF line ends become CR LF.
  const QByteArray edited =
      "From: Ann <ann@example.org>\nSubject: new subject\nContent-Type: multipart/alternative;\n boundary=inner\n"
      "Content-Transfer-Encoding: 7bit\nX-Folded: one\n two\n";
  // The second field is true only in this test, and only this output carries the "manually
  // modified" notice field.
  TAssembly a{edited, true, true, {QStringLiteral("old.doc")}, true,
              {{"text", "html", {"charset", "utf-8"}, "base64", "PGI+aGk8L2I+\r\n"},
               {"message", "rfc822", {}, "", "Subject: attached\r\n\r\nbody of the attached message\r\n"}},
              kNow, "B"};
  EXPECT_EQ(Assemble(a), QByteArray("X-Quillbox: Some attachments deleted on Wed, 16 Dec 2026 12:07:05 +0100\r\n"
                                    "X-Quillbox: Message header manually modified on Wed, 16 Dec 2026 12:07:05 +0100\r\n"
                                    "MIME-Version: 1.0\r\n"
                                    "Content-Type: multipart/mixed; boundary=\"B\"\r\n"
                                    "From: Ann <ann@example.org>\r\n"
                                    "Subject: new subject\r\n"
                                    "X-Folded: one\r\n"
                                    " two\r\n"
                                    "\r\n"
                                    "This is a multi-part message in MIME format.\r\n"
                                    "\r\n--B\r\n"
                                    "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                                    "Content-Transfer-Encoding: 8bit\r\n"
                                    "\r\n"
                                    "----\r\n"
                                    "Quillbox: Following attachment(s) have been deleted on Wed, 16 Dec 2026 12:07:05 +0100:\r\n"
                                    "    old.doc\r\n"
                                    "----\r\n"
                                    "\r\n"
                                    "\r\n--B\r\n"
                                    "Content-Type: text/html; charset=\"utf-8\"\r\n"
                                    "Content-Transfer-Encoding: base64\r\n"
                                    "\r\n"
                                    "PGI+aGk8L2I+\r\n"
                                    "\r\n--B\r\n"
                                    "Content-Type: message/rfc822\r\n"
                                    "\r\n"
                                    "Subject: attached\r\n\r\nbody of the attached message\r\n"
                                    "\r\n--B--\r\n"));
}

// With the third field false and no names, the output has neither the notice field nor the names
// block.
TEST(MessageAssembler, PartsOfNestedMultipartsGoSideBySideAndNothingKeptMakesNothing) {
  // Kept leaves of a multipart/alternative inside a multipart/mixed: one level now.
  TAssembly a{kHeader, false, false, {}, true, {Text("plain"), {"text", "html", {}, "", "<p>html</p>"}}, kNow, "N"};
  const QByteArray message = Assemble(a);
  // The whole message is printed on failure, so a wrong start shows what came out instead.
  EXPECT_TRUE(message.startsWith("Content-Type: multipart/mixed; boundary=\"N\"\r\nFrom: ")) << message.toStdString();
  // Exactly two opening delimiters: both leaves sit directly under the one top boundary, with no
  // inner multipart.
  EXPECT_EQ(message.count("\r\n--N\r\n"), 2);
  EXPECT_TRUE(message.endsWith("<p>html</p>\r\n\r\n--N--\r\n"));
  EXPECT_FALSE(message.contains("X-Quillbox"));
  EXPECT_FALSE(message.contains("----"));
  // With no part kept, Assemble returns an empty array rather than a header with nothing behind
  // it.
  a.Parts.clear();
  EXPECT_TRUE(Assemble(a).isEmpty());
}

// MainBoundary reads the boundary parameter of the Content-Type field alone. The field and
// parameter names match in any case, and the value may be quoted or bare, on an LF-folded
// continuation, with blanks around "=". A "boundary=" inside another field does not count, and a
// Content-Type without the parameter yields an empty array.
TEST(MessageAssembler, TheMainBoundaryQuotedOrNot) {
  const struct {
    QByteArray header;
    QByteArray boundary;
  } cases[] = {
      {kHeader, "outer"},
      {"Content-Type: multipart/mixed; BOUNDARY=plain-one\r\n\r\n", "plain-one"},
      {"content-type: multipart/mixed; charset=x;\n boundary = \"with space\"\n", "with space"},
      {"Subject: boundary=\"not here\"\r\nContent-Type: text/plain\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MainBoundary(c.header), c.boundary) << c.header.toStdString();
}

}  // namespace

// EditedHeader drops every empty line from the editor's text, the one between fields included, and
// ends each line with CR LF. WithEditedHeader puts the notice field first and exactly one empty
// line before the body. A fetched header "Subject: x" CR LF CR LF with body "b" gives the notice,
// the subject, one empty line and "b": 4 pieces when split at LF, where a doubled empty line would
// give 5.
TEST(MessageAssembler, AnEditedHeaderAloneKeepsTheBodyBehindExactlyOneEmptyLine) {
  // The editor gives LF lines, perhaps with stray empty ones that would end the header early.
  const QByteArray header = EditedHeader(QStringLiteral("From: ann@example.org\nSubject: new\n\nX-Kept: yes\n\n\n"));
  EXPECT_EQ(header, QByteArray("From: ann@example.org\r\nSubject: new\r\nX-Kept: yes\r\n"));
  EXPECT_EQ(WithEditedHeader(header, "body\r\n", kNow),
            QByteArray("X-Quillbox: Message header manually modified on Wed, 16 Dec 2026 12:07:05 +0100\r\n"
                       "From: ann@example.org\r\nSubject: new\r\nX-Kept: yes\r\n"
                       "\r\n"
                       "body\r\n"));
  // A header as fetched, with its own empty line at the end, gets no second one.
  EXPECT_EQ(WithEditedHeader("Subject: x\r\n\r\n", "b", kNow).split('\n').size(), 4);
  // A last line without LF still gets CR LF, and non-ASCII text comes out as the same bytes the
  // byte-array literal holds.
  EXPECT_EQ(EditedHeader(QStringLiteral("Subject: Grüße")), QByteArray("Subject: Grüße\r\n"));
}
