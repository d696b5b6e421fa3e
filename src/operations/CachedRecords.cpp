/*
 * Converts, column by column, between a message list record and a cache record. Writing passes
 * each text through CacheKeptText with the cache's capacity for that field. Reading derives the
 * size class again from the size, the attachment flag and the display's bounds, because the cache
 * does not store it.
 */
#include "operations/CachedRecords.h"

#include "operations/MessageLists.h"

TCachedMessage MessageToCacheRecord(const TMessageInfo& message) {
  TCachedMessage record;
  // Every written record is marked valid; CacheRecordToMessage does not read the flag back.
  record.Valid = true;
  record.UID = message.UID;
  record.Size = message.Size;
  record.Date = message.Date;
  record.Subject = CacheKeptText(message.Subject, TICache::kNameCapacity);
  record.From = CacheKeptText(message.From, TICache::kNameCapacity);
  record.To = CacheKeptText(message.To, TICache::kNameCapacity);
  record.Seen = message.Seen;
  record.Answered = message.Answered;
  record.Deleted = message.Deleted;
  record.Flagged = message.Flagged;
  record.Draft = message.Draft;
  record.SpamValue = CacheKeptText(message.SpamValue, TICache::kSpamValueCapacity);
  record.IsSpam = message.IsSpam;
  record.HasAttachments = message.HasAttachments;
  return record;
}

TMessageInfo CacheRecordToMessage(const TCachedMessage& record, const TMessageDisplay& display) {
  TMessageInfo message;
  message.UID = record.UID;
  message.Size = record.Size;
  message.Date = record.Date;
  message.Subject = record.Subject;
  message.From = record.From;
  message.To = record.To;
  // Computed rather than read, so a change of the display's size bounds applies to records already
  // cached.
  message.SizeClass = SizeClassOf(record.Size, record.HasAttachments, display);
  message.Seen = record.Seen;
  message.Answered = record.Answered;
  message.Deleted = record.Deleted;
  message.Flagged = record.Flagged;
  message.Draft = record.Draft;
  message.SpamValue = record.SpamValue;
  message.IsSpam = record.IsSpam;
  message.HasAttachments = record.HasAttachments;
  return message;
}
