#include "ui/PasswordDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

TFPassword::TFPassword(const QString& accountName, QWidget* parent)
    : QDialog(parent), mPassword(new QLineEdit(this)), mSave(new QCheckBox(tr("Save Password"), this)) {
  setWindowTitle(tr("Password"));
  mPassword->setEchoMode(QLineEdit::Password);
  auto* form = new QFormLayout;
  form->addRow(tr("Account:"), new QLabel(accountName, this));
  form->addRow(tr("Password:"), mPassword);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &TFPassword::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TFPassword::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(mSave);
  layout->addWidget(buttons);
}

void TFPassword::accept() {
  if (mPassword->text().isEmpty()) {
    QMessageBox::information(this, windowTitle(), tr("Please enter the password or click Cancel"));
    return;
  }
  QDialog::accept();
}

TPasswordAnswer TFPassword::Answer() const {
  TPasswordAnswer answer;
  answer.Password = mPassword->text();
  answer.SavePassword = mSave->isChecked();
  answer.Accepted = result() == QDialog::Accepted;
  return answer;
}
