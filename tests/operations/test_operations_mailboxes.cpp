// Creating, deleting, renaming, listing and subscribing mailboxes through the worker, as
// the window does it: against Dovecot in both namespace layouts (what the server then
// lists, and the tree and lists after each change), against a scripted peer for
// refusals and hostile names, and the headless mailbox commands.

#include "app/HeadlessRun.h"
#include "imap/ImapCodec.h"
#include "mailboxes/Nodes.h"
#include "operations/IMAPWorker.h"
#include "settings/AppSettings.h"
#include "support/DovecotServer.h"
#include "support/HeadlessProgram.h"
#include "support/MailFixtures.h"
#include "support/QtPrinters.h"
#include "support/ScriptedImapServer.h"
#include "support/TempDir.h"
#include "support/WorkerRun.h"
#include "util/HandOff.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace {


// A tree as a set of (wire name, displayed name, level); the order of siblings aside.
std::set<std::tuple<QByteArray, QString, int>> TreeSet(const std::vector<TNodeRecord>& nodes) {
  std::set<std::tuple<QByteArray, QString, int>> set;
  // Starting at 1 leaves out element 0, the root that ExpectWellFormed treats as every top node's
  // parent. Because the triples go into a set, siblings may come in any order, but a triple that
  // appears twice counts once, which is why ExpectTreeIsTheServers compares node counts as well.
  for (std::size_t i = 1; i < nodes.size(); ++i)
    set.emplace(nodes[i].FullMailboxName, nodes[i].FullDisplayedName, nodes[i].Level);
  return set;
}

// Every node's place fields agree with the array.
void ExpectWellFormed(const std::vector<TNodeRecord>& nodes) {
  // Counts, per index, how many nodes name it as Parent; the last loop then holds each node's
  // NumChildren to that count, root included.
  std::vector<int> children(nodes.size(), 0);
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    ASSERT_EQ(nodes[i].Index, static_cast<int>(i));
    ASSERT_GE(nodes[i].Parent, 0);
    // A parent always stands before its children in the array, so a node at index 3 may have
    // parent 0, 1 or 2 but never 3 or later; with the first assertion this also pins Index to the
    // array position.
    ASSERT_LT(nodes[i].Parent, nodes[i].Index);
    // Levels step by exactly one from parent to child, so a node under a top mailbox has the
    // root's level plus 2.
    EXPECT_EQ(nodes[i].Level, nodes[static_cast<std::size_t>(nodes[i].Parent)].Level + 1);
    ++children[static_cast<std::size_t>(nodes[i].Parent)];
  }
  // Element 0 is checked too: the root's NumChildren must equal the number of top-level nodes.
  for (std::size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(nodes[i].NumChildren, children[i]) << i;
}

// Each test runs once per namespace layout; the server's Name, Separator and Prefix hide the
// difference, so the same slash paths work in both.
class MailboxesDovecot : public ::testing::TestWithParam<TNamespaceLayout> {
 protected:
  void SetUp() override {
    HandOff::Install();
    server = std::make_unique<TDovecotServer>(GetParam());
    QString error;
    // Nothing below can work without the server, so a failed start stops the test with the
    // server's error text.
    ASSERT_TRUE(server->Start(&error)) << error.toStdString();
    // XDG_DATA_HOME is pointed into the temporary directory, so whatever the code under test
    // stores under the user's data location lands there.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.File(QStringLiteral("xdg"))));
    settings.IMAPOpSettings.ServerTimeout = 10;
    account = TestAccount(*server, user);
    ASSERT_TRUE(settings.Accounts.AddAccount(account));
    // Archive/Work shares its last part with Work, which the rename test relies on, and Trash is a
    // leaf that the created mailboxes sort before.
    for (const QByteArray& path : {QByteArray("Work"), QByteArray("Work/2008"), QByteArray("Archive"),
                                   QByteArray("Archive/Work"), QByteArray("Trash")})
      ASSERT_TRUE(server->CreateMailbox(user, Name(path)));
    run = std::make_unique<THeadlessRun>(settings, dir.Path());
    // Lists the hierarchy once, so run->Tree holds the five mailboxes before each test starts and
    // Index can find them.
    ASSERT_TRUE(run->RunCheck(account, cmHierarchy).Succeeded());
  }

