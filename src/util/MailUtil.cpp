#include "util/MailUtil.h"

#include <QStringDecoder>

#include <map>
#include <vector>

namespace MailUtil {

namespace {

inline uchar Byte(QByteArrayView data, qsizetype i) { return static_cast<uchar>(data[i]); }

inline bool IsBlank(uchar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int HexValue(uchar c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsAscii(QByteArrayView bytes) {
  for (qsizetype i = 0; i < bytes.size(); ++i)
    if (Byte(bytes, i) >= 0x80) return false;
  return true;
}

// Labels that mail programs put on text in another charset, or spell their own way.
// The right-hand names are ones ICU knows; where a charset has a common superset
// (windows-1252 over iso-8859-1, windows-949 over euc-kr, gb18030 over gb2312 and gbk,
// windows-31j over shift_jis) the superset is used, since senders use its extra
// characters under the smaller name.
const std::map<QByteArray, QByteArray>& Aliases() {
  static const std::map<QByteArray, QByteArray> aliases = {
      {"utf8", "utf-8"},
      {"x-utf8", "utf-8"},
      {"utf-8", "utf-8"},
      {"unicode-1-1-utf-8", "utf-8"},
      {"us-ascii", ""},
      {"ascii", ""},
      {"us", ""},
      {"ansi_x3.4-1968", ""},
      {"iso646-us", ""},
      {"iso-8859-1", "windows-1252"},
      {"iso8859-1", "windows-1252"},
      {"iso_8859-1", "windows-1252"},
      {"iso-8859-1:1987", "windows-1252"},
      {"latin1", "windows-1252"},
      {"latin-1", "windows-1252"},
      {"l1", "windows-1252"},
      {"cp819", "windows-1252"},
      {"cp1252", "windows-1252"},
      {"x-cp1252", "windows-1252"},
      {"windows-1252", "windows-1252"},
      {"unknown-8bit", "windows-1252"},
      {"x-unknown", "windows-1252"},
      {"unknown", "windows-1252"},
      {"x-user-defined", "windows-1252"},
      {"default", "windows-1252"},
      {"iso-8859-9", "windows-1254"},
      {"latin5", "windows-1254"},
      {"tis-620", "windows-874"},
      {"iso-8859-11", "windows-874"},
      {"iso-8859-8-i", "iso-8859-8"},
      {"koi8r", "koi8-r"},
      {"koi8u", "koi8-u"},
      {"ks_c_5601-1987", "windows-949"},
      {"ks_c_5601", "windows-949"},
      {"ks_c_5601-1989", "windows-949"},
      {"ksc5601", "windows-949"},
      {"ksc_5601", "windows-949"},
      {"euc-kr", "windows-949"},
      {"x-euc-kr", "windows-949"},
      {"euckr", "windows-949"},
      {"korean", "windows-949"},
      {"cp949", "windows-949"},
      {"uhc", "windows-949"},
      {"gb2312", "gb18030"},
      {"gb_2312-80", "gb18030"},
      {"csgb2312", "gb18030"},
      {"euc-cn", "gb18030"},
      {"x-euc-cn", "gb18030"},
      {"cn-gb", "gb18030"},
      {"chinese", "gb18030"},
      {"gbk", "gb18030"},
      {"x-gbk", "gb18030"},
      {"cp936", "gb18030"},
      {"windows-936", "gb18030"},
      {"big5", "big5-hkscs"},
      {"x-x-big5", "big5-hkscs"},
      {"cn-big5", "big5-hkscs"},
      {"csbig5", "big5-hkscs"},
      {"shift_jis", "windows-31j"},
      {"shift-jis", "windows-31j"},
      {"sjis", "windows-31j"},
      {"x-sjis", "windows-31j"},
      {"ms_kanji", "windows-31j"},
      {"csshiftjis", "windows-31j"},
      {"cp932", "windows-31j"},
      {"windows-932", "windows-31j"},
  };
  return aliases;
}

QString DecodeWith(const QByteArray& canonical, QByteArrayView bytes, bool* known) {
  // Stateless: a character cut off at the end shows as U+FFFD instead of vanishing.
  QStringDecoder decoder(canonical.constData(), QStringDecoder::Flag::Stateless);
  if (!decoder.isValid()) {
    // A Qt built without ICU still reads Latin-1, the nearest thing to windows-1252.
    if (canonical == "windows-1252") {
      *known = true;
      return QString::fromLatin1(bytes);
    }
    *known = false;
    return {};
  }
  *known = true;
  return decoder.decode(bytes);
}

// Base64 as mail programs write it: padding may be missing, and words cut from one
// encoded stream can carry padding in the middle. Anything outside the alphabet makes
// the word undecodable.
std::optional<QByteArray> DecodeBase64(QByteArrayView text) {
  QByteArray out;
  out.reserve(text.size() * 3 / 4 + 1);
  quint32 bits = 0;
  int count = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const uchar c = Byte(text, i);
    int value;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    else if (c == '=') {
      // Padding ends a quantum: leftover bits (fewer than a byte) are dropped.
      bits = 0;
      count = 0;
      continue;
    } else {
      return std::nullopt;
    }
    bits = (bits << 6) | static_cast<quint32>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.append(static_cast<char>((bits >> count) & 0xFF));
      bits &= (1u << count) - 1;
    }
  }
  return out;
}

QByteArray DecodeQ(QByteArrayView text) {
  QByteArray out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const uchar c = Byte(text, i);
    if (c == '_') {
      out.append(' ');
    } else if (c == '=' && i + 2 < text.size() && HexValue(Byte(text, i + 1)) >= 0 &&
               HexValue(Byte(text, i + 2)) >= 0) {
      out.append(static_cast<char>(HexValue(Byte(text, i + 1)) * 16 + HexValue(Byte(text, i + 2))));
      i += 2;
    } else {
      out.append(static_cast<char>(c));
    }
  }
  return out;
}

// One encoded-word found in header text.
struct TEncodedWord {
  qsizetype Begin = 0;   // offset of "=?"
  qsizetype End = 0;     // one past "?="
  QByteArray Charset;    // canonical name
  QByteArray Bytes;      // the decoded octets
};

// Reads an encoded-word "=?charset?X?text?=" at `pos` (which holds "=?").
std::optional<TEncodedWord> ReadEncodedWord(QByteArrayView text, qsizetype pos) {
  const qsizetype n = text.size();
  qsizetype i = pos + 2;
  const qsizetype charsetBegin = i;
  while (i < n && text[i] != '?' && !IsBlank(Byte(text, i)) && text[i] != '"') ++i;
  if (i == charsetBegin || i + 3 >= n || text[i] != '?') return std::nullopt;
  const QByteArrayView charset = text.sliced(charsetBegin, i - charsetBegin);
  const char encoding = text[i + 1];
  if (text[i + 2] != '?') return std::nullopt;
  const bool base64 = encoding == 'B' || encoding == 'b';
  if (!base64 && encoding != 'Q' && encoding != 'q') return std::nullopt;
  const qsizetype dataBegin = i + 3;
  qsizetype close = dataBegin;
  while (close + 1 < n && !(text[close] == '?' && text[close + 1] == '=')) {
    if (IsBlank(Byte(text, close))) return std::nullopt;
    ++close;
  }
  if (close + 1 >= n) return std::nullopt;
  const QByteArrayView data = text.sliced(dataBegin, close - dataBegin);
  TEncodedWord word;
  word.Begin = pos;
  word.End = close + 2;
  word.Charset = CanonicalCharset(charset);
  if (base64) {
    auto bytes = DecodeBase64(data);
    if (!bytes) return std::nullopt;
    word.Bytes = std::move(*bytes);
  } else {
    word.Bytes = DecodeQ(data);
  }
  return word;
}

// Raw text between encoded-words. Old Japanese mail puts ISO-2022-JP, whose escape
// sequences keep it 7-bit, straight into headers.
QString DecodeRawSegment(QByteArrayView bytes) {
  if (bytes.contains("\x1b$")) {
    bool known = false;
    QString text = DecodeWith(QByteArrayLiteral("iso-2022-jp"), bytes, &known);
    if (known) return text;
  }
  return DecodeRawText(bytes);
}

void BlankControls(QString& text) {
  for (QChar& c : text)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char(' ');
}

}  // namespace

