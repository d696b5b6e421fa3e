// Messages saved to local files: each chosen message of a mailbox as an .eml file
// holding exactly what the server gives for BODY.PEEK[]. The bodies come a UID set at a
// time through the response sink and each is written as soon as its response is whole,
// so one message is held at a time; a file counts as saved only when every byte of it
// was written.

#include "archive/BackupDB.h"
#include "archive/Mbox.h"
#include "archive/MboxFile.h"
#include "imap/ImapResponses.h"
#include "imap/imapsend.h"
#include "logging/AppLogging.h"
#include "mailboxes/FolderListProcessor.h"
#include "operations/AppendArguments.h"
#include "util/AttachmentFiles.h"
#include "operations/BackupNames.h"
#include "operations/BodiesFetch.h"
#include "operations/IMAPWorker.h"
#include "operations/Operations.h"
#include "operations/UidBatches.h"
#include "requests/RequestManager.h"
#include "util/FileUtil.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMultiHash>

#include <QSet>

#include <functional>
#include <map>
#include <optional>
#include <unordered_set>

namespace {

using BodiesFetch::TBodyResult;

// What a save of .eml files did.
struct TEmlSave {
  int Chosen = 0;
  int Saved = 0;
  bool KeepFiles = true;  // a backup records its files in the index instead: memory stays flat
  QStringList Files;
  QString Failure;  // a file that could not be written (a full disk): the save stops
};


// Hears each message saved: its UID, its file's name (without directory) and its
// Message-ID; false stops the save.
using TSavedHook = std::function<bool(quint32 uid, const QString& fileName, const QByteArray& messageId)>;

// Saves the messages `uids` of the selected mailbox into `directory`, each as an .eml
// file named by the backup file name pattern.
TOutcome SaveMessagesToEml(TIMAPWorker& w, const std::vector<quint32>& uids, const QString& directory,
                           const TSavedHook& onSaved, TEmlSave& save) {
  Log::Dev.Trace(QStringLiteral("Saving messages to emls"));
  const BackupNames::TBackupFilenameFormat format(w.Context().BackupFilenameFormat);
  TIMAPWorker::TWorkDone& done = w.WorkDone;
  save.Chosen = int(uids.size());
  return BodiesFetch::Fetch(
      w, uids, {},
      [&](quint32 uid, QByteArray message) {
        const BackupNames::THeaderValues header = BackupNames::HeaderValues(message);
        const QString fetchTime = BackupNames::TimeText(QDateTime::currentDateTime());
        const QString name = format.FormatName(QString::fromUtf8(header.From), QString::fromUtf8(header.Subject),
                                               QString::number(done.Copied.size() + done.Failed.size()), fetchTime,
                                               BackupNames::DateText(header.Date));
        QString path;
        TBodyResult result;
        result.Failure = AttachmentFiles::SaveToNewFile(directory, name, message, &path);
        if (!result.Failure.isEmpty()) return result;
        if (save.KeepFiles) save.Files << path;
        ++save.Saved;
        result.Stop = onSaved && !onSaved(uid, QFileInfo(path).fileName(), header.MessageId);
        return result;
      },
      save.Failure);
}

// The server's UIDs of the selected mailbox, ascending; nullopt when it would not say.
std::optional<std::vector<quint32>> ServerUids(TIMAPWorker& w) {
  TIMAPSend& channel = w.Channel();
  std::vector<quint32> uids;
  const bool useUid = channel.UseUid;
  channel.UseUid = true;
  const bool found = channel.Search(TImapCommand("ALL"), uids);
  channel.UseUid = useUid;
  if (!found) return std::nullopt;
  std::sort(uids.begin(), uids.end());
  return uids;
}

// What identifies a message of the server beside its UID.
struct TServerMessage {
  QByteArray MessageId;  ///< as written in the header, empty when it has none
  qint64 Size = -1;      ///< RFC822.SIZE
};

// The Message-IDs and sizes of the given UIDs of the selected mailbox, read a UID set
// at a time.
std::map<quint32, TServerMessage> ServerMessages(TIMAPWorker& w, const std::vector<quint32>& uids, TOutcome& outcome) {
  std::map<quint32, TServerMessage> messages;
  TIMAPSend& channel = w.Channel();
  outcome = UidBatches::SendBySets(
      w, uids,
      [](const QByteArray& set) {
        return TImapCommand("UID FETCH " + set + " (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])");
      },
      [&](const std::vector<quint32>&) {
        for (const QByteArray& response : channel.WireResponses()) {
          const auto fetch = ImapResponses::ParseFetchResponse(response);
          const ImapCodec::TImapValue* uid = fetch ? fetch->Item("UID") : nullptr;
          if (!uid) continue;
          TServerMessage& message = messages[uid->Text.toUInt()];
          if (const ImapCodec::TImapValue* size = fetch->Item("RFC822.SIZE")) message.Size = size->Text.toLongLong();
          for (size_t i = 0; i + 1 < fetch->Items.size(); i += 2)
            if (fetch->Items[i].Text.toUpper().startsWith("BODY[HEADER.FIELDS"))
              message.MessageId = BackupNames::HeaderValues(fetch->Items[i + 1].AsText()).MessageId;
        }
      },
      [](quint32) {});
  return messages;
}

// Matches a folder's saved messages to the server's after the server numbered it anew:
// the same Message-ID (in any letter case) and the same size as the saved file. Gives
// file name → new UID for the matched rows and leaves in `wanted` the server's UIDs no
// saved message stands for. Messages without a Message-ID are always wanted.
std::vector<std::pair<QString, quint32>> MatchRenumbered(const std::vector<TSavedMessage>& rows, const QString& directory,
                                                         const std::map<quint32, TServerMessage>& server,
                                                         const std::vector<quint32>& serverUids,
                                                         std::vector<quint32>& wanted) {
  QMultiHash<QByteArray, const TSavedMessage*> saved;
  for (const TSavedMessage& row : rows)
    if (!row.MessageId.trimmed().isEmpty()) saved.insert(row.MessageId.trimmed().toLower(), &row);
  std::vector<std::pair<QString, quint32>> matched;
  QSet<QString> taken;
  wanted.clear();
  for (quint32 uid : serverUids) {
    const auto it = server.find(uid);
    const TSavedMessage* match = nullptr;
    if (it != server.end() && !it->second.MessageId.trimmed().isEmpty()) {
      for (auto row = saved.constFind(it->second.MessageId.trimmed().toLower());
           row != saved.cend() && row.key() == it->second.MessageId.trimmed().toLower(); ++row) {
        if (taken.contains((*row)->FileName)) continue;
        if (QFileInfo(QDir(directory).filePath((*row)->FileName)).size() != it->second.Size) continue;
        match = *row;
        break;
      }
    }
    if (match) {
      taken.insert(match->FileName);
      matched.emplace_back(match->FileName, uid);
    } else {
      wanted.push_back(uid);
    }
  }
  return matched;
}

// The UIDs a save works on, ascending: those asked for, or every message of the selected
// mailbox; nullopt when the server would not say which it holds.
std::optional<std::vector<quint32>> ChosenOrAll(TIMAPWorker& w) {
  std::vector<quint32> uids = UidBatches::Sorted(w.UIDs);
  if (!uids.empty()) return uids;
  return ServerUids(w);
}

}  // namespace

