// Local mail into a mailbox: the messages of an mbox file or a list of .eml files,
// appended one at a time, read one at a time.

#include "archive/Mbox.h"
#include "imap/ImapCodec.h"
#include "imap/imapsend.h"
#include "logging/AppLogging.h"
#include "mailboxes/MailboxTree.h"
#include "operations/AppendArguments.h"
#include "operations/BackupNames.h"
#include "operations/IMAPWorker.h"
#include "operations/MessageLists.h"
#include "operations/Operations.h"
#include "requests/RequestManager.h"

#include <QFile>
#include <QFileInfo>

#include <memory>
#include <optional>

namespace {

// How much of an mbox file is read at once.
constexpr qint64 kReadBlock = 1 << 20;

// @short The messages to upload, read one at a time.
class TMessageReader {
 public:
  virtual ~TMessageReader() = default;
  /// The next message; nullopt at the end, or on a failure (Error then says why).
  virtual std::optional<QByteArray> Next() = 0;
  /// How much of the input has been read, 0 to 1.
  [[nodiscard]] virtual double Done() const = 0;
  QString Error;
};

// Each .eml file is one message.
class TEmlReader : public TMessageReader {
 public:
  explicit TEmlReader(QStringList files) : mFiles(std::move(files)) {}
  std::optional<QByteArray> Next() override {
    if (mNext >= mFiles.size()) return std::nullopt;
    QFile file(mFiles[mNext++]);
    if (!file.open(QIODevice::ReadOnly)) {
      Error = QStringLiteral("Unable to read %1: %2").arg(file.fileName(), file.errorString());
      return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
      Error = QStringLiteral("Unable to read %1: %2").arg(file.fileName(), file.errorString());
      return std::nullopt;
    }
    return bytes;
  }
  [[nodiscard]] double Done() const override { return mFiles.isEmpty() ? 1.0 : double(mNext) / double(mFiles.size()); }

 private:
  QStringList mFiles;
  qsizetype mNext = 0;
};

// An mbox file, streamed: it holds no more than the message being read.
class TMboxReader : public TMessageReader {
 public:
  explicit TMboxReader(const QString& path) : mFile(path) {}
  std::optional<QByteArray> Next() override {
    if (!mFile.isOpen() && !mFinished) {
      if (!mFile.open(QIODevice::ReadOnly)) {
        Error = QStringLiteral("Unable to read %1: %2").arg(mFile.fileName(), mFile.errorString());
        return std::nullopt;
      }
      mSize = mFile.size();
    }
    while (!mSplitter.HasMessage()) {
      if (mFinished) return std::nullopt;
      const QByteArray block = mFile.read(kReadBlock);
      if (mFile.error() != QFileDevice::NoError) {
        Error = QStringLiteral("Unable to read %1: %2").arg(mFile.fileName(), mFile.errorString());
        return std::nullopt;
      }
      if (block.isEmpty()) {
        mSplitter.Finish();
        mFinished = true;
        mFile.close();
      } else {
        mRead += block.size();
        mSplitter.Feed(block);
      }
    }
    return mSplitter.TakeMessage();
  }
  [[nodiscard]] double Done() const override { return mSize > 0 ? double(mRead) / double(mSize) : 1.0; }

