/*
 * Runs the three local conversions on a converter thread and reports everything through mReport.
 * Run sends each job to one of three methods. AppendEmlsToMbox writes eml files into one mbox that
 * is committed or rolled back. ConvertTree calls AppendEmlsToMbox once per directory of a tree,
 * each with its own slice of the progress bar. SplitMbox streams mbox files in blocks through a
 * splitter and saves each finished message as a new eml file. StopNow latches a stop in mStopped
 * between files, blocks and directories, and mMessages counts the saved messages for the outcome.
 */
#include "archive/Converter.h"

#include "archive/Mbox.h"
#include "archive/MboxFile.h"
#include "logging/AppLogging.h"
#include "util/AttachmentFiles.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <sys/stat.h>

namespace {

// The status panel shows the message being read; more than a few changes a second
// would only keep the UI thread busy.
constexpr qint64 kStatusIntervalMs = 250;

QString ProcessingText(const QString& file, qint64 number) {
  return QStringLiteral("Processing file: %1 - Message: %2").arg(file).arg(number);
}

// Creates `path` and its missing parents, each new one 0700. False with the reason.
bool MakeDirectory(const QString& path, QString* why) {
  const QFileInfo info(path);
  if (info.isDir()) return true;
  // A dangling link is refused too: exists() is false for it but isSymLink() is true, so it is
  // never followed or replaced.
  if (info.exists() || info.isSymLink()) {
    *why = path + QStringLiteral(": not a directory.");
    return false;
  }
  const QString parent = info.absolutePath();
  // The recursion creates parents first, so a/b/c makes a, then a/b, then c. It stops at the root,
  // whose absolute path is its own parent.
  if (parent != info.absoluteFilePath() && !MakeDirectory(parent, why)) return false;
  // EEXIST is tolerated because the directory may appear between the check and mkdir. The final
  // isDir decides in that case.
  if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
    *why = path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)) + u'.';
    return false;
  }
  return QFileInfo(path).isDir();
}

// The directories of the tree below `directory`, depth first, each before its
// children, children by name; hidden ones and links are passed over.
void CollectDirectories(const QString& directory, QStringList& into) {
  // The directory itself comes first, so the base is always at index 0 and its own eml files are
  // converted too.
  into << directory;
  const QStringList children =
      QDir(directory).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
  for (const QString& child : children)
    if (!child.startsWith(u'.')) CollectDirectories(QDir(directory).filePath(child), into);
}

}  // namespace

QStringList EmlFilesIn(const QString& directory) {
  // Names only, sorted here: a sorted directory listing keeps a file record of every
  // entry alive at once, which a folder of many thousand files feels.
  QStringList files;
  // The iterator gives full paths in file-system order. The sort afterwards makes the message
  // order in the mbox follow the paths, and NoSymLinks drops linked eml files.
  QDirIterator it(directory, {QStringLiteral("*.eml")}, QDir::Files | QDir::NoSymLinks);
  while (it.hasNext()) files << it.next();
  files.sort();
  return files;
}

bool TConverter::StopNow() {
  // Once a stop is seen it stays set, so later checks agree with earlier ones. SplitMbox and Run
  // can then read mStopped directly.
  if (!mStopped && mReport.StopRequested()) mStopped = true;
  return mStopped;
}

void TConverter::ShowProgress(double percent) {
  // Values are clamped to 0..100 and rounded to whole percents. Only a change of the whole percent
  // reaches mReport, so 33.4 and 33.2 in a row send 33 once.
  const int rounded = static_cast<int>(std::nearbyint(std::clamp(percent, 0.0, 100.0)));
  if (rounded == mLastProgress) return;
  mLastProgress = rounded;
  mReport.Progress(rounded);
}

void TConverter::ShowStatus(const QString& text, bool force) {
  // Passing force skips the 250 ms throttle. The first call always passes because the clock is not
  // valid yet.
  if (!force && mStatusClock.isValid() && mStatusClock.elapsed() < kStatusIntervalMs) return;
  mStatusClock.start();
  mReport.Status(text);
}

