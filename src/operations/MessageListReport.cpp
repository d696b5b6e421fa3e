/*
 * Renders message records as the list command's csv, json or text output, either for one mailbox
 * or for search hits across several. CsvRow, JsonRow and the loop in the per-mailbox Text build
 * each record's row, and the single-mailbox and multi-mailbox forms share them. The multi-mailbox
 * csv and json forms add the mailbox to each row, while the multi-mailbox Text repeats the
 * per-mailbox block. Every date goes through ReportedDate, so UTC records print on the local
 * clock.
 */
#include "operations/MessageListReport.h"

#include "util/TextEscape.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace MessageListReport {

namespace {

// The list's dates are in UTC; the report writes them on the local clock.
QDateTime ReportedDate(const QDateTime& date) { return date.timeSpec() == Qt::UTC ? date.toLocalTime() : date; }

QString IsoDate(const TMessageInfo& record) {
  // An unreadable date becomes an empty string: an empty csv field and "" in json.
  return record.Date.isValid() ? ReportedDate(record.Date).toString(Qt::ISODate) : QString();
}

// The one-letter marks of the text form, in the order of the csv columns.
QString FlagLetters(const TMessageInfo& r) {
  QString letters;
  // Example: a seen, answered message with attachments gives "S--A-@".
  letters += r.Seen ? u'S' : u'-';
  letters += r.Flagged ? u'F' : u'-';
  letters += r.Deleted ? u'D' : u'-';
  letters += r.Answered ? u'A' : u'-';
  letters += r.Draft ? u'R' : u'-';
  letters += r.HasAttachments ? u'@' : u'-';
  return letters;
}

// Thirteen columns; the multi-mailbox csv puts "Mailbox," in front.
constexpr char kCsvHeader[] =
    "From,To,Subject,Date,Size,Spam Score,Message UID,Seen,Flagged,Deleted,Answered,Draft,Attachments\r\n";

QByteArray CsvRow(const TMessageInfo& r) {
  const auto bit = [](bool b) { return QByteArray(b ? "1" : "0"); };
  // Only the free texts go through CsvField; the date, the numbers and the bits hold no commas or
  // quotes.
  const QByteArrayList fields = {TextEscape::CsvField(r.From.toUtf8()),
                                 TextEscape::CsvField(r.To.toUtf8()),
                                 TextEscape::CsvField(r.Subject.toUtf8()),
                                 IsoDate(r).toUtf8(),
                                 QByteArray::number(r.Size),
                                 TextEscape::CsvField(r.SpamValue.toUtf8()),
                                 QByteArray::number(r.UID),
                                 bit(r.Seen),
                                 bit(r.Flagged),
                                 bit(r.Deleted),
                                 bit(r.Answered),
                                 bit(r.Draft),
                                 bit(r.HasAttachments)};
  // Rows end with CR LF, like the header row.
  return fields.join(',') + "\r\n";
}

QJsonObject JsonRow(const TMessageInfo& r) {
  QJsonObject row;
  row[QStringLiteral("From")] = r.From;
  row[QStringLiteral("To")] = r.To;
  row[QStringLiteral("Subject")] = r.Subject;
  row[QStringLiteral("Date")] = IsoDate(r);
  row[QStringLiteral("Size")] = r.Size;
  row[QStringLiteral("Spam Score")] = r.SpamValue;
  // Widened to qint64 so every quint32 UID is written as a JSON number with its full value.
  row[QStringLiteral("Message UID")] = static_cast<qint64>(r.UID);
  // Flags are the numbers 0 and 1, as in the csv, not JSON booleans.
  row[QStringLiteral("Seen")] = r.Seen ? 1 : 0;
  row[QStringLiteral("Flagged")] = r.Flagged ? 1 : 0;
  row[QStringLiteral("Deleted")] = r.Deleted ? 1 : 0;
  row[QStringLiteral("Answered")] = r.Answered ? 1 : 0;
  row[QStringLiteral("Draft")] = r.Draft ? 1 : 0;
  row[QStringLiteral("Attachments")] = r.HasAttachments ? 1 : 0;
  return row;
}

}  // namespace

