/*
 * Parses an IMAP BODYSTRUCTURE (or BODY) value into a flat list of parts in depth-first order,
 * each with its IMAP section number and its parent's index, then picks the primary text and HTML
 * parts. ReadBody sends each list to ReadMultipart or ReadSinglePart, which recurse through it. A
 * TPlace tells each reader the number, parent and nesting of what it reads. Every entry is pushed
 * before its children are read, so a parent's index is always lower than its children's, which
 * DisplayParts relies on. The TBodyStructure methods answer display, attachment and stripping
 * questions from that list.
 */
#include "operations/BodyStructure.h"

#include "imap/ImapResponses.h"
#include "operations/ValueReaders.h"
#include "util/MailUtil.h"

using ImapCodec::TImapValue;
using ImapCodec::TParseError;
using ValueReaders::Fail;
using ValueReaders::ReadText;

namespace {

bool EqualsNoCase(QByteArrayView a, QByteArrayView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }


// A list, or text that ParseNumber64 rejects, fails with the value's offset.
bool ReadNumber(const TImapValue& value, qint64& number, TParseError* error) {
  const auto parsed = ImapCodec::ParseNumber64(value.AsText());
  if (value.IsList() || !parsed) return Fail(error, value.Offset, "a number that is no number");
  number = *parsed;
  return true;
}

// body-fld-param: ("name" "value" ...) or NIL. Servers differ on "()" for none; both
// are fine, and an odd name at the end is dropped.
bool ReadParameters(const TImapValue& value, QByteArrayList& parameters, TParseError* error) {
  // Names and values are kept flat and alternating: ("charset" "utf-8" "x") keeps two entries and
  // drops the unpaired "x".
  if (value.IsNil()) return true;
  if (!value.IsList()) return Fail(error, value.Offset, "parameters that are no list");
  for (const TImapValue& item : value.Items)
    if (item.IsList()) return Fail(error, item.Offset, "a list among the parameters");
  const size_t pairs = value.Items.size() / 2;
  for (size_t i = 0; i < pairs * 2; ++i) parameters.append(value.Items[i].AsText());
  return true;
}

// The extension fields a BODYSTRUCTURE adds after the basic fields of a part, from
// `first` on: disposition, language, location (and any later extensions, ignored).
bool ReadDispositionAndAfter(const std::vector<TImapValue>& items, size_t first, TBodyMimePart& part,
                             TParseError* error) {
  // Example: ("attachment" ("filename" "a.pdf")) sets Disposition and its parameters; a value that
  // is not a list is stored through AsText.
  if (first < items.size()) {
    const TImapValue& disposition = items[first];
    if (disposition.IsList()) {
      if (disposition.Items.empty()) return Fail(error, disposition.Offset, "an empty disposition");
      if (!ReadText(disposition.Items[0], part.Disposition, error)) return false;
      if (disposition.Items.size() > 1 &&
          !ReadParameters(disposition.Items[1], part.DispositionParameters, error))
        return false;
    } else {
      part.Disposition = disposition.AsText();
    }
  }
  if (first + 1 < items.size()) {
    const TImapValue& language = items[first + 1];
    // Language is either a list of tags or a single string; NIL adds nothing.
    if (language.IsList()) {
      for (const TImapValue& tag : language.Items) {
        if (tag.IsList()) return Fail(error, tag.Offset, "a list among the languages");
        part.Language.append(tag.AsText());
      }
    } else if (!language.IsNil()) {
      part.Language.append(language.AsText());
    }
  }
  if (first + 2 < items.size() && !ReadText(items[first + 2], part.Location, error)) return false;
  return true;
}

// Where a body goes in the list and what it is numbered.
struct TPlace {
  QByteArray SingleID;     // the number a single-part body gets
  QByteArray MultipartID;  // the number of a multipart entry; empty: no entry
  QByteArray ChildPrefix;  // what a multipart's children are numbered below ("" at the root)
  // Index in parts of the enclosing entry, or -1 at the root.
  int Parent = -1;
  bool InMessage = false;
  bool MessageBody = false;  // the body of a message part: a single part there is "n.1"
  // Nesting level, checked against kMaxNestingDepth in ReadBody.
  int Depth = 0;
};

// Example: prefix "2" and n 3 give "2.3"; prefix "" and n 1 give "1".
QByteArray ChildID(const QByteArray& prefix, size_t n) {
  const QByteArray number = QByteArray::number(static_cast<qulonglong>(n));
  return prefix.isEmpty() ? number : prefix + '.' + number;
}

// Declared ahead because ReadBody and the two readers call each other.
bool ReadBody(const TImapValue& body, const TPlace& place, std::vector<TBodyMimePart>& parts, TParseError* error);

bool ReadMultipart(const TImapValue& body, const TPlace& place, std::vector<TBodyMimePart>& parts,
                   TParseError* error) {
  const auto& items = body.Items;
  int parent = place.Parent;
  // entry is the index the multipart will get, taken before its children are pushed so that they
  // can name it as their parent.
  size_t entry = parts.size();
  // The root multipart gets entry "0". One that is a message's body has no MultipartID, so its
  // children hang under the message part itself.
  const bool hasEntry = !place.MultipartID.isEmpty();
  if (hasEntry) {
    TBodyMimePart part;
    part.ID = place.MultipartID;
    part.MimeType = QByteArrayLiteral("multipart");
    part.Parent = place.Parent;
    part.InMessage = place.InMessage;
    parts.push_back(std::move(part));
    parent = static_cast<int>(entry);
  }
  size_t i = 0;
  // The children are the leading list items; the first item that is not a list is the subtype.
  for (; i < items.size() && items[i].IsList(); ++i) {
    TPlace child;
    // The same number serves as the child's ID, whether it is single or multipart, and as its
    // children's prefix. Under the root this gives "1" and "2"; under "2" it gives "2.1".
    child.SingleID = child.MultipartID = child.ChildPrefix = ChildID(place.ChildPrefix, i + 1);
    child.Parent = parent;
    child.InMessage = place.InMessage;
    child.Depth = place.Depth + 1;
    if (!ReadBody(items[i], child, parts, error)) return false;
  }
  // The subtype, then the extension data: parameters, disposition, language, location.
  // A multipart the encapsulating message gives no number has nowhere to keep them.
  TBodyMimePart scratch;
  TBodyMimePart& part = hasEntry ? parts[entry] : scratch;
  if (i < items.size() && !ReadText(items[i], part.MimeSubType, error)) return false;
  if (i + 1 < items.size() && !ReadParameters(items[i + 1], part.Parameters, error)) return false;
  return ReadDispositionAndAfter(items, i + 2, part, error);
}

// The seven basic fields come in fixed order: type, subtype, parameters, id, description,
// encoding, size.
bool ReadSinglePart(const TImapValue& body, const TPlace& place, std::vector<TBodyMimePart>& parts,
                    TParseError* error) {
  const auto& items = body.Items;
  if (items.size() < 7) return Fail(error, body.Offset, "a body part with fewer than seven fields");
  TBodyMimePart part;
  part.ID = place.SingleID;
  part.Parent = place.Parent;
  part.InMessage = place.InMessage;
  part.MessageBody = place.MessageBody;
  if (!ReadText(items[0], part.MimeType, error) || !ReadText(items[1], part.MimeSubType, error) ||
      !ReadParameters(items[2], part.Parameters, error) || !ReadText(items[3], part.BodyID, error) ||
      !ReadText(items[4], part.Description, error) || !ReadText(items[5], part.Encoding, error) ||
      !ReadNumber(items[6], part.Size, error))
    return false;

  size_t next = 7;
  const TImapValue* encapsulated = nullptr;
  // Only a message part with at least ten fields and a list-valued envelope and body is read as
  // encapsulated; otherwise only its basic fields count.
  if (part.IsMessage() && items.size() >= 10 && items[7].IsList() && items[8].IsList()) {
    // message/rfc822: envelope, body, lines. A broken envelope of an attached message
    // costs only its subject and addresses.
    part.Envelope = ParseEnvelope(items[7]);
    encapsulated = &items[8];
    if (!ReadNumber(items[9], part.Lines, error)) return false;
    next = 10;
  } else if (part.Is("text") && items.size() > 7 && !items[7].IsList() && !items[7].IsNil()) {
    if (!ReadNumber(items[7], part.Lines, error)) return false;
    next = 8;
  }
  // The optional MD5 follows the type-specific fields, and after it come the disposition and later
  // extensions.
  if (next < items.size() && !ReadText(items[next], part.Md5, error)) return false;
  if (!ReadDispositionAndAfter(items, next + 1, part, error)) return false;

  // The part is pushed before its encapsulated body is read, so index becomes the Parent of the
  // inner parts.
  const int index = static_cast<int>(parts.size());
  parts.push_back(std::move(part));
  if (!encapsulated) return true;

  // The attached message's body: a single part is part 1 of the message ("2.1"); the
  // parts of a multipart are numbered directly below the message part ("2.1", "2.2").
  TPlace inner;
  // Example for message part "2": a single-part body is "2.1". A multipart body gets no entry of
  // its own, since MultipartID stays empty, and its children are "2.1" and "2.2".
  inner.SingleID = ChildID(place.SingleID, 1);
  inner.ChildPrefix = place.SingleID;
  inner.Parent = index;
  inner.InMessage = true;
  inner.MessageBody = true;
  inner.Depth = place.Depth + 1;
  return ReadBody(*encapsulated, inner, parts, error);
}

// Recursion follows the nesting of the value, which ParseValue bounds; the depth check
// keeps a value built some other way from taking the stack.
bool ReadBody(const TImapValue& body, const TPlace& place, std::vector<TBodyMimePart>& parts, TParseError* error) {
  if (place.Depth > ImapCodec::kMaxNestingDepth) return Fail(error, body.Offset, "body parts nested too deeply");
  if (!body.IsList() || body.Items.empty()) return Fail(error, body.Offset, "a body that is no list");
  // A list whose first item is itself a list is a multipart.
  if (body.Items[0].IsList()) return ReadMultipart(body, place, parts, error);
  return ReadSinglePart(body, place, parts, error);
}

// Whether `index` lies inside a multipart of the given subtype.
bool InsideMultipart(const std::vector<TBodyMimePart>& parts, int index, QByteArrayView subtype) {
  // Only the direct parent is looked at, not further ancestors.
  const int parent = parts[static_cast<size_t>(index)].Parent;
  return parent >= 0 && parts[static_cast<size_t>(parent)].Is("multipart", subtype);
}

bool IsAttachmentDisposition(const TBodyMimePart& part) { return EqualsNoCase(part.Disposition, "attachment"); }

// The first match in depth-first order wins, and an empty subtype accepts any text part. For an
// alternative "1" holding text/plain "1.1" and text/html "1.2", the primary text is "1.1" and the
// primary HTML is "1.2". With only HTML, both name the same part.
QByteArray FindPrimary(const std::vector<TBodyMimePart>& parts, QByteArrayView subtype) {
  for (const TBodyMimePart& part : parts)
    if (part.Is("text", subtype) && !part.InMessage && !IsAttachmentDisposition(part)) return part.ID;
  return {};
}

QString Lower(const QByteArray& text) { return QString::fromLatin1(text).toLower(); }

}  // namespace

