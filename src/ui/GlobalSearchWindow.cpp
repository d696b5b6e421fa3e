/*
 * Runs an IMAP search across the chosen mailboxes of the account shown in the mailbox tree, and
 * lists how many messages matched in each mailbox. InitGlobalSearch and RefreshList fill the Query
 * page from the tree. Each entry stores its tree index and wire name, so TickedMailboxes can find
 * the mailbox again after the tree is listed anew. Search and AdvancedSearch both go through
 * StartSearch, which resets the result holder mResult, sends one request for the ticked mailboxes
 * and keeps its id in mSearchRequest. Replies arrive as app messages through mReceiver: batches
 * update rows, search-over sets the final status, and request-over clears the id and removes the
 * request.
 */
#include "ui/GlobalSearchWindow.h"

#include "imap/ImapCodec.h"
#include "logging/AppLogging.h"
#include "mailboxes/MailboxTree.h"
#include "requests/RequestManager.h"
#include "settings/AppSettings.h"
#include "ui/AdvancedSearchDialog.h"
#include "ui/Boxes.h"
#include "util/Display.h"
#include "util/HandOff.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// What a mailbox entry keeps beside its name: the node's tree index and wire name.
constexpr int kTreeIndex = Qt::UserRole;
constexpr int kWireName = Qt::UserRole + 1;
// What a result row keeps: the entry's position in the result holder.
constexpr int kPosition = Qt::UserRole;

// Tab indexes, in the order the constructor adds the pages.
enum TPage { kQueryPage = 0, kResultsPage = 1 };

// Shown whenever the tree is not listing the current account: by InitGlobalSearch, RefreshList and
// StartSearch.
const QString kNotListed =
    QStringLiteral("The mailboxes of this account are not known yet. Please check the account (Check Size or Login) first.");

QPushButton* BoldButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  QFont font = button->font();
  font.setBold(true);
  button->setFont(font);
  return button;
}

// The node that holds the mailbox `wire` now: `index` while it still does, else found by name.
int NodeOf(const TMailboxTree& tree, int index, const QByteArray& wire) {
  // With no wire name there is nothing to look up. Every caller accepts only a node above 0, so -1
  // means not found.
  if (wire.isEmpty()) return -1;
  // Node 0 is never accepted. A stored index is kept only while that node still has the same wire
  // name. If a relist has moved another mailbox to index 4, the name lookup finds where the
  // mailbox went.
  if (index > 0 && index < tree.Count() && tree.Node(index).FullMailboxName == wire) return index;
  return tree.FindMailboxByFullName(wire);
}

}  // namespace

