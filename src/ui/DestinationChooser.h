#pragma once

#include <QDialog>

class QComboBox;
class QListWidget;

/// @short "Destination Mailbox": the mailbox copies and moves go to, chosen among the
/// mailboxes of the tree's account. The window keeps one for the whole run.
class TFDestinationChooser : public QDialog {
  Q_OBJECT
 public:
  explicit TFDestinationChooser(QWidget* parent = nullptr);

  /// Lists `mailboxes` (displayed names, in tree order) of `account` and selects
  /// `position`; the choice is made when the user confirms it.
  void Fill(const QString& account, const QStringList& mailboxes, int position);
  /// Forgets the choice (the tree it was made from is gone).
  void Forget();

  /// Whether a destination is chosen; the "To" entries of the list menu need one.
  [[nodiscard]] bool DestinationChosen() const { return mChosen; }
  /// The chosen mailbox's displayed name.
  [[nodiscard]] QString DestinationMailbox() const;
  /// The chosen mailbox + " @ " + the account.
  [[nodiscard]] QString DestinationText() const;

  void accept() override;

  [[nodiscard]] QListWidget* MailboxList() { return mMailboxes; }

 private:
  QComboBox* mAccount;
  QListWidget* mMailboxes;
  bool mChosen = false;
};
