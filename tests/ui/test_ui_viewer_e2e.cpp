// The message viewer end to end: the main window against a private Dovecot on a real X
// server (xvfb-run). A message with a text, its HTML alternative and a PDF is opened from
// the list with Enter; every page shows its part; the PDF is saved and viewed; all
// attachments are deleted and the header is edited, each saved back to the server.

#include "mailboxes/MailboxTree.h"
#include "operations/MessageLists.h"
#include "requests/RequestManager.h"
#include "settings/AppSettings.h"
#include "support/DovecotServer.h"
#include "support/MailFixtures.h"
#include "support/TempDir.h"
#include "ui/Main.h"
#include "ui/MessageViewer.h"
#include "ui/Models.h"
#include "ui/SafeHtmlView.h"
#include "ui/TextViewer.h"
#include "ui/UiTestSupport.h"
#include "util/HandOff.h"

#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const QByteArray kPdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";

QByteArray ReportMessage() {
  return "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: Quarterly report\r\n"
         "Date: Tue, 15 Dec 2026 10:00:00 +0000\r\nMessage-ID: <report@example.org>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
         "--m\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n\r\n"
         "--a\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
         "Gr=FC=DFe from the report\r\n"
         "--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
         "<html><body><p>Hello <b>HTML</b> report</p></body></html>\r\n"
         "--a--\r\n"
         "--m\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\nContent-Disposition: attachment; filename=\"r.pdf\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         kPdf.toBase64() + "\r\n--m--\r\n";
}

QByteArray PlainMessage(const QByteArray& subject, const QByteArray& body) {
  return "From: a@example.org\r\nSubject: " + subject + "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + body +
         "\r\n";
}

// The whole source of a message on the server.
QByteArray ServerSource(TDovecotServer& server, const TTestUser& user, quint32 uid) {
  QByteArray output;
  EXPECT_TRUE(server.RunImapCommands(user, {"EXAMINE INBOX", "UID FETCH " + QByteArray::number(uid) + " BODY.PEEK[]"},
                                     nullptr, &output));
  return output;
}

class ViewerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed and reset before the server starts, so each test begins with HandOff state of its
    // own rather than state left by an earlier test.
    HandOff::Install();
    HandOff::ResetForTests();
    server = std::make_unique<TDovecotServer>();
    QString error;
    // An ASSERT in SetUp stops the test before its body runs, so no test works against a server
    // that failed to start; the error text is printed.
    ASSERT_TRUE(server->Start(&error)) << error.toStdString();
  }

  // Adds the normal user's account to the settings before the window is built from them, then
  // shows the window and makes it active, failing the test if either wait times out.
  std::unique_ptr<TFMain> Open() {
    account = TestAccount(*server, TDovecotServer::NormalUser());
    EXPECT_TRUE(settings.Accounts.AddAccount(account));
    auto window = std::make_unique<TFMain>(settings, data.Path());
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Keys reach a view's shortcuts only in the active window; there is no window manager to make it so.
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    return window;
  }

  // Both must hold: no request is queued and no worker thread is still running.
  static bool Idle(TFMain& window) {
    return window.Requests()->RequestCount() == 0 && !window.Requests()->Threads().anyThreadRunning();
  }

  // Logs in, lists INBOX and waits for `rows` rows.
  static void ListInbox(TFMain& window, int rows) {
    // Waits for the tree to reach state 1 and go idle before asking for a list. Login gets 60 s,
    // listing 30 s.
    window.Login();
    ASSERT_TRUE(PumpUntil([&] { return window.State().TreeState == 1 && Idle(window); }, 60000));
    window.GetMessageList(window.Tree().FindMailboxByFullName("INBOX"));
    ASSERT_TRUE(PumpUntil([&] { return window.ListModel()->rowCount() == rows && Idle(window); }, 30000));
  }

  // Selects the list's row of `uid` and presses Enter in the list, as the user does.
  static TFMsgPeeker* ViewByEnter(TFMain& window, quint32 uid) {
    // Searches the displayed mailbox row by row and stops at the first row whose message has the
    // UID.
    const int mailbox = window.State().DisplayedMailbox;
    int row = 0;
    while (row < window.ListModel()->rowCount() && window.Lists().GetMessage(mailbox, row).UID != uid) ++row;
    // Cleared first so that exactly one row is selected when Enter is pressed.
    window.ListView()->selectionModel()->clearSelection();
    window.ListView()->selectionModel()->select(window.ListModel()->index(row, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Activated again because an earlier viewer may have taken activation; without that the key
    // never reaches the list's shortcuts.
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    // Focus on the list, so the Return key is delivered to it.
    window.ListView()->setFocus();
    QTest::keyClick(window.ListView(), Qt::Key_Return);
    // The viewer counts as open only once it is visible and every request it started has finished.
    EXPECT_TRUE(PumpUntil([&] { return window.MessageViewer()->isVisible() && Idle(window); }, 30000));
    return window.MessageViewer();
  }

  // Index into DisplayParts of the first part with this exact name, or -1 if none has it.
  static int RowNamed(const TFMsgPeeker& viewer, const QString& name) {
    const auto& parts = viewer.DisplayParts();
    for (size_t i = 0; i < parts.size(); ++i)
      if (parts[i].Name == name) return int(i);
    return -1;
  }

  // Holds the window's data folder; the launcher test checks its attachments subfolder.
  TTempDir data;
  std::unique_ptr<TDovecotServer> server;
  TAppSettings settings;
  TAccountInfo account;
  // Records every message box, answering Yes unless a test sets Answer; Texts keeps their texts in
  // order.
  TBoxRecorder boxes{QMessageBox::Yes};
};

}  // namespace

