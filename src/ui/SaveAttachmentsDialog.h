#pragma once

#include "settings/Accounts.h"
#include "ui/Boxes.h"

#include <QByteArray>
#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QLocale>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TAppMessageReceiver;
class TMiscSettings;
class TRequest;
class TRequestManager;
struct TMessageInfo;

/// @short One message the user selected for saving attachments, as the main window's
/// list shows it.
struct TSaveAttachmentsMessage {
  quint32 UID = 0;
  QString Description;  ///< "From: <sender>, Date: <date text>, Subject: <subject>"
  QString Sender;       ///< the From column text
  QString Date;         ///< "yyyymmdd_hhmmss" in local time, or "Invalid_Date"

  /// The entry of a list record; `dateText` is the date as the list shows it.
  [[nodiscard]] static TSaveAttachmentsMessage Of(const TMessageInfo& record, const QString& dateText);
  /// The date as attachment file names carry it: "20240305_101500" in local time,
  /// "Invalid_Date" for an invalid date.
  [[nodiscard]] static QString FormatDate(const QDateTime& date);
};

/// @short What the main window hands the dialog: the displayed mailbox and the selected
/// messages in list order.
struct TSaveAttachmentsInput {
  QByteArray MailboxFullName;  ///< wire form
  int MailboxIndex = -1;       ///< the mailbox's index in the tree
  std::vector<TSaveAttachmentsMessage> Messages;
};

/// @short One row of the attachment tree: a message, or one part of it.
struct TMsgAttachNode {
  QByteArray FullMailboxName;  ///< empty on message rows; wire form
  quint32 UID = 0;
  bool IsAttachment = false;   ///< true on part rows
  QString Text;                ///< what the "Attachment" column shows
  QString Sender;
  QString Date;                ///< formatted as TSaveAttachmentsMessage::Date
  qint64 Size = 0;             ///< part rows: the encoded size in bytes
  QByteArray PartNumber;       ///< part rows: the IMAP part number ("2", "1.3")
  int ChildCount = 0;          ///< message rows: the number of part rows below
  QString Name;                ///< part rows: the display name
  QByteArray Encoding;         ///< part rows: as received
  QByteArray MimeType;         ///< part rows: lower case
  QByteArray MimeSubType;      ///< part rows: lower case
};

/// @short The rules of the dialog's fine tuning and file naming, apart from any widget.
namespace AttachmentSelection {

/// The kinds of rule, in the order the type list shows them.
enum TRuleType : int { rtAttachmentType = 0, rtExtension = 1, rtSize = 2, rtName = 3 };

/// The type list's entries: "Attachment Type", "Extension", "Size", "Name".
[[nodiscard]] QStringList RuleTypeNames();
/// The comparison list of a rule type (empty for an unknown type).
[[nodiscard]] QStringList Comparisons(int type);

/// @short One fine-tuning rule, checked once and then matched against many parts.
class TPartRule {
 public:
  /// The rule for the type, the comparison's index in Comparisons(type) and the value
  /// box's text. A rule that cannot be used carries a problem (see Problem()).
  TPartRule(int type, int comparison, const QString& value);

  /// Whether the rule can be used; when not, ProblemText() says why.
  [[nodiscard]] bool IsValid() const { return mProblem.isEmpty(); }
  /// The message for the user; empty for a usable rule.
  [[nodiscard]] const QString& ProblemText() const { return mProblem; }
  /// The box the problem is shown in: information for missing values, error for a bad
  /// regular expression.
  [[nodiscard]] Boxes::TKind ProblemKind() const { return mProblemKind; }
  /// Whether a part of that name and size (bytes) matches; false for an unusable rule.
  [[nodiscard]] bool Matches(const QString& name, qint64 size) const;

 private:
  enum class TTest { Regex, NotRegex, NoDot, Greater, Less, Contains, Never };
  TTest mTest = TTest::Never;
  QRegularExpression mRegex;
  QString mText;
  qint64 mKilobytes = 0;
  QString mProblem;
  Boxes::TKind mProblemKind = Boxes::TKind::Information;
};

/// The file name an attachment is saved under, before cleaning: `name`; with
/// `senderPrefix` "sender_date_name"; then with `timePrefix` "yyyyMMddHHmmss_" of `now`
/// in front of that.
[[nodiscard]] QString PrefixedName(const QString& name, const QString& sender, const QString& date, bool senderPrefix,
                                   bool timePrefix, const QDateTime& now);

/// A path in `folder` for a file named after `name` (made safe by
/// AttachmentFiles::SafeFileName) where nothing exists yet: folder/name, else
/// folder/0_name, folder/1_name, ... After many taken names the last candidate is
/// returned; the saving never replaces a file in any case.
[[nodiscard]] QString UniqueTargetPath(const QString& folder, const QString& name);

/// The "Size to download:" text: KB with one decimal, six significant digits and
/// thousands separators, then " K" ("1,234.5 K").
[[nodiscard]] QString SizeToDownloadText(qint64 bytes, const QLocale& locale);

}  // namespace AttachmentSelection

