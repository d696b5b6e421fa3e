#pragma once

#include <QString>

#include <atomic>

/// @short What a keyring call came to.
enum class TKeyringStatus {
  Ok,
  NoEntry,    ///< the keyring answered: it holds nothing under that key
  NoKeyring,  ///< no keyring answers here (no D-Bus session, no Secret Service), or it failed
  Denied,     ///< the keyring refused (locked and not unlocked, access refused)
  TimedOut    ///< no answer within the time limit (a prompt nobody answers, a hanging service)
};

/// @short What a read found: the password (plain) only with Ok.
struct TKeyringRead {
  TKeyringStatus Status = TKeyringStatus::NoKeyring;
  QString Password;
};

/// @short The desktop keyring (Secret Service: GNOME Keyring, KWallet) through QtKeychain,
/// holding one password per account and server under the service "quillbox".
///
/// QtKeychain jobs need an event loop in their thread: every call runs its job on the
/// application's thread in a local event loop, and is handed there from other threads
/// (HandOff). Each call waits at most TimeoutMs(). A job cannot be cancelled: one that
/// did not answer in time is left to end on its own, and until it has, every later call
/// reports TimedOut at once, since QtKeychain runs its jobs one after another and a new
/// one would only queue behind it.
///
/// QUILLBOX_KEYRING=off turns the keyring off (every call reports NoKeyring);
/// QUILLBOX_KEYRING_TIMEOUT_MS replaces the time limit.
class TKeyring {
 public:
  static constexpr int kConsoleTimeoutMs = 5000;  ///< unattended and command-line runs
  static constexpr int kWindowTimeoutMs = 30000;  ///< time to answer an unlock prompt

  /// The time limit of every call from now on (QUILLBOX_KEYRING_TIMEOUT_MS still wins).
  static void SetTimeoutMs(int ms);
  [[nodiscard]] static int TimeoutMs();

  /// The key of an account's entry: name and server joined by '@', with '%' and '@'
  /// escaped in both, so that no two pairs share a key ("a@b" on "c" is not "a" on "b@c").
  [[nodiscard]] static QString EntryKey(const QString& account, const QString& server);

  /// `terminated` (the calling thread's flag) ends the wait for the application's thread.
  [[nodiscard]] static TKeyringRead Read(const QString& account, const QString& server,
                                         const std::atomic<bool>* terminated = nullptr);
  static TKeyringStatus Write(const QString& account, const QString& server, const QString& password,
                              const std::atomic<bool>* terminated = nullptr);
  /// Moves the entry to another account name and server: read, written anew, the old one
  /// removed. NoEntry when there was nothing to move.
  static TKeyringStatus Rename(const QString& oldAccount, const QString& oldServer, const QString& newAccount,
                               const QString& newServer, const std::atomic<bool>* terminated = nullptr);
  /// Removes the entry; Ok also when there was none.
  static TKeyringStatus Remove(const QString& account, const QString& server,
                               const std::atomic<bool>* terminated = nullptr);

  /// "the keyring did not answer within 5 seconds", ... (never a password).
  [[nodiscard]] static QString StatusText(TKeyringStatus status);
};
