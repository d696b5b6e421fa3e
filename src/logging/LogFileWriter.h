#pragma once

#include "logging/LogLineLayout.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

/// @short The log file: a queue of formatted lines, a background writer, and size rolling.
///
/// Any thread may Enqueue; the background writer drains the queue, and Flush drains it
/// from the calling thread. Lines keep their queueing order. Every `checkEvery` lines
/// the file's size is compared with the limit; a larger file is rolled into
/// `<name>.1` (newest) .. `<name>.N` (oldest). No failure to open, write or roll ever
/// stops the program: it is reported once on stderr and logging goes on.
class TLogFileWriter {
 public:
  explicit TLogFileWriter(QString path);
  ~TLogFileWriter();  ///< flushes, then stops the writer thread
  TLogFileWriter(const TLogFileWriter&) = delete;
  TLogFileWriter& operator=(const TLogFileWriter&) = delete;

  /// Rolling limits: the file is rolled once it is larger than `maxBytes`, looked at
  /// after every `checkEvery` lines; `backups` rolled files are kept.
  void SetLimits(std::int64_t maxBytes, int backups, int checkEvery = 1000);

  void Enqueue(QByteArray line);
  /// Writes every queued line now, from the calling thread.
  void Flush();

  [[nodiscard]] const QString& Path() const { return mPath; }

 private:
  void WriterLoop();
  void WriteBatch(const std::vector<QByteArray>& batch);  // under mWriteMutex
  void OpenFile();                                        // under mWriteMutex
  void RollIfTooLarge();                                  // under mWriteMutex
  void Complain(const QString& text);

  const QString mPath;

  std::mutex mQueueMutex;  // guards mQueue; held only to push or swap
  std::condition_variable mQueued;
  std::vector<QByteArray> mQueue;
  bool mStopping = false;

  std::mutex mWriteMutex;  // guards the file; drains run one at a time, in order
  int mFd = -1;
  int mLinesSinceCheck = 0;
  bool mComplainedOpen = false;

  std::atomic<std::int64_t> mMaxBytes{5'000'000};
  std::atomic<int> mBackups{3};
  std::atomic<int> mCheckEvery{1000};

  std::thread mWriter;
};
