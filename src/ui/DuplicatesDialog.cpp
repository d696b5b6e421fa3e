/*
 * Fills a two-level tree with the duplicate groups a duplicates request found, and lets the user
 * mark every copy but the first of each group deleted. Show copies the groups into mGroups,
 * rebuilds the tree and the summary, and enables the delete button only when there is a group.
 * DeleteAllButOne reads mGroups, gathers the surplus UIDs by mailbox and, after a confirmation,
 * hands them to the MarkDeleted callback. It then empties mGroups, so Show must run again before
 * anything more can be marked.
 */
#include "ui/DuplicatesDialog.h"

#include "mailboxes/MailboxTree.h"
#include "ui/Boxes.h"
#include "util/SizeFormat.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <map>

namespace {

// Adds up each group's Extra. The summary and the confirmation both call this, so their byte
// figures agree; no groups gives 0.
qint64 ExtraOf(const std::vector<TDuplicateGroup>& groups) {
  qint64 extra = 0;
  for (const TDuplicateGroup& group : groups) extra += group.Extra();
  return extra;
}

}  // namespace

TFDuplicates::TFDuplicates(QWidget* parent)
    : QDialog(parent),
      mSummary(new QLabel(this)),
      mList(new QTreeWidget(this)),
      mDelete(new QPushButton(QStringLiteral("Delete All But One"), this)) {
  setObjectName(QStringLiteral("FDuplicates"));
  setWindowTitle(QStringLiteral("Duplicates"));
  mSummary->setWordWrap(true);
  mList->setColumnCount(3);
  mList->setHeaderLabels({QStringLiteral("Message / Mailbox"), QStringLiteral("Size"), QStringLiteral("UID")});
  mList->setAllColumnsShowFocus(true);
  mList->header()->setStretchLastSection(false);
  mList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  mList->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  mList->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  mDelete->setToolTip(QStringLiteral("Mark every copy deleted but the one in the oldest mailbox"));
  connect(mDelete, &QPushButton::clicked, this, &TFDuplicates::DeleteAllButOne);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->addButton(mDelete, QDialogButtonBox::ActionRole);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(mSummary);
  layout->addWidget(mList, 1);
  layout->addWidget(buttons);
  resize(640, 480);
}

void TFDuplicates::Show(const TMailboxTree& tree, const std::vector<TDuplicateGroup>& groups) {
  mGroups = groups;
  mList->clear();
  // Turns a tree index into its displayed name. Index 0, a negative index or one past the tree's
  // end gives an empty name, so such a copy shows a blank row.
  const auto name = [&tree](int node) {
    return node > 0 && node < tree.Count() ? tree.Node(node).FullDisplayedName : QString();
  };
  for (const TDuplicateGroup& group : mGroups) {
    auto* top = new QTreeWidgetItem(mList);
    // Top row text is the subject and the copy count: three copies with an empty subject read "(no
    // subject) (3 copies)".
    top->setText(0, QStringLiteral("%1 (%2 copies)").arg(group.Subject.isEmpty() ? QStringLiteral("(no subject)") : group.Subject)
                        .arg(group.Copies.size()));
    top->setText(1, SizeFormat::FormatNumber(group.Size));
    top->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    for (size_t c = 0; c < group.Copies.size(); ++c) {
      auto* copy = new QTreeWidgetItem(top);
      // Copy 0 is labelled kept because DeleteAllButOne starts its loop at index 1; the two must
      // stay in step. Copy rows fill only the name and UID columns.
      copy->setText(0, name(group.Copies[c].first) + (c == 0 ? QStringLiteral("  (kept)") : QString()));
      copy->setText(2, QString::number(group.Copies[c].second));
    }
  }
  mList->expandAll();
  // The button is live only when there is something to delete.
  mDelete->setEnabled(!mGroups.empty());
  mSummary->setText(mGroups.empty() ? QStringLiteral("No message is in this account more than once.")
                                    : QStringLiteral("%1 message(s) are in this account more than once; their extra "
                                                     "copies take %2.")
                                          .arg(mGroups.size())
                                          .arg(SizeFormat::FreedBytes(ExtraOf(mGroups))));
}

QString TFDuplicates::Summary() const { return mSummary->text(); }

void TFDuplicates::DeleteAllButOne() {
  // Maps a mailbox tree index to its UIDs, so MarkDeleted runs once per mailbox, in ascending
  // index order. Example: groups [(5,1),(7,2)] and [(5,3),(7,4)] skip the kept copies in mailbox 5
  // and give one call, for mailbox 7 with UIDs 2 and 4.
  std::map<int, QList<quint32>> marking;
  int copies = 0;
  for (const TDuplicateGroup& group : mGroups)
    for (size_t c = 1; c < group.Copies.size(); ++c) {
      marking[group.Copies[c].first] << group.Copies[c].second;
      ++copies;
    }
  // Returns before asking when there is nothing to mark or no callback is set, so the user is
  // never asked to confirm a step that cannot run.
  if (copies == 0 || !MarkDeleted) return;
  const QString question =
      QStringLiteral("This marks %1 copies deleted and, once their mailboxes are expunged, frees %2. The copy in the "
                     "oldest mailbox of each message is kept. Proceed?")
          .arg(copies)
          .arg(SizeFormat::FreedBytes(ExtraOf(mGroups)));
  // Any answer but Yes leaves mGroups and the button as they were, so the command can be tried
  // again.
  if (Boxes::Show(this, Boxes::TKind::Confirmation, question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    return;
  for (const auto& [mailbox, uids] : marking) MarkDeleted(mailbox, uids);
  // Clearing the groups and disabling the button stops a second press from marking the same UIDs
  // again. The tree rows stay on screen until the next Show.
  mGroups.clear();
  mDelete->setEnabled(false);
}
