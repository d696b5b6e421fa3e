#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <sys/types.h>
#include <vector>

class QLockFile;
class QTemporaryDir;

/// @short A login of the test server: name, password and the quota the server gives it.
struct TTestUser {
  QByteArray name;
  QByteArray password;
  qint64 storageLimitKiB = 0;  ///< 0 when storage is not limited
  qint64 messageLimit = 0;     ///< 0 when the number of messages is not limited
};

/// @short How the personal namespace of the test server is laid out.
enum class TNamespaceLayout {
  Root,      ///< prefix "" and separator "/": INBOX, Archive/2024, a.b (dots allowed)
  InboxDot,  ///< prefix "INBOX." and separator ".": INBOX, INBOX.Archive.2024
};

/// @short One message for the fillers: its bytes, flags and internal date.
struct TTestMessage {
  QByteArray bytes;        ///< the RFC 822 message, stored as given
  QByteArrayList flags;    ///< e.g. "\\Seen", "\\Flagged", "$Label1"
  QDateTime internalDate;  ///< invalid: the time of saving
};

/// @short A private Dovecot on 127.0.0.1 for tests: plain and TLS ports, several users,
/// quota, a namespace layout, and fillers that put mail in place without an IMAP client.
///
/// Everything lives in a temporary directory of its own (configuration, certificates,
/// passwd-file, mail, runtime sockets, log); the system's /etc/dovecot is never read.
/// SetDirectory() puts it in a kept directory instead, which a later server reuses.
/// Ports are free ephemeral ports, so any number of servers run side by side. Start
/// from the thread that will also destroy the server (normally the test's main
/// thread): the Dovecot master is told to stop when that thread ends. Not thread-safe
/// as an object; the fillers may run while clients are connected.
///
/// Mailbox names given to the fillers are the full names as a client sees them on the
/// wire (modified UTF-7, namespace prefix included); MailboxName() builds them.
/// Setting QUILLBOX_KEEP_DOVECOT=1 keeps the temporary directory after the server ends.
class TDovecotServer {
 public:
  explicit TDovecotServer(TNamespaceLayout layout = TNamespaceLayout::Root);
  ~TDovecotServer();  ///< stops the server and removes its temporary directory
  TDovecotServer(const TDovecotServer&) = delete;
  TDovecotServer& operator=(const TDovecotServer&) = delete;

  /// Makes the server live in `path` (created when missing) instead of a temporary
  /// directory; call before Start(). The directory is kept when the server ends, and a
  /// later server given the same path reuses it: the mail and the certificates stay, the
  /// configuration and passwd-file are written afresh, and the last ports are taken again
  /// when they are free. One server at a time may use a directory; Start() fails while
  /// another holds it. The path must be short and without blanks, as for TMPDIR.
  void SetDirectory(const QString& path);
  /// Whether the server lives in a directory given to SetDirectory().
  [[nodiscard]] bool HasKeptDirectory() const { return !mKeptPath.isEmpty(); }
  /// Gives `user` other quota limits on this server than its TTestUser says (0: not
  /// limited); call before Start().
  void SetQuota(const TTestUser& user, qint64 storageLimitKiB, qint64 messageLimit);

  /// Writes the configuration and starts Dovecot; returns once it greets on the plain
  /// port. On failure `error` says why, with the tail of Dovecot's log.
  [[nodiscard]] bool Start(QString* error = nullptr);
  /// Stops Dovecot (SIGTERM, then SIGKILL after a few seconds) and waits for it.
  void Stop();
  [[nodiscard]] bool IsRunning() const { return mMasterPid > 0; }
  /// Whether the Dovecot master has ended by itself since Start(); Stop() still reaps it.
  [[nodiscard]] bool MasterEnded() const;

