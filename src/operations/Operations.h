#pragma once

// The worker's operations, one function each, declared by family. Each family lives in
// a source file of its own; the operation table (OperationTable.cpp) names them by code.
//
//   ListOperations.cpp        message lists, quota, server information (18-20, 46)
//   FlagOperations.cpp        flags, expunge, emptying (5-17)
//   TransferOperations.cpp    copy, move, uploads (26-28, 33-34)
//   RemoteCopyOperations.cpp  copies to another account: download and upload (44-45)
//   FetchOperations.cpp       headers, texts, parts, whole messages, body structures (1-4, 37-39)
//   AttachmentOperations.cpp  body structures, stripping, replacing and saving attachments (32, 39, 40, 49)
//   SearchOperations.cpp      simple, advanced and global searches (21-25)
//   MailboxOperations.cpp     create, delete, rename, list, subscribe (29-31, 41-43)
//   ArchiveOperations.cpp     mbox and .eml saving, backup, restore (35, 36, 47, 48)

#include "operations/MessageInfo.h"
#include "operations/OperationOutcome.h"

#include <vector>

class TIMAPWorker;

namespace Operations {

// ListOperations.cpp
TOutcome GetMessages(TIMAPWorker& worker);
TOutcome GetFoundMessages(TIMAPWorker& worker);
/// The list records of `uids` in the selected mailbox, appended in the order given; a
/// UID the server does not give is left out and makes the outcome MessageRefused.
TOutcome::TKind ReadRecords(TIMAPWorker& worker, const QList<quint32>& uids, std::vector<TMessageInfo>& records);

// QuotaOperations.cpp
/// Reads the storage quota into the request and shows it in status panel 0.
TOutcome ReadQuota(TIMAPWorker& worker);
/// The server report: the reply lines of CAPABILITY, NAMESPACE and LIST "" "*", each
/// under a heading, as the request's lines.
TOutcome ServerInfo(TIMAPWorker& worker);

// FetchOperations.cpp
/// iopFetchHeader, iopFetchText, iopFetchBodyPart, iopFetchMessage: one part of one
/// message (the text and the message up to FetchLimit bytes) into the request's Fetched.
TOutcome PerformFetch(TIMAPWorker& worker);
/// iopFetchBodyStructure: the body structure of one message, as FetchBodyStructures gives it.
TOutcome FetchBodyStructure(TIMAPWorker& worker);
/// iopSaveHeaders: the headers of the chosen messages appended to a text file, each under
/// a line naming its mailbox and UID; the file is left as it was when a write fails.
TOutcome SaveHeaders(TIMAPWorker& worker);

// SearchOperations.cpp
/// Searches the mailbox (text anywhere, or the advanced search's keys) and shows the
/// records found, or for iopSearchNot the others, as its search view.
TOutcome SearchMailbox(TIMAPWorker& worker);
/// iopGlobalSearch, iopGlobalAdvancedSearch: every mailbox of the request's list searched
/// in turn; what each holds is handed to the request (and the global search window) as
/// it is found. A mailbox that cannot be selected is skipped.
TOutcome GlobalSearch(TIMAPWorker& worker);

// UploadOperations.cpp
/// Messages appended to a mailbox of the worker's account: when the tree shows that
/// account, the mailbox's node counts them, its held list is forgotten (read again when
/// next shown, cleared on screen) and the tree is redrawn.
void MessagesAppended(TIMAPWorker& worker, int mailbox, const QByteArray& fullName, qint64 count, qint64 bytes);

// FlagOperations.cpp
/// Sets one flag of the held records of those UIDs in the mailbox's list (and view) to
/// `value`; records the list does not hold are left alone.
void SetRecordsFlag(TIMAPWorker& worker, int mailbox, const std::vector<quint32>& uids, bool TMessageInfo::*field,
                    bool value);
/// Sets or removes the flag of the operation (5 to 12) on the chosen messages.
TOutcome SetFlag(TIMAPWorker& worker);
/// Expunges the mailbox and gives its node the new count and size.
TOutcome Expunge(TIMAPWorker& worker);
/// Marks every message deleted (14) or removes the mark (15).
TOutcome MarkAllDeleted(TIMAPWorker& worker);
TOutcome DeleteAndExpunge(TIMAPWorker& worker);
TOutcome EmptyMailbox(TIMAPWorker& worker);

// TransferOperations.cpp
/// Copies (26), copies and marks deleted (27) or moves (28) the chosen messages to
/// another mailbox of the account.
TOutcome CopyMessages(TIMAPWorker& worker);

// RemoteCopyOperations.cpp
/// The destination side of a copy to another account: appends what the download queues.
TOutcome RemoteCopyUpload(TIMAPWorker& worker);
/// The source side: streams the chosen messages into the transfer folder for the upload.
TOutcome RemoteCopyDownload(TIMAPWorker& worker);

// AttachmentOperations.cpp
/// The body structures of the chosen messages: the request's lines and UIDs side by side.
TOutcome FetchBodyStructures(TIMAPWorker& worker);
/// Saves the request's attachments, each to a new file.
TOutcome SaveAttachments(TIMAPWorker& worker);
/// Strips the attachments of the chosen messages (or, in a dry run, says what it wins).
TOutcome DeleteAttachments(TIMAPWorker& worker);
/// Appends the message the viewer rebuilt (MessageLines) in place of MessageUID, with
/// MessageFlags and the original's date, then marks the original deleted.
TOutcome ReplaceMessage(TIMAPWorker& worker);

// LargestMessages.cpp
/// iopLargestMessages: the LargestCount largest messages of the mailboxes of GlobalSearch,
/// each mailbox asked only for what is larger than the smallest of those found so far;
/// each mailbox's share comes back in its UIDs, largest first (with ListFound, their
/// records become the lists).
TOutcome LargestMessages(TIMAPWorker& worker);
/// iopLargestAttachments: the LargestCount largest attachments of the mailboxes of
/// GlobalSearch, from the body structures of their messages, read a UID set at a time.
TOutcome LargestAttachments(TIMAPWorker& worker);

// Duplicates.cpp
/// iopFindDuplicates: the messages of the mailboxes of GlobalSearch that are there more
/// than once (Duplicates::KeyOf), grouped, each group's kept copy first.
TOutcome FindDuplicates(TIMAPWorker& worker);

// ArchiveOperations.cpp
/// Saves the chosen messages (all when none is chosen) of the mailbox as .eml files in FilePath.
TOutcome SaveToEmls(TIMAPWorker& worker);
/// Writes the chosen messages of the mailbox (UIDs, all without) into the mbox file
/// FilePath, after the messages it holds.
TOutcome SaveToMbox(TIMAPWorker& worker);
/// Appends the messages of the mbox file FilePath to the mailbox.
TOutcome UploadMbox(TIMAPWorker& worker);
/// Appends each .eml file of FileNames to the mailbox as one message.
TOutcome UploadEmls(TIMAPWorker& worker);
/// Backs up the folders FileNames (wire names) of the account into FilePath, each message
/// the backup index lacks to an .eml file and a row of the index.
TOutcome Backup(TIMAPWorker& worker);
/// Uploads the backed-up messages of RestoreFolders that the server lacks.
TOutcome Restore(TIMAPWorker& worker);

// MailboxOperations.cpp
TOutcome CreateMailbox(TIMAPWorker& worker);
TOutcome DeleteMailbox(TIMAPWorker& worker);
TOutcome RenameMailbox(TIMAPWorker& worker);
TOutcome ListFolders(TIMAPWorker& worker);
TOutcome ListSubscribed(TIMAPWorker& worker);
TOutcome Subscribe(TIMAPWorker& worker);

}  // namespace Operations
