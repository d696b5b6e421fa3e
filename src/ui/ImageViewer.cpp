/*
 * Shows one image file in its own window, on one of two scrolling pages: a still picture decoded
 * by QImageReader, or an animation played by QMovie. LoadFile reads the picture's size from the
 * header before decoding, fills the page for the chosen kind and switches to it. On failure it
 * leaves the current page as it was and gives the reason through the optional error string. The
 * window deletes itself when closed.
 */
#include "ui/ImageViewer.h"

#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QPixmap>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

enum TPage { kPicturePage = 0, kAnimationPage = 1 };

// Memory the reader may take for one decoded frame, in megabytes: a little more than
// the largest picture shown, at four bytes a pixel.
constexpr int kAllocationLimitMB = int(TFImageViewer::kMaxPixels * 4 / (1024 * 1024)) + 1;

QScrollArea* ScrollerFor(QLabel* label) {
  auto* scroller = new QScrollArea;
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  scroller->setWidget(label);
  // With resizing off, the label keeps the picture's size and the area scrolls rather than
  // stretching it.
  scroller->setWidgetResizable(false);
  scroller->setBackgroundRole(QPalette::Dark);
  return scroller;
}

// Why the picture at `path` is not shown, or empty when its size is acceptable.
QString SizeProblem(QImageReader& reader) {
  // size() reads only the header. An unknown size passes this check and is left to the allocation
  // limit. The product is taken in 64 bits so that large dimensions cannot overflow int.
  const QSize size = reader.size();
  if (size.isValid() && qint64(size.width()) * size.height() > TFImageViewer::kMaxPixels) {
    return QStringLiteral("The picture is too large to show (%1 x %2 pixels).").arg(size.width()).arg(size.height());
  }
  return {};
}

}  // namespace

TFImageViewer::TFImageViewer(QWidget* parent)
    : QWidget(parent, Qt::Window), mPages(new QStackedWidget(this)), mPicture(new QLabel), mAnimation(new QLabel) {
  setWindowTitle(QStringLiteral("Image Viewer"));
  setObjectName(QStringLiteral("FImageViewer"));
  setAttribute(Qt::WA_DeleteOnClose);
  resize(640, 480);
  mPages->insertWidget(kPicturePage, ScrollerFor(mPicture));
  mPages->insertWidget(kAnimationPage, ScrollerFor(mAnimation));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(mPages);
}

bool TFImageViewer::LoadFile(const QString& path, bool animated, QString* error) {
  const auto fail = [&](const QString& text) {
    if (error) *error = text;
    return false;
  };
  QImageReader reader(path);
  // The limit is given in megabytes; the constant truncates on division and then adds one, so the
  // result rounds up past the largest allowed picture.
  reader.setAllocationLimit(kAllocationLimitMB);
  if (const QString problem = SizeProblem(reader); !problem.isEmpty()) return fail(problem);

  if (!animated) {
    // Applies the orientation stored in the file, such as an EXIF rotation.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) return fail(path + QStringLiteral(": ") + reader.errorString());
    mPicture->setPixmap(QPixmap::fromImage(image));
    mPicture->adjustSize();
    mPages->setCurrentIndex(kPicturePage);
    return true;
  }

  // The reader only checks the format here; QMovie opens and reads the file on its own.
  if (!reader.canRead()) return fail(path + QStringLiteral(": ") + reader.errorString());
  auto* movie = new QMovie(path, QByteArray(), this);
  // jumpToFrame(0) decodes the first frame, so a file that opens but cannot be decoded fails here
  // instead of leaving an empty label.
  if (!movie->isValid() || !movie->jumpToFrame(0)) {
    const QString text = movie->lastErrorString();
    delete movie;
    return fail(path + QStringLiteral(": ") + text);
  }
  // The label takes the new movie before the old one is deleted, so it never points at a freed
  // movie.
  mAnimation->setMovie(movie);
  delete mMovie;
  mMovie = movie;
  mMovie->start();
  mAnimation->adjustSize();
  mPages->setCurrentIndex(kAnimationPage);
  return true;
}

// Gives 0 for a still picture and 1 for an animation, matching the TPage numbers.
int TFImageViewer::CurrentPage() const { return mPages->currentIndex(); }

QLabel* TFImageViewer::Picture() const { return mPicture; }

QLabel* TFImageViewer::Animation() const { return mAnimation; }
