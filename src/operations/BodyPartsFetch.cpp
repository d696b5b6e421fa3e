/*
 * Collects the content lines of the requested parts of one message, removing MIME framing that a
 * fetched multipart still carries. StorePart finds the part's slot by ID, splits the bytes into
 * lines and drops what precedes each opening boundary line. It grows the caller's boundaries list
 * as inner headers declare new boundaries, and that list is passed from call to call. NextPart
 * tells the caller which part to fetch next. mStats and mPartLines are parallel, index for index.
 */
#include "operations/BodyPartsFetch.h"

#include "logging/AppLogging.h"

namespace {

enum class TBoundaryLine { None, Open, Close };

// "--" + boundary, then "--" for the closing one, then at most blanks (RFC 2046).
TBoundaryLine BoundaryKind(QByteArrayView line, const QByteArrayList& boundaries) {
  if (!line.startsWith("--")) return TBoundaryLine::None;
  for (const QByteArray& boundary : boundaries) {
    // An empty boundary is skipped, since it would match every line starting with "--".
    if (boundary.isEmpty() || !line.sliced(2).startsWith(boundary)) continue;
    QByteArrayView rest = line.sliced(2 + boundary.size());
    // Example with boundary "b1": "--b1-- " is Close, "--b1" is Open, and "--b1x" is None.
    const bool closing = rest.startsWith("--");
    if (closing) rest = rest.sliced(2);
    bool blanksOnly = true;
    for (const char c : rest) blanksOnly = blanksOnly && (c == ' ' || c == '\t');
    if (blanksOnly) return closing ? TBoundaryLine::Close : TBoundaryLine::Open;
  }
  return TBoundaryLine::None;
}

// The boundary parameter of an inner part's header line, quoted or not; empty if none.
QByteArray BoundaryParameter(QByteArrayView line) {
  // The position comes from a lowercased copy and the value from the original line, so the
  // boundary keeps its letter case; 9 is the length of "boundary=".
  const qsizetype at = line.toByteArray().toLower().indexOf("boundary=");
  if (at < 0) return {};
  const QByteArrayView value = line.sliced(at + 9);
  if (value.startsWith('"')) {
    const qsizetype end = value.indexOf('"', 1);
    // An unclosed quote yields no boundary.
    return end < 0 ? QByteArray() : value.sliced(1, end - 1).toByteArray();
  }
  qsizetype end = 0;
  while (end < value.size() && value[end] != ';' && value[end] != ' ' && value[end] != '\t') ++end;
  return value.first(end).toByteArray();
}

}  // namespace

TBodyPartsFetch::TBodyPartsFetch(const QByteArrayList& partIDs) {
  mStats.reserve(static_cast<size_t>(partIDs.size()));
  for (const QByteArray& id : partIDs) mStats.push_back(FetchBodyPartStat{id, false});
  mPartLines.resize(mStats.size());
}

bool TBodyPartsFetch::StorePart(QByteArrayView fetched, QByteArrayList& boundaries, QByteArrayView partID) {
  size_t index = 0;
  while (index < mStats.size() && QByteArrayView(mStats[index].PartID) != partID) ++index;
  if (index == mStats.size()) {
    Log::Dev.Error(QStringLiteral("Unknown body part ID"));
    return false;
  }
  if (mStats[index].Collected) {
    Log::Dev.Warn(QStringLiteral("Body part already added"));
    return false;
  }

  QByteArrayList& lines = mPartLines[index];
  lines.clear();
  bool inInnerHeader = false;
  // Lines are split at LF and a CR before it is dropped. A final LF adds no empty line, because
  // the loop stops at the end of the input.
  for (qsizetype pos = 0; pos < fetched.size();) {
    qsizetype end = fetched.indexOf('\n', pos);
    if (end < 0) end = fetched.size();
    QByteArrayView line = fetched.sliced(pos, end - pos);
    pos = end + 1;
    if (line.endsWith('\r')) line.chop(1);

    if (inInnerHeader) {
      if (!line.isEmpty()) {
        const QByteArray boundary = BoundaryParameter(line);
        if (!boundary.isEmpty() && !boundaries.contains(boundary)) {
          boundaries.append(boundary);
          Log::Dev.Trace(QStringLiteral("Inline MIME boundary is: ") + QString::fromLatin1(boundary));
        }
        continue;
      }
      inInnerHeader = false;  // the empty line after the header stays with the content
    } else {
      const TBoundaryLine kind = BoundaryKind(line, boundaries);
      // Example with "b" known: "pre\r\n--b\r\nContent-Type: text/plain\r\n\r\nHi\r\n--b--\r\nepi"
      // keeps the lines "" and "Hi".
      if (kind == TBoundaryLine::Open) {
        lines.clear();
        inInnerHeader = true;
        continue;
      }
      // The content of the last inner part ends here; dropping it, as at an opening
      // line, would leave nothing of a multipart. The epilogue is not content.
      if (kind == TBoundaryLine::Close) break;
    }
    lines.append(line.toByteArray());
  }
  mStats[index].Collected = true;
  return true;
}

QByteArray TBodyPartsFetch::NextPart() const {
  for (const FetchBodyPartStat& stat : mStats)
    if (!stat.Collected) return stat.PartID;
  return QByteArrayLiteral("DONE");
}
