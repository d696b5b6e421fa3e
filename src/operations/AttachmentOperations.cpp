// Attachments: the body structures of chosen messages (for the saving dialog and the
// commands), saving chosen parts to files, and stripping attachments on the server by
// appending a rebuilt message and marking the original deleted. Parts arrive through
// the response sink and are decoded as they come, so a part is held at most twice
// (as received and decoded); no mail content is logged below TRACE.

#include "imap/ImapResponses.h"
#include "imap/imapsend.h"
#include "logging/AppLogging.h"
#include "mailboxes/MailboxTree.h"
#include "operations/AppendArguments.h"
#include "util/AttachmentFiles.h"
#include "operations/AttachmentStripper.h"
#include "operations/BodyStructure.h"
#include "operations/IMAPWorker.h"
#include "operations/MessageFetch.h"
#include "operations/Operations.h"
#include "operations/PartDecoder.h"
#include "operations/UidBatches.h"
#include "requests/RequestManager.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>

namespace {

// One item of a FETCH response read whole: the response's UID and the literal that
// stood for `item` (BODY[1.2], BODY[HEADER]...), gathered by a response sink.
struct TFetchedParts {
  std::map<QByteArray, QByteArray> Items;  // item name, upper case -> bytes
  bool Found = false;
};

// The literal items of the FETCH responses of one message, read with the sink so that
// nothing else of the reply is kept.
TIMAPSend::TResponseSink PartsSink(quint32 uid, TFetchedParts& parts) {
  // The sink runs once per response and receives its literals. The n-th item value that came from
  // a literal takes literals[n]. For example, in (UID 7 BODY[HEADER] {120} BODY[1] {3400}), the
  // 120 bytes go to BODY[HEADER] and the 3400 bytes to BODY[1]. Each literal is moved out rather
  // than copied, so it is held only once.
  return [uid, &parts](QByteArray& response, QList<QByteArray>& literals) {
    const auto fetch = ImapResponses::ParseFetchResponse(response);
    if (!fetch) return;
    const ImapCodec::TImapValue* uidValue = fetch->Item("UID");
    // A response that names another message, or carries no UID, is skipped whole, so another
    // message's parts never land in this record.
    if (!uidValue || uidValue->Text.toUInt() != uid) return;
    qsizetype literal = 0;
    // Items alternate name and value; the i + 1 bound skips a trailing name that has no value.
    for (size_t i = 0; i + 1 < fetch->Items.size(); i += 2) {
      const ImapCodec::TImapValue& value = fetch->Items[i + 1];
      if (!value.IsString() || !value.FromLiteral) continue;
      // There are more literal values than literals were received, so the rest cannot be matched.
      if (literal >= literals.size()) break;
      // Keys are upper-cased so a lookup by "BODY[1.2]" finds "body[1.2]" too; a repeated name
      // keeps its last literal.
      parts.Items[fetch->Items[i].Text.toUpper()] = std::move(literals[literal++]);
      parts.Found = true;
    }
  };
}

// Group separators of the English locale: 1234567 becomes "1,234,567".
QString Thousands(qint64 n) { return QLocale(QLocale::English).toString(n); }

// The list record of the newest message of the selected mailbox with a UID of `from` or
// above, fetched without selecting again; false when there is none (the APPEND did not
// land where it was said to).
bool FetchNewRecord(TIMAPWorker& w, quint32 from, TMessageInfo& record) {
  TIMAPSend& channel = w.Channel();
  // A reply other than OK counts as no record.
  if (channel.SendCommand("UID FETCH " + QByteArray::number(from) + ":* " + MessageFetchItems(w.SpamRule())) != "OK")
    return false;
  // The records are read from the reply lines of the FETCH above, so no other command may be sent
  // in between.
  std::vector<TFetchedRecord> fetched = w.ReadFetchedRecords(channel.ReplyLines);
  // "n:*" names the highest UID even when it is below n.
  fetched.erase(std::remove_if(fetched.begin(), fetched.end(), [from](const TFetchedRecord& f) { return f.Record.UID < from; }),
                fetched.end());
  if (fetched.empty()) return false;
  // The newest of what is left: with from = 500 and UIDs 500 and 502 returned, the record of 502
  // is taken.
  record = std::max_element(fetched.begin(), fetched.end(), [](const auto& a, const auto& b) {
             return a.Record.UID < b.Record.UID;
           })->Record;
  return true;
}

// What a strip needs to know of one message before it fetches its header and text.
struct TStripSource {
  bool Described = false;  // the server answered for it
  // Empty when the server answered but its BODYSTRUCTURE could not be parsed.
  std::optional<TBodyStructure> Structure;
  // Flags are written raw after a blank into the APPEND command, and the date is passed as its
  // argument.
  QByteArray Flags, Date;
  // RFC822.SIZE, 0 when the server gave none; it is used only in the strip figure.
  qint64 Size = 0;
};

}  // namespace

