// The conversions on real files: round trips byte for byte, appending and replacing,
// the grading of mbox files, the tree of directories, .eml names that never replace a
// file, and a stop in the middle of each conversion.

#include "archive/Converter.h"
#include "archive/Mbox.h"

#include "support/TempDir.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>

using namespace Qt::StringLiterals;

namespace {

// Records what a conversion reports; asks it to stop from the given look at the stop
// flag on (never when negative).
class TRecordingReport : public TConversionReport {
 public:
  // A negative stopAtLook means the report never asks to stop. For example, 2 answers false to the
  // first two looks and true from the third on.
  explicit TRecordingReport(int stopAtLook = -1) : mStopAt(stopAtLook) {}
  // The post-increment compares the count from before this look, so with mStopAt 2 looks 0 and 1
  // give false and every look from 2 on gives true. A negative mStopAt short-circuits, so mLooks
  // is never counted.
  bool StopRequested() override { return mStopAt >= 0 && mLooks++ >= mStopAt; }
  void LogLine(const QString& text) override { Lines << text; }
  void Error(const QString& text) override { Errors << text; }
  void Progress(int percent) override { Positions << percent; }
  void ProgressBar(bool) override {}
  void Status(const QString&) override {}

  // The texts are kept in the order they were reported, because tests compare them against exact
  // lists.
  QStringList Lines, Errors;
  // Every reported percent is kept, though the tests read only the last one.
  QList<int> Positions;

 private:
  int mStopAt;
  int mLooks = 0;
};

// Messages whose lines tempt every quoting mistake.
const QList<QByteArray>& TrickyMessages() {
  // A static local is built once and shared by every test. The first message has body lines in
  // each From-quoting shape. The second has 8-bit and control bytes and ends in blank lines. The
  // third has neither a From nor a Date header. The fourth has headers and an empty body.
  static const QList<QByteArray> messages = {
      "From: Ann <ann@example.org>\r\nDate: Mon, 5 Jan 2004 13:45:00 +0000\r\nSubject: one\r\n\r\n"
      "From here\r\n>From there\r\n>>From everywhere\r\nFromage\r\nFrom\r\nFrom: body\r\n\r\n",
      "From: bob@example.org\r\nDate: Tue, 6 Jan 2004 08:00:00 +0100\r\nSubject: one\r\n\r\n"
      "8-bit \xE4\xF6\xFC and binary \x01\x02\x7F\xFF bytes\r\n\r\n\r\n",
      "Subject: no sender, no date\r\n\r\nbody\r\n",
      "From: c@example.org\r\nDate: Wed, 7 Jan 2004 09:00:00 +0000\r\n\r\n",
  };
  return messages;
}

// The directory is created first. The returned paths are in message order, so converters that are
// given this list add the messages in that order.
QStringList WriteEmls(const QString& directory, const QList<QByteArray>& messages) {
  QDir().mkpath(directory);
  QStringList files;
  for (qsizetype i = 0; i < messages.size(); ++i) {
    // The index is zero-padded to three digits, so 7 becomes m007.eml and names sort like their
    // numbers up to 999.
    files << QDir(directory).filePath(u"m%1.eml"_s.arg(i, 3, 10, QLatin1Char('0')));
    TTempDir::Write(files.back(), messages[i]);
  }
  return files;
}

// The .eml files of a directory in the order of the message numbers in their names.
QStringList EmlsByNumber(const QString& directory) {
  // Capture 1 is the message number, taken from names such as "Hello_3_20240105_134507_089.eml",
  // which gives 3. An optional " (n)" may come before .eml. The pattern is static, so it compiles
  // once.
  static const QRegularExpression number(QStringLiteral("_(\\d+)_\\d{8}_\\d{6}_\\d{3}( \\(\\d+\\))?\\.eml$"));
  // A multimap is used because several files may share one number, as in the collision test. Equal
  // keys keep the order in which they were inserted.
  std::multimap<int, QString> ordered;
  for (const QString& name : QDir(directory).entryList(QDir::Files)) {
    const auto match = number.match(name);
    // A name that does not match fails the test but is still listed, under number 0, since the
    // empty capture converts to 0.
    EXPECT_TRUE(match.hasMatch()) << name.toStdString();
    ordered.emplace(match.captured(1).toInt(), QDir(directory).filePath(name));
  }
  QStringList files;
  for (const auto& [n, path] : ordered) files << path;
  return files;
}

// Each file is read whole, in the given order, so the result compares directly with a list of
// expected messages.
QList<QByteArray> Contents(const QStringList& files) {
  QList<QByteArray> contents;
  for (const QString& file : files) contents << TTempDir::Read(file);
  return contents;
}

// Only these two fields are set, so ProgressFrom and ProgressTo keep their defaults.
TConversionOptions Options(bool unixLineEnds, bool overwrite = false) {
  TConversionOptions options;
  options.UnixLineEnds = unixLineEnds;
  options.Overwrite = overwrite;
  return options;
}

}  // namespace

