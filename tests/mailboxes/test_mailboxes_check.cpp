// The size check end to end: against Dovecot in both namespace layouts and Cyrus in
// both namespace modes, with and without the folder cache, and against a scripted peer
// for the odd replies.

#include "imap/ImapCodec.h"
#include "logging/AppLogging.h"
#include "mailboxes/SizeReport.h"
#include "mailboxes/CheckerThread.h"
#include "mailboxes/ICache.h"
#include "mailboxes/MailboxTree.h"
#include "operations/MessageLists.h"
#include "operations/RequestWiring.h"
#include "requests/RequestFeedback.h"
#include "requests/RequestManager.h"
#include "settings/AppSettings.h"
#include "settings/EncryptIt.h"
#include "support/CyrusServer.h"
#include "support/DovecotServer.h"
#include "support/HeadlessProgram.h"
#include "support/MailFixtures.h"
#include "support/ScriptedImapServer.h"
#include "support/TempDir.h"
#include "util/ConsoleDisplay.h"
#include "util/HandOff.h"
#include "util/SizeFormat.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

namespace {


// One size check run the way the program runs it, minus the window.
class TCheck {
 public:
  /// `sizesFromStatus` false counts every mailbox message by message, whatever the server offers.
  TCheck(const QString& dataDir, bool caching, bool sizesFromStatus = true) : Cache(dataDir) {
    // The manager gets pointers to the display, the feedback object and the accounts held just
    // below, so a TCheck must outlive every request it runs.
    Requests = std::make_unique<TRequestManager>(&Display, &Feedback, &Accounts, 5000);
    // The caching switch goes into Settings before Settings is handed to CheckerContextFor on the
    // next line.
    Settings.MiscSettings.EnableCaching = caching;
    TCheckerContext context =
        CheckerContextFor(Settings, TSharedObjects{&Tree, &Lists, &Cache, &Display, nullptr}, Requests.get());
    // With false, the worker opens and fetches every mailbox that holds messages, even when the
    // server could report sizes in its listing.
    context.SizesFromStatus = sizesFromStatus;
    // The lambda captures the context by value, so each size-check thread built from this factory
    // gets its own copy. The copy still points at Tree, Lists, Cache and Display, which is why the
    // TCheck must outlive the threads.
    Requests->Threads().RegisterFactory(ttSizeCheck, [context] { return std::make_unique<TCheckerThread>(context); });
    // Messages addressed to invMain reach Invoker, whose handler sets Over. Without this routing
    // Run would never see a request end.
    Requests->SetInvokerTarget(invMain, &Invoker);
  }
  // Resetting in the destructor's body tears the manager and its threads down before any member it
  // holds pointers to is destroyed.
  ~TCheck() { Requests.reset(); }

  /// Runs a check of `account`; true when the request ran and reported no error.
  bool Run(const TAccountInfo& account, int mode = cmSizes) {
    // Over goes back to -1 so the wait below ends on this request's end, not on one left over from
    // an earlier Run.
    Over = -1;
    // The activity and data of this request are read back later through Id.
    auto request = std::make_unique<TRequest>(rkCheckSize, ttSizeCheck, invMain, account);
    request->CheckMode = mode;
    Id = Requests->InvokeRequest(std::move(request));
    QElapsedTimer timer;
    // The loop below pumps events in slices of up to 20 ms for at most 60 s. If no RequestOver
    // arrives in that time, Over stays -1 and Run returns false.
    timer.start();
    while (Over < 0 && timer.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Success needs both an ended request (Over 1) and an empty activity message. The
    // dropped-connection script ends with Over 1 and a message, so Run gives false there.
    return Over == 1 && Requests->ActivityOf(Id).Message.isEmpty();
  }

  /// The node of a displayed name.
  TNodeRecord Node(const QString& displayed) const {
    // Tests check Index > 0 on the result before trusting the figures, because a name can fail to
    // match.
    return Tree.Node(Tree.FindMailboxByDisplayedName(displayed));
  }

  // Progress and log text from the checker go to stderr.
  TConsoleDisplay Display{stderr};
  TConsoleRequestFeedback Feedback;
  TAppSettings Settings;
  TAccounts Accounts;
  TMailboxTree Tree;
  TMessageLists Lists;
  // The cache is rooted at the data directory. Two TChecks built on the same directory therefore
  // share what the first one stored, which the cache tests rely on.
  TICache Cache;
  // -1 until Run has placed a request.
  int Id = -1;
  // -1 while a request runs; afterwards, the LParam of its RequestOver message.
  int Over = -1;
  TAppMessageReceiver Invoker{[this](const TAppMessage& m) {
    // Only RequestOver is acted on. Its LParam is 1 even when the request ended with an error
    // message, as the dropped-connection test shows, so errors are read from the activity message
    // instead.
    if (m.Message == AppMsg::RequestOver) Over = static_cast<int>(m.LParam);
  }};
  // Declared last, so it would also be destroyed first; the explicit reset in the destructor makes
  // that order independent of the declaration order.
  std::unique_ptr<TRequestManager> Requests;
};



// The check against Dovecot in both layouts and Cyrus in both namespace modes.
class SizeCheck : public ::testing::TestWithParam<TServerKind> {
 protected:
  // Every test of the suite starts a fresh server of the parameter's kind and a fresh temporary
  // directory for logs and caches.
  void SetUp() override {
    HandOff::Install();
    server = std::make_unique<TAnyServer>(GetParam());
    QString error;
    // An ASSERT failing inside SetUp skips the test body, so a server that won't start fails the
    // test instead of hanging it.
    ASSERT_TRUE(server->Start(&error)) << error.toStdString();
    TLogConfig config;
    // The IMAP log is switched on so that LogCount can count the commands the checker sent.
    config.IMAPLog = 1;
    logging = std::make_unique<TAppLogging>(dir.Path(), config);
    // A cleared cache goes to the trash: keep it inside the test's directory.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.File(QStringLiteral("xdg"))));
  }

  // The argument uses '/' between levels; the result is the server's own name for it, with that
  // server's prefix and separator.
  QByteArray Name(const QByteArray& path) const { return server->MailboxName(path); }
  // A name that needs quoting on the wire; Cyrus refuses '"' and '\\' in names.
  QByteArray OddName() const { return server->IsCyrus() ? "Odd [bracketed] name" : "Odd \"quoted\" name"; }

  // The mailbox is created unless it is INBOX, which exists already. Message i gets a body of
  // bodyBytes*(i+1); for example, count 3 and 500 give bodies of 500, 1000 and 1500 octets.
  void Fill(const TTestUser& user, const QByteArray& path, int count, int bodyBytes) {
    QString error;
    const QByteArray mailbox = Name(path);
    if (mailbox != "INBOX") {
      // ASSERT in a void helper only returns from the helper, so a failure here is recorded but
      // the calling test goes on.
      ASSERT_TRUE(server->CreateMailbox(user, mailbox, &error)) << error.toStdString();
    }
    std::vector<TTestMessage> messages;
    for (int i = 0; i < count; ++i) messages.push_back({TestMessage(path + QByteArray::number(i), bodyBytes * (i + 1)), {}, {}});
    // With count 0 only the mailbox is created and nothing is appended.
    if (count > 0) {
      ASSERT_TRUE(server->AppendMany(user, mailbox, messages, nullptr, &error)) << error.toStdString();
    }
  }

  // The log is flushed first so that lines written by the worker thread are on disk.
  int LogCount(const QByteArray& text) {
    TAppLogging::FlushLog();
    // The count covers the whole log file since SetUp, so it only grows during a test. Tests
    // compare it against running totals or against values taken before a check.
    return static_cast<int>(TTempDir::Read(logging->LogFilePath()).count(text));
  }

