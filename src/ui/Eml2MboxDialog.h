#pragma once

#include "requests/Request.h"
#include "ui/FilePickers.h"

#include <QDialog>
#include <QStringList>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;
class TMiscSettings;

/// @short "eml2mbox": the .eml files to put into one mbox file, that file, and whether
/// to append to it or replace it.
///
/// Modal and made anew for each use. The file dialogs change the remembered .eml and
/// mbox folders of `misc` as soon as they return. After OK: Files, MboxFile and Options.
class TFEml2MboxDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TFEml2MboxDlg(TMiscSettings& misc, QWidget* parent = nullptr);

  /// The question whether to append to an existing mbox file; exact text.
  [[nodiscard]] static QString AppendQuestion();

  /// The listed .eml files, in list order (a file added twice is there twice).
  [[nodiscard]] QStringList Files() const;
  /// The mbox file named in the text box.
  [[nodiscard]] QString MboxFile() const;
  /// The line ends from the check box; Overwrite from the answer to AppendQuestion.
  [[nodiscard]] TConversionOptions Options() const;

  /// Puts the remembered mbox folder into the text box and the options back to their
  /// defaults; showing the dialog does this.
  void Reset();

  /// Asks for .eml files ("Add files"). A file dialog unless replaced.
  std::function<QStringList(QWidget* parent, const FilePickers::TFileQuestion& question)> ChooseFiles;
  /// Asks for the mbox file ("..."); the file need not exist. A file dialog unless replaced.
  std::function<QString(QWidget* parent, const FilePickers::TFileQuestion& question)> ChooseMboxFile;

  [[nodiscard]] QListWidget* FileList() { return mList; }
  [[nodiscard]] QLabel* CountLabel() { return mCount; }
  [[nodiscard]] QLineEdit* MboxBox() { return mMboxBox; }
  [[nodiscard]] QToolButton* BrowseButton() { return mBrowse; }
  [[nodiscard]] QCheckBox* UnixLineEndsBox() { return mUnix; }
  [[nodiscard]] QPushButton* AddButton() { return mAdd; }
  [[nodiscard]] QPushButton* RemoveButton() { return mRemove; }
  [[nodiscard]] QPushButton* ConvertButton() { return mConvert; }
  [[nodiscard]] QPushButton* CancelButton() { return mCancel; }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void AddFiles();
  void RemoveFiles();
  void BrowseMbox();
  void Convert();
  void UpdateCount();

  TMiscSettings& mMisc;
  bool mOverwrite = false;

  QListWidget* mList;
  QPushButton* mAdd;
  QPushButton* mRemove;
  QLabel* mCount;
  QLineEdit* mMboxBox;
  QToolButton* mBrowse;
  QCheckBox* mUnix;
  QPushButton* mConvert;
  QPushButton* mCancel;
};
