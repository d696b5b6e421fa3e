/*
 * Converts between IMAP wire bytes and values without I/O or state. Outgoing arguments are sized
 * into atom, quoted string or literal, mailbox names go both ways through modified UTF-7, and
 * numbers are read with strict digit rules. Incoming responses pass through NextToken, which
 * dispatches on the first byte to the quoted, literal and atom readers. ParseFrom stacks those
 * tokens into nested TImapValue lists. Every reader follows the header's contract: on failure it
 * returns an Error token and leaves pos at the reported offset.
 */
#include "imap/ImapCodec.h"

#include <cstring>
#include <limits>

namespace ImapCodec {

namespace {

// Modified base64: the same as standard base64 except that "," stands where "/" would, and
// Base64Value maps it back to 63.
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

inline uchar Byte(QByteArrayView data, qsizetype i) { return static_cast<uchar>(data[i]); }

inline bool IsDigit(uchar c) { return c >= '0' && c <= '9'; }

// DEL counts as a control byte alongside 0x00 to 0x1F.
inline bool IsCtl(uchar c) { return c < 0x20 || c == 0x7F; }

// Bytes that end an atom in a response. Servers are looser than the grammar (8-bit
// names, "]" in response codes, "%" and "*" in LIST names), so only what can never
// belong to an atom stops it.
inline bool EndsAtom(uchar c) {
  return c == ' ' || c == '(' || c == ')' || c == '"' || c == '{' || IsCtl(c);
}

// Decimal digits only, no sign and no blanks: "+5", " 5" and "" must not pass for
// numbers, which QByteArray::toULongLong would let through.
std::optional<quint64> ParseDigits(QByteArrayView text, qsizetype maxDigits, quint64 maxValue) {
  // The digit-count check comes before the loop, so overlong text is rejected without being read.
  if (text.isEmpty() || text.size() > maxDigits) return std::nullopt;
  quint64 value = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const uchar c = Byte(text, i);
    if (!IsDigit(c)) return std::nullopt;
    // 19 nines make 9999999999999999999, below 2^64 (about 1.8e19). For example, "4294967296" has
    // 10 digits but exceeds the 32-bit maximum and is rejected by the check below.
    value = value * 10 + (c - '0');  // 19 digits stay below 2^64, so this cannot wrap
  }
  if (value > maxValue) return std::nullopt;
  return value;
}

int Base64Value(uchar c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

TToken MakeError(qsizetype& pos, qsizetype offset, const char* reason) {
  TToken token;
  token.Kind = TToken::TKind::Error;
  token.Offset = offset;
  token.Error = reason;
  // Moving pos to the offending byte is what gives every reader the header's error contract.
  pos = offset;
  return token;
}

// Entered with pos on the opening quote. For example, "a\"b" yields Text a"b, and pos moves past
// the closing quote.
TToken ReadQuoted(QByteArrayView data, qsizetype& pos) {
  const qsizetype start = pos;
  const qsizetype n = data.size();
  TToken token;
  token.Kind = TToken::TKind::Quoted;
  token.Offset = start;
  qsizetype q = start + 1;
  qsizetype runStart = q;
  // Copy plain runs in one piece; only escapes and the end need a look.
  while (q < n) {
    const uchar c = Byte(data, q);
    if (c == '"') {
      token.Text.append(data.sliced(runStart, q - runStart));
      pos = q + 1;
      return token;
    }
    if (c == '\\') {
      token.Text.append(data.sliced(runStart, q - runStart));
      // A backslash as the last byte means the closing quote can never come.
      if (q + 1 >= n) return MakeError(pos, q, "unterminated quoted string");
      const uchar next = Byte(data, q + 1);
      if (next != '"' && next != '\\') return MakeError(pos, q, "invalid escape in quoted string");
      token.Text.append(static_cast<char>(next));
      q += 2;
      runStart = q;
      continue;
    }
    // A quoted string must stay on one line; a NUL here is rejected too.
    if (c == '\r' || c == '\n' || c == 0) return MakeError(pos, q, "line break or NUL in quoted string");
    ++q;
  }
  // When the data runs out, the error points at the opening quote rather than at the end.
  return MakeError(pos, start, "unterminated quoted string");
}

TToken ReadLiteral(QByteArrayView data, qsizetype& pos) {
  const qsizetype start = pos;
  const qsizetype n = data.size();
  qsizetype q = start;
  // NextToken only calls this on "{" or on "~" followed by "{", so the byte skipped next is always
  // the brace.
  if (Byte(data, q) == '~') ++q;  // literal8: same framing, binary content
  ++q;                            // the "{"
  const qsizetype digitsStart = q;
  while (q < n && IsDigit(Byte(data, q))) ++q;
  const auto size = ParseDigits(data.sliced(digitsStart, q - digitsStart), 19,
                                std::numeric_limits<qint64>::max());
  if (!size) return MakeError(pos, start, "invalid literal size");
  // The "+" of a non-synchronizing announcement ("{5+}") is accepted as well.
  if (q < n && Byte(data, q) == '+') ++q;
  if (q >= n || Byte(data, q) != '}') return MakeError(pos, start, "invalid literal announcement");
  ++q;
  // CRLF and a bare LF are both accepted after the brace. For example, "{5}\r\nhello" yields Text
  // hello, with pos right after the last "o".
  if (q < n && Byte(data, q) == '\r') ++q;
  if (q >= n || Byte(data, q) != '\n') return MakeError(pos, start, "literal announcement not followed by a line break");
  ++q;
  // Compare against what is left rather than adding to q, which a huge size could overflow.
  if (static_cast<qint64>(*size) > static_cast<qint64>(n - q))
    return MakeError(pos, start, "literal longer than the data");
  TToken token;
  token.Kind = TToken::TKind::Literal;
  token.Offset = start;
  token.Text = data.sliced(q, static_cast<qsizetype>(*size)).toByteArray();
  pos = q + static_cast<qsizetype>(*size);
  return token;
}

TToken ReadAtom(QByteArrayView data, qsizetype& pos) {
  const qsizetype start = pos;
  const qsizetype n = data.size();
  qsizetype q = start;
  while (q < n) {
    const uchar c = Byte(data, q);
    // Inside brackets only "]", quotes and line breaks matter. Parentheses and blanks there do not
    // end the atom, so the whole section stays one token.
    if (c == '[') {
      // A section such as BODY[HEADER.FIELDS (SUBJECT FROM)] or a response code
      // such as [PERMANENTFLAGS (\Seen \*)] belongs to the atom, blanks and all.
      const qsizetype open = q;
      ++q;
      while (q < n && Byte(data, q) != ']') {
        const uchar s = Byte(data, q);
        if (s == '"') {
          // A quoted header name may hold "]"; skip it whole.
          ++q;
          while (q < n && Byte(data, q) != '"') {
            // An escaped byte is skipped together with its backslash, so \" does not end the
            // quoted part.
            if (Byte(data, q) == '\\') ++q;
            ++q;
          }
          if (q >= n) return MakeError(pos, open, "unterminated quoted string in section");
        } else if (s == '\r' || s == '\n' || s == 0) {
          return MakeError(pos, q, "line break or NUL in section");
        }
        ++q;
      }
      if (q >= n) return MakeError(pos, open, "unterminated section");
      ++q;  // the "]"
      continue;
    }
    // Bytes such as "<", ">" and "]" outside a section do not end the atom, so a suffix like
    // <0.100> stays attached.
    if (EndsAtom(c)) break;
    ++q;
  }
  TToken token;
  token.Offset = start;
  const QByteArrayView text = data.sliced(start, q - start);
  // Only an unquoted NIL becomes Nil, in any case ("nil", "Nil"); a quoted "NIL" is a String.
  if (text.compare("NIL", Qt::CaseInsensitive) == 0) {
    token.Kind = TToken::TKind::Nil;
  } else {
    token.Kind = TToken::TKind::Atom;
    token.Text = text.toByteArray();
  }
  pos = q;
  return token;
}

TImapValue ValueFromToken(TToken&& token) {
  TImapValue value;
  value.Offset = token.Offset;
  switch (token.Kind) {
    case TToken::TKind::Atom:
      value.Kind = TImapValue::TKind::Atom;
      value.Text = std::move(token.Text);
      break;
    case TToken::TKind::Quoted:
      value.Kind = TImapValue::TKind::String;
      value.Text = std::move(token.Text);
      break;
    case TToken::TKind::Literal:
      value.Kind = TImapValue::TKind::String;
      value.Text = std::move(token.Text);
      value.FromLiteral = true;
      break;
    // Only a Nil token reaches this branch, because ParseFrom handles lists, errors and End
    // itself.
    default:
      value.Kind = TImapValue::TKind::Nil;
      break;
  }
  return value;
}

void SetError(TParseError* error, qsizetype offset, const char* reason) {
  if (error) {
    error->Offset = offset;
    error->Reason = reason;
  }
}

// Builds one value whose first token has been read. Iterative, with an explicit stack
// of open lists, so hostile nesting costs neither stack nor more than the depth limit.
std::optional<TImapValue> ParseFrom(QByteArrayView data, qsizetype& pos, TToken first,
                                    TParseError* error) {
  // Each entry of open is a list still waiting for its ")". For example, "(a (b) c)" pushes the
  // outer list, adds a, pushes the inner one, folds it into the outer at the first ")", adds c,
  // and returns at the last ")".
  std::vector<TImapValue> open;
  TToken token = std::move(first);
  for (;;) {
    switch (token.Kind) {
      case TToken::TKind::Error:
        SetError(error, token.Offset, token.Error);
        return std::nullopt;
      case TToken::TKind::End:
        // End with lists still open means the response stopped inside a list; End before any value
        // means nothing was left.
        SetError(error, token.Offset, open.empty() ? "no value" : "unterminated list");
        return std::nullopt;
      case TToken::TKind::ListBegin: {
        // A ListBegin arriving with 100 lists already open is refused before the 101st is pushed.
        if (open.size() >= static_cast<size_t>(kMaxNestingDepth)) {
          pos = token.Offset;
          SetError(error, token.Offset, "lists nested too deeply");
          return std::nullopt;
        }
        TImapValue list;
        list.Kind = TImapValue::TKind::List;
        list.Offset = token.Offset;
        open.push_back(std::move(list));
        break;
      }
      case TToken::TKind::ListEnd: {
        if (open.empty()) {
          pos = token.Offset;
          SetError(error, token.Offset, "unexpected \")\"");
          return std::nullopt;
        }
        TImapValue done = std::move(open.back());
        open.pop_back();
        if (open.empty()) return done;
        open.back().Items.push_back(std::move(done));
        break;
      }
      default: {
        TImapValue value = ValueFromToken(std::move(token));
        if (open.empty()) return value;
        open.back().Items.push_back(std::move(value));
        break;
      }
    }
    token = NextToken(data, pos);
  }
}

}  // namespace

// ---------------------------------------------------------------- astring encoder

QByteArray TAString::Inline() const {
  return Kind == TKind::Atom || Kind == TKind::Quoted ? Text : QByteArray();
}

bool IsAtomChar(char byte) {
  const auto c = static_cast<uchar>(byte);
  if (c <= 0x20 || c >= 0x7F) return false;
  // The checks above leave c between 0x21 and 0x7E, so it can never be 0, which strchr would match
  // at the string's terminator.
  return std::strchr("(){%*\"\\]", c) == nullptr;
}

TAString EncodeAString(QByteArrayView text) {
  // Empty text cannot be an atom, but it can still go as the quoted string "".
  bool atom = !text.isEmpty() && text.size() <= kMaxInlineAStringLength;
  bool quotable = text.size() <= kMaxInlineAStringLength;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const uchar c = Byte(text, i);
    // NUL fits in none of the three forms, so it is refused outright.
    if (c == 0) return {TAString::TKind::Refused, {}};
    if (!IsAtomChar(static_cast<char>(c))) atom = false;
    // Only printable 7-bit goes between quotes: servers differ on what else a quoted
    // string may hold, while a literal carries any byte but NUL.
    if (c < 0x20 || c >= 0x7F) quotable = false;
  }
  // "NIL" is a valid astring atom, but quoting it costs two bytes and spares us any
  // server that reads it as the absent value.
  if (atom && text.compare("NIL", Qt::CaseInsensitive) != 0)
    return {TAString::TKind::Atom, text.toByteArray()};
  if (quotable) {
    QByteArray quoted;
    quoted.reserve(text.size() + 2);
    quoted.append('"');
    for (qsizetype i = 0; i < text.size(); ++i) {
      const char c = text[i];
      // Only quote and backslash need escaping; every other byte here is printable 7-bit.
      if (c == '"' || c == '\\') quoted.append('\\');
      quoted.append(c);
    }
    quoted.append('"');
    return {TAString::TKind::Quoted, quoted};
  }
  return {TAString::TKind::Literal, text.toByteArray()};
}

