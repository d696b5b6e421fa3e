#pragma once

// One private IMAP server of any kind the harness runs, so that a fixture can hold the
// same against each: Dovecot in both of its layouts, Cyrus in both namespace modes.

#include "support/CyrusServer.h"
#include "support/DovecotServer.h"

#include <memory>
#include <string>
#include <vector>

enum class TServerKind {
  DovecotRoot,      ///< prefix "" with "/"
  DovecotInboxDot,  ///< prefix "INBOX." with "."
  CyrusDefault,     ///< "INBOX." with ".", other users under "user."
  CyrusAltNamespace ///< "" with "/", "Other Users/" and "Shared Folders/"
};

/// Every kind, in the order above.
[[nodiscard]] const std::vector<TServerKind>& AllServerKinds();
/// A name for test names: "DovecotRoot", "CyrusDefault"...
[[nodiscard]] std::string ServerKindName(TServerKind kind);
void PrintTo(TServerKind kind, std::ostream* out);
/// The user without quota of a server of that kind (alice on both).
[[nodiscard]] const TTestUser& NormalUserOf(TServerKind kind);

/// @short A Dovecot or a Cyrus, with the fillers both have.
class TAnyServer {
 public:
  explicit TAnyServer(TServerKind kind);
  ~TAnyServer();

  /// Starts the server; a Cyrus also gets a mailbox of bob's shared with alice and a
  /// public one, each holding a message.
  [[nodiscard]] bool Start(QString* error = nullptr);
  [[nodiscard]] TServerKind Kind() const { return mKind; }
  [[nodiscard]] bool IsCyrus() const { return mCyrus != nullptr; }
  /// The server itself, where a test needs what only one kind has; null for the other.
  [[nodiscard]] TDovecotServer* Dovecot() const { return mDovecot.get(); }
  [[nodiscard]] TCyrusServer* Cyrus() const { return mCyrus.get(); }

  [[nodiscard]] QByteArray Host() const;
  [[nodiscard]] quint16 Port() const;
  /// A user without quota (alice on both).
  [[nodiscard]] const TTestUser& NormalUser() const { return NormalUserOf(mKind); }
  /// The personal namespace prefix ("" or "INBOX.") and the hierarchy separator.
  [[nodiscard]] QByteArray Prefix() const;
  [[nodiscard]] char Separator() const;
  /// A user's own mailbox given as a '/'-separated path; "INBOX" stays.
  [[nodiscard]] QByteArray MailboxName(const QByteArray& path) const;
  [[nodiscard]] QString LogTail(int lines = 30) const;

  [[nodiscard]] bool CreateMailbox(const TTestUser& user, const QByteArray& mailbox, QString* error = nullptr);
  [[nodiscard]] bool DeleteMailbox(const TTestUser& user, const QByteArray& mailbox, QString* error = nullptr);
  [[nodiscard]] bool RecreateMailbox(const TTestUser& user, const QByteArray& mailbox, QString* error = nullptr);
  [[nodiscard]] bool Append(const TTestUser& user, const QByteArray& mailbox, const TTestMessage& message,
                            quint32* uid = nullptr, QString* error = nullptr);
  [[nodiscard]] bool AppendMany(const TTestUser& user, const QByteArray& mailbox,
                                const std::vector<TTestMessage>& messages, QList<quint32>* uids = nullptr,
                                QString* error = nullptr);
  [[nodiscard]] bool AddFlags(const TTestUser& user, const QByteArray& mailbox, const QByteArray& uidSet,
                              const QByteArrayList& flags, QString* error = nullptr);
  [[nodiscard]] bool RemoveFlags(const TTestUser& user, const QByteArray& mailbox, const QByteArray& uidSet,
                                 const QByteArrayList& flags, QString* error = nullptr);
  [[nodiscard]] bool ReplaceFlags(const TTestUser& user, const QByteArray& mailbox, const QByteArray& uidSet,
                                  const QByteArrayList& flags, QString* error = nullptr);
  [[nodiscard]] bool Expunge(const TTestUser& user, const QByteArray& mailbox, const QByteArray& uidSet,
                             QString* error = nullptr);
  [[nodiscard]] bool RunImapCommands(const TTestUser& user, const QByteArrayList& commands,
                                     QByteArrayList* replies = nullptr, QByteArray* output = nullptr,
                                     QString* error = nullptr);

 private:
  // Calls `call` with whichever server this is.
  template <typename TCall>
  decltype(auto) Either(TCall&& call) const {
    return mDovecot ? call(*mDovecot) : call(*mCyrus);
  }

  TServerKind mKind;
  std::unique_ptr<TDovecotServer> mDovecot;
  std::unique_ptr<TCyrusServer> mCyrus;
};
