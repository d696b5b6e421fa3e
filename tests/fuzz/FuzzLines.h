#pragma once

// Shared by the fuzz targets that read a whole reply rather than one response.

#include <QByteArray>
#include <QList>

/// The input cut at each CRLF, as the channel keeps a reply's lines (a line that
/// announces a literal is followed by the literal's bytes as a line of their own).
inline QList<QByteArray> FuzzReplyLines(const QByteArray& bytes) {
  QList<QByteArray> lines;
  qsizetype pos = 0;
  while (pos < bytes.size()) {
    qsizetype end = bytes.indexOf("\r\n", pos);
    if (end < 0) end = bytes.size();
    lines.append(bytes.mid(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}
