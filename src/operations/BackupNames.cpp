/*
 * Turns remote folder names and message header values into local directory paths and .eml file
 * names, and maps a backed-up folder name back to a mailbox name for a restore. Every path
 * component and file name passes through Unwanted, so separators, reserved characters and control
 * characters become "_". HeaderValues reads fields only from the header block. TimeText and
 * DateText give the stamps a caller passes to FormatName as the current time and the date. The
 * functions share no state.
 */
#include "operations/BackupNames.h"

#include "util/AttachmentFiles.h"
#include "util/DateUtil.h"
#include "util/MailUtil.h"

#include <QStringList>

namespace BackupNames {

namespace {

// The characters no name of ours may hold (some file systems refuse them too).
bool Unwanted(QChar c) { return QStringLiteral("\\/:*?\"<>|").contains(c) || c.category() == QChar::Other_Control; }

// Example: "a:b  " becomes "a_b", with the colon replaced and the trailing blanks cut. "   " trims
// to empty and returns "_". "." and ".." become "_." and "__", so no component names the current
// or parent directory.
QString CleanComponent(const QString& component) {
  QString clean;
  clean.reserve(component.size());
  for (const QChar c : component) clean += Unwanted(c) ? QChar(u'_') : c;
  while (!clean.isEmpty() && clean.back().isSpace()) clean.chop(1);
  if (clean.isEmpty()) return QStringLiteral("_");
  if (clean == QStringLiteral(".")) return QStringLiteral("_.");
  if (clean == QStringLiteral("..")) return QStringLiteral("__");
  return clean;
}

}  // namespace

QString LocalFolderPath(const QString& base, const QString& folder, QChar separator, bool relativeOnly) {
  // A null separator keeps the folder as one level. With '.', "Work.Old" gives the components
  // "Work" and "Old", which are joined below with "/".
  const QStringList levels = separator.isNull() ? QStringList{folder} : folder.split(separator);
  QStringList components;
  for (const QString& level : levels) components << CleanComponent(level);
  const QString relative = components.join(u'/');
  return relativeOnly ? relative : base + u'/' + relative;
}

THeaderValues HeaderValues(QByteArrayView message) {
  // The header block ends at the first empty line.
  qsizetype end = message.indexOf("\r\n\r\n");
  // Both line-end styles are searched and the earlier hit wins: "\n\n" at 40 and "\r\n\r\n" at 100
  // give end 40.
  const qsizetype lfEnd = message.indexOf("\n\n");
  if (end < 0 || (lfEnd >= 0 && lfEnd < end)) end = lfEnd;
  // first(end + 1) keeps the first character of the break, so the last field still ends its line;
  // without an empty line the whole input is searched.
  const QByteArrayView header = end < 0 ? message : message.first(end + 1);
  THeaderValues values;
  values.From = MailUtil::HeaderField(header, "From").value_or(QByteArray());
  values.Subject = MailUtil::HeaderField(header, "Subject").value_or(QByteArray());
  values.Date = MailUtil::HeaderField(header, "Date").value_or(QByteArray());
  // Whitespace is collapsed and then every space is removed, so a folded or padded id becomes one
  // token.
  values.MessageId = MailUtil::HeaderField(header, "Message-ID").value_or(QByteArray()).simplified().replace(' ', "");
  return values;
}

QString TimeText(const QDateTime& moment) { return moment.toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss")); }

QString DateText(QByteArrayView dateHeader) {
  const QDateTime date = DateUtil::ParseMailDate(dateHeader);
  return date.isValid() ? TimeText(date) : QStringLiteral("Invalid_Date");
}

QString TBackupFilenameFormat::FormatName(const QString& from, const QString& subject, const QString& number,
                                          const QString& fetchTime, const QString& dateText) const {
  QString name = mPattern;
  const auto replaceFirst = [&name](const QString& placeholder, const QString& value) {
    const qsizetype at = name.indexOf(placeholder, 0, Qt::CaseInsensitive);
    if (at >= 0) name.replace(at, placeholder.size(), value);
  };
  replaceFirst(QStringLiteral("%FROM"), from);
  replaceFirst(QStringLiteral("%SUBJECT"), subject);
  replaceFirst(QStringLiteral("%DATE"), dateText);
  replaceFirst(QStringLiteral("%CURTIME"), fetchTime);
  replaceFirst(QStringLiteral("%MSGNUM"), number);
  // Values can hold "/" or control characters; they are replaced here before SafeFileName.
  for (QChar& c : name)
    if (Unwanted(c)) c = u'_';
  return AttachmentFiles::SafeFileName(name, QStringLiteral("message.eml"));
}

QByteArray RestoreMailboxName(const QByteArray& destFolder, char sourceSeparator, char destSeparator,
                              const QByteArray& personalPrefix) {
  QByteArray name = destFolder;
  // The swap needs both separators known: "Archive/Old" going from '/' to '.' becomes
  // "Archive.Old".
  if (sourceSeparator != 0 && destSeparator != 0 && sourceSeparator != destSeparator)
    name.replace(sourceSeparator, destSeparator);
  if (name.compare("INBOX", Qt::CaseInsensitive) == 0 || personalPrefix.isEmpty()) return name;
  if (name.startsWith(personalPrefix)) return name;
  // A prefix "INBOX." also stands for the INBOX of any letter case.
  if (name.size() >= personalPrefix.size() &&
      name.first(personalPrefix.size()).compare(personalPrefix, Qt::CaseInsensitive) == 0 &&
      personalPrefix.first(5).compare("INBOX", Qt::CaseInsensitive) == 0)
    return name;
  // Example: prefix "INBOX." and name "Sent" give "INBOX.Sent", while "inbox.Sent" was already
  // kept as it is by the case-insensitive test above.
  return personalPrefix + name;
}

}  // namespace BackupNames
