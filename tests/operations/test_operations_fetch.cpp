// Message records from FETCH responses: splitting a reply into responses, reading the
// items by name, the attachment mark, the spam verdicts, and the list report formats.

#include "operations/MessageFetch.h"
#include "operations/MessageListReport.h"
#include "util/MailUtil.h"

#include "support/QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Tests turning FETCH replies into message records and list reports. JoinFetchResponses collects
// the untagged FETCH responses from the reply lines, rejoining each announced literal with its
// data. ProcessReplyLine then reads one response by item name into a TFetchedRecord, taking the
// attachment mark from the Content-Type header and applying an optional TSpamRule.
// MessageFetchItems builds the item list that is sent, quoting the configured spam header name.
// MessageListReport writes the records as CSV, JSON or text, and MailUtil::HeaderField extracts
// raw header values.
const QByteArray kEnvelope =
    "(\"Fri, 05 Jan 2024 10:20:30 +0000\" \"Hello\" ((\"Ann\" NIL \"ann\" \"example.org\")) NIL NIL "
    "((NIL NIL \"bob\" \"example.net\")) NIL NIL NIL \"<id@example.org>\")";

// A response in wire form with a header literal holding `header`.
QByteArray Response(int sequence, quint32 uid, const QByteArray& flags, const QByteArray& header,
                    const QByteArray& envelope = kEnvelope) {
  // The header literal's length is the byte count of header, and RFC822.SIZE is fixed at 2048 for
  // every record built here.
  return "* " + QByteArray::number(sequence) + " FETCH (UID " + QByteArray::number(uid) + " RFC822.SIZE 2048 FLAGS (" +
         flags + ") ENVELOPE " + envelope + " BODY[HEADER.FIELDS (CONTENT-TYPE)] {" +
         QByteArray::number(header.size()) + "}\r\n" + header + ")";
}

std::optional<TFetchedRecord> Read(const QByteArray& response, const TSpamRule* spam = nullptr) {
  // Every record is read with a default TMessageDisplay, and with no spam rule unless one is
  // passed.
  return ProcessReplyLine(response, spam, TMessageDisplay{});
}

}  // namespace

TEST(FetchResponses, JoinedStructurallyWithLiteralsInline) {
  // Reply lines as the channel keeps them: a line announcing a literal, the literal, the rest.
  const QList<QByteArray> lines = {
      "* 1 FETCH (UID 7 ENVELOPE (NIL {13}", "FETCH (UID 99", " NIL NIL NIL NIL NIL NIL NIL NIL))",
      "* 3 EXISTS",
      "* 2 FETCH (FLAGS (\\Seen))",
      "* OK [ALERT] FETCH (looks like one)",
      "S5 OK done"};
  // Only untagged responses of the form "* n FETCH" are kept, so EXISTS, the OK with FETCH in its
  // text and the tagged completion line are all dropped.
  const QList<QByteArray> joined = JoinFetchResponses(lines);
  ASSERT_EQ(joined.size(), 2);
  // The announced 13 bytes are exactly "FETCH (UID 99", so that line is data rather than a new
  // response; CRLF is put back only after the announcement, and the next line is appended
  // directly.
  EXPECT_EQ(joined[0], "* 1 FETCH (UID 7 ENVELOPE (NIL {13}\r\nFETCH (UID 99 NIL NIL NIL NIL NIL NIL NIL NIL))");
  EXPECT_EQ(joined[1], "* 2 FETCH (FLAGS (\\Seen))");

  // Two literals in one response, a literal whose data looks like an announcement, and
  // a reply cut after a literal's data.
  const QList<QByteArray> more = {"* 4 FETCH (A {3}", "{9}", " B {2}", "xy", ")", "* 5 FETCH (C {1}", "z"};
  // "{9}" is the three bytes of the first literal, so it announces nothing, while " B {2}" does. A
  // response cut after its literal's data is still returned as it stands.
  EXPECT_EQ(JoinFetchResponses(more),
            (QList<QByteArray>{"* 4 FETCH (A {3}\r\n{9} B {2}\r\nxy)", "* 5 FETCH (C {1}\r\nz"}));
}

