// The private folder and files of parts opened for viewing, and the test for files a
// desktop would run.

#include "util/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Uses lstat so a symbolic link reports its own mode, not its target's. The mask 07777 keeps the
// permission, setuid, setgid and sticky bits and drops the file-type bits, so results compare
// directly with 0700u or 0600u.
mode_t ModeOf(const QString& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
  return st.st_mode & 07777;
}

// A failed open is recorded without stopping the test, and an empty array is returned, which then
// fails the content comparison.
QByteArray Contents(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

}  // namespace

TEST(PrivateFilesTest, ViewFolderIsCreatedPrivateAndAnOpenOneIsTightened) {
  QTemporaryDir data;
  ASSERT_TRUE(data.isValid());
  // Preset to a non-empty text to prove that a successful call clears the error out-parameter.
  QString error = QStringLiteral("stale");
  const QString folder = PrivateFiles::ViewFolder(data.path(), &error);
  EXPECT_EQ(folder, data.path() + QStringLiteral("/attachments"));
  EXPECT_TRUE(error.isEmpty());
  EXPECT_EQ(ModeOf(folder), 0700u);

  // Loosens the existing folder to 0755; the second call must return the same path and bring the
  // mode back to 0700.
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
  EXPECT_EQ(PrivateFiles::ViewFolder(data.path(), &error), folder);
  EXPECT_EQ(ModeOf(folder), 0700u);
}

TEST(PrivateFilesTest, ViewFolderRefusesALinkOrAFileInItsPlace) {
  QTemporaryDir data;
  QTemporaryDir elsewhere;
  ASSERT_TRUE(data.isValid() && elsewhere.isValid());
  // Sets a known mode on the link target, so the later check can tell whether ViewFolder changed
  // permissions through the link.
  ASSERT_EQ(::chmod(QFile::encodeName(elsewhere.path()).constData(), 0755), 0);
  const QString folder = data.path() + QStringLiteral("/attachments");
  ASSERT_TRUE(QFile::link(elsewhere.path(), folder));
  QString error;
  EXPECT_TRUE(PrivateFiles::ViewFolder(data.path(), &error).isEmpty());
  EXPECT_TRUE(error.contains(QStringLiteral("symbolic link"))) << error.toStdString();
  EXPECT_EQ(ModeOf(elsewhere.path()), 0755u) << "the link's target must stay untouched";

  // Replaces the link with a regular file of the same name; that is refused too, though only a
  // non-empty error is required here.
  QFile::remove(folder);
  QFile file(folder);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  error.clear();
  EXPECT_TRUE(PrivateFiles::ViewFolder(data.path(), &error).isEmpty());
  EXPECT_FALSE(error.isEmpty());
}

TEST(PrivateFilesTest, ViewNameReplacesReservedCharactersAndStaysInsideTheFolder) {
  const struct {
    const char* part;
    const char* expected;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"C:\\temp\\a.txt", "C__temp_a.txt"},
      {"what?.png", "what_.png"},
      {"a*b<c>d|e\"f.doc", "a_b_c_d_e_f.doc"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"..", "attachment"},
      {"", "attachment"},
      {"/", "_"},
      {".hidden", "hidden"},
      {"time 10:30.txt", "time 10_30.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrivateFiles::ViewName(QString::fromUtf8(c.part)), QString::fromUtf8(c.expected)) << c.part;
  }
  // A right-to-left override cannot make "exe" read as something else.
  EXPECT_EQ(PrivateFiles::ViewName(QStringLiteral("photo\u202Egnp.exe")), QStringLiteral("photognp.exe"));
}