// The defaults are LF line ends, appending rather than replacing, and progress over the full 0 to
// 100 range.
TEST(Converter, OptionDefaultsSuitLinux) {
  const TConversionOptions options;
  EXPECT_TRUE(options.UnixLineEnds);
  EXPECT_FALSE(options.Overwrite);
  EXPECT_EQ(options.ProgressFrom, 0);
  EXPECT_EQ(options.ProgressTo, 100);
}

TEST(Converter, EmlToMboxToEmlReturnsEveryMessageByteForByte) {
  // Both line-end styles of the written mbox must survive the round trip.
  for (const bool unix : {true, false}) {
    SCOPED_TRACE(unix ? "LF" : "CR LF");
    TTempDir tmp;
    const QStringList emls = WriteEmls(tmp.File(u"in"_s), TrickyMessages());
    TRecordingReport report;
    TConverter converter(report);
    ASSERT_EQ(converter.AppendEmlsToMbox(emls, tmp.File(u"all.mbox"_s), Options(unix)), TConverter::arSuccess);
    // The new mbox is readable and writable by its owner only.
    EXPECT_EQ(TTempDir::Mode(tmp.File(u"all.mbox"_s)), 0600);
    const QByteArray mbox = TTempDir::Read(tmp.File(u"all.mbox"_s));
    // A CR LF appears only in the CR LF run, so the LF run must have rewritten the CR LF line ends
    // of the .eml input.
    EXPECT_EQ(mbox.contains("\r\n"), !unix);
    // Each From-line shape in the first message gains exactly one more '>' on writing.
    EXPECT_TRUE(mbox.contains("\n>From here") && mbox.contains("\n>>From there") && mbox.contains("\n>>>From everywhere"));

    // 0 is what a split without failures returns in these tests.
    EXPECT_EQ(converter.SplitMbox({tmp.File(u"all.mbox"_s)}, {tmp.File(u"out"_s)}, {}), 0);
    // The split gives back the input bytes exactly, with the quoting removed, the CR LF line ends
    // and the trailing blank lines restored, in order of the number in each name.
    EXPECT_EQ(Contents(EmlsByNumber(tmp.File(u"out"_s))), TrickyMessages());
    // The count covers both calls on this converter: four messages added plus four split, so 8.
    EXPECT_EQ(converter.MessagesWritten(), 2 * TrickyMessages().size());
    EXPECT_TRUE(report.Errors.isEmpty()) << report.Errors.join(u'\n').toStdString();
  }
}

