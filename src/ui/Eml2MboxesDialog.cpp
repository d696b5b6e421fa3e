/*
 * Asks for a source folder tree of .eml files, a target folder for the mbox files, and the
 * line-end option. Reset fills both boxes from the remembered folders on construction and on every
 * show. The two browse buttons run ChooseFolder, a replaceable function member, through Browse,
 * which writes the chosen folder into its box and straight into the matching setting. Convert
 * checks the source, offers to create a missing target, stores the folders that passed and
 * accepts; the caller then reads EmlFolder, MboxFolder and Options.
 */
#include "ui/Eml2MboxesDialog.h"

#include "settings/AppSettings.h"
#include "ui/Boxes.h"
#include "ui/FilePickers.h"
#include "util/FileUtil.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

TFEml2MboxesDlg::TFEml2MboxesDlg(TMiscSettings& misc, QWidget* parent)
    : QDialog(parent),
      mMisc(misc),
      mEmlBox(new QLineEdit(this)),
      mEmlBrowse(new QToolButton(this)),
      mMboxBox(new QLineEdit(this)),
      mMboxBrowse(new QToolButton(this)),
      mUnix(new QCheckBox(QStringLiteral("Save mbox files with Unix line ending"), this)),
      mConvert(new QPushButton(QStringLiteral("Convert"), this)),
      mCancel(new QPushButton(QStringLiteral("Cancel"), this)) {
  setWindowTitle(QStringLiteral("eml2mboxes"));
  // Default picker; it can be replaced before a browse button is pressed.
  ChooseFolder = FilePickers::Folder;

  auto* explanation = new QLabel(
      QStringLiteral("This dialog enables you to convert a hieararchy of folders with eml files into mbox files. "
                     "Only files with the eml extension will be added to mbox files. One mbox file will be created "
                     "for each folder with eml files."),
      this);
  explanation->setWordWrap(true);
  explanation->setFixedWidth(480);
  mEmlBrowse->setText(QStringLiteral("..."));
  mMboxBrowse->setText(QStringLiteral("..."));
  mConvert->setDefault(true);
  mCancel->setAutoDefault(false);

  // Each button passes its own box and a reference to its own setting, so one Browse serves both
  // rows.
  connect(mEmlBrowse, &QToolButton::clicked, this, [this] { Browse(mEmlBox, mMisc.EMLDir); });
  connect(mMboxBrowse, &QToolButton::clicked, this, [this] { Browse(mMboxBox, mMisc.MboxDir); });
  connect(mConvert, &QPushButton::clicked, this, &TFEml2MboxesDlg::Convert);
  connect(mCancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* emlRow = new QHBoxLayout;
  emlRow->addWidget(mEmlBox, 1);
  emlRow->addWidget(mEmlBrowse);
  auto* mboxRow = new QHBoxLayout;
  mboxRow->addWidget(mMboxBox, 1);
  mboxRow->addWidget(mMboxBrowse);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(mConvert);
  bottom->addWidget(mCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(explanation);
  layout->addWidget(
      new QLabel(QStringLiteral("Select the folder which contains the hierarchy of folders with eml files"), this));
  layout->addLayout(emlRow);
  layout->addWidget(new QLabel(QStringLiteral("Select the folder where generated mbox files will be placed:"), this));
  layout->addLayout(mboxRow);
  layout->addWidget(mUnix);
  layout->addLayout(bottom);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  Reset();
}

QString TFEml2MboxesDlg::EmlFolder() const { return mEmlBox->text(); }

QString TFEml2MboxesDlg::MboxFolder() const { return mMboxBox->text(); }

// Only UnixLineEnds comes from the dialog. The other fields keep the defaults of
// TConversionOptions, since this dialog asks nothing about appending.
TConversionOptions TFEml2MboxesDlg::Options() const {
  TConversionOptions options;
  options.UnixLineEnds = mUnix->isChecked();
  return options;
}

void TFEml2MboxesDlg::Reset() {
  mEmlBox->setText(FilePickers::StartFolder(mMisc.EMLDir));
  mMboxBox->setText(FilePickers::StartFolder(mMisc.MboxDir));
  mUnix->setChecked(TConversionOptions().UnixLineEnds);
}

void TFEml2MboxesDlg::showEvent(QShowEvent* e) {
  Reset();
  QDialog::showEvent(e);
}

// An empty result (cancel) leaves the box and the setting unchanged. A chosen folder updates the
// setting at once, even if the dialog is cancelled afterwards.
void TFEml2MboxesDlg::Browse(QLineEdit* box, QString& setting) {
  const QString chosen = ChooseFolder(this, FilePickers::StartFolder(setting));
  if (chosen.isEmpty()) return;
  box->setText(chosen);
  setting = chosen;
}

void TFEml2MboxesDlg::Convert() {
  // An empty source box also stops here, because an empty path is not a folder.
  if (!QFileInfo(EmlFolder()).isDir()) {
    Boxes::Show(this, Boxes::TKind::Error, QStringLiteral("The folder with eml files you specified does not exist"));
    return;
  }
  const QString mboxFolder = MboxFolder();
  // The target already exists: both folders are remembered and the dialog accepts without asking
  // anything.
  if (QFileInfo(mboxFolder).isDir()) {
    mMisc.MboxDir = mboxFolder;
    mMisc.EMLDir = EmlFolder();
    accept();
    return;
  }
  if (Boxes::Show(this, Boxes::TKind::Confirmation,
                  QStringLiteral("The folder for generated mbox files you specified does not exist. Create it?"),
                  QMessageBox::Yes | QMessageBox::Cancel) != QMessageBox::Yes)
    return;
  // An empty name is refused before creation is tried; otherwise EnsurePrivateDir's result
  // decides.
  if (mboxFolder.isEmpty() || !FileUtil::EnsurePrivateDir(mboxFolder)) {
    Boxes::Show(this, Boxes::TKind::Information,
                QStringLiteral("Unable to create directory ") + mboxFolder +
                    QStringLiteral(". Please specify a valid directory"));
    return;
  }
  // On this path only the mbox folder is stored. The .eml folder setting keeps whatever Browse
  // last wrote to it.
  mMisc.MboxDir = mboxFolder;
  accept();
}