QByteArray CanonicalCharset(QByteArrayView charset) {
  QByteArray name = charset.trimmed().toByteArray().toLower();
  // RFC 2231 lets a charset carry a language: "utf-8*en".
  const qsizetype star = name.indexOf('*');
  if (star >= 0) name.truncate(star);
  if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"')) name = name.mid(1, name.size() - 2);
  const auto& aliases = Aliases();
  const auto found = aliases.find(name);
  return found != aliases.end() ? found->second : name;
}

bool IsKnownCharset(QByteArrayView charset) {
  const QByteArray canonical = CanonicalCharset(charset);
  if (canonical.isEmpty() || canonical == "utf-8" || canonical == "windows-1252") return true;
  return QStringDecoder(canonical.constData()).isValid();
}

std::optional<QString> DecodeCharset(QByteArrayView bytes, QByteArrayView charset) {
  const QByteArray canonical = CanonicalCharset(charset);
  // Text labelled us-ascii or utf-8 with 8-bit bytes that are not UTF-8 is Latin text
  // from a careless mailer; the raw-text rule reads both right.
  if (canonical.isEmpty() || canonical == "utf-8") return DecodeRawText(bytes);
  bool known = false;
  QString text = DecodeWith(canonical, bytes, &known);
  if (!known) return std::nullopt;
  return text;
}

