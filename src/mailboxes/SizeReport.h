#pragma once

#include "mailboxes/CheckerThread.h"
#include "mailboxes/Nodes.h"

#include <QByteArray>

#include <vector>

/// @short The account size report: the size export file and the headless report formats.
namespace SizeReport {

/// The size export file: a header line, then one row per node in tree order, the
/// account root first. Fields holding a comma, a double quote or a line break are
/// quoted (RFC 4180); a NUL is written as "\x00" (TextEscape::CsvField); every other
/// field stands as it is.
[[nodiscard]] QByteArray Csv(const std::vector<TNodeRecord>& nodes);
/// For people: names indented by level, counts, sizes in the tree's size format, shares,
/// quota. Control characters in names are spelled out (TextEscape::ForDisplay).
[[nodiscard]] QByteArray Text(const std::vector<TNodeRecord>& nodes, const TQuotaInfo& quota, int sizeFormat);
/// For programs: the same numbers as JSON, sizes in bytes.
[[nodiscard]] QByteArray Json(const QString& account, const std::vector<TNodeRecord>& nodes, const TQuotaInfo& quota);


}  // namespace SizeReport