TFGlobalSearch::TFGlobalSearch(TRequestManager& requests, const TMailboxTree& tree, const TWindowState& state,
                               TAppSettings& settings, QWidget* parent)
    : QWidget(parent, Qt::Window),
      mRequests(requests),
      mTree(tree),
      mState(state),
      mSettings(settings),
      mPages(new QTabWidget(this)),
      mMailboxes(new QListWidget),
      mSearchText(new QLineEdit),
      mResults(new QTreeWidget),
      mStatus(new QLabel) {
  setWindowTitle(QStringLiteral("Global Search"));
  setObjectName(QStringLiteral("FGlobalSearch"));
  // One receiver, owned here, takes both the invoker messages and the global search messages and
  // passes each to HandleAppMessage.
  mReceiver = std::make_unique<TAppMessageReceiver>([this](const TAppMessage& m) { HandleAppMessage(m); });
  mRequests.SetInvokerTarget(invGlobalSearch, mReceiver.get());
  mRequests.SetGlobalSearchTarget(mReceiver.get());
  // Replaceable member; AdvancedSearch goes on only when this returns true.
  RunAdvancedDialog = [](TFAdvSearchDlg& dialog) {
    TModalScope scope;
    return dialog.exec() == QDialog::Accepted;
  };

  // Query: which mailboxes, and what to look for.
  auto* query = new QWidget;
  auto* caption = new QLabel(QStringLiteral("Folders to search:"), query);
  QFont bold = caption->font();
  bold.setBold(true);
  caption->setFont(bold);
  auto* selectAll = new QPushButton(QStringLiteral("Select All"), query);
  auto* deselectAll = new QPushButton(QStringLiteral("Deselect All"), query);
  auto* refresh = new QPushButton(QStringLiteral("Refresh List"), query);
  connect(selectAll, &QPushButton::clicked, this, [this] { SelectAll(true); });
  connect(deselectAll, &QPushButton::clicked, this, [this] { SelectAll(false); });
  connect(refresh, &QPushButton::clicked, this, &TFGlobalSearch::RefreshList);
  // The list and the text box are created without a parent in the initializer list and are placed
  // on the query page here.
  mMailboxes->setParent(query);
  mMailboxes->setObjectName(QStringLiteral("MailboxList"));
  mSearchText->setParent(query);
  mSearchText->setObjectName(QStringLiteral("SearchText"));
  mSearchText->setPlaceholderText(QStringLiteral("Search string (text to find or IMAP SEARCH command)"));
  mSearchText->setToolTip(mSearchText->placeholderText());
  auto* search = BoldButton(QStringLiteral("Search"), query);
  auto* advanced = BoldButton(QStringLiteral("Advanced Search"), query);
  search->setToolTip(QStringLiteral("Search for the text (Enter)"));
  advanced->setToolTip(QStringLiteral("Search with search keys (Ctrl+Enter)"));
  connect(search, &QPushButton::clicked, this, &TFGlobalSearch::Search);
  connect(advanced, &QPushButton::clicked, this, &TFGlobalSearch::AdvancedSearch);

  auto* listButtons = new QHBoxLayout;
  listButtons->addWidget(selectAll);
  listButtons->addWidget(deselectAll);
  listButtons->addWidget(refresh);
  listButtons->addStretch(1);
  auto* searchRow = new QHBoxLayout;
  searchRow->addWidget(new QLabel(QStringLiteral("Search for "), query));
  searchRow->addWidget(mSearchText, 1);
  searchRow->addWidget(search);
  auto* queryLayout = new QVBoxLayout(query);
  queryLayout->addWidget(caption);
  queryLayout->addLayout(listButtons);
  queryLayout->addWidget(mMailboxes, 1);
  queryLayout->addLayout(searchRow);
  queryLayout->addWidget(advanced, 0, Qt::AlignLeft);

  // Results: the mailboxes that hold matches, and how many.
  auto* results = new QWidget;
  mResults->setParent(results);
  mResults->setObjectName(QStringLiteral("ResultList"));
  mResults->setColumnCount(2);
  mResults->setHeaderLabels({QStringLiteral("Mailbox"), QStringLiteral("Found")});
  mResults->setColumnWidth(0, 150);
  mResults->setRootIsDecorated(false);
  // With sorting off and a header that cannot be clicked, result rows stay in the order their
  // first batch arrived.
  mResults->setSortingEnabled(false);
  mResults->setSelectionBehavior(QAbstractItemView::SelectRows);
  mResults->setSelectionMode(QAbstractItemView::SingleSelection);
  mResults->setAllColumnsShowFocus(true);
  mResults->setEditTriggers(QAbstractItemView::NoEditTriggers);
  mResults->header()->setSectionsClickable(false);
  connect(mResults, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row) { OpenResult(row); });
  auto* resultsLayout = new QVBoxLayout(results);
  resultsLayout->addWidget(mResults, 1);

  mPages->addTab(query, QStringLiteral("Query"));
  mPages->addTab(results, QStringLiteral("Results"));
  auto* statusBar = new QStatusBar(this);
  statusBar->setSizeGripEnabled(false);
  mStatus->setTextFormat(Qt::PlainText);
  statusBar->addWidget(mStatus, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 0);
  layout->addWidget(mPages, 1);
  layout->addWidget(statusBar);

  // Enter searches anywhere in the window, Ctrl+Enter searches with keys, Esc hides it.
  const std::pair<QKeySequence, std::function<void()>> keys[] = {
      {QKeySequence(Qt::Key_Return), [this] { Search(); }},
      {QKeySequence(Qt::Key_Enter), [this] { Search(); }},
      {QKeySequence(Qt::CTRL | Qt::Key_Return), [this] { AdvancedSearch(); }},
      {QKeySequence(Qt::CTRL | Qt::Key_Enter), [this] { AdvancedSearch(); }},
      {QKeySequence(Qt::Key_Escape), [this] { hide(); }},
  };
  for (const auto& [key, run] : keys) {
    auto* shortcut = new QShortcut(key, this);
    connect(shortcut, &QShortcut::activated, this, run);
  }

  resize(420, 460);
  // The saved position is the one StorePosition writes when the window is deactivated or hidden.
  move(mSettings.Positions.GSLeft, mSettings.Positions.GSTop);
}