  // Turns a slash-separated path into the server's full mailbox name for the current layout,
  // prefix and separator included.
  QByteArray Name(const QByteArray& path) const { return server->MailboxName(path); }
  char Separator() const { return server->Separator(); }
  // Gives the tree index of a path, or -1 once the mailbox is gone, as the delete test expects.
  int Index(const QByteArray& path) const { return run->Tree.FindMailboxByFullName(Name(path)); }

  THeadlessRun::TOutcome Run(int kind, int operation, const std::function<void(TRequestDataInfo&)>& inputs) {
    // Every request goes to the IMAP worker for the test account; `inputs` fills the request data
    // before the run takes the request over.
    auto request = std::make_unique<TRequest>(kind, ttIMAPWorker, invMain, account);
    request->Operation = operation;
    inputs(request->Data);
    return run->Run(std::move(request));
  }

  // `full` is the complete wire name, `parent` the tree index to put it under (0 for the root) and
  // `typed` the last part as sent.
  THeadlessRun::TOutcome Create(const QByteArray& full, int parent, const QByteArray& typed) {
    return Run(rkCreateMailbox, iopCreateMailbox, [&](TRequestDataInfo& d) {
      d.MailboxFullName = full;
      d.MailboxIndex = parent;
      d.NewName = typed;
    });
  }

  // The tree the worker changed must be the one a fresh listing builds.
  void ExpectTreeIsTheServers() {
    // A second run with the same settings and directory lists the server afresh and builds its own
    // tree to compare against.
    THeadlessRun fresh(settings, dir.Path());
    ASSERT_TRUE(fresh.RunCheck(account, cmHierarchy).Succeeded());
    const std::vector<TNodeRecord> nodes = run->Tree.Snapshot();
    EXPECT_EQ(TreeSet(nodes), TreeSet(fresh.Tree.Snapshot()));
    ExpectWellFormed(nodes);
    // The count guards what the sets cannot: a node listed twice would fold into one set entry.
    EXPECT_EQ(run->Tree.Count(), fresh.Tree.Count());
  }

  TTempDir dir;
  std::unique_ptr<TDovecotServer> server;
  const TTestUser& user = TDovecotServer::NormalUser();
  TAppSettings settings;
  TAccountInfo account;
  std::unique_ptr<THeadlessRun> run;
};

TEST_P(MailboxesDovecot, CreatedMailboxesAreTheServersAndTheTreesAndTheShownMailboxStaysShown) {
  // The window shows Trash's list; the new mailboxes sort before it.
  const int trash = Index("Trash");
  // Trash must be in the tree before its list is set; index 0 would be the root.
  ASSERT_GT(trash, 0);
  TMessageInfo shown;
  shown.UID = 7;
  // Record UID 7 marks Trash's list, so it can be found again after Trash's index moves.
  run->Lists.SetList({shown}, trash);
  run->Lists.SetDisplayedMailbox(trash);
  // The window's own state is set as well as the lists' displayed mailbox, so both must follow the
  // move.
  run->Display.State().DisplayedMailbox = trash;

  const struct {
    QString typed;
    const char* parent;  // nullptr: the account root
  } cases[] = {
      {QStringLiteral("Gr\u00fc\u00dfe"), nullptr},        // modified UTF-7 on the wire
      {QStringLiteral("Say \"hi\""), nullptr},              // quoted, with escapes
      {QStringLiteral("Budget"), "Work"},                  // below a mailbox
      {QStringLiteral("2007"), "Work"},                    // before a sibling
      {QStringLiteral("Old"), "Trash"},                    // below a leaf
  };
  // Each successful create must add exactly one node; the counter tracks that.
  int expectedCount = run->Tree.Count();
  for (const auto& c : cases) {
    // The typed text goes through the codec, so "Grüße" is compared below by its modified UTF-7
    // wire form.
    const QByteArray wire = ImapCodec::EncodeMailboxName(c.typed);
    // Under a parent the name is the parent's full name, the separator and the wire part; at the
    // top it is the layout's prefix and the wire part, which is just the wire part where the
    // prefix is empty.
    const QByteArray full = c.parent ? Name(c.parent) + Separator() + wire : server->Prefix() + wire;
    const int parent = c.parent ? Index(c.parent) : 0;
    const THeadlessRun::TOutcome outcome = Create(full, parent, wire);
    ASSERT_TRUE(outcome.Succeeded()) << outcome.Activity.Message.toStdString();
    EXPECT_TRUE(ServerMailboxNames(*server, user).count(full)) << full.toStdString();
    const int at = run->Tree.FindMailboxByFullName(full);
    ASSERT_GT(at, 0) << full.toStdString();
    // The node's Name is the decoded text the user typed, not the wire form.
    EXPECT_EQ(run->Tree.Node(at).Name, c.typed);
    EXPECT_EQ(run->Tree.Count(), ++expectedCount);
    // The tree the worker edited in place must match a fresh listing after every single create,
    // not only at the end.
    ExpectTreeIsTheServers();
  }
  // Trash moved on with every mailbox put before it; its list and the window followed.
  const int trashNow = Index("Trash");
  // Every case puts its mailbox before Trash in the array, so Trash's index must have grown.
  EXPECT_GT(trashNow, trash);
  EXPECT_EQ(run->Display.State().DisplayedMailbox, trashNow);
  // The list with UID 7 moved with Trash rather than staying at the old index.
  ASSERT_EQ(run->Lists.Count(trashNow), 1);
  EXPECT_EQ(run->Lists.GetMessage(trashNow, 0).UID, 7u);
}

