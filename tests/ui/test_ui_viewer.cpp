// The message viewer with recorded body structures: which pages it shows, its parts
// list in both forms, the state of its menu, and what it asks the server for (the
// requests are caught, not run) when the user saves, views or deletes parts.

#include "operations/MessageLists.h"
#include "requests/OperationCodes.h"
#include "requests/RequestManager.h"
#include "settings/AppSettings.h"
#include "ui/MessageViewer.h"
#include "support/TempDir.h"
#include "ui/UiTestSupport.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

namespace {

// Wraps a body structure in the untagged FETCH line the viewer reads, always for message 1 with
// UID 7, which is the UID of the fixture's one list record.
QByteArray Fetch(const QByteArray& body) { return "* 1 FETCH (UID 7 BODYSTRUCTURE " + body + ")"; }

// A text alone, its types in capitals as many servers send them.
const QByteArray kTextOnly = Fetch(R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 12 1 NIL NIL NIL NIL))");
// A text with an HTML alternative, and a PDF attached.
const QByteArray kTextHtmlPdf = Fetch(
    R"(((("text" "plain" ("charset" "utf-8") NIL NIL "quoted-printable" 20 1 NIL NIL NIL NIL))"
    R"(("text" "html" ("charset" "utf-8") NIL NIL "7bit" 40 1 NIL NIL NIL NIL) "alternative" ("boundary" "a") NIL NIL NIL))"
    R"(("application" "pdf" ("name" "r.pdf") NIL NIL "base64" 400 NIL ("attachment" ("filename" "r.pdf")) NIL NIL))"
    R"( "mixed" ("boundary" "m") NIL NIL NIL))");
// Two attachments and no text of its own.
const QByteArray kOnlyAttachments = Fetch(
    R"((("application" "pdf" ("name" "a.pdf") NIL NIL "base64" 100 NIL ("attachment" ("filename" "a.pdf")) NIL NIL))"
    R"(("image" "png" ("name" "b.png") NIL NIL "base64" 200 NIL ("attachment" ("filename" "b.png")) NIL NIL))"
    R"( "mixed" ("boundary" "m") NIL NIL NIL))");
// A text and an attached message that holds a text and a zip file.
const QByteArray kAttachedMessage = Fetch(
    R"((("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 10 1 NIL NIL NIL NIL))"
    R"(("message" "rfc822" NIL NIL NIL "7bit" 300 ("Mon, 1 Jan 2024 00:00:00 +0000" "inner" (("A" NIL "a" "x.org")))"
    R"( (("A" NIL "a" "x.org")) (("A" NIL "a" "x.org")) NIL NIL NIL NIL "<i@x>"))"
    R"( (("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 10 1 NIL NIL NIL NIL))"
    R"(("application" "zip" ("name" "z.zip") NIL NIL "base64" 50 NIL NIL NIL NIL) "mixed" ("boundary" "i") NIL NIL NIL))"
    R"( 12 NIL ("attachment" ("filename" "inner.eml")) NIL NIL) "mixed" ("boundary" "m") NIL NIL NIL))");
// A structure cut off after its subtype, so parsing fails: the viewer shows one message box and
// knows no parts, and the tests use it for that path.
const QByteArray kBroken = "* 1 FETCH (UID 7 BODYSTRUCTURE (\"text\" \"plain\" NIL))";

// One request the viewer tried to send, cut down to the fields the tests compare: its kind,
// operation code, body part ID and fetch limit.
struct TCaught {
  int Kind;
  int Operation;
  QByteArray Part;
  qint64 Limit;
};

