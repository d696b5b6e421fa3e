/*
 * Picks which account's backup to restore, which account receives it, and which folders to
 * restore. InitRestore fills the source box from the backup index, then runs FillDestinations,
 * LoadFolders and UpdateNewNameColumn. The same three calls run again whenever the user picks
 * another source, while picking a destination only shows or hides the new-name column. Each row
 * keeps the folder's wire name and its target wire name as item data on its first cell.
 * GetRestoreFolders reads these back from the ticked rows, and Restore checks the choice before
 * accepting.
 */
#include "ui/RestoreBackupDialog.h"

#include "imap/ImapCodec.h"
#include "ui/Boxes.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The numbers follow the order of the header labels set in the constructor.
enum TColumn { kRemoteFolder = 0, kRelativeFolder = 1, kLastBackup = 2, kNewName = 3 };
// What each row keeps beside what it shows: the wire names of the folder and its target.
constexpr int kRemoteWire = Qt::UserRole;
// Both roles are stored on the kRemoteFolder cell of a row, not on the cells they relate to.
constexpr int kDestWire = Qt::UserRole + 1;

// Returns the first item that matches regardless of case ("work" matches "Work"), or -1 when no
// item matches.
int IndexIgnoringCase(const QComboBox* box, const QString& text) {
  for (int i = 0; i < box->count(); ++i)
    if (box->itemText(i).compare(text, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

}  // namespace

TFRestoreBackupDlg::TFRestoreBackupDlg(TBackupDB& index, QStringList accounts, QString selected, QWidget* parent)
    : QDialog(parent),
      mIndex(index),
      mAccounts(std::move(accounts)),
      mSelected(std::move(selected)),
      mSource(new QComboBox(this)),
      mDestination(new QComboBox(this)),
      mRoot(new QLabel(this)),
      mFolders(new QTreeWidget(this)) {
  setWindowTitle(QStringLiteral("Restore Backup"));
  // Replaces the default input box; tests can swap it for a function that answers without one.
  AskName = [this](const QString& title, const QString& prompt, const QString& text) {
    return Boxes::AskText(this, title, prompt, text);
  };
  mFolders->setColumnCount(4);
  mFolders->setHeaderLabels({QStringLiteral("Remote Folder"), QStringLiteral("Relative Local Folder"),
                             QStringLiteral("Last Backup"), QStringLiteral("New Remote Name")});
  mFolders->setRootIsDecorated(false);
  mFolders->setSelectionBehavior(QAbstractItemView::SelectRows);
  mFolders->setColumnWidth(kRemoteFolder, 200);
  mFolders->setColumnWidth(kRelativeFolder, 150);
  mFolders->setColumnWidth(kLastBackup, 100);
  mFolders->setColumnWidth(kNewName, 150);
  mFolders->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(mFolders, &QWidget::customContextMenuRequested, this, &TFRestoreBackupDlg::ShowRowMenu);
  // "activated" fires only on a user's choice, so the setCurrentIndex calls in InitRestore and
  // FillDestinations do not trigger it; InitRestore makes the same three calls itself. The column
  // check runs last because it compares the texts of both boxes once they are refilled.
  connect(mSource, &QComboBox::activated, this, [this] {
    FillDestinations();
    LoadFolders();
    UpdateNewNameColumn();
  });
  connect(mDestination, &QComboBox::activated, this, &TFRestoreBackupDlg::UpdateNewNameColumn);

  auto* restore = new QPushButton(QStringLiteral("Restore"), this);
  auto* cancel = new QPushButton(QStringLiteral("Cancel / Close"), this);
  auto* selectAll = new QPushButton(QStringLiteral("&Select All"), this);
  auto* deselectAll = new QPushButton(QStringLiteral("&Deselect All"), this);
  restore->setDefault(true);
  connect(restore, &QPushButton::clicked, this, &TFRestoreBackupDlg::Restore);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(selectAll, &QPushButton::clicked, this, [this] { TickAll(true); });
  connect(deselectAll, &QPushButton::clicked, this, [this] { TickAll(false); });

  auto* top = new QGridLayout;
  top->addWidget(new QLabel(QStringLiteral("Restore backup of"), this), 0, 0);
  top->addWidget(mSource, 0, 1);
  top->addWidget(new QLabel(QStringLiteral("Restore to account"), this), 1, 0);
  top->addWidget(mDestination, 1, 1);
  top->addWidget(new QLabel(QStringLiteral("Root backup folder:"), this), 2, 0);
  top->addWidget(mRoot, 2, 1);
  top->setColumnStretch(1, 1);
  mRoot->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(restore);
  bottom->addWidget(cancel);
  bottom->addStretch(1);
  bottom->addWidget(selectAll);
  bottom->addWidget(deselectAll);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(mFolders, 1);
  layout->addLayout(bottom);
  resize(680, 420);
}

bool TFRestoreBackupDlg::InitRestore(const QString& accountName) {
  mRoot->setText(mIndex.BackupRoot());
  const auto accounts = mIndex.GetBackedUpAccounts();
  // An index error and an index without any backed-up account both return false before the boxes
  // are touched.
  if (!accounts.Ok() || accounts->isEmpty()) return false;
  mSource->clear();
  mSource->addItems(*accounts);
  // An account name with no match gives -1, so the first backed-up account is selected instead.
  mSource->setCurrentIndex(std::max(0, IndexIgnoringCase(mSource, accountName)));
  FillDestinations();
  LoadFolders();
  UpdateNewNameColumn();
  return true;
}

QString TFRestoreBackupDlg::GetSourceAccountName() const { return mSource->currentText(); }
QString TFRestoreBackupDlg::GetDestAccountName() const { return mDestination->currentText(); }

std::vector<TRestoreFolder> TFRestoreBackupDlg::GetRestoreFolders() const {
  std::vector<TRestoreFolder> folders;
  for (int row = 0; row < mFolders->topLevelItemCount(); ++row) {
    const QTreeWidgetItem* item = mFolders->topLevelItem(row);
    if (item->checkState(kRemoteFolder) != Qt::Checked) continue;
    // The entry holds the remote wire name as a string, the relative local path as shown in the
    // row, and the target wire name as bytes.
    folders.push_back(TRestoreFolder{item->data(kRemoteFolder, kRemoteWire).toString(), item->text(kRelativeFolder),
                                     item->data(kRemoteFolder, kDestWire).toByteArray()});
  }
  return folders;
}

void TFRestoreBackupDlg::FillDestinations() {
  mDestination->clear();
  mDestination->addItems(mAccounts);
  // The destination is the account whose name matches the source regardless of case, otherwise the
  // main window's account, otherwise the first one. For example, source "Home" with accounts
  // ["Work", "home"] selects index 1.
  int index = IndexIgnoringCase(mDestination, mSource->currentText());
  if (index < 0) index = mAccounts.indexOf(mSelected);
  mDestination->setCurrentIndex(std::max(0, index));
}

void TFRestoreBackupDlg::LoadFolders() {
  // The list is emptied first, so a failed lookup leaves no rows from the previous source.
  mFolders->clear();
  const auto folders = mIndex.GetBackedUpFolders(mSource->currentText());
  if (!folders.Ok()) {
    Boxes::Show(this, Boxes::TKind::Error, folders.Error);
    return;
  }
  for (const TBackupFolderInfo& folder : *folders) {
    const QByteArray wire = folder.RemoteFolder.toLatin1();
    // The first and fourth columns start from the same text, so each folder's new remote name
    // begins as its current name.
    auto* item = new QTreeWidgetItem(mFolders, {ImapCodec::MailboxNameForDisplay(wire), folder.RelativeFolderPath,
                                                folder.LastBackedUp, ImapCodec::MailboxNameForDisplay(wire)});
    item->setData(kRemoteFolder, kRemoteWire, folder.RemoteFolder);
    item->setData(kRemoteFolder, kDestWire, folder.DestFolder.toLatin1());
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // Every folder starts ticked.
    item->setCheckState(kRemoteFolder, Qt::Checked);
  }
}

void TFRestoreBackupDlg::UpdateNewNameColumn() {
  // The names are compared exactly here, so accounts whose names differ only in case count as
  // different and the column is shown.
  mFolders->setColumnHidden(kNewName, mSource->currentText() == mDestination->currentText());
}

void TFRestoreBackupDlg::TickAll(bool ticked) {
  for (int row = 0; row < mFolders->topLevelItemCount(); ++row)
    mFolders->topLevelItem(row)->setCheckState(kRemoteFolder, ticked ? Qt::Checked : Qt::Unchecked);
}

void TFRestoreBackupDlg::ShowRowMenu(const QPoint& at) {
  // With the column hidden there is no new name to change, so no menu opens.
  if (mFolders->isColumnHidden(kNewName)) return;
  QTreeWidgetItem* row = mFolders->itemAt(at);
  if (!row) return;
  mFolders->setCurrentItem(row);
  mFolders->setFocus();
  QMenu menu(this);
  QAction* change = menu.addAction(QStringLiteral("Change New Remote Folder Name"));
  TModalScope scope;
  // The request position is taken as viewport coordinates, which is what both itemAt and this
  // mapping expect.
  if (menu.exec(mFolders->viewport()->mapToGlobal(at)) == change) ChangeDestFolder(row);
}

void TFRestoreBackupDlg::ChangeDestFolder(QTreeWidgetItem* row) {
  const QString current = row->text(kNewName);
  const auto answer = AskName(QStringLiteral("Change Remote Folder Name"),
                              QStringLiteral("Enter the new name for \"%1\" on the remote server").arg(current), current);
  // Cancel, an empty answer or an unchanged name leave the row as it is.
  if (!answer || answer->isEmpty() || *answer == current) return;
  row->setText(kNewName, *answer);
  // Both the shown text and the stored wire name change, so GetRestoreFolders returns the new name
  // in encoded form.
  row->setData(kRemoteFolder, kDestWire, ImapCodec::EncodeMailboxName(*answer));
}

void TFRestoreBackupDlg::Restore() {
  if (GetRestoreFolders().empty()) {
    Boxes::Show(this, Boxes::TKind::Information, QStringLiteral("Please select folders to be restored"));
    return;
  }
  // A restore into a different account needs an explicit OK; Cancel returns and keeps the dialog
  // open.
  if (GetSourceAccountName() != GetDestAccountName() &&
      Boxes::Show(this, Boxes::TKind::Confirmation,
                  QStringLiteral("You have chosen to restore backups to a different account. Are you sure?"),
                  QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
    return;
  accept();
}
