/*
 * Collects a list of .eml files and one mbox target file, checks the target, and records whether
 * an existing target is appended to or overwritten. The file pickers are replaceable function
 * members, set to the FilePickers dialogs in the constructor. AddFiles and BrowseMbox call them
 * and write the chosen folder back into the shared misc settings at once. Every show runs Reset,
 * which refills the target box and clears the overwrite flag, so an answer from one run never
 * carries into the next. Convert accepts only once the target has passed its checks; the caller
 * then reads Files, MboxFile and Options.
 */
#include "ui/Eml2MboxDialog.h"

#include "settings/AppSettings.h"
#include "ui/Boxes.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

TFEml2MboxDlg::TFEml2MboxDlg(TMiscSettings& misc, QWidget* parent)
    : QDialog(parent),
      mMisc(misc),
      mList(new QListWidget(this)),
      mAdd(new QPushButton(QStringLiteral("Add files"), this)),
      mRemove(new QPushButton(QStringLiteral("Remove"), this)),
      mCount(new QLabel(this)),
      mMboxBox(new QLineEdit(this)),
      mBrowse(new QToolButton(this)),
      mUnix(new QCheckBox(QStringLiteral("Save with Unix line ending"), this)),
      mConvert(new QPushButton(QStringLiteral("Convert"), this)),
      mCancel(new QPushButton(QStringLiteral("Cancel"), this)) {
  setWindowTitle(QStringLiteral("eml2mbox"));
  // Default pickers. They can be replaced any time before a button that uses them is pressed.
  ChooseFiles = FilePickers::OpenFiles;
  ChooseMboxFile = FilePickers::FileToWrite;

  mList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Long paths stay on one line; the list scrolls sideways as far as the widest needs.
  mList->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  mList->setTextElideMode(Qt::ElideNone);
  mList->setMinimumSize(460, 220);
  mBrowse->setText(QStringLiteral("..."));
  mBrowse->setToolTip(QStringLiteral("Click here to specify the file through the Save Dialog"));
  // Convert is the default button. The others are kept from becoming default when they take focus,
  // so Enter always runs Convert.
  mConvert->setDefault(true);
  for (QPushButton* button : {mAdd, mRemove, mCancel}) button->setAutoDefault(false);

  connect(mAdd, &QPushButton::clicked, this, &TFEml2MboxDlg::AddFiles);
  connect(mRemove, &QPushButton::clicked, this, &TFEml2MboxDlg::RemoveFiles);
  connect(mBrowse, &QToolButton::clicked, this, &TFEml2MboxDlg::BrowseMbox);
  connect(mConvert, &QPushButton::clicked, this, &TFEml2MboxDlg::Convert);
  connect(mCancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* listButtons = new QVBoxLayout;
  listButtons->addWidget(mAdd);
  listButtons->addWidget(mRemove);
  listButtons->addStretch(1);
  auto* listRow = new QHBoxLayout;
  listRow->addWidget(mList, 1);
  listRow->addLayout(listButtons);
  auto* countRow = new QHBoxLayout;
  countRow->addWidget(new QLabel(QStringLiteral("Number of files to convert:"), this));
  countRow->addWidget(mCount);
  countRow->addStretch(1);
  auto* mboxRow = new QHBoxLayout;
  mboxRow->addWidget(mMboxBox, 1);
  mboxRow->addWidget(mBrowse);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(mConvert);
  bottom->addWidget(mCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Choose .eml files you want to include in the mbox file"), this));
  layout->addLayout(listRow, 1);
  layout->addLayout(countRow);
  layout->addWidget(new QLabel(QStringLiteral("Specify the mbox filename"), this));
  layout->addLayout(mboxRow);
  layout->addWidget(mUnix);
  layout->addLayout(bottom);
  // The dialog takes its layout's size hint and the user cannot resize it; long paths scroll
  // inside the list instead.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  UpdateCount();
  // Reset also runs on every show. Calling it here fills the fields for code that reads them
  // before the dialog is shown.
  Reset();
}

// Convert maps Yes, No and Cancel to append, overwrite and abort, as the second sentence tells the
// user.
QString TFEml2MboxDlg::AppendQuestion() {
  return QStringLiteral("The mbox file you specified already exists. Do you want to append new emls to this file?") +
         QStringLiteral("\n\nClick YES to append, NO to overwrite, CANCEL to cancel the action");
}

QStringList TFEml2MboxDlg::Files() const {
  QStringList files;
  for (int row = 0; row < mList->count(); ++row) files << mList->item(row)->text();
  return files;
}

QString TFEml2MboxDlg::MboxFile() const { return mMboxBox->text(); }

TConversionOptions TFEml2MboxDlg::Options() const {
  TConversionOptions options;
  options.UnixLineEnds = mUnix->isChecked();
  // Only Convert sets mOverwrite, and Reset clears it, so it is false unless the user answered No
  // for an existing file.
  options.Overwrite = mOverwrite;
  return options;
}

void TFEml2MboxDlg::Reset() {
  // StartFolder gives the home directory when no mbox folder is remembered. The box then holds a
  // folder, not a file, and Convert refuses it unless the user names a file.
  mMboxBox->setText(FilePickers::StartFolder(mMisc.MboxDir));
  mUnix->setChecked(TConversionOptions().UnixLineEnds);
  mOverwrite = false;
}

void TFEml2MboxDlg::showEvent(QShowEvent* e) {
  Reset();
  // Centres the frame on the free area of the primary screen. Nothing moves when no primary screen
  // is reported.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  // Reset runs before the base handler, so the fields are already filled when the dialog appears.
  QDialog::showEvent(e);
}

void TFEml2MboxDlg::AddFiles() {
  const QStringList chosen = ChooseFiles(this, {QStringLiteral("Select eml files to convert"),
                                                FilePickers::StartFolder(mMisc.EMLDir),
                                                FilePickers::EmlFilters(),
                                                {}});
  // A cancelled picker changes neither the list nor the remembered folder.
  if (chosen.isEmpty()) return;
  // The folder of the first chosen file becomes the remembered .eml folder. New files go to the
  // end of the list, repeats included.
  mMisc.EMLDir = FilePickers::FolderOf(chosen.constFirst());
  mList->addItems(chosen);
  UpdateCount();
}

void TFEml2MboxDlg::RemoveFiles() {
  const QList<QListWidgetItem*> selected = mList->selectedItems();
  if (selected.isEmpty()) {
    Boxes::Show(this, Boxes::TKind::Information, QStringLiteral("No files selected for removal"));
    return;
  }
  // Deleting the items takes them out of the list widget, so the count is refreshed afterwards.
  qDeleteAll(selected);
  UpdateCount();
}

void TFEml2MboxDlg::BrowseMbox() {
  const QString chosen = ChooseMboxFile(
      this, {QStringLiteral("Specify a mbox file to convert to"), FilePickers::StartFolder(mMisc.MboxDir),
             FilePickers::MboxFilters(), QStringLiteral("mbox")});
  // A cancelled picker leaves the box and the remembered mbox folder unchanged.
  if (chosen.isEmpty()) return;
  mMboxBox->setText(chosen);
  mMisc.MboxDir = FilePickers::FolderOf(chosen);
}

void TFEml2MboxDlg::Convert() {
  if (mList->count() == 0) {
    Boxes::Show(this, Boxes::TKind::Information, QStringLiteral("You did not select any .eml files"));
    return;
  }
  const QString path = MboxFile();
  const QFileInfo info(path);
  // For an existing file that is not a folder, the user picks append (Yes: mOverwrite false),
  // overwrite (No: true) or abort (Cancel or closing the box: the dialog stays open). The file
  // itself is not touched here.
  if (!path.isEmpty() && info.exists() && !info.isDir()) {
    switch (Boxes::Show(this, Boxes::TKind::Information, AppendQuestion(),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
      case QMessageBox::Yes: mOverwrite = false; break;
      case QMessageBox::No: mOverwrite = true; break;
      default: return;
    }
    accept();
    return;
  }
  // A new mbox file is created empty and private now: a name that cannot be a file
  // (a folder, a missing folder, no name) is refused here rather than by the conversion.
  QFile file(path);
  // With NewOnly, open fails when something already exists at the path, such as a folder, so only
  // a new file gets through. An empty path is refused before open is tried.
  if (path.isEmpty() ||
      !file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    Boxes::Show(this, Boxes::TKind::Warning, QStringLiteral("The mbox filename is invalid. Specify a valid one."));
    return;
  }
  file.close();
  // The new file is empty, so appending gives the same result as overwriting; the flag is set to a
  // definite value for Options.
  mOverwrite = false;
  accept();
}

// Runs after every change to the list, so the label always matches the row count.
void TFEml2MboxDlg::UpdateCount() { mCount->setText(QString::number(mList->count())); }
