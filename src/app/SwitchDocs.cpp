/*
 * Generates the manual page and the shell completion script from the KnownSwitches table. ManPage
 * places one .TP entry per switch between the fixed troff texts kHead and kTail, escaping switch
 * text through TroffEscape and TroffArgument. CompletionScript replaces a marker line in a
 * template with two shell functions: one prints every switch as -name or -name=, the other maps a
 * lowercased switch name to its value name.
 */
#include "app/SwitchDocs.h"

#include "app/Switches.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// Switch table strings are single-byte C strings and are read as Latin-1.
QString Latin(const char* text) { return QString::fromLatin1(text); }

/// A macro argument: escaped as body text, in double quotes.
QString TroffArgument(const QString& text) {
  // A double quote would end a quoted macro argument, so it becomes the troff \(dq glyph; say "hi"
  // turns into "say \(dqhi\(dq".
  QString escaped = TroffEscape(text);
  escaped.replace(u'"', QStringLiteral("\\(dq"));
  return u'"' + escaped + u'"';
}

/// The switch as the page's option list heads it: bold name, italic value name.
QString OptionHeading(const TSwitchInfo& info) {
  const QString name = QStringLiteral("-") + Latin(info.Name);
  // An empty ValueName marks a switch with no value, which gets only the bold name, .B "\-help";
  // otherwise .BI alternates bold and italic, as in .BI "\-dataDir=" "DIR".
  if (!*info.ValueName) return QStringLiteral(".B ") + TroffArgument(name) + u'\n';
  return QStringLiteral(".BI ") + TroffArgument(name + u'=') + u' ' + TroffArgument(Latin(info.ValueName)) + u'\n';
}

// The hand-written parts of the page. Every switch they name must be one --help lists;
// the manpage test holds them to that.
const char* const kHead =
    // Switch names are not to be split at line ends.
    ".nh\n"
    ".SH NAME\n"
    "quillbox \\- see and win back the space IMAP mail takes\n"
    ".SH SYNOPSIS\n"
    ".nf\n"
    "\\fBquillbox\\fR [\\fB\\-dataDir=\\fIDIR\\fR]\n"
    "\\fBquillbox\\fR \\fIcommand\\fR [\\fIswitch\\fR...]\n"
    "\\fBquillbox \\-help\\fR\n"
    "\\fBquillbox \\-version\\fR\n"
    ".fi\n"
    ".SH DESCRIPTION\n"
    "Quillbox shows how much space the mail of IMAP accounts takes, and helps win it back.\n"
    "Per account it shows the mailbox tree with message counts, sizes, subtree totals and the\n"
    "quota; it lists, searches, copies, moves and deletes messages, saves and strips\n"
    "attachments, backs up mailboxes into .eml files and restores them, and converts\n"
    "between mbox files and .eml files.\n"
    ".PP\n"
    "Without a command, Quillbox opens its window when there is a display.\n"
    "A command such as \\fB\\-check\\fR, \\fB\\-list\\fR or \\fB\\-backup\\fR runs without any\n"
    "window, through the same code as the window, and prints its result on standard output;\n"
    "list-like results come as text, CSV or JSON (\\fB\\-format\\fR).\n"
    ".PP\n"
    "Switches start with \\fB\\-\\fR, \\fB\\-\\-\\fR or \\fB/\\fR; their names are\n"
    "case-insensitive, and a value follows \\fB=\\fR, as in \\fB\\-dataDir=\\fR\\fI/path\\fR.\n"
    "An account is named as the settings name it, a mailbox as the mailbox tree shows it\n"
    "(\\fIInbox/Archive\\fR), and a set of messages as an IMAP UID set (\\fI1:40,52\\fR).\n"
    ".SH OPTIONS\n";

