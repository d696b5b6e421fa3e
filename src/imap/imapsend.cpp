#include "imap/imapsend.h"

#include "imap/ImapCodec.h"
#include "imap/ImapResponses.h"
#include "logging/AppLogging.h"

using ImapCodec::TAString;

namespace {

bool HasLineBreakOrNul(QByteArrayView text) {
  for (char c : text)
    if (c == '\r' || c == '\n' || c == '\0') return true;
  return false;
}

QString Bytes(QByteArrayView bytes) { return QString::fromUtf8(bytes); }

// The second word of the tagged line, upper-cased: "S4 ok done" gives "OK".
QByteArray StatusWord(const QByteArray& taggedLine) {
  if (taggedLine.isEmpty()) return {};
  const QByteArray rest = ImapCodec::TextAfter(taggedLine, " ");
  return ImapCodec::TextBefore(rest, " ").toUpper();
}

// Server text fit for an error message: printable ASCII kept, anything else shown as
// "?", and bounded, so a garbage greeting cannot flood a message box.
QString ShownServerText(QByteArrayView text) {
  constexpr qsizetype kShown = 200;
  QString shown;
  for (qsizetype i = 0; i < text.size() && i < kShown; ++i) {
    const char c = text[i];
    shown += c >= 0x20 && c < 0x7f ? QChar::fromLatin1(c) : QChar(u'?');
  }
  if (text.size() > kShown) shown += QStringLiteral("...");
  return shown;
}

// The greeting's status word ("OK", "PREAUTH", "BYE", ...), upper-cased; empty when
// the line is no untagged response at all.
QByteArray GreetingStatus(const QByteArray& greeting) {
  if (!greeting.startsWith("* ")) return {};
  return ImapCodec::TextBefore(greeting.mid(2), " ").toUpper();
}

}  // namespace

// ---------------------------------------------------------------- TImapCommand

TImapCommand::TPiece& TImapCommand::TextPiece() {
  if (mPieces.empty() || mPieces.back().IsLiteral || mPieces.back().IsSecret) mPieces.push_back({});
  return mPieces.back();
}

TImapCommand& TImapCommand::Raw(QByteArrayView text) {
  if (HasLineBreakOrNul(text)) mRefused = true;
  TextPiece().Text += text;
  return *this;
}

TImapCommand& TImapCommand::Arg(QByteArrayView value) { return AddArg(value, false); }

TImapCommand& TImapCommand::SecretArg(QByteArrayView value) { return AddArg(value, true); }

TImapCommand& TImapCommand::AddArg(QByteArrayView value, bool secret) {
  const TAString encoded = ImapCodec::EncodeAString(value);
  if (encoded.IsRefused()) {
    mRefused = true;
    return *this;
  }
  TextPiece().Text += ' ';
  // A secret gets a piece of its own even inline, so the log can mask exactly it.
  if (encoded.IsLiteral() || secret)
    mPieces.push_back({encoded.IsLiteral() ? encoded.Text : encoded.Inline(), encoded.IsLiteral(), secret});
  else
    TextPiece().Text += encoded.Inline();
  return *this;
}

TImapCommand& TImapCommand::Literal(QByteArray data) {
  mPieces.push_back({std::move(data), true, false});
  return *this;
}

TImapCommand& TImapCommand::Append(const TImapCommand& other) {
  mRefused = mRefused || other.mRefused;
  for (const TPiece& piece : other.mPieces) {
    if (piece.IsLiteral || piece.IsSecret)
      mPieces.push_back(piece);
    else
      TextPiece().Text += piece.Text;
  }
  return *this;
}

QByteArray TImapCommand::LogText() const {
  // Masking happens here, by construction: no caller decides what the log may show.
  QByteArray text;
  for (const TPiece& piece : mPieces) {
    if (piece.IsSecret)
      text += "<password>";
    else if (piece.IsLiteral)
      text += ImapCodec::LiteralPrefix(piece.Text.size());
    else
      text += piece.Text;
  }
  return text;
}

