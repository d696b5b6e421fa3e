#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;

/// The quota bar's position: used / limit in whole percent (halves to even) when used
/// is below the limit, otherwise 100 (also for a limit of 0).
[[nodiscard]] int QuotaBarPosition(qint64 used, qint64 limit);

/// @short The storage quota dialog: how much of an account's quota is used.
class TFQuota : public QDialog {
  Q_OBJECT
 public:
  explicit TFQuota(QWidget* parent = nullptr);
  /// Sets the caption, the text and the bar for the account's numbers (as the server gave them).
  void ShowQuota(const QString& accountName, qint64 used, qint64 limit);

  [[nodiscard]] QLabel* Label() { return mLabel; }
  [[nodiscard]] QProgressBar* Bar() { return mBar; }

 private:
  QLabel* mLabel;
  QProgressBar* mBar;
};
