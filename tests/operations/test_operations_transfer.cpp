// Flags, expunges, copies and moves through the worker, as the window runs them: against
// Dovecot and Cyrus (what the server then holds, and the tree's counts and sizes), against a
// scripted peer for refusals and a dropped connection, and the headless -copy, -move
// and -delete commands.

#include "app/HeadlessRun.h"
#include "mailboxes/Nodes.h"
#include "operations/IMAPWorker.h"
#include "operations/UidBatches.h"
#include "settings/AppSettings.h"
#include "support/CyrusServer.h"
#include "support/DovecotServer.h"
#include "support/HeadlessProgram.h"
#include "support/MailFixtures.h"
#include "support/QtPrinters.h"
#include "support/ScriptedImapServer.h"
#include "support/TempDir.h"
#include "support/WorkerRun.h"
#include "util/HandOff.h"

#include <QDir>

#include <gtest/gtest.h>

#include <map>

namespace {

// A run whose tree shows INBOX and Archive of one account.
struct TTwoMailboxRun {
  // Publishes a two-node tree, gives the message lists one slot per tree node, and keeps both node
  // indices so tests can address INBOX and Archive by index. The Archive entry uses archiveName as
  // both its shown and its wire name, so Cyrus's "INBOX.Archive" appears in the tree exactly as it
  // does on the wire.
  TTwoMailboxRun(TAppSettings& settings, const QString& dir, const TAccountInfo& account,
                 const QByteArray& archiveName = "Archive")
      : one(settings, dir, account) {
    tree().Publish(BuildNodes(account.Name, {TMailboxEntry{QStringLiteral("INBOX"), "INBOX"},
                                             TMailboxEntry{QString::fromLatin1(archiveName), archiveName}},
                              u'/'));
    // Lists are indexed by node, so they are sized to the tree's node count before any list is
    // read or searched.
    one.Headless->Lists.SetMailboxCount(tree().Count());
    inbox = tree().FindMailboxByFullName("INBOX");
    archive = tree().FindMailboxByFullName(archiveName);
  }
  TMailboxTree& tree() { return one.Headless->Tree; }
  TMessageLists& lists() { return one.Headless->Lists; }
  // The full name is read from the node at call time and sent with the index, so the request names
  // the mailbox as the tree shows it now. The destination stays -1 for operations that have none,
  // and the UID list stays empty for whole-mailbox operations.
  THeadlessRun::TOutcome Run(int operation, int mailbox, const QList<quint32>& uids = {}, int destination = -1) {
    const QByteArray name = tree().Node(mailbox).FullMailboxName;
    return one.Run(operation, [&](TRequest& request) {
      request.Data.MailboxIndex = mailbox;
      request.Data.MailboxFullName = name;
      request.Data.DestMailboxIndex = destination;
      request.Data.UIDs = uids;
    });
  }
  // The mailbox's message count and size on the server (Dovecot or Cyrus).
  template <typename TServer>
  static std::pair<quint32, qint64> ServerContent(TServer& server, const TTestUser& user, const QByteArray& mailbox) {
    // Counts the server's messages and adds up the first field of each message pair, which is its
    // size. For example, two messages of 1000 and 2000 bytes give {2, 3000}.
    std::pair<quint32, qint64> content{0, 0};
    for (const auto& [uid, message] : ServerMessages(server, user, mailbox)) {
      content.first += 1;
      content.second += message.first;
    }
    return content;
  }
  // The node figures as the server has them now.
  template <typename TServer>
  void CountFromServer(TServer& server, const TTestUser& user) {
    // Overwrites both nodes' count and size with the server's figures, so later checks on the node
    // measure only what the operation changed.
    for (int index : {inbox, archive}) {
      const auto content = ServerContent(server, user, tree().Node(index).FullMailboxName);
      tree().SetNodeContent(index, content.first, content.second);
    }
  }
  template <typename TServer>
  void ExpectNodeIsServers(TServer& server, const TTestUser& user, int index) {
    const QByteArray name = tree().Node(index).FullMailboxName;
    const auto content = ServerContent(server, user, name);
    EXPECT_EQ(tree().Node(index).NumMsgs, content.first) << name.toStdString();
    EXPECT_EQ(tree().Node(index).Size, content.second) << name.toStdString();
  }

  TOneMailboxRun one;
  // Both stay -1 until the constructor looks up the two mailboxes by full name.
  int inbox = -1, archive = -1;
};

// On Dovecot in both layouts and Cyrus in both namespace modes: Archive is "Archive",
// or "INBOX.Archive" below the INBOX. prefix.
class Transfer : public ::testing::TestWithParam<TServerKind> {
 protected:
  // Each parameter gets its own server. Archive is named through the server, so it becomes
  // "INBOX.Archive" below the prefix. INBOX is then filled with three messages of 300, 2000 and
  // 5000 bytes. The tests index uids[0] to uids[2], which is why the UID count is asserted to be
  // exactly 3.
  void SetUp() override {
    HandOff::Install();
    server = std::make_unique<TAnyServer>(GetParam());
    archiveName = server->MailboxName("Archive");
    QString error;
    ASSERT_TRUE(server->Start(&error)) << error.toStdString();
    settings.IMAPOpSettings.ServerTimeout = 10;
    account = TestAccount(*server, user);
    ASSERT_TRUE(settings.Accounts.AddAccount(account));
    ASSERT_TRUE(server->CreateMailbox(user, archiveName));
    std::vector<TTestMessage> messages;
    // Each message is named after its size. The other two fields of TTestMessage are left empty.
    for (int size : {300, 2000, 5000}) messages.push_back({TestMessage("m" + QByteArray::number(size), size), {}, {}});
    ASSERT_TRUE(server->AppendMany(user, "INBOX", messages, &uids));
    ASSERT_EQ(uids.size(), 3);
  }