  TTempDir dir;
  std::unique_ptr<TAnyServer> server;
  std::unique_ptr<TAppLogging> logging;
};

// What needs Dovecot's test users: its two kinds of quota.
class SizeCheckDovecot : public SizeCheck {};

}  // namespace

// The mailbox set mixes the cases: a sibling whose name starts like another ("Work 2023"), a child
// ("Work/Sub"), a name that needs quoting, a non-ASCII name already turned into modified UTF-7,
// and an empty mailbox.
TEST_P(SizeCheck, CountsAndSizesEqualTheServersWithTotalsSharesAndIcons) {
  const TTestUser& user = server->NormalUser();
  Fill(user, "INBOX", 3, 500);
  Fill(user, "Work", 2, 2000);
  Fill(user, "Work 2023", 1, 100);
  Fill(user, "Work/Sub", 4, 3000);
  Fill(user, OddName(), 1, 50);
  Fill(user, ImapCodec::EncodeMailboxName(QStringLiteral("Entwürfe")), 2, 10);
  Fill(user, "Empty", 0, 0);

  // Caching is off, so every figure comes from this run's talk with the server.
  TCheck check(dir.Path(), false);
  ASSERT_TRUE(check.Run(TestAccount(*server, user))) << check.Requests->ActivityOf(check.Id).Message.toStdString();

  // The separator and prefix turn the '/' paths into the displayed names the tree is searched by.
  const QChar sep = QLatin1Char(server->Separator());
  const QString prefix = QString::fromUtf8(server->Prefix());
  const auto shown = [&](const QString& path) { return prefix + QString(path).replace(u'/', sep); };
  // ServerSizes returns, for each wire name, a pair of message count and octets. "Empty" is left
  // out, so looking it up with at() would throw.
  const auto truth = ServerSizes(
      *server, user,
      {"INBOX", Name("Work"), Name("Work 2023"), Name("Work/Sub"), Name(OddName()),
       Name(ImapCodec::EncodeMailboxName(QStringLiteral("Entwürfe")))});

  const TNodeRecord work = check.Node(shown(QStringLiteral("Work")));
  const TNodeRecord sub = check.Node(shown(QStringLiteral("Work/Sub")));
  const TNodeRecord work2023 = check.Node(shown(QStringLiteral("Work 2023")));
  ASSERT_GT(work.Index, 0);
  ASSERT_GT(sub.Index, 0);
  // "Work 2023" sorts between "Work" and "Work/Sub" yet must not become Sub's parent.
  EXPECT_EQ(sub.Parent, work.Index);  // by the name hierarchy, not by sort order
  EXPECT_EQ(work2023.Parent, work.Parent);
  EXPECT_EQ(work.NumMsgs, 2u);
  EXPECT_EQ(work.Size, truth.at(Name("Work")).second);
  EXPECT_EQ(sub.Size, truth.at(Name("Work/Sub")).second);
  // Totals add the children: Work's 2 messages plus Sub's 4 give the 6 checked next.
  EXPECT_EQ(work.TotalSize, work.Size + sub.Size);
  EXPECT_EQ(work.TotalMsgs, 6u);
  // The percentage is measured against the parent's total, not the root's.
  EXPECT_EQ(sub.Percent, SizeFormat::Percent(sub.TotalSize, work.TotalSize));

  const TNodeRecord quoted = check.Node(shown(QString::fromLatin1(OddName())));
  EXPECT_EQ(quoted.Size, truth.at(Name(OddName())).second);
  // The tree is searched by the decoded name, while the server was given the encoded one.
  const TNodeRecord umlaut = check.Node(shown(QStringLiteral("Entwürfe")));
  EXPECT_EQ(umlaut.NumMsgs, 2u);
  EXPECT_EQ(check.Node(shown(QStringLiteral("Empty"))).NumMsgs, 0u);

  qint64 all = 0;
  for (const auto& [name, counted] : truth) all += counted.second;
  // Node 0 is the root. Its total is the sum over the listed mailboxes, and "Empty" adds nothing.
  EXPECT_EQ(check.Tree.Node(0).TotalSize, all);
  EXPECT_EQ(check.Tree.Node(0).Percent, 100);

  // Icons follow the thresholds: the biggest child of the root is red unless the
  // root has fewer children than the low-number threshold.
  for (const TNodeRecord& node : check.Tree.Snapshot()) {
    if (node.Index == 0 || node.Virtual) continue;
    const TNodeRecord parent = check.Tree.Node(node.Parent);
    // For example, a node at 30 % under a parent with at least 4 children gets icon 2, at 15 %
    // icon 1, at 10 % icon 0. Under a parent with 3 children it gets 0 at any percentage.
    const int expected = parent.NumChildren < 4 ? 0 : node.Percent > 25 ? 2 : node.Percent > 10 ? 1 : 0;
    EXPECT_EQ(node.ImageIndex, expected) << node.FullDisplayedName.toStdString();
  }
}

// "Workshop" starts with "Work" but is a sibling, so a root of "Work" must not take it or its
// child.
TEST_P(SizeCheck, ARootFolderIsTheMailboxAndWhatLiesBelowItNeverASiblingThatStartsAlike) {
  const TTestUser& user = server->NormalUser();
  Fill(user, "Work", 1, 100);
  Fill(user, "Work/Sub", 2, 100);
  Fill(user, "Workshop", 3, 100);
  Fill(user, "Workshop/Tools", 1, 100);
  // Each row gives the ExcludeRoot flag and the exact set of wire names the tree must hold.
  const struct {
    bool ExcludeRoot;
    std::set<QByteArray> Mailboxes;
  } rows[] = {
      {false, {Name("Work"), Name("Work/Sub")}},
      {true, {Name("Work/Sub")}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.ExcludeRoot ? "root excluded" : "root shown");
    TAccountInfo account = TestAccount(*server, user);
    account.RootFolder = QString::fromUtf8(Name("Work"));
    account.ExcludeRoot = row.ExcludeRoot;
    // Each row gets a fresh TCheck without caching, so the rows can't leak figures into each
    // other.
    TCheck check(dir.Path(), false);
    ASSERT_TRUE(check.Run(account)) << check.Requests->ActivityOf(check.Id).Message.toStdString();
    std::set<QByteArray> shown;
    // Nodes without a wire name, such as the root, are left out of the comparison.
    for (const TNodeRecord& node : check.Tree.Snapshot())
      if (!node.FullMailboxName.isEmpty()) shown.insert(node.FullMailboxName);
    EXPECT_EQ(shown, row.Mailboxes);
    // Below an excluded root the names start after it: "Sub", whatever the layout.
    if (row.ExcludeRoot) {
      // Index 0 is the root, so finding "Sub" at index 1 or above means it was shown by its last
      // part alone.
      EXPECT_GE(check.Tree.FindMailboxByDisplayedName(QStringLiteral("Sub")), 1);
    }
    // With the root shown, Work's 1 message plus Sub's 2 give 3; with the root excluded, only
    // Sub's 2 remain. Workshop's 4 messages never count.
    EXPECT_EQ(check.Tree.Node(0).TotalMsgs, row.ExcludeRoot ? 2u : 3u);
  }
}

TEST_P(SizeCheck, TheListingsSizesEqualTheMessageByMessageCountInOneRoundTrip) {
  struct TFilled {
    QByteArray path;  // as for Fill: "/" between levels, modified UTF-7 already applied
    int count;
    int bodyBytes;
  };
  struct TShape {
    const char* name;
    std::vector<TFilled> filled;
    std::vector<QString> noSelect;  // shown names that must be listed as only names
  };
  // Encoded once here so that the Fill calls and the wire-name keys below use the same bytes.
  const QByteArray umlaut = ImapCodec::EncodeMailboxName(QStringLiteral("Entwürfe"));
  // Each shape adds its mailboxes to the account; every check covers all of them.
  const std::vector<TShape> shapes = {
      {"an empty mailbox beside an empty INBOX", {{"Empty", 0, 0}}, {}},
      {"several mailboxes of different sizes",
       {{"INBOX", 3, 500}, {"Work", 2, 2000}, {"Work/Sub", 4, 3000}, {"Big", 30, 7000}}, {}},
      // Cyrus makes the parent a mailbox of its own, which the check then opens.
      {"a parent that is only a name", {{"Parent/Child", 2, 300}},
       server->IsCyrus() ? std::vector<QString>{} : std::vector<QString>{QStringLiteral("Parent")}},
      {"names with non-ASCII, quotes, a backslash (an ampersand on Cyrus) and spaces",
       {{umlaut, 2, 10}, {OddName(), 1, 50}, {server->IsCyrus() ? "Ampersand &- Co" : "Back\\slash", 1, 40},
        {"With space", 3, 90}},
       {}},
  };
  const TTestUser& user = server->NormalUser();
  // All shapes are checked on one account, and the server keeps what earlier shapes added, so each
  // check covers every mailbox created so far.
  const TAccountInfo account = TestAccount(*server, user);
  const QChar sep = QLatin1Char(server->Separator());
  const QString prefix = QString::fromUtf8(server->Prefix());
  // INBOX is a key from the start with 0 messages, so the empty-INBOX shape still expects it.
  std::map<QByteArray, int> selectable{{"INBOX", 0}};  // wire name: messages put in
  for (const TShape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    for (const TFilled& filled : shape.filled) {
      Fill(user, filled.path, filled.count, filled.bodyBytes);
      // Keyed by wire name. For "INBOX", Name() gives "INBOX", which is also the key Fill treats
      // as already existing.
      selectable[Name(filled.path)] += filled.count;
    }
    // Adding 0 inserts Cyrus's implicit "Parent" as a selectable key with no messages, without
    // touching any count already there.
    if (server->IsCyrus() && shape.filled.front().path == "Parent/Child") selectable[Name("Parent")] += 0;
    // Every node's figures, by wire name (or shown name for one without).
    using TFigures = std::map<QString, std::tuple<quint32, qint64, bool>>;
    // Keyed by wire name, or by displayed name for nodes that have none; each value holds count,
    // size and NoSelect. Two checks agree only if every node matches on all three.
    const auto figures = [](const TCheck& check) {
      TFigures all;
      for (const TNodeRecord& node : check.Tree.Snapshot())
        if (node.Index > 0)
          all[node.FullMailboxName.isEmpty() ? node.FullDisplayedName : QString::fromLatin1(node.FullMailboxName)] = {
              node.NumMsgs, node.Size, node.NoSelect};
      return all;
    };
    // Message by message, the listing's counts spare the empty mailboxes: only those
    // holding messages are opened, each with its FETCH.
    const int examinesBefore = LogCount(" EXAMINE "), fetchesBefore = LogCount(" FETCH ");
    TCheck oneByOne(dir.Path(), false, false);
    ASSERT_TRUE(oneByOne.Run(account)) << oneByOne.Requests->ActivityOf(oneByOne.Id).Message.toStdString();
    // Only mailboxes with messages are opened. After the second shape, for example, INBOX 3, Work
    // 2, Work/Sub 4 and Big 30 make 4, while Empty makes none.
    const int holding = static_cast<int>(
        std::count_if(selectable.begin(), selectable.end(), [](const auto& entry) { return entry.second > 0; }));
    EXPECT_EQ(LogCount(" EXAMINE ") - examinesBefore, holding);
    EXPECT_EQ(LogCount(" FETCH ") - fetchesBefore, holding);

    const int examines = LogCount(" EXAMINE ");
    const int fetches = LogCount(" FETCH ");
    const int statuses = LogCount(" STATUS ");
    // The default third argument lets this check take sizes from the listing.
    TCheck listing(dir.Path(), false);
    ASSERT_TRUE(listing.Run(account)) << listing.Requests->ActivityOf(listing.Id).Message.toStdString();
    // One listing with every mailbox's figures, and no command of any mailbox's own.
    EXPECT_EQ(LogCount(" RETURN (STATUS (MESSAGES SIZE))"), 1 + static_cast<int>(&shape - shapes.data()));
    EXPECT_EQ(LogCount(" EXAMINE "), examines);
    EXPECT_EQ(LogCount(" SELECT "), 0);
    EXPECT_EQ(LogCount(" FETCH "), fetches);
    // " STATUS " needs a space before it, so the listing's "(STATUS" option is not counted here.
    EXPECT_EQ(LogCount(" STATUS "), statuses);

    // Both ways of counting must build the same tree: same nodes, counts, sizes and NoSelect
    // flags.
    EXPECT_EQ(figures(listing), figures(oneByOne));
    QList<QByteArray> filled;  // the server's own count answers only for mailboxes with messages
    for (const auto& [wire, count] : selectable)
      if (count > 0) filled << wire;
    const auto truth = ServerSizes(*server, user, filled);
    for (const auto& [wire, count] : selectable) {
      SCOPED_TRACE(wire.toStdString());
      const auto node = listing.Tree.Node(listing.Tree.FindMailboxByFullName(wire));
      EXPECT_EQ(node.FullMailboxName, wire);
      EXPECT_EQ(node.NumMsgs, static_cast<quint32>(count));
      // For a mailbox without messages the size must be 0, and ServerSizes was never asked about
      // it.
      EXPECT_EQ(node.Size, count > 0 ? truth.at(wire).second : 0);
      // Every selectable mailbox must have been counted, none left as Uncounted.
      EXPECT_FALSE(node.Uncounted);
    }
    for (const QString& shown : shape.noSelect) {
      const TNodeRecord node = listing.Node(prefix + QString(shown).replace(u'/', sep));
      ASSERT_GT(node.Index, 0) << shown.toStdString();
      // A name-only parent may appear either as a NoSelect node or as a virtual one; either way it
      // holds no messages.
      EXPECT_TRUE(node.NoSelect || node.Virtual) << shown.toStdString();
      EXPECT_EQ(node.NumMsgs, 0u);
    }
    // Totals at the root must agree too, not only per node.
    EXPECT_EQ(listing.Tree.Node(0).TotalSize, oneByOne.Tree.Node(0).TotalSize);
    EXPECT_EQ(listing.Tree.Node(0).TotalMsgs, oneByOne.Tree.Node(0).TotalMsgs);
  }
}

// Each row pairs one of Dovecot's quota test users with the exact text expected for it.
TEST_P(SizeCheckDovecot, QuotaTextsForBothKindsOfQuota) {
  struct Row {
    const TTestUser& user;
    const char* text;
  };
  const Row rows[] = {
      {TDovecotServer::QuotaUser(), "Storage quota: 0 B of 10 MiB (0 %)"},
      {TDovecotServer::StorageQuotaUser(), "Storage quota: 0 B of 1 MiB (0 %)"},
  };
  for (const Row& row : rows) {
    TCheck check(dir.Path(), false);
    // cmHierarchy runs the check without sizes; the quota figures still come back in the request's
    // data.
    ASSERT_TRUE(check.Run(TestAccount(*server, row.user), cmHierarchy));
    const TRequestDataInfo data = check.Requests->DataOf(check.Id);
    TQuotaInfo quota;
    // The data stores the quota kind as a plain number; it is cast back before QuotaText formats
    // it.
    quota.Kind = static_cast<TQuotaInfo::TKind>(data.QuotaKind);
    quota.Used = data.QuotaUsed;
    quota.Limit = data.QuotaLimit;
    EXPECT_EQ(QuotaText(quota), QString::fromLatin1(row.text));
  }
}

// Every step builds a new TCheck with caching on and the same data directory, so each run starts
// from what the previous one stored. LogCount totals grow across steps.
TEST_P(SizeCheck, TheCacheAsksOnlyForWhatChanged) {
  const TTestUser& user = server->NormalUser();
  Fill(user, "INBOX", 2, 100);
  Fill(user, "Archive", 3, 700);
  const TAccountInfo account = TestAccount(*server, user);
  // Asked anew at each step, because the steps change Archive on the server.
  const auto archiveSize = [&] {
    return ServerSizes(*server, user, {Name("Archive")}).at(Name("Archive"));
  };
  const QString archive = QString::fromUtf8(server->Prefix()) + QStringLiteral("Archive");
  // The lambda uses EXPECT and not ASSERT, so a failed step does not stop the steps after it.
  const auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    TCheck run(dir.Path(), true);
    EXPECT_TRUE(run.Run(account));
    const auto truth = archiveSize();
    EXPECT_EQ(run.Node(archive).NumMsgs, static_cast<quint32>(truth.first));
    EXPECT_EQ(run.Node(archive).Size, truth.second);
  };

