#pragma once

// The documents made from the switch table at build time: the manual page and the bash
// completion script. Both list exactly the switches --help lists.

#include <QString>

/// `text` as troff body text: backslashes and hyphens escaped (a hyphen becomes the
/// minus sign that can be typed), characters outside ASCII as \[uXXXX], control
/// characters as spaces, and a '.' or '\'' at the start of a line kept from being read
/// as a request.
[[nodiscard]] QString TroffEscape(const QString& text);

/// The manual page quillbox(1): name, synopsis, description, every switch in --help's
/// order with its value name, exit status, environment, files and examples.
[[nodiscard]] QString ManPage(const QString& version, const QString& date);

/// The bash completion script: `templateText` with its line "@QUILLBOX_SWITCH_TABLE@"
/// replaced by two shell functions, one printing every switch as it is completed
/// ("-check", "-account="), one naming a switch's value ("account" -> NAME).
/// Empty, with `error` set, when the template has no such line or a switch name could
/// not be written into shell code as it is.
[[nodiscard]] QString CompletionScript(const QString& templateText, QString* error);
