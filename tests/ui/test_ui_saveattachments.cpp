// The attachment saving dialog: the tree built from body structure replies, the ticks
// and the size they add up to, the fine-tuning rules, the folder, and the saving
// request it fills. One round trip runs against the scripted server.

#include "operations/MessageInfo.h"
#include "requests/CustomThread.h"
#include "requests/OperationCodes.h"
#include "requests/RequestManager.h"
#include "settings/AppSettings.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "support/WorkerRun.h"
#include "ui/SaveAttachmentsDialog.h"
#include "ui/UiTestSupport.h"
#include "util/SizeFormat.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace AttachmentSelection;

namespace {

// A message with its text, a pdf and a picture; the text part is the message itself.
const QByteArray kPdfAndImage =
    "* 1 FETCH (UID 7 BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"UTF-8\") NIL NIL \"7BIT\" 120 4 NIL NIL NIL NIL)"
    "(\"APPLICATION\" \"PDF\" (\"NAME\" \"report.pdf\") NIL NIL \"BASE64\" 20000 NIL (\"ATTACHMENT\" (\"FILENAME\" "
    "\"report.pdf\")) NIL NIL)"
    "(\"IMAGE\" \"JPEG\" (\"NAME\" \"photo.JPG\") NIL NIL \"BASE64\" 51200 NIL (\"ATTACHMENT\" (\"FILENAME\" "
    "\"photo.JPG\")) NIL NIL) \"MIXED\" (\"BOUNDARY\" \"b\") NIL NIL NIL))\r\n";
// A size that is no number: no body structure can be read from it.
const QByteArray kBroken =
    "* 2 FETCH (UID 9 BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" lots 1))\r\n";
// One attachment whose name would leave the folder.
const QByteArray kClimbing =
    "* 3 FETCH (UID 12 BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 10 1 NIL NIL NIL NIL)"
    "(\"TEXT\" \"PLAIN\" (\"NAME\" \"../up/notes.txt\") NIL NIL \"QUOTED-PRINTABLE\" 300 9 NIL "
    "(\"ATTACHMENT\" NIL) NIL NIL) \"MIXED\" (\"BOUNDARY\" \"c\") NIL NIL NIL))\r\n";

TSaveAttachmentsMessage Message(quint32 uid, const QString& sender, const QString& date) {
  TSaveAttachmentsMessage message;
  message.UID = uid;
  message.Sender = sender;
  message.Date = date;
  message.Description = QStringLiteral("From: %1, Date: %2, Subject: #%3").arg(sender, date).arg(uid);
  return message;
}

TSaveAttachmentsInput Input() {
  TSaveAttachmentsInput input;
  input.MailboxFullName = "Lists/Qt";
  input.MailboxIndex = 3;
  input.Messages = {Message(7, QStringLiteral("s"), QStringLiteral("20240305_101500")),
                    Message(9, QStringLiteral("bob"), QStringLiteral("Invalid_Date")),
                    Message(12, QStringLiteral("eve"), QStringLiteral("20231231_235959"))};
  return input;
}

// A dialog whose request manager never runs anything: the tests hand it the replies.
struct SaveAttachmentsDialog : ::testing::Test {
  // The request manager is built with null pointers, so nothing the dialog sends is ever run and
  // the tests feed replies in directly. SaveAttachmentDir is set before SetInput because SetInput
  // reads it to fill the folder box.
  SaveAttachmentsDialog() : requests(nullptr, nullptr, nullptr, 1000), dialog(requests, misc, TestAccount(QStringLiteral("a"), 1)) {
    misc.SaveAttachmentDir = folder.Path();
    dialog.SetInput(Input());
  }

  // Hands raw FETCH reply lines and their UIDs straight to the dialog, skipping the server. Each
  // UID ties its line to a message of Input().
  void Show(const QList<QByteArray>& lines, const QList<quint32>& uids) { dialog.ShowBodyStructures(lines, uids); }

  // Every part row, in tree order.
  std::vector<QTreeWidgetItem*> Parts() {
    // Walks only two levels: message rows at the top and their attachment rows below. The parts of
    // every message come in one flat list, in display order.
    std::vector<QTreeWidgetItem*> parts;
    for (int top = 0; top < dialog.Tree()->topLevelItemCount(); ++top)
      for (int child = 0; child < dialog.Tree()->topLevelItem(top)->childCount(); ++child)
        parts.push_back(dialog.Tree()->topLevelItem(top)->child(child));
    return parts;
  }
  // The names of the ticked part rows, in tree order, joined by commas.
  QString Ticked() {
    // Gives a short string to compare: for example "report.pdf,photo.JPG" once the climbing
    // attachment is unticked. An empty string means nothing is ticked.
    QStringList names;
    for (QTreeWidgetItem* item : Parts())
      if (item->checkState(0) == Qt::Checked) names << item->text(0);
    return names.join(u',');
  }
  // Returns the first part row whose shown name matches. If there is none, it records a non-fatal
  // failure and returns null.
  QTreeWidgetItem* Part(const QString& name) {
    for (QTreeWidgetItem* item : Parts())
      if (item->text(0) == name) return item;
    ADD_FAILURE() << "no part " << name.toStdString();
    return nullptr;
  }
  // The type must be set first, because changing it refills the comparison box and resets its
  // index to 0. Setting the comparison before the type would be lost.
  void Rule(int type, int comparison, const QString& value) {
    dialog.RuleTypeBox()->setCurrentIndex(type);
    dialog.ComparisonBox()->setCurrentIndex(comparison);
    dialog.ValueBox()->setText(value);
  }
  // Uses the same display locale as the dialog, so the expected label text holds whatever the
  // machine's locale is.
  QString SizeText(qint64 bytes) { return SizeToDownloadText(bytes, SizeFormat::DisplayLocale()); }

