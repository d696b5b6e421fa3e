/*
 * Writes request outcomes to standard error when no window can show them: a severity prefix, the
 * text, then each error line indented; log lines are not printed.
 */
#include "requests/RequestFeedback.h"

#include <cstdio>

namespace {
// Severity 1 gives a warning prefix and 2 an error prefix; any other value gets none.
const char* Prefix(int severity) {
  switch (severity) {
    case 1: return "Warning: ";
    case 2: return "Error: ";
    default: return "";
  }
}
}  // namespace

void TConsoleRequestFeedback::ShowSeverityBox(const QString& text, int severity) {
  std::fprintf(stderr, "%s%s\n", Prefix(severity), text.toLocal8Bit().constData());
}

void TConsoleRequestFeedback::ShowOutcomeWithDetails(const QString& text, int severity, const QStringList&,
                                                     const QStringList& errorLines) {
  ShowSeverityBox(text, severity);
  for (const QString& line : errorLines) std::fprintf(stderr, "  %s\n", line.toLocal8Bit().constData());
}