// ---------------------------------------------------------------- TIMAPSend

TIMAPSend::TIMAPSend() = default;

QByteArray TIMAPSend::NextTag() {
  ++mTag;
  return CurrentTag();
}

void TIMAPSend::TakeSocketError() {
  mLastError = mSocket.LastError();
  mLastErrorText = mSocket.LastErrorText();
}

void TIMAPSend::Close() { mSocket.Close(); }

bool TIMAPSend::SendPieces(const TImapCommand& command, const QByteArray& tag) {
  // Text up to each literal goes with its "{n}"; the literal's data follows only
  // after the server's "+". Any other answer ends the command there. A server with
  // LITERAL+ takes "{n+}" and the data at once, which saves a round trip per literal.
  const bool nonSynchronizing = FindCapability("LITERAL+").toUpper() == "LITERAL+";
  QByteArray pending = tag + ' ';
  for (const TImapCommand::TPiece& piece : command.Pieces()) {
    if (!piece.IsLiteral) {
      pending += piece.Text;
      continue;
    }
    QByteArray prefix = ImapCodec::LiteralPrefix(piece.Text.size());
    if (nonSynchronizing) prefix.insert(prefix.size() - 1, '+');
    pending += prefix + "\r\n";
    if (!mSocket.SendAll(pending)) return false;
    pending.clear();
    if (!nonSynchronizing && !AwaitContinuation()) return false;
    // The data goes as it is held, never copied into a buffer of its own.
    if (!mSocket.SendAll(piece.Text)) return false;
  }
  pending += "\r\n";
  return mSocket.SendAll(pending);
}

void TIMAPSend::BeginReply() {
  mSocket.SetTimeout(Timeout);  // owners change it between commands (the liveness probe)
  ReplyLines.clear();
  TaggedLine.clear();
  mLastError = 0;
  mLastErrorText.clear();
}

QByteArray TIMAPSend::SendCommand(const TImapCommand& command) {
  const QByteArray tag = NextTag();
  BeginReply();
  Log::Imp.Info(QStringLiteral("C: ") + Bytes(tag + ' ' + command.LogText()));

  if (command.IsRefused()) {
    // Nothing is sent: an argument with a NUL byte, or raw text with a line break,
    // could otherwise smuggle a second command onto the wire.
    TaggedLine = tag + " BAD Command not sent: an argument cannot be encoded";
    return FinishReply();
  }
  if (!SendPieces(command, tag)) {
    // Either answered before a literal's data (TaggedLine set), or the connection
    // failed; AwaitContinuation has already recorded its own error.
    if (TaggedLine.isEmpty() && mLastError == 0) TakeSocketError();
    return FinishReply();
  }
  return CollectReply(tag);
}

bool TIMAPSend::CanPipeline(const TImapCommand& command) const {
  if (command.IsRefused()) return false;
  // A synchronizing literal waits for the server's "+", which a pipeline cannot do.
  const bool nonSynchronizing = FindCapability("LITERAL+").toUpper() == "LITERAL+";
  for (const TImapCommand::TPiece& piece : command.Pieces())
    if (piece.IsLiteral && !nonSynchronizing) return false;
  return true;
}

QByteArray TIMAPSend::SendPipelined(const TImapCommand& first, const std::function<void(const QByteArray&)>& firstDone,
                                    const TImapCommand& second) {
  if (!CanPipeline(first) || !CanPipeline(second)) {
    firstDone(SendCommand(first));
    if (mLastError != 0) return {};
    return SendCommand(second);
  }
  const QByteArray firstTag = NextTag();
  const QByteArray secondTag = NextTag();
  BeginReply();
  Log::Imp.Info(QStringLiteral("C: ") + Bytes(firstTag + ' ' + first.LogText()));
  Log::Imp.Info(QStringLiteral("C: ") + Bytes(secondTag + ' ' + second.LogText()));
  if (!SendPieces(first, firstTag) || !SendPieces(second, secondTag)) {
    TakeSocketError();
    firstDone(FinishReply());
    return {};
  }
  firstDone(CollectReply(firstTag));
  if (mLastError != 0) return {};
  ReplyLines.clear();
  TaggedLine.clear();
  return CollectReply(secondTag);
}

