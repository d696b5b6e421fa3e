// Listing a mailbox's messages through the worker, as the program does it: against
// Dovecot and Cyrus with and without the folder cache (what the server holds, changes made by a
// second session between loads), against a scripted peer for dropped connections and
// refusals, and the headless -list command in its three formats.

#include "app/HeadlessRun.h"
#include "logging/AppLogging.h"
#include "mailboxes/ICache.h"
#include "operations/IMAPWorker.h"
#include "settings/AppSettings.h"
#include "settings/EncryptIt.h"
#include "support/CyrusServer.h"
#include "support/DovecotServer.h"
#include "support/HeadlessProgram.h"
#include "support/MailFixtures.h"
#include "support/QtPrinters.h"
#include "support/ScriptedImapServer.h"
#include "support/TempDir.h"
#include "support/WorkerRun.h"
#include "util/HandOff.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <map>

namespace {

// A message with its own headers and a small body.
QByteArray Mail(const QByteArray& headers, const QByteArray& body = "Hello\r\n") {
  return "From: Ann Example <ann@example.org>\r\nTo: bob@example.net\r\nDate: Fri, 05 Jan 2024 10:20:30 +0000\r\n" +
         headers + "\r\n" + body;
}

// The list against each kind of server, with the folder cache off and on.
class Worker : public ::testing::TestWithParam<std::tuple<TServerKind, bool>> {
 protected:
  void SetUp() override {
    HandOff::Install();
    server = std::make_unique<TAnyServer>(std::get<0>(GetParam()));
    QString error;
    ASSERT_TRUE(server->Start(&error)) << error.toStdString();
    TLogConfig config;
    config.IMAPLog = 1;
    config.AppLog = 4;  // debug: which path a cached load took
    logging = std::make_unique<TAppLogging>(dir.Path(), config);
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.File(QStringLiteral("xdg"))));
    settings.MiscSettings.EnableCaching = Caching();
    settings.IMAPOpSettings.ServerTimeout = 10;
    TSpamHandleItem& handle = settings.SpamHandles.SpamHandleItems.AppendNew();
    handle.SpamHandleInfo.Name = QStringLiteral("score");
    handle.SpamHandleInfo.SpamHeader = QStringLiteral("X-Spam-Score");
    handle.SpamHandleInfo.SpamComparedBy = 0;
    handle.SpamHandleInfo.CompareValue = QStringLiteral("5");
    account = TestAccount(*server, user);
    account.SpamHandle = 1;
    ASSERT_TRUE(settings.Accounts.AddAccount(account));
  }

  // Lists a mailbox in a fresh run (a new window, as far as the cache is concerned).
  std::vector<TMessageInfo> List(const QByteArray& mailbox = "INBOX", QString* message = nullptr) {
    TOneMailboxRun run(settings, dir.Path(), account, mailbox);
    const THeadlessRun::TOutcome outcome = run.Run(iopGetMessages);
    EXPECT_TRUE(outcome.Ran);
    if (message) *message = outcome.Activity.Message;
    std::vector<TMessageInfo> records = run.Records();
    SortMessages(records, MessageSort::UID, false, false);
    return records;
  }

  int LogCount(const char* text) {
    TAppLogging::FlushLog();
    return static_cast<int>(TTempDir::Read(logging->LogFilePath()).count(text));
  }

  // The list must be the server's: the same UIDs, sizes and flags.
  void ExpectServersList(const std::vector<TMessageInfo>& records) {
    const auto onServer = ServerMessages(*server, user, "INBOX");
    ASSERT_EQ(records.size(), onServer.size());
    for (const TMessageInfo& r : records) {
      const auto it = onServer.find(r.UID);
      ASSERT_NE(it, onServer.end()) << r.UID;
      EXPECT_EQ(r.Size, it->second.first) << r.UID;
      const QByteArray& flags = it->second.second;
      EXPECT_EQ(r.Seen, flags.contains("\\Seen")) << r.UID;
      EXPECT_EQ(r.Flagged, flags.contains("\\Flagged")) << r.UID;
      EXPECT_EQ(r.Deleted, flags.contains("\\Deleted")) << r.UID;
      EXPECT_EQ(r.Answered, flags.contains("\\Answered")) << r.UID;
      EXPECT_EQ(r.Draft, flags.contains("\\Draft")) << r.UID;
    }
  }

  static bool Caching() { return std::get<1>(GetParam()); }

  TTempDir dir;
  std::unique_ptr<TAnyServer> server;
  std::unique_ptr<TAppLogging> logging;
  const TTestUser& user = NormalUserOf(std::get<0>(GetParam()));
  TAppSettings settings;
  TAccountInfo account;
};

// What needs Dovecot: names as its "/" layout has them (and the LIST each sends), and
// mailboxes of thousands of messages written straight into its store.
class WorkerDovecot : public Worker {};

