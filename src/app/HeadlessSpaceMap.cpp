/*
 * Implements the -spaceMap command. After checking the -out suffix and the -width and -height
 * values, it runs a size check of the account on THeadlessRun. It then builds a SpaceMap::TPicture
 * from a snapshot of the resulting mailbox tree, with label fonts taken from the application font,
 * and saves it as SVG or PNG according to the suffix.
 */
#include "app/HeadlessSpaceMap.h"

#include "app/AppCore.h"
#include "app/HeadlessCommon.h"
#include "mailboxes/SpaceMapPicture.h"

#include <QFileInfo>
#include <QGuiApplication>

#include <optional>

namespace {

using namespace Headless;

// -width or -height: pixels from 100 to 10000; nullopt (told why) otherwise.
std::optional<int> Pixels(const TCommandLine& commandLine, const QString& name, int byDefault) {
  // An absent switch gives the default; a present one that is not a whole number from 100 to
  // 10000, such as -width=50 or -width=abc, is reported and refused.
  const auto text = commandLine.Value(name);
  if (!text) return byDefault;
  bool ok = false;
  const int pixels = text->toInt(&ok);
  if (ok && pixels >= 100 && pixels <= 10000) return pixels;
  Fail(QStringLiteral("-spaceMap: -%1 needs a number of pixels from 100 to 10000").arg(name));
  return std::nullopt;
}

}  // namespace

int RunHeadlessSpaceMap(TAppCore& core) {
  const auto common = ReadCommonSwitches(core, QStringLiteral("-spaceMap"), {QStringLiteral("text")});
  if (!common) return 2;
  const TCommandLine& cl = core.CommandLine();
  const QString out = cl.Value(QStringLiteral("out")).value_or(QString());
  // The suffix is compared in lower case, so map.SVG and map.Png are both accepted.
  const QString suffix = QFileInfo(out).suffix().toLower();
  if (out.isEmpty() || (suffix != u"svg" && suffix != u"png")) {
    Fail(QStringLiteral("-spaceMap needs -out=FILE naming an .svg or a .png file"));
    return 2;
  }
  const auto width = Pixels(cl, QStringLiteral("width"), 1200);
  // -height is read only when -width was valid, so at most one size error is printed.
  const auto height = width ? Pixels(cl, QStringLiteral("height"), 800) : std::nullopt;
  if (!width || !height) return 2;

  TAppSettings& settings = core.Settings();
  THeadlessRun run(settings, core.DataDirectory());
  // The cmSizes check fills run.Tree, which the picture below is drawn from.
  const THeadlessRun::TOutcome outcome = run.RunCheck(settings.Accounts.AccountByName(common->Account), cmSizes);
  if (!outcome.Succeeded()) return Failed(outcome);

  const SpaceMap::TPicture picture(run.Tree.Snapshot(), 0, QSize(*width, *height),
                                   SpaceMap::LabelFont(QGuiApplication::font()));
  QString error;
  if (!SpaceMap::SavePicture(picture, out, suffix == u"svg", &error)) {
    Fail(QStringLiteral("cannot write the space map to %1: %2").arg(out, error));
    return 1;
  }
  Print(QStringLiteral("The space map of account %1 is in %2\n").arg(common->Account, out).toUtf8());
  return 0;
}
