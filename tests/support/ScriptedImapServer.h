#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

/// @short The steps of a scripted IMAP peer, named so that a script reads as a transcript:
/// `{Send("* OK ready\r\n"), Expect("S1 CAPABILITY"), Reply("OK done\r\n"), ExpectClose()}`.
///
/// Client lines are compared without their CRLF; a line ends only at CRLF, so a client
/// that sends a bare LF never completes a line and the step times out saying so.
namespace ImapScript {

/// How long an expecting step waits for the client unless told otherwise.
constexpr int kExpectTimeoutMs = 10000;

/// @short One step of a script; made by the functions below.
struct TStep {
  enum class TKind {
    Accept,
    Send,
    Reply,
    Trickle,
    Expect,
    ExpectPrefix,
    ExpectMatch,
    ExpectRaw,
    ExpectBytes,
    Stall,
    StallUntilClose,
    ExpectClose,
    Close,
    Reset,
  };
  TKind kind = TKind::Send;
  QByteArray bytes;     // data to send, or the expected line, prefix, pattern or bytes
  qsizetype count = 0;  // raw bytes to read, or the chunk size of a trickle
  int ms = 0;           // timeout, stall or delay between chunks
};

/// Sends bytes as they are (add the CRLF yourself).
[[nodiscard]] TStep Send(QByteArray bytes);
/// Sends the tag of the client's last command, a space, then `text` ("OK done\r\n").
/// A line read after literal data belongs to the command before it and keeps its tag.
[[nodiscard]] TStep Reply(QByteArray text);
/// Sends bytes in chunks of `chunk` bytes with `delayMs` between them.
[[nodiscard]] TStep Trickle(QByteArray bytes, qsizetype chunk, int delayMs);
/// Reads one client line and requires it to equal `line`.
[[nodiscard]] TStep Expect(QByteArray line, int timeoutMs = kExpectTimeoutMs);
/// Reads one client line and requires it to start with `prefix`.
[[nodiscard]] TStep ExpectPrefix(QByteArray prefix, int timeoutMs = kExpectTimeoutMs);
/// Reads one client line and requires the whole of it to match a regular expression.
[[nodiscard]] TStep ExpectMatch(QByteArray pattern, int timeoutMs = kExpectTimeoutMs);
/// Reads exactly `count` bytes (the data of a literal the client announced with {count}).
[[nodiscard]] TStep ExpectRaw(qsizetype count, int timeoutMs = kExpectTimeoutMs);
/// Reads the data of the literal the client's last line announced ("{n}" or "{n+}").
[[nodiscard]] TStep ExpectAnnouncedLiteral(int timeoutMs = kExpectTimeoutMs);
/// Reads exactly `bytes.size()` bytes and requires them to equal `bytes`.
[[nodiscard]] TStep ExpectBytes(QByteArray bytes, int timeoutMs = kExpectTimeoutMs);
/// Does nothing for `ms` milliseconds; what the client sends meanwhile waits unread.
[[nodiscard]] TStep Stall(int ms);
/// Reads and records whatever comes until the client closes; a failure after `maxMs`.
[[nodiscard]] TStep StallUntilClose(int maxMs = 30000);
/// Requires the client to close without sending anything more ("nothing more").
[[nodiscard]] TStep ExpectClose(int timeoutMs = kExpectTimeoutMs);
/// Closes the connection in order (FIN).
[[nodiscard]] TStep Close();
/// Aborts the connection (SO_LINGER 0, so RST): the client sees ECONNRESET or EPIPE.
[[nodiscard]] TStep Reset();
/// Closes the current connection, if any, and waits for the client's next one. The
/// first connection is accepted without this step.
[[nodiscard]] TStep Accept(int timeoutMs = kExpectTimeoutMs);

/// Two scripts, one after the other.
inline std::vector<TStep> operator+(std::vector<TStep> a, const std::vector<TStep>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

/// The greeting and a LOGIN answered OK with `capabilities`; tags go on counting across
/// connections.
inline std::vector<TStep> Login(const QByteArray& capabilities = "IMAP4rev1") {
  return {Send("* OK ready\r\n"), ExpectMatch("S\\d+ CAPABILITY"), Send("* CAPABILITY IMAP4rev1\r\n"),
          Reply("OK\r\n"), ExpectMatch("S\\d+ LOGIN .*"), Reply("OK [CAPABILITY " + capabilities + "] in\r\n")};
}

}  // namespace ImapScript

/// @short A scripted IMAP peer on 127.0.0.1 for the faults a real server will not produce:
/// timeouts, resets, odd replies, data in dribbles.
///
/// It listens on an ephemeral port from construction on and plays its script against
/// one connection on its own thread: steps that send, steps that expect a client line
/// (a mismatch is recorded as Failure() and ends the script), stalls, trickles, closes
/// and resets. Once the script is over the connection is closed. Every line and byte
/// the client sent is recorded. The getters may be called from any thread at any time;
/// the destructor stops the script wherever it is and never hangs.
class TScriptedImapServer {
 public:
  explicit TScriptedImapServer(std::vector<ImapScript::TStep> script);
  ~TScriptedImapServer();
  TScriptedImapServer(const TScriptedImapServer&) = delete;
  TScriptedImapServer& operator=(const TScriptedImapServer&) = delete;

