#pragma once

#include <QHash>
#include <QPair>
#include <QSet>
#include <QString>

class TAccounts;

/// @short Keeps the keyring in step with the accounts' saved passwords each time the
/// settings file is written, and tells the writer which passwords it may leave out.
///
/// A saved password held in memory (scrambled) is written to the keyring; once that
/// worked, the file keeps an empty password for the account and logins read it from the
/// keyring. Where no keyring answers, the password stays in the file as it always did.
/// Entries follow renamed accounts and go with removed accounts and with unticked "Save
/// Password". Only entries this run knows of are ever touched: those of the accounts read
/// from the settings file with a saved password, and those it wrote itself.
/// Used on the application's thread.
class TKeyringSync {
 public:
  /// Notes the entries the keyring may hold for the accounts as the settings file had them.
  void NoteLoaded(const TAccounts& accounts);
  /// Brings the keyring in line with `accounts`; the names of the accounts whose saved
  /// password the keyring now holds, so the settings file can leave it out.
  [[nodiscard]] QSet<QString> Sync(TAccounts& accounts);

 private:
  using TEntry = QPair<QString, QString>;  // account name, server
  QSet<TEntry> mKnown;                     // entries that may exist
  QHash<TEntry, QString> mWritten;         // the scrambled password written during this run
};
