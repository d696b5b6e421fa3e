/*
 * Carries out the headless commands that save or strip the attachments of chosen messages and that
 * save messages as .eml files, an mbox file or headers. Each command reads and checks its switches
 * first and returns 2 on any bad or missing switch. It then opens a THeadlessRun, resolves the
 * mailbox and its messages through ChooseFromSwitches, and sends one request to the IMAP worker;
 * saving attachments sends two. Saved paths go to standard output, and failures go through Report
 * (status 1) or Failed.
 */
#include "app/HeadlessAttachments.h"

#include "app/AppCore.h"
#include "app/HeadlessCommon.h"
#include "util/AttachmentFiles.h"
#include "operations/BodyStructure.h"
#include "settings/AppSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

using namespace Headless;

namespace {

// The mailbox, its chosen messages and the run they were listed in.
struct TChosenMessages {
  QString Account;
  QString Mailbox;
  // Stays -1 until ChooseFromSwitches fills it with the value PublishMailboxes returns for this
  // mailbox; every later request uses it as MailboxIndex.
  int Index = -1;
  TChosen Chosen;
};

// -account, -mailbox and -uids, the mailbox found and its messages listed; nullopt
// with the exit status set when any of it fails.
std::optional<TChosenMessages> ChooseFromSwitches(TAppCore& core, THeadlessRun& run, const TCommonSwitches& common,
                                                  const std::vector<quint32>& uids, int& status) {
  TAppSettings& settings = core.Settings();
  const QString name = core.CommandLine().Value(QStringLiteral("mailbox")).value_or(QString());
  const auto mailbox = FoundMailbox(run, settings.Accounts.AccountByName(common.Account), name, status);
  if (!mailbox) return std::nullopt;
  // Only the one found mailbox is published, so element 0 is its index. ChooseMessages needs that
  // index, which is why publishing comes before listing.
  TChosenMessages chosen{common.Account, name, PublishMailboxes(run, common.Account, {*mailbox})[0], {}};
  const auto messages = ChooseMessages(run, settings.Accounts.AccountByName(common.Account), chosen.Index, uids, status);
  if (!messages) return std::nullopt;
  chosen.Chosen = *messages;
  return chosen;
}

// The parts of one message worth saving: the leaves of the simple part list.
std::vector<TBodyPartForDisplay> SavableParts(const QByteArray& response) {
  std::vector<TBodyPartForDisplay> parts;
  const auto structure = ParseBodyStructureResponse(response);
  // A response that does not parse gives an empty list, so that message adds no attachments rather
  // than failing the command.
  if (!structure) return parts;
  for (const TBodyPartForDisplay& part : structure->DisplayParts(false))
    if (part.IsLeaf) parts.push_back(part);
  return parts;
}

// A request's failure lines and message on standard error; exit status 1.
int Report(const THeadlessRun::TOutcome& outcome) {
  for (const QString& line : outcome.Activity.ErrorLines) Fail(line);
  if (!outcome.Activity.Message.isEmpty()) Fail(outcome.Activity.Message);
  // Returns 1 even when the outcome carried no lines or message.
  return 1;
}

}  // namespace