// ---------------------------------------------------------------- TBodyMimePart

bool TBodyMimePart::IsMultipart() const { return EqualsNoCase(MimeType, "multipart"); }

// message/global is treated like message/rfc822.
bool TBodyMimePart::IsMessage() const {
  return EqualsNoCase(MimeType, "message") && (EqualsNoCase(MimeSubType, "rfc822") || EqualsNoCase(MimeSubType, "global"));
}

// An empty subtype matches any subtype.
bool TBodyMimePart::Is(QByteArrayView type, QByteArrayView subtype) const {
  return EqualsNoCase(MimeType, type) && (subtype.isEmpty() || EqualsNoCase(MimeSubType, subtype));
}

// Example: "0" is level 0, "1" is level 1, and "2.1" is level 2.
int TBodyMimePart::Level() const { return ID == "0" ? 0 : static_cast<int>(ID.count('.')) + 1; }

QString TBodyMimePart::ContentType() const { return Lower(MimeType) + QLatin1Char('/') + Lower(MimeSubType); }

QByteArray TBodyMimePart::Charset() const {
  // Only even positions are names, and the loop stops before an unpaired last name.
  for (qsizetype i = 0; i + 1 < Parameters.size(); i += 2)
    if (EqualsNoCase(Parameters[i], "charset")) return Parameters[i + 1].trimmed();
  return {};
}

