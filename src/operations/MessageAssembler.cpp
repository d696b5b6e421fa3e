#include "operations/MessageAssembler.h"

#include "operations/AttachmentStripper.h"

#include <QRegularExpression>

namespace MessageAssembler {

namespace {

// The header's lines without their line ends; the empty line that ends it is not one.
QByteArrayList HeaderLines(const QByteArray& header) {
  QByteArray text = header;
  text.replace("\r\n", "\n");
  QByteArrayList lines = text.split('\n');
  while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
  return lines;
}

bool IsContinuation(const QByteArray& line) { return !line.isEmpty() && (line[0] == ' ' || line[0] == '\t'); }

// The first parameter written as the part's structure gave it: "; name="value"".
QByteArray FirstParameter(const TKeptPart& part) {
  if (part.Parameters.size() < 2) return {};
  return "; " + part.Parameters[0] + "=\"" + part.Parameters[1] + '"';
}

// The part's content as lines for the message: CR LF line ends, and one at the end.
QByteArray WithLineEnds(const QByteArray& content) {
  QByteArray text = content;
  text.replace("\r\n", "\n");
  text.replace('\r', '\n');
  text.replace("\n", "\r\n");
  if (!text.isEmpty() && !text.endsWith("\r\n")) text += "\r\n";
  return text;
}

}  // namespace

QByteArray EditedHeader(const QString& text) {
  QByteArray out;
  for (const QByteArray& line : HeaderLines(text.toUtf8()))
    if (!line.trimmed().isEmpty()) out += line + "\r\n";
  return out;
}

QByteArray WithEditedHeader(const QByteArray& header, const QByteArray& body, const QDateTime& now) {
  QByteArray out = "X-Quillbox: Message header manually modified on " + MailHeaderDate(now) + "\r\n";
  for (const QByteArray& line : HeaderLines(header)) out += line + "\r\n";
  return out + "\r\n" + body;
}

QByteArray MainBoundary(const QByteArray& header) {
  // The Content-Type field with its continuation lines, unfolded.
  const QByteArrayList lines = HeaderLines(header);
  QByteArray field;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (!lines[i].toLower().startsWith("content-type:")) continue;
    field = lines[i];
    while (i + 1 < lines.size() && IsContinuation(lines[i + 1])) field += ' ' + lines[++i].trimmed();
    break;
  }
  static const QRegularExpression boundary(QStringLiteral("(?i)\\bboundary\\s*=\\s*(?:\"([^\"]*)\"|([^\\s;]+))"));
  const QRegularExpressionMatch match = boundary.match(QString::fromLatin1(field));
  if (!match.hasMatch()) return {};
  return (match.capturedLength(1) > 0 ? match.captured(1) : match.captured(2)).toLatin1();
}

QByteArray Assemble(const TAssembly& a) {
  const QByteArray now = MailHeaderDate(a.Now);
  if (a.Parts.empty()) return {};  // nothing kept: there is no message to make
  const bool multipart = a.Parts.size() > 1 || a.Parts.front().Type.toLower() != "text";
  QByteArray out;
  if (a.PartsDeleted) out += "X-Quillbox: Some attachments deleted on " + now + "\r\n";
  if (a.HeaderEdited) out += "X-Quillbox: Message header manually modified on " + now + "\r\n";
  bool hasMimeVersion = false;
  // The header as it stands, without its own type and encoding (continuations included).
  QByteArray kept;
  const QByteArrayList lines = HeaderLines(a.Header);
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QByteArray lower = lines[i].toLower();
    if (lower.startsWith("content-type:") || lower.startsWith("content-transfer-encoding:")) {
      while (i + 1 < lines.size() && IsContinuation(lines[i + 1])) ++i;
      continue;
    }
    if (lower.startsWith("mime-version:")) hasMimeVersion = true;
    kept += lines[i] + "\r\n";
  }
  if (!hasMimeVersion) out += "MIME-Version: 1.0\r\n";
  if (multipart) {
    out += "Content-Type: multipart/mixed; boundary=\"" + a.Boundary + "\"\r\n";
  } else {
    const TKeptPart& only = a.Parts.front();
    out += "Content-Type: " + only.Type + '/' + only.SubType;
    if (only.Parameters.size() >= 2 && only.Parameters[0].toLower() == "charset")
      out += "; charset=\"" + only.Parameters[1] + '"';
    out += "\r\n";
    if (!only.Encoding.isEmpty()) out += "Content-Transfer-Encoding: " + only.Encoding + "\r\n";
  }
  out += kept + "\r\n";
  if (!multipart) return out + WithLineEnds(a.Parts.front().Content);

  out += "This is a multi-part message in MIME format.\r\n";
  QByteArray notice;
  if (a.PartsDeleted && a.ListDeletedNames && !a.DeletedNames.isEmpty()) {
    notice = "----\r\nQuillbox: Following attachment(s) have been deleted on " + now + ":\r\n";
    for (const QString& name : a.DeletedNames) notice += "    " + name.toUtf8() + "\r\n";
    notice += "----\r\n\r\n";
  }
  // The notice opens the first part when that is text as it is written; in a part
  // that is encoded it would spoil the content, so it then comes as a part of its own.
  const TKeptPart& firstPart = a.Parts.front();
  const QByteArray firstEncoding = firstPart.Encoding.toLower();
  const bool noticeInside = firstPart.Type.toLower() == "text" &&
                            (firstEncoding.isEmpty() || firstEncoding == "7bit" || firstEncoding == "8bit");
  if (!notice.isEmpty() && !noticeInside)
    out += "\r\n--" + a.Boundary + "\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n"
           "Content-Transfer-Encoding: 8bit\r\n\r\n" + notice;
  bool first = true;
  for (const TKeptPart& part : a.Parts) {
    out += "\r\n--" + a.Boundary + "\r\n";
    out += "Content-Type: " + part.Type + '/' + part.SubType + FirstParameter(part) + "\r\n";
    if (!part.Encoding.isEmpty()) out += "Content-Transfer-Encoding: " + part.Encoding + "\r\n";
    out += "\r\n";
    if (first && noticeInside) out += notice;
    first = false;
    out += WithLineEnds(part.Content);
  }
  out += "\r\n--" + a.Boundary + "--\r\n";
  return out;
}

}  // namespace MessageAssembler
