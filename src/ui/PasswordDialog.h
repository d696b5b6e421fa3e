#pragma once

#include "util/Display.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;

/// @short The password prompt: account name, a masked box and "Save Password".
///
/// OK is refused while the box is empty; Cancel returns what the box holds. The main
/// window's AskPassword shows it modally for a login whose password is not saved.
class TFPassword : public QDialog {
  Q_OBJECT
 public:
  explicit TFPassword(const QString& accountName, QWidget* parent = nullptr);
  /// What the box and the check box hold, and whether the dialog closed with OK.
  [[nodiscard]] TPasswordAnswer Answer() const;

  void accept() override;

  [[nodiscard]] QLineEdit* PasswordBox() { return mPassword; }
  [[nodiscard]] QCheckBox* SavePasswordBox() { return mSave; }

 protected:
  bool event(QEvent* e) override;

 private:
  QLineEdit* mPassword;
  QCheckBox* mSave;
};
