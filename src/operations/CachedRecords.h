#pragma once

#include "mailboxes/ICache.h"
#include "operations/MessageInfo.h"
#include "util/SizeFormat.h"

#include <QLocale>

class TMessageDisplay;

/// The cache record of a message list record: every column but the size text, date
/// text and size class, which are derived again when the record is read back.
[[nodiscard]] TCachedMessage MessageToCacheRecord(const TMessageInfo& message);

/// The message list record of a cache record, with the size text, date text and size
/// class made by `display`'s rules in `locale`. `Valid` is not looked at.
[[nodiscard]] TMessageInfo CacheRecordToMessage(const TCachedMessage& record, const TMessageDisplay& display,
                                                const QLocale& locale = SizeFormat::DisplayLocale());
