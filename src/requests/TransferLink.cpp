/*
 * Implements the link shared by one copy's download and upload. Every member takes mMutex. Each
 * change a waiting partner cares about (a queued item, or either side ending) is followed by
 * notify_all on mChanged, sent after the lock is released. TakeTransferItem and WaitUploadOver
 * wait with a timeout and a predicate, so a spurious wakeup or a notification sent before the wait
 * loses no change.
 */
#include "requests/TransferLink.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>

std::shared_ptr<TTransferLink> TTransferLink::Create(QString* error) {
  // QTemporaryDir makes the folder readable by its owner only (0700).
  auto folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quillbox-transfer-XXXXXX"));
  if (!folder->isValid()) {
    if (error) *error = QStringLiteral("Cannot create a transfer folder: ") + folder->errorString();
    return nullptr;
  }
  QFile::setPermissions(folder->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // The constructor is private, so make_shared cannot reach it and the shared_ptr is built from
  // new.
  return std::shared_ptr<TTransferLink>(new TTransferLink(std::move(folder)));
}

TTransferLink::TTransferLink(std::unique_ptr<QTemporaryDir> folder)
    : mFolder(std::move(folder)), mFolderPath(mFolder->path()) {}

TTransferLink::~TTransferLink() = default;

QString TTransferLink::FolderPath() const {
  std::lock_guard lock(mMutex);
  return mUploadOver ? QString() : mFolderPath;
}

bool TTransferLink::QueueTransferItem(TTransferItem item) {
  {
    std::lock_guard lock(mMutex);
    if (mUploadOver) return false;
    mTransferQueue.push_back(std::move(item));
  }
  mChanged.notify_all();
  return true;
}

void TTransferLink::DownloadOver() {
  {
    std::lock_guard lock(mMutex);
    mDownloadOver = true;
  }
  mChanged.notify_all();
}

bool TTransferLink::WaitUploadOver(int waitMs) {
  std::unique_lock lock(mMutex);
  return mChanged.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return mUploadOver; });
}

std::vector<quint32> TTransferLink::Appended() const {
  std::lock_guard lock(mMutex);
  return mAppended;
}

TTransferLink::TTake TTransferLink::TakeTransferItem(TTransferItem& item, int waitMs) {
  std::unique_lock lock(mMutex);
  mChanged.wait_for(lock, std::chrono::milliseconds(waitMs),
                    [this] { return !mTransferQueue.empty() || mDownloadOver || mUploadOver; });
  // Once the upload is over nothing is handed out. With two items queued and the download over,
  // successive calls return Item, Item, then Finished; Empty comes only from a timeout while both
  // sides still run.
  if (!mTransferQueue.empty() && !mUploadOver) {
    item = std::move(mTransferQueue.front());
    mTransferQueue.pop_front();
    return TTake::Item;
  }
  return mDownloadOver || mUploadOver ? TTake::Finished : TTake::Empty;
}

void TTransferLink::AddAppended(quint32 uid) {
  std::lock_guard lock(mMutex);
  mAppended.push_back(uid);
}

void TTransferLink::UploadOver() {
  std::unique_ptr<QTemporaryDir> folder;
  {
    std::lock_guard lock(mMutex);
    mUploadOver = true;
    mTransferQueue.clear();
    folder = std::move(mFolder);
  }
  mChanged.notify_all();
  // Removing the folder (and a file the download may still be writing) outside the lock.
  folder.reset();
}

bool TTransferLink::IsUploadOver() const {
  std::lock_guard lock(mMutex);
  return mUploadOver;
}

std::optional<quint32> TransferFileUid(const QString& baseName) {
  if (!baseName.startsWith(QLatin1String("UID"))) return std::nullopt;
  const qsizetype underscore = baseName.indexOf(u'_');
  if (underscore < 0) return std::nullopt;
  // Example: "UID42_x" gives "42" and then 42, while "UID_x" gives no digits and nullopt. The
  // digit check rejects a sign that toUInt would accept, and toUInt fails on a value beyond uint.
  const QString digits = baseName.mid(3, underscore - 3);
  if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
    return std::nullopt;
  bool ok = false;
  const uint uid = digits.toUInt(&ok);
  if (!ok || uid == 0) return std::nullopt;
  return quint32(uid);
}