/// @short "Save Attachments": the parts of the messages selected in the main window as
/// a tree with check boxes, bulk selection by type, extension, size or name, and the
/// folder and file name prefixes; OK fills the saving request the main window submits.
///
/// Modal and made anew for each use. FetchAttachmentList gets the body structures
/// through a worker request of its own, whose over message comes to it as the attachment-saving
/// invoker; a request still running when the dialog closes ends and is removed by the
/// request manager. Use:
///
///     TFSaveAttachmentsDlg dialog(requests, settings.MiscSettings, account, this);
///     dialog.SetInput(input);
///     dialog.FetchAttachmentList();
///     if (dialog.exec() == QDialog::Accepted) {
///       auto request = std::make_unique<TRequest>(rkSaveAttachments, ttIMAPWorker, invMain, account);
///       request->Operation = iopSaveAttachments;
///       dialog.FillSaveRequest(*request);
///       requests.InvokeRequest(std::move(request));
///     }
class TFSaveAttachmentsDlg : public QDialog {
  Q_OBJECT
 public:
  /// `misc` holds the attachment folder, which "..." changes at once.
  TFSaveAttachmentsDlg(TRequestManager& requests, TMiscSettings& misc, const TAccountInfo& account,
                       QWidget* parent = nullptr);
  ~TFSaveAttachmentsDlg() override;

  /// Takes the mailbox and the selected messages and shows the attachment folder.
  void SetInput(const TSaveAttachmentsInput& input);
  /// Starts fetching the body structures of the messages of the input; the tree fills
  /// when that request is over. Does nothing without messages.
  void FetchAttachmentList();

  /// Builds the tree from body structure replies (FETCH responses in wire form) and the
  /// UIDs they belong to, side by side: what the fetch request delivers.
  void ShowBodyStructures(const QList<QByteArray>& lines, const QList<quint32>& uids);

  /// Adds one entry per ticked part, in tree order, with the target path in the
  /// attachment folder; file names get their prefixes with the current time.
  void FillSaveRequest(TRequest& request) const;
  /// The same with `now` as the current time.
  void FillSaveRequest(TRequest& request, const QDateTime& now) const;

  /// Asks for a folder starting at the given one; an empty result means cancelled.
  /// A folder dialog unless replaced (tests).
  std::function<QString(QWidget* parent, const QString& start)> ChooseFolder;

  /// The row behind a tree item; nullptr for an item that is no row.
  [[nodiscard]] const TMsgAttachNode* NodeOf(const QTreeWidgetItem* item) const;
  /// The id of the body structure request, -1 before FetchAttachmentList.
  [[nodiscard]] int FetchRequestId() const { return mFetchRequestId; }

  [[nodiscard]] QTreeWidget* Tree() { return mTree; }
  [[nodiscard]] QLabel* StatusLine() { return mStatus; }
  [[nodiscard]] QLabel* SizeLabel() { return mSizeLabel; }
  [[nodiscard]] QLineEdit* FolderBox() { return mFolderBox; }
  [[nodiscard]] QToolButton* BrowseButton() { return mBrowse; }
  [[nodiscard]] QPushButton* SelectAllButton() { return mSelectAll; }
  [[nodiscard]] QPushButton* DeselectAllButton() { return mDeselectAll; }
  [[nodiscard]] QComboBox* RuleTypeBox() { return mRuleType; }
  [[nodiscard]] QComboBox* ComparisonBox() { return mComparison; }
  [[nodiscard]] QLineEdit* ValueBox() { return mValue; }
  [[nodiscard]] QPushButton* SelectButton() { return mSelect; }
  [[nodiscard]] QPushButton* DeselectButton() { return mDeselect; }
  [[nodiscard]] QCheckBox* TimePrefixBox() { return mTimePrefix; }
  [[nodiscard]] QCheckBox* SenderPrefixBox() { return mSenderPrefix; }
  [[nodiscard]] QPushButton* SaveButton() { return mSave; }
  [[nodiscard]] QPushButton* CancelButton() { return mCancel; }

 private:
  void HandleRequestOver(int requestId, bool ran);
  void AddMessage(int position, quint32 uid, const QByteArray& line);
  QTreeWidgetItem* AddRow(TMsgAttachNode node, QTreeWidgetItem* parent);
  [[nodiscard]] std::vector<QTreeWidgetItem*> PartItems() const;
  void TickAll(bool tick);
  void Tune(bool tick);
  void ShowComparisons(int type);
  void Browse();
  void SaveClicked();
  void UpdateSizeLabel();
  [[nodiscard]] QString Folder() const;

  TRequestManager& mRequests;
  TMiscSettings& mMisc;
  TAccountInfo mAccount;
  TSaveAttachmentsInput mInput;
  std::unique_ptr<TAppMessageReceiver> mReceiver;
  std::vector<TMsgAttachNode> mNodes;  ///< every row; items keep their index here
  int mFetchRequestId = -1;

  QLabel* mStatus;
  QTreeWidget* mTree;
  QPushButton* mSelectAll;
  QPushButton* mDeselectAll;
  QLabel* mSizeLabel;
  QLineEdit* mFolderBox;
  QToolButton* mBrowse;
  QComboBox* mRuleType;
  QComboBox* mComparison;
  QLineEdit* mValue;
  QPushButton* mSelect;
  QPushButton* mDeselect;
  QCheckBox* mTimePrefix;
  QCheckBox* mSenderPrefix;
  QPushButton* mSave;
  QPushButton* mCancel;
};
