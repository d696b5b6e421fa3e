#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QStringList>

#include <vector>

/// @short A message rebuilt from its header (perhaps edited) and the parts the user
/// keeps: what the message viewer saves back to the server or to an .eml file.
///
/// A pure function over bytes. One kept text part becomes a single-part message with
/// that part's own type, charset and encoding; anything else a multipart/mixed message
/// of the kept parts, in order. The header's own Content-Type and
/// Content-Transfer-Encoding fields go (each with its continuation lines); marks say
/// what was changed and when. Lines end with CR LF and exactly one empty line ends the
/// header.
namespace MessageAssembler {

/// @short One part to keep, as its body structure describes it and as it was fetched.
struct TKeptPart {
  QByteArray Type;             ///< "text", as the structure gives it (any case)
  QByteArray SubType;          ///< "plain"
  QByteArrayList Parameters;   ///< alternating names and values ("charset", "utf-8")
  QByteArray Encoding;         ///< the transfer encoding, as received; empty for none
  QByteArray Content;          ///< the part's bytes, still transfer-encoded
};

/// @short What goes into the rebuilt message.
struct TAssembly {
  QByteArray Header;             ///< the header block, CR LF or LF line ends
  bool HeaderEdited = false;     ///< the user changed the header
  bool PartsDeleted = false;     ///< parts were marked for deletion
  QStringList DeletedNames;      ///< names of the deleted parts that have one
  bool ListDeletedNames = true;  ///< name the deleted parts in a notice at the start of the body
  std::vector<TKeptPart> Parts;  ///< in the order they go into the message
  QDateTime Now;                 ///< the time the marks give
  QByteArray Boundary;           ///< the boundary of a multipart message
};

/// The rebuilt message; empty when no part is kept.
[[nodiscard]] QByteArray Assemble(const TAssembly& assembly);
/// A header as the user edited it, ready for a message: lines joined with CR LF and
/// ending with one; empty lines go (one would end the header early).
[[nodiscard]] QByteArray EditedHeader(const QString& text);
/// A message whose header alone was edited: the mark of the edit, the header, exactly
/// one empty line and the body as fetched.
[[nodiscard]] QByteArray WithEditedHeader(const QByteArray& header, const QByteArray& body, const QDateTime& now);
/// The boundary parameter of the header's Content-Type, quoted or not; empty when none.
[[nodiscard]] QByteArray MainBoundary(const QByteArray& header);

}  // namespace MessageAssembler
