#pragma once

#include "util/Display.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;

/// @short The password prompt: account name, a masked box and "Save Password".
///
/// OK is refused while the box is empty; Cancel returns what the box holds.
class TFPassword : public QDialog {
  Q_OBJECT
 public:
  explicit TFPassword(const QString& accountName, QWidget* parent = nullptr);
  [[nodiscard]] TPasswordAnswer Answer() const;

  void accept() override;

 private:
  QLineEdit* mPassword;
  QCheckBox* mSave;
};
