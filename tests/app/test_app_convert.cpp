// The conversion commands as a user runs them: -eml2mbox (replacing and -append),
// -mbox2eml into a folder per dotted name, -eml2mboxes over a tree; the counts they
// print and their exit status 0, 1 and 2.

#include "support/HeadlessProgram.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Its body line starting with "From " is what an mbox round trip has to carry unchanged; the
// comparison at the end expects this text back byte for byte.
const QByteArray kFirst = "From: Ann <ann@example.org>\r\nDate: Mon, 5 Jan 2004 13:45:00 +0000\r\nSubject: first\r\n\r\n"
                          "From here\r\n";
const QByteArray kSecond = "Subject: second\r\n\r\nbody\r\n";

struct TRun {
  int Exit = -1;
  QString Out, Err;
};

// Each run gets a -dataDir inside the temporary directory and up to 60000 ms; the exit value comes
// from RunHeadlessProgram.
TRun Quillbox(const TTempDir& tmp, QStringList args) {
  args.prepend(u"-dataDir="_s + tmp.File(u"data"_s));
  QByteArray out, err;
  const int exit = RunHeadlessProgram(args, &out, 60000, &err);
  return {exit, QString::fromUtf8(out), QString::fromUtf8(err)};
}

void WriteEmls(const QString& directory) {
  QDir().mkpath(directory);
  TTempDir::Write(directory + u"/a.eml"_s, kFirst);
  TTempDir::Write(directory + u"/b.eml"_s, kSecond);
}

}  // namespace

TEST(ConvertCommands, RoundTripThroughTheProgram) {
  TTempDir tmp;
  WriteEmls(tmp.File(u"emls"_s));
  // The dotted name is what -mbox2eml later turns into the folders out/Lists/Linux.
  const QString mbox = tmp.File(u"Lists.Linux.mbox"_s);

  TRun run = Quillbox(tmp, {u"-eml2mbox="_s + tmp.File(u"emls"_s), u"-to="_s + mbox});
  EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
  EXPECT_EQ(run.Out, u"Added 2 messages to "_s + mbox + u'\n');
  const QByteArray written = TTempDir::Read(mbox);

  run = Quillbox(tmp, {u"-eml2mbox="_s + tmp.File(u"emls"_s), u"-to="_s + mbox, u"-append"_s});
  EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
  EXPECT_EQ(run.Out, u"Added 2 messages to "_s + mbox + u'\n');
  // With -append the file must still begin with the first run's output, so the mbox now holds four
  // messages.
  EXPECT_TRUE(TTempDir::Read(mbox).startsWith(written));

  QDir().mkpath(tmp.File(u"out"_s));
  run = Quillbox(tmp, {u"-mbox2eml="_s + mbox, u"-to="_s + tmp.File(u"out"_s)});
  EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
  EXPECT_EQ(run.Out, u"Converted 4 messages into "_s + tmp.File(u"out/Lists/Linux"_s) + u'\n');
  QList<QByteArray> contents;
  // File names in the output folder are not checked; both lists are sorted so that only the
  // contents, kFirst and kSecond twice each, are compared.
  for (const QString& name : QDir(tmp.File(u"out/Lists/Linux"_s)).entryList(QDir::Files))
    contents << TTempDir::Read(tmp.File(u"out/Lists/Linux/"_s + name));
  std::sort(contents.begin(), contents.end());
  QList<QByteArray> expected{kFirst, kFirst, kSecond, kSecond};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(contents, expected);

  QDir().mkpath(tmp.File(u"emls/2004"_s));
  WriteEmls(tmp.File(u"emls/2004/Jan"_s));
  QDir().mkpath(tmp.File(u"boxes"_s));
  // The tree now has a.eml and b.eml at its top and in emls/2004/Jan, four in all.
  run = Quillbox(tmp, {u"-eml2mboxes="_s + tmp.File(u"emls"_s), u"-to="_s + tmp.File(u"boxes"_s)});
  EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
  EXPECT_EQ(run.Out, u"Converted 4 messages into mbox files in "_s + tmp.File(u"boxes"_s) + u'\n');
  // Each folder gets a file named by its path joined with dots, emls/2004 included although it
  // holds no eml of its own.
  EXPECT_EQ(QDir(tmp.File(u"boxes"_s)).entryList(QDir::Files, QDir::Name),
            (QStringList{u"emls.2004.Jan.mbox"_s, u"emls.2004.mbox"_s, u"emls.mbox"_s}));
}

TEST(ConvertCommands, FailuresAndWrongSwitches) {
  struct TCase {
    const char* Name;
    QStringList Args;  // "@" stands for the temporary directory
    int Exit;
    QString Out;  // empty: nothing on standard output
    QString ErrPart;
  };
  const TCase cases[] = {
      {"mbox without From lines", {u"-mbox2eml=@/text.mbox"_s, u"-to=@/out"_s}, 1,
       u"Converted 0 messages into @/out/text\n"_s, u"does not seem to be a valid mbox file"_s},
      {"empty mbox", {u"-mbox2eml=@/empty.mbox"_s, u"-to=@/out"_s}, 1, u"Converted 0 messages into @/out/empty\n"_s,
       u"mbox file is empty"_s},
      {"mbox name taken by a directory", {u"-eml2mboxes=@/emls"_s, u"-to=@/taken"_s}, 1,
       u"Converted 0 messages into mbox files in @/taken\n"_s, u"Error occurred while converting"_s},
      {"no -to", {u"-mbox2eml=@/text.mbox"_s}, 2, {}, u"needs"_s},
      {"no such mbox file", {u"-mbox2eml=@/none.mbox"_s, u"-to=@/out"_s}, 2, {}, u"no file"_s},
      {"no such eml folder", {u"-eml2mbox=@/none"_s, u"-to=@/x.mbox"_s}, 2, {}, u"no folder"_s},
      {"target is a folder", {u"-eml2mbox=@/emls"_s, u"-to=@/out"_s}, 2, {}, u"cannot write"_s},
      {"no such target folder", {u"-eml2mboxes=@/emls"_s, u"-to=@/none"_s}, 2, {}, u"no folder"_s},
      {"unknown switch", {u"-eml2mbox=@/emls"_s, u"-to=@/x.mbox"_s, u"-apend"_s}, 2, {}, u"unknown switch"_s},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets its own temporary directory, so files from one case never reach the next.
    TTempDir tmp;
    WriteEmls(tmp.File(u"emls"_s));
    QDir().mkpath(tmp.File(u"out"_s));
    // A directory under the name -eml2mboxes would write makes the "mbox name taken by a
    // directory" case.
    QDir().mkpath(tmp.File(u"taken/emls.mbox"_s));
    TTempDir::Write(tmp.File(u"text.mbox"_s), "just text\n");
    TTempDir::Write(tmp.File(u"empty.mbox"_s), "");
    QStringList args;
    // Every "@" is replaced on a copy, since the case's list is const; the expected output gets
    // the same replacement below.
    for (const QString& arg : c.Args) args << QString(arg).replace(u'@', tmp.Path());
    const TRun run = Quillbox(tmp, args);
    EXPECT_EQ(run.Exit, c.Exit) << run.Err.toStdString();
    EXPECT_EQ(run.Out, QString(c.Out).replace(u'@', tmp.Path()));
    // Only part of the error text is checked, so the rest of each message may change without
    // breaking this test.
    EXPECT_TRUE(run.Err.contains(c.ErrPart)) << run.Err.toStdString();
  }
}
