#pragma once

#include "util/Display.h"

#include <QMainWindow>

class TAppSettings;

/// @short The main window: owner of the shared window state and the windowed side
/// of the display contract.
///
/// Lives on the UI thread for the whole run. Other threads reach the display
/// operations only through HandOff::Run.
class TFMain : public QMainWindow, public TDisplay {
  Q_OBJECT
 public:
  TFMain(TAppSettings& settings, const QString& dataDirectory, QWidget* parent = nullptr);

  TWindowState& State() override { return mState; }

  void ShowMessageList(int mailbox, bool isSearch) override;
  void AppendMessageRange(int mailbox, int first, bool clearFirst, int end) override;
  void ClearMessageList() override {}
  void RedrawMessageList() override {}
  void ResetMessagePanel() override {}
  void RebuildTreeView() override {}
  void RefreshTreeView(bool) override {}
  void ClearTreeView() override { mState.TreeState = 0; }
  void SaveExpandedStates() override {}
  void SetStatusText(const QString& text, int panel) override;
  void SizeCheckStarted() override {}
  void SizeCheckOver() override {}
  void WorkerStarted() override {}
  void WorkerOver() override {}
  void LoginStarted() override {}
  void LoginOver() override {}
  void ConverterStarted() override {}
  void ConverterOver() override {}
  void ResetDestination() override { mState.DestinationMailbox = 0; }
  void SetSizeExportEnabled(bool) override {}
  void DumpTree(const QString&) override {}
  void CancelAllThreads() override {}
  int FindMailboxByDisplayedName(const QString&) override { return -1; }
  void ShowInformation(const QString& text) override;
  TPasswordAnswer AskPassword(const QString& accountName) override;

  /// Copies the window placement into the settings (normal state only; maximized
  /// sets only the flag; minimized changes nothing).
  void CaptureSettings();

 private:
  TAppSettings& mSettings;
  TWindowState mState;
};
