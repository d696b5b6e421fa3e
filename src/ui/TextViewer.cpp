/*
 * Shows text or HTML in a window of two stacked pages: a read-only, non-wrapping plain-text box
 * and a TSafeHtmlView with images off. ShowText, ShowHtml and LoadFile fill one page and switch to
 * it, so the page shown is the one filled last.
 */
#include "ui/TextViewer.h"

#include "operations/MessageText.h"
#include "ui/SafeHtmlView.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// These indices match the insertion order in the constructor and are what CurrentPage returns.
enum TPage { kTextPage = 0, kHtmlPage = 1 };

}  // namespace

TFTextViewer::TFTextViewer(QWidget* parent)
    : QWidget(parent, Qt::Window),
      mPages(new QStackedWidget(this)),
      mText(new QPlainTextEdit),
      mHtml(new TSafeHtmlView) {
  setWindowTitle(QStringLiteral("Text Viewer"));
  setObjectName(QStringLiteral("FTextViewer"));
  // The window deletes itself when closed.
  setAttribute(Qt::WA_DeleteOnClose);
  resize(700, 500);

  mText->setReadOnly(true);
  mText->setLineWrapMode(QPlainTextEdit::NoWrap);
  mText->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  mText->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  mText->setUndoRedoEnabled(false);
  mHtml->SetImagesAllowed(false);
  // Both pages are created without a parent; inserting them makes mPages their owner.
  mPages->insertWidget(kTextPage, mText);
  mPages->insertWidget(kHtmlPage, mHtml);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(mPages);
}

void TFTextViewer::ShowText(const QString& text) {
  mText->setPlainText(text);
  // The caret is moved to the start so that a long text opens at its top.
  mText->moveCursor(QTextCursor::Start);
  mPages->setCurrentIndex(kTextPage);
}

void TFTextViewer::ShowHtml(const QString& html) {
  mHtml->ShowHtml(html);
  mPages->setCurrentIndex(kHtmlPage);
}

bool TFTextViewer::LoadFile(const QString& path, bool html, const QByteArray& charset, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    if (error) *error = path + QStringLiteral(": ") + file.errorString();
    return false;
  }
  const QByteArray bytes = file.readAll();
  // The read result is checked, so a failed read reports an error instead of showing part of the
  // file.
  if (file.error() != QFileDevice::NoError) {
    if (error) *error = path + QStringLiteral(": ") + file.errorString();
    return false;
  }
  // Decodes the bytes according to charset before choosing which page to fill.
  const QString text = MessageText::ToUnicode(bytes, charset);
  if (html) ShowHtml(text);
  else ShowText(text);
  return true;
}

QPlainTextEdit* TFTextViewer::TextBox() const { return mText; }

TSafeHtmlView* TFTextViewer::HtmlView() const { return mHtml; }

int TFTextViewer::CurrentPage() const { return mPages->currentIndex(); }
