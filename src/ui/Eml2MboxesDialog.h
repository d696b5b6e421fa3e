#pragma once

#include "requests/Request.h"

#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QToolButton;
class TMiscSettings;

/// @short "eml2mboxes": a tree of folders of .eml files to turn into one mbox file per
/// folder, and the folder the mbox files go to.
///
/// Modal and made anew for each use. The folder dialogs change the remembered .eml and
/// mbox folders of `misc` as soon as they return. After OK: EmlFolder, MboxFolder and
/// Options.
class TFEml2MboxesDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TFEml2MboxesDlg(TMiscSettings& misc, QWidget* parent = nullptr);

  /// The top of the tree of .eml folders (its text box).
  [[nodiscard]] QString EmlFolder() const;
  /// The folder the mbox files go to (its text box).
  [[nodiscard]] QString MboxFolder() const;
  /// The line ends from the check box, the rest at their defaults.
  [[nodiscard]] TConversionOptions Options() const;

  /// Puts the remembered folders into the text boxes and the options back to their
  /// defaults; showing the dialog does this.
  void Reset();

  /// Asks for a folder starting at `start`; empty when cancelled. A folder dialog unless
  /// replaced.
  std::function<QString(QWidget* parent, const QString& start)> ChooseFolder;

  [[nodiscard]] QLineEdit* EmlFolderBox() { return mEmlBox; }
  [[nodiscard]] QLineEdit* MboxFolderBox() { return mMboxBox; }
  [[nodiscard]] QToolButton* EmlBrowseButton() { return mEmlBrowse; }
  [[nodiscard]] QToolButton* MboxBrowseButton() { return mMboxBrowse; }
  [[nodiscard]] QCheckBox* UnixLineEndsBox() { return mUnix; }
  [[nodiscard]] QPushButton* ConvertButton() { return mConvert; }
  [[nodiscard]] QPushButton* CancelButton() { return mCancel; }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void Browse(QLineEdit* box, QString& setting);
  void Convert();

  TMiscSettings& mMisc;
  QLineEdit* mEmlBox;
  QToolButton* mEmlBrowse;
  QLineEdit* mMboxBox;
  QToolButton* mMboxBrowse;
  QCheckBox* mUnix;
  QPushButton* mConvert;
  QPushButton* mCancel;
};
