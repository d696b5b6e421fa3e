// The converter thread under the request manager: a conversion request ends with its
// closing message, details, progress and message count in the request, and a request
// cancelled while its thread waits for the UI thread ends stopped, without writing.

#include "archive/ConverterThread.h"
#include "archive/Mbox.h"
#include "requests/RequestManager.h"

#include "requests/RequestsTestSupport.h"
#include "support/TempDir.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kMessage = "From: Ann <ann@example.org>\r\nDate: Mon, 5 Jan 2004 13:45:00 +0000\r\nSubject: s\r\n\r\nbody\r\n";

class ConverterThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HandOff::Install();
    manager = std::make_unique<TRequestManager>(&display, &feedback, &accounts, 5000);
    manager->SetInvokerTarget(invMain, &invoker.Receiver);
    manager->SetMainWindowTarget(&mainWindow.Receiver);
    manager->Threads().RegisterFactory(ttConverter,
                                       [this] { return std::make_unique<TConverterThread>(manager.get(), &display); });
  }
  void TearDown() override { manager.reset(); }

  bool WaitOver(int requestId) {
    return PumpUntil([&] {
      for (const TAppMessage& m : invoker.Messages)
        if (m.Message == AppMsg::RequestOver && m.WParam == requestId) return true;
      return false;
    });
  }

  TTempDir tmp;
  TRecordingDisplay display;
  TRecordingFeedback feedback;
  TAccounts accounts;
  TMessageLog invoker;
  TMessageLog mainWindow;
  std::unique_ptr<TRequestManager> manager;
};

}  // namespace

TEST_F(ConverterThreadTest, RequestCarriesOutcomeDetailsAndCount) {
  auto request = std::make_unique<TRequest>(rkEml2Mbox, ttConverter, invMain, TAccountInfo());
  for (const QString& name : {u"a.eml"_s, u"b.eml"_s}) {
    request->Data.ConvertFiles << tmp.File(name);
    TTempDir::Write(tmp.File(name), kMessage);
  }
  request->Data.ConvertTarget = tmp.File(u"out.mbox"_s);  // the operation follows from the kind
  const int id = manager->InvokeRequest(std::move(request));
  ASSERT_TRUE(WaitOver(id));

  const TRequestActivityInfo activity = manager->ActivityOf(id);
  EXPECT_EQ(activity.Message, u"Messages successfully saved to "_s + tmp.File(u"out.mbox"_s));
  EXPECT_EQ(activity.Severity, svInformation);
  EXPECT_EQ(activity.LogLines.size(), 2);
  EXPECT_EQ(manager->DataOf(id).ConvertedMessages, 2);
  EXPECT_EQ(feedback.States[id], rsEnded);
  EXPECT_EQ(feedback.Boxes, std::vector<QString>{activity.Message});
  ASSERT_FALSE(feedback.Progress.empty());
  EXPECT_EQ(feedback.Progress.back(), std::make_pair(id, 100));
  EXPECT_EQ(TTempDir::Read(tmp.File(u"out.mbox"_s)), Mbox::MboxEntry(kMessage, {}, true).repeated(2));
}

TEST_F(ConverterThreadTest, CancelledConversionEndsStoppedWithoutWriting) {
  TTempDir::Write(tmp.File(u"in.mbox"_s), Mbox::MboxEntry(kMessage, {}, true).repeated(3));
  auto request = std::make_unique<TRequest>(rkMbox2Eml, ttConverter, invMain, TAccountInfo());
  request->ConverterOperation = coMbox2Eml;
  request->Data.ConvertFiles = {tmp.File(u"in.mbox"_s)};
  request->Data.ConvertDestinations = {tmp.File(u"out"_s)};
  const int id = manager->InvokeRequest(std::move(request));
  // No event has run yet: the thread waits at its first status text, or has not begun
  // the file; either way it has read no message.
  manager->CancelAllThreads();
  ASSERT_TRUE(WaitOver(id));

  const TRequestActivityInfo activity = manager->ActivityOf(id);
  EXPECT_EQ(activity.Message, u"Conversion terminated by user"_s);
  EXPECT_EQ(activity.Severity, svWarning);
  EXPECT_EQ(manager->DataOf(id).ConvertedMessages, 0);
  EXPECT_TRUE(QDir(tmp.File(u"out"_s)).entryList(QDir::Files).isEmpty());
  EXPECT_TRUE(feedback.Boxes.empty());  // a cancelled request is not reported
}
