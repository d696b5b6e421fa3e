// The three conversion dialogs (eml2mbox, eml2mboxes, mbox2eml): their refusals and
// questions with the answers' effects, the folders they remember, what they hand to
// the main window, and eml2mbox run from the Tools menu into an mbox file.

#include "settings/AppSettings.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "ui/Eml2MboxDialog.h"
#include "ui/Eml2MboxesDialog.h"
#include "ui/Main.h"
#include "ui/Mbox2EmlDialog.h"
#include "ui/UiTestSupport.h"
#include "util/HandOff.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Each test drives a real dialog with its file and folder pickers replaced by lambdas, so the test
// decides what the user "chose" and records what the dialog asked. Message boxes go to a
// TBoxRecorder, whose Texts and Kinds lists show what was shown and whose Answer field decides the
// reply to a question. TAcceptWatch tells whether Convert closed the dialog, and the remembered
// folders in TMiscSettings are read back to see what each action stored. The ConversionCommands
// tests instead open the dialogs from the main window's actions and wait for the conversions to
// finish and write their files.
const QString kAppendQuestion = QStringLiteral(
    "The mbox file you specified already exists. Do you want to append new emls to this file?\n\n"
    "Click YES to append, NO to overwrite, CANCEL to cancel the action");

QByteArray Eml(const char* subject, const char* body) {
  return QByteArray("From: Ann <ann@example.org>\r\nDate: Mon, 05 Jan 2004 13:45:00 +0000\r\nSubject: ") + subject +
         "\r\n\r\n" + body + "\r\n";
}

// Whether the dialog was closed with OK (its accepted signal came).
class TAcceptWatch {
 public:
  // Both flags start false, and a refused Convert leaves both false because the dialog simply
  // stays open.
  explicit TAcceptWatch(QDialog& dialog) {
    QObject::connect(&dialog, &QDialog::accepted, [this] { Accepted = true; });
    QObject::connect(&dialog, &QDialog::rejected, [this] { Rejected = true; });
  }
  bool Accepted = false;
  bool Rejected = false;
};

// Each test gets a fresh temporary folder with "eml" and "mbox" subfolders that serve as the
// remembered folders. The dialogs are built on this misc object and the tests read it after clicks
// to see what was remembered.
class ConversionDialogs : public ::testing::Test {
 protected:
  // Creating the folders is asserted, since the start-folder expectations compare picker arguments
  // with exactly these paths.
  void SetUp() override {
    misc.EMLDir = dir.File(QStringLiteral("eml"));
    misc.MboxDir = dir.File(QStringLiteral("mbox"));
    ASSERT_TRUE(QDir().mkpath(misc.EMLDir));
    ASSERT_TRUE(QDir().mkpath(misc.MboxDir));
  }

  TTempDir dir;
  TMiscSettings misc;
  TBoxRecorder boxes;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// eml2mbox

TEST_F(ConversionDialogs, Eml2MboxStartsWithTheMboxFolderAndUnixLineEnds) {
  // A new dialog takes its mbox box from the remembered MboxDir, with the line-ends box checked
  // and a count of zero.
  TFEml2MboxDlg dialog(misc);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("eml2mbox"));
  EXPECT_EQ(dialog.MboxBox()->text(), misc.MboxDir);
  EXPECT_TRUE(dialog.UnixLineEndsBox()->isChecked());
  EXPECT_EQ(dialog.UnixLineEndsBox()->text(), QStringLiteral("Save with Unix line ending"));
  EXPECT_EQ(dialog.CountLabel()->text(), QStringLiteral("0"));
  EXPECT_TRUE(dialog.ConvertButton()->isDefault());
  EXPECT_EQ(dialog.BrowseButton()->toolTip(), QStringLiteral("Click here to specify the file through the Save Dialog"));

  // Showing it again puts back what a previous use changed.
  dialog.MboxBox()->setText(QStringLiteral("/elsewhere/x.mbox"));
  dialog.UnixLineEndsBox()->setChecked(false);
  // The remembered folder is changed while the dialog is hidden, so show() must read misc again
  // rather than keep the value it was built with.
  misc.MboxDir = dir.Path();
  dialog.show();
  EXPECT_EQ(dialog.MboxBox()->text(), dir.Path());
  EXPECT_TRUE(dialog.UnixLineEndsBox()->isChecked());
  dialog.hide();
}

