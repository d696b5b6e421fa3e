#pragma once

// The context menus of the mailbox tree and the message list, and the keys of both
// views, as tables: what each entry is called, which key it shows, which command it
// runs and when it can be chosen. The window turns a table into a QMenu and runs the
// command an entry names; the tables are plain data, so tests read them directly.

#include <QString>

#include <functional>
#include <vector>

class QMenu;
class QWidget;
struct TNodeRecord;

/// Commands of the two views; the window runs them for the context mailbox or the
/// selection. Entries of features that do not exist yet name None.
enum class TViewCommand {
  None,
  // tree
  GetMessageList, MarkAllDeleted, UnmarkAllDeleted, ExpungeMailbox, EmptyMailbox, CreateMailbox,
  CreateSubMailbox, RenameMailbox, DeleteMailbox, ListSubmailboxesBySize, ExpandAll, Collapse, SaveMailboxAsEml,
  SaveMailboxAsMbox, UploadMbox, UploadEmls,
  // list
  ViewMessage, SetDeleted, SetSeen, SetFlagged, SetAnswered, ClearDeleted, ClearSeen, ClearFlagged, ClearAnswered,
  DeleteAndExpunge, ExpungeDisplayed, CopyTo, CopyMarkDeletedTo, MoveTo, ChooseCopy, ChooseCopyMarkDeleted,
  ChooseMove, RefreshList, DeleteAttachments, SaveAttachments, SaveSelectedAsEml, SaveSelectedAsMbox, SaveHeaders,
};

/// One entry: a separator, a command, or a submenu of entries.
struct TMenuEntry {
  QString Caption;            ///< empty for a separator
  QString ShownKey;           ///< the key written beside the caption; a label only
  TViewCommand Command = TViewCommand::None;
  bool Enabled = true;
  bool Visible = true;
  std::vector<TMenuEntry> Submenu;

  [[nodiscard]] bool IsSeparator() const { return Caption.isEmpty(); }
};

/// The tree's menu for `node`: the full menu for a real mailbox; for the account root
/// (index 0) and placeholders the create entries and expand/collapse.
[[nodiscard]] std::vector<TMenuEntry> TreeMenuEntries(const TNodeRecord& node);

/// The message list's menu. `destination` is the chosen copy destination ("mailbox @
/// account"), empty when none is chosen: the "To" entries then stay disabled. Without
/// `moveOffered` (a destination in another account) Move's "To" stays disabled too.
[[nodiscard]] std::vector<TMenuEntry> ListMenuEntries(const QString& destination, bool moveOffered = true);

/// One key of a view and the command it runs.
struct TViewKey {
  const char* Key;  ///< as QKeySequence reads it
  TViewCommand Command;
};

/// The keys the tree view and the message list act on while they have the focus.
[[nodiscard]] const std::vector<TViewKey>& TreeKeys();
[[nodiscard]] const std::vector<TViewKey>& ListKeys();

/// A menu of `entries` under `parent`; choosing an entry calls `run` with its command.
[[nodiscard]] QMenu* BuildMenu(const std::vector<TMenuEntry>& entries, QWidget* parent,
                               const std::function<void(TViewCommand)>& run);