  check("first check fills the cache");
  // One FETCH each for INBOX and Archive fills the cache.
  EXPECT_EQ(LogCount(" FETCH "), 2);  // one per mailbox

  EXPECT_EQ(LogCount(" SELECT "), 0);  // only read: opened with EXAMINE
  EXPECT_EQ(LogCount(" EXAMINE "), 2);
  // With caching the listing also asks for UIDNEXT and UIDVALIDITY, which the later steps compare
  // against the cache.
  EXPECT_EQ(LogCount("RETURN (STATUS (MESSAGES UIDNEXT UIDVALIDITY SIZE))"), 1);

  check("nothing changed: no FETCH, not even an EXAMINE");
  // Both totals are unchanged from the first step: nothing was opened or fetched.
  EXPECT_EQ(LogCount(" FETCH "), 2);
  EXPECT_EQ(LogCount(" EXAMINE "), 2);
  EXPECT_EQ(LogCount(" STATUS "), 0);  // the listing brought every mailbox's status

  {
    // A summary whose sum of sizes disagrees with the server's SIZE is not shown: the
    // mailbox is opened and its table's sum counts (and mends the summary).
    TICache cache(dir.Path());
    // This cache object lives only inside the braces, so it is gone before the next step's TCheck
    // opens the same directory.
    cache.OpenAccount(account.Name);
    TCachedFolderInfo info = cache.GetFolderInfo(QString::fromLatin1(Name("Archive")));
    ASSERT_GT(info.Size, 0);
    // The size the cache stores for Archive is pushed 1000 octets away from the server's SIZE.
    info.Size += 1000;
    cache.UpdateFolderInfo(info);
  }
  check("a summary off by 1000 octets: opened, nothing fetched");
  // Opening the mailbox is enough: the sum comes from the message table already in the cache, with
  // no FETCH.
  EXPECT_EQ(LogCount(" FETCH "), 2);
  // Archive has now been opened twice, once in the first step and once here.
  EXPECT_EQ(LogCount(" EXAMINE " + Name("Archive")), 2);
  check("mended: nothing opened again");
  // The mended summary matches the server again, so the total stays at 3 (two from the first step
  // plus this mailbox's second opening).
  EXPECT_EQ(LogCount(" EXAMINE "), 3);

  QString error;
  // Archive held UIDs 1 to 3, so the new message becomes UID 4, the start of the range fetched
  // next.
  ASSERT_TRUE(server->Append(user, Name("Archive"), {TestMessage("new", 4000), {}, {}}, nullptr, &error));
  check("one message added: only that mailbox opened, only the new range fetched");
  EXPECT_EQ(LogCount(" FETCH "), 3);
  // Only the range from the new UID upwards is asked for, not the whole mailbox.
  EXPECT_EQ(LogCount(" UID FETCH 4:* (UID RFC822.SIZE)"), 1);
  EXPECT_EQ(LogCount(" EXAMINE "), 4);
  // Of the 4 EXAMINEs so far, 3 were of Archive; INBOX stayed closed.
  EXPECT_EQ(LogCount(" EXAMINE " + Name("Archive")), 3);

