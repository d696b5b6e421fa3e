#pragma once

#include "operations/MessageInfo.h"
#include "settings/AppSettings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

class TSpamHandleInfo;
class TSpamHandles;

/// @short How an account's spam handle judges a message: the header to read and the rule.
struct TSpamRule {
  QByteArray Header;     ///< the header field's name, e.g. "X-Spam-Score"
  bool ByString = false;  ///< true: CompareValue occurs in the value; false: value > CompareValue
  QString CompareValue;

  /// The rule of a spam handle from the settings.
  [[nodiscard]] static TSpamRule From(const TSpamHandleInfo& handle);
};

/// The rules of every spam handle of the settings, in their order (an account's
/// SpamHandle k uses element k - 1).
[[nodiscard]] std::vector<TSpamRule> SpamRulesOf(const TSpamHandles& handles);

/// The items asked for every message of a list, in parentheses: flags, UID, size,
/// envelope and the Content-Type header, and the spam header when there is a rule.
[[nodiscard]] QByteArray MessageFetchItems(const TSpamRule* spam);

/// The FETCH responses of a reply (its reply lines, literals as separate elements) in
/// wire form, literals inline: one element per "* n FETCH (...)" response. Responses
/// are told apart structurally, so a "FETCH (" inside a subject starts nothing.
[[nodiscard]] QList<QByteArray> JoinFetchResponses(const QList<QByteArray>& replyLines);

/// @short One message record read from a FETCH response, with what went wrong reading it.
struct TFetchedRecord {
  quint32 Sequence = 0;  ///< the message sequence number the response names
  TMessageInfo Record;
  bool EnvelopeRead = false;  ///< false: date, subject, From and To stay empty
  QByteArray UnreadableDate;  ///< a date text that could not be read (a missing date is no error)
  bool SpamValueUnreadable = false;  ///< a numeric rule met a value that is no number
  /// The record's data was read (a broken date is the message's own, and reads the
  /// same next time): it may be kept in the folder cache.
  [[nodiscard]] bool Complete() const { return EnvelopeRead; }
};

/// Builds the record of one joined FETCH response (see MessageFetchItems). Items are
/// found by name through the reply tokenizer. nullopt for a response that is not a
/// FETCH carrying UID, RFC822.SIZE and ENVELOPE (an unsolicited flag update, a broken
/// response). `display` gives the size text and size class.
[[nodiscard]] std::optional<TFetchedRecord> ProcessReplyLine(QByteArrayView response, const TSpamRule* spam,
                                                             const TMessageDisplay& display);

/// Whether a Content-Type value marks a message as having attachments: anything but
/// text/* and multipart/alternative; no Content-Type means no mark.
[[nodiscard]] bool ContentTypeHasAttachments(const std::optional<QByteArray>& contentType);

/// The spam verdict of a header value under a rule: by string, case-insensitive
/// containment; by value, the value (with "." as the decimal mark in every locale)
/// greater than the threshold. nullopt when a numeric rule meets a non-number.
[[nodiscard]] std::optional<bool> JudgeSpam(const QString& value, const TSpamRule& rule);

/// The verdict on a spam value kept from an earlier load ("-": the header was missing):
/// false without a rule, without a value, or when a numeric rule meets a non-number.
[[nodiscard]] bool JudgeStoredSpam(const QString& value, const TSpamRule* rule);
