#include "util/PrivateFiles.h"

#include "util/AttachmentFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFiles {

namespace {

QString ErrorText(const QString& path, int error) {
  return path + QStringLiteral(": ") + QString::fromStdString(std::generic_category().message(error));
}

bool Exists(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT;
}

// Opens `path` as a directory without following a link in its last component.
int OpenFolder(const QString& path) {
  return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Suffixes a desktop hands to an interpreter, a loader or an installer.
const QSet<QString>& RunnableSuffixes() {
  static const QSet<QString> suffixes = {
      // launchers and desktop entries
      QStringLiteral("desktop"), QStringLiteral("directory"), QStringLiteral("lnk"), QStringLiteral("url"),
      QStringLiteral("website"), QStringLiteral("scf"), QStringLiteral("pif"), QStringLiteral("command"),
      QStringLiteral("action"), QStringLiteral("workflow"), QStringLiteral("app"), QStringLiteral("jnlp"),
      QStringLiteral("application"), QStringLiteral("appref-ms"), QStringLiteral("gadget"),
      QStringLiteral("flatpakref"), QStringLiteral("flatpak"), QStringLiteral("snap"),
      // shell and other scripts
      QStringLiteral("sh"), QStringLiteral("bash"), QStringLiteral("zsh"), QStringLiteral("csh"),
      QStringLiteral("tcsh"), QStringLiteral("ksh"), QStringLiteral("fish"), QStringLiteral("dash"),
      QStringLiteral("py"), QStringLiteral("pyw"), QStringLiteral("pyc"), QStringLiteral("pyo"),
      QStringLiteral("pyz"), QStringLiteral("pyzw"), QStringLiteral("pl"), QStringLiteral("pm"),
      QStringLiteral("rb"), QStringLiteral("php"), QStringLiteral("lua"), QStringLiteral("tcl"),
      QStringLiteral("awk"), QStringLiteral("js"), QStringLiteral("jse"), QStringLiteral("mjs"),
      QStringLiteral("cjs"), QStringLiteral("vbs"), QStringLiteral("vbe"), QStringLiteral("vb"),
      QStringLiteral("vbscript"), QStringLiteral("wsf"), QStringLiteral("wsh"), QStringLiteral("ws"),
      QStringLiteral("ps1"), QStringLiteral("psm1"), QStringLiteral("psd1"), QStringLiteral("ps1xml"),
      QStringLiteral("psc1"), QStringLiteral("bat"), QStringLiteral("cmd"), QStringLiteral("hta"),
      QStringLiteral("sct"), QStringLiteral("shb"), QStringLiteral("reg"), QStringLiteral("inf"),
      QStringLiteral("ins"), QStringLiteral("isp"), QStringLiteral("job"), QStringLiteral("scr"),
      // executables, libraries and installers
      QStringLiteral("run"), QStringLiteral("bin"), QStringLiteral("appimage"), QStringLiteral("elf"),
      QStringLiteral("x86_64"), QStringLiteral("x86"), QStringLiteral("i386"), QStringLiteral("aarch64"),
      QStringLiteral("out"), QStringLiteral("so"), QStringLiteral("ko"), QStringLiteral("o"),
      QStringLiteral("jar"), QStringLiteral("class"), QStringLiteral("exe"), QStringLiteral("com"),
      QStringLiteral("msi"), QStringLiteral("msp"), QStringLiteral("mst"), QStringLiteral("cpl"),
      QStringLiteral("dll"), QStringLiteral("sys"), QStringLiteral("drv"), QStringLiteral("ocx"),
      QStringLiteral("deb"), QStringLiteral("rpm"), QStringLiteral("apk"), QStringLiteral("pkg"),
      QStringLiteral("dmg"), QStringLiteral("xpi"), QStringLiteral("crx"), QStringLiteral("xbap"),
      QStringLiteral("msc"), QStringLiteral("wasm"),
  };
  return suffixes;
}

}  // namespace

QString ViewFolder(const QString& dataDirectory, QString* error) {
  const auto fail = [error](const QString& text) {
    if (error) *error = text;
    return QString();
  };
  const QString folder = QDir::cleanPath(dataDirectory + QStringLiteral("/attachments"));
  const QByteArray encoded = QFile::encodeName(folder);
  if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) return fail(ErrorText(folder, errno));
  // Checked and tightened through one descriptor, so that what was checked is what
  // gets the mode even when the name is swapped meanwhile.
  const int fd = OpenFolder(folder);
  if (fd < 0) {
    const int openError = errno;
    struct stat st {};
    if (::lstat(encoded.constData(), &st) == 0 && S_ISLNK(st.st_mode))
      return fail(folder + QStringLiteral(": A symbolic link, not a private folder"));
    return fail(ErrorText(folder, openError == ELOOP ? ENOTDIR : openError));
  }
  struct stat st {};
  QString problem;
  if (::fstat(fd, &st) != 0) problem = ErrorText(folder, errno);
  else if (!S_ISDIR(st.st_mode)) problem = ErrorText(folder, ENOTDIR);
  else if (st.st_uid != ::geteuid()) problem = folder + QStringLiteral(": Owned by another user");
  else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) problem = ErrorText(folder, errno);
  ::close(fd);
  if (!problem.isEmpty()) return fail(problem);
  if (error) error->clear();
  return folder;
}

