#pragma once

#include "ui/FilePickers.h"

#include <QDialog>
#include <QStringList>

#include <functional>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;
class TMiscSettings;

/// @short "mbox2eml": the mbox files to split into .eml files, and the folder below
/// which each gets a folder of its own.
///
/// Modal and made anew for each use. The file and folder dialogs change the remembered
/// mbox and .eml folders of `misc` as soon as they return. "Convert" leaves out missing
/// files and files whose folder cannot be made (each with a warning) and fills the two
/// parallel lists read after OK: MboxFiles and Destinations.
class TFMbox2EmlDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TFMbox2EmlDlg(TMiscSettings& misc, QWidget* parent = nullptr);

  /// The mbox files to convert, in list order.
  [[nodiscard]] const QStringList& MboxFiles() const { return mMboxFiles; }
  /// The folder of each of MboxFiles' .eml files, at the same position.
  [[nodiscard]] const QStringList& Destinations() const { return mDestinations; }

  /// Puts the remembered .eml folder into the text box and ticks the dots box; showing
  /// the dialog does this.
  void Reset();

  /// Asks for mbox files. A file dialog unless replaced.
  std::function<QStringList(QWidget* parent, const FilePickers::TFileQuestion& question)> ChooseFiles;
  /// Asks for a folder starting at `start`; empty when cancelled. A folder dialog unless
  /// replaced.
  std::function<QString(QWidget* parent, const QString& start)> ChooseFolder;

  [[nodiscard]] QListWidget* FileList() { return mList; }
  [[nodiscard]] QPushButton* SelectButton() { return mSelect; }
  [[nodiscard]] QPushButton* ClearButton() { return mClear; }
  [[nodiscard]] QCheckBox* DotsBox() { return mDots; }
  [[nodiscard]] QLineEdit* FolderBox() { return mFolderBox; }
  [[nodiscard]] QToolButton* BrowseButton() { return mBrowse; }
  [[nodiscard]] QPushButton* ConvertButton() { return mConvert; }
  [[nodiscard]] QPushButton* CancelButton() { return mCancel; }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void SelectFiles();
  void BrowseFolder();
  void Convert();

  TMiscSettings& mMisc;
  QStringList mMboxFiles;
  QStringList mDestinations;

  QPushButton* mSelect;
  QListWidget* mList;
  QPushButton* mClear;
  QCheckBox* mDots;
  QLineEdit* mFolderBox;
  QToolButton* mBrowse;
  QPushButton* mConvert;
  QPushButton* mCancel;
};
