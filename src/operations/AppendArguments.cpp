/*
 * Turns the results of a message FETCH into APPEND's arguments, and reads the new UID from
 * APPEND's tagged answer. Each function checks its input and returns an empty array, or 0, rather
 * than pass on anything malformed, so a caller can leave that argument out. The functions share no
 * state.
 */
#include "operations/AppendArguments.h"

#include "imap/ImapResponses.h"
#include "util/DateUtil.h"

#include <algorithm>
#include <cstdlib>

namespace AppendArguments {

QByteArray Flags(const ImapCodec::TImapValue* flags) {
  if (!flags || !flags->IsList()) return {};
  QByteArray kept;
  for (const ImapCodec::TImapValue& flag : flags->Items) {
    if (!flag.IsAtom() || flag.IsAtom("\\Recent")) continue;
    const QByteArray& name = flag.Text;
    // A leading backslash marks a system flag. The rest must be atom characters other than ']', so
    // a bare backslash is dropped.
    const qsizetype from = name.startsWith('\\') ? 1 : 0;
    if (name.size() <= from) continue;
    if (!std::all_of(name.begin() + from, name.end(), [](char c) { return ImapCodec::IsAtomChar(c) && c != ']'; }))
      continue;
    kept += (kept.isEmpty() ? "" : " ") + name;
  }
  return kept.isEmpty() ? QByteArray() : "(" + kept + ")";
}

QByteArray Date(const ImapCodec::TImapValue* date) {
  if (!date || !date->IsString()) return {};
  const QByteArray& text = date->Text;
  // Only the size and the characters are checked, not the date itself: "16-Dec-2026 10:11:12
  // +0100" is 26 characters.
  if (text.size() < 20 || text.size() > 26) return {};
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ' || c == ':' ||
           c == '-' || c == '+';
  });
  return plain ? text : QByteArray();
}

QByteArray DateOfHeader(QByteArrayView dateHeader) {
  const QDateTime date = DateUtil::ParseMailDate(dateHeader);
  // The year must have four digits to fit APPEND's fixed-width date-time.
  if (!date.isValid() || date.date().year() < 1900 || date.date().year() > 9999) return {};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The offset is in minutes: -5400 s gives -90, which is written as " -0130".
  const int offset = date.offsetFromUtc() / 60;
  const int zone = std::abs(offset);
  return QByteArray::number(date.date().day()).rightJustified(2, '0') + '-' + kMonths[date.date().month() - 1] + '-' +
         QByteArray::number(date.date().year()) + ' ' + date.time().toString(QStringLiteral("hh:mm:ss")).toLatin1() +
         (offset < 0 ? " -" : " +") + QByteArray::number(zone / 60).rightJustified(2, '0') +
         QByteArray::number(zone % 60).rightJustified(2, '0');
}

quint32 AppendedUid(const QByteArray& taggedLine) {
  const auto code = ImapResponses::ParseResponseCode(taggedLine);
  // The second argument is the UID, since the first is UIDVALIDITY; a UID that does not parse also
  // gives 0.
  if (!code || code->Name != "APPENDUID" || code->Arguments.size() != 2) return 0;
  return ImapCodec::ParseUid(code->Arguments[1].Text).value_or(0);
}

}  // namespace AppendArguments
