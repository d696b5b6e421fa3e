#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>

#include <deque>

// mbox files as this program reads and writes them: messages one after the other, each
// opened by a "From " line and closed by an empty line. Body lines that could be taken
// for a From line are quoted the mboxrd way, so that reading undoes exactly what
// writing did. Plain functions over bytes; nothing here touches a file.
namespace Mbox {

/// The line end of the .eml files made from an mbox file.
inline constexpr char kEmlLineEnd[] = "\r\n";

/// The sender of a From line when the message names none: an address that can never
/// be a real mailbox (the .invalid domain is reserved).
[[nodiscard]] QByteArray PlaceholderSender();

/// Whether `line` opens a message: it begins with "From " (exact case).
[[nodiscard]] bool IsFromLine(QByteArrayView line);
/// Whether writing must quote `line`: it matches ^>*From (">" any number of times,
/// then "From ").
[[nodiscard]] bool NeedsQuoting(QByteArrayView line);
/// Whether reading must unquote `line`: it matches ^>+From .
[[nodiscard]] bool IsQuoted(QByteArrayView line);
/// `line` with one ">" in front when it needs quoting, else unchanged.
[[nodiscard]] QByteArray QuoteLine(QByteArrayView line);
/// `line` with its first ">" removed when it is quoted, else unchanged.
[[nodiscard]] QByteArray UnquoteLine(QByteArrayView line);

/// Calls `take` with each line of `text`, without its line end. CR LF, LF and a lone CR
/// end a line; a last line without a line end is a line too (an empty rest is not).
template <class F>
void ForEachLine(QByteArrayView text, F&& take) {
  qsizetype start = 0;
  const qsizetype size = text.size();
  for (qsizetype i = 0; i < size; ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') continue;
    take(text.sliced(start, i - start));
    if (c == '\r' && i + 1 < size && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < size) take(text.sliced(start));
}

/// The header of a message: its bytes up to the first empty line (that line not
/// included); the whole message when it has no empty line.
[[nodiscard]] QByteArrayView HeaderBlock(QByteArrayView message);

/// A moment as From lines carry it, in local time with English names:
/// "Mon Jan 05 13:45:00 2004".
[[nodiscard]] QByteArray FromLineDate(const QDateTime& moment);

/// The From line of a message (without its line end): "From " + sender + " " + date.
/// The sender is the address in the header's From field (the text between "<" and ">",
/// or the word holding "@"), PlaceholderSender when there is none; the date is the
/// Date field's, or `now` when the message has none or it is no date. Only the header
/// counts: the scan ends at the first empty line.
[[nodiscard]] QByteArray BuildFromLine(QByteArrayView message, const QDateTime& now);

/// A message as an mbox file holds it: its From line, its lines with From quoting, and
/// an empty line; every line ends with LF (`unixLineEnds`) or CR LF.
[[nodiscard]] QByteArray MboxEntry(QByteArrayView message, const QDateTime& now, bool unixLineEnds);

/// @short Cuts the bytes of an mbox file, fed block by block, into its messages.
///
/// A message is the lines after its From line up to the next one, unquoted, each
/// ended with CR LF; the empty line that closes it in the file is not part of it. CR LF,
/// LF and a lone CR end a line, also when a block ends between CR and LF; the last line
/// of the file counts even without a line end. Lines before the first From line belong
/// to no message. 0x1A bytes at the very end of the file (an old end-of-file mark) are
/// dropped; anywhere else they are message bytes. Holds at most the message being read
/// plus the whole ones not taken yet.
class TMboxSplitter {
 public:
  /// Reads the next bytes of the file.
  void Feed(QByteArrayView block);
  /// The end of the file: its last line and last message are complete.
  void Finish();

  [[nodiscard]] bool HasMessage() const { return !mReady.empty(); }
  /// The oldest whole message not taken yet; HasMessage must be true.
  [[nodiscard]] QByteArray TakeMessage();

  /// The file's first line was no From line (the file may be no mbox file).
  [[nodiscard]] bool InvalidStart() const { return mInvalidStart; }
  /// Lines before the first From line, which belong to no message.
  [[nodiscard]] qint64 DroppedLines() const { return mDroppedLines; }
  /// Positions (counting from 1) of the end-of-file marks dropped, set by Finish.
  [[nodiscard]] const QList<qint64>& SkippedEofMarks() const { return mSkippedEof; }
  /// Whether a message has begun (a From line was seen).
  [[nodiscard]] bool InMessage() const { return mStarted; }

 private:
  void EndLine();
  void EndMessage();

  QByteArray mLine;
  QByteArray mMessage;
  std::deque<QByteArray> mReady;
  QList<qint64> mPendingEof;  // 0x1A bytes not yet known to be inside the file
  QList<qint64> mSkippedEof;
  qint64 mPosition = 0;       // bytes fed so far
  qint64 mDroppedLines = 0;
  bool mAfterCr = false;
  bool mLineSeen = false;
  bool mStarted = false;
  bool mInvalidStart = false;
};

/// The mbox file name of directory `directory` of a tree of .eml directories whose top
/// is `base`: its path from the parent of `base` with "/" made ".", and ".mbox"
/// (base /mail/Archive: the base gives "Archive.mbox", /mail/Archive/2004/Jan
/// "Archive.2004.Jan.mbox"), made a safe file name. Empty when `directory` is not
/// `base` or below it.
[[nodiscard]] QString MboxNameForDirectory(const QString& base, const QString& directory);

/// The directory the .eml files of mbox file `mboxPath` go to: `emlRoot` + "/" + the
/// file's name without its extension; with `dotsAreFolders` every "." of that name
/// separates folders (Lists.Linux.mbox goes to Lists/Linux). Each component is a safe
/// file name.
[[nodiscard]] QString EmlDirectoryForMbox(const QString& emlRoot, const QString& mboxPath, bool dotsAreFolders = true);

/// The file name of message number `number` of an mbox file, written at `stamp`:
/// subject + "_" + number + "_" + stamp ("yyyyMMdd_hhmmss_zzz") + ".eml". The subject
/// is the header's Subject decoded ("NoSubject" when it is empty), with \ / : * ? " < >
/// and | made "_", cut to a sensible length; the whole is a safe file name.
[[nodiscard]] QString EmlFileName(QByteArrayView message, qint64 number, const QDateTime& stamp);

}  // namespace Mbox
