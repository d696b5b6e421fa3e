#pragma once

#include <QtGlobal>

/// The worker's operation codes, carried by a request as its `Operation`. The worker's
/// operation table (operations/OperationTable) says what each code runs; codes without
/// an operation of their own (0, and those above kLastOperation) only log "NO OP".
enum TIMAPOperation : quint8 {
  iopNone = 0,
  iopFetchHeader = 1, iopFetchText = 2, iopFetchBodyPart = 3, iopFetchMessage = 4,
  iopSetDeleted = 5, iopClearDeleted = 6, iopSetSeen = 7, iopClearSeen = 8, iopSetFlagged = 9,
  iopClearFlagged = 10, iopSetAnswered = 11, iopClearAnswered = 12, iopExpunge = 13,
  iopMarkAllDeleted = 14, iopUnmarkAllDeleted = 15, iopDeleteAndExpunge = 16, iopEmptyMailbox = 17,
  iopGetMessages = 18, iopGetQuota = 19, iopGetFoundMessages = 20, iopSearch = 21, iopSearchNot = 22,
  iopAdvancedSearch = 23, iopGlobalSearch = 24, iopGlobalAdvancedSearch = 25, iopCopy = 26,
  iopCopyMarkDeleted = 27, iopMove = 28, iopCreateMailbox = 29, iopDeleteMailbox = 30,
  iopRenameMailbox = 31, iopReplaceMessage = 32, iopUploadMbox = 33, iopUploadEmls = 34,
  iopSaveToMbox = 35, iopSaveToEmls = 36, iopSaveHeaders = 37, iopFetchBodyStructure = 38,
  iopFetchBodyStructures = 39, iopDeleteAttachments = 40, iopListFolders = 41, iopListSubscribed = 42,
  iopSubscribe = 43, iopRemoteCopyUpload = 44, iopRemoteCopyDownload = 45, iopServerInfo = 46,
  iopBackup = 47, iopRestore = 48, iopSaveAttachments = 49, iopLargestMessages = 50,
  iopFindDuplicates = 51, iopLargestAttachments = 52,
};

/// The highest code that names an operation.
inline constexpr int kLastOperation = iopLargestAttachments;
