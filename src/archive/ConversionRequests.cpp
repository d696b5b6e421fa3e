/*
 * Builds the heap-allocated requests for the three local conversions. Each public maker starts
 * from one shared helper that sets the thread type, the invoker, a default account, the operation
 * code and the options. It then fills only the file fields that its operation reads.
 */
#include "archive/ConversionRequests.h"

#include "requests/CustomThread.h"

namespace ConversionRequests {

namespace {

// The request kind and the converter operation are passed separately and are not checked against
// each other, so each caller must pair them.
std::unique_ptr<TRequest> Make(int kind, int operation, const TConversionOptions& options) {
  auto request = std::make_unique<TRequest>(kind, ttConverter, invMain, TAccountInfo());
  request->ConverterOperation = operation;
  request->Data.ConvertOptions = options;
  return request;
}

}  // namespace

std::unique_ptr<TRequest> MakeEml2Mbox(const QStringList& emlFiles, const QString& mboxFile,
                                       const TConversionOptions& options) {
  auto request = Make(rkEml2Mbox, coEml2Mbox, options);
  request->Data.ConvertFiles = emlFiles;
  request->Data.ConvertTarget = mboxFile;
  return request;
}

std::unique_ptr<TRequest> MakeEmlsToMboxes(const QString& emlBase, const QString& mboxDirectory,
                                           const TConversionOptions& options) {
  auto request = Make(rkEmlsToMboxes, coEmlsToMboxes, options);
  request->Data.ConvertBaseDirectory = emlBase;
  request->Data.ConvertTarget = mboxDirectory;
  return request;
}

std::unique_ptr<TRequest> MakeMbox2Eml(const QStringList& mboxFiles, const QStringList& destinations) {
  // mbox2eml always gets default-constructed options, so a caller cannot set Overwrite or any
  // progress range for it.
  auto request = Make(rkMbox2Eml, coMbox2Eml, TConversionOptions());
  request->Data.ConvertFiles = mboxFiles;
  request->Data.ConvertDestinations = destinations;
  return request;
}

}  // namespace ConversionRequests