// A viewer on real lists, settings and a request manager, whose requests are recorded in caught
// instead of being run. Its message boxes are answered by the recorder with Yes unless a test
// changes the answer.
class ViewerStructures : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mailbox index 2 is used both for the record list below and by Open, and it lies within the
    // three mailboxes set here.
    lists.SetMailboxCount(3);
    TMessageInfo record;
    record.UID = 7;
    // A large-message test expects 5000 as the size passed to AskDownloadSize.
    record.Size = 5000;
    record.Subject = QStringLiteral("report");
    record.From = QStringLiteral("Ann <ann@example.org>");
    lists.SetList({record}, 2);
    viewer = std::make_unique<TFMsgPeeker>(manager, lists, settings, dir.Path());
    // The hook takes over every request the viewer sends. It records the request and returns the
    // next ID from 101 upward, so each send looks accepted.
    viewer->Invoke = [this](std::unique_ptr<TRequest> request) {
      caught.push_back({request->Kind, request->Operation, request->Data.BodyPartID, request->Data.FetchLimit});
      return ++nextId;
    };
  }

  // Looks the record up again by UID so that it carries the subject, sender and size set above.
  // Only its seen flag changes. The test fails if UID 7 is not in mailbox 2.
  void Open(const QByteArray& structure, bool seen = true) {
    TMessageInfo record;
    EXPECT_GE(lists.FindByUID(2, 7, &record), 0);
    record.Seen = seen;
    viewer->OpenMessage(TAccountInfo(), 2, "INBOX", record, structure);
  }

  // The names of the parts list, indented by level.
  [[nodiscard]] QStringList Rows() const {
    // Walks the tree in display order. The level is the count of parents, printed as two spaces
    // each, and " []" marks a checkable row, so a row two levels deep reads "    text/plain []".
    QStringList rows;
    for (QTreeWidgetItemIterator it(viewer->PartsTree()); *it; ++it) {
      int level = 0;
      for (QTreeWidgetItem* up = (*it)->parent(); up; up = up->parent()) ++level;
      const bool box = (*it)->flags() & Qt::ItemIsUserCheckable;
      rows << QString(level * 2, u' ') + (*it)->text(0) + (box ? QStringLiteral(" []") : QString());
    }
    return rows;
  }

  // Ticks every row whose first column equals the name, so rows with the same name are all ticked.
  void Tick(const QString& name) {
    for (QTreeWidgetItemIterator it(viewer->PartsTree()); *it; ++it)
      if ((*it)->text(0) == name) (*it)->setCheckState(0, Qt::Checked);
  }

  TTempDir dir;
  TAccounts accounts;
  TRequestManager manager{nullptr, nullptr, &accounts, 5000};
  TMessageLists lists;
  TAppSettings settings;
  std::unique_ptr<TFMsgPeeker> viewer;
  std::vector<TCaught> caught;
  int nextId = 100;
  // Records each box's text and answers Yes by default. Tests clear Texts or change Answer between
  // steps, because the fixture lives across a whole test.
  TBoxRecorder boxes{QMessageBox::Yes};
};

}  // namespace

