#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

/// @short One command-line switch: "-name", "--name" or "/name", with an optional "=value".
struct TSwitch {
  QString Name;                  ///< as typed, without the leading "-", "--" or "/"
  std::optional<QString> Value;  ///< everything after the first "=", when there is one
};

/// @short The program's arguments split into switches and plain arguments.
///
/// Switch names compare without regard to case. A value follows an "=" directly
/// after the name and runs to the end of the argument.
class TCommandLine {
 public:
  explicit TCommandLine(const QStringList& arguments);  ///< arguments without the program name

  [[nodiscard]] bool Has(const QString& name) const;
  /// The value of the first switch of that name; nullopt when absent or given without "=".
  [[nodiscard]] std::optional<QString> Value(const QString& name) const;
  [[nodiscard]] const std::vector<TSwitch>& Switches() const { return mSwitches; }
  [[nodiscard]] const QStringList& Plain() const { return mPlain; }
  /// The first switch whose name is not in the list, for the "unknown switch" error.
  [[nodiscard]] std::optional<QString> FirstUnknown(const QStringList& known) const;

 private:
  std::vector<TSwitch> mSwitches;
  QStringList mPlain;
};