TEST_F(ConversionDialogs, Eml2MboxAddsRemovesAndCountsFiles) {
  TFEml2MboxDlg dialog(misc);
  // The picker hook stands in for the file dialog: it stores the question so caption and start
  // folder can be checked, and returns whatever answer currently holds.
  FilePickers::TFileQuestion asked;
  QStringList answer = {QStringLiteral("/a/one.eml"), QStringLiteral("/a/two.eml")};
  dialog.ChooseFiles = [&](QWidget*, const FilePickers::TFileQuestion& question) {
    asked = question;
    return answer;
  };
  dialog.AddButton()->click();
  EXPECT_EQ(asked.Caption, QStringLiteral("Select eml files to convert"));
  EXPECT_EQ(asked.Start, dir.File(QStringLiteral("eml")));
  // After the first pick the remembered .eml folder is the folder of the first returned file,
  // "/a/one.eml" giving "/a".
  EXPECT_EQ(misc.EMLDir, QStringLiteral("/a"));
  answer = {QStringLiteral("/b/one.eml"), QStringLiteral("/a/one.eml")};
  dialog.AddButton()->click();
  // The second pick starts in the folder remembered by the first, and then remembers "/b" from
  // "/b/one.eml" even though "/a/one.eml" comes second.
  EXPECT_EQ(asked.Start, QStringLiteral("/a"));
  EXPECT_EQ(misc.EMLDir, QStringLiteral("/b"));  // the folder of the first file chosen
  // A file added twice stays twice, in the order added.
  EXPECT_EQ(dialog.Files(), (QStringList{QStringLiteral("/a/one.eml"), QStringLiteral("/a/two.eml"),
                                         QStringLiteral("/b/one.eml"), QStringLiteral("/a/one.eml")}));
  EXPECT_EQ(dialog.CountLabel()->text(), QStringLiteral("4"));

  // A cancelled file dialog changes nothing.
  answer.clear();
  dialog.AddButton()->click();
  EXPECT_EQ(dialog.FileList()->count(), 4);
  EXPECT_EQ(misc.EMLDir, QStringLiteral("/b"));

  // With nothing selected, Remove shows one Information box and keeps all four entries.
  dialog.RemoveButton()->click();
  EXPECT_EQ(boxes.Texts, QStringList{QStringLiteral("No files selected for removal")});
  EXPECT_EQ(boxes.Kinds.back(), Boxes::TKind::Information);
  EXPECT_EQ(dialog.FileList()->count(), 4);

  // Rows 0 and 2 are "/a/one.eml" and "/b/one.eml". Removing them leaves "/a/two.eml" and the
  // second "/a/one.eml", so removal goes by row, not by name.
  dialog.FileList()->item(0)->setSelected(true);
  dialog.FileList()->item(2)->setSelected(true);
  dialog.RemoveButton()->click();
  // Still one box: a successful removal shows no message.
  EXPECT_EQ(boxes.Texts.size(), 1);
  EXPECT_EQ(dialog.Files(), (QStringList{QStringLiteral("/a/two.eml"), QStringLiteral("/a/one.eml")}));
  EXPECT_EQ(dialog.CountLabel()->text(), QStringLiteral("2"));
}

TEST_F(ConversionDialogs, Eml2MboxBrowseNamesTheFileAndRemembersItsFolder) {
  TFEml2MboxDlg dialog(misc);
  FilePickers::TFileQuestion asked;
  // The "new" folder does not exist, yet Browse still fills in the name and remembers its folder,
  // so Browse does not check that the folder exists.
  QString answer = dir.File(QStringLiteral("new/archive.mbox"));
  dialog.ChooseMboxFile = [&](QWidget*, const FilePickers::TFileQuestion& question) {
    asked = question;
    return answer;
  };
  dialog.BrowseButton()->click();
  EXPECT_EQ(asked.Caption, QStringLiteral("Specify a mbox file to convert to"));
  EXPECT_EQ(asked.Start, dir.File(QStringLiteral("mbox")));
  EXPECT_EQ(asked.DefaultSuffix, QStringLiteral("mbox"));
  EXPECT_EQ(dialog.MboxBox()->text(), answer);
  EXPECT_EQ(misc.MboxDir, dir.File(QStringLiteral("new")));
  // An empty answer is a cancelled save dialog and keeps the name chosen before.
  answer.clear();
  dialog.BrowseButton()->click();
  EXPECT_EQ(dialog.MboxBox()->text(), dir.File(QStringLiteral("new/archive.mbox")));
}