  // A run of INBOX and Archive with the node figures of the server and INBOX's list read.
  std::unique_ptr<TTwoMailboxRun> Loaded() {
    // The server's figures go onto both nodes, and INBOX's list is read so that it holds three
    // records. This helper returns a value and gtest's ASSERT macros only work in void functions,
    // so it checks with EXPECT instead.
    auto run = std::make_unique<TTwoMailboxRun>(settings, dir.Path(), account, archiveName);
    run->CountFromServer(*server, user);
    EXPECT_TRUE(run->Run(iopGetMessages, run->inbox).Succeeded());
    EXPECT_EQ(run->lists().Count(run->inbox), 3);
    return run;
  }

  // An expunged UID yields "(gone)". That string contains none of the flags the tests look for, so
  // a missing message reads as not flagged.
  QByteArray Flags(quint32 uid, const QByteArray& mailbox = "INBOX") {
    const auto messages = ServerMessages(*server, user, mailbox);
    const auto it = messages.find(uid);
    return it == messages.end() ? QByteArray("(gone)") : it->second.second;
  }

  TTempDir dir;
  std::unique_ptr<TAnyServer> server;
  const TTestUser& user = NormalUserOf(GetParam());
  TAppSettings settings;
  TAccountInfo account;
  QList<quint32> uids;
  QByteArray archiveName;  ///< the wire name, which the tree also shows
};

// Sets and then clears each of the four flags on uids[0] and uids[2]. After every step it checks
// both the server and the record in the list. Clearing always follows setting, so each flag leaves
// every message unflagged before the next flag starts. uids[1] must never carry the flag.
TEST_P(Transfer, EveryFlagIsSetAndRemovedOnTheChosenMessagesOnly) {
  const struct {
    int set, clear;
    QByteArray flag;
    // A pointer to the matching bool in TMessageInfo, so one loop checks whichever record field
    // belongs to the flag.
    bool TMessageInfo::*field;
  } cases[] = {
      {iopSetDeleted, iopClearDeleted, "\\Deleted", &TMessageInfo::Deleted},
      {iopSetSeen, iopClearSeen, "\\Seen", &TMessageInfo::Seen},
      {iopSetFlagged, iopClearFlagged, "\\Flagged", &TMessageInfo::Flagged},
      {iopSetAnswered, iopClearAnswered, "\\Answered", &TMessageInfo::Answered},
  };
  auto run = Loaded();
  const QList<quint32> chosen = {uids[0], uids[2]};
  for (const auto& c : cases) {
    for (const bool add : {true, false}) {
      const THeadlessRun::TOutcome outcome = run->Run(add ? c.set : c.clear, run->inbox, chosen);
      EXPECT_TRUE(outcome.Succeeded()) << c.flag.toStdString() << outcome.Activity.Message.toStdString();
      for (quint32 uid : uids) {
        const bool expected = add && chosen.contains(uid);
        EXPECT_EQ(Flags(uid).contains(c.flag), expected) << c.flag.toStdString() << " UID " << uid;
        TMessageInfo record;
        // A flag change must not drop the record from the list, so a missing record stops the
        // test.
        ASSERT_GE(run->lists().FindByUID(run->inbox, uid, &record), 0);
        EXPECT_EQ(record.*c.field, expected) << c.flag.toStdString() << " UID " << uid;
      }
    }
  }
}

// Neither operation takes UIDs. Marking runs first and unmarking second, and each is checked on
// every server message and every list record.
TEST_P(Transfer, MarkingAllDeletedAndUndoingIt) {
  auto run = Loaded();
  for (const int operation : {iopMarkAllDeleted, iopUnmarkAllDeleted}) {
    const bool marked = operation == iopMarkAllDeleted;
    EXPECT_TRUE(run->Run(operation, run->inbox).Succeeded());
    for (quint32 uid : uids) EXPECT_EQ(Flags(uid).contains("\\Deleted"), marked) << uid;
    for (const TMessageInfo& record : run->lists().Snapshot(run->inbox)) EXPECT_EQ(record.Deleted, marked);
  }
  // All three messages are still on the server, so marking all messages does not expunge them.
  EXPECT_EQ(ServerMessages(*server, user, "INBOX").size(), 3u);
}

// Each round marks uids[1] deleted directly on the server, runs Expunge on INBOX, and expects the
// node to show 2 messages with the server's size. The list must also hold 2 records, without
// uids[1].
TEST_P(Transfer, ExpungeGivesTheNodeTheServersCountAndSize) {
  // With the list held the new figures come from it; without, from the list read again.
  for (const bool listHeld : {true, false}) {
    ASSERT_TRUE(server->AddFlags(user, "INBOX", QByteArray::number(uids[1]), {"\\Deleted"}));
    auto run = Loaded();
    // In the second round the list storage is sized again after Loaded read INBOX. The count of 2
    // checked below must then come from the worker's own read of the list.
    if (!listHeld) run->lists().SetMailboxCount(run->tree().Count());
    const THeadlessRun::TOutcome outcome = run->Run(iopExpunge, run->inbox);
    EXPECT_TRUE(outcome.Succeeded()) << outcome.Activity.Message.toStdString();
    EXPECT_EQ(ServerMessages(*server, user, "INBOX").count(uids[1]), 0u);
    EXPECT_EQ(run->tree().Node(run->inbox).NumMsgs, 2u);
    run->ExpectNodeIsServers(*server, user, run->inbox);
    EXPECT_EQ(run->lists().Count(run->inbox), 2);
    EXPECT_EQ(run->lists().FindByUID(run->inbox, uids[1]), -1);
    // The next round has the same three messages again.
    ASSERT_TRUE(server->AppendMany(user, "INBOX", {{TestMessage("again", 2000), {}, {}}}, nullptr));
    // The third slot is set on the next line to the highest UID the server now holds. The server
    // map is ordered by UID, so rbegin is the message just appended. For example, with {1,2,3}
    // where 2 was expunged and 4 was appended, uids becomes {1,3,4}, and the next round marks 3.
    uids = {uids[0], uids[2], 0};
    const auto now = ServerMessages(*server, user, "INBOX");
    uids[2] = now.rbegin()->first;
    std::sort(uids.begin(), uids.end());
  }
}

TEST_P(Transfer, DeleteAndExpungeRemovesTheChosenMessages) {
  auto run = Loaded();
  // Deletes and expunges the first and last message, so only uids[1] may remain on the server, on
  // the node and in the list.
  const THeadlessRun::TOutcome outcome = run->Run(iopDeleteAndExpunge, run->inbox, {uids[0], uids[2]});
  EXPECT_TRUE(outcome.Succeeded()) << outcome.Activity.Message.toStdString();
  const auto left = ServerMessages(*server, user, "INBOX");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.begin()->first, uids[1]);
  run->ExpectNodeIsServers(*server, user, run->inbox);
  EXPECT_EQ(run->tree().Node(run->inbox).NumMsgs, 1u);
  ASSERT_EQ(run->lists().Count(run->inbox), 1);
}

