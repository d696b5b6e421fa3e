// Fuzzes the BODYSTRUCTURE reader and everything built on its parts, and the MIME
// parameter decoding.

#include "operations/BodyStructure.h"
#include "util/MailUtil.h"

#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Exercise(const TBodyStructure& structure) {
  QSet<QByteArray> ids;
  for (size_t i = 0; i < structure.Parts.size(); ++i) {
    const TBodyMimePart& part = structure.Parts[i];
    // Part numbers are unique, and a part's container comes before it.
    if (ids.contains(part.ID)) std::abort();
    ids.insert(part.ID);
    if (part.Parent >= static_cast<int>(i) || part.Parent < -1) std::abort();
    if (structure.FindPart(part.ID) != &part) std::abort();
    (void)part.DisplayName(true);
    (void)part.Charset();
    (void)part.Level();
  }
  (void)structure.DisplayParts(true);
  (void)structure.DisplayParts(false);
  (void)structure.AttachmentNames();
  (void)structure.HasAttachments();
  (void)structure.FirstTextPartInfo();
  (void)structure.DumpLines();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  ImapCodec::TParseError error;
  if (const auto structure = ParseBodyStructureResponse(bytes, &error))
    Exercise(*structure);
  else if (error.Offset < 0 || error.Offset > bytes.size())
    std::abort();

  qsizetype pos = 0;
  if (const auto value = ImapCodec::ParseValue(bytes, pos))
    if (const auto structure = ParseBodyStructure(*value)) Exercise(*structure);

  // The bytes as a parameter list: NUL separates names and values.
  const QByteArrayList parameters = QByteArray(bytes.data(), bytes.size()).split('\0');
  (void)MailUtil::ParameterValue(parameters, "name");
  (void)MailUtil::ParameterValue(parameters, "filename");
  return 0;
}