TEST_F(ConversionDialogs, Eml2MboxRefusesWhatCannotBeConverted) {
  // A plain file whose path is then used as a parent folder, which cannot hold a mbox file.
  const QString aFile = dir.File(QStringLiteral("plain"));
  TTempDir::Write(aFile, "x");
  struct Row {
    const char* what;
    bool withFiles;
    QString mboxName;
    QString text;
    Boxes::TKind kind;
  };
  const QString invalid = QStringLiteral("The mbox filename is invalid. Specify a valid one.");
  // Each row breaks one input. Refused file names give a Warning, while an empty file list gives
  // an Information box even though its mbox name is usable.
  const Row rows[] = {
      {"no .eml file", false, dir.File(QStringLiteral("a.mbox")), QStringLiteral("You did not select any .eml files"),
       Boxes::TKind::Information},
      {"a folder name", true, misc.MboxDir, invalid, Boxes::TKind::Warning},
      {"a missing folder", true, dir.File(QStringLiteral("missing/a.mbox")), invalid, Boxes::TKind::Warning},
      {"below a file", true, aFile + QStringLiteral("/a.mbox"), invalid, Boxes::TKind::Warning},
      {"no name", true, QString(), invalid, Boxes::TKind::Warning},
  };
  // A fresh dialog and cleared recorder per row let each row expect exactly one box.
  for (const Row& row : rows) {
    boxes.Texts.clear();
    boxes.Kinds.clear();
    TFEml2MboxDlg dialog(misc);
    TAcceptWatch watch(dialog);
    if (row.withFiles) dialog.FileList()->addItem(QStringLiteral("/a/one.eml"));
    dialog.MboxBox()->setText(row.mboxName);
    dialog.ConvertButton()->click();
    EXPECT_FALSE(watch.Accepted) << row.what;
    ASSERT_EQ(boxes.Texts.size(), 1) << row.what;
    EXPECT_EQ(boxes.Texts[0], row.text) << row.what;
    EXPECT_EQ(boxes.Kinds[0], row.kind) << row.what;
    // The refused input stays for the next try.
    EXPECT_EQ(dialog.MboxBox()->text(), row.mboxName) << row.what;
  }
  // No refused row created the mbox file or the missing parent folder.
  EXPECT_FALSE(QFileInfo::exists(dir.File(QStringLiteral("a.mbox"))));
  EXPECT_FALSE(QFileInfo::exists(dir.File(QStringLiteral("missing"))));
}

TEST_F(ConversionDialogs, Eml2MboxAsksWhetherToAppendToAnExistingFile) {
  // The same existing mbox is rewritten with one old message before each row, so each answer
  // starts from identical content.
  const QString mbox = dir.File(QStringLiteral("old.mbox"));
  struct Row {
    QMessageBox::StandardButton answer;
    bool accepted;
    bool overwrite;
  };
  // Yes closes with Overwrite false, No closes with Overwrite true, and Cancel keeps the dialog
  // open with Overwrite left false.
  const Row rows[] = {
      {QMessageBox::Yes, true, false},  // append
      {QMessageBox::No, true, true},    // replace the content
      {QMessageBox::Cancel, false, false},
  };
  for (const Row& row : rows) {
    TTempDir::Write(mbox, "From a@b Mon Jan 05 13:45:00 2004\n\nold\n\n");
    boxes.Texts.clear();
    boxes.Kinds.clear();
    boxes.Answer = row.answer;
    TFEml2MboxDlg dialog(misc);
    TAcceptWatch watch(dialog);
    dialog.FileList()->addItem(QStringLiteral("/a/one.eml"));
    dialog.MboxBox()->setText(mbox);
    dialog.ConvertButton()->click();
    // The append question is recorded as an Information box, not a Confirmation, and it is the
    // only box shown.
    EXPECT_EQ(boxes.Texts, QStringList{kAppendQuestion}) << row.answer;
    EXPECT_EQ(boxes.Kinds, std::vector<Boxes::TKind>{Boxes::TKind::Information}) << row.answer;
    EXPECT_EQ(watch.Accepted, row.accepted) << row.answer;
    EXPECT_EQ(dialog.Options().Overwrite, row.overwrite) << row.answer;
    EXPECT_TRUE(dialog.Options().UnixLineEnds);
    // The dialog only asks; the conversion itself appends or replaces.
    EXPECT_EQ(TTempDir::Read(mbox), QByteArray("From a@b Mon Jan 05 13:45:00 2004\n\nold\n\n"));
  }
}

// The target is inside the existing "mbox" folder, so the only thing new is the file itself.
TEST_F(ConversionDialogs, Eml2MboxCreatesANewMboxFileEmptyAndPrivate) {
  const QString mbox = dir.File(QStringLiteral("mbox/new.mbox"));
  TFEml2MboxDlg dialog(misc);
  TAcceptWatch watch(dialog);
  dialog.FileList()->addItems({QStringLiteral("/a/two.eml"), QStringLiteral("/a/one.eml")});
  dialog.MboxBox()->setText(mbox);
  dialog.UnixLineEndsBox()->setChecked(false);
  dialog.ConvertButton()->click();
  EXPECT_TRUE(watch.Accepted);
  EXPECT_TRUE(boxes.Texts.isEmpty());
  // On OK the dialog itself creates the missing mbox file, empty, with owner-only read and write
  // permission (mode 0600).
  ASSERT_TRUE(QFileInfo(mbox).isFile());
  EXPECT_EQ(QFileInfo(mbox).size(), 0);
  EXPECT_EQ(TTempDir::Mode(mbox), 0600);
  EXPECT_EQ(dialog.MboxFile(), mbox);
  EXPECT_EQ(dialog.Files(), (QStringList{QStringLiteral("/a/two.eml"), QStringLiteral("/a/one.eml")}));
  // UnixLineEnds follows the unchecked box. Overwrite is false because no append question came up,
  // and ShowProgress is false as well.
  const TConversionOptions options = dialog.Options();
  EXPECT_FALSE(options.UnixLineEnds);
  EXPECT_FALSE(options.Overwrite);
  EXPECT_FALSE(options.ShowProgress);
}

