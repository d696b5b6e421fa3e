/*
 * Shows an account's folders in a dialog with a subscription tick each, driven by worker requests
 * through TRequestManager. ListFolders asks for every folder. When that request is over,
 * HandleRequestOver fills the list unticked and starts ListSubscribed, whose answer ticks the
 * folders found in mSubscribed. Apply sends one request carrying each folder whose tick differs
 * from mSubscribed; its end clears mSubscribed and lists everything again. Over messages reach the
 * dialog through mReceiver, registered as the invSubscriptions target from construction until
 * destruction.
 */
#include "ui/SubscriptionsDialog.h"

#include "imap/ImapCodec.h"
#include "logging/AppLogging.h"
#include "requests/OperationCodes.h"
#include "requests/RequestManager.h"
#include "util/HandOff.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Items keep the raw wire bytes under this role, and all subscription comparisons use them rather
// than the displayed text.
constexpr int kWireName = Qt::UserRole;  // the folder's wire name, kept beside what the list shows

}  // namespace

TFFolderSubscriptions::TFFolderSubscriptions(TRequestManager& requests, const TAccountInfo& account, QWidget* parent)
    : QDialog(parent),
      mRequests(requests),
      mAccount(account),
      mFolders(new QListWidget(this)),
      mApply(new QPushButton(QStringLiteral("Apply!"), this)),
      mStatus(new QLabel(this)) {
  setWindowTitle(QStringLiteral("Folder Subscriptions"));
  // Only RequestOver messages are handled: WParam carries the request id, and a nonzero LParam
  // means the request ran.
  mReceiver = std::make_unique<TAppMessageReceiver>([this](const TAppMessage& m) {
    if (m.Message == AppMsg::RequestOver) HandleRequestOver(static_cast<int>(m.WParam), m.LParam != 0);
  });
  // From here on, the over messages of invSubscriptions requests come to mReceiver.
  mRequests.SetInvokerTarget(invSubscriptions, mReceiver.get());

  auto* selectAll = new QPushButton(QStringLiteral("Select All"), this);
  auto* deselectAll = new QPushButton(QStringLiteral("Deselect All"), this);
  auto* refresh = new QPushButton(QStringLiteral("Refresh List"), this);
  auto* close = new QPushButton(QStringLiteral("Close / Cancel"), this);
  QFont bold = mApply->font();
  bold.setBold(true);
  mApply->setFont(bold);
  // Apply stays disabled until a tick changes or Select All or Deselect All is pressed.
  mApply->setEnabled(false);
  const auto tickAll = [this](Qt::CheckState state) {
    for (int row = 0; row < mFolders->count(); ++row) mFolders->item(row)->setCheckState(state);
    // Enabled even when every item already had that state.
    mApply->setEnabled(true);
  };
  connect(selectAll, &QPushButton::clicked, this, [tickAll] { tickAll(Qt::Checked); });
  connect(deselectAll, &QPushButton::clicked, this, [tickAll] { tickAll(Qt::Unchecked); });
  connect(refresh, &QPushButton::clicked, this, &TFFolderSubscriptions::ListFolders);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(mApply, &QPushButton::clicked, this, &TFFolderSubscriptions::Apply);
  connect(mFolders, &QListWidget::itemChanged, this, [this] { mApply->setEnabled(true); });

  auto* top = new QHBoxLayout;
  top->addWidget(selectAll);
  top->addWidget(deselectAll);
  top->addWidget(refresh);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(mApply);
  bottom->addStretch(1);
  bottom->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Select the folders that you want to mark as Subscribed in this account."), this));
  layout->addLayout(top);
  layout->addWidget(mStatus);
  layout->addWidget(mFolders, 1);
  layout->addLayout(bottom);
  resize(420, 480);
}

// Unregisters mReceiver so that no later over message is sent to it after the dialog is gone.
TFFolderSubscriptions::~TFFolderSubscriptions() { mRequests.SetInvokerTarget(invSubscriptions, nullptr); }

