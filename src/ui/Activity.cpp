/*
 * Keeps a table of requests in a tool window and shows their outcomes in message boxes.
 * TActivityModel holds one row per request with account, description, progress and state.
 * TFActivity finds rows by request id and updates the model as requests are added, change state,
 * report progress or are closed. A 120 ms timer advances the model's animation frame while any row
 * is running. The delegate draws progress as a small bar and the close column as a button whose
 * click removes that row. TFRequestLog shows a request's log lines, or only its error lines.
 */
#include "ui/Activity.h"

#include "logging/AppLogging.h"
#include "requests/CustomThread.h"
#include "requests/Request.h"
#include "ui/Boxes.h"
#include "ui/Icons.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Draws the progress column as a thin bar and the close column as a small button.
class TActivityDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Falls back to the application style when the option carries no widget.
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    if (index.column() == ActivityColumn::Progress) {
      QStyleOptionProgressBar bar;
      bar.initFrom(option.widget);
      // The bar is 8 pixels tall, centred on the row, starts 2 pixels in and is at most 97 pixels
      // wide: a 104-pixel column gives min(97, 100) = 97.
      bar.rect = QRect(option.rect.left() + 2, option.rect.center().y() - 4, std::min(97, option.rect.width() - 4), 8);
      bar.minimum = 0;
      bar.maximum = 100;
      // The model's display value, which SetProgress has already clamped to 0..100.
      bar.progress = index.data().toInt();
      bar.textVisible = false;
      bar.state |= QStyle::State_Horizontal;
      style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
      return;
    }
    if (index.column() == ActivityColumn::Close) {
      QStyleOptionButton button;
      button.initFrom(option.widget);
      // A square of up to 18 pixels that shrinks to the row height. It is only drawn; clicks reach
      // TFActivity::Clicked through the view.
      const int side = std::min(18, option.rect.height());
      button.rect = QRect(option.rect.left() + 1, option.rect.center().y() - side / 2, side, side);
      button.text = QStringLiteral("x");
      button.state |= QStyle::State_Enabled | QStyle::State_Raised;
      style->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
      return;
    }
    QStyledItemDelegate::paint(painter, option, index);
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // At least 21 pixels, so the 18-pixel button always fits.
    size.setHeight(std::max(size.height(), 21));
    return size;
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------

TActivityModel::TActivityModel(QObject* parent) : QAbstractTableModel(parent) {}

// Rows are only appended, so adding never moves existing rows.
void TActivityModel::Add(const TRow& row) {
  const int at = static_cast<int>(mRows.size());
  beginInsertRows({}, at, at);
  mRows.push_back(row);
  endInsertRows();
}

// A linear search that returns the first row with this id, or -1. SetState, SetProgress and Remove
// index mRows directly, so their callers check for -1 first.
int TActivityModel::RowOf(int requestId) const {
  for (size_t i = 0; i < mRows.size(); ++i)
    if (mRows[i].RequestId == requestId) return static_cast<int>(i);
  return -1;
}

void TActivityModel::SetState(int row, int state) {
  mRows[static_cast<size_t>(row)].State = state;
  Q_EMIT dataChanged(index(row, ActivityColumn::State), index(row, ActivityColumn::State));
}

void TActivityModel::SetProgress(int row, int position) {
  // Out-of-range values are clamped: 150 is stored as 100, and -5 as 0.
  mRows[static_cast<size_t>(row)].Progress = std::clamp(position, 0, 100);
  Q_EMIT dataChanged(index(row, ActivityColumn::Progress), index(row, ActivityColumn::Progress));
}

void TActivityModel::Remove(int row) {
  beginRemoveRows({}, row, row);
  mRows.erase(mRows.begin() + row);
  endRemoveRows();
}

void TActivityModel::Animate() {
  // Cycles through frames 0..7. Only running rows are notified, and only for the icon role, so the
  // view just repaints their state icons.
  mFrame = (mFrame + 1) % 8;
  for (size_t i = 0; i < mRows.size(); ++i)
    if (mRows[i].State == rsRunning) {
      const int row = static_cast<int>(i);
      Q_EMIT dataChanged(index(row, ActivityColumn::State), index(row, ActivityColumn::State), {Qt::DecorationRole});
    }
}

bool TActivityModel::AnyBusy() const {
  return std::any_of(mRows.begin(), mRows.end(), [](const TRow& r) { return r.State == rsRunning; });
}

int TActivityModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(mRows.size());
}

int TActivityModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ActivityColumn::Count; }

QVariant TActivityModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(mRows.size())) return {};
  const TRow& row = mRows[static_cast<size_t>(index.row())];
  switch (index.column()) {
    case ActivityColumn::Account:
      if (role == Qt::DisplayRole) return row.Account;
      break;
    case ActivityColumn::Description:
      if (role == Qt::DisplayRole) return row.Description;
      break;
    case ActivityColumn::Progress:
      if (role == Qt::DisplayRole) return row.Progress;
      break;
    case ActivityColumn::State:
      // The icon depends on both the state and the current frame, so Animate's notice makes the
      // view fetch the next frame.
      if (role == Qt::DecorationRole) return Icons::RequestState(row.State, mFrame);
      if (role == Qt::UserRole) return row.State;
      break;
    case ActivityColumn::Close:
      if (role == Qt::ToolTipRole) return QStringLiteral("Close request");
      break;
    default: break;
  }
  // Every column answers this role with the request id; Clicked reads it from the close cell.
  if (role == Qt::UserRole + 1) return row.RequestId;
  return {};
}