TEST_F(ViewerStructures, PagesMenuAndFirstFetchFollowTheStructure) {
  struct TRow {
    const char* Name;
    QByteArray Structure;
    bool Html, Attachments;
    int FirstKind;
    QByteArray FirstPart;
  };
  // A FirstKind of -1 means no request is expected on opening. The operation expected for the
  // first request depends only on whether its kind is 27.
  const TRow rows[] = {
      {"text only, in capitals", kTextOnly, false, false, 27, "1"},
      {"text, html and a pdf", kTextHtmlPdf, true, true, 27, "1.1"},
      {"attachments only", kOnlyAttachments, false, true, -1, ""},
      {"unreadable structure", kBroken, false, false, 23, ""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // The viewer and the records persist across rows, and each Open adds requests and possibly a
    // box, so both are reset per row.
    caught.clear();
    boxes.Texts.clear();
    Open(row.Structure);
    EXPECT_EQ(viewer->Pages()->isTabVisible(TFMsgPeeker::kHtmlPage), row.Html);
    EXPECT_EQ(viewer->Pages()->isTabVisible(TFMsgPeeker::kAttachmentsPage), row.Attachments);
    EXPECT_EQ(viewer->Action(QStringLiteral("ADeleteAllAttachments"))->isEnabled(), row.Attachments);
    EXPECT_EQ(viewer->Pages()->currentIndex(), int(TFMsgPeeker::kTextPage));
    EXPECT_EQ(viewer->windowTitle(), QStringLiteral("Message Viewer"));
    EXPECT_EQ(viewer->FieldText(3), QStringLiteral("Subject: report"));
    // A message with only attachments has no text to fetch, so opening it asks for nothing.
    if (row.FirstKind < 0) {
      EXPECT_TRUE(caught.empty());
    } else {
      ASSERT_EQ(caught.size(), 1u);
      EXPECT_EQ(caught[0].Kind, row.FirstKind);
      EXPECT_EQ(caught[0].Part, row.FirstPart);
      EXPECT_EQ(caught[0].Operation, row.FirstKind == 27 ? int(iopFetchBodyPart) : int(iopFetchText));
    }
    EXPECT_EQ(boxes.Texts.size(), row.Structure == kBroken ? 1 : 0);
  }
  // The last row is the unreadable one and the texts were cleared before it, so box 0 is its parse
  // error.
  EXPECT_TRUE(boxes.Texts.value(0).startsWith(QStringLiteral("Parsing of the message body structure failed!The main")));
}

// The HTML, header and raw pages are each visited twice. The second visits ask nothing because the
// first requests have not been answered, which leaves three requests.
TEST_F(ViewerStructures, PagesFetchOnceWhenFirstVisited) {
  Open(kTextHtmlPdf);
  caught.clear();
  viewer->Pages()->setCurrentIndex(TFMsgPeeker::kHtmlPage);
  viewer->Pages()->setCurrentIndex(TFMsgPeeker::kHeaderPage);
  viewer->Pages()->setCurrentIndex(TFMsgPeeker::kRawPage);
  viewer->Pages()->setCurrentIndex(TFMsgPeeker::kHtmlPage);
  viewer->Pages()->setCurrentIndex(TFMsgPeeker::kHeaderPage);  // still on its way: not asked again
  viewer->Pages()->setCurrentIndex(TFMsgPeeker::kRawPage);
  ASSERT_EQ(caught.size(), 3u);
  EXPECT_EQ(caught[0].Kind, 28);
  EXPECT_EQ(caught[0].Part, "1.2");
  EXPECT_EQ(caught[1].Kind, 18);
  EXPECT_EQ(caught[2].Kind, 29);
  // With the fixture's default settings the raw fetch carries a limit of -1.
  EXPECT_EQ(caught[2].Limit, -1);
  // A header that has come is not fetched again; the next message starts afresh.
  viewer->LoadHeader("Subject: report\r\n\r\n");
  viewer->Pages()->setCurrentIndex(TFMsgPeeker::kTextPage);
  viewer->Pages()->setCurrentIndex(TFMsgPeeker::kHeaderPage);
  EXPECT_EQ(caught.size(), 3u);
  Open(kTextOnly);
  viewer->Pages()->setCurrentIndex(TFMsgPeeker::kHeaderPage);
  // The fourth request is the text fetch made on opening the text-only message, and the fifth is
  // its header.
  ASSERT_EQ(caught.size(), 5u);
  EXPECT_EQ(caught[4].Kind, 18);
}

TEST_F(ViewerStructures, ALargeMessageAsksHowMuchToFetch) {
  settings.IMAPOpSettings.LimitTextToFetch = true;
  settings.IMAPOpSettings.TextToFetchLength = 1000;
  std::vector<std::pair<qint64, qint64>> asked;
  std::optional<qint64> answer;
  viewer->AskDownloadSize = [&](qint64 size, qint64 threshold) {
    asked.emplace_back(size, threshold);
    return answer;
  };
  Open(kBroken);  // the text is fetched whole or in part
  // The first question came on opening and got no answer. This second one, on the raw page, gets
  // 1500, which becomes the fetch limit: both questions passed 5000 bytes against the 1000-byte
  // threshold.
  answer = 1500;
  viewer->Pages()->setCurrentIndex(TFMsgPeeker::kRawPage);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], std::make_pair(qint64(5000), qint64(1000)));
  ASSERT_EQ(caught.size(), 1u);  // cancelled: the text is not fetched
  EXPECT_EQ(caught[0].Kind, 29);
  EXPECT_EQ(caught[0].Limit, 1500);
}

