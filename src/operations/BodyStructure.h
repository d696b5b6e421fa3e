#pragma once

#include "imap/ImapCodec.h"
#include "operations/Envelope.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

/// @short One part of a message's MIME structure, numbered as IMAP numbers it.
///
/// Texts are as the server sent them (types usually upper case); compare them without
/// regard to case, as the Is... helpers do. Fields a plain BODY (no extension data)
/// does not carry stay empty.
struct TBodyMimePart {
  /// The IMAP part number: "1", "1.2", "2.1.3"; "0" for a multipart at the root.
  QByteArray ID;
  QByteArray MimeType;           ///< "TEXT", "APPLICATION", ...; "multipart" for multiparts
  QByteArray MimeSubType;        ///< "PLAIN", "ALTERNATIVE", ...
  QByteArrayList Parameters;     ///< alternating names and values, as received
  QByteArray BodyID;             ///< Content-ID
  QByteArray Description;        ///< Content-Description, as received
  QByteArray Encoding;           ///< Content-Transfer-Encoding, as received ("BASE64")
  qint64 Size = 0;               ///< octets of the encoded body; 0 for multiparts
  qint64 Lines = -1;             ///< lines of text and message parts; -1 for others
  QByteArray Md5;                ///< Content-MD5
  QByteArray Disposition;        ///< Content-Disposition type ("attachment", "inline")
  QByteArrayList DispositionParameters;  ///< alternating names and values
  QByteArrayList Language;       ///< Content-Language tags
  QByteArray Location;           ///< Content-Location
  /// The envelope of the message a message/rfc822 part holds. Its body's parts follow
  /// this part in the list, numbered below it ("2.1", "2.2", ...); a multipart body of
  /// such a message has no entry (IMAP gives it no number of its own).
  std::optional<TEnvelope> Envelope;
  int Parent = -1;               ///< index in TBodyStructure::Parts of the enclosing part; -1 at the root
  bool InMessage = false;        ///< the part belongs to a message attached as message/rfc822
  bool MessageBody = false;      ///< the single-part body of an attached message ("n.1" of message part n)

  [[nodiscard]] bool IsMultipart() const;
  /// message/rfc822 or message/global: a whole message inside this one.
  [[nodiscard]] bool IsMessage() const;
  /// Whether the type (and the subtype, unless empty) match, without regard to case.
  [[nodiscard]] bool Is(QByteArrayView type, QByteArrayView subtype = {}) const;
  /// 0 for "0", else the number of dots plus one.
  [[nodiscard]] int Level() const;
  /// "type/subtype" in lower case.
  [[nodiscard]] QString ContentType() const;
  /// The charset parameter, wherever it stands among the parameters; empty when none.
  [[nodiscard]] QByteArray Charset() const;
  /// The part's file name, decoded: Content-Disposition filename (RFC 2231 filename*
  /// included), else Content-Type name; empty when it has none.
  [[nodiscard]] QString AttachmentName() const;
  /// What a list of parts shows: the file name, else the description; for a message
  /// part "message: " and its description, name or subject. With `typeFallback` an
  /// otherwise empty name becomes "type/subtype".
  [[nodiscard]] QString DisplayName(bool typeFallback) const;
  bool operator==(const TBodyMimePart&) const = default;
};

/// @short One row of the part list of the message viewer and the attachment dialog.
struct TBodyPartForDisplay {
  bool IsLeaf = true;      ///< false for multiparts
  QByteArray ID;
  QString Name;
  QString MimeType;        ///< lower case
  QString MimeSubType;     ///< lower case
  QByteArray Encoding;     ///< as received
  qint64 Size = 0;         ///< 0 for multiparts
  int ChildCount = 0;      ///< rows whose parent this row is (advanced list only)
  int ParentIndex = -1;    ///< the parent's row; -1 for the first (advanced list only)
  bool operator==(const TBodyPartForDisplay&) const = default;
};

/// @short What the attachment stripper keeps of the message's text part.
struct TStrippedMessageInfo {
  QByteArray PartID = "-1";
  QByteArray ContentType = "text/plain";
  QByteArray Charset = "us-ascii";
  QByteArray Encoding = "7bit";
  bool operator==(const TStrippedMessageInfo&) const = default;
};

/// @short A message's body structure: every part in IMAP order, containers before
/// their contents, and what the viewer and the list need from it.
struct TBodyStructure {
  std::vector<TBodyMimePart> Parts;
  /// The message's own text: the first text part that is neither an attachment
  /// (Content-Disposition attachment) nor inside an attached message; empty if none.
  QByteArray PrimaryTextPartID;
  /// The first text/html part by the same rule; empty if none.
  QByteArray PrimaryHtmlPartID;

  [[nodiscard]] bool HasPrimaryTextPart() const { return !PrimaryTextPartID.isEmpty(); }
  [[nodiscard]] bool HasPrimaryHtmlPart() const { return !PrimaryHtmlPartID.isEmpty(); }
  /// The part with this number; nullptr when there is none.
  [[nodiscard]] const TBodyMimePart* FindPart(QByteArrayView id) const;
  /// The viewer's part list. Advanced: every part, with parents and child counts.
  /// Simple: the leaves the user may want beside the text, without the primary text
  /// part; text alternatives of a multipart/alternative show as "Alternative HTML" and
  /// the like (plain text ones not at all); an attached message with a single-part
  /// body shows as one row.
  [[nodiscard]] std::vector<TBodyPartForDisplay> DisplayParts(bool advanced) const;
  /// The display names (without the type fallback) of every part that has one, in order.
  [[nodiscard]] QStringList AttachmentNames() const;
  /// Whether the message carries attachments: attached messages, parts marked
  /// attachment, and named parts other than pictures of an HTML text (multipart/related).
  [[nodiscard]] bool HasAttachments() const;
  /// The primary text part's number, type, charset and encoding; the defaults when none.
  [[nodiscard]] TStrippedMessageInfo FirstTextPartInfo() const;
  /// One line per part ("ID=1.2, Type=TEXT, Subtype=PLAIN, Parameters: (...), ...")
  /// between a start and an end line, for the trace log.
  [[nodiscard]] QStringList DumpLines() const;
  bool operator==(const TBodyStructure&) const = default;
};

/// Reads a BODYSTRUCTURE or BODY value (the list that follows the item name), with or
/// without extension data. nullopt, with `error` telling where, for anything that is
/// not a body: a field of the wrong kind, too few fields, a size that is no number,
/// nesting deeper than the tokenizer allows.
[[nodiscard]] std::optional<TBodyStructure> ParseBodyStructure(const ImapCodec::TImapValue& value,
                                                               ImapCodec::TParseError* error = nullptr);

/// Reads the BODYSTRUCTURE item (or else the BODY item) of one FETCH response in wire
/// form (literals inline).
[[nodiscard]] std::optional<TBodyStructure> ParseBodyStructureResponse(QByteArrayView response,
                                                                       ImapCodec::TParseError* error = nullptr);
