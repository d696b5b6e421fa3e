/*
 * A dialog asking how many bytes of a message to download, from 0 up to the message size. The
 * slider and the spin box keep each other's value. Choice returns the spin box amount after "Get
 * Specified", -1 after "Get Full Amount" and nullopt when the dialog is rejected. The size and
 * threshold are clamped into the int range that both widgets take.
 */
#include "ui/DownloadSizeQueryDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// `size` / `parts` rounded to the nearest whole number (halves to even).
int Share(int size, int parts) { return static_cast<int>(std::nearbyint(static_cast<double>(size) / parts)); }

// The label has no parent until a layout adds it to the dialog.
QLabel* WrappedLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  return label;
}

}  // namespace

TFDownloadSizeQueryDlg::TFDownloadSizeQueryDlg(qint64 messageSize, qint64 threshold, QWidget* parent)
    : QDialog(parent),
      mSlider(new QSlider(Qt::Horizontal)),
      mAmount(new QSpinBox),
      mSpecified(new QPushButton(QStringLiteral("Get Specified (Bytes)"))),
      mFull(new QPushButton(QStringLiteral("Get Full Amount"))),
      mCancel(new QPushButton(QStringLiteral("Cancel"))) {
  setWindowTitle(QStringLiteral("Download Size Query"));
  setObjectName(QStringLiteral("FDownloadSizeQueryDlg"));

  // The size is clamped to 0..INT_MAX and the start to 0..size: a size of 5000 with a threshold of
  // 8000 starts at 5000.
  const int size = static_cast<int>(std::clamp<qint64>(messageSize, 0, INT_MAX));
  const int start = static_cast<int>(std::clamp<qint64>(threshold, 0, size));
  // A size of 5000 gives a tenth of 500, while a size of 3 gives a Share of 0, raised to 1 so that
  // steps never become 0.
  const int tenth = std::max(1, Share(size, 10));

  mSlider->setRange(0, size);
  mSlider->setPageStep(tenth);
  // A size of 5000 gives a single slider step of 50.
  mSlider->setSingleStep(std::max(1, Share(size, 100)));
  mSlider->setTickInterval(tenth);
  mSlider->setTickPosition(QSlider::TicksBelow);
  mSlider->setValue(start);
  mAmount->setRange(0, size);
  mAmount->setSingleStep(tenth);
  mAmount->setValue(start);
  mAmount->setSuffix(QStringLiteral(" bytes"));
  // The two-way connection does not loop, because setting an unchanged value emits no
  // valueChanged.
  connect(mSlider, &QSlider::valueChanged, mAmount, &QSpinBox::setValue);
  connect(mAmount, &QSpinBox::valueChanged, mSlider, &QSlider::setValue);

  // The scale under the slider: its start, middle and end.
  auto* scale = new QHBoxLayout;
  auto* low = new QLabel(QString::number(0));
  // 5001 / 2 = 2500.5, and rounding halves to even gives 2500.
  auto* middle = new QLabel(QString::number(Share(size, 2)));
  auto* high = new QLabel(QString::number(size));
  low->setObjectName(QStringLiteral("ScaleStart"));
  middle->setObjectName(QStringLiteral("ScaleMiddle"));
  high->setObjectName(QStringLiteral("ScaleEnd"));
  scale->addWidget(low, 1, Qt::AlignLeft);
  scale->addWidget(middle, 1, Qt::AlignHCenter);
  scale->addWidget(high, 1, Qt::AlignRight);

  // As the default button, Enter downloads the specified amount.
  mSpecified->setDefault(true);
  mSpecified->setAutoDefault(true);
  connect(mSpecified, &QPushButton::clicked, this, [this] {
    // The amount is read at the click, so it is whatever the slider or spin box shows then.
    mChoice = mAmount->value();
    accept();
  });
  connect(mFull, &QPushButton::clicked, this, [this] {
    // -1 stands for the full amount.
    mChoice = -1;
    accept();
  });
  connect(mCancel, &QPushButton::clicked, this, &QDialog::reject);
  // Whatever ends the dialog otherwise (Escape, the close button) chooses nothing.
  connect(this, &QDialog::rejected, this, [this] { mChoice.reset(); });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(mSpecified);
  buttons->addWidget(mFull);
  buttons->addWidget(mCancel);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(WrappedLabel(
      QStringLiteral("The operation you have requested requires to download more data than what you have set as a "
                     "warning threshold for downloadable message size (Options/Message Viewer).")));
  layout->addWidget(
      WrappedLabel(QStringLiteral("Use the slider or the edit box to specify the amount in bytes you want to download.")));
  layout->addWidget(WrappedLabel(QStringLiteral("Press \"Get Specified\" to download the specified amount of bytes. "
                                                "Press \"Get Full\" to get the full amount available.")));
  layout->addWidget(mSlider);
  layout->addLayout(scale);
  layout->addWidget(mAmount);
  layout->addLayout(buttons);
  // The width is fixed at 480 and the height follows the layout's size hint.
  resize(480, sizeHint().height());
}

// Read after exec: it tells the three outcomes apart.
std::optional<qint64> TFDownloadSizeQueryDlg::Choice() const { return mChoice; }

QSlider* TFDownloadSizeQueryDlg::Slider() const { return mSlider; }

QSpinBox* TFDownloadSizeQueryDlg::AmountBox() const { return mAmount; }

QPushButton* TFDownloadSizeQueryDlg::SpecifiedButton() const { return mSpecified; }

QPushButton* TFDownloadSizeQueryDlg::FullButton() const { return mFull; }

QPushButton* TFDownloadSizeQueryDlg::CancelButton() const { return mCancel; }