  ASSERT_TRUE(server->Expunge(user, Name("Archive"), "2", &error)) << error.toStdString();
  check("one message expunged by another session: no FETCH either");
  // The expunge leaves the FETCH total unchanged, while the lambda still checks the new count and
  // size.
  EXPECT_EQ(LogCount(" FETCH "), 3);

  ASSERT_TRUE(server->RecreateMailbox(user, Name("Archive"), &error)) << error.toStdString();
  ASSERT_TRUE(server->Append(user, Name("Archive"), {TestMessage("again", 10), {}, {}}, nullptr, &error));
  // With a new UIDVALIDITY, the stored table is no longer used for Archive.
  check("deleted and created again: a new UIDVALIDITY, fetched whole");
  EXPECT_EQ(LogCount(" FETCH "), 4);
  // The first step's two whole fetches plus this one give 3.
  EXPECT_EQ(LogCount(" UID FETCH 1:* (UID RFC822.SIZE)"), 3);

  // A damaged message cache file is thrown away and the check still succeeds.
  for (const QFileInfo& file : QDir(dir.File(QStringLiteral("cache"))).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
    for (const QFileInfo& cacheFile : QDir(file.filePath()).entryInfoList(QDir::Files))
      if (cacheFile.fileName() != QStringLiteral("master.idx")) TTempDir::Write(cacheFile.filePath(), "garbage");
  // A new message forces the check to open Archive and read its damaged cache file. The lambda's
  // checks prove the figures still match the server.
  ASSERT_TRUE(server->Append(user, Name("Archive"), {TestMessage("more", 10), {}, {}}, nullptr, &error));
  check("damaged cache file");
}

TEST_P(SizeCheck, HeadlessReportFormats) {
  const TTestUser& user = server->NormalUser();
  Fill(user, "INBOX", 1, 100);
  // The comma in this name forces its CSV row to be quoted.
  Fill(user, "Bills, 2024", 1, 100);
  TCheck check(dir.Path(), false);
  ASSERT_TRUE(check.Run(TestAccount(*server, user)));
  const std::vector<TNodeRecord> nodes = check.Tree.Snapshot();

  // Row 0 is the header, row 1 the account's root, and the mailbox rows follow.
  const QList<QByteArray> csv = SizeReport::Csv(nodes).split('\n');
  EXPECT_EQ(csv[0], QByteArray("Displayed Name, Full Mailbox Name, Number of Messages, Total Number of Messages, "
                               "Size, Total Size, Percent of Parent"));
  EXPECT_TRUE(csv[1].startsWith("Account: " + TestAccount(*server, user).Name.toUtf8() + ",,"));
  // The root row ends with its share of 100 %.
  EXPECT_TRUE(csv[1].endsWith(",100%"));
  bool quoted = false;
  for (const QByteArray& row : csv)
    if (row.contains("Bills")) {
      quoted = true;
      EXPECT_TRUE(row.startsWith("\"")) << row.toStdString();
    }
  EXPECT_TRUE(quoted);

  // An empty TQuotaInfo stands for a quota that could not be read, which the text report below
  // names.
  const QJsonDocument json = QJsonDocument::fromJson(SizeReport::Json(QStringLiteral("x"), nodes, TQuotaInfo{}));
  ASSERT_TRUE(json.isObject());
  // The JSON holds one element per tree node, root included.
  EXPECT_EQ(json[QStringLiteral("mailboxes")].toArray().size(), static_cast<qsizetype>(nodes.size()));
  EXPECT_TRUE(SizeReport::Text(nodes, TQuotaInfo{}, 0).contains("Couldn't retrieve storage quota"));
}

TEST_P(SizeCheck, TheProgramPrintsTheReportInEveryFormat) {
  const TTestUser& user = server->NormalUser();
  Fill(user, "INBOX", 2, 100);
  Fill(user, "Sent", 1, 300);
  const QString data = dir.File(QStringLiteral("data"));
  QDir().mkpath(data);
  TAppSettings settings;
  // The headless program reads its account from the settings file saved here, not from this
  // process's state.
  ASSERT_TRUE(settings.Accounts.AddAccount(TestAccount(*server, user)));
  ASSERT_TRUE(SaveSettings(settings, SettingsFilePath(data)));

  const QString name = TestAccount(*server, user).Name;
  // Every run passes -check, an account name (the saved one unless another is given) and the data
  // directory; extra holds further options.
  const auto run = [&](const QStringList& extra, QByteArray* out, const QString& account = QString()) {
    return RunHeadlessProgram(QStringList{QStringLiteral("-check"), QStringLiteral("-account=") + (account.isEmpty() ? name : account),
                                          QStringLiteral("-dataDir=") + data} + extra,
                              out);
  };
  QByteArray out;
  ASSERT_EQ(run({}, &out), 0);
  EXPECT_TRUE(out.startsWith("Mailbox")) << out.toStdString();
  EXPECT_TRUE(out.contains("Account: " + name.toUtf8()));
  // Either wording is accepted, because the servers differ on quota support.
  EXPECT_TRUE(out.contains("Storage Quota: Not supported by server") || out.contains("quota"));

  ASSERT_EQ(run({QStringLiteral("-format=csv")}, &out), 0);
  EXPECT_TRUE(out.startsWith("Displayed Name, Full Mailbox Name,"));
  // Four line ends: header, root, INBOX and Sent.
  EXPECT_EQ(out.count('\n'), 4);  // header, root, INBOX, Sent

  ASSERT_EQ(run({QStringLiteral("-format=json")}, &out), 0);
  const QJsonDocument json = QJsonDocument::fromJson(out);
  ASSERT_TRUE(json.isObject()) << out.toStdString();
  const QJsonArray rows = json[QStringLiteral("mailboxes")].toArray();
  ASSERT_GE(rows.size(), 3);
  EXPECT_EQ(rows[0].toObject()[QStringLiteral("percentOfParent")].toInt(), 100);

  // An unknown format makes the program exit with status 2.
  EXPECT_EQ(run({QStringLiteral("-format=xml")}, &out), 2);
  // An account missing from the settings must make the program fail.
  EXPECT_NE(run({}, &out, QStringLiteral("nobody")), 0);
}

// Test names carry the server kind, so each instantiation shows in the output under its own name.
INSTANTIATE_TEST_SUITE_P(Servers, SizeCheck, ::testing::ValuesIn(AllServerKinds()),
                         [](const auto& info) { return ServerKindName(info.param); });
// Only the two Dovecot layouts run the quota test.
INSTANTIATE_TEST_SUITE_P(Layouts, SizeCheckDovecot,
                         ::testing::Values(TServerKind::DovecotRoot, TServerKind::DovecotInboxDot),
                         [](const auto& info) { return ServerKindName(info.param); });

// The script is followed step by step. Any command that differs from the next Expect shows up in
// server.Failure().
TEST(SizeCheckScripted, OddRepliesRefusedSelectsAndADroppedConnection) {
  using namespace ImapScript;
  // The literal {5} carries the name "Other". Ghost is \Noselect. The checker opens Bad, then
  // INBOX, then Other, and the script expects exactly that order.
  TScriptedImapServer server({
      Send("* OK ready\r\n"), Expect("S1 CAPABILITY"), Send("* CAPABILITY IMAP4rev1\r\n"), Reply("OK\r\n"),
      ExpectPrefix("S2 LOGIN"), Reply("OK [CAPABILITY IMAP4rev1] in\r\n"),
      Expect("S3 NOOP"), Reply("OK\r\n"),
      Expect("S4 LIST \"\" \"\""), Send("* LIST (\\Noselect) \"/\" \"\"\r\n"), Reply("OK\r\n"),
      ExpectPrefix("S5 LIST \"\" "),
      Send("* LIST () \"/\" INBOX\r\n* LIST () \"/\" Bad\r\n* LIST () \"/\" {5}\r\nOther\r\n"
           "* LIST (\\Noselect) \"/\" Ghost\r\n"),
      Reply("OK\r\n"),
      // Each EXAMINE comes with its FETCH; behind a refused one the FETCH fails too.
      Expect("S6 EXAMINE Bad"), Reply("NO [NONEXISTENT] gone\r\n"),
      Expect("S7 FETCH 1:* (UID RFC822.SIZE)"), Reply("BAD no mailbox selected\r\n"),
      Expect("S8 EXAMINE INBOX"), Send("* 2 EXISTS\r\n* OK [UIDVALIDITY 3000000000] ok\r\n"), Reply("OK\r\n"),
      Expect("S9 FETCH 1:* (UID RFC822.SIZE)"),
      Send("* 1 FETCH (RFC822.SIZE 100 UID 2147483650)\r\n* FLAGS (\\Seen)\r\n"
           "* 2 FETCH (FLAGS (\\Seen) UID 4294967295 RFC822.SIZE 250)\r\n* 3 EXISTS\r\n"
           "* 3 FETCH (FLAGS (\\Seen))\r\n"),
      Reply("OK done\r\n"),
      Expect("S10 EXAMINE Other"), Send("* 1 EXISTS\r\n"), Reply("OK\r\n"),
      Expect("S11 FETCH 1:* (UID RFC822.SIZE)"), Send("* 1 FETCH (UID 7 RFC8"), Stall(50), Reset()});
  HandOff::Install();
  TTempDir dir;
  TCheck check(dir.Path(), false);
  const TAccountInfo account = ScriptedAccount(server.Port());

  // Other's FETCH is cut off in the middle and the connection reset, so the request ends with an
  // error message.
  EXPECT_FALSE(check.Run(account));  // the dropped connection is not a success
  // The request still ends with RequestOver carrying 1; only the message tells of the failure.
  EXPECT_EQ(check.Over, 1);
  EXPECT_EQ(check.Requests->ActivityOf(check.Id).Message,
            QStringLiteral("An unexpected error has occurred. Unable to retrieve mailbox sizes."));
  // Every scripted command arrived in order, including the FETCH sent after Bad's refused EXAMINE.
  EXPECT_TRUE(server.Failure().isEmpty()) << server.Failure().toStdString();

  const TNodeRecord inbox = check.Node(QStringLiteral("INBOX"));
  // The server announced a third message mid-fetch, but no size came for it, so only 2 are
  // counted.
  EXPECT_EQ(inbox.NumMsgs, 2u);
  // 100 + 250. The FETCH carrying only FLAGS and the untagged FLAGS and EXISTS lines add nothing.
  EXPECT_EQ(inbox.Size, 350);
  // The largest 32-bit unsigned value must come through whole.
  EXPECT_EQ(inbox.MaxUid, 4294967295u);
  // A UIDVALIDITY above the signed 32-bit range is kept as an unsigned value.
  EXPECT_EQ(inbox.UidValidity, 3000000000u);
  // Bad's refused EXAMINE and failed FETCH leave it at 0.
  EXPECT_EQ(check.Node(QStringLiteral("Bad")).Size, 0);
  EXPECT_EQ(check.Node(QStringLiteral("Ghost")).NumMsgs, 0u);  // never selected
}

namespace {

// Logged in, the connection checked and the separator asked for, up to the listing.
std::vector<ImapScript::TStep> UpToTheListing() {
  using namespace ImapScript;
  // The steps stop at the account's LIST; each caller appends that listing's answer and what
  // follows it.
  return {Send("* OK ready\r\n"), Expect("S1 CAPABILITY"), Send("* CAPABILITY IMAP4rev1\r\n"), Reply("OK\r\n"),
          ExpectPrefix("S2 LOGIN"), Reply("OK [CAPABILITY IMAP4rev1] in\r\n"), Expect("S3 NOOP"), Reply("OK\r\n"),
          Expect("S4 LIST \"\" \"\""), Send("* LIST (\\Noselect) \"/\" \"\"\r\n"), Reply("OK\r\n"),
          ExpectPrefix("S5 LIST \"\" ")};
}

using ImapScript::operator+;

}  // namespace

// The refused and cut-off rows fail the check, while the empty listing falls back to listing INBOX
// alone.
TEST(SizeCheckScripted, OnlyAnEmptyListingFallsBackToInboxAFailedOneFailsTheCheck) {
  using namespace ImapScript;
  struct TRow {
    const char* name;
    std::vector<TStep> listing;  // after the LIST of the account's mailboxes
    // The test compares with startsWith, so a row can give just the start of the expected message.
    QString message;             // empty: the check succeeds with INBOX alone
  };
  // Only the empty listing is followed by a second LIST for INBOX; the other two rows end before
  // any further command.
  const std::vector<TRow> rows = {
      {"an empty listing", {Reply("OK nothing\r\n"), Expect("S6 LIST \"\" \"INBOX\""),
                            Send("* LIST () \"/\" INBOX\r\n"), Reply("OK\r\n")}, QString()},
      {"a refused listing", {Reply("NO [SERVERBUG] broken\r\n")},
       QStringLiteral("Error occurred while trying to retrieve the mailbox hierarchy: "
                      "The server refused to list the mailboxes: NO [SERVERBUG] broken")},
      {"a listing cut off", {Send("* LIST () \"/\" INBOX\r\n"), Reset()},
       QStringLiteral("Error occurred while trying to retrieve the mailbox hierarchy: The mailbox list did not arrive (")},
  };
  HandOff::Install();
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row runs against its own scripted server and temporary directory.
    TScriptedImapServer server(UpToTheListing() + row.listing);
    TTempDir dir;
    TCheck check(dir.Path(), false);
    // cmHierarchy runs the check without sizes, so the listing alone decides success.
    EXPECT_EQ(check.Run(ScriptedAccount(server.Port()), cmHierarchy), row.message.isEmpty());
    const QString message = check.Requests->ActivityOf(check.Id).Message;
    if (row.message.isEmpty()) {
      EXPECT_TRUE(message.isEmpty()) << message.toStdString();
      // After the fallback, INBOX is the only mailbox shown, at index 1 or above.
      EXPECT_GE(check.Tree.FindMailboxByDisplayedName(QStringLiteral("INBOX")), 1);
    } else {
      EXPECT_TRUE(message.startsWith(row.message)) << message.toStdString();
    }
    EXPECT_TRUE(server.Failure().isEmpty()) << server.Failure().toStdString();
  }
}

