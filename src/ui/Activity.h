#pragma once

#include "requests/RequestFeedback.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <vector>

class QCheckBox;
class QPlainTextEdit;
class QTreeView;

/// The activity window's columns.
namespace ActivityColumn {
enum : int { Account = 0, Description = 1, Progress = 2, State = 3, Close = 4, Count = 5 };
}  // namespace ActivityColumn

/// @short The rows of the activity window: one per request, in the order they were added.
///
/// UI thread only. The progress column gives its position (0..100) as its display
/// value and the state column its state picture; the last column is the row's close button.
class TActivityModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  /// @short One request as the window shows it.
  struct TRow {
    int RequestId = -1;
    QString Account;      ///< empty for conversions, which have no account
    QString Description;  ///< the display name of the request's kind
    int Progress = 0;
    int State = 0;
  };

  explicit TActivityModel(QObject* parent = nullptr);

  void Add(const TRow& row);
  /// The row of a request, or -1.
  [[nodiscard]] int RowOf(int requestId) const;
  [[nodiscard]] const TRow& At(int row) const { return mRows[static_cast<size_t>(row)]; }
  void SetState(int row, int state);
  void SetProgress(int row, int position);
  void Remove(int row);
  /// Moves the busy pictures on by one frame.
  void Animate();
  [[nodiscard]] bool AnyBusy() const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  std::vector<TRow> mRows;
  int mFrame = 0;
};

/// @short The activity window ("Activity"): the requests that run or have just ended,
/// with account, kind, progress and state; and the request manager's outcome boxes.
///
/// Created with the main window and kept for the run; not modal, above the main
/// window. The close button of a row removes only the row; the request goes on.
class TFActivity : public QWidget, public TRequestFeedback {
  Q_OBJECT
 public:
  explicit TFActivity(QWidget* parent = nullptr);

  void AddRequestRow(const TRequest& request) override;
  void SetRequestState(int requestId, int state) override;
  void UpdateRequestProgress(int requestId, int position) override;
  void RemoveRequestRow(int requestId) override;
  void ShowSeverityBox(const QString& text, int severity) override;
  void ShowOutcomeWithDetails(const QString& text, int severity, const QStringList& logLines,
                              const QStringList& errorLines) override;

  [[nodiscard]] TActivityModel& Model() { return mModel; }
  [[nodiscard]] QTreeView* View() { return mView; }
  /// The window whose boxes are centred on (the main window).
  void SetBoxParent(QWidget* parent) { mBoxParent = parent; }

 private:
  void Clicked(const QModelIndex& index);

  TActivityModel mModel;
  QTreeView* mView;
  QTimer mAnimation;
  QWidget* mBoxParent = nullptr;
};

/// @short The request details dialog ("Request Details"): a request's log lines, or
/// only its errors and warnings.
class TFRequestLog : public QDialog {
  Q_OBJECT
 public:
  explicit TFRequestLog(QWidget* parent = nullptr);
  /// Fills both lists and shows the full log; the check box is enabled only when
  /// there is at least one error or warning line.
  void ShowRequestLog(const QStringList& logLines, const QStringList& errorLines);

  [[nodiscard]] QCheckBox* OnlyErrors() { return mOnlyErrors; }
  [[nodiscard]] QString Text() const;

 private:
  void Fill();

  QCheckBox* mOnlyErrors;
  QPlainTextEdit* mText;
  QStringList mLog, mErrors;
};
