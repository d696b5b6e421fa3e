/*
 * Runs the mbox and .eml conversions from the command line. Each entry point checks its path
 * switches, builds one conversion request with ConversionRequests and hands it to RunConversion.
 * RunConversion runs the request on a THeadlessRun, prints the converted count and turns the
 * outcome into the exit status. Paths reach the request absolute and cleaned.
 */
#include "app/HeadlessConvert.h"

#include "app/AppCore.h"
#include "app/HeadlessCommon.h"
#include "archive/ConversionRequests.h"
#include "archive/Converter.h"
#include "archive/Mbox.h"

#include <QDir>
#include <QFileInfo>

using namespace Headless;

namespace {

// The value of a switch that names an existing file or directory, made absolute;
// nullopt after printing why.
std::optional<QString> ExistingPath(TAppCore& core, const QString& name, bool directory, const QString& usage) {
  // An absent or empty switch prints the command's usage line; the caller then returns 2.
  const QString value = core.CommandLine().Value(name).value_or(QString());
  if (value.isEmpty()) {
    Fail(usage);
    return std::nullopt;
  }
  const QFileInfo info(value);
  // directory selects the check: for example, a -to naming a file where a folder is needed gives
  // "no folder".
  if (directory ? !info.isDir() : !info.isFile()) {
    Fail((directory ? QStringLiteral("no folder \"%1\"") : QStringLiteral("no file \"%1\"")).arg(value));
    return std::nullopt;
  }
  // For example, "./a/../b" becomes the current folder followed by "/b".
  return QDir::cleanPath(info.absoluteFilePath());
}

// Runs the conversion request and reports it: the count on standard output ("%1" in
// `done` becomes "1 message", "2 messages"), the problems on standard error.
int RunConversion(TAppCore& core, std::unique_ptr<TRequest> request, const QString& done) {
  THeadlessRun run(core.Settings(), core.DataDirectory());
  const THeadlessRun::TOutcome outcome = run.Run(std::move(request));
  // The count is printed even when the run fails, so partial work still shows how many messages
  // were written.
  const qint64 count = outcome.Data.ConvertedMessages;
  // With done "Converted %1 into X", a count of 1 gives "Converted 1 message into X" and a count
  // of 0 gives "Converted 0 messages into X".
  Print(done.arg(QStringLiteral("%1 message%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"))).toUtf8());
  // Success needs all three: the request ran, its severity is informational, and it left no error
  // lines.
  if (outcome.Ran && outcome.Activity.Severity == svInformation && outcome.Activity.ErrorLines.isEmpty()) return 0;
  // The request's message and its details were printed as the request ended.
  return 1;
}

}  // namespace

int RunHeadlessMbox2Eml(TAppCore& core) {
  const QString usage = QStringLiteral("-mbox2eml needs -mbox2eml=FILE and -to=DIR");
  const auto mbox = ExistingPath(core, QStringLiteral("mbox2eml"), false, usage);
  if (!mbox) return 2;
  const auto root = ExistingPath(core, QStringLiteral("to"), true, usage);
  if (!root) return 2;
  // The .eml folder is derived from the mbox file's name under the -to root.
  const QString destination = Mbox::EmlDirectoryForMbox(*root, *mbox);
  auto request = ConversionRequests::MakeMbox2Eml({*mbox}, {destination});
  return RunConversion(core, std::move(request), QStringLiteral("Converted %1 into ") + destination + u'\n');
}

int RunHeadlessEml2Mbox(TAppCore& core) {
  const QString usage = QStringLiteral("-eml2mbox needs -eml2mbox=DIR and -to=FILE");
  const auto directory = ExistingPath(core, QStringLiteral("eml2mbox"), true, usage);
  if (!directory) return 2;
  // The target file may not exist yet, so it is not checked with ExistingPath; it only must not be
  // a folder and must have an existing parent folder.
  const QString target = core.CommandLine().Value(QStringLiteral("to")).value_or(QString());
  if (target.isEmpty()) {
    Fail(usage);
    return 2;
  }
  const QFileInfo info(target);
  if (info.isDir() || !info.absoluteDir().exists()) {
    Fail(QStringLiteral("cannot write an mbox file \"%1\"").arg(target));
    return 2;
  }
  TConversionOptions options;
  // Without -append the mbox file's content is replaced.
  options.Overwrite = !core.CommandLine().Has(QStringLiteral("append"));
  auto request =
      ConversionRequests::MakeEml2Mbox(EmlFilesIn(*directory), QDir::cleanPath(info.absoluteFilePath()), options);
  // Read from the request before the request is moved into RunConversion.
  const QString done = QStringLiteral("Added %1 to ") + request->Data.ConvertTarget + u'\n';
  return RunConversion(core, std::move(request), done);
}

int RunHeadlessEml2Mboxes(TAppCore& core) {
  const QString usage = QStringLiteral("-eml2mboxes needs -eml2mboxes=DIR and -to=DIR");
  const auto base = ExistingPath(core, QStringLiteral("eml2mboxes"), true, usage);
  if (!base) return 2;
  const auto target = ExistingPath(core, QStringLiteral("to"), true, usage);
  if (!target) return 2;
  // Default options, so no -append is honoured here.
  auto request = ConversionRequests::MakeEmlsToMboxes(*base, *target, TConversionOptions());
  return RunConversion(core, std::move(request), QStringLiteral("Converted %1 into mbox files in ") + *target + u'\n');
}