TConverter::TAppendResult TConverter::AppendEmlsToMbox(const QStringList& files, const QString& mboxPath,
                                                       const TConversionOptions& options) {
  Log::Dev.Trace(QStringLiteral("eml2mbox"));
  const double from = options.ProgressFrom;
  // Each file gets an equal share of the range: from 0 to 100 with 3 files gives a step of 33.33,
  // shown as 33, 67 and 100. An empty list gives step 0, so only the start and end values are
  // shown.
  const double step = files.isEmpty() ? 0.0 : (options.ProgressTo - options.ProgressFrom) / double(files.size());
  if (options.ShowProgress) ShowProgress(from);

  TMboxFile mbox;
  QString why;
  // All writes go through mbox and are kept only by Commit. The stop path and the write-failure
  // path call Rollback and return before Commit.
  if (!mbox.Open(mboxPath, options.Overwrite, &why)) {
    mReport.Error(QStringLiteral("ERROR: Can't open mbox file ") + why);
    return arFailed;
  }
  qint64 added = 0;
  for (qsizetype i = 0; i < files.size(); ++i) {
    if (StopNow()) {
      mbox.Rollback();
      return arStopped;
    }
    const QString& file = files[i];
    QFile eml(file);
    // An unreadable eml is reported and skipped, but the mbox goes on. The result can still be
    // arSuccess with fewer messages added than files given.
    if (!eml.open(QIODevice::ReadOnly)) {
      mReport.Error(QStringLiteral("ERROR: Can't open file %1. Message NOT added to mbox!").arg(file));
    } else {
      // One message is the most this holds: the file, then its mbox form.
      const QByteArray message = eml.readAll();
      if (eml.error() != QFileDevice::NoError) {
        mReport.Error(QStringLiteral("ERROR: Unable to process %1. Message NOT added to mbox!").arg(file));
      } else {
        const QByteArray entry = Mbox::MboxEntry(message, QDateTime::currentDateTime(), options.UnixLineEnds);
        // Only the first line of the entry is logged, never the message body.
        Log::Dev.Trace(QStringLiteral("From line: ") + QString::fromLatin1(entry.left(entry.indexOf('\n'))).trimmed());
        if (!mbox.Write(entry, &why)) {
          // The mbox file is what failed: nothing more can go there.
          mbox.Rollback();
          mReport.Error(QStringLiteral("ERROR: Unable to write mbox file ") + why);
          return arFailed;
        }
        ++added;
        mReport.LogLine(QStringLiteral("Successfully added to mbox: ") + file);
      }
    }
    // Progress advances after every file, including skipped ones, so the bar still reaches the end
    // of the slice.
    if (options.ShowProgress) ShowProgress(from + step * double(i + 1));
  }
  if (!mbox.Commit(&why)) {
    mReport.Error(QStringLiteral("ERROR: Unable to write mbox file ") + why);
    return arFailed;
  }
  if (options.ShowProgress) ShowProgress(options.ProgressTo);
  // The count grows only after Commit succeeds, so stopped or failed runs add nothing to
  // mMessages.
  mMessages += added;
  return arSuccess;
}

bool TConverter::WriteEml(QByteArrayView message, const QString& directory, qint64 number) {
  const QString name = Mbox::EmlFileName(message, number, QDateTime::currentDateTime());
  QString path;
  const QString why = AttachmentFiles::SaveToNewFile(directory, name, message, &path);
  // A non-empty return is the reason for the failure. Only saved files raise mMessages.
  if (!why.isEmpty()) {
    mReport.Error(why + QStringLiteral(". Please check if you have permissions to write to ") + directory);
    return false;
  }
  ++mMessages;
  return true;
}