TAString AtomOrRefuse(QByteArrayView text) {
  if (text.isEmpty()) return {TAString::TKind::Refused, {}};
  for (qsizetype i = 0; i < text.size(); ++i)
    if (!IsAtomChar(text[i])) return {TAString::TKind::Refused, {}};
  return {TAString::TKind::Atom, text.toByteArray()};
}

QByteArray LiteralPrefix(qint64 size) {
  // Only the "{n}" announcement; the caller appends the line break and waits for the continuation.
  return QByteArray("{") + QByteArray::number(size) + QByteArray("}");
}

// ---------------------------------------------------------------- modified UTF-7

QByteArray EncodeMailboxName(const QString& name) {
  QByteArray out;
  out.reserve(name.size() + 8);
  quint32 bits = 0;
  int bitCount = 0;
  bool shifted = false;
  // Each UTF-16 unit adds 16 bits; whole sextets are written at once, and the leftover bits (at
  // most 5) are kept. The mask keeps the buffer under 22 bits, so the next shift cannot overflow
  // 32 bits.
  auto emitUnit = [&](char16_t unit) {
    if (!shifted) {
      out.append('&');
      shifted = true;
    }
    bits = (bits << 16) | unit;
    bitCount += 16;
    while (bitCount >= 6) {
      bitCount -= 6;
      out.append(kBase64Alphabet[(bits >> bitCount) & 0x3F]);
    }
    bits &= (1u << bitCount) - 1;
  };
  // For example, "ä" (U+00E4) writes "&", the sextets A and O, then its last 4 bits 0100 padded to
  // 010000, which is Q. The result is &AOQ-.
  auto closeShift = [&] {
    // The last sextet is padded with zero bits, which the decoder insists on.
    if (bitCount > 0) out.append(kBase64Alphabet[(bits << (6 - bitCount)) & 0x3F]);
    out.append('-');
    bits = 0;
    bitCount = 0;
    shifted = false;
  };
  const qsizetype n = name.size();
  for (qsizetype i = 0; i < n; ++i) {
    char16_t c = name.at(i).unicode();
    if (c >= 0x20 && c <= 0x7E) {
      if (shifted) closeShift();
      // A literal "&" would open a shift, so it is written as "&-".
      if (c == '&')
        out.append("&-");
      else
        out.append(static_cast<char>(c));
      continue;
    }
    // Both halves of a valid pair go into the same shifted run, one after the other.
    if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(name.at(i + 1).unicode())) {
      emitUnit(c);
      emitUnit(name.at(++i).unicode());
      continue;
    }
    // Encoding these faithfully would yield a name our own decoder (and servers) reject.
    if (QChar::isSurrogate(c) || c == 0) c = 0xFFFD;
    emitUnit(c);
  }
  if (shifted) closeShift();
  return out;
}