QString DecodeRawText(QByteArrayView bytes) {
  if (IsAscii(bytes)) return QString::fromLatin1(bytes);
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (!utf8.hasError()) return text;
  bool known = false;
  return DecodeWith(QByteArrayLiteral("windows-1252"), bytes, &known);
}

QString DecodeHeader(QByteArrayView input) {
  // Unfold: a line break in a header value only ever stands before whitespace.
  QByteArray text;
  text.reserve(input.size());
  for (qsizetype i = 0; i < input.size(); ++i)
    if (input[i] != '\r' && input[i] != '\n') text.append(input[i]);

  QString out;
  out.reserve(text.size());
  const qsizetype n = text.size();
  qsizetype rawBegin = 0;  // start of the raw text not yet written
  qsizetype i = 0;
  while (i < n) {
    const qsizetype start = text.indexOf("=?", i);
    if (start < 0) break;
    auto first = ReadEncodedWord(text, start);
    if (!first) {
      i = start + 1;
      continue;
    }
    out += DecodeRawSegment(QByteArrayView(text).sliced(rawBegin, start - rawBegin));

    // The run of encoded-words separated only by whitespace; the whitespace goes.
    std::vector<TEncodedWord> run;
    run.push_back(std::move(*first));
    for (;;) {
      qsizetype next = run.back().End;
      while (next < n && IsBlank(Byte(text, next))) ++next;
      if (next + 1 >= n || text[next] != '=' || text[next + 1] != '?') break;
      auto word = ReadEncodedWord(text, next);
      if (!word) break;
      run.push_back(std::move(*word));
    }

    // Words in the same charset are one byte stream: a multi-byte character (or an
    // ISO-2022-JP shift) may be cut between them.
    size_t w = 0;
    bool previousKept = false;
    while (w < run.size()) {
      size_t last = w;
      QByteArray bytes = run[w].Bytes;
      while (last + 1 < run.size() && run[last + 1].Charset == run[w].Charset) {
        ++last;
        bytes += run[last].Bytes;
      }
      // Each ISO-2022 word returns to ASCII at its end; ICU refuses such a switch
      // when the next word's switch follows at once, so the empty one goes.
      if (run[w].Charset.startsWith("iso-2022")) bytes.replace("\x1b(B\x1b", "\x1b");
      auto decoded = DecodeCharset(bytes, run[w].Charset);
      // Words nobody can read stay as they came, and so do the blanks around them.
      if (w > 0 && (previousKept || !decoded))
        out += QString::fromLatin1(QByteArrayView(text).sliced(run[w - 1].End, run[w].Begin - run[w - 1].End));
      if (decoded)
        out += *decoded;
      else
        out += QString::fromLatin1(QByteArrayView(text).sliced(run[w].Begin, run[last].End - run[w].Begin));
      previousKept = !decoded;
      w = last + 1;
    }
    i = rawBegin = run.back().End;
  }
  out += DecodeRawSegment(QByteArrayView(text).sliced(rawBegin));
  BlankControls(out);
  return out;
}

QByteArray PercentDecode(QByteArrayView text) {
  QByteArray out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(Byte(text, i + 1)) >= 0 &&
        HexValue(Byte(text, i + 2)) >= 0) {
      out.append(static_cast<char>(HexValue(Byte(text, i + 1)) * 16 + HexValue(Byte(text, i + 2))));
      i += 2;
    } else {
      out.append(text[i]);
    }
  }
  return out;
}