int RunHeadlessSaveAttachments(TAppCore& core) {
  const QString command = QStringLiteral("-saveAttachments");
  const TCommandLine& cl = core.CommandLine();
  const auto common = ReadCommonSwitches(core, command);
  if (!common) return 2;
  const QString dir = cl.Value(QStringLiteral("dir")).value_or(QString());
  // Only the presence of -mailbox is checked here; FoundMailbox resolves the name later.
  if (cl.Value(QStringLiteral("mailbox")).value_or(QString()).isEmpty() || dir.isEmpty()) {
    Fail(QStringLiteral("%1 needs -mailbox=NAME, -uids=SET and -dir=DIR").arg(command));
    return 2;
  }
  if (!QDir(dir).exists()) {
    Fail(QStringLiteral("no folder \"%1\"").arg(dir));
    return 2;
  }
  // -1 means no size filter. Zero is accepted, so -larger=0 skips only parts of size 0.
  qint64 larger = -1;
  if (cl.Has(QStringLiteral("larger"))) {
    bool ok = false;
    larger = cl.Value(QStringLiteral("larger")).value_or(QString()).toLongLong(&ok);
    if (!ok || larger < 0) {
      Fail(QStringLiteral("-larger needs a number of bytes"));
      return 2;
    }
  }
  // Left default-constructed when -type is absent; the filter below is applied only to a non-empty
  // pattern.
  QRegularExpression type;
  if (cl.Has(QStringLiteral("type"))) {
    type = QRegularExpression(QRegularExpression::wildcardToRegularExpression(cl.Value(QStringLiteral("type")).value_or(QString())),
                              QRegularExpression::CaseInsensitiveOption);
    if (!type.isValid()) {
      Fail(QStringLiteral("-type needs a pattern such as image/*"));
      return 2;
    }
  }
  const auto uids = ReadUids(core, command);
  if (!uids) return 2;

  THeadlessRun run(core.Settings(), core.DataDirectory());
  int status = 0;
  const auto chosen = ChooseFromSwitches(core, run, *common, *uids, status);
  if (!chosen) return status;
  const TAccountInfo account = core.Settings().Accounts.AccountByName(common->Account);
  // An empty selection ends with status 0 before any request is sent.
  if (chosen->Chosen.Uids.isEmpty()) return 0;

  // The body structures say which parts there are.
  auto structures = std::make_unique<TRequest>(rkAttachmentList, ttIMAPWorker, invMain, account);
  structures->Operation = iopFetchBodyStructures;
  structures->Data.MailboxIndex = chosen->Index;
  structures->Data.UIDs = chosen->Chosen.Uids;
  const THeadlessRun::TOutcome described = run.Run(std::move(structures));
  if (!described.Succeeded()) return Failed(described);

  auto save = std::make_unique<TRequest>(rkSaveAttachments, ttIMAPWorker, invMain, account);
  save->Operation = iopSaveAttachments;
  const QByteArray wire = run.Tree.Node(chosen->Index).FullMailboxName;
  // Line i of the body-structure response belongs to UID i, so both lists are walked together and
  // stop at the shorter one.
  for (qsizetype i = 0; i < described.Data.Lines.size() && i < described.Data.UIDs.size(); ++i) {
    const quint32 uid = described.Data.UIDs[i];
    for (const TBodyPartForDisplay& part : SavableParts(described.Data.Lines[i])) {
      // The bound is strict: with -larger=1000, a part of 1000 bytes is skipped and one of 1001 is
      // kept.
      if (larger >= 0 && part.Size <= larger) continue;
      if (type.isValid() && !type.pattern().isEmpty() &&
          !type.match(part.MimeType + u'/' + part.MimeSubType).hasMatch())
        continue;
      // Used when the part has no usable name, for example UID 42 and part 2.1 give
      // "UID42_part2.1".
      const QString fallback = QStringLiteral("UID%1_part%2").arg(uid).arg(QString::fromLatin1(part.ID));
      const QString name = AttachmentFiles::SafeFileName(part.Name, fallback);
      save->Data.Attachments.push_back(TAttachmentSavingInfo{wire, uid, part.ID, part.Encoding, part.MimeType.toLatin1(),
                                                             part.MimeSubType.toLatin1(),
                                                             QDir(dir).absoluteFilePath(name), part.Size});
    }
  }
  // No part passed the filters: status 0 and no second request.
  if (save->Data.Attachments.empty()) return 0;
  const THeadlessRun::TOutcome saved = run.Run(std::move(save));
  // Paths are printed before the status is decided, so a partly failed run still lists the files
  // it wrote.
  for (const QString& path : saved.Data.SavedFiles) Print((path + u'\n').toUtf8());
  // Success needs all three: the request ran, its severity is information, and it has no error
  // lines.
  if (saved.Ran && saved.Activity.Severity == svInformation && saved.Activity.ErrorLines.isEmpty()) return 0;
  return Report(saved);
}

int RunHeadlessStripAttachments(TAppCore& core) {
  const QString command = QStringLiteral("-stripAttachments");
  const TCommandLine& cl = core.CommandLine();
  const auto common = ReadCommonSwitches(core, command);
  if (!common) return 2;
  if (cl.Value(QStringLiteral("mailbox")).value_or(QString()).isEmpty()) {
    Fail(QStringLiteral("%1 needs -mailbox=NAME and -uids=SET").arg(command));
    return 2;
  }
  const auto uids = ReadUids(core, command);
  if (!uids) return 2;
  // With -dryRun the request is marked as such and the output says "would win" instead of "won".
  const bool dryRun = cl.Has(QStringLiteral("dryRun"));

  THeadlessRun run(core.Settings(), core.DataDirectory());
  int status = 0;
  const auto chosen = ChooseFromSwitches(core, run, *common, *uids, status);
  if (!chosen) return status;
  auto strip = std::make_unique<TRequest>(rkAttachmentDeletion, ttIMAPWorker, invMain,
                                          core.Settings().Accounts.AccountByName(common->Account));
  strip->Operation = iopDeleteAttachments;
  strip->Data.MailboxIndex = chosen->Index;
  strip->Data.UIDs = chosen->Chosen.Uids;
  strip->Data.DryRun = dryRun;
  // An empty selection sends nothing; the default outcome has no figures, so the summary below
  // prints zeros.
  const THeadlessRun::TOutcome outcome = chosen->Chosen.Uids.isEmpty() ? THeadlessRun::TOutcome{} : run.Run(std::move(strip));
  qint64 total = 0;
  for (const TStripFigure& figure : outcome.Data.StripFigures) {
    // Bytes saved per message, for example 120000 -> 20000 gives 100000.
    const qint64 won = figure.OldSize - figure.NewSize;
    total += won;
    Print(QStringLiteral("UID %1: %2 %3 bytes (%4 -> %5)\n")
              .arg(figure.Uid)
              .arg(dryRun ? QStringLiteral("would win") : QStringLiteral("won"))
              .arg(won)
              .arg(figure.OldSize)
              .arg(figure.NewSize)
              .toUtf8());
  }
  // "%3 of %4" sets the messages that reported figures against all chosen messages.
  Print(QStringLiteral("Total: %1 %2 bytes in %3 of %4 messages of %5\n")
            .arg(dryRun ? QStringLiteral("would win") : QStringLiteral("won"))
            .arg(total)
            .arg(outcome.Data.StripFigures.size())
            .arg(chosen->Chosen.Uids.size())
            .arg(chosen->Mailbox)
            .toUtf8());
  // Checked before Ran, because the default outcome of an empty selection never ran.
  if (chosen->Chosen.Uids.isEmpty()) return 0;
  if (!outcome.Ran) return Failed(outcome);
  if (outcome.Activity.ErrorLines.isEmpty() && outcome.Activity.Severity == svInformation) return 0;
  return Report(outcome);
}

