// The thread manager: ids, counts, termination and freeing of managed threads.

#include "requests/ThreadManager.h"
#include "RequestsTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh manager whose factories for the three known types build TTestThread
// objects running the fixture's body; any other type has no factory.
class ThreadManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before any thread exists, since the hand-off test's thread body calls
    // HandOff::Run.
    HandOff::Install();
    for (int type : {ttIMAPWorker, ttSizeCheck, ttConverter})
      manager.RegisterFactory(type, [this, type] { return std::make_unique<TTestThread>(type, body); });
  }
  TMessageLog over;
  // Declared after over, so the log whose Receiver it is given is already constructed, and the
  // manager is destroyed before that log.
  TThreadManager manager{&over.Receiver};
  // Read when a factory runs, not when it is registered, so a test assigns it before calling
  // createThread.
  TTestThread::TBody body;
};

}  // namespace

// Ids start at 1 and only grow: removing thread 1 does not free its id, and type 7, with no
// factory, returns null without taking id 4.
TEST_F(ThreadManagerTest, IdsCountFromOneAndAreNeverReused) {
  TCustomThread* first = manager.createThread(ttIMAPWorker);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ThreadId, 1);
  manager.removeThread(1);
  EXPECT_EQ(manager.createThread(ttSizeCheck)->ThreadId, 2);
  EXPECT_EQ(manager.createThread(ttConverter)->ThreadId, 3);
  EXPECT_EQ(manager.createThread(7), nullptr);  // unknown type: nothing, no id used
  EXPECT_EQ(manager.createThread(ttIMAPWorker)->ThreadId, 4);
}

TEST_F(ThreadManagerTest, CountsFollowDoneOnceAndUnknownIdsChangeNothing) {
  manager.createThread(ttIMAPWorker);
  manager.createThread(ttIMAPWorker);
  manager.createThread(ttSizeCheck);
  EXPECT_EQ(manager.RunningCount(ttIMAPWorker), 2);
  // Marking the same thread done twice lowers the count once: 2 becomes 1 and stays 1.
  manager.markThreadDone(1);
  manager.markThreadDone(1);
  EXPECT_EQ(manager.RunningCount(ttIMAPWorker), 1);
  manager.markThreadDone(42);
  EXPECT_EQ(manager.RunningCount(ttIMAPWorker), 1);
  // For an unknown id only getThreadInfo throws; terminate and remove return and leave the running
  // threads as they were.
  EXPECT_THROW((void)manager.getThreadInfo(42), EThreadNotFound);
  manager.terminateThread(42);
  manager.removeThread(42);
  EXPECT_TRUE(manager.anyThreadRunning());

  manager.terminateAllThreads();
  EXPECT_FALSE(manager.anyThreadRunning());
  const TThreadInfo info = manager.getThreadInfo(3);
  EXPECT_TRUE(info.Done);
  EXPECT_TRUE(info.WasTerminated);
  manager.removeThread(3);  // terminated and removed: counted once
  EXPECT_EQ(manager.RunningCount(ttSizeCheck), 0);
  // Ids 1 and 2 stay registered after termination; only removeThread drops an entry.
  EXPECT_EQ(manager.ThreadCount(), 2);
}

TEST_F(ThreadManagerTest, AThreadThatNeverStartedIsFreedWithoutRunning) {
  auto* thread = static_cast<TTestThread*>(manager.createThread(ttIMAPWorker));
  manager.removeThread(thread->ThreadId);
  EXPECT_EQ(manager.ThreadCount(), 0);
  EXPECT_EQ(manager.RunningCount(ttIMAPWorker), 0);
  // Delivers any queued message before counting, so a WorkerOver posted by the removal would be
  // seen.
  QCoreApplication::processEvents();
  EXPECT_EQ(over.Count(AppMsg::WorkerOver), 0);
}

TEST_F(ThreadManagerTest, AThreadPostsItsOverMessageEvenWhenItsWorkThrows) {
  body = [](TTestThread&) { throw std::runtime_error("broken"); };
  TCustomThread* thread = manager.createThread(ttSizeCheck);
  thread->Resume();
  // Runs the event loop until the over message arrives, failing if PumpUntil gives up first.
  ASSERT_TRUE(PumpUntil([&] { return over.Count(AppMsg::SizeCheckOver) == 1; }));
  // The over message carries the finished thread's id in WParam.
  EXPECT_EQ(over.Messages.back().WParam, thread->ThreadId);
  manager.markThreadDone(thread->ThreadId);
  manager.removeThread(thread->ThreadId);
}

TEST_F(ThreadManagerTest, RemovingARunningThreadStopsItEvenInsideAHandOff) {
  // The thread waits for the UI thread, which is busy removing it: no deadlock.
  body = [](TTestThread& self) {
    HandOff::Run([] {}, self.TerminatedFlag());
    while (!self.Terminated()) QThread::msleep(5);
  };
  TCustomThread* thread = manager.createThread(ttIMAPWorker);
  thread->Resume();
  // Gives the thread time to enter HandOff::Run before the removal starts.
  QThread::msleep(50);
  QElapsedTimer timer;
  timer.start();
  manager.removeThread(thread->ThreadId);
  // Removal must return within a second while the thread is still waiting on the UI thread.
  EXPECT_LT(timer.elapsed(), 1000);
  EXPECT_EQ(manager.ThreadCount(), 0);
}
