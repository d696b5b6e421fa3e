/*
 * Implements the -show command. It checks the switches, finds the mailbox, then sends fetch
 * requests for one message through TMessageFetch, which fills a TRequest with the account, mailbox
 * index and full name, UID and optional body part and runs it on THeadlessRun. With -part, the
 * body structure is read first to find the part and its transfer encoding; the part is then
 * fetched, decoded and written to the -out file. The raw and header formats print the fetched
 * bytes as they come, and parts prints one padded line per display part. The text format fetches
 * the primary text part, or the whole text when no structure reads, and passes it through
 * Printable.
 */
#include "app/HeadlessShow.h"

#include "app/AppCore.h"
#include "app/HeadlessCommon.h"
#include "operations/BodyStructure.h"
#include "operations/MessageText.h"
#include "operations/PartDecoder.h"
#include "requests/CustomThread.h"
#include "requests/OperationCodes.h"
#include "settings/AppSettings.h"
#include "util/FileUtil.h"
#include "util/TextEscape.h"

#include <QRegularExpression>

using namespace Headless;

namespace {

// One fetch of the message, as the viewer asks for it.
struct TMessageFetch {
  // Executes each request; its mailbox tree turns the mailbox index into the full name sent with
  // every fetch.
  THeadlessRun& Run;
  const TAccountInfo& Account;
  // Index into Run.Tree as FindMailbox returned it; Node(Mailbox) is read on each call, so it must
  // name an existing node.
  int Mailbox;
  quint32 Uid;

  // Builds one IMAP worker request of the given request kind and operation code and runs it to
  // completion; an empty `part` means no body section, as for the whole-message, header and text
  // fetches.
  THeadlessRun::TOutcome operator()(int kind, int operation, const QByteArray& part = {}) const {
    auto request = std::make_unique<TRequest>(kind, ttIMAPWorker, invMain, Account);
    request->Operation = operation;
    request->Data.MailboxIndex = Mailbox;
    request->Data.MailboxFullName = Run.Tree.Node(Mailbox).FullMailboxName;
    request->Data.MessageUID = Uid;
    request->Data.BodyPartID = part;
    return Run.Run(std::move(request));
  }

  // The message's body structure; nullopt when the server gave none that reads.
  std::optional<TBodyStructure> Structure(THeadlessRun::TOutcome& outcome) const {
    // `outcome` is set even when parsing fails, so the caller can tell a failed fetch (not
    // Succeeded) from a structure that did not parse (nullopt with a successful outcome).
    outcome = (*this)(rkFetchBodyFirst, iopFetchBodyStructure);
    // Only the first response line is parsed; an empty reply gives nullopt, not a failed outcome.
    if (!outcome.Succeeded() || outcome.Data.Lines.isEmpty()) return std::nullopt;
    return ParseBodyStructureResponse(outcome.Data.Lines.constFirst());
  }
};

// Text for a terminal: line ends as LF, and no control character that could steer it.
QByteArray Printable(const QString& text) {
  QString out;
  // The extra character leaves room for the newline that may be appended at the end.
  out.reserve(text.size() + 1);
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    // A CR followed by LF is dropped so the LF alone ends the line, and a lone CR becomes LF;
    // "a\r\nb\rc" turns into "a\nb\nc\n".
    if (c == u'\r') {
      if (i + 1 < text.size() && text[i + 1] == u'\n') continue;
      out += u'\n';
    } else if (c == u'\n' || c == u'\t' || (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)) {
      out += c;
    } else {
      out += TextEscape::ForDisplay(QString(c));
    }
  }
  // The output always ends with a newline; an empty text prints as a single LF.
  if (!out.endsWith(u'\n')) out += u'\n';
  return out.toUtf8();
}

}  // namespace

