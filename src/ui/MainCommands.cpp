// The commands of the mailbox tree's and the message list's context menus and keys:
// each turns the focused mailbox or the selected messages into a worker request.

#include "imap/ImapCodec.h"
#include "logging/AppLogging.h"
#include "mailboxes/MailboxTree.h"
#include "operations/MessageLists.h"
#include "operations/RemoteCopy.h"
#include "requests/RequestManager.h"
#include "settings/AppSettings.h"
#include "ui/AdvancedSearchDialog.h"
#include "ui/Boxes.h"
#include "ui/DestinationChooser.h"
#include "ui/GlobalSearchWindow.h"
#include "operations/LargestMessages.h"
#include "operations/GlobalSearchResult.h"
#include "ui/DuplicatesDialog.h"
#include "ui/LargestMessagesDialog.h"
#include "ui/ListNodesDialog.h"
#include "ui/MailboxTreeView.h"
#include "ui/MessageViewer.h"
#include "ui/Main.h"
#include "ui/Models.h"
#include "ui/NewMailboxDialog.h"
#include "ui/SaveAttachmentsDialog.h"
#include "util/DateUtil.h"
#include "util/SizeFormat.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QSet>
#include <QShortcut>
#include <QTreeView>

#include <algorithm>

namespace {
// How many of the account's largest messages the window finds.
constexpr int kLargestMessagesShown = 500;
}  // namespace

// Creates the destination chooser and installs the default dialog-backed AskMailboxName,
// ChooseDestination, AskFolder and AskFiles. It also wires the chooser's folder listings, both
// views' context menus and keys, and the Ctrl+T action. It reads mRequests, mTreeView and
// mListView, so those must already exist when it runs.
void TFMain::BuildViewCommands() {
  mDestination = new TFDestinationChooser(this);
  // A modal New Mailbox dialog; anything but OK gives nullopt. An accepted empty name is returned
  // as it is, and AskNewMailboxName then turns it down.
  AskMailboxName = [this](const QString& initial) -> std::optional<QString> {
    TFNewMailbox dialog(this);
    dialog.SetMailboxName(initial);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.MailboxName();
  };
  ChooseDestination = [this] { return mDestination->exec() == QDialog::Accepted; };
  // The caption is ignored here. The picker starts from the remembered EMLDir, and an empty answer
  // from the picker counts as Cancel.
  AskFolder = [this](const QString&) -> std::optional<QString> {
    const QString folder = FilePickers::Folder(this, FilePickers::StartFolder(mSettings.MiscSettings.EMLDir));
    if (folder.isEmpty()) return std::nullopt;
    return folder;
  };
  // The single-file modes wrap the one path the picker returns into a list. An empty path becomes
  // an empty list, so every caller only has to test isEmpty.
  AskFiles = [this](const TFileQuestion& asked) -> QStringList {
    switch (asked.Mode) {
      case TFileQuestion::SaveOne: {
        const QString file = FilePickers::FileToWrite(this, asked.Question);
        return file.isEmpty() ? QStringList() : QStringList{file};
      }
      case TFileQuestion::OpenOne: {
        const QString file = FilePickers::OpenFile(this, asked.Question);
        return file.isEmpty() ? QStringList() : QStringList{file};
      }
      case TFileQuestion::OpenMany: return FilePickers::OpenFiles(this, asked.Question);
    }
    // Reached only for a Mode value outside the three enumerators; it answers like a Cancel.
    return {};
  };
  // Another account's folders for the chooser: a listing of its own, answered to the
  // chooser's invoker slot.
  mChooserReceiver = std::make_unique<TAppMessageReceiver>([this](const TAppMessage& m) {
    // Only request-over messages matter. WParam carries the request id and LParam says whether the
    // request ran. The account, data and activity are read while the request is still held,
    // because RemoveRequest drops it right after.
    if (m.Message != AppMsg::RequestOver) return;
    const int id = static_cast<int>(m.WParam);
    const TRequest* request = mRequests->FindRequest(id);
    const QString account = request ? request->Account.Name : QString();
    const TRequestDataInfo data = mRequests->DataOf(id);
    const TRequestActivityInfo activity = mRequests->ActivityOf(id);
    mRequests->RemoveRequest(id);
    // The listing counts only when the request ran and left no activity message. In every other
    // case the chooser gets the failure text along with whatever lines there are.
    const bool listed = m.LParam != 0 && activity.Message.isEmpty();
    mDestination->ShowFolders(account, data.Lines,
                              listed ? QString() : QStringLiteral("The folders of this account could not be listed"));
  });
  // Requests invoked with invDestinationChooser report to this receiver rather than to the main
  // window's message handling.
  mRequests->SetInvokerTarget(invDestinationChooser, mChooserReceiver.get());
  // Each chooser request lists another account's folders. An unknown account name starts nothing,
  // and the chooser then gets no answer.
  mDestination->ListFolders = [this](const QString& name) {
    if (!mSettings.Accounts.AccountExists(name)) return;
    auto request = std::make_unique<TRequest>(rkGettingFolders, ttIMAPWorker, invDestinationChooser,
                                              mSettings.Accounts.AccountByName(name));
    request->Operation = iopListFolders;
    request->Silent = true;  // the chooser says when the listing failed
    mRequests->InvokeRequest(std::move(request));
  };

  // Both views ask for their menu through customContextMenuRequested, which passes the point in
  // viewport coordinates.
  mTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(mTreeView, &QWidget::customContextMenuRequested, this, &TFMain::ShowTreeMenu);
  mListView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(mListView, &QWidget::customContextMenuRequested, this, &TFMain::ShowListMenu);
  // The views' own keys act only while the view has the focus.
  const auto install = [this](QTreeView* view, const std::vector<TViewKey>& keys) {
    for (const TViewKey& key : keys) {
      auto* shortcut = new QShortcut(QKeySequence(QString::fromLatin1(key.Key)), view, nullptr, nullptr,
                                     Qt::WidgetShortcut);
      const TViewCommand command = key.Command;
      connect(shortcut, &QShortcut::activated, this, [this, command] { RunViewCommand(command); });
    }
  };
  install(mTreeView, TreeKeys());
  install(mListView, ListKeys());

  // Ctrl+T chooses the destination wherever the focus is.
  auto* choose = new QAction(QStringLiteral("AShowDestinationDialog"), this);
  choose->setObjectName(QStringLiteral("AShowDestinationDialog"));
  choose->setShortcut(QKeySequence(QStringLiteral("Ctrl+T")));
  connect(choose, &QAction::triggered, this, [this] {
    if (ChooseDestination()) ResolveDestination();
  });
  addAction(choose);
}

