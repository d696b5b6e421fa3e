/*
 * Wraps one of two test IMAP server classes behind a single interface chosen by a TServerKind. The
 * constructor builds one of mDovecot or mCyrus, and nearly every filler forwards through Either,
 * which calls the lambda with whichever pointer is set. Start is the only method that does more
 * than forward: for the Cyrus kinds it also seeds a mailbox owned by the other user and shared
 * with alice, and a public mailbox. AllServerKinds, ServerKindName and PrintTo let parameterized
 * tests run over the kinds and show them by name.
 */
#include "support/AnyServer.h"

#include <ostream>

// A function-local static, built on the first call, so the returned reference stays valid for the
// rest of the program and every caller sees the same vector in enum order.
const std::vector<TServerKind>& AllServerKinds() {
  static const std::vector<TServerKind> kinds = {TServerKind::DovecotRoot, TServerKind::DovecotInboxDot,
                                                 TServerKind::CyrusDefault, TServerKind::CyrusAltNamespace};
  return kinds;
}

// Returns each enumerator's own spelling, which is used in test names; only a value outside the
// four listed falls through to "Unknown".
std::string ServerKindName(TServerKind kind) {
  switch (kind) {
    case TServerKind::DovecotRoot: return "DovecotRoot";
    case TServerKind::DovecotInboxDot: return "DovecotInboxDot";
    case TServerKind::CyrusDefault: return "CyrusDefault";
    case TServerKind::CyrusAltNamespace: return "CyrusAltNamespace";
  }
  return "Unknown";
}

// gtest looks up PrintTo to print a parameter value, so a failing parameterized test names the
// kind instead of printing its integer.
void PrintTo(TServerKind kind, std::ostream* out) { *out << ServerKindName(kind); }

// Each of the four kinds sets one pointer and leaves the other null. That null check is what
// Either, IsCyrus, Host and Port test to pick the server.
TAnyServer::TAnyServer(TServerKind kind) : mKind(kind) {
  switch (kind) {
    case TServerKind::DovecotRoot: mDovecot = std::make_unique<TDovecotServer>(TNamespaceLayout::Root); break;
    case TServerKind::DovecotInboxDot: mDovecot = std::make_unique<TDovecotServer>(TNamespaceLayout::InboxDot); break;
    case TServerKind::CyrusDefault: mCyrus = std::make_unique<TCyrusServer>(TCyrusMode::Default); break;
    case TServerKind::CyrusAltNamespace: mCyrus = std::make_unique<TCyrusServer>(TCyrusMode::AltNamespace); break;
  }
}

TAnyServer::~TAnyServer() = default;

// The Dovecot kinds only start. For the Cyrus kinds, a failed Start returns false before any
// mailbox is made. After that the && chain stops at the first filler that fails, leaving that
// filler's message in error.
bool TAnyServer::Start(QString* error) {
  if (mDovecot) return mDovecot->Start(error);
  if (!mCyrus->Start(error)) return false;
  // Mailboxes the user sees but does not own are there in every test: bob's, shared
  // with alice, and a public one, each with a message. Only an account that includes
  // them may count them.
  TCyrusServer& cyrus = *mCyrus;
  const TTestUser& bob = TCyrusServer::OtherUser();
  const QByteArray shared = cyrus.MailboxName("Shared");
  // One raw message with CRLF line ends. Its flags and internal date are left empty, so the APPEND
  // that AppendMany builds carries neither.
  const TTestMessage message{"From: bob@example.org\r\nSubject: not alice's\r\n\r\nHello\r\n", {}, {}};
  // bob creates and fills Shared before granting alice "lr" on it. The public mailbox is created
  // by the admin under its admin-view name, AdminSharedMailboxName. bob then appends to it under
  // the name users see, SharedMailboxName.
  return cyrus.CreateMailbox(bob, shared, error) && cyrus.Append(bob, shared, message, nullptr, error) &&
         cyrus.SetAcl(bob, shared, "alice", "lr", error) &&
         cyrus.CreateSharedMailbox(cyrus.AdminSharedMailboxName("Public"), "anyone", "lrsi", error) &&
         cyrus.Append(bob, cyrus.SharedMailboxName("Public"), message, nullptr, error);
}

