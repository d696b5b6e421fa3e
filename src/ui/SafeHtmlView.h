#pragma once

#include <QByteArray>
#include <QList>
#include <QTextBrowser>
#include <QUrl>

#include <functional>

/// @short Mail HTML shown without a browser engine.
///
/// Nothing in the document can reach the network or the file system: no scripts run
/// (QTextBrowser has no script engine), the only resources loaded are images from
/// `data:` URLs and from parts of the same message (`cid:`), and only while images are
/// allowed. Links are never followed by the view itself: http, https and mailto go to
/// the desktop after the user confirms them, anything else is refused with a warning.
class TSafeHtmlView : public QTextBrowser {
  Q_OBJECT
 public:
  explicit TSafeHtmlView(QWidget* parent = nullptr);

  /// Shows `html` (the document's base URL left empty, so nothing relative can resolve to a file).
  void ShowHtml(const QString& html);
  /// false: no image is loaded at all, data: included (the text viewer shows HTML files so).
  /// A change shows the current document again.
  void SetImagesAllowed(bool allowed);
  [[nodiscard]] bool ImagesAllowed() const { return mImagesAllowed; }

  /// Resolves a cid: reference (Content-ID without angle brackets) to the decoded bytes of a part
  /// of the same message; unset or empty result: nothing is loaded.
  std::function<QByteArray(const QString& contentId)> CidResource;
  /// Asks whether to open an http, https or mailto link; the default asks with a question box
  /// showing the full address. Replaceable for tests.
  std::function<bool(const QUrl& url)> ConfirmLink;
  /// Hands an accepted link to the desktop; default QDesktopServices::openUrl; replaceable for tests.
  std::function<void(const QUrl& url)> OpenLink;

  /// Every resource the document asked for and was refused, in order, since the last ShowHtml.
  [[nodiscard]] const QList<QUrl>& RefusedResources() const;

  /// The largest decoded image taken from a data: URL or a cid: part.
  static constexpr qsizetype kMaxImageBytes = 20 * 1024 * 1024;
  /// The most pixels an image may have before it is refused unread.
  static constexpr qint64 kMaxImagePixels = 50'000'000;

 protected:
  /// The document's only way to resources; never calls the base class.
  QVariant loadResource(int type, const QUrl& name) override;

 private:
  void LinkActivated(const QUrl& url);
  void Refuse(int type, const QUrl& name);
  [[nodiscard]] QVariant LoadImage(const QUrl& name) const;

  class TDocument;
  TDocument* mDocument;
  QString mHtml;
  bool mImagesAllowed = true;
  QList<QUrl> mRefused;
};