// Appended after the option entries; like kHead it is raw troff and never goes through
// TroffEscape, so its backslashes and hyphens are escaped by hand.
const char* const kTail =
    ".SH EXIT STATUS\n"
    ".TP\n"
    ".B 0\n"
    "Success.\n"
    ".TP\n"
    ".B 1\n"
    "The work failed; the reason is on standard error.\n"
    ".TP\n"
    ".B 2\n"
    "Wrong switches: an unknown switch, a missing or malformed value, or a name that is not\n"
    "known (account, mailbox, saved search); a one-line reason is on standard error.\n"
    ".SH ENVIRONMENT\n"
    ".TP\n"
    ".BR DISPLAY \", \" WAYLAND_DISPLAY\n"
    "Without either, Quillbox runs without windows.\n"
    ".TP\n"
    ".B XDG_DATA_HOME\n"
    "The default data directory is \\fI$XDG_DATA_HOME/quillbox\\fR.\n"
    ".TP\n"
    ".B QUILLBOX_PASSWORD\n"
    "The password of a command-line run that has none saved and no terminal to ask on,\n"
    "such as an unattended \\fB\\-backup\\fR.\n"
    ".TP\n"
    ".B QUILLBOX_KEYRING\n"
    "\\fBoff\\fR keeps the run away from the desktop keyring: saved passwords stay in the\n"
    "settings file, scrambled.\n"
    ".TP\n"
    ".B QUILLBOX_KEYRING_TIMEOUT_MS\n"
    "How long a keyring call may take, in milliseconds (5000 on the command line, 30000\n"
    "in the window).\n"
    ".TP\n"
    ".B QUILLBOX_SCRAMBLE_KEY\n"
    "The key that scrambles passwords kept in the settings file, as three numbers\n"
    "separated by commas; the built-in key when it is not set.\n"
    ".SH FILES\n"
    ".TP\n"
    ".I ~/.local/share/quillbox\n"
    "The data directory, unless \\fB\\-dataDir\\fR names another; created with mode 0700.\n"
    "It holds the files below.\n"
    ".TP\n"
    ".I quillbox.xml\n"
    "The settings: accounts, options, saved searches.\n"
    "Written with mode 0600 when the program ends.\n"
    "A file that cannot be read is kept as \\fIquillbox.xml.bad\\fR and the defaults are\n"
    "used.\n"
    ".TP\n"
    ".IR quillbox.log \", \" quillbox.log.1 \" ...\"\n"
    "The log and its rolled copies, newest first; \\fIdebug.log\\fR notes when a run starts\n"
    "and ends.\n"
    ".TP\n"
    ".I cache/\n"
    "The folder cache, one folder per account: the message lists of mailboxes, read again\n"
    "only when the server says a mailbox changed.\n"
    ".TP\n"
    ".I backup/\n"
    "The backups (unless the settings name another folder): the index \\fIbackup.db\\fR\n"
    "and one folder per account holding each mailbox's messages as .eml files.\n"
    ".SH EXAMPLES\n"
    "Check the sizes of the account Work and print them as CSV:\n"
    ".PP\n"
    ".RS\n"
    ".EX\n"
    "quillbox \\-check \\-account=Work \\-format=csv\n"
    ".EE\n"
    ".RE\n"
    ".PP\n"
    "List the messages of a mailbox, largest first:\n"
    ".PP\n"
    ".RS\n"
    ".EX\n"
    "quillbox \\-list \\-account=Work \\-mailbox=Inbox/Archive \\-sort=size \\-descending\n"
    ".EE\n"
    ".RE\n"
    ".PP\n"
    "Back up the account Work unattended, as from cron:\n"
    ".PP\n"
    ".RS\n"
    ".EX\n"
    "quillbox \\-backup \\-account=Work\n"
    ".EE\n"
    ".RE\n"
    ".PP\n"
    "Split an mbox file into .eml files below the folder mail:\n"
    ".PP\n"
    ".RS\n"
    ".EX\n"
    "quillbox \\-mbox2eml=old.mbox \\-to=mail\n"
    ".EE\n"
    ".RE\n"
    ".PP\n"
    "Use another data directory:\n"
    ".PP\n"
    ".RS\n"
    ".EX\n"
    "quillbox \\-dataDir=/srv/quillbox \\-check \\-account=Work\n"
    ".EE\n"
    ".RE\n";

/// A switch name that can stand in shell code and a case pattern as it is.
bool IsShellWord(const QString& text) {
  // Only ASCII letters and digits, starting with a letter, so the name needs no quoting in the
  // printf list or in a case pattern.
  static const QRegularExpression word(QStringLiteral("^[A-Za-z][A-Za-z0-9]*$"));
  return word.match(text).hasMatch();
}

/// `text` in single quotes for the shell: nothing in it is expanded.
QString ShellQuoted(QString text) {
  // Each single quote becomes '\'' (close the quotes, an escaped quote, reopen), so it's becomes
  // 'it'\''s'.
  text.replace(u'\'', QStringLiteral("'\\''"));
  return u'\'' + text + u'\'';
}

}  // namespace

