#pragma once

#include "requests/Request.h"

#include <QByteArrayView>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

/// @short Where a conversion tells how it goes: the request's detail lines, the
/// progress and the status panel, and whether the user asked it to stop.
class TConversionReport {
 public:
  virtual ~TConversionReport() = default;
  [[nodiscard]] virtual bool StopRequested() = 0;
  /// A line of the request's details.
  virtual void LogLine(const QString& text) = 0;
  /// A problem: a line of the request's details that also counts as an error.
  virtual void Error(const QString& text) = 0;
  virtual void Progress(int percent) = 0;
  virtual void ProgressBar(bool show) = 0;
  /// The activity panel's text; empty clears it.
  virtual void Status(const QString& text) = 0;
};

/// @short One conversion as a request asks for it.
struct TConversionJob {
  int Operation = 0;          ///< TConverterOperation
  QStringList Files;          ///< eml2mbox: the .eml files; mbox2eml: the mbox files
  QString Target;             ///< eml2mbox: the mbox file; eml2mboxes: the directory of mbox files
  QString BaseDirectory;      ///< eml2mboxes: the top of the .eml tree
  QStringList Destinations;   ///< mbox2eml: the .eml directory of each mbox file
  TConversionOptions Options;
};

/// @short How a conversion ended: the request's closing message and what it wrote.
struct TConversionOutcome {
  QString Message;
  int Severity = svInformation;
  qint64 Messages = 0;  ///< messages written (and kept)
  bool Stopped = false;
};

/// @short The conversions between .eml files and mbox files, without any server.
///
/// Reads and writes files in blocks and one message at a time, so mbox files of any
/// size take little memory. Everything it has to say goes to its report; it checks
/// for a stop between .eml files, between directories and between blocks of an mbox
/// file. Used on a converter thread, one conversion per object.
class TConverter {
 public:
  explicit TConverter(TConversionReport& report) : mReport(report) {}

  enum TAppendResult { arSuccess, arFailed, arStopped };

  /// Appends the .eml files to the mbox file (creating it), or with `Overwrite`
  /// replaces its content. A file that cannot be read is reported and left out. When
  /// stopped, or when the mbox file cannot be written, the mbox file is left as it was
  /// before (a new one is not created).
  TAppendResult AppendEmlsToMbox(const QStringList& files, const QString& mboxPath, const TConversionOptions& options);

  /// Splits each mbox file into .eml files in its directory (created when missing).
  /// 0 success, 1 warnings (a file that does not begin with a From line), 2 errors (a
  /// file empty, unreadable or not wholly written). When stopped, the message being
  /// read is dropped and the remaining files are not read; Stopped() tells.
  int SplitMbox(const QStringList& files, const QStringList& directories, const TConversionOptions& options);

  /// Saves one message as a new .eml file in `directory` (EmlFileName; an existing file
  /// is never replaced). False after reporting why.
  bool WriteEml(QByteArrayView message, const QString& directory, qint64 number);

  /// One mbox file per directory of the tree below `base` (itself included; names
  /// beginning with "." and links are passed over) in `targetDirectory`, each holding
  /// the directory's own .eml files appended. False when any directory failed.
  bool ConvertTree(const QString& base, const QString& targetDirectory, const TConversionOptions& options);

  /// Runs the job's operation and says how it ended.
  TConversionOutcome Run(const TConversionJob& job);

  [[nodiscard]] bool Stopped() const { return mStopped; }
  [[nodiscard]] qint64 MessagesWritten() const { return mMessages; }

  /// The bytes read from an mbox file between two looks at the stop flag.
  qint64 BlockSize = 1 << 20;

 private:
  bool StopNow();
  void ShowProgress(double percent);
  void ShowStatus(const QString& text, bool force);

  TConversionReport& mReport;
  bool mStopped = false;
  qint64 mMessages = 0;
  int mLastProgress = -1;
  QElapsedTimer mStatusClock;
};

/// The .eml files directly in `directory` (not in its subdirectories, no links), by name.
[[nodiscard]] QStringList EmlFilesIn(const QString& directory);