TEST_P(Worker, TheListIsWhatTheServerHolds) {
  const struct {
    QByteArray headers;
    QByteArrayList flags;
    const char* subject;
    bool attachments;
    const char* spamValue;
    bool spam;
  } mails[] = {
      {"Subject: =?utf-8?B?R3LDvMOfZSDwn5iA?=\r\nContent-Type: text/plain; charset=utf-8\r\n", {"\\Seen"},
       "Grüße 😀", false, "-", false},
      {"Subject: =?iso-8859-1?Q?Caf=E9?= =?iso-8859-1?Q?_cr=E8me?=\r\nContent-Type: multipart/mixed; boundary=b\r\n"
       "X-Spam-Score: 5.1\r\n",
       {"\\Flagged", "\\Answered"}, "Café crème", true, "5.1", true},
      {"Subject: =?koi8-r?B?8NLJ18XU?=\r\nContent-Type: multipart/alternative; boundary=b\r\nX-Spam-Score: 5\r\n",
       {"\\Draft"}, "Привет", false, "5", false},
      {"Subject: raw UTF-8 \xc3\xa9t\xc3\xa9 FETCH (UID 1 \\Deleted\r\nContent-Type: application/pdf\r\n"
       "X-Spam-Score: lots\r\n",
       {"\\Deleted", "\\Seen"}, "raw UTF-8 été FETCH (UID 1 \\Deleted", true, "lots", false},
      {"Subject: =?shift_jis?B?k/qWe4zq?=\r\nContent-Type: text/html\r\n", {}, "日本語", false, "-", false},
  };
  std::vector<TTestMessage> messages;
  for (const auto& m : mails) messages.push_back({Mail(m.headers), m.flags, {}});
  QList<quint32> uids;
  QString error;
  ASSERT_TRUE(server->AppendMany(user, "INBOX", messages, &uids, &error)) << error.toStdString();

  const std::vector<TMessageInfo> records = List();
  ExpectServersList(records);
  ASSERT_EQ(records.size(), std::size(mails));
  for (size_t i = 0; i < records.size(); ++i) {
    const TMessageInfo& r = records[i];
    EXPECT_EQ(r.UID, uids[qsizetype(i)]);
    // Cyrus keeps 8-bit bytes of a header as "X" (its munge8bit), so the list shows that.
    QString subject = QString::fromUtf8(mails[i].subject);
    if (server->IsCyrus()) subject.replace(QStringLiteral("été"), QStringLiteral("XXtXX"));
    EXPECT_EQ(r.Subject, subject);
    EXPECT_EQ(r.HasAttachments, mails[i].attachments) << mails[i].subject;
    EXPECT_EQ(r.SpamValue, QString::fromUtf8(mails[i].spamValue)) << mails[i].subject;
    EXPECT_EQ(r.IsSpam, mails[i].spam) << mails[i].subject;
    EXPECT_EQ(r.From, QStringLiteral("Ann Example <ann@example.org>"));
    EXPECT_EQ(r.To, QStringLiteral(" <bob@example.net>"));
    EXPECT_EQ(r.Date.toUTC(), QDateTime(QDate(2024, 1, 5), QTime(10, 20, 30), Qt::UTC));
  }
  EXPECT_EQ(LogCount("Error with spam header: "), 1);

  // A second load in a new run (straight from the cache file when it is on: nothing
  // changed) gives the same list, column by column.
  const int fetchesBefore = LogCount(" FETCH "), searchesBefore = LogCount("UID SEARCH");
  const std::vector<TMessageInfo> again = List();
  ASSERT_EQ(again.size(), records.size());
  for (size_t i = 0; i < again.size(); ++i) {
    const TMessageInfo &a = again[i], &r = records[i];
    EXPECT_EQ(a.UID, r.UID);
    EXPECT_EQ(a.Subject, r.Subject);
    EXPECT_EQ(a.From, r.From);
    EXPECT_EQ(a.To, r.To);
    EXPECT_EQ(a.Size, r.Size);
    EXPECT_EQ(a.SizeClass, r.SizeClass);
    EXPECT_EQ(a.Date, r.Date);
    EXPECT_EQ(a.SpamValue, r.SpamValue);
    EXPECT_EQ(a.IsSpam, r.IsSpam);
    EXPECT_EQ(a.HasAttachments, r.HasAttachments);
    EXPECT_EQ(std::tuple(a.Seen, a.Answered, a.Deleted, a.Flagged, a.Draft),
              std::tuple(r.Seen, r.Answered, r.Deleted, r.Flagged, r.Draft));
  }
  if (Caching()) {
    // The stamp kept beside the file is this SELECT's: not even a search was needed.
    EXPECT_EQ(LogCount(" FETCH "), fetchesBefore);
    EXPECT_EQ(LogCount("UID SEARCH"), searchesBefore);
    EXPECT_EQ(LogCount("Cache - the mailbox is unchanged since the cache file was written"), 1);
  }
}

TEST_P(Worker, ACachedListIsReadInUidOrderAndAFileInAnyOrderStillServes) {
  if (!Caching()) GTEST_SKIP() << "the folder cache is off";
  std::vector<TTestMessage> messages;
  for (int i = 0; i < 5; ++i)
    messages.push_back({TestMessage("m" + QByteArray::number(i), 100 * (i + 1)), i % 2 ? QByteArrayList{"\\Seen"} : QByteArrayList{}, {}});
  ASSERT_TRUE(server->AppendMany(user, "INBOX", messages));
  const std::vector<TMessageInfo> first = List();
  ASSERT_EQ(first.size(), 5u);

  // The file lists its records by UID; one written in another order serves all the same.
  const QString path = dir.File(QStringLiteral("cache/") + TICache::EncodeName(account.Name) + u'/' +
                                TICache::EncodeName(QStringLiteral("INBOX")));
  QByteArray bytes = TTempDir::Read(path);
  ASSERT_EQ(bytes.size(), 5 * TICache::kMessageRecordSize);
  QByteArray reversed;
  for (qsizetype i = 4; i >= 0; --i) {
    const QByteArray record = bytes.mid(i * TICache::kMessageRecordSize, TICache::kMessageRecordSize);
    EXPECT_EQ(qFromLittleEndian<quint32>(record.constData() + 1), first[size_t(i)].UID);
    reversed += record;
  }
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(reversed);
  file.close();

  const int fetchesBefore = LogCount(" FETCH ");
  const std::vector<TMessageInfo> again = List();
  ASSERT_EQ(again.size(), first.size());
  for (size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(again[i].UID, first[i].UID);
    EXPECT_EQ(again[i].Subject, first[i].Subject);
    EXPECT_EQ(again[i].Seen, first[i].Seen);
  }
  EXPECT_EQ(LogCount(" FETCH "), fetchesBefore);
  EXPECT_EQ(LogCount("Cache - the cached list is what the server holds"), 1);
}