// The simple list shows only the HTML alternative and the PDF. The advanced list shows the whole
// tree, and switching form is written to the settings.
TEST_F(ViewerStructures, PartsListInSimpleAndAdvancedForm) {
  Open(kTextHtmlPdf);
  EXPECT_EQ(Rows(), (QStringList{QStringLiteral("Alternative html []"), QStringLiteral("r.pdf []")}));
  viewer->SetAdvanced(true);
  EXPECT_TRUE(settings.MessagePeeker.PartsAdvanced);
  EXPECT_EQ(Rows(), (QStringList{QStringLiteral("multipart/mixed"), QStringLiteral("  multipart/alternative"),
                                 QStringLiteral("    text/plain []"), QStringLiteral("    text/html []"),
                                 QStringLiteral("  r.pdf []")}));
  viewer->CheckAll(true);
  int ticked = 0;
  for (QTreeWidgetItemIterator it(viewer->PartsTree()); *it; ++it) ticked += (*it)->checkState(0) == Qt::Checked;
  // Only the three leaf rows are checkable, so ticking all ticks three. The multipart rows have no
  // box.
  EXPECT_EQ(ticked, 3);
  viewer->CheckAll(false);
  for (QTreeWidgetItemIterator it(viewer->PartsTree()); *it; ++it) EXPECT_NE((*it)->checkState(0), Qt::Checked);
}

TEST_F(ViewerStructures, SavesThatWouldLoseOrChangeNothingAreRefused) {
  const QByteArray header = "From: ann@example.org\r\nSubject: report\r\n\r\n";
  struct TRow {
    const char* Name;
    QByteArray Structure;
    bool Advanced;
    bool TickAll;
    bool Locally;
    const char* Told;
  };
  const TRow rows[] = {
      {"nothing changed, to the server", kTextHtmlPdf, false, false, false,
       "The message has not been modified and no parts have been selected for deletion. Save operation will not be "
       "performed"},
      {"nothing changed, locally", kTextHtmlPdf, false, false, true,
       "The message has not been modified. Use the Download to EML functionality to save the message locally"},
      {"every attachment of a message without text", kOnlyAttachments, false, true, false,
       "This message only contains attachments which you have checked for deletion. You can safely delete the "
       "complete message. Attachment deletion will not be performed."},
      {"every part in the advanced list", kTextHtmlPdf, true, true, false,
       "You have checked all parts for deletion. Please uncheck the part(s) you wish to keep."},
  };
  // The local save gets a file name without a dialog, so each row stops at the refusal itself.
  viewer->AskFileToWrite = [this](const FilePickers::TFileQuestion&) { return dir.File(QStringLiteral("m.eml")); };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    settings.MessagePeeker.PartsAdvanced = row.Advanced;
    Open(row.Structure);
    // The header is supplied first, so no save waits on a header fetch (see the test that fetches
    // one).
    viewer->LoadHeader(header);
    if (row.TickAll) viewer->CheckAll(true);
    caught.clear();
    boxes.Texts.clear();
    row.Locally ? viewer->SaveLocally() : viewer->SaveToServer();
    // Each case is refused with exactly its message and sends nothing.
    EXPECT_EQ(boxes.Texts, QStringList{QString::fromLatin1(row.Told)});
    EXPECT_TRUE(caught.empty());
  }
}

