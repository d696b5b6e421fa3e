// The private Cyrus IMAP of the test harness, in both of its namespace modes: it starts,
// greets, lets the users log in, and the fillers put mailboxes, messages, shares and
// quota where a client sees them. Checked with the harness's own IMAP sessions and a bare
// socket, so that a fault here never hides behind the program's IMAP code.

#include "support/CyrusServer.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

/// Names the mode in test names and messages.
void PrintTo(TCyrusMode mode, std::ostream* out) {
  *out << (mode == TCyrusMode::Default ? "Default" : "AltNamespace");
}

namespace {

/// The first line the server sends on a fresh connection.
QByteArray Greeting(const QByteArray& host, quint16 port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, host.constData(), &address.sin_addr);
  // The 5-second receive timeout ends the read when a server accepts the connection but stays
  // silent. recv then fails and the loop ends with whatever arrived.
  const timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  QByteArray line;
  // If connect fails, for instance after the server has stopped, an empty result is returned. The
  // test's last check relies on that.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    char buffer[4096];
    // Reading stops once a newline has arrived. Bytes after it that came in the same recv are
    // kept.
    while (!line.contains('\n')) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      // 0 means the peer closed the connection; a negative value is the timeout or another error.
      if (n <= 0) break;
      line.append(buffer, n);
    }
  }
  ::close(fd);
  return line;
}

/// The untagged lines of `output` that start with `start`.
QByteArrayList Lines(const QByteArray& output, const QByteArray& start) {
  QByteArrayList found;
  for (QByteArray line : output.split('\n')) {
    // Splitting on '\n' leaves the '\r' of each CRLF line. Chopping it lets callers compare whole
    // lines and use endsWith.
    if (line.endsWith('\r')) line.chop(1);
    if (line.startsWith(start)) found << line;
  }
  return found;
}

/// A mailbox name as LIST writes it: quoted when it holds a blank.
QByteArray ListName(const QByteArray& name) {
  // "Other Users/bob/Shared" comes back quoted, while "INBOX" stays bare.
  return name.contains(' ') ? '"' + name + '"' : name;
}

// Each message is 1570 bytes (headers of 23, 23 and 20, a blank line, 1500 'x' and a CRLF), so two
// of them make 3140 bytes.
TTestMessage Message(int index) {
  TTestMessage message;
  message.bytes = "From: bob@example.org\r\nTo: alice@example.org\r\nSubject: Message " +
                  QByteArray::number(index) + "\r\n\r\n" + QByteArray(1500, 'x') + "\r\n";
  return message;
}

class CyrusServerTest : public ::testing::TestWithParam<TCyrusMode> {};