TEST_P(Worker, ChangesOfAnotherSessionBetweenLoads) {
  std::vector<TTestMessage> messages;
  for (int i = 0; i < 6; ++i) messages.push_back({TestMessage("m" + QByteArray::number(i), 100 * (i + 1)), {}, {}});
  QList<quint32> uids;
  ASSERT_TRUE(server->AppendMany(user, "INBOX", messages, &uids));
  ExpectServersList(List());
  const int fetchesBefore = LogCount(" FETCH ");

  // Another client reads, flags, drafts, deletes, expunges and delivers.
  ASSERT_TRUE(server->AddFlags(user, "INBOX", QByteArray::number(uids[0]), {"\\Seen", "\\Draft"}));
  ASSERT_TRUE(server->AddFlags(user, "INBOX", QByteArray::number(uids[1]), {"\\Flagged", "\\Deleted"}));
  ASSERT_TRUE(server->AddFlags(user, "INBOX", QByteArray::number(uids[2]), {"\\Answered"}));
  ASSERT_TRUE(server->Expunge(user, "INBOX", QByteArray::number(uids[3])));
  quint32 added = 0;
  ASSERT_TRUE(server->Append(user, "INBOX", {TestMessage("new one", 5000), {"\\Seen"}, {}}, &added));

  const std::vector<TMessageInfo> records = List();
  ExpectServersList(records);
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records.back().UID, added);
  EXPECT_EQ(records.back().Subject, QStringLiteral("new one"));
  EXPECT_TRUE(std::none_of(records.begin(), records.end(), [&](const TMessageInfo& r) { return r.UID == uids[3]; }));
  if (Caching()) {
    // Only the new message was fetched; the rest came from the cache with fresh flags.
    EXPECT_EQ(LogCount(" FETCH ") - fetchesBefore, 1);
    EXPECT_EQ(LogCount(QStringLiteral("UID FETCH %1 ").arg(added).toUtf8().constData()), 1);
  }
}

TEST_P(WorkerDovecot, AMailboxIsFoundByItsNameWithOneListOfThatName) {
  for (const QByteArray& name : {QByteArray("Work/Sub"), QByteArray("Pct%"), QByteArray("PctA"), QByteArray("Other")})
    ASSERT_TRUE(server->CreateMailbox(user, name));
  const struct {
    const char* shown;
    const char* wire;  // nullptr: no such mailbox
    const char* listCommand;
    int nodes;  // the account root, placeholders and the mailbox
  } cases[] = {
      {"Work/Sub", "Work/Sub", "LIST \"\" Work/Sub", 3},
      {"Pct%", "Pct%", "LIST \"\" \"Pct%\"", 2},  // a wildcard to the server, one mailbox to us
      {"INBOX", "INBOX", "LIST \"\" INBOX", 2},
      {"Nowhere", nullptr, "LIST \"\" Nowhere", 1},
  };
  for (const auto& c : cases) {
    const int lists = LogCount(c.listCommand);
    THeadlessRun run(settings, dir.Path());
    ASSERT_TRUE(run.RunCheck(account, cmOneMailbox, QString::fromUtf8(c.shown)).Succeeded()) << c.shown;
    EXPECT_EQ(run.Tree.Count(), c.nodes) << c.shown;
    const int index = run.Tree.FindMailboxByDisplayedName(QString::fromUtf8(c.shown));
    if (c.wire) {
      ASSERT_GT(index, 0) << c.shown;
      EXPECT_EQ(run.Tree.Node(index).FullMailboxName, QByteArray(c.wire));
    } else {
      EXPECT_EQ(index, -1);
    }
    EXPECT_EQ(LogCount(c.listCommand) - lists, 1) << c.shown;
  }
  // No listing of the whole account, and no quota asked.
  EXPECT_EQ(LogCount("LIST \"\" \"*\""), 0);
  EXPECT_EQ(LogCount("GETQUOTAROOT"), 0);
  // What a whole listing looks like in the same log.
  THeadlessRun whole(settings, dir.Path());
  ASSERT_TRUE(whole.RunCheck(account, cmHierarchy).Succeeded());
  EXPECT_EQ(LogCount("LIST \"\" \"*\""), 1);
}

TEST_P(Worker, ListingAgainInTheSameSessionReusesTheHeldListOnlyWhenNothingChanged) {
  std::vector<TTestMessage> messages;
  for (int i = 0; i < 4; ++i) messages.push_back({TestMessage("m" + QByteArray::number(i), 100), {}, {}});
  QList<quint32> uids;
  ASSERT_TRUE(server->AppendMany(user, "INBOX", messages, &uids));
  THeadlessRun run(settings, dir.Path());
  ASSERT_TRUE(run.RunCheck(account, cmHierarchy).Succeeded());
  const int inbox = run.Tree.FindMailboxByFullName("INBOX");
  const auto list = [&] {
    EXPECT_TRUE(run.RunWorker(account, rkGeneralIMAP, iopGetMessages, inbox).Succeeded());
    std::vector<TMessageInfo> records = run.Lists.Snapshot(inbox);
    SortMessages(records, MessageSort::UID, false, false);
    return records;
  };
  ExpectServersList(list());
  const int fetches = LogCount(" FETCH ");
  // Without the folder cache on disk the held list still answers, when nothing changed.
  ASSERT_TRUE(QDir(dir.File(QStringLiteral("cache"))).removeRecursively());
  const std::vector<TMessageInfo> again = list();
  ExpectServersList(again);
  ASSERT_EQ(again.size(), 4u);
  EXPECT_EQ(again[2].Subject, QStringLiteral("m2"));
  EXPECT_EQ(LogCount(" FETCH ") - fetches, Caching() ? 0 : 1);

  // A flag changed elsewhere: the list follows it.
  ASSERT_TRUE(server->AddFlags(user, "INBOX", QByteArray::number(uids[1]), {"\\Seen"}));
  const std::vector<TMessageInfo> flagged = list();
  ExpectServersList(flagged);
  EXPECT_TRUE(flagged[1].Seen);
  // So does a list that was emptied locally.
  run.Lists.ClearList(inbox);
  ExpectServersList(list());
}

