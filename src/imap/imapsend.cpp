#include "imap/imapsend.h"

#include "imap/ImapCodec.h"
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

TImapCommand& TImapCommand::Literal(QByteArrayView data) {
  mPieces.push_back({data.toByteArray(), true, false});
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

bool TIMAPSend::SendPieces(const TImapCommand& command) {
  // Text up to each literal goes with its "{n}"; the literal's data follows only
  // after the server's "+". Any other answer ends the command there.
  QByteArray pending = CurrentTag() + ' ';
  for (const TImapCommand::TPiece& piece : command.Pieces()) {
    if (!piece.IsLiteral) {
      pending += piece.Text;
      continue;
    }
    pending += ImapCodec::LiteralPrefix(piece.Text.size()) + "\r\n";
    if (!mSocket.SendAll(pending)) return false;
    pending.clear();
    if (!AwaitContinuation()) return false;
    pending = piece.Text;
  }
  pending += "\r\n";
  return mSocket.SendAll(pending);
}

QByteArray TIMAPSend::SendCommand(const TImapCommand& command) {
  const QByteArray tag = NextTag();
  mSocket.SetTimeout(Timeout);  // owners change it between commands (the liveness probe)
  ReplyLines.clear();
  TaggedLine.clear();
  mLastError = 0;
  mLastErrorText.clear();
  Log::Imp.Info(QStringLiteral("C: ") + Bytes(tag + ' ' + command.LogText()));

  if (command.IsRefused()) {
    // Nothing is sent: an argument with a NUL byte, or raw text with a line break,
    // could otherwise smuggle a second command onto the wire.
    TaggedLine = tag + " BAD Command not sent: an argument cannot be encoded";
    return FinishReply();
  }
  if (!SendPieces(command)) {
    // Either answered before a literal's data (TaggedLine set), or the connection
    // failed; AwaitContinuation has already recorded its own error.
    if (TaggedLine.isEmpty() && mLastError == 0) TakeSocketError();
    return FinishReply();
  }
  return CollectReply();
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

QByteArray TIMAPSend::CollectReply() {
  const QByteArray tagBlank = CurrentTag() + ' ';
  QByteArray line;
  while (ReadResponseLine(line)) {
    if (line.startsWith(tagBlank)) {
      TaggedLine = line;
      break;
    }
    ReplyLines.append(line);
    const auto size = ImapCodec::ParseLiteralAnnouncement(line);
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

void TIMAPSend::ParseCapabilityWords(QByteArrayView words) {
  for (const QByteArray& word : words.toByteArray().split(' '))
    if (!word.isEmpty()) Capabilities.append(word);
}

bool TIMAPSend::QueryCapabilities() {
  Capabilities.clear();
  if (SendCommand("CAPABILITY") != "OK") return false;
  JoinLiterals();
  for (const QByteArray& line : std::as_const(ReplyLines))
    if (line.startsWith("* CAPABILITY ")) ParseCapabilityWords(QByteArrayView(line).sliced(13));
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
  const QByteArray upper = greeting.left(10).toUpper();
  mPreauth = upper.startsWith("* PREAUTH");
  if (!mPreauth && !upper.startsWith("* OK")) {
    Log::Dev.Info(QStringLiteral("Unexpected greeting: ") + Bytes(greeting));
    mSocket.Close();
    ForgetPassword();
    return false;
  }

  if (QueryCapabilities() && FindCapability("IMAP4rev1").isEmpty()) {
    Log::Dev.Info(QStringLiteral("Server does not speak IMAP4rev1"));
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

  const QByteArray status = SendCommand(TImapCommand("LOGIN").Arg(UserName).SecretArg(Password));
  ForgetPassword();
  if (status != "OK") return false;
  // Servers announce some capabilities (QUOTA, NAMESPACE) only once logged in. Most
  // say them with the login's answer; otherwise they are asked for again.
  const qsizetype code = TaggedLine.indexOf("[CAPABILITY ");
  if (code >= 0 && TaggedLine.indexOf(']', code) > code) {
    Capabilities.clear();
    ParseCapabilityWords(QByteArrayView(TaggedLine).sliced(code + 12, TaggedLine.indexOf(']', code) - code - 12));
    return true;
  }
  JoinLiterals();
  QList<QByteArray> announced;
  for (const QByteArray& line : std::as_const(ReplyLines))
    if (line.startsWith("* CAPABILITY ")) announced << line;
  if (!announced.isEmpty()) {
    Capabilities.clear();
    for (const QByteArray& line : announced) ParseCapabilityWords(QByteArrayView(line).sliced(13));
    return true;
  }
  [[maybe_unused]] const bool listed = QueryCapabilities();
  return mLastError == 0;
}

namespace {

// The number of a response code "[NAME n]" in an untagged OK line, or nullopt.
std::optional<qint64> ResponseCodeNumber(const QByteArray& line, QByteArrayView name) {
  const QByteArray wanted = '[' + name.toByteArray() + ' ';
  const qsizetype at = line.toUpper().indexOf(wanted);
  if (at < 0) return std::nullopt;
  const qsizetype start = at + wanted.size();
  const qsizetype end = line.indexOf(']', start);
  if (end < 0) return std::nullopt;
  return ImapCodec::ParseNumber64(QByteArrayView(line).sliced(start, end - start));
}

}  // namespace

bool TIMAPSend::SelectMailbox(const QByteArray& mailbox) {
  // With CONDSTORE the server reports the mailbox's HIGHESTMODSEQ, which tells a
  // client whether anything changed since it last looked.
  TImapCommand select = TImapCommand("SELECT").Arg(mailbox);
  if (!FindCapability("CONDSTORE").isEmpty()) select.Raw(" (CONDSTORE)");
  const QByteArray status = SendCommand(select);
  SelectedMailbox = mailbox;
  JoinLiterals();
  SelectedCount = 0;
  SelectedUidValidity = 0;
  SelectedUidNext = 0;
  SelectedHighestModSeq = 0;
  for (const QByteArray& line : std::as_const(ReplyLines)) {
    const QList<QByteArray> words = line.split(' ');
    if (words.size() >= 3 && words[0] == "*" && words[2].toUpper() == "EXISTS") {
      SelectedCount = ImapCodec::ParseNumber32(words[1]).value_or(0);
      continue;
    }
    if (!line.startsWith("* ")) continue;
    if (const auto v = ResponseCodeNumber(line, "UIDVALIDITY"); v && *v > 0 && *v <= 0xFFFFFFFFLL)
      SelectedUidValidity = quint32(*v);
    if (const auto v = ResponseCodeNumber(line, "UIDNEXT"); v && *v > 0 && *v <= 0xFFFFFFFFLL)
      SelectedUidNext = quint32(*v);
    if (const auto v = ResponseCodeNumber(line, "HIGHESTMODSEQ")) SelectedHighestModSeq = quint64(*v);
  }
  return status == "OK";
}

bool TIMAPSend::Search(const TImapCommand& criteria, std::vector<quint32>& result) {
  // Where the server can, the answer comes as a sequence set ("1:100000"), which is far
  // shorter than a number per message on a big mailbox.
  const bool extended = !FindCapability("ESEARCH").isEmpty();
  TImapCommand command(UseUid ? "UID SEARCH " : "SEARCH ");
  if (extended) command.Raw("RETURN (ALL) ");
  command.Append(criteria);
  const QByteArray status = SendCommand(command);
  result.clear();
  JoinLiterals();
  bool wellFormed = true;
  for (const QByteArray& line : std::as_const(ReplyLines)) {
    if (extended && line.left(10).toUpper().startsWith("* ESEARCH ")) {
      // * ESEARCH (TAG "S5") UID ALL 1:3,7
      qsizetype pos = 10;
      const auto values = ImapCodec::ParseValues(line, pos);
      if (!values) {
        wellFormed = false;
        continue;
      }
      for (size_t i = 0; i + 1 < values->size(); ++i) {
        if (!(*values)[i].IsAtom("ALL")) continue;
        // Bounded by the messages there are (with room for mail that arrived since the
        // SELECT): a hostile set cannot make us allocate gigabytes.
        const auto numbers =
            ImapCodec::ParseSequenceSet((*values)[i + 1].AsText(), quint64(SelectedCount) + kSearchSlack);
        if (!numbers) {
          wellFormed = false;
          break;
        }
        result.insert(result.end(), numbers->begin(), numbers->end());
      }
      continue;
    }
    if (!line.left(8).toUpper().startsWith("* SEARCH")) continue;
    // One pass over the numbers: a search over a big mailbox is one long line.
    const char* p = line.constData() + 8;
    const char* end = line.constData() + line.size();
    while (p < end) {
      while (p < end && *p == ' ') ++p;
      const char* start = p;
      while (p < end && *p != ' ') ++p;
      if (p > start)
        if (const auto number = ImapCodec::ParseNumber32(QByteArrayView(start, p - start))) result.push_back(*number);
    }
  }
  return status == "OK" && wellFormed;
}

bool TIMAPSend::Logout() {
  const bool ok = SendCommand("LOGOUT") == "OK";
  SelectedMailbox.clear();
  mSocket.Close();
  return ok;
}

bool TIMAPSend::Noop() { return SendCommand("NOOP") == "OK"; }

bool TIMAPSend::Expunge() { return SendCommand("EXPUNGE") == "OK"; }
