#include "ui/FilePickers.h"

#include "ui/Boxes.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace FilePickers {

QStringList EmlFilters() { return {QStringLiteral("*.eml files (*.eml *.EML)"), QStringLiteral("All files (*)")}; }

QStringList MboxFilters() {
  return {QStringLiteral("Unix mailbox files (*.mbox *.MBOX)"), QStringLiteral("All files (*)")};
}

QStringList TextFilters() { return {QStringLiteral("Text files (*.txt *.TXT)"), QStringLiteral("All files (*)")}; }

QString StartFolder(const QString& setting) { return setting.isEmpty() ? QDir::homePath() : setting; }

QString FolderOf(const QString& file) { return QFileInfo(file).absolutePath(); }

namespace {

// Shows the file dialog modally; the files chosen, empty when cancelled.
QStringList Ask(QWidget* parent, const TFileQuestion& question, QFileDialog::FileMode mode) {
  QFileDialog dialog(parent, question.Caption, question.Start);
  dialog.setNameFilters(question.Filters);
  if (!question.DefaultSuffix.isEmpty()) dialog.setDefaultSuffix(question.DefaultSuffix);
  // Also for a file to write: an open dialog that takes a new name too, so choosing an
  // existing file asks nothing here; the caller decides between appending and replacing.
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(mode);
  TModalScope scope;
  return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

QString First(const QStringList& files) { return files.isEmpty() ? QString() : files.constFirst(); }

}  // namespace

QString OpenFile(QWidget* parent, const TFileQuestion& question) {
  return First(Ask(parent, question, QFileDialog::ExistingFile));
}

QStringList OpenFiles(QWidget* parent, const TFileQuestion& question) {
  return Ask(parent, question, QFileDialog::ExistingFiles);
}

QString FileToWrite(QWidget* parent, const TFileQuestion& question) {
  return First(Ask(parent, question, QFileDialog::AnyFile));
}

QString Folder(QWidget* parent, const QString& start) {
  TModalScope scope;
  return QFileDialog::getExistingDirectory(parent, QStringLiteral("Browse for Folder"), start);
}

}  // namespace FilePickers
