#pragma once

#include "imap/ImapSocket.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

/// @short One command under construction: trusted protocol text and encoded arguments.
///
/// Every argument that comes from outside (a mailbox name, a search value, a user
/// name, a password) goes through Arg, which picks an atom, a quoted string or a
/// literal; nothing typed or received can reach the wire as a second command.
class TImapCommand {
 public:
  /// @short A run of command-line text, or the data of a literal.
  struct TPiece {
    QByteArray Text;
    bool IsLiteral = false;
    bool IsSecret = false;  ///< shown as "<password>" in the protocol log
  };

  TImapCommand() = default;
  explicit TImapCommand(QByteArrayView text) { Raw(text); }

  /// Appends protocol text as it is (keywords, numbers, sequence sets). Text with CR,
  /// LF or NUL makes the command refused.
  TImapCommand& Raw(QByteArrayView text);
  /// Appends a blank and the value as an astring.
  TImapCommand& Arg(QByteArrayView value);
  /// Like Arg, but the protocol log shows " <password>" in its place.
  TImapCommand& SecretArg(QByteArrayView value);
  /// Appends the data as a literal, whatever it holds (APPEND's message). The bytes are
  /// shared, not copied: a message is held once however it is sent.
  TImapCommand& Literal(QByteArray data);
  /// Appends another command's pieces.
  TImapCommand& Append(const TImapCommand& other);

  /// True when an argument could not be encoded (a NUL byte) or raw text held a line break.
  [[nodiscard]] bool IsRefused() const { return mRefused; }
  [[nodiscard]] const std::vector<TPiece>& Pieces() const { return mPieces; }
  /// The command as the protocol log shows it: secrets masked, literals as "{n}".
  [[nodiscard]] QByteArray LogText() const;

 private:
  TPiece& TextPiece();
  TImapCommand& AddArg(QByteArrayView value, bool secret);
  std::vector<TPiece> mPieces;
  bool mRefused = false;
};

/// @short The client end of one IMAP conversation over one TCP (or TLS) connection.
///
/// Numbers commands ("S1", "S2", ...), sends them, and collects every line the server
/// sends up to the tagged completion line, reading literals on the way. Driven by one
/// thread at a time; only Abort may be called from another thread. Failures are
/// results, never exceptions: the status word is "OK", "NO", "BAD", or empty when no
/// tagged line arrived (timeout, reset, closed connection, protocol violation), in
/// which case LastError() is non-zero.
class TIMAPSend {
 public:
  /// Error code for a server that broke the protocol (a literal over the cap); the
  /// other non-zero codes are the socket's (TSocketError).
  static constexpr int kProtocolViolation = 100;
  /// Numbers a search answer may name beyond the selected mailbox's message count.
  static constexpr quint64 kSearchSlack = 1000000;
  /// Why ConnectAndLogin sent no LOGIN to a server that announced LOGINDISABLED.
  static inline const QString kLoginDisabledText =
      QStringLiteral("The server refuses LOGIN without TLS (LOGINDISABLED); turn on SSL for this account");

  TIMAPSend();

  QString Host = QStringLiteral("127.0.0.1");
  quint16 Port = 143;
  QByteArray BindAddress = "0.0.0.0";
  int Timeout = 60000;  ///< longest wait for each arrival of data, ms
  QByteArray UserName;  ///< plain; encoded as an astring when sent
  QByteArray Password;  ///< plain; forgotten once the login was tried
  bool UseTls = false;
  bool UseUid = false;  ///< Search sends "UID SEARCH"

  // Results of the last command.
  /// Every element received before the tagged line: lines, and each literal's data as
  /// an element of its own right after the line that announced it.
  QList<QByteArray> ReplyLines;
  QByteArray TaggedLine;  ///< the tagged completion line, or empty
  QList<QByteArray> Capabilities;
  QByteArray SelectedMailbox;  ///< wire name given to the last SelectMailbox
  quint32 SelectedCount = 0;
  quint32 SelectedUidValidity = 0;
  quint32 SelectedUidNext = 0;         ///< 0 when the server did not say
  quint64 SelectedHighestModSeq = 0;   ///< 0 without CONDSTORE (or NOMODSEQ)
  QByteArray SelectedMailboxId;        ///< MAILBOXID (OBJECTID); empty when the server did not say