TEST_P(MailboxesDovecot, ARenameTakesTheMailboxesBelowAlongButNotANameAlike) {
  const int work = Index("Work");
  ASSERT_GT(work, 0);
  // The node is copied before the rename, since its displayed name is needed to build the new one.
  const TNodeRecord node = run->Tree.Node(work);
  const THeadlessRun::TOutcome outcome = Run(rkRenameMailbox, iopRenameMailbox, [&](TRequestDataInfo& d) {
    d.MailboxIndex = work;
    d.NewName = "Projects";
    d.NewFullName = Name("Projects");
    // Only the last part of the displayed name changes; the split is on the server's separator.
    d.NewDisplayedName = ReplaceLastNamePart(node.FullDisplayedName, QChar(QLatin1Char(Separator())), QStringLiteral("Projects"));
  });
  ASSERT_TRUE(outcome.Succeeded()) << outcome.Activity.Message.toStdString();
  const std::set<QByteArray> names = ServerMailboxNames(*server, user);
  // The child Work/2008 moved with its parent; Archive/Work, whose last part is also Work, must
  // stay where it was.
  for (const char* path : {"Projects", "Projects/2008", "Archive/Work"}) EXPECT_TRUE(names.count(Name(path))) << path;
  for (const char* path : {"Work", "Work/2008"}) EXPECT_FALSE(names.count(Name(path))) << path;
  // The renamed node keeps the index that Work had.
  EXPECT_EQ(Index("Projects"), work);
  EXPECT_GT(Index("Projects/2008"), 0);
  EXPECT_GT(Index("Archive/Work"), 0);
  ExpectTreeIsTheServers();
}

