/*
 * Shows the parts of the messages chosen in the main window as a checkable tree, lets the user
 * tick them one by one or in bulk by rule, and turns the ticked ones into entries of a saving
 * request. SetInput stores the messages and FetchAttachmentList sends one body-structure request.
 * The receiver made in the constructor passes that request's over message to HandleRequestOver,
 * which calls ShowBodyStructures to rebuild the tree. Every tree item keeps an index into mNodes,
 * and NodeOf reads it back. Each tick change ends in UpdateSizeLabel, and after the dialog is
 * accepted FillSaveRequest reads the ticked parts and names their files with the widget-free
 * AttachmentSelection rules.
 */
#include "ui/SaveAttachmentsDialog.h"

#include "logging/AppLogging.h"
#include "operations/AttachmentFiles.h"
#include "operations/BodyStructure.h"
#include "operations/MessageInfo.h"
#include "requests/CustomThread.h"
#include "requests/OperationCodes.h"
#include "requests/RequestManager.h"
#include "settings/AppSettings.h"
#include "util/HandOff.h"
#include "util/SizeFormat.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace {

constexpr int kNodeIndex = Qt::UserRole;  // the row's index in mNodes
constexpr int kAttachmentColumn = 0;
constexpr int kSizeColumn = 1;

}  // namespace

// ---------------------------------------------------------------------------
// The messages

TSaveAttachmentsMessage TSaveAttachmentsMessage::Of(const TMessageInfo& record, const QString& dateText) {
  // Description shows the list's own date text, while Date uses FormatDate, so file name prefixes
  // get one sortable form whatever format the list shows.
  TSaveAttachmentsMessage message;
  message.UID = record.UID;
  message.Description = QStringLiteral("From: ") + record.From + QStringLiteral(", Date: ") + dateText +
                        QStringLiteral(", Subject: ") + record.Subject;
  message.Sender = record.From;
  message.Date = FormatDate(record.Date);
  return message;
}