TEST(FetchResponses, ItemsAreFoundByNameNotByText) {
  // A subject that holds what a text search would take for items.
  const QByteArray envelope =
      "(NIL \"UID 666 \\\\Deleted RFC822.SIZE 1 FETCH (\" NIL NIL NIL NIL NIL NIL NIL NIL)";
  // The subject holds UID, \Deleted and RFC822.SIZE text, yet the real values (UID 41, size 2048,
  // only \Seen) must come from the items themselves.
  const auto record = Read(Response(4, 41, "\\Seen", "Content-Type: text/plain\r\n\r\n", envelope));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->Sequence, 4u);
  EXPECT_EQ(record->Record.UID, 41u);
  EXPECT_EQ(record->Record.Size, 2048);
  EXPECT_TRUE(record->Record.Seen);
  EXPECT_FALSE(record->Record.Deleted);
  EXPECT_EQ(record->Record.Subject, QStringLiteral("UID 666 \\Deleted RFC822.SIZE 1 FETCH ("));
}

TEST(FetchResponses, RecordFields) {
  const auto fetched = Read(Response(1, 5, "\\Answered \\Flagged \\Draft $Label", "\r\n"));
  ASSERT_TRUE(fetched);
  const TMessageInfo& r = fetched->Record;
  // Complete is true here, with envelope, date and all items read.
  EXPECT_TRUE(fetched->Complete());
  EXPECT_FALSE(r.Seen);
  EXPECT_TRUE(r.Answered && r.Flagged && r.Draft);
  EXPECT_EQ(r.Subject, QStringLiteral("Hello"));
  EXPECT_EQ(r.From, QStringLiteral("Ann <ann@example.org>"));
  EXPECT_EQ(r.To, QStringLiteral(" <bob@example.net>"));
  EXPECT_EQ(r.Date.toUTC(), QDateTime(QDate(2024, 1, 5), QTime(10, 20, 30), Qt::UTC));
  EXPECT_EQ(r.Date.timeSpec(), Qt::UTC);
  // Without a spam rule, the spam value shows "-".
  EXPECT_EQ(r.SpamValue, QStringLiteral("-"));
  EXPECT_FALSE(r.HasAttachments);  // no Content-Type header
  EXPECT_EQ(r.SizeClass, 0);
}

TEST(FetchResponses, BrokenPartsKeepTheMessage) {
  // An unreadable date or envelope empties those fields; the record stays but is not complete.
  const auto badDate = Read(Response(1, 5, "", "\r\n",
                                     "(\"someday\" \"S\" NIL NIL NIL NIL NIL NIL NIL NIL)"));
  ASSERT_TRUE(badDate);
  EXPECT_FALSE(badDate->Record.Date.isValid());
  // An unparseable date keeps its raw text, so the record can report it.
  EXPECT_EQ(badDate->UnreadableDate, "someday");
  EXPECT_EQ(badDate->Record.Subject, QStringLiteral("S"));
  EXPECT_TRUE(badDate->Complete());  // the date reads the same next time: worth caching

  // An envelope of two fields is refused, yet the flags read from the same response stay on the
  // record.
  const auto badEnvelope = Read(Response(2, 6, "\\Seen", "\r\n", "(\"only\" \"two\")"));
  ASSERT_TRUE(badEnvelope);
  EXPECT_FALSE(badEnvelope->EnvelopeRead);
  EXPECT_TRUE(badEnvelope->Record.Subject.isEmpty());
  EXPECT_TRUE(badEnvelope->Record.Seen);
  EXPECT_FALSE(badEnvelope->Complete());

  // Without UID, size or envelope there is no record: an unsolicited update, or garbage.
  for (const QByteArray& response : {QByteArray("* 3 FETCH (FLAGS (\\Seen))"),
                                     QByteArray("* 3 FETCH (UID 9 FLAGS ())"),
                                     QByteArray("* 3 FETCH (UID x RFC822.SIZE 1 ENVELOPE NIL)"),
                                     QByteArray("* 3 FETCH (UID 9 RFC822.SIZE 1 ENVELOPE (\"unterminated)")})
    EXPECT_FALSE(Read(response)) << response.toStdString();
}

