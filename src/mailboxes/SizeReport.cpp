/*
 * Turns the node array into three report formats: a CSV export, a column-aligned text table and an
 * indented JSON document. All three walk the nodes in array order, so the account root comes first
 * and every subtree follows its parent. Text and Json also append the quota, which Csv leaves out.
 */
#include "mailboxes/SizeReport.h"

#include "util/SizeFormat.h"
#include "util/TextEscape.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace SizeReport {

QByteArray Csv(const std::vector<TNodeRecord>& nodes) {
  // The header has seven columns, and each row below fills them in the same order.
  QByteArray out =
      "Displayed Name, Full Mailbox Name, Number of Messages, Total Number of Messages, Size, Total Size, "
      "Percent of Parent\n";
  for (const TNodeRecord& node : nodes) {
    QList<QByteArray> fields;
    // Names go through CsvField, but the numbers can never hold a comma and are written plainly.
    // Percent gets a trailing '%', so -1 (unknown) appears as "-1%".
    fields << TextEscape::CsvField(node.FullDisplayedName.toUtf8()) << TextEscape::CsvField(node.FullMailboxName)
           << QByteArray::number(node.NumMsgs) << QByteArray::number(node.TotalMsgs)
           << QByteArray::number(node.Size) << QByteArray::number(node.TotalSize)
           << QByteArray::number(node.Percent) + '%';
    // Rows are comma-joined without the blank after each comma that the header uses.
    out += fields.join(',') + '\n';
  }
  return out;
}

QByteArray Text(const std::vector<TNodeRecord>& nodes, const TQuotaInfo& quota, int sizeFormat) {
  const QLocale locale = SizeFormat::DisplayLocale();
  // A negative field width left-aligns and a positive one right-aligns. Widths only pad, so a cell
  // longer than its width pushes the later columns to the right.
  QString out = QStringLiteral("%1 %2 %3 %4 %5 %6\n")
                    .arg(QStringLiteral("Mailbox"), -40)
                    .arg(QStringLiteral("Messages"), 10)
                    .arg(QStringLiteral("Size"), 12)
                    .arg(QStringLiteral("Total msgs"), 10)
                    .arg(QStringLiteral("Total size"), 12)
                    .arg(QStringLiteral("Share"), 6);
  for (const TNodeRecord& node : nodes) {
    // Names come from the server and may hold CR, LF or terminal controls.
    const QString name = QString(node.Level * 2, u' ') + TextEscape::ForDisplay(node.Name);
    out += QStringLiteral("%1 %2 %3 %4 %5 %6\n")
               .arg(name, -40)
               .arg(SizeFormat::FormatNumber(node.NumMsgs, locale), 10)
               .arg(SizeFormat::FormatSize(node.Size, sizeFormat, locale), 12)
               .arg(SizeFormat::FormatNumber(static_cast<qint64>(node.TotalMsgs), locale), 10)
               .arg(SizeFormat::FormatSize(node.TotalSize, sizeFormat, locale), 12)
               .arg(QString::number(node.Percent) + u'%', 6);
  }
  // The quota always takes the last line, even when there are no nodes.
  out += QuotaText(quota) + u'\n';
  return out.toUtf8();
}

QByteArray Json(const QString& account, const std::vector<TNodeRecord>& nodes, const TQuotaInfo& quota) {
  QJsonArray mailboxes;
  for (const TNodeRecord& node : nodes) {
    QJsonObject row;
    row[QStringLiteral("displayedName")] = node.FullDisplayedName;
    row[QStringLiteral("fullMailboxName")] = QString::fromUtf8(node.FullMailboxName);
    row[QStringLiteral("level")] = node.Level;
    // QJsonValue has no unsigned constructors, so the counts are widened to qint64.
    row[QStringLiteral("messages")] = static_cast<qint64>(node.NumMsgs);
    row[QStringLiteral("size")] = node.Size;
    row[QStringLiteral("totalMessages")] = static_cast<qint64>(node.TotalMsgs);
    row[QStringLiteral("totalSize")] = node.TotalSize;
    row[QStringLiteral("percentOfParent")] = node.Percent;
    mailboxes.append(row);
  }
  QJsonObject root;
  root[QStringLiteral("account")] = account;
  root[QStringLiteral("mailboxes")] = mailboxes;
  // The quota object appears only for a known quota. Otherwise "quota" is null, but "quotaText" is
  // still written below.
  if (quota.Kind == TQuotaInfo::Known) {
    QJsonObject q;
    q[QStringLiteral("usedKiB")] = quota.Used;
    q[QStringLiteral("limitKiB")] = quota.Limit;
    root[QStringLiteral("quota")] = q;
  } else {
    root[QStringLiteral("quota")] = QJsonValue::Null;
  }
  root[QStringLiteral("quotaText")] = QuotaText(quota);
  return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

}  // namespace SizeReport
