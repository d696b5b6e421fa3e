/*
 * Builds the item list for fetching a mailbox's message list, joins a reply's lines into whole
 * FETCH responses, and turns each response into a message record with flags, envelope fields, an
 * attachment mark and a spam verdict. Spam rules come from the settings through SpamRulesOf and
 * TSpamRule::From. MessageFetchItems asks for the rule's header so that ProcessReplyLine can find
 * it in the reply. JoinFetchResponses must run first, so that each response handed to
 * ProcessReplyLine carries its literals inline. JudgeSpam serves both fresh reads and
 * JudgeStoredSpam, which judges cached values.
 */
#include "operations/MessageFetch.h"

#include "imap/ImapCodec.h"
#include "imap/ImapResponses.h"
#include "operations/Envelope.h"
#include "operations/MessageLists.h"
#include "settings/SpamHandles.h"
#include "util/DateUtil.h"
#include "util/MailUtil.h"
#include "util/SizeFormat.h"

#include <QLocale>

using ImapCodec::TImapValue;

TSpamRule TSpamRule::From(const TSpamHandleInfo& handle) {
  TSpamRule rule;
  rule.Header = handle.SpamHeader.trimmed().toUtf8();
  // A SpamComparedBy of 1 means a string rule; every other value gives a numeric rule.
  rule.ByString = handle.SpamComparedBy == 1;
  rule.CompareValue = handle.CompareValue;
  return rule;
}

// One rule per handle item, in settings order; settings without handles give an empty vector.
std::vector<TSpamRule> SpamRulesOf(const TSpamHandles& handles) {
  std::vector<TSpamRule> rules;
  for (int i = 0; i < handles.SpamHandleItems.Count(); ++i)
    rules.push_back(TSpamRule::From(handles.SpamHandleItems.At(i).SpamHandleInfo));
  return rules;
}

QByteArray MessageFetchItems(const TSpamRule* spam) {
  // PEEK keeps the server from setting \Seen; the closing parenthesis is added after the optional
  // spam section.
  QByteArray items = "(FLAGS UID RFC822.SIZE ENVELOPE BODY.PEEK[HEADER.FIELDS (CONTENT-TYPE)]";
  // The header name goes out as an atom or a quoted string, so no setting can add to
  // the command; a name that needs a literal is no header name and is left out.
  if (spam && !spam->Header.isEmpty()) {
    const auto name = ImapCodec::EncodeAString(spam->Header);
    if (!name.IsRefused() && !name.IsLiteral()) items += " BODY.PEEK[HEADER.FIELDS (" + name.Inline() + ")]";
  }
  return items + ')';
}

namespace {

// Whether a reply line starts a FETCH response: "* <number> FETCH (".
bool StartsFetchResponse(const QByteArray& line) {
  if (!line.startsWith("* ")) return false;
  // Position 2 is just past "* "; the loop skips the sequence number's digits.
  qsizetype pos = 2;
  while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') ++pos;
  // pos > 2 needs at least one digit, so "* 12 FETCH (" passes and "* OK FETCH (" does not.
  return pos > 2 && QByteArrayView(line).sliced(pos).startsWith(" FETCH (");
}

}  // namespace

QList<QByteArray> JoinFetchResponses(const QList<QByteArray>& replyLines) {
  QList<QByteArray> responses;
  const qsizetype n = replyLines.size();
  for (qsizetype i = 0; i < n;) {
    // One response: its first line, then for each literal it announces the literal's
    // data and the rest of the line after it (which may announce the next literal).
    const qsizetype first = i;
    qsizetype bytes = replyLines[i].size();
    while (ImapCodec::ParseLiteralAnnouncement(replyLines[i]) && i + 1 < n) {
      bytes += 2 + replyLines[i + 1].size();
      // When the literal is the reply's final element, with no rest of line after it, the response
      // ends at the literal.
      if (i + 2 >= n) {
        i += 1;
        break;
      }
      bytes += replyLines[i + 2].size();
      i += 2;
    }
    const qsizetype last = i;  // the response's last element
    i = last + 1;
    // Non-FETCH responses such as "* 3 EXISTS" are skipped, but their literals are still consumed,
    // so no literal's data is mistaken for a new response.
    if (!StartsFetchResponse(replyLines[first])) continue;
    QByteArray response;
    // bytes is the exact joined length, so the appends below do not reallocate.
    response.reserve(bytes);
    response += replyLines[first];
    // k steps over the literal positions; each literal follows a CR LF, as on the wire, and its
    // rest of line follows directly.
    for (qsizetype k = first + 1; k <= last; k += 2) {
      response += "\r\n";
      response += replyLines[k];
      if (k + 1 <= last) response += replyLines[k + 1];
    }
    responses.append(std::move(response));
  }
  return responses;
}