  /// The address of the plain and TLS ports: "127.0.0.1".
  [[nodiscard]] static QByteArray Host() { return QByteArrayLiteral("127.0.0.1"); }
  /// The name the TLS certificate is issued to (besides IP 127.0.0.1): "localhost".
  [[nodiscard]] static QByteArray TlsHost() { return QByteArrayLiteral("localhost"); }
  [[nodiscard]] quint16 PlainPort() const { return mPlainPort; }
  /// Implicit TLS ("imaps"); the certificate names localhost and 127.0.0.1.
  [[nodiscard]] quint16 TlsPort() const { return mTlsPort; }
  /// The address that serves a certificate for "wrong.example" instead: 127.0.0.2.
  [[nodiscard]] static QByteArray MismatchHost() { return QByteArrayLiteral("127.0.0.2"); }
  /// Implicit TLS on MismatchHost(), with a certificate from the same CA for another name.
  [[nodiscard]] quint16 MismatchTlsPort() const { return mMismatchPort; }
  /// The test CA that signed both certificates (PEM); point SSL_CERT_FILE at it.
  [[nodiscard]] QString CaFile() const;

  [[nodiscard]] TNamespaceLayout Layout() const { return mLayout; }
  /// The personal namespace prefix: "" or "INBOX.".
  [[nodiscard]] QByteArray Prefix() const;
  /// The hierarchy separator: '/' or '.'.
  [[nodiscard]] char Separator() const;
  /// The full name of a mailbox given as a '/'-separated path below the personal
  /// namespace: "Archive/2024" is "Archive/2024" or "INBOX.Archive.2024"; "INBOX" stays.
  [[nodiscard]] QByteArray MailboxName(const QByteArray& path) const;

  /// A user without quota.
  [[nodiscard]] static const TTestUser& NormalUser();
  /// A user whose password holds a backslash and a double quote.
  [[nodiscard]] static const TTestUser& SpecialPasswordUser();
  /// A user with a storage and a message-count quota (STORAGE and MESSAGE).
  [[nodiscard]] static const TTestUser& QuotaUser();
  /// A user with a storage quota only (STORAGE).
  [[nodiscard]] static const TTestUser& StorageQuotaUser();
  /// Every user the server knows.
  [[nodiscard]] static const std::vector<TTestUser>& Users();

  /// The server's private directory.
  [[nodiscard]] QString Directory() const;
  /// The directory holding one home directory per user.
  [[nodiscard]] QString MailDirectory() const;
  [[nodiscard]] QString ConfigPath() const;
  [[nodiscard]] QString LogPath() const;
  /// The last `lines` lines of Dovecot's log and of the master's stderr, for messages.
  [[nodiscard]] QString LogTail(int lines = 30) const;

  // The fillers below need a started server; each reports failures in `error`.

  /// Creates and subscribes a mailbox (full wire name, see MailboxName()).
  [[nodiscard]] bool CreateMailbox(const TTestUser& user, const QByteArray& mailbox,
                                   QString* error = nullptr);
  /// Deletes a mailbox; its children, if any, must be deleted first.
  [[nodiscard]] bool DeleteMailbox(const TTestUser& user, const QByteArray& mailbox,
                                   QString* error = nullptr);
  /// Deletes the mailbox when it exists and creates it again, empty with a new UIDVALIDITY.
  [[nodiscard]] bool RecreateMailbox(const TTestUser& user, const QByteArray& mailbox,
                                     QString* error = nullptr);
  /// Appends one message; `uid`, when given, receives its UID.
  [[nodiscard]] bool Append(const TTestUser& user, const QByteArray& mailbox,
                            const TTestMessage& message, quint32* uid = nullptr,
                            QString* error = nullptr);
  /// Appends several messages in one go; `uids`, when given, receives their UIDs in order.
  [[nodiscard]] bool AppendMany(const TTestUser& user, const QByteArray& mailbox,
                                const std::vector<TTestMessage>& messages,
                                QList<quint32>* uids = nullptr, QString* error = nullptr);
  /// Adds flags to the messages of an IMAP UID set ("1:*", "3,5:7").
  [[nodiscard]] bool AddFlags(const TTestUser& user, const QByteArray& mailbox,
                              const QByteArray& uidSet, const QByteArrayList& flags,
                              QString* error = nullptr);
  /// Removes flags from the messages of a UID set.
  [[nodiscard]] bool RemoveFlags(const TTestUser& user, const QByteArray& mailbox,
                                 const QByteArray& uidSet, const QByteArrayList& flags,
                                 QString* error = nullptr);
  /// Replaces the flags of the messages of a UID set.
  [[nodiscard]] bool ReplaceFlags(const TTestUser& user, const QByteArray& mailbox,
                                  const QByteArray& uidSet, const QByteArrayList& flags,
                                  QString* error = nullptr);
  /// Expunges the messages of a UID set.
  [[nodiscard]] bool Expunge(const TTestUser& user, const QByteArray& mailbox,
                             const QByteArray& uidSet, QString* error = nullptr);

