#pragma once

#include <QString>

/// @short `debug.log`: marks the start and the end of each run of the program.
///
/// Opening writes "*** Log file opened <time> ***", destruction writes the closing
/// mark. A file that cannot be opened is reported on stderr and the run goes on.
class TRunMarker {
 public:
  explicit TRunMarker(const QString& path);
  ~TRunMarker();
  TRunMarker(const TRunMarker&) = delete;
  TRunMarker& operator=(const TRunMarker&) = delete;

  [[nodiscard]] bool IsOpen() const { return mFd >= 0; }

 private:
  void WriteMark(const char* what);

  int mFd = -1;
};