TEST_P(Worker, TheMessagesAGlobalSearchFoundBecomeTheView) {
  std::vector<TTestMessage> messages;
  for (int i = 0; i < 5; ++i) messages.push_back({TestMessage("found " + QByteArray::number(i), 100), {}, {}});
  QList<quint32> uids;
  ASSERT_TRUE(server->AppendMany(user, "INBOX", messages, &uids));
  THeadlessRun run(settings, dir.Path());
  ASSERT_TRUE(run.RunCheck(account, cmHierarchy).Succeeded());
  const int inbox = run.Tree.FindMailboxByFullName("INBOX");
  auto request = std::make_unique<TRequest>(rkGeneralIMAP, ttIMAPWorker, invMain, account);
  request->Operation = iopGetFoundMessages;
  request->Data.MailboxIndex = inbox;
  request->Data.UIDs = {uids[3], 999999, uids[1]};  // one of them is not there
  const THeadlessRun::TOutcome outcome = run.Run(std::move(request));
  EXPECT_EQ(outcome.Activity.Message, QStringLiteral("Some messages could not be retrieved!"));
  EXPECT_EQ(outcome.Activity.Severity, svWarning);
  EXPECT_EQ(run.Lists.ViewMailbox(), inbox);
  const std::vector<TMessageInfo> view = run.Lists.Snapshot(inbox);
  ASSERT_EQ(view.size(), 2u);
  EXPECT_EQ(view[0].Subject, QStringLiteral("found 3"));  // in the order the search found them
  EXPECT_EQ(view[1].Subject, QStringLiteral("found 1"));
  EXPECT_EQ(LogCount("Unable to retrieve msg with uid: 999999"), 1);
}

// A worker whose run fetches one record by UID into the test's hands (the worker
// itself is freed when its request ends).
struct TRecordFetch {
  QByteArray Uid;
  bool Found = false;
  TMessageInfo Record;
};

class TRecordWorker : public TIMAPWorker {
 public:
  TRecordWorker(const TWorkerContext& context, TRecordFetch* fetch) : TIMAPWorker(context), mFetch(fetch) {}

 protected:
  void Execute() override { mFetch->Found = getMsgInfo(mFetch->Record, mFetch->Uid); }

 private:
  TRecordFetch* mFetch;
};

TEST_P(Worker, OneRecordByUidAndTheNewestByStar) {
  quint32 older = 0, appended = 0;
  ASSERT_TRUE(server->Append(user, "INBOX", {TestMessage("older", 100), {}, {}}, &older));
  ASSERT_TRUE(server->Append(user, "INBOX", {TestMessage("just appended", 100), {"\\Flagged"}, {}}, &appended));
  THeadlessRun run(settings, dir.Path());
  const struct {
    QByteArray uid;
    const char* subject;  // nullptr: no such message
    quint32 expectedUid;
  } cases[] = {{"*", "just appended", appended}, {QByteArray::number(older), "older", older}, {"424242", nullptr, 0}};
  for (const auto& c : cases) {
    TRecordFetch fetch{c.uid, false, {}};
    run.Requests().Threads().RegisterFactory(ttIMAPWorker, [&] {
      return std::make_unique<TRecordWorker>(WorkerContextFrom(settings), &fetch);
    });
    auto request = std::make_unique<TRequest>(rkGeneralIMAP, ttIMAPWorker, invMain, account);
    request->Data.MailboxFullName = "INBOX";
    EXPECT_TRUE(run.Run(std::move(request)).Ran);
    EXPECT_EQ(fetch.Found, c.subject != nullptr) << c.uid.toStdString();
    if (!c.subject) continue;
    EXPECT_EQ(fetch.Record.Subject, QString::fromUtf8(c.subject));
    EXPECT_EQ(fetch.Record.UID, c.expectedUid);
    EXPECT_EQ(fetch.Record.Flagged, c.uid == "*");
  }
}

TEST_P(WorkerDovecot, AnEmptyMailboxAndABigOneInSeveralCommands) {
  ASSERT_TRUE(server->CreateMailbox(user, "Empty"));
  QString message;
  EXPECT_TRUE(List("Empty", &message).empty());
  EXPECT_TRUE(message.isEmpty());
  EXPECT_EQ(LogCount("Messages (headers) retrieved: 0"), 1);

  ASSERT_TRUE(server->Dovecot()->BulkFill(user, "INBOX", 2500, [](int i) {
    return TTestMessage{TestMessage("bulk " + QByteArray::number(i), 200), i % 3 ? QByteArrayList{} : QByteArrayList{"\\Seen"}, {}};
  }));
  const std::vector<TMessageInfo> records = List("INBOX", &message);
  EXPECT_TRUE(message.isEmpty()) << message.toStdString();
  ASSERT_EQ(records.size(), 2500u);
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].Subject, QStringLiteral("bulk %1").arg(i));
    EXPECT_EQ(records[i].Seen, i % 3 == 0) << i;
  }
  // A thousand messages a command: three ranges, not 2,500 commands.
  EXPECT_EQ(LogCount(" FETCH 1:1000 "), 1);
  EXPECT_EQ(LogCount(" FETCH 2001:2500 "), 1);
}