  TTempDir folder;
  TMiscSettings misc;
  TRequestManager requests;
  TFSaveAttachmentsDlg dialog;
};

}  // namespace

// ---------------------------------------------------------------------------
// The rules on their own

TEST(AttachmentRules, EachTypeAndComparisonMatchesTheNamesAndSizesItShould) {
  // Size rules count in kibibytes of 1024 bytes, and a size is taken in whole kilobytes before
  // comparing.
  constexpr qint64 KB = 1024;
  struct Row {
    int type, comparison;
    const char* value;
    const char* name;
    qint64 size;
    bool matches;
  };
  // Each row gives the rule type, an index into Comparisons(type), the value box text, the part's
  // name and size in bytes, and whether the rule must match. Extensions compare without case
  // ("NOTES.TXT" matches "txt"). A bare "txt" has no extension. "archive." counts as having one,
  // so "does not exist" is false for it. The size rows show the whole-KB rule: 101*1024-1 bytes is
  // 100 KB, so not greater than 100. 100*1024+1023 is also 100 KB, so not less than 100.
  const Row rows[] = {
      {rtAttachmentType, 0, "", "a.zip", 1, true},
      {rtAttachmentType, 0, "", "backup.tar.GZ", 1, true},
      {rtAttachmentType, 0, "", "a.7z", 1, true},
      {rtAttachmentType, 0, "", "zip.txt", 1, false},
      {rtAttachmentType, 0, "", "a.zipx", 1, false},
      {rtAttachmentType, 1, "", "photo.JPG", 1, true},
      {rtAttachmentType, 1, "", "photo.jpeg", 1, true},
      {rtAttachmentType, 1, "", "scan.bmp", 1, true},
      {rtAttachmentType, 1, "", "logo.png", 1, false},
      {rtAttachmentType, 2, "", "report.pdf", 1, true},
      {rtAttachmentType, 2, "", "report.pdf.exe", 1, false},
      {rtAttachmentType, 3, "", "letter.DOC", 1, true},
      {rtAttachmentType, 3, "", "letter.docx", 1, false},
      {rtAttachmentType, 4, "", "clip.mpeg", 1, true},
      {rtAttachmentType, 4, "", "clip.wmv", 1, true},
      {rtAttachmentType, 4, "", "clip.mp4", 1, false},
      // The type list ignores the value box.
      {rtAttachmentType, 2, "zip", "report.pdf", 1, true},
      {rtExtension, 0, "txt", "notes.txt", 1, true},
      {rtExtension, 0, "txt", "NOTES.TXT", 1, true},
      {rtExtension, 0, "txt", "notes.txt.bak", 1, false},
      {rtExtension, 0, "txt", "txt", 1, false},
      {rtExtension, 0, "jpe?g", "a.jpg", 1, true},  // the value is an expression
      {rtExtension, 1, "txt", "notes.txt", 1, false},
      {rtExtension, 1, "txt", "report.pdf", 1, true},
      {rtExtension, 1, "txt", "README", 1, true},
      {rtExtension, 2, "", "README", 1, true},
      {rtExtension, 2, "", "notes.txt", 1, false},
      {rtExtension, 2, "", "archive.", 1, false},
      {rtSize, 0, "100", "a", 101 * KB, true},
      {rtSize, 0, "100", "a", 100 * KB, false},
      {rtSize, 0, "100", "a", 101 * KB - 1, false},  // 100 whole KB
      {rtSize, 0, " 100 ", "a", 101 * KB, true},
      {rtSize, 1, "100", "a", 100 * KB - 1, true},
      {rtSize, 1, "100", "a", 100 * KB, false},
      {rtSize, 1, "100", "a", 100 * KB + 1023, false},
      {rtSize, 1, "1", "a", 0, true},
      {rtName, 0, "Report", "Report 2024.pdf", 1, true},
      {rtName, 0, "Report", "report 2024.pdf", 1, false},
      {rtName, 0, ".", "README", 1, false},  // a plain text, not an expression
      {rtName, 1, "report", "REPORT 2024.pdf", 1, true},
      {rtName, 1, "^rep.*\\.pdf$", "Report.pdf", 1, true},
      {rtName, 1, "^rep.*\\.pdf$", "my report.pdf", 1, false},
      {rtName, 1, ".", "README", 1, true},
  };
  for (const Row& row : rows) {
    const TPartRule rule(row.type, row.comparison, QString::fromUtf8(row.value));
    // An invalid rule stops the test at once, since its Matches result would say nothing about the
    // row.
    ASSERT_TRUE(rule.IsValid()) << row.type << ' ' << row.comparison << ' ' << row.value;
    // On a failure the message prints the comparison's shown text, not its index, together with
    // the value, name and size.
    EXPECT_EQ(rule.Matches(QString::fromUtf8(row.name), row.size), row.matches)
        << Comparisons(row.type).value(row.comparison).toStdString() << " \"" << row.value << "\" on " << row.name
        << " of " << row.size;
  }
}

