// The link of a copy's two requests: the transfer folder's rights and its removal, the
// queue between two threads, either side ending first, and the UID in a file's name.

#include "requests/TransferLink.h"

#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <thread>

TEST(TransferLink, TheFolderIsPrivateAndGoesWithEverythingInItWhenTheUploadIsOver) {
  QString error;
  const auto link = TTransferLink::Create(&error);
  ASSERT_TRUE(link) << error.toStdString();
  const QString folder = link->FolderPath();
  EXPECT_EQ(QFileInfo(folder).permissions() & 0x0077, QFileDevice::Permissions());  // nothing for group and others
  QFile left(folder + QStringLiteral("/UID7_20261216101010"));
  ASSERT_TRUE(left.open(QIODevice::WriteOnly));
  left.close();
  ASSERT_TRUE(link->QueueTransferItem({QStringLiteral("UID7_20261216101010"), {}, {}}));

  link->UploadOver();
  EXPECT_FALSE(QDir(folder).exists());
  EXPECT_TRUE(link->FolderPath().isEmpty());
  // The download learns that nobody takes its files any more.
  EXPECT_FALSE(link->QueueTransferItem({QStringLiteral("UID8_20261216101010"), {}, {}}));
  EXPECT_TRUE(link->WaitUploadOver(0));
}

TEST(TransferLink, TheUploadTakesInOrderAndEndsWhenTheDownloadIsOverAndTheQueueEmpty) {
  const auto link = TTransferLink::Create(nullptr);
  ASSERT_TRUE(link);
  TTransferItem item;
  EXPECT_EQ(link->TakeTransferItem(item, 0), TTransferLink::TTake::Empty);

  std::thread download([&] {
    for (int uid = 1; uid <= 3; ++uid) link->QueueTransferItem({QStringLiteral("UID%1_x").arg(uid), "(\\Seen)", {}});
    link->DownloadOver();
  });
  QStringList taken;
  while (true) {
    const TTransferLink::TTake take = link->TakeTransferItem(item, 5000);
    ASSERT_NE(take, TTransferLink::TTake::Empty);  // a wait ends with an item or the end, never by time
    if (take == TTransferLink::TTake::Finished) break;
    taken << item.FileName;
  }
  download.join();
  EXPECT_EQ(taken, (QStringList{QStringLiteral("UID1_x"), QStringLiteral("UID2_x"), QStringLiteral("UID3_x")}));

  // The download waits for the upload's end, then reads what arrived.
  std::thread upload([&] {
    link->AddAppended(3);
    link->AddAppended(1);
    link->UploadOver();
  });
  while (!link->WaitUploadOver(5000)) {
  }
  upload.join();
  EXPECT_EQ(link->Appended(), (std::vector<quint32>{3, 1}));
}

TEST(TransferLink, TheUidOfATransferFile) {
  const struct {
    const char* name;
    std::optional<quint32> uid;
  } cases[] = {
      {"UID42_20261216101010", 42},
      {"UID4294967295_1", 4294967295u},
      {"UID42", std::nullopt},            // no "_": an unknown UID
      {"UID_1", std::nullopt},
      {"UID0_1", std::nullopt},
      {"UID4294967296_1", std::nullopt},  // no UID fits
      {"UID+5_1", std::nullopt},
      {"xUID5_1", std::nullopt},
      {"UID12ab_1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TransferFileUid(QString::fromLatin1(c.name)), c.uid) << c.name;
}