// The request manager holds its targets as guarded pointers: nothing to undo here, and
// the manager may already be gone when the main window's children are destroyed.
TFGlobalSearch::~TFGlobalSearch() = default;

TFAdvSearchDlg* TFGlobalSearch::AdvancedDialog() {
  // Made on first use and then reused. As a child of this window, it is deleted with the window.
  if (!mAdvanced) mAdvanced = new TFAdvSearchDlg(mSettings.SavedSearches, this);
  return mAdvanced;
}

QString TFGlobalSearch::StatusText() const { return mStatus->text(); }

void TFGlobalSearch::SetStatus(const QString& text) { mStatus->setText(text); }

void TFGlobalSearch::ShowQueryPage() { mPages->setCurrentIndex(kQueryPage); }

bool TFGlobalSearch::TreeShowsAccount(const QString& account) const {
  // The tree must be in a listed state (TreeState not 0) and must show this same account. An empty
  // name never matches.
  return !account.isEmpty() && mState.TreeState != 0 && mState.TreeAccount == account;
}

void TFGlobalSearch::InitGlobalSearch() {
  const QString account = mState.CurrentAccount;
  // The same account as last time keeps the list and its ticks. An empty account always goes on
  // and clears the list.
  if (!account.isEmpty() && account == mAccountName) return;
  // The name is cleared before the check, so a failed init leaves no account and StartSearch
  // refuses to run.
  mAccountName.clear();
  mMailboxes->clear();
  if (!TreeShowsAccount(account)) {
    SetStatus(kNotListed);
    return;
  }
  mAccountName = account;
  RefreshList();
}

void TFGlobalSearch::RefreshList() {
  mMailboxes->clear();
  if (!TreeShowsAccount(mAccountName)) {
    SetStatus(kNotListed);
    return;
  }
  // Every searchable mailbox starts ticked.
  for (int index : SearchableMailboxes(mTree)) {
    const TNodeRecord node = mTree.Node(index);
    auto* item = new QListWidgetItem(node.FullDisplayedName, mMailboxes);
    item->setData(kTreeIndex, index);
    item->setData(kWireName, node.FullMailboxName);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
  }
  SetStatus(QString());
}

void TFGlobalSearch::SelectAll(bool ticked) {
  for (int row = 0; row < mMailboxes->count(); ++row)
    mMailboxes->item(row)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
}

std::vector<int> TFGlobalSearch::TickedMailboxes() const {
  std::vector<int> indexes;
  for (int row = 0; row < mMailboxes->count(); ++row) {
    const QListWidgetItem* item = mMailboxes->item(row);
    if (item->checkState() != Qt::Checked) continue;
    // A ticked entry searches the mailbox it names, even when the tree was listed anew.
    const int node = NodeOf(mTree, item->data(kTreeIndex).toInt(), item->data(kWireName).toByteArray());
    // Entries whose mailbox can no longer be found are skipped, so the result can be shorter than
    // the number of ticks, or empty.
    if (node > 0) indexes.push_back(node);
  }
  return indexes;
}

void TFGlobalSearch::Search() {
  if (TickedMailboxes().empty()) {
    Boxes::Show(this, Boxes::TKind::Information, QStringLiteral("No mailboxes selected!"));
    return;
  }
  const QString text = mSearchText->text();
  if (text.isEmpty()) {
    Boxes::Show(this, Boxes::TKind::Information, QStringLiteral("Search string not specified!"));
    return;
  }
  // The lambda captures text by reference. StartSearch calls it before this function returns, so
  // the reference is still valid.
  StartSearch(iopGlobalSearch, [&](TRequestDataInfo& data) { data.SearchText = text; });
}

