/*
 * Writes and reads mbox data. MboxEntry builds one entry from the From line that BuildFromLine
 * makes: the sender comes from the header's From field, and the date from the Date field or `now`.
 * The message lines follow with mboxrd quoting. TMboxSplitter works the other way, as a state
 * machine that keeps its state across blocks: it ends lines at CR or LF, opens a message at each
 * From line, unquotes body lines and queues whole messages for TakeMessage. The name functions
 * turn directories into mbox names, and mbox files and messages into .eml directories and file
 * names.
 */
#include "archive/Mbox.h"

#include "util/AttachmentFiles.h"
#include "util/DateUtil.h"
#include "util/MailUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace Mbox {

namespace {

constexpr QByteArrayView kFrom("From ");

// The length of the run of ">" at the start of `line`.
qsizetype QuoteDepth(QByteArrayView line) {
  qsizetype depth = 0;
  while (depth < line.size() && line[depth] == '>') ++depth;
  return depth;
}

bool FromAfterQuotes(QByteArrayView line, qsizetype depth) { return line.sliced(depth).startsWith(kFrom); }

// A word fit for the sender of a From line: no blanks and no control bytes, which
// would make the line's date unreadable.
bool PlainWord(QByteArrayView word) {
  if (word.isEmpty()) return false;
  for (const char c : word)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
  return true;
}

QByteArray SenderOf(QByteArrayView from) {
  QByteArray sender = from.trimmed().toByteArray();
  const qsizetype open = sender.indexOf('<');
  const qsizetype close = open < 0 ? -1 : sender.indexOf('>', open);
  if (open >= 0 && close > open) {
    sender = sender.mid(open + 1, close - open - 1).trimmed();
  } else if (!PlainWord(sender)) {
    QByteArray found;
    for (const QByteArray& word : sender.simplified().split(' '))
      if (word.contains('@')) {
        found = word;
        break;
      }
    sender = found;
  }
  // An empty bracket pair "<>" ends here too and gives the placeholder.
  return PlainWord(sender) ? sender : PlaceholderSender();
}

}  // namespace

QByteArray PlaceholderSender() { return QByteArrayLiteral("unknown-sender@sender.invalid"); }

bool IsFromLine(QByteArrayView line) { return line.startsWith(kFrom); }

bool NeedsQuoting(QByteArrayView line) { return FromAfterQuotes(line, QuoteDepth(line)); }

// For ">>From x" the depth is 2, so the line is quoted and UnquoteLine gives ">From x". Plain
// "From x" needs quoting but is not quoted.
bool IsQuoted(QByteArrayView line) {
  const qsizetype depth = QuoteDepth(line);
  return depth > 0 && FromAfterQuotes(line, depth);
}

QByteArray QuoteLine(QByteArrayView line) {
  return NeedsQuoting(line) ? QByteArray(">").append(line) : line.toByteArray();
}

QByteArray UnquoteLine(QByteArrayView line) {
  return IsQuoted(line) ? line.sliced(1).toByteArray() : line.toByteArray();
}

