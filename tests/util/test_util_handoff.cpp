// The synchronous hand-off to the UI thread and the posted application messages.
// The test's main thread plays the UI thread.

#include "util/HandOff.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class HandOffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HandOff::Install();
    HandOff::ResetForTests();
  }
  void TearDown() override {
    HandOff::ResetForTests();
    QCoreApplication::processEvents();  // drop whatever a test left queued
  }

  // Runs the UI thread's event loop until `done` or the deadline.
  static bool PumpUntil(const std::function<bool()>& done, int ms = 3000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(1);
    }
    return done();
  }
};

}  // namespace

TEST_F(HandOffTest, OperationRunsOnTheUiThreadAndTheCallerGetsItsResult) {
  std::optional<int> result;
  std::atomic<bool> finished{false};
  Qt::HANDLE uiThread = QThread::currentThreadId();
  std::atomic<Qt::HANDLE> ranOn{nullptr};
  std::thread worker([&] {
    result = HandOff::Call<int>([&ranOn] {
      ranOn = QThread::currentThreadId();
      return 42;
    });
    finished = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return finished.load(); }));
  worker.join();
  EXPECT_EQ(result, 42);
  EXPECT_EQ(ranOn.load(), uiThread);
}

TEST_F(HandOffTest, OnTheUiThreadItRunsDirectly) {
  int calls = 0;
  EXPECT_TRUE(HandOff::Run([&] { ++calls; }));
  EXPECT_EQ(calls, 1);
}

TEST_F(HandOffTest, TerminatingAThreadBlockedInAHandOffLetsTheUiThreadJoinIt) {
  // The UI thread does not pump: it is busy waiting for the worker, as on cancel.
  std::atomic<bool> terminated{false};
  std::atomic<bool> ran{false};
  std::atomic<bool> returned{false};
  bool answer = true;
  std::thread worker([&] {
    answer = HandOff::Run([&ran] { ran = true; }, &terminated);
    returned = true;
  });
  QThread::msleep(50);
  EXPECT_FALSE(returned);

  QElapsedTimer timer;
  timer.start();
  terminated = true;
  HandOff::WakeWaiters();
  worker.join();
  EXPECT_LT(timer.elapsed(), 1000);
  EXPECT_FALSE(answer);

  // The abandoned operation never runs later either.
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

TEST_F(HandOffTest, AnOperationThatJoinsItsOwnCallerDoesNotDeadlock) {
  // Like a modal box whose Cancel terminates and joins the very thread that opened it.
  std::atomic<bool> terminated{false};
  std::thread* self = nullptr;
  std::atomic<bool> joined{false};
  std::thread worker([&] {
    HandOff::Run(
        [&] {
          terminated = true;
          HandOff::WakeWaiters();
          self->join();
          joined = true;
        },
        &terminated);
  });
  self = &worker;
  EXPECT_TRUE(PumpUntil([&] { return joined.load(); }));
}

TEST_F(HandOffTest, AfterShutdownHasBegunHandOffsReturnAtOnce) {
  std::atomic<bool> waiting{false};
  std::atomic<bool> firstReturned{false};
  std::thread blocked([&] {
    waiting = true;
    HandOff::Run([] {});
    firstReturned = true;
  });
  while (!waiting) QThread::msleep(1);
  QThread::msleep(20);

  QElapsedTimer timer;
  timer.start();
  HandOff::BeginShutdown();
  blocked.join();  // a caller already waiting is released
  EXPECT_TRUE(firstReturned);

  bool later = true;
  std::thread late([&] { later = HandOff::Run([] {}); });
  late.join();  // a new caller does not wait at all
  EXPECT_FALSE(later);
  EXPECT_LT(timer.elapsed(), 1000);
}

TEST_F(HandOffTest, PostedMessagesAreHandledInPostingOrder) {
  std::vector<TAppMessage> handled;
  TAppMessageReceiver managerSide([&](const TAppMessage& m) { handled.push_back(m); });
  TAppMessageReceiver windowSide([&](const TAppMessage& m) { handled.push_back(m); });

  // One poster thread, two receivers on the UI thread, every message kind mixed.
  const int kinds[] = {AppMsg::WorkerOver, AppMsg::Progress, AppMsg::ProgressBar, AppMsg::RequestOver,
                       AppMsg::LoginOver};
  std::thread poster([&] {
    for (int i = 0; i < 1000; ++i) {
      TAppMessage m{kinds[i % 5], i, -i, QVariant::fromValue(QStringLiteral("v%1").arg(i))};
      PostAppMessage(i % 2 ? &managerSide : &windowSide, m);
    }
  });
  poster.join();
  EXPECT_TRUE(PumpUntil([&] { return handled.size() == 1000; }));
  for (int i = 0; i < static_cast<int>(handled.size()); ++i) {
    EXPECT_EQ(handled[i].WParam, i);
    EXPECT_EQ(handled[i].Message, kinds[i % 5]);
    EXPECT_EQ(handled[i].Payload.toString(), QStringLiteral("v%1").arg(i));
  }
}