void TFGlobalSearch::AdvancedSearch() {
  if (TickedMailboxes().empty()) {
    Boxes::Show(this, Boxes::TKind::Information, QStringLiteral("No mailboxes selected!"));
    return;
  }
  TFAdvSearchDlg* dialog = AdvancedDialog();
  // A cancelled dialog sends nothing. Keys and MatchAny are read only after acceptance, for the
  // lambda StartSearch runs.
  if (!RunAdvancedDialog(*dialog)) return;
  const std::vector<TSearchKey> keys = dialog->Keys();
  const bool any = dialog->MatchAny();
  StartSearch(iopGlobalAdvancedSearch, [&](TRequestDataInfo& data) {
    data.SearchKeys = keys;
    data.SearchAny = any;
  });
}

void TFGlobalSearch::StartSearch(int operation, const std::function<void(TRequestDataInfo&)>& inputs) {
  TAccounts& accounts = mSettings.Accounts;
  // The list belongs to the account the tree was listed for; another tree since then
  // (or none) leaves nothing to search.
  const std::vector<int> mailboxes = TickedMailboxes();
  if (!accounts.AccountExists(mAccountName) || !TreeShowsAccount(mAccountName) || mailboxes.empty()) {
    SetStatus(kNotListed);
    return;
  }
  // An older search still running is left to end: its reports no longer match the
  // current request and are passed over, and its request-over only removes it.
  mResult.Clear();
  // The result holder keeps the mailboxes in ticked order. Its Infos are copied into the request,
  // and a batch's position indexes into this same list.
  mResult.SetMailboxes(mailboxes, mTree);
  auto request = std::make_unique<TRequest>(rkGlobalSearch, ttIMAPWorker, invGlobalSearch, accounts.AccountByName(mAccountName));
  request->Operation = operation;
  inputs(request->Data);
  request->Data.GlobalSearch = mResult.Infos();
  mResults->clear();
  // Stays false until this request's search-over. HandleRequestOver reads it to tell an end with
  // errors from a normal end.
  mSearchOver = false;
  SetStatus(QStringLiteral("Searching..."));
  mPages->setCurrentIndex(kResultsPage);
  // May show the password prompt; nothing is held across it.
  mSearchRequest = mRequests.InvokeRequest(std::move(request));
}

void TFGlobalSearch::HandleAppMessage(const TAppMessage& message) {
  // WParam carries the request id for every message handled here. For a batch, LParam is the
  // position and Payload holds the UIDs.
  const int requestId = static_cast<int>(message.WParam);
  switch (message.Message) {
    case AppMsg::SearchBatch:
      HandleSearchBatch(requestId, static_cast<int>(message.LParam), message.Payload.value<QList<quint32>>());
      return;
    case AppMsg::SearchOver: HandleSearchOver(requestId); return;
    case AppMsg::RequestOver: HandleRequestOver(requestId); return;
    default: return;
  }
}

void TFGlobalSearch::HandleSearchBatch(int requestId, int position, const QList<quint32>& uids) {
  // mSearchRequest is -1 once the current request is over, so late batches are dropped as well.
  if (requestId != mSearchRequest || mSearchRequest < 0) return;  // an older search
  const TGlobalSearchInfo* before = mResult.InfoAt(position);
  // An unknown position or an empty batch changes nothing and adds no row.
  if (!before || uids.isEmpty()) return;
  mResult.AddUIDs(position, uids);
  const TGlobalSearchInfo* info = mResult.InfoAt(position);
  // One row per mailbox: a later batch of the same mailbox updates its count.
  for (int row = 0; row < mResults->topLevelItemCount(); ++row) {
    QTreeWidgetItem* item = mResults->topLevelItem(row);
    if (item->data(0, kPosition).toInt() == position) {
      // Shows the holder's UID count for this mailbox once this batch has been added.
      item->setText(1, QString::number(info->UIDs.size()));
      return;
    }
  }
  // Uses the tree's display name while the mailbox can still be found, and otherwise the wire name
  // decoded for display.
  const int node = NodeOf(mTree, info->MailboxIndex, info->FullMailboxName);
  const QString shown =
      node > 0 ? mTree.Node(node).FullDisplayedName : ImapCodec::MailboxNameForDisplay(info->FullMailboxName);
  auto* item = new QTreeWidgetItem(mResults, {shown, QString::number(info->UIDs.size())});
  // The stored position lets later batches and OpenResult find this row's entry in mResult.
  item->setData(0, kPosition, position);
}

