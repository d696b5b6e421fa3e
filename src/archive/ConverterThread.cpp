/*
 * Connects a conversion request to TConverter. TakeInputs copies the request's conversion data
 * into a job, and Execute runs that job on this thread, then writes the message count and closing
 * message back into the request. The thread is the converter's report: lines, errors and progress
 * go to the request manager, and the status text goes to the display through the hand-off. Without
 * a request manager, only the status text reaches anyone.
 */
#include "archive/ConverterThread.h"

#include "logging/AppLogging.h"
#include "requests/RequestManager.h"
#include "util/Display.h"
#include "util/HandOff.h"

TConverterThread::TConverterThread(TRequestManager* requests, TDisplay* display)
    : TCustomThread(ttConverter), mRequests(requests), mDisplay(display) {}

void TConverterThread::TakeInputs(const TRequest& request) {
  const TRequestDataInfo& data = request.Data;
  mJob.Operation = request.ConverterOperation;
  // Zero means the request set no operation, so its kind chooses one. Any kind other than these
  // three leaves the operation at 0.
  if (mJob.Operation == 0) {
    // The request's kind says it as well.
    if (request.Kind == rkEml2Mbox) mJob.Operation = coEml2Mbox;
    if (request.Kind == rkEmlsToMboxes) mJob.Operation = coEmlsToMboxes;
    if (request.Kind == rkMbox2Eml) mJob.Operation = coMbox2Eml;
  }
  mJob.Files = data.ConvertFiles;
  mJob.Target = data.ConvertTarget;
  mJob.BaseDirectory = data.ConvertBaseDirectory;
  mJob.Destinations = data.ConvertDestinations;
  mJob.Options = data.ConvertOptions;
}

void TConverterThread::Execute() {
  // The thread itself is the report, so StopRequested answers with Terminated(). A terminate
  // therefore stops the converter at its next check, between files, directories or blocks.
  TConverter converter(*this);
  const TConversionOutcome outcome = converter.Run(mJob);
  // With a null manager the outcome is dropped; the converter still ran.
  if (mRequests) {
    mRequests->SetConvertedMessages(RequestId, outcome.Messages);
    mRequests->SetRequestMessage(RequestId, outcome.Message, outcome.Severity);
  }
  Log::Dev.Trace(QStringLiteral("ConverterThread done, sending message"));
}

void TConverterThread::LogLine(const QString& text) {
  if (mRequests) mRequests->AddRequestLogLine(RequestId, text);
}

void TConverterThread::Error(const QString& text) {
  if (mRequests) mRequests->AddRequestError(RequestId, text);
}

void TConverterThread::Progress(int percent) {
  if (mRequests) PostAppMessage(mRequests->MessageTarget(), TAppMessage{AppMsg::Progress, RequestId, percent, {}});
}

void TConverterThread::ProgressBar(bool show) {
  if (mRequests)
    PostAppMessage(mRequests->MessageTarget(), TAppMessage{AppMsg::ProgressBar, RequestId, show ? 1 : 0, {}});
}

void TConverterThread::Status(const QString& text) {
  // The lambda captures the pointer and a copy of the text because the hand-off runs it elsewhere.
  if (TDisplay* display = mDisplay)
    HandOff::Run([display, text] { display->SetStatusText(text, 1); }, TerminatedFlag());
}
