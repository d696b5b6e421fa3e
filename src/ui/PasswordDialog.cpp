/*
 * Asks for an account's password, showing the account name in bold above a masked line edit and a
 * "Save Password" check box. OK runs the overridden accept, which refuses an empty box with a
 * notice and leaves the dialog open. Answer packs the typed text, the check state and whether the
 * dialog ended with OK, so it is read after the dialog closes.
 */
#include "ui/PasswordDialog.h"

#include "ui/Boxes.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

TFPassword::TFPassword(const QString& accountName, QWidget* parent)
    : QDialog(parent), mPassword(new QLineEdit(this)), mSave(new QCheckBox(QStringLiteral("Save Password"), this)) {
  setWindowTitle(QStringLiteral("Password"));
  mPassword->setEchoMode(QLineEdit::Password);
  auto* name = new QLabel(accountName, this);
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  // Plain text, so any markup characters in the account name are shown as they are.
  name->setTextFormat(Qt::PlainText);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &TFPassword::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TFPassword::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Please enter the password for account:"), this));
  layout->addWidget(name);
  layout->addWidget(mPassword);
  layout->addWidget(mSave);
  layout->addWidget(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // Centred on the screen, not on the window that asked: a login may run before any is shown.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // The size is settled first so that rect() has the final size when the dialog is centred on
    // the available screen area.
    adjustSize();
    move(screen->availableGeometry().center() - rect().center());
  }
}

bool TFPassword::event(QEvent* e) {
  // Focus goes back to the password box each time the window is activated, for example after the
  // notice about an empty box is closed.
  if (e->type() == QEvent::WindowActivate) mPassword->setFocus();
  return QDialog::event(e);
}

void TFPassword::accept() {
  if (mPassword->text().isEmpty()) {
    Boxes::Show(this, Boxes::TKind::Information, QStringLiteral("Please enter the password or click Cancel"));
    return;
  }
  QDialog::accept();
}

TPasswordAnswer TFPassword::Answer() const {
  TPasswordAnswer answer;
  answer.Password = mPassword->text();
  answer.SavePassword = mSave->isChecked();
  // On Cancel this is false, but Password still holds whatever was typed.
  answer.Accepted = result() == QDialog::Accepted;
  return answer;
}