TEST(SizeCheckScripted, AServerThatStopsAnsweringBeforeTheCheckIsNamedSo) {
  using namespace ImapScript;
  // The script ends at the NOOP that follows the login, which each row answers in its own way.
  const std::vector<TStep> loggedIn = {Send("* OK ready\r\n"), Expect("S1 CAPABILITY"),
                                       Send("* CAPABILITY IMAP4rev1\r\n"), Reply("OK\r\n"), ExpectPrefix("S2 LOGIN"),
                                       Reply("OK [CAPABILITY IMAP4rev1] in\r\n"), Expect("S3 NOOP")};
  const struct {
    const char* Name;
    std::vector<TStep> AtTheProbe;
    const char* Cause;
  } rows[] = {
      {"silent", {StallUntilClose(10000)}, "(the server stopped answering: no answer within 1 s)"},
      {"closing", {Close()}, "(the server closed the connection)"},
  };
  HandOff::Install();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    TScriptedImapServer server(loggedIn + row.AtTheProbe);
    TTempDir dir;
    TCheck check(dir.Path(), false);
    EXPECT_FALSE(check.Run(ScriptedAccount(server.Port()), cmHierarchy));
    // Both rows expect the same message, differing only in the cause appended at the end.
    EXPECT_EQ(check.Requests->ActivityOf(check.Id).Message,
              QStringLiteral("Error occurred while trying to retrieve the mailbox hierarchy: "
                             "Internal error - Not connected to imap server ") +
                  QString::fromLatin1(row.Cause));
  }
}