QByteArray TIMAPSend::SendCommandWithLiteral(const TImapCommand& command, const QList<QByteArray>& lines) {
  QByteArray data;
  for (const QByteArray& line : lines) data += line + "\r\n";
  // The data is never logged; LogText shows it as "{n}".
  TImapCommand withData = command;
  withData.Raw(" ").Literal(data);
  return SendCommand(withData);
}

bool TIMAPSend::ReadResponseLine(QByteArray& line) {
  if (!mSocket.ReadLine(line)) {
    TakeSocketError();
    return false;
  }
  return true;
}

bool TIMAPSend::AwaitContinuation() {
  const QByteArray tagBlank = CurrentTag() + ' ';
  QByteArray line;
  while (true) {
    if (!ReadResponseLine(line)) return false;
    if (line.startsWith('+')) return true;
    if (line.startsWith(tagBlank)) {
      TaggedLine = line;
      return false;
    }
    ReplyLines.append(line);
    if (const auto size = ImapCodec::ParseLiteralAnnouncement(line)) {
      if (!ImapCodec::LiteralSizeAllowed(*size)) {
        mLastError = kProtocolViolation;
        mLastErrorText = QStringLiteral("The server announced a literal of %1 bytes").arg(*size);
        mSocket.Close();
        return false;
      }
      QByteArray data;
      if (!mSocket.ReadExact(*size, data)) {
        TakeSocketError();
        return false;
      }
      ReplyLines.append(std::move(data));
    }
  }
}

QByteArray TIMAPSend::SendCommandStreaming(const TImapCommand& command, const TResponseSink& sink) {
  mSink = &sink;
  const QByteArray status = SendCommand(command);
  mSink = nullptr;
  return status;
}

QByteArray TIMAPSend::CollectReply(const QByteArray& tag) {
  const QByteArray tagBlank = tag + ' ';
  QByteArray line;
  // With a sink: the response being read, its literals cut out and kept aside.
  QByteArray streamed;
  QList<QByteArray> literals;
  while (ReadResponseLine(line)) {
    // The line after a literal continues its response, whatever it looks like.
    if (streamed.isEmpty() && line.startsWith(tagBlank)) {
      TaggedLine = line;
      break;
    }
    const auto size = ImapCodec::ParseLiteralAnnouncement(line);
    if (!mSink) {
      ReplyLines.append(line);
    } else if (size) {
      streamed += line.left(line.lastIndexOf('{')) + "{0}\r\n";
    } else {
      streamed += line;
      (*mSink)(streamed, literals);
      streamed.clear();
      literals.clear();
    }
    if (!size) continue;
    // Checked before anything is allocated: a hostile size must not cost memory.
    if (!ImapCodec::LiteralSizeAllowed(*size)) {
      mLastError = kProtocolViolation;
      mLastErrorText = QStringLiteral("The server announced a literal of %1 bytes").arg(*size);
      mSocket.Close();
      break;
    }
    QByteArray data;
    if (!mSocket.ReadExact(*size, data)) {
      TakeSocketError();
      break;
    }
    if (mSink)
      literals.append(std::move(data));
    else
      ReplyLines.append(std::move(data));
  }
  return FinishReply();
}

QByteArray TIMAPSend::FinishReply() {
  Log::Imp.Info(QStringLiteral("S: ") + Bytes(TaggedLine));
  if (Log::Imp.Enabled(TLogLevel::Debug))
    for (const QByteArray& element : ReplyLines) Log::Imp.Debug(QStringLiteral("S: ") + Bytes(element));
  return StatusWord(TaggedLine);
}