  /// Writes `count` messages made by `make(index)` straight into the mailbox's maildir
  /// (creating the mailbox when missing), then has Dovecot index them. Meant for large
  /// volumes; flags may only be system flags (\\Seen, \\Answered, \\Flagged, \\Deleted,
  /// \\Draft).
  /// Makes many mailboxes at once in the "/" layout, straight in the maildirs (plain
  /// ASCII names below the root, "a/b/c", no dots), each with the given number of
  /// messages made by `make(mailbox, index)`, and has Dovecot find them in one resync.
  /// Creating thousands over IMAP would take minutes.
  [[nodiscard]] bool BulkFillMany(const TTestUser& user,
                                  const std::vector<std::pair<QByteArray, int>>& mailboxes,
                                  const std::function<TTestMessage(int mailbox, int index)>& make,
                                  QString* error = nullptr);
  [[nodiscard]] bool BulkFill(const TTestUser& user, const QByteArray& mailbox, int count,
                              const std::function<TTestMessage(int index)>& make,
                              QString* error = nullptr);

  /// Runs untagged IMAP commands (tags are added, and a LOGOUT) in a session already
  /// logged in as `user`, outside the server's network ports. A command may hold
  /// non-synchronizing literals ("{n+}\r\n" then the bytes). `replies` receives each
  /// command's tagged reply without the tag ("OK ...", "NO ..."), `output` everything
  /// the server wrote. Returns true when every command answered OK.
  [[nodiscard]] bool RunImapCommands(const TTestUser& user, const QByteArrayList& commands,
                                     QByteArrayList* replies = nullptr,
                                     QByteArray* output = nullptr, QString* error = nullptr);
  /// Runs `doveadm -c <config> args...`; true when it exits with status 0.
  [[nodiscard]] bool Doveadm(const QStringList& args, QByteArray* output = nullptr,
                             QString* error = nullptr, const QByteArray& input = {});

  /// An IMAP quoted string of `text`, with backslash and double quote escaped.
  [[nodiscard]] static QByteArray Quoted(const QByteArray& text);

 private:
  bool PrepareDirectory(QString* error);
  bool MakeKeptDirectory(QString* error);
  bool InstallCertificates(QString* error);
  std::vector<quint16> LastPorts() const;
  void SavePorts() const;
  bool WriteConfig(QString* error);
  bool LaunchMaster(QString* error);
  bool WaitUntilReady(QString* error, bool* portTaken);
  bool WriteMaildirMessages(const QString& dir, int count,
                            const std::function<TTestMessage(int index)>& make, QString* error);
  bool StoreFlags(const TTestUser& user, const QByteArray& mailbox, const QByteArray& uidSet,
                  const QByteArray& operation, const QByteArrayList& flags, QString* error);
  bool DoveadmMailboxName(const QByteArray& mailbox, QString* name, QString* error);
  bool MailboxPath(const TTestUser& user, const QString& name, QString* path, QString* error);
  bool RunTool(const QString& program, const QStringList& args, const QByteArray& input,
               QByteArray* output, QString* error, int timeoutMs);

  const TNamespaceLayout mLayout;
  QString mKeptPath;                        // from SetDirectory(); empty: a temporary one
  std::unique_ptr<QTemporaryDir> mTempDir;  // the temporary directory, once made
  std::unique_ptr<QLockFile> mKeptLock;     // held while this server uses mKeptPath
  QString mPath;                            // the directory in use, once prepared
  QMap<QByteArray, std::pair<qint64, qint64>> mQuotas;  // user: storage KiB, messages
  QByteArray mGreetingToken;  // tells our greeting from another server that took the port
  uid_t mMailUid = 0;
  gid_t mMailGid = 0;
  QByteArray mMailUser;      // owner of the mail (Dovecot's "mail_uid")
  QByteArray mLoginUser;     // unprivileged user of the login processes
  QByteArray mInternalUser;  // unprivileged user of the internal services
  pid_t mMasterPid = -1;
  quint16 mPlainPort = 0;
  quint16 mTlsPort = 0;
  quint16 mMismatchPort = 0;
};