QString TBodyMimePart::AttachmentName() const {
  // A filename from the disposition wins over the type's name parameter; empty values fall through
  // to the next source.
  if (auto name = MailUtil::ParameterValue(DispositionParameters, "filename"); name && !name->isEmpty()) return *name;
  if (auto name = MailUtil::ParameterValue(Parameters, "name"); name && !name->isEmpty()) return *name;
  return {};
}

QString TBodyMimePart::DisplayName(bool typeFallback) const {
  QString name = AttachmentName();
  const QString description = MailUtil::DecodeHeader(Description).trimmed();
  if (name.isEmpty()) name = description;
  // For a message part the description wins over any file name, then the envelope's subject,
  // giving for example "message: Minutes".
  if (IsMessage()) {
    if (!description.isEmpty()) name = description;
    if (name.isEmpty() && Envelope) name = Envelope->Subject;
    if (!name.isEmpty()) return QStringLiteral("message: ") + name;
  }
  // typeFallback gives an unnamed part its content type, such as "image/png".
  if (name.isEmpty() && typeFallback) name = ContentType();
  return name;
}

// ---------------------------------------------------------------- TBodyStructure

const TBodyMimePart* TBodyStructure::FindPart(QByteArrayView id) const {
  for (const TBodyMimePart& part : Parts)
    if (QByteArrayView(part.ID) == id) return &part;
  return nullptr;
}