namespace Operations {

TOutcome Backup(TIMAPWorker& w) {
  TRequestManager* requests = w.Context().Requests;
  TBackupDB* index = w.Context().Backup;
  if (!index) return TOutcome::Refused(QStringLiteral("the backup index is not open"), QStringLiteral("Backup failed"));
  const bool unattended = w.Unattended;
  int errorLevel = 0;
  const auto report = [&](const QString& text, bool error) {
    if (error) {
      errorLevel = 2;
      Log::Dev.Error(text);
      if (requests) requests->AddRequestError(w.RequestId, text);
      if (unattended) Log::Bak.Error(text);
    } else {
      if (requests) requests->AddRequestLogLine(w.RequestId, text);
      if (unattended) Log::Bak.Info(text);
    }
  };
  Log::Dev.Debug(QStringLiteral("Backup dir: ") + w.FilePath);
  const QStringList folders = w.FileNames;
  const QChar separator = w.Separator ? QChar(QLatin1Char(w.Separator)) : QChar();
  for (qsizetype n = 0; n < folders.size(); ++n) {
    if (w.Terminated()) {
      w.Aborted();
      return TOutcome::Aborted();
    }
    const QByteArray wire = folders[n].toLatin1();
    const QString shown = ImapCodec::MailboxNameForDisplay(wire);
    w.ShowStatus(QStringLiteral("Backing up folder \"%1\" (%2 of %3)").arg(shown).arg(n + 1).arg(folders.size()), 1);
    const QString relative = BackupNames::LocalFolderPath({}, shown, separator, true);
    TIMAPSend& channel = w.Channel();
    if (!channel.ExamineMailbox(wire)) {
      if (w.ConnectionLost()) return w.LostOrAborted();
      report(QStringLiteral("Message download failure: %1: %2").arg(shown, w.GetResultMessage()), true);
      continue;
    }
    const quint32 uidValidity = channel.SelectedUidValidity;
    // The index keeps the server's name of the folder: what a restore or a check selects.
    const auto folderId = index->GetOrAddFolder(w.Account.Name, folders[n], uidValidity, relative);
    if (!folderId.Ok()) {
      report(QStringLiteral("Partial backup failure: ") + folderId.Error, true);
      continue;
    }
    // The index says where a folder's files live, so that it finds them again.
    const auto folderDirectory = index->FolderDirectory(w.Account.Name, relative);
    if (!folderDirectory.Ok()) {
      report(QStringLiteral("Partial backup failure: ") + folderDirectory.Error, true);
      continue;
    }
    const QString directory = *folderDirectory;
    if (!QDir().mkpath(directory)) {
      report(QStringLiteral("Partial backup failure: Unable to create folder ") + directory, true);
      continue;
    }
    const auto serverUids = ServerUids(w);
    if (!serverUids) {
      if (w.ConnectionLost()) return w.LostOrAborted();
      report(QStringLiteral("Partial backup failure: Unable to perform search"), true);
      continue;
    }
    const auto saved = index->GetFolderUids(*folderId);
    if (!saved.Ok()) {
      report(QStringLiteral("Partial backup failure: ") + saved.Error, true);
      continue;
    }
    // What the index lacks, whatever was expunged or failed before: a set difference.
    std::vector<quint32> wanted = TBackupDB::UidsNotSaved(*serverUids, *saved);
    const auto recorded = index->GetUidValidity(*folderId);
    if (recorded.Ok() && recorded->has_value() && **recorded != uidValidity) {
      // The server numbered the folder anew: the saved UIDs mean nothing now. Messages
      // are matched by Message-ID and size, and only the others are saved.
      Log::Dev.Warn(QStringLiteral("UIDVALIDITY of %1 changed from %2 to %3").arg(shown).arg(**recorded).arg(uidValidity));
      if (unattended) Log::Bak.Warn(QStringLiteral("UIDVALIDITY of %1 changed; its messages are matched by Message-ID and size").arg(shown));
      TOutcome read;
      const std::map<quint32, TServerMessage> server = ServerMessages(w, *serverUids, read);
      if (read.Stopped()) return read;
      const auto rows = index->GetFolderMessages(*folderId);
      if (!rows.Ok()) {
        report(QStringLiteral("Partial backup failure: ") + rows.Error, true);
        continue;
      }
      const auto matched = MatchRenumbered(*rows, directory, server, *serverUids, wanted);
      if (const TDbStatus renumbered = index->RenumberFolder(*folderId, uidValidity, matched); !renumbered.Ok()) {
        report(QStringLiteral("Partial backup failure: ") + renumbered.Error, true);
        continue;
      }
      report(QStringLiteral("The server numbered %1 anew: %2 saved messages matched, %3 to save")
                 .arg(shown)
                 .arg(matched.size())
                 .arg(wanted.size()),
             false);
    } else if (recorded.Ok() && !recorded->has_value()) {
      (void)index->SetUidValidity(*folderId, uidValidity);
    }

    // Each file is written whole before its row; rows go in batches.
    std::vector<TSavedMessage> pending;
    QString indexError;
    const auto flush = [&] {
      if (pending.empty() || !indexError.isEmpty()) return indexError.isEmpty();
      // The files reach the disk before the rows that vouch for them: an index must
      // never hold a message whose file a crash could still take away.
      if (!FileUtil::SyncFileSystem(directory)) {
        indexError = QStringLiteral("Cannot write the saved messages to disk in ") + directory;
        return false;
      }
      const auto added = index->AddMessages(*folderId, pending);
      pending.clear();
      if (!added.Ok()) indexError = added.Error;
      return added.Ok();
    };
    TEmlSave save;
    save.KeepFiles = false;
    w.WorkDone.Copied.clear();
    w.WorkDone.Failed.clear();
    w.ProgressBar(true);
    const TOutcome outcome = SaveMessagesToEml(
        w, wanted, directory,
        [&](quint32 uid, const QString& fileName, const QByteArray& messageId) {
          pending.push_back(TSavedMessage{uid, messageId, fileName});
          return pending.size() < 200 || flush();
        },
        save);
    flush();
    w.ProgressBar(false);
    if (outcome.Stopped()) return outcome;
    if (!indexError.isEmpty()) report(QStringLiteral("ERROR inserting message info into the backup database. Reason: ") + indexError, true);
    if (!save.Failure.isEmpty()) report(QStringLiteral("Partial backup failure: ") + save.Failure, true);
    for (quint32 uid : w.WorkDone.Failed) report(QStringLiteral("Failed to fetch message UID for %1. Skipping").arg(uid), true);
    if (indexError.isEmpty() && save.Failure.isEmpty()) (void)index->SetLastBackedUp(*folderId);
    report(wanted.empty() ? QStringLiteral("No new messages in ") + shown
                          : QStringLiteral("%1 of %2 new messages in %3 backed up to directory: %4")
                                .arg(save.Saved)
                                .arg(wanted.size())
                                .arg(shown, directory),
           false);
  }
  w.ShowStatus({}, 1);
  if (requests)
    requests->SetRequestMessage(w.RequestId, QStringLiteral("Backup process completed"), errorLevel ? svError : svInformation);
  return TOutcome::Success();
}


TOutcome SaveToEmls(TIMAPWorker& w) {
  if (!w.Channel().ExamineMailbox(w.MailboxName)) return w.CommandFailed();
  const auto chosen = ChosenOrAll(w);
  if (!chosen) return w.CommandFailed();
  const std::vector<quint32>& uids = *chosen;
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

TOutcome SaveToMbox(TIMAPWorker& w) {
  Log::Dev.Trace(QStringLiteral("Saving messages to mbox"));
  const QString target = w.FilePath;
  if (!w.Channel().ExamineMailbox(w.MailboxName)) return w.CommandFailed();
  const auto chosen = ChosenOrAll(w);
  if (!chosen) return w.CommandFailed();
  // The file is written whole on each attempt: what a lost first attempt wrote is gone.
  w.WorkDone.Copied.clear();
  w.WorkDone.Failed.clear();
  // Straight into the file, one message at a time; until Commit an existing file keeps
  // what it held (an append that fails is cut back).
  TMboxFile mbox;
  QString why;
  if (!mbox.Open(target, false, &why))
    return TOutcome::Refused(QStringLiteral("Failed to save messages to %1: %2").arg(target, why));
  const bool unixLineEnds = TConversionOptions{}.UnixLineEnds;
  w.ProgressBar(true);
  QString failure;
  const TOutcome outcome = BodiesFetch::Fetch(
      w, *chosen, {},
      [&](quint32, QByteArray message) {
        TBodyResult result;
        QString writeError;
        if (!mbox.Write(Mbox::MboxEntry(message, QDateTime::currentDateTime(), unixLineEnds), &writeError))
          result.Failure = writeError;
        return result;
      },
      failure);
  w.ProgressBar(false);
  if (outcome.Stopped() || !failure.isEmpty() || !mbox.Commit(&why)) {
    mbox.Rollback();
    if (outcome.Stopped()) return outcome;
    return TOutcome::Refused(QStringLiteral("Failed to save messages to %1: %2").arg(target, failure.isEmpty() ? why : failure));
  }
  const int saved = int(w.WorkDone.Copied.size());
  const QString text = QStringLiteral("%1/%2 messages saved to %3").arg(saved).arg(chosen->size()).arg(target);
  if (TRequestManager* requests = w.Context().Requests)
    requests->SetRequestMessage(w.RequestId, text, saved == int(chosen->size()) ? svInformation : svWarning);
  return TOutcome::Success();
}

TOutcome Restore(TIMAPWorker& w) {
  TRequestManager* requests = w.Context().Requests;
  TBackupDB* index = w.Context().Backup;
  if (!index) return TOutcome::Refused(QStringLiteral("the backup index is not open"), QStringLiteral("Restore failed"));
  int errorLevel = 0;
  const auto error = [&](const QString& text) {
    errorLevel = 2;
    Log::Dev.Error(text);
    if (requests) requests->AddRequestError(w.RequestId, text);
  };
  const auto logLine = [&](const QString& text) {
    Log::Dev.Info(text);
    if (requests) requests->AddRequestLogLine(w.RequestId, text);
  };
  const QString source = w.SourceAccountName;
  TIMAPSend& channel = w.Channel();
  // Another account may have another separator and a personal prefix the names lack.
  QByteArray personalPrefix;
  char destSeparator = w.Account.FolderSeparator;
  if (!w.SameAccount) {
    w.ShowStatus(QStringLiteral("Getting Folder List"), 1);
    TFolderListProcessor listing;
    QList<QByteArray> existing;
    if (listing.GetFolderList(channel, w.Account, existing, false)) {
      personalPrefix = listing.PersonalPrefix;
      if (listing.Separator != ' ' && listing.Separator != 0) destSeparator = listing.Separator;
    } else {
      if (w.ConnectionLost()) return w.LostOrAborted();
      error(QStringLiteral("Unable to get the folder list from account [%1]").arg(w.Account.Name));
    }
    Log::Dev.Info(QStringLiteral("Destination account namespace: ") + QString::fromLatin1(personalPrefix));
  }
  Log::Dev.Info(QStringLiteral("Checking remote folders"));
  for (const TRestoreFolder& folder : w.RestoreFolders) {
    if (w.Terminated()) {
      w.Aborted();
      return TOutcome::Aborted();
    }
    const QByteArray name = BackupNames::RestoreMailboxName(folder.DestFolder, w.Separator, destSeparator, personalPrefix);
    const QString shown = ImapCodec::MailboxNameForDisplay(name);
    Log::Dev.Info(QStringLiteral("Checking folder: ") + shown);
    if (!channel.SelectMailbox(name)) {
      if (w.ConnectionLost()) return w.LostOrAborted();
      Log::Dev.Info(QStringLiteral("Folder %1 does NOT exist, creating it").arg(shown));
      if (channel.SendCommand(TImapCommand("CREATE").Arg(name)) != "OK" && !w.ConnectionLost())
        Log::Dev.Warn(QStringLiteral("Server refused to create folder"));
      if (w.ConnectionLost()) return w.LostOrAborted();
      // A folder that can be neither selected nor made is left out, and said so.
      if (!channel.SelectMailbox(name)) {
        if (w.ConnectionLost()) return w.LostOrAborted();
        error(QStringLiteral("ERROR Folder \"%1\" was not created. Server response: \"%2\"").arg(shown, w.GetResultMessage()));
        continue;
      }
    }
    w.ShowStatus(QStringLiteral("Checking remote folder \"%1\"").arg(shown), 1);
    const auto onServer = ServerUids(w);
    if (!onServer) {
      if (w.ConnectionLost()) return w.LostOrAborted();
      error(QStringLiteral("Unable to perform search in ") + shown);
      continue;
    }
    // What the server lacks: by UID in the same account, by Message-ID in another.
    QStringList files;
    QSet<QString> listed;  // the files already in the list: a lookup, not a scan
    const auto add = [&](const QString& path) {
      if (!path.isEmpty() && !listed.contains(path)) {
        listed.insert(path);
        files << path;
      }
    };
    int unmatched = 0;
    if (w.SameAccount) {
      // Every saved row whose UID the server lacks, also those a renumbering left at 0.
      const std::unordered_set<quint32> present(onServer->begin(), onServer->end());
      const auto folderId = index->FindFolder(source, folder.RelativeFolderPath);
      const auto rows = folderId.Ok() && folderId->has_value() ? index->GetFolderMessages(**folderId)
                                                                 : TDbResult<std::vector<TSavedMessage>>::Success({});
      if (rows.Ok())
        for (const TSavedMessage& row : *rows)
          if (!present.count(row.Uid))
            if (const auto path = index->FilePath(source, folder.RelativeFolderPath, row.FileName); path.Ok()) add(*path);
    } else {
      TOutcome read;
      const std::map<quint32, TServerMessage> messages = ServerMessages(w, *onServer, read);
      if (read.Stopped()) return read;
      QSet<QByteArray> present;
      for (const auto& [uid, message] : messages) present.insert(message.MessageId.trimmed().toLower());
      const auto saved = index->GetBackedUpMessageIds(source, folder.RemoteFolder);
      const auto savedUids = index->GetBackedUpUids(source, folder.RelativeFolderPath);
      if (saved.Ok()) {
        for (const QByteArray& id : *saved)
          if (!present.contains(id.trimmed().toLower()))
            if (const auto path = index->GetFilePathByMessageId(source, folder.RelativeFolderPath, id); path.Ok()) add(*path);
        if (savedUids.Ok()) unmatched = int(savedUids->size()) - int(saved->size());
      }
      if (unmatched > 0)
        error(QStringLiteral("%1 message(s) of folder \"%2\" have no Message-ID and cannot be matched in another account; "
                             "they were not restored").arg(unmatched).arg(shown));
    }
    if (files.isEmpty()) {
      logLine(QStringLiteral("Folder \"%1\" is in sync, nothing to restore").arg(shown));
      w.ShowStatus({}, 1);
      continue;
    }
    int uploaded = 0;
    w.ProgressBar(true);
    for (qsizetype n = 0; n < files.size(); ++n) {
      if (w.Terminated()) break;
      QFile file(files[n]);
      if (!file.open(QIODevice::ReadOnly)) {
        error(QStringLiteral("Cannot read %1: %2").arg(files[n], file.errorString()));
        continue;
      }
      const QByteArray message = file.readAll();
      file.close();
      w.ShowStatus(QStringLiteral("Uploading eml %1 of %2 to %3").arg(n + 1).arg(files.size()).arg(shown), 1);
      const quint32 nextUid = channel.SelectedUidNext;
      if (channel.SendCommand(TImapCommand("APPEND").Arg(name).Raw(" ").Literal(message)) != "OK") {
        if (w.ConnectionLost()) return w.LostOrAborted();
        error(QStringLiteral("Message not appended due to: ") + w.GetResultMessage());
        continue;
      }
      ++uploaded;
      if (w.SameAccount) {
        // The row follows the message to its new UID, so the next backup knows it.
        quint32 added = AppendArguments::AppendedUid(channel.TaggedLine);
        if (added == 0) {
          std::vector<quint32> found;
          if (const auto all = ServerUids(w); all && !all->empty() && all->back() >= nextUid) added = all->back();
        }
        if (added != 0) (void)index->SetUidByFilename(source, folder.RelativeFolderPath, added, QFileInfo(files[n]).fileName());
      }
      w.Progress(100.0 * double(n + 1) / double(files.size()));
    }
    w.ProgressBar(false);
    logLine(QStringLiteral("Uploaded %1/%2 messages into folder \"%3\" ").arg(uploaded).arg(files.size()).arg(shown));
    w.ShowStatus({}, 1);
  }
  if (requests) requests->SetRequestMessage(w.RequestId, QStringLiteral("Restore process completed"), errorLevel ? svError : svInformation);
  return TOutcome::Success();
}

}  // namespace Operations
