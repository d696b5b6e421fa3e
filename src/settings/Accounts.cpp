/*
 * Stores and checks the account records. Each record's property visit gives every field its stored
 * key, the free functions compare, copy and validate single records, and TAccounts keeps the list
 * with unique, case-sensitive names. Renames also update two side records: the typed-password map,
 * guarded by its own mutex because login threads use it, and the list of pending moves that
 * TakeMoves hands to the next save.
 */
#include "settings/Accounts.h"

#include "logging/AppLogging.h"

#include <utility>

void TAccountInfo::VisitProperties(TPropertyVisitor& v) {
  v.String("Name", Name);
  v.String("Username", Username);
  v.String("Password", Password);
  v.Bool("SavePassword", SavePassword);
  v.String("IMAPServer", IMAPServer);
  v.Int("Port", Port);
  v.Bool("SSL", SSL);
  v.Int("SpamHandle", SpamHandle);
  v.Bool("SmartInbox", SmartInbox);
  v.String("RootFolder", RootFolder);
  v.Bool("ExcludeRoot", ExcludeRoot);
  v.Bool("IncludeShared", IncludeShared);
  v.Bool("IncludePublic", IncludePublic);
  v.String("BackupFolders", BackupFolders);
  v.Char("FolderSeparator", FolderSeparator);
}

QString PortProblem(const TAccountInfo& account) {
  if (IsValidPort(account.Port)) return {};
  return QStringLiteral("The port %1 of account %2 is not between 1 and 65535").arg(account.Port).arg(account.Name);
}

bool AccountsEqual(const TAccountInfo* a, const TAccountInfo* b) {
  // A null record is never equal to anything, and two records with empty names are unequal even
  // when every field matches.
  if (!a || !b) return false;
  Log::Dev.Trace(QStringLiteral("Account 1 = [") + a->Name + u']');
  Log::Dev.Trace(QStringLiteral("Account 2 = [") + b->Name + u']');
  return !a->Name.isEmpty() && a->Name == b->Name && a->Username == b->Username &&
         a->Password == b->Password && a->SavePassword == b->SavePassword &&
         a->IMAPServer == b->IMAPServer && a->Port == b->Port && a->SSL == b->SSL &&
         a->SpamHandle == b->SpamHandle && a->RootFolder == b->RootFolder &&
         a->ExcludeRoot == b->ExcludeRoot && a->IncludeShared == b->IncludeShared &&
         a->IncludePublic == b->IncludePublic;
}

void CopyAccount(const TAccountInfo& source, TAccountInfo& destination) {
  destination.Name = source.Name;
  destination.Username = source.Username;
  destination.Password = source.Password;
  destination.SavePassword = source.SavePassword;
  destination.IMAPServer = source.IMAPServer;
  destination.Port = source.Port;
  destination.SSL = source.SSL;
  destination.SpamHandle = source.SpamHandle;
  destination.SmartInbox = source.SmartInbox;
  destination.RootFolder = source.RootFolder;
  destination.ExcludeRoot = source.ExcludeRoot;
  destination.IncludeShared = source.IncludeShared;
  destination.IncludePublic = source.IncludePublic;
  destination.BackupFolders = source.BackupFolders;
  destination.FolderSeparator = source.FolderSeparator;
}

int TAccounts::FindAccount(const QString& name) const {
  // Exact QString comparison, so "Work" and "work" are different accounts.
  for (int i = 0; i < AccountItems.Count(); ++i)
    if (AccountItems.At(i).AccountInfo.Name == name) return i;
  return -1;
}

TAccountInfo& TAccounts::AccountByName(const QString& name) {
  const int position = FindAccount(name);
  // Throws std::out_of_range rather than returning a reference to no account.
  if (position < 0) throw std::out_of_range("no account of that name");
  return GetAccount(position);
}

TAccountNameProblem TAccounts::CheckAccountName(const QString& name, int ignorePosition) const {
  // Only emptiness is judged on the trimmed name; the uniqueness test compares names untrimmed, so
  // "Work " is not taken by "Work". The default ignorePosition of -1 skips no position.
  if (name.trimmed().isEmpty()) return TAccountNameProblem::Empty;
  for (int i = 0; i < AccountItems.Count(); ++i)
    if (i != ignorePosition && AccountItems.At(i).AccountInfo.Name == name) return TAccountNameProblem::Taken;
  return TAccountNameProblem::None;
}

bool TAccounts::AddAccount(const TAccountInfo& account) {
  if (CheckAccountName(account.Name) != TAccountNameProblem::None) return false;
  // Sockets take 16-bit ports: 99999 would quietly become 34463, another service.
  if (!PortProblem(account).isEmpty()) return false;
  // AppendNew's item starts with SavePassword true, but CopyAccount overwrites every field, so the
  // caller's value wins.
  CopyAccount(account, AccountItems.AppendNew().AccountInfo);
  return true;
}

void TAccounts::RemoveAccount(const QString& name) {
  const int position = FindAccount(name);
  if (position >= 0) AccountItems.RemoveAt(position);
}

bool TAccounts::RenameAccount(const QString& name, const QString& newName, const QString& newServer) {
  const int position = FindAccount(name);
  if (position < 0 || CheckAccountName(newName, position) != TAccountNameProblem::None) return false;
  TAccountInfo& account = GetAccount(position);
  const QString oldServer = account.IMAPServer;
  account.Name = newName;
  account.IMAPServer = newServer;
  {
    std::lock_guard lock(mTypedMutex);
    // take removes the old key, so only the new name holds the password; a rename that keeps the
    // name leaves the entry alone.
    if (name != newName && mTypedPasswords.contains(name)) mTypedPasswords.insert(newName, mTypedPasswords.take(name));
  }
  // A move not yet carried out is extended, so the entry goes straight to its last place.
  for (TAccountMove& move : mMoves)
    if (move.NewName == name && move.NewServer == oldServer) {
      // Example: A on s1 renamed to B on s2 records {A, s1, B, s2}; renaming B on s2 to C on s3
      // then rewrites that move to {A, s1, C, s3} instead of adding a second one.
      move.NewName = newName;
      move.NewServer = newServer;
      return true;
    }
  // Recorded also when only the server changed, since a move pairs a name with a server.
  mMoves.push_back(TAccountMove{name, oldServer, newName, newServer});
  return true;
}

// Hands over the pending moves and leaves the list empty, so each move is returned once.
std::vector<TAccountMove> TAccounts::TakeMoves() { return std::exchange(mMoves, {}); }

void TAccounts::StoreTypedPassword(const QString& name, const QString& scrambled) {
  std::lock_guard lock(mTypedMutex);
  // insert replaces an earlier password stored under the same name.
  mTypedPasswords.insert(name, scrambled);
}

QString TAccounts::FindTypedPassword(const QString& name) const {
  std::lock_guard lock(mTypedMutex);
  // value gives an empty string for a name with no stored password.
  return mTypedPasswords.value(name);
}
