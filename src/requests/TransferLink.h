#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

/// @short One message on its way from the download to the upload of a copy to another
/// account: its file in the transfer folder and what its APPEND must keep.
struct TTransferItem {
  QString FileName;      ///< the base name in the transfer folder: "UID<uid>_<yyyyMMddhhmmss>"
  QByteArray Flags;      ///< the original's flags for APPEND, "(\Seen \Flagged)", or empty
  QByteArray InternalDate;  ///< the original's internal date as the server gave it, or empty
};

/// @short What the two requests of a copy to another account share: a private transfer
/// folder, the queue of downloaded files, and how each side ended.
///
/// The download (source account) writes each message into the folder and queues it;
/// the upload (destination account) takes the files in order, appends them and deletes
/// them, and records which source UIDs arrived. Either side may end first, also without
/// ever running (a failed login): the request manager tells the link when a side's
/// request is over, and a waiting partner wakes and ends too. The folder (0700, in the
/// system's temporary directory) is removed with everything in it as soon as the upload
/// is over, and in any case when the last holder lets the link go.
///
/// Shared through std::shared_ptr by both requests and both workers; thread-safe.
class TTransferLink {
 public:
  /// A link with a new private folder; nullptr with `error` set when it cannot be made.
  [[nodiscard]] static std::shared_ptr<TTransferLink> Create(QString* error);
  ~TTransferLink();
  TTransferLink(const TTransferLink&) = delete;
  TTransferLink& operator=(const TTransferLink&) = delete;

  /// The transfer folder; empty once the upload is over.
  [[nodiscard]] QString FolderPath() const;

  // The download's side.
  /// Hands a written file to the upload. False when the upload is over: nobody will
  /// take it, and the caller should stop (the file is already gone with the folder).
  bool QueueTransferItem(TTransferItem item);
  /// Nothing more will be queued (all done, failed or cancelled); the upload ends once
  /// it has taken what is queued.
  void DownloadOver();
  /// Waits up to `waitMs` for the upload to be over; true when it is.
  [[nodiscard]] bool WaitUploadOver(int waitMs);
  /// The source UIDs the upload appended, in the order it appended them.
  [[nodiscard]] std::vector<quint32> Appended() const;

  // The upload's side.
  /// @short What TakeTransferItem found.
  enum class TTake { Item, Empty, Finished };
  /// The next queued file, waiting up to `waitMs` for one: Item (in `item`), Empty
  /// when none came in time, Finished when the download is over and the queue empty.
  [[nodiscard]] TTake TakeTransferItem(TTransferItem& item, int waitMs);
  /// Records that the message of that source UID arrived at the destination.
  void AddAppended(quint32 uid);
  /// The upload takes nothing more: the folder and every file left in it are removed,
  /// and a waiting download wakes.
  void UploadOver();
  [[nodiscard]] bool IsUploadOver() const;

 private:
  explicit TTransferLink(std::unique_ptr<QTemporaryDir> folder);

  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  std::unique_ptr<QTemporaryDir> mFolder;  // reset when the upload is over
  QString mFolderPath;
  std::deque<TTransferItem> mTransferQueue;
  std::vector<quint32> mAppended;
  bool mDownloadOver = false;
  bool mUploadOver = false;
};

/// The source UID in a transfer file's base name "UID<uid>_<time>": the digits after
/// the leading "UID" up to the first "_"; nullopt when the name has no "_" or no UID there.
[[nodiscard]] std::optional<quint32> TransferFileUid(const QString& baseName);