// Turns the chooser's choice into a node index of this tree. A name that is not found gives a
// negative index, which is clamped to 0, and 0 means no destination in this tree. In that case the
// list status bar's second panel is emptied.
void TFMain::ResolveDestination() {
  // A mailbox of another account has no node in this tree, whatever its name.
  mState.DestinationMailbox =
      mDestination->IsOtherAccount() ? 0 : std::max(0, FindMailboxByDisplayedName(mDestination->DestinationMailbox()));
  if (mState.DestinationMailbox == 0) mListPanels[1]->clear();
}

// A click on empty space shows no menu. The node is checked against the tree's count before Node()
// is read. WA_DeleteOnClose frees each menu once it closes, so each right-click builds a fresh
// one.
void TFMain::ShowTreeMenu(const QPoint& at) {
  // A right-click focuses the node under the pointer: the menu acts on it.
  const QModelIndex index = mTreeView->indexAt(at);
  if (!index.isValid()) return;
  mTreeView->setCurrentIndex(index);
  const int node = mTreeModel->NodeOf(index);
  if (node < 0 || node >= mTree->Count()) return;
  QMenu* menu = BuildMenu(TreeMenuEntries(mTree->Node(node)), this, [this](TViewCommand c) { RunViewCommand(c); });
  menu->setObjectName(QStringLiteral("TreeMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(mTreeView->viewport()->mapToGlobal(at));
}

// Select rather than ClearAndSelect: the row under the pointer is added to the existing selection,
// so a right-click inside a multi-row selection keeps it. A click on empty space just keeps the
// selection as it is.
void TFMain::ShowListMenu(const QPoint& at) {
  const QModelIndex index = mListView->indexAt(at);
  if (index.isValid())
    mListView->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  const QString destination = mDestination->DestinationChosen() ? mDestination->DestinationText() : QString();
  // A move to another account is not offered: Copy and Mark Deleted does it safely.
  QMenu* menu = BuildMenu(ListMenuEntries(destination, !mDestination->IsOtherAccount()), this,
                          [this](TViewCommand c) { RunViewCommand(c); });
  menu->setObjectName(QStringLiteral("ListMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(mListView->viewport()->mapToGlobal(at));
}

// Uses the current index, not the selection. The result is -1 when the tree has no current node.
int TFMain::FocusedMailbox() const {
  const QModelIndex index = mTreeView->currentIndex();
  return index.isValid() ? mTreeModel->NodeOf(index) : -1;
}

// selectedRows comes back in the order the rows were selected, so it is sorted by row. The UIDs
// then follow the list's display order, and first() is the topmost selected message.
QList<quint32> TFMain::SelectedUids() const {
  QModelIndexList rows = mListView->selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QList<quint32> uids;
  for (const QModelIndex& row : rows) uids << row.data(ModelRole::Uid).toUInt();
  return uids;
}

// The request carries the tree's account, and the result is -1 when there is no manager or that
// account no longer exists. The full name is filled only for indexes 1..Count-1, so index 0 (the
// account root) leaves it empty. `inputs` runs last and can overwrite any field set before it.
int TFMain::StartWorker(int kind, int operation, int mailbox, const std::function<void(TRequest&)>& inputs) {
  TAccounts& accounts = mSettings.Accounts;
  // The tree belongs to the account it was listed for, whatever the selector shows now.
  if (!mRequests || !accounts.AccountExists(mState.TreeAccount)) return -1;
  auto request = std::make_unique<TRequest>(kind, ttIMAPWorker, invMain, accounts.AccountByName(mState.TreeAccount));
  request->Operation = operation;
  request->Data.MailboxIndex = mailbox;
  if (mailbox > 0 && mailbox < mTree->Count()) request->Data.MailboxFullName = mTree->Node(mailbox).FullMailboxName;
  if (inputs) inputs(*request);
  // May show the password prompt; nothing is held across it.
  return mRequests->InvokeRequest(std::move(request));
}

// Only the topmost selected message is viewed. Its list record is kept in mViewRecord for
// OpenViewedMessage. mViewRequest takes the new id, or -1, so any earlier answer is now ignored.
// The reference capture is safe because the lambda runs inside StartWorker.
void TFMain::ViewMessageCommand() {
  const int displayed = mState.DisplayedMailbox;
  const QList<quint32> uids = SelectedUids();
  if (displayed <= 0 || uids.isEmpty()) return;
  TMessageInfo record;
  if (mLists->FindByUID(displayed, uids.first(), &record) < 0) return;
  mViewRecord = record;
  mViewRequest = StartWorker(rkViewMessage, iopFetchBodyStructure, displayed,
                             [&](TRequest& r) { r.Data.MessageUID = record.UID; });
}

// Returns nullptr while there is no request manager. The viewer's ListChanged redraws the message
// list.
TFMsgPeeker* TFMain::MessageViewer() {
  if (!mViewer && mRequests) {
    mViewer = new TFMsgPeeker(*mRequests, *mLists, mSettings, mState.DataDirectory, this);
    mViewer->ListChanged = [this] { RedrawMessageList(); };
  }
  return mViewer;
}

// Resetting mViewRequest first means a second report for the same id opens nothing.
void TFMain::OpenViewedMessage(int requestId) {
  // Only the message asked for last is shown; an earlier answer is late.
  if (requestId != mViewRequest || !mRequests) return;
  mViewRequest = -1;
  const TRequest* request = mRequests->FindRequest(requestId);
  if (!request || !MessageViewer()) return;
  const TAccountInfo account = request->Account;
  mViewer->OpenMessage(account, mRequests->DataOf(requestId), mViewRecord);
  mViewer->show();
  mViewer->raise();
  mViewer->activateWindow();
}

// `node` comes from the tree's focus and `displayed` from the message list, so tree commands and
// selection commands can name different mailboxes. realMailbox rules out the account root (0),
// indexes outside the tree and Virtual nodes.
void TFMain::RunViewCommand(TViewCommand command) {
  using C = TViewCommand;
  const int node = FocusedMailbox();
  const bool realMailbox = node > 0 && node < mTree->Count() && !mTree->Node(node).Virtual;
  const int displayed = mState.DisplayedMailbox;
  // Sends the selected UIDs of the displayed mailbox with `operation`. Without a displayed mailbox
  // or a selection it does nothing.
  const auto onSelection = [&](int operation) {
    const QList<quint32> uids = SelectedUids();
    if (displayed <= 0 || uids.isEmpty()) return;
    StartWorker(rkMessageIMAP, operation, displayed, [&](TRequest& r) { r.Data.UIDs = uids; });
  };
  switch (command) {
    case C::None: return;
    case C::GetMessageList: GetMessageList(node); return;
    case C::MarkAllDeleted:
      if (realMailbox) StartWorker(rkGeneralIMAP, iopMarkAllDeleted, node);
      return;
    case C::UnmarkAllDeleted:
      if (realMailbox) StartWorker(rkGeneralIMAP, iopUnmarkAllDeleted, node);
      return;
    case C::ExpungeMailbox:
      if (realMailbox) StartWorker(rkGeneralIMAP, iopExpunge, node);
      return;
    case C::EmptyMailbox:
      if (realMailbox) EmptyMailboxCommand(node);
      return;
    case C::CreateMailbox:
      // A top-level mailbox needs only a non-empty tree; parent 0 keeps StartWorker from filling a
      // full name.
      if (mTree->Count() > 0) CreateMailboxCommand(0, false);
      return;
    case C::CreateSubMailbox:
      // Unlike the other tree commands, this one accepts Virtual nodes as parents.
      if (node > 0) CreateMailboxCommand(node, true);
      return;
    case C::RenameMailbox:
      if (realMailbox) RenameMailboxCommand(node);
      return;
    case C::DeleteMailbox:
      if (realMailbox) DeleteMailboxCommand(node);
      return;
    case C::ListSubmailboxesBySize:
      if (realMailbox) ListBySize(node);
      return;
    case C::ExpandAll: ExpandSubtree(node, true); return;
    case C::Collapse: ExpandSubtree(node, false); return;
    case C::ViewMessage: ViewMessageCommand(); return;
    case C::SetDeleted: onSelection(iopSetDeleted); return;
    case C::ClearDeleted: onSelection(iopClearDeleted); return;
    case C::SetSeen: onSelection(iopSetSeen); return;
    case C::ClearSeen: onSelection(iopClearSeen); return;
    case C::SetFlagged: onSelection(iopSetFlagged); return;
    case C::ClearFlagged: onSelection(iopClearFlagged); return;
    case C::SetAnswered: onSelection(iopSetAnswered); return;
    case C::ClearAnswered: onSelection(iopClearAnswered); return;
    // Only Yes goes on; No and Cancel both do nothing. The question adds ExpungeWinsText, which
    // counts the selection together with the other messages already marked deleted.
    case C::DeleteAndExpunge: {
      const QList<quint32> uids = SelectedUids();
      if (displayed <= 0 || uids.isEmpty()) return;
      if (Boxes::Show(this, Boxes::TKind::Confirmation,
                      QStringLiteral("This will mark selected messages as deleted AND expunge the mailbox. Proceed?") +
                          ExpungeWinsText(uids),
                      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel) == QMessageBox::Yes)
        onSelection(iopDeleteAndExpunge);
      return;
    }
    case C::ExpungeDisplayed:
      if (displayed > 0) StartWorker(rkGeneralIMAP, iopExpunge, displayed);
      return;
    // Modes 0, 1 and 2 are copy, copy and mark deleted, and move. The Choose variants open the
    // chooser first.
    case C::CopyTo: CopyCommand(0, false); return;
    case C::CopyMarkDeletedTo: CopyCommand(1, false); return;
    case C::MoveTo: CopyCommand(2, false); return;
    case C::ChooseCopy: CopyCommand(0, true); return;
    case C::ChooseCopyMarkDeleted: CopyCommand(1, true); return;
    case C::ChooseMove: CopyCommand(2, true); return;
    case C::RefreshList: RefreshList(); return;
    case C::DeleteAttachments: DeleteAttachmentsCommand(); return;
    case C::SaveAttachments: SaveAttachmentsCommand(); return;
    case C::SaveSelectedAsEml: SaveAsEmlCommand(displayed, SelectedUids()); return;
    case C::SaveMailboxAsEml:
      if (realMailbox) SaveAsEmlCommand(node, {});
      return;
    case C::SaveSelectedAsMbox: SaveAsMboxCommand(displayed, SelectedUids()); return;
    case C::SaveHeaders: SaveHeadersCommand(displayed, SelectedUids()); return;
    case C::SaveMailboxAsMbox:
      if (realMailbox) SaveAsMboxCommand(node, {});
      return;
    // Both uploads share one path, and the mbox flag comes from which command it was.
    case C::UploadMbox:
    case C::UploadEmls:
      if (realMailbox) UploadCommand(node, command == C::UploadMbox);
      return;
  }
}

// The freed size is added only when a size check has counted the mailbox and it holds messages.
// With NumMsgs 3, for example, the box reads "This frees <size> in 3 message(s)."
void TFMain::EmptyMailboxCommand(int node) {
  const TNodeRecord& mailbox = mTree->Node(node);
  QString text = QStringLiteral("This operation will PERMANENTLY delete all the messages in mailbox [%1]. "
                                "Are you sure you want to proceed?")
                     .arg(mailbox.FullDisplayedName);
  // What it wins, where a size check has counted the mailbox.
  if (!mailbox.Uncounted && mailbox.NumMsgs > 0)
    text += QStringLiteral("\n\nThis frees %1 in %2 message(s).").arg(SizeFormat::FreedBytes(mailbox.Size)).arg(mailbox.NumMsgs);
  if (Boxes::Show(this, Boxes::TKind::Warning, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
    StartWorker(rkGeneralIMAP, iopEmptyMailbox, node);
}

namespace {

// The separator as it stands between two parts of a full name.
QByteArray SeparatorText(char separator) {
  // A backslash separator is searched for and written as two backslash characters; any other
  // separator as its single byte. For example '/' gives "/".
  return separator == '\\' ? QByteArrayLiteral("\\\\") : QByteArray(1, separator);
}

}  // namespace

// An empty name is treated like Cancel. A separator of 0 means none is known, and then the check
// is skipped; with '/', the name "a/b" is refused.
std::optional<QString> TFMain::AskNewMailboxName(const QString& initial) {
  const std::optional<QString> name = AskMailboxName(initial);
  if (!name || name->isEmpty()) return std::nullopt;
  // One part of a name: a separator in it would make a mailbox somewhere else.
  const char separator = mState.HierarchySeparator;
  if (separator != 0 && name->contains(QLatin1Char(separator))) {
    Boxes::Show(this, Boxes::TKind::Warning,
                QStringLiteral("Please use a name without the hierarchy separator [%1]").arg(QLatin1Char(separator)));
    return std::nullopt;
  }
  return name;
}

// The typed name is encoded once (`wire`). At the top level the personal prefix goes in front of
// it, only when a personal namespace exists. Below a parent, the result is the parent's full name,
// then the separator text, then wire.
void TFMain::CreateMailboxCommand(int parent, bool below) {
  const std::optional<QString> name = AskNewMailboxName(QString());
  if (!name) return;
  const char separator = mState.HierarchySeparator;
  const QByteArray wire = ImapCodec::EncodeMailboxName(*name);
  QByteArray full;
  if (!below) {
    full = (mState.HasPersonalNamespace ? mState.PersonalPrefix : QByteArray()) + wire;
  } else {
    const QByteArray parentName = mTree->Node(parent).FullMailboxName;
    const QByteArray& prefix = mState.PersonalPrefix;
    // With prefix "Top." and separator '.', a parent of "Top", "Top." or "Top.Inbox" makes
    // "Top.Inbox.<wire>". Any other parent P makes "P.<wire>".
    Log::Dev.Debug(QStringLiteral("Creating subfolder of ") + ImapCodec::MailboxNameForDisplay(parentName));
    // Below the namespace itself (or its "Inbox"), the new mailbox goes below Inbox.
    const bool atNamespace = mState.HasPersonalNamespace && !prefix.isEmpty() &&
                             (parentName == prefix || parentName == prefix + "Inbox" || parentName == prefix.chopped(1));
    full = (atNamespace ? prefix + "Inbox" : parentName) + SeparatorText(separator) + wire;
  }
  Log::Dev.Info(QStringLiteral("Will create new mbox: ") + ImapCodec::MailboxNameForDisplay(full));
  // Records which nodes are expanded before the request changes the tree.
  SaveExpandedStates();
  StartWorker(rkCreateMailbox, iopCreateMailbox, parent, [&](TRequest& r) {
    r.Data.MailboxFullName = full;
    r.Data.NewName = wire;  // the part typed, which the worker checks once more
  });
}

// INBOX, in any case, cannot be renamed, and the command does nothing for it. The dialog starts
// from the node's short name.
void TFMain::RenameMailboxCommand(int node) {
  const TNodeRecord record = mTree->Node(node);
  if (record.FullMailboxName.compare("INBOX", Qt::CaseInsensitive) == 0) return;
  const std::optional<QString> name = AskNewMailboxName(record.Name);
  if (!name) return;
  const char separator = mState.HierarchySeparator;
  // The last part of each full name gives way to the new name.
  const QByteArray sep = SeparatorText(separator);
  const qsizetype lastWire = separator ? record.FullMailboxName.lastIndexOf(sep) : -1;
  const QByteArray newFull = (lastWire >= 0 ? record.FullMailboxName.left(lastWire + sep.size()) : QByteArray()) +
                             ImapCodec::EncodeMailboxName(*name);
  const QString shownSep = QString::fromLatin1(sep);
  const qsizetype lastShown = separator ? record.FullDisplayedName.lastIndexOf(shownSep) : -1;
  const QString newShown =
      (lastShown >= 0 ? record.FullDisplayedName.left(lastShown + shownSep.size()) : QString()) + *name;
  SaveExpandedStates();
  StartWorker(rkRenameMailbox, iopRenameMailbox, node, [&](TRequest& r) {
    r.Data.NewName = ImapCodec::EncodeMailboxName(*name);
    r.Data.NewFullName = newFull;
    r.Data.NewDisplayedName = newShown;
  });
}

// Only leaf nodes can be deleted; for any other node the command silently does nothing. Yes must
// be answered first.
void TFMain::DeleteMailboxCommand(int node) {
  const TNodeRecord record = mTree->Node(node);
  if (!record.Leaf) return;
  const QString text =
      QStringLiteral("This operation will PERMANENTLY delete the mailbox [%1]. Are you sure you want to proceed?")
          .arg(record.FullDisplayedName);
  if (Boxes::Show(this, Boxes::TKind::Warning, text, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) return;
  SaveExpandedStates();
  StartWorker(rkGeneralIMAP, iopDeleteMailbox, node);
}

// Needs a displayed mailbox and a selection. Another account is handled before the destination
// check, because ResolveDestination leaves DestinationMailbox at 0 for it.
void TFMain::CopyCommand(int mode, bool choose) {
  const QList<quint32> uids = SelectedUids();
  if (mState.DisplayedMailbox <= 0 || uids.isEmpty()) return;
  if (choose) {
    if (!ChooseDestination()) return;
    ResolveDestination();
  }
  if (mDestination->IsOtherAccount()) {
    CopyToOtherAccount(mode, uids);
    return;
  }
  if (!mDestination->DestinationChosen() || mState.DestinationMailbox <= 0) {
    Boxes::Show(this, Boxes::TKind::Information, QStringLiteral("Destination mailbox is not specified!"));
    return;
  }
  bool proceed = true;
  if (mState.DestinationMailbox == mState.DisplayedMailbox)
    proceed = Boxes::Show(this, Boxes::TKind::Confirmation,
                          QStringLiteral("Message(s) will be copied to the same folder! Proceed anyway?"),
                          QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  // A move removes only the moved messages where the server can (MOVE or UIDPLUS);
  // elsewhere it expunges the whole mailbox, so other messages marked deleted are asked
  // about first. Asked even after a No above: every question asked must get Yes.
  const int othersDeleted = mode == 2 ? OtherDeletedMessages(uids) : 0;
  if (othersDeleted > 0 &&
      Boxes::Show(this, Boxes::TKind::Confirmation,
                  QStringLiteral("This mailbox holds %1 other message(s) marked deleted. If the server cannot move "
                                 "single messages, moving expunges them too. Proceed?")
                      .arg(othersDeleted),
                  QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    proceed = false;
  if (!proceed) return;
  // Indexed by mode, so mode must be 0, 1 or 2; CopyType carries the same value.
  static constexpr int kOperations[] = {iopCopy, iopCopyMarkDeleted, iopMove};
  const int destination = mState.DestinationMailbox;
  StartWorker(rkCopyMessage, kOperations[mode], mState.DisplayedMailbox, [&](TRequest& r) {
    r.Data.UIDs = uids;
    r.Data.DestMailboxIndex = destination;
    r.Data.CopyType = mode;
  });
}

// Built by hand rather than through StartWorker so DryRun can be set. mStripDryRun keeps the id,
// and ConfirmStrip then names the dry run's figures.
void TFMain::DeleteAttachmentsCommand() {
  const QList<quint32> uids = SelectedUids();
  if (mState.DisplayedMailbox <= 0 || uids.isEmpty() || !mSettings.Accounts.AccountExists(mState.TreeAccount)) return;
  // First a dry run: the question then names what stripping wins.
  auto request = std::make_unique<TRequest>(rkAttachmentDeletion, ttIMAPWorker, invMain,
                                            mSettings.Accounts.AccountByName(mState.TreeAccount));
  request->Operation = iopDeleteAttachments;
  request->Data.MailboxIndex = mState.DisplayedMailbox;
  request->Data.MailboxFullName = mTree->Node(mState.DisplayedMailbox).FullMailboxName;
  request->Data.UIDs = uids;
  request->Data.DryRun = true;
  mStripDryRun = mRequests->InvokeRequest(std::move(request));
}

// AskFolder may be unset, which counts as Cancel. EMLDir takes the chosen folder before the
// request, so the next picker starts there. An empty `uids` saves the whole mailbox.
void TFMain::SaveAsEmlCommand(int mailbox, const QList<quint32>& uids) {
  if (mailbox <= 0 || mailbox >= mTree->Count()) return;
  const std::optional<QString> folder = AskFolder ? AskFolder(QStringLiteral("Save messages as .eml files to")) : std::nullopt;
  if (!folder || folder->isEmpty()) return;
  mSettings.MiscSettings.EMLDir = *folder;
  StartWorker(rkDownloadEMLs, iopSaveToEmls, mailbox, [&](TRequest& r) {
    r.Data.UIDs = uids;  // none: the whole mailbox
    r.Data.FilePath = *folder;
  });
}

// One file to save, with "mbox" as the default suffix. MboxDir then remembers that file's folder.
void TFMain::SaveAsMboxCommand(int mailbox, const QList<quint32>& uids) {
  if (mailbox <= 0 || mailbox >= mTree->Count() || !AskFiles) return;
  const QStringList files =
      AskFiles({TFileQuestion::SaveOne,
                {QStringLiteral("Specify mbox file to save to"), FilePickers::StartFolder(mSettings.MiscSettings.MboxDir),
                 FilePickers::MboxFilters(), QStringLiteral("mbox")}});
  if (files.isEmpty() || files.front().isEmpty()) return;
  mSettings.MiscSettings.MboxDir = FilePickers::FolderOf(files.front());
  StartWorker(rkDownloadMbox, iopSaveToMbox, mailbox, [&](TRequest& r) {
    r.Data.UIDs = uids;  // none: the whole mailbox
    r.Data.FilePath = files.front();
  });
}

// Unlike the .eml and mbox saves, this needs a non-empty selection. The picker starts in the data
// directory, and no folder is remembered afterwards.
void TFMain::SaveHeadersCommand(int mailbox, const QList<quint32>& uids) {
  if (mailbox <= 0 || mailbox >= mTree->Count() || uids.isEmpty() || !AskFiles) return;
  // A file chosen that exists is added to, never replaced.
  const QStringList files = AskFiles({TFileQuestion::SaveOne,
                                      {QStringLiteral("Save to File"), FilePickers::StartFolder(mState.DataDirectory),
                                       FilePickers::TextFilters(), QStringLiteral("txt")}});
  if (files.isEmpty() || files.front().isEmpty()) return;
  StartWorker(rkSaveHeaders, iopSaveHeaders, mailbox, [&](TRequest& r) {
    r.Data.UIDs = uids;
    r.Data.FilePath = files.front();
  });
}

// One mbox file or several .eml files. The first file's folder is remembered in the matching
// setting. The request carries FilePath for mbox and FileNames for .eml.
void TFMain::UploadCommand(int mailbox, bool mbox) {
  if (mailbox <= 0 || mailbox >= mTree->Count() || !AskFiles) return;
  const QStringList files =
      mbox ? AskFiles({TFileQuestion::OpenOne,
                       {QStringLiteral("Select a mbox file with messages to upload"),
                        FilePickers::StartFolder(mSettings.MiscSettings.MboxDir), FilePickers::MboxFilters(), {}}})
           : AskFiles({TFileQuestion::OpenMany,
                       {QStringLiteral("Select eml files to upload"), FilePickers::StartFolder(mSettings.MiscSettings.EMLDir),
                        FilePickers::EmlFilters(), {}}});
  if (files.isEmpty()) return;
  (mbox ? mSettings.MiscSettings.MboxDir : mSettings.MiscSettings.EMLDir) = FilePickers::FolderOf(files.front());
  StartWorker(mbox ? rkUploadMbox : rkUploadEMLs, mbox ? iopUploadMbox : iopUploadEmls, mailbox, [&](TRequest& r) {
    if (mbox)
      r.Data.FilePath = files.front();
    else
      r.Data.FileNames = files;
  });
}

// UIDs that are no longer in the displayed list are skipped. The dialog fetches the attachment
// list before it is shown, and on OK it fills the saving request itself. The account is taken from
// the tree, not from the selector.
void TFMain::SaveAttachmentsCommand() {
  const QList<quint32> uids = SelectedUids();
  TAccounts& accounts = mSettings.Accounts;
  if (mState.DisplayedMailbox <= 0 || uids.isEmpty() || !accounts.AccountExists(mState.TreeAccount)) return;
  TSaveAttachmentsInput input;
  input.MailboxFullName = mTree->Node(mState.DisplayedMailbox).FullMailboxName;
  input.MailboxIndex = mState.DisplayedMailbox;
  for (quint32 uid : uids) {
    TMessageInfo record;
    if (mLists->FindByUID(mState.DisplayedMailbox, uid, &record) < 0) continue;
    input.Messages.push_back(TSaveAttachmentsMessage::Of(record, DateUtil::DateText(record.Date)));
  }
  const TAccountInfo account = accounts.AccountByName(mState.TreeAccount);
  TFSaveAttachmentsDlg dialog(*mRequests, mSettings.MiscSettings, account, this);
  dialog.SetInput(input);
  dialog.FetchAttachmentList();
  if (dialog.exec() != QDialog::Accepted) return;
  auto request = std::make_unique<TRequest>(rkSaveAttachments, ttIMAPWorker, invMain, account);
  request->Operation = iopSaveAttachments;
  dialog.FillSaveRequest(*request);
  mRequests->InvokeRequest(std::move(request));
}

// Only messages that appear in the dry run's figures are stripped. The win is the sum of OldSize −
// NewSize: figures 1000→200 and 500→100 give 1200.
void TFMain::ConfirmStrip(const TRequestDataInfo& dryRun) {
  QList<quint32> uids;
  qint64 won = 0;
  for (const TStripFigure& figure : dryRun.StripFigures) {
    uids << figure.Uid;
    won += figure.OldSize - figure.NewSize;
  }
  if (uids.isEmpty()) {
    Boxes::Show(this, Boxes::TKind::Information, QStringLiteral("None of the selected messages has attachments to delete."));
    return;
  }
  const QString question =
      QStringLiteral("Deleting the attachments of %1 message(s) wins %2. Each gets a copy without its "
                     "attachments, and the original is marked 'Deleted' (expunge the mailbox to remove it). Proceed?")
          .arg(uids.size())
          .arg(SizeFormat::FreedBytes(won));
  if (Boxes::Show(this, Boxes::TKind::Confirmation, question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
    return;
  // The mailbox index comes from the dry run's data and is checked against the current tree before
  // any request is started.
  const int mailbox = dryRun.MailboxIndex;
  if (mailbox <= 0 || mailbox >= mTree->Count()) return;
  StartWorker(rkAttachmentDeletion, iopDeleteAttachments, mailbox, [&](TRequest& r) { r.Data.UIDs = uids; });
}

// The chosen messages count whether or not they are already marked, plus every other message
// marked deleted. Chosen UIDs that are missing from the snapshot add nothing. With chosen sizes of
// 10 and 20 and one other deleted message of 5, the text reads "This frees 35 bytes' worth, with 1
// other message(s) already marked deleted."
QString TFMain::ExpungeWinsText(const QList<quint32>& chosen) const {
  // The expunge takes the chosen messages and every other one marked deleted.
  const QSet<quint32> marking(chosen.begin(), chosen.end());
  qint64 bytes = 0;
  int others = 0;
  for (const TMessageInfo& record : mLists->Snapshot(mState.DisplayedMailbox)) {
    if (marking.contains(record.UID)) {
      bytes += record.Size;
    } else if (record.Deleted) {
      bytes += record.Size;
      ++others;
    }
  }
  QString text = QStringLiteral("\n\nThis frees %1").arg(SizeFormat::FreedBytes(bytes));
  if (others > 0) text += QStringLiteral(", with %1 other message(s) already marked deleted").arg(others);
  return text + u'.';
}

// Counts the displayed list's messages that are marked deleted and not in `chosen`. The count is 0
// when the snapshot is empty.
int TFMain::OtherDeletedMessages(const QList<quint32>& chosen) const {
  const QSet<quint32> moving(chosen.begin(), chosen.end());
  int others = 0;
  for (const TMessageInfo& record : mLists->Snapshot(mState.DisplayedMailbox))
    if (record.Deleted && !moving.contains(record.UID)) ++others;
  return others;
}

// A move (mode 2) is refused with a message. Both accounts must exist and a wire name must be
// chosen. MakeRemoteCopy builds the download and upload requests, or fills `error` and returns
// nullopt.
void TFMain::CopyToOtherAccount(int mode, const QList<quint32>& uids) {
  TAccounts& accounts = mSettings.Accounts;
  const QString destinationAccount = mDestination->DestinationAccount();
  if (mode == 2) {
    Boxes::Show(this, Boxes::TKind::Information,
                QStringLiteral("Messages cannot be moved to another account. Use Copy and Mark Deleted instead."));
    return;
  }
  if (!accounts.AccountExists(mState.TreeAccount) || !accounts.AccountExists(destinationAccount) ||
      mDestination->DestinationWireName().isEmpty()) {
    Boxes::Show(this, Boxes::TKind::Information, QStringLiteral("Destination mailbox is not specified!"));
    return;
  }
  TRemoteCopyOrder order;
  order.Source = accounts.AccountByName(mState.TreeAccount);
  order.SourceMailbox = mState.DisplayedMailbox;
  order.SourceFullName = mTree->Node(mState.DisplayedMailbox).FullMailboxName;
  order.Uids = uids;
  order.Destination = accounts.AccountByName(destinationAccount);
  order.DestinationFullName = mDestination->DestinationWireName();
  order.MarkDeleted = mode == 1;
  QString error;
  std::optional<TRemoteCopyRequests> copy = MakeRemoteCopy(order, &error);
  if (!copy) {
    Boxes::Show(this, Boxes::TKind::Error, error);
    return;
  }
  // The upload first: it waits for the files the download hands over.
  mRequests->InvokeRequest(std::move(copy->Upload));
  mRequests->InvokeRequest(std::move(copy->Download));
}

// The dialog opens at the geometry stored in the settings, maximized if it was last closed that
// way. After the modal run the geometry is stored only when the dialog was not maximized, so the
// normal placement survives a maximized session.
void TFMain::ListBySize(int root) {
  TFListNodes dialog(this);
  TPositions& at = mSettings.Positions;
  dialog.setGeometry(at.LDLeft, at.LDTop, at.LDWidth, at.LDHeight);
  if (at.LDMaximized) dialog.setWindowState(Qt::WindowMaximized);
  dialog.Fill(mTree->Snapshot(), root);
  dialog.exec();
  at.LDMaximized = dialog.isMaximized();
  if (!at.LDMaximized) {
    const QRect placed = dialog.geometry();
    at.LDLeft = placed.left();
    at.LDTop = placed.top();
    at.LDWidth = placed.width();
    at.LDHeight = placed.height();
  }
}

// Expanding reaches every descendant, but collapsing closes only this node; its descendants keep
// their own expanded state.
void TFMain::ExpandSubtree(int node, bool expand) {
  const QModelIndex index = mTreeModel->IndexOfNode(node);
  if (!index.isValid()) return;
  if (expand)
    mTreeView->expandRecursively(index);
  else
    mTreeView->collapse(index);
}

// Without a displayed mailbox in the tree, the text goes to the global search, even when it is
// empty. With one, empty text is refused.
void TFMain::SearchCommand(int operation) {
  const int displayed = mState.DisplayedMailbox;
  const QString text = mSearchBox->text();
  // With no mailbox shown, the search looks through the account's mailboxes.
  if (displayed <= 0 || displayed >= mTree->Count()) {
    GlobalSearch(text);
    return;
  }
  if (text.isEmpty()) {
    Boxes::Show(this, Boxes::TKind::Information, QStringLiteral("Search string not specified!"));
    return;
  }
  StartWorker(rkSearch, operation, displayed, [&](TRequest& r) { r.Data.SearchText = text; });
}

// ReleaseView gives back the mailbox whose list was shown, and that mailbox's whole list is shown
// again when it is still in the tree.
void TFMain::ClearSearch() {
  const int mailbox = mLists->ReleaseView();
  if (mailbox > 0 && mailbox < mTree->Count()) ShowMessageList(mailbox, false);
}

// One dialog holds the saved searches; it is created on first use and kept.
TFAdvSearchDlg* TFMain::AdvancedSearchDialog() {
  if (!mAdvancedSearch) mAdvancedSearch = new TFAdvSearchDlg(mSettings.SavedSearches, this);
  return mAdvancedSearch;
}

// Without a displayed mailbox this falls through to the global search. The keys and the match mode
// are read from the dialog only after OK and after checking that the mailbox is still the one
// shown.
void TFMain::AdvancedSearchCommand() {
  const int displayed = mState.DisplayedMailbox;
  if (displayed <= 0 || displayed >= mTree->Count()) {
    GlobalSearch(mSearchBox->text());
    return;
  }
  TFAdvSearchDlg* dialog = AdvancedSearchDialog();
  int result = QDialog::Rejected;
  {
    TModalScope scope;
    result = dialog->exec();
  }
  if (result != QDialog::Accepted) return;
  // The dialog may have run other handlers: the mailbox must still be the one shown.
  if (mState.DisplayedMailbox != displayed || displayed >= mTree->Count()) return;
  const std::vector<TSearchKey> keys = dialog->Keys();
  const bool any = dialog->MatchAny();
  StartWorker(rkSearch, iopAdvancedSearch, displayed, [&](TRequest& r) {
    r.Data.SearchKeys = keys;
    r.Data.SearchAny = any;
  });
}

// Count() of 1 or less means the tree holds at most the account root. The tree must also belong to
// the account the selector shows.
bool TFMain::AccountTreeReady() {
  if (!mRequests) return false;
  if (!CurrentAccount()) {
    Boxes::Show(this, Boxes::TKind::Warning, QStringLiteral("Please select an account first!"));
    return false;
  }
  if (!ShowsTreeOfCurrentAccount() || mTree->Count() <= 1) {
    Boxes::Show(this, Boxes::TKind::Information,
                QStringLiteral("The mailboxes of this account are not known yet. Please check the account (Check Size "
                               "or Login) first."));
    return false;
  }
  return true;
}

// The id is kept until the request is over, which lets only one search run at a time. A failed
// start returns -1, so the command stays open. Mailbox 0 leaves the full name empty, and the
// targets are the tree's searchable mailboxes.
void TFMain::FindDuplicatesCommand() {
  if (!AccountTreeReady() || mDuplicatesRequest >= 0) return;  // one at a time
  mDuplicatesRequest = StartWorker(rkDuplicates, iopFindDuplicates, 0, [this](TRequest& r) {
    TGlobalSearchResult targets;
    targets.SetMailboxes(SearchableMailboxes(*mTree), *mTree);
    r.Data.GlobalSearch = targets.Infos();
  });
}

// The window is created once. Its MarkDeleted marks the extra copies through the same flag request
// the list uses, after range and emptiness checks.
void TFMain::ShowDuplicates(const TRequestDataInfo& found) {
  if (!mDuplicates) {
    mDuplicates = new TFDuplicates(this);
    mDuplicates->MarkDeleted = [this](int mailbox, const QList<quint32>& uids) {
      if (mailbox <= 0 || mailbox >= mTree->Count() || uids.isEmpty()) return;
      StartWorker(rkMessageIMAP, iopSetDeleted, mailbox, [&](TRequest& r) { r.Data.UIDs = uids; });
    };
  }
  mDuplicates->Show(*mTree, found.Duplicates);
  mDuplicates->show();
  mDuplicates->raise();
}

// Fetches just the given UIDs into the message list as a found view; an index outside the tree or
// an empty list does nothing.
void TFMain::ShowFound(int mailbox, const QList<quint32>& uids) {
  if (mailbox <= 0 || mailbox >= mTree->Count() || uids.isEmpty()) return;
  StartWorker(rkMultipleFetch, iopGetFoundMessages, mailbox, [&](TRequest& r) { r.Data.UIDs = uids; });
}

// The same limit as Largest Messages, kLargestMessagesShown (500), is sent as LargestCount.
void TFMain::LargestAttachmentsCommand() {
  if (!AccountTreeReady() || mAttachmentsRequest >= 0) return;  // one at a time
  mAttachmentsRequest = StartWorker(rkLargestAttachments, iopLargestAttachments, 0, [this](TRequest& r) {
    r.Data.GlobalSearch = LargestTargets(*mTree);
    r.Data.LargestCount = kLargestMessagesShown;
  });
}

void TFMain::ShowLargestAttachments(const TRequestDataInfo& found) {
  if (!mLargestAttachments) {
    mLargestAttachments = new TFLargestAttachments(this);
    mLargestAttachments->ShowFoundMessages = [this](int mailbox, const QList<quint32>& uids) { ShowFound(mailbox, uids); };
  }
  mLargestAttachments->Show(*mTree, found.LargestAttachments);
  mLargestAttachments->show();
  mLargestAttachments->raise();
}

// One at a time, as with duplicates. The targets come from LargestTargets, and at most
// kLargestMessagesShown messages are asked for.
void TFMain::LargestMessagesCommand() {
  if (!AccountTreeReady() || mLargestRequest >= 0) return;  // one at a time
  mLargestRequest = StartWorker(rkLargestMessages, iopLargestMessages, 0, [this](TRequest& r) {
    r.Data.GlobalSearch = LargestTargets(*mTree);
    r.Data.LargestCount = kLargestMessagesShown;
  });
}

// The window is created once; each answer refills it from the found list and the count sent with
// the request.
void TFMain::ShowLargestMessages(const TRequestDataInfo& found) {
  if (!mLargest) {
    mLargest = new TFLargestMessages(this);
    // A double-click on a mailbox: its share fetched into the message list.
    mLargest->ShowFoundMessages = [this](int mailbox, const QList<quint32>& uids) { ShowFound(mailbox, uids); };
  }
  mLargest->Show(*mTree, found.GlobalSearch, found.LargestCount);
  mLargest->show();
  mLargest->raise();
}

// The window is created once and shares the request manager, tree, state and settings. Each call
// overwrites its search box, starts it over and shows the query page.
void TFMain::GlobalSearch(const QString& text) {
  if (!mRequests) return;
  if (!CurrentAccount()) {
    Boxes::Show(this, Boxes::TKind::Warning, QStringLiteral("Cannot perform a global search. Please select an account first!"));
    return;
  }
  if (!mGlobalSearch) {
    mGlobalSearch = new TFGlobalSearch(*mRequests, *mTree, mState, mSettings, this);
    // A double-click on a result: that mailbox's hits fetched into the message list.
    mGlobalSearch->ShowFoundMessages = [this](int mailbox, const QList<quint32>& uids) { ShowFound(mailbox, uids); };
  }
  mGlobalSearch->SearchBox()->setText(text);
  mGlobalSearch->InitGlobalSearch();
  mGlobalSearch->ShowQueryPage();
  mGlobalSearch->show();
  mGlobalSearch->raise();
  mGlobalSearch->activateWindow();
}