// ---------------------------------------------------------------------------------------
// eml2mboxes

TEST_F(ConversionDialogs, Eml2MboxesStartsWithTheRememberedFoldersAndBrowsesIntoThem) {
  // Both folder boxes start from the two remembered folders.
  TFEml2MboxesDlg dialog(misc);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("eml2mboxes"));
  EXPECT_EQ(dialog.EmlFolderBox()->text(), misc.EMLDir);
  EXPECT_EQ(dialog.MboxFolderBox()->text(), misc.MboxDir);
  EXPECT_TRUE(dialog.UnixLineEndsBox()->isChecked());
  EXPECT_TRUE(dialog.ConvertButton()->isDefault());
  // The explanatory label is found by its exact text among all child labels, since the dialog
  // gives no direct access to it.
  bool hasText = false;
  for (const QLabel* label : dialog.findChildren<QLabel*>())
    hasText |=
        label->text() == QStringLiteral(
                             "This dialog enables you to convert a hieararchy of folders with eml files into mbox "
                             "files. Only files with the eml extension will be added to mbox files. One mbox file "
                             "will be created for each folder with eml files.");
  EXPECT_TRUE(hasText);

  QString started;
  QString answer = QStringLiteral("/chosen/emls");
  // The folder picker hook returns answer; an empty string stands for a cancelled picker.
  dialog.ChooseFolder = [&](QWidget*, const QString& start) {
    started = start;
    return answer;
  };
  dialog.EmlBrowseButton()->click();
  EXPECT_EQ(started, dir.File(QStringLiteral("eml")));
  EXPECT_EQ(dialog.EmlFolderBox()->text(), answer);
  // Browse stores the chosen folder in the settings right away, before any Convert.
  EXPECT_EQ(misc.EMLDir, answer);
  answer = QStringLiteral("/chosen/mboxes");
  dialog.MboxBrowseButton()->click();
  EXPECT_EQ(started, dir.File(QStringLiteral("mbox")));
  EXPECT_EQ(dialog.MboxFolderBox()->text(), answer);
  EXPECT_EQ(misc.MboxDir, answer);
  // After a cancelled pick both the box and the remembered mbox folder keep "/chosen/mboxes".
  answer.clear();  // cancelled
  dialog.MboxBrowseButton()->click();
  EXPECT_EQ(dialog.MboxFolderBox()->text(), QStringLiteral("/chosen/mboxes"));
  EXPECT_EQ(misc.MboxDir, QStringLiteral("/chosen/mboxes"));
}

TEST_F(ConversionDialogs, Eml2MboxesChecksTheFoldersAndOffersToCreateTheMboxFolder) {
  // A real .eml folder for the rows that get past the first check.
  const QString emls = dir.File(QStringLiteral("tree"));
  ASSERT_TRUE(QDir().mkpath(emls));
  const QString aFile = dir.File(QStringLiteral("plain"));
  TTempDir::Write(aFile, "x");
  const QString createQuestion =
      QStringLiteral("The folder for generated mbox files you specified does not exist. Create it?");
  struct Row {
    const char* what;
    QString emlFolder;
    QString mboxFolder;
    QMessageBox::StandardButton answer;
    QStringList texts;
    std::vector<Boxes::TKind> kinds;
    bool accepted;
    bool mboxFolderThere;  // afterwards
  };
  // Three levels below the temporary folder, none of which exist, so creating it needs its parents
  // too.
  const QString missing = dir.File(QStringLiteral("out/deep/mboxes"));
  const QString underFile = aFile + QStringLiteral("/mboxes");
  // A missing or non-folder .eml folder gives one Error and no question. A missing mbox folder
  // gives a Confirmation, and a failed creation adds an Information box after the question.
  const Row rows[] = {
      {"missing .eml folder",
       dir.File(QStringLiteral("nothing")),
       misc.MboxDir,
       QMessageBox::Yes,
       {QStringLiteral("The folder with eml files you specified does not exist")},
       {Boxes::TKind::Error},
       false,
       true},
      {".eml folder is a file",
       aFile,
       misc.MboxDir,
       QMessageBox::Yes,
       {QStringLiteral("The folder with eml files you specified does not exist")},
       {Boxes::TKind::Error},
       false,
       true},
      {"both there", emls, misc.MboxDir, QMessageBox::Yes, {}, {}, true, true},
      {"create declined",
       emls,
       missing,
       QMessageBox::Cancel,
       {createQuestion},
       {Boxes::TKind::Confirmation},
       false,
       false},
      {"cannot create",
       emls,
       underFile,
       QMessageBox::Yes,
       {createQuestion, QStringLiteral("Unable to create directory ") + underFile +
                            QStringLiteral(". Please specify a valid directory")},
       {Boxes::TKind::Confirmation, Boxes::TKind::Information},
       false,
       false},
      {"created with its parents",
       emls,
       missing,
       QMessageBox::Yes,
       {createQuestion},
       {Boxes::TKind::Confirmation},
       true,
       true},
  };
  for (const Row& row : rows) {
    boxes.Texts.clear();
    boxes.Kinds.clear();
    boxes.Answer = row.answer;
    // Fake remembered folders are set before each row, so any folder the row stores shows up as a
    // change.
    misc.EMLDir = QStringLiteral("/remembered/emls");
    misc.MboxDir = QStringLiteral("/remembered/mboxes");
    TFEml2MboxesDlg dialog(misc);
    TAcceptWatch watch(dialog);
    dialog.EmlFolderBox()->setText(row.emlFolder);
    dialog.MboxFolderBox()->setText(row.mboxFolder);
    dialog.ConvertButton()->click();
    EXPECT_EQ(boxes.Texts, row.texts) << row.what;
    EXPECT_EQ(boxes.Kinds, row.kinds) << row.what;
    EXPECT_EQ(watch.Accepted, row.accepted) << row.what;
    // The mbox folder exists afterwards only when it existed already or was created. Rows that
    // fail on the .eml folder keep the existing misc.MboxDir.
    EXPECT_EQ(QFileInfo(row.mboxFolder).isDir(), row.mboxFolderThere) << row.what;
    EXPECT_EQ(dialog.EmlFolder(), row.emlFolder) << row.what;
    EXPECT_EQ(dialog.MboxFolder(), row.mboxFolder) << row.what;
    // OK remembers the mbox folder; the .eml folder only when the mbox folder was there.
    EXPECT_EQ(misc.MboxDir, row.accepted ? row.mboxFolder : QStringLiteral("/remembered/mboxes")) << row.what;
    // For example "created with its parents" is accepted but showed the create question, so EMLDir
    // keeps "/remembered/emls"; only "both there" stores the .eml folder.
    EXPECT_EQ(misc.EMLDir, row.accepted && boxes.Texts.isEmpty() ? row.emlFolder : QStringLiteral("/remembered/emls"))
        << row.what;
  }
}

