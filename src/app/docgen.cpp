// Writes the documents made from the switch table while the program is built:
//
//   quillbox-docgen man VERSION DATE OUT         the manual page quillbox(1)
//   quillbox-docgen completion TEMPLATE OUT      the bash completion script
//
// Not installed; the build runs it.

#include "app/SwitchDocs.h"

#include <QFile>
#include <QSaveFile>

#include <cstdio>

namespace {

bool WriteText(const QString& path, const QString& text) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(text.toUtf8());
  return file.commit();
}

int Fail(const QString& message) {
  std::fprintf(stderr, "quillbox-docgen: %s\n", message.toLocal8Bit().constData());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  if (what == QStringLiteral("man") && argc == 5) {
    const QString out = QString::fromLocal8Bit(argv[4]);
    if (!WriteText(out, ManPage(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]))))
      return Fail(QStringLiteral("cannot write ") + out);
    return 0;
  }
  if (what == QStringLiteral("completion") && argc == 4) {
    const QString in = QString::fromLocal8Bit(argv[2]);
    const QString out = QString::fromLocal8Bit(argv[3]);
    QFile templateFile(in);
    if (!templateFile.open(QIODevice::ReadOnly)) return Fail(QStringLiteral("cannot read ") + in);
    QString error;
    const QString script = CompletionScript(QString::fromUtf8(templateFile.readAll()), &error);
    if (script.isEmpty()) return Fail(in + QStringLiteral(": ") + error);
    if (!WriteText(out, script)) return Fail(QStringLiteral("cannot write ") + out);
    return 0;
  }
  return Fail(QStringLiteral("usage: quillbox-docgen man VERSION DATE OUT | completion TEMPLATE OUT"));
}
