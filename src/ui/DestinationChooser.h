#pragma once

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QStringList>

#include <functional>

class QComboBox;
class QLabel;
class QListWidget;

/// @short "Destination Mailbox": the mailbox copies and moves go to, a mailbox of the
/// tree's account or of any other account. The window keeps one for the whole run.
///
/// The tree's account lists the tree's mailboxes; picking another account asks the
/// window for that account's folders (ListFolders), which come back through ShowFolders.
class TFDestinationChooser : public QDialog {
  Q_OBJECT
 public:
  explicit TFDestinationChooser(QWidget* parent = nullptr);

  /// Asks for the folders of another account; the window answers with ShowFolders.
  std::function<void(const QString& account)> ListFolders;

  /// Offers `accounts` and lists `mailboxes` (displayed names, in tree order) of the
  /// tree's `account`, selecting `position`; the choice is made when the user confirms it.
  void Fill(const QString& account, const QStringList& mailboxes, int position, const QStringList& accounts = {});
  /// The folders of another account (wire names), or why they could not be listed.
  void ShowFolders(const QString& account, const QList<QByteArray>& wireNames, const QString& failure = {});
  /// Forgets the choice (the tree it was made from is gone).
  void Forget();

  /// Whether a destination is chosen; the "To" entries of the list menu need one.
  [[nodiscard]] bool DestinationChosen() const { return mChosen; }
  /// The chosen mailbox's displayed name.
  [[nodiscard]] QString DestinationMailbox() const;
  /// The chosen mailbox + " @ " + the account.
  [[nodiscard]] QString DestinationText() const;
  /// The account of the chosen mailbox.
  [[nodiscard]] QString DestinationAccount() const { return mChosenAccount; }
  /// Whether the chosen mailbox belongs to another account than the tree's.
  [[nodiscard]] bool IsOtherAccount() const { return mChosen && mChosenAccount != mTreeAccount; }
  /// The chosen mailbox's wire name, known for another account's mailboxes.
  [[nodiscard]] QByteArray DestinationWireName() const;

  void accept() override;

  [[nodiscard]] QListWidget* MailboxList() { return mMailboxes; }
  [[nodiscard]] QComboBox* AccountList() { return mAccount; }

 private:
  void AccountPicked(const QString& account);

  QComboBox* mAccount;
  QListWidget* mMailboxes;
  QLabel* mStatus;
  QString mTreeAccount;
  QStringList mTreeMailboxes;
  QString mChosenAccount;
  bool mChosen = false;
};
