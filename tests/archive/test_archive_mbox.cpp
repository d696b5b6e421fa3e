// The mbox format as plain functions over bytes: From quoting both ways, the From
// line, an mbox entry, the streaming splitter fed in blocks of every size, and the
// names of mbox files, .eml directories and .eml files.

#include "archive/Mbox.h"

#include "support/QtPrinters.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace Qt::StringLiterals;

namespace {

// From lines carry local time; these tests read them in UTC.
const bool kUtc = [] {
  // The lambda runs during static initialization, before any test, so every From line built here
  // uses UTC as its local time. kUtc exists only to trigger this.
  qputenv("TZ", "UTC");
  tzset();
  return true;
}();

// An explicit UTC value keeps the expected From-line times consistent with the UTC zone set above.
QDateTime Utc(int y, int mo, int d, int h, int mi, int s) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

}  // namespace

TEST(MboxQuoting, MboxrdRuleBothWays) {
  struct TCase {
    QByteArray Line, Quoted, Unquoted;
  };
  // Only "From " at the start of a line, after zero or more '>', is quoted or unquoted, by one
  // '>'. "From" without a space, "Fromage", "From:", lower case, a leading space and "> From" are
  // left as they are.
  const TCase cases[] = {
      {"From me", ">From me", "From me"},
      {">From me", ">>From me", "From me"},
      {">>From me", ">>>From me", ">From me"},
      {"From ", ">From ", "From "},
      {"Fromage", "Fromage", "Fromage"},
      {"From", "From", "From"},
      {"From: me", "From: me", "From: me"},
      {">Fromage", ">Fromage", ">Fromage"},
      {"> From me", "> From me", "> From me"},
      {"from me", "from me", "from me"},
      {" From me", " From me", " From me"},
      {"", "", ""},
      {">", ">", ">"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line.toStdString());
    EXPECT_EQ(Mbox::QuoteLine(c.Line), c.Quoted);
    EXPECT_EQ(Mbox::UnquoteLine(c.Line), c.Unquoted);
    // Reading undoes exactly what writing did.
    EXPECT_EQ(Mbox::UnquoteLine(Mbox::QuoteLine(c.Line)), c.Line);
  }
}

TEST(MboxFromLine, SenderAndDateFromTheHeaderOnly) {
  // The fixed now is used when a message lacks a readable Date.
  const QDateTime now = Utc(2020, 2, 3, 4, 5, 6);
  // The From line is the sender followed by the weekday, month, two-digit day, time and year.
  const QByteArray placeholderNow = "From " + Mbox::PlaceholderSender() + " Mon Feb 03 04:05:06 2020";
  struct TCase {
    const char* Name;
    QByteArray Message;
    QByteArray Expected;
  };
  // Only fields before the first empty line count. Field names match in any case, folded lines are
  // joined, and only the bare address is kept. The Date is converted to local time, so 23:45 -0200
  // becomes 01:45 on the next day. An unreadable Date falls back to now, and a missing or empty
  // address gives the placeholder sender.
  const TCase cases[] = {
      {"name and address", "From: Joe <joe@example.com>\r\nDate: Mon, 5 Jan 2004 13:45:00 +0000\r\n\r\nbody\r\n",
       "From joe@example.com Mon Jan 05 13:45:00 2004"},
      {"zone converted to local time", "Date: Mon, 5 Jan 2004 23:45:00 -0200\nFrom: a@b.org\n\nx\n",
       "From a@b.org Tue Jan 06 01:45:00 2004"},
      {"address with comment", "From: joe@example.com (Joe)\r\nDate: 5 Jan 2004 13:45 GMT\r\n\r\n",
       "From joe@example.com Mon Jan 05 13:45:00 2004"},
      {"folded field, other case", "from: Joe\r\n <joe@x.org>\r\nDATE: Mon, 5 Jan 2004 13:45:00 +0000\r\n\r\n",
       "From joe@x.org Mon Jan 05 13:45:00 2004"},
      {"no From and no Date", "Subject: hi\r\n\r\nbody\r\n", placeholderNow},
      {"unreadable Date keeps the message with now", "From: <a@b.org>\r\nDate: yesterday\r\n\r\n",
       "From a@b.org Mon Feb 03 04:05:06 2020"},
      {"fields after the empty line are body", "Subject: x\r\n\r\nFrom: a@b.org\r\nDate: Mon, 5 Jan 2004 13:45:00 +0000\r\n",
       placeholderNow},
      {"message starting with an empty line", "\r\nFrom: a@b.org\r\n", placeholderNow},
      {"empty address", "From: <>\r\n\r\n", placeholderNow},
      {"no address at all", "From: Undisclosed sender\r\n\r\n", placeholderNow},
      {"empty message", "", placeholderNow},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Mbox::BuildFromLine(c.Message, now), c.Expected);
  }
}