std::optional<QString> DecodeMailboxName(QByteArrayView wire) {
  QString out;
  out.reserve(wire.size());
  const qsizetype n = wire.size();
  qsizetype i = 0;
  bool afterShiftedRun = false;
  while (i < n) {
    uchar c = Byte(wire, i);
    // Modified UTF-7 is 7-bit printable only, so raw UTF-8 names fail here and fall back in
    // MailboxNameForDisplay.
    if (c < 0x20 || c > 0x7E) return std::nullopt;
    if (c != '&') {
      out.append(QLatin1Char(static_cast<char>(c)));
      ++i;
      afterShiftedRun = false;
      continue;
    }
    ++i;
    if (i < n && Byte(wire, i) == '-') {
      out.append(QLatin1Char('&'));
      ++i;
      afterShiftedRun = false;
      continue;
    }
    // Two shifted runs back to back ("-&" inside base64) must be one run.
    if (afterShiftedRun) return std::nullopt;
    quint32 bits = 0;
    int bitCount = 0;
    char16_t pendingHigh = 0;
    bool anyUnit = false;
    for (;;) {
      // Base64 is read without the "-" that should end the run, so the whole name is rejected.
      if (i >= n) return std::nullopt;  // no "-" before the end
      c = Byte(wire, i++);
      if (c == '-') break;
      const int value = Base64Value(c);
      if (value < 0) return std::nullopt;
      bits = (bits << 6) | static_cast<quint32>(value);
      bitCount += 6;
      // A unit is produced every 16 bits; for example, "AOQ" gives 18 bits, one unit 0x00E4, and 2
      // leftover bits.
      if (bitCount < 16) continue;
      bitCount -= 16;
      const auto unit = static_cast<char16_t>((bits >> bitCount) & 0xFFFF);
      bits &= (1u << bitCount) - 1;
      anyUnit = true;
      if (pendingHigh != 0) {
        // A high surrogate must be followed directly by a low one.
        if (!QChar::isLowSurrogate(unit)) return std::nullopt;
        out.append(QChar(pendingHigh));
        out.append(QChar(unit));
        pendingHigh = 0;
        continue;
      }
      if (QChar::isHighSurrogate(unit)) {
        pendingHigh = unit;
        continue;
      }
      if (QChar::isLowSurrogate(unit)) return std::nullopt;
      // Printable ASCII must stand for itself, so encoding it is not minimal.
      if (unit == 0 || (unit >= 0x20 && unit <= 0x7E)) return std::nullopt;
      out.append(QChar(unit));
    }
    // Leftover bits: fewer than one sextet, and all zero; anything else is garbage or
    // a non-minimal tail.
    if (!anyUnit || pendingHigh != 0 || bitCount >= 6 || bits != 0) return std::nullopt;
    afterShiftedRun = true;
  }
  return out;
}

