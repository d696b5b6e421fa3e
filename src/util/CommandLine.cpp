/*
 * Splits the arguments once, in the constructor, into switches and plain arguments; Has, Value and
 * FirstUnknown then scan the switches in their order and compare names without regard to case, so
 * the first switch of a given name decides.
 */
#include "util/CommandLine.h"

TCommandLine::TCommandLine(const QStringList& arguments) {
  for (const QString& arg : arguments) {
    qsizetype nameStart = 0;
    if (arg.startsWith(u"--"))
      nameStart = 2;
    else if (arg.startsWith(u'-') || arg.startsWith(u'/'))
      nameStart = 1;
    // A lone "-" or "/" (or an absolute path given as a plain argument) is not a switch name.
    if (nameStart == 0 || arg.size() == nameStart) {
      mPlain << arg;
      continue;
    }
    const qsizetype eq = arg.indexOf(u'=', nameStart);
    TSwitch sw;
    // Example: "--out=a=b" gives Name "out" and Value "a=b", and "-=x" gives an empty name with
    // Value "x".
    sw.Name = arg.mid(nameStart, eq < 0 ? -1 : eq - nameStart);
    if (eq >= 0) sw.Value = arg.mid(eq + 1);
    mSwitches.push_back(std::move(sw));
  }
}

bool TCommandLine::Has(const QString& name) const {
  for (const TSwitch& sw : mSwitches)
    if (sw.Name.compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

std::optional<QString> TCommandLine::Value(const QString& name) const {
  for (const TSwitch& sw : mSwitches)
    if (sw.Name.compare(name, Qt::CaseInsensitive) == 0) return sw.Value;
  return std::nullopt;
}

std::optional<QString> TCommandLine::FirstUnknown(const QStringList& known) const {
  for (const TSwitch& sw : mSwitches)
    if (!known.contains(sw.Name, Qt::CaseInsensitive)) return sw.Name;
  return std::nullopt;
}
