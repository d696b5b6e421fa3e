// Messages saved to local files: each chosen message of a mailbox as an .eml file
// holding exactly what the server gives for BODY.PEEK[]. The bodies come a UID set at a
// time through the response sink and each is written as soon as its response is whole,
// so one message is held at a time; a file counts as saved only when every byte of it
// was written.

#include "imap/ImapResponses.h"
#include "imap/imapsend.h"
#include "logging/AppLogging.h"
#include "operations/AttachmentFiles.h"
#include "operations/BackupNames.h"
#include "operations/IMAPWorker.h"
#include "operations/Operations.h"
#include "operations/UidBatches.h"
#include "requests/RequestManager.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <functional>
#include <unordered_set>

namespace {

// A FETCH of message bodies asks for at most this many at once, so that progress and a
// cancel are never far away.
constexpr std::size_t kFetchSetSize = 500;

// What a save of .eml files did.
struct TEmlSave {
  int Chosen = 0;
  int Saved = 0;
  QStringList Files;
  QString Failure;  // a file that could not be written (a full disk): the save stops
};

// Hears each message saved: its UID, its file's name (without directory) and its
// Message-ID; false stops the save.
using TSavedHook = std::function<bool(quint32 uid, const QString& fileName, const QByteArray& messageId)>;

// Saves the messages `uids` of the selected mailbox into `directory`.
TOutcome SaveMessagesToEml(TIMAPWorker& w, const std::vector<quint32>& uids, const QString& directory,
                           const TSavedHook& onSaved, TEmlSave& save) {
  Log::Dev.Trace(QStringLiteral("Saving messages to emls"));
  const BackupNames::TBackupFilenameFormat format(w.Context().BackupFilenameFormat);
  TIMAPSend& channel = w.Channel();
  TIMAPWorker::TWorkDone& done = w.WorkDone;
  save.Chosen = int(uids.size());
  std::vector<quint32> left;
  for (quint32 uid : uids)
    if (!done.Copied.count(uid)) left.push_back(uid);
  const auto progress = [&] {
    if (!uids.empty()) w.Progress(100.0 * double(done.Copied.size() + done.Failed.size()) / double(uids.size()));
  };
  progress();
  bool stopped = false;
  for (std::size_t first = 0, end = 0; first < left.size() && !stopped && save.Failure.isEmpty(); first = end) {
    if (w.Terminated()) {
      w.Aborted();
      return TOutcome::Aborted();
    }
    end = std::min(UidBatches::SetEnd(left, first), first + kFetchSetSize);
    const std::vector<quint32> set(left.begin() + qsizetype(first), left.begin() + qsizetype(end));
    const std::unordered_set<quint32> wanted(set.begin(), set.end());
    const TIMAPSend::TResponseSink sink = [&](QByteArray& response, QList<QByteArray>& literals) {
      if (stopped || !save.Failure.isEmpty()) return;
      const auto fetch = ImapResponses::ParseFetchResponse(response);
      const ImapCodec::TImapValue* uidValue = fetch ? fetch->Item("UID") : nullptr;
      const ImapCodec::TImapValue* body = fetch ? fetch->Item("BODY[]") : nullptr;
      const quint32 uid = uidValue ? uidValue->Text.toUInt() : 0;
      if (!wanted.count(uid) || done.Copied.count(uid)) return;
      if (!body || !body->FromLiteral || literals.size() != 1) return;  // the server gave no message
      const QByteArray message = std::move(literals.front());
      literals.clear();
      const BackupNames::THeaderValues header = BackupNames::HeaderValues(message);
      const QString fetchTime = BackupNames::TimeText(QDateTime::currentDateTime());
      const QString name = format.FormatName(QString::fromUtf8(header.From), QString::fromUtf8(header.Subject),
                                             QString::number(done.Copied.size() + done.Failed.size()), fetchTime,
                                             BackupNames::DateText(header.Date));
      QString path;
      const QString why = AttachmentFiles::SaveToNewFile(directory, name, message, &path);
      if (!why.isEmpty()) {
        save.Failure = why;
        return;
      }
      done.Copied.insert(uid);
      save.Files << path;
      ++save.Saved;
      if (onSaved && !onSaved(uid, QFileInfo(path).fileName(), header.MessageId)) stopped = true;
      progress();
    };
    const QByteArray status =
        channel.SendCommandStreaming(TImapCommand("UID FETCH " + ImapResponses::UidSet(set, 0, set.size()) + " (UID BODY.PEEK[])"), sink);
    if (status != "OK" && w.ConnectionLost()) return w.LostOrAborted();
    for (quint32 uid : set)
      if (!done.Copied.count(uid) && save.Failure.isEmpty() && !stopped) {
        Log::Dev.Warn(QStringLiteral("Server could not execute the command"));
        done.Failed.insert(uid);
      }
  }
  w.Progress(100);
  return TOutcome::Success();
}

}  // namespace

namespace Operations {

TOutcome SaveToEmls(TIMAPWorker& w) {
  TIMAPSend& channel = w.Channel();
  if (!channel.SelectMailbox(w.MailboxName)) return w.CommandFailed();
  std::vector<quint32> uids = UidBatches::Sorted(w.UIDs);
  if (uids.empty()) {
    // The whole mailbox.
    const bool useUid = channel.UseUid;
    channel.UseUid = true;
    const bool found = channel.Search(TImapCommand("ALL"), uids);
    channel.UseUid = useUid;
    if (!found) return w.CommandFailed();
    std::sort(uids.begin(), uids.end());
  }
  if (!QDir().mkpath(w.FilePath)) return TOutcome::Refused(QStringLiteral("Unable to create folder ") + w.FilePath);
  w.ProgressBar(true);
  TEmlSave save;
  const TOutcome outcome = SaveMessagesToEml(w, uids, w.FilePath, {}, save);
  w.ProgressBar(false);
  if (outcome.Stopped()) return outcome;
  if (!save.Failure.isEmpty()) return TOutcome::Refused(save.Failure);
  const int saved = int(w.WorkDone.Copied.size());
  const QString text = QStringLiteral("%1/%2 messages saved to directory: %3").arg(saved).arg(uids.size()).arg(w.FilePath);
  if (TRequestManager* requests = w.Context().Requests) {
    for (const QString& path : save.Files) requests->AddSavedFile(w.RequestId, path);
    requests->SetRequestMessage(w.RequestId, text, saved == int(uids.size()) ? svInformation : svWarning);
  }
  return TOutcome::Success();
}

}  // namespace Operations