namespace Operations {

TOutcome FetchBodyStructures(TIMAPWorker& w) {
  TIMAPSend& channel = w.Channel();
  // EXAMINE opens the mailbox read-only; reading structures changes nothing on the server.
  if (!channel.ExamineMailbox(w.MailboxName)) return w.CommandFailed();
  QList<QByteArray> lines;
  QList<quint32> uids;
  std::map<quint32, QByteArray> byUid;
  // The UIDs are sent sorted, one UID set per command. After each command the middle callback
  // reads that command's responses, and the last callback logs each UID the batching reports as
  // failed.
  const TOutcome sent = UidBatches::SendBySets(
      w, UidBatches::Sorted(w.UIDs), [](const QByteArray& set) { return TImapCommand("UID FETCH " + set + " (UID BODYSTRUCTURE)"); },
      [&](const std::vector<quint32>&) {
        for (const QByteArray& response : channel.WireResponses()) {
          const auto fetch = ImapResponses::ParseFetchResponse(response);
          const ImapCodec::TImapValue* uid = fetch ? fetch->Item("UID") : nullptr;
          // The raw response is kept whole for the request; a later response for the same UID
          // replaces an earlier one.
          if (uid && uid->IsAtom() && fetch->Item("BODYSTRUCTURE")) byUid[uid->Text.toUInt()] = response;
        }
      },
      [](quint32 uid) { Log::Dev.Warn(QStringLiteral("Unable to get bodystructure for msgUID: ") + QString::number(uid)); });
  // On a stop nothing is handed to the request.
  if (sent.Stopped()) return sent;
  // In the order the request named the messages.
  for (quint32 uid : w.UIDs)
    if (const auto it = byUid.find(uid); it != byUid.end()) {
      // lines and uids grow together and stay parallel; a UID the server did not answer for is
      // left out of both.
      lines << it->second;
      uids << uid;
    }
  if (TRequestManager* requests = w.Context().Requests) requests->SetRequestLinesAndUids(w.RequestId, lines, uids);
  return TOutcome::Success();
}

TOutcome SaveAttachments(TIMAPWorker& w) {
  TRequestManager* requests = w.Context().Requests;
  const auto addError = [&](const QString& text) {
    if (requests) requests->AddRequestError(w.RequestId, text);
  };
  // WorkDone outlives a lost connection. Here Copied holds positions in w.Attachments, not UIDs.
  TIMAPWorker::TWorkDone& done = w.WorkDone;
  bool errors = false, warnings = false;
  const qsizetype count = qsizetype(w.Attachments.size());
  // The mailbox now selected. Consecutive entries of one mailbox select it only once, and a failed
  // select clears it so the next entry tries again.
  QByteArray selected;
  for (qsizetype position = 0; position < count; ++position) {
    const TAttachmentSavingInfo& entry = w.Attachments[size_t(position)];
    if (done.Copied.count(quint32(position))) continue;  // saved before the connection was lost
    // The Trace text is built only when that level is on, since it names the mail's parts.
    if (Log::Dev.Enabled(TLogLevel::Trace))
      Log::Dev.Trace(QStringLiteral("Saving attachment with following parameters: \n   FullMailboxName: %1\n   MsgUID:          %2\n"
                                    "   BodyPartID:      %3\n   Encoding:        %4\n   Mime Type:       %5\n"
                                    "   Mime SubType:    %6\n   Filename:        %7")
                         .arg(ImapCodec::MailboxNameForDisplay(entry.FullMailboxName))
                         .arg(entry.MsgUID)
                         .arg(QString::fromLatin1(entry.BodyPartID), QString::fromLatin1(entry.Encoding),
                              QString::fromLatin1(entry.MimeType), QString::fromLatin1(entry.MimeSubType), entry.Filename));
    // The position shown is one-based: the third of five entries reads "(3 of 5)".
    w.ShowStatus(QStringLiteral("Saving attachment \"%1\" (%2 of %3), Size: %4")
                     .arg(QFileInfo(entry.Filename).fileName())
                     .arg(position + 1)
                     .arg(count)
                     .arg(Thousands(entry.Size)),
                 1);
    TIMAPSend& channel = w.Channel();
    if (selected != entry.FullMailboxName) {
      if (!channel.SelectMailbox(entry.FullMailboxName)) {
        // Only a lost connection stops the run, so it can resume; any other select failure skips
        // just this entry.
        if (w.ConnectionLost()) return w.LostOrAborted();
        const QString name = ImapCodec::MailboxNameForDisplay(entry.FullMailboxName);
        Log::Dev.Warn(QStringLiteral("Unable to select mailbox: ") + name);
        addError(QStringLiteral("ERROR Unable to select mailbox: ") + name);
        errors = true;
        selected.clear();
        continue;
      }
      selected = entry.FullMailboxName;
    }
    TFetchedParts parts;
    // BODY[...] rather than BODY.PEEK[...], so by IMAP rules the server may set \Seen on the
    // message.
    const QByteArray item = "BODY[" + entry.BodyPartID + "]";
    const QByteArray status = channel.SendCommandStreaming(
        TImapCommand("UID FETCH " + QByteArray::number(entry.MsgUID) + " (UID " + item + ")"), PartsSink(entry.MsgUID, parts));
    // A failure with the connection still up is recorded below as an error for this entry only.
    if (status != "OK" && w.ConnectionLost()) return w.LostOrAborted();
    const auto body = parts.Items.find(item.toUpper());
    if (status != "OK" || body == parts.Items.end()) {
      addError(QStringLiteral("ERROR Server could not execute the command"));
      errors = true;
      continue;
    }
    // The raw part is moved out and the map cleared, so at most the raw and decoded forms exist at
    // once.
    QByteArray bytes = std::move(body->second);
    parts.Items.clear();
    QByteArrayList decoded;
    const QByteArray type = entry.MimeType.toLower(), subtype = entry.MimeSubType.toLower();
    // A true result means binary: the first decoded piece is the file, and nothing decoded gives
    // an empty file. Otherwise the decoded lines are joined with CR LF: {"a", "b"} becomes
    // "a\r\nb\r\n".
    if (PartDecoder::DecodePart(bytes, decoded, entry.Encoding, subtype, type)) {
      Log::Dev.Trace(QStringLiteral("Decoding as binary"));
      bytes = decoded.isEmpty() ? QByteArray() : std::move(decoded.front());
    } else {
      Log::Dev.Trace(QStringLiteral("Decoding as text"));
      bytes.clear();
      for (const QByteArray& line : decoded) bytes += line + "\r\n";
    }
    decoded.clear();
    // A new file, never an existing one replaced: a taken name gets " (2)" and so on.
    const QFileInfo target(entry.Filename);
    QString saved, why;
    // An empty reason means success, and saved then holds the path actually written.
    why = AttachmentFiles::SaveToNewFile(target.absolutePath(), AttachmentFiles::SafeFileName(target.fileName()), bytes,
                                        &saved);
    if (!why.isEmpty()) {
      addError(QStringLiteral("ERROR Failed to save file: %1 (MsgUID=%2)").arg(why).arg(entry.MsgUID));
      errors = true;
      continue;
    }
    // The position is marked only after its file exists, so a resumed run neither skips an unsaved
    // entry nor writes a saved one twice.
    done.Copied.insert(quint32(position));
    if (requests) requests->AddSavedFile(w.RequestId, saved);
    // An empty file still counts as saved, but it is reported as a warning.
    if (bytes.isEmpty()) {
      addError(QStringLiteral("WARN File %1 saved with size 0 (MsgUID=%2)").arg(saved).arg(entry.MsgUID));
      warnings = true;
    }
  }
  w.ShowStatus({}, 1);
  const QString text = QStringLiteral("Attachment saving process completed");
  if (requests) {
    // Errors outrank warnings in the closing message.
    if (errors)
      requests->SetRequestMessage(w.RequestId, text + QStringLiteral(" with errors."), svError);
    else if (warnings)
      requests->SetRequestMessage(w.RequestId, text + QStringLiteral(" with warnings."), svWarning);
    else
      requests->SetRequestMessage(w.RequestId, text + QStringLiteral(" successfully."), svInformation);
  }
  // Success even with errors: per-entry failures reach the user through the request's errors and
  // message.
  return TOutcome::Success();
}

TOutcome DeleteAttachments(TIMAPWorker& w) {
  Log::Dev.Trace(QStringLiteral("QSDeleteAttachments"));
  w.ShowStatus(QStringLiteral("Deleting attachments..."), 1);
  TIMAPSend& channel = w.Channel();
  // SELECT rather than EXAMINE, since the originals are flagged with STORE below.
  if (!channel.SelectMailbox(w.MailboxName)) return w.CommandFailed();
  TRequestManager* requests = w.Context().Requests;
  TMessageLists* lists = w.Context().Lists;
  TMailboxTree* tree = w.Context().Tree;
  // A result above 0 means the mailbox is known to the local lists and tree; every local step
  // below checks it.
  const int mailbox = w.ResolveMailbox(w.MailboxIndex, w.MailboxName);
  const auto addError = [&](const QString& text) {
    if (requests) requests->AddRequestError(w.RequestId, text);
  };
  const auto addLog = [&](const QString& text) {
    if (requests) requests->AddRequestLogLine(w.RequestId, text);
  };
  // Done before a lost connection: Taken were appended and confirmed, Copied are over,
  // Added are the new messages whose records the list still lacks.
  TIMAPWorker::TWorkDone& done = w.WorkDone;
  // Where the server's next message will stand: past what SELECT said, or past the list.
  quint32 nextUid = channel.SelectedUidNext;
  // Without UIDNEXT from SELECT, the next UID is one past the highest held: held UIDs 10 and 14
  // give 15.
  if (nextUid == 0 && lists && mailbox > 0)
    for (const TMessageInfo& held : lists->Snapshot(mailbox)) nextUid = std::max(nextUid, held.UID + 1);

  // The messages to strip: held in the list and marked as carrying attachments.
  std::vector<quint32> chosen;
  // A UID in Copied was settled in an earlier attempt, either done or skipped with a report.
  for (quint32 uid : w.UIDs) {
    if (done.Copied.count(uid)) continue;
    TMessageInfo record;
    if (!lists || mailbox <= 0 || lists->FindByUID(mailbox, uid, &record) < 0) {
      addError(QStringLiteral("Cannot find local message (UID=%1). Skipping").arg(uid));
      // Skipped messages go into Copied so that a resumed run does not report them again.
      done.Copied.insert(uid);
      continue;
    }
    if (!record.HasAttachments) {
      addLog(QStringLiteral("Message (UID=%1) does not contain attachments. Skipping").arg(uid));
      done.Copied.insert(uid);
      continue;
    }
    chosen.push_back(uid);
  }

  // Their structures, flags, dates and sizes, a UID set at a time.
  std::map<quint32, TStripSource> sources;
  // A Taken message already has its replacement on the server, so it needs no description; it goes
  // straight to the STORE below.
  std::vector<quint32> toDescribe;
  for (quint32 uid : chosen)
    if (!done.Taken.count(uid)) toDescribe.push_back(uid);
  std::sort(toDescribe.begin(), toDescribe.end());
  const TOutcome described = UidBatches::SendBySets(
      w, toDescribe,
      [](const QByteArray& set) { return TImapCommand("UID FETCH " + set + " (UID BODYSTRUCTURE FLAGS INTERNALDATE RFC822.SIZE)"); },
      [&](const std::vector<quint32>&) {
        for (const QByteArray& response : channel.WireResponses()) {
          const auto fetch = ImapResponses::ParseFetchResponse(response);
          const ImapCodec::TImapValue* uidValue = fetch ? fetch->Item("UID") : nullptr;
          if (!uidValue || !fetch->Item("BODYSTRUCTURE")) continue;
          // operator[] creates the entry, and Described marks that the server answered for it.
          TStripSource& source = sources[uidValue->Text.toUInt()];
          source.Structure = ParseBodyStructureResponse(response);
          source.Flags = AppendArguments::Flags(fetch->Item("FLAGS"));
          source.Date = AppendArguments::Date(fetch->Item("INTERNALDATE"));
          if (const ImapCodec::TImapValue* size = fetch->Item("RFC822.SIZE")) source.Size = size->Text.toLongLong();
          source.Described = true;
        }
      },
      [](quint32) {});
  if (described.Stopped()) return described;

  for (quint32 uid : chosen) {
    const QString shownUid = QString::number(uid);
    if (!done.Taken.count(uid)) {
      // A UID with no response gets a default entry here, with Described false.
      TStripSource& source = sources[uid];
      if (!source.Described) {
        Log::Dev.Error(QStringLiteral("Unable to get bodystructure for msgUID: ") + shownUid);
        addError(QStringLiteral("Unable to get bodystructure for msgUID: ") + shownUid);
        done.Copied.insert(uid);
        continue;
      }
      if (!source.Structure) {
        Log::Dev.Error(QStringLiteral("Unable to parse bodystructure for msgUID: ") + shownUid);
        addError(QStringLiteral("Unable to parse bodystructure for msgUID: ") + shownUid);
        done.Copied.insert(uid);
        continue;
      }
      // The header and the message's own text, as they are on the server.
      const QByteArray textId = source.Structure->PrimaryTextPartID;
      TFetchedParts parts;
      // BODY.PEEK leaves \Seen alone; the server still names the items BODY[HEADER] and BODY[...]
      // in its reply, which is what the lookups below use.
      QByteArray items = "BODY.PEEK[HEADER]";
      if (!textId.isEmpty()) items += " BODY.PEEK[" + textId + "]";
      const QByteArray status = channel.SendCommandStreaming(
          TImapCommand("UID FETCH " + QByteArray::number(uid) + " (UID " + items + ")"), PartsSink(uid, parts));
      if (status != "OK" && w.ConnectionLost()) return w.LostOrAborted();
      const auto header = parts.Items.find("BODY[HEADER]");
      // Consulted only when textId is not empty.
      const auto text = parts.Items.find("BODY[" + textId + "]");
      // Never rebuilt from a missing piece: the original stays as it is.
      if (status != "OK" || header == parts.Items.end() || (!textId.isEmpty() && text == parts.Items.end())) {
        addError(QStringLiteral("Cannot fetch the header or the text of message (UID=%1). Skipping").arg(shownUid));
        done.Copied.insert(uid);
        continue;
      }
      if (!textId.isEmpty() && Log::Dev.Enabled(TLogLevel::Trace))
        for (const QByteArray& line : text->second.split('\n')) Log::Dev.Trace(QString::fromUtf8(line.trimmed()));
      TAttachmentStripper stripper;
      // The header is passed as not edited, and the text is empty when there is no text part.
      stripper.Build(header->second, textId.isEmpty() ? QByteArray() : text->second, false, *source.Structure,
                     w.Context().AddDeletedNames, QDateTime::currentDateTime());
      parts.Items.clear();
      const QByteArray rebuilt = stripper.Result();
      // The original's size beside the rebuilt one, for the request's figures.
      const TStripFigure figure{uid, source.Size, rebuilt.size()};
      // A dry run only records the figure: nothing is appended or flagged.
      if (w.DryRun) {
        if (requests) requests->AddStripFigure(w.RequestId, figure);
        done.Copied.insert(uid);
        continue;
      }

      // The rebuilt message, with the original's flags and date.
      Log::Dev.Info(QStringLiteral("Uploading message to mbox ") + ImapCodec::MailboxNameForDisplay(w.MailboxName));
      // The APPEND takes the mailbox, then the original's flags and date when they are known, then
      // the rebuilt message as a literal.
      TImapCommand append = TImapCommand("APPEND").Arg(w.MailboxName);
      if (!source.Flags.isEmpty()) append.Raw(" " + source.Flags);
      if (!source.Date.isEmpty()) append.Arg(source.Date);
      append.Raw(" ").Literal(rebuilt);
      if (channel.SendCommand(append) != "OK") {
        if (w.ConnectionLost()) return w.LostOrAborted();
        const QString why = QStringLiteral("Message not appended due to: ") + w.GetResultMessage();
        Log::Dev.Warn(why);
        addError(why);
        // The original stays unflagged, and the message is settled so a retry does not try it
        // again.
        done.Copied.insert(uid);
        continue;
      }
      Log::Dev.Info(QStringLiteral("Message uploaded"));
      // Confirmed by the server's APPENDUID, or else by the new message's arrival.
      quint32 added = AppendArguments::AppendedUid(channel.TaggedLine);
      if (added == 0) {
        TMessageInfo record;
        // Otherwise the newest message at or above nextUid is taken as the replacement.
        if (!FetchNewRecord(w, nextUid, record)) {
          if (w.ConnectionLost()) return w.LostOrAborted();
          addError(QStringLiteral("The message without attachments (from UID=%1) could not be found after its upload; "
                                  "the original is left unchanged")
                       .arg(shownUid));
          done.Copied.insert(uid);
          continue;
        }
        added = record.UID;
      }
      // nextUid moves past the new message so the next fallback search cannot find this one again:
      // added 200 gives at least 201.
      nextUid = std::max(nextUid, added + 1);
      // Taken is set before the STORE, so a reconnect flags the original without appending a
      // second copy.
      done.Taken.insert(uid);
      done.Added.insert(added);
      if (requests) requests->AddStripFigure(w.RequestId, figure);
      // The tree gains one message of the rebuilt size.
      if (tree && mailbox > 0) tree->AddToNode(mailbox, 1, rebuilt.size());
    }

    // Only now is the original marked: its replacement is on the server.
    if (channel.SendCommand("UID STORE " + QByteArray::number(uid) + " +FLAGS.SILENT (\\Deleted)") != "OK") {
      if (w.ConnectionLost()) return w.LostOrAborted();
      addError(QStringLiteral("A new message without attachments has been created. FAILED to mark the original message "
                              "(UID=%1) 'Deleted'.")
                   .arg(shownUid));
      // A Taken message that fails here is still settled, so the run does not loop on it.
      done.Copied.insert(uid);
      continue;
    }
    addLog(QStringLiteral("Successfully removed attachments from message (UID=%1)").arg(shownUid));
    // The local record gets the Deleted flag the server now has.
    Operations::SetRecordsFlag(w, mailbox, {uid}, &TMessageInfo::Deleted, true);
    done.Copied.insert(uid);
    // Marked counts the messages fully stripped, including those finished before a reconnect.
    done.Marked.insert(uid);
  }

  w.ShowStatus({}, 1);
  // A dry run leaves the list, tree and views untouched.
  if (w.DryRun) return TOutcome::Success();
  // The new messages join the list, read in one go.
  if (!done.Added.empty() && lists && mailbox > 0) {
    std::vector<quint32> added(done.Added.begin(), done.Added.end());
    std::sort(added.begin(), added.end());
    const TOutcome read = UidBatches::SendBySets(
        w, added, [&](const QByteArray& set) { return TImapCommand("UID FETCH " + set + " " + MessageFetchItems(w.SpamRule())); },
        [&](const std::vector<quint32>&) {
          // Each record read is added to the local list of the mailbox.
          for (TFetchedRecord& fetched : w.ReadFetchedRecords(channel.ReplyLines)) lists->AddMessage(mailbox, fetched.Record);
        },
        [](quint32 uid) { Log::Dev.Warn(QStringLiteral("FAILED to retrieve new message ") + QString::number(uid)); });
    if (read.Stopped()) return read;
    // Cleared only after all records were read, so a stop above keeps them for the retry.
    done.Added.clear();
  }
  w.RefreshTreeView();
  // The mailbox on display is shown anew; otherwise the list is only redrawn.
  if (mailbox > 0 && mailbox == w.DisplayedMailbox())
    w.ShowMessageListOf(mailbox);
  else
    w.RedrawMessageList();
  w.ShowQuotaStatus();
  // The count comes from Marked, so it includes messages from earlier attempts.
  const qsizetype stripped = qsizetype(done.Marked.size());
  QString text;
  if (stripped == 0)
    text = QStringLiteral("Attachments stripped from 0 messages. Click the 'Details' button for more information.");
  else if (stripped == 1)
    text = QStringLiteral("Attachments stripped from 1 message.\r\n\r\nA new message without attachments has been "
                          "created. The original message has been marked 'Deleted'. Expunge mailbox to remove it "
                          "completely.");
  else
    text = QStringLiteral("Attachments stripped from %1 messages.\r\n\r\nA new message without attachments has been "
                          "created for each of these. Original messages have been marked as 'Deleted'. Expunge mailbox "
                          "to remove them completely.")
               .arg(stripped);
  if (requests) requests->SetRequestMessage(w.RequestId, text, svInformation);
  return TOutcome::Success();
}

TOutcome ReplaceMessage(TIMAPWorker& w) {
  TIMAPSend& channel = w.Channel();
  TRequestManager* requests = w.Context().Requests;
  TMessageLists* lists = w.Context().Lists;
  // The mailbox first: the viewer may have shown a message of another one since.
  if (!channel.SelectMailbox(w.MailboxName)) return w.CommandFailed();
  const int mailbox = w.ResolveMailbox(w.MailboxIndex, w.MailboxName);
  const QByteArray uid = QByteArray::number(w.MessageUID);
  // A replacement appended before a lost connection is not sent again; the run goes on to the
  // STORE.
  if (!w.WorkDone.Taken.count(w.MessageUID)) {
    // The replacement keeps the original's date.
    QByteArray date;
    // If the fetch fails or names no matching UID, date stays empty and the APPEND carries no
    // date.
    if (channel.SendCommand("UID FETCH " + uid + " (UID INTERNALDATE)") == "OK")
      for (const QByteArray& response : channel.WireResponses())
        if (const auto fetch = ImapResponses::ParseFetchResponse(response))
          if (const ImapCodec::TImapValue* value = fetch->Item("UID"); value && value->Text == uid)
            date = AppendArguments::Date(fetch->Item("INTERNALDATE"));
    if (w.ConnectionLost()) return w.LostOrAborted();
    QByteArray flags;
    const TMessageFlags& f = w.MessageFlags;
    // Only the set flags are joined with blanks: Seen and Flagged give "\Seen \Flagged", which is
    // put in parentheses below.
    for (const auto& [set, name] : {std::pair{f.Seen, "\\Seen"}, {f.Answered, "\\Answered"}, {f.Deleted, "\\Deleted"},
                                    {f.Flagged, "\\Flagged"}, {f.Draft, "\\Draft"}})
      if (set) flags += (flags.isEmpty() ? "" : " ") + QByteArray(name);
    QByteArray message;
    // Each line of the edited message gets a CR LF ending.
    for (const QByteArray& line : w.MessageLines) message += line + "\r\n";
    Log::Dev.Info(QStringLiteral("sending append command to mbox ") + ImapCodec::MailboxNameForDisplay(w.MailboxName));
    TImapCommand append = TImapCommand("APPEND").Arg(w.MailboxName);
    if (!flags.isEmpty()) append.Raw(" (" + flags + ")");
    if (!date.isEmpty()) append.Arg(date);
    append.Raw(" ").Literal(message);
    // UIDNEXT is read before the APPEND, where the new message is expected to land.
    const quint32 nextUid = channel.SelectedUidNext;
    if (channel.SendCommand(append) != "OK") return w.CommandFailed();
    // Taken is set as soon as the server accepts the APPEND, so a reconnect does not duplicate the
    // message.
    w.WorkDone.Taken.insert(w.MessageUID);
    quint32 added = AppendArguments::AppendedUid(channel.TaggedLine);
    TMessageInfo record;
    // The search starts at the APPENDUID if there is one, else at UIDNEXT, at least 1 since UIDs
    // start there. A record not found is only logged; the original is flagged either way.
    if (FetchNewRecord(w, added ? added : std::max<quint32>(nextUid, 1), record) && lists && mailbox > 0)
      lists->AddMessage(mailbox, record);
    else
      Log::Dev.Warn(QStringLiteral("FAILED to retrieve new message"));
    if (w.ConnectionLost()) return w.LostOrAborted();
  }
  Log::Dev.Info(QStringLiteral("Marking original message as deleted"));
  if (channel.SendCommand("UID STORE " + uid + " +FLAGS.SILENT (\\Deleted)") != "OK") {
    if (w.ConnectionLost()) return w.LostOrAborted();
    // The message text depends on whether the edit removed parts.
    return TOutcome::PartlyFailed(w.PartsRemoved ? QStringLiteral("A new message without attachments has been created. "
                                                                   "FAILED to mark the original message 'Deleted'.")
                                                 : QStringLiteral("The modified message has been saved. FAILED to mark "
                                                                  "the original message 'Deleted'."));
  }
  // The local record is updated only when the mailbox is known locally.
  if (mailbox > 0) Operations::SetRecordsFlag(w, mailbox, {w.MessageUID}, &TMessageInfo::Deleted, true);
  if (mailbox > 0 && mailbox == w.DisplayedMailbox()) w.ShowMessageListOf(mailbox);
  w.ShowQuotaStatus();
  if (requests)
    requests->SetRequestMessage(w.RequestId,
                                (w.PartsRemoved ? QStringLiteral("A new message without attachments has been created. ")
                                                : QStringLiteral("The modified message has been saved. ")) +
                                    QStringLiteral("The original message has been marked 'Deleted'. Expunge mailbox to "
                                                   "remove it completely."),
                                svInformation);
  // The request message above tells the user to expunge, since the original is only flagged
  // Deleted.
  return TOutcome::Success();
}

}  // namespace Operations