namespace {

// -saveEml (each message an .eml file in the folder -dir) and -saveMbox (the messages
// after those of the mbox file -to): the same choice of messages, one request each.
// What -saveEml, -saveMbox and -saveHeaders write.
enum class TSaveKind { Emls, Mbox, Headers };

int RunHeadlessSave(TAppCore& core, TSaveKind kind) {
  // Mbox and Headers write one file named by -to; Emls writes into the folder named by -dir.
  const bool toFile = kind != TSaveKind::Emls;
  const QString command = kind == TSaveKind::Emls   ? QStringLiteral("-saveEml")
                          : kind == TSaveKind::Mbox ? QStringLiteral("-saveMbox")
                                                    : QStringLiteral("-saveHeaders");
  const TCommandLine& cl = core.CommandLine();
  const auto common = ReadCommonSwitches(core, command);
  if (!common) return 2;
  const QString target = cl.Value(toFile ? QStringLiteral("to") : QStringLiteral("dir")).value_or(QString());
  if (cl.Value(QStringLiteral("mailbox")).value_or(QString()).isEmpty() || target.isEmpty()) {
    Fail(toFile ? QStringLiteral("%1 needs -mailbox=NAME and -to=FILE").arg(command)
                : QStringLiteral("%1 needs -mailbox=NAME and -dir=DIR").arg(command));
    return 2;
  }
  // For a file target only its parent must exist: -to=/tmp/out.mbox checks /tmp.
  const QString folder = toFile ? QFileInfo(target).absolutePath() : target;
  if (!QDir(folder).exists()) {
    Fail(QStringLiteral("no folder \"%1\"").arg(folder));
    return 2;
  }
  std::vector<quint32> uids;
  // Without -uids the whole mailbox is saved, and an empty UID list goes to ChooseFromSwitches.
  const bool whole = !cl.Has(QStringLiteral("uids"));
  if (!whole) {
    const auto chosen = ReadUids(core, command);
    if (!chosen) return 2;
    uids = *chosen;
  }
  THeadlessRun run(core.Settings(), core.DataDirectory());
  int status = 0;
  const auto chosen = ChooseFromSwitches(core, run, *common, uids, status);
  if (!chosen) return status;
  // Only an explicit -uids that matched nothing ends here; a whole mailbox goes on even when
  // empty.
  if (!whole && chosen->Chosen.Uids.isEmpty()) return 0;
  // Both tables are indexed by the TSaveKind value, so they must follow the enum order Emls, Mbox,
  // Headers.
  static constexpr int kinds[] = {rkDownloadEMLs, rkDownloadMbox, rkSaveHeaders};
  static constexpr int operations[] = {iopSaveToEmls, iopSaveToMbox, iopSaveHeaders};
  auto save = std::make_unique<TRequest>(kinds[int(kind)], ttIMAPWorker, invMain,
                                         core.Settings().Accounts.AccountByName(common->Account));
  save->Operation = operations[int(kind)];
  save->Data.MailboxIndex = chosen->Index;
  // For a whole-mailbox save, eml and mbox send no UIDs; headers get every UID of the listed
  // mailbox from the run's snapshot.
  save->Data.UIDs = whole ? QList<quint32>() : chosen->Chosen.Uids;
  if (kind == TSaveKind::Headers && whole)
    for (const TMessageInfo& record : run.Lists.Snapshot(chosen->Index)) save->Data.UIDs.append(record.UID);
  save->Data.FilePath = toFile ? QFileInfo(target).absoluteFilePath() : QDir(target).absolutePath();
  const THeadlessRun::TOutcome saved = run.Run(std::move(save));
  for (const QString& path : saved.Data.SavedFiles) Print((path + u'\n').toUtf8());
  // Unlike saving attachments, error lines are not checked here; the severity alone decides
  // success, and the activity message is printed.
  if (saved.Ran && saved.Activity.Severity == svInformation) {
    Print((saved.Activity.Message + u'\n').toUtf8());
    return 0;
  }
  return Report(saved);
}

}  // namespace

// Thin entry points, one per command, that pick the save kind.
int RunHeadlessSaveEml(TAppCore& core) { return RunHeadlessSave(core, TSaveKind::Emls); }

int RunHeadlessSaveMbox(TAppCore& core) { return RunHeadlessSave(core, TSaveKind::Mbox); }

int RunHeadlessSaveHeaders(TAppCore& core) { return RunHeadlessSave(core, TSaveKind::Headers); }
