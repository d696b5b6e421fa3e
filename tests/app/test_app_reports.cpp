// The headless reports with names and subjects from a server that hold control
// characters: text keeps one line per row, csv stays RFC 4180, json stays json.

#include "mailboxes/SizeReport.h"
#include "operations/MessageListReport.h"

#include "support/QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// One test case of a name: `text` is what a server might send, `shown` is how the text report must
// print it.
struct TNameRow {
  const char* name;
  QString text;   // as the server gave it
  QString shown;  // as the text report shows it
};

// Built once, on first call. The rows cover control characters that the text report escapes as \r,
// \n, \t or \xNN, characters csv has to quote (quote and comma), and non-ASCII text that must pass
// through unchanged. The NUL row uses fromUtf16 with an explicit length of 3, because a literal
// would end at the NUL.
const std::vector<TNameRow>& Names() {
  static const std::vector<TNameRow> rows = {
      {"plain", QStringLiteral("Sent"), QStringLiteral("Sent")},
      {"CR", QStringLiteral("Fake\rINBOX"), QStringLiteral("Fake\\rINBOX")},
      {"LF", QStringLiteral("Fake\nTotal"), QStringLiteral("Fake\\nTotal")},
      {"NUL", QString::fromUtf16(u"a\u0000b", 3), QStringLiteral("a\\x00b")},
      {"TAB", QStringLiteral("a\tb"), QStringLiteral("a\\tb")},
      {"DEL", QStringLiteral("a\x7f"), QStringLiteral("a\\x7f")},
      {"ESC", QStringLiteral("\x1b[31mred"), QStringLiteral("\\x1b[31mred")},
      {"quote", QStringLiteral("say \"hi\""), QStringLiteral("say \"hi\"")},
      {"comma", QStringLiteral("Bills, 2024"), QStringLiteral("Bills, 2024")},
      {"non-ASCII", QStringLiteral("Entwürfe 日本"), QStringLiteral("Entwürfe 日本")},
  };
  return rows;
}

// Splits csv text as RFC 4180 reads it: quoted fields may hold commas, quotes (doubled)
// and line breaks; records end with LF or CR LF outside quotes. Empty on a malformed text.
std::optional<std::vector<QByteArrayList>> ReadCsv(const QByteArray& text) {
  // A small state machine. `quoted` means the reader is inside quotes. `wasQuoted` means the
  // current field began with a quote, so a later quote or text after the closing quote is
  // malformed.
  std::vector<QByteArrayList> records;
  QByteArrayList record;
  QByteArray field;
  bool quoted = false, wasQuoted = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        // A single quote ends the quoted part. Only a comma or a line end may follow it.
        quoted = false;
      }
    } else if (c == '"') {
      if (!field.isEmpty() || wasQuoted) return std::nullopt;  // a quote inside an unquoted field
      quoted = wasQuoted = true;
    } else if (c == ',') {
      record << field;
      field.clear();
      wasQuoted = false;
    } else if (c == '\r' || c == '\n') {
      // A CR must be followed by LF. CR LF is consumed as one line end, and a bare CR is
      // malformed.
      if (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) return std::nullopt;
      if (c == '\r') ++i;
      record << field;
      records.push_back(record);
      record.clear();
      field.clear();
      wasQuoted = false;
    } else {
      if (wasQuoted) return std::nullopt;  // text after a closing quote
      field += c;
    }
  }
  // The text must end with a line end. For example "a,b" leaves field "b" pending and is rejected,
  // while "a,b\r\n" gives one record ["a","b"]. An empty text gives zero records.
  if (quoted || !field.isEmpty() || !record.isEmpty()) return std::nullopt;  // no final line end
  return records;
}

// What a csv field holds for a name: the text, its NUL spelled out.
QByteArray InCsv(const QString& text) { return text.toUtf8().replace(QByteArrayView("\0", 1), "\\x00"); }

// A root (Percent 100) and one mailbox at level 1, whose Parent 0 points at the root. The name
// goes into all three name fields, so whichever field a report uses carries the test text. NumMsgs
// 3 is checked later as the third csv column.
std::vector<TNodeRecord> Tree(const QString& name) {
  TNodeRecord root;
  root.Name = QStringLiteral("Account: test");
  root.Percent = 100;
  TNodeRecord mailbox;
  mailbox.Name = name;
  mailbox.FullDisplayedName = name;
  mailbox.FullMailboxName = name.toUtf8();
  mailbox.Level = 1;
  mailbox.Index = 1;
  mailbox.Parent = 0;
  mailbox.NumMsgs = 3;
  return {root, mailbox};
}

// One message with UID 7, carrying the same text as Subject, From and To. That way each text
// column is exercised at once.
std::vector<TMessageInfo> Messages(const QString& text) {
  TMessageInfo m;
  m.UID = 7;
  m.Subject = text;
  m.From = text;
  m.To = text;
  m.SpamValue = QStringLiteral("-");
  return {m};
}

}  // namespace

