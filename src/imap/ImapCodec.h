#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

/// @short The IMAP codec: pure functions over protocol bytes, no I/O and no state.
///
/// Every parser here follows one contract: it reads `data` from the offset `pos`,
/// advances `pos` past what it consumed, and returns a value type. On an error it
/// leaves `pos` at the offending byte and reports that offset, never reading outside
/// `data`, whatever the input holds. Protocol data stays QByteArray throughout; only
/// mailbox names are decoded to QString, and only for display.
namespace ImapCodec {

// ---------------------------------------------------------------- limits

/// Largest literal the program accepts from a server (256 MiB). Mail servers refuse
/// messages far below this (typically 25 to 150 MB, which grows by a third in base64),
/// so a bigger announcement is a broken or hostile server, not mail to keep.
inline constexpr qint64 kMaxLiteralSize = qint64(256) * 1024 * 1024;
/// Deepest nesting of parenthesized lists ParseValue accepts. BODYSTRUCTURE of real
/// mail nests a few levels per MIME level; 100 leaves ample room and bounds the work.
inline constexpr int kMaxNestingDepth = 100;
/// Longest astring sent as an atom or a quoted string; longer text goes as a literal,
/// which no server line-length limit can cut.
inline constexpr qsizetype kMaxInlineAStringLength = 1024;

// ---------------------------------------------------------------- astring encoder

/// @short One argument in the form it must take on the wire.
struct TAString {
  /// How the argument is sent.
  enum class TKind {
    Atom,     ///< Text is sent as it is
    Quoted,   ///< Text is the quoted string, quotes and escapes included
    Literal,  ///< Text is the raw data: send "{n}" CRLF, wait for "+", then the data
    Refused   ///< the value cannot be sent (NUL byte, or not an atom where one is needed)
  };
  TKind Kind = TKind::Refused;
  QByteArray Text;

  [[nodiscard]] bool IsRefused() const { return Kind == TKind::Refused; }
  [[nodiscard]] bool IsLiteral() const { return Kind == TKind::Literal; }
  /// For Atom and Quoted the bytes to place in the command line; empty for the others.
  [[nodiscard]] QByteArray Inline() const;
  bool operator==(const TAString&) const = default;
};

/// True for a byte that may stand in an atom we send: 7-bit, printable, and none of
/// `(){ %*"\]`.
[[nodiscard]] bool IsAtomChar(char byte);
/// The safest short form of an astring (mailbox name, search value, header name,
/// user name, password): an atom when every byte is an atom character (and the text
/// is not empty, not "NIL" and at most kMaxInlineAStringLength bytes), else a quoted
/// string when every byte is printable 7-bit, else a literal; a NUL byte is refused.
[[nodiscard]] TAString EncodeAString(QByteArrayView text);
/// The text as an atom (flag keywords must be atoms), or Refused.
[[nodiscard]] TAString AtomOrRefuse(QByteArrayView text);
/// The announcement that precedes literal data in a command: "{n}".
[[nodiscard]] QByteArray LiteralPrefix(qint64 size);

// ---------------------------------------------------------------- modified UTF-7

/// Encodes a mailbox name in modified UTF-7 (the IMAP mailbox-name encoding).
/// Unpaired surrogates and NUL, which no name can carry, become U+FFFD.
[[nodiscard]] QByteArray EncodeMailboxName(const QString& name);
/// Decodes a modified UTF-7 mailbox name; nullopt for anything an encoder could not
/// have produced: 8-bit or control bytes, an unterminated or empty-bodied shift other
/// than "&-", bad base64, leftover bits that are not zero, characters that should have
/// stood for themselves, unpaired surrogates, NUL, or two shifted runs in a row.
[[nodiscard]] std::optional<QString> DecodeMailboxName(QByteArrayView wire);
/// The name as the user should see it: decoded when it is valid modified UTF-7, and
/// otherwise the bytes read as UTF-8 (servers that send raw UTF-8 names exist).
[[nodiscard]] QString MailboxNameForDisplay(QByteArrayView wire);

// ---------------------------------------------------------------- reply tokenizer

/// @short One token of a server response.
struct TToken {
  /// What the token is.
  enum class TKind {
    Atom,       ///< Text: the atom, including any "[...]" section and "<...>" suffix
    Quoted,     ///< Text: the string with its escapes undone
    Literal,    ///< Text: the literal's bytes ("{n}" and "~{n}" alike)
    Nil,        ///< the atom NIL, in any case
    ListBegin,  ///< "("
    ListEnd,    ///< ")"
    End,        ///< no more tokens (a trailing CRLF is allowed)
    Error       ///< Offset tells where, Error why
  };
  TKind Kind = TKind::End;
  QByteArray Text;
  qsizetype Offset = 0;          ///< where the token starts, or where the error was found
  const char* Error = nullptr;   ///< static text describing an Error token
};

/// Reads the token at `pos` from one whole response in wire form: the line, and
/// wherever it announced a literal, CRLF (or LF) and the literal's bytes inline,
/// followed by the rest of the line. Blanks between tokens are skipped.
[[nodiscard]] TToken NextToken(QByteArrayView data, qsizetype& pos);

/// @short A parsed value of a response: atom, string, NIL, or a list of values.
struct TImapValue {
  /// What the value is.
  enum class TKind { Atom, String, Nil, List };
  TKind Kind = TKind::Nil;
  QByteArray Text;                 ///< atom or string bytes
  std::vector<TImapValue> Items;   ///< the elements of a list
  qsizetype Offset = 0;            ///< where the value starts in the response
  bool FromLiteral = false;        ///< a String that arrived as a literal

