// Program entry: command line, the choice between window and console, start-up, shutdown.

#include "app/AppCore.h"
#include "app/HeadlessAttachments.h"
#include "app/HeadlessBackup.h"
#include "app/HeadlessCheck.h"
#include "app/HeadlessConvert.h"
#include "app/HeadlessMailboxes.h"
#include "app/HeadlessTransfer.h"
#include "app/HeadlessSearch.h"
#include "app/HeadlessShow.h"
#include "app/HeadlessSpaceMap.h"
#include "app/HeadlessUpload.h"
#include "app/SignalQuitter.h"
#include "app/Switches.h"
#include "logging/AppLogging.h"
#include "settings/Keyring.h"
#include "ui/Icons.h"
#include "ui/Main.h"
#include "util/ConsoleDisplay.h"
#include "util/DateUtil.h"
#include "util/HandOff.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>
#include <array>
#include <memory>
#include <cstdio>

namespace {

// The commands that work on an account without a window.
constexpr std::array<const char*, 23> kAccountCommands = {
    "check",         "list",          "copy",          "move",            "delete",          "createMailbox", "deleteMailbox",
    "renameMailbox", "saveAttachments", "stripAttachments", "saveEml",       "verifyBackup",  "restore",
    "upload",        "saveMbox",      "search",        "serverInfo",       "saveHeaders",     "show",
    "largest",       "duplicates",    "largestAttachments", "spaceMap"};

// The commands that work on local files only: no window, no account.
constexpr std::array<const char*, 3> kLocalCommands = {"mbox2eml", "eml2mbox", "eml2mboxes"};

// True when any of the given switch names is on the command line. It is used for both the account
// and the local command lists, which is why it takes any range of C strings.
bool HasAny(const TCommandLine& commandLine, const auto& names) {
  return std::any_of(names.begin(), names.end(),
                     [&](const char* name) { return commandLine.Has(QLatin1String(name)); });
}

// Converts the text to the local 8-bit encoding and always ends the line with a newline.
void PrintLine(std::FILE* stream, const QString& text) {
  std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
}

// A non-empty X11 or Wayland display variable counts as a display, and so does an explicitly
// chosen Qt platform. An empty or unset variable does not count.
bool HaveDisplay() {
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
         !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// The QApplication must exist before the core starts and before the main window is built. The
// window lives in its own block, so it is destroyed after its shutdown steps and the hand-off's,
// and before core.Shutdown, which runs last.
int RunWindowed(int argc, char** argv, TAppCore& core) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillbox"));
  Icons::SetUpApplicationIcon();
  HandOff::Install();
  // Long enough to answer the keyring's unlock prompt; console runs keep the short limit.
  TKeyring::SetTimeoutMs(TKeyring::kWindowTimeoutMs);
  QString error;
  if (!core.Start(&error)) {
    PrintLine(stderr, QStringLiteral("quillbox: ") + error);
    return 1;
  }
  int status = 0;
  {
    TFMain window(core.Settings(), core.DataDirectory());
    // The core leaves a settings file it could not read, and could not keep aside, alone.
    window.SetSettingsSaver([&core](QString* userMessage) { return core.SaveSettingsFile(userMessage); });
    TSignalQuitter quitter;
    // -checkOnStart only affects the window. In the console the same work is asked for with
    // -check.
    window.SetCheckOnStart(core.CommandLine().Has(QStringLiteral("checkOnStart")));
    window.show();
    // A settings file that could not be read does not stop start-up. It is reported as an
    // information message once the window is visible.
    if (const QString problem = core.SettingsProblem(); !problem.isEmpty()) window.ShowInformation(problem);
    status = app.exec();
    // Closing the window ran the shutdown steps; a quit by signal runs them here.
    window.Shutdown();
    HandOff::BeginShutdown();
  }
  core.Shutdown();
  return status;
}

// Runs one console command, chosen by the first matching branch of the chain below. It then saves
// the settings unless told not to, and shuts the core down. The exit status is normally the
// command's own. It is 2 when account commands meet untrusted account settings, and 1 when only
// the settings save failed.
int RunHeadless(int argc, char** argv, TAppCore& core) {
  // The space map's picture needs fonts, which a QGuiApplication brings; with no
  // display it draws off screen.
  const bool drawing = core.CommandLine().Has(QStringLiteral("spaceMap"));
  // Qt reads the platform choice when the application object is constructed, so the variable must
  // be set before that. A display that is present is used as it is.
  if (drawing && !HaveDisplay()) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Only -spaceMap pays for a QGuiApplication. Every other command runs with the plain core
  // application.
  std::unique_ptr<QCoreApplication> app =
      drawing ? std::make_unique<QGuiApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Quillbox"));
  HandOff::Install();
  QString error;
  if (!core.Start(&error)) {
    PrintLine(stderr, QStringLiteral("quillbox: ") + error);
    return 1;
  }
  TConsoleDisplay display;
  display.State().DataDirectory = core.DataDirectory();
  if (const QString problem = core.SettingsProblem(); !problem.isEmpty()) PrintLine(stderr, problem);

  int status = 0;
  const bool backupMode = core.CommandLine().Has(QStringLiteral("backup"));
  // -backup is not in the account list, so a damaged accounts file does not stop it here. The same
  // holds for the local file conversions.
  const bool needsAccounts = HasAny(core.CommandLine(), kAccountCommands);
  bool keepSettingsFile = backupMode;
  // This is checked before any command branch. When it applies, no command runs at all and the
  // file is kept as it is.
  if (const QString untrusted = core.AccountsUntrusted(); needsAccounts && !untrusted.isEmpty()) {
    // Defaults hold no accounts: a -check would only report "no account named", and
    // the damaged file is best left for the user to mend.
    PrintLine(stderr, QStringLiteral("quillbox: ") + untrusted);
    keepSettingsFile = true;
    status = 2;
  } else if (core.CommandLine().Has(QStringLiteral("mbox2eml"))) {
    status = RunHeadlessMbox2Eml(core);
  } else if (core.CommandLine().Has(QStringLiteral("eml2mbox"))) {
    status = RunHeadlessEml2Mbox(core);
  } else if (core.CommandLine().Has(QStringLiteral("eml2mboxes"))) {
    status = RunHeadlessEml2Mboxes(core);
  } else if (core.CommandLine().Has(QStringLiteral("check"))) {
    status = RunHeadlessCheck(core);
  } else if (core.CommandLine().Has(QStringLiteral("list"))) {
    status = RunHeadlessList(core);
  } else if (core.CommandLine().Has(QStringLiteral("createMailbox"))) {
    status = RunHeadlessCreateMailbox(core);
  } else if (core.CommandLine().Has(QStringLiteral("saveAttachments"))) {
    status = RunHeadlessSaveAttachments(core);
  } else if (core.CommandLine().Has(QStringLiteral("stripAttachments"))) {
    status = RunHeadlessStripAttachments(core);
  } else if (core.CommandLine().Has(QStringLiteral("saveEml"))) {
    status = RunHeadlessSaveEml(core);
  } else if (core.CommandLine().Has(QStringLiteral("serverInfo"))) {
    status = RunHeadlessServerInfo(core);
  } else if (core.CommandLine().Has(QStringLiteral("search"))) {
    status = RunHeadlessSearch(core);
  } else if (core.CommandLine().Has(QStringLiteral("spaceMap"))) {
    status = RunHeadlessSpaceMap(core);
  } else if (core.CommandLine().Has(QStringLiteral("largestAttachments")) ||
             (core.CommandLine().Has(QStringLiteral("largest")) && core.CommandLine().Has(QStringLiteral("attachments")))) {
    status = RunHeadlessLargestAttachments(core);
  } else if (core.CommandLine().Has(QStringLiteral("duplicates"))) {
    status = RunHeadlessDuplicates(core);
  } else if (core.CommandLine().Has(QStringLiteral("largest"))) {
    status = RunHeadlessLargest(core);
  } else if (core.CommandLine().Has(QStringLiteral("show"))) {
    status = RunHeadlessShow(core);
  } else if (core.CommandLine().Has(QStringLiteral("saveHeaders"))) {
    status = RunHeadlessSaveHeaders(core);
  } else if (core.CommandLine().Has(QStringLiteral("saveMbox"))) {
    status = RunHeadlessSaveMbox(core);
  } else if (core.CommandLine().Has(QStringLiteral("upload"))) {
    status = RunHeadlessUpload(core);
  } else if (core.CommandLine().Has(QStringLiteral("verifyBackup"))) {
    status = RunHeadlessVerifyBackup(core);
  } else if (core.CommandLine().Has(QStringLiteral("restore"))) {
    status = RunHeadlessRestore(core);
  } else if (core.CommandLine().Has(QStringLiteral("deleteMailbox"))) {
    status = RunHeadlessDeleteMailbox(core);
  } else if (core.CommandLine().Has(QStringLiteral("renameMailbox"))) {
    status = RunHeadlessRenameMailbox(core);
  } else if (core.CommandLine().Has(QStringLiteral("copy")) || core.CommandLine().Has(QStringLiteral("move"))) {
    status = RunHeadlessTransfer(core);
  } else if (core.CommandLine().Has(QStringLiteral("delete"))) {
    status = RunHeadlessDelete(core);
  } else if (backupMode) {
    display.State().BackupMode = true;
    status = RunHeadlessBackup(core);
  } else {
    // Reached when no command switch was given and no display was found. Nothing runs, but the
    // settings are still saved below.
    PrintLine(stdout, QStringLiteral("No display found; data directory %1. See --help.").arg(core.DataDirectory()));
  }

  // The order matches the windowed path: the hand-off shutdown first, then the settings file, then
  // the core.
  HandOff::BeginShutdown();
  // The unattended backup reads the settings and leaves the file as it was; so does a
  // command refused for a damaged file.
  if (!keepSettingsFile) {
    QString message;
    if (!core.SaveSettingsFile(&message)) {
      PrintLine(stderr, QStringLiteral("quillbox: ") + message);
      // A command's own failure status wins; a failed save only turns a successful 0 into 1.
      // Example: a command that returned 2, followed by a failed save, still exits with 2.
      status = status ? status : 1;
    }
  }
  core.Shutdown();
  return status;
}

}  // namespace