QString MailboxNameForDisplay(QByteArrayView wire) {
  if (auto decoded = DecodeMailboxName(wire)) return *decoded;
  return QString::fromUtf8(wire);
}

// ---------------------------------------------------------------- reply tokenizer

TToken NextToken(QByteArrayView data, qsizetype& pos) {
  const qsizetype n = data.size();
  // pos is left unchanged here, since there is no byte inside the data to point at.
  if (pos < 0 || pos > n) {
    TToken token;
    token.Kind = TToken::TKind::Error;
    token.Offset = pos;
    token.Error = "offset outside the data";
    return token;
  }
  while (pos < n && data[pos] == ' ') ++pos;
  TToken token;
  token.Offset = pos;
  if (pos >= n) return token;  // End
  const uchar c = Byte(data, pos);
  switch (c) {
    case '\r':
    case '\n': {
      // Only the line's own terminator may follow the last token.
      const QByteArrayView rest = data.sliced(pos);
      if (rest == QByteArrayView("\r\n") || rest == QByteArrayView("\n")) {
        pos = n;
        return token;  // End
      }
      // A CR or LF that is not the very end, such as a line break before more text, is refused.
      return MakeError(pos, pos, "line break inside a response");
    }
    case '(':
      token.Kind = TToken::TKind::ListBegin;
      ++pos;
      return token;
    case ')':
      token.Kind = TToken::TKind::ListEnd;
      ++pos;
      return token;
    case '"':
      return ReadQuoted(data, pos);
    case '{':
      return ReadLiteral(data, pos);
    case '~':
      // A "~" not followed by "{" is an ordinary atom character and falls through to ReadAtom.
      if (pos + 1 < n && data[pos + 1] == '{') return ReadLiteral(data, pos);
      break;
    default:
      break;
  }
  if (IsCtl(c)) return MakeError(pos, pos, "control character in a response");
  return ReadAtom(data, pos);
}