TEST_F(ConversionDialogs, Eml2MboxesHandsOverTheLineEndsOnly) {
  // The eml2mboxes dialog has no file list and no append question, so of the options only the
  // line-ends flag comes from the user.
  TFEml2MboxesDlg dialog(misc);
  EXPECT_TRUE(dialog.Options().UnixLineEnds);
  dialog.UnixLineEndsBox()->setChecked(false);
  const TConversionOptions options = dialog.Options();
  EXPECT_FALSE(options.UnixLineEnds);
  EXPECT_FALSE(options.Overwrite);
  EXPECT_FALSE(options.ShowProgress);
}

// ---------------------------------------------------------------------------------------
// mbox2eml

TEST_F(ConversionDialogs, Mbox2EmlSelectsAndClearsFilesAndRemembersFolders) {
  // The destination folder box starts from the remembered .eml folder, and the dots box starts
  // checked.
  TFMbox2EmlDlg dialog(misc);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("mbox2eml"));
  EXPECT_EQ(dialog.FolderBox()->text(), misc.EMLDir);
  EXPECT_TRUE(dialog.DotsBox()->isChecked());
  EXPECT_TRUE(dialog.ConvertButton()->isDefault());
  bool hasText = false;
  for (const QLabel* label : dialog.findChildren<QLabel*>())
    hasText |= label->text() == QStringLiteral(
                                    "Select the destination folder for eml files. A  subfolder will be "
                                    "created for each mbox file specified above");
  EXPECT_TRUE(hasText);

  FilePickers::TFileQuestion asked;
  dialog.ChooseFiles = [&](QWidget*, const FilePickers::TFileQuestion& question) {
    asked = question;
    return QStringList{QStringLiteral("/m/a.mbox"), QStringLiteral("/n/b.mbox")};
  };
  dialog.SelectButton()->click();
  EXPECT_EQ(asked.Caption, QStringLiteral("Select mbox files for conversion"));
  EXPECT_EQ(asked.Start, dir.File(QStringLiteral("mbox")));
  // The mbox folder remembered is that of the first chosen file, "/m".
  EXPECT_EQ(misc.MboxDir, QStringLiteral("/m"));
  dialog.SelectButton()->click();
  // The second Select adds the same two files again, giving four; duplicates are kept.
  EXPECT_EQ(dialog.FileList()->count(), 4);
  dialog.ClearButton()->click();
  EXPECT_EQ(dialog.FileList()->count(), 0);

  QString started;
  // The destination picker starts in the remembered .eml folder and stores its answer there at
  // once.
  dialog.ChooseFolder = [&](QWidget*, const QString& start) {
    started = start;
    return QStringLiteral("/e");
  };
  dialog.BrowseButton()->click();
  EXPECT_EQ(started, dir.File(QStringLiteral("eml")));
  EXPECT_EQ(dialog.FolderBox()->text(), QStringLiteral("/e"));
  EXPECT_EQ(misc.EMLDir, QStringLiteral("/e"));

  // Showing it again puts back the remembered folder and the dots box.
  dialog.FolderBox()->setText(QStringLiteral("/typed"));
  dialog.DotsBox()->setChecked(false);
  dialog.show();
  EXPECT_EQ(dialog.FolderBox()->text(), QStringLiteral("/e"));
  EXPECT_TRUE(dialog.DotsBox()->isChecked());
  dialog.hide();
}