int TFFolderSubscriptions::Start(int kind, int operation) {
  auto request = std::make_unique<TRequest>(kind, ttIMAPWorker, invSubscriptions, mAccount);
  request->Operation = operation;
  if (operation == iopSubscribe) {
    // One pair per changed tick, in list order; the request goes even without one.
    for (int row = 0; row < mFolders->count(); ++row) {
      const QListWidgetItem* item = mFolders->item(row);
      const QByteArray wire = item->data(kWireName).toByteArray();
      const bool ticked = item->checkState() == Qt::Checked;
      // Names are compared in lower case, so a wire name "Inbox" counts as subscribed when the
      // server listed "INBOX".
      const bool subscribed = mSubscribed.contains(QString::fromUtf8(wire).toLower());
      // Only differences are sent: a ticked, unsubscribed folder adds (wire, true), and an
      // unticked, subscribed one adds (wire, false).
      if (ticked != subscribed) request->Data.Subscriptions.emplace_back(wire, ticked);
    }
  }
  return mRequests.InvokeRequest(std::move(request));
}

void TFFolderSubscriptions::ListFolders() {
  mStatus->setText(QStringLiteral("Getting folder list..."));
  Start(rkGettingFolders, iopListFolders);
}

void TFFolderSubscriptions::ListSubscribed() {
  mStatus->setText(QStringLiteral("Getting subscribed folders..."));
  Start(rkGettingSubscribed, iopListSubscribed);
}

void TFFolderSubscriptions::Apply() {
  mStatus->setText(QStringLiteral("Applying changes..."));
  mApply->setEnabled(false);
  Start(rkSubscriptions, iopSubscribe);
}

void TFFolderSubscriptions::HandleRequestOver(int requestId, bool ran) {
  Log::Dev.Trace(QStringLiteral("TFFolderSubscriptions.HandleRequestOver"));
  // Kind and data are read before RemoveRequest drops the request. An unknown id gives kind -1 and
  // reaches the default case.
  const TRequest* request = mRequests.FindRequest(requestId);
  const int kind = request ? request->Kind : -1;
  const TRequestDataInfo data = mRequests.DataOf(requestId);
  mRequests.RemoveRequest(requestId);
  switch (kind) {
    case rkGettingFolders:
      if (!ran) return;  // the status line keeps its text; the reason was reported
      // The subscribed listing is started before the list below is filled from this answer.
      ListSubscribed();
      {
        const QSignalBlocker quiet(mFolders);  // filling is no change of a tick
        mFolders->clear();
        for (const QByteArray& wire : data.Lines) {
          auto* item = new QListWidgetItem(ImapCodec::MailboxNameForDisplay(wire), mFolders);
          item->setData(kWireName, wire);
          item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
          // Every folder starts unticked; the subscribed answer then ticks the subscribed ones.
          item->setCheckState(Qt::Unchecked);
        }
      }
      // Filling the list is no edit, so there is nothing to apply yet.
      mApply->setEnabled(false);
      return;
    case rkGettingSubscribed:
      if (ran) {
        // mSubscribed is only added to here, and the end of an Apply clears it before listing
        // again.
        for (const QByteArray& wire : data.Lines) mSubscribed.insert(QString::fromUtf8(wire).toLower());
        const QSignalBlocker quiet(mFolders);
        for (int row = 0; row < mFolders->count(); ++row) {
          QListWidgetItem* item = mFolders->item(row);
          if (mSubscribed.contains(QString::fromUtf8(item->data(kWireName).toByteArray()).toLower()))
            item->setCheckState(Qt::Checked);
        }
      }
      // Cleared whether or not the listing ran.
      mStatus->clear();
      return;
    case rkSubscriptions:
      // Whatever the outcome, the folders are listed again, so the ticks show the server's state
      // after the change.
      mSubscribed.clear();
      mApply->setEnabled(false);
      ListFolders();
      return;
    default: return;
  }
}