  /// Sends one command and collects its reply; returns the status word.
  QByteArray SendCommand(const TImapCommand& command);
  QByteArray SendCommand(QByteArrayView rawCommand) { return SendCommand(TImapCommand(rawCommand)); }
  /// Receives the untagged responses of one reply as each becomes whole, in wire form
  /// with its literals cut out: where a literal stood the response holds "{0}", and the
  /// literals' bytes are in `literals`, in order. The sink may take them (move them
  /// away); nothing it received is kept in ReplyLines.
  using TResponseSink = std::function<void(QByteArray& response, QList<QByteArray>& literals)>;
  /// SendCommand whose untagged responses go to `sink` as they arrive, so that a reply
  /// of many message bodies is held one response at a time.
  QByteArray SendCommandStreaming(const TImapCommand& command, const TResponseSink& sink);
  /// Sends a command whose last argument is a literal made of `lines`, each followed
  /// by CR LF (APPEND). The data goes only after the server's "+" continuation; any
  /// other answer is the command's reply and no data follows.
  QByteArray SendCommandWithLiteral(const TImapCommand& command, const QList<QByteArray>& lines);

  /// Connects, reads the greeting, checks for IMAP4rev1 and logs in (not after a
  /// PREAUTH greeting). False with LastError() non-zero when no conversation could be
  /// had; false with LastError() zero when the server refused, LastErrorText() then
  /// saying why when the program knows more than the server's NO (LOGINDISABLED on a
  /// connection without TLS, where no LOGIN is sent).
  [[nodiscard]] bool ConnectAndLogin();
  [[nodiscard]] bool QueryCapabilities();
  /// The first capability whose name starts with `name` (any case), as the server spelled it.
  [[nodiscard]] QByteArray FindCapability(QByteArrayView name) const;
  /// SELECT; fills the Selected fields. False when refused, and also when the reply's
  /// message count or UIDVALIDITY cannot be believed (LastErrorText() says which, the
  /// Selected numbers stay 0).
  [[nodiscard]] bool SelectMailbox(const QByteArray& mailbox);
  /// SelectMailbox's read-only twin: EXAMINE, so that looking changes nothing (no
  /// \Recent taken, no flag touched). Fills the Selected fields the same way.
  [[nodiscard]] bool ExamineMailbox(const QByteArray& mailbox);
  /// SEARCH (or UID SEARCH) with the given criteria; `result` gets the numbers of
  /// every "* SEARCH" line, also when the command failed. With ESEARCH the server is
  /// asked for RETURN (ALL) and its sequence set is expanded; a set that is broken or
  /// names far more numbers than there are messages fails the search.
  [[nodiscard]] bool Search(const TImapCommand& criteria, std::vector<quint32>& result);
  /// EXAMINE of `mailbox` (reading changes nothing there) and a UID SEARCH, sent
  /// together so that both are answered in one round trip; `selected` says whether the
  /// EXAMINE succeeded (the
  /// search counts only then). The status word of the search is GetResultCode's.
  [[nodiscard]] bool ExamineAndSearch(const QByteArray& mailbox, const TImapCommand& criteria,
                                     std::vector<quint32>& result, bool& selected);
  /// Every mailbox `list` (a LIST command) names, with its MAILBOXID, read by the same
  /// LIST with RETURN (STATUS (MAILBOXID)). Empty where the server has no OBJECTID or no
  /// LIST-STATUS, or refused. Mailboxes without a valid id are left out.
  [[nodiscard]] QHash<QByteArray, QByteArray> ListMailboxIds(const TImapCommand& list);
  /// The mailbox's MAILBOXID by STATUS; empty where the server has no OBJECTID, refused,
  /// or gave no valid id.
  [[nodiscard]] QByteArray MailboxIdOf(const QByteArray& mailbox);
  /// @short How the EXAMINE of ExamineAndFetch went.
  struct TExamined {
    bool Selected = false;  ///< the mailbox is open and its numbers believed
    QByteArray Status;      ///< the EXAMINE's status word
    QString Refusal;        ///< why numbers of an accepted EXAMINE were not believed
  };
  /// EXAMINE of `mailbox` and `fetch` sent together, answered in one round trip; as in
  /// ExamineAndSearch, the FETCH counts only when `examined.Selected`. Returns the
  /// FETCH's status word; ReplyLines then hold its reply.
  QByteArray ExamineAndFetch(const QByteArray& mailbox, const TImapCommand& fetch, TExamined& examined);
  /// Sends `first` and `second` without waiting in between; `firstDone` gets the
  /// first's status word while ReplyLines hold its reply, before the second's is read.
  /// Commands with a synchronizing literal go one after the other instead. Returns the
  /// second's status word (empty when the first lost the connection).
  QByteArray SendPipelined(const TImapCommand& first, const std::function<void(const QByteArray&)>& firstDone,
                           const TImapCommand& second);
  bool Logout();
  [[nodiscard]] bool Noop();
  [[nodiscard]] bool Expunge();

