#pragma once

#include "support/DovecotServer.h"  // TTestUser, TTestMessage

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <sys/types.h>
#include <vector>

class QTemporaryDir;

/// @short How the Cyrus test server names mailboxes.
enum class TCyrusMode {
  Default,       ///< Debian's: personal "INBOX." with ".", others "user.", shared ""
  AltNamespace,  ///< altnamespace and unixhierarchysep: personal "", others
                 ///< "Other Users/", shared "Shared Folders/", separator "/"
};

/// @short A private Cyrus IMAP on 127.0.0.1 for tests: one plain port, a few users with
/// their INBOXes and quota, an admin, and fillers that talk IMAP to it.
///
/// Everything lives in a temporary directory of its own (imapd.conf, cyrus.conf, the
/// sasldb with the passwords, the databases, the mail spool, the master's log); the
/// system's /etc/imapd.conf is never read. The port is a free ephemeral one, so any
/// number of servers run side by side. Start() also creates every user's INBOX and
/// gives it the user's quota. As root, Cyrus runs as the "cyrus" user that cyrus-common
/// creates; anyone else runs it as themselves.
///
/// Cyrus logs through syslog, which a test machine rarely has, so LogTail() shows the
/// master's own output and the protocol log Cyrus keeps of every session of the users.
///
/// Mailbox names given to the fillers are the full names as the logged-in user sees them
/// on the wire; MailboxName(), OtherUserMailboxName(), SharedMailboxName() and
/// AdminMailboxName() build them. Setting QUILLBOX_KEEP_CYRUS=1 keeps the directory.
class TCyrusServer {
 public:
  explicit TCyrusServer(TCyrusMode mode = TCyrusMode::Default);
  ~TCyrusServer();  ///< stops the server and removes its temporary directory
  TCyrusServer(const TCyrusServer&) = delete;
  TCyrusServer& operator=(const TCyrusServer&) = delete;

  /// Gives `user` other quota limits than its TTestUser says (0: not limited); call
  /// before Start().
  void SetQuota(const TTestUser& user, qint64 storageLimitKiB, qint64 messageLimit);

  /// Writes the configuration, starts the Cyrus master, waits for its greeting and
  /// creates the users' INBOXes. On failure `error` says why, with the log's tail.
  [[nodiscard]] bool Start(QString* error = nullptr);
  /// Stops Cyrus (SIGTERM, then SIGKILL after a few seconds) and waits for it.
  void Stop();
  [[nodiscard]] bool IsRunning() const { return mMasterPid > 0; }

  [[nodiscard]] static QByteArray Host() { return QByteArrayLiteral("127.0.0.1"); }
  [[nodiscard]] quint16 Port() const { return mPort; }

  [[nodiscard]] TCyrusMode Mode() const { return mMode; }
  /// The personal namespace prefix: "INBOX." or "".
  [[nodiscard]] QByteArray Prefix() const;
  /// The hierarchy separator: '.' or '/'.
  [[nodiscard]] char Separator() const;
  /// The other users' namespace prefix as a user sees it: "user." or "Other Users/".
  [[nodiscard]] QByteArray OtherUsersPrefix() const;
  /// The shared namespace prefix as a user sees it: "" or "Shared Folders/".
  [[nodiscard]] QByteArray SharedPrefix() const;
  /// A user's own mailbox given as a '/'-separated path: "Archive/2024" is
  /// "INBOX.Archive.2024" or "Archive/2024"; "INBOX" stays.
  [[nodiscard]] QByteArray MailboxName(const QByteArray& path) const;
  /// Another user's mailbox as a user it is shared with sees it: "user.bob.Shared" or
  /// "Other Users/bob/Shared"; "INBOX" is that user's INBOX ("user.bob").
  [[nodiscard]] QByteArray OtherUserMailboxName(const TTestUser& owner,
                                                const QByteArray& path) const;
  /// A shared (public) mailbox as a user sees it: "Public" or "Shared Folders/Public".
  [[nodiscard]] QByteArray SharedMailboxName(const QByteArray& path) const;
  /// A user's mailbox as the admin names it: "user.alice.Archive" or
  /// "user/alice/Archive"; "INBOX" is "user.alice" or "user/alice".
  [[nodiscard]] QByteArray AdminMailboxName(const TTestUser& owner,
                                            const QByteArray& path) const;
  /// A shared mailbox as the admin names it: "Public" in both modes ("Pub/Sub" is
  /// "Pub.Sub" or "Pub/Sub").
  [[nodiscard]] QByteArray AdminSharedMailboxName(const QByteArray& path) const;

  /// A user without quota: alice.
  [[nodiscard]] static const TTestUser& NormalUser();
  /// A second user without quota, whose password holds a backslash and a double quote: bob.
  [[nodiscard]] static const TTestUser& OtherUser();
  /// A user with a storage and a message-count quota: carol.
  [[nodiscard]] static const TTestUser& QuotaUser();
  /// The admin (Cyrus's "admins"): may create users' mailboxes, set quota and ACLs.
  /// It has no INBOX of its own.
  [[nodiscard]] static const TTestUser& Admin();
  /// Every normal user the server knows (not the admin).
  [[nodiscard]] static const std::vector<TTestUser>& Users();

  /// The server's private directory.
  [[nodiscard]] QString Directory() const { return mPath; }
  [[nodiscard]] QString ImapdConfigPath() const;
  [[nodiscard]] QString LogPath() const;  ///< the master's stdout and stderr
  /// The last `lines` lines of the master's log and of the newest session's protocol log.
  [[nodiscard]] QString LogTail(int lines = 30) const;

