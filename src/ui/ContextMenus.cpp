/*
 * These are the tables behind the context menus of the mailbox tree and the message list, the key
 * tables of both views, and the code that turns a table into a QMenu. Entries are built with
 * Entry; Submenu adds child entries to a caption, and CopyMenu builds the "To" and "Choose
 * Destination..." pair of one copy mode. BuildMenu walks a table recursively and connects every
 * action to the caller's `run` with the entry's command, so the window only has to map commands to
 * work.
 */
#include "ui/ContextMenus.h"

#include "mailboxes/Nodes.h"

#include <QAction>
#include <QMenu>

namespace {

using C = TViewCommand;

// The caption is read as UTF-8 and the key as Latin-1; the entry starts visible and without a
// submenu, and a caption alone gives a command of None.
TMenuEntry Entry(const char* caption, const char* key = "", C command = C::None, bool enabled = true) {
  return {QString::fromUtf8(caption), QString::fromLatin1(key), command, enabled, true, {}};
}

// A default entry has an empty caption, and that is what IsSeparator tests, so any entry with an
// empty caption also becomes a separator.
TMenuEntry Separator() { return {}; }

// A feature the program does not have yet: shown, but it cannot be chosen.

TMenuEntry Submenu(const char* caption, std::vector<TMenuEntry> entries) {
  // The submenu's own entry keeps the command None; BuildMenu takes the submenu branch for it and
  // makes no action.
  TMenuEntry entry = Entry(caption);
  entry.Submenu = std::move(entries);
  return entry;
}

// "To" and "Choose Destination..." of one copy mode.
TMenuEntry CopyMenu(const char* caption, const char* key, C to, C choose, const QString& destination,
                    bool offered = true) {
  // With an empty destination the entry reads "To" and is disabled; with "Sent @ Work" it reads
  // "To [Sent @ Work]" and is enabled unless not offered. "Choose Destination..." is always
  // enabled.
  TMenuEntry toEntry = Entry("To", key, to, offered && !destination.isEmpty());
  if (!destination.isEmpty()) toEntry.Caption = QStringLiteral("To [%1]").arg(destination);
  return Submenu(caption, {std::move(toEntry), Entry("Choose Destination...", "", choose)});
}

}  // namespace

std::vector<TMenuEntry> TreeMenuEntries(const TNodeRecord& node) {
  // Index 0 and virtual nodes get the short menu. Both create entries are in it, but only one is
  // visible: Create mailbox for index 0, Create Submailbox for the others.
  if (node.Index == 0 || node.Virtual) {
    TMenuEntry create = Entry("&Create mailbox...", "Ctrl+Shift+C", C::CreateMailbox);
    create.Visible = node.Index == 0;
    TMenuEntry createSub = Entry("Create Submailbox...", "Ctrl+Shift+S", C::CreateSubMailbox);
    createSub.Visible = node.Index != 0;
    return {create, createSub, Separator(), Entry("&Expand this node (all levels)", "", C::ExpandAll),
            Entry("&Collapse this node", "", C::Collapse)};
  }
  // INBOX is matched without regard to case, and renaming it is disabled. Creating a submailbox is
  // disabled for NoInferiors, and deleting is enabled only for a Leaf.
  const bool inbox = node.FullMailboxName.compare("INBOX", Qt::CaseInsensitive) == 0;
  // "Enter" here is only a label: TreeKeys has no entry for it.
  return {Entry("Get Message List", "Enter", C::GetMessageList),
          Separator(),
          Entry("&Delete All Messages (No Expunge)", "F2", C::MarkAllDeleted),
          Entry("&Undelete All Messages", "Ctrl+F2", C::UnmarkAllDeleted),
          Entry("&Expunge Mailbox", "Ctrl+E", C::ExpungeMailbox),
          Entry("Empty mailbox (Delete and Expunge)", "Ctrl+X", C::EmptyMailbox),
          Separator(),
          Entry("Create &Sub-Mailbox...", "Ctrl+Shift+S", C::CreateSubMailbox, !node.NoInferiors),
          Entry("&Rename Mailbox...", "Ctrl+Shift+R", C::RenameMailbox, !inbox),
          Entry("Delete &Mailbox", "Ctrl+Shift+D", C::DeleteMailbox, node.Leaf),
          Separator(),
          Submenu("Download Messages", {Entry("To mbox (Unix mailbox)", "", C::SaveMailboxAsMbox),
                                        Entry("To *.eml files", "", C::SaveMailboxAsEml)}),
          Submenu("U&pload Messages", {Entry("From mbox (Unix mailbox)", "", C::UploadMbox),
                                       Entry("From *.eml files", "", C::UploadEmls)}),
          Separator(),
          Entry("&List Submailboxes Sorted by Size", "Alt+L", C::ListSubmailboxesBySize),
          Entry("Expand this node (all levels)", "", C::ExpandAll),
          Entry("Collapse this node", "", C::Collapse)};
}

