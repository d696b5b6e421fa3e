#pragma once

// Test doubles shared by the request and thread tests: a thread type of the tests'
// own, a recording activity window, and helpers that pump the UI thread's events.

#include "requests/CustomThread.h"
#include "requests/Request.h"
#include "requests/RequestFeedback.h"
#include "util/ConsoleDisplay.h"
#include "util/HandOff.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>
#include <map>
#include <vector>

/// A managed thread that runs whatever body the test gives it.
class TTestThread : public TCustomThread {
 public:
  using TBody = std::function<void(TTestThread&)>;
  TTestThread(int type, TBody body) : TCustomThread(type), mBody(std::move(body)) {}
  void TakeInputs(const TRequest& request) override { InputsFrom = request.Id; }
  std::atomic<int> InputsFrom{-1};
  std::atomic<bool> Ran{false};

 protected:
  void Execute() override {
    Ran = true;
    if (mBody) mBody(*this);
  }

 private:
  TBody mBody;
};

/// Remembers everything the manager showed.
class TRecordingFeedback : public TRequestFeedback {
 public:
  std::vector<int> Rows;
  std::map<int, int> States;
  std::vector<std::pair<int, int>> Progress;
  std::vector<QString> Boxes;
  void AddRequestRow(const TRequest& r) override { Rows.push_back(r.Id); }
  void SetRequestState(int id, int state) override { States[id] = state; }
  void UpdateRequestProgress(int id, int position) override { Progress.emplace_back(id, position); }
  void RemoveRequestRow(int) override {}
  void ShowSeverityBox(const QString& text, int) override { Boxes.push_back(text); }
  void ShowOutcomeWithDetails(const QString& text, int, const QStringList&, const QStringList&) override {
    Boxes.push_back(text);
  }
};

/// Counts the busy-indicator calls the manager makes on the main window.
class TRecordingDisplay : public TConsoleDisplay {
 public:
  int WorkersStarted = 0, WorkersOver = 0, LoginsOver = 0;
  QStringList FailureStatus;  // what the status said after each failed login
  void WorkerStarted() override { ++WorkersStarted; }
  void WorkerOver() override { ++WorkersOver; }
  void LoginOver() override { ++LoginsOver; }
  void SetStatusText(const QString&, int) override {}
  void ShowFailureStatus(const QString& text) override { FailureStatus << text; }
};

/// Collects the messages posted to one window.
class TMessageLog {
 public:
  TMessageLog() : Receiver([this](const TAppMessage& m) { Messages.push_back(m); }) {}
  std::vector<TAppMessage> Messages;
  TAppMessageReceiver Receiver;
  [[nodiscard]] int Count(int message) const {
    int n = 0;
    for (const TAppMessage& m : Messages) n += m.Message == message;
    return n;
  }
};

/// Runs the UI thread's events until `done` holds or `ms` passed.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}
