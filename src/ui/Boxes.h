#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

/// @short Counts the modal windows open on the UI thread and says when the last one closed.
///
/// Every modal dialog and message box the windows open runs inside a TModalScope, so
/// message handlers can tell that a nested event loop is running and leave work that
/// must not interleave with the dialog until it has closed.
class TModalScope {
 public:
  TModalScope();
  ~TModalScope();
  TModalScope(const TModalScope&) = delete;
  TModalScope& operator=(const TModalScope&) = delete;

  /// How many modal windows are open now.
  [[nodiscard]] static int Depth();
};

/// @short Announces the closing of the last open modal window.
class TModalTracker : public QObject {
  Q_OBJECT
 public:
  [[nodiscard]] static TModalTracker* Instance();
 Q_SIGNALS:
  /// Emitted when the modal depth falls back to 0.
  void AllClosed();
};

/// @short The program's message boxes, with the kinds and buttons the texts ask for.
namespace Boxes {

enum class TKind { Information, Warning, Error, Confirmation };

/// Shows a modal box with the application's title; returns the button chosen
/// (the escape button when the box is closed otherwise).
QMessageBox::StandardButton Show(QWidget* parent, TKind kind, const QString& text,
                                 QMessageBox::StandardButtons buttons = QMessageBox::Ok);

/// As Show, with the standard buttons captioned as `labels` says ("Save..." on Save):
/// for boxes whose choices are no standard answer. Tests' hooks see the standard buttons.
QMessageBox::StandardButton ShowLabelled(QWidget* parent, TKind kind, const QString& text,
                                         const std::vector<std::pair<QMessageBox::StandardButton, QString>>& labels);

/// A box of `kind` with "Details..." and "OK"; "Details..." runs `details` (which
/// shows the details modally) after the box has closed.
void ShowWithDetails(QWidget* parent, TKind kind, const QString& text, const std::function<void()>& details);

/// A modal input box titled `title` asking `prompt`, filled with `text`; the answer, or
/// nullopt when cancelled.
[[nodiscard]] std::optional<QString> AskText(QWidget* parent, const QString& title, const QString& prompt,
                                             const QString& text);

/// The box of a request severity: 0 information, 1 warning, 2 error.
[[nodiscard]] TKind KindOfSeverity(int severity);

/// For tests: answers every box instead of showing it. `hook` gets the kind, the text
/// and the buttons offered; pass nullptr to show boxes again.
using THook = std::function<QMessageBox::StandardButton(TKind, const QString&, QMessageBox::StandardButtons)>;
void SetHookForTests(THook hook);

}  // namespace Boxes