TEST_P(MailboxesDovecot, ADeletedMailboxLeavesTheTreeAndTheShownOneFollowsOrIsReleased) {
  // Shown: Work/2008 (after Archive/Work), then Archive/Work itself.
  for (const bool deleteTheShown : {false, true}) {
    // Round one shows Work/2008, which stands after Archive/Work and so must shift down by one;
    // round two shows the mailbox being deleted.
    const int doomed = Index("Archive/Work");
    const QByteArray shownPath = deleteTheShown ? "Archive/Work" : "Work/2008";
    const int shown = Index(shownPath);
    ASSERT_GT(doomed, 0);
    ASSERT_GT(shown, 0);
    TMessageInfo record;
    record.UID = 3;
    run->Lists.SetList({record}, shown);
    run->Lists.SetDisplayedMailbox(shown);
    run->Display.State().DisplayedMailbox = shown;
    // Deleting a leaf must remove exactly one node.
    const int count = run->Tree.Count();

    // Deletes go as a general IMAP request carrying both the tree index and the full name.
    const THeadlessRun::TOutcome outcome = Run(rkGeneralIMAP, iopDeleteMailbox, [&](TRequestDataInfo& d) {
      d.MailboxIndex = doomed;
      d.MailboxFullName = Name("Archive/Work");
    });
    ASSERT_TRUE(outcome.Succeeded()) << outcome.Activity.Message.toStdString();
    EXPECT_FALSE(ServerMailboxNames(*server, user).count(Name("Archive/Work")));
    EXPECT_EQ(Index("Archive/Work"), -1);
    EXPECT_EQ(run->Tree.Count(), count - 1);
    if (deleteTheShown) {
      // When the shown mailbox itself goes, the window is left with no displayed mailbox (-1).
      EXPECT_EQ(run->Display.State().DisplayedMailbox, -1);
    } else {
      // Index(shownPath) is looked up again, since the old index is stale after the deletion.
      EXPECT_EQ(run->Display.State().DisplayedMailbox, Index(shownPath));
      EXPECT_EQ(run->Lists.Count(Index(shownPath)), 1);
    }
    ExpectTreeIsTheServers();
    // Recreating Archive/Work and relisting puts the tree back as SetUp left it, so both rounds
    // start alike.
    ASSERT_TRUE(server->CreateMailbox(user, Name("Archive/Work")));  // for the second round
    ASSERT_TRUE(run->RunCheck(account, cmHierarchy).Succeeded());
  }
}

TEST_P(MailboxesDovecot, RefusedChangesShowTheServersTextAndChangeNothing) {
  // The tree and the server's names are captured first, so every refusal below can be checked for
  // leaving both untouched.
  const std::vector<TNodeRecord> before = run->Tree.Snapshot();
  const std::set<QByteArray> names = ServerMailboxNames(*server, user);
  // Creating what exists, deleting and renaming what does not.
  THeadlessRun::TOutcome outcome = Create(Name("Trash"), 0, "Trash");
  EXPECT_TRUE(outcome.Activity.Message.startsWith(QStringLiteral("Create failure: "))) << outcome.Activity.Message.toStdString();
  EXPECT_TRUE(outcome.Activity.Message.contains(QStringLiteral("some IMAP servers do not allow this operation")));
  EXPECT_EQ(outcome.Activity.Severity, svWarning);
  outcome = Run(rkGeneralIMAP, iopDeleteMailbox, [&](TRequestDataInfo& d) {
    // Index 0 with a name the server does not have: the delete is refused with error severity.
    d.MailboxIndex = 0;
    d.MailboxFullName = Name("Nowhere");
  });
  EXPECT_TRUE(outcome.Activity.Message.startsWith(QStringLiteral("Delete failure: "))) << outcome.Activity.Message.toStdString();
  EXPECT_EQ(outcome.Activity.Severity, svError);
  outcome = Run(rkRenameMailbox, iopRenameMailbox, [&](TRequestDataInfo& d) {
    // Renaming Trash onto the existing Work must be refused; only the message prefix is checked
    // here.
    d.MailboxIndex = Index("Trash");
    d.NewName = "Work";
    d.NewFullName = Name("Work");  // taken
  });
  EXPECT_TRUE(outcome.Activity.Message.startsWith(QStringLiteral("Rename failure: "))) << outcome.Activity.Message.toStdString();
  EXPECT_EQ(TreeSet(run->Tree.Snapshot()), TreeSet(before));
  EXPECT_EQ(ServerMailboxNames(*server, user), names);
}