TEST(FetchResponses, AttachmentMarkFollowsTheContentType) {
  const struct {
    const char* header;
    bool marked;
  } cases[] = {
      {"Content-Type: multipart/alternative; boundary=x\r\n\r\n", false},
      {"Content-Type: text/html; charset=utf-8\r\n\r\n", false},
      {"Content-Type: TEXT/PLAIN\r\n\r\n", false},
      {"Content-Type: multipart/mixed;\r\n boundary=\"b\"\r\n\r\n", true},
      {"Content-Type: application/pdf; name=a.pdf\r\n\r\n", true},
      {"content-type:\r\n multipart/related\r\n\r\n", true},  // folded value
      {"\r\n", false},
  };
  for (const auto& c : cases) {
    const auto fetched = Read(Response(1, 1, "", c.header));
    ASSERT_TRUE(fetched) << c.header;
    EXPECT_EQ(fetched->Record.HasAttachments, c.marked) << c.header;
    // With the size fixed at 2048, the size class is 3 exactly when the attachment mark is set and
    // 0 otherwise in these cases.
    EXPECT_EQ(fetched->Record.SizeClass, c.marked ? 3 : 0) << c.header;
  }
}

TEST(FetchResponses, SpamVerdicts) {
  TSpamRule byValue{"X-Spam-Score", false, QStringLiteral("5")};
  TSpamRule byString{"X-Spam-Flag", true, QStringLiteral("yes")};
  const struct {
    const TSpamRule* rule;
    const char* header;
    const char* value;
    bool spam;
    bool unreadable;
  } cases[] = {
      {&byValue, "X-Spam-Score: 5.1\r\n", "5.1", true, false},
      {&byValue, "X-Spam-Score: 5\r\n", "5", false, false},
      {&byValue, "X-Spam-Score: -0.3\r\n", "-0.3", false, false},
      {&byValue, "X-Spam-Score: high\r\n", "high", false, true},
      {&byValue, "Subject: x\r\n", "-", false, false},  // header absent
      {&byString, "X-Spam-Flag: Yes, hits=7\r\n", "Yes, hits=7", true, false},
      {&byString, "X-Spam-Flag: NO\r\n", "NO", false, false},
      {&byString, "X-Spam-Flag:\r\n", "-", false, false},
  };
  for (const auto& c : cases) {
    const QByteArray header = "Content-Type: text/plain\r\n" + QByteArray(c.header) + "\r\n";
    const auto fetched = Read(Response(1, 1, "", header), c.rule);
    ASSERT_TRUE(fetched) << c.header;
    EXPECT_EQ(fetched->Record.SpamValue, QString::fromUtf8(c.value)) << c.header;
    EXPECT_EQ(fetched->Record.IsSpam, c.spam) << c.header;
    EXPECT_EQ(fetched->SpamValueUnreadable, c.unreadable) << c.header;
  }
  // Numbers use "." whatever the locale says.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(JudgeSpam(QStringLiteral("5.1"), byValue), std::optional<bool>(true));
  EXPECT_EQ(JudgeSpam(QStringLiteral("5,1"), byValue), std::nullopt);
  // The C locale is restored so later tests do not run under the German default.
  QLocale::setDefault(QLocale::c());
}

TEST(FetchResponses, ItemsAskedForAndTheSpamHeaderNameKeptInItsPlace) {
  EXPECT_EQ(MessageFetchItems(nullptr), "(FLAGS UID RFC822.SIZE ENVELOPE BODY.PEEK[HEADER.FIELDS (CONTENT-TYPE)])");
  TSpamRule rule{"X-Spam-Score", false, QStringLiteral("5")};
  // The spam header is requested as a second BODY.PEEK item after the Content-Type one.
  EXPECT_EQ(MessageFetchItems(&rule), "(FLAGS UID RFC822.SIZE ENVELOPE BODY.PEEK[HEADER.FIELDS (CONTENT-TYPE)] "
                                      "BODY.PEEK[HEADER.FIELDS (X-Spam-Score)])");
  // A name from the settings cannot close the list and add items or a command.
  rule.Header = "X)] BODY[]\r\nA1 DELETE INBOX";
  // A name holding CRLF or closing brackets must not end the item list early or start a new
  // command line.
  EXPECT_FALSE(MessageFetchItems(&rule).contains("\r\n"));
  EXPECT_FALSE(MessageFetchItems(&rule).contains("X)]"));
  rule.Header = "X)] BODY[] (";
  // A name with special characters is sent as a quoted string inside the field list.
  EXPECT_TRUE(MessageFetchItems(&rule).contains("(\"X)] BODY[] (\")]"));
}