// Each row gives the untagged FETCH lines and the tagged answer for a two-message INBOX. A row
// with a message expects the check to fail with that message's start.
TEST(SizeCheckScripted, SizesThatCannotBeBelievedFailTheMailboxsFigures) {
  using namespace ImapScript;
  struct TRow {
    const char* name;
    QByteArray fetched;  // the untagged part of the FETCH answer
    QByteArray tagged;
    qint64 size;         // INBOX's size when the check succeeds
    QString message;     // empty: the check succeeds
  };
  // Every failure message starts with this prefix naming the mailbox.
  const QString figures = QStringLiteral("Unable to give the size of mailbox \"INBOX\": ");
  const std::vector<TRow> rows = {
      {"sizes up to 64 GiB, flag news between them",
       "* 1 FETCH (UID 1 RFC822.SIZE 68719476736)\r\n* 1 FETCH (FLAGS (\\Seen))\r\n* 2 FETCH (RFC822.SIZE 5 UID 2)\r\n",
       "OK done", 68719476741, QString()},
      {"a size above 64 GiB", "* 1 FETCH (UID 1 RFC822.SIZE 68719476737)\r\n* 2 FETCH (UID 2 RFC822.SIZE 5)\r\n",
       "OK done", 0, figures + QStringLiteral("the server's answer cannot be read: * 1 FETCH (UID 1 RFC822.SIZE 68719476737)")},
      {"a size of 2^63-1",
       "* 1 FETCH (UID 1 RFC822.SIZE 9223372036854775807)\r\n* 2 FETCH (UID 2 RFC822.SIZE 5)\r\n", "OK done", 0,
       figures + QStringLiteral("the server's answer cannot be read: ")},
      {"a negative size", "* 1 FETCH (UID 1 RFC822.SIZE -5)\r\n* 2 FETCH (UID 2 RFC822.SIZE 5)\r\n", "OK done", 0,
       figures + QStringLiteral("the server's answer cannot be read: ")},
      {"twenty digits", "* 1 FETCH (UID 1 RFC822.SIZE 12345678901234567890)\r\n* 2 FETCH (UID 2 RFC822.SIZE 5)\r\n",
       "OK done", 0, figures + QStringLiteral("the server's answer cannot be read: ")},
      {"unbalanced parentheses", "* 1 FETCH (UID 1 RFC822.SIZE 100\r\n* 2 FETCH (UID 2 RFC822.SIZE 5))\r\n",
       "OK done", 0, figures + QStringLiteral("the server's answer cannot be read: ")},
      {"a size without its UID", "* 1 FETCH (RFC822.SIZE 100)\r\n* 2 FETCH (UID 2 RFC822.SIZE 5)\r\n", "OK done", 0,
       figures + QStringLiteral("the server's answer cannot be read: ")},
      {"the FETCH refused", "", "NO [SERVERBUG] no sizes today", 0,
       figures + QStringLiteral("the server did not give the sizes: NO [SERVERBUG] no sizes today")},
  };
  HandOff::Install();
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a fresh script: INBOX alone in the listing, with 2 messages and UIDVALIDITY 7.
    TScriptedImapServer server(UpToTheListing() +
                               std::vector<TStep>{Send("* LIST () \"/\" INBOX\r\n"), Reply("OK\r\n"),
                                                  Expect("S6 EXAMINE INBOX"),
                                                  Send("* 2 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n"), Reply("OK\r\n"),
                                                  Expect("S7 FETCH 1:* (UID RFC822.SIZE)"), Send(row.fetched),
                                                  Reply(row.tagged + "\r\n")});
    TTempDir dir;
    TCheck check(dir.Path(), false);
    // Run succeeds exactly when the row names no message.
    EXPECT_EQ(check.Run(ScriptedAccount(server.Port())), row.message.isEmpty());
    const QString message = check.Requests->ActivityOf(check.Id).Message;
    if (row.message.isEmpty()) {
      EXPECT_TRUE(message.isEmpty()) << message.toStdString();
      // The size is compared only for rows where the check succeeds.
      EXPECT_EQ(check.Node(QStringLiteral("INBOX")).Size, row.size);
    } else {
      EXPECT_TRUE(message.startsWith(row.message)) << message.toStdString();
    }
    EXPECT_TRUE(server.Failure().isEmpty()) << server.Failure().toStdString();
  }
}

// SmartInbox is tried on Dovecot's layout where other mailboxes sit below "INBOX.".
TEST(SizeCheckSmartInbox, TheServersInboxAndAnInboxBelowThePrefixAreBothCounted) {
  HandOff::Install();
  TTempDir dir;
  TDovecotServer server(TNamespaceLayout::InboxDot);
  QString error;
  ASSERT_TRUE(server.Start(&error)) << error.toStdString();
  const TTestUser& user = TDovecotServer::NormalUser();
  // Unlike Fill, this lambda always appends, so it is only given counts above 0.
  const auto fill = [&](const QByteArray& mailbox, int count) {
    if (mailbox != "INBOX") {
      ASSERT_TRUE(server.CreateMailbox(user, mailbox, &error)) << error.toStdString();
    }
    std::vector<TTestMessage> messages;
    for (int i = 0; i < count; ++i) messages.push_back({TestMessage(mailbox + QByteArray::number(i), 300 * (i + 1)), {}, {}});
    ASSERT_TRUE(server.AppendMany(user, mailbox, messages, nullptr, &error)) << error.toStdString();
  };
  fill("INBOX", 3);
  fill("INBOX.Sent", 1);
  TAccountInfo account = TestAccount(server, user);
  // The settings for this account make the server's INBOX show as "Inbox" beside its siblings.
  account.SmartInbox = true;

  struct Shown {
    const char* displayed;
    const char* wire;
  };
  struct Step {
    const char* name;
    // The second step keeps what the first created and adds INBOX.Inbox.
    QByteArray added;  // created and filled before the step
    std::vector<Shown> shown;
    // The displayed name that must not appear in the tree: "INBOX" in the first step,
    // "INBOX.Inbox" in the second.
    const char* hidden;  // a displayed name that must not be in the tree
  };
  const Step steps[] = {
      {"only the server's INBOX: shown as Inbox beside its siblings", "",
       {{"Inbox", "INBOX"}, {"Sent", "INBOX.Sent"}}, "INBOX"},
      {"and INBOX.Inbox: both shown, both counted", "INBOX.Inbox",
       {{"INBOX", "INBOX"}, {"Inbox", "INBOX.Inbox"}, {"Sent", "INBOX.Sent"}}, "INBOX.Inbox"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (!step.added.isEmpty()) fill(step.added, 2);
    TCheck check(dir.Path(), false);
    ASSERT_TRUE(check.Run(account)) << check.Requests->ActivityOf(check.Id).Message.toStdString();
    QList<QByteArray> wires;
    for (const Shown& shown : step.shown) wires << shown.wire;
    // The true figures for the wire names this step expects to see.
    const auto truth = ServerSizes(server, user, wires);
    quint64 messages = 0;
    qint64 bytes = 0;
    for (const Shown& shown : step.shown) {
      SCOPED_TRACE(shown.displayed);
      const TNodeRecord node = check.Node(QString::fromLatin1(shown.displayed));
      ASSERT_GT(node.Index, 0);
      // All shown mailboxes stand at level 1, beside one another.
      EXPECT_EQ(node.Level, 1);
      // Each displayed name must lead to its own wire name, so the two inboxes in step two are not
      // mixed up.
      EXPECT_EQ(node.FullMailboxName, QByteArray(shown.wire));
      EXPECT_EQ(node.NumMsgs, truth.at(shown.wire).first);
      EXPECT_EQ(node.Size, truth.at(shown.wire).second);
      messages += truth.at(shown.wire).first;
      bytes += truth.at(shown.wire).second;
    }
    // FindMailboxByDisplayedName returns -1 for a name it doesn't find.
    EXPECT_EQ(check.Tree.FindMailboxByDisplayedName(QString::fromLatin1(step.hidden)), -1);
    // The root totals must equal the sum over the shown mailboxes, so both inboxes are counted and
    // none twice.
    EXPECT_EQ(check.Tree.Node(0).TotalMsgs, messages);
    EXPECT_EQ(check.Tree.Node(0).TotalSize, bytes);
  }
}

// The script advertises NAMESPACE with personal prefix "INBOX." and separator "."; each row then
// sends its own listing.
TEST(SizeCheckSmartInbox, EveryListedMailboxKeepsANameOfItsOwn) {
  using namespace ImapScript;
  struct Shown {
    const char* displayed;
    const char* wire;
    int level;
  };
  struct Row {
    const char* name;
    QByteArray listing;
    std::vector<Shown> shown;
  };
  // Each shown entry lists displayed name, wire name and tree level.
  const Row rows[] = {
      {"the usual case", "* LIST () \".\" INBOX\r\n* LIST () \".\" INBOX.Sent\r\n",
       {{"Inbox", "INBOX", 1}, {"Sent", "INBOX.Sent", 1}}},
      {"an inbox below the prefix in another case",
       "* LIST () \".\" INBOX\r\n* LIST () \".\" INBOX.inbox\r\n* LIST () \".\" INBOX.Sent\r\n",
       {{"INBOX", "INBOX", 1}, {"inbox", "INBOX.inbox", 1}, {"Sent", "INBOX.Sent", 1}}},
      {"INBOX.INBOX stands below the server's INBOX",
       "* LIST () \".\" INBOX\r\n* LIST () \".\" INBOX.Inbox\r\n* LIST () \".\" INBOX.INBOX\r\n",
       {{"INBOX", "INBOX", 1}, {"Inbox", "INBOX.Inbox", 1}, {"INBOX.INBOX", "INBOX.INBOX", 2}}},
  };
  HandOff::Install();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TScriptedImapServer server({
        Send("* OK ready\r\n"), Expect("S1 CAPABILITY"), Send("* CAPABILITY IMAP4rev1 NAMESPACE\r\n"),
        Reply("OK\r\n"), ExpectPrefix("S2 LOGIN"), Reply("OK [CAPABILITY IMAP4rev1 NAMESPACE] in\r\n"),
        Expect("S3 NOOP"), Reply("OK\r\n"),
        Expect("S4 NAMESPACE"), Send("* NAMESPACE ((\"INBOX.\" \".\")) NIL NIL\r\n"), Reply("OK\r\n"),
        Expect("S5 LIST \"\" \"\""), Send("* LIST (\\Noselect) \".\" \"\"\r\n"), Reply("OK\r\n"),
        Expect("S6 LIST \"\" \"*\""), Send(row.listing), Reply("OK\r\n")});
    TTempDir dir;
    TCheck check(dir.Path(), false);
    TAccountInfo account = ScriptedAccount(server.Port());
    account.SmartInbox = true;
    ASSERT_TRUE(check.Run(account, cmHierarchy)) << server.Failure().toStdString();
    // One node per shown mailbox plus the root, so no listed mailbox is dropped or merged with
    // another.
    EXPECT_EQ(check.Tree.Count(), static_cast<int>(row.shown.size()) + 1);
    for (const Shown& shown : row.shown) {
      SCOPED_TRACE(shown.displayed);
      const TNodeRecord node = check.Node(QString::fromLatin1(shown.displayed));
      ASSERT_GT(node.Index, 0);
      EXPECT_EQ(node.FullMailboxName, QByteArray(shown.wire));
      EXPECT_EQ(node.Level, shown.level);
    }
  }
}

