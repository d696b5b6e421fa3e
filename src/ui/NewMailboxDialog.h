#pragma once

#include <QDialog>

class QLineEdit;

/// @short "Enter name for new mailbox": one text box, OK and Cancel; OK is refused
/// while the box is empty. Create and Rename Mailbox ask for the name with it.
class TFNewMailbox : public QDialog {
  Q_OBJECT
 public:
  explicit TFNewMailbox(QWidget* parent = nullptr);
  /// Fills the box before the dialog is shown (a rename starts from the old name).
  void SetMailboxName(const QString& name);
  [[nodiscard]] QString MailboxName() const;

  void accept() override;

  [[nodiscard]] QLineEdit* NameBox() { return mName; }

 private:
  QLineEdit* mName;
};