bool ContentTypeHasAttachments(const std::optional<QByteArray>& contentType) {
  if (!contentType) return false;
  const QByteArray type = contentType->trimmed().toLower();
  // After trimming and lower-casing, "text/plain" and "multipart/alternative; ..." give false,
  // while "multipart/mixed" and "application/pdf" give true.
  return !type.startsWith("text") && !type.startsWith("multipart/alternative");
}

std::optional<bool> JudgeSpam(const QString& value, const TSpamRule& rule) {
  if (rule.ByString) return value.toLower().contains(rule.CompareValue.toLower());
  bool valueOk = false, thresholdOk = false;
  const QLocale c = QLocale::c();
  const double number = c.toDouble(value.trimmed(), &valueOk);
  const double threshold = c.toDouble(rule.CompareValue.trimmed(), &thresholdOk);
  // Example: value "7.5" with threshold "5" gives true; a value "high" gives nullopt.
  if (!valueOk || !thresholdOk) return std::nullopt;
  return number > threshold;
}

bool JudgeStoredSpam(const QString& value, const TSpamRule* rule) {
  // "-" is the value ProcessReplyLine stores when the spam header is missing.
  if (!rule || value.isEmpty() || value == u"-") return false;
  return JudgeSpam(value, *rule).value_or(false);
}

namespace {

void ReadFlags(const TImapValue& flags, TMessageInfo& record) {
  // Each flag is tested on its own; keywords and unknown flags are ignored.
  for (const TImapValue& flag : flags.Items) {
    if (flag.IsAtom("\\Seen")) record.Seen = true;
    if (flag.IsAtom("\\Answered")) record.Answered = true;
    if (flag.IsAtom("\\Deleted")) record.Deleted = true;
    if (flag.IsAtom("\\Flagged")) record.Flagged = true;
    if (flag.IsAtom("\\Draft")) record.Draft = true;
  }
}

}  // namespace

std::optional<TFetchedRecord> ProcessReplyLine(QByteArrayView response, const TSpamRule* spam,
                                               const TMessageDisplay& display) {
  const auto fetch = ImapResponses::ParseFetchResponse(response);
  if (!fetch) return std::nullopt;
  const TImapValue* envelope = fetch->Item("ENVELOPE");
  const auto sizeAndUid = ImapResponses::SizeAndUidOf(*fetch);
  // A response without UID, RFC822.SIZE or ENVELOPE yields no record.
  if (!sizeAndUid || !envelope) return std::nullopt;

  TFetchedRecord fetched;
  fetched.Sequence = fetch->Sequence;
  TMessageInfo& record = fetched.Record;
  record.UID = sizeAndUid->Uid;
  record.Size = sizeAndUid->Size;
  if (const TImapValue* flags = fetch->Item("FLAGS"); flags && flags->IsList()) ReadFlags(*flags, record);

  // An unreadable envelope leaves EnvelopeRead false, so Complete() is false and the record is not
  // cached.
  if (const auto parsed = ParseEnvelope(*envelope)) {
    fetched.EnvelopeRead = true;
    record.Date = parsed->ParsedDate();
    if (record.Date.isValid())
      record.Date = record.Date.toUTC();  // shown on the local clock, sorted as an instant
    else
      fetched.UnreadableDate = parsed->Date.trimmed();
    record.Subject = parsed->Subject;
    record.From = parsed->FormatFrom(display.AddressStructure);
    record.To = parsed->FormatTo(display.AddressStructure);
  }

  // The header sections (Content-Type, and the spam header when asked) as one block.
  QByteArray header;
  const std::vector<TImapValue>& items = fetch->Items;
  // Items alternate between name and value, and i + 1 guards an odd tail. The server answers
  // BODY.PEEK[...] as BODY[...], and case may vary, hence the upper-cased prefix test; CR LF keeps
  // the sections separate lines in one block.
  for (size_t i = 0; i + 1 < items.size(); i += 2)
    if (items[i].Text.toUpper().startsWith("BODY[HEADER.FIELDS")) header += items[i + 1].AsText() + "\r\n";
  record.HasAttachments = ContentTypeHasAttachments(MailUtil::HeaderField(header, "Content-Type"));
  record.SizeClass = SizeClassOf(record.Size, record.HasAttachments, display);

  record.SpamValue = QStringLiteral("-");
  if (spam && !spam->Header.isEmpty()) {
    if (const auto value = MailUtil::HeaderField(header, spam->Header)) {
      const QString text = MailUtil::DecodeHeader(*value);
      // A string rule with an empty value keeps "-". A numeric rule stores even empty text, which
      // JudgeSpam then finds unreadable.
      if (!text.isEmpty() || !spam->ByString) record.SpamValue = text;
      const auto verdict = JudgeSpam(text, *spam);
      fetched.SpamValueUnreadable = !verdict;
      // A value that cannot be read counts as not spam.
      record.IsSpam = verdict.value_or(false);
    }
  }
  return fetched;
}