TEST_F(ViewerEndToEnd, EveryPageThenSaveAndViewThePdfThenStripAndEditTheHeader) {
  const TTestUser& user = TDovecotServer::NormalUser();
  // Flagged on purpose: the stripped copy must carry the flag over, which is checked after the
  // deletion.
  ASSERT_TRUE(server->Append(user, "INBOX", {ReportMessage(), {"\\Flagged"}, {}}));
  // Enabled before the window opens, so the header page of a later viewer is editable.
  settings.IMAPOpSettings.EnableHeaderEditing = true;
  auto window = Open();
  ASSERT_NO_FATAL_FAILURE(ListInbox(*window, 1));

  TFMsgPeeker* viewer = ViewByEnter(*window, 1);
  ASSERT_TRUE(viewer->isVisible());
  EXPECT_EQ(viewer->windowTitle(), QStringLiteral("Message Viewer"));
  EXPECT_EQ(viewer->FieldText(3), QStringLiteral("Subject: Quarterly report"));
  // The text in its own charset, decoded from quoted-printable.
  EXPECT_EQ(viewer->TextBox()->toPlainText().trimmed(), QStringLiteral("Grüße from the report"));

  // Each page is awaited rather than read at once, since its content may arrive only after
  // switching to it.
  viewer->Pages()->setCurrentIndex(TFMsgPeeker::kHtmlPage);
  ASSERT_TRUE(PumpUntil([&] { return viewer->HtmlView()->toPlainText().contains(u"Hello HTML report"); }, 20000));
  viewer->Pages()->setCurrentIndex(TFMsgPeeker::kHeaderPage);
  ASSERT_TRUE(PumpUntil([&] { return viewer->HeaderBox()->toPlainText().contains(u"Subject: Quarterly report"); }, 20000));
  viewer->Pages()->setCurrentIndex(TFMsgPeeker::kRawPage);
  // The raw page shows the source as sent, so the PDF appears there in its base64 form.
  ASSERT_TRUE(PumpUntil([&] { return viewer->RawBox()->toPlainText().contains(QString::fromLatin1(kPdf.toBase64())); },
                        20000));
  viewer->Pages()->setCurrentIndex(TFMsgPeeker::kAttachmentsPage);
  const int pdf = RowNamed(*viewer, QStringLiteral("r.pdf"));
  ASSERT_GE(pdf, 0);
  // Lets the attachments page lay out before the grab. A PNG over 1000 bytes shows that something
  // was drawn, not an empty window.
  Pump(100);
  const QString shot = QStringLiteral(QUILLBOX_BUILD_DIR "/viewer-e2e.png");
  QFile::remove(shot);
  EXPECT_TRUE(viewer->grab().save(shot));
  EXPECT_GT(QFileInfo(shot).size(), 1000);

  // Save the PDF where the user says; view it: written privately, then handed to the desktop.
  TTempDir target;
  // Replaces the file dialog; every save in this test goes to a path inside target.
  viewer->AskFileToWrite = [&](const FilePickers::TFileQuestion&) { return target.File(QStringLiteral("saved.pdf")); };
  viewer->SaveAttachment(pdf);
  QString opened;
  // Records the path instead of handing it to the desktop, so the copy that would be opened can be
  // checked.
  viewer->OpenExternally = [&](const QString& path) { opened = path; };
  boxes.Answer = QMessageBox::Open;  // "View Anyway"
  viewer->ViewAttachment(pdf);
  // Waits until the viewed copy has been written and its path handed over.
  ASSERT_TRUE(PumpUntil([&] { return Idle(*window) && !opened.isEmpty(); }, 20000));
  QFile saved(target.File(QStringLiteral("saved.pdf")));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), kPdf);
  QFile viewed(opened);
  ASSERT_TRUE(viewed.open(QIODevice::ReadOnly));
  EXPECT_EQ(viewed.readAll(), kPdf);
  struct stat file {}, folder {};
  ASSERT_EQ(::stat(QFile::encodeName(opened).constData(), &file), 0);
  ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(opened).path()).constData(), &folder), 0);
  // The viewed copy is readable only by its owner (0600), and so is the folder holding it (0700).
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  // The HTML alternative in the program's own text viewer, from the private folder too.
  viewer->ViewAttachment(RowNamed(*viewer, QStringLiteral("Alternative html")));
  TFTextViewer* shown = nullptr;
  ASSERT_TRUE(PumpUntil([&] {
    shown = viewer->findChild<TFTextViewer*>();
    return Idle(*window) && shown && shown->isVisible();
  }, 20000));
  // Page 1 is the HTML page, the same one an .html file opens on in the text viewer.
  EXPECT_EQ(shown->CurrentPage(), 1);
  EXPECT_TRUE(shown->HtmlView()->toPlainText().contains(u"Hello HTML report"));
  shown->close();

  // Without the ticked PDF, to an .eml file: the text and the HTML alternative stay.
  viewer->Pages()->setCurrentIndex(TFMsgPeeker::kAttachmentsPage);
  // Ticks only the PDF; the ticked parts are the ones SaveLocally leaves out.
  for (QTreeWidgetItemIterator it(viewer->PartsTree()); *it; ++it)
    if ((*it)->text(0) == u"r.pdf") (*it)->setCheckState(0, Qt::Checked);
  const QString eml = target.File(QStringLiteral("without-pdf.eml"));
  viewer->AskFileToWrite = [&](const FilePickers::TFileQuestion&) { return eml; };
  viewer->SaveLocally();
  ASSERT_TRUE(PumpUntil([&] { return Idle(*window) && QFileInfo::exists(eml); }, 20000));
  QFile local(eml);
  ASSERT_TRUE(local.open(QIODevice::ReadOnly));
  const QByteArray rebuilt = local.readAll();
  // The rebuilt source gets a notice header and a new quoted boundary. The text part keeps its
  // quoted-printable bytes, and the base64 PDF is gone.
  EXPECT_TRUE(rebuilt.contains("X-Quillbox: Some attachments deleted on ")) << rebuilt.constData();
  EXPECT_TRUE(rebuilt.contains("Content-Type: multipart/mixed; boundary=\"Quillbox-=-Bnd-=-"));
  EXPECT_TRUE(rebuilt.contains("Gr=FC=DFe from the report"));
  EXPECT_TRUE(rebuilt.contains("<b>HTML</b>"));
  EXPECT_FALSE(rebuilt.contains(kPdf.toBase64()));
  EXPECT_EQ(ServerMessages(*server, user, "INBOX").size(), 1u);  // the server is left alone
  // Unticks every part, so the ticks do not carry into the deletion below.
  viewer->CheckAll(false);

  // Delete all attachments: a new message with the text and the notice; the old one marked deleted.
  boxes.Answer = QMessageBox::Yes;
  boxes.Texts.clear();
  viewer->DeleteAllAttachments();
  // Two messages are expected because the original is only flagged \Deleted, not expunged, and the
  // copy is appended with UID 2.
  ASSERT_TRUE(PumpUntil([&] { return Idle(*window) && ServerMessages(*server, user, "INBOX").size() == 2; }, 30000));
  // Indexed by UID; second holds the flags. The copy keeps \Flagged and lacks \Deleted.
  auto held = ServerMessages(*server, user, "INBOX");
  EXPECT_TRUE(held[1].second.contains("\\Deleted"));
  EXPECT_FALSE(held[2].second.contains("\\Deleted"));
  EXPECT_TRUE(held[2].second.contains("\\Flagged"));
  // Read with EXAMINE and BODY.PEEK, so checking the source changes no flag.
  const QByteArray stripped = ServerSource(*server, user, 2);
  EXPECT_TRUE(stripped.contains("X-Quillbox: Attachment(s) deleted on ")) << stripped.constData();
  EXPECT_TRUE(stripped.contains("r.pdf"));  // named in the notice
  EXPECT_FALSE(stripped.contains(kPdf.toBase64()));
  EXPECT_TRUE(stripped.contains("Subject: Quarterly report"));

  // Edit the Subject of the new message and save it back.
  viewer->close();
  window->RefreshList();
  ASSERT_TRUE(PumpUntil([&] { return window->ListModel()->rowCount() == 2 && Idle(*window); }, 30000));
  viewer = ViewByEnter(*window, 2);
  viewer->Pages()->setCurrentIndex(TFMsgPeeker::kHeaderPage);
  ASSERT_TRUE(PumpUntil([&] { return Idle(*window) && viewer->HeaderBox()->toPlainText().contains(u"Quarterly"); }, 20000));
  EXPECT_FALSE(viewer->HeaderBox()->isReadOnly());
  // Edits the header text in place; the confirmation boxes are then answered Yes.
  QTextCursor found = viewer->HeaderBox()->document()->find(QStringLiteral("Quarterly report"));
  ASSERT_FALSE(found.isNull());
  found.insertText(QStringLiteral("Edited report"));
  boxes.Texts.clear();
  viewer->SaveToServer();
  ASSERT_TRUE(PumpUntil([&] { return Idle(*window) && ServerMessages(*server, user, "INBOX").size() == 3; }, 30000));
  // The first box asks for confirmation, the second reports the saved message and the fate of the
  // original.
  EXPECT_EQ(boxes.Texts.value(0), QStringLiteral("Please confirm saving of the modified message to the server"));
  EXPECT_TRUE(boxes.Texts.value(1).startsWith(QStringLiteral("The modified message has been saved. The original")))
      << boxes.Texts.join(u'\n').toStdString();
  held = ServerMessages(*server, user, "INBOX");
  // Saving marks UID 2 deleted and appends the edited message as UID 3.
  EXPECT_TRUE(held[2].second.contains("\\Deleted"));
  const QByteArray edited = ServerSource(*server, user, 3);
  EXPECT_TRUE(edited.contains("Subject: Edited report")) << edited.constData();
  EXPECT_FALSE(edited.contains("Subject: Quarterly report"));
  EXPECT_TRUE(edited.contains("X-Quillbox: Message header manually modified on "));
  EXPECT_TRUE(edited.contains("Gr=FC=DFe from the report"));
  // A blank line still separates the edited header from the body.
  EXPECT_TRUE(edited.contains("\r\n\r\n"));
  viewer->close();
}

