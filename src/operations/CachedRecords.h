#pragma once

#include "mailboxes/ICache.h"
#include "operations/MessageInfo.h"

class TMessageDisplay;

/// The cache record of a message list record: every column but the size class, which
/// is derived again when the record is read back.
[[nodiscard]] TCachedMessage MessageToCacheRecord(const TMessageInfo& message);

/// The message list record of a cache record, with the size class made by `display`'s
/// bounds. `Valid` is not looked at.
[[nodiscard]] TMessageInfo CacheRecordToMessage(const TCachedMessage& record, const TMessageDisplay& display);
