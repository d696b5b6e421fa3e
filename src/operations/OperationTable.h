#pragma once

#include "operations/OperationOutcome.h"
#include "requests/OperationCodes.h"

#include <QString>

class TIMAPWorker;

/// One operation: runs on the worker's thread with the worker's inputs and services.
using TOperationFunction = TOutcome (*)(TIMAPWorker& worker);

/// @short What the worker needs to know of one operation code.
struct TOperationEntry {
  int Code;
  const char* Name;            ///< as the log shows it ("iopFetchBodyPart")
  TOperationFunction Run;      ///< nullptr: no operation yet, the code only logs "NO OP"
  const char* FailureContext;  ///< the text before ": " when the operation fails ("Fetch failure")
};

/// The entry of an operation code; nullptr outside 1..kLastOperation.
[[nodiscard]] const TOperationEntry* FindOperation(int code);

/// The code's name as the log shows it ("iopFetchBodyPart"); "NO OP" outside 1..49.
[[nodiscard]] QString OperationName(int code);