  [[nodiscard]] bool IsAtom() const { return Kind == TKind::Atom; }
  [[nodiscard]] bool IsString() const { return Kind == TKind::String; }
  [[nodiscard]] bool IsNil() const { return Kind == TKind::Nil; }
  [[nodiscard]] bool IsList() const { return Kind == TKind::List; }
  /// True for an atom equal to `name` without regard to ASCII case.
  [[nodiscard]] bool IsAtom(QByteArrayView name) const;
  /// Text of an atom or a string (an nstring's value); empty for NIL and lists.
  [[nodiscard]] QByteArray AsText() const;
  bool operator==(const TImapValue&) const = default;
};

/// @short Where and why parsing failed.
struct TParseError {
  qsizetype Offset = 0;
  const char* Reason = "";
};

/// Parses one value at `pos` (a whole list when it starts with "("), at most
/// kMaxNestingDepth lists deep. nullopt, with `error` filled when given, on an error
/// or when no value is left.
[[nodiscard]] std::optional<TImapValue> ParseValue(QByteArrayView data, qsizetype& pos,
                                                   TParseError* error = nullptr);
/// Parses every value from `pos` to the end of the response.
[[nodiscard]] std::optional<std::vector<TImapValue>> ParseValues(QByteArrayView data, qsizetype& pos,
                                                                 TParseError* error = nullptr);

// ---------------------------------------------------------------- numbers and literals

/// The size a line announces when it ends in "{n}", "{n+}" or "~{n}": n must be 1 to
/// 19 decimal digits that fit in 64 bits. nullopt when the line announces nothing.
[[nodiscard]] std::optional<qint64> ParseLiteralAnnouncement(QByteArrayView line);
/// Whether an announced literal size may be allocated (0 to `cap` bytes).
[[nodiscard]] bool LiteralSizeAllowed(qint64 size, qint64 cap = kMaxLiteralSize);
/// A UID or UIDVALIDITY: 1 to 10 decimal digits, 1 to 4294967295.
[[nodiscard]] std::optional<quint32> ParseUid(QByteArrayView text);
/// A count or sequence number: 1 to 10 decimal digits, 0 to 4294967295.
[[nodiscard]] std::optional<quint32> ParseNumber32(QByteArrayView text);
/// A size or sum: 1 to 19 decimal digits, 0 to 2^63-1.
[[nodiscard]] std::optional<qint64> ParseNumber64(QByteArrayView text);

// ---------------------------------------------------------------- shared text helpers

/// The text with every byte of code 0 to 32 removed from both ends.
[[nodiscard]] QByteArray TrimText(QByteArrayView text);
/// The trimmed text before the first `delimiter`; the whole text trimmed when it does
/// not occur (an empty delimiter never occurs).
[[nodiscard]] QByteArray TextBefore(QByteArrayView text, QByteArrayView delimiter);
/// The trimmed text after the first `delimiter`; the whole text trimmed when it does
/// not occur (an empty delimiter never occurs).
[[nodiscard]] QByteArray TextAfter(QByteArrayView text, QByteArrayView delimiter);
/// Returns TextBefore and replaces `text` by TextAfter; a text without the delimiter
/// is taken whole, leaving `text` empty, so a loop over TakeToken always ends.
QByteArray TakeToken(QByteArray& text, QByteArrayView delimiter);
/// 1-based position of the last occurrence of `sub` in `text`; 0 when none (or `sub` empty).
[[nodiscard]] qsizetype LastPos(QByteArrayView sub, QByteArrayView text);

}  // namespace ImapCodec
