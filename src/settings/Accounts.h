#pragma once

#include "settings/SettingsSerializer.h"

#include <QHash>
#include <QString>

#include <mutex>
#include <vector>

/// @short One IMAP account: the account record used throughout the program.
///
/// `Name` is the key (exact, case-sensitive). `Password` holds the scrambled form
/// (EncryptIt.h), empty when `SavePassword` is false.
class TAccountInfo : public TSettingsObject {
 public:
  static constexpr const char* kClassName = "TAccountInfo";
  [[nodiscard]] const char* ClassName() const override { return kClassName; }
  void VisitProperties(TPropertyVisitor& v) override;

  QString Name;
  QString Username;
  QString Password;
  bool SavePassword = false;
  QString IMAPServer;
  int Port = 143;  ///< 1 to 65535; see PortProblem
  bool SSL = false;
  int SpamHandle = 0;  ///< 0 none; k >= 1 the k-th spam handle
  bool SmartInbox = false;
  QString RootFolder;
  bool ExcludeRoot = false;
  bool IncludeShared = false;
  bool IncludePublic = false;
  QString BackupFolders;  ///< folder names, each followed by CR LF
  char FolderSeparator = 0;  ///< 0 while not known
};

/// Whether `port` can be connected to: 1 to 65535.
[[nodiscard]] constexpr bool IsValidPort(int port) { return port >= 1 && port <= 65535; }
/// Why the account's port cannot be used ("The port 99999 of account X is not between
/// 1 and 65535"), or empty when it can.
[[nodiscard]] QString PortProblem(const TAccountInfo& account);

/// True when both records describe the same login: names equal and not empty, and
/// every connection field equal (SmartInbox, BackupFolders, FolderSeparator ignored).
[[nodiscard]] bool AccountsEqual(const TAccountInfo* a, const TAccountInfo* b);
/// Copies every field of `source` into `destination`.
void CopyAccount(const TAccountInfo& source, TAccountInfo& destination);

/// @short A list item holding one account.
class TAccountItem : public TSettingsObject {
 public:
  static constexpr const char* kClassName = "TAccountItem";
  TAccountItem() { AccountInfo.SavePassword = true; }
  [[nodiscard]] const char* ClassName() const override { return kClassName; }
  void VisitProperties(TPropertyVisitor& v) override { v.Object("AccountInfo", AccountInfo); }

  TAccountInfo AccountInfo;
};

/// @short An account that changed its name or server: its keyring entry follows at the
/// next settings save.
struct TAccountMove {
  QString OldName, OldServer;
  QString NewName, NewServer;
};

/// @short Why an account name cannot be used.
enum class TAccountNameProblem { None, Empty, Taken };

/// @short The accounts section: the list, the default position, and the passwords
/// typed during this run.
class TAccounts : public TSettingsObject {
 public:
  [[nodiscard]] const char* ClassName() const override { return "TAccounts"; }
  void VisitProperties(TPropertyVisitor& v) override {
    v.Int("DefaultIndex", DefaultIndex);
    v.Object("AccountItems", AccountItems);
  }

  int DefaultIndex = 0;
  TCollection<TAccountItem> AccountItems;

  [[nodiscard]] int Count() const { return AccountItems.Count(); }
  [[nodiscard]] TAccountInfo& GetAccount(int position) { return AccountItems.At(position).AccountInfo; }
  /// Position of the first account of that name, or -1.
  [[nodiscard]] int FindAccount(const QString& name) const;
  [[nodiscard]] bool AccountExists(const QString& name) const { return FindAccount(name) >= 0; }
  /// The account of that name; it must exist.
  [[nodiscard]] TAccountInfo& AccountByName(const QString& name);

  /// Whether `name` may name an account; `ignorePosition` is the account being renamed.
  /// Names key the cache, the backups and the typed passwords, so they must be unique.
  [[nodiscard]] TAccountNameProblem CheckAccountName(const QString& name, int ignorePosition = -1) const;
  /// Appends a copy of `account`; refused (false) for an empty or already used name,
  /// or a port PortProblem refuses.
  [[nodiscard]] bool AddAccount(const TAccountInfo& account);
  /// Removes the first account of that name; nothing when there is none. Its keyring
  /// entry goes at the next settings save.
  void RemoveAccount(const QString& name);
  /// Gives the account `name` another name and server; refused (false) when there is no
  /// such account or CheckAccountName refuses the new name. The password typed for it
  /// during this run follows it, and so does its keyring entry at the next settings save.
  [[nodiscard]] bool RenameAccount(const QString& name, const QString& newName, const QString& newServer);
  /// The renames since the last call, oldest first, each from the name and server the
  /// last save knew to the present ones (a chain of renames is one move).
  [[nodiscard]] std::vector<TAccountMove> TakeMoves();

  /// Remembers, for this run only, the scrambled password typed for an account.
  void StoreTypedPassword(const QString& name, const QString& scrambled);
  /// The scrambled password typed for the account during this run, or empty.
  [[nodiscard]] QString FindTypedPassword(const QString& name) const;

 private:
  mutable std::mutex mTypedMutex;  // login threads store and read typed passwords
  QHash<QString, QString> mTypedPasswords;
  std::vector<TAccountMove> mMoves;
};