bool TImapValue::IsAtom(QByteArrayView name) const {
  return Kind == TKind::Atom && QByteArrayView(Text).compare(name, Qt::CaseInsensitive) == 0;
}

QByteArray TImapValue::AsText() const {
  return Kind == TKind::Atom || Kind == TKind::String ? Text : QByteArray();
}

std::optional<TImapValue> ParseValue(QByteArrayView data, qsizetype& pos, TParseError* error) {
  TToken first = NextToken(data, pos);
  return ParseFrom(data, pos, std::move(first), error);
}

std::optional<std::vector<TImapValue>> ParseValues(QByteArrayView data, qsizetype& pos,
                                                   TParseError* error) {
  std::vector<TImapValue> values;
  for (;;) {
    TToken token = NextToken(data, pos);
    // End at the top level returns the values read so far, so an empty or blank-only rest gives an
    // empty vector, not nullopt.
    if (token.Kind == TToken::TKind::End) return values;
    auto value = ParseFrom(data, pos, std::move(token), error);
    if (!value) return std::nullopt;
    values.push_back(std::move(*value));
  }
}

// ---------------------------------------------------------------- numbers and literals

std::optional<qint64> ParseLiteralAnnouncement(QByteArrayView line) {
  const qsizetype n = line.size();
  // Three bytes is the shortest possible announcement, "{5}".
  if (n < 3 || line[n - 1] != '}') return std::nullopt;
  qsizetype end = n - 1;  // one past the last digit
  if (line[end - 1] == '+') --end;
  qsizetype begin = end;
  while (begin > 0 && IsDigit(Byte(line, begin - 1))) --begin;
  // With no digits at all, begin equals end and ParseDigits rejects the empty text.
  if (begin == 0 || line[begin - 1] != '{') return std::nullopt;
  const auto size = ParseDigits(line.sliced(begin, end - begin), 19, std::numeric_limits<qint64>::max());
  if (!size) return std::nullopt;
  return static_cast<qint64>(*size);
}

