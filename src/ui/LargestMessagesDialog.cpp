/*
 * Two result dialogs, one for the largest attachments and one for the largest messages, built on
 * one shared layout. Each constructor sets up its own columns and then passes its summary label,
 * list and hint to LayOut, which connects row activation back to the dialog's OpenRow. Show copies
 * the found records into the dialog and adds one row for each record whose mailbox index lies
 * inside the tree. It also stores the record's position in that copy on the row. OpenRow reads the
 * position back and calls ShowFoundMessages with the mailbox index and UIDs. If ShowFoundMessages
 * was never set, opening a row does nothing.
 */
#include "ui/LargestMessagesDialog.h"

#include "mailboxes/MailboxTree.h"
#include "util/SizeFormat.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The value stored here is an index into the dialog's own copy (mRows or mFound), not the row's
// place in the list. Records that are skipped get no row, so the two can differ. Example: records
// 0 to 3 with record 1 skipped give three rows, and the second row holds 2.
constexpr int kPosition = Qt::UserRole;  // a row's place in the found list

// What both lists look like: a summary, the list (a double-click or Enter opens a row),
// a hint and Close.
template <typename TDialog>
void LayOut(TDialog* dialog, QLabel* summary, QTreeWidget* list, const QString& hint) {
  summary->setWordWrap(true);
  list->setRootIsDecorated(false);
  list->setAllColumnsShowFocus(true);
  list->header()->setStretchLastSection(false);
  // TDialog must offer a public OpenRow(QTreeWidgetItem*). The dialog is the context object, so
  // the lambda is disconnected when the dialog is destroyed.
  QObject::connect(list, &QTreeWidget::itemActivated, dialog, [dialog](QTreeWidgetItem* row) { dialog->OpenRow(row); });
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  // Close emits rejected, and reject only closes the dialog. No button leads to accept.
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(summary);
  // Stretch factor 1 gives the list all spare height. The summary, the hint and the buttons keep
  // their natural size.
  layout->addWidget(list, 1);
  layout->addWidget(new QLabel(hint, dialog));
  layout->addWidget(buttons);
}

}  // namespace

TFLargestAttachments::TFLargestAttachments(QWidget* parent)
    : QDialog(parent), mSummary(new QLabel(this)), mList(new QTreeWidget(this)) {
  setObjectName(QStringLiteral("FLargestAttachments"));
  setWindowTitle(QStringLiteral("Largest Attachments"));
  mList->setColumnCount(5);
  mList->setHeaderLabels({QStringLiteral("Size"), QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Mailbox"),
                          QStringLiteral("UID")});
  // Every column fits its contents except Name, which takes the rest of the width. Because LayOut
  // turns off last-section stretch, the UID column stays at its content width.
  mList->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  mList->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  LayOut(this, mSummary, mList, QStringLiteral("Double-click an attachment to list its message."));
  resize(720, 480);
}

void TFLargestAttachments::Show(const TMailboxTree& tree, const std::vector<TAttachmentRow>& rows) {
  // Kept so that OpenRow can still reach the records after the caller's vector is gone. Each Show
  // replaces both the copy and the rows.
  mRows = rows;
  mList->clear();
  qint64 total = 0;
  for (size_t i = 0; i < mRows.size(); ++i) {
    const TAttachmentRow& row = mRows[i];
    // Index 0 is skipped along with indexes outside the tree. A skipped record adds nothing to the
    // total or to the count in the summary.
    if (row.MailboxIndex <= 0 || row.MailboxIndex >= tree.Count()) continue;
    total += row.Size;
    auto* item = new QTreeWidgetItem(mList);
    item->setText(0, SizeFormat::FormatNumber(row.Size));
    item->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
    item->setText(1, row.Name);
    item->setText(2, row.Type);
    item->setText(3, tree.Node(row.MailboxIndex).FullDisplayedName);
    item->setText(4, QString::number(row.Uid));
    item->setData(0, kPosition, int(i));
  }
  // The count is the number of rows shown, not rows.size(). Example: 50 records, 2 of them naming
  // no mailbox in the tree, read "The 48 largest…", and the total covers only those 48.
  mSummary->setText(QStringLiteral("The %1 largest attachments of the account take %2 bytes (as stored on the server).")
                        .arg(mList->topLevelItemCount())
                        .arg(SizeFormat::FormatNumber(total)));
}