  /// The address to connect to: "127.0.0.1".
  [[nodiscard]] static QByteArray Host() { return QByteArrayLiteral("127.0.0.1"); }
  /// The listening port; 0 when no socket could be opened (Failure() says why).
  [[nodiscard]] quint16 Port() const { return mPort; }

  /// Waits until the script is over (played through or failed); false on timeout.
  [[nodiscard]] bool WaitFinished(int timeoutMs = ImapScript::kExpectTimeoutMs) const;
  /// Whether the script is over.
  [[nodiscard]] bool Finished() const;
  /// Why the script did not play as written; empty while it does.
  [[nodiscard]] QString Failure() const;
  /// Whether the script is over and every step went as written.
  [[nodiscard]] bool Passed() const { return Finished() && Failure().isEmpty(); }
  /// The client's lines so far, without CRLF, literal data not included.
  [[nodiscard]] QByteArrayList ReceivedLines() const;
  /// Every byte the client sent so far, literals included.
  [[nodiscard]] QByteArray ReceivedBytes() const;

 private:
  enum class TRead { Done, Closed, TimedOut, Stopped, Failed };

  void Play();
  bool PlayStep(std::size_t index, const ImapScript::TStep& step);
  bool AcceptConnection(int timeoutMs);
  void CloseConnection(bool abort);
  TRead Fill(int timeoutMs);  // one recv into mBuffer, waiting up to timeoutMs
  TRead ReadLine(int timeoutMs, QByteArray* line);
  TRead ReadBytes(qsizetype count, int timeoutMs, QByteArray* bytes);
  bool SendAll(const QByteArray& bytes);
  bool Sleep(int ms);  // false when told to stop
  void Fail(std::size_t index, const ImapScript::TStep& step, const QString& what);
  void RecordLine(const QByteArray& line);

  const std::vector<ImapScript::TStep> mScript;
  int mListenFd = -1;
  int mConnFd = -1;  // touched by the script thread only
  int mWakeFd = -1;  // eventfd that ends every wait of the script thread
  quint16 mPort = 0;
  std::atomic<bool> mStop{false};
  QByteArray mBuffer;              // received, not yet consumed; script thread only
  QByteArray mLastTag;             // script thread only
  bool mInLiteralCommand = false;  // raw bytes were read since the last line; script thread only

  mutable std::mutex mMutex;  // guards the fields below
  mutable std::condition_variable mFinishedChanged;
  bool mFinished = false;
  QString mFailure;
  QByteArrayList mLines;
  QByteArray mBytes;

  std::thread mThread;
};
