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

QString StartFolder(const QString& setting) { return setting.isEmpty() ? QDir::homePath() : setting; }

QString FolderOf(const QString& file) { return QFileInfo(file).absolutePath(); }

namespace {

void Prepare(QFileDialog& dialog, const TFileQuestion& question) {
  dialog.setNameFilters(question.Filters);
  if (!question.DefaultSuffix.isEmpty()) dialog.setDefaultSuffix(question.DefaultSuffix);
}

}  // namespace

QString OpenFile(QWidget* parent, const TFileQuestion& question) {
  QFileDialog dialog(parent, question.Caption, question.Start);
  Prepare(dialog, question);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  TModalScope scope;
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

QStringList OpenFiles(QWidget* parent, const TFileQuestion& question) {
  QFileDialog dialog(parent, question.Caption, question.Start);
  Prepare(dialog, question);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  TModalScope scope;
  return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

QString FileToWrite(QWidget* parent, const TFileQuestion& question) {
  QFileDialog dialog(parent, question.Caption, question.Start);
  Prepare(dialog, question);
  // An open dialog that takes a new name too: choosing an existing file asks nothing here,
  // the caller decides between appending and replacing.
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);
  TModalScope scope;
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

QString Folder(QWidget* parent, const QString& start) {
  TModalScope scope;
  return QFileDialog::getExistingDirectory(parent, QStringLiteral("Browse for Folder"), start);
}

}  // namespace FilePickers
