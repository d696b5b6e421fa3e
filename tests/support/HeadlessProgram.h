#pragma once

// Runs the built program as a command-line user would, without any display.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

/// Runs build/bin/quillbox with `args` and no display; returns its exit status and
/// puts its standard output into `out` (and its standard error into `err`, when given).
inline int RunHeadlessProgram(const QStringList& args, QByteArray* out, int timeoutMs = 60000,
                              QByteArray* err = nullptr) {
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  process.setProcessEnvironment(env);
  process.start(QStringLiteral(QUILLBOX_BINARY), args);
  EXPECT_TRUE(process.waitForFinished(timeoutMs));
  *out = process.readAllStandardOutput();
  if (err) *err = process.readAllStandardError();
  return process.exitCode();
}
