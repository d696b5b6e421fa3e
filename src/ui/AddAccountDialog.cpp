/*
 * Collects a new IMAP account's settings in a modal form and refuses OK until they pass its
 * checks. The constructor builds the controls and ties the SSL box to the port text. accept()
 * checks the typed values and closes the dialog only when all of them pass. GetAccountInfo then
 * copies the controls into an account record. The account list is only read, to find whether the
 * name is free.
 */
#include "ui/AddAccountDialog.h"

#include "settings/Accounts.h"
#include "settings/EncryptIt.h"
#include "settings/SpamHandles.h"
#include "ui/Boxes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFAddAccount::TFAddAccount(const TAccounts& accounts, TSpamHandles& spamHandles, QWidget* parent)
    : QDialog(parent),
      mAccounts(accounts),
      mName(new QLineEdit(this)),
      mUser(new QLineEdit(this)),
      mPassword(new QLineEdit(this)),
      mSavePassword(new QCheckBox(QStringLiteral("Save it"), this)),
      mServer(new QLineEdit(this)),
      mPort(new QLineEdit(QStringLiteral("143"), this)),
      mSsl(new QCheckBox(QStringLiteral("Use Secure Connection (SSL)"), this)),
      mSmartInbox(new QCheckBox(QStringLiteral("Smart INBOX"), this)),
      mSpamHandle(new QComboBox(this)) {
  setWindowTitle(QStringLiteral("Add Account"));
  mPassword->setEchoMode(QLineEdit::Password);
  mSavePassword->setChecked(true);
  // Position 0 is "None", so handle i of the list sits at position i + 1 and the index
  // GetAccountInfo saves counts "None" as 0.
  mSpamHandle->addItem(QStringLiteral("None"));
  for (int i = 0; i < spamHandles.Count(); ++i) mSpamHandle->addItem(spamHandles.GetSpamHandle(i).Name);
  mSpamHandle->setCurrentIndex(0);

  auto* passwordRow = new QHBoxLayout;
  passwordRow->addWidget(mPassword, 1);
  passwordRow->addWidget(mSavePassword);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Account"), mName);
  form->addRow(QStringLiteral("Username"), mUser);
  form->addRow(QStringLiteral("Password"), passwordRow);
  form->addRow(QStringLiteral("Server"), mServer);
  form->addRow(QStringLiteral("Port"), mPort);
  form->addRow(QString(), mSsl);
  form->addRow(QString(), mSmartInbox);
  form->addRow(QStringLiteral("Spam handle"), mSpamHandle);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &TFAddAccount::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TFAddAccount::reject);
  // Overwrites whatever port was typed each time the box changes: ticking gives 993, unticking
  // 143.
  connect(mSsl, &QCheckBox::toggled, this,
          [this](bool on) { mPort->setText(on ? QStringLiteral("993") : QStringLiteral("143")); });

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
  setTabOrder(mName, mUser);
  setTabOrder(mUser, mPassword);
  setTabOrder(mPassword, mSavePassword);
  setTabOrder(mSavePassword, mServer);
  setTabOrder(mServer, mPort);
  setTabOrder(mPort, mSsl);
  setTabOrder(mSsl, mSmartInbox);
  setTabOrder(mSmartInbox, mSpamHandle);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TFAddAccount::accept() {
  const bool complete = !mName->text().isEmpty() && !mUser->text().isEmpty() && !mPassword->text().isEmpty() &&
                        !mServer->text().isEmpty() && !mPort->text().isEmpty();
  // The name is checked even when a field is empty, and an Empty answer gets the same message as a
  // missing field.
  const TAccountNameProblem problem = mAccounts.CheckAccountName(mName->text());
  if (!complete || problem == TAccountNameProblem::Empty) {
    Boxes::Show(this, Boxes::TKind::Information,
                QStringLiteral("You have to specify values for all fields. Press \"Cancel\" if you want to quit the "
                               "account creation."));
    return;
  }
  if (problem == TAccountNameProblem::Taken) {
    // Names key the cache, the backups and the typed passwords: two accounts cannot share one.
    Boxes::Show(this, Boxes::TKind::Information,
                QStringLiteral("An account named \"%1\" already exists. Please choose another name.")
                    .arg(mName->text()));
    return;
  }
  // Only the name and the port are set on the probe, so PortProblem sees default values for every
  // other field.
  TAccountInfo probe;
  probe.Name = mName->text();
  bool isNumber = false;
  // Text that is not a whole number, such as "abc", makes isNumber false and gets the fixed range
  // message; a number such as 70000 goes to PortProblem, and any non-empty answer it gives is
  // shown as is.
  probe.Port = mPort->text().toInt(&isNumber);
  if (const QString portProblem = isNumber ? PortProblem(probe) : QStringLiteral("The port must be a number from 1 to 65535");
      !portProblem.isEmpty()) {
    Boxes::Show(this, Boxes::TKind::Information, portProblem);
    return;
  }
  QDialog::accept();
}

void TFAddAccount::GetAccountInfo(TAccountInfo& account) const {
  account.Name = mName->text();
  account.Username = mUser->text();
  account.SavePassword = mSavePassword->isChecked();
  // Without Save it the password is not kept at all; with it the stored value is the scrambled
  // text, not the typed one.
  account.Password = account.SavePassword ? ScramblePassword(mPassword->text()) : QString();
  account.IMAPServer = mServer->text();
  bool ok = false;
  const int port = mPort->text().toInt(&ok);
  // accept() has already refused a port that is not a number, so this fallback of 143 matters only
  // when accept() was not passed.
  account.Port = ok ? port : 143;
  account.SSL = mSsl->isChecked();
  account.SmartInbox = mSmartInbox->isChecked();
  // currentIndex is -1 when the list has no selection; max turns that into 0, the "None" entry.
  account.SpamHandle = std::max(0, mSpamHandle->currentIndex());
}