int RunHeadlessShow(TAppCore& core) {
  const QString command = QStringLiteral("-show");
  const TCommandLine& cl = core.CommandLine();
  // The accepted formats are text, parts, header and raw; ReadCommonSwitches reports its own
  // errors, so nullopt only has to become status 2.
  const auto common = ReadCommonSwitches(core, command,
                                         {QStringLiteral("text"), QStringLiteral("parts"), QStringLiteral("header"),
                                          QStringLiteral("raw")});
  if (!common) return 2;
  const QString name = cl.Value(QStringLiteral("mailbox")).value_or(QString());
  bool uidOk = false;
  // A missing -uid reads as an empty string, which toUInt rejects; 0 is refused as well, since
  // IMAP UIDs start at 1.
  const quint32 uid = cl.Value(QStringLiteral("uid")).value_or(QString()).toUInt(&uidOk);
  if (name.isEmpty() || !uidOk || uid == 0) {
    Fail(QStringLiteral("%1 needs -mailbox=NAME and -uid=N").arg(command));
    return 2;
  }
  // The part ID goes to the server as bytes, so it is kept as Latin-1.
  const QByteArray part = cl.Value(QStringLiteral("part")).value_or(QString()).toLatin1();
  const QString out = cl.Value(QStringLiteral("out")).value_or(QString());
  // Section numbers as IMAP writes them, dot-separated positive integers with no leading zero: 2
  // and 1.2 match, while 0, 01, 1. and 1.0 do not.
  static const QRegularExpression partNumber(QStringLiteral("^[1-9][0-9]*(\\.[1-9][0-9]*)*$"));
  // The decoded part is only ever written to a file, so -part needs -out; -out without -part is
  // never read.
  if (!part.isEmpty() && (out.isEmpty() || !partNumber.match(QString::fromLatin1(part)).hasMatch())) {
    Fail(QStringLiteral("-part needs a part number such as 2 or 1.2, and -out=FILE"));
    return 2;
  }

  TAppSettings& settings = core.Settings();
  THeadlessRun run(settings, core.DataDirectory());
  const TAccountInfo& account = settings.Accounts.AccountByName(common->Account);
  int status = 0;
  // A negative index means the mailbox was not found, and `status` then holds the exit status to
  // return.
  const int mailbox = FindMailbox(run, account, name, status);
  if (mailbox < 0) return status;
  // fetch keeps references to run and account; both live until the function returns.
  const TMessageFetch fetch{run, account, mailbox, uid};
  THeadlessRun::TOutcome outcome;

  if (!part.isEmpty()) {
    const auto structure = fetch.Structure(outcome);
    if (!outcome.Succeeded()) return Failed(outcome);
    // The part must be in the parsed structure and be a leaf, since a multipart container has no
    // content of its own; an unreadable structure also ends here, reported as a missing part.
    const TBodyMimePart* found = structure ? structure->FindPart(part) : nullptr;
    if (!found || found->IsMultipart()) {
      Fail(QStringLiteral("message %1 has no part %2").arg(uid).arg(QString::fromLatin1(part)));
      return 2;
    }
    // The section is fetched under the attachment-saving request kind, and the transfer encoding
    // recorded in the structure (base64, for instance) is undone before writing.
    outcome = fetch(rkSaveAttachment, iopFetchBodyPart, part);
    if (!outcome.Succeeded()) return Failed(outcome);
    const QByteArray bytes = PartDecoder::DecodeToString(outcome.Data.Fetched, found->Encoding);
    QString error;
    // On failure `error` carries the reason, reported with status 1.
    if (!FileUtil::WriteFileAtomically(out, bytes, &error)) {
      Fail(QStringLiteral("cannot write %1: %2").arg(out, error));
      return 1;
    }
    Print(QStringLiteral("Part %1 saved to %2 (%3 bytes)\n").arg(QString::fromLatin1(part), out).arg(bytes.size()).toUtf8());
    return 0;
  }
  // Raw and header skip the structure: raw fetches the whole message, header only its header, and
  // the bytes are printed as the server gave them, without Printable.
  if (common->Format == u"raw" || common->Format == u"header") {
    const bool raw = common->Format == u"raw";
    outcome = fetch(raw ? rkFetchRaw : rkFetchHeaderFirst, raw ? iopFetchMessage : iopFetchHeader);
    if (!outcome.Succeeded()) return Failed(outcome);
    Print(outcome.Data.Fetched);
    return 0;
  }
  // Both remaining formats, text and parts, need the structure; a failed fetch stops here, but an
  // unreadable structure is fatal only for parts.
  const auto structure = fetch.Structure(outcome);
  if (!outcome.Succeeded()) return Failed(outcome);
  if (common->Format == u"parts") {
    if (!structure) {
      Fail(QStringLiteral("the server's body structure of message %1 cannot be read").arg(uid));
      return 1;
    }
    QString lines;
    // Columns are padded left-aligned to 8 and 28 characters (negative field widths), with the
    // size right-aligned in 10; the part name is passed through TextEscape::ForDisplay.
    for (const TBodyPartForDisplay& row : structure->DisplayParts(true))
      lines += QStringLiteral("%1  %2  %3  %4\n")
                   .arg(QString::fromLatin1(row.ID), -8)
                   .arg(row.MimeType + u'/' + row.MimeSubType, -28)
                   .arg(row.Size, 10)
                   .arg(TextEscape::ForDisplay(row.Name));
    Print(lines.toUtf8());
    return 0;
  }
  // The readable text: the message's own text part, or without a structure that reads,
  // the whole body as it came.
  if (structure && structure->HasPrimaryTextPart()) {
    // `text` may be null if the ID names no part; DecodePart then gets no encoding and no charset.
    const TBodyMimePart* text = structure->FindPart(structure->PrimaryTextPartID);
    outcome = fetch(rkFetchBodyFirst, iopFetchBodyPart, structure->PrimaryTextPartID);
    if (!outcome.Succeeded()) return Failed(outcome);
    Print(Printable(MessageText::DecodePart(outcome.Data.Fetched, text ? text->Encoding : QByteArray(),
                                            text ? text->Charset() : QByteArray())));
    return 0;
  }
  // A structure that reads but has no primary text part means the message holds attachments only,
  // so nothing is printed and the run still succeeds.
  if (structure) return 0;  // no text of its own: attachments only
  // Used only when the structure could not be parsed: the body text is fetched and converted with
  // no charset given.
  outcome = fetch(rkFetchBodyFirst, iopFetchText);
  if (!outcome.Succeeded()) return Failed(outcome);
  Print(Printable(MessageText::ToUnicode(outcome.Data.Fetched, {})));
  return 0;
}