// Each row breaks Odd's STATUS in one way. Every row must end with the same figures, because Odd
// is then opened and counted message by message.
TEST(SizeCheckScripted, AMailboxWithoutABelievableStatusIsCountedMessageByMessage) {
  using namespace ImapScript;
  struct TRow {
    const char* name;
    QByteArray oddStatus;  // what the listing says of mailbox "Odd", which holds 2 messages, 123 octets
  };
  // The check counts Odd as 2 messages of 123 octets, taken from its FETCH below.
  const std::vector<TRow> rows = {
      {"a SIZE that is no number", "* STATUS Odd (MESSAGES 2 SIZE lots)\r\n"},
      {"a negative SIZE", "* STATUS Odd (MESSAGES 2 SIZE -123)\r\n"},
      {"a SIZE of twenty digits", "* STATUS Odd (MESSAGES 2 SIZE 12345678901234567890)\r\n"},
      {"a SIZE above 64 GiB a message", "* STATUS Odd (MESSAGES 2 SIZE 137438953473)\r\n"},
      {"a SIZE without messages", "* STATUS Odd (MESSAGES 0 SIZE 123)\r\n"},
      {"a count that is no number", "* STATUS Odd (MESSAGES many SIZE 123)\r\n"},
      {"no SIZE", "* STATUS Odd (MESSAGES 2)\r\n"},
  };
  // With these capabilities the account listing carries a STATUS return; ExpectMatch checks its
  // form with a regular expression.
  const QByteArray capabilities = "IMAP4rev1 LIST-STATUS STATUS=SIZE";
  HandOff::Install();
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    // INBOX and the quoted name are sized by the listing (the quoted one's STATUS names
    // it as a literal); "Missing" has no STATUS at all and "Odd" a broken one, so both
    // are opened and fetched; "Shelf" is only a name.
    TScriptedImapServer server({
        Send("* OK ready\r\n"), Expect("S1 CAPABILITY"), Send("* CAPABILITY " + capabilities + "\r\n"),
        Reply("OK\r\n"), ExpectPrefix("S2 LOGIN"), Reply("OK [CAPABILITY " + capabilities + "] in\r\n"),
        Expect("S3 NOOP"), Reply("OK\r\n"),
        Expect("S4 LIST \"\" \"\""), Send("* LIST (\\Noselect) \"/\" \"\"\r\n"), Reply("OK\r\n"),
        ExpectMatch("S5 LIST \"\" \\S+ RETURN \\(STATUS \\(MESSAGES SIZE\\)\\)"),
        Send("* LIST () \"/\" INBOX\r\n* STATUS INBOX (MESSAGES 2 SIZE 350)\r\n"
             "* LIST () \"/\" Missing\r\n* LIST () \"/\" Odd\r\n" + row.oddStatus +
             "* LIST () \"/\" \"Say \\\"hi\\\"\"\r\n* STATUS {8}\r\nSay \"hi\" (MESSAGES 1 SIZE 42)\r\n"
             "* LIST (\\Noselect) \"/\" Shelf\r\n"),
        Reply("OK\r\n"),
        Expect("S6 EXAMINE Missing"), Send("* 1 EXISTS\r\n* OK [UIDVALIDITY 9] v\r\n"), Reply("OK\r\n"),
        Expect("S7 FETCH 1:* (UID RFC822.SIZE)"), Send("* 1 FETCH (UID 4 RFC822.SIZE 77)\r\n"), Reply("OK\r\n"),
        Expect("S8 EXAMINE Odd"), Send("* 2 EXISTS\r\n* OK [UIDVALIDITY 9] v\r\n"), Reply("OK\r\n"),
        Expect("S9 FETCH 1:* (UID RFC822.SIZE)"),
        Send("* 1 FETCH (UID 1 RFC822.SIZE 100)\r\n* 2 FETCH (UID 2 RFC822.SIZE 23)\r\n"), Reply("OK\r\n")});
    // Each row gets a fresh directory and a check without caching.
    TTempDir dir;
    TCheck check(dir.Path(), false);
    // None of the broken STATUS answers fails the check.
    EXPECT_TRUE(check.Run(ScriptedAccount(server.Port())))
        << check.Requests->ActivityOf(check.Id).Message.toStdString();
    EXPECT_TRUE(server.Failure().isEmpty()) << server.Failure().toStdString();
    struct TShown {
      const char* wire;
      quint32 messages;
      qint64 size;
    };
    // Odd's 123 is 100 + 23 from its FETCH, and Shelf, a name only, holds nothing.
    for (const TShown& shown : {TShown{"INBOX", 2, 350}, TShown{"Missing", 1, 77}, TShown{"Odd", 2, 123},
                                TShown{"Say \"hi\"", 1, 42}, TShown{"Shelf", 0, 0}}) {
      SCOPED_TRACE(shown.wire);
      const TNodeRecord node = check.Tree.Node(check.Tree.FindMailboxByFullName(shown.wire));
      ASSERT_GT(node.Index, 0);
      EXPECT_EQ(node.NumMsgs, shown.messages);
      EXPECT_EQ(node.Size, shown.size);
    }
    // 350 + 77 + 123 + 42 = 592. Shelf adds nothing.
    EXPECT_EQ(check.Tree.Node(0).TotalSize, 350 + 77 + 123 + 42);
  }
}

// ---------------------------------------------------------------------------------------
// The same check against Cyrus, in both of its namespace modes: the "INBOX." prefix with
// "." (other users under "user.") and the alternate namespace with "/". Bob shares a
// mailbox with alice, and a public mailbox is there too.

namespace {

// Parameterized by Cyrus's namespace mode. SetUp starts a fresh server and fills alice's and bob's
// mailboxes, bob's mailbox shared with alice and a public one.
class SizeCheckCyrus : public ::testing::TestWithParam<TCyrusMode> {
 protected:
  // Every test starts from this state: alice with INBOX, Work, Work/Sub and Workshop, bob with
  // Shared, plus a public mailbox holding one message.
  void SetUp() override {
    HandOff::Install();
    server = std::make_unique<TCyrusServer>(GetParam());
    QString error;
    ASSERT_TRUE(server->Start(&error)) << error.toStdString();
    const TTestUser& alice = TCyrusServer::NormalUser();
    Fill(alice, "INBOX", 3, 500);
    Fill(alice, "Work", 2, 2000);
    Fill(alice, "Work/Sub", 1, 3000);
    Fill(alice, "Workshop", 2, 100);
    const TTestUser& bob = TCyrusServer::OtherUser();
    Fill(bob, "Shared", 2, 700);
    // Alice gets "lr" on bob's Shared, so it is visible to her only when shared mailboxes are
    // included.
    ASSERT_TRUE(server->SetAcl(bob, server->MailboxName("Shared"), "alice", "lr", &error)) << error.toStdString();
    // The public mailbox is created as the administrator and opened to "anyone".
    ASSERT_TRUE(server->CreateSharedMailbox(server->AdminSharedMailboxName("Public"), "anyone", "lrsi", &error))
        << error.toStdString();
    // Bob puts a message into the public mailbox so it is not empty.
    ASSERT_TRUE(server->Append(bob, server->SharedMailboxName("Public"), {TestMessage("public", 900), {}, {}}, nullptr,
                               &error))
        << error.toStdString();
  }

  // Unlike SizeCheck::Fill, AppendMany runs for every count; the calls in SetUp all pass counts
  // above 0.
  void Fill(const TTestUser& user, const QByteArray& path, int count, int bodyBytes) {
    QString error;
    const QByteArray mailbox = server->MailboxName(path);
    if (mailbox != "INBOX") {
      ASSERT_TRUE(server->CreateMailbox(user, mailbox, &error)) << error.toStdString();
    }
    std::vector<TTestMessage> messages;
    for (int i = 0; i < count; ++i) messages.push_back({TestMessage(path + QByteArray::number(i), bodyBytes * (i + 1)), {}, {}});
    ASSERT_TRUE(server->AppendMany(user, mailbox, messages, nullptr, &error)) << error.toStdString();
  }

  TAccountInfo Account(const TTestUser& user) const { return TestAccount(*server, user); }

  // What the server says a mailbox holds: message count and the sum of RFC822.SIZE.
  std::pair<quint32, qint64> Truth(const QByteArray& mailbox) {
    // Always asked as alice, NormalUser. at() throws if ServerSizes left the mailbox out.
    const auto truth = ServerSizes(*server, TCyrusServer::NormalUser(), {mailbox}).at(mailbox);
    return {quint32(truth.first), truth.second};
  }