// Each value here cannot be used by its rule: an empty box where text is needed, a non-integer
// size ("ten", "1.5", or empty), or a regular expression that does not compile. Each row also
// fixes the exact message text and the box kind. Bad expressions are errors; the rest are
// information.
TEST(AttachmentRules, UnusableValuesAreRefusedWithTheirMessageAndMatchNothing) {
  const QString text = QStringLiteral("Please provide a string for comparison");
  const QString number = QStringLiteral("Please enter an integer value for size comparison");
  const QString regex = QStringLiteral("Problem with the regular exception. Please review it!");
  using K = Boxes::TKind;
  struct Row {
    int type, comparison;
    const char* value;
    QString problem;
    K kind;
  };
  const Row rows[] = {
      {rtExtension, 0, "", text, K::Information},   {rtExtension, 1, "", text, K::Information},
      {rtExtension, 0, "(", regex, K::Error},       {rtSize, 0, "", number, K::Information},
      {rtSize, 1, "ten", number, K::Information},   {rtSize, 0, "1.5", number, K::Information},
      {rtName, 0, "", text, K::Information},        {rtName, 1, "", text, K::Information},
      {rtName, 1, "[a-", regex, K::Error},          {rtName, 1, "(x", regex, K::Error},
  };
  for (const Row& row : rows) {
    const TPartRule rule(row.type, row.comparison, QString::fromUtf8(row.value));
    EXPECT_FALSE(rule.IsValid()) << row.type << ' ' << row.comparison << " \"" << row.value << '"';
    EXPECT_EQ(rule.ProblemText(), row.problem) << row.type << ' ' << row.comparison << " \"" << row.value << '"';
    EXPECT_EQ(rule.ProblemKind(), row.kind) << row.type << ' ' << row.comparison << " \"" << row.value << '"';
    // The name holds every bad value as text and the size is 1<<30 bytes (1,048,576 KB). A working
    // rule of any of these kinds could match that, so a false result shows that invalid rules
    // match nothing at all.
    EXPECT_FALSE(rule.Matches(QStringLiteral("(x [a- ten.txt"), 1 << 30));
  }
  // Needing no value, these take an empty box.
  EXPECT_TRUE(TPartRule(rtAttachmentType, 0, {}).IsValid());
  // Index 2 of Extension is "does not exist", which needs no value.
  EXPECT_TRUE(TPartRule(rtExtension, 2, {}).IsValid());
}

// These lists fix the meaning of the comparison indices used throughout. For example, Attachment
// Type index 1 is "is image" and Size index 1 is "is less than (KB)".
TEST(AttachmentRules, TheComparisonListsFollowTheType) {
  EXPECT_EQ(RuleTypeNames(), (QStringList{QStringLiteral("Attachment Type"), QStringLiteral("Extension"),
                                          QStringLiteral("Size"), QStringLiteral("Name")}));
  EXPECT_EQ(Comparisons(rtAttachmentType),
            (QStringList{QStringLiteral("is archive"), QStringLiteral("is image"), QStringLiteral("is pdf"),
                         QStringLiteral("is word document"), QStringLiteral("is movie")}));
  EXPECT_EQ(Comparisons(rtExtension),
            (QStringList{QStringLiteral("is"), QStringLiteral("is not"), QStringLiteral("does not exist")}));
  EXPECT_EQ(Comparisons(rtSize),
            (QStringList{QStringLiteral("is greater than (KB)"), QStringLiteral("is less than (KB)")}));
  EXPECT_EQ(Comparisons(rtName), (QStringList{QStringLiteral("contains"), QStringLiteral("matches regex")}));
}

// The fourth flag adds the sender and message date, and the fifth adds the current time as
// yyyyMMddHHmmss. With now at 2024-03-06 12:00:00 the time part is "20240306120000". The parts are
// joined by underscores: time first, then sender, then date, then the name.
TEST(AttachmentNames, PrefixesGoInFrontInTheirOrder) {
  const QDateTime now(QDate(2024, 3, 6), QTime(12, 0, 0));
  const QString name = QStringLiteral("report.pdf"), sender = QStringLiteral("s"), date = QStringLiteral("20240305_101500");
  EXPECT_EQ(PrefixedName(name, sender, date, true, true, now), QStringLiteral("20240306120000_s_20240305_101500_report.pdf"));
  EXPECT_EQ(PrefixedName(name, sender, date, true, false, now), QStringLiteral("s_20240305_101500_report.pdf"));
  EXPECT_EQ(PrefixedName(name, sender, date, false, true, now), QStringLiteral("20240306120000_report.pdf"));
  EXPECT_EQ(PrefixedName(name, sender, date, false, false, now), name);
}

