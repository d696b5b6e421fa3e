// GoogleTest entry point for widget tests: a QApplication on the platform the
// environment names, offscreen when it names none (test discovery runs without the
// tests' environment).

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Tests never touch the keyring of whoever runs them; those run by tests/keyring-session
  // have one of their own. The programs they start inherit the choice.
  if (qEnvironmentVariableIsEmpty("QUILLBOX_TEST_KEYRING_PID")) qputenv("QUILLBOX_KEYRING", "off");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillbox"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
