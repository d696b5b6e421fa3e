#pragma once

#include "util/Display.h"

#include <cstdio>
#include <functional>

/// @short The display contract without a window: texts go to a console stream.
///
/// Used for unattended and headless runs. The tree and list operations only keep
/// the shared window state right; the owner may plug in the lookups that need
/// the mailbox tree or the thread manager.
class TConsoleDisplay : public TDisplay {
 public:
  /// `out` receives information and status texts; `inputFd` is where a typed password
  /// would come from.
  explicit TConsoleDisplay(std::FILE* out = stdout, int inputFd = 0);

  std::function<int(const QString&)> MailboxFinder;  ///< backs FindMailboxByDisplayedName
  std::function<void()> ThreadCanceller;            ///< backs CancelAllThreads
  std::function<void(const QString&)> TreeDumper;   ///< backs DumpTree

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
  void DumpTree(const QString& title) override;
  void CancelAllThreads() override;
  int FindMailboxByDisplayedName(const QString& name) override;
  void ShowInformation(const QString& text) override;
  /// From QUILLBOX_PASSWORD when set; else read without echo when standard input is
  /// a terminal; else refused. Never waits on a pipe or a closed input.
  TPasswordAnswer AskPassword(const QString& accountName) override;

 private:
  void WriteLine(const QString& text);

  std::FILE* mOut;
  int mInputFd;
  TWindowState mState;
  QString mLastStatus;
};
