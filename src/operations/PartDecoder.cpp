#include "operations/PartDecoder.h"

#include <array>

#include "logging/AppLogging.h"

namespace PartDecoder {

namespace {

QByteArray Normalized(QByteArrayView encoding) { return encoding.toByteArray().trimmed().toLower(); }

void WarnUnknown(QByteArrayView encoding) {
  Log::Dev.Warn(QStringLiteral("Encoding not recognized/supported: ") + QString::fromLatin1(encoding));
}

// Collects text into lines, ending a line at CR LF, CR or LF; fed piece by piece, so
// a CR LF may arrive split between two pieces.
class TLineSink {
 public:
  explicit TLineSink(QByteArrayList& lines) : mLines(lines) {}

  void Feed(QByteArrayView bytes) {
    qsizetype start = 0;
    const qsizetype size = bytes.size();
    if (mAfterCR && size > 0) {
      mAfterCR = false;
      if (bytes[0] == '\n') start = 1;
    }
    for (qsizetype i = start; i < size; ++i) {
      const char c = bytes[i];
      if (c != '\r' && c != '\n') continue;
      mCurrent.append(bytes.sliced(start, i - start));
      mLines.append(std::move(mCurrent));
      mCurrent.clear();
      if (c == '\r') {
        if (i + 1 == size) mAfterCR = true;
        else if (bytes[i + 1] == '\n') ++i;
      }
      start = i + 1;
    }
    mCurrent.append(bytes.sliced(start));
  }

  // A last line without a line end still counts; a line end at the very end does not
  // open another line.
  void Finish() {
    if (!mCurrent.isEmpty()) mLines.append(std::move(mCurrent));
    mCurrent.clear();
  }

 private:
  QByteArrayList& mLines;
  QByteArray mCurrent;
  bool mAfterCR = false;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Runs quoted-printable decoding line by line, handing each decoded piece to `out`
// (hard line ends as CR LF), so text can be split into lines without a decoded copy.
template <typename Out>
void QuotedPrintableTo(QByteArrayView raw, Out&& out) {
  QByteArray piece;
  qsizetype pos = 0;
  const qsizetype size = raw.size();
  while (pos < size) {
    qsizetype end = raw.indexOf('\n', pos);
    const bool hasLineEnd = end >= 0;
    if (!hasLineEnd) end = size;
    QByteArrayView line = raw.sliced(pos, end - pos);
    pos = hasLineEnd ? end + 1 : size;

    if (line.endsWith('\r')) line.chop(1);
    // Blanks at the end of an encoded line were added in transport, never data.
    while (!line.isEmpty() && (line.back() == ' ' || line.back() == '\t')) line.chop(1);
    bool soft = false;
    if (line.endsWith('=')) {
      soft = true;
      line.chop(1);
    }

    piece.clear();
    for (qsizetype i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '=' && i + 2 < line.size()) {
        const int high = HexValue(line[i + 1]);
        const int low = HexValue(line[i + 2]);
        if (high >= 0 && low >= 0) {
          piece.append(static_cast<char>(high * 16 + low));
          i += 2;
          continue;
        }
      }
      piece.append(c);
    }
    if (hasLineEnd && !soft) piece.append("\r\n", 2);
    out(QByteArrayView(piece));
  }
}

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Base64 text decoded in bounded chunks straight into lines. Characters outside the
// alphabet (line ends, padding) are skipped, as QByteArray::fromBase64 does, so both
// paths read the same bytes out of the same input.
void Base64ToLines(QByteArrayView raw, TLineSink& sink) {
  constexpr qsizetype kChunk = 64 * 1024;  // a multiple of 4: chunks decode independently
  QByteArray chunk;
  chunk.reserve(kChunk);
  for (const char c : raw) {
    if (!IsBase64Char(c)) continue;
    chunk.append(c);
    if (chunk.size() == kChunk) {
      sink.Feed(DecodeBase64(chunk));
      chunk.clear();
    }
  }
  if (!chunk.isEmpty()) sink.Feed(DecodeBase64(chunk));
}

// uuencode and xxencode differ only in the alphabet: a character's value, or -1.
int UuValue(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x20 && u <= 0x60 ? (u - 0x20) & 0x3F : -1;
}

int XxValue(char c) {
  if (c == '+') return 0;
  if (c == '-') return 1;
  if (c >= '0' && c <= '9') return c - '0' + 2;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 12;
  if (c >= 'a' && c <= 'z') return c - 'a' + 38;
  return -1;
}

// Each encoded line stands alone: its first character says how many bytes it holds,
// then every four characters give three bytes. Characters missing at the end (some
// mailers drop trailing blanks) or outside the alphabet count as 0.
QByteArray DecodeLines(QByteArrayView raw, int (*value)(char)) {
  std::vector<QByteArrayView> lines;
  for (qsizetype pos = 0; pos < raw.size();) {
    qsizetype end = raw.indexOf('\n', pos);
    if (end < 0) end = raw.size();
    QByteArrayView line = raw.sliced(pos, end - pos);
    if (line.endsWith('\r')) line.chop(1);
    lines.push_back(line);
    pos = end + 1;
  }
  size_t first = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].startsWith("begin ")) {
      first = i + 1;
      break;
    }
  }

  QByteArray out;
  out.reserve(raw.size() / 4 * 3);
  for (size_t i = first; i < lines.size(); ++i) {
    const QByteArrayView line = lines[i];
    QByteArrayView bare = line;
    while (!bare.isEmpty() && (bare.back() == ' ' || bare.back() == '\t')) bare.chop(1);
    if (bare == "end") break;
    if (line.isEmpty()) continue;
    const int count = value(line[0]);
    if (count <= 0) continue;
    const auto at = [&](qsizetype index) {
      const int v = index < line.size() ? value(line[index]) : 0;
      return v < 0 ? 0 : v;
    };
    int produced = 0;
    for (qsizetype j = 1; produced < count; j += 4) {
      const int c0 = at(j), c1 = at(j + 1), c2 = at(j + 2), c3 = at(j + 3);
      const char bytes[3] = {static_cast<char>((c0 << 2) | (c1 >> 4)), static_cast<char>(((c1 & 0x0F) << 4) | (c2 >> 2)),
                             static_cast<char>(((c2 & 0x03) << 6) | c3)};
      const int take = std::min(3, count - produced);
      out.append(bytes, take);
      produced += take;
    }
  }
  return out;
}

}  // namespace