  // The fillers below need a started server; each reports failures in `error`. The
  // user ones log in as `user`; the admin ones as Admin().

  /// Creates and subscribes a mailbox of the user (full wire name, see MailboxName()).
  [[nodiscard]] bool CreateMailbox(const TTestUser& user, const QByteArray& mailbox,
                                   QString* error = nullptr);
  /// Deletes a mailbox of the user.
  [[nodiscard]] bool DeleteMailbox(const TTestUser& user, const QByteArray& mailbox,
                                   QString* error = nullptr);
  /// Renames a mailbox of the user (its children go with it).
  [[nodiscard]] bool RenameMailbox(const TTestUser& user, const QByteArray& from,
                                   const QByteArray& to, QString* error = nullptr);
  /// Deletes the mailbox where it exists and creates it empty.
  [[nodiscard]] bool RecreateMailbox(const TTestUser& user, const QByteArray& mailbox,
                                     QString* error = nullptr);
  /// Appends one message; `uid`, when given, receives its UID.
  [[nodiscard]] bool Append(const TTestUser& user, const QByteArray& mailbox,
                            const TTestMessage& message, quint32* uid = nullptr,
                            QString* error = nullptr);
  /// Appends several messages in one session; `uids` receives their UIDs in order.
  [[nodiscard]] bool AppendMany(const TTestUser& user, const QByteArray& mailbox,
                                const std::vector<TTestMessage>& messages,
                                QList<quint32>* uids = nullptr, QString* error = nullptr);
  /// Adds, removes or replaces flags ("\\Seen", "$Junk") of the messages of a UID set.
  [[nodiscard]] bool AddFlags(const TTestUser& user, const QByteArray& mailbox,
                              const QByteArray& uidSet, const QByteArrayList& flags,
                              QString* error = nullptr);
  [[nodiscard]] bool RemoveFlags(const TTestUser& user, const QByteArray& mailbox,
                                 const QByteArray& uidSet, const QByteArrayList& flags,
                                 QString* error = nullptr);
  [[nodiscard]] bool ReplaceFlags(const TTestUser& user, const QByteArray& mailbox,
                                  const QByteArray& uidSet, const QByteArrayList& flags,
                                  QString* error = nullptr);
  /// Expunges the messages of an IMAP UID set ("1:*", "3,5:7").
  [[nodiscard]] bool Expunge(const TTestUser& user, const QByteArray& mailbox,
                             const QByteArray& uidSet, QString* error = nullptr);
  /// Gives `identifier` (a user name or "anyone") `rights` ("lr", "lrs", "") on a mailbox
  /// of the user, e.g. SetAcl(bob, MailboxName("Shared"), "alice", "lr").
  [[nodiscard]] bool SetAcl(const TTestUser& user, const QByteArray& mailbox,
                            const QByteArray& identifier, const QByteArray& rights,
                            QString* error = nullptr);

  /// Creates a shared mailbox (admin name, see AdminSharedMailboxName()) that
  /// `identifier` may see with `rights`; "anyone" "lr" makes it readable by all users.
  [[nodiscard]] bool CreateSharedMailbox(const QByteArray& adminName,
                                         const QByteArray& identifier = "anyone",
                                         const QByteArray& rights = "lr",
                                         QString* error = nullptr);
  /// Sets the quota of a quota root (admin name: "user.alice", or a mailbox below it,
  /// which then becomes a quota root of its own). 0 removes a limit; both 0 set an empty
  /// quota list, which leaves the root without limits.
  [[nodiscard]] bool SetQuotaRoot(const QByteArray& adminRoot, qint64 storageLimitKiB,
                                  qint64 messageLimit, QString* error = nullptr);

  /// Runs untagged IMAP commands (tags are added, and a LOGOUT) in a fresh session that
  /// logs in as `user` over the network port. A command may hold non-synchronizing
  /// literals ("{n+}\r\n" then the bytes). `replies` receives each command's tagged reply
  /// without the tag ("OK ...", "NO ..."), `output` everything the server wrote after the
  /// login. Returns true when every command answered OK.
  [[nodiscard]] bool RunImapCommands(const TTestUser& user, const QByteArrayList& commands,
                                     QByteArrayList* replies = nullptr,
                                     QByteArray* output = nullptr, QString* error = nullptr);
  /// RunImapCommands() as Admin().
  [[nodiscard]] bool RunAdminCommands(const QByteArrayList& commands,
                                      QByteArrayList* replies = nullptr,
                                      QByteArray* output = nullptr, QString* error = nullptr);

 private:
  bool PrepareDirectory(QString* error);
  bool WriteConfig(QString* error);
  bool LaunchMaster(QString* error);
  bool WaitUntilReady(QString* error, bool* portTaken);
  bool CreateUsers(QString* error);
  bool StoreFlags(const TTestUser& user, const QByteArray& mailbox, const QByteArray& uidSet,
                  const QByteArray& operation, const QByteArrayList& flags, QString* error);
  [[nodiscard]] QByteArray Join(const QByteArray& head, const QByteArray& path,
                                char separator) const;

  const TCyrusMode mMode;
  std::unique_ptr<QTemporaryDir> mTempDir;
  QString mPath;  // the directory in use, once prepared
  QMap<QByteArray, std::pair<qint64, qint64>> mQuotas;  // user: storage KiB, messages
  QByteArray mServerName;  // also the SASL realm; tells our greeting from another server's
  uid_t mRunUid = 0;       // whom Cyrus runs as
  gid_t mRunGid = 0;
  QByteArray mRunUser;
  pid_t mMasterPid = -1;
  quint16 mPort = 0;
};