std::optional<QString> ParameterValue(const QByteArrayList& parameters, QByteArrayView name) {
  std::optional<QByteArray> plain;
  std::optional<QByteArray> extended;
  // Continuations by their number: the value and whether it is percent-encoded.
  std::map<int, std::pair<QByteArray, bool>> sections;

  for (qsizetype i = 0; i + 1 < parameters.size(); i += 2) {
    const QByteArray& key = parameters[i];
    const QByteArray& value = parameters[i + 1];
    if (key.size() < name.size() || QByteArrayView(key).first(name.size()).compare(name, Qt::CaseInsensitive) != 0)
      continue;
    const QByteArrayView rest = QByteArrayView(key).sliced(name.size());
    if (rest.isEmpty()) {
      if (!plain) plain = value;
    } else if (rest == "*") {
      if (!extended) extended = value;
    } else if (rest[0] == '*') {
      QByteArrayView number = rest.sliced(1);
      const bool encoded = number.endsWith('*');
      if (encoded) number.chop(1);
      if (number.isEmpty() || number.size() > 3) continue;
      bool ok = false;
      const int index = QByteArray(number.data(), number.size()).toInt(&ok);
      if (!ok || number[0] == '+' || number[0] == '-') continue;
      sections.emplace(index, std::make_pair(value, encoded));
    }
  }

  // "charset'language'value": the charset and language may be empty; without both
  // quotes the value is taken as it is.
  const auto splitCharset = [](const QByteArray& value, QByteArray* charset) -> QByteArray {
    const qsizetype first = value.indexOf('\'');
    const qsizetype second = first >= 0 ? value.indexOf('\'', first + 1) : -1;
    if (second < 0) return value;
    *charset = value.left(first);
    return value.mid(second + 1);
  };
  const auto decode = [](const QByteArray& bytes, const QByteArray& charset) {
    if (auto text = DecodeCharset(bytes, charset)) return *text;
    return DecodeRawText(bytes);
  };

  if (!sections.empty()) {
    QByteArray charset;
    QByteArray bytes;
    bool anyEncoded = false;
    bool firstSection = true;
    for (const auto& [index, section] : sections) {
      const auto& [value, encoded] = section;
      if (encoded) {
        anyEncoded = true;
        bytes += PercentDecode(firstSection ? splitCharset(value, &charset) : value);
      } else {
        bytes += value;
      }
      firstSection = false;
    }
    QString text = anyEncoded ? decode(bytes, charset) : DecodeHeader(bytes);
    BlankControls(text);
    return text;
  }
  if (extended) {
    QByteArray charset;
    QString text = decode(PercentDecode(splitCharset(*extended, &charset)), charset);
    BlankControls(text);
    return text;
  }
  if (plain) return DecodeHeader(*plain);
  return std::nullopt;
}

std::optional<QByteArray> HeaderField(QByteArrayView header, QByteArrayView name) {
  qsizetype pos = 0;
  while (pos < header.size()) {
    qsizetype end = header.indexOf('\n', pos);
    if (end < 0) end = header.size();
    const QByteArrayView line = header.sliced(pos, end - pos);
    pos = end + 1;
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0 || line.front() == ' ' || line.front() == '\t') continue;
    if (line.first(colon).trimmed().compare(name, Qt::CaseInsensitive) != 0) continue;
    QByteArray value = line.sliced(colon + 1).toByteArray();
    // Continuation lines start with a blank.
    while (pos < header.size() && (header[pos] == ' ' || header[pos] == '\t')) {
      qsizetype next = header.indexOf('\n', pos);
      if (next < 0) next = header.size();
      value += header.sliced(pos, next - pos);
      pos = next + 1;
    }
    value.replace('\r', "");
    return value.trimmed();
  }
  return std::nullopt;
}

QString AddressText(QByteArrayView mailbox, QByteArrayView host) {
  QString text = DecodeRawText(mailbox);
  if (!host.isEmpty()) text += QLatin1Char('@') + DecodeRawText(host);
  BlankControls(text);
  return text;
}

QString FormatAddress(const QString& name, const QString& address, int style) {
  switch (style) {
    case asNameAndAddress:
      if (address.isEmpty()) return name;
      return name + QStringLiteral(" <") + address + QLatin1Char('>');
    case asNameOnly:
      return name.isEmpty() ? address : name;
    default:
      return address.isEmpty() ? name : address;
  }
}

}  // namespace MailUtil