TEST(Converter, MboxToEmlToMboxReturnsTheFileByteForByte) {
  // An mbox file as this program writes it: the From lines follow from the headers.
  for (const bool unix : {true, false}) {
    SCOPED_TRACE(unix ? "LF" : "CR LF");
    TTempDir tmp;
    QByteArray original;
    // Only the first two messages have both From and Date headers, so only their From lines follow
    // from the headers alone and come out the same when rebuilt.
    for (const QByteArray& message : TrickyMessages().mid(0, 2)) original += Mbox::MboxEntry(message, {}, unix);
    TTempDir::Write(tmp.File(u"a.mbox"_s), original);
    TRecordingReport report;
    TConverter converter(report);
    // The nested emls/a directory does not exist yet; EmlsByNumber below reads it, so the split
    // must create it.
    ASSERT_EQ(converter.SplitMbox({tmp.File(u"a.mbox"_s)}, {tmp.File(u"emls/a"_s)}, {}), 0);
    ASSERT_EQ(converter.AppendEmlsToMbox(EmlsByNumber(tmp.File(u"emls/a"_s)), tmp.File(u"b.mbox"_s), Options(unix)),
              TConverter::arSuccess);
    // Byte equality shows that quoting is undone and redone exactly, and that CR LF line ends come
    // back in the non-unix run.
    EXPECT_EQ(TTempDir::Read(tmp.File(u"b.mbox"_s)), original);
  }
}

TEST(Converter, AppendKeepsTheMessagesThereAndReplaceDropsThem) {
  TTempDir tmp;
  const QStringList emls = WriteEmls(tmp.File(u"in"_s), TrickyMessages().mid(0, 2));
  // The file already holds one LF entry for the fourth message.
  const QByteArray before = Mbox::MboxEntry(TrickyMessages()[3], {}, true);
  TTempDir::Write(tmp.File(u"box.mbox"_s), before);
  TRecordingReport report;
  TConverter converter(report);

  ASSERT_EQ(converter.AppendEmlsToMbox(emls, tmp.File(u"box.mbox"_s), Options(true)), TConverter::arSuccess);
  const QByteArray appended = TTempDir::Read(tmp.File(u"box.mbox"_s));
  // Appending leaves the old bytes untouched as the prefix.
  EXPECT_TRUE(appended.startsWith(before));
  ASSERT_EQ(converter.SplitMbox({tmp.File(u"box.mbox"_s)}, {tmp.File(u"x"_s)}, {}), 0);
  // The old message comes first, then the appended ones in list order.
  EXPECT_EQ(Contents(EmlsByNumber(tmp.File(u"x"_s))),
            (QList<QByteArray>{TrickyMessages()[3], TrickyMessages()[0], TrickyMessages()[1]}));

  // With Overwrite set, only the second .eml is passed, and the file is replaced.
  ASSERT_EQ(converter.AppendEmlsToMbox(emls.mid(1), tmp.File(u"box.mbox"_s), Options(true, true)), TConverter::arSuccess);
  // Message 1 was the last one appended, so the tail starting at its From line is its entry alone,
  // which the replace must leave as the whole file.
  EXPECT_EQ(TTempDir::Read(tmp.File(u"box.mbox"_s)), appended.mid(appended.indexOf(Mbox::BuildFromLine(TrickyMessages()[1], {}))));
}

TEST(Converter, UnreadableEmlFilesAreReportedAndLeftOut) {
  TTempDir tmp;
  QStringList emls = WriteEmls(tmp.File(u"in"_s), TrickyMessages().mid(0, 1));
  // The missing file is put first and the directory last, so the one readable message sits between
  // two failures.
  emls.prepend(tmp.File(u"missing.eml"_s));
  emls.append(tmp.File(u"in"_s));  // a directory
  TRecordingReport report;
  TConverter converter(report);
  // Run grades the whole job: it still reports success and counts one message, though two inputs
  // failed.
  TConversionJob job{coEml2Mbox, emls, tmp.File(u"out.mbox"_s), {}, {}, Options(true)};
  const TConversionOutcome outcome = converter.Run(job);
  EXPECT_EQ(outcome.Message, QStringLiteral("Messages successfully saved to ") + tmp.File(u"out.mbox"_s));
  EXPECT_EQ(outcome.Messages, 1);
  // Each failure gets its own error in input order. The directory fails with the same text as a
  // missing file.
  EXPECT_EQ(report.Errors, (QStringList{u"ERROR: Can't open file "_s + tmp.File(u"missing.eml"_s) + u". Message NOT added to mbox!"_s,
                                        u"ERROR: Can't open file "_s + tmp.File(u"in"_s) + u". Message NOT added to mbox!"_s}));
  // After the prepend, emls[1] is the readable file.
  EXPECT_EQ(report.Lines, QStringList{u"Successfully added to mbox: "_s + emls[1]});
  // Progress still ends at 100 although the last input failed.
  EXPECT_EQ(report.Positions.back(), 100);
}