TEST(PrivateFilesTest, ViewingANameAgainKeepsEveryFileUnderACountedName) {
  QTemporaryDir data;
  const QString folder = PrivateFiles::ViewFolder(data.path());
  ASSERT_FALSE(folder.isEmpty());
  QStringList paths;
  for (const char* content : {"first", "second", "third"}) {
    QString path;
    EXPECT_EQ(PrivateFiles::WriteViewFile(folder, QStringLiteral("notes:v1.txt"), content, &path), QString());
    paths << path;
  }
  // A taken name gets a counter prefixed to it (notes_v1.txt, then 0notes_v1.txt, then
  // 1notes_v1.txt), which keeps the extension last; each earlier file keeps its own content.
  EXPECT_EQ(paths, (QStringList{folder + QStringLiteral("/notes_v1.txt"), folder + QStringLiteral("/0notes_v1.txt"),
                                folder + QStringLiteral("/1notes_v1.txt")}));
  EXPECT_EQ(Contents(paths[0]), "first");
  EXPECT_EQ(Contents(paths[1]), "second");
  EXPECT_EQ(Contents(paths[2]), "third");
  for (const QString& path : paths) EXPECT_EQ(ModeOf(path), 0600u) << path.toStdString();

  // A dangling link takes its name: the file goes next to it, and nothing is made
  // where the link points.
  const QString target = data.path() + QStringLiteral("/planted");
  // A dangling link on the next counted name counts as taken, so the free path skips to
  // 3notes_v1.txt.
  ASSERT_TRUE(QFile::link(target, folder + QStringLiteral("/2notes_v1.txt")));
  EXPECT_EQ(PrivateFiles::FreeViewPath(folder, QStringLiteral("notes_v1.txt")), folder + QStringLiteral("/3notes_v1.txt"));
  QString path;
  EXPECT_EQ(PrivateFiles::WriteViewFile(folder, QStringLiteral("notes:v1.txt"), "fourth", &path), QString());
  EXPECT_EQ(path, folder + QStringLiteral("/3notes_v1.txt"));
  // The link's target must still not exist, which shows the write did not follow the link.
  EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(PrivateFilesTest, ExecutableContentIsWrittenWithoutExecuteBits) {
  QTemporaryDir data;
  const QString folder = PrivateFiles::ViewFolder(data.path());
  QString path;
  // Shell-script content is still written with mode 0600, so the new file cannot be run.
  EXPECT_EQ(PrivateFiles::WriteViewFile(folder, QStringLiteral("run.sh"), "#!/bin/sh\necho hi\n", &path), QString());
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_FALSE(QFileInfo(path).isExecutable());
}

TEST(PrivateFilesTest, WritingIntoAMissingFolderFailsWithTheReason) {
  QTemporaryDir data;
  QString path = QStringLiteral("untouched");
  const QString error =
      PrivateFiles::WriteViewFile(data.path() + QStringLiteral("/none"), QStringLiteral("a.txt"), "x", &path);
  EXPECT_TRUE(error.contains(QStringLiteral("No such file"))) << error.toStdString();
  // On failure the out-parameter keeps its old value, and the returned error carries the system's
  // reason.
  EXPECT_EQ(path, QStringLiteral("untouched"));
}

TEST(PrivateFilesTest, IsRunnableByNameOrFirstBytes) {
  const struct {
    const char* name;
    QByteArrayView head;
    bool runnable;
  } cases[] = {
      {"invoice.pdf", "%PDF-1.7", false},
      {"photo.PNG", "\x89PNG\r\n", false},
      {"readme.txt", "Hello", false},
      {"archive.tar.gz", "\x1f\x8b", false},
      {"noextension", "plain words", false},
      {"setup.exe.pdf", "%PDF", false},
      {"launcher.desktop", "[Desktop Entry]", true},
      {"Launcher.DESKTOP", "", true},
      {"install.sh", "echo", true},
      {"tool.AppImage", "", true},
      {"script.Py", "", true},
      {"virus.EXE", "", true},
      {"shortcut.lnk", "", true},
      {"app.jar", "PK", true},
      {"page.hta", "", true},
      {"cmd.ps1", "", true},
      {"package.deb", "!<arch>", true},
      {"libevil.so", "", true},
      {"libevil.so.1.2", "", true},
      {"prog.x86_64", "", true},
      {"a.out", "", true},
      {"notes.txt", "#!/bin/sh\n", true},
      {"picture.jpg", "\x7f" "ELF\x02\x01", true},
      {"letter.doc", "MZ\x90\x00", true},
      {"setup.exe.", "", true},
      {"setup.exe ", "", true},
      {"photo\u202egnp.exe", "", true},
  };
  // A file is runnable by its extension, compared without regard to case, including a versioned
  // ".so.1.2" and names whose trailing dot or blank is ignored. It is also runnable by its first
  // bytes: "#!", the ELF magic or "MZ" flag it whatever its name. A double extension that ends in
  // ".pdf" is not runnable.
  for (const auto& c : cases) {
    EXPECT_EQ(PrivateFiles::IsRunnable(QString::fromUtf8(c.name), c.head), c.runnable) << c.name;
  }
}
