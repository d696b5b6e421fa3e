/*
 * Buffers formatted log lines in memory and appends them to the file in queueing order, rolling
 * the file by size. Enqueue only pushes under mQueueMutex. Draining happens in Flush, which is
 * called by the background WriterLoop, by outside callers and by the destructor. Flush holds
 * mWriteMutex throughout and takes the queue lock only long enough to swap the queue out.
 */
#include "logging/LogFileWriter.h"

#include "util/FileUtil.h"

#include <QFile>

#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

TLogFileWriter::TLogFileWriter(QString path) : mPath(std::move(path)) {
  {
    std::lock_guard lock(mWriteMutex);
    OpenFile();
  }
  mWriter = std::thread([this] { WriterLoop(); });
}

TLogFileWriter::~TLogFileWriter() {
  {
    std::lock_guard lock(mQueueMutex);
    mStopping = true;
  }
  mQueued.notify_all();
  mWriter.join();
  // Drains lines queued after the writer thread's last pass.
  Flush();
  std::lock_guard lock(mWriteMutex);
  if (mFd >= 0) ::close(mFd);
}

void TLogFileWriter::SetLimits(std::int64_t maxBytes, int backups, int checkEvery) {
  mMaxBytes = maxBytes;
  mBackups = backups < 0 ? 0 : backups;
  mCheckEvery = checkEvery < 1 ? 1 : checkEvery;
}

void TLogFileWriter::Enqueue(QByteArray line) {
  bool wake = false;
  {
    std::lock_guard lock(mQueueMutex);
    mQueue.push_back(std::move(line));
    // Below 512 lines the writer is not woken; its 200 ms timeout picks the lines up.
    wake = mQueue.size() >= 512;
  }
  if (wake) mQueued.notify_one();
}

void TLogFileWriter::Flush() {
  std::lock_guard writeLock(mWriteMutex);
  std::vector<QByteArray> batch;
  {
    std::lock_guard lock(mQueueMutex);
    batch.swap(mQueue);
  }
  WriteBatch(batch);
}

void TLogFileWriter::WriterLoop() {
  std::unique_lock lock(mQueueMutex);
  while (!mStopping) {
    // Wake for a full queue or a few times a second, whichever comes first.
    mQueued.wait_for(lock, std::chrono::milliseconds(200));
    if (mQueue.empty()) continue;
    // Flush takes mQueueMutex itself, so the lock is released around the call.
    lock.unlock();
    Flush();
    lock.lock();
  }
}

void TLogFileWriter::OpenFile() {
  mFd = FileUtil::OpenPrivateAppend(mPath);
  // Reported only once per writer; WriteBatch retries the open before each line, so logging
  // resumes if the file becomes openable.
  if (mFd < 0 && !mComplainedOpen) {
    mComplainedOpen = true;
    Complain(QStringLiteral("Could not open log file \"%1\"").arg(mPath));
  }
}

void TLogFileWriter::WriteBatch(const std::vector<QByteArray>& batch) {
  for (const QByteArray& line : batch) {
    if (mFd < 0) OpenFile();
    if (mFd >= 0) {
      const char* data = line.constData();
      qsizetype left = line.size();
      while (left > 0) {
        const ssize_t n = ::write(mFd, data, static_cast<size_t>(left));
        if (n <= 0) break;  // a full disk loses log lines, never the program
        data += n;
        left -= n;
      }
    }
    // Lines count toward the size check even when they could not be written.
    if (++mLinesSinceCheck >= mCheckEvery) {
      mLinesSinceCheck = 0;
      RollIfTooLarge();
    }
  }
}

void TLogFileWriter::RollIfTooLarge() {
  if (mFd < 0) return;
  struct stat st{};
  if (::fstat(mFd, &st) != 0 || st.st_size <= mMaxBytes) return;

  // Oldest out first, then shift every backup one place up, then the live file
  // becomes backup 1. With no backups wanted the live file still moves to ".1".
  const int backups = mBackups > 0 ? mBackups.load() : 1;
  const auto name = [this](int k) { return mPath + u'.' + QString::number(k); };
  if (QFile::exists(name(backups)) && !QFile::remove(name(backups))) {
    Complain(QStringLiteral("Could not remove old log file \"%1\"").arg(name(backups)));
    return;
  }
  for (int k = backups - 1; k >= 1; --k) {
    if (QFile::exists(name(k)) && !QFile::rename(name(k), name(k + 1))) {
      Complain(QStringLiteral("Could not rename log file \"%1\"").arg(name(k)));
      return;
    }
  }
  ::close(mFd);
  mFd = -1;
  if (!QFile::rename(mPath, name(1)))
    Complain(QStringLiteral("Could not roll log file \"%1\"").arg(mPath));
  OpenFile();
}

void TLogFileWriter::Complain(const QString& text) {
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}
