// GoogleTest entry point with a QCoreApplication, so tests can post events and run
// the UI thread's event loop. Tests that need widgets create their own QApplication.

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