void TIMAPSend::JoinLiterals() {
  const QList<QByteArray> copy = std::move(ReplyLines);
  ReplyLines.clear();
  int joining = 0;
  for (const QByteArray& element : copy) {
    if (joining > 0 && !ReplyLines.isEmpty()) {
      ReplyLines.last() += element;
      if (++joining > 2) joining = 0;
    } else if (ImapCodec::ParseLiteralAnnouncement(element)) {
      ReplyLines.append(element.left(element.lastIndexOf('{')));
      joining = 1;
    } else {
      joining = 0;
      ReplyLines.append(element);
    }
  }
}

QList<QByteArray> TIMAPSend::WireResponses() const {
  QList<QByteArray> responses;
  bool continuing = false;  // the next element is the rest of a response after a literal
  for (qsizetype i = 0; i < ReplyLines.size(); ++i) {
    const QByteArray& element = ReplyLines[i];
    if (continuing)
      responses.last() += element;
    else
      responses.append(element);
    continuing = false;
    if (ImapCodec::ParseLiteralAnnouncement(element) && i + 1 < ReplyLines.size()) {
      responses.last() += "\r\n" + ReplyLines[++i];
      continuing = true;
    }
  }
  return responses;
}

bool TIMAPSend::TakeAnnouncedCapabilities() {
  bool announced = false;
  QList<QByteArray> names;
  for (const QByteArray& response : WireResponses())
    if (const auto listed = ImapResponses::ParseCapabilityResponse(response)) {
      names += *listed;
      announced = true;
    }
  if (announced) Capabilities = names;
  return announced;
}

bool TIMAPSend::QueryCapabilities() {
  Capabilities.clear();
  if (SendCommand("CAPABILITY") != "OK") return false;
  TakeAnnouncedCapabilities();
  return true;
}

QByteArray TIMAPSend::FindCapability(QByteArrayView name) const {
  const QByteArray wanted = name.toByteArray().toUpper();
  for (const QByteArray& capability : Capabilities)
    if (capability.toUpper().startsWith(wanted)) return capability;
  return {};
}

void TIMAPSend::ForgetPassword() {
  Password.fill('\0');
  Password.clear();
}

bool TIMAPSend::ConnectAndLogin() {
  SelectedMailbox.clear();
  SelectedCount = 0;
  SelectedUidValidity = 0;
  mPreauth = false;
  mLastError = 0;
  mLastErrorText.clear();

  mSocket.ResetAbort();
  mSocket.SetTimeout(Timeout);
  mSocket.SetBindAddress(BindAddress);
  if (!mSocket.Connect(Host, Port, UseTls)) {
    TakeSocketError();
    ForgetPassword();
    return false;
  }

  QByteArray greeting;
  if (!mSocket.ReadLine(greeting)) {
    TakeSocketError();
    ForgetPassword();
    return false;
  }
  const QByteArray status = GreetingStatus(greeting);
  mPreauth = status == "PREAUTH";
  if (!mPreauth && status != "OK") {
    // A server that turns the connection away (BYE, NO) or says something else has
    // refused the conversation, not the password: the reason is what it said.
    Log::Dev.Info(QStringLiteral("Unexpected greeting: ") + Bytes(greeting));
    mLastErrorText = (status == "BYE" || status == "NO"
                          ? QStringLiteral("The server turned the connection away: ")
                          : QStringLiteral("The server's greeting is no IMAP greeting: ")) +
                     ShownServerText(greeting);
    mSocket.Close();
    ForgetPassword();
    return false;
  }

  if (QueryCapabilities() && FindCapability("IMAP4rev1").isEmpty()) {
    Log::Dev.Info(QStringLiteral("Server does not speak IMAP4rev1"));
    mLastErrorText = QStringLiteral("The server does not speak IMAP4rev1");
    mSocket.Close();
    ForgetPassword();
    return false;
  }
  if (mLastError != 0) {
    ForgetPassword();
    return false;
  }
  if (mPreauth) {
    ForgetPassword();
    return true;
  }
  // The server says it will refuse LOGIN on a connection without TLS: sending it would
  // only put the password on the wire in the clear.
  if (!UseTls && !FindCapability("LOGINDISABLED").isEmpty()) {
    mLastErrorText = kLoginDisabledText;
    Log::Dev.Info(mLastErrorText);
    mSocket.Close();
    ForgetPassword();
    return false;
  }

  const QByteArray loginStatus = SendCommand(TImapCommand("LOGIN").Arg(UserName).SecretArg(Password));
  ForgetPassword();
  if (loginStatus != "OK") return false;
  // Servers announce some capabilities (QUOTA, NAMESPACE) only once logged in. Most
  // say them with the login's answer; otherwise they are asked for again.
  if (const auto announced = ImapResponses::ParseCapabilityCode(TaggedLine)) {
    Capabilities = *announced;
    return true;
  }
  if (TakeAnnouncedCapabilities()) return true;
  [[maybe_unused]] const bool listed = QueryCapabilities();
  return mLastError == 0;
}