TEST_P(MailboxesDovecot, SubscriptionsAndTheTwoListings) {
  // Work is subscribed (the filler subscribes), Loose is not.
  ASSERT_TRUE(server->RunImapCommands(user, {"CREATE " + TDovecotServer::Quoted(Name("Loose"))}));
  const auto treeBefore = TreeSet(run->Tree.Snapshot());
  const THeadlessRun::TOutcome changed = Run(rkSubscriptions, iopSubscribe, [&](TRequestDataInfo& d) {
    // Each pair is a full name and whether to subscribe (true) or unsubscribe (false) it.
    d.Subscriptions = {{Name("Loose"), true}, {Name("Work"), false}};
  });
  ASSERT_TRUE(changed.Succeeded()) << changed.Activity.Message.toStdString();
  // ErrorLines holds one line per refused folder; none are expected here.
  EXPECT_TRUE(changed.Activity.ErrorLines.isEmpty());
  const std::set<QByteArray> subscribed = ServerMailboxNames(*server, user, true);
  EXPECT_TRUE(subscribed.count(Name("Loose")));
  EXPECT_FALSE(subscribed.count(Name("Work")));

  const auto listed = [&](int operation) {
    // The request kind must match the listing: rkGettingFolders for iopListFolders,
    // rkGettingSubscribed otherwise.
    const THeadlessRun::TOutcome outcome = Run(operation == iopListFolders ? rkGettingFolders : rkGettingSubscribed,
                                               operation, [](TRequestDataInfo&) {});
    EXPECT_TRUE(outcome.Succeeded()) << outcome.Activity.Message.toStdString();
    // Each listing reports the server's separator alongside the names in Lines.
    EXPECT_EQ(outcome.Data.Separator, Separator());
    return std::set<QByteArray>(outcome.Data.Lines.begin(), outcome.Data.Lines.end());
  };
  EXPECT_EQ(listed(iopListFolders), ServerMailboxNames(*server, user));
  const std::set<QByteArray> lsub = listed(iopListSubscribed);
  EXPECT_EQ(lsub, subscribed);
  // Subscriptions and listings change no tree.
  EXPECT_EQ(TreeSet(run->Tree.Snapshot()), treeBefore);
}

TEST_P(MailboxesDovecot, TheHeadlessMailboxCommands) {
  const QString data = dir.File(QStringLiteral("data"));
  QDir().mkpath(data);
  // The headless program reads its account from this data directory, so the settings are saved
  // there first.
  ASSERT_TRUE(SaveSettings(settings, SettingsFilePath(data)));
  const QString sep = QString(QLatin1Char(Separator()));
  // Names as the tree shows them: under "INBOX." without a smart INBOX, with the prefix.
  const QString shownRoot = server->Prefix().isEmpty() ? QString() : QStringLiteral("INBOX") + sep;
  // Each call appends the account and data directory switches, returns the program's exit code and
  // fills `out` and `err`.
  const auto quillbox = [&](const QStringList& args, QByteArray* out, QByteArray* err) {
    return RunHeadlessProgram(args + QStringList{QStringLiteral("-account=test alice"), QStringLiteral("-dataDir=") + data},
                              out, 60000, err);
  };
  QByteArray out, err;
  ASSERT_EQ(quillbox({QStringLiteral("-createMailbox=") + shownRoot + QStringLiteral("Work") + sep + QStringLiteral("Reports")},
                     &out, &err),
            0)
      << err.toStdString();
  EXPECT_TRUE(out.startsWith("Created mailbox")) << out.toStdString();
  // The create prints exactly one line.
  EXPECT_EQ(out.count('\n'), 1);
  EXPECT_TRUE(ServerMailboxNames(*server, user).count(Name("Work/Reports")));
  // A name without the separator goes to the top, below the personal namespace.
  ASSERT_EQ(quillbox({QStringLiteral("-createMailbox=Fresh")}, &out, &err), 0) << err.toStdString();
  EXPECT_TRUE(ServerMailboxNames(*server, user).count(Name("Fresh")));

  // Renaming Work takes along its children, the just-made Reports and 2008, but not Archive/Work.
  ASSERT_EQ(quillbox({QStringLiteral("-renameMailbox=") + shownRoot + QStringLiteral("Work"), QStringLiteral("-to=Projects")}, &out,
                     &err),
            0)
      << err.toStdString();
  EXPECT_TRUE(out.startsWith("Renamed mailbox")) << out.toStdString();
  std::set<QByteArray> names = ServerMailboxNames(*server, user);
  EXPECT_TRUE(names.count(Name("Projects/Reports")));
  EXPECT_TRUE(names.count(Name("Projects/2008")));
  EXPECT_TRUE(names.count(Name("Archive/Work")));
  EXPECT_FALSE(names.count(Name("Work")));

  // After the rename Reports lives under Projects, so that is the name given to the delete.
  ASSERT_EQ(quillbox({QStringLiteral("-deleteMailbox=") + shownRoot + QStringLiteral("Projects") + sep + QStringLiteral("Reports")}, &out, &err),
            0)
      << err.toStdString();
  EXPECT_TRUE(out.startsWith("Deleted mailbox")) << out.toStdString();
  EXPECT_FALSE(ServerMailboxNames(*server, user).count(Name("Projects/Reports")));

  // Refusals by the server: 1 with its reason; unknown names and missing switches: 2.
  EXPECT_EQ(quillbox({QStringLiteral("-createMailbox=") + shownRoot + QStringLiteral("Trash")}, &out, &err), 1);
  // The server's refusal, exit code 1, carries its reason on the error stream.
  EXPECT_FALSE(err.isEmpty());
  // A name not in the tree exits with 2.
  EXPECT_EQ(quillbox({QStringLiteral("-deleteMailbox=Nowhere")}, &out, &err), 2);
  // A new mailbox under a parent that is not in the tree is an unknown name too.
  EXPECT_EQ(quillbox({QStringLiteral("-createMailbox=Nowhere") + sep + QStringLiteral("Sub")}, &out, &err), 2);
  // A rename without -to is a missing switch.
  EXPECT_EQ(quillbox({QStringLiteral("-renameMailbox=") + shownRoot + QStringLiteral("Trash")}, &out, &err), 2);
  // A -to with the separator in it also exits with 2.
  EXPECT_EQ(quillbox({QStringLiteral("-renameMailbox=") + shownRoot + QStringLiteral("Trash"),
                      QStringLiteral("-to=Elsewhere") + sep + QStringLiteral("Bin")},
                     &out, &err),
            2);
  // None of the refusals touched Trash on the server.
  EXPECT_TRUE(ServerMailboxNames(*server, user).count(Name("Trash")));
}