void TFLargestAttachments::OpenRow(QTreeWidgetItem* row) {
  // No row, or no ShowFoundMessages callback set: nothing happens.
  if (!row || !ShowFoundMessages) return;
  const int position = row->data(0, kPosition).toInt();
  // toInt gives 0 for a row without stored data. The range check stops a position that does not
  // fit the current copy.
  if (position < 0 || size_t(position) >= mRows.size()) return;
  // The list gets a single UID: the message that holds this attachment.
  ShowFoundMessages(mRows[size_t(position)].MailboxIndex, {mRows[size_t(position)].Uid});
}

TFLargestMessages::TFLargestMessages(QWidget* parent)
    : QDialog(parent), mSummary(new QLabel(this)), mList(new QTreeWidget(this)) {
  setObjectName(QStringLiteral("FLargestMessages"));
  setWindowTitle(QStringLiteral("Largest Messages"));
  mList->setColumnCount(2);
  mList->setHeaderLabels({QStringLiteral("Mailbox"), QStringLiteral("Messages")});
  // The mailbox name takes the spare width; the message count is only as wide as its figures.
  mList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  mList->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  LayOut(this, mSummary, mList, QStringLiteral("Double-click a mailbox to list its largest messages."));
  resize(480, 400);
}

void TFLargestMessages::Show(const TMailboxTree& tree, const std::vector<TGlobalSearchInfo>& found, int asked) {
  mFound = found;
  mList->clear();
  int messages = 0, failed = 0;
  for (size_t i = 0; i < mFound.size(); ++i) {
    const TGlobalSearchInfo& mailbox = mFound[i];
    // Counted before the skip test, so a failed mailbox with no UIDs or a bad index still counts
    // in the failure sentence, even though it gets no row.
    failed += mailbox.Failed ? 1 : 0;
    if (mailbox.UIDs.isEmpty() || mailbox.MailboxIndex <= 0 || mailbox.MailboxIndex >= tree.Count()) continue;
    // The total counts only mailboxes that get a row.
    messages += int(mailbox.UIDs.size());
    auto* row = new QTreeWidgetItem(mList);
    row->setText(0, tree.Node(mailbox.MailboxIndex).FullDisplayedName);
    row->setText(1, QString::number(mailbox.UIDs.size()));
    row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    row->setData(0, kPosition, int(i));
  }
  // Example: 100 asked for, 80 found across 5 shown mailboxes → "The 80 largest messages of the
  // account (of the 100 asked for) lie in 5 mailbox(es)."
  QString summary = QStringLiteral("The %1 largest messages of the account (of the %2 asked for) lie in %3 mailbox(es).")
                        .arg(messages)
                        .arg(asked)
                        .arg(mList->topLevelItemCount());
  // The failure sentence is added only when at least one record had Failed set.
  if (failed > 0) summary += QStringLiteral(" %1 mailbox(es) could not be read.").arg(failed);
  mSummary->setText(summary);
}

// Returns the label's text exactly as the last Show set it; it is empty before the first Show.
QString TFLargestMessages::Summary() const { return mSummary->text(); }

void TFLargestMessages::OpenRow(QTreeWidgetItem* row) {
  if (!row || !ShowFoundMessages) return;
  const int position = row->data(0, kPosition).toInt();
  if (position < 0 || size_t(position) >= mFound.size()) return;
  // Passes every found UID of that mailbox, in the order the record holds them.
  ShowFoundMessages(mFound[size_t(position)].MailboxIndex, mFound[size_t(position)].UIDs);
}