// Advanced mode lists every part, labelling multiparts by their type, with parent index and child
// count. Plain mode lists only leaves, with the exceptions below.
std::vector<TBodyPartForDisplay> TBodyStructure::DisplayParts(bool advanced) const {
  std::vector<TBodyPartForDisplay> rows;
  const auto row = [](const TBodyMimePart& part, const QString& name) {
    TBodyPartForDisplay display;
    display.IsLeaf = !part.IsMultipart();
    display.ID = part.ID;
    display.Name = name;
    display.MimeType = Lower(part.MimeType);
    display.MimeSubType = Lower(part.MimeSubType);
    display.Encoding = part.Encoding;
    display.Size = part.IsMultipart() ? 0 : part.Size;
    return display;
  };

  if (advanced) {
    rows.reserve(Parts.size());
    for (const TBodyMimePart& part : Parts) {
      TBodyPartForDisplay display =
          row(part, part.IsMultipart() ? Lower(part.MimeType) + QLatin1Char('/') + Lower(part.MimeSubType)
                                       : part.DisplayName(true));
      display.ParentIndex = part.Parent;
      // rows[Parent] already exists, because rows mirror Parts one for one and parents come first.
      if (part.Parent >= 0) ++rows[static_cast<size_t>(part.Parent)].ChildCount;
      rows.push_back(std::move(display));
    }
    return rows;
  }

  for (size_t i = 0; i < Parts.size(); ++i) {
    const TBodyMimePart& part = Parts[i];
    if (part.IsMultipart() || part.ID == PrimaryTextPartID) continue;
    // The body of an attached single-part message is what its message row stands for.
    if (part.MessageBody) continue;
    bool inAlternative = false;
    // Only ancestors up to the nearest message part count, so an alternative outside an attached
    // message does not affect the parts inside it.
    for (int up = part.Parent; up >= 0; up = Parts[static_cast<size_t>(up)].Parent) {
      if (Parts[static_cast<size_t>(up)].IsMessage()) break;
      if (Parts[static_cast<size_t>(up)].Is("multipart", "alternative")) {
        inAlternative = true;
        break;
      }
    }
    // In an alternative, text/plain is dropped and other text such as html is labelled
    // "Alternative html"; non-text parts fall through to their own name.
    if (inAlternative && part.Is("text")) {
      if (part.Is("text", "plain")) continue;
      rows.push_back(row(part, QStringLiteral("Alternative ") + QString::fromLatin1(part.MimeSubType)));
      continue;
    }
    rows.push_back(row(part, part.DisplayName(true)));
  }
  return rows;
}