QString TSaveAttachmentsMessage::FormatDate(const QDateTime& date) {
  // This is the same placeholder AddMessage uses for a UID missing from the input, so every row
  // has a Date text to prefix with.
  if (!date.isValid()) return QStringLiteral("Invalid_Date");
  return date.toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

// ---------------------------------------------------------------------------
// Selection rules and file names

namespace AttachmentSelection {

namespace {

// Shared by the Extension and Name rules when the value box is empty; the static is built once, on
// the first call.
const QString& ProvideString() {
  static const QString text = QStringLiteral("Please provide a string for comparison");
  return text;
}

}  // namespace

// The order must match TRuleType, because Tune passes the type box's current index straight to
// TPartRule as the rule type.
QStringList RuleTypeNames() {
  return {QStringLiteral("Attachment Type"), QStringLiteral("Extension"), QStringLiteral("Size"), QStringLiteral("Name")};
}

// A comparison's position in its list is the index the TPartRule constructor switches on; for
// example, rtExtension's index 2, "does not exist", becomes the NoDot test.
QStringList Comparisons(int type) {
  switch (type) {
    case rtAttachmentType:
      return {QStringLiteral("is archive"), QStringLiteral("is image"), QStringLiteral("is pdf"),
              QStringLiteral("is word document"), QStringLiteral("is movie")};
    case rtExtension: return {QStringLiteral("is"), QStringLiteral("is not"), QStringLiteral("does not exist")};
    case rtSize: return {QStringLiteral("is greater than (KB)"), QStringLiteral("is less than (KB)")};
    case rtName: return {QStringLiteral("contains"), QStringLiteral("matches regex")};
    default: return {};
  }
}

TPartRule::TPartRule(int type, int comparison, const QString& value) {
  // An empty comparison box gives index -1 and lands here. mProblem stays empty, so IsValid() is
  // true, yet mTest stays Never and Matches always answers false.
  if (comparison < 0 || comparison >= Comparisons(type).size()) return;  // matches nothing
  // Every expression looks at the name without regard to letter case.
  const auto useRegex = [this](const QString& pattern, TTest test) {
    mRegex = QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption);
    if (!mRegex.isValid()) {
      mProblem = QStringLiteral("Problem with the regular exception. Please review it!");
      mProblemKind = Boxes::TKind::Error;
      return;
    }
    mTest = test;
  };
  // Missing or unreadable values are reported in an information box, not an error box, and leave
  // mTest at Never.
  const auto missing = [this](const QString& text) {
    mProblem = text;
    mProblemKind = Boxes::TKind::Information;
  };
  switch (type) {
    case rtAttachmentType: {
      // Indexed by the comparison, which the check above has already bounded to the five entries
      // of Comparisons(rtAttachmentType). Each pattern ends in $, so only the last extension
      // counts: "a.zip.txt" is not an archive, but "A.ZIP" is.
      static const char* const kPatterns[] = {"(\\.zip|\\.arj|\\.rar|\\.gz|\\.7z)$", "(\\.gif|\\.jpg|\\.jpeg|\\.bmp)$",
                                              "\\.pdf$", "\\.doc$", "(\\.mpg|\\.mpeg|\\.wmv)$"};
      useRegex(QString::fromLatin1(kPatterns[comparison]), TTest::Regex);
      return;
    }
    case rtExtension:
      // "does not exist" ignores the value box: any name without a dot matches.
      if (comparison == 2) {
        mTest = TTest::NoDot;
        return;
      }
      // With value "pdf" and comparison 1, the pattern becomes \.pdf$ with NotRegex, so
      // "notes.txt" matches and "report.PDF" does not.
      if (value.isEmpty()) {
        missing(ProvideString());
        return;
      }
      // The text is taken as an expression, so "jpe?g" works.
      useRegex(QStringLiteral("\\.") + value + QLatin1Char('$'), comparison == 0 ? TTest::Regex : TTest::NotRegex);
      return;
    case rtSize: {
      bool ok = false;
      // Surrounding blanks are dropped, so " 100 " gives 100; empty or non-numeric text fails the
      // conversion.
      mKilobytes = value.trimmed().toLongLong(&ok);
      if (!ok) {
        missing(QStringLiteral("Please enter an integer value for size comparison"));
        return;
      }
      // Index 0 is "is greater than (KB)" and index 1 is "is less than (KB)"; the range check
      // above rules out any other index.
      mTest = comparison == 0 ? TTest::Greater : TTest::Less;
      return;
    }
    case rtName:
      if (value.isEmpty()) {
        missing(ProvideString());
        return;
      }
      // Index 0 is a plain substring test. Index 1 uses the text as an unanchored expression, so
      // "inv" matches anywhere in the name.
      if (comparison == 0) {
        mText = value;
        mTest = TTest::Contains;
        return;
      }
      useRegex(value, TTest::Regex);
      return;
    default: return;
  }
}

bool TPartRule::Matches(const QString& name, qint64 size) const {
  // Reads only the test chosen by the constructor; mRegex, mText and mKilobytes mean something
  // only for their own tests.
  switch (mTest) {
    case TTest::Regex: return mRegex.match(name).hasMatch();
    case TTest::NotRegex: return !mRegex.match(name).hasMatch();
    case TTest::NoDot: return !name.contains(QLatin1Char('.'));
    // Whole kilobytes, rounded down: 100 KB and 1023 bytes is not greater than 100.
    case TTest::Greater: return size / 1024 > mKilobytes;
    case TTest::Less: return size / 1024 < mKilobytes;
    case TTest::Contains: return name.contains(mText, Qt::CaseSensitive);
    case TTest::Never: return false;
  }
  return false;
}

// With name "a.pdf", sender "Ann", both boxes ticked and the message date D, the result is "<now
// as yyyyMMddHHmmss>_Ann_D_a.pdf". The time prefix is added last, so it stands outermost.
QString PrefixedName(const QString& name, const QString& sender, const QString& date, bool senderPrefix,
                     bool timePrefix, const QDateTime& now) {
  QString result = name;
  if (senderPrefix) result = sender + QLatin1Char('_') + date + QLatin1Char('_') + result;
  if (timePrefix) result = now.toString(QStringLiteral("yyyyMMddHHmmss")) + QLatin1Char('_') + result;
  return result;
}

// Tries folder/clean first, then 0_clean, 1_clean and so on up to 9999_clean. Only the disk is
// checked, so the answer holds only until something else creates that file.
QString UniqueTargetPath(const QString& folder, const QString& name) {
  const QDir dir(folder);
  const QString clean = AttachmentFiles::SafeFileName(name);
  // A dangling link is taken too: the saving would not write through it.
  const auto taken = [](const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
  };
  constexpr int kMaxTries = 10000;
  QString path = dir.filePath(clean);
  // Cleaning again keeps a long name with its counter within the length limit.
  for (int n = 0; n < kMaxTries && taken(path); ++n)
    path = dir.filePath(AttachmentFiles::SafeFileName(QString::number(n) + QLatin1Char('_') + clean));
  return path;
}

QString SizeToDownloadText(qint64 bytes, const QLocale& locale) {
  // The unit letter is chopped and " K" appended, so "1,234.5K" becomes "1,234.5 K".
  QString text = SizeFormat::FormatSize(bytes, 1, locale);  // "1,234.5K"
  text.chop(1);
  return text + QStringLiteral(" K");
}

}  // namespace AttachmentSelection