TEST_P(Transfer, EmptyingLeavesNothing) {
  auto run = Loaded();
  // Emptying must zero the server, the node's count and size, and the list in one operation.
  const THeadlessRun::TOutcome outcome = run->Run(iopEmptyMailbox, run->inbox);
  EXPECT_TRUE(outcome.Succeeded()) << outcome.Activity.Message.toStdString();
  EXPECT_TRUE(ServerMessages(*server, user, "INBOX").empty());
  EXPECT_EQ(run->tree().Node(run->inbox).NumMsgs, 0u);
  EXPECT_EQ(run->tree().Node(run->inbox).Size, 0);
  EXPECT_EQ(run->lists().Count(run->inbox), 0);
  // An empty mailbox empties again without complaint.
  EXPECT_TRUE(run->Run(iopEmptyMailbox, run->inbox).Succeeded());
}

// Each case copies uids[1] and uids[2] into an Archive that already holds one message. uids[0] is
// marked deleted beforehand, so the test also shows that neither a move nor a copy-and-mark
// expunges it or carries it along.
TEST_P(Transfer, CopyCopyAndMarkAndMoveWithinTheAccount) {
  const struct {
    int operation;
    bool sourceMarked;  // the copied messages stay in INBOX marked deleted
    bool sourceGone;    // the copied messages left INBOX
  } cases[] = {
      {iopCopy, false, false},
      {iopCopyMarkDeleted, true, false},
      {iopMove, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(OperationName(c.operation).toStdString());
    // Recreating Archive and appending one 100-byte message makes the expected destination count 1
    // + 2 = 3 in every case.
    ASSERT_TRUE(server->RecreateMailbox(user, archiveName));
    ASSERT_TRUE(server->Append(user, archiveName, {TestMessage("already there", 100), {}, {}}));
    // Clears every flag in INBOX, so no flag from an earlier case carries into this one.
    ASSERT_TRUE(server->ReplaceFlags(user, "INBOX", "1:*", {}));
    // Marked deleted before: no move takes it along or expunges it.
    ASSERT_TRUE(server->AddFlags(user, "INBOX", QByteArray::number(uids[0]), {"\\Deleted"}));
    auto run = Loaded();
    const auto before = ServerMessages(*server, user, "INBOX");
    // Loaded has already copied the server's figures onto the node, so this is the server size of
    // the one message already in Archive.
    const qint64 archiveBefore = run->tree().Node(run->archive).Size;
    // The expected growth uses the server's own sizes of the two copied messages rather than the
    // sizes asked for in SetUp.
    const qint64 copiedBytes = before.at(uids[1]).first + before.at(uids[2]).first;

    const THeadlessRun::TOutcome outcome = run->Run(c.operation, run->inbox, {uids[1], uids[2]}, run->archive);
    EXPECT_TRUE(outcome.Succeeded()) << outcome.Activity.Message.toStdString();

    const auto archive = ServerMessages(*server, user, archiveName);
    EXPECT_EQ(archive.size(), 3u);
    EXPECT_EQ(run->tree().Node(run->archive).NumMsgs, 3u);
    EXPECT_EQ(run->tree().Node(run->archive).Size, archiveBefore + copiedBytes);
    run->ExpectNodeIsServers(*server, user, run->archive);

    const auto inbox = ServerMessages(*server, user, "INBOX");
    // at() throws if uids[0] were gone, which also fails the test.
    EXPECT_TRUE(inbox.at(uids[0]).second.contains("\\Deleted"));
    for (quint32 uid : {uids[1], uids[2]}) {
      EXPECT_EQ(inbox.count(uid), c.sourceGone ? 0u : 1u) << uid;
      if (!c.sourceGone) {
        EXPECT_EQ(inbox.at(uid).second.contains("\\Deleted"), c.sourceMarked) << uid;
      }
      TMessageInfo record;
      const int position = run->lists().FindByUID(run->inbox, uid, &record);
      // A record must be missing from the list exactly when the case removes the message from
      // INBOX.
      EXPECT_EQ(position < 0, c.sourceGone) << uid;
      if (position >= 0) {
        EXPECT_EQ(record.Deleted, c.sourceMarked) << uid;
      }
    }
    run->ExpectNodeIsServers(*server, user, run->inbox);
    // Ends the round by expunging on the server and appending three fresh messages. Their UIDs
    // replace uids for the next case.
    ASSERT_TRUE(server->Expunge(user, "INBOX", "1:*"));
    ASSERT_TRUE(server->AppendMany(user, "INBOX", {{TestMessage("a", 300), {}, {}}, {TestMessage("b", 2000), {}, {}},
                                                   {TestMessage("c", 5000), {}, {}}},
                                   &uids));
  }
}

TEST_P(Transfer, TheHeadlessCommandsChangeWhatTheServerHolds) {
  // Work/Old is named through the server, so it gets the same prefix as Archive where the server
  // uses one.
  ASSERT_TRUE(server->CreateMailbox(user, server->MailboxName("Work/Old")));
  // Names as the tree shows them: the wire names here, "INBOX.Archive" below the prefix.
  const QString archive = QString::fromLatin1(archiveName);
  const QString old = QString::fromLatin1(server->MailboxName("Work/Old"));
  const QString data = dir.File(QStringLiteral("data"));
  QDir().mkpath(data);
  // The headless program runs as its own process, so the account reaches it only through the
  // settings file saved in the data directory.
  ASSERT_TRUE(SaveSettings(settings, SettingsFilePath(data)));
  // Every command gets the account and the data directory. The lambda returns the program's exit
  // status and collects its stdout and, when asked, its stderr.
  const auto run = [&](const QStringList& args, QByteArray* out, QByteArray* err = nullptr) {
    return RunHeadlessProgram(
        QStringList{QStringLiteral("-account=") + account.Name, QStringLiteral("-dataDir=") + data} + args, out, 60000,
        err);
  };
  // A snapshot of INBOX taken before any command, so each expected byte count uses the server's
  // sizes of the messages involved.
  const auto before = ServerMessages(*server, user, "INBOX");
  const auto set = [&](quint32 a, quint32 b) { return QStringLiteral("-uids=%1,%2").arg(a).arg(b); };
  QByteArray out, err;

  ASSERT_EQ(run({QStringLiteral("-copy"), QStringLiteral("-mailbox=INBOX"), set(uids[0], uids[1]),
                 QStringLiteral("-to=") + archive},
                &out, &err),
            0)
      << err.toStdString();
  // The report names the destination as the tree shows it and gives the summed server sizes of the
  // two copied messages.
  EXPECT_EQ(out, QStringLiteral("Copied 2 messages (%1 bytes) from INBOX to %2\n")
                     .arg(before.at(uids[0]).first + before.at(uids[1]).first)
                     .arg(archive)
                     .toUtf8());
  EXPECT_EQ(ServerMessages(*server, user, archiveName).size(), 2u);
  // A copy leaves all three messages in INBOX.
  EXPECT_EQ(ServerMessages(*server, user, "INBOX").size(), 3u);

  ASSERT_EQ(run({QStringLiteral("-move"), QStringLiteral("-mailbox=INBOX"), QStringLiteral("-uids=%1").arg(uids[2]),
                 QStringLiteral("-to=") + old},
                &out, &err),
            0)
      << err.toStdString();
  // With one message the report uses the singular "message".
  EXPECT_EQ(out, QStringLiteral("Moved 1 message (%1 bytes) from INBOX to %2\n").arg(before.at(uids[2]).first).arg(old).toUtf8());
  EXPECT_EQ(ServerMessages(*server, user, server->MailboxName("Work/Old")).size(), 1u);
  EXPECT_EQ(ServerMessages(*server, user, "INBOX").count(uids[2]), 0u);

  // -delete without -expunge only marks the message. INBOX keeps it, so the count drops only by
  // the message moved out above, from 3 to 2.
  ASSERT_EQ(run({QStringLiteral("-delete"), QStringLiteral("-mailbox=INBOX"), QStringLiteral("-uids=%1").arg(uids[0])},
                &out, &err),
            0)
      << err.toStdString();
  EXPECT_TRUE(out.startsWith("Marked 1 message (")) << out.toStdString();
  EXPECT_TRUE(Flags(uids[0]).contains("\\Deleted"));
  EXPECT_EQ(ServerMessages(*server, user, "INBOX").size(), 2u);

  // After this command INBOX is empty. uids[0], marked by the previous command, is gone as well,
  // although the report counts one message.
  ASSERT_EQ(run({QStringLiteral("-delete"), QStringLiteral("-expunge"), QStringLiteral("-mailbox=INBOX"),
                 QStringLiteral("-uids=%1").arg(uids[1])},
                &out, &err),
            0)
      << err.toStdString();
  EXPECT_TRUE(out.startsWith("Deleted and expunged 1 message (")) << out.toStdString();
  EXPECT_TRUE(ServerMessages(*server, user, "INBOX").empty());

  // Wrong switches, unknown names (also of an account) and sets that are none: 2.
  const struct {
    QStringList args;
    int status;
  } refused[] = {
      {{QStringLiteral("-copy"), QStringLiteral("-mailbox=Nowhere"), QStringLiteral("-uids=1"), QStringLiteral("-to=") + archive}, 2},
      {{QStringLiteral("-copy"), QStringLiteral("-mailbox=") + archive, QStringLiteral("-uids=1"), QStringLiteral("-to=Nowhere")}, 2},
      {{QStringLiteral("-move"), QStringLiteral("-mailbox=") + archive, QStringLiteral("-uids=1:*"), QStringLiteral("-to=INBOX")}, 2},
      {{QStringLiteral("-delete"), QStringLiteral("-mailbox=") + archive, QStringLiteral("-uids=0")}, 2},
      {{QStringLiteral("-delete"), QStringLiteral("-mailbox=") + archive}, 2},
      {{QStringLiteral("-copy"), QStringLiteral("-mailbox=") + archive, QStringLiteral("-uids=1")}, 2},
      {{QStringLiteral("-copy"), QStringLiteral("-mailbox=") + archive, QStringLiteral("-uids=1"), QStringLiteral("-to=INBOX"),
        QStringLiteral("-toAccount=other")},
       2},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(run(r.args, &out, &err), r.status) << r.args.join(u' ').toStdString();
    EXPECT_FALSE(err.isEmpty()) << r.args.join(u' ').toStdString();
  }
  // err holds only the last run's output, so this checks the text of the unknown-account case.
  EXPECT_TRUE(err.contains("no account named \"other\"")) << err.toStdString();
  // Archive still holds the two copied messages, so none of the refused commands wrote to it.
  EXPECT_EQ(ServerMessages(*server, user, archiveName).size(), 2u);
}

// ---------------------------------------------------------------------------------------
// Faults a real server will not produce

using namespace ImapScript;

// Matches a tagged SELECT of INBOX only, then answers with the given EXISTS count, UIDVALIDITY 7
// and OK. Every scripted test therefore works on INBOX.
std::vector<TStep> Select(int count) {
  return {ExpectMatch("S\\d+ SELECT INBOX"),
          Send("* " + QByteArray::number(count) + " EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n"), Reply("OK\r\n")};
}

// A scripted run whose tree shows INBOX and Archive, with INBOX holding records of the
// given UIDs and sizes and its node counted from them.
struct TScriptedTwo : TScriptedWorkerRun {
  // Archive appears here without a prefix. INBOX's list is seeded with a record for each given UID
  // and size, and its node gets their count and total. For example, {10,1000}, {11,2000},
  // {12,2500} gives the node 3 messages of 5500 bytes.
  TScriptedTwo(std::vector<TStep> script, const std::vector<std::pair<quint32, qint64>>& messages)
      : TScriptedWorkerRun(std::move(script)) {
    run->Tree.Publish(BuildNodes(account.Name, {TMailboxEntry{QStringLiteral("INBOX"), "INBOX"},
                                                TMailboxEntry{QStringLiteral("Archive"), "Archive"}},
                                 u'/'));
    run->Lists.SetMailboxCount(run->Tree.Count());
    inbox = run->Tree.FindMailboxByFullName("INBOX");
    archive = run->Tree.FindMailboxByFullName("Archive");
    std::vector<TMessageInfo> records;
    qint64 bytes = 0;
    for (const auto& [uid, size] : messages) {
      TMessageInfo record;
      record.UID = uid;
      record.Size = size;
      bytes += size;
      records.push_back(record);
    }
    run->Lists.SetList(std::move(records), inbox);
    run->Tree.SetNodeContent(inbox, quint32(messages.size()), bytes);
  }
  // Every request targets INBOX by index, with Archive as the destination even for operations that
  // do not use one.
  THeadlessRun::TOutcome Run(int operation, const QList<quint32>& uids) {
    return TScriptedWorkerRun::Run(operation, [&](TRequest& request) {
      request.Data.MailboxIndex = inbox;
      request.Data.UIDs = uids;
      request.Data.DestMailboxIndex = archive;
    });
  }
  TNodeRecord Inbox() const { return run->Tree.Node(inbox); }
  TNodeRecord Archive() const { return run->Tree.Node(archive); }
  int inbox = -1, archive = -1;
};

// The whole set is refused first, and the worker must then retry each UID alone. The request gives
// {12, 10, 11}, yet the script expects the set "10:12" and then 10, 11 and 12 in ascending order.
TEST(TransferScripted, ASetRefusedIsSentAgainOneMessageAtATime) {
  const struct {
    int operation;
    QByteArray command;  // the pattern of the command, %1 the set
    const char* message;
    int archiveCount;  // the destination's count afterwards
  } cases[] = {
      {iopCopy, "S\\d+ UID COPY %1 \"?Archive\"?", "Some messages could not be copied!", 2},
      {iopSetSeen, "S\\d+ UID STORE %1 \\+FLAGS\\.SILENT \\(\\\\Seen\\)", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(OperationName(c.operation).toStdString());
    // Puts the given set into the case's command pattern in place of %1.
    const auto command = [&](const char* set) {
      return ExpectMatch(QByteArray(c.command).replace("%1", set));
    };
    TScriptedTwo two(Login() + Select(3) +
                         std::vector<TStep>{command("10:12"), Reply("NO [SERVERBUG] one of them is bad\r\n"),
                                            command("10"), Reply("OK\r\n"), command("11"), Reply("NO bad one\r\n"),
                                            command("12"), Reply("OK\r\n")},
                     {{10, 1000}, {11, 2000}, {12, 2500}});
    const THeadlessRun::TOutcome outcome = two.Run(c.operation, {12, 10, 11});
    EXPECT_EQ(outcome.Activity.Message, QString::fromUtf8(c.message));
    if (c.operation == iopCopy) {
      // Only UID 11 fails, so the copy ends as a warning that lists that UID. Archive gains 10 and
      // 12, which is 2 messages of 1000 + 2500 = 3500 bytes.
      EXPECT_EQ(outcome.Activity.Severity, svWarning);
      EXPECT_TRUE(outcome.Activity.ErrorLines.contains(QStringLiteral("ERROR copying message UID=11")))
          << outcome.Activity.ErrorLines.join(u'\n').toStdString();
      EXPECT_EQ(two.Archive().Size, 3500);
    } else {
      // Only the messages the server flagged show the flag.
      for (const auto& [uid, seen] : {std::pair{10u, true}, {11u, false}, {12u, true}}) {
        TMessageInfo record;
        ASSERT_GE(two.run->Lists.FindByUID(two.inbox, uid, &record), 0);
        EXPECT_EQ(record.Seen, seen) << uid;
      }
    }
    EXPECT_EQ(two.Archive().NumMsgs, quint32(c.archiveCount));
    // Finish must report nothing, which means the peer saw the scripted exchange it expected.
    EXPECT_EQ(two.Finish(), QString());
  }
}

// The tagged NO carries its response code and text into the failure message. The node keeps its 2
// messages and 3000 bytes, and the list keeps both records, because nothing was removed.
TEST(TransferScripted, ARefusedExpungeIsReportedAndTheSizesStay) {
  const struct {
    int operation;
    std::vector<TStep> before;  // what comes before the EXPUNGE
    const char* message;
  } cases[] = {
      {iopExpunge, {}, "Expunge failure: [CANNOT] not now"},
      {iopEmptyMailbox,
       {ExpectMatch("S\\d+ STORE 1:\\* \\+FLAGS\\.SILENT \\(\\\\Deleted\\)"), Reply("OK\r\n")},
       "Expunge failure: [CANNOT] not now"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(OperationName(c.operation).toStdString());
    TScriptedTwo two(Login() + Select(2) + c.before +
                         std::vector<TStep>{ExpectMatch("S\\d+ EXPUNGE"), Reply("NO [CANNOT] not now\r\n")},
                     {{10, 1000}, {11, 2000}});
    // An empty UID list, since both operations act on the whole mailbox.
    const THeadlessRun::TOutcome outcome = two.Run(c.operation, {});
    EXPECT_EQ(outcome.Activity.Message, QString::fromUtf8(c.message));
    EXPECT_EQ(outcome.Activity.Severity, svError);
    EXPECT_EQ(two.Inbox().NumMsgs, 2u);
    EXPECT_EQ(two.Inbox().Size, 3000);
    EXPECT_EQ(two.run->Lists.Count(two.inbox), 2);
    EXPECT_EQ(two.Finish(), QString());
  }
}

TEST(TransferScripted, AMoveCutOffHalfwayCopiesNothingTwice) {
  // 1001 messages with every other UID: a thousand runs fill the first set, the last UID
  // is the second. The connection drops while the second set is copied; the repeat
  // copies only that set, then marks and expunges what was moved.
  std::vector<std::pair<quint32, qint64>> messages;
  QList<quint32> uids;
  // Odd UIDs from 1 to 2001 give (2001 - 1) / 2 + 1 = 1001 messages of 100 bytes each. No two UIDs
  // are adjacent, so every UID is a run of its own.
  for (quint32 uid = 1; uid <= 2001; uid += 2) {
    messages.emplace_back(uid, 100);
    uids.append(uid);
  }
  // A pattern for the first set: it starts 1,3,5 and ends 1997,1999, which is a thousand
  // single-UID runs.
  const QByteArray firstSet = "1,3,5,[0-9,]*,1997,1999";
  const QByteArray caps = "IMAP4rev1 UIDPLUS";
  // After the second COPY is read, the peer resets the connection and accepts a new one. The
  // script then wants only "2001" copied again, followed by one STORE and one UID EXPUNGE per set.
  // UID EXPUNGE is used because the capabilities list UIDPLUS.
  TScriptedTwo two(Login(caps) + Select(1001) +
                       std::vector<TStep>{ExpectMatch("S\\d+ UID COPY " + firstSet + " \"?Archive\"?"), Reply("OK done\r\n"),
                                          ExpectMatch("S\\d+ UID COPY 2001 \"?Archive\"?"), Reset(), Accept()} +
                       Login(caps) + Select(1001) +
                       std::vector<TStep>{ExpectMatch("S\\d+ UID COPY 2001 \"?Archive\"?"), Reply("OK done\r\n"),
                                          ExpectMatch("S\\d+ UID STORE " + firstSet + " \\+FLAGS\\.SILENT \\(\\\\Deleted\\)"),
                                          Reply("OK\r\n"),
                                          ExpectMatch("S\\d+ UID STORE 2001 \\+FLAGS\\.SILENT \\(\\\\Deleted\\)"),
                                          Reply("OK\r\n"), ExpectMatch("S\\d+ UID EXPUNGE " + firstSet), Reply("OK\r\n"),
                                          ExpectMatch("S\\d+ UID EXPUNGE 2001"), Reply("OK\r\n")},
                   messages);
  const THeadlessRun::TOutcome outcome = two.Run(iopMove, uids);
  EXPECT_TRUE(outcome.Succeeded()) << outcome.Activity.Message.toStdString();
  EXPECT_EQ(two.Archive().NumMsgs, 1001u);
  // Archive holds 1001 × 100 = 100100 bytes, so no message was counted twice.
  EXPECT_EQ(two.Archive().Size, 100100);
  EXPECT_EQ(two.Inbox().NumMsgs, 0u);
  EXPECT_EQ(two.Inbox().Size, 0);
  EXPECT_EQ(two.run->Lists.Count(two.inbox), 0);
  EXPECT_EQ(two.Finish(), QString());
}

}  // namespace

namespace {

// Messages 10 and 11 are moved, and 12 is marked deleted only in the worker's list. With MOVE one
// UID MOVE is sent. With UIDPLUS the worker copies, marks and runs a UID EXPUNGE of just 10:11.
// With neither it selects again and runs a plain EXPUNGE, after which 12 also leaves the node and
// the list.
TEST(TransferScripted, AMoveUsesWhatTheServerOffersAndOnlyTheWholeExpungeTakesOthers) {
  // INBOX holds 10 and 11, moved, and 12, marked deleted before.
  const std::vector<TStep> copyAndMark{ExpectMatch("S\\d+ UID COPY 10:11 \"?Archive\"?"), Reply("OK\r\n"),
                                       ExpectMatch("S\\d+ UID STORE 10:11 \\+FLAGS\\.SILENT \\(\\\\Deleted\\)"),
                                       Reply("OK\r\n")};
  const struct {
    const char* capabilities;
    std::vector<TStep> steps;
    bool othersStay;
  } cases[] = {
      {"IMAP4rev1 MOVE UIDPLUS",
       {ExpectMatch("S\\d+ UID MOVE 10:11 \"?Archive\"?"), Reply("OK\r\n")}, true},
      {"IMAP4rev1 UIDPLUS", copyAndMark + std::vector<TStep>{ExpectMatch("S\\d+ UID EXPUNGE 10:11"), Reply("OK\r\n")},
       true},
      {"IMAP4rev1",
       copyAndMark + Select(3) + std::vector<TStep>{ExpectMatch("S\\d+ EXPUNGE"), Reply("OK\r\n")}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capabilities);
    TScriptedTwo two(Login(c.capabilities) + Select(3) + c.steps, {{10, 1000}, {11, 2000}, {12, 4000}});
    TMessageInfo marked;
    ASSERT_GE(two.run->Lists.FindByUID(two.inbox, 12, &marked), 0);
    marked.Deleted = true;
    // The mark lives only in the client's record. The scripted peer never hears of it.
    two.run->Lists.SetMessage(two.inbox, marked);

    const THeadlessRun::TOutcome outcome = two.Run(iopMove, {10, 11});
    EXPECT_TRUE(outcome.Succeeded()) << outcome.Activity.Message.toStdString();
    EXPECT_EQ(two.Archive().NumMsgs, 2u);
    EXPECT_EQ(two.Archive().Size, 3000);
    // In the plain-EXPUNGE case INBOX ends at 0 messages and 0 bytes, because the record of 12 was
    // marked deleted.
    EXPECT_EQ(two.Inbox().NumMsgs, c.othersStay ? 1u : 0u);
    EXPECT_EQ(two.Inbox().Size, c.othersStay ? 4000 : 0);
    EXPECT_EQ(two.run->Lists.FindByUID(two.inbox, 10), -1);
    EXPECT_EQ(two.run->Lists.FindByUID(two.inbox, 12) >= 0, c.othersStay);
    EXPECT_EQ(two.Finish(), QString());
  }
}

}  // namespace

namespace {

// The request carries Archive's index but the name "INBOX". The script expects the STORE in INBOX,
// and only INBOX's record may gain the flag. Archive's list holds a record with the same UID 10,
// so updating the record found by index would show up as a flagged Archive record.
TEST(TransferScripted, AFlagGoesToTheRequestsMailboxWhereverTheTreeNowShowsIt) {
  TScriptedTwo two(Login() + Select(1) +
                       std::vector<TStep>{ExpectMatch("S\\d+ UID STORE 10 \\+FLAGS\\.SILENT \\(\\\\Flagged\\)"),
                                          Reply("OK\r\n")},
                   {{10, 100}});
  // Archive's list holds a message of the same UID, and the request was made while
  // INBOX stood at Archive's index.
  TMessageInfo other;
  other.UID = 10;
  two.run->Lists.SetList({other}, two.archive);
  // Calls the base Run directly, because TScriptedTwo::Run always sets INBOX's index and no
  // mailbox name.
  const THeadlessRun::TOutcome outcome = two.TScriptedWorkerRun::Run(iopSetFlagged, [&](TRequest& request) {
    request.Data.MailboxIndex = two.archive;
    request.Data.MailboxFullName = "INBOX";
    request.Data.UIDs = {10};
  });
  EXPECT_TRUE(outcome.Succeeded()) << outcome.Activity.Message.toStdString();
  TMessageInfo record;
  ASSERT_GE(two.run->Lists.FindByUID(two.inbox, 10, &record), 0);
  EXPECT_TRUE(record.Flagged);
  ASSERT_GE(two.run->Lists.FindByUID(two.archive, 10, &record), 0);
  EXPECT_FALSE(record.Flagged);
  EXPECT_EQ(two.Finish(), QString());
}

}  // namespace

// One instance of each Transfer test per server kind, named with ServerKindName so that test names
// show the server.
INSTANTIATE_TEST_SUITE_P(Servers, Transfer, ::testing::ValuesIn(AllServerKinds()),
                         [](const auto& info) { return ServerKindName(info.param); });

// SetEnd gives the end index of the set that starts at first. The loop begins each set where the
// last one ended until every UID is covered, so an empty list yields no sets. 25000 consecutive
// UIDs split at each ten thousand. 2500 UIDs spaced two apart are single-UID runs, so they split
// at each thousand. {3,4,5,9} forms two runs and fits in one set ending at 4.
TEST(UidSets, ASetEndsAtAThousandRunsOrTenThousandUids) {
  // Builds count UIDs from 1 spaced step apart. For example, count 3 and step 2 give 1, 3, 5.
  const auto ascending = [](quint32 count, quint32 step) {
    std::vector<quint32> uids;
    for (quint32 k = 0; k < count; ++k) uids.push_back(1 + k * step);
    return uids;
  };
  struct Row {
    const char* Case;
    std::vector<quint32> Uids;
    std::vector<std::size_t> Ends;
  };
  const Row rows[] = {
      {"one run of 25,000", ascending(25000, 1), {10000, 20000, 25000}},
      {"every other UID: a run each", ascending(2500, 2), {1000, 2000, 2500}},
      {"a few", {3, 4, 5, 9}, {4}},
      {"none", {}, {}},
  };
  for (const Row& row : rows) {
    std::vector<std::size_t> ends;
    for (std::size_t first = 0; first < row.Uids.size(); first = ends.back())
      ends.push_back(UidBatches::SetEnd(row.Uids, first));
    EXPECT_EQ(ends, row.Ends) << row.Case;
  }
}

TEST_P(Transfer, AListHeldForTheDestinationIsReadAgainAfterACopyIntoIt) {
  auto run = Loaded();
  // Archive was created empty in SetUp, so its list is held with no records.
  ASSERT_TRUE(run->Run(iopGetMessages, run->archive).Succeeded());  // Archive's list is held, empty
  const THeadlessRun::TOutcome copied = run->Run(iopCopy, run->inbox, {uids[0], uids[1]}, run->archive);
  ASSERT_TRUE(copied.Succeeded()) << copied.Activity.Message.toStdString();
  // An expunge of Archive must not take the stale empty list for the truth.
  const THeadlessRun::TOutcome expunged = run->Run(iopExpunge, run->archive);
  EXPECT_TRUE(expunged.Succeeded()) << expunged.Activity.Message.toStdString();
  // Nothing in Archive is marked deleted, so the expunge must leave the two copied messages
  // counted. A count of 0 would come from the list read before the copy.
  EXPECT_EQ(run->tree().Node(run->archive).NumMsgs, 2u);
  run->ExpectNodeIsServers(*server, user, run->archive);
}
