/*
 * Holds the single table of command-line switches and derives the list of accepted names and the
 * --help text from it. KnownSwitches builds the table once, as a function-local static, and
 * returns a reference to it. KnownSwitchNames and UsageText both walk that same table in the same
 * order. main uses the names to reject unknown switches and prints the text for --help. Adding,
 * removing or reordering a row therefore changes parsing, --help and the documents built from the
 * table at build time all at once.
 */
#include "app/Switches.h"

const QList<TSwitchInfo>& KnownSwitches() {
  // Built on the first call only. C++ runs this initialization once even when threads race, and
  // the returned reference stays valid for the rest of the program. Each row holds a name, a value
  // name (empty for a flag) and a help line. The row order is the order in which --help prints the
  // switches.
  static const QList<TSwitchInfo> switches = {
      {"dataDir", "DIR", "Directory of the settings, logs, cache and backups (default ~/.local/share/quillbox)"},
      {"checkOnStart", "", "The window checks the sizes of the selected account as it opens"},
      {"backup", "", "Unattended backup of one account (with -account) into .eml files indexed in backup.db"},
      {"restore", "", "Restore the backed-up mailbox -mailbox (all without it) of -account, into it or into -toAccount"},
      {"verifyBackup", "", "Check the backup of one account (with -account): every indexed file there, whole and of the server's size"},
      {"account", "NAME", "The account for -backup, -check, -list, -copy, -move, -delete, the attachment and the mailbox commands"},
      {"check", "", "Check the sizes of one account (with -account) and print them"},
      {"list", "", "List the messages of one mailbox (with -account and -mailbox) and print them"},
      {"copy", "", "Copy messages (with -account, -mailbox, -uids and -to) to another mailbox of the account, or of -toAccount"},
      {"move", "", "Move messages (with -account, -mailbox, -uids and -to) to another mailbox of the account"},
      {"delete", "", "Mark messages deleted (with -account, -mailbox and -uids)"},
      {"saveAttachments", "", "Save the attachments of messages (with -account, -mailbox, -uids and -dir) to new files"},
      {"stripAttachments", "", "Strip the attachments of messages (with -account, -mailbox and -uids); -dryRun only says what it would win"},
      {"saveEml", "", "Save messages (with -account, -mailbox, -dir and -uids, all without it) as .eml files"},
      {"mbox2eml", "FILE", "Split an mbox file into .eml files (with -to=DIR) in DIR/<its name>, dots in the name making subfolders"},
      {"eml2mbox", "DIR", "Put the .eml files of a folder into one mbox file (with -to=FILE), replacing its content or with -append after it"},
      {"eml2mboxes", "DIR", "One mbox file per folder of a tree of .eml files (with -to=DIR), named after the folder's path"},
      {"append", "", "-eml2mbox: add the messages after those the mbox file holds"},
      {"saveMbox", "", "Save messages (with -account, -mailbox, -to=FILE and -uids, all without it) into an mbox file, after its messages"},
      {"saveHeaders", "", "Append the headers of messages (with -account, -mailbox, -to=FILE and -uids, all without it) to a text file"},
      {"serverInfo", "", "Print the server report of one account (with -account): capabilities, namespaces and every folder"},
      {"show", "", "Print one message (with -account, -mailbox and -uid): its text, parts, header or raw source (-format)"},
      {"uid", "N", "-show: the message's UID"},
      {"part", "ID", "-show: save this part (such as 2 or 1.2), decoded, to -out=FILE"},
      {"out", "FILE", "-show -part: the file the part is written to; -spaceMap: the picture"},
      {"largest", "", "Print the largest messages of one account (with -account), largest first, with their mailboxes, as -search does"},
      {"largestAttachments", "", "Print the largest attachments of one account (with -account), largest first, with their messages and mailboxes"},
      {"attachments", "", "-largest: the largest attachments instead, as -largestAttachments"},
      {"count", "N", "-largest, -largestAttachments: how many (default 500)"},
      {"spaceMap", "", "Check the sizes of one account (with -account) and draw its space map into -out=FILE.svg or FILE.png"},
      {"width", "PIXELS", "-spaceMap: the width of the map (default 1200)"},
      {"height", "PIXELS", "-spaceMap: the height of the map (default 800)"},
      {"duplicates", "", "Print the messages one account (with -account) holds more than once, the kept copy of each first"},
      {"markDeleted", "", "-duplicates: mark every copy but the kept one deleted"},
      {"search", "", "Search a mailbox (-mailbox) or, without it, every mailbox of the account (-account) and print what was found as -list does"},
      {"text", "WORDS", "-search: text anywhere in the message; with -not the messages without it"},
      {"not", "", "-search -text -mailbox: the messages that do not contain the text"},
      {"saved", "NAME", "-search: the keys of a saved search"},
      {"subject", "TEXT", "-search: in the subject"},
      {"body", "TEXT", "-search: in the body"},
      {"sender", "TEXT", "-search: in the sender"},
      {"recipient", "TEXT", "-search: in To, Cc or Bcc"},
      {"header", "NAME:TEXT", "-search: in a header field"},
      {"smaller", "BYTES", "-search: messages smaller than this"},
      {"on", "DATE", "-search: sent on this day (dd/mm/yyyy)"},
      {"before", "DATE", "-search: sent before this day (dd/mm/yyyy)"},
      {"since", "DATE", "-search: sent on or after this day (dd/mm/yyyy)"},
      {"seen", "", "-search: seen messages"},
      {"unseen", "", "-search: unseen messages"},
      {"flagged", "", "-search: flagged messages"},
      {"keyword", "KEYWORD", "-search: messages with this keyword"},
      {"any", "", "-search: one of the keys must match (else all)"},
      {"upload", "PATH", "Append an mbox file, or the .eml files of a folder, to a mailbox (with -account and -mailbox)"},
      {"dir", "DIR", "The folder -saveAttachments and -saveEml write to"},
      {"larger", "BYTES", "-saveAttachments: only parts larger than this; -search: messages larger than this"},
      {"type", "PATTERN", "-saveAttachments: only parts of this type (image/*, application/pdf)"},
      {"dryRun", "", "-stripAttachments: change nothing, print what it would win"},
      {"expunge", "", "With -delete: expunge the mailbox afterwards"},
      {"mailbox", "NAME", "The mailbox of -list, -copy, -move, -delete, -upload and the attachment commands, named as the tree shows it (Inbox/Archive)"},
      {"uids", "SET", "The messages of -copy, -move, -delete and the attachment commands, as an IMAP UID set (1:40,52)"},
      {"to", "NAME", "The destination mailbox of -copy and -move (as the tree shows it), the new name of "
                     "-renameMailbox (its last part, or the whole name in the same parent), the file -saveMbox and -saveHeaders "
                     "write to, or where the conversions write"},
      {"toAccount", "NAME", "The destination account of -copy, -move (then a copy and mark deleted) and -restore, when it is another account"},
      {"sort", "FIELD", "Sort of -list: from, to, subject, date, size, spam or uid"},
      {"descending", "", "Sort -list in descending order"},
      {"format", "FORMAT", "Report format of -check, -list, -search, -largest, -largestAttachments and -duplicates: text (default), csv or json; of -show: text, parts, header or raw"},
      {"createMailbox", "NAME", "Create a mailbox (with -account), named as the tree shows it (Work/2008)"},
      {"deleteMailbox", "NAME", "Delete a mailbox (with -account), named as the tree shows it"},
      {"renameMailbox", "OLD", "Rename a mailbox (with -account and -to); the mailboxes below it follow"},
      {"help", "", "Show this text and exit"},
      {"version", "", "Show the version and exit"},
  };
  return switches;
}

