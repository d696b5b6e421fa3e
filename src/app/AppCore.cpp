#include "app/AppCore.h"

#include "logging/AppLogging.h"
#include "logging/RunMarker.h"
#include "util/FileUtil.h"

#include <QFile>

TAppCore::TAppCore(TCommandLine commandLine)
    : mCommandLine(std::move(commandLine)), mSettings(std::make_unique<TAppSettings>()) {}

TAppCore::~TAppCore() { Shutdown(); }

bool TAppCore::Start(QString* error) {
  mDataDirectory = ResolveDataDirectory(mCommandLine);
  // Settings, logs, cache and backups hold mail and passwords: the directory is private.
  if (!FileUtil::EnsurePrivateDir(mDataDirectory, error)) return false;

  mRunMarker = std::make_unique<TRunMarker>(mDataDirectory + QStringLiteral("/debug.log"));
  mSettingsLoad = LoadSettings(*mSettings, SettingsFilePath(mDataDirectory));
  mLogging = std::make_unique<TAppLogging>(mDataDirectory, mSettings->LogSettings.ToLogConfig());
  if (!mSettingsLoad.Ok)
    Log::Dev.Error(QStringLiteral("Settings file could not be read: ") + mSettingsLoad.Error);
  else
    mKeyring.NoteLoaded(mSettings->Accounts);  // never from defaults that replaced a damaged file
  return true;
}

QString TAppCore::SettingsProblem() const {
  if (mSettingsLoad.Ok) return mSettingsLoad.Warnings.join(u'\n');
  QString text = QStringLiteral("Error while reading the settings file %1: %2")
                     .arg(SettingsFilePath(mDataDirectory), mSettingsLoad.Error);
  if (!mSettingsLoad.KeptAs.isEmpty())
    text += QStringLiteral("\nThe file was kept as %1; default settings are used.").arg(mSettingsLoad.KeptAs);
  return text;
}

QString TAppCore::AccountsUntrusted() const {
  if (mSettingsLoad.Ok) return {};
  if (mSettingsLoad.KeptAs.isEmpty())
    return QStringLiteral("the accounts cannot be read: the settings file %1 could not be read and is left as it is")
        .arg(SettingsFilePath(mDataDirectory));
  return QStringLiteral("the accounts cannot be read from a damaged settings file; it is kept as %1")
      .arg(mSettingsLoad.KeptAs);
}

QString TAppCore::FileText(const QSet<QString>& inKeyring) {
  const QString snapshot = SettingsSnapshot(*mSettings);
  if (inKeyring.isEmpty()) return snapshot;
  // A copy for the file, so the passwords in memory (those logins use) stay as they are.
  TAppSettings file;
  RestoreSettings(file, snapshot);
  for (int i = 0; i < file.Accounts.Count(); ++i)
    if (TAccountInfo& account = file.Accounts.GetAccount(i); inKeyring.contains(account.Name)) account.Password.clear();
  return SettingsSnapshot(file);
}

bool TAppCore::SaveSettingsFile(QString* userMessage) {
  const QString path = SettingsFilePath(mDataDirectory);
  if (!mSettingsLoad.Ok && mSettingsLoad.KeptAs.isEmpty()) {
    // Nothing of it was read and no copy exists: writing would be the end of it.
    Log::Dev.Error(QStringLiteral("Settings not saved: the file could not be read and was not kept aside"));
    return true;
  }
  const QSet<QString> inKeyring = mKeyring.Sync(mSettings->Accounts);
  // A run that changed nothing leaves the file alone, down to its time stamp.
  const QByteArray bytes = FileText(inKeyring).toUtf8();
  if (QFile file(path); file.open(QIODevice::ReadOnly) && file.readAll() == bytes) return true;
  QString reason;
  if (FileUtil::WriteFileAtomically(path, bytes, &reason)) return true;
  Log::Dev.Error(QStringLiteral("Saving settings failed: ") + reason);
  if (userMessage) *userMessage = SettingsNotSavedText(path);
  return false;
}

void TAppCore::Shutdown() {
  if (mLogging) Log::Dev.Info(QStringLiteral("Resources freed. Ready to shutdown"));
  mLogging.reset();    // flushes every queued line
  mRunMarker.reset();  // writes the closing mark
}