TEST_F(ViewerEndToEnd, AReplyForTheMessageShownBeforeIsDroppedAndStillRemoved) {
  const TTestUser& user = TDovecotServer::NormalUser();
  // Two one-part messages, both already seen; the list must show two rows.
  ASSERT_TRUE(server->Append(user, "INBOX", {PlainMessage("first", "the first text"), {"\\Seen"}, {}}));
  ASSERT_TRUE(server->Append(user, "INBOX", {PlainMessage("second", "the second text"), {"\\Seen"}, {}}));
  auto window = Open();
  ASSERT_NO_FATAL_FAILURE(ListInbox(*window, 2));
  TFMsgPeeker* viewer = window->MessageViewer();
  const int inbox = window->State().DisplayedMailbox;
  // A BODYSTRUCTURE reply for one text/plain part, passed the same way to both openings.
  const QByteArray structure =
      "* 1 FETCH (UID 1 BODYSTRUCTURE (\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 16 1 NIL NIL NIL NIL))";
  TMessageInfo first, second;
  ASSERT_GE(window->Lists().FindByUID(inbox, 1, &first), 0);
  ASSERT_GE(window->Lists().FindByUID(inbox, 2, &second), 0);
  // Both openings before any answer can be handled: the first one's text is late by then.
  viewer->OpenMessage(account, inbox, "INBOX", first, structure);
  viewer->OpenMessage(account, inbox, "INBOX", second, structure);
  ASSERT_TRUE(PumpUntil([&] { return Idle(*window) && !viewer->Busy(); }, 20000));
  // Gives any late reply time to be handled, so a wrongly shown first text would show up.
  Pump(100);
  EXPECT_EQ(viewer->TextBox()->toPlainText().trimmed(), QStringLiteral("the second text"));
  // The dropped reply's request is still removed; none is left pending.
  EXPECT_EQ(window->Requests()->RequestCount(), 0);
}