TEST_P(Worker, TheHeadlessListInEveryFormatSortedBySizeDescending) {
  std::vector<TTestMessage> messages;
  for (int size : {300, 5000, 1200})
    messages.push_back({TestMessage("size " + QByteArray::number(size) + ", \"quoted\"", size), {"\\Flagged"}, {}});
  ASSERT_TRUE(server->AppendMany(user, "INBOX", messages));
  const QByteArray deep = server->MailboxName("Work/Sub");
  ASSERT_TRUE(server->CreateMailbox(user, deep));
  ASSERT_TRUE(server->Append(user, deep, {TestMessage("deep", 10), {}, {}}));
  const QString data = dir.File(QStringLiteral("data"));
  QDir().mkpath(data);
  ASSERT_TRUE(SaveSettings(settings, SettingsFilePath(data)));

  const auto run = [&](const QStringList& extra, QByteArray* out) {
    return RunHeadlessProgram(QStringList{QStringLiteral("-list"), QStringLiteral("-account=") + account.Name,
                                          QStringLiteral("-dataDir=") + data} + extra,
                              out);
  };
  const QStringList sorted = {QStringLiteral("-mailbox=INBOX"), QStringLiteral("-sort=size"),
                              QStringLiteral("-descending")};
  QByteArray out;
  ASSERT_EQ(run(sorted + QStringList{QStringLiteral("-format=csv")}, &out), 0) << out.toStdString();
  QList<QByteArray> rows = out.split('\n');
  ASSERT_EQ(rows.size(), 5) << out.toStdString();  // header, three rows, the empty rest
  EXPECT_EQ(rows[0], "From,To,Subject,Date,Size,Spam Score,Message UID,Seen,Flagged,Deleted,Answered,Draft,Attachments\r");
  EXPECT_TRUE(rows[1].startsWith(" <a@example.org>, <b@example.org>,\"size 5000, \"\"quoted\"\"\",")) << rows[1].toStdString();
  EXPECT_TRUE(rows[3].contains("size 300"));
  EXPECT_TRUE(rows[1].endsWith(",-,2,0,1,0,0,0,0\r")) << rows[1].toStdString();

  ASSERT_EQ(run(sorted + QStringList{QStringLiteral("-format=json")}, &out), 0);
  const QJsonArray list = QJsonDocument::fromJson(out)[QStringLiteral("messages")].toArray();
  ASSERT_EQ(list.size(), 3) << out.toStdString();
  const auto onServer = ServerMessages(*server, user, "INBOX");
  qint64 previous = std::numeric_limits<qint64>::max();
  for (const QJsonValue& row : list) {
    const qint64 size = row[QStringLiteral("Size")].toInteger();
    EXPECT_LE(size, previous);
    previous = size;
    EXPECT_EQ(size, onServer.at(quint32(row[QStringLiteral("Message UID")].toInteger())).first);
    EXPECT_EQ(row[QStringLiteral("Flagged")].toInt(), 1);
    EXPECT_EQ(row[QStringLiteral("Date")].toString(), QString());  // the test mail has no Date
  }

  ASSERT_EQ(run(sorted, &out), 0);
  EXPECT_TRUE(out.startsWith("INBOX: 3 messages")) << out.toStdString();
  ASSERT_EQ(run({QStringLiteral("-mailbox=") + QString::fromLatin1(deep)}, &out), 0);
  EXPECT_TRUE(out.contains("deep"));

  EXPECT_EQ(run({QStringLiteral("-mailbox=Nowhere")}, &out), 2);
  EXPECT_EQ(run({QStringLiteral("-mailbox=INBOX"), QStringLiteral("-sort=colour")}, &out), 2);
  EXPECT_EQ(run({}, &out), 2);
}

// Listing and searching only read: other mail programs still see the new messages as
// recent (\Recent goes to the first session that SELECTs the mailbox).
TEST_P(Worker, ListingAndSearchingLeaveRecentAsItWas) {
  ASSERT_TRUE(server->AppendMany(user, "INBOX", {{TestMessage("alpha", 100), {}, {}}, {TestMessage("beta", 200), {}, {}}}));
  const auto recent = [&] {
    QByteArray output;
    EXPECT_TRUE(server->RunImapCommands(user, {"STATUS INBOX (RECENT)"}, nullptr, &output));
    static const QRegularExpression number(QStringLiteral("RECENT (\\d+)"));
    return number.match(QString::fromUtf8(output)).captured(1).toInt();
  };
  ASSERT_EQ(recent(), 2);
  EXPECT_EQ(List().size(), 2u);
  TOneMailboxRun search(settings, dir.Path(), account, "INBOX");
  EXPECT_TRUE(search.Run(iopSearch, [](TRequest& r) { r.Data.SearchText = QStringLiteral("alpha"); }).Succeeded());
  EXPECT_EQ(recent(), 2);
}

// What holds only where the server has OBJECTID (Cyrus).
class WorkerOnCyrus : public Worker {};