TEST_F(ViewerStructures, ASaveFetchesTheKeptPartsOrOnlyTheBody) {
  Open(kTextHtmlPdf);
  viewer->LoadHeader("From: ann@example.org\r\nSubject: report\r\n\r\n");
  Tick(QStringLiteral("r.pdf"));
  caught.clear();
  viewer->SaveToServer();
  // The recorder answers Yes to this confirmation, so the save goes on to fetch parts.
  ASSERT_EQ(boxes.Texts, QStringList{QStringLiteral("Please confirm saving of the modified message to the server")});
  // The text first (it is no row of the simple list), then the HTML alternative; the PDF goes.
  ASSERT_EQ(caught.size(), 1u);  // one part at a time
  EXPECT_EQ(caught[0].Kind, 25);
  EXPECT_EQ(caught[0].Part, "1.1");

  // Only the header edited: the body is fetched whole and goes back as it is.
  Open(kTextHtmlPdf);
  viewer->LoadHeader("From: ann@example.org\r\nSubject: report\r\n\r\n");
  // The box is made editable so that the appended line counts as an edit of the header.
  viewer->HeaderBox()->setReadOnly(false);
  viewer->HeaderBox()->appendPlainText(QStringLiteral("X-Note: edited"));
  caught.clear();
  viewer->AskFileToWrite = [this](const FilePickers::TFileQuestion& question) {
    EXPECT_EQ(question.DefaultSuffix, QStringLiteral("eml"));
    return dir.File(QStringLiteral("m.eml"));
  };
  viewer->SaveLocally();
  ASSERT_EQ(caught.size(), 1u);
  EXPECT_EQ(caught[0].Kind, 22);
  EXPECT_EQ(caught[0].Operation, int(iopFetchText));
  // The folder of the chosen file is remembered for the next local save.
  EXPECT_EQ(settings.MiscSettings.EMLDir, dir.Path());
}

// Without a header, each of the three saves only asks for the header, each with its own request
// kind. No box appears yet.
TEST_F(ViewerStructures, AHeaderIsFetchedBeforeASaveThatNeedsIt) {
  Open(kTextHtmlPdf);
  caught.clear();
  viewer->SaveToServer();
  viewer->SaveLocally();
  viewer->DeleteAllAttachments();
  ASSERT_EQ(caught.size(), 3u);
  EXPECT_EQ(caught[0].Kind, 20);
  EXPECT_EQ(caught[1].Kind, 21);
  EXPECT_EQ(caught[2].Kind, 19);
  for (const TCaught& c : caught) EXPECT_EQ(c.Operation, int(iopFetchHeader));
  EXPECT_TRUE(boxes.Texts.isEmpty());
}

TEST_F(ViewerStructures, DeletingAttachmentsOfAnUnreadableStructureIsRefused) {
  Open(kBroken);
  boxes.Texts.clear();
  caught.clear();
  viewer->DeleteAllAttachments();
  // Deleting attachments needs the parsed structure, so it stops with a box and no request.
  EXPECT_EQ(boxes.Texts, QStringList{QStringLiteral("Can't perform attachment deletion. Body structure parsing failed.")});
  EXPECT_TRUE(caught.empty());
}

TEST_F(ViewerStructures, ViewingAPartWithoutAnInternalViewerAsksFirst) {
  Open(kTextHtmlPdf);
  const auto& parts = viewer->DisplayParts();
  const int pdf = int(std::find_if(parts.begin(), parts.end(), [](const auto& p) { return p.Name == u"r.pdf"; }) -
                      parts.begin());
  // The simple list of this message has two display rows, so the HTML alternative takes whichever
  // index the PDF does not.
  const int html = pdf == 0 ? 1 : 0;
  caught.clear();
  viewer->ViewAttachment(html);  // shown inside: no question
  ASSERT_EQ(caught.size(), 1u);
  EXPECT_EQ(caught[0].Kind, 42);
  EXPECT_EQ(caught[0].Part, "1.2");
  EXPECT_TRUE(boxes.Texts.isEmpty());

  caught.clear();
  // Cancel on the question sends nothing.
  boxes.Answer = QMessageBox::Cancel;
  viewer->ViewAttachment(pdf);
  ASSERT_EQ(boxes.Texts.size(), 1);
  EXPECT_TRUE(boxes.Texts[0].startsWith(QStringLiteral("This attachment can not be viewed with internal viewers.\n")));
  EXPECT_TRUE(caught.empty());
  // The answer to the same question now views the part anyway, with the same request kind as an
  // internal view.
  boxes.Answer = QMessageBox::Open;  // "View Anyway"
  viewer->ViewAttachment(pdf);
  ASSERT_EQ(caught.size(), 1u);
  EXPECT_EQ(caught[0].Kind, 42);
  EXPECT_EQ(caught[0].Part, "2");
  // The save path first asks for a file. It starts from the part's own file name and remembers the
  // chosen folder for attachments.
  boxes.Answer = QMessageBox::Save;  // "Save...": the save dialog, then the part
  viewer->AskFileToWrite = [this](const FilePickers::TFileQuestion& question) {
    EXPECT_EQ(question.Caption, QStringLiteral("Save Attachment As"));
    EXPECT_TRUE(question.Start.endsWith(QStringLiteral("/r.pdf")));
    return dir.File(QStringLiteral("r.pdf"));
  };
  viewer->ViewAttachment(pdf);
  ASSERT_EQ(caught.size(), 2u);
  EXPECT_EQ(caught[1].Kind, 41);
  EXPECT_EQ(settings.MiscSettings.SaveAttachmentDir, dir.Path());
}

