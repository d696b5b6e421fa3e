/*
 * Ties the settings tree to its file. Each section's VisitProperties lists its fields under their
 * stored keys, and TAppSettings visits the sections in a fixed order; that tree is what
 * ReadSettingsXml and WriteSettingsXml are given. LoadSettings parses into a scratch tree before
 * the live one, keeps a copy of bytes it cannot read, and reports accounts whose ports cannot be
 * used as warnings. SaveSettings writes atomically, while SettingsSnapshot and RestoreSettings
 * round-trip the same XML in memory.
 */
#include "settings/AppSettings.h"

#include "logging/AppLogging.h"
#include "util/CommandLine.h"
#include "util/FileUtil.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

void TPositions::VisitProperties(TPropertyVisitor& v) {
  v.Int("Top", Top);
  v.Int("Left", Left);
  v.Int("Width", Width);
  v.Int("Height", Height);
  v.Bool("Maximized", Maximized);
  v.Int("LDTop", LDTop);
  v.Int("LDLeft", LDLeft);
  v.Int("LDWidth", LDWidth);
  v.Int("LDHeight", LDHeight);
  v.Bool("LDMaximized", LDMaximized);
  v.Bool("SplitHorz", SplitHorz);
  v.Int("SplitPos", SplitPos);
  v.Int("GSTop", GSTop);
  v.Int("GSLeft", GSLeft);
  v.Int("TreePage", TreePage);
}

void TThresholds::VisitProperties(TPropertyVisitor& v) {
  v.Int("Lower", Lower);
  v.Int("Upper", Upper);
  v.Bool("AllowLowNumChange", AllowLowNumChange);
  v.Int("AllowLowNumThr", AllowLowNumThr);
}

void TMessageDisplay::VisitProperties(TPropertyVisitor& v) {
  v.Int("Lower", Lower);
  v.Int("Upper", Upper);
  v.Int("SizeFormat", SizeFormat);
  v.Int("FlaggedColor", FlaggedColor);
  v.Int("SpamColor", SpamColor);
  v.Int("AddressStructure", AddressStructure);
  v.Bool("AnsweredItalics", AnsweredItalics);
}

void TIMAPOpSettings::VisitProperties(TPropertyVisitor& v) {
  v.Bool("LimitTextToFetch", LimitTextToFetch);
  v.Int("TextToFetchLength", TextToFetchLength);
  v.Bool("EnableHeaderEditing", EnableHeaderEditing);
  v.Int("QoutaAlertThreshold", QoutaAlertThreshold);
  // The bounds 1 and 60 go to the visitor with the value; what happens to a stored value outside
  // them is up to the visitor.
  v.Int("ServerTimeout", ServerTimeout, 1, 60);
  v.Bool("MsgDelAddFilenamesToBody", MsgDelAddFilenamesToBody);
}

void TTreeDisplay::VisitProperties(TPropertyVisitor& v) {
  static const char* const names[] = {"Column0Width", "Column1Width", "Column2Width",
                                      "Column3Width", "Column4Width", "Column5Width"};
  // names[i] is paired with ColumnWidth[i], so the key list and the loop bound must both match the
  // six widths.
  for (int i = 0; i < 6; ++i) v.Int(names[i], ColumnWidth[i]);
  v.Int("SizeFormat", SizeFormat);
  v.Bool("UpdateAsSizeCheck", UpdateAsSizeCheck);
}

void TListDisplay::VisitProperties(TPropertyVisitor& v) {
  static const char* const names[] = {"Column0Width", "Column1Width", "Column2Width", "Column3Width",
                                      "Column4Width", "Column5Width", "Column6Width"};
  // Seven keys for seven widths; another column needs the array and the loop bound extended
  // together.
  for (int i = 0; i < 7; ++i) v.Int(names[i], ColumnWidth[i]);
  v.Int("MsgSortField", MsgSortField);
  v.Int("MsgSortDir", MsgSortDir);
}

void TMessagePeeker::VisitProperties(TPropertyVisitor& v) {
  v.Int("Top", Top);
  v.Int("Left", Left);
  v.Int("Width", Width);
  v.Int("Height", Height);
  v.Bool("Maximized", Maximized);
  v.String("FontName", FontName);
  v.Int("FontSize", FontSize);
  v.Bool("PartsAdvanced", PartsAdvanced);
  v.Int("PartsViewNameWidth", PartsViewNameWidth);
  v.Int("PartsViewSizeWidth", PartsViewSizeWidth);
  v.Bool("AutoCloseMsgPeeker", AutoCloseMsgPeeker);
}

void TMiscSettings::VisitProperties(TPropertyVisitor& v) {
  v.Bool("DebugLog", DebugLog);
  v.Bool("EnableCaching", EnableCaching);
  v.String("MboxDir", MboxDir);
  v.String("EMLDir", EMLDir);
  v.String("SaveAttachmentDir", SaveAttachmentDir);
  v.Bool("XPMenus", XPMenus);
  v.String("BackupDir", BackupDir);
  v.String("BackupFilenameFormat", BackupFilenameFormat);
  v.Bool("BackupExists", BackupExists);
  v.Bool("LoadFoldersStartup", LoadFoldersStartup);
}

