#pragma once

#include "operations/BodyStructure.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>

/// The date as a mail header writes it: "Tue, 5 Mar 2024 09:07:03 +0100", with English
/// day and month names whatever the locale, and the offset `when` carries.
[[nodiscard]] QByteArray MailHeaderDate(const QDateTime& when);

/// @short Builds a message without its attachments: the old header under a new
/// Content-Type, the message's own text part, and notices of what was removed.
///
/// One per rebuilt message; pure (no I/O, the current time is given). The result is
/// what an APPEND sends: lines end in CR LF. The old text part is kept byte for byte;
/// the notices in front of it are written in its transfer encoding (base64 or
/// quoted-printable encoded when the part is), so the new message stays valid MIME.
class TAttachmentStripper {
 public:
  /// Makes the new message.
  /// @param header the old message's header as BODY.PEEK[HEADER] gives it
  /// @param text the primary text part as BODY.PEEK[n] gives it, still in its transfer
  ///        encoding; empty when the message has none
  /// @param headerEdited the user changed the header in the viewer
  /// @param structure the old message's body structure
  /// @param addDeletedNames list the names of the removed parts at the top of the text
  /// @param now when the attachments are deleted, as the notices give it
  void Build(const QByteArray& header, const QByteArray& text, bool headerEdited, const TBodyStructure& structure,
             bool addDeletedNames, const QDateTime& now);

  /// The new message, header and body.
  [[nodiscard]] const QByteArray& Result() const { return mResult; }
  /// The new header's lines, without line ends (the empty line after them not included).
  [[nodiscard]] const QByteArrayList& NewHeader() const { return mNewHeader; }
  /// The text part as the new header declares it. Charset and encoding can differ from
  /// the old part's: a notice that needs more than us-ascii or 7bit widens them.
  [[nodiscard]] const TStrippedMessageInfo& TextInfo() const { return mTextInfo; }

 private:
  TStrippedMessageInfo mTextInfo;
  QByteArrayList mNewHeader;
  QByteArray mResult;
};