TEST_F(ConversionDialogs, Mbox2EmlRefusesWithoutAFolderOrFiles) {
  const QString aFile = dir.File(QStringLiteral("plain"));
  TTempDir::Write(aFile, "x");
  // A readable mbox file, so the refusals below come from the folder or the empty list and not
  // from the file.
  const QString mbox = dir.File(QStringLiteral("a.mbox"));
  TTempDir::Write(mbox, "From a@b Mon Jan 05 13:45:00 2004\n\nx\n\n");
  const QString badFolder = QStringLiteral("Please specify a valid dir for eml files");
  struct Row {
    const char* what;
    QString folder;
    bool withFile;
    QString text;
    bool folderMade;
  };
  // All three bad folders give the same Warning. The folder check comes before the list check,
  // which the last row shows because its folder exists afterwards.
  const Row rows[] = {
      {"empty folder box", QString(), true, badFolder, false},
      {"a file for a folder", aFile, true, badFolder, false},
      {"below a file", aFile + QStringLiteral("/emls"), true, badFolder, false},
      // The folder is made before the list is looked at.
      {"no files", dir.File(QStringLiteral("made/emls")), false,
       QStringLiteral("Please specify at least one mbox file"), true},
  };
  for (const Row& row : rows) {
    boxes.Texts.clear();
    boxes.Kinds.clear();
    TFMbox2EmlDlg dialog(misc);
    TAcceptWatch watch(dialog);
    dialog.FolderBox()->setText(row.folder);
    if (row.withFile) dialog.FileList()->addItem(mbox);
    dialog.ConvertButton()->click();
    EXPECT_FALSE(watch.Accepted) << row.what;
    EXPECT_EQ(boxes.Texts, QStringList{row.text}) << row.what;
    EXPECT_EQ(boxes.Kinds, std::vector<Boxes::TKind>{Boxes::TKind::Warning}) << row.what;
    EXPECT_EQ(QFileInfo(row.folder).isDir(), row.folderMade) << row.what;
    // On refusal no mbox file is handed on to the caller.
    EXPECT_TRUE(dialog.MboxFiles().isEmpty()) << row.what;
  }
}

TEST_F(ConversionDialogs, Mbox2EmlGivesEachFileAFolderAndSkipsWhatItCannotConvert) {
  const QString emls = dir.File(QStringLiteral("emls"));
  // The dotted name shows how the dots box maps a file name to a folder.
  const QString lists = dir.File(QStringLiteral("Lists.Linux.mbox"));
  const QString plain = dir.File(QStringLiteral("inbox.mbox"));
  // "blocked" gets a plain file where its output folder would go, and "gone" is never written.
  const QString blocked = dir.File(QStringLiteral("blocked.mbox"));
  const QString gone = dir.File(QStringLiteral("gone.mbox"));
  for (const QString& file : {lists, plain, blocked})
    TTempDir::Write(file, "From a@b Mon Jan 05 13:45:00 2004\n\nx\n\n");
  ASSERT_TRUE(QDir().mkpath(emls));
  TTempDir::Write(emls + QStringLiteral("/blocked"), "a file where the folder would go");
  struct Row {
    bool dots;
    QString listsFolder;
  };
  // With dots checked, "Lists.Linux.mbox" becomes nested folders Lists/Linux; unchecked, the name
  // keeps its dot. Either way ".mbox" is dropped.
  const Row rows[] = {
      {true, emls + QStringLiteral("/Lists/Linux")},
      {false, emls + QStringLiteral("/Lists.Linux")},
  };
  for (const Row& row : rows) {
    boxes.Texts.clear();
    boxes.Kinds.clear();
    TFMbox2EmlDlg dialog(misc);
    TAcceptWatch watch(dialog);
    dialog.FolderBox()->setText(emls);
    dialog.DotsBox()->setChecked(row.dots);
    // The list order is gone, lists, blocked, plain, so the two warnings should come in that
    // order.
    dialog.FileList()->addItems({gone, lists, blocked, plain});
    dialog.ConvertButton()->click();
    EXPECT_TRUE(watch.Accepted) << row.dots;
    // Each skipped file has its own warning, in list order; the others go on.
    EXPECT_EQ(boxes.Texts, (QStringList{QStringLiteral("File ") + gone + QStringLiteral(" does not exist. Skipping."),
                                        QStringLiteral("Problem creating ") + emls +
                                            QStringLiteral("/blocked. Skipping conversion of ") + blocked +
                                            QStringLiteral(" mbox file")}))
        << row.dots;
    EXPECT_EQ(boxes.Kinds, (std::vector<Boxes::TKind>{Boxes::TKind::Warning, Boxes::TKind::Warning}));
    // MboxFiles and Destinations stay parallel: entry i of one is converted into entry i of the
    // other, and skipped files appear in neither.
    EXPECT_EQ(dialog.MboxFiles(), (QStringList{lists, plain})) << row.dots;
    EXPECT_EQ(dialog.Destinations(), (QStringList{row.listsFolder, emls + QStringLiteral("/inbox")})) << row.dots;
    EXPECT_TRUE(QFileInfo(row.listsFolder).isDir()) << row.dots;
    EXPECT_TRUE(QFileInfo(emls + QStringLiteral("/inbox")).isDir()) << row.dots;
  }
}

