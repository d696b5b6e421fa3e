#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class TAccountInfo;
class TAccounts;
class TSpamHandles;

/// @short The Add Account dialog: name, login, password, server, port, SSL, smart INBOX
/// and spam handle of a new account.
///
/// OK is refused while any of the five text boxes is empty, and for a name another
/// account already has. Ticking SSL puts 993 into the port box, unticking it 143.
class TFAddAccount : public QDialog {
  Q_OBJECT
 public:
  /// `accounts` is read to refuse a name that is taken; `spamHandles` fills the handle list.
  TFAddAccount(const TAccounts& accounts, TSpamHandles& spamHandles, QWidget* parent = nullptr);

  /// Fills `account` from the controls; read it only after the dialog closed with OK.
  void GetAccountInfo(TAccountInfo& account) const;

  void accept() override;

  [[nodiscard]] QLineEdit* NameBox() { return mName; }
  [[nodiscard]] QLineEdit* UserBox() { return mUser; }
  [[nodiscard]] QLineEdit* PasswordBox() { return mPassword; }
  [[nodiscard]] QCheckBox* SavePasswordBox() { return mSavePassword; }
  [[nodiscard]] QLineEdit* ServerBox() { return mServer; }
  [[nodiscard]] QLineEdit* PortBox() { return mPort; }
  [[nodiscard]] QCheckBox* SslBox() { return mSsl; }
  [[nodiscard]] QCheckBox* SmartInboxBox() { return mSmartInbox; }
  [[nodiscard]] QComboBox* SpamHandleBox() { return mSpamHandle; }

 private:
  const TAccounts& mAccounts;
  QLineEdit* mName;
  QLineEdit* mUser;
  QLineEdit* mPassword;
  QCheckBox* mSavePassword;
  QLineEdit* mServer;
  QLineEdit* mPort;
  QCheckBox* mSsl;
  QCheckBox* mSmartInbox;
  QComboBox* mSpamHandle;
};
