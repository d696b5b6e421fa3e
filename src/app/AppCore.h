#pragma once

#include "settings/AppSettings.h"
#include "settings/KeyringSync.h"
#include "util/CommandLine.h"

#include <memory>

class TAppLogging;
class TRunMarker;

/// @short The start-up and shutdown steps that need no window.
///
/// Start: data directory, run marker (`debug.log`), settings, logs. Shutdown: settings
/// saved (unless in unattended mode), logs flushed and closed, run marker closed.
/// Owned by main() on the UI thread; outlives every window and thread.
class TAppCore {
 public:
  explicit TAppCore(TCommandLine commandLine);
  ~TAppCore();

  /// Runs the start-up steps. False (with the reason) only when the data directory
  /// cannot be created; every other problem is reported and start-up goes on.
  [[nodiscard]] bool Start(QString* error);

  [[nodiscard]] const TCommandLine& CommandLine() const { return mCommandLine; }
  [[nodiscard]] const QString& DataDirectory() const { return mDataDirectory; }
  [[nodiscard]] TAppSettings& Settings() { return *mSettings; }
  [[nodiscard]] TAppLogging* Logging() { return mLogging.get(); }
  /// The text to show the user when the settings file could not be read whole, or holds
  /// values that cannot be used; empty when neither.
  [[nodiscard]] QString SettingsProblem() const;
  /// Why a command that needs the accounts of the settings file cannot trust them (the
  /// file did not read whole; the text names where it was kept); empty when it can.
  [[nodiscard]] QString AccountsUntrusted() const;

  /// Writes the settings file when its bytes would change; a file that could not be
  /// read, and could not be kept aside either, is never replaced. Saved passwords go to
  /// the keyring first (TKeyringSync); the file leaves out those the keyring took. On
  /// failure returns false and sets the text for the user.
  [[nodiscard]] bool SaveSettingsFile(QString* userMessage);
  /// Flushes and releases the logs and closes the run marker. Idempotent.
  void Shutdown();

 private:
  // The settings as the file keeps them: the passwords in `inKeyring` left out.
  [[nodiscard]] QString FileText(const QSet<QString>& inKeyring);

  TCommandLine mCommandLine;
  QString mDataDirectory;
  std::unique_ptr<TRunMarker> mRunMarker;
  std::unique_ptr<TAppSettings> mSettings;
  TSettingsLoad mSettingsLoad;
  std::unique_ptr<TAppLogging> mLogging;
  TKeyringSync mKeyring;
};
