/*
 * This dialog holds an account box and a mailbox list. Fill loads the tree's account and its
 * mailboxes; changing the account calls AccountPicked, which either puts the saved tree mailboxes
 * back or shows a status line and asks ListFolders for the other account's folders. The reply
 * comes back through ShowFolders and is dropped if the user has meanwhile picked another account.
 * accept records the choice, while Fill and Forget clear it. Only items of other accounts carry a
 * wire name, so DestinationWireName is empty for the tree's mailboxes.
 */
#include "ui/DestinationChooser.h"

#include "imap/ImapCodec.h"
#include "ui/Boxes.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {
constexpr int kWireName = Qt::UserRole + 1;  // another account's mailbox: its wire name
}

TFDestinationChooser::TFDestinationChooser(QWidget* parent)
    : QDialog(parent), mAccount(new QComboBox(this)), mMailboxes(new QListWidget(this)), mStatus(new QLabel(this)) {
  setWindowTitle(QStringLiteral("Destination Mailbox"));
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("Account"), this));
  top->addWidget(mAccount, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &TFDestinationChooser::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TFDestinationChooser::reject);
  connect(mMailboxes, &QListWidget::itemDoubleClicked, this, &TFDestinationChooser::accept);
  // Every change of the account text runs AccountPicked, which is why Fill blocks the box's
  // signals while refilling it.
  connect(mAccount, &QComboBox::currentTextChanged, this, &TFDestinationChooser::AccountPicked);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(mStatus);
  layout->addWidget(mMailboxes, 1);
  layout->addWidget(buttons);
  mStatus->hide();
  resize(320, 400);
}

void TFDestinationChooser::Fill(const QString& account, const QStringList& mailboxes, int position,
                                const QStringList& accounts) {
  mTreeAccount = account;
  mTreeMailboxes = mailboxes;
  {
    // Without the blocker, clearing and refilling the box would run AccountPicked, clear the list
    // and possibly ask for folders.
    const QSignalBlocker quiet(mAccount);
    mAccount->clear();
    // The tree's account is put first when the given accounts lack it: {"A","B"} with account "C"
    // gives C, A, B.
    mAccount->addItems(accounts.contains(account) ? accounts : QStringList{account} + accounts);
    mAccount->setCurrentText(account);
  }
  mStatus->hide();
  mMailboxes->clear();
  mMailboxes->addItems(mailboxes);
  mMailboxes->setCurrentRow(position);
  // Nothing is chosen until the user says so: a key must not copy to a mailbox picked for them.
  mChosen = false;
}

void TFDestinationChooser::AccountPicked(const QString& account) {
  mMailboxes->clear();
  if (account == mTreeAccount) {
    mStatus->hide();
    mMailboxes->addItems(mTreeMailboxes);
    // Going back to the tree's account selects the first mailbox, not the position Fill was given.
    mMailboxes->setCurrentRow(0);
    return;
  }
  mStatus->setText(QStringLiteral("Getting folder list..."));
  mStatus->show();
  // Without a ListFolders callback the list stays empty under the status text.
  if (ListFolders) ListFolders(account);
}

void TFDestinationChooser::ShowFolders(const QString& account, const QList<QByteArray>& wireNames,
                                       const QString& failure) {
  if (account != mAccount->currentText()) return;  // the user went on to another account
  mMailboxes->clear();
  if (!failure.isEmpty()) {
    // On failure the list stays empty and the status line, shown by AccountPicked, now gives the
    // reason.
    mStatus->setText(failure);
    return;
  }
  mStatus->hide();
  for (const QByteArray& wire : wireNames) {
    auto* item = new QListWidgetItem(ImapCodec::MailboxNameForDisplay(wire), mMailboxes);
    // The list shows the decoded name and keeps the wire name for DestinationWireName.
    item->setData(kWireName, wire);
  }
  mMailboxes->setCurrentRow(0);
}

// mChosenAccount is not cleared, but DestinationText and IsOtherAccount check mChosen first.
void TFDestinationChooser::Forget() {
  mAccount->clear();
  mMailboxes->clear();
  mTreeAccount.clear();
  mTreeMailboxes.clear();
  mChosen = false;
}

QString TFDestinationChooser::DestinationMailbox() const {
  const QListWidgetItem* item = mMailboxes->currentItem();
  return item ? item->text() : QString();
}

QByteArray TFDestinationChooser::DestinationWireName() const {
  const QListWidgetItem* item = mMailboxes->currentItem();
  return item ? item->data(kWireName).toByteArray() : QByteArray();
}

QString TFDestinationChooser::DestinationText() const {
  // This gives, for example, "Archive @ Work", or an empty string when nothing is chosen. The
  // mailbox part reads the list's current item at call time.
  return mChosen ? DestinationMailbox() + QStringLiteral(" @ ") + mChosenAccount : QString();
}

void TFDestinationChooser::accept() {
  // Without a current item the dialog says so and stays open.
  if (!mMailboxes->currentItem()) {
    Boxes::Show(this, Boxes::TKind::Information, QStringLiteral("Please choose a destination mailbox or click the Cancel button"));
    return;
  }
  mChosen = true;
  // The account is recorded at confirmation, so later changes in the box do not alter it.
  mChosenAccount = mAccount->currentText();
  QDialog::accept();
}