QByteArrayView HeaderBlock(QByteArrayView message) {
  qsizetype start = 0;
  while (start < message.size()) {
    // A line that starts with a line end is the empty line; the header stops before it.
    if (message[start] == '\r' || message[start] == '\n') return message.first(start);
    qsizetype i = start;
    while (i < message.size() && message[i] != '\r' && message[i] != '\n') ++i;
    // CR LF counts as one line end. For "A: b\r\n\r\nbody" the first line ends at 5, start becomes
    // 6 and the result is "A: b\r\n", which keeps its last line end.
    if (i < message.size() && message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
    start = i + 1;
  }
  return message;
}

QByteArray FromLineDate(const QDateTime& moment) {
  // English names whatever the user's locale: readers of mbox files expect them.
  return QLocale::c().toString(moment.toLocalTime(), QStringLiteral("ddd MMM dd HH:mm:ss yyyy")).toLatin1();
}

QByteArray BuildFromLine(QByteArrayView message, const QDateTime& now) {
  const QByteArrayView header = HeaderBlock(message);
  const QByteArray sender = SenderOf(MailUtil::HeaderField(header, "From").value_or(QByteArray()));
  QDateTime date;
  if (const auto text = MailUtil::HeaderField(header, "Date")) date = DateUtil::ParseMailDate(*text);
  // A missing or unreadable Date falls back to `now`.
  if (!date.isValid()) date = now;
  return QByteArray("From ") + sender + ' ' + FromLineDate(date);
}

QByteArray MboxEntry(QByteArrayView message, const QDateTime& now, bool unixLineEnds) {
  const QByteArrayView lineEnd = unixLineEnds ? QByteArrayView("\n") : QByteArrayView("\r\n");
  QByteArray entry;
  // The extra 1/32 plus 128 bytes leave room for the From line, quote marks and longer line ends
  // without reallocating.
  entry.reserve(message.size() + message.size() / 32 + 128);
  entry += BuildFromLine(message, now);
  entry += lineEnd;
  ForEachLine(message, [&](QByteArrayView line) {
    if (NeedsQuoting(line)) entry += '>';
    entry += line;
    entry += lineEnd;
  });
  // This closing empty line is the one TMboxSplitter::EndMessage strips when reading.
  entry += lineEnd;
  return entry;
}

// ---------------------------------------------------------------------------------------
// TMboxSplitter

void TMboxSplitter::Feed(QByteArrayView block) {
  const char* p = block.data();
  const char* const end = p + block.size();
  while (p < end) {
    const char c = *p;
    // The flag survives between Feed calls, so a CR at the end of one block and an LF at the start
    // of the next make one line end.
    if (mAfterCr) {
      mAfterCr = false;
      if (c == '\n') {  // the second half of a CR LF
        ++p;
        ++mPosition;
        continue;
      }
    }
    // A 0x1A is held back with its position counting from 1: only later bytes or Finish can show
    // whether it was the end of the file.
    if (c == 0x1A) {
      mPendingEof.append(mPosition + 1);
      ++p;
      ++mPosition;
      continue;
    }
    if (!mPendingEof.isEmpty()) {
      // More follows: those were bytes of the message, not the end of the file.
      mLine.append(mPendingEof.size(), '\x1A');
      mPendingEof.clear();
    }
    if (c == '\r' || c == '\n') {
      EndLine();
      mAfterCr = c == '\r';
      ++p;
      ++mPosition;
      continue;
    }
    // A run of ordinary bytes is copied at once instead of byte by byte.
    const char* q = p;
    while (q < end && *q != '\r' && *q != '\n' && *q != 0x1A) ++q;
    mLine.append(p, q - p);
    mPosition += q - p;
    p = q;
  }
}

void TMboxSplitter::Finish() {
  // Marks still held back at the end were the last bytes of the file, so they count as skipped.
  mSkippedEof += mPendingEof;
  mPendingEof.clear();
  // A last line without a line end still counts.
  if (!mLine.isEmpty()) EndLine();
  if (mStarted) EndMessage();
  mStarted = false;
}

QByteArray TMboxSplitter::TakeMessage() {
  QByteArray message = std::move(mReady.front());
  mReady.pop_front();
  return message;
}

void TMboxSplitter::EndLine() {
  const bool first = !mLineSeen;
  mLineSeen = true;
  if (IsFromLine(mLine)) {
    if (mStarted) EndMessage();
    mStarted = true;
  } else {
    // Only the file's very first line can set this.
    if (first) mInvalidStart = true;
    if (mStarted) {
      // One ">" is removed: ">From x" is stored as "From x", and ">>From x" as ">From x".
      mMessage.append(IsQuoted(mLine) ? QByteArrayView(mLine).sliced(1) : QByteArrayView(mLine));
      mMessage.append(kEmlLineEnd);
    } else {
      ++mDroppedLines;
    }
  }
  mLine.resize(0);  // keeps its room: no allocation per line
}

void TMboxSplitter::EndMessage() {
  // The empty line before the next From line (or the end) closes the message in the
  // file; it is not the message's own.
  if (mMessage.endsWith("\r\n\r\n") || mMessage == "\r\n") mMessage.chop(2);
  // The next message starts with room of the same size: no reallocation and copying
  // while it grows, and no fresh pages for every message.
  const qsizetype capacity = mMessage.capacity();
  mReady.push_back(std::move(mMessage));
  // The moved-from array is reset first, so reserve acts on a fresh one.
  mMessage = QByteArray();
  mMessage.reserve(capacity);
}

// ---------------------------------------------------------------------------------------
// Names

QString MboxNameForDirectory(const QString& base, const QString& directory) {
  const QString top = QDir::cleanPath(QDir(base).absolutePath());
  const QString dir = QDir::cleanPath(QDir(directory).absolutePath());
  // Appending "/" keeps /mail/Archive2 from passing as below /mail/Archive. When the top is "/",
  // it already ends with one.
  if (dir != top && !dir.startsWith(top == u'/' ? top : top + u'/')) return {};
  // Cutting at the parent keeps the base's own name: with top /mail/Archive, /mail/Archive/2004
  // gives "/Archive/2004", then "Archive.2004".
  const QString parent = QFileInfo(top).path();
  QString relative = dir.mid(parent.size());
  while (relative.startsWith(u'/')) relative.remove(0, 1);
  relative.replace(u'/', u'.');
  return AttachmentFiles::SafeFileName(relative + QStringLiteral(".mbox"), QStringLiteral("mbox.mbox"));
}

QString EmlDirectoryForMbox(const QString& emlRoot, const QString& mboxPath, bool dotsAreFolders) {
  QString name = QFileInfo(mboxPath).fileName();
  // `dot > 0`, so a name such as ".inbox" is not cut down to nothing.
  if (const qsizetype dot = name.lastIndexOf(u'.'); dot > 0) name.truncate(dot);
  QStringList components;
  // Empty parts are skipped: "a..b" gives a and b.
  const QStringList parts = dotsAreFolders ? name.split(u'.', Qt::SkipEmptyParts) : QStringList{name};
  for (const QString& part : parts) {
    const QString safe = AttachmentFiles::SafeFileName(part, QString());
    // A part that SafeFileName turns empty is left out.
    if (!safe.isEmpty()) components << safe;
  }
  if (components.isEmpty()) components << QStringLiteral("mbox");
  return QDir::cleanPath(emlRoot + u'/' + components.join(u'/'));
}

QString EmlFileName(QByteArrayView message, qint64 number, const QDateTime& stamp) {
  constexpr qsizetype kMaxSubject = 100;
  const auto field = MailUtil::HeaderField(HeaderBlock(message), "Subject");
  QString subject = field ? MailUtil::DecodeHeader(*field).trimmed() : QString();
  for (QChar& c : subject)
    if (QStringView(u"\\/:*?\"<>|").contains(c)) c = u'_';
  if (subject.size() > kMaxSubject) {
    subject.truncate(kMaxSubject);
    // Dropping a trailing high surrogate keeps the cut from splitting a character in two.
    if (subject.back().isHighSurrogate()) subject.chop(1);
  }
  if (subject.trimmed().isEmpty()) subject = QStringLiteral("NoSubject");
  const QString tail = QStringLiteral("_%1_%2.eml").arg(number).arg(stamp.toString(QStringLiteral("yyyyMMdd_HHmmss_zzz")));
  // The fallback keeps the same number and stamp, with "NoSubject" in place of the subject.
  return AttachmentFiles::SafeFileName(subject + tail, QStringLiteral("NoSubject") + tail);
}

}  // namespace Mbox