void TFGlobalSearch::HandleSearchOver(int requestId) {
  if (requestId != mSearchRequest || mSearchRequest < 0) return;
  mSearchOver = true;
  // Where the server refused to search: read from the request, which is still there.
  const TRequestDataInfo data = mRequests.DataOf(requestId);
  // One mailbox that failed marks the whole search as failed.
  for (const TGlobalSearchInfo& searched : data.GlobalSearch)
    if (searched.Failed) mResult.SearchFailed = true;
  int withHits = 0;
  for (const TGlobalSearchInfo& info : mResult.Infos())
    if (!info.UIDs.isEmpty()) ++withHits;
  // Failure comes before matches: a search that found hits but failed in one mailbox still reports
  // errors, and the rows already shown stay.
  if (mResult.SearchFailed) {
    SetStatus(QStringLiteral("Search not completed due to errors"));
  } else if (withHits == 0) {
    SetStatus(QStringLiteral("Search completed - no matches found"));
    Boxes::Show(this, Boxes::TKind::Information,
                QStringLiteral("None of the mailboxes specified contains a message with the specified search"));
  } else {
    SetStatus(QStringLiteral("Search completed"));
    mPages->setCurrentIndex(kResultsPage);
  }
  // The window is raised in every case, so the outcome is seen even when the user has switched to
  // another window.
  raise();
  activateWindow();
}

void TFGlobalSearch::HandleRequestOver(int requestId) {
  Log::Dev.Trace(QStringLiteral("TFGlobalSearch.HandleRequestOver"));
  // Only the current request changes the status and the id. Every request-over, including one from
  // an older search, removes its request.
  if (requestId == mSearchRequest) {
    // Ended with an error report, or cancelled: no search-over came.
    if (!mSearchOver) SetStatus(QStringLiteral("Search not completed due to errors"));
    // From here on, batches and search-over messages for this id are ignored.
    mSearchRequest = -1;
  }
  mRequests.RemoveRequest(requestId);
}

void TFGlobalSearch::OpenResult(QTreeWidgetItem* row) {
  if (!row) return;
  const TGlobalSearchInfo* info = mResult.InfoAt(row->data(0, kPosition).toInt());
  // A row with no UIDs, or a tree that now shows another account, opens nothing.
  if (!info || info->UIDs.isEmpty() || !TreeShowsAccount(mAccountName)) return;
  const int node = NodeOf(mTree, info->MailboxIndex, info->FullMailboxName);
  if (node <= 0) return;
  Log::Dev.Debug(QStringLiteral("selected: ") + QString::number(node));
  Log::Dev.Debug(QStringLiteral("that is: ") + QString::fromUtf8(info->FullMailboxName));
  // The callback is optional; with none set, a double-click only logs.
  if (ShowFoundMessages) ShowFoundMessages(node, info->UIDs);
}

void TFGlobalSearch::StorePosition() {
  // Where the window stands on the screen, frame included, as it is placed again.
  mSettings.Positions.GSTop = y();
  mSettings.Positions.GSLeft = x();
}

void TFGlobalSearch::changeEvent(QEvent* e) {
  // Losing activation while visible stores the position, so a move is kept even if the window is
  // never hidden.
  if (e->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible()) StorePosition();
  QWidget::changeEvent(e);
}

void TFGlobalSearch::hideEvent(QHideEvent* e) {
  // Only a hide made by the program, such as hide() from Esc, stores the position; a spontaneous
  // hide from the window system does not.
  if (!e->spontaneous()) StorePosition();
  QWidget::hideEvent(e);
}