TEST_P(CyrusServerTest, ServesUsersSharesAndQuota) {
  const TCyrusMode mode = GetParam();
  const bool alt = mode == TCyrusMode::AltNamespace;
  TCyrusServer server(mode);
  QString error;
  QElapsedTimer timer;
  timer.start();
  // ASSERT, not EXPECT: no later check means anything without a running server.
  ASSERT_TRUE(server.Start(&error)) << error.toStdString();
  EXPECT_LT(timer.elapsed(), 5000) << "Cyrus took long to start";
  ASSERT_NE(server.Port(), 0);

  const QByteArray greeting = Greeting(TCyrusServer::Host(), server.Port());
  EXPECT_TRUE(greeting.startsWith("* OK ")) << greeting.toStdString();
  EXPECT_TRUE(greeting.contains("Cyrus IMAP")) << greeting.toStdString();

  const TTestUser& alice = TCyrusServer::NormalUser();
  const TTestUser& bob = TCyrusServer::OtherUser();
  const TTestUser& carol = TCyrusServer::QuotaUser();

  // The names each mode gives.
  EXPECT_EQ(server.Separator(), alt ? '/' : '.');
  // Default mode puts a user's folders under INBOX with '.', while AltNamespace shows them at the
  // top level with '/'. The admin name of alice's INBOX is her user mailbox in both modes.
  EXPECT_EQ(server.MailboxName("Archive/2024"), alt ? "Archive/2024" : "INBOX.Archive.2024");
  EXPECT_EQ(server.OtherUserMailboxName(bob, "Shared"),
            alt ? "Other Users/bob/Shared" : "user.bob.Shared");
  EXPECT_EQ(server.SharedMailboxName("Public"), alt ? "Shared Folders/Public" : "Public");
  EXPECT_EQ(server.AdminMailboxName(alice, "INBOX"), alt ? "user/alice" : "user.alice");

  QByteArray output;
  // The untagged lines of both commands land in one buffer, which Lines then filters by prefix.
  ASSERT_TRUE(server.RunImapCommands(alice, {"CAPABILITY", "NAMESPACE"}, nullptr, &output, &error))
      << error.toStdString();
  const QByteArrayList capability = Lines(output, "* CAPABILITY ");
  ASSERT_EQ(capability.size(), 1) << output.toStdString();
  const QByteArrayList words = capability[0].split(' ');
  for (const char* name : {"IMAP4rev1", "NAMESPACE", "QUOTA", "LIST-STATUS", "STATUS=SIZE",
                           "CONDSTORE", "OBJECTID", "LITERAL+"}) {
    EXPECT_TRUE(words.contains(name)) << name << " missing: " << capability[0].toStdString();
  }
  // Each mode is expected to announce exactly one personal, one other-users and one shared
  // namespace, with the prefixes the name functions above use.
  const QByteArray expectedNamespace =
      alt ? R"(* NAMESPACE (("" "/")) (("Other Users/" "/")) (("Shared Folders/" "/")))"
          : R"(* NAMESPACE (("INBOX." ".")) (("user." ".")) (("" ".")))";
  EXPECT_EQ(Lines(output, "* NAMESPACE "), QByteArrayList{expectedNamespace});

  // bob shares a mailbox with alice; the admin makes one for everybody.
  ASSERT_TRUE(server.CreateMailbox(bob, server.MailboxName("Shared"), &error))
      << error.toStdString();
  // "lr" lets alice list and read bob's mailbox, which is why it must appear in her LIST below.
  ASSERT_TRUE(server.SetAcl(bob, server.MailboxName("Shared"), alice.name, "lr", &error))
      << error.toStdString();
  // Granting "lr" to "anyone" makes Public visible to every user, alice included.
  ASSERT_TRUE(server.CreateSharedMailbox(server.AdminSharedMailboxName("Public"), "anyone", "lr",
                                         &error))
      << error.toStdString();

  // alice's own mailboxes and messages.
  for (const QByteArray& path : {QByteArray("Archive"), QByteArray("Archive/2024")}) {
    ASSERT_TRUE(server.CreateMailbox(alice, server.MailboxName(path), &error))
        << error.toStdString();
  }
  QList<quint32> uids;
  ASSERT_TRUE(server.AppendMany(alice, "INBOX", {Message(1), Message(2)}, &uids, &error))
      << error.toStdString();
  // A fresh INBOX gives its first two appended messages UIDs 1 and 2.
  EXPECT_EQ(uids, (QList<quint32>{1, 2}));
  // The rename comes before the listing, so the list must show Archive/Old and must not show
  // Archive/2024.
  ASSERT_TRUE(server.RenameMailbox(alice, server.MailboxName("Archive/2024"),
                                   server.MailboxName("Archive/Old"), &error))
      << error.toStdString();
  // The limits 2048 and 100 set here reappear in the QUOTA line checked below.
  ASSERT_TRUE(
      server.SetQuotaRoot(server.AdminMailboxName(alice, "INBOX"), 2048, 100, &error))
      << error.toStdString();

  const QByteArray sep = QByteArray(1, server.Separator());
  ASSERT_TRUE(server.RunImapCommands(alice,
                                     {R"(LIST "" "*")", "GETQUOTAROOT INBOX",
                                      "STATUS INBOX (MESSAGES SIZE)", "STATUS INBOX (MAILBOXID)"},
                                     nullptr, &output, &error))
      << error.toStdString();
  const QByteArrayList list = Lines(output, "* LIST ");
  auto listed = [&](const QByteArray& name) {
    // A line matches only if its separator and name end it, for example ` "." INBOX.Archive` in
    // Default mode.
    const QByteArray end = " \"" + sep + "\" " + ListName(name);
    return std::any_of(list.begin(), list.end(),
                       [&](const QByteArray& line) { return line.endsWith(end); });
  };
  const QByteArray all = list.join('\n');
  for (const QByteArray& name :
       {QByteArray("INBOX"), server.MailboxName("Archive"), server.MailboxName("Archive/Old"),
        server.OtherUserMailboxName(bob, "Shared"), server.SharedMailboxName("Public")}) {
    EXPECT_TRUE(listed(name)) << name.toStdString() << " not in:\n" << all.toStdString();
  }
  EXPECT_FALSE(listed(server.MailboxName("Archive/2024"))) << all.toStdString();
  // Exactly five: INBOX, Archive, Archive/Old, bob's Shared and Public. Any other mailbox fails
  // the test.
  EXPECT_EQ(list.size(), 5) << all.toStdString();

  // Cyrus counts the storage in whole KiB, rounded down.
  const qint64 size = Message(1).bytes.size() + Message(2).bytes.size();
  EXPECT_EQ(Lines(output, "* QUOTAROOT "), QByteArrayList{"* QUOTAROOT INBOX INBOX"});
  // 3140 bytes rounded down to whole KiB give STORAGE 3, so the line reads "STORAGE 3 2048 MESSAGE
  // 2 100".
  EXPECT_EQ(Lines(output, "* QUOTA "),
            QByteArrayList{"* QUOTA INBOX (STORAGE " + QByteArray::number(size / 1024) +
                           " 2048 MESSAGE 2 100)"});
  // STATUS SIZE counts exact bytes, so both messages together give 3140.
  EXPECT_EQ(Lines(output, "* STATUS INBOX (MESSAGES"),
            QByteArrayList{"* STATUS INBOX (MESSAGES 2 SIZE " + QByteArray::number(size) + ')'});
  const QByteArrayList mailboxId = Lines(output, "* STATUS INBOX (MAILBOXID");
  ASSERT_EQ(mailboxId.size(), 1) << output.toStdString();
  // The mailbox id is not fixed, so only its shape is checked: word characters and hyphens.
  EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\* STATUS INBOX \(MAILBOXID \([\w-]+\)\)$)"))
                  .match(QString::fromLatin1(mailboxId[0]))
                  .hasMatch())
      << mailboxId[0].toStdString();

  // carol has the quota of her TTestUser from the start.
  ASSERT_TRUE(server.RunImapCommands(carol, {"GETQUOTAROOT INBOX"}, nullptr, &output, &error))
      << error.toStdString();
  // carol's mailbox is still empty, so her usage reads zero against limits of 10240 and 1000.
  EXPECT_EQ(Lines(output, "* QUOTA "),
            QByteArrayList{"* QUOTA INBOX (STORAGE 0 10240 MESSAGE 0 1000)"});

  // The admin sees every user's mailboxes under user<sep>.
  ASSERT_TRUE(server.RunAdminCommands({R"(LIST "" "*")"}, nullptr, &output, &error))
      << error.toStdString();
  const QByteArray adminList = Lines(output, "* LIST ").join('\n');
  EXPECT_TRUE(adminList.contains(" " + server.AdminMailboxName(bob, "Shared")))
      << adminList.toStdString();
  // Public must either end the joined list or be followed by a newline, so a longer name that
  // merely begins with Public does not match.
  EXPECT_TRUE(adminList.endsWith(" Public") || adminList.contains(" Public\n"))
      << adminList.toStdString();

  // Expunged messages and deleted mailboxes go at once.
  ASSERT_TRUE(server.Expunge(alice, "INBOX", "1", &error)) << error.toStdString();
  ASSERT_TRUE(server.DeleteMailbox(alice, server.MailboxName("Archive/Old"), &error))
      << error.toStdString();
  ASSERT_TRUE(server.RunImapCommands(alice, {"STATUS INBOX (MESSAGES SIZE)", R"(LIST "" "*")"},
                                     nullptr, &output, &error))
      << error.toStdString();
  // Only message 2 remains, so the size is its 1570 bytes.
  EXPECT_EQ(Lines(output, "* STATUS INBOX "),
            QByteArrayList{"* STATUS INBOX (MESSAGES 1 SIZE " +
                           QByteArray::number(Message(2).bytes.size()) + ')'});
  // Four are left after the deletion: INBOX, Archive, bob's Shared and Public.
  EXPECT_EQ(Lines(output, "* LIST ").size(), 4) << output.toStdString();

  // A wrong password is refused, and a failed command says why.
  TTestUser wrong = alice;
  wrong.password = "nope";
  EXPECT_FALSE(server.RunImapCommands(wrong, {"NOOP"}, nullptr, nullptr, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("cannot log in"))) << error.toStdString();
  QByteArrayList replies;
  // `replies` collects the tagged replies. With one command there is exactly one, and it must be a
  // NO.
  EXPECT_FALSE(server.RunImapCommands(alice, {"SELECT " + server.MailboxName("Missing")}, &replies,
                                      nullptr, &error));
  ASSERT_EQ(replies.size(), 1);
  EXPECT_TRUE(replies[0].startsWith("NO")) << replies[0].toStdString();

  // Only the time Stop takes is measured from here.
  timer.restart();
  server.Stop();

  EXPECT_FALSE(server.IsRunning());
  EXPECT_LT(timer.elapsed(), 3000);
  // Once the server has stopped, connect fails and Greeting returns nothing.
  EXPECT_TRUE(Greeting(TCyrusServer::Host(), server.Port()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Modes, CyrusServerTest,
                         ::testing::Values(TCyrusMode::Default, TCyrusMode::AltNamespace),
                         [](const ::testing::TestParamInfo<TCyrusMode>& info) {
                           // The test names match what PrintTo prints for each mode.
                           return info.param == TCyrusMode::Default ? "Default" : "AltNamespace";
                         });

}  // namespace