// Returns 0 when every file was converted cleanly. Returns 1 when all were converted but some did
// not start like an mbox. Returns 2 when any file was skipped, failed to read, lost a message, or
// was cut off by a stop. The options are not used.
int TConverter::SplitMbox(const QStringList& files, const QStringList& directories, const TConversionOptions&) {
  bool invalid = false;
  qsizetype converted = 0;
  qint64 total = 0;
  // Progress is measured in bytes over all files together. A skipped file never adds to done, so
  // the bar can end below 100.
  for (const QString& file : files) total += std::max<qint64>(QFileInfo(file).size(), 0);
  qint64 done = 0;
  // The block is at least one byte long, so every read can make progress.
  QByteArray block(std::max<qint64>(BlockSize, 1), Qt::Uninitialized);

  for (qsizetype i = 0; i < files.size() && !StopNow(); ++i) {
    const QString& file = files[i];
    // value(i) gives an empty string when destinations is shorter than files, and an empty
    // directory is refused below.
    const QString directory = directories.value(i);
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
      Log::Dev.Warn(QStringLiteral("Failed to open mbox file %1: %2").arg(file, in.errorString()));
      mReport.Error(QStringLiteral("Failed to convert mbox file: %1. Make sure the file is not locked by another application.")
                        .arg(file));
      continue;
    }
    if (in.size() == 0) {
      mReport.Error(QStringLiteral("mbox file is empty: ") + file);
      continue;
    }
    QString why;
    if (directory.isEmpty() || !MakeDirectory(directory, &why)) {
      mReport.Error(why + QStringLiteral(" Please check if you have permissions to write to ") + directory);
      continue;
    }

    Mbox::TMboxSplitter splitter;
    qint64 number = 0;
    qint64 written = 0;
    bool readFailed = false;
    ShowStatus(ProcessingText(file, 1), true);
    // The number keeps advancing when a write fails, so it stays the message's position in the
    // mbox, and written < number marks a loss. The status shows number + 1, the message now being
    // read.
    const auto writeReady = [&] {
      while (splitter.HasMessage()) {
        if (WriteEml(splitter.TakeMessage(), directory, number)) ++written;
        ++number;
        ShowStatus(ProcessingText(file, number + 1), false);
      }
    };
    while (!StopNow()) {
      const qint64 got = in.read(block.data(), block.size());
      if (got < 0) {
        readFailed = true;
        break;
      }
      if (got == 0) break;
      // The splitter keeps unfinished data across blocks, and writeReady saves whatever messages
      // are complete after each block.
      splitter.Feed(QByteArrayView(block.constData(), got));
      writeReady();
      done += got;
      if (total > 0) ShowProgress(100.0 * double(done) / double(total));
    }
    // A stop leaves the message being read unfinished: it is not written.
    if (!mStopped && !readFailed) {
      // Finish is called only after a clean end of file, and the messages it completes are then
      // saved.
      splitter.Finish();
      writeReady();
    }
    // An invalid start is only a warning: the file can still count as converted.
    if (splitter.InvalidStart()) {
      invalid = true;
      mReport.Error(QStringLiteral("File %1 does not seem to be a valid mbox file!").arg(file));
    }
    for (const qint64 position : splitter.SkippedEofMarks())
      mReport.Error(QStringLiteral("Skipped invalid EOF character (0x1A) at position %1 in %2").arg(position).arg(file));
    if (readFailed) {
      Log::Dev.Warn(QStringLiteral("Failed to read mbox file %1: %2").arg(file, in.errorString()));
      mReport.Error(QStringLiteral("Failed to convert mbox file: %1. Make sure the file is not locked by another application.")
                        .arg(file));
      continue;
    }
    if (mStopped) {
      mReport.LogLine(QStringLiteral("Stopped converting mbox file: %1 after %2 emls in %3").arg(file).arg(written).arg(directory));
      // A stop ends the whole run, not just this file.
      break;
    }
    // A file counts as converted only if every message it held was saved.
    if (written == number) ++converted;
    mReport.LogLine(QStringLiteral("Converted mbox file: %1 into %2 emls in %3").arg(file).arg(written).arg(directory));
  }
  mReport.Status(QString());
  if (converted < files.size()) return 2;
  return invalid ? 1 : 0;
}

