#pragma once

#include <QWidget>

class QLabel;
class QMovie;
class QScrollArea;
class QStackedWidget;

/// @short "Image Viewer": a window showing a picture at its own size, scrolled when larger.
///
/// Two pages without tabs: still pictures (JPEG, BMP, ICO, PNG, ...) and animated GIFs.
/// Not modal; deletes itself when closed. Pictures that claim more than kMaxPixels are
/// refused before they are decoded.
class TFImageViewer : public QWidget {
  Q_OBJECT
 public:
  explicit TFImageViewer(QWidget* parent = nullptr);

  /// The most pixels a picture may have.
  static constexpr qint64 kMaxPixels = 100'000'000;

  /// `animated` → the animation page (QMovie), else the picture page. false with `error` (the reader's
  /// text) when the file is no readable picture.
  bool LoadFile(const QString& path, bool animated, QString* error = nullptr);
  /// 0 the picture page, 1 the animation page.
  [[nodiscard]] int CurrentPage() const;
  [[nodiscard]] QLabel* Picture() const;
  [[nodiscard]] QLabel* Animation() const;

 private:
  QStackedWidget* mPages;
  QLabel* mPicture;
  QLabel* mAnimation;
  QMovie* mMovie = nullptr;
};
