#include "ui/Main.h"

#include "settings/AppSettings.h"
#include "ui/PasswordDialog.h"

#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>

TFMain::TFMain(TAppSettings& settings, const QString& dataDirectory, QWidget* parent)
    : QMainWindow(parent), mSettings(settings) {
  setWindowTitle(QStringLiteral("Quillbox"));
  mState.DataDirectory = dataDirectory;
  const TListDisplay& list = settings.ListDisplay;
  mState.SortField = list.MsgSortField >= 0 && list.MsgSortField <= 6 ? list.MsgSortField : 7;
  mState.SortDirection = list.MsgSortDir != 0 ? 1 : 0;

  const TPositions& pos = settings.Positions;
  setGeometry(pos.Left, pos.Top, pos.Width, pos.Height);
  if (pos.Maximized) setWindowState(windowState() | Qt::WindowMaximized);
  setCentralWidget(new QLabel(tr("No account checked yet."), this));
  statusBar()->showMessage(QString());
}

void TFMain::ShowMessageList(int mailbox, bool isSearch) {
  mState.DisplayedMailbox = mailbox;
  mState.DisplayedIsSearch = isSearch;
}

void TFMain::AppendMessageRange(int mailbox, int, bool clearFirst, int) {
  if (clearFirst) {
    mState.DisplayedMailbox = mailbox;
    mState.DisplayedIsSearch = false;
  }
}

void TFMain::SetStatusText(const QString& text, int panel) {
  if (panel == 1) statusBar()->showMessage(text);
}

void TFMain::ShowInformation(const QString& text) {
  QMessageBox::information(this, windowTitle(), text);
}

TPasswordAnswer TFMain::AskPassword(const QString& accountName) {
  TFPassword dialog(accountName, this);
  dialog.exec();
  return dialog.Answer();
}

void TFMain::CaptureSettings() {
  TPositions& pos = mSettings.Positions;
  if (isMinimized()) return;
  if (isMaximized()) {
    pos.Maximized = true;
    return;
  }
  const QRect frame = geometry();
  pos.Top = frame.top();
  pos.Left = frame.left();
  pos.Width = frame.width();
  pos.Height = frame.height();
  pos.Maximized = false;
}