TEST(Converter, MboxFilesAreGraded) {
  struct TCase {
    const char* Name;
    QByteArray Content;  // null: no such file
    QString Message;
    int Severity;
    QString Detail;  // the start of the error detail expected, if any
    int Emls;
  };
  const QString kWarned = u"Warnings issued. Click the \"Details\" button for more details."_s;
  const QString kFailed = u"Error converting mbox to emls. Click the \"Details\" button for more details."_s;
  // Text before the first From line, or no From line at all, only warns, with a count of 1 or 0.
  // An empty or missing file is an error.
  const TCase cases[] = {
      {"valid", "From a\nSubject: x\n\nbody\n\n", u"Messages successfully converted"_s, svInformation, {}, 1},
      {"text before the first From line", "hello\nFrom a\nSubject: x\n\n", kWarned, svWarning, u"File "_s, 1},
      {"no From line at all", "hello\n", kWarned, svWarning, u"File "_s, 0},
      {"empty", "", kFailed, svError, u"mbox file is empty: "_s, 0},
      {"missing", QByteArray(), kFailed, svError, u"Failed to convert mbox file: "_s, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir tmp;
    // A default QByteArray is null, so the "missing" case writes no file. The "" of the empty case
    // is non-null and writes a zero-length file.
    if (!c.Content.isNull()) TTempDir::Write(tmp.File(u"f.mbox"_s), c.Content);
    TRecordingReport report;
    TConverter converter(report);
    const TConversionOutcome outcome =
        converter.Run(TConversionJob{coMbox2Eml, {tmp.File(u"f.mbox"_s)}, {}, {}, {tmp.File(u"out"_s)}, {}});
    EXPECT_EQ(outcome.Message, c.Message);
    EXPECT_EQ(outcome.Severity, c.Severity);
    EXPECT_EQ(outcome.Messages, c.Emls);
    // An error detail is reported exactly when one is expected, warnings included.
    EXPECT_EQ(report.Errors.isEmpty(), c.Detail.isEmpty());
    // The second condition stops a failed size check from indexing an empty list.
    if (!c.Detail.isEmpty() && !report.Errors.isEmpty()) {
      EXPECT_TRUE(report.Errors[0].startsWith(c.Detail));
    }
  }
}

TEST(Converter, EmlFilesNeverReplaceAFile) {
  TTempDir tmp;
  TRecordingReport report;
  TConverter converter(report);
  // Same subject and number, written within the same milliseconds: the names collide.
  constexpr int kCopies = 30;
  // Each call must succeed even though its name collides with the earlier ones.
  for (int i = 0; i < kCopies; ++i) ASSERT_TRUE(converter.WriteEml(TrickyMessages()[0], tmp.Path(), 0));
  const QStringList files = QDir(tmp.Path()).entryList(QDir::Files);
  // Thirty distinct files show that no write replaced an earlier one.
  EXPECT_EQ(files.size(), kCopies);
  for (const QString& file : files) {
    EXPECT_EQ(TTempDir::Read(tmp.File(file)), TrickyMessages()[0]);
    // .eml files get the same owner-only mode as the mbox.
    EXPECT_EQ(TTempDir::Mode(tmp.File(file)), 0600);
  }
}

TEST(Converter, TreeGivesOneMboxPerDirectoryWithoutHiddenOnesOrLinks) {
  TTempDir tmp;
  const QString base = tmp.File(u"mail/Archive"_s);
  // The base holds one message and 2004/Jan holds two. Neither 2004 nor empty holds any .eml file,
  // .hidden holds one, and link points at 2004.
  WriteEmls(base, TrickyMessages().mid(0, 1));
  WriteEmls(base + u"/2004/Jan"_s, TrickyMessages().mid(1, 2));
  QDir().mkpath(base + u"/empty"_s);
  WriteEmls(base + u"/.hidden"_s, TrickyMessages().mid(0, 1));
  // On Unix, QFile::link makes a symbolic link, which the tree walk must not follow into a second
  // copy of 2004.
  ASSERT_TRUE(QFile::link(base + u"/2004"_s, base + u"/link"_s));
  QDir().mkpath(tmp.File(u"out"_s));

  TRecordingReport report;
  TConverter converter(report);
  const TConversionOutcome outcome = converter.Run(TConversionJob{coEmlsToMboxes, {}, tmp.File(u"out"_s), base, {}, {}});
  EXPECT_EQ(outcome.Message, QStringLiteral("Conversion was successful"));
  // 3 is one message from the base plus two from 2004/Jan. The .hidden copy and anything reached
  // through the link are not counted.
  EXPECT_EQ(outcome.Messages, 3);
  // There is one mbox per real directory, named by its path below the base joined with dots. This
  // includes 2004 and empty, which hold no .eml files.
  EXPECT_EQ(QDir(tmp.File(u"out"_s)).entryList(QDir::Files, QDir::Name),
            (QStringList{u"Archive.2004.Jan.mbox"_s, u"Archive.2004.mbox"_s, u"Archive.empty.mbox"_s, u"Archive.mbox"_s}));
  // A directory without messages yields an empty mbox rather than no file.
  EXPECT_EQ(TTempDir::Read(tmp.File(u"out/Archive.empty.mbox"_s)), QByteArray());
  EXPECT_EQ(converter.SplitMbox({tmp.File(u"out/Archive.2004.Jan.mbox"_s)}, {tmp.File(u"check"_s)}, {}), 0);
  EXPECT_EQ(Contents(EmlsByNumber(tmp.File(u"check"_s))), TrickyMessages().mid(1, 2));

  // A base that is no directory makes no mbox file at all.
  QDir().mkpath(tmp.File(u"out2"_s));
  TConverter again(report);
  // ConvertTree returns false when the base does not exist.
  EXPECT_FALSE(again.ConvertTree(tmp.File(u"mail/none"_s), tmp.File(u"out2"_s), {}));
  EXPECT_TRUE(QDir(tmp.File(u"out2"_s)).entryList(QDir::Files).isEmpty());
}

TEST(Converter, StoppedEml2MboxLeavesTheMboxAsItWas) {
  TTempDir tmp;
  const QStringList emls = WriteEmls(tmp.File(u"in"_s), TrickyMessages());
  // old.mbox is the target of the first two cases and is checked after every case.
  const QByteArray before = Mbox::MboxEntry(TrickyMessages()[3], {}, true);
  TTempDir::Write(tmp.File(u"old.mbox"_s), before);
  struct TCase {
    const char* Name;
    QString Target;
    bool Overwrite;
  };
  const TCase cases[] = {{"appending", tmp.File(u"old.mbox"_s), false},
                         {"replacing", tmp.File(u"old.mbox"_s), true},
                         {"new file", tmp.File(u"new.mbox"_s), false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingReport report(2);  // stops before the third file
    TConverter converter(report);
    const TConversionOutcome outcome = converter.Run(TConversionJob{coEml2Mbox, emls, c.Target, {}, {}, Options(true, c.Overwrite)});
    EXPECT_TRUE(outcome.Stopped);
    EXPECT_EQ(outcome.Message, QStringLiteral("Conversion terminated by user"));
    EXPECT_EQ(outcome.Messages, 0);
    EXPECT_EQ(report.Lines.size(), 2);  // two were written before the stop, then taken back
    // Appending and replacing both leave old.mbox with its original bytes, and the new-file case
    // never touches it.
    EXPECT_EQ(TTempDir::Read(tmp.File(u"old.mbox"_s)), before);
    // new.mbox never appears, even in the case that targets it.
    EXPECT_FALSE(QFileInfo::exists(tmp.File(u"new.mbox"_s)));
  }
  // Only old.mbox is left in the root. The in directory is not listed, because only files are.
  EXPECT_EQ(QDir(tmp.Path()).entryList(QDir::Files), QStringList{u"old.mbox"_s});  // no temporary file left
}

TEST(Converter, StoppedMbox2EmlKeepsWholeMessagesOnly) {
  TTempDir tmp;
  QByteArray mbox;
  for (const QByteArray& message : TrickyMessages()) mbox += Mbox::MboxEntry(message, {}, true);
  TTempDir::Write(tmp.File(u"a.mbox"_s), mbox);
  TTempDir::Write(tmp.File(u"b.mbox"_s), mbox);
  TRecordingReport report(3);  // two blocks read, then the stop
  TConverter converter(report);
  // The block is a little larger than the first message, so the stop lands after a few whole
  // messages but before the end of a.mbox.
  converter.BlockSize = TrickyMessages()[0].size() + 60;
  const TConversionOutcome outcome = converter.Run(
      TConversionJob{coMbox2Eml, {tmp.File(u"a.mbox"_s), tmp.File(u"b.mbox"_s)}, {}, {}, {tmp.File(u"a"_s), tmp.File(u"b"_s)}, {}});
  EXPECT_TRUE(outcome.Stopped);
  EXPECT_EQ(outcome.Message, QStringLiteral("Conversion terminated by user"));
  EXPECT_EQ(outcome.Severity, svWarning);
  const QList<QByteArray> written = Contents(EmlsByNumber(tmp.File(u"a"_s)));
  // At least one message but not all of them were written, and those written are an exact prefix:
  // no message is cut short.
  ASSERT_GE(written.size(), 1);
  ASSERT_LT(written.size(), TrickyMessages().size());
  EXPECT_EQ(written, TrickyMessages().mid(0, written.size()));
  EXPECT_EQ(outcome.Messages, written.size());
  // The second mbox is never started, so its directory is never created.
  EXPECT_FALSE(QFileInfo::exists(tmp.File(u"b"_s)));
}

TEST(Converter, StoppedTreeKeepsTheDirectoriesDoneAndNothingOfTheRest) {
  TTempDir tmp;
  const QString base = tmp.File(u"Archive"_s);
  WriteEmls(base, TrickyMessages().mid(0, 1));
  WriteEmls(base + u"/sub"_s, TrickyMessages());
  QDir().mkpath(tmp.File(u"out"_s));
  // Looks: before the first file of the base, after the base, before the first two
  // files of sub, then the stop.
  TRecordingReport report(4);
  TConverter converter(report);
  const TConversionOutcome outcome = converter.Run(TConversionJob{coEmlsToMboxes, {}, tmp.File(u"out"_s), base, {}, {}});
  EXPECT_TRUE(outcome.Stopped);
  EXPECT_EQ(outcome.Message, QStringLiteral("Conversion terminated by user"));
  // Only the base's one message counts. The mbox for sub, begun before the stop, is not counted.
  EXPECT_EQ(outcome.Messages, 1);
  // No partial mbox for sub is left behind.
  EXPECT_EQ(QDir(tmp.File(u"out"_s)).entryList(QDir::Files), QStringList{u"Archive.mbox"_s});
}
