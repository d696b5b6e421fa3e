#pragma once

#include "mailboxes/ICache.h"
#include "operations/MessageInfo.h"
#include "util/SizeFormat.h"

#include <QLocale>

#include <unordered_map>

class TMessageDisplay;

/// The cache record of a message list record: every column but the size text, date
/// text and size class, which are derived again when the record is read back.
[[nodiscard]] TCachedMessage MessageToCacheRecord(const TMessageInfo& message);

/// The message list record of a cache record, with the size text, date text and size
/// class made by `display`'s rules in `locale`. `Valid` is not looked at.
[[nodiscard]] TMessageInfo CacheRecordToMessage(const TCachedMessage& record, const TMessageDisplay& display,
                                                const QLocale& locale = SizeFormat::DisplayLocale());

/// @short Builds message list records from cache records, as CacheRecordToMessage does,
/// with one shared size text per size: a list of thousands of messages has far fewer
/// sizes than messages. One builder per thread.
class TCachedRecordBuilder {
 public:
  explicit TCachedRecordBuilder(const TMessageDisplay& display, QLocale locale = SizeFormat::DisplayLocale());
  [[nodiscard]] TMessageInfo Build(const TCachedMessage& record);

 private:
  const TMessageDisplay& mDisplay;
  const QLocale mLocale;
  std::unordered_map<qint64, QString> mSizeTexts;
};
