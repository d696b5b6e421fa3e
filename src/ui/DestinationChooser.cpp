#include "ui/DestinationChooser.h"

#include "ui/Boxes.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TFDestinationChooser::TFDestinationChooser(QWidget* parent)
    : QDialog(parent), mAccount(new QComboBox(this)), mMailboxes(new QListWidget(this)) {
  setWindowTitle(QStringLiteral("Destination Mailbox"));
  mAccount->setEnabled(false);  // the tree's account: copies go within it
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("Account"), this));
  top->addWidget(mAccount, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &TFDestinationChooser::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TFDestinationChooser::reject);
  connect(mMailboxes, &QListWidget::itemDoubleClicked, this, &TFDestinationChooser::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(mMailboxes, 1);
  layout->addWidget(buttons);
  resize(320, 400);
}

void TFDestinationChooser::Fill(const QString& account, const QStringList& mailboxes, int position) {
  mAccount->clear();
  mAccount->addItem(account);
  mMailboxes->clear();
  mMailboxes->addItems(mailboxes);
  mMailboxes->setCurrentRow(position);
  // Nothing is chosen until the user says so: a key must not copy to a mailbox picked for them.
  mChosen = false;
}

void TFDestinationChooser::Forget() {
  mAccount->clear();
  mMailboxes->clear();
  mChosen = false;
}

QString TFDestinationChooser::DestinationMailbox() const {
  const QListWidgetItem* item = mMailboxes->currentItem();
  return item ? item->text() : QString();
}

QString TFDestinationChooser::DestinationText() const {
  return mChosen ? DestinationMailbox() + QStringLiteral(" @ ") + mAccount->currentText() : QString();
}

void TFDestinationChooser::accept() {
  if (!mMailboxes->currentItem()) {
    Boxes::Show(this, Boxes::TKind::Information, QStringLiteral("Please choose a destination mailbox or click the Cancel button"));
    return;
  }
  mChosen = true;
  QDialog::accept();
}