// A free name is used as is. A taken one gets "N_" in front, where N is the first counter from 0
// that is also free.
TEST(AttachmentNames, TakenNamesGetACounterFromZeroAndNothingLeavesTheFolder) {
  TTempDir dir;
  const QDir folder(dir.Path());
  EXPECT_EQ(UniqueTargetPath(dir.Path(), QStringLiteral("report.pdf")), folder.filePath(QStringLiteral("report.pdf")));
  TTempDir::Write(folder.filePath(QStringLiteral("report.pdf")), "x");
  EXPECT_EQ(UniqueTargetPath(dir.Path(), QStringLiteral("report.pdf")), folder.filePath(QStringLiteral("0_report.pdf")));
  TTempDir::Write(folder.filePath(QStringLiteral("0_report.pdf")), "x");
  EXPECT_EQ(UniqueTargetPath(dir.Path(), QStringLiteral("report.pdf")), folder.filePath(QStringLiteral("1_report.pdf")));
  // A link to nothing is a taken name as well.
  ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("gone")), folder.filePath(QStringLiteral("photo.jpg"))));
  EXPECT_EQ(UniqueTargetPath(dir.Path(), QStringLiteral("photo.jpg")), folder.filePath(QStringLiteral("0_photo.jpg")));
  // Separators and control characters never make it into the file name.
  for (const QString& name : {QStringLiteral("../../etc/passwd"), QStringLiteral("a\\b/c.txt"), QStringLiteral(".."),
                              QStringLiteral("bad\nname\x01.txt")}) {
    const QFileInfo path(UniqueTargetPath(dir.Path(), name));
    EXPECT_EQ(path.absolutePath(), QFileInfo(dir.Path()).absoluteFilePath()) << name.toStdString();
    EXPECT_FALSE(path.fileName().contains(u'/') || path.fileName().contains(u'\\') || path.fileName().contains(u'\n'))
        << path.fileName().toStdString();
    EXPECT_FALSE(path.fileName().startsWith(u'.')) << path.fileName().toStdString();
  }
}

// Bytes are divided by 1024 and shown with one decimal and locale grouping. For example, 71200 /
// 1024 = 69.53 gives "69.5 K", and 1024*1234+512 is exactly 1234.5 KB.
TEST(AttachmentNames, TheSizeToDownloadIsInKilobytesWithOneDecimal) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  struct Row {
    qint64 bytes;
    const char* text;
  };
  const Row rows[] = {
      {0, "0.0 K"},
      {71200, "69.5 K"},
      {1024 * 1234 + 512, "1,234.5 K"},
      {126419712, "123,457.0 K"},  // 123,456.75 KB: six significant digits
  };
  // An explicit US English locale fixes the decimal point and the grouping commas.
  for (const Row& row : rows) EXPECT_EQ(SizeToDownloadText(row.bytes, english), QString::fromLatin1(row.text)) << row.bytes;
}

// Of builds the description from From, the given date text and Subject. Date becomes
// yyyyMMdd_HHmmss in local time, and a null date becomes "Invalid_Date".
TEST(AttachmentNames, AListRecordGivesItsDescriptionSenderAndDate) {
  TMessageInfo record;
  record.UID = 44;
  record.From = QStringLiteral("Jane Roe");
  record.Subject = QStringLiteral("Figures");
  // The local time is stored as UTC, so the expected "20240305_101500" shows that Of converts it
  // back to local time.
  record.Date = QDateTime(QDate(2024, 3, 5), QTime(10, 15, 0)).toUTC();
  const TSaveAttachmentsMessage message = TSaveAttachmentsMessage::Of(record, QStringLiteral("3/5/24 10:15 AM"));
  EXPECT_EQ(message.UID, 44u);
  EXPECT_EQ(message.Description, QStringLiteral("From: Jane Roe, Date: 3/5/24 10:15 AM, Subject: Figures"));
  EXPECT_EQ(message.Sender, QStringLiteral("Jane Roe"));
  EXPECT_EQ(message.Date, QStringLiteral("20240305_101500"));  // local time again
  record.Date = QDateTime();
  EXPECT_EQ(TSaveAttachmentsMessage::Of(record, {}).Date, QStringLiteral("Invalid_Date"));
}

// ---------------------------------------------------------------------------
// The dialog

TEST_F(SaveAttachmentsDialog, StartsWithTheTextsTheFolderAndAReadOnlyValueBox) {
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Save Attachments"));
  // Before any tick the label shows the plain "0 K", not the one-decimal form that SizeText gives
  // later.
  EXPECT_EQ(dialog.SizeLabel()->text(), QStringLiteral("0 K"));
  EXPECT_EQ(dialog.FolderBox()->text(), folder.Path());
  EXPECT_TRUE(dialog.FolderBox()->isReadOnly());
  EXPECT_EQ(dialog.BrowseButton()->toolTip(), QStringLiteral("Browse for Folder"));
  EXPECT_EQ(dialog.Tree()->headerItem()->text(0), QStringLiteral("Attachment"));
  EXPECT_EQ(dialog.Tree()->headerItem()->text(1), QStringLiteral("Size"));
  EXPECT_TRUE(dialog.TimePrefixBox()->isChecked());
  EXPECT_FALSE(dialog.SenderPrefixBox()->isChecked());
  EXPECT_EQ(dialog.RuleTypeBox()->currentText(), QStringLiteral("Attachment Type"));
  EXPECT_EQ(dialog.ComparisonBox()->currentText(), QStringLiteral("is archive"));
  EXPECT_TRUE(dialog.ValueBox()->isReadOnly());
  // A FetchRequestId of -1 means no fetch request has been posted yet.
  EXPECT_EQ(dialog.FetchRequestId(), -1);  // nothing asked of the server until told
}

