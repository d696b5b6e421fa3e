#pragma once

#include "operations/GlobalSearchResult.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TAppMessageReceiver;
class TAppSettings;
class TFAdvSearchDlg;
class TMailboxTree;
class TRequestManager;
struct TAppMessage;
struct TWindowState;

/// @short "Global Search": searches any chosen mailboxes of the account the mailbox tree
/// shows, and lists how many messages each of them holds that match.
///
/// Not modal; the main window creates it on first use and keeps it, so its mailbox list
/// and results stay until it is initialized for another account or searches again.
/// The search runs as one worker request with this window as its invoker. What the
/// worker finds arrives mailbox by mailbox as copies, kept in the window's own result
/// holder: hiding the window or starting another search frees nothing the worker uses.
class TFGlobalSearch : public QWidget {
  Q_OBJECT
 public:
  /// All references must outlive the window; `state` says which account the tree holds.
  TFGlobalSearch(TRequestManager& requests, const TMailboxTree& tree, const TWindowState& state,
                 TAppSettings& settings, QWidget* parent = nullptr);
  ~TFGlobalSearch() override;

  /// Lists the mailboxes of the current account when the tree holds them, unless the
  /// window shows that account already.
  void InitGlobalSearch();
  /// Fills the mailbox list again from the tree, every entry ticked.
  void RefreshList();
  void SelectAll(bool ticked);
  /// Searches the ticked mailboxes for the text of the search box.
  void Search();
  /// Searches the ticked mailboxes with the keys of the window's advanced search dialog.
  void AdvancedSearch();
  /// Shows the found messages of a result row in the main window.
  void OpenResult(QTreeWidgetItem* row);
  /// Stores the window's position in the settings.
  void StorePosition();
  /// Shows the "Query" page.
  void ShowQueryPage();

  /// Called with a tree index and the UIDs found there when the user opens a result.
  std::function<void(int mailbox, const QList<quint32>& uids)> ShowFoundMessages;

  [[nodiscard]] QString AccountName() const { return mAccountName; }
  [[nodiscard]] QLineEdit* SearchBox() const { return mSearchText; }
  [[nodiscard]] QListWidget* MailboxList() const { return mMailboxes; }
  [[nodiscard]] QTreeWidget* ResultList() const { return mResults; }
  [[nodiscard]] QTabWidget* Pages() const { return mPages; }
  [[nodiscard]] QString StatusText() const;
  /// The advanced search dialog of this window, created on first use.
  [[nodiscard]] TFAdvSearchDlg* AdvancedDialog();
  /// Runs the dialog modally and answers whether it closed with OK. Replaceable (tests
  /// fill the dialog's rows and press its Search button instead).
  std::function<bool(TFAdvSearchDlg&)> RunAdvancedDialog;
  /// The running search's request id, or -1.
  [[nodiscard]] int SearchRequest() const { return mSearchRequest; }
  [[nodiscard]] const TGlobalSearchResult& Result() const { return mResult; }

 protected:
  void changeEvent(QEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void HandleAppMessage(const TAppMessage& message);
  void HandleSearchBatch(int requestId, int position, const QList<quint32>& uids);
  void HandleSearchOver(int requestId);
  void HandleRequestOver(int requestId);
  /// Starts the search with the operation and what the request carries for it.
  void StartSearch(int operation, const std::function<void(TRequestDataInfo&)>& inputs);
  /// The tree indexes of the ticked mailboxes, in list order, as the tree holds them now.
  [[nodiscard]] std::vector<int> TickedMailboxes() const;
  [[nodiscard]] bool TreeShowsAccount(const QString& account) const;
  void SetStatus(const QString& text);

  TRequestManager& mRequests;
  const TMailboxTree& mTree;
  const TWindowState& mState;
  TAppSettings& mSettings;
  std::unique_ptr<TAppMessageReceiver> mReceiver;
  TGlobalSearchResult mResult;
  QString mAccountName;  // whose mailboxes the list shows
  int mSearchRequest = -1;
  bool mSearchOver = false;  // the running search reported its end without an error
  TFAdvSearchDlg* mAdvanced = nullptr;

  QTabWidget* mPages;
  QListWidget* mMailboxes;
  QLineEdit* mSearchText;
  QTreeWidget* mResults;
  QLabel* mStatus;
};