QVariant TActivityModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case ActivityColumn::Account: return QStringLiteral("Account");
    case ActivityColumn::Description: return QStringLiteral("Description");
    case ActivityColumn::Progress: return QStringLiteral("Progress");
    case ActivityColumn::State: return QStringLiteral("St.");
    // The close column gets no header text.
    default: return QString();
  }
}

// ---------------------------------------------------------------------------------------

TFActivity::TFActivity(QWidget* parent) : QWidget(parent, Qt::Tool), mView(new QTreeView(this)) {
  setWindowTitle(QStringLiteral("Activity"));
  mView->setModel(&mModel);
  // The delegate is parented to the view and deleted with it.
  mView->setItemDelegate(new TActivityDelegate(mView));
  mView->setRootIsDecorated(false);
  mView->setUniformRowHeights(true);
  // No selection, editing or focus: the only interaction is clicking the close cell.
  mView->setSelectionMode(QAbstractItemView::NoSelection);
  mView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  mView->setFocusPolicy(Qt::NoFocus);
  QHeaderView* header = mView->header();
  header->setSectionsMovable(false);
  header->setStretchLastSection(false);
  header->resizeSection(ActivityColumn::Account, 76);
  header->resizeSection(ActivityColumn::Description, 96);
  header->resizeSection(ActivityColumn::Progress, 104);
  header->resizeSection(ActivityColumn::State, 32);
  header->resizeSection(ActivityColumn::Close, 24);
  connect(mView, &QAbstractItemView::clicked, this, &TFActivity::Clicked);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(mView);
  resize(360, 220);

  // SetRequestState starts the timer when a row begins running; the timer stops itself on the
  // first tick with nothing running.
  mAnimation.setInterval(120);
  connect(&mAnimation, &QTimer::timeout, this, [this] {
    mModel.Animate();
    if (!mModel.AnyBusy()) mAnimation.stop();
  });
}

void TFActivity::AddRequestRow(const TRequest& request) {
  TActivityModel::TRow row;
  row.RequestId = request.Id;
  // Rows for converter requests leave the account column empty.
  if (request.ThreadType != ttConverter) row.Account = request.Account.Name;
  row.Description = RequestKindName(request.Kind);
  row.State = rsCreated;
  mModel.Add(row);
}

void TFActivity::SetRequestState(int requestId, int state) {
  const int row = mModel.RowOf(requestId);
  if (row < 0) return;
  mModel.SetState(row, state);
  // Only the running state starts the animation. Other states just update the row and let the
  // timer stop on its own.
  if (state == rsRunning && !mAnimation.isActive()) mAnimation.start();
}

void TFActivity::UpdateRequestProgress(int requestId, int position) {
  // A failure is logged instead of reaching the caller.
  try {
    const int row = mModel.RowOf(requestId);
    if (row >= 0) mModel.SetProgress(row, position);
  } catch (const std::exception& e) {
    Log::Dev.Error(QStringLiteral("TFActivityDlg.UpdateProgress: Unable to update progress bar. Error is: ") +
                   QString::fromUtf8(e.what()));
  }
}

void TFActivity::RemoveRequestRow(int requestId) {
  const int row = mModel.RowOf(requestId);
  if (row >= 0) mModel.Remove(row);
}

void TFActivity::Clicked(const QModelIndex& index) {
  if (index.column() != ActivityColumn::Close) return;
  const int requestId = index.data(Qt::UserRole + 1).toInt();
  // Removed after the click has been handled, as a posted message would be.
  QMetaObject::invokeMethod(this, [this, requestId] { RemoveRequestRow(requestId); }, Qt::QueuedConnection);
}

void TFActivity::ShowSeverityBox(const QString& text, int severity) {
  Boxes::Show(mBoxParent, Boxes::KindOfSeverity(severity), text);
}

void TFActivity::ShowOutcomeWithDetails(const QString& text, int severity, const QStringList& logLines,
                                        const QStringList& errorLines) {
  // The callback copies the parent pointer and both line lists, so it uses none of this widget's
  // members when it runs.
  QWidget* parent = mBoxParent;
  Boxes::ShowWithDetails(parent, Boxes::KindOfSeverity(severity), text, [parent, logLines, errorLines] {
    TFRequestLog dialog(parent);
    dialog.ShowRequestLog(logLines, errorLines);
    TModalScope scope;
    dialog.exec();
  });
}

// ---------------------------------------------------------------------------------------

TFRequestLog::TFRequestLog(QWidget* parent)
    : QDialog(parent),
      mOnlyErrors(new QCheckBox(QStringLiteral("Show only errors and warnings"), this)),
      mText(new QPlainTextEdit(this)) {
  setWindowTitle(QStringLiteral("Request Details"));
  mText->setReadOnly(true);
  mText->setLineWrapMode(QPlainTextEdit::NoWrap);
  mText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  // Each toggle refills the text from the stored lists.
  connect(mOnlyErrors, &QCheckBox::clicked, this, &TFRequestLog::Fill);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(mOnlyErrors);
  layout->addWidget(mText);
  layout->addWidget(buttons);
  resize(520, 360);
}

void TFRequestLog::ShowRequestLog(const QStringList& logLines, const QStringList& errorLines) {
  mLog = logLines;
  mErrors = errorLines;
  mOnlyErrors->setChecked(false);
  // The filter is reset to the full log on each call and can only be used when there are error
  // lines.
  mOnlyErrors->setEnabled(!mErrors.isEmpty());
  Fill();
}

void TFRequestLog::Fill() {
  // The chosen list is joined with newlines and replaces the whole text.
  mText->setPlainText((mOnlyErrors->isChecked() ? mErrors : mLog).join(u'\n'));
}

// Returns what is displayed, so the result depends on the filter's state.
QString TFRequestLog::Text() const { return mText->toPlainText(); }