// Builds a fresh list from the table on each call. main passes it to the command line's
// unknown-switch check, so a switch missing from the table is rejected as unknown even if some
// command would handle it.
QStringList KnownSwitchNames() {
  QStringList names;
  // The names are ASCII literals, so the Latin-1 conversion keeps them exactly as written. The
  // list keeps the table's order.
  for (const TSwitchInfo& info : KnownSwitches()) names << QString::fromLatin1(info.Name);
  return names;
}

// Three header lines, then one line per switch. The left column is "  -name", plus "=VALUE" for
// switches that take a value. It is padded with spaces to 22 characters and followed by one more
// space. leftJustified pads but never cuts, so a longer column would push its help text right
// rather than being truncated. Example: "  -count=N" is 10 characters and gets 12 spaces of
// padding before the separating space.
QString UsageText() {
  QString text = QStringLiteral(
      "Usage: quillbox [switches]\n"
      "Shows how much space the mail of IMAP accounts takes, and helps win it back.\n"
      "Switches start with -, -- or /; a value follows '=' (-dataDir=/path).\n\n");
  // The loop runs over KnownSwitches directly, so --help lists exactly the table's rows, in the
  // table's order.
  for (const TSwitchInfo& info : KnownSwitches()) {
    QString left = QStringLiteral("  -") + QString::fromLatin1(info.Name);
    // A NUL first character means the value name is empty. Such a switch is a plain flag and gets
    // no "=" part.
    if (*info.ValueName) left += u'=' + QString::fromLatin1(info.ValueName);
    text += left.leftJustified(22, u' ') + u' ' + QString::fromLatin1(info.Help) + u'\n';
  }
  return text;
}