TEST_F(ViewerStructures, OpeningAnUnreadMessageMarksItReadInTheList) {
  int redrawn = 0;
  viewer->ListChanged = [&] { ++redrawn; };
  // Opening an unread message sets its seen flag in the list and asks for one redraw.
  Open(kTextOnly, false);
  TMessageInfo record;
  ASSERT_GE(lists.FindByUID(2, 7, &record), 0);
  EXPECT_TRUE(record.Seen);
  EXPECT_EQ(redrawn, 1);
  EXPECT_EQ(caught.size(), 1u);  // no request of its own: the text fetch marks it on the server
}

TEST_F(ViewerStructures, AnAttachedMessageIsKeptWholeUnlessAPartOfItIsTicked) {
  settings.MessagePeeker.PartsAdvanced = true;
  Open(kAttachedMessage);
  ASSERT_TRUE(viewer->Parsed());
  // Clears every tick, then ticks the one row whose display part has the given ID. RowOf maps a
  // tree item to its index in DisplayParts, or below 0 for none.
  const auto tick = [this](const QByteArray& id) {
    viewer->CheckAll(false);
    for (QTreeWidgetItemIterator it(viewer->PartsTree()); *it; ++it)
      if (const int row = viewer->RowOf(*it); row >= 0 && viewer->DisplayParts()[size_t(row)].ID == id)
        (*it)->setCheckState(0, Qt::Checked);
  };
  tick("1");
  // Ticking the text keeps the attached message whole.
  EXPECT_EQ(viewer->KeptParts(), (QByteArrayList{"2"}));
  tick("2.2");
  // Ticking the zip inside the attached message keeps the outer text and the inner text in its
  // place.
  EXPECT_EQ(viewer->KeptParts(), (QByteArrayList{"1", "2.1"}));
  tick("2");
  // Ticking the attached message itself drops it with everything inside.
  EXPECT_EQ(viewer->KeptParts(), (QByteArrayList{"1"}));
  // The simple list keeps the message's own text first, though it is no row there.
  settings.MessagePeeker.PartsAdvanced = false;
  Open(kTextHtmlPdf);
  Tick(QStringLiteral("r.pdf"));
  EXPECT_EQ(viewer->KeptParts(), (QByteArrayList{"1.1", "1.2"}));
}

TEST_F(ViewerStructures, DeletingAttachmentsWaitsForTheTextItKeeps) {
  Open(kTextHtmlPdf);  // the text is on its way
  viewer->LoadHeader("From: ann@example.org\r\nSubject: report\r\n\r\n");
  caught.clear();
  // The text requested on opening is still unanswered, so the deletion waits for it instead of
  // asking again.
  viewer->DeleteAllAttachments();
  // Nothing is rebuilt (no replace request) and the text is not asked for twice.
  EXPECT_TRUE(caught.empty());
  EXPECT_TRUE(boxes.Texts.isEmpty());
}