// For each type, comparison 1 is picked first and the type is then changed. The comparison box
// must be refilled with that type's list and drop back to index 0. The value box is read-only only
// for Attachment Type, whose comparisons take no value.
TEST_F(SaveAttachmentsDialog, AnotherTypeRefillsTheComparisonsAndOnlyTheTypeListLocksTheValue) {
  for (int type : {rtSize, rtAttachmentType, rtName, rtExtension}) {
    dialog.ComparisonBox()->setCurrentIndex(1);
    dialog.RuleTypeBox()->setCurrentIndex(type);
    QStringList shown;
    for (int i = 0; i < dialog.ComparisonBox()->count(); ++i) shown << dialog.ComparisonBox()->itemText(i);
    EXPECT_EQ(shown, Comparisons(type)) << type;
    EXPECT_EQ(dialog.ComparisonBox()->currentIndex(), 0) << type;
    EXPECT_EQ(dialog.ValueBox()->isReadOnly(), type == rtAttachmentType) << type;
  }
}

// There are three replies for UIDs 7, 9 and 12. The one for 9 has "lots" as a size and cannot be
// parsed.
TEST_F(SaveAttachmentsDialog, TheTreeShowsEachMessageWithItsPartsTickedAndAFailureRowForWhatCannotBeRead) {
  Show({kPdfAndImage, kBroken, kClimbing}, {7, 9, 12});
  QTreeWidget* tree = dialog.Tree();
  ASSERT_EQ(tree->topLevelItemCount(), 3);

  QTreeWidgetItem* first = tree->topLevelItem(0);
  // The message row's text is the Description of the input message with the same UID.
  EXPECT_EQ(first->text(0), Input().Messages[0].Description);
  EXPECT_TRUE(first->text(1).isEmpty());
  EXPECT_FALSE(first->flags() & Qt::ItemIsUserCheckable);
  EXPECT_TRUE(first->isExpanded());
  const TMsgAttachNode* message = dialog.NodeOf(first);
  ASSERT_NE(message, nullptr);
  EXPECT_FALSE(message->IsAttachment);
  EXPECT_EQ(message->UID, 7u);
  EXPECT_EQ(message->ChildCount, 2);
  // The message node leaves the mailbox name empty; only attachment nodes carry it into the saving
  // request.
  EXPECT_TRUE(message->FullMailboxName.isEmpty());
  ASSERT_EQ(first->childCount(), 2);  // the message's own text is no attachment
  EXPECT_EQ(first->child(0)->text(0), QStringLiteral("report.pdf"));
  // The size column shows the raw byte count in the number format, not kilobytes.
  EXPECT_EQ(first->child(0)->text(1), SizeFormat::FormatNumber(20000));
  EXPECT_EQ(first->child(1)->text(0), QStringLiteral("photo.JPG"));
  EXPECT_EQ(first->child(1)->text(1), SizeFormat::FormatNumber(51200));
  const TMsgAttachNode* pdf = dialog.NodeOf(first->child(0));
  ASSERT_NE(pdf, nullptr);
  EXPECT_TRUE(pdf->IsAttachment);
  EXPECT_EQ(pdf->FullMailboxName, QByteArray("Lists/Qt"));
  EXPECT_EQ(pdf->UID, 7u);
  // The pdf is body part 2: the text part is 1 and is left out of the tree.
  EXPECT_EQ(pdf->PartNumber, QByteArray("2"));
  EXPECT_EQ(pdf->Size, 20000);
  EXPECT_EQ(pdf->Encoding, QByteArray("BASE64"));
  EXPECT_EQ(pdf->MimeType, QByteArray("application"));
  EXPECT_EQ(pdf->MimeSubType, QByteArray("pdf"));
  EXPECT_EQ(pdf->Sender, QStringLiteral("s"));
  EXPECT_EQ(pdf->Date, QStringLiteral("20240305_101500"));

  // The second reply, position 1, could not be read: one row, nothing to tick.
  QTreeWidgetItem* broken = tree->topLevelItem(1);
  // The leading "1" is the reply's position in the list, counting from 0.
  EXPECT_EQ(broken->text(0), QStringLiteral("1 Message parsing failed, please report to author!"));
  EXPECT_EQ(broken->childCount(), 0);
  EXPECT_FALSE(broken->flags() & Qt::ItemIsUserCheckable);

  EXPECT_EQ(tree->topLevelItem(2)->text(0), Input().Messages[2].Description);
  // Every attachment starts ticked. The climbing name is shown raw, as the server sent it.
  EXPECT_EQ(Ticked(), QStringLiteral("report.pdf,photo.JPG,../up/notes.txt"));
  // 20000 + 51200 + 300 = 71500 bytes.
  EXPECT_EQ(dialog.SizeLabel()->text(), SizeText(20000 + 51200 + 300));
}