// Cyrus keeps one UIDVALIDITY for all of a user's mailboxes and across renames: two
// mailboxes that swap names can show every number the other had (UIDVALIDITY, UIDNEXT,
// count, flags), so only their MAILBOXIDs tell the cached list from the one there now.
TEST_P(WorkerOnCyrus, AMailboxRenamedIntoAListedNameIsNotShownTheOldOnesMessages) {
  const QByteArray left = server->MailboxName("Left"), right = server->MailboxName("Right");
  QString error;
  for (const auto& [mailbox, word] : {std::pair(left, QByteArray("left")), std::pair(right, QByteArray("rite"))}) {
    ASSERT_TRUE(server->CreateMailbox(user, mailbox, &error)) << error.toStdString();
    ASSERT_TRUE(server->AppendMany(user, mailbox,
                                   {{Mail("Subject: " + word + " 1\r\n"), {}, {}}, {Mail("Subject: " + word + " 2\r\n"), {}, {}}},
                                   nullptr, &error))
        << error.toStdString();
  }
  ASSERT_EQ(List(left).front().Subject, QStringLiteral("left 1"));
  ASSERT_EQ(List(right).front().Subject, QStringLiteral("rite 1"));
  const QByteArray swap = server->MailboxName("Swap");
  TCyrusServer& cyrus = *server->Cyrus();
  ASSERT_TRUE(cyrus.RenameMailbox(user, left, swap, &error)) << error.toStdString();
  ASSERT_TRUE(cyrus.RenameMailbox(user, right, left, &error)) << error.toStdString();
  ASSERT_TRUE(cyrus.RenameMailbox(user, swap, right, &error)) << error.toStdString();
  for (int pass = 0; pass < 2; ++pass) {  // listed afresh, then from the cache it rewrote
    SCOPED_TRACE(pass);
    const std::vector<TMessageInfo> nowLeft = List(left), nowRight = List(right);
    ASSERT_EQ(nowLeft.size(), 2u);
    ASSERT_EQ(nowRight.size(), 2u);
    EXPECT_EQ(nowLeft.front().Subject, QStringLiteral("rite 1"));
    EXPECT_EQ(nowRight.back().Subject, QStringLiteral("left 2"));
  }
}