QString ViewName(const QString& partName) {
  static const QRegularExpression kReserved(QStringLiteral(R"([\\/:*?"<>|])"));
  QString name = partName;
  name.replace(kReserved, QStringLiteral("_"));
  return AttachmentFiles::SafeFileName(name);
}

QString FreeViewPath(const QString& folder, const QString& name) {
  const QFileInfo folderInfo(folder);
  if (!folderInfo.isDir() || name.isEmpty()) return {};
  const QDir dir(folderInfo.absoluteFilePath());
  const QString dirPath = QDir::cleanPath(dir.absolutePath());
  constexpr int kMaxTries = 10000;
  for (int n = -1; n < kMaxTries; ++n) {
    // SafeFileName keeps the counted name within the length limit, cutting the stem
    // rather than the extension.
    const QString fileName = n < 0 ? name : AttachmentFiles::SafeFileName(QString::number(n) + name);
    const QString path = QDir::cleanPath(dir.filePath(fileName));
    // `name` comes cleaned, so this holds; the check makes sure a caller's slip can
    // never place the file elsewhere.
    const QFileInfo info(path);
    if (info.fileName() != fileName || QDir::cleanPath(info.absolutePath()) != dirPath) return {};
    if (!Exists(path)) return path;
  }
  return {};
}

QString WriteViewFile(const QString& folder, const QString& name, QByteArrayView data, QString* path) {
  const QString viewName = ViewName(name);
  // Another writer may take the chosen name between the look-up and the exclusive
  // create; then the look-up runs again and finds the next counter.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QString candidate = FreeViewPath(folder, viewName);
    if (candidate.isEmpty()) {
      const QFileInfo info(folder);
      if (!info.exists()) return ErrorText(folder, ENOENT);
      if (!info.isDir()) return ErrorText(folder, ENOTDIR);
      return folder + QStringLiteral(": No free file name for ") + viewName;
    }
    const QString failure = AttachmentFiles::WriteNewFile(candidate, data);
    if (failure.isEmpty()) {
      if (path) *path = candidate;
      return {};
    }
    if (!Exists(candidate)) return failure;  // not a lost race: the write itself failed
  }
  return folder + QStringLiteral(": No free file name for ") + viewName;
}

bool IsRunnable(const QString& fileName, QByteArrayView head) {
  if (head.startsWith("#!") || head.startsWith("\x7f" "ELF") || head.startsWith("MZ")) return true;
  // Invisible characters could hide what the name ends with; judge the name without them.
  QString name;
  name.reserve(fileName.size());
  for (const QChar c : fileName) {
    const QChar::Category category = c.category();
    if (category != QChar::Other_Format && category != QChar::Other_Control) name.append(c);
  }
  // "setup.exe." and "setup.exe " are run as setup.exe by some systems.
  if (!name.isEmpty() && (name.back() == QLatin1Char('.') || name.back().isSpace())) return true;
  const QString base = name.section(QLatin1Char('/'), -1);
  const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return false;
  const QString suffix = base.mid(dot + 1).toLower();
  if (RunnableSuffixes().contains(suffix)) return true;
  // Versioned shared libraries: "libx.so.1", "libx.so.1.2.3".
  static const QRegularExpression kVersionedLibrary(QStringLiteral(R"(\.so(\.\d+)+$)"),
                                                    QRegularExpression::CaseInsensitiveOption);
  return kVersionedLibrary.match(base).hasMatch();
}

}  // namespace PrivateFiles
