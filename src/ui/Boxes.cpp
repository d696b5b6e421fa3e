/*
 * Message boxes and the text input box are shown here, each inside a TModalScope. A file-level
 * counter tracks how many scopes are open, and when the outermost one ends TModalTracker emits
 * AllClosed. Every box carries the application's title. When a test hook is set, it answers in
 * place of the box, but still inside a scope, so the depth and AllClosed behave exactly as they do
 * for a real box.
 */
#include "ui/Boxes.h"

#include <QInputDialog>
#include <QPushButton>

namespace {
// Plain int with no locking, so scopes must only be made on the UI thread.
int gDepth = 0;  // UI thread only
Boxes::THook gHook;
}  // namespace

TModalScope::TModalScope() { ++gDepth; }

TModalScope::~TModalScope() {
  // Only the outermost scope emits: a depth going from 2 to 1 says nothing, and one going from 1
  // to 0 emits AllClosed.
  if (--gDepth == 0) Q_EMIT TModalTracker::Instance()->AllClosed();
}

int TModalScope::Depth() { return gDepth; }

TModalTracker* TModalTracker::Instance() {
  // A function-local static, created on first use and shared by every caller.
  static TModalTracker tracker;
  return &tracker;
}

namespace Boxes {

namespace {

QMessageBox::Icon IconOf(TKind kind) {
  switch (kind) {
    case TKind::Information: return QMessageBox::Information;
    case TKind::Warning: return QMessageBox::Warning;
    case TKind::Error: return QMessageBox::Critical;
    case TKind::Confirmation: return QMessageBox::Question;
  }
  // Reached only for a value outside the four enumerators.
  return QMessageBox::NoIcon;
}

}  // namespace

QMessageBox::StandardButton Show(QWidget* parent, TKind kind, const QString& text,
                                 QMessageBox::StandardButtons buttons) {
  TModalScope scope;
  // The hook answers before any widget is built, so the parent is not used then.
  if (gHook) return gHook(kind, text, buttons);
  QMessageBox box(IconOf(kind), QStringLiteral("Quillbox"), text, buttons, parent);
  // With Yes offered it is the default, so for Yes|No pressing Enter answers Yes.
  if (buttons & QMessageBox::Yes) box.setDefaultButton(QMessageBox::Yes);
  const int answer = box.exec();
  // exec returns the value of the standard button chosen, which is cast back to the enum.
  return static_cast<QMessageBox::StandardButton>(answer);
}

QMessageBox::StandardButton ShowLabelled(QWidget* parent, TKind kind, const QString& text,
                                         const std::vector<std::pair<QMessageBox::StandardButton, QString>>& labels) {
  QMessageBox::StandardButtons buttons;
  // The offered buttons are the OR of the labels' buttons; a button listed twice is offered once.
  for (const auto& [button, label] : labels) buttons |= button;
  TModalScope scope;
  if (gHook) return gHook(kind, text, buttons);
  QMessageBox box(IconOf(kind), QStringLiteral("Quillbox"), text, buttons, parent);
  // Each label's button is among those offered, so box.button finds the button created for it; a
  // button listed twice takes its last label.
  for (const auto& [button, label] : labels) box.button(button)->setText(label);
  // The first label's button is the default; with no labels none is set.
  if (!labels.empty()) box.setDefaultButton(labels.front().first);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

void ShowWithDetails(QWidget* parent, TKind kind, const QString& text, const std::function<void()>& details) {
  bool wantDetails = false;
  {
    TModalScope scope;
    if (gHook) {
      // The hook's answer is ignored and `details` is never run under a hook.
      gHook(kind, text, QMessageBox::Ok);
      return;
    }
    QMessageBox box(IconOf(kind), QStringLiteral("Quillbox"), text, QMessageBox::NoButton, parent);
    QPushButton* detailsButton = box.addButton(QStringLiteral("Details..."), QMessageBox::ActionRole);
    box.addButton(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
    wantDetails = box.clickedButton() == detailsButton;
  }
  // `details` runs after this box's scope has ended, so if no other modal window is open,
  // AllClosed is emitted before the details window opens its own.
  if (wantDetails && details) details();
}

std::optional<QString> AskText(QWidget* parent, const QString& title, const QString& prompt, const QString& text) {
  TModalScope scope;
  bool ok = false;
  const QString answer = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, text, &ok);
  // Cancelling gives nullopt, while an accepted empty field gives an empty string, so the two can
  // be told apart.
  if (!ok) return std::nullopt;
  return answer;
}

// Severities other than 1 and 2, negative ones included, map to Information.
TKind KindOfSeverity(int severity) {
  switch (severity) {
    case 1: return TKind::Warning;
    case 2: return TKind::Error;
    default: return TKind::Information;
  }
}

// An empty function turns the hook off again, because the box functions test gHook for emptiness.
void SetHookForTests(THook hook) { gHook = std::move(hook); }

}  // namespace Boxes
