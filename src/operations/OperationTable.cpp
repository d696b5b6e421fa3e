/*
 * Gives each operation code its entry: the name the log shows, the function the worker runs and
 * the text put before ": " when the operation fails. The entries sit in a constexpr array indexed
 * by code, so a look-up is one bounds check and one array read with no search. A compile-time
 * check holds every entry at the index of its own code. FindOperation is the only way in from
 * outside, and OperationName builds on it. Element 0, iopNone, has no function and is never handed
 * out.
 */
#include "operations/OperationTable.h"

#include "operations/Operations.h"

#include <array>

namespace {

// Indexed by code; the compile-time check below keeps every entry at its code.
constexpr std::array<TOperationEntry, kLastOperation + 1> kOperations{{
    {iopNone, "NO OP", nullptr, ""},
    {iopFetchHeader, "iopFetchHeader", Operations::PerformFetch, "Fetch failure"},
    {iopFetchText, "iopFetchText", Operations::PerformFetch, "Fetch failure"},
    {iopFetchBodyPart, "iopFetchBodyPart", Operations::PerformFetch, "Fetch failure"},
    {iopFetchMessage, "iopFetchMessage", Operations::PerformFetch, "Fetch failure"},
    {iopSetDeleted, "iopSetDeleted", Operations::SetFlag, "Flagging failure"},
    {iopClearDeleted, "iopClearDeleted", Operations::SetFlag, "Flagging failure"},
    {iopSetSeen, "iopSetSeen", Operations::SetFlag, "Flagging failure"},
    {iopClearSeen, "iopClearSeen", Operations::SetFlag, "Flagging failure"},
    {iopSetFlagged, "iopSetFlagged", Operations::SetFlag, "Flagging failure"},
    {iopClearFlagged, "iopClearFlagged", Operations::SetFlag, "Flagging failure"},
    {iopSetAnswered, "iopSetAnswered", Operations::SetFlag, "Flagging failure"},
    {iopClearAnswered, "iopClearAnswered", Operations::SetFlag, "Flagging failure"},
    {iopExpunge, "iopExpunge", Operations::Expunge, "Expunge failure. Can't select folder."},
    {iopMarkAllDeleted, "iopMarkAllDeleted", Operations::MarkAllDeleted, "Delete failure"},
    {iopUnmarkAllDeleted, "iopUnmarkAllDeleted", Operations::MarkAllDeleted, "Delete failure"},
    {iopDeleteAndExpunge, "iopDeleteAndExpunge", Operations::DeleteAndExpunge, "Flagging failure"},
    {iopEmptyMailbox, "iopEmptyMailbox", Operations::EmptyMailbox, "Delete/Expunge failure"},
    {iopGetMessages, "iopGetMessages", Operations::GetMessages, "Fetch failure"},
    {iopGetQuota, "iopGetQuota", Operations::ReadQuota, "Quota failure"},
    {iopGetFoundMessages, "iopGetFoundMessages", Operations::GetFoundMessages, "Fetch failure"},
    {iopSearch, "iopSearch", Operations::SearchMailbox, "Search failure"},
    {iopSearchNot, "iopSearchNot", Operations::SearchMailbox, "Search failure"},
    {iopAdvancedSearch, "iopAdvancedSearch", Operations::SearchMailbox, "Search failure"},
    {iopGlobalSearch, "iopGlobalSearch", Operations::GlobalSearch, "Global Search Failure"},
    {iopGlobalAdvancedSearch, "iopGlobalAdvancedSearch", Operations::GlobalSearch, "Global Search Failure"},
    {iopCopy, "iopCopy", Operations::CopyMessages, "Copy failure"},
    {iopCopyMarkDeleted, "iopCopyMarkDeleted", Operations::CopyMessages, "Copy failure"},
    {iopMove, "iopMove", Operations::CopyMessages, "Copy failure"},
    {iopCreateMailbox, "iopCreateMailbox", Operations::CreateMailbox, "Create failure"},
    {iopDeleteMailbox, "iopDeleteMailbox", Operations::DeleteMailbox, "Delete failure"},
    {iopRenameMailbox, "iopRenameMailbox", Operations::RenameMailbox, "Rename failure"},
    {iopReplaceMessage, "iopReplaceMessage", Operations::ReplaceMessage, "Append failure"},
    {iopUploadMbox, "iopUploadMbox", Operations::UploadMbox, "Upload failure"},
    {iopUploadEmls, "iopUploadEmls", Operations::UploadEmls, "Upload failure"},
    {iopSaveToMbox, "iopSaveToMbox", Operations::SaveToMbox, "Message download failure"},
    {iopSaveToEmls, "iopSaveToEmls", Operations::SaveToEmls, "Message download failure"},
    {iopSaveHeaders, "iopSaveHeaders", Operations::SaveHeaders, "Header retrieval failure"},
    {iopFetchBodyStructure, "iopFetchBodyStructure", Operations::FetchBodyStructure, "BodyStructure fetch failure"},
    {iopFetchBodyStructures, "iopFetchBodyStructures", Operations::FetchBodyStructures, "BodyStructure fetch failure"},
    {iopDeleteAttachments, "QSDeleteAttachments", Operations::DeleteAttachments, "Attachment deletion failure"},
    {iopListFolders, "iopListFolders", Operations::ListFolders, "Folder list failure"},
    {iopListSubscribed, "iopListSubscribed", Operations::ListSubscribed, "Folder list failure"},
    {iopSubscribe, "iopSubscribe", Operations::Subscribe, "Subscribe failure"},
    {iopRemoteCopyUpload, "iopRemoteCopyUpload", Operations::RemoteCopyUpload, "Copy failure"},
    {iopRemoteCopyDownload, "iopRemoteCopyDownload", Operations::RemoteCopyDownload, "Message download failure"},
    {iopServerInfo, "iopServerInfo", Operations::ServerInfo, "Server information failure"},
    {iopBackup, "iopBackup", Operations::Backup, "Backup failed"},
    {iopRestore, "iopRestore", Operations::Restore, "Restore failed"},
    {iopSaveAttachments, "iopSaveAttachments", Operations::SaveAttachments, "Attachment saving failure"},
    {iopLargestMessages, "iopLargestMessages", Operations::LargestMessages, "Largest messages failure"},
    {iopFindDuplicates, "iopFindDuplicates", Operations::FindDuplicates, "Duplicates failure"},
    {iopLargestAttachments, "iopLargestAttachments", Operations::LargestAttachments, "Largest attachments failure"},
}};

// Run by the static_assert below at compile time, so a misplaced or missing entry stops the build.
// A table with fewer initializers than kLastOperation + 1 would zero-fill its last slots, giving
// them Code 0 at a nonzero index. The check fails on those too, so every slot is filled by hand.
constexpr bool InCodeOrder() {
  for (size_t i = 0; i < kOperations.size(); ++i)
    if (kOperations[i].Code != static_cast<int>(i)) return false;
  // Only reached when every code matches its index. Example: the entry at index 3 has Code
  // iopFetchBodyPart.
  return true;
}
static_assert(InCodeOrder(), "every operation stands at the index of its code");

}  // namespace

// Codes outside 1..kLastOperation get nullptr, so callers test the result before using it.
const TOperationEntry* FindOperation(int code) {
  // Code 0 is refused even though its iopNone entry exists, so no caller ever gets the entry whose
  // Run is nullptr. The lower bound also stops a negative code from becoming a huge index in the
  // size_t cast below.
  if (code < 1 || code > kLastOperation) return nullptr;
  // Because the static_assert holds, the index equals the code. Example: FindOperation(2) returns
  // the iopFetchText entry with context "Fetch failure".
  return &kOperations[static_cast<size_t>(code)];
}

QString OperationName(int code) {
  const TOperationEntry* entry = FindOperation(code);
  // A code without an entry, such as 0 or one past kLastOperation, gets "NO OP", the same text
  // entry 0 holds. Every name is a plain ASCII literal, so reading it as Latin-1 loses nothing.
  return QString::fromLatin1(entry ? entry->Name : "NO OP");
}