// Even when every file is skipped, Convert closes the dialog with OK after one warning per file,
// handing over two empty lists.
TEST_F(ConversionDialogs, Mbox2EmlWithOnlyMissingFilesClosesWithEmptyLists) {
  TFMbox2EmlDlg dialog(misc);
  TAcceptWatch watch(dialog);
  dialog.FolderBox()->setText(misc.EMLDir);
  dialog.FileList()->addItems({dir.File(QStringLiteral("x.mbox")), dir.File(QStringLiteral("y.mbox"))});
  dialog.ConvertButton()->click();
  EXPECT_TRUE(watch.Accepted);
  EXPECT_EQ(boxes.Texts.size(), 2);
  EXPECT_TRUE(dialog.MboxFiles().isEmpty());
  EXPECT_TRUE(dialog.Destinations().isEmpty());
}

// ---------------------------------------------------------------------------------------
// The Tools menu

namespace {

// These tests run the real main window, so each conversion goes from the Tools action through the
// dialog into actual files.
class ConversionCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // HandOff is installed and reset before the account and window are set up.
    HandOff::Install();
    HandOff::ResetForTests();
    // The window is given one account using the watched port; adding it must succeed.
    ASSERT_TRUE(settings.Accounts.AddAccount(TestAccount(QStringLiteral("Alpha"), port.Port())));
    // Both remembered folders point at the temporary folder, which the dialog check further down
    // relies on.
    settings.MiscSettings.MboxDir = dir.Path();
    settings.MiscSettings.EMLDir = dir.Path();
  }

  // The window is shown and must be exposed, and pending events are pumped before the test touches
  // its actions.
  std::unique_ptr<TFMain> MakeWindow() {
    auto window = std::make_unique<TFMain>(settings, data.Path());
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    Pump(20);
    return window;
  }

  // Runs `act` on the conversion dialog of type T once it is up (modal, inside
  // the command); false when it never came.
  template <class T>
  static bool WhenOpen(QAction* action, const std::function<void(T&)>& act) {
    // trigger() runs the modal dialog inside its own event loop and returns only after it closes.
    // The timer fires within that loop, finds the dialog as the active modal widget, and seen
    // makes act run just once. If no dialog of type T ever opens, trigger returns with seen still
    // false.
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
      if (!dialog || seen) return;
      seen = true;
      act(*dialog);
    });
    poll.start(20);
    action->trigger();
    // Stopping the timer once the command has returned keeps it from touching a later dialog.
    poll.stop();
    return seen;
  }

  TTempDir data;
  TTempDir dir;
  TWatchedPort port;
  TAppSettings settings;
  TBoxRecorder boxes;
};

}  // namespace

TEST_F(ConversionCommands, Eml2MboxFromTheToolsMenuWritesTheMessagesIntoTheMboxFile) {
  const QString emls = dir.File(QStringLiteral("emls"));
  ASSERT_TRUE(QDir().mkpath(emls));
  const QStringList files = {emls + QStringLiteral("/1.eml"), emls + QStringLiteral("/2.eml"),
                             emls + QStringLiteral("/3.eml")};
  // The first body has a line starting "From ", which the mbox writer has to quote.
  TTempDir::Write(files[0], Eml("First", "From here on\r\nbody one"));
  TTempDir::Write(files[1], Eml("Second", "body two"));
  TTempDir::Write(files[2], Eml("Third", "body three"));
  const QString mbox = dir.File(QStringLiteral("all.mbox"));
  auto window = MakeWindow();
  QAction* action = window->Action(QStringLiteral("AEml2Mbox"));
  ASSERT_NE(action, nullptr);
  ASSERT_TRUE(action->isEnabled());

  // Cancel starts nothing.
  ASSERT_TRUE(WhenOpen<TFEml2MboxDlg>(action, [](TFEml2MboxDlg& dialog) { dialog.CancelButton()->click(); }));
  Pump(50);
  EXPECT_TRUE(boxes.Texts.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(mbox));

  ASSERT_TRUE(WhenOpen<TFEml2MboxDlg>(action, [&](TFEml2MboxDlg& dialog) {
    // The mbox box opens on the remembered mbox folder set in SetUp.
    EXPECT_EQ(dialog.MboxBox()->text(), dir.Path());
    dialog.ChooseFiles = [&](QWidget*, const FilePickers::TFileQuestion&) { return files; };
    dialog.AddButton()->click();
    dialog.MboxBox()->setText(mbox);
    dialog.ConvertButton()->click();
  }));
  // The conversion ends with one message box, and the window must also no longer be busy before
  // the file is read.
  ASSERT_TRUE(PumpUntil([&] { return !boxes.Texts.isEmpty() && !window->BusyRunning(); }, 30000));
  EXPECT_EQ(boxes.Texts, QStringList{QStringLiteral("Messages successfully saved to ") + mbox});
  // Adding the files remembered their folder in the shared settings.
  EXPECT_EQ(settings.MiscSettings.EMLDir, emls);

  const QByteArray written = TTempDir::Read(mbox);
  // A separator line counts when it follows a newline or starts the file; three messages should
  // give three.
  EXPECT_EQ(written.count("\nFrom ann@example.org ") + (written.startsWith("From ann@example.org ") ? 1 : 0), 3)
      << written.toStdString();
  const qsizetype first = written.indexOf("Subject: First");
  const qsizetype second = written.indexOf("Subject: Second");
  const qsizetype third = written.indexOf("Subject: Third");
  // The messages appear in the order the files were added.
  EXPECT_TRUE(first >= 0 && first < second && second < third) << written.toStdString();
  EXPECT_TRUE(written.contains("\n>From here on\n")) << written.toStdString();  // quoted, Unix line ends
  // With the Unix line-ends box left checked, every CRLF from the .eml files has become LF.
  EXPECT_FALSE(written.contains('\r'));
}