// A negative size, which a caller may hold as the result of a failed read, is never allowed.
bool LiteralSizeAllowed(qint64 size, qint64 cap) { return size >= 0 && size <= cap; }

std::optional<quint32> ParseUid(QByteArrayView text) {
  const auto value = ParseDigits(text, 10, std::numeric_limits<quint32>::max());
  // A UID of 0 is rejected although "0" parses; ParseNumber32 accepts it.
  if (!value || *value == 0) return std::nullopt;
  return static_cast<quint32>(*value);
}

std::optional<quint32> ParseNumber32(QByteArrayView text) {
  const auto value = ParseDigits(text, 10, std::numeric_limits<quint32>::max());
  if (!value) return std::nullopt;
  return static_cast<quint32>(*value);
}

std::optional<qint64> ParseNumber64(QByteArrayView text) {
  const auto value = ParseDigits(text, 19, std::numeric_limits<qint64>::max());
  if (!value) return std::nullopt;
  return static_cast<qint64>(*value);
}

// ---------------------------------------------------------------- shared text helpers

QByteArray TrimText(QByteArrayView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && Byte(text, begin) <= 32) ++begin;
  while (end > begin && Byte(text, end - 1) <= 32) --end;
  return text.sliced(begin, end - begin).toByteArray();
}

QByteArray TextBefore(QByteArrayView text, QByteArrayView delimiter) {
  const qsizetype at = delimiter.isEmpty() ? -1 : text.indexOf(delimiter);
  return TrimText(at < 0 ? text : text.first(at));
}

QByteArray TextAfter(QByteArrayView text, QByteArrayView delimiter) {
  const qsizetype at = delimiter.isEmpty() ? -1 : text.indexOf(delimiter);
  return TrimText(at < 0 ? text : text.sliced(at + delimiter.size()));
}

// For example, "a, b, c" split on "," returns "a" and leaves "b, c". The final "c" is taken whole
// and leaves text empty.
QByteArray TakeToken(QByteArray& text, QByteArrayView delimiter) {
  const qsizetype at = delimiter.isEmpty() ? -1 : QByteArrayView(text).indexOf(delimiter);
  if (at < 0) {
    // Without the delimiter the rest would be the text again; taking it whole is what
    // ends a splitting loop (and never hands out the last token twice).
    QByteArray token = TrimText(text);
    text.clear();
    return token;
  }
  QByteArray token = TrimText(QByteArrayView(text).first(at));
  text = TrimText(QByteArrayView(text).sliced(at + delimiter.size()));
  return token;
}

qsizetype LastPos(QByteArrayView sub, QByteArrayView text) {
  if (sub.isEmpty()) return 0;
  // lastIndexOf gives -1 when absent, which becomes 0; a match at index i becomes i + 1.
  return text.lastIndexOf(sub) + 1;
}

}  // namespace ImapCodec
