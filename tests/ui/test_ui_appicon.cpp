// The application icon: drawn from the SVG compiled into the program, given to every
// window at start-up, and matched to the installed desktop entry by name.

#include "ui/Icons.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QMainWindow>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

// How many pixels of `image` are at least half opaque.
int OpaquePixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) >= 128 ? 1 : 0;
  return count;
}

}  // namespace

TEST(AppIcon, TheCompiledInSvgDrawsAtEverySize) {
  const QIcon icon = Icons::Application();
  // A null icon here means the SVG is missing from the resources or Qt's SVG icon
  // engine (Debian libqt6svg6) is not installed.
  ASSERT_FALSE(icon.isNull());
  for (const int side : {16, 48, 256}) {
    const QImage image = icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(side, side)) << side;
    // The tile fills most of the square, its rounded corners stay transparent.
    EXPECT_GT(OpaquePixels(image), side * side * 2 / 3) << side;
    EXPECT_LT(qAlpha(image.pixel(0, 0)), 128) << side;
    // Not one flat colour: the envelope is lighter than the tile around it.
    EXPECT_NE(image.pixel(side / 2, side * 3 / 8), image.pixel(side / 2, side / 16 + 1)) << side;
  }
}

TEST(AppIcon, StartUpGivesEveryWindowTheIconAndNamesTheDesktopEntry) {
  Icons::SetUpApplicationIcon();
  EXPECT_FALSE(QApplication::windowIcon().isNull());
  QMainWindow window;
  EXPECT_FALSE(window.windowIcon().isNull());
  EXPECT_EQ(window.windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());

  // The name must be that of the desktop entry we install, whose Icon= is our icon.
  const QString entry = QStringLiteral(QUILLBOX_SOURCE_DIR "/data/") + QGuiApplication::desktopFileName() +
                        QStringLiteral(".desktop");
  ASSERT_TRUE(QFileInfo::exists(entry)) << entry.toStdString();
  QSettings desktop(entry, QSettings::IniFormat);
  desktop.beginGroup(QStringLiteral("Desktop Entry"));
  EXPECT_EQ(desktop.value(QStringLiteral("Icon")).toString(), QGuiApplication::desktopFileName());
  EXPECT_EQ(desktop.value(QStringLiteral("Exec")).toString(), QStringLiteral("quillbox"));
}
