// Our mbox files against other readers and writers: Python's mailbox.mbox, git
// mailsplit and formail read what we write, and we read what Python writes; the
// message count and every message agree. A tool that is not installed skips its part.

#include "archive/Converter.h"
#include "archive/Mbox.h"

#include "support/TempDir.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

class TQuietReport : public TConversionReport {
 public:
  bool StopRequested() override { return false; }
  void LogLine(const QString&) override {}
  void Error(const QString& text) override { Errors << text; }
  void Progress(int) override {}
  void ProgressBar(bool) override {}
  void Status(const QString&) override {}
  QStringList Errors;
};

// Messages with LF line ends, as the other tools keep them; bodies with lines that
// need quoting, and 8-bit bytes.
const QList<QByteArray>& Messages() {
  static const QList<QByteArray> messages = {
      "From: Ann <ann@example.org>\nDate: Mon, 5 Jan 2004 13:45:00 +0000\nSubject: one\n\nFrom here\n>From there\n"
      ">>From everywhere\nFromage\nFrom\n",
      "From: bob@example.org\nDate: Tue, 6 Jan 2004 08:00:00 +0100\nSubject: two\n\n8-bit \xE4\xF6\xFC \xFF bytes\n\n",
      "Subject: three\n\nFrom the start\nlast line\n",
  };
  return messages;
}

QByteArray Crlf(QByteArray text) { return text.replace("\n", "\r\n"); }

// What a reader that keeps mboxrd quoting sees of a message.
QByteArray Quoted(const QByteArray& message) {
  QByteArray quoted;
  Mbox::ForEachLine(message, [&](QByteArrayView line) { quoted += Mbox::QuoteLine(line) + '\n'; });
  return quoted;
}

// Runs a tool; false (with a note) when it is not installed or fails.
bool RunTool(const QString& program, const QStringList& args, const QString& workDir, const QString& input = {}) {
  const QString path = QStandardPaths::findExecutable(program);
  if (path.isEmpty()) return false;
  QProcess process;
  process.setWorkingDirectory(workDir);
  if (!input.isEmpty()) process.setStandardInputFile(input);
  process.start(path, args);
  EXPECT_TRUE(process.waitForFinished(60000));
  EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << ": " << process.readAllStandardError().toStdString();
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The files of a directory by name, read.
QList<QByteArray> Files(const QString& directory) {
  QList<QByteArray> contents;
  for (const QString& name : QDir(directory).entryList(QDir::Files, QDir::Name))
    contents << TTempDir::Read(QDir(directory).filePath(name));
  return contents;
}

// A split file that keeps the From line and the closing empty line, without them.
QByteArray WithoutEnvelope(QByteArray file) {
  file.remove(0, file.indexOf('\n') + 1);
  if (file.endsWith("\n\n") || file == "\n") file.chop(1);
  return file;
}

class MboxInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    QStringList emls;
    QDir().mkpath(tmp.File(u"emls"_s));
    for (qsizetype i = 0; i < Messages().size(); ++i) {
      emls << tmp.File(u"emls/%1.eml"_s.arg(i));
      TTempDir::Write(emls.back(), Crlf(Messages()[i]));
    }
    TConversionOptions options;  // LF line ends
    TConverter converter(report);
    ASSERT_EQ(converter.AppendEmlsToMbox(emls, MboxPath(), options), TConverter::arSuccess);
  }
  [[nodiscard]] QString MboxPath() const { return tmp.File(u"ours.mbox"_s); }

  TTempDir tmp;
  TQuietReport report;
};

}  // namespace

TEST_F(MboxInterop, PythonReadsOurMbox) {
  const QString script = uR"(
import mailbox, sys
box = mailbox.mbox(sys.argv[1], create=False)
for i, key in enumerate(box.keys()):
    with open('%s/%03d' % (sys.argv[2], i), 'wb') as f:
        f.write(box.get_bytes(key))
)"_s;
  QDir().mkpath(tmp.File(u"py"_s));
  if (!RunTool(u"python3"_s, {u"-c"_s, script, MboxPath(), tmp.File(u"py"_s)}, tmp.Path())) GTEST_SKIP() << "python3";
  // mailbox.mbox does not undo the quoting of From lines.
  QList<QByteArray> expected;
  for (const QByteArray& message : Messages()) expected << Quoted(message);
  EXPECT_EQ(Files(tmp.File(u"py"_s)), expected);
}

TEST_F(MboxInterop, GitMailsplitReadsOurMbox) {
  QDir().mkpath(tmp.File(u"git"_s));
  if (!RunTool(u"git"_s, {u"mailsplit"_s, u"--mboxrd"_s, u"-o"_s + tmp.File(u"git"_s), MboxPath()}, tmp.Path()))
    GTEST_SKIP() << "git";
  QList<QByteArray> got;
  for (const QByteArray& file : Files(tmp.File(u"git"_s))) got << WithoutEnvelope(file);
  EXPECT_EQ(got, Messages());
}

TEST_F(MboxInterop, FormailSplitsOurMbox) {
  QDir().mkpath(tmp.File(u"formail"_s));
  if (!RunTool(u"formail"_s, {u"-s"_s, u"sh"_s, u"-c"_s, u"cat > formail/$FILENO"_s}, tmp.Path(), MboxPath()))
    GTEST_SKIP() << "formail (procmail)";
  QList<QByteArray> got;
  for (const QByteArray& file : Files(tmp.File(u"formail"_s))) got << WithoutEnvelope(file);
  // formail passes the quoted lines on as they are.
  QList<QByteArray> expected;
  for (const QByteArray& message : Messages()) expected << Quoted(message);
  EXPECT_EQ(got, expected);
}

TEST_F(MboxInterop, WeReadPythonsMbox) {
  // Python quotes only "From " itself (mboxo), so a body line that already began with
  // ">From " could not be told from a quoted one; these messages have none.
  const QList<QByteArray> messages = {Messages()[2],
                                      "Subject: x\n\nFrom a line\nFromage\n\xE4\xF6\xFC\n",
                                      "From: c@example.org\nSubject: y\n\n\n\nafter blank lines\n"};
  QStringList args{u"-c"_s, uR"(
import mailbox, sys
box = mailbox.mbox(sys.argv[1])
for path in sys.argv[2:]:
    with open(path, 'rb') as f:
        box.add(f.read())
box.flush()
)"_s, tmp.File(u"python.mbox"_s)};
  for (qsizetype i = 0; i < messages.size(); ++i) {
    args << tmp.File(u"msg%1"_s.arg(i));
    TTempDir::Write(args.back(), messages[i]);
  }
  if (!RunTool(u"python3"_s, args, tmp.Path())) GTEST_SKIP() << "python3";
  TConverter converter(report);
  EXPECT_EQ(converter.SplitMbox({tmp.File(u"python.mbox"_s)}, {tmp.File(u"split"_s)}, {}), 0);
  QList<QByteArray> got = Files(tmp.File(u"split"_s));
  QList<QByteArray> expected;
  for (const QByteArray& message : messages) expected << Crlf(message);
  // The names begin with the subjects: sort both sides.
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(report.Errors.isEmpty()) << report.Errors.join(u'\n').toStdString();
}
