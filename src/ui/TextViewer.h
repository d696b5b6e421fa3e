#pragma once

#include <QByteArray>
#include <QWidget>

class QPlainTextEdit;
class QStackedWidget;
class TSafeHtmlView;

/// @short "Text Viewer": a window showing a text, or HTML without images.
///
/// Two pages without tabs: plain text in a read-only box that does not wrap, and HTML in
/// a TSafeHtmlView that loads no images. Not modal; deletes itself when closed.
class TFTextViewer : public QWidget {
  Q_OBJECT
 public:
  explicit TFTextViewer(QWidget* parent = nullptr);

  /// Shows `text` on the text page, the caret at its start.
  void ShowText(const QString& text);
  /// Shows `html` on the HTML page.
  void ShowHtml(const QString& html);
  /// Loads a file: `html` → the HTML page, else the text page; the bytes are decoded as
  /// `charset` (empty: UTF-8 when they are valid UTF-8, else windows-1252). false with
  /// `error` when the file cannot be read.
  bool LoadFile(const QString& path, bool html, const QByteArray& charset = {}, QString* error = nullptr);

  [[nodiscard]] QPlainTextEdit* TextBox() const;
  [[nodiscard]] TSafeHtmlView* HtmlView() const;
  /// 0 the text page, 1 the HTML page.
  [[nodiscard]] int CurrentPage() const;

 private:
  QStackedWidget* mPages;
  QPlainTextEdit* mText;
  TSafeHtmlView* mHtml;
};