TEST_F(SaveAttachmentsDialog, RepliesFollowTheirUidsNotTheOrderOfTheSelection) {
  // The fetch leaves out messages the server did not describe, so a reply's UID says
  // which message it is.
  Show({kClimbing, kPdfAndImage}, {12, 7});
  ASSERT_EQ(dialog.Tree()->topLevelItemCount(), 2);
  EXPECT_EQ(dialog.Tree()->topLevelItem(0)->text(0), Input().Messages[2].Description);
  // Per-part Sender and Date come from the message matched by UID, here "eve" of UID 12, not from
  // the first input message.
  EXPECT_EQ(dialog.NodeOf(dialog.Tree()->topLevelItem(0)->child(0))->Sender, QStringLiteral("eve"));
  EXPECT_EQ(dialog.Tree()->topLevelItem(1)->text(0), Input().Messages[0].Description);
}

TEST_F(SaveAttachmentsDialog, TicksBulkSelectionAndFineTuningKeepTheSizeLabelRight) {
  Show({kPdfAndImage, kBroken, kClimbing}, {7, 9, 12});
  // Clearing all ticks must also bring the label down to zero.
  dialog.DeselectAllButton()->click();
  EXPECT_EQ(Ticked(), QString());
  EXPECT_EQ(dialog.SizeLabel()->text(), SizeText(0));

  // A tick by hand counts at once.
  Part(QStringLiteral("photo.JPG"))->setCheckState(0, Qt::Checked);
  EXPECT_EQ(dialog.SizeLabel()->text(), SizeText(51200));

  dialog.SelectAllButton()->click();
  EXPECT_EQ(Ticked(), QStringLiteral("report.pdf,photo.JPG,../up/notes.txt"));
  // Select All ticks all three again: 20000 + 51200 + 300 = 71500 bytes.
  EXPECT_EQ(dialog.SizeLabel()->text(), SizeText(71500));

  // Deselect clears what matches and leaves the rest as it was.
  Rule(rtAttachmentType, 1, {});
  dialog.DeselectButton()->click();
  EXPECT_EQ(Ticked(), QStringLiteral("report.pdf,../up/notes.txt"));
  // Only pdf and notes stay ticked: 20000 + 300 = 20300 bytes.
  EXPECT_EQ(dialog.SizeLabel()->text(), SizeText(20300));
  Rule(rtSize, 1, QStringLiteral("1"));  // below 1 KB: notes.txt
  dialog.DeselectButton()->click();
  EXPECT_EQ(Ticked(), QStringLiteral("report.pdf"));

  // Select ticks what matches and leaves the rest as it was.
  Rule(rtExtension, 0, QStringLiteral("txt"));
  dialog.SelectButton()->click();
  EXPECT_EQ(Ticked(), QStringLiteral("report.pdf,../up/notes.txt"));
  EXPECT_EQ(dialog.SizeLabel()->text(), SizeText(20300));
  // "contains" is case-sensitive, so "JPG" matches photo.JPG.
  Rule(rtName, 0, QStringLiteral("JPG"));
  dialog.SelectButton()->click();
  EXPECT_EQ(Ticked(), QStringLiteral("report.pdf,photo.JPG,../up/notes.txt"));

  // Message rows never get a tick of their own.
  for (int top = 0; top < dialog.Tree()->topLevelItemCount(); ++top)
    EXPECT_FALSE(dialog.Tree()->topLevelItem(top)->data(0, Qt::CheckStateRole).isValid()) << top;
}

// Only one message is shown, so both its parts stay ticked through every row.
TEST_F(SaveAttachmentsDialog, UnusableFineTuningSaysWhyAndChangesNoTick) {
  Show({kPdfAndImage}, {7});
  using K = Boxes::TKind;
  struct Row {
    int type, comparison;
    const char* value;
    const char* text;
    K kind;
  };
  const Row rows[] = {
      {rtExtension, 1, "", "Please provide a string for comparison", K::Information},
      {rtName, 0, "", "Please provide a string for comparison", K::Information},
      {rtSize, 0, "big", "Please enter an integer value for size comparison", K::Information},
      {rtName, 1, "(pdf", "Problem with the regular exception. Please review it!", K::Error},
  };
  for (const Row& row : rows) {
    // A fresh recorder for each row means exactly one box must come from that click.
    TBoxRecorder boxes(QMessageBox::Ok);
    Rule(row.type, row.comparison, QString::fromUtf8(row.value));
    dialog.DeselectButton()->click();
    ASSERT_EQ(boxes.Texts.size(), 1) << row.text;
    EXPECT_EQ(boxes.Texts[0], QString::fromUtf8(row.text));
    EXPECT_EQ(boxes.Kinds[0], row.kind) << row.text;
    // After the box, the ticks are left exactly as they were.
    EXPECT_EQ(Ticked(), QStringLiteral("report.pdf,photo.JPG")) << row.text;
  }
}

