#pragma once

// Small readers shared by the envelope and body structure parsers.

#include "imap/ImapCodec.h"

namespace ValueReaders {

/// Records where and why parsing failed; always false, so callers can return it.
inline bool Fail(ImapCodec::TParseError* error, qsizetype offset, const char* reason) {
  if (error) {
    error->Offset = offset;
    error->Reason = reason;
  }
  return false;
}

/// An nstring field: a string (quoted or literal), NIL, or an atom from a lax server.
inline bool ReadText(const ImapCodec::TImapValue& value, QByteArray& text, ImapCodec::TParseError* error) {
  if (value.IsList()) return Fail(error, value.Offset, "a list where a string belongs");
  text = value.AsText();
  return true;
}

}  // namespace ValueReaders