// Works code point by code point via toUcs4, so a surrogate pair is handled as one character.
QString TroffEscape(const QString& text) {
  QString out;
  out.reserve(text.size() + text.size() / 8);
  bool lineStart = true;
  for (const char32_t c : text.toUcs4()) {
    // A . or ' at the start of a line would begin a troff request, so \& is put in front of it;
    // lineStart is true at the very start and after each newline.
    if (lineStart && (c == U'.' || c == U'\'')) out += QStringLiteral("\\&");
    lineStart = false;
    if (c == U'\\') {
      // \e prints a literal backslash instead of starting an escape.
      out += QStringLiteral("\\e");
    } else if (c == U'-') {
      // \- sets hyphens in switch names as minus signs rather than typographic hyphens.
      out += QStringLiteral("\\-");
    } else if (c == U'\n') {
      out += u'\n';
      lineStart = true;
    } else if (c < 0x20 || c == 0x7f) {
      out += u' ';
    } else if (c > 0x7f) {
      // Non-ASCII becomes a \[u....] escape with at least four uppercase hex digits: é (U+E9)
      // gives \[u00E9], U+1F600 gives \[u1F600].
      out += QStringLiteral("\\[u") + QString::number(static_cast<uint>(c), 16).toUpper().rightJustified(4, u'0') + u']';
    } else {
      out += QChar(static_cast<char16_t>(c));
    }
  }
  return out;
}

// Page order: a comment line, the .TH title with date and version, kHead, one .TP entry per switch
// in KnownSwitches order (heading plus escaped help), then kTail.
QString ManPage(const QString& version, const QString& date) {
  QString page;
  page += QStringLiteral(".\\\" The manual page of quillbox, made from its switch table when it is built.\n");
  // The .TH arguments are quoted, so a date or version containing spaces stays a single argument.
  page += QStringLiteral(".TH QUILLBOX 1 ") + TroffArgument(date) + u' ' +
          TroffArgument(QStringLiteral("Quillbox ") + version) + QStringLiteral(" \"User Commands\"\n");
  page += Latin(kHead);
  for (const TSwitchInfo& info : KnownSwitches()) {
    page += QStringLiteral(".TP\n");
    page += OptionHeading(info);
    page += TroffEscape(Latin(info.Help)) + u'\n';
  }
  page += Latin(kTail);
  return page;
}

QString CompletionScript(const QString& templateText, QString* error) {
  const QString marker = QStringLiteral("@QUILLBOX_SWITCH_TABLE@");
  QStringList lines = templateText.split(u'\n');
  // The marker must be a line on its own; a line holding it among other text does not match, and
  // only the first matching line is used.
  const qsizetype at = lines.indexOf(marker);
  if (at < 0) {
    *error = QStringLiteral("the template has no line %1").arg(marker);
    return {};
  }

  QStringList words;
  QStringList cases;
  for (const TSwitchInfo& info : KnownSwitches()) {
    const QString name = Latin(info.Name);
    const QString valueName = Latin(info.ValueName);
    // Every name is checked before anything is written; one bad name fails the whole script with
    // an empty result and the error set.
    if (!IsShellWord(name)) {
      *error = QStringLiteral("the switch name \"%1\" cannot be written into the script").arg(name);
      return {};
    }
    // A switch without a value is offered as -name only and gets no case entry.
    if (valueName.isEmpty()) {
      words << u'-' + name;
      continue;
    }
    words << u'-' + name + u'=';
    // Case labels are lowercased to match ${1,,}, bash's lowercasing of the argument, since switch
    // names are case-insensitive.
    cases << QStringLiteral("    %1) echo %2 ;;").arg(name.toLower(), ShellQuoted(valueName));
  }

  QStringList table;
  table << QStringLiteral("# Made from the program's switch table when it was built.");
  table << QStringLiteral("_quillbox_switch_words() {");
  table << QStringLiteral("  printf '%s\\n' ") + words.join(u' ');
  table << QStringLiteral("}");
  table << QStringLiteral("_quillbox_value_name() {");
  table << QStringLiteral("  case ${1,,} in");
  table << cases;
  table << QStringLiteral("  esac");
  table << QStringLiteral("}");
  // The marker line is replaced by the generated block while every other template line keeps its
  // place.
  lines.replace(at, table.join(u'\n'));
  return lines.join(u'\n');
}