// moveOffered affects only Move's "To"; Copy and Copy and Mark Deleted depend on the destination
// alone.
std::vector<TMenuEntry> ListMenuEntries(const QString& destination, bool moveOffered) {
  return {Entry("View Message", "Enter", C::ViewMessage),
          Separator(),
          Submenu("&Set Flag", {Entry("&Deleted", "F2", C::SetDeleted), Entry("&Seen", "F3", C::SetSeen),
                                Entry("&Flagged (Mark as Important)", "F4", C::SetFlagged),
                                Entry("&Answered", "F5", C::SetAnswered)}),
          Submenu("&Remove Flag", {Entry("&Deleted", "Ctrl+F2", C::ClearDeleted), Entry("&Seen", "Ctrl+F3", C::ClearSeen),
                                   Entry("&Flagged", "Ctrl+F4", C::ClearFlagged),
                                   Entry("&Answered", "Ctrl+F5", C::ClearAnswered)}),
          Separator(),
          Entry("Delete Attachments", "Ctrl+Del", C::DeleteAttachments),
          Entry("Save Attachments Locally...", "", C::SaveAttachments),
          Entry("Delete Selected Messages and Expunge", "Ctrl+X", C::DeleteAndExpunge),
          Entry("Expunge This Mailbox", "Ctrl+E", C::ExpungeDisplayed),
          Separator(),
          CopyMenu("Copy", "Ctrl+C", C::CopyTo, C::ChooseCopy, destination),
          CopyMenu("Copy and Mark Deleted", "Ctrl+K", C::CopyMarkDeletedTo, C::ChooseCopyMarkDeleted, destination),
          CopyMenu("Move", "Ctrl+M", C::MoveTo, C::ChooseMove, destination, moveOffered),
          Separator(),
          Submenu("Download Messages", {Entry("To mbox (Unix mailbox)", "", C::SaveSelectedAsMbox),
                                        Entry("To *.eml files", "", C::SaveSelectedAsEml)}),
          Entry("Save Message Headers", "Ctrl+H", C::SaveHeaders),
          Entry("Refresh List", "Ctrl+R", C::RefreshList)};
}

const std::vector<TViewKey>& TreeKeys() {
  // Built once on first call. These key strings repeat the ShownKey texts of the menu tables but
  // are kept apart from them, so changing a key means changing both places.
  static const std::vector<TViewKey> keys = {
      {"F2", C::MarkAllDeleted},         {"Ctrl+F2", C::UnmarkAllDeleted},  {"Ctrl+E", C::ExpungeMailbox},
      {"Ctrl+X", C::EmptyMailbox},       {"Ctrl+Shift+C", C::CreateMailbox}, {"Ctrl+Shift+S", C::CreateSubMailbox},
      {"Ctrl+Shift+R", C::RenameMailbox}, {"Ctrl+Shift+D", C::DeleteMailbox}, {"Alt+L", C::ListSubmailboxesBySize},
  };
  return keys;
}

const std::vector<TViewKey>& ListKeys() {
  // Return and Enter both run ViewMessage, covering the main and keypad keys.
  static const std::vector<TViewKey> keys = {
      {"F2", C::SetDeleted},        {"F3", C::SetSeen},           {"F4", C::SetFlagged},
      {"F5", C::SetAnswered},       {"Ctrl+F2", C::ClearDeleted}, {"Ctrl+F3", C::ClearSeen},
      {"Ctrl+F4", C::ClearFlagged}, {"Ctrl+F5", C::ClearAnswered}, {"Ctrl+X", C::DeleteAndExpunge},
      {"Ctrl+E", C::ExpungeDisplayed}, {"Ctrl+C", C::CopyTo},     {"Ctrl+K", C::CopyMarkDeletedTo},
      {"Ctrl+M", C::MoveTo},        {"Ctrl+R", C::RefreshList},   {"Ctrl+Del", C::DeleteAttachments},
      {"Ctrl+H", C::SaveHeaders},   {"Return", C::ViewMessage},   {"Enter", C::ViewMessage},
  };
  return keys;
}

QMenu* BuildMenu(const std::vector<TMenuEntry>& entries, QWidget* parent,
                 const std::function<void(TViewCommand)>& run) {
  // The menu is owned by `parent` through Qt's parenting, and submenus are parented to it, so
  // deleting the menu deletes them too.
  auto* menu = new QMenu(parent);
  for (const TMenuEntry& entry : entries) {
    if (entry.IsSeparator()) {
      menu->addSeparator();
      continue;
    }
    if (!entry.Submenu.empty()) {
      // Submenus are built recursively with the same `run`.
      QMenu* sub = BuildMenu(entry.Submenu, menu, run);
      sub->setTitle(entry.Caption);
      menu->addMenu(sub);
      continue;
    }
    // The key is only written beside the caption: the views act on their own keys.
    QAction* action = menu->addAction(entry.ShownKey.isEmpty() ? entry.Caption : entry.Caption + u'\t' + entry.ShownKey);
    action->setEnabled(entry.Enabled);
    // Hidden and disabled actions are still created and connected.
    action->setVisible(entry.Visible);
    const TViewCommand command = entry.Command;
    // The lambda holds its own copy of `run`, so the caller's function object need not outlive the
    // menu; the menu as context drops the connection when the menu is deleted.
    QObject::connect(action, &QAction::triggered, menu, [run, command] { run(command); });
  }
  return menu;
}
