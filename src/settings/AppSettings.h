#pragma once

#include "settings/Accounts.h"
#include "settings/SavedSearches.h"
#include "settings/SettingsSerializer.h"
#include "settings/SpamHandles.h"

#include <QString>
#include <QStringList>

class TCommandLine;
struct TLogConfig;

/// @short Window positions.
class TPositions : public TSettingsObject {
 public:
  [[nodiscard]] const char* ClassName() const override { return "TPositions"; }
  void VisitProperties(TPropertyVisitor& v) override;
  int Top = 50, Left = 50, Width = 800, Height = 600;
  bool Maximized = false;
  int LDTop = 200, LDLeft = 200, LDWidth = 350, LDHeight = 400;  ///< "Mailboxes sorted by size"
  bool LDMaximized = false;
  bool SplitHorz = true;  ///< tree above the list (true) or beside it
  int SplitPos = 200;
  int GSTop = 250, GSLeft = 150;  ///< global search window
  int TreePage = 0;               ///< the page beside the list: 0 the mailbox tree, 1 the space map
};

/// @short Colour areas of the mailbox tree, in percent of the parent.
class TThresholds : public TSettingsObject {
 public:
  [[nodiscard]] const char* ClassName() const override { return "TThresholds"; }
  void VisitProperties(TPropertyVisitor& v) override;
  int Lower = 10, Upper = 25;
  bool AllowLowNumChange = true;
  int AllowLowNumThr = 4;
};

/// @short Message list colours and size classes.
class TMessageDisplay : public TSettingsObject {
 public:
  [[nodiscard]] const char* ClassName() const override { return "TMessageDisplay"; }
  void VisitProperties(TPropertyVisitor& v) override;
  int Lower = 100, Upper = 1000;  ///< size class bounds in KB
  int SizeFormat = 0;             ///< 0 bytes, 1 KB
  int FlaggedColor = 32768;       ///< 24-bit RGB, red in the low byte
  int SpamColor = 255;
  int AddressStructure = 0;  ///< 0 name and address, 1 name only, 2 address only
  bool AnsweredItalics = false;
};

/// @short IMAP operation options.
class TIMAPOpSettings : public TSettingsObject {
 public:
  [[nodiscard]] const char* ClassName() const override { return "TIMAPOpSettings"; }
  void VisitProperties(TPropertyVisitor& v) override;
  bool LimitTextToFetch = false;
  int TextToFetchLength = 10000;
  bool EnableHeaderEditing = false;
  int QoutaAlertThreshold = 85;
  int ServerTimeout = 5;  ///< seconds, 1 to 60
  bool MsgDelAddFilenamesToBody = true;
};

/// @short Mailbox tree columns and size format.
class TTreeDisplay : public TSettingsObject {
 public:
  [[nodiscard]] const char* ClassName() const override { return "TTreeDisplay"; }
  void VisitProperties(TPropertyVisitor& v) override;
  int ColumnWidth[6] = {156, 30, 45, 57, 73, 57};
  int SizeFormat = 3;  ///< 0 bytes, 1 KB, 2 MB, 3 smart
  bool UpdateAsSizeCheck = true;
};

/// @short Message list columns and sort.
class TListDisplay : public TSettingsObject {
 public:
  [[nodiscard]] const char* ClassName() const override { return "TListDisplay"; }
  void VisitProperties(TPropertyVisitor& v) override;
  int ColumnWidth[7] = {106, 84, 190, 148, 72, 75, 91};
  int MsgSortField = 7;  ///< 0 From .. 6 UID, 7 unsorted
  int MsgSortDir = 0;    ///< 0 ascending, 1 descending
};

/// @short Message viewer window.
class TMessagePeeker : public TSettingsObject {
 public:
  [[nodiscard]] const char* ClassName() const override { return "TMessagePeeker"; }
  void VisitProperties(TPropertyVisitor& v) override;
  int Top = 150, Left = 150, Width = 600, Height = 400;
  bool Maximized = false;
  QString FontName = QStringLiteral("Monospace");
  int FontSize = 10;
  bool PartsAdvanced = false;
  int PartsViewNameWidth = 150, PartsViewSizeWidth = 50;
  bool AutoCloseMsgPeeker = false;
};

