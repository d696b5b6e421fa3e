/*
 * Shows an account's server folders as a checkable list and stores the ticked ones in the
 * account's backup setting. The constructor registers a message receiver as the target for the
 * account backup invoker. ListFolders sends a folder-listing request, and HandleRequestOver fills
 * the list when that request ends. Each item keeps the folder's wire name under kWireName, and
 * ticks are matched and saved by that name, not by the displayed text. Both Save Folders and
 * Backup write the selection into the account record; Backup then closes the dialog with accept.
 */
#include "ui/AccountBackupDialog.h"

#include "imap/ImapCodec.h"
#include "logging/AppLogging.h"
#include "operations/BackupRequests.h"
#include "requests/CustomThread.h"
#include "requests/OperationCodes.h"
#include "requests/RequestManager.h"
#include "settings/Accounts.h"
#include "ui/Boxes.h"
#include "util/HandOff.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

// Holds a QByteArray; both places that need it as text convert it with fromLatin1.
constexpr int kWireName = Qt::UserRole;  // the folder's wire name beside what the list shows

const QString kHelp = QStringLiteral(
    "<p>Tick the folders to back up and click <b>Backup</b>. Each folder is saved as one .eml file per message "
    "in a local copy of the account's folder hierarchy below the backup folder shown above.</p>"
    "<p>Backups are incremental: a run saves only the messages the backup does not hold yet, so later runs are "
    "quick.</p>"
    "<p>The root backup folder for all accounts is set in the options.</p>"
    "<p><b>Save Folders</b> keeps the ticked folders for later backups of this account; <b>Backup</b> keeps them "
    "too.</p>"
    "<p>The same backup runs without a window, for example nightly from cron or a systemd timer:<br>"
    "<code>quillbox -backup -account=NAME</code></p>");

}  // namespace

TFAccountBackupDlg::TFAccountBackupDlg(TRequestManager& requests, TAccountInfo& account, QWidget* parent)
    : QDialog(parent),
      mRequests(requests),
      mAccount(account),
      mFolderPath(new QLabel(this)),
      mStatus(new QLabel(this)),
      mFolders(new QListWidget(this)),
      mBackup(new QPushButton(QStringLiteral("&Backup"), this)),
      mSaveFolders(new QPushButton(QStringLiteral("Save &Folders"), this)) {
  setWindowTitle(QStringLiteral("Account Backup"));
  // Only RequestOver messages are handled: WParam carries the request id, and a nonzero LParam
  // means the request ran.
  mReceiver = std::make_unique<TAppMessageReceiver>([this](const TAppMessage& m) {
    if (m.Message == AppMsg::RequestOver) HandleRequestOver(static_cast<int>(m.WParam), m.LParam != 0);
  });
  // Ends of requests raised with invAccountBackup come to this receiver until the destructor
  // clears the target.
  mRequests.SetInvokerTarget(invAccountBackup, mReceiver.get());

  auto* selectAll = new QPushButton(QStringLiteral("&Select All"), this);
  auto* deselectAll = new QPushButton(QStringLiteral("&Deselect All"), this);
  auto* close = new QPushButton(QStringLiteral("&Close / Cancel"), this);
  mBackup->setDefault(true);
  mBackup->setToolTip(QStringLiteral("Start the backup process"));
  mSaveFolders->setToolTip(QStringLiteral("Save the list of folders for future backups"));
  connect(selectAll, &QPushButton::clicked, this, [this] { TickAll(true); });
  connect(deselectAll, &QPushButton::clicked, this, [this] { TickAll(false); });
  connect(mSaveFolders, &QPushButton::clicked, this, &TFAccountBackupDlg::SaveFolders);
  connect(mBackup, &QPushButton::clicked, this, &TFAccountBackupDlg::Backup);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);

  auto* help = new QTextBrowser(this);
  help->setHtml(kHelp);
  help->setOpenLinks(false);
  auto* helpColumn = new QVBoxLayout;
  helpColumn->addWidget(new QLabel(QStringLiteral("Help"), this));
  helpColumn->addWidget(help, 1);
  auto* middle = new QHBoxLayout;
  middle->addWidget(mFolders, 3);
  middle->addLayout(helpColumn, 2);
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("Backup Folder:"), this));
  top->addWidget(mFolderPath, 1);
  mFolderPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(mBackup);
  bottom->addWidget(selectAll);
  bottom->addWidget(deselectAll);
  bottom->addWidget(mSaveFolders);
  bottom->addStretch(1);
  bottom->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(mStatus);
  layout->addLayout(middle, 1);
  layout->addLayout(bottom);
  setFixedSize(720, 480);
}

