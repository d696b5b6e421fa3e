/*
 * Collects mbox file paths and a destination folder for mbox-to-eml conversion, checks them, and
 * on Convert fills two parallel result lists before accepting the dialog. Picking files or a
 * folder goes through the ChooseFiles and ChooseFolder callables, and the last used folders are
 * stored in the shared TMiscSettings. Each time the dialog is shown, the folder box and the dots
 * checkbox are reset. The caller reads mMboxFiles and mDestinations after the dialog is accepted.
 */
#include "ui/Mbox2EmlDialog.h"

#include "archive/Mbox.h"
#include "settings/AppSettings.h"
#include "ui/Boxes.h"
#include "util/FileUtil.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A folder that is there, or was made (private) with its missing parents.
bool FolderReady(const QString& folder) {
  // An empty path is never ready, and nothing is created for it.
  if (folder.isEmpty()) return false;
  const QFileInfo info(folder);
  if (info.isDir()) return true;
  // A path that exists but is not a directory, such as a plain file, returns false without any
  // attempt to create it.
  return !info.exists() && FileUtil::EnsurePrivateDir(folder);
}

}  // namespace

TFMbox2EmlDlg::TFMbox2EmlDlg(TMiscSettings& misc, QWidget* parent)
    : QDialog(parent),
      mMisc(misc),
      mSelect(new QPushButton(QStringLiteral("Select mbox files to convert"), this)),
      mList(new QListWidget(this)),
      mClear(new QPushButton(QStringLiteral("Clear List"), this)),
      mDots(new QCheckBox(QStringLiteral("Dots in mbox file represent folders separators"), this)),
      mFolderBox(new QLineEdit(this)),
      mBrowse(new QToolButton(this)),
      mConvert(new QPushButton(QStringLiteral("Convert"), this)),
      mCancel(new QPushButton(QStringLiteral("Cancel"), this)) {
  setWindowTitle(QStringLiteral("mbox2eml"));
  // These callables are plain members. SelectFiles and BrowseFolder call through them, so the
  // pickers can be swapped after construction.
  ChooseFiles = FilePickers::OpenFiles;
  ChooseFolder = FilePickers::Folder;

  auto* explanation = new QLabel(
      QStringLiteral("This dialog will help you convert mbox files to eml files. You can convert single or multiple "
                     "mbox files at once. To select multiple files, hold down the CTRL key while selecting files in "
                     "the file dialog. "),
      this);
  explanation->setWordWrap(true);
  explanation->setFixedWidth(480);
  auto* destination = new QLabel(QStringLiteral("Select the destination folder for eml files. A  subfolder will be "
                                                "created for each mbox file specified above"),
                                 this);
  destination->setWordWrap(true);
  destination->setFixedWidth(480);
  mList->setSelectionMode(QAbstractItemView::NoSelection);
  mList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  mList->setMinimumHeight(160);
  mBrowse->setText(QStringLiteral("..."));
  mConvert->setDefault(true);
  // Only Convert responds to Enter; without this, a focused push button would take Enter as its
  // own click.
  for (QPushButton* button : {mSelect, mClear, mCancel}) button->setAutoDefault(false);

  connect(mSelect, &QPushButton::clicked, this, &TFMbox2EmlDlg::SelectFiles);
  connect(mClear, &QPushButton::clicked, mList, &QListWidget::clear);
  connect(mBrowse, &QToolButton::clicked, this, &TFMbox2EmlDlg::BrowseFolder);
  connect(mConvert, &QPushButton::clicked, this, &TFMbox2EmlDlg::Convert);
  connect(mCancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* selectRow = new QHBoxLayout;
  selectRow->addWidget(mSelect);
  selectRow->addStretch(1);
  selectRow->addWidget(mClear);
  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(mFolderBox, 1);
  folderRow->addWidget(mBrowse);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(mConvert);
  bottom->addWidget(mCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(explanation);
  layout->addLayout(selectRow);
  layout->addWidget(mList, 1);
  layout->addWidget(mDots);
  layout->addWidget(destination);
  layout->addLayout(folderRow);
  layout->addLayout(bottom);
  // The dialog's size is fixed to the layout's size hint, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  Reset();
}

void TFMbox2EmlDlg::Reset() {
  mFolderBox->setText(FilePickers::StartFolder(mMisc.EMLDir));
  mDots->setChecked(true);
}

void TFMbox2EmlDlg::showEvent(QShowEvent* e) {
  // This runs on every show, so edits left from a previous showing are discarded and the folder
  // reverts to the stored EMLDir.
  Reset();
  QDialog::showEvent(e);
}

void TFMbox2EmlDlg::SelectFiles() {
  const QStringList chosen = ChooseFiles(this, {QStringLiteral("Select mbox files for conversion"),
                                                FilePickers::StartFolder(mMisc.MboxDir),
                                                FilePickers::MboxFilters(),
                                                {}});
  // A cancelled picker returns an empty list, which leaves both the list and MboxDir unchanged.
  if (chosen.isEmpty()) return;
  // Items are appended without checking for duplicates, so picking the same file twice lists it
  // twice.
  mList->addItems(chosen);
  // Only the folder of the first chosen file is remembered as the next starting point.
  mMisc.MboxDir = FilePickers::FolderOf(chosen.constFirst());
}

void TFMbox2EmlDlg::BrowseFolder() {
  const QString chosen = ChooseFolder(this, FilePickers::StartFolder(mMisc.EMLDir));
  if (chosen.isEmpty()) return;
  mFolderBox->setText(chosen);
  // Only browsing updates EMLDir; text typed into the box is not saved.
  mMisc.EMLDir = chosen;
}

void TFMbox2EmlDlg::Convert() {
  const QString root = mFolderBox->text();
  if (!FolderReady(root)) {
    Boxes::Show(this, Boxes::TKind::Warning, QStringLiteral("Please specify a valid dir for eml files"));
    return;
  }
  if (mList->count() == 0) {
    Boxes::Show(this, Boxes::TKind::Warning, QStringLiteral("Please specify at least one mbox file"));
    return;
  }
  // Both outputs are rebuilt on each attempt, and entry i of mMboxFiles pairs with entry i of
  // mDestinations.
  mMboxFiles.clear();
  mDestinations.clear();
  for (int row = 0; row < mList->count(); ++row) {
    const QString file = mList->item(row)->text();
    if (!QFileInfo(file).isFile()) {
      Boxes::Show(this, Boxes::TKind::Warning,
                  QStringLiteral("File ") + file + QStringLiteral(" does not exist. Skipping."));
      // A skipped file only triggers a warning. accept() still runs even if every file is skipped,
      // and then both lists are empty.
      continue;
    }
    // Each file gets its own subfolder under root, and the checkbox controls whether dots in the
    // name are treated as folder separators.
    const QString folder = Mbox::EmlDirectoryForMbox(root, file, mDots->isChecked());
    if (!FolderReady(folder)) {
      Boxes::Show(this, Boxes::TKind::Warning,
                  QStringLiteral("Problem creating ") + folder + QStringLiteral(". Skipping conversion of ") + file +
                      QStringLiteral(" mbox file"));
      continue;
    }
    mMboxFiles << file;
    mDestinations << folder;
  }
  accept();
}