TEST_F(SaveAttachmentsDialog, SavingWithNothingTickedKeepsTheDialogOpen) {
  Show({kPdfAndImage}, {7});
  TBoxRecorder boxes(QMessageBox::Ok);
  bool stillOpen = false;
  // exec runs a modal loop. The zero-delay timer runs the clicks inside it while the dialog is
  // shown. Save with nothing ticked must raise a box and leave the dialog visible, and Cancel then
  // ends exec with Rejected.
  QTimer::singleShot(0, &dialog, [&] {
    dialog.DeselectAllButton()->click();
    dialog.SaveButton()->click();
    stillOpen = dialog.isVisible();
    dialog.CancelButton()->click();
  });
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(boxes.Texts, QStringList{QStringLiteral("You haven't selected any attachments for saving!")});
  EXPECT_EQ(boxes.Kinds, std::vector<Boxes::TKind>{Boxes::TKind::Information});

  boxes.Texts.clear();
  // In the second run a tick exists, so Save closes the dialog with Accepted and raises no box.
  QTimer::singleShot(0, &dialog, [&] {
    Part(QStringLiteral("report.pdf"))->setCheckState(0, Qt::Checked);
    dialog.SaveButton()->click();
  });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_TRUE(boxes.Texts.isEmpty());
}

TEST_F(SaveAttachmentsDialog, BrowsingSetsTheAttachmentFolderAtOnceUnlessCancelled) {
  QString start;
  QString answer = QStringLiteral("/srv/attachments");
  // Replacing ChooseFolder avoids a real folder picker. It receives the folder currently shown,
  // and an empty answer stands for a cancelled choice.
  dialog.ChooseFolder = [&](QWidget*, const QString& from) {
    start = from;
    return answer;
  };
  dialog.BrowseButton()->click();
  EXPECT_EQ(start, folder.Path());
  // The choice goes into the settings at once, without waiting for Save.
  EXPECT_EQ(misc.SaveAttachmentDir, QStringLiteral("/srv/attachments"));
  EXPECT_EQ(dialog.FolderBox()->text(), QStringLiteral("/srv/attachments"));
  answer.clear();
  // The empty answer must leave both the settings and the box on the folder chosen before.
  dialog.BrowseButton()->click();
  EXPECT_EQ(start, QStringLiteral("/srv/attachments"));
  EXPECT_EQ(misc.SaveAttachmentDir, QStringLiteral("/srv/attachments"));
  EXPECT_EQ(dialog.FolderBox()->text(), QStringLiteral("/srv/attachments"));
}

TEST_F(SaveAttachmentsDialog, WithoutAFolderSetAttachmentsGoToTheHomeDirectory) {
  misc.SaveAttachmentDir.clear();
  // SetInput reads the folder again, and an empty setting falls back to the home directory.
  dialog.SetInput(Input());
  EXPECT_EQ(dialog.FolderBox()->text(), QDir::homePath());
}

TEST_F(SaveAttachmentsDialog, TheSavingRequestGetsOneEntryPerTickedPartWithItsFreeTargetPath) {
  Show({kPdfAndImage, kBroken, kClimbing}, {7, 9, 12});
  const QDir dir(folder.Path());
  const QDateTime now(QDate(2024, 3, 6), QTime(12, 0, 0));
  // A file already named report.pdf forces the counter prefix on the pdf.
  TTempDir::Write(dir.filePath(QStringLiteral("report.pdf")), "older");

  // Each call fills a fresh request, and the fixed "now" keeps the time prefix at 20240306120000.
  const auto fill = [&] {
    TRequest request(rkSaveAttachments, ttIMAPWorker, invMain, TestAccount(QStringLiteral("a"), 1));
    dialog.FillSaveRequest(request, now);
    return request.Data.Attachments;
  };
  // Checks that every target path lies directly in the chosen folder, then gives the file names
  // joined by commas.
  const auto names = [&](const std::vector<TAttachmentSavingInfo>& entries) {
    QStringList list;
    for (const TAttachmentSavingInfo& entry : entries) {
      EXPECT_EQ(QFileInfo(entry.Filename).absolutePath(), QFileInfo(folder.Path()).absoluteFilePath());
      list << QFileInfo(entry.Filename).fileName();
    }
    return list.join(u',');
  };

  // Neither prefix: the names as they are, made safe (no separator, no dot in front);
  // a taken one gets 0_.
  dialog.TimePrefixBox()->setChecked(false);
  std::vector<TAttachmentSavingInfo> entries = fill();
  // "../up/notes.txt" turns into "_up_notes.txt": the separators become underscores and the
  // leading dots go. The unreadable message 9 adds no entry.
  EXPECT_EQ(names(entries), QStringLiteral("0_report.pdf,photo.JPG,_up_notes.txt"));
  ASSERT_EQ(entries.size(), 3u);
  const TAttachmentSavingInfo& pdf = entries[0];
  EXPECT_EQ(pdf.FullMailboxName, QByteArray("Lists/Qt"));
  EXPECT_EQ(pdf.MsgUID, 7u);
  EXPECT_EQ(pdf.BodyPartID, QByteArray("2"));
  EXPECT_EQ(pdf.Encoding, QByteArray("BASE64"));
  EXPECT_EQ(pdf.MimeType, QByteArray("application"));
  EXPECT_EQ(pdf.MimeSubType, QByteArray("pdf"));
  EXPECT_EQ(pdf.Size, 20000);
  // photo.JPG is body part 3 of UID 7.
  EXPECT_EQ(entries[1].BodyPartID, QByteArray("3"));
  EXPECT_EQ(entries[1].MimeType, QByteArray("image"));
  EXPECT_EQ(entries[2].MsgUID, 12u);
  EXPECT_EQ(entries[2].Encoding, QByteArray("QUOTED-PRINTABLE"));
  EXPECT_EQ(entries[2].Size, 300);

  // The next one of the same name gets 1_.
  TTempDir::Write(dir.filePath(QStringLiteral("0_report.pdf")), "older");
  // 0_report.pdf is now taken too, so the counter moves on to 1.
  EXPECT_EQ(names(fill()), QStringLiteral("1_report.pdf,photo.JPG,_up_notes.txt"));

  // Both prefixes, and only what is ticked.
  dialog.TimePrefixBox()->setChecked(true);
  dialog.SenderPrefixBox()->setChecked(true);
  // Unticking photo.JPG leaves two entries.
  Part(QStringLiteral("photo.JPG"))->setCheckState(0, Qt::Unchecked);
  // Each entry carries the sender and date of its own message: "s" and 20240305_101500 for UID 7,
  // "eve" and 20231231_235959 for UID 12. With a prefix in front, ".." is no longer leading and
  // stays in the name.
  EXPECT_EQ(names(fill()), QStringLiteral("20240306120000_s_20240305_101500_report.pdf,"
                                          "20240306120000_eve_20231231_235959_.._up_notes.txt"));

  // The time alone, as the dialog starts.
  dialog.SenderPrefixBox()->setChecked(false);
  // The time-only form is the default, since the time box starts ticked.
  EXPECT_EQ(names(fill()), QStringLiteral("20240306120000_report.pdf,20240306120000_.._up_notes.txt"));
}