TEST(Reports, SizeReportShowsEveryNameOnItsOwnLine) {
  for (const TNameRow& row : Names()) {
    SCOPED_TRACE(row.name);
    // No quota and 0 passed on, so only the tree shapes the output.
    const QString text = QString::fromUtf8(SizeReport::Text(Tree(row.text), TQuotaInfo{}, 0));
    const QStringList lines = text.split(u'\n');
    ASSERT_EQ(lines.size(), 5);  // header, root, mailbox, quota, and the end
    // The mailbox row is indented two spaces for level 1, then comes the escaped name, then a
    // space. A raw CR or LF in the name would split this line and change the count above.
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("  ") + row.shown + u' ')) << lines[2].toStdString();
    for (const QChar c : text)
      EXPECT_TRUE(c == u'\n' || (c.unicode() >= 0x20 && c.unicode() != 0x7F)) << int(c.unicode());
  }
}

TEST(Reports, SizeReportCsvAndJsonKeepTheNames) {
  for (const TNameRow& row : Names()) {
    SCOPED_TRACE(row.name);
    // The csv must hold no NUL byte. It must parse strictly into a header, the root and the
    // mailbox, and the mailbox record must have 7 fields.
    const QByteArray csv = SizeReport::Csv(Tree(row.text));
    EXPECT_FALSE(csv.contains('\0'));
    const auto records = ReadCsv(csv);
    ASSERT_TRUE(records) << csv.toStdString();
    ASSERT_EQ(records->size(), 3u);
    ASSERT_EQ((*records)[2].size(), 7);
    // csv keeps the raw name, quoting as needed. Only NUL is spelled out, as InCsv does.
    EXPECT_EQ((*records)[2][0], InCsv(row.text));
    EXPECT_EQ((*records)[2][1], InCsv(row.text));
    EXPECT_EQ((*records)[2][2], QByteArray("3"));

    QJsonParseError error;
    const QJsonDocument json =
        QJsonDocument::fromJson(SizeReport::Json(QStringLiteral("test"), Tree(row.text), {}), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    // Index 1 is the mailbox, since index 0 is the root. JSON keeps the raw text, control
    // characters included, because its own escaping carries them.
    const QJsonObject mailbox = json[QStringLiteral("mailboxes")].toArray()[1].toObject();
    EXPECT_EQ(mailbox[QStringLiteral("displayedName")].toString(), row.text);
    EXPECT_EQ(mailbox[QStringLiteral("fullMailboxName")].toString(), row.text);
  }
}

TEST(Reports, MessageListShowsEveryMessageOnItsOwnLine) {
  for (const TNameRow& row : Names()) {
    SCOPED_TRACE(row.name);
    // The mailbox name goes into the title, and the message's texts into its row.
    const QString text = QString::fromUtf8(MessageListReport::Text(row.text, Messages(row.text)));
    const QStringList lines = text.split(u'\n');
    ASSERT_EQ(lines.size(), 4);  // title, header, the message, and the end
    // Title line: the escaped mailbox name, then the message count.
    EXPECT_TRUE(lines[0].startsWith(row.shown + QStringLiteral(": 1 messages"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("  ") + row.shown)) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].contains(row.shown)) << lines[2].toStdString();
    for (const QChar c : text)
      EXPECT_TRUE(c == u'\n' || (c.unicode() >= 0x20 && c.unicode() != 0x7F)) << int(c.unicode());
  }
}

TEST(Reports, MessageListCsvAndJsonKeepTheTexts) {
  for (const TNameRow& row : Names()) {
    SCOPED_TRACE(row.name);
    // One header record and one message record with 13 fields. From sits at index 0, Subject at 2
    // and UID at 6.
    const QByteArray csv = MessageListReport::Csv(Messages(row.text));
    EXPECT_FALSE(csv.contains('\0'));
    const auto records = ReadCsv(csv);
    ASSERT_TRUE(records) << csv.toStdString();
    ASSERT_EQ(records->size(), 2u);
    ASSERT_EQ((*records)[1].size(), 13);
    EXPECT_EQ((*records)[1][0], InCsv(row.text));  // From
    EXPECT_EQ((*records)[1][2], InCsv(row.text));  // Subject
    EXPECT_EQ((*records)[1][6], QByteArray("7"));  // UID

    QJsonParseError error;
    const QJsonDocument json =
        QJsonDocument::fromJson(MessageListReport::Json(QStringLiteral("test"), row.text, Messages(row.text)), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    // The JSON holds the mailbox name and the Subject exactly as given.
    EXPECT_EQ(json[QStringLiteral("mailbox")].toString(), row.text);
    EXPECT_EQ(json[QStringLiteral("messages")].toArray()[0].toObject()[QStringLiteral("Subject")].toString(), row.text);
  }
}