// The third argument names each instance Slash or InboxDot in the test output.
INSTANTIATE_TEST_SUITE_P(Layouts, MailboxesDovecot,
                         ::testing::Values(TNamespaceLayout::Root, TNamespaceLayout::InboxDot),
                         [](const auto& info) { return info.param == TNamespaceLayout::Root ? "Slash" : "InboxDot"; });

// ---------------------------------------------------------------------------------------
// Faults a real server will not produce, and names that must not become commands

using namespace ImapScript;

// A scripted account whose separator is known, so the worker asks the server for nothing else.
struct TScriptedMailboxes : TScriptedWorkerRun {
  explicit TScriptedMailboxes(std::vector<TStep> script) : TScriptedWorkerRun(std::move(script)) {
    // With '/' fixed as the separator, the names sent and the separator checks below all use '/'.
    one->Account.FolderSeparator = '/';
  }
};

TEST(MailboxesScripted, RefusedCreatesShowTheServersTextAndLeaveTheTree) {
  const struct {
    const char* reply;
    const char* message;
    int severity;
  } cases[] = {
      {"NO [CANNOT] Subfolders not allowed\r\n",
       "Create failure: [CANNOT] Subfolders not allowed\r\n\r\nIf you are trying to create a subfolder of an existing "
       "folder note that some IMAP servers do not allow this operation. ",
       svWarning},
      {"BAD Invalid mailbox name\r\n", "Create failure: Invalid mailbox name", svError},
  };
  for (const auto& c : cases) {
    // After Login() the first command the script accepts carries tag S3, answered with the case's
    // reply line.
    TScriptedMailboxes script(Login() + std::vector<TStep>{Expect("S3 CREATE INBOX/Sub"), Reply(c.reply)});
    const THeadlessRun::TOutcome outcome = script.Run(iopCreateMailbox, [](TRequest& r) {
      r.Data.MailboxFullName = "INBOX/Sub";
      r.Data.NewName = "Sub";
    });
    // NO gives a warning with the subfolder hint after a blank line; BAD gives an error with the
    // server's bare text.
    EXPECT_EQ(outcome.Activity.Message, QString::fromUtf8(c.message));
    EXPECT_EQ(outcome.Activity.Severity, c.severity);
    // A count of 2, the root and one other node, shows the refused mailbox was never added.
    EXPECT_EQ(script.run->Tree.Count(), 2);
    // An empty text from Finish means the whole script was played and matched.
    EXPECT_EQ(script.Finish(), QString());
  }
}

