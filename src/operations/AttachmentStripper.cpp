#include "operations/AttachmentStripper.h"

#include "logging/AppLogging.h"
#include "util/MailUtil.h"

#include <QStringEncoder>

namespace {

const QByteArray kCrLf = QByteArrayLiteral("\r\n");

// A value that goes into the new Content-Type or Content-Transfer-Encoding line: only
// printable characters that cannot end the parameter or the line.
QByteArray HeaderToken(const QByteArray& value) {
  QByteArray token;
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u > 0x20 && u < 0x7F && c != '"' && c != '\\' && c != ';') token.append(c);
  }
  return token;
}

bool IsAscii(const QString& text) {
  for (const QChar c : text)
    if (c.unicode() >= 0x80) return false;
  return true;
}

bool HasEightBit(const QByteArray& bytes) {
  for (const char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// A name taken from the body structure, fit for one line of the notice.
QString OneLine(QString name) {
  for (QChar& c : name)
    if (c.category() == QChar::Other_Control) c = QLatin1Char(' ');
  return name;
}

// The notice in the text part's charset. A us-ascii part (or one without a charset)
// holds only ASCII, so declaring it utf-8 keeps it right and lets non-ASCII names
// through. A charset nobody here can write gets "?" for what it cannot hold.
QByteArray EncodeNotice(const QString& notice, QByteArray& charset) {
  if (IsAscii(notice)) return notice.toLatin1();
  const QByteArray lower = charset.toLower();
  if (lower.isEmpty() || lower == "us-ascii" || lower == "ascii") {
    charset = QByteArrayLiteral("utf-8");
    return notice.toUtf8();
  }
  const QByteArray canonical = MailUtil::CanonicalCharset(charset);
  QStringEncoder encoder(canonical.constData());
  if (encoder.isValid()) return encoder.encode(notice);
  QString ascii = notice;
  for (QChar& c : ascii)
    if (c.unicode() >= 0x80) c = QLatin1Char('?');
  return ascii.toLatin1();
}

// Base64 in lines of 76 characters, each ending in CR LF.
QByteArray Base64Lines(const QByteArray& bytes) {
  const QByteArray encoded = bytes.toBase64();
  QByteArray out;
  out.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
  for (qsizetype pos = 0; pos < encoded.size(); pos += 76) out.append(encoded.mid(pos, 76)).append(kCrLf);
  return out;
}

// Quoted-printable of text whose lines end in CR LF: every line end stays a hard line
// end, lines longer than 76 characters get soft breaks, blanks before a line end are
// written as =20 or =09 so that no decoder takes them for padding.
QByteArray QuotedPrintableLines(const QByteArray& text) {
  static const char kHex[] = "0123456789ABCDEF";
  QByteArray out;
  qsizetype pos = 0;
  while (pos < text.size()) {
    qsizetype end = text.indexOf(kCrLf, pos);
    const bool hasLineEnd = end >= 0;
    if (!hasLineEnd) end = text.size();
    int column = 0;
    for (qsizetype i = pos; i < end; ++i) {
      const auto u = static_cast<unsigned char>(text[i]);
      const bool lastOfLine = i + 1 == end;
      const bool literal = (u >= 33 && u <= 126 && u != '=') || ((u == ' ' || u == '\t') && !lastOfLine);
      const int width = literal ? 1 : 3;
      // Room for the "=" of a soft break must stay on every line but the last piece.
      if (column + width > (lastOfLine ? 76 : 75)) {
        out.append("=\r\n");
        column = 0;
      }
      if (literal) {
        out.append(static_cast<char>(u));
      } else {
        out.append('=').append(kHex[u >> 4]).append(kHex[u & 0x0F]);
      }
      column += width;
    }
    if (hasLineEnd) out.append(kCrLf);
    pos = hasLineEnd ? end + 2 : end;
  }
  return out;
}

QByteArrayList HeaderLines(const QByteArray& header) {
  QByteArrayList lines;
  for (qsizetype pos = 0; pos < header.size();) {
    qsizetype end = header.indexOf('\n', pos);
    if (end < 0) end = header.size();
    QByteArray line = header.mid(pos, end - pos);
    if (line.endsWith('\r')) line.chop(1);
    pos = end + 1;
    if (line.isEmpty()) break;  // the header ends at its first empty line
    lines.append(std::move(line));
  }
  return lines;
}

QByteArray FieldName(const QByteArray& line) {
  const qsizetype colon = line.indexOf(':');
  return colon < 0 ? QByteArray() : line.left(colon).trimmed().toLower();
}

bool IsContinuation(const QByteArray& line) { return line.startsWith(' ') || line.startsWith('\t'); }

}  // namespace

QByteArray MailHeaderDate(const QDateTime& when) {
  static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const QDate date = when.date();
  const QTime time = when.time();
  const int offset = when.offsetFromUtc();
  const int minutes = std::abs(offset) / 60;
  const auto two = [](int n) { return QByteArray::number(n).rightJustified(2, '0'); };
  return QByteArray(kDays[date.dayOfWeek() - 1]) + ", " + QByteArray::number(date.day()) + ' ' +
         kMonths[date.month() - 1] + ' ' + QByteArray::number(date.year()).rightJustified(4, '0') + ' ' +
         two(time.hour()) + ':' + two(time.minute()) + ':' + two(time.second()) + ' ' + (offset < 0 ? '-' : '+') +
         two(minutes / 60) + two(minutes % 60);
}

void TAttachmentStripper::Build(const QByteArray& header, const QByteArray& text, bool headerEdited,
                                const TBodyStructure& structure, bool addDeletedNames, const QDateTime& now) {
  mTextInfo = structure.FirstTextPartInfo();
  mTextInfo.ContentType = HeaderToken(mTextInfo.ContentType).toLower();
  mTextInfo.Charset = HeaderToken(mTextInfo.Charset);
  mTextInfo.Encoding = HeaderToken(mTextInfo.Encoding);
  if (mTextInfo.ContentType.isEmpty()) mTextInfo.ContentType = QByteArrayLiteral("text/plain");
  if (mTextInfo.Encoding.isEmpty()) mTextInfo.Encoding = QByteArrayLiteral("7bit");
  const QByteArray date = MailHeaderDate(now);

  // The notices: first the removed names, then, when nothing of the text is left, a
  // line that says so.
  QString notice;
  const QStringList names = addDeletedNames ? structure.AttachmentNames() : QStringList();
  if (!names.isEmpty()) {
    notice += QStringLiteral("----\r\nQuillbox: Following attachment(s) have been deleted on ") +
              QString::fromLatin1(date) + QStringLiteral(":\r\n");
    for (const QString& name : names) notice += QStringLiteral("    ") + OneLine(name) + QStringLiteral("\r\n");
    notice += QStringLiteral("----\r\n\r\n");
  }
  if (text.isEmpty())
    notice += QStringLiteral(
        "\r\nQuillbox: This message only contained attachments.\r\n"
        "There is no text left after the attachment deletion\r\n");
  QByteArray noticeBytes = EncodeNotice(notice, mTextInfo.Charset);

  // The old text stays byte for byte, still in its transfer encoding, so the notice has
  // to be written in that encoding too. Base64: the notice is encoded on its own and
  // the old lines follow. Two base64 runs join into one valid stream only when the
  // first needs no "=" padding, so the notice is filled up to a multiple of three
  // bytes with blanks at the end of its closing "----" line. Quoted-printable: the
  // notice is encoded and ends with a hard line end. Any other encoding takes the
  // notice as it is; a 7bit part that now carries 8-bit bytes is declared 8bit.
  const QByteArray encoding = mTextInfo.Encoding.toLower();
  if (!noticeBytes.isEmpty()) {
    if (encoding == "base64") {
      if (!text.isEmpty() && noticeBytes.size() % 3 != 0) {
        const qsizetype fill = 3 - noticeBytes.size() % 3;
        // On the closing "----" line, before its CR LF and the empty line after it.
        const qsizetype at = noticeBytes.endsWith("\r\n\r\n") ? noticeBytes.size() - 4 : noticeBytes.size();
        noticeBytes.insert(at, QByteArray(fill, ' '));
      }
      noticeBytes = Base64Lines(noticeBytes);
    } else if (encoding == "quoted-printable") {
      noticeBytes = QuotedPrintableLines(noticeBytes);
    } else if (encoding == "7bit" && HasEightBit(noticeBytes)) {
      mTextInfo.Encoding = QByteArrayLiteral("8bit");
    }
  }

  Log::Dev.Trace(QStringLiteral("Modifying header for new message"));
  mNewHeader.clear();
  mNewHeader.append("X-Quillbox: Attachment(s) deleted on " + date);
  if (headerEdited) mNewHeader.append("X-Quillbox: Message header manually modified on " + date);
  mNewHeader.append("Content-Type: " + mTextInfo.ContentType + "; charset=\"" + mTextInfo.Charset + '"');
  mNewHeader.append("Content-Transfer-Encoding: " + mTextInfo.Encoding);

  // The old fields follow, less the two replaced above, each with all its
  // continuation lines (a multipart's boundary is often on one of them).
  bool dropping = false;
  bool hasMimeVersion = false;
  for (QByteArray& line : HeaderLines(header)) {
    if (dropping && IsContinuation(line)) {
      if (line.toLower().contains("boundary")) Log::Dev.Debug(QStringLiteral("Removing boundary line from header"));
      continue;
    }
    const QByteArray name = FieldName(line);
    dropping = name == "content-type" || name == "content-transfer-encoding";
    if (dropping) continue;
    if (name == "mime-version") hasMimeVersion = true;
    mNewHeader.append(std::move(line));
  }
  // Without it MIME readers would not look at the Content-Type written above.
  if (!hasMimeVersion) mNewHeader.insert(headerEdited ? 4 : 3, QByteArrayLiteral("MIME-Version: 1.0"));
  Log::Dev.Trace(QStringLiteral("Header created"));

  qsizetype size = noticeBytes.size() + text.size() + 2;
  for (const QByteArray& line : mNewHeader) size += line.size() + 2;
  mResult.clear();
  mResult.reserve(size);
  for (const QByteArray& line : mNewHeader) mResult.append(line).append(kCrLf);
  mResult.append(kCrLf).append(noticeBytes).append(text);
}
