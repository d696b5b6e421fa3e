#pragma once

#include "mailboxes/CheckerThread.h"
#include "mailboxes/Nodes.h"

#include <QByteArray>

#include <vector>

/// @short The account size report: the size export file and the headless report formats.
namespace SizeReport {

/// The size export file: a header line, then one row per node in tree order, the
/// account root first. Fields holding a comma, a double quote or a line break are
/// quoted (RFC 4180); every other field stands as it is.
[[nodiscard]] QByteArray Csv(const std::vector<TNodeRecord>& nodes);
/// For people: names indented by level, counts, sizes in the tree's size format, shares, quota.
[[nodiscard]] QByteArray Text(const std::vector<TNodeRecord>& nodes, const TQuotaInfo& quota, int sizeFormat);
/// For programs: the same numbers as JSON, sizes in bytes.
[[nodiscard]] QByteArray Json(const QString& account, const std::vector<TNodeRecord>& nodes, const TQuotaInfo& quota);

/// One CSV field, quoted only when it must be.
[[nodiscard]] QByteArray CsvField(const QByteArray& text);

}  // namespace SizeReport
