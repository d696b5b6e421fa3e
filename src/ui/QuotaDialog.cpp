/*
 * Shows an account's storage quota as a label with the raw numbers and a bar from 0 to 100.
 * QuotaBarPosition turns the used amount and the limit into the bar's percentage. ShowQuota sets
 * the caption, the bar and the label together, and it can be called again for another account.
 */
#include "ui/QuotaDialog.h"

#include "util/SizeFormat.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

// For example, used 1 and limit 8 give 12.5, which rounds to even as 12, while used 3 and limit 8
// give 37.5, which becomes 38.
int QuotaBarPosition(qint64 used, qint64 limit) {
  // A limit of 0 or below never reaches the division, and usage at or over the limit pins the bar
  // at 100.
  if (used >= limit || limit <= 0) return 100;
  return static_cast<int>(SizeFormat::RoundHalfEven(static_cast<double>(used) / static_cast<double>(limit) * 100.0));
}

TFQuota::TFQuota(QWidget* parent) : QDialog(parent), mLabel(new QLabel(this)), mBar(new QProgressBar(this)) {
  mBar->setRange(0, 100);
  // "%p%" prints the bar's own percentage, which is the value set from QuotaBarPosition.
  mBar->setFormat(QStringLiteral("%p%"));
  mBar->setTextVisible(true);
  mBar->setAlignment(Qt::AlignCenter);
  QFont bold = mBar->font();
  bold.setBold(true);
  mBar->setFont(bold);
  // Used space in red on free space in lime green.
  mBar->setStyleSheet(QStringLiteral("QProgressBar { background-color: #00ff00; border: 1px solid palette(dark);"
                                     " color: black; }"
                                     "QProgressBar::chunk { background-color: #ff0000; }"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(mLabel);
  layout->addWidget(mBar);
  layout->addWidget(buttons);
  setMinimumWidth(320);
}

void TFQuota::ShowQuota(const QString& accountName, qint64 used, qint64 limit) {
  setWindowTitle(QStringLiteral("Storage Quota for Account ") + accountName);
  mBar->setValue(QuotaBarPosition(used, limit));
  // The numbers are printed as given, with no size formatting.
  mLabel->setText(QStringLiteral("Storage Quota: %1 of %2").arg(used).arg(limit));
}
