#include "ui/SafeHtmlView.h"

#include "logging/AppLogging.h"
#include "ui/Boxes.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QTextDocument>

namespace {

// How much of a refused address goes into the log: data: URLs can be megabytes long.
constexpr qsizetype kLoggedAddress = 200;

QString Shortened(const QString& text, qsizetype limit) {
  return text.size() <= limit ? text : text.left(limit) + QStringLiteral("...");
}

// The address as the user should read it before opening it: percent-encoded, with
// international host names in their ASCII form, so that look-alike letters show.
QString ShownAddress(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }

// The bytes of a data: URL whose media type is an image; empty for anything else.
QByteArray ImageDataOf(const QUrl& url) {
  const QByteArray encoded = url.toEncoded(QUrl::RemoveFragment);
  const qsizetype colon = encoded.indexOf(':');
  const qsizetype comma = encoded.indexOf(',', colon + 1);
  if (colon < 0 || comma < 0) return {};
  const QByteArray header = QByteArray::fromPercentEncoding(encoded.mid(colon + 1, comma - colon - 1)).trimmed();
  QList<QByteArray> parameters = header.split(';');
  const QByteArray mediaType = parameters.takeFirst().trimmed().toLower();
  if (!mediaType.startsWith("image/")) return {};
  bool base64 = false;
  for (const QByteArray& parameter : parameters) base64 = base64 || parameter.trimmed().toLower() == "base64";
  const QByteArrayView payload = QByteArrayView(encoded).sliced(comma + 1);
  // Looked at before decoding: neither form decodes to more bytes than it has.
  if (payload.size() > TSafeHtmlView::kMaxImageBytes * 3) return {};
  QByteArray bytes = QByteArray::fromPercentEncoding(payload.toByteArray());
  if (base64) bytes = QByteArray::fromBase64(bytes);
  if (bytes.size() > TSafeHtmlView::kMaxImageBytes) return {};
  return bytes;
}

// A picture read from `bytes`, refused unread when it claims too many pixels.
QImage DecodeImage(const QByteArray& bytes) {
  if (bytes.isEmpty() || bytes.size() > TSafeHtmlView::kMaxImageBytes) return {};
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAllocationLimit(256);
  const QSize size = reader.size();
  if (size.isValid() && qint64(size.width()) * size.height() > TSafeHtmlView::kMaxImagePixels) return {};
  return reader.read();
}

}  // namespace

/// @short The view's document: every resource comes from the view, nothing from the
/// document's own loading (which reads local files and relative names).
///
/// A refused image becomes a transparent pixel. Qt's image handler, given nothing,
/// would try to read the image's name as a file; given a picture it never does.
class TSafeHtmlView::TDocument : public QTextDocument {
 public:
  TDocument(std::function<QVariant(int, const QUrl&)> loader, QObject* parent)
      : QTextDocument(parent), mLoader(std::move(loader)) {
    // A provider set for the whole application must not answer for this document.
    setResourceProvider([](const QUrl&) { return QVariant(); });
    mPlaceholder = QImage(1, 1, QImage::Format_ARGB32);
    mPlaceholder.fill(Qt::transparent);
  }

  /// Forgets what was loaded for the previous content.
  void Forget() { mLoaded.clear(); }

 protected:
  QVariant loadResource(int type, const QUrl& name) override {
    // Remembered per content: the layout asks again at every paint.
    const QString key = QString::number(type) + QLatin1Char(' ') + name.toString(QUrl::FullyEncoded);
    const auto found = mLoaded.constFind(key);
    if (found != mLoaded.cend()) return *found;
    QVariant result = mLoader(type, name);
    if (!result.isValid() && type == QTextDocument::ImageResource) result = mPlaceholder;
    mLoaded.insert(key, result);
    return result;
  }

 private:
  std::function<QVariant(int, const QUrl&)> mLoader;
  QHash<QString, QVariant> mLoaded;
  QImage mPlaceholder;
};

TSafeHtmlView::TSafeHtmlView(QWidget* parent)
    : QTextBrowser(parent),
      mDocument(new TDocument([this](int type, const QUrl& name) { return loadResource(type, name); }, this)) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setReadOnly(true);
  mDocument->setUndoRedoEnabled(false);
  setDocument(mDocument);
  connect(this, &QTextBrowser::anchorClicked, this, &TSafeHtmlView::LinkActivated);
  ConfirmLink = [this](const QUrl& url) {
    const bool mail = url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0;
    const QString question = mail ? QStringLiteral("Open this link in your mail program?")
                                  : QStringLiteral("Open this link in your browser?");
    return Boxes::Show(this, Boxes::TKind::Confirmation, question + QStringLiteral("\n\n") + ShownAddress(url),
                       QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };
  OpenLink = [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

void TSafeHtmlView::ShowHtml(const QString& html) {
  mHtml = html;
  mRefused.clear();
  mDocument->Forget();
  mDocument->clear();
  mDocument->setBaseUrl(QUrl());
  mDocument->setHtml(html);
  moveCursor(QTextCursor::Start);
}

void TSafeHtmlView::SetImagesAllowed(bool allowed) {
  if (allowed == mImagesAllowed) return;
  mImagesAllowed = allowed;
  if (!mHtml.isEmpty()) ShowHtml(mHtml);
}

const QList<QUrl>& TSafeHtmlView::RefusedResources() const { return mRefused; }

QVariant TSafeHtmlView::loadResource(int type, const QUrl& name) {
  if (type == QTextDocument::ImageResource && mImagesAllowed) {
    QVariant image = LoadImage(name);
    if (image.isValid()) return image;
  }
  Refuse(type, name);
  return {};
}

QVariant TSafeHtmlView::LoadImage(const QUrl& name) const {
  const QString scheme = name.scheme().toLower();
  QByteArray bytes;
  if (scheme == QLatin1String("data")) {
    bytes = ImageDataOf(name);
  } else if (scheme == QLatin1String("cid") && CidResource) {
    const QString contentId = name.path(QUrl::FullyDecoded);
    if (!contentId.isEmpty()) bytes = CidResource(contentId);
  }
  const QImage image = DecodeImage(bytes);
  if (image.isNull()) return {};
  return image;
}

void TSafeHtmlView::Refuse(int type, const QUrl& name) {
  mRefused.append(name);
  Log::Dev.Debug(QStringLiteral("HTML view: resource of type %1 not loaded: %2")
                     .arg(type)
                     .arg(Shortened(name.toString(QUrl::FullyEncoded), kLoggedAddress)));
}

void TSafeHtmlView::LinkActivated(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  const bool openable =
      scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
  // Relative addresses ("page.html", "#part") have no scheme and are refused with the
  // rest: the document has no location they could be relative to.
  if (!openable) {
    Log::Dev.Info(QStringLiteral("HTML view: link refused: %1").arg(Shortened(ShownAddress(url), kLoggedAddress)));
    Boxes::Show(this, Boxes::TKind::Warning,
                QStringLiteral("This link is not opened: %1").arg(ShownAddress(url)));
    return;
  }
  if (!ConfirmLink || !ConfirmLink(url)) return;
  Log::Dev.Info(QStringLiteral("HTML view: link opened: %1").arg(Shortened(ShownAddress(url), kLoggedAddress)));
  if (OpenLink) OpenLink(url);
}