// ---------------------------------------------------------------------------
// The round trip through the worker

TEST(SaveAttachmentsRoundTrip, TheBodyStructuresOfTheSelectedMessagesFillTheTree) {
  using namespace ImapScript;
  // The server describes 12 and 7 (in its own order), but not 9.
  TScriptedWorkerRun run(Login() +
                         std::vector<TStep>{ExpectMatch("S\\d+ EXAMINE \"?Lists/Qt\"?"),
                                            Send("* 3 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n"), Reply("OK\r\n"),
                                            ExpectMatch("S\\d+ UID FETCH 7,9,12 \\(UID BODYSTRUCTURE\\)"),
                                            Send(kPdfAndImage + kClimbing), Reply("OK done\r\n")},
                         "Lists/Qt");
  // The dialog gets its own settings; only the request manager and account come from the scripted
  // run.
  TMiscSettings misc;
  TBoxRecorder boxes(QMessageBox::Ok);
  // The dialog is kept on the heap so it can be destroyed before the run's request manager that it
  // refers to.
  auto owned = std::make_unique<TFSaveAttachmentsDlg>(run.run->Requests(), misc, run.account);
  TFSaveAttachmentsDlg& dialog = *owned;
  TSaveAttachmentsInput input = Input();
  input.MailboxIndex = 1;
  // The list order becomes 12, 9, 7. The script still expects "UID FETCH 7,9,12", so the command
  // lists the UIDs ascending whatever the request holds.
  std::swap(input.Messages[0], input.Messages[2]);  // list order: 12, 9, 7
  dialog.SetInput(input);
  // Posts the fetch request and shows the waiting text in the status line.
  dialog.FetchAttachmentList();
  EXPECT_EQ(dialog.StatusLine()->text(), QStringLiteral("Getting list of attachments. Please wait..."));
  {
    TRequest* request = run.run->Requests().FindRequest(dialog.FetchRequestId());
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->Kind, rkAttachmentList);
    EXPECT_EQ(request->Invoker, invSaveAttachments);
    EXPECT_EQ(request->Operation, iopFetchBodyStructures);
    EXPECT_EQ(request->Data.MailboxIndex, 1);
    EXPECT_EQ(request->Data.MailboxFullName, QByteArray("Lists/Qt"));
    // The request keeps the UIDs in list order, including 9, which the server will not describe.
    EXPECT_EQ(request->Data.UIDs, (QList<quint32>{12, 9, 7}));
  }

  // Runs events until the reply has filled the tree, failing if the limit passes first.
  ASSERT_TRUE(PumpUntil([&] { return dialog.Tree()->topLevelItemCount() > 0; }, 20000));
  EXPECT_TRUE(dialog.StatusLine()->text().isEmpty());
  // Only UIDs 12 and 7 get rows. A message the server left out gets no row at all, not a failure
  // row.
  ASSERT_EQ(dialog.Tree()->topLevelItemCount(), 2);
  // The rows follow the selection order, 12 then 7, even though the server answered 7 first.
  EXPECT_EQ(dialog.Tree()->topLevelItem(0)->text(0), input.Messages[0].Description);  // 12
  EXPECT_EQ(dialog.Tree()->topLevelItem(1)->text(0), input.Messages[2].Description);  // 7
  EXPECT_EQ(dialog.Tree()->topLevelItem(1)->childCount(), 2);
  // Once the reply is handled, the request is gone from the manager.
  EXPECT_EQ(run.run->Requests().FindRequest(dialog.FetchRequestId()), nullptr);  // removed
  EXPECT_TRUE(boxes.Texts.isEmpty()) << boxes.Texts.join(u'\n').toStdString();
  owned.reset();  // before the request manager it refers to
  // Finish returns an empty text when every step of the script ran as expected.
  EXPECT_EQ(run.Finish(), QString());
}
