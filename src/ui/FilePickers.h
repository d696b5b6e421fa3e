#pragma once

#include <QString>
#include <QStringList>

class QWidget;

/// @short The file and folder dialogs of the conversion dialogs, behind one description
/// of what is asked, so that the dialogs can take a replacement (tests answer without a
/// native dialog).
namespace FilePickers {

/// @short What a file dialog asks for.
struct TFileQuestion {
  QString Caption;
  QString Start;          ///< the folder it opens in
  QStringList Filters;    ///< name filters, the first one chosen
  QString DefaultSuffix;  ///< added to a name typed without one; empty for none
};

/// The filters of .eml files: "*.eml files" and "All files".
[[nodiscard]] QStringList EmlFilters();
/// The filters of mbox files: "Unix mailbox files" and "All files".
[[nodiscard]] QStringList MboxFilters();
/// The filters of text files: "Text files" and "All files".
[[nodiscard]] QStringList TextFilters();

/// The folder a dialog starts in for a remembered folder setting: the setting, or the
/// home directory when it is empty.
[[nodiscard]] QString StartFolder(const QString& setting);
/// The folder of a chosen file.
[[nodiscard]] QString FolderOf(const QString& file);

/// One existing file; empty when cancelled.
[[nodiscard]] QString OpenFile(QWidget* parent, const TFileQuestion& question);
/// Existing files, several allowed; empty when cancelled.
[[nodiscard]] QStringList OpenFiles(QWidget* parent, const TFileQuestion& question);
/// One file that need not exist yet (it is to be written); empty when cancelled.
[[nodiscard]] QString FileToWrite(QWidget* parent, const TFileQuestion& question);
/// An existing folder; empty when cancelled.
[[nodiscard]] QString Folder(QWidget* parent, const QString& start);

}  // namespace FilePickers