  // Nodes without a wire name, such as the root, are not in the set.
  static std::set<QByteArray> Mailboxes(const TCheck& check) {
    std::set<QByteArray> names;
    for (const TNodeRecord& node : check.Tree.Snapshot())
      if (!node.FullMailboxName.isEmpty()) names.insert(node.FullMailboxName);
    return names;
  }

  QByteArray Name(const QByteArray& path) const { return server->MailboxName(path); }

  TTempDir dir;
  std::unique_ptr<TCyrusServer> server;
};

}  // namespace

TEST_P(SizeCheckCyrus, CountsTheUsersOwnMailboxesExactlyAndOthersOnlyWhenAsked) {
  TCheck check(dir.Path(), false);
  ASSERT_TRUE(check.Run(Account(TCyrusServer::NormalUser()))) << check.Requests->ActivityOf(check.Id).Message.toStdString();
  // Bob's shared mailbox and the public one are absent by default; only alice's four are listed.
  EXPECT_EQ(Mailboxes(check), (std::set<QByteArray>{"INBOX", Name("Work"), Name("Work/Sub"), Name("Workshop")}));
  qint64 all = 0;
  for (const QByteArray& mailbox : Mailboxes(check)) {
    const auto [count, size] = Truth(mailbox);
    const TNodeRecord node = check.Tree.Node(check.Tree.FindMailboxByFullName(mailbox));
    EXPECT_EQ(node.NumMsgs, count) << mailbox.toStdString();
    EXPECT_EQ(node.Size, size) << mailbox.toStdString();
    all += size;
  }
  // The root total is the sum of the four mailboxes' true sizes, with nothing from others'
  // mailboxes.
  EXPECT_EQ(check.Tree.Node(0).TotalSize, all);
  const QString quota = QuotaText(TQuotaInfo{static_cast<TQuotaInfo::TKind>(check.Requests->DataOf(check.Id).QuotaKind),
                                             check.Requests->DataOf(check.Id).QuotaUsed,
                                             check.Requests->DataOf(check.Id).QuotaLimit});
  EXPECT_EQ(quota, QStringLiteral("Storage quota: no storage limit")) << "alice has no quota";

  // Bob's shared mailbox comes only when the account includes other people's.
  TAccountInfo shared = Account(TCyrusServer::NormalUser());
  shared.IncludeShared = true;
  TCheck withShared(dir.Path(), false);
  ASSERT_TRUE(withShared.Run(shared));
  // Bob's mailbox appears under the name OtherUserMailboxName gives for the current mode.
  EXPECT_TRUE(Mailboxes(withShared).count(server->OtherUserMailboxName(TCyrusServer::OtherUser(), "Shared")));
}

TEST_P(SizeCheckCyrus, ARootFolderHoldsOnlyWhatLiesBelowItAndNoOneElsesMailboxes) {
  struct TRow {
    const char* Root;
    bool Exclude;
    std::set<QByteArray> Mailboxes;
  };
  // Each row names the root, whether it is excluded, and the exact set of wire names expected.
  std::vector<TRow> rows = {
      {"Work", false, {Name("Work"), Name("Work/Sub")}},
      {"Work", true, {Name("Work/Sub")}},
  };
  // Where the user's mailboxes live below INBOX, INBOX as the root shows them all, and
  // never other people's or the public ones, whatever the account includes.
  if (GetParam() == TCyrusMode::Default) rows.push_back({"INBOX", true, {Name("Work"), Name("Work/Sub"), Name("Workshop")}});
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(row.Root) + (row.Exclude ? " excluded" : " shown"));
    TAccountInfo account = Account(TCyrusServer::NormalUser());
    // INBOX is passed as it stands, while other roots go through Name() for the mode's prefix and
    // separator.
    account.RootFolder = QString::fromUtf8(row.Root == std::string("INBOX") ? QByteArray("INBOX") : Name(row.Root));
    account.ExcludeRoot = row.Exclude;
    TCheck check(dir.Path(), false);
    ASSERT_TRUE(check.Run(account)) << check.Requests->ActivityOf(check.Id).Message.toStdString();
    EXPECT_EQ(Mailboxes(check), row.Mailboxes);
    qint64 all = 0;
    for (const QByteArray& mailbox : row.Mailboxes) all += Truth(mailbox).second;
    // The root total sums only the expected mailboxes, so one wrongly taken in would change it.
    EXPECT_EQ(check.Tree.Node(0).TotalSize, all);
  }
}

TEST_P(SizeCheckCyrus, TheCheckLeavesRecentAsItWasAndAWarmCheckFollowsRenamedMailboxes) {
  // Asks the server for Work's RECENT count in a session of its own, and reads the number after
  // "RECENT " in the output.
  const auto recent = [&] {
    QByteArray output;
    EXPECT_TRUE(server->RunImapCommands(TCyrusServer::NormalUser(), {"STATUS " + Name("Work") + " (RECENT)"}, nullptr,
                                        &output));
    static const QRegularExpression number(QStringLiteral("RECENT (\\d+)"));
    return number.match(QString::fromUtf8(output)).captured(1).toInt();
  };
  // Both of Work's messages are still recent before any check.
  ASSERT_EQ(recent(), 2);
  // One cache warmed by a check that takes sizes from the listing, one by a check that
  // counts message by message.
  const QString dataDirs[] = {dir.File(QStringLiteral("listing")), dir.File(QStringLiteral("messages"))};
  // Each data directory is warmed by its own cold check with caching on: i == 0 takes sizes from
  // the listing, i == 1 counts message by message.
  for (int i = 0; i < 2; ++i) {
    TCheck cold(dataDirs[i], true, i == 0);
    ASSERT_TRUE(cold.Run(Account(TCyrusServer::NormalUser())));
  }
  // The checks open mailboxes with EXAMINE, which leaves RECENT as it was.
  EXPECT_EQ(recent(), 2) << "a check only reads";

  // Work and Workshop swap names; Cyrus keeps one UIDVALIDITY for all of a user's
  // mailboxes, and both hold two messages below UID 3, so only their sizes (from the
  // listing) or their MAILBOXIDs tell them apart.
  QString error;
  const TTestUser& alice = TCyrusServer::NormalUser();
  ASSERT_TRUE(server->RenameMailbox(alice, Name("Workshop"), Name("Swap"), &error)) << error.toStdString();
  // Sub is moved out before Work is renamed, so the two mailboxes that swap names hold only their
  // own messages.
  ASSERT_TRUE(server->RenameMailbox(alice, Name("Work/Sub"), Name("Sub"), &error)) << error.toStdString();
  ASSERT_TRUE(server->RenameMailbox(alice, Name("Work"), Name("Workshop"), &error)) << error.toStdString();
  ASSERT_TRUE(server->RenameMailbox(alice, Name("Swap"), Name("Work"), &error)) << error.toStdString();
  // Each warm check reuses the cache its cold check filled, with the same way of counting.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "sizes from the listing" : "message by message");
    TCheck warm(dataDirs[i], true, i == 0);
    ASSERT_TRUE(warm.Run(Account(alice)));
    // After the swap, each name must carry the other mailbox's former figures, as the server now
    // reports them.
    for (const QByteArray& mailbox : {Name("Work"), Name("Workshop")}) {
      const auto [count, size] = Truth(mailbox);
      const TNodeRecord node = warm.Tree.Node(warm.Tree.FindMailboxByFullName(mailbox));
      EXPECT_EQ(node.NumMsgs, count) << mailbox.toStdString();
      EXPECT_EQ(node.Size, size) << mailbox.toStdString();
    }
  }
}

TEST_P(SizeCheckCyrus, AQuotaWithoutAStorageLimitSaysSo) {
  QString error;
  const TTestUser& bob = TCyrusServer::OtherUser();
  // Bob's quota root gets no storage limit, so his row must say so rather than show a figure.
  ASSERT_TRUE(server->SetQuotaRoot(server->AdminMailboxName(bob, "INBOX"), 0, 100, &error)) << error.toStdString();
  const struct {
    const TTestUser& User;
    const char* Text;
  } rows[] = {
      {bob, "Storage quota: no storage limit"},
      {TCyrusServer::QuotaUser(), "Storage quota: 0 B of 10 MiB (0 %)"},
  };
  for (const auto& row : rows) {
    TCheck check(dir.Path(), false);
    // cmHierarchy is enough: only the quota data is compared.
    ASSERT_TRUE(check.Run(Account(row.User), cmHierarchy));
    const TRequestDataInfo data = check.Requests->DataOf(check.Id);
    EXPECT_EQ(QuotaText(TQuotaInfo{static_cast<TQuotaInfo::TKind>(data.QuotaKind), data.QuotaUsed, data.QuotaLimit}),
              QString::fromLatin1(row.Text));
  }
}

// Test names carry the mode as "Default" or "AltNamespace".
INSTANTIATE_TEST_SUITE_P(Modes, SizeCheckCyrus, ::testing::Values(TCyrusMode::Default, TCyrusMode::AltNamespace),
                         [](const ::testing::TestParamInfo<TCyrusMode>& info) {
                           return std::string(info.param == TCyrusMode::Default ? "Default" : "AltNamespace");
                         });