 private:
  QFile mFile;
  Mbox::TMboxSplitter mSplitter;
  qint64 mSize = 0;
  qint64 mRead = 0;
  bool mFinished = false;
};

// Whether the message sent when the connection was lost reached the mailbox after all:
// a message with its Message-ID above the last UID the server gave. Unknown (false)
// without APPENDUID or a Message-ID.
bool ArrivedBeforeTheLoss(TIMAPWorker& w, const QByteArray& message) {
  const QByteArray id = BackupNames::HeaderValues(message).MessageId.trimmed();
  if (id.isEmpty() || w.WorkDone.LastAppendedUid == 0) return false;
  TIMAPSend& channel = w.Channel();
  if (!channel.SelectMailbox(w.MailboxName)) return false;
  std::vector<quint32> found;
  const bool useUid = channel.UseUid;
  channel.UseUid = true;
  const bool searched = channel.Search(
      TImapCommand("UID " + QByteArray::number(w.WorkDone.LastAppendedUid + 1) + ":* HEADER Message-ID").Arg(id), found);
  channel.UseUid = useUid;
  // "n:*" also names the highest UID when it lies below n.
  for (quint32 uid : found)
    if (searched && uid > w.WorkDone.LastAppendedUid) return true;
  return false;
}

// Appends every message of `reader` to the worker's mailbox. After a lost connection
// the second attempt passes over the messages the server confirmed and resumes there.
TOutcome UploadMessages(TIMAPWorker& w, TMessageReader& reader, const QString& source) {
  TIMAPSend& channel = w.Channel();
  TRequestManager* requests = w.Context().Requests;
  TIMAPWorker::TWorkDone& done = w.WorkDone;
  const QString mailbox = ImapCodec::MailboxNameForDisplay(w.MailboxName);
  w.ProgressBar(true);
  w.Progress(0);
  quint32 number = 0;
  while (true) {
    if (w.Terminated()) {
      w.ShowStatus(QStringLiteral("Upload aborted"), 1);
      w.Aborted();
      return TOutcome::Aborted();
    }
    std::optional<QByteArray> message = reader.Next();
    if (!message) break;
    ++number;
    if (done.Copied.count(number) || done.Failed.count(number)) continue;  // the first attempt's work
    if (done.InFlight == number) {
      done.InFlight = 0;
      if (ArrivedBeforeTheLoss(w, *message)) {
        done.Copied.insert(number);
        done.AppendedBytes += message->size();
        continue;
      }
      if (w.ConnectionLost()) return w.LostOrAborted();
    }
    TImapCommand append = TImapCommand("APPEND").Arg(w.MailboxName);
    if (const QByteArray date = AppendArguments::DateOfHeader(BackupNames::HeaderValues(*message).Date); !date.isEmpty())
      append.Arg(date);
    append.Raw(" ").Literal(*message);
    done.InFlight = number;
    const QByteArray status = channel.SendCommand(append);
    if (status == "OK") {
      done.InFlight = 0;
      done.Copied.insert(number);
      done.AppendedBytes += message->size();
      if (const quint32 uid = AppendArguments::AppendedUid(channel.TaggedLine)) done.LastAppendedUid = uid;
    } else if (w.ConnectionLost() || w.Terminated()) {
      return w.LostOrAborted();
    } else {
      done.InFlight = 0;
      done.Failed.insert(number);
      if (requests)
        requests->AddRequestError(w.RequestId, QStringLiteral("ERROR: message %1 of %2 was not uploaded. Server response: \"%3\"")
                                                   .arg(number)
                                                   .arg(source, w.GetResultMessage()));
    }
    w.Progress(100.0 * reader.Done());
  }
  w.Progress(100);
  w.ProgressBar(false);
  if (!reader.Error.isEmpty()) {
    if (requests) requests->AddRequestError(w.RequestId, reader.Error);
  }

  const qsizetype uploaded = qsizetype(done.Copied.size());
  Operations::MessagesAppended(w, w.MailboxIndex, w.MailboxName, uploaded, done.AppendedBytes);
  w.ShowQuotaStatus();

  if (number == 0 && reader.Error.isEmpty())
    return TOutcome::Refused(QStringLiteral("%1 holds no message; nothing was uploaded").arg(source));
  if (!reader.Error.isEmpty())
    return TOutcome::Refused(QStringLiteral("Can't continue uploading messages: %1. %2 of the messages read were uploaded to %3")
                                 .arg(reader.Error)
                                 .arg(uploaded)
                                 .arg(mailbox));
  if (!done.Failed.empty())
    return TOutcome::PartlyFailed(QStringLiteral("%1 of %2 messages uploaded to %3; the server refused %4. "
                                                 "Click \"Details\" for a list of errors")
                                      .arg(uploaded)
                                      .arg(number)
                                      .arg(mailbox)
                                      .arg(done.Failed.size()));
  if (requests) {
    requests->AddRequestLogLine(w.RequestId, QStringLiteral("Uploaded %1 messages to %2").arg(uploaded).arg(mailbox));
    requests->SetRequestMessage(w.RequestId, QStringLiteral("Messages successfully uploaded"), svInformation);
  }
  return TOutcome::Success();
}

}  // namespace

namespace Operations {

void MessagesAppended(TIMAPWorker& w, int mailbox, const QByteArray& fullName, qint64 count, qint64 bytes) {
  const int node = w.ResolveMailbox(mailbox, fullName);
  if (node <= 0 || count <= 0) return;
  if (TMailboxTree* tree = w.Context().Tree) tree->AddToNode(node, count, bytes);
  if (TMessageLists* lists = w.Context().Lists) lists->SetList({}, node);
  if (node == w.DisplayedMailbox()) w.ClearMessageList();
  w.RefreshTreeView();
}

TOutcome UploadMbox(TIMAPWorker& w) {
  TMboxReader reader(w.FilePath);
  return UploadMessages(w, reader, w.FilePath);
}

TOutcome UploadEmls(TIMAPWorker& w) {
  TEmlReader reader(w.FileNames);
  return UploadMessages(w, reader, w.FileNames.size() == 1 ? w.FileNames.front() : QStringLiteral("the .eml files"));
}

}  // namespace Operations
