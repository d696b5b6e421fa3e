/*
 * Shows a read-only, two-column list of mailboxes and their sizes. The rows appear in the order
 * LargestFirst returns for the given nodes and root. The constructor fixes the columns and adds
 * one OK button that accepts the dialog. Each Fill call clears the list and fills it again.
 */
#include "ui/ListNodesDialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

TFListNodes::TFListNodes(QWidget* parent) : QDialog(parent), mList(new QTreeWidget(this)) {
  setWindowTitle(QStringLiteral("Mailboxes sorted by size"));
  setSizeGripEnabled(true);
  mList->setObjectName(QStringLiteral("SizeList"));
  mList->setColumnCount(2);
  mList->setHeaderLabels({QStringLiteral("Mailbox"), QStringLiteral("Size")});
  mList->setRootIsDecorated(false);
  mList->setColumnWidth(0, 200);
  mList->setColumnWidth(1, 100);
  // The header ignores clicks, so the rows keep the order in which Fill added them.
  mList->header()->setSectionsClickable(false);
  mList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  buttons->setCenterButtons(true);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(mList, 1);
  layout->addWidget(buttons);
}

void TFListNodes::Fill(const std::vector<TNodeRecord>& nodes, int root) {
  mList->clear();
  for (const TNodeForList& entry : LargestFirst(nodes, root)) {
    // The size is shown as a plain integer in bytes, without the size formatting other views use,
    // and is right-aligned next to the name.
    auto* row = new QTreeWidgetItem(mList, {entry.FullDisplayedName, QString::number(entry.Size)});
    row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
  }
}