// Host is static on both server classes, so only the choice of class depends on this object. Port,
// by contrast, asks the started instance.
QByteArray TAnyServer::Host() const { return mDovecot ? TDovecotServer::Host() : TCyrusServer::Host(); }

quint16 TAnyServer::Port() const { return mDovecot ? mDovecot->PlainPort() : mCyrus->Port(); }

// Keyed by kind alone, so a test can pick the user before any server exists;
// TAnyServer::NormalUser forwards here with its own kind.
const TTestUser& NormalUserOf(TServerKind kind) {
  return kind == TServerKind::DovecotRoot || kind == TServerKind::DovecotInboxDot ? TDovecotServer::NormalUser()
                                                                                    : TCyrusServer::NormalUser();
}

// The result depends on the layout or namespace mode the chosen server was constructed with.
QByteArray TAnyServer::Prefix() const {
  return Either([](auto& server) { return server.Prefix(); });
}

char TAnyServer::Separator() const {
  return Either([](auto& server) { return server.Separator(); });
}

QByteArray TAnyServer::MailboxName(const QByteArray& path) const {
  return Either([&](auto& server) { return server.MailboxName(path); });
}

QString TAnyServer::LogTail(int lines) const {
  return Either([&](auto& server) { return server.LogTail(lines); });
}

bool TAnyServer::CreateMailbox(const TTestUser& user, const QByteArray& mailbox, QString* error) {
  return Either([&](auto& server) { return server.CreateMailbox(user, mailbox, error); });
}

bool TAnyServer::DeleteMailbox(const TTestUser& user, const QByteArray& mailbox, QString* error) {
  return Either([&](auto& server) { return server.DeleteMailbox(user, mailbox, error); });
}

bool TAnyServer::RecreateMailbox(const TTestUser& user, const QByteArray& mailbox, QString* error) {
  return Either([&](auto& server) { return server.RecreateMailbox(user, mailbox, error); });
}

bool TAnyServer::Append(const TTestUser& user, const QByteArray& mailbox, const TTestMessage& message, quint32* uid,
                        QString* error) {
  return Either([&](auto& server) { return server.Append(user, mailbox, message, uid, error); });
}

bool TAnyServer::AppendMany(const TTestUser& user, const QByteArray& mailbox, const std::vector<TTestMessage>& messages,
                            QList<quint32>* uids, QString* error) {
  return Either([&](auto& server) { return server.AppendMany(user, mailbox, messages, uids, error); });
}

bool TAnyServer::AddFlags(const TTestUser& user, const QByteArray& mailbox, const QByteArray& uidSet,
                          const QByteArrayList& flags, QString* error) {
  return Either([&](auto& server) { return server.AddFlags(user, mailbox, uidSet, flags, error); });
}

bool TAnyServer::RemoveFlags(const TTestUser& user, const QByteArray& mailbox, const QByteArray& uidSet,
                             const QByteArrayList& flags, QString* error) {
  return Either([&](auto& server) { return server.RemoveFlags(user, mailbox, uidSet, flags, error); });
}

bool TAnyServer::ReplaceFlags(const TTestUser& user, const QByteArray& mailbox, const QByteArray& uidSet,
                              const QByteArrayList& flags, QString* error) {
  return Either([&](auto& server) { return server.ReplaceFlags(user, mailbox, uidSet, flags, error); });
}

bool TAnyServer::Expunge(const TTestUser& user, const QByteArray& mailbox, const QByteArray& uidSet,
                         QString* error) {
  return Either([&](auto& server) { return server.Expunge(user, mailbox, uidSet, error); });
}

// Logs in as user and sends each command line as given. Whether replies and output are filled is
// up to the chosen server's RunImapCommands.
bool TAnyServer::RunImapCommands(const TTestUser& user, const QByteArrayList& commands, QByteArrayList* replies,
                                 QByteArray* output, QString* error) {
  return Either([&](auto& server) { return server.RunImapCommands(user, commands, replies, output, error); });
}
