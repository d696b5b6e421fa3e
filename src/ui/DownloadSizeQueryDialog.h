#pragma once

#include <QDialog>

#include <optional>

class QPushButton;
class QSlider;
class QSpinBox;

/// @short "Download Size Query": how much of a message larger than the warning threshold
/// to fetch.
///
/// A slider and a number box, which follow each other, choose the amount; sizes above
/// INT_MAX are shown as INT_MAX, the most these widgets hold.
class TFDownloadSizeQueryDlg : public QDialog {
  Q_OBJECT
 public:
  TFDownloadSizeQueryDlg(qint64 messageSize, qint64 threshold, QWidget* parent = nullptr);

  /// After exec(): the bytes to fetch: the box's value for "Get Specified (Bytes)", -1 for "Get Full Amount";
  /// nullopt for Cancel or close.
  [[nodiscard]] std::optional<qint64> Choice() const;

  [[nodiscard]] QSlider* Slider() const;
  [[nodiscard]] QSpinBox* AmountBox() const;
  [[nodiscard]] QPushButton* SpecifiedButton() const;
  [[nodiscard]] QPushButton* FullButton() const;
  [[nodiscard]] QPushButton* CancelButton() const;

 private:
  QSlider* mSlider;
  QSpinBox* mAmount;
  QPushButton* mSpecified;
  QPushButton* mFull;
  QPushButton* mCancel;
  std::optional<qint64> mChoice;
};
