#pragma once

#include <QString>
#include <QStringList>

/// @short One command-line switch the program knows, for parsing and for --help.
struct TSwitchInfo {
  const char* Name;
  const char* ValueName;  ///< empty when the switch takes no value
  const char* Help;
};

/// Every switch the program accepts, in the order --help lists them.
[[nodiscard]] const QList<TSwitchInfo>& KnownSwitches();
[[nodiscard]] QStringList KnownSwitchNames();
/// The --help text.
[[nodiscard]] QString UsageText();