TEST(FetchResponses, HeaderFields) {
  const QByteArray header = "X-A: one\r\nContent-Type: text/plain;\r\n\tcharset=utf-8\r\nX-Empty:\r\nx-a: two\r\n";
  // Names match regardless of case, and the first occurrence wins, so "one" is returned rather
  // than "two".
  EXPECT_EQ(MailUtil::HeaderField(header, "x-a"), QByteArray("one"));
  // A folded value loses its CRLF but keeps the tab that followed it.
  EXPECT_EQ(MailUtil::HeaderField(header, "CONTENT-TYPE"), QByteArray("text/plain;\tcharset=utf-8"));
  EXPECT_EQ(MailUtil::HeaderField(header, "X-Empty"), QByteArray(""));
  // "X-" is only a prefix of X-A and X-Empty, so no field matches and the result is nullopt.
  EXPECT_EQ(MailUtil::HeaderField(header, "X-"), std::nullopt);
  // Lines ending in a bare LF are also split into fields.
  EXPECT_EQ(MailUtil::HeaderField("Subject: a\nX-Spam: 3\n", "X-Spam"), QByteArray("3"));
}

TEST(MessageListReport, DatesInUtcAreWrittenOnTheLocalClock) {
  // A list read from the server holds local dates, one read back from the folder cache
  // UTC ones: the report of both must be the same.
  TMessageInfo local;
  local.UID = 7;
  local.Date = QDateTime(QDate(2024, 7, 5), QTime(10, 20, 30));
  TMessageInfo utc = local;
  // The copy holds the same instant, with only its time spec changed to UTC.
  utc.Date = local.Date.toUTC();
  for (const auto& report : {std::function([](const std::vector<TMessageInfo>& r) { return MessageListReport::Csv(r); }),
                             std::function([](const std::vector<TMessageInfo>& r) {
                               return MessageListReport::Json(QStringLiteral("a"), QStringLiteral("INBOX"), r);
                             }),
                             std::function([](const std::vector<TMessageInfo>& r) {
                               return MessageListReport::Text(QStringLiteral("INBOX"), r);
                             })}) {
    const QByteArray fromServer = report({local});
    // Each of the three formats must give identical bytes for both dates, including the local
    // calendar date.
    EXPECT_EQ(report({utc}), fromServer);
    EXPECT_TRUE(fromServer.contains("2024-07-05")) << fromServer.toStdString();
  }
}

TEST(MessageListReport, FormatsQuoteAndNumber) {
  TMessageInfo r;
  r.UID = 42;
  r.Size = 123456;
  r.Subject = QStringLiteral("Hi, \"you\"\nthere");
  r.From = QStringLiteral("Ann <ann@example.org>");
  // The date carries a fixed +1 hour offset, which the CSV writes as +01:00.
  r.Date = QDateTime(QDate(2024, 1, 5), QTime(10, 20, 30), Qt::OffsetFromUTC, 3600);
  r.SpamValue = QStringLiteral("-");
  r.Seen = r.Draft = r.HasAttachments = true;
  const QByteArray csv = MessageListReport::Csv({r});
  EXPECT_EQ(csv,
            "From,To,Subject,Date,Size,Spam Score,Message UID,Seen,Flagged,Deleted,Answered,Draft,Attachments\r\n"
            "Ann <ann@example.org>,,\"Hi, \"\"you\"\"\nthere\",2024-01-05T10:20:30+01:00,123456,-,42,1,0,0,0,1,1\r\n");
  const QJsonDocument json = QJsonDocument::fromJson(MessageListReport::Json(QStringLiteral("a"), QStringLiteral("INBOX"), {r}));
  const QJsonObject row = json[QStringLiteral("messages")].toArray().at(0).toObject();
  // Size and UID must be JSON numbers rather than strings.
  EXPECT_EQ(row[QStringLiteral("Size")].toInteger(), 123456);
  EXPECT_EQ(row[QStringLiteral("Message UID")].toInteger(), 42);
  EXPECT_EQ(row[QStringLiteral("Subject")].toString(), r.Subject);
  EXPECT_EQ(row[QStringLiteral("Attachments")].toInt(), 1);
  EXPECT_TRUE(MessageListReport::Text(QStringLiteral("INBOX"), {r}).contains("S---R@"));
}