// ---------------------------------------------------------------------------
// The dialog

TFSaveAttachmentsDlg::TFSaveAttachmentsDlg(TRequestManager& requests, TMiscSettings& misc, const TAccountInfo& account,
                                           QWidget* parent)
    : QDialog(parent),
      mRequests(requests),
      mMisc(misc),
      mAccount(account),
      mStatus(new QLabel(this)),
      mTree(new QTreeWidget(this)),
      mSelectAll(new QPushButton(QStringLiteral("Select All"), this)),
      mDeselectAll(new QPushButton(QStringLiteral("Deselect All"), this)),
      mSizeLabel(new QLabel(QStringLiteral("0 K"), this)),
      mFolderBox(new QLineEdit(this)),
      mBrowse(new QToolButton(this)),
      mRuleType(new QComboBox(this)),
      mComparison(new QComboBox(this)),
      mValue(new QLineEdit(this)),
      mSelect(new QPushButton(QStringLiteral("Select"), this)),
      mDeselect(new QPushButton(QStringLiteral("Deselect"), this)),
      mTimePrefix(new QCheckBox(QStringLiteral("Prefix with current time (for uniqueness)"), this)),
      mSenderPrefix(new QCheckBox(QStringLiteral("Prefix with message sender and timestamp"), this)),
      mSave(new QPushButton(QStringLiteral("Save Selected Attachments"), this)),
      mCancel(new QPushButton(QStringLiteral("Cancel"), this)) {
  setWindowTitle(QStringLiteral("Save Attachments"));
  // Only RequestOver is handled: WParam carries the request id, and a nonzero LParam means the
  // request ran.
  mReceiver = std::make_unique<TAppMessageReceiver>([this](const TAppMessage& m) {
    if (m.Message == AppMsg::RequestOver) HandleRequestOver(static_cast<int>(m.WParam), m.LParam != 0);
  });
  // Messages for the invSaveAttachments invoker reach this dialog from now on; the destructor
  // unregisters it, so none arrive after the dialog is gone.
  mRequests.SetInvokerTarget(invSaveAttachments, mReceiver.get());
  ChooseFolder = [](QWidget* owner, const QString& start) {
    TModalScope scope;
    return QFileDialog::getExistingDirectory(owner, QStringLiteral("Browse for Folder"), start);
  };

  auto* explanation = new QLabel(
      QStringLiteral("This dialog enables you to select the attachments you want to save locally. Select the "
                     "attachments from the tree, or fine tune the selection in the options below.  You can perform "
                     "multiple fine tuning operations."),
      this);
  explanation->setWordWrap(true);
  QFont bold = mStatus->font();
  bold.setBold(true);
  mStatus->setFont(bold);

  mTree->setColumnCount(2);
  mTree->setHeaderLabels({QStringLiteral("Attachment"), QStringLiteral("Size")});
  mTree->setColumnWidth(kAttachmentColumn, 600);
  mTree->setColumnWidth(kSizeColumn, 65);
  mTree->header()->setStretchLastSection(false);

  mFolderBox->setReadOnly(true);
  mBrowse->setText(QStringLiteral("..."));
  mBrowse->setToolTip(QStringLiteral("Browse for Folder"));
  mRuleType->addItems(AttachmentSelection::RuleTypeNames());
  // Filled by hand because currentIndexChanged is connected only further down and the type box's
  // first entry never fires it.
  ShowComparisons(AttachmentSelection::rtAttachmentType);
  mTimePrefix->setChecked(true);
  // Enter in the value box must not close the dialog.
  for (QPushButton* button : {mSelectAll, mDeselectAll, mSelect, mDeselect, mSave, mCancel}) button->setAutoDefault(false);

  connect(mSelectAll, &QPushButton::clicked, this, [this] { TickAll(true); });
  connect(mDeselectAll, &QPushButton::clicked, this, [this] { TickAll(false); });
  connect(mSelect, &QPushButton::clicked, this, [this] { Tune(true); });
  connect(mDeselect, &QPushButton::clicked, this, [this] { Tune(false); });
  connect(mRuleType, &QComboBox::currentIndexChanged, this, &TFSaveAttachmentsDlg::ShowComparisons);
  connect(mBrowse, &QToolButton::clicked, this, &TFSaveAttachmentsDlg::Browse);
  connect(mSave, &QPushButton::clicked, this, &TFSaveAttachmentsDlg::SaveClicked);
  connect(mCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Fires on each tick change; the bulk operations block it and recount once themselves.
  connect(mTree, &QTreeWidget::itemChanged, this, &TFSaveAttachmentsDlg::UpdateSizeLabel);

  auto* selection = new QHBoxLayout;
  selection->addWidget(mSelectAll);
  selection->addWidget(mDeselectAll);
  selection->addSpacing(16);
  selection->addWidget(new QLabel(QStringLiteral("Size to download:"), this));
  selection->addWidget(mSizeLabel);
  selection->addStretch(1);
  auto* folder = new QHBoxLayout;
  folder->addWidget(new QLabel(QStringLiteral("Save attachments to folder "), this));
  folder->addWidget(mFolderBox, 1);
  folder->addWidget(mBrowse);
  auto* tuning = new QGroupBox(QStringLiteral("Selection Fine Tuning "), this);
  auto* tuningRow = new QHBoxLayout(tuning);
  tuningRow->addWidget(mRuleType);
  tuningRow->addWidget(mComparison);
  tuningRow->addWidget(mValue, 1);
  tuningRow->addWidget(mSelect);
  tuningRow->addWidget(mDeselect);
  auto* naming = new QGroupBox(QStringLiteral("Add to attachment filename "), this);
  auto* namingRows = new QVBoxLayout(naming);
  namingRows->addWidget(mTimePrefix);
  namingRows->addWidget(mSenderPrefix);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(mSave);
  bottom->addWidget(mCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(explanation);
  layout->addWidget(mStatus);
  layout->addWidget(mTree, 1);
  layout->addLayout(selection);
  layout->addLayout(folder);
  layout->addWidget(tuning);
  layout->addWidget(naming);
  layout->addLayout(bottom);
  resize(720, 560);
}

// Clears the invoker target so a late over message is not delivered to a destroyed receiver.
TFSaveAttachmentsDlg::~TFSaveAttachmentsDlg() { mRequests.SetInvokerTarget(invSaveAttachments, nullptr); }

// An empty setting falls back to the home folder; the folder box, Browse's start and the saved
// paths all use this value.
QString TFSaveAttachmentsDlg::Folder() const {
  return mMisc.SaveAttachmentDir.isEmpty() ? QDir::homePath() : mMisc.SaveAttachmentDir;
}

void TFSaveAttachmentsDlg::SetInput(const TSaveAttachmentsInput& input) {
  mInput = input;
  mFolderBox->setText(Folder());
}

// The UIDs go in the order of the input messages; the returned id is kept for FetchRequestId.
void TFSaveAttachmentsDlg::FetchAttachmentList() {
  if (mInput.Messages.empty()) return;
  mStatus->setText(QStringLiteral("Getting list of attachments. Please wait..."));
  auto request = std::make_unique<TRequest>(rkAttachmentList, ttIMAPWorker, invSaveAttachments, mAccount);
  request->Operation = iopFetchBodyStructures;
  request->Data.MailboxIndex = mInput.MailboxIndex;
  request->Data.MailboxFullName = mInput.MailboxFullName;
  for (const TSaveAttachmentsMessage& message : mInput.Messages) request->Data.UIDs << message.UID;
  mFetchRequestId = mRequests.InvokeRequest(std::move(request));
}

// Kind and data are read before RemoveRequest because the request is gone afterwards. An id the
// manager no longer knows gives kind -1 and is ignored.
void TFSaveAttachmentsDlg::HandleRequestOver(int requestId, bool ran) {
  Log::Dev.Trace(QStringLiteral("TFSaveAttachmentsDlg..HandleRequestOver"));
  const TRequest* request = mRequests.FindRequest(requestId);
  const int kind = request ? request->Kind : -1;
  const TRequestDataInfo data = mRequests.DataOf(requestId);
  mRequests.RemoveRequest(requestId);
  if (kind != rkAttachmentList || !ran) return;  // the manager has told why it did not run
  mStatus->clear();
  ShowBodyStructures(data.Lines, data.UIDs);
}

// The lines and uids are paired by position; a line without a UID gets UID 0 and so shows as an
// unknown message.
void TFSaveAttachmentsDlg::ShowBodyStructures(const QList<QByteArray>& lines, const QList<quint32>& uids) {
  const QSignalBlocker quiet(mTree);  // filling is no change of a tick
  mTree->clear();
  mNodes.clear();
  for (qsizetype position = 0; position < lines.size(); ++position)
    AddMessage(int(position), position < uids.size() ? uids[position] : 0, lines[position]);
  mTree->expandAll();
  UpdateSizeLabel();
}

// The message row takes its texts from the input entry with the same UID. If no entry matches, it
// shows "UID n" and the Invalid_Date placeholder that its parts inherit.
void TFSaveAttachmentsDlg::AddMessage(int position, quint32 uid, const QByteArray& line) {
  TMsgAttachNode message;
  message.UID = uid;
  const auto input = std::find_if(mInput.Messages.begin(), mInput.Messages.end(),
                                  [uid](const TSaveAttachmentsMessage& m) { return m.UID == uid; });
  if (input != mInput.Messages.end()) {
    message.Text = input->Description;
    message.Sender = input->Sender;
    message.Date = input->Date;
  } else {
    message.Text = QStringLiteral("UID ") + QString::number(uid);
    message.Date = QStringLiteral("Invalid_Date");
  }

  const std::optional<TBodyStructure> structure = ParseBodyStructureResponse(line);
  // An unparsable reply still gets a message row, but one with no parts, so nothing of that
  // message can be ticked.
  if (!structure) {
    message.Text = QString::number(position) + QStringLiteral(" Message parsing failed, please report to author!");
    AddRow(std::move(message), nullptr);
    return;
  }
  std::vector<TMsgAttachNode> parts;
  for (const TBodyPartForDisplay& display : structure->DisplayParts(false)) {
    if (display.ID.isEmpty()) {
      // Without a part number the part cannot be fetched, so it is not offered.
      Log::Dev.Error(QStringLiteral("TFMsgPeeker.AttachTreeInitNode - Problem adding body part to the attachment list"));
      continue;
    }
    TMsgAttachNode part;
    part.FullMailboxName = mInput.MailboxFullName;
    part.UID = uid;
    part.IsAttachment = true;
    part.Text = display.Name;
    part.Sender = message.Sender;
    part.Date = message.Date;
    part.Size = display.Size;
    part.PartNumber = display.ID;
    part.Name = display.Name;
    part.Encoding = display.Encoding;
    part.MimeType = display.MimeType.toLatin1();
    part.MimeSubType = display.MimeSubType.toLatin1();
    parts.push_back(std::move(part));
  }
  // Parts are gathered first so the message row can carry ChildCount. The message row is added
  // before its parts so it sits before them in mNodes.
  message.ChildCount = int(parts.size());
  QTreeWidgetItem* top = AddRow(std::move(message), nullptr);
  for (TMsgAttachNode& part : parts) AddRow(std::move(part), top);
}

// The index stored in the item is mNodes.size() before the push, so it is exactly the node's
// position. Part rows start ticked, and message rows get no check box.
QTreeWidgetItem* TFSaveAttachmentsDlg::AddRow(TMsgAttachNode node, QTreeWidgetItem* parent) {
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(mTree);
  item->setText(kAttachmentColumn, node.Text);
  item->setData(kAttachmentColumn, kNodeIndex, int(mNodes.size()));
  if (node.IsAttachment) {
    item->setText(kSizeColumn, SizeFormat::FormatNumber(node.Size));
    item->setTextAlignment(kSizeColumn, Qt::AlignRight | Qt::AlignVCenter);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(kAttachmentColumn, Qt::Checked);
  } else {
    item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);  // messages are not saved, their parts are
  }
  mNodes.push_back(std::move(node));
  return item;
}

const TMsgAttachNode* TFSaveAttachmentsDlg::NodeOf(const QTreeWidgetItem* item) const {
  if (!item) return nullptr;
  bool ok = false;
  const int index = item->data(kAttachmentColumn, kNodeIndex).toInt(&ok);
  // Rejects an item with no index, a non-integer index or an out-of-range index, so a foreign item
  // gives nullptr.
  return ok && index >= 0 && size_t(index) < mNodes.size() ? &mNodes[size_t(index)] : nullptr;
}

// Looks only at the children of top-level items, in tree order. FillSaveRequest and the size label
// depend on that order and on every returned item having a part node.
std::vector<QTreeWidgetItem*> TFSaveAttachmentsDlg::PartItems() const {
  std::vector<QTreeWidgetItem*> items;
  for (int top = 0; top < mTree->topLevelItemCount(); ++top) {
    QTreeWidgetItem* message = mTree->topLevelItem(top);
    for (int child = 0; child < message->childCount(); ++child) {
      QTreeWidgetItem* item = message->child(child);
      if (const TMsgAttachNode* node = NodeOf(item); node && node->IsAttachment) items.push_back(item);
    }
  }
  return items;
}

void TFSaveAttachmentsDlg::TickAll(bool tick) {
  {
    const QSignalBlocker quiet(mTree);  // one recount at the end, not one per row
    // The blocker's scope ends before the repaint and the recount, so the size label is computed
    // once over the final ticks.
    for (QTreeWidgetItem* item : PartItems()) item->setCheckState(kAttachmentColumn, tick ? Qt::Checked : Qt::Unchecked);
  }
  mTree->viewport()->update();
  UpdateSizeLabel();
}

// Only matching parts change and all others keep their ticks, so several Select and Deselect runs
// combine. An unusable rule shows its problem and changes nothing.
void TFSaveAttachmentsDlg::Tune(bool tick) {
  const AttachmentSelection::TPartRule rule(mRuleType->currentIndex(), mComparison->currentIndex(), mValue->text());
  if (!rule.IsValid()) {
    Boxes::Show(this, rule.ProblemKind(), rule.ProblemText());
  } else {
    const QSignalBlocker quiet(mTree);
    for (QTreeWidgetItem* item : PartItems()) {
      const TMsgAttachNode* node = NodeOf(item);
      if (rule.Matches(node->Name, node->Size)) item->setCheckState(kAttachmentColumn, tick ? Qt::Checked : Qt::Unchecked);
    }
  }
  mTree->viewport()->update();
  UpdateSizeLabel();
}

void TFSaveAttachmentsDlg::ShowComparisons(int type) {
  mComparison->clear();
  mComparison->addItems(AttachmentSelection::Comparisons(type));
  mComparison->setCurrentIndex(0);
  // Attachment-type rules never read the value, so the box is made read-only for them.
  mValue->setReadOnly(type == AttachmentSelection::rtAttachmentType);
}

void TFSaveAttachmentsDlg::Browse() {
  const QString folder = ChooseFolder ? ChooseFolder(this, Folder()) : QString();
  if (folder.isEmpty()) return;
  // Stored in the settings at once, so the choice stays even if the dialog is then cancelled.
  mMisc.SaveAttachmentDir = folder;
  mFolderBox->setText(folder);
}

void TFSaveAttachmentsDlg::SaveClicked() {
  const std::vector<QTreeWidgetItem*> items = PartItems();
  // Only part rows are counted; message rows carry no check box.
  const bool any = std::any_of(items.begin(), items.end(), [](const QTreeWidgetItem* item) {
    return item->checkState(kAttachmentColumn) == Qt::Checked;
  });
  if (!any) {
    Boxes::Show(this, Boxes::TKind::Information, QStringLiteral("You haven't selected any attachments for saving!"));
    return;
  }
  accept();
}

void TFSaveAttachmentsDlg::UpdateSizeLabel() {
  qint64 total = 0;
  for (const QTreeWidgetItem* item : PartItems())
    if (item->checkState(kAttachmentColumn) == Qt::Checked) total += NodeOf(item)->Size;
  mSizeLabel->setText(AttachmentSelection::SizeToDownloadText(total, SizeFormat::DisplayLocale()));
}

void TFSaveAttachmentsDlg::FillSaveRequest(TRequest& request) const {
  FillSaveRequest(request, QDateTime::currentDateTime());
}

// One `now` serves every part, so all files of one save get the same time prefix. Entries are
// appended to the request's Attachments, and existing ones stay.
void TFSaveAttachmentsDlg::FillSaveRequest(TRequest& request, const QDateTime& now) const {
  const QString folder = Folder();
  for (const QTreeWidgetItem* item : PartItems()) {
    if (item->checkState(kAttachmentColumn) != Qt::Checked) continue;
    const TMsgAttachNode& node = *NodeOf(item);
    const QString name = AttachmentSelection::PrefixedName(node.Name, node.Sender, node.Date, mSenderPrefix->isChecked(),
                                                           mTimePrefix->isChecked(), now);
    TAttachmentSavingInfo info;
    info.FullMailboxName = node.FullMailboxName;
    info.MsgUID = node.UID;
    info.BodyPartID = node.PartNumber;
    info.Encoding = node.Encoding;
    info.MimeType = node.MimeType;
    info.MimeSubType = node.MimeSubType;
    // The prefixed name is cleaned and made unique inside UniqueTargetPath, so the unique check
    // applies to the final name.
    info.Filename = AttachmentSelection::UniqueTargetPath(folder, name);
    info.Size = node.Size;
    request.Data.Attachments.push_back(std::move(info));
  }
}
