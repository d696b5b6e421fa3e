/*
 * Brackets one run of the program in the log with "opened" and "closed" marker lines, written
 * straight to the file from the constructor and destructor.
 */
#include "logging/RunMarker.h"

#include "util/FileUtil.h"

#include <QDateTime>
#include <QLocale>

#include <cstdio>
#include <unistd.h>

TRunMarker::TRunMarker(const QString& path) {
  mFd = FileUtil::OpenPrivateAppend(path);
  // Without a file, both the opening and the closing marks are skipped.
  if (mFd < 0) {
    std::fprintf(stderr, "Could not open log file \"%s\"\n", path.toLocal8Bit().constData());
    return;
  }
  WriteMark("opened");
}

TRunMarker::~TRunMarker() {
  if (mFd < 0) return;
  WriteMark("closed");
  ::close(mFd);
}

void TRunMarker::WriteMark(const char* what) {
  // English month names whatever the locale: the file is read by people and scripts alike.
  const QString stamp = QLocale::c().toString(QDateTime::currentDateTime(),
                                              QStringLiteral("dd/MMM/yyyy hh:mm:ss "));
  const QByteArray text = "\r\n*** Log file " + QByteArray(what) + ' ' + stamp.toLatin1() + " ***\r\n";
  // A short or failed write is reported on stderr, and the run goes on.
  if (::write(mFd, text.constData(), static_cast<size_t>(text.size())) != text.size())
    std::fprintf(stderr, "Could not write to debug.log\n");
}
