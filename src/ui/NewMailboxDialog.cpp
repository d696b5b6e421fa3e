/*
 * Asks for a mailbox name with a single line edit above OK and Cancel. OK goes through the
 * overridden accept, which keeps the dialog open with a warning while the box is empty. Callers
 * fill the box with SetMailboxName before showing it and read MailboxName after it closes.
 */
#include "ui/NewMailboxDialog.h"

#include "ui/Boxes.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFNewMailbox::TFNewMailbox(QWidget* parent) : QDialog(parent), mName(new QLineEdit(this)) {
  setWindowTitle(QStringLiteral("Enter name for new mailbox"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &TFNewMailbox::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TFNewMailbox::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(mName);
  layout->addWidget(buttons);
  // A fixed size lets the layout alone decide the dialog's size, so the box cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  if (parent) {
    // The size is settled first so that rect() already has the final size when the dialog is
    // centred on its parent.
    adjustSize();
    move(parent->geometry().center() - rect().center());
  }
}

void TFNewMailbox::SetMailboxName(const QString& name) { mName->setText(name); }

QString TFNewMailbox::MailboxName() const { return mName->text(); }

void TFNewMailbox::accept() {
  // Only a completely empty text is refused; a name of spaces passes.
  if (mName->text().isEmpty()) {
    Boxes::Show(this, Boxes::TKind::Warning, QStringLiteral("Mailbox name is not specified"));
    return;
  }
  QDialog::accept();
}