bool TConverter::ConvertTree(const QString& base, const QString& targetDirectory, const TConversionOptions& options) {
  if (!QFileInfo(base).isDir()) {
    mReport.Error(QStringLiteral("No directory ") + base);
    return false;
  }
  QStringList directories;
  CollectDirectories(QDir::cleanPath(QDir(base).absolutePath()), directories);
  bool failed = false;
  for (qsizetype i = 0; i < directories.size(); ++i) {
    const QString& directory = directories[i];
    const QString name = Mbox::MboxNameForDirectory(base, directory);
    // An empty name means no mbox name could be made. The directory is skipped and the whole run
    // reports failure.
    if (name.isEmpty()) {
      mReport.Error(QStringLiteral("Error creating mbox name! baseDir=%1, fullDirName=%2")
                        .arg(QFileInfo(QDir::cleanPath(base)).path(), directory));
      failed = true;
      continue;
    }
    const QString target = QDir(targetDirectory).filePath(name);
    Log::Dev.Debug(QStringLiteral("Converting eml files from directory: %1 to mbox: %2").arg(directory, target));
    TConversionOptions sub = options;
    // Overwrite is forced off, so each directory appends to its target. With 3 directories,
    // directory 1 gets the slice 33 to 66 by integer division.
    sub.Overwrite = false;
    sub.ShowProgress = true;
    sub.ProgressFrom = static_cast<qint32>(100 * i / directories.size());
    sub.ProgressTo = static_cast<qint32>(100 * (i + 1) / directories.size());
    // A stopped append is logged neither as a success nor as a failure.
    const TAppendResult result = AppendEmlsToMbox(EmlFilesIn(directory), target, sub);
    if (result == arSuccess)
      mReport.LogLine(QStringLiteral("Successfully converted eml files from directory: %1 to mbox: %2").arg(directory, target));
    if (result == arFailed) {
      mReport.Error(
          QStringLiteral("Error occurred while converting eml files from directory: %1 to mbox: %2").arg(directory, target));
      failed = true;
    }
    // A stop is checked after each directory, so no later directory starts.
    if (StopNow()) {
      Log::Dev.Info(QStringLiteral("Conversion terminated by user"));
      break;
    }
  }
  return !failed;
}

TConversionOutcome TConverter::Run(const TConversionJob& job) {
  TConversionOutcome outcome;
  const QString stopped = QStringLiteral("Conversion terminated by user");
  // The bar is hidden again at the end on every path, because each case breaks instead of
  // returning.
  mReport.ProgressBar(true);
  switch (job.Operation) {
    case coEml2Mbox: {
      TConversionOptions options = job.Options;
      options.ShowProgress = true;
      const TAppendResult result = AppendEmlsToMbox(job.Files, job.Target, options);
      if (result == arStopped)
        outcome = {stopped, svWarning};
      else if (result == arSuccess)
        outcome = {QStringLiteral("Messages successfully saved to ") + job.Target, svInformation};
      else
        outcome = {QStringLiteral("Error converting emls to mbox"), svError};
      break;
    }
    case coEmlsToMboxes: {
      const bool ok = ConvertTree(job.BaseDirectory, job.Target, job.Options);
      // A stop is checked first, so it takes priority over any errors in the outcome.
      if (mStopped)
        outcome = {stopped, svWarning};
      else if (!ok)
        outcome = {QStringLiteral("Some errors occurred during the conversion. Please check the details."), svError};
      else
        outcome = {QStringLiteral("Conversion was successful"), svInformation};
      break;
    }
    case coMbox2Eml: {
      const int result = SplitMbox(job.Files, job.Destinations, job.Options);
      if (mStopped)
        outcome = {stopped, svWarning};
      else if (result == 0)
        outcome = {QStringLiteral("Messages successfully converted"), svInformation};
      else if (result == 1)
        outcome = {QStringLiteral("Warnings issued. Click the \"Details\" button for more details."), svWarning};
      else
        outcome = {QStringLiteral("Error converting mbox to emls. Click the \"Details\" button for more details."), svError};
      break;
    }
    default:
      Log::Dev.Error(QStringLiteral("Unknown convert operation"));
      outcome = {QStringLiteral("Unknown convert operation"), svError};
      break;
  }
  mReport.ProgressBar(false);
  // Run never resets mMessages or mStopped, so both hold for the whole life of this converter.
  outcome.Messages = mMessages;
  outcome.Stopped = mStopped;
  return outcome;
}