TEST(MailboxesScripted, RefusedDeletesAndRenamesChangeNothing) {
  TScriptedMailboxes deleting(Login() + std::vector<TStep>{Expect("S3 DELETE INBOX"), Reply("NO Cannot delete INBOX\r\n")});
  // With no inputs the delete goes to INBOX, as the expected line shows.
  THeadlessRun::TOutcome outcome = deleting.Run(iopDeleteMailbox);
  EXPECT_EQ(outcome.Activity.Message, QStringLiteral("Delete failure: Cannot delete INBOX"));
  EXPECT_EQ(deleting.run->Tree.Count(), 2);
  EXPECT_EQ(deleting.Finish(), QString());

  TScriptedMailboxes renaming(Login() + std::vector<TStep>{Expect("S3 RENAME INBOX Mail"), Reply("NO [INUSE] busy\r\n")});
  outcome = renaming.Run(iopRenameMailbox, [](TRequest& r) { r.Data.NewName = "Mail"; });
  EXPECT_EQ(outcome.Activity.Message, QStringLiteral("Rename failure: [INUSE] busy"));
  // Node 1 still carries INBOX after the refused rename.
  EXPECT_EQ(renaming.run->Tree.Node(1).FullMailboxName, QByteArray("INBOX"));
  EXPECT_EQ(renaming.Finish(), QString());
}

TEST(MailboxesScripted, HostileNamesTravelAsOneArgument) {
  // The CR LF inside this name would end the command line early if sent as plain text.
  const QByteArray withBreak = "Evil\r\nS9 DELETE INBOX";
  const struct {
    QByteArray name;
    std::vector<TStep> wire;
  } cases[] = {
      // Quote and backslash escaped inside one quoted string.
      {"a\" DELETE \"INBOX", {Expect("S3 CREATE \"a\\\" DELETE \\\"INBOX\""), Reply("OK done\r\n")}},
      // A line break goes as a literal, sent only after the server's go-ahead.
      {withBreak,
       {Expect("S3 CREATE {" + QByteArray::number(withBreak.size()) + "}"), Send("+ go\r\n"), ExpectBytes(withBreak),
        Expect(""), Reply("OK done\r\n")}},
  };
  for (const auto& c : cases) {
    TScriptedMailboxes script(Login() + c.wire);
    const THeadlessRun::TOutcome outcome = script.Run(iopCreateMailbox, [&](TRequest& r) {
      // MailboxIndex 0 puts the new mailbox under the root.
      r.Data.MailboxFullName = c.name;
      r.Data.MailboxIndex = 0;
    });
    EXPECT_TRUE(outcome.Succeeded()) << outcome.Activity.Message.toStdString();
    // The mailbox is added to the tree under the exact hostile name.
    EXPECT_GT(script.run->Tree.FindMailboxByFullName(c.name), 0);
    EXPECT_EQ(script.Finish(), QString());
  }
}

TEST(MailboxesScripted, ATypedNameWithTheSeparatorIsRefusedBeforeAnythingIsSent) {
  for (const int operation : {iopCreateMailbox, iopRenameMailbox}) {
    // ExpectClose allows no command after the login; the connection must just close.
    TScriptedMailboxes script(Login() + std::vector<TStep>{ExpectClose(3000)});
    const THeadlessRun::TOutcome outcome = script.Run(operation, [operation](TRequest& r) {
      // Create is checked with a full name holding the separator, rename with INBOX as the source;
      // in both the typed NewName holds '/'.
      r.Data.MailboxFullName = operation == iopCreateMailbox ? QByteArray("a/b") : QByteArray("INBOX");
      r.Data.NewName = "a/b";
    });
    // The message ends with the separator in brackets, '/' here.
    EXPECT_TRUE(outcome.Activity.Message.endsWith(QStringLiteral(": Please use a name without the hierarchy separator [/]")))
        << outcome.Activity.Message.toStdString();
    EXPECT_EQ(script.run->Tree.Count(), 2);
    EXPECT_EQ(script.Finish(), QString());
  }
}