  /// Joins each line that announced a literal with the literal and the line after it,
  /// the "{n}" cut off.
  void JoinLiterals();
  /// The untagged responses of the last command in wire form (literal data inline
  /// after its "{n}" CRLF), one element per response, for the reply tokenizer.
  [[nodiscard]] QList<QByteArray> WireResponses() const;

  /// The tag of the last command ("S7").
  [[nodiscard]] QByteArray CurrentTag() const { return "S" + QByteArray::number(mTag); }
  [[nodiscard]] bool IsConnected() const { return mSocket.IsOpen(); }
  /// True when the last ConnectAndLogin was answered by a PREAUTH greeting.
  [[nodiscard]] bool WasPreauthenticated() const { return mPreauth; }
  /// 0 after success; a TSocketError value or kProtocolViolation otherwise.
  [[nodiscard]] int LastError() const { return mLastError; }
  /// What went wrong with the last command or login; may be set with LastError() zero
  /// when the server answered but the answer was refused (see ConnectAndLogin, SelectMailbox).
  [[nodiscard]] QString LastErrorText() const { return mLastErrorText; }
  /// Wakes the driving thread from any network wait; callable from any thread.
  void Abort() { mSocket.Abort(); }
  void Close();

 private:
  QByteArray NextTag();
  /// Resets the results of the last command before a new one.
  void BeginReply();
  bool SendPieces(const TImapCommand& command, const QByteArray& tag);
  [[nodiscard]] bool CanPipeline(const TImapCommand& command) const;
  /// Reads the reply up to the line tagged `tag`; returns the status word.
  QByteArray CollectReply(const QByteArray& tag);
  [[nodiscard]] TImapCommand SelectCommand(const QByteArray& mailbox, QByteArrayView verb = "SELECT") const;
  /// Reads the SELECT reply held in ReplyLines into the Selected fields.
  bool TakeSelected(const QByteArray& mailbox, const QByteArray& status);
  [[nodiscard]] TImapCommand SearchCommand(const TImapCommand& criteria, bool uid) const;
  /// Reads the numbers of the SEARCH (or ESEARCH) reply held in ReplyLines.
  bool TakeSearchResult(const QByteArray& status, std::vector<quint32>& result) const;
  /// Reads lines until a "+" continuation (true) or the tagged line (false, collected).
  bool AwaitContinuation();
  /// Reads one server line, and the literal it announces, into ReplyLines. False on error.
  bool ReadResponseLine(QByteArray& line);
  QByteArray FinishReply();
  void TakeSocketError();
  /// Replaces Capabilities by the names of the last reply's "* CAPABILITY" responses;
  /// false, leaving them alone, when the reply had none.
  bool TakeAnnouncedCapabilities();
  void ForgetPassword();

  TImapSocket mSocket;
  const TResponseSink* mSink = nullptr;  // set while SendCommandStreaming runs
  int mTag = 0;
  bool mPreauth = false;
  int mLastError = 0;
  QString mLastErrorText;
};