TEST_F(ViewerEndToEnd, HostileHtmlLoadsNothingAndOpensNothing) {
  const TTestUser& user = TDovecotServer::NormalUser();
  // Counts connections to a local port; the remote URLs point at it, so any fetch would show up.
  TWatchedPort port;
  TTempDir files;
  QFile png(files.File(QStringLiteral("real.png")));
  ASSERT_TRUE(png.open(QIODevice::WriteOnly));
  // A real PNG file that a local file URL in the HTML points at.
  png.write(QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="));
  png.close();
  const QByteArray remote = "http://127.0.0.1:" + QByteArray::number(port.Port()) + "/track.png";
  const QByteArray local = QUrl::fromLocalFile(png.fileName()).toEncoded();
  const QByteArray html = "<html><head><script>document.write('run')</script>"
                          "<link rel=stylesheet href=\"" + remote + "\"></head><body>"
                          "<p>Offer</p><img src=\"" + remote + "\"><img src=\"" + local + "\">"
                          "<a href=\"javascript:alert(1)\">js</a> <a href=\"file:///tmp/evil.desktop\">launcher</a>"
                          "</body></html>";
  const QByteArray message = "From: spam@example.org\r\nSubject: offer\r\nMIME-Version: 1.0\r\n"
                             "Content-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n";
  ASSERT_TRUE(server->Append(user, "INBOX", {message, {}, {}}));
  auto window = Open();
  ASSERT_NO_FATAL_FAILURE(ListInbox(*window, 1));
  TFMsgPeeker* viewer = ViewByEnter(*window, 1);
  viewer->Pages()->setCurrentIndex(TFMsgPeeker::kHtmlPage);
  ASSERT_TRUE(PumpUntil([&] { return viewer->HtmlView()->toPlainText().contains(u"Offer"); }, 20000));
  // Waits 300 ms more so that any fetch already started has time to connect.
  Pump(300);
  EXPECT_EQ(port.Connections(), 0);
  const QList<QUrl>& refused = viewer->HtmlView()->RefusedResources();
  // Both the remote and the local file URLs were refused and recorded.
  EXPECT_TRUE(refused.contains(QUrl(QString::fromLatin1(remote))));
  EXPECT_TRUE(refused.contains(QUrl(QString::fromLatin1(local))));

  QList<QUrl> handed;
  // Records links handed on instead of opening them.
  viewer->HtmlView()->OpenLink = [&](const QUrl& url) { handed << url; };
  boxes.Texts.clear();
  // Signals emitted directly, as if the links were clicked. Neither is handed on, and each gets a
  // box of its own.
  Q_EMIT viewer->HtmlView()->anchorClicked(QUrl(QStringLiteral("javascript:alert(1)")));
  Q_EMIT viewer->HtmlView()->anchorClicked(QUrl(QStringLiteral("file:///tmp/evil.desktop")));
  EXPECT_TRUE(handed.isEmpty());
  EXPECT_EQ(boxes.Texts.size(), 2);
  viewer->close();
}

TEST_F(ViewerEndToEnd, AMessageGoneFromTheServerOpensNoViewerAndSaysSo) {
  const TTestUser& user = TDovecotServer::NormalUser();
  ASSERT_TRUE(server->Append(user, "INBOX", {PlainMessage("gone", "soon gone"), {"\\Seen"}, {}}));
  auto window = Open();
  ASSERT_NO_FATAL_FAILURE(ListInbox(*window, 1));
  // Expunged behind the window's back, so the listed row now names a message the server no longer
  // has.
  ASSERT_TRUE(server->RunImapCommands(user, {"SELECT INBOX", "UID STORE 1 +FLAGS (\\Deleted)", "EXPUNGE"}));
  boxes.Texts.clear();
  window->ListView()->selectionModel()->select(window->ListModel()->index(0, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // Opens through the view command, not Enter; the reply must end in a message box and no viewer.
  window->RunViewCommand(TViewCommand::ViewMessage);
  ASSERT_TRUE(PumpUntil([&] { return Idle(*window) && !boxes.Texts.isEmpty(); }, 20000));
  EXPECT_TRUE(boxes.Texts[0].contains(u"The server has no message with UID 1")) << boxes.Texts[0].toStdString();
  EXPECT_FALSE(window->MessageViewer()->isVisible());
}

TEST_F(ViewerEndToEnd, ALauncherIsNeitherWrittenNorHandedToTheDesktop) {
  const TTestUser& user = TDovecotServer::NormalUser();
  // A desktop launcher sent under a name ending in .pdf.desktop as application/octet-stream.
  const QByteArray launcher = "[Desktop Entry]\nType=Application\nExec=sh -c 'echo owned'\n";
  const QByteArray message =
      "From: a@example.org\r\nSubject: invoice\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\nopen the invoice\r\n--b\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=\"invoice.pdf.desktop\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      launcher.toBase64() + "\r\n--b--\r\n";
  ASSERT_TRUE(server->Append(user, "INBOX", {message, {}, {}}));
  auto window = Open();
  ASSERT_NO_FATAL_FAILURE(ListInbox(*window, 1));
  TFMsgPeeker* viewer = ViewByEnter(*window, 1);
  QString opened;
  viewer->OpenExternally = [&](const QString& path) { opened = path; };
  // Even with the warning answered "View Anyway", the second box refuses the file.
  boxes.Answer = QMessageBox::Open;  // "View Anyway"
  boxes.Texts.clear();
  viewer->ViewAttachment(RowNamed(*viewer, QStringLiteral("invoice.pdf.desktop")));
  // Exactly two boxes are expected: the question, then the refusal.
  ASSERT_TRUE(PumpUntil([&] { return Idle(*window) && boxes.Texts.size() == 2; }, 20000));
  EXPECT_TRUE(boxes.Texts[1].contains(u"is a program, a script or a launcher")) << boxes.Texts[1].toStdString();
  EXPECT_TRUE(opened.isEmpty());
  // Nothing of the launcher is written to the attachments folder.
  EXPECT_FALSE(QFileInfo::exists(data.File(QStringLiteral("attachments/invoice.pdf.desktop"))));
  viewer->close();
}