QStringList TBodyStructure::AttachmentNames() const {
  QStringList names;
  // Every named non-multipart counts, including parts inside attached messages. There is no type
  // fallback, so unnamed parts are left out.
  for (const TBodyMimePart& part : Parts) {
    if (part.IsMultipart()) continue;
    const QString name = part.DisplayName(false);
    if (!name.isEmpty()) names.append(name);
  }
  return names;
}

bool TBodyStructure::HasAttachments() const {
  for (size_t i = 0; i < Parts.size(); ++i) {
    const TBodyMimePart& part = Parts[i];
    // Parts inside an attached message never count; the message part itself does, below.
    if (part.IsMultipart() || part.InMessage) continue;
    if (part.ID == PrimaryTextPartID || part.ID == PrimaryHtmlPartID) continue;
    if (part.IsMessage() || IsAttachmentDisposition(part)) return true;
    // A named part directly inside multipart/related counts only when it has an attachment
    // disposition.
    if (!part.AttachmentName().isEmpty() && !InsideMultipart(Parts, static_cast<int>(i), "related")) return true;
  }
  return false;
}

// Fields the primary part lacks keep the defaults of TStrippedMessageInfo, and the content type
// keeps the server's letter case.
TStrippedMessageInfo TBodyStructure::FirstTextPartInfo() const {
  TStrippedMessageInfo info;
  const TBodyMimePart* part = FindPart(PrimaryTextPartID);
  if (!part) return info;
  info.PartID = part->ID;
  info.ContentType = part->MimeType + '/' + part->MimeSubType;
  if (!part->Encoding.isEmpty()) info.Encoding = part->Encoding;
  if (const QByteArray charset = part->Charset(); !charset.isEmpty()) info.Charset = charset;
  return info;
}

QStringList TBodyStructure::DumpLines() const {
  QStringList lines;
  lines.append(QStringLiteral("========= START BodyStructure contents dump ========="));
  lines.append(QStringLiteral("-- Body parts:"));
  for (const TBodyMimePart& part : Parts) {
    QString parameters = QStringLiteral("(");
    for (qsizetype i = 0; i < part.Parameters.size(); ++i)
      parameters += MailUtil::DecodeRawText(part.Parameters[i]) + (i % 2 == 0 ? QStringLiteral("--") : QStringLiteral(" "));
    parameters += QLatin1Char(')');
    lines.append(QStringLiteral("ID=%1, Type=%2, Subtype=%3, Parameters: (%4), BodyID=%5, Description=%6, "
                                "Encoding=%7, Size=%8")
                     .arg(QString::fromLatin1(part.ID), MailUtil::DecodeRawText(part.MimeType),
                          MailUtil::DecodeRawText(part.MimeSubType), parameters, MailUtil::DecodeRawText(part.BodyID),
                          MailUtil::DecodeRawText(part.Description), MailUtil::DecodeRawText(part.Encoding))
                     .arg(part.Size));
  }
  lines.append(QStringLiteral("========= END   BodyStructure contents dump ========="));
  return lines;
}

// ---------------------------------------------------------------- parsing

std::optional<TBodyStructure> ParseBodyStructure(const TImapValue& value, TParseError* error) {
  TBodyStructure structure;
  TPlace root;
  // A single-part message is section "1"; a multipart root is entry "0" with children "1", "2" and
  // so on.
  root.SingleID = QByteArrayLiteral("1");
  root.MultipartID = QByteArrayLiteral("0");
  if (!ReadBody(value, root, structure.Parts, error)) return std::nullopt;
  // The primaries are chosen only once all parts are read, since FindPrimary needs the whole
  // order.
  structure.PrimaryTextPartID = FindPrimary(structure.Parts, {});
  structure.PrimaryHtmlPartID = FindPrimary(structure.Parts, "html");
  return structure;
}

std::optional<TBodyStructure> ParseBodyStructureResponse(QByteArrayView response, TParseError* error) {
  const auto fetch = ImapResponses::ParseFetchResponse(response, error);
  if (!fetch) return std::nullopt;
  // BODYSTRUCTURE is preferred; BODY, which lacks the extension data, is the fallback.
  const TImapValue* body = fetch->Item("BODYSTRUCTURE");
  if (!body) body = fetch->Item("BODY");
  if (!body) {
    Fail(error, 0, "no BODYSTRUCTURE in the response");
    return std::nullopt;
  }
  return ParseBodyStructure(*body, error);
}