TEST_F(ConversionCommands, Eml2MboxesThenMbox2EmlFromTheToolsMenuGoThereAndBack) {
  // A tree of .eml folders: Archive holds one message, Archive/2004 two.
  const QString base = dir.File(QStringLiteral("Archive"));
  ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/2004")));
  TTempDir::Write(base + QStringLiteral("/a.eml"), Eml("Top", "top body"));
  TTempDir::Write(base + QStringLiteral("/2004/b.eml"), Eml("Jan", "jan body"));
  TTempDir::Write(base + QStringLiteral("/2004/c.eml"), Eml("Feb", "feb body"));
  const QString mboxes = dir.File(QStringLiteral("mboxes"));
  const QString emls = dir.File(QStringLiteral("emls"));
  // Yes answers the question about creating the missing mbox folder.
  boxes.Answer = QMessageBox::Yes;  // create the mbox folder
  auto window = MakeWindow();

  ASSERT_TRUE(WhenOpen<TFEml2MboxesDlg>(window->Action(QStringLiteral("AEml2Mboxes")), [&](TFEml2MboxesDlg& dialog) {
    dialog.EmlFolderBox()->setText(base);
    dialog.MboxFolderBox()->setText(mboxes);
    dialog.ConvertButton()->click();
  }));
  // Two boxes come up: the create-folder question, then the result of the conversion.
  ASSERT_TRUE(PumpUntil([&] { return boxes.Texts.size() == 2 && !window->BusyRunning(); }, 30000))
      << boxes.Texts.join(u'\n').toStdString();
  EXPECT_EQ(boxes.Texts[1], QStringLiteral("Conversion was successful"));
  // Subfolder names are joined with dots into one file per folder, Archive/2004 giving
  // Archive.2004.mbox.
  const QString yearMbox = mboxes + QStringLiteral("/Archive.2004.mbox");
  EXPECT_TRUE(QFileInfo(mboxes + QStringLiteral("/Archive.mbox")).isFile());
  ASSERT_TRUE(QFileInfo(yearMbox).isFile());

  boxes.Texts.clear();
  ASSERT_TRUE(WhenOpen<TFMbox2EmlDlg>(window->Action(QStringLiteral("AMbox2Eml")), [&](TFMbox2EmlDlg& dialog) {
    dialog.ChooseFiles = [&](QWidget*, const FilePickers::TFileQuestion&) { return QStringList{yearMbox}; };
    dialog.SelectButton()->click();
    dialog.FolderBox()->setText(emls);
    dialog.ConvertButton()->click();
  }));
  // Only the result box appears, since the mbox2eml destination folder needs no question.
  ASSERT_TRUE(PumpUntil([&] { return boxes.Texts.size() == 1 && !window->BusyRunning(); }, 30000));
  EXPECT_EQ(boxes.Texts[0], QStringLiteral("Messages successfully converted"));
  // Dots are folders: Archive.2004.mbox goes to Archive/2004.
  const QStringList written =
      QDir(emls + QStringLiteral("/Archive/2004")).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
  ASSERT_EQ(written.size(), 2) << written.join(u' ').toStdString();
  EXPECT_TRUE(written[0].startsWith(QStringLiteral("Feb_")) || written[1].startsWith(QStringLiteral("Feb_")));
  EXPECT_TRUE(written[0].startsWith(QStringLiteral("Jan_")) || written[1].startsWith(QStringLiteral("Jan_")));
}
