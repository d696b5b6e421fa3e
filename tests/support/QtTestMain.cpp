// GoogleTest entry point with a QCoreApplication, so tests can post events and run
// the UI thread's event loop. Tests that need widgets create their own QApplication.

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // Tests never touch the keyring of whoever runs them; those run by tests/keyring-session
  // have one of their own. The programs they start inherit the choice.
  if (qEnvironmentVariableIsEmpty("QUILLBOX_TEST_KEYRING_PID")) qputenv("QUILLBOX_KEYRING", "off");
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
