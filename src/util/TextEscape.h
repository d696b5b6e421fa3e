#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

/// @short Text from a server made safe for the reports: a terminal or a csv reader sees
/// the characters, never acts on them.
///
/// Mailbox names, subjects and senders may hold any character a literal can carry: NUL,
/// CR, LF, ESC. Printed raw they break a report's lines or drive the terminal.
namespace TextEscape {

/// The text with its control characters spelled out: CR, LF and TAB as "\r", "\n" and
/// "\t", every other C0 control and DEL as "\xNN" (NUL is "\x00"), and the C1 controls
/// U+0080 to U+009F as "\u0080" to "\u009f". Everything else, a backslash and non-ASCII
/// letters included, stays as it is.
[[nodiscard]] QString ForDisplay(QStringView text);

/// One RFC 4180 csv field: quoted (with '"' doubled) when it holds a comma, a quote, CR
/// or LF, which then stay in the field as they are. NUL, which many readers take for
/// the end of the text, is written as "\x00"; the other bytes are kept.
[[nodiscard]] QByteArray CsvField(const QByteArray& text);

}  // namespace TextEscape
