#include "archive/BackupPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace BackupPaths {

namespace {

bool IsUnsafeChar(char32_t c) {
  if (c == U'/' || c == U'\\') return true;
  const QChar::Category category = QChar::category(c);
  return category == QChar::Other_Control || category == QChar::Other_Format ||
         category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
}

// Cuts the text to at most `maxBytes` of UTF-8 without splitting a character.
QString CutToUtf8Bytes(const QString& text, qsizetype maxBytes) {
  QString result;
  qsizetype bytes = 0;
  for (qsizetype i = 0; i < text.size();) {
    const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const qsizetype charBytes = text.mid(i, length).toUtf8().size();
    if (bytes + charBytes > maxBytes) break;
    result.append(text.mid(i, length));
    bytes += charBytes;
    i += length;
  }
  return result;
}

QString Clean(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

bool LexicallyInside(const QString& root, const QString& path) {
  if (path == root) return true;
  const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
  return path.startsWith(prefix);
}

// The path with the symbolic links of its longest existing leading part resolved;
// the part that does not exist yet is appended as written (it has no links yet).
QString Resolved(const QString& cleanPath) {
  QString existing = cleanPath;
  QStringList rest;
  while (!QFileInfo::exists(existing)) {
    const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0) return cleanPath;
    rest.prepend(existing.mid(slash + 1));
    existing = existing.left(slash);
  }
  QString canonical = QFileInfo(existing).canonicalFilePath();
  if (canonical.isEmpty()) return cleanPath;
  for (const QString& part : rest) canonical += QLatin1Char('/') + part;
  return canonical;
}

}  // namespace

QString SafePathComponent(const QString& name) {
  QString result;
  result.reserve(name.size());
  for (qsizetype i = 0; i < name.size(); ++i) {
    const QChar c = name.at(i);
    if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
      const char32_t code = QChar::surrogateToUcs4(c, name.at(i + 1));
      if (IsUnsafeChar(code)) {
        result.append(QLatin1Char('_'));
      } else {
        result.append(c);
        result.append(name.at(i + 1));
      }
      ++i;
    } else if (c.isSurrogate() || IsUnsafeChar(c.unicode())) {
      result.append(QLatin1Char('_'));  // a lone surrogate has no UTF-8 form either
    } else {
      result.append(c);
    }
  }
  if (result.isEmpty()) return QStringLiteral("_");
  // "." and ".." are not names, and a hidden directory would be left behind when the
  // backup root moves.
  if (result.startsWith(QLatin1Char('.'))) result[0] = QLatin1Char('_');
  if (result.toUtf8().size() > kMaxComponentBytes) {
    // A fixed hash (not qHash, whose values may change between Qt versions): the same
    // name must lead to the same directory in every later run.
    const QByteArray digest = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1);
    const QString tag = QLatin1Char('~') + QString::fromLatin1(digest.left(4).toHex());
    result = CutToUtf8Bytes(result, kMaxComponentBytes - tag.size()) + tag;
  }
  return result;
}

bool IsSafePathComponent(const QString& name) { return !name.isEmpty() && SafePathComponent(name) == name; }

QStringList RelativePathLevels(const QString& relativeFolderPath) {
  static const QRegularExpression kSeparators(QStringLiteral("[\\\\/]"));
  QStringList levels;
  for (const QString& level : relativeFolderPath.split(kSeparators, Qt::SkipEmptyParts)) {
    levels.append(SafePathComponent(level));
  }
  return levels;
}

bool IsPathInside(const QString& root, const QString& path) {
  if (root.isEmpty() || path.isEmpty()) return false;
  const QString cleanRoot = Clean(root);
  const QString cleanPath = Clean(path);
  if (!LexicallyInside(cleanRoot, cleanPath)) return false;
  return LexicallyInside(Resolved(cleanRoot), Resolved(cleanPath));
}

QString PathUnder(const QString& root, const QStringList& components) {
  QString path = QDir::cleanPath(root);
  for (const QString& component : components) path += QLatin1Char('/') + SafePathComponent(component);
  return IsPathInside(root, path) ? path : QString();
}

}  // namespace BackupPaths