namespace {
std::string WorkerName(const ::testing::TestParamInfo<std::tuple<TServerKind, bool>>& info) {
  return ServerKindName(std::get<0>(info.param)) + (std::get<1>(info.param) ? "Cached" : "Uncached");
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(Servers, Worker,
                         ::testing::Combine(::testing::Values(TServerKind::DovecotRoot, TServerKind::CyrusDefault,
                                                              TServerKind::CyrusAltNamespace),
                                            ::testing::Bool()),
                         WorkerName);
INSTANTIATE_TEST_SUITE_P(Dovecot, WorkerDovecot,
                         ::testing::Combine(::testing::Values(TServerKind::DovecotRoot), ::testing::Bool()), WorkerName);
INSTANTIATE_TEST_SUITE_P(Cyrus, WorkerOnCyrus,
                         ::testing::Combine(::testing::Values(TServerKind::CyrusDefault, TServerKind::CyrusAltNamespace),
                                            ::testing::Bool()),
                         WorkerName);

// ---------------------------------------------------------------------------------------
// Faults a real server will not produce

using namespace ImapScript;

const QByteArray kFetched =
    "* 1 FETCH (UID 10 RFC822.SIZE 100 FLAGS (\\Seen) ENVELOPE (NIL \"one\" NIL NIL NIL NIL NIL NIL NIL NIL) "
    "BODY[HEADER.FIELDS (CONTENT-TYPE)] {2}\r\n\r\n)\r\n"
    "* 2 FETCH (UID 11 RFC822.SIZE 200 FLAGS () ENVELOPE (NIL {3}\r\ntwo NIL NIL NIL NIL NIL NIL NIL NIL) "
    "BODY[HEADER.FIELDS (CONTENT-TYPE)] {2}\r\n\r\n)\r\n";

// EXAMINE of a two-message INBOX.
std::vector<TStep> Select() {
  return {ExpectMatch("S\\d+ EXAMINE INBOX"), Send("* 2 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n"), Reply("OK\r\n")};
}

// Lists INBOX (tree index 1) of a scripted account with the cache off.
using TScriptedList = TScriptedWorkerRun;

TEST(WorkerScripted, ADroppedConnectionIsLoggedInAgainAndTheLoadRepeatedOnce) {
  TScriptedList list(Login() + Select() +
                     std::vector<TStep>{ExpectPrefix("S4 FETCH 1:2 (FLAGS UID RFC822.SIZE ENVELOPE "),
                                        Send(kFetched.left(60)), Reset(), Accept()} +
                     Login() + Select() +
                     std::vector<TStep>{ExpectMatch("S\\d+ FETCH 1:2 .*"), Send(kFetched), Reply("OK done\r\n")});
  const THeadlessRun::TOutcome outcome = list.Run(iopGetMessages);
  EXPECT_TRUE(outcome.Succeeded()) << outcome.Activity.Message.toStdString();
  EXPECT_TRUE(list.Server.WaitFinished());
  EXPECT_TRUE(list.Server.Failure().isEmpty()) << list.Server.Failure().toStdString();
  const std::vector<TMessageInfo> records = list.run->Lists.Snapshot(1);
  ASSERT_EQ(records.size(), 2u);  // the first attempt's part is not kept twice
  EXPECT_EQ(records[0].Subject, QStringLiteral("one"));
  EXPECT_EQ(records[1].Subject, QStringLiteral("two"));
  EXPECT_TRUE(records[0].Seen);
}

TEST(WorkerScripted, AListForATreeNoLongerShownGoesNowhere) {
  TScriptedList list(Login() + Select() +
                     std::vector<TStep>{ExpectPrefix("S4 FETCH 1:2 "), Send(kFetched), Reply("OK done\r\n")});
  // Another account's tree took the place of the one the request was made from.
  list.run->Tree.Publish(BuildNodes(QStringLiteral("other"), {TMailboxEntry{QStringLiteral("INBOX"), "INBOX"}}, u'/'));
  const THeadlessRun::TOutcome outcome = list.Run(iopGetMessages);
  EXPECT_TRUE(outcome.Succeeded());
  EXPECT_EQ(list.run->Lists.Count(1), 0);
  EXPECT_EQ(list.run->Display.State().DisplayedMailbox, -1);
}

TEST(WorkerScripted, ASecondDropIsReportedAndTheOldListStays) {
  TScriptedList list(Login() + Select() +
                     std::vector<TStep>{ExpectPrefix("S4 FETCH 1:2 "), Reset(), Accept()} + Login() +
                     std::vector<TStep>{ExpectMatch("S\\d+ EXAMINE INBOX"), Send("* 2 EX"), Reset()});
  TMessageInfo old;
  old.UID = 99;
  list.run->Lists.SetList({old}, 1);
  const THeadlessRun::TOutcome outcome = list.Run(iopGetMessages);
  EXPECT_TRUE(outcome.Ran);
  EXPECT_EQ(outcome.Activity.Message, QStringLiteral("Fetch failure:  Connection to server lost!"));
  EXPECT_EQ(outcome.Activity.Severity, svError);
  EXPECT_TRUE(list.Server.Failure().isEmpty()) << list.Server.Failure().toStdString();
  ASSERT_EQ(list.run->Lists.Count(1), 1);
  EXPECT_EQ(list.run->Lists.GetMessage(1, 0).UID, 99u);
}

TEST(WorkerScripted, RefusalsAreReportedWithTheServersTextAndNotRetried) {
  const struct {
    QByteArray reply;
    const char* message;
  } cases[] = {
      {"NO [NONEXISTENT] No such mailbox\r\n", "Fetch failure: [NONEXISTENT] No such mailbox"},
      {"BAD\r\n", "Fetch failure: BAD"},
  };
  for (const auto& c : cases) {
    TScriptedList list(Login() + std::vector<TStep>{Expect("S3 EXAMINE INBOX"), Reply(c.reply), ExpectClose(3000)});
    const THeadlessRun::TOutcome outcome = list.Run(iopGetMessages);
    EXPECT_EQ(outcome.Activity.Message, QString::fromUtf8(c.message));
    EXPECT_EQ(outcome.Activity.Severity, svError);
    EXPECT_EQ(list.Finish(), QString());  // closes the connection
  }
}

TEST(WorkerScripted, ARefusedFetchOrMissingDataFailsTheLoadWithAWarning) {
  TScriptedList list(Login() + Select() +
                     std::vector<TStep>{ExpectPrefix("S4 FETCH 1:2 "),
                                        Send(kFetched.left(kFetched.indexOf("* 2 FETCH")) +
                                             "* 2 FETCH (FLAGS (\\Seen))\r\n"),
                                        Reply("OK partly\r\n")});
  const THeadlessRun::TOutcome outcome = list.Run(iopGetMessages);
  EXPECT_EQ(outcome.Activity.Message,
            QStringLiteral("An error occurred while fetching messages from the server. If the problem persists "
                           "please contact the author."));
  EXPECT_EQ(outcome.Activity.Severity, svWarning);
  EXPECT_EQ(list.run->Lists.Count(1), 0);
}

TEST(WorkerScripted, CancellingKeepsWhatWasFetchedAndDoesNotRetry) {
  QByteArray first;
  for (int k = 1; k <= 1000; ++k)
    first += "* " + QByteArray::number(k) + " FETCH (UID " + QByteArray::number(k) +
             " RFC822.SIZE 10 FLAGS () ENVELOPE (NIL \"s\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n";
  TScriptedList list(Login() + std::vector<TStep>{Expect("S3 EXAMINE INBOX"), Send("* 1500 EXISTS\r\n"),
                                                  Reply("OK\r\n"), ExpectPrefix("S4 FETCH 1:1000 "), Send(first),
                                                  Reply("OK\r\n"), ExpectPrefix("S5 FETCH 1001:1500 "),
                                                  StallUntilClose()});
  QTimer cancel;
  QObject::connect(&cancel, &QTimer::timeout, [&] {
    if (list.Server.ReceivedLines().size() >= 5) list.run->Requests().CancelAllThreads();
  });
  cancel.start(20);
  const THeadlessRun::TOutcome outcome = list.Run(iopGetMessages);
  cancel.stop();
  EXPECT_TRUE(outcome.Activity.Message.isEmpty()) << outcome.Activity.Message.toStdString();
  EXPECT_EQ(list.run->Lists.Count(1), 1000);
  EXPECT_EQ(list.Finish(), QString());
  EXPECT_EQ(list.Server.ReceivedLines().size(), 5);  // no second login, no second attempt
}

TEST(WorkerScripted, TheRecordsOfAGlobalSearchByOutcome) {
  const std::vector<TStep> fetch{ExpectMatch("S\\d+ UID FETCH 10:11 .*")};
  const std::vector<TStep> drop{ExpectMatch("S\\d+ UID FETCH 10:11 .*"), Reset(), Accept()};
  const struct {
    const char* name;
    std::vector<TStep> script;
    const char* message;
    int records;  // in the view; -1: no view
  } cases[] = {
      {"OK", Login() + Select() + fetch + std::vector<TStep>{Send(kFetched), Reply("OK done\r\n")}, "", 2},
      {"NO to EXAMINE", Login() + std::vector<TStep>{ExpectMatch("S\\d+ EXAMINE INBOX"), Reply("NO [NONEXISTENT] gone\r\n")},
       "Fetch failure: [NONEXISTENT] gone", -1},
      {"BAD to FETCH", Login() + Select() + fetch + std::vector<TStep>{Reply("BAD no\r\n")},
       "Some messages could not be retrieved!", 0},
      {"dropped twice", Login() + Select() + drop + Login() + Select() + std::vector<TStep>{drop[0], drop[1]},
       "Fetch failure:  Connection to server lost!", -1},
  };
  for (const auto& c : cases) {
    TScriptedWorkerRun one(c.script);
    const THeadlessRun::TOutcome outcome =
        one.Run(iopGetFoundMessages, [](TRequest& request) { request.Data.UIDs = {10, 11}; });
    EXPECT_TRUE(outcome.Ran) << c.name;
    EXPECT_EQ(outcome.Activity.Message, QString::fromUtf8(c.message)) << c.name;
    EXPECT_EQ(one.run->Lists.ViewMailbox(), c.records < 0 ? -1 : 1) << c.name;
    if (c.records >= 0) {
      EXPECT_EQ(one.run->Lists.Count(1), c.records) << c.name;
    }
    EXPECT_EQ(one.Finish(), QString()) << c.name;
  }
}

// What a quota-reading worker found; owned by the test, since the worker itself is
// freed by the thread manager when its request ends.
struct TQuotaRead {
  int Result = -1;
  qint64 Used = -1, Limit = -1;
};

// A worker whose run only reads the quota, as the operations that change sizes end.
class TQuotaWorker : public TIMAPWorker {
 public:
  TQuotaWorker(const TWorkerContext& context, TQuotaRead* read) : TIMAPWorker(context), mRead(read) {}

 protected:
  void Execute() override {
    mRead->Result = GetQuota(mRead->Used, mRead->Limit);
    ShowQuotaStatus();
  }

 private:
  TQuotaRead* mRead;
};

// Remembers the status texts by panel.
class TStatusDisplay : public TConsoleDisplay {
 public:
  TStatusDisplay() : TConsoleDisplay(stderr) {}
  QString Panels[2];
  void SetStatusText(const QString& text, int panel) override {
    if (panel == 0 || panel == 1) Panels[panel] = text;
  }
};

TEST(WorkerScripted, TheQuotaTextShowsTheStorageResource) {
  const auto login = [](const char* capabilities) {
    return std::vector<TStep>{Send("* OK ready\r\n"), Expect("S1 CAPABILITY"),
                              Send("* CAPABILITY IMAP4rev1\r\n"), Reply("OK\r\n"), ExpectPrefix("S2 LOGIN"),
                              Reply(QByteArray("OK [CAPABILITY ") + capabilities + "] in\r\n")};
  };
  const QByteArray quota = "* QUOTAROOT INBOX \"\"\r\n* QUOTA \"\" (MESSAGE 5 100 STORAGE 40 200)\r\n";
  const struct {
    std::vector<TStep> script;
    int result;
    const char* text;
  } cases[] = {
      {login("IMAP4rev1 QUOTA") + std::vector<TStep>{Expect("S3 GETQUOTAROOT INBOX"), Send(quota), Reply("OK\r\n"),
                                                      Expect("S4 GETQUOTAROOT INBOX"), Send(quota), Reply("OK\r\n")},
       qrKnown, "Storage quota: 40 KiB of 200 KiB (20 %)"},
      {login("IMAP4rev1"), qrNotSupported, ""},
      {login("IMAP4rev1 QUOTA") +
           std::vector<TStep>{Expect("S3 GETQUOTAROOT INBOX"), Send("* QUOTA \"\" (MESSAGE 5 100)\r\n"),
                              Reply("OK\r\n"), Expect("S4 GETQUOTAROOT INBOX"), Reply("NO not now\r\n")},
       qrNoStorageLimit, ""},  // a quota of messages only: nothing limits storage
      {login("IMAP4rev1 QUOTA") +
           std::vector<TStep>{Expect("S3 GETQUOTAROOT INBOX"), Send("* QUOTA \"\" (STORAGE 5\r\n"),
                              Reply("OK\r\n"), Expect("S4 GETQUOTAROOT INBOX"), Reply("NO not now\r\n")},
       qrFailed, ""},
  };
  for (const auto& c : cases) {
    TScriptedList list(c.script);
    TStatusDisplay display;
    TQuotaRead read;
    list.run->Requests().Threads().RegisterFactory(ttIMAPWorker, [&] {
      TWorkerContext context;
      context.Display = &display;
      context.Requests = &list.run->Requests();
      return std::make_unique<TQuotaWorker>(context, &read);
    });
    // The request's end is posted after the run: the read is complete by then.
    EXPECT_TRUE(list.run->Run(std::make_unique<TRequest>(rkGeneralIMAP, ttIMAPWorker, invMain, list.account)).Ran);
    EXPECT_EQ(read.Result, c.result) << c.text;
    EXPECT_EQ(display.Panels[0], QString::fromUtf8(c.text));
    if (c.result == qrKnown) {
      EXPECT_EQ(read.Used, 40);
      EXPECT_EQ(read.Limit, 200);
    }
    EXPECT_EQ(list.Finish(), QString());
  }
}

TEST(WorkerScripted, AnUnknownOperationOnlyEnds) {
  TScriptedList list(Login() + std::vector<TStep>{ExpectClose(3000)});
  const THeadlessRun::TOutcome outcome = list.Run(77);
  EXPECT_TRUE(outcome.Succeeded());
  EXPECT_EQ(list.Finish(), QString());
}

}  // namespace
