#pragma once

#include <QString>
#include <QStringList>

class TRequest;

/// @short How the request manager shows requests to the user: the activity window's
/// rows and the boxes that report an outcome.
///
/// Implemented by the activity window and the main window; TConsoleRequestFeedback
/// serves when there is no window. Called on the UI thread, never under a lock.
class TRequestFeedback {
 public:
  virtual ~TRequestFeedback() = default;
  virtual void AddRequestRow(const TRequest& request) = 0;
  virtual void SetRequestState(int requestId, int state) = 0;
  virtual void UpdateRequestProgress(int requestId, int position) = 0;
  virtual void RemoveRequestRow(int requestId) = 0;
  /// A box of the severity's kind (information, warning, error) with OK.
  virtual void ShowSeverityBox(const QString& text, int severity) = 0;
  /// A box with "Details..." (the request's log and error lines) and OK.
  virtual void ShowOutcomeWithDetails(const QString& text, int severity, const QStringList& logLines,
                                      const QStringList& errorLines) = 0;
};

/// @short Request feedback without a window: outcomes go to standard error.
class TConsoleRequestFeedback : public TRequestFeedback {
 public:
  void AddRequestRow(const TRequest&) override {}
  void SetRequestState(int, int) override {}
  void UpdateRequestProgress(int, int) override {}
  void RemoveRequestRow(int) override {}
  void ShowSeverityBox(const QString& text, int severity) override;
  void ShowOutcomeWithDetails(const QString& text, int severity, const QStringList& logLines,
                              const QStringList& errorLines) override;
};