// Unregisters the receiver before it is destroyed along with the dialog.
TFAccountBackupDlg::~TFAccountBackupDlg() { mRequests.SetInvokerTarget(invAccountBackup, nullptr); }

void TFAccountBackupDlg::SetBackupFolder(const QString& path) {
  mFolderPath->setText(path);
  mStatus->clear();
}

void TFAccountBackupDlg::ListFolders() {
  mStatus->setText(QStringLiteral("Getting folder list..."));
  // The request carries the account record and the invoker code that routes its end back to
  // HandleRequestOver.
  auto request = std::make_unique<TRequest>(rkGettingFolders, ttIMAPWorker, invAccountBackup, mAccount);
  request->Operation = iopListFolders;
  mRequests.InvokeRequest(std::move(request));
}

void TFAccountBackupDlg::HandleRequestOver(int requestId, bool ran) {
  Log::Dev.Trace(QStringLiteral("TFAccountBackupDlg.HandleRequestOver"));
  // Kind and data are taken before the request is removed from the manager. A request no longer
  // found gives kind -1 and is ignored below.
  const TRequest* request = mRequests.FindRequest(requestId);
  const int kind = request ? request->Kind : -1;
  const TRequestDataInfo data = mRequests.DataOf(requestId);
  mRequests.RemoveRequest(requestId);
  if (kind != rkGettingFolders) return;
  // A listing that did not run keeps the previous list, but the ticks below are still reapplied to
  // it.
  if (ran) {
    mFolders->clear();
    for (const QByteArray& wire : data.Lines) {
      auto* item = new QListWidgetItem(ImapCodec::MailboxNameForDisplay(wire), mFolders);
      item->setData(kWireName, wire);
      // Items are only made checkable here; their check state is set in the loop below.
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    }
    // Zero means the listing reported no separator, and the account keeps its current one.
    if (data.Separator != 0) mAccount.FolderSeparator = data.Separator;
  }
  mStatus->clear();
  // Saved folders are lowered so they match without regard to case: a saved "INBOX" ticks a listed
  // "Inbox". Every row is set explicitly, so folders that are not saved end up unticked.
  QSet<QString> chosen;
  for (const QString& folder : BackupRequests::ChosenFolders(mAccount)) chosen.insert(folder.toLower());
  for (int row = 0; row < mFolders->count(); ++row) {
    QListWidgetItem* item = mFolders->item(row);
    const bool ticked = chosen.contains(QString::fromLatin1(item->data(kWireName).toByteArray()).toLower());
    item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
  }
}

QStringList TFAccountBackupDlg::GetSelectedFolders() const {
  QStringList folders;
  for (int row = 0; row < mFolders->count(); ++row) {
    const QListWidgetItem* item = mFolders->item(row);
    // Returns wire names, not display names, in list order.
    if (item->checkState() == Qt::Checked) folders << QString::fromLatin1(item->data(kWireName).toByteArray());
  }
  return folders;
}

void TFAccountBackupDlg::TickAll(bool ticked) {
  // Setting each row directly also reaches rows the user has not scrolled to.
  for (int row = 0; row < mFolders->count(); ++row) mFolders->item(row)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
}

void TFAccountBackupDlg::SaveFolders() {
  // Stores the selection even when it is empty, unlike Backup.
  mAccount.BackupFolders = BackupRequests::FolderSetting(GetSelectedFolders());
  Boxes::Show(this, Boxes::TKind::Information, QStringLiteral("Folders saved"));
}

void TFAccountBackupDlg::Backup() {
  const QStringList folders = GetSelectedFolders();
  // Without a ticked folder the dialog stays open and the account setting is not changed.
  if (folders.isEmpty()) {
    Boxes::Show(this, Boxes::TKind::Information,
                QStringLiteral("No folders selected! Please select at least one folder or click the Close button."));
    return;
  }
  // The choice is stored before accept, so whoever opened the dialog finds it in the account
  // record.
  mAccount.BackupFolders = BackupRequests::FolderSetting(folders);
  accept();
}