TImapCommand TIMAPSend::SelectCommand(const QByteArray& mailbox, QByteArrayView verb) const {
  // With CONDSTORE the server reports the mailbox's HIGHESTMODSEQ, which tells a
  // client whether anything changed since it last looked.
  TImapCommand select = TImapCommand(verb).Arg(mailbox);
  if (!FindCapability("CONDSTORE").isEmpty()) select.Raw(" (CONDSTORE)");
  return select;
}

bool TIMAPSend::TakeSelected(const QByteArray& mailbox, const QByteArray& status) {
  SelectedMailbox = mailbox;
  SelectedCount = 0;
  SelectedUidValidity = 0;
  SelectedUidNext = 0;
  SelectedHighestModSeq = 0;
  SelectedMailboxId.clear();
  QString reason;
  const auto data = ImapResponses::ParseSelectData(WireResponses(), &reason);
  if (!data) {
    // A count that does not fit, or one no mailbox holds, must not pass for 0 or for
    // billions of messages: the select fails, and its numbers stay 0.
    if (mLastError == 0) mLastErrorText = reason;
    Log::Dev.Warn(QStringLiteral("SELECT ") + Bytes(mailbox) + QStringLiteral(": ") + reason);
    return false;
  }
  SelectedCount = data->Exists;
  SelectedUidValidity = data->UidValidity;
  SelectedUidNext = data->UidNext;
  SelectedHighestModSeq = data->HighestModSeq;
  SelectedMailboxId = data->MailboxId;
  return status == "OK";
}

bool TIMAPSend::SelectMailbox(const QByteArray& mailbox) {
  const QByteArray status = SendCommand(SelectCommand(mailbox));
  return TakeSelected(mailbox, status);
}

bool TIMAPSend::ExamineMailbox(const QByteArray& mailbox) {
  const QByteArray status = SendCommand(SelectCommand(mailbox, "EXAMINE"));
  return TakeSelected(mailbox, status);
}

// MAILBOXID is asked alone: Cyrus 3.6 garbles it when other STATUS items come with it.
QHash<QByteArray, QByteArray> TIMAPSend::ListMailboxIds(const TImapCommand& list) {
  QHash<QByteArray, QByteArray> ids;
  if (FindCapability("OBJECTID").isEmpty() || FindCapability("LIST-STATUS").isEmpty()) return ids;
  if (SendCommand(TImapCommand(list).Raw(" RETURN (STATUS (MAILBOXID))")) != "OK") return ids;
  for (const QByteArray& wire : WireResponses())
    if (const auto status = ImapResponses::ParseStatusResponse(wire); status && !status->second.MailboxId.isEmpty())
      ids.insert(status->first, status->second.MailboxId);
  return ids;
}