bool IsBinaryPart(QByteArrayView type, QByteArrayView subtype) {
  const auto is = [](QByteArrayView a, QByteArrayView b) { return a.compare(b, Qt::CaseInsensitive) == 0; };
  return !is(type, "text") && !is(type, "message") && !is(subtype, "text") && !is(subtype, "rtf");
}

bool DecodePart(const QByteArray& raw, QByteArrayList& result, QByteArrayView encoding, QByteArrayView subtype,
                QByteArrayView type) {
  result.clear();
  if (IsBinaryPart(type, subtype)) {
    result.append(DecodeToString(raw, encoding));
    return true;
  }
  result = DecodeToLines(raw, encoding);
  return false;
}

QByteArray DecodeBase64(QByteArrayView raw) {
  // One table look-up per character: several times faster than QByteArray::fromBase64,
  // which weighs on saving hundreds of megabytes of attachments.
  static const std::array<qint8, 256> values = [] {
    std::array<qint8, 256> table{};
    table.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<qint8>(i);
    return table;
  }();
  QByteArray out(raw.size() / 4 * 3 + 3, Qt::Uninitialized);
  char* next = out.data();
  quint32 bits = 0;
  int count = 0;
  for (const char c : raw) {
    const int value = values[static_cast<unsigned char>(c)];
    if (value < 0) continue;  // line ends, padding, anything outside the alphabet
    bits = (bits << 6) | quint32(value);
    if (++count == 4) {
      next[0] = char(bits >> 16);
      next[1] = char(bits >> 8);
      next[2] = char(bits);
      next += 3;
      bits = 0;
      count = 0;
    }
  }
  // A cut-off quantum gives the bytes its characters complete.
  if (count == 2) *next++ = char(bits >> 4);
  if (count == 3) {
    *next++ = char(bits >> 10);
    *next++ = char(bits >> 2);
  }
  out.truncate(next - out.data());
  return out;
}

QByteArray DecodeToString(const QByteArray& raw, QByteArrayView encoding) {
  const QByteArray name = Normalized(encoding);
  if (name == "base64") return DecodeBase64(raw);
  if (name == "quoted-printable") return DecodeQuotedPrintable(raw);
  if (name.startsWith("x-uu")) return DecodeUu(raw);
  if (name.startsWith("x-xx")) return DecodeXx(raw);
  WarnUnknown(encoding);
  return raw;  // shared, not copied
}

QByteArrayList DecodeToLines(const QByteArray& raw, QByteArrayView encoding) {
  QByteArrayList lines;
  TLineSink sink(lines);
  const QByteArray name = Normalized(encoding);
  if (name == "base64") {
    Base64ToLines(raw, sink);
  } else if (name == "quoted-printable") {
    QuotedPrintableTo(raw, [&sink](QByteArrayView piece) { sink.Feed(piece); });
  } else {
    WarnUnknown(encoding);
    sink.Feed(raw);
  }
  sink.Finish();
  return lines;
}

QByteArray DecodeQuotedPrintable(QByteArrayView raw) {
  QByteArray out;
  out.reserve(raw.size());
  QuotedPrintableTo(raw, [&out](QByteArrayView piece) { out.append(piece); });
  return out;
}

QByteArray DecodeUu(QByteArrayView raw) { return DecodeLines(raw, UuValue); }

QByteArray DecodeXx(QByteArrayView raw) { return DecodeLines(raw, XxValue); }

}  // namespace PartDecoder