// The command line is checked in a fixed order: help, version, unknown switches, then stray plain
// arguments. So -help together with an unknown switch still prints the help and exits 0.
// Command-line errors exit with 2 before any core or application object exists.
int main(int argc, char** argv) {
  DateUtil::PinLocalTimeZone();  // before any thread: the list dates are converted by the thousand
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  TCommandLine commandLine(arguments);

  if (commandLine.Has(QStringLiteral("help")) || commandLine.Has(QStringLiteral("?"))) {
    std::fputs(UsageText().toLocal8Bit().constData(), stdout);
    return 0;
  }
  if (commandLine.Has(QStringLiteral("version"))) {
    PrintLine(stdout, QStringLiteral("quillbox " QUILLBOX_VERSION));
    return 0;
  }
  if (const auto unknown = commandLine.FirstUnknown(KnownSwitchNames())) {
    PrintLine(stderr, QStringLiteral("quillbox: unknown switch \"%1\"; see --help").arg(*unknown));
    return 2;
  }
  if (!commandLine.Plain().isEmpty()) {
    PrintLine(stderr, QStringLiteral("quillbox: unexpected argument \"%1\"; see --help").arg(commandLine.Plain().first()));
    return 2;
  }

  TAppCore core(commandLine);
  // The window opens only when there is a display and no command switch at all. Any account, local
  // or backup command runs in the console even when a display is present.
  const bool windowed = HaveDisplay() && !commandLine.Has(QStringLiteral("backup")) &&
                        !HasAny(commandLine, kAccountCommands) && !HasAny(commandLine, kLocalCommands);
  return windowed ? RunWindowed(argc, argv, core) : RunHeadless(argc, argv, core);
}
