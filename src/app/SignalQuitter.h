#pragma once

#include <QObject>

class QSocketNotifier;

/// @short Turns SIGTERM and SIGINT into a normal quit of the event loop, so a session
/// logout or Ctrl+C still saves the settings and closes the logs.
///
/// The signal handler only writes a byte to a socket pair; the UI thread reads it
/// through a notifier and quits from there.
class TSignalQuitter : public QObject {
  Q_OBJECT
 public:
  explicit TSignalQuitter(QObject* parent = nullptr);
  ~TSignalQuitter() override;

 private:
  QSocketNotifier* mNotifier = nullptr;
};
