/*
 * Brings the desktop keyring in line with the accounts before the settings file is written. It
 * works on two pieces of shared state: mKnown, the entries that may exist, and mWritten, the
 * scrambled password last written for each entry. NoteLoaded must run first on the accounts as
 * loaded, so that only their entries and those written later are ever touched. Sync then moves the
 * entries of renamed accounts, writes new or changed passwords, and removes known entries that are
 * no longer wanted.
 */
#include "settings/KeyringSync.h"

#include "logging/AppLogging.h"
#include "settings/Accounts.h"
#include "settings/EncryptIt.h"
#include "settings/Keyring.h"

#include <utility>

void TKeyringSync::NoteLoaded(const TAccounts& accounts) {
  for (int i = 0; i < accounts.Count(); ++i) {
    const TAccountInfo& account = accounts.AccountItems.At(i).AccountInfo;
    if (account.SavePassword) mKnown.insert({account.Name, account.IMAPServer});
  }
}

QSet<QString> TKeyringSync::Sync(TAccounts& accounts) {
  // Entries whose move failed stay where they are: the next run may move them still.
  QSet<TEntry> keep;
  for (const TAccountMove& move : accounts.TakeMoves()) {
    const TEntry from{move.OldName, move.OldServer};
    const TEntry to{move.NewName, move.NewServer};
    const int position = accounts.FindAccount(move.NewName);
    // Skips a move that changes nothing, one of an entry not known, and one whose account no
    // longer goes by the new name.
    if (from == to || !mKnown.contains(from) || position < 0) continue;
    const TAccountInfo& account = accounts.GetAccount(position);
    // A password held in memory is simply written under the new key below.
    if (!account.SavePassword || !account.Password.isEmpty() || account.IMAPServer != move.NewServer) continue;
    const TKeyringStatus status = TKeyring::Rename(move.OldName, move.OldServer, move.NewName, move.NewServer);
    // NoEntry also ends the old entry's tracking, since there was nothing to move.
    if (status == TKeyringStatus::Ok || status == TKeyringStatus::NoEntry) {
      mKnown.remove(from);
      mWritten.remove(from);
      if (status == TKeyringStatus::Ok) mKnown.insert(to);
    } else {
      keep.insert(from);
      Log::Dev.Warn(QStringLiteral("The keyring entry of account %1 was not moved: %2")
                        .arg(move.NewName, TKeyring::StatusText(status)));
    }
  }

  QSet<QString> inKeyring;
  QSet<TEntry> wanted;
  for (int i = 0; i < accounts.Count(); ++i) {
    const TAccountInfo& account = accounts.GetAccount(i);
    if (!account.SavePassword) continue;
    const TEntry entry{account.Name, account.IMAPServer};
    wanted.insert(entry);
    if (account.Password.isEmpty()) continue;  // in the keyring already, or saved nowhere
    // An unchanged scrambled password was already written this run, so it counts as held without
    // another write.
    if (mWritten.value(entry) == account.Password) {
      inKeyring.insert(account.Name);
      continue;
    }
    const TKeyringStatus status = TKeyring::Write(account.Name, account.IMAPServer, UnscramblePassword(account.Password));
    if (status == TKeyringStatus::Ok) {
      mWritten.insert(entry, account.Password);
      mKnown.insert(entry);
      inKeyring.insert(account.Name);
    } else {
      Log::Dev.Info(QStringLiteral("The password of account %1 stays in the settings file: %2")
                        .arg(account.Name, TKeyring::StatusText(status)));
    }
  }

  // Removed accounts, renamed ones whose password was written anew, unticked "Save Password".
  QSet<TEntry> unwanted = mKnown;
  // Current entries and entries whose move failed are spared; the rest are removed.
  unwanted.subtract(wanted).subtract(keep);
  for (const TEntry& entry : std::as_const(unwanted)) {
    const TKeyringStatus status = TKeyring::Remove(entry.first, entry.second);
    if (status == TKeyringStatus::Ok) {
      mKnown.remove(entry);
      mWritten.remove(entry);
    } else {
      Log::Dev.Warn(QStringLiteral("The keyring entry of account %1 was not removed: %2")
                        .arg(entry.first, TKeyring::StatusText(status)));
    }
  }
  return inKeyring;
}