TEST(MailboxesScripted, OneRefusedSubscriptionOfThreeIsOneErrorAndAPartialMessage) {
  const struct {
    std::vector<QByteArray> replies;
    const char* message;
    int errors;
  } cases[] = {
      {{"OK\r\n", "NO [NONEXISTENT] gone\r\n", "OK\r\n"},
       "(Un)subscribe operation was partially successfull. Operation failed for some folders.", 1},
      {{"NO a\r\n", "NO b\r\n", "BAD c\r\n"},
       "(Un)subscribe operation unsuccessfull. Operation failed for all folders.", 3},
      {{"OK\r\n", "OK\r\n", "OK\r\n"}, "", 0},
  };
  for (const auto& c : cases) {
    // Tags run S3 to S5 in list order; "Two words" is quoted because of its space, while the
    // modified UTF-7 name goes out as it is.
    TScriptedMailboxes script(Login() + std::vector<TStep>{Expect("S3 SUBSCRIBE One"), Reply(c.replies[0]),
                                                           Expect("S4 UNSUBSCRIBE \"Two words\""), Reply(c.replies[1]),
                                                           Expect("S5 SUBSCRIBE &AMk-t&AOk-"), Reply(c.replies[2])});
    const THeadlessRun::TOutcome outcome = script.Run(iopSubscribe, [](TRequest& r) {
      r.Data.Subscriptions = {{"One", true}, {"Two words", false}, {"&AMk-t&AOk-", true}};
    });
    // One refusal of three gives the partial message, three give the all-failed one, and none give
    // an empty message.
    EXPECT_EQ(outcome.Activity.Message, QString::fromUtf8(c.message));
    EXPECT_EQ(outcome.Activity.ErrorLines.size(), c.errors);
    if (c.errors == 1) {
      // The error line names the operation, the folder and the server's text without the NO.
      EXPECT_EQ(outcome.Activity.ErrorLines[0],
                QStringLiteral("ERROR Could not unsubscribe folder Two words. Server responded: [NONEXISTENT] gone"));
    }
    EXPECT_EQ(script.Finish(), QString());
  }
}

TEST(MailboxesScripted, ARetryAfterALostConnectionDoesNotRepeatWhatTheFirstAttemptDid) {
  const struct {
    std::vector<TStep> afterRelogin;
    const char* message;
    bool inTree;
  } cases[] = {
      // The first CREATE was done before the drop: the retry finds the mailbox and stops.
      {{ExpectMatch("S\\d+ LIST \"\" New"), Send("* LIST (\\HasNoChildren) \"/\" New\r\n"), Reply("OK\r\n")}, "", true},
      // It was not: the retry creates it.
      {{ExpectMatch("S\\d+ LIST \"\" New"), Reply("OK\r\n"), ExpectMatch("S\\d+ CREATE New"), Reply("OK\r\n")},
       "",
       true},
      // Lost again: said once, nothing changed.
      {{ExpectMatch("S\\d+ LIST \"\" New"), Reply("OK\r\n"), ExpectMatch("S\\d+ CREATE New"), Reset()},
       "Can't create mailbox. Connection to server lost!",
       false},
  };
  for (const auto& c : cases) {
    // Every case drops the connection right after the first CREATE, accepts a new one and logs in
    // again; the retry then asks LIST for New to learn whether the first CREATE took effect.
    TScriptedMailboxes script(Login() + std::vector<TStep>{Expect("S3 CREATE New"), Reset(), Accept()} + Login() +
                              c.afterRelogin);
    const THeadlessRun::TOutcome outcome = script.Run(iopCreateMailbox, [](TRequest& r) {
      r.Data.MailboxFullName = "New";
      r.Data.MailboxIndex = 0;
      r.Data.NewName = "New";
    });
    // Cases one and two end with no message; case three, losing the second connection too, gives a
    // single connection-lost message.
    EXPECT_EQ(outcome.Activity.Message, QString::fromUtf8(c.message));
    // The tree gains New only when the server has it, found by LIST or made by the retry.
    EXPECT_EQ(script.run->Tree.FindMailboxByFullName("New") > 0, c.inTree) << c.message;
    EXPECT_EQ(script.Finish(), QString());
  }
}

}  // namespace