/// @short Directories, menus, caching and the backup root.
class TMiscSettings : public TSettingsObject {
 public:
  [[nodiscard]] const char* ClassName() const override { return "TMiscSettings"; }
  void VisitProperties(TPropertyVisitor& v) override;
  bool DebugLog = false;
  bool EnableCaching = false;
  QString MboxDir;            ///< last mbox directory; empty means the home directory
  QString EMLDir;             ///< last .eml directory; empty means the home directory
  QString SaveAttachmentDir;  ///< last attachment directory; empty means the home directory
  bool XPMenus = true;
  QString BackupDir;  ///< empty until first needed, then <data directory>/backup
  QString BackupFilenameFormat = QStringLiteral("%SUBJECT_%CURTIME_%MSGNUM.eml");
  bool BackupExists = false;
  bool LoadFoldersStartup = false;
};

/// @short Log levels and rotation.
class TLogSettings : public TSettingsObject {
 public:
  [[nodiscard]] const char* ClassName() const override { return "TLogSettings"; }
  void VisitProperties(TPropertyVisitor& v) override;
  int IMAPLog = 1;      ///< 0 off, 1 basic, 2 detailed
  int AppLog = 0;       ///< 0 off .. 5 trace
  int MaxFileSize = 5;  ///< MB, 1 to 50
  int FilesToKeep = 3;  ///< 0 to 10

  [[nodiscard]] TLogConfig ToLogConfig() const;
};

/// @short The whole persistent configuration, stored as `quillbox.xml`.
///
/// Belongs to the UI thread; worker threads only read single values.
class TAppSettings : public TSettingsObject {
 public:
  [[nodiscard]] const char* ClassName() const override { return "TAppSettings"; }
  void VisitProperties(TPropertyVisitor& v) override;

  TPositions Positions;
  TThresholds Thresholds;
  TMessageDisplay MessageDisplay;
  TIMAPOpSettings IMAPOpSettings;
  TTreeDisplay TreeDisplay;
  TListDisplay ListDisplay;
  TMessagePeeker MessagePeeker;
  TMiscSettings MiscSettings;
  TLogSettings LogSettings;
  TAccounts Accounts;
  TSpamHandles SpamHandles;
  TSavedSearches SavedSearches;
};

/// @short What LoadSettings found.
struct TSettingsLoad {
  bool Ok = true;
  QString Error;      ///< the reader's complaint, for the user
  QString KeptAs;     ///< where an unreadable file was kept, when it was
  QStringList Warnings;  ///< read whole, but holding values that cannot be used (a port out of range)
};

/// The settings file of a data directory.
[[nodiscard]] QString SettingsFilePath(const QString& dataDirectory);

/// Reads the file into `settings`. A missing file leaves the defaults. A file that
/// cannot be read or parsed, or does not read whole (cut short, not well-formed, a
/// known element under a misspelt name), leaves `settings` untouched and is copied
/// byte for byte to `<path>.bad`, so that writing the settings at exit cannot lose it.
TSettingsLoad LoadSettings(TAppSettings& settings, const QString& path);
/// Writes the settings atomically (the old file stays whole until the new one is
/// complete) with mode 0600. Returns false with the reason in `error`.
[[nodiscard]] bool SaveSettings(TAppSettings& settings, const QString& path, QString* error = nullptr);
/// What the user is told when the settings file at `path` cannot be written.
[[nodiscard]] QString SettingsNotSavedText(const QString& path);
/// The settings as text, for Cancel in the options dialog.
[[nodiscard]] QString SettingsSnapshot(TAppSettings& settings);
/// Reads a snapshot back; the lists are rebuilt, the typed passwords stay.
void RestoreSettings(TAppSettings& settings, const QString& snapshot);

/// The data directory: the `dataDir` switch when given (made absolute, no trailing
/// separator), otherwise ~/.local/share/quillbox (the XDG data home).
[[nodiscard]] QString ResolveDataDirectory(const TCommandLine& commandLine);
