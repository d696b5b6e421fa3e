#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QChar>
#include <QDateTime>
#include <QString>

// Where backed-up and saved messages go on disk: the directory of a remote folder and
// the name of each .eml file. Names from a server or a message never leave the
// directory they are meant for.
namespace BackupNames {

/// The local directory of remote folder `folder` (as the tree shows it): one path
/// component per level of the folder, split at `separator` (none when it is 0), each
/// with the characters \ / : * ? " < > | and control characters replaced by "_",
/// blanks at its end removed, and "", "." and ".." made "_", "_." and "__"; joined with
/// "/". With `relativeOnly` false, `base` + "/" goes in front.
[[nodiscard]] QString LocalFolderPath(const QString& base, const QString& folder, QChar separator, bool relativeOnly);

/// The mailbox a backed-up folder is restored into: `destFolder` (wire form) with the
/// source account's separator replaced by the destination's (when both are known), and,
/// for another account, the destination's personal prefix put in front when the name
/// lacks it. INBOX, in any letter case, never gets the prefix.
[[nodiscard]] QByteArray RestoreMailboxName(const QByteArray& destFolder, char sourceSeparator, char destSeparator,
                                            const QByteArray& personalPrefix);

/// @short The header values a file name and the index need, as written (not decoded).
struct THeaderValues {
  QByteArray From, Subject, Date, MessageId;
};

/// The values of From, Subject, Date and Message-ID from the message's own header
/// block (up to its first empty line), folding undone; empty where a field is missing.
/// "Resent-From:" or text in the body never counts.
[[nodiscard]] THeaderValues HeaderValues(QByteArrayView message);

/// A moment as file names carry it: "yyyyMMdd_hhmmss" in local time.
[[nodiscard]] QString TimeText(const QDateTime& moment);
/// The Date header as a file name carries it (TimeText), "Invalid_Date" when it is no date.
[[nodiscard]] QString DateText(QByteArrayView dateHeader);

/// @short The pattern of backup file names: %FROM, %SUBJECT, %DATE, %CURTIME and
/// %MSGNUM (any case) are replaced by the message's values.
class TBackupFilenameFormat {
 public:
  explicit TBackupFilenameFormat(QString pattern) : mPattern(std::move(pattern)) {}
  /// The file name for one message: the first occurrence of each placeholder replaced,
  /// in that order, then made safe as a single file name (no separators or control
  /// characters, at most 255 bytes).
  [[nodiscard]] QString FormatName(const QString& from, const QString& subject, const QString& number,
                                   const QString& fetchTime, const QString& dateText) const;

 private:
  QString mPattern;
};

}  // namespace BackupNames
