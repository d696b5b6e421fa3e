#pragma once

#include "archive/Converter.h"
#include "requests/CustomThread.h"

class TDisplay;
class TRequestManager;

/// @short The managed thread of a conversion request: runs one TConverter job and
/// writes its details, closing message and message count into the request.
///
/// Progress goes to the request manager as posted messages, the status text to the
/// display through the hand-off; a stop is the thread's terminate.
class TConverterThread : public TCustomThread, private TConversionReport {
 public:
  /// `display` may be null (nothing shows the status text).
  TConverterThread(TRequestManager* requests, TDisplay* display);

  void TakeInputs(const TRequest& request) override;

 protected:
  void Execute() override;

 private:
  bool StopRequested() override { return Terminated(); }
  void LogLine(const QString& text) override;
  void Error(const QString& text) override;
  void Progress(int percent) override;
  void ProgressBar(bool show) override;
  void Status(const QString& text) override;

  TRequestManager* mRequests;
  TDisplay* mDisplay;
  TConversionJob mJob;
};