TEST(MboxFromLine, EntryQuotesLinesAndEndsWithAnEmptyLine) {
  const QByteArray message = "From: <a@b.org>\r\nDate: Mon, 5 Jan 2004 13:45:00 +0000\r\n\r\nFrom here\r\n>From there\r\n"
                             "Fromage\r\nlast";
  // The From line comes first. Every line, including the unterminated "last", ends with the chosen
  // line end, body From lines are quoted, and one empty line closes the entry.
  const QByteArray lines[] = {"From a@b.org Mon Jan 05 13:45:00 2004", "From: <a@b.org>",
                              "Date: Mon, 5 Jan 2004 13:45:00 +0000", "", ">From here", ">>From there", "Fromage",
                              "last", ""};
  for (const bool unix : {true, false}) {
    const QByteArray end = unix ? "\n" : "\r\n";
    QByteArray expected;
    for (const QByteArray& line : lines) expected += line + end;
    // Any now gives the same result, because the message has a Date header.
    EXPECT_EQ(Mbox::MboxEntry(message, QDateTime::currentDateTime(), unix), expected) << unix;
  }
}

TEST(MboxSplitter, MessagesAreTheSameForEveryBlockSize) {
  struct TCase {
    const char* Name;
    QByteArray File;
    QList<QByteArray> Messages;
    bool Invalid = false;
    QList<qint64> SkippedEof = {};
  };
  // The splitter drops each From line and turns LF, CR LF or a lone CR into CR LF. It undoes
  // quoting and removes the one blank line before the next From line. Text before the first From
  // line is dropped and sets InvalidStart. A 0x1A run at the very end is skipped and recorded in
  // SkippedEofMarks, while one inside the text is kept. The last case gives an explicit length, so
  // the NUL byte stays in.
  const TCase cases[] = {
      {"LF", "From a\nA: 1\n\nbody\n\nFrom b\nB: 2\n\n", {"A: 1\r\n\r\nbody\r\n", "B: 2\r\n"}},
      {"CR LF", "From a\r\nA: 1\r\n\r\nbody\r\n\r\nFrom b\r\nB: 2\r\n\r\n", {"A: 1\r\n\r\nbody\r\n", "B: 2\r\n"}},
      {"lone CR", "From a\rA: 1\r\rbody\r\r", {"A: 1\r\n\r\nbody\r\n"}},
      {"no final line end", "From a\nX\n\nFrom b\nlast", {"X\r\n", "last\r\n"}},
      {"quoted lines", "From a\n>From x\n>>From y\nFromage\nFrom\n\n", {"From x\r\n>From y\r\nFromage\r\nFrom\r\n"}},
      {"empty message and blank lines kept", "From a\n\nFrom b\n\n\nX\n\n\n", {"", "\r\n\r\nX\r\n\r\n"}},
      {"lines before the first From line", "junk\n\nFrom a\nX\n", {"X\r\n"}, true},
      {"no From line", "just text\nmore\n", {}, true},
      {"end-of-file mark", "From a\nX\n\n\x1A", {"X\r\n"}, false, {11}},
      {"end-of-file marks without line end", "From a\nX\x1A\x1A", {"X\r\n"}, false, {9, 10}},
      {"0x1A inside is message text", "From a\nX\x1AY\n\x1A\n", {"X\x1AY\r\n\x1A\r\n"}},
      {"8-bit bytes and NUL", QByteArray("From a\n\xE4\xF6\xFC\x00\xFF\n", 13), {QByteArray("\xE4\xF6\xFC\x00\xFF\r\n", 7)}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Every block size from 1 up to the whole file is tried, so each line end, From line and 0x1A
    // falls on a block boundary in some run.
    for (qsizetype block = 1; block <= c.File.size(); ++block) {
      Mbox::TMboxSplitter splitter;
      QList<QByteArray> got;
      for (qsizetype at = 0; at < c.File.size(); at += block) {
        // The last slice is shorter when the block size does not divide the file size.
        splitter.Feed(QByteArrayView(c.File).sliced(at, std::min(block, c.File.size() - at)));
        while (splitter.HasMessage()) got << splitter.TakeMessage();
      }
      // Finish releases the last message, which has no following From line to end it.
      splitter.Finish();
      while (splitter.HasMessage()) got << splitter.TakeMessage();
      // ASSERT stops at the first failing block size rather than repeating the failure for every
      // larger one.
      ASSERT_EQ(got, c.Messages) << "block size " << block;
      EXPECT_EQ(splitter.InvalidStart(), c.Invalid);
      EXPECT_EQ(splitter.SkippedEofMarks(), c.SkippedEof);
    }
  }
}

// A CR at the end of one block and an LF at the start of the next must count as one line end, not
// as a lone CR followed by an empty line.
TEST(MboxSplitter, BlockBoundaryBetweenCrAndLfIsOneLineEnd) {
  Mbox::TMboxSplitter splitter;
  for (const QByteArray& part : {QByteArray("From a\r"), QByteArray("\nX\r"), QByteArray("\n\r"), QByteArray("\nY\r")})
    splitter.Feed(part);
  splitter.Finish();
  ASSERT_TRUE(splitter.HasMessage());
  // The split "\r" "\n" pairs give one empty line between X and Y, not two.
  EXPECT_EQ(splitter.TakeMessage(), QByteArray("X\r\n\r\nY\r\n"));
  EXPECT_FALSE(splitter.HasMessage());
}

TEST(MboxNames, MboxNameForDirectory) {
  struct TCase {
    QString Base, Directory, Expected;
  };
  // The name is the base's folder plus each step below it, joined by dots, with trailing slashes
  // ignored. A directory outside the base gives an empty name: a sibling sharing the prefix
  // "Archive2", or one reached through "..". A control character is removed.
  const TCase cases[] = {
      {u"/m/Archive"_s, u"/m/Archive"_s, u"Archive.mbox"_s},
      {u"/m/Archive/"_s, u"/m/Archive/2004/Jan/"_s, u"Archive.2004.Jan.mbox"_s},
      {u"/m/Archive"_s, u"/m/Archive/2004/Jan"_s, u"Archive.2004.Jan.mbox"_s},
      {u"/m/Archive"_s, u"/m/Archive2"_s, {}},
      {u"/m/Archive"_s, u"/m/Other/x"_s, {}},
      {u"/m/Archive"_s, u"/m/Archive/../Other"_s, {}},
      {u"/m/Archive"_s, u"/m/Archive/a\u0001b"_s, u"Archive.ab.mbox"_s},
  };
  for (const TCase& c : cases) EXPECT_EQ(Mbox::MboxNameForDirectory(c.Base, c.Directory), c.Expected) << c.Directory.toStdString();
}

TEST(MboxNames, EmlDirectoryForMbox) {
  struct TCase {
    QString Mbox;
    bool Dots;
    QString Expected;
  };
  // With Dots, the dots in the mbox name become subdirectories and empty parts vanish: "a..b"
  // gives a/b and ".hidden" gives hidden. Without Dots the name stays as one directory.
  const TCase cases[] = {
      {u"/in/Lists.Linux.mbox"_s, true, u"/e/Lists/Linux"_s},
      {u"/in/Lists.Linux.mbox"_s, false, u"/e/Lists.Linux"_s},
      {u"/in/inbox"_s, true, u"/e/inbox"_s},
      {u"/in/a..b.mbox"_s, true, u"/e/a/b"_s},
      {u"/in/...mbox"_s, true, u"/e/mbox"_s},
      {u"/in/.hidden"_s, true, u"/e/hidden"_s},
  };
  for (const TCase& c : cases) EXPECT_EQ(Mbox::EmlDirectoryForMbox(u"/e"_s, c.Mbox, c.Dots), c.Expected) << c.Mbox.toStdString();
}

TEST(MboxNames, EmlFileNameIsCleaned) {
  // The 89 milliseconds appear zero-padded as 089.
  const QDateTime stamp(QDate(2024, 1, 5), QTime(13, 45, 7, 89));
  struct TCase {
    QByteArray Message;
    QString Expected;
  };
  // The name is the cleaned subject, then the number 3, then the stamp. Each of \/:*?"<>| becomes
  // '_', and an encoded-word subject comes out decoded. ".." leaves an empty prefix. A subject
  // that is blank or appears only in the body gives NoSubject, and a long subject is cut to 100
  // characters.
  const TCase cases[] = {
      {"Subject: Hello\r\n\r\n", u"Hello_3_20240105_134507_089.eml"_s},
      {"Subject: a/b\\c:d*e?f\"g<h>i|j\r\n\r\n", u"a_b_c_d_e_f_g_h_i_j_3_20240105_134507_089.eml"_s},
      {"Subject: =?UTF-8?B?w6TDtsO8?=\r\n\r\n", QStringLiteral("\u00e4\u00f6\u00fc_3_20240105_134507_089.eml")},
      {"Subject: ..\r\n\r\n", u"_3_20240105_134507_089.eml"_s},
      {"From: a@b\r\n\r\nSubject: body line\r\n", u"NoSubject_3_20240105_134507_089.eml"_s},
      {"Subject: \r\n\r\n", u"NoSubject_3_20240105_134507_089.eml"_s},
      {"Subject: " + QByteArray(300, 'x') + "\r\n\r\n", QString(100, u'x') + u"_3_20240105_134507_089.eml"_s},
  };
  for (const TCase& c : cases) EXPECT_EQ(Mbox::EmlFileName(c.Message, 3, stamp), c.Expected) << c.Message.toStdString();
}