QByteArray Csv(const std::vector<TMessageInfo>& records) {
  QByteArray out = kCsvHeader;
  for (const TMessageInfo& r : records) out += CsvRow(r);
  return out;
}

QByteArray Csv(const std::vector<TMailboxMessages>& found) {
  QByteArray out = QByteArray("Mailbox,") + kCsvHeader;
  for (const TMailboxMessages& mailbox : found) {
    // The mailbox field is escaped once and put before each of its rows; a mailbox with no records
    // adds no row.
    const QByteArray first = TextEscape::CsvField(mailbox.Mailbox.toUtf8()) + ',';
    for (const TMessageInfo& r : mailbox.Records) out += first + CsvRow(r);
  }
  return out;
}

QByteArray Json(const QString& account, const QString& mailbox, const std::vector<TMessageInfo>& records) {
  QJsonArray messages;
  for (const TMessageInfo& r : records) messages.append(JsonRow(r));
  QJsonObject root;
  root[QStringLiteral("account")] = account;
  root[QStringLiteral("mailbox")] = mailbox;
  root[QStringLiteral("count")] = static_cast<qint64>(records.size());
  root[QStringLiteral("messages")] = messages;
  return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QByteArray Json(const QString& account, const std::vector<TMailboxMessages>& found) {
  QJsonArray messages;
  for (const TMailboxMessages& mailbox : found)
    for (const TMessageInfo& r : mailbox.Records) {
      QJsonObject row = JsonRow(r);
      row[QStringLiteral("Mailbox")] = mailbox.Mailbox;
      messages.append(row);
    }
  QJsonObject root;
  root[QStringLiteral("account")] = account;
  // The count is the total number of rows over all mailboxes.
  root[QStringLiteral("count")] = static_cast<qint64>(messages.size());
  root[QStringLiteral("messages")] = messages;
  return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QByteArray Text(const QString& mailbox, const std::vector<TMessageInfo>& records) {
  using TextEscape::ForDisplay;  // subjects and senders may hold CR, LF or terminal controls
  QString out = QStringLiteral("%1: %2 messages\n").arg(ForDisplay(mailbox)).arg(records.size());
  // With QString::arg, a positive width right-aligns and a negative one left-aligns: UID and Size
  // go right, and Date's 19 is the length of "yyyy-MM-dd HH:mm:ss".
  out += QStringLiteral("%1  %2  %3  %4  %5  %6  %7\n")
             .arg(QStringLiteral("UID"), 8)
             .arg(QStringLiteral("Date"), -19)
             .arg(QStringLiteral("Size"), 10)
             .arg(QStringLiteral("Flags"), -6)
             .arg(QStringLiteral("Spam"), -6)
             .arg(QStringLiteral("From"), -30)
             .arg(QStringLiteral("Subject"));
  for (const TMessageInfo& r : records) {
    const QString date =
        r.Date.isValid() ? ReportedDate(r.Date).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
    out += QStringLiteral("%1  %2  %3  %4  %5  %6  %7\n")
               .arg(r.UID, 8)
               .arg(date, -19)
               .arg(r.Size, 10)
               .arg(FlagLetters(r), -6)
               .arg(ForDisplay(r.SpamValue.left(6)), -6)
               .arg(ForDisplay(r.From.left(30)), -30)
               .arg(ForDisplay(r.Subject));
  }
  return out.toUtf8();
}

QByteArray Text(const std::vector<TMailboxMessages>& found) {
  QByteArray out;
  // Each mailbox brings its own heading line; an empty list gives an empty result.
  for (const TMailboxMessages& mailbox : found) out += Text(mailbox.Mailbox, mailbox.Records);
  return out;
}

}  // namespace MessageListReport