QByteArray TIMAPSend::MailboxIdOf(const QByteArray& mailbox) {
  if (FindCapability("OBJECTID").isEmpty()) return {};
  if (SendCommand(TImapCommand("STATUS").Arg(mailbox).Raw(" (MAILBOXID)")) != "OK") return {};
  for (const QByteArray& wire : WireResponses())
    if (const auto status = ImapResponses::ParseStatusResponse(wire); status && status->first == mailbox)
      return status->second.MailboxId;
  return {};
}

TImapCommand TIMAPSend::SearchCommand(const TImapCommand& criteria, bool uid) const {
  // Where the server can, the answer comes as a sequence set ("1:100000"), which is far
  // shorter than a number per message on a big mailbox.
  TImapCommand command(uid ? "UID SEARCH " : "SEARCH ");
  if (!FindCapability("ESEARCH").isEmpty()) command.Raw("RETURN (ALL) ");
  command.Append(criteria);
  return command;
}

bool TIMAPSend::TakeSearchResult(const QByteArray& status, std::vector<quint32>& result) const {
  const bool extended = !FindCapability("ESEARCH").isEmpty();
  result.clear();
  bool wellFormed = true;
  for (const QByteArray& response : WireResponses()) {
    const QByteArray name = ImapResponses::ResponseName(response);
    if (extended && name == "ESEARCH") {
      // Bounded by the messages there are (with room for mail that arrived since the
      // SELECT): a hostile set cannot make us allocate gigabytes.
      const auto numbers = ImapResponses::ParseEsearchResponse(response, quint64(SelectedCount) + kSearchSlack);
      if (numbers)
        result.insert(result.end(), numbers->begin(), numbers->end());
      else
        wellFormed = false;
    } else if (name == "SEARCH") {
      if (const auto numbers = ImapResponses::ParseSearchResponse(response))
        result.insert(result.end(), numbers->begin(), numbers->end());
    }
  }
  return status == "OK" && wellFormed;
}

bool TIMAPSend::Search(const TImapCommand& criteria, std::vector<quint32>& result) {
  const QByteArray status = SendCommand(SearchCommand(criteria, UseUid));
  return TakeSearchResult(status, result);
}

bool TIMAPSend::ExamineAndSearch(const QByteArray& mailbox, const TImapCommand& criteria, std::vector<quint32>& result,
                                bool& selected) {
  // A refused SELECT leaves no mailbox selected, so the SEARCH behind it cannot run
  // in the mailbox selected before: it fails too, and its answer is not read anyway.
  selected = false;
  result.clear();
  const QByteArray status = SendPipelined(
      SelectCommand(mailbox, "EXAMINE"),
      [&](const QByteArray& selectStatus) { selected = TakeSelected(mailbox, selectStatus); },
      SearchCommand(criteria, true));
  if (!selected) return false;
  return TakeSearchResult(status, result);
}

QByteArray TIMAPSend::ExamineAndFetch(const QByteArray& mailbox, const TImapCommand& fetch, TExamined& examined) {
  // As in ExamineAndSearch: behind a refused EXAMINE no mailbox is selected, so the FETCH
  // fails too and reads nothing of another mailbox.
  examined = {};
  return SendPipelined(
      SelectCommand(mailbox, "EXAMINE"),
      [&](const QByteArray& status) {
        examined.Status = status;
        examined.Selected = TakeSelected(mailbox, status);
        if (!examined.Selected && status == "OK") examined.Refusal = mLastErrorText;
      },
      fetch);
}

bool TIMAPSend::Logout() {
  const bool ok = SendCommand("LOGOUT") == "OK";
  SelectedMailbox.clear();
  mSocket.Close();
  return ok;
}

bool TIMAPSend::Noop() { return SendCommand("NOOP") == "OK"; }

bool TIMAPSend::Expunge() { return SendCommand("EXPUNGE") == "OK"; }