void TLogSettings::VisitProperties(TPropertyVisitor& v) {
  v.Int("IMAPLog", IMAPLog);
  v.Int("AppLog", AppLog);
  // The same bounded visit: a file size of 1 to 50, and 0 to 10 files to keep.
  v.Int("MaxFileSize", MaxFileSize, 1, 50);
  v.Int("FilesToKeep", FilesToKeep, 0, 10);
}

TLogConfig TLogSettings::ToLogConfig() const {
  TLogConfig config;
  config.AppLog = AppLog;
  config.IMAPLog = IMAPLog;
  config.MaxFileSize = MaxFileSize;
  config.FilesToKeep = FilesToKeep;
  return config;
}

void TAppSettings::VisitProperties(TPropertyVisitor& v) {
  v.Object("Positions", Positions);
  v.Object("Thresholds", Thresholds);
  v.Object("MessageDisplay", MessageDisplay);
  v.Object("IMAPOpSettings", IMAPOpSettings);
  v.Object("TreeDisplay", TreeDisplay);
  v.Object("ListDisplay", ListDisplay);
  v.Object("MessagePeeker", MessagePeeker);
  v.Object("MiscSettings", MiscSettings);
  v.Object("LogSettings", LogSettings);
  v.Object("Accounts", Accounts);
  v.Object("SpamHandles", SpamHandles);
  v.Object("SavedSearches", SavedSearches);
}

QString SettingsNotSavedText(const QString& path) {
  return QStringLiteral(
             "Error was found while trying to save application settings to %1. Please ensure the folder is writable")
      .arg(path);
}

QString SettingsFilePath(const QString& dataDirectory) {
  // Example: "/data/quillbox" gives "/data/quillbox/quillbox.xml"; nothing is normalised, so a
  // trailing slash in dataDirectory yields a double slash.
  return dataDirectory + QStringLiteral("/quillbox.xml");
}

namespace {

// Keeps an unreadable settings file next to the original before defaults can replace it:
// the very bytes that were judged, private like the original.
QString KeepBadFile(const QString& path, const QByteArray& bytes) {
  // The copy is named like the file plus ".bad" and goes through the same atomic writer as the
  // settings. An empty return tells LoadSettings that no copy exists; that failure only goes to
  // the log and does not replace the parse error.
  const QString bad = path + QStringLiteral(".bad");
  QString error;
  if (!FileUtil::WriteFileAtomically(bad, bytes, &error)) {
    Log::Dev.Error(QStringLiteral("Keeping the unreadable settings file failed: ") + error);
    return {};
  }
  return bad;
}

}  // namespace

TSettingsLoad LoadSettings(TAppSettings& settings, const QString& path) {
  TSettingsLoad result;
  QFile file(path);
  // A missing file is not an error: the result keeps its initial values and the settings keep
  // whatever they already hold.
  if (!file.exists()) return result;
  if (!file.open(QIODevice::ReadOnly)) {
    result.Ok = false;
    result.Error = file.errorString();
    return result;  // unreadable here, but the file itself is untouched on disk
  }
  const QByteArray bytes = file.readAll();
  file.close();
  const QString text = DecodeSettingsBytes(bytes);
  try {
    // Read into a scratch tree first, so a broken file leaves the real one whole.
    TAppSettings scratch;
    ReadSettingsXml(scratch, text);
    // The same text is parsed into the live tree only after the scratch parse has succeeded.
    ReadSettingsXml(settings, text);
  } catch (const ESettingsError& e) {
    result.Ok = false;
    result.Error = e.Text();
    // KeptAs is empty when the copy could not be written; the original file is not modified here.
    result.KeptAs = KeepBadFile(path, bytes);
    return result;
  }
  // Read whole; an account that cannot be connected to is kept as written, so the user
  // can correct it, and every login to it is refused.
  for (int i = 0; i < settings.Accounts.Count(); ++i)
    if (const QString problem = PortProblem(settings.Accounts.GetAccount(i)); !problem.isEmpty())
      result.Warnings << problem;
  return result;
}

bool SaveSettings(TAppSettings& settings, const QString& path, QString* error) {
  // Uses the same root element name as SettingsSnapshot, and the text is stored as UTF-8.
  const QByteArray bytes = WriteSettingsXml(settings, QStringLiteral("AppSettings")).toUtf8();
  // On failure the writer fills error, and nothing is logged here.
  const bool ok = FileUtil::WriteFileAtomically(path, bytes, error);
  if (ok) Log::Dev.Trace(QStringLiteral("Settings saved"));
  return ok;
}

QString SettingsSnapshot(TAppSettings& settings) {
  return WriteSettingsXml(settings, QStringLiteral("AppSettings"));
}

void RestoreSettings(TAppSettings& settings, const QString& snapshot) {
  // Nothing is caught here, so the ESettingsError that LoadSettings catches from ReadSettingsXml
  // reaches the caller. There is also no scratch pass before the live tree is read.
  ReadSettingsXml(settings, snapshot);
}

QString ResolveDataDirectory(const TCommandLine& commandLine) {
  // A non-empty dataDir is made absolute against the working directory and cleaned: "cfg/../data"
  // from /work becomes "/work/data". An empty value falls through to the default.
  if (const auto given = commandLine.Value(QStringLiteral("dataDir")); given && !given->isEmpty())
    return QDir::cleanPath(QDir(*given).absolutePath());
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  // Otherwise the folder is "quillbox" under the platform's generic data location.
  return QDir::cleanPath(base + QStringLiteral("/quillbox"));
}
