/*
 * Shows one IMAP message in a window whose tabs (text, HTML, attachments, header, raw) are each
 * fetched the first time they are visited, and lets the user save or view a part, delete
 * attachments, or save a changed message to the server or to an .eml file. Every fetch goes
 * through Fetch or FetchNextKeptPart, which records a TPending under the request id.
 * HandleRequestOver later matches the reply to that record and passes it to HandleFetched. The
 * counter mOpening goes up with each OpenMessage, so replies for a message no longer shown are
 * dropped, unless they carry a save or a part the user asked for. A save is a TViewerSave held by
 * shared pointer in each pending record: kept parts are fetched one at a time, and then the
 * message is assembled and written to a file or sent back to the server in place of the old one.
 */
#include "ui/MessageViewer.h"

#include "logging/AppLogging.h"
#include "operations/AttachmentStripper.h"
#include "operations/MessageAssembler.h"
#include "operations/MessageLists.h"
#include "operations/MessageText.h"
#include "operations/PartDecoder.h"
#include "requests/CustomThread.h"
#include "requests/OperationCodes.h"
#include "requests/RequestManager.h"
#include "settings/AppSettings.h"
#include "ui/Boxes.h"
#include "ui/DownloadSizeQueryDialog.h"
#include "ui/ImageViewer.h"
#include "ui/SafeHtmlView.h"
#include "ui/TextViewer.h"
#include "util/FileUtil.h"
#include "util/HandOff.h"
#include "util/PrivateFiles.h"
#include "util/SizeFormat.h"

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>


/// @short A save of a modified message: what goes into it and where, kept apart from the
/// window's state so that it finishes even when another message is opened meanwhile.
struct TViewerSave {
  // True writes the result to File; false replaces the message on the server.
  bool Locally = false;
  QString File;  // the .eml file of a local save
  // Account, mailbox and UID are copied when the save starts, so every later request of the save
  // aims at this message even after another one is opened.
  TAccountInfo Account;
  int MailboxIndex = -1;
  QByteArray MailboxName;
  quint32 Uid = 0;
  // Filled bit by bit: the header and options by NewSave, then one Parts entry per kept part,
  // whose Content arrives with each kKeptPart reply.
  MessageAssembler::TAssembly Assembly;
  QByteArrayList PartIds;  // the kept parts, in Assembly.Parts order
  qsizetype Next = 0;      // the first of them not fetched yet
  bool Stripped = false;   // all attachments deleted
};

namespace {

// The kinds of the viewer's requests: what to do with what they bring.
enum : int {
  kReplace = rkAppendMessage,          // 14: the rebuilt message in place of the old one
  kHeaderShown = rkFetchHeaderFirst,   // 18
  kHeaderForStrip = 19,
  kHeaderForServer = 20,
  kHeaderForLocal = rkFetchHeaderLast,  // 21
  kBodyForHeaderSave = rkFetchBodyFirst,  // 22
  kTextUnparsed = 23,
  kKeptPart = rkFetchBodyPartLast,  // 25
  kMainText = 27,
  kHtml = 28,
  kRaw = rkFetchRaw,  // 29
  kSaveAttachment = rkSaveAttachment,  // 41
  kViewAttachment = 42,
};

// Each tree item stores its index into mDisplayParts under this role in the name column; RowOf
// reads it back.
constexpr int kRowRole = Qt::UserRole;
constexpr int kNameColumn = 0;
constexpr int kSizeColumn = 1;

// How an attachment is shown inside the program, if at all.
enum class TInternalView { None, Text, Html, Picture, Animation };

// Type and subtype are compared in lower case, so "TEXT/HTML" gives Html.
TInternalView InternalViewOf(const QString& type, const QString& subtype) {
  const QString t = type.toLower();
  const QString s = subtype.toLower();
  if (t == u"message") return TInternalView::Text;
  if (t == u"text") {
    if (s == u"html") return TInternalView::Html;
    if (s == u"plain") return TInternalView::Text;
    // Text subtypes other than html and plain, such as text/csv, get no internal view.
    return TInternalView::None;
  }
  if (t != u"image") return TInternalView::None;
  if (s == u"gif") return TInternalView::Animation;
  // A jpg subtype is taken as a picture without asking the image reader.
  if (s == u"jpg") return TInternalView::Picture;
  // Any other image subtype counts as a picture only if QImageReader lists "image/" plus the
  // subtype, e.g. "image/png"; if not, None sends it to an external application.
  return QImageReader::supportedMimeTypes().contains(QByteArray("image/") + s.toLatin1()) ? TInternalView::Picture
                                                                                           : TInternalView::None;
}

// The message as IMAP APPEND takes it from the request: its lines without line ends.
QList<QByteArray> MessageLines(const QByteArray& message) {
  // Example: "A\r\nB\r\n" splits to "A\r", "B\r", "" and the loop chops the carriage returns.
  QList<QByteArray> lines = message.split('\n');
  for (QByteArray& line : lines)
    if (line.endsWith('\r')) line.chop(1);
  // The empty piece after the final line end is dropped, so the example gives two lines and an
  // empty message gives none.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// Used as the tooltip of a part's name, e.g. "image/png".
QString ContentType(const TBodyPartForDisplay& part) { return part.MimeType + u'/' + part.MimeSubType; }

// A new viewer window of `owner` showing what `load` put in it, or the reason it could not.
template <typename TViewer, typename TLoad>
void ShowLoaded(QWidget* owner, const TLoad& load) {
  // The viewer is created before loading because `load` fills it in place and reports failure
  // through `why`.
  auto* viewer = new TViewer(owner);
  QString why;
  if (load(*viewer, &why)) {
    viewer->show();
    return;
  }
  // A viewer that failed to load is never shown; it is deleted and the reason is shown instead.
  delete viewer;
  Boxes::Show(owner, Boxes::TKind::Error, why);
}

}  // namespace

// Requests go through the manager until Detach clears mRequests; from then on Invoke returns -1
// and replies are ignored.
TFMsgPeeker::TFMsgPeeker(TRequestManager& requests, TMessageLists& lists, TAppSettings& settings,
                         QString dataDirectory, QWidget* parent)
    : QWidget(parent, Qt::Window),
      mRequests(&requests),
      mLists(lists),
      mSettings(settings),
      mDataDirectory(std::move(dataDirectory)) {
  setObjectName(QStringLiteral("FMsgPeeker"));
  setWindowTitle(QStringLiteral("MessagePeeker"));
  setWindowModality(Qt::ApplicationModal);
  // Messages sent to the viewer's invoker slot reach HandleAppMessage through this receiver, which
  // is owned by the window and unregistered by Detach.
  mReceiver = std::make_unique<TAppMessageReceiver>([this](const TAppMessage& m) { HandleAppMessage(m); });
  mRequests->SetInvokerTarget(invMessageViewer, mReceiver.get());
  // The file dialog, download-size query, request invocation and external opening are held in
  // replaceable function members; the constructor only installs their defaults.
  AskFileToWrite = [this](const FilePickers::TFileQuestion& question) { return FilePickers::FileToWrite(this, question); };
  AskDownloadSize = [this](qint64 size, qint64 threshold) -> std::optional<qint64> {
    TFDownloadSizeQueryDlg dialog(size, threshold, this);
    // The download-size dialog runs inside a TModalScope; the empty optional it may return is
    // taken as a cancel.
    TModalScope scope;
    dialog.exec();
    return dialog.Choice();
  };
  Invoke = [this](std::unique_ptr<TRequest> request) {
    // -1 means the request was not started; callers then keep no pending record.
    return mRequests ? mRequests->InvokeRequest(std::move(request)) : -1;
  };
  OpenExternally = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };

  // BuildMenus must come first: it creates the window's QVBoxLayout, which BuildPages fetches and
  // casts.
  BuildMenus();
  BuildPages();

  const TMessagePeeker& placement = mSettings.MessagePeeker;
  // The saved placement is reused, with at least 300 by 200 pixels, so a zero or tiny saved size
  // still gives a usable window.
  setGeometry(placement.Left, placement.Top, std::max(placement.Width, 300), std::max(placement.Height, 200));
  if (placement.Maximized) setWindowState(Qt::WindowMaximized);
}

TFMsgPeeker::~TFMsgPeeker() { Detach(); }

void TFMsgPeeker::Detach() {
  if (mRequests) mRequests->SetInvokerTarget(invMessageViewer, nullptr);
  mRequests = nullptr;
}

void TFMsgPeeker::BuildMenus() {
  auto* bar = new QMenuBar(this);
  QMenu* message = bar->addMenu(QStringLiteral("&Message"));
  // Each action is also filed in mActions under its object name, so Action(name) and OpenMessage
  // can find it.
  const auto add = [this](QMenu* menu, const QString& name, const QString& caption, auto slot) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, slot);
    mActions[name] = action;
    return action;
  };
  add(message, QStringLiteral("ADeleteAllAttachments"), QStringLiteral("&Delete all attachments from the message"),
      &TFMsgPeeker::DeleteAllAttachments);
  message->addSeparator();
  add(message, QStringLiteral("ASaveToServer"), QStringLiteral("Save modified message to the &server"),
      &TFMsgPeeker::SaveToServer);
  add(message, QStringLiteral("ASaveLocally"), QStringLiteral("Save modified message &locally"),
      &TFMsgPeeker::SaveLocally);
  message->addSeparator();
  // Escape closes the window; adding the action to the widget as well keeps its shortcut active
  // with the menu closed.
  QAction* close = add(message, QStringLiteral("ACloseViewer"), QStringLiteral("&Close viewer"), &QWidget::close);
  close->setShortcut(QKeySequence(Qt::Key_Escape));
  close->setShortcutContext(Qt::WindowShortcut);
  addAction(close);

  // Both part-menu actions act on mLastPartRow, which the tree's context-menu handler sets just
  // before the menu pops up.
  mPartMenu = new QMenu(this);
  mPartMenu->setObjectName(QStringLiteral("PartMenu"));
  QAction* save = mPartMenu->addAction(QStringLiteral("&Save Attachment..."));
  save->setObjectName(QStringLiteral("ASaveAttachment"));
  connect(save, &QAction::triggered, this, [this] { SaveAttachment(mLastPartRow); });
  QAction* view = mPartMenu->addAction(QStringLiteral("&View Attachment"));
  view->setObjectName(QStringLiteral("AViewAttachment"));
  connect(view, &QAction::triggered, this, [this] { ViewAttachment(mLastPartRow); });
  mActions[save->objectName()] = save;
  mActions[view->objectName()] = view;

  auto* layout = new QVBoxLayout(this);
  layout->setMenuBar(bar);
}

void TFMsgPeeker::BuildPages() {
  auto* fields = new QWidget(this);
  auto* grid = new QHBoxLayout(fields);
  grid->setContentsMargins(0, 0, 0, 0);
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  // Fields 0 and 1 (From, To) go in the left column and are capped at 260 pixels; 2 and 3 (Date,
  // Subject) go in the right one, which takes the spare width.
  for (int i = 0; i < 4; ++i) {
    mFields[i] = new QLabel(fields);
    mFields[i]->setTextFormat(Qt::PlainText);
    mFields[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
    (i == 0 || i == 1 ? left : right)->addWidget(mFields[i]);
  }
  mFields[0]->setMaximumWidth(260);
  mFields[1]->setMaximumWidth(260);
  grid->addLayout(left);
  grid->addLayout(right, 1);

  // All three text boxes share the saved font; StorePlacement reads it back from mText.
  const QFont font(mSettings.MessagePeeker.FontName, mSettings.MessagePeeker.FontSize);
  const auto textBox = [&](QPlainTextEdit::LineWrapMode wrap) {
    auto* box = new QPlainTextEdit;
    box->setReadOnly(true);
    box->setLineWrapMode(wrap);
    box->setFont(font);
    return box;
  };
  mText = textBox(QPlainTextEdit::WidgetWidth);
  mText->setObjectName(QStringLiteral("TextBox"));
  mHeader = textBox(QPlainTextEdit::NoWrap);
  mHeader->setObjectName(QStringLiteral("HeaderBox"));
  mRaw = textBox(QPlainTextEdit::NoWrap);
  mRaw->setObjectName(QStringLiteral("RawBox"));
  mHtml = new TSafeHtmlView;
  mHtml->setObjectName(QStringLiteral("HtmlView"));

  auto* attachments = new QWidget;
  const auto flatButton = [attachments](const QString& text, const QString& hint) {
    auto* button = new QToolButton(attachments);
    button->setText(text);
    button->setToolTip(hint);
    button->setAutoRaise(true);
    return button;
  };
  QToolButton* checkAll = flatButton(QStringLiteral("Check all"), QStringLiteral("Check all for deletion"));
  QToolButton* uncheckAll = flatButton(QStringLiteral("Uncheck all"), QStringLiteral("Uncheck All"));
  // The Advanced button starts from the saved setting; toggling it rebuilds the tree through
  // SetAdvanced.
  mAdvancedButton = flatButton(QStringLiteral("Advanced"), QStringLiteral("Toggle Simple/Advanced"));
  mAdvancedButton->setCheckable(true);
  mAdvancedButton->setChecked(mSettings.MessagePeeker.PartsAdvanced);
  connect(checkAll, &QToolButton::clicked, this, [this] { CheckAll(true); });
  connect(uncheckAll, &QToolButton::clicked, this, [this] { CheckAll(false); });
  connect(mAdvancedButton, &QToolButton::toggled, this, &TFMsgPeeker::SetAdvanced);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(checkAll);
  buttons->addWidget(uncheckAll);
  buttons->addWidget(mAdvancedButton);
  buttons->addWidget(
      new QLabel(QStringLiteral("Hint: To save/view an attachment right click on it and select the action"), attachments), 1);
  mParts = new QTreeWidget(attachments);
  mParts->setObjectName(QStringLiteral("PartsTree"));
  mParts->setColumnCount(2);
  mParts->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size")});
  // Saved column widths are applied here and written back by StorePlacement on close.
  mParts->setColumnWidth(kNameColumn, mSettings.MessagePeeker.PartsViewNameWidth);
  mParts->setColumnWidth(kSizeColumn, mSettings.MessagePeeker.PartsViewSizeWidth);
  // The size sits beside the name; the name column takes the free width.
  mParts->header()->setStretchLastSection(false);
  mParts->header()->setSectionResizeMode(kNameColumn, QHeaderView::Stretch);
  mParts->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(mParts, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QTreeWidgetItem* item = mParts->itemAt(at);
    const int row = RowOf(item);
    // Only leaf parts get the save/view menu; rows that are containers or that have no valid index
    // are ignored.
    if (row < 0 || !mDisplayParts[size_t(row)].IsLeaf) return;
    mParts->setCurrentItem(item);
    mParts->setFocus();
    mLastPartRow = row;
    mPartMenu->popup(mParts->viewport()->mapToGlobal(at));
  });
  auto* attachmentsLayout = new QVBoxLayout(attachments);
  attachmentsLayout->addLayout(buttons);
  attachmentsLayout->addWidget(mParts, 1);

  // The order of these tabs gives the page indexes that OpenMessage and ShowPage compare against
  // kTextPage, kHtmlPage, kAttachmentsPage, kHeaderPage and kRawPage.
  mPages = new QTabWidget(this);
  mPages->setObjectName(QStringLiteral("Pages"));
  mPages->addTab(mText, QStringLiteral("Text"));
  mPages->addTab(mHtml, QStringLiteral("HTML"));
  mPages->addTab(attachments, QStringLiteral("Attachments"));
  mPages->addTab(mHeader, QStringLiteral("Header"));
  mPages->addTab(mRaw, QStringLiteral("Raw"));
  // Changing tabs starts the fetch of a page's content the first time it is shown.
  connect(mPages, &QTabWidget::currentChanged, this, &TFMsgPeeker::ShowPage);

  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  layout->addWidget(fields);
  layout->addWidget(mPages, 1);
}

QAction* TFMsgPeeker::Action(const QString& name) const {
  // Unknown names give null rather than adding an entry.
  const auto it = mActions.find(name);
  return it == mActions.end() ? nullptr : it->second;
}

// Fields 0 to 3 are From, To, Date and Subject; any other index gives an empty string.
QString TFMsgPeeker::FieldText(int field) const { return field >= 0 && field < 4 ? mFields[field]->text() : QString(); }

int TFMsgPeeker::RowOf(const QTreeWidgetItem* item) const {
  if (!item) return -1;
  bool ok = false;
  const int row = item->data(kNameColumn, kRowRole).toInt(&ok);
  // The stored index must still fit mDisplayParts, so an item left from before a rebuild, or one
  // that has no index at all, gives -1.
  return ok && row >= 0 && size_t(row) < mDisplayParts.size() ? row : -1;
}

void TFMsgPeeker::OpenMessage(const TAccountInfo& account, const TRequestDataInfo& view, const TMessageInfo& message) {
  // The first line of the request data is taken as the BODYSTRUCTURE response; with no lines it is
  // empty and parsing is skipped.
  OpenMessage(account, view.MailboxIndex, view.MailboxFullName, message,
              view.Lines.isEmpty() ? QByteArray() : view.Lines.constFirst());
}

void TFMsgPeeker::OpenMessage(const TAccountInfo& account, int mailboxIndex, const QByteArray& mailboxName,
                              const TMessageInfo& message, const QByteArray& structureText) {
  // Every pending record made from here on carries the new value; HandleRequestOver compares
  // against it.
  ++mOpening;  // what is still on its way for the message shown before is dropped
  mAccount = account;
  mMailboxIndex = mailboxIndex;
  mMailboxName = mailboxName;
  mMessage = message;
  mStructureText = structureText;
  mStructure = {};
  // All per-message load flags go back to false, so each page fetches afresh for the new message.
  mHeaderLoaded = mRawLoaded = mHtmlLoaded = mTextLoaded = mTextRequested = mStripWhenTextArrives = false;
  mHeaderRequested = false;
  mHeaderBytes.clear();
  mTextBytes.clear();
  mLastPartRow = -1;

  // Parsing is tried only when the response has "BODY" in it; without it mParsed stays false and
  // the unparsed path below is taken.
  const qsizetype at = structureText.indexOf("BODY");
  Log::Dev.Debug(QStringLiteral("Found \"BODY\" substring at position: ") + QString::number(std::max<qsizetype>(at, 0)));
  std::optional<TBodyStructure> parsed;
  if (at >= 0) parsed = ParseBodyStructureResponse(structureText);
  mParsed = parsed.has_value();
  if (mParsed) mStructure = std::move(*parsed);

  {
    const QSignalBlocker quiet(mPages);  // the pages fill when visited, not while being reset
    mText->clear();
    mHeader->clear();
    mHeader->document()->setModified(false);
    mRaw->clear();
    mHtml->clear();
    setWindowTitle(QStringLiteral("Message Viewer"));
    mFields[0]->setText(QStringLiteral("From: ") + message.From);
    mFields[1]->setText(QStringLiteral("To: ") + message.To);
    mFields[2]->setText(QStringLiteral("Date: ") +
                        (message.Date.isValid() ? QLocale().toString(message.Date.toLocalTime(), QLocale::ShortFormat)
                                                : QString()));
    mFields[3]->setText(QStringLiteral("Subject: ") + message.Subject);
    FillPartsTree();
    // The delete-all action and the Attachments tab exist only for a parsed structure that has
    // attachments; the HTML tab needs a primary HTML part.
    const bool attachments = mParsed && mStructure.HasAttachments();
    mActions[QStringLiteral("ADeleteAllAttachments")]->setEnabled(attachments);
    mPages->setTabVisible(kAttachmentsPage, attachments);
    mPages->setTabVisible(kHtmlPage, mParsed && mStructure.HasPrimaryHtmlPart());
    mPages->setCurrentIndex(kTextPage);
  }

  if (mParsed) {
    if (mStructure.HasPrimaryTextPart()) {
      mTextRequested = true;
      // The main text is fetched at once, since the Text page is shown first.
      Fetch(kMainText, iopFetchBodyPart, mStructure.PrimaryTextPartID);
    }
  } else {
    Boxes::Show(this, Boxes::TKind::Warning,
                QStringLiteral("Parsing of the message body structure failed!The main text might not be displayed "
                               "correctly.If the problem persists please report it to the author..."));
    // Without a structure the whole text is fetched as one block; if the user cancels the size
    // query, nothing is fetched.
    if (const auto limit = LimitedFetchSize()) Fetch(kTextUnparsed, iopFetchText, {}, *limit);
  }

  // Reading it marks it read in the list, as the server does when its text is fetched.
  if (!mMessage.Seen && mMailboxIndex > 0) {
    // Only mailboxes with an index above zero are updated in the lists, and ListChanged lets the
    // owner refresh its display.
    mMessage.Seen = true;
    mLists.SetMessage(mMailboxIndex, mMessage);
    if (ListChanged) ListChanged();
  }
}

void TFMsgPeeker::FillPartsTree() {
  // The tree's signals are blocked while it is rebuilt.
  const QSignalBlocker quiet(mParts);
  mParts->clear();
  // Advanced mode lists the whole part tree; simple mode lists a flat selection; an unparsed
  // message lists nothing.
  mDisplayParts = mParsed ? mStructure.DisplayParts(mSettings.MessagePeeker.PartsAdvanced) : std::vector<TBodyPartForDisplay>();
  const bool advanced = mSettings.MessagePeeker.PartsAdvanced;
  mParts->setRootIsDecorated(advanced);
  std::vector<QTreeWidgetItem*> items;
  items.reserve(mDisplayParts.size());
  for (size_t row = 0; row < mDisplayParts.size(); ++row) {
    const TBodyPartForDisplay& part = mDisplayParts[row];
    QTreeWidgetItem* parent = nullptr;
    // ParentIndex refers to an earlier row; a parent not yet made, or any parent in simple mode,
    // leaves the item at the top level.
    if (advanced && part.ParentIndex >= 0 && size_t(part.ParentIndex) < items.size()) parent = items[size_t(part.ParentIndex)];
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(mParts);
    // The item is stored even when skipped below, so later ParentIndex values still match
    // positions in `items`.
    items.push_back(item);
    if (part.ID.isEmpty() && part.IsLeaf) {
      Log::Dev.Error(QStringLiteral("TFMsgPeeker.PartsTreeInitNode - Problem adding body part to the attachment list"));
      // A leaf without a part ID gets no row index, so RowOf gives -1 for it and menus, marks and
      // saves pass it by.
      continue;
    }
    item->setData(kNameColumn, kRowRole, int(row));
    item->setText(kNameColumn, part.Name);
    item->setToolTip(kNameColumn, ContentType(part));
    if (part.IsLeaf) {
      item->setText(kSizeColumn, QString::number(part.Size));
      item->setTextAlignment(kSizeColumn, Qt::AlignRight | Qt::AlignVCenter);
      // Only leaves get a tickbox, starting unticked; MarkedRows and KeptRows read these boxes.
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(kNameColumn, Qt::Unchecked);
    } else {
      item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);  // a container goes with its parts
    }
  }
  mParts->expandAll();
}

void TFMsgPeeker::SetAdvanced(bool advanced) {
  // The setting is stored first because FillPartsTree reads it to choose the layout.
  mSettings.MessagePeeker.PartsAdvanced = advanced;
  // The button is set quietly only when it differs, so a call from outside does not set off a
  // second toggled signal.
  if (mAdvancedButton->isChecked() != advanced) {
    const QSignalBlocker quiet(mAdvancedButton);
    mAdvancedButton->setChecked(advanced);
  }
  // Rebuilding clears every tick, since new items start unchecked.
  FillPartsTree();
}

void TFMsgPeeker::CheckAll(bool ticked) {
  // Containers have no tickbox and are left alone.
  for (QTreeWidgetItemIterator it(mParts); *it; ++it)
    if ((*it)->flags() & Qt::ItemIsUserCheckable) (*it)->setCheckState(kNameColumn, ticked ? Qt::Checked : Qt::Unchecked);
}

void TFMsgPeeker::ShowPage(int page) {
  // mHtmlLoaded is set when asking, so coming back to the tab does not send a second request; a
  // failed reply sets it back to false.
  if (page == kHtmlPage && !mHtmlLoaded && mParsed && mStructure.HasPrimaryHtmlPart()) {
    mHtmlLoaded = true;  // asked once; the answer fills it
    Fetch(kHtml, iopFetchBodyPart, mStructure.PrimaryHtmlPartID);
  } else if (page == kHeaderPage && !mHeaderLoaded && !mHeaderRequested) {
    mHeaderRequested = true;
    Fetch(kHeaderShown, iopFetchHeader);
  } else if (page == kRawPage && !mRawLoaded) {
    // When the user cancels the size query, mRawLoaded stays false and the next visit to the Raw
    // tab asks again.
    if (const auto limit = LimitedFetchSize()) {
      mRawLoaded = true;
      Fetch(kRaw, iopFetchMessage, {}, *limit);
    }
  }
}

std::optional<qint64> TFMsgPeeker::LimitedFetchSize() {
  const TIMAPOpSettings& options = mSettings.IMAPOpSettings;
  // -1 means no limit: limiting is off or the message fits. Example: limit 100000 and size 50000
  // give -1; size 2000000 asks the user, and an empty answer means cancel.
  if (!options.LimitTextToFetch || options.TextToFetchLength >= mMessage.Size) return -1;
  return AskDownloadSize(mMessage.Size, options.TextToFetchLength);
}

void TFMsgPeeker::Fetch(int kind, int operation, const QByteArray& part, qint64 limit) {
  Fetch(kind, operation, part, limit, TPending());
}

// Every viewer request asks for the shown message in the shown mailbox; `pending` may already
// carry a part, file or save for the reply.
void TFMsgPeeker::Fetch(int kind, int operation, const QByteArray& part, qint64 limit, TPending pending) {
  auto request = std::make_unique<TRequest>(kind, ttIMAPWorker, invMessageViewer, mAccount);
  request->Operation = operation;
  request->Data.MailboxIndex = mMailboxIndex;
  request->Data.MailboxFullName = mMailboxName;
  request->Data.MessageUID = mMessage.UID;
  request->Data.BodyPartID = part;
  request->Data.FetchLimit = limit;
  pending.Opening = mOpening;
  pending.Kind = kind;
  const int id = Invoke(std::move(request));
  // A pending record is kept only for a request that started, so replies without one are ignored
  // by HandleRequestOver.
  if (id >= 0) mPending[id] = std::move(pending);
}

void TFMsgPeeker::HandleAppMessage(const TAppMessage& message) {
  // WParam carries the id of the finished request.
  if (message.Message == AppMsg::RequestOver) HandleRequestOver(static_cast<int>(message.WParam));
}

void TFMsgPeeker::HandleRequestOver(int requestId) {
  Log::Dev.Trace(QStringLiteral("TFMsgPeeker.HandleRequestOver"));
  Log::Dev.Debug(QStringLiteral("Request over: ") + QString::number(requestId));
  // After Detach, replies are no longer read.
  if (!mRequests) return;
  // Data and activity are read before the request is removed from the manager below.
  const TRequestDataInfo data = mRequests->DataOf(requestId);
  const TRequestActivityInfo activity = mRequests->ActivityOf(requestId);
  mRequests->RemoveRequest(requestId);
  const auto it = mPending.find(requestId);
  if (it == mPending.end()) return;
  const TPending pending = std::move(it->second);
  mPending.erase(it);
  // Replacement requests need nothing more here.
  if (pending.Kind == kReplace) return;  // the manager has told how it went
  // A failed fetch has been reported by the manager; a save that needed it stops here.
  if (activity.State == rsFailed || !activity.Message.isEmpty()) {
    // The load flags of the shown message are cleared so that visiting the page again retries the
    // fetch.
    if (pending.Kind == kHtml && pending.Opening == mOpening) mHtmlLoaded = false;
    if (pending.Kind == kRaw && pending.Opening == mOpening) mRawLoaded = false;
    if (pending.Kind == kHeaderShown && pending.Opening == mOpening) mHeaderRequested = false;
    return;
  }
  // Saves and saved parts belong to what the user asked, not to the message shown.
  const bool ownsItsState = pending.Save || pending.Kind == kSaveAttachment || pending.Kind == kViewAttachment;
  // Example: the user opens message A, asks for its HTML, then opens B; the HTML reply carries A's
  // counter, no longer equal to mOpening, and is dropped, while a kept-part reply of a save
  // started on A still goes on.
  if (pending.Opening != mOpening && !ownsItsState) {
    Log::Dev.Debug(QStringLiteral("Reply for a message no longer shown dropped: ") + QString::number(requestId));
    return;
  }
  // An exception from decoding or saving is logged and goes no further, so one bad reply does not
  // end the handling of the others.
  try {
    HandleFetched(pending, data);
  } catch (const std::exception& e) {
    Log::Dev.Error(QStringLiteral("TFMsgPeeker.HandleRequestOver failed: ") + QString::fromUtf8(e.what()));
  }
}

void TFMsgPeeker::HandleFetched(const TPending& pending, const TRequestDataInfo& data) {
  const QByteArray& fetched = data.Fetched;
  switch (pending.Kind) {
    case kMainText: {
      mTextBytes = fetched;
      mTextLoaded = true;
      // The part's transfer encoding and charset come from the structure; if the part cannot be
      // found, both are left empty.
      const TBodyMimePart* part = mStructure.FindPart(mStructure.PrimaryTextPartID);
      mText->setPlainText(
          MessageText::DecodePart(fetched, part ? part->Encoding : QByteArray(), part ? part->Charset() : QByteArray()));
      mText->moveCursor(QTextCursor::Start);
      // A delete-all that was waiting for the text goes on now that mTextBytes is filled.
      if (mStripWhenTextArrives) {
        mStripWhenTextArrives = false;
        DeleteAllAttachments();
      }
      return;
    }
    case kTextUnparsed:
      mText->setPlainText(MessageText::ToUnicode(fetched, {}));
      mText->moveCursor(QTextCursor::Start);
      return;
    case kHtml: {
      const TBodyMimePart* part = mStructure.FindPart(mStructure.PrimaryHtmlPartID);
      mHtml->ShowHtml(
          MessageText::DecodePart(fetched, part ? part->Encoding : QByteArray(), part ? part->Charset() : QByteArray()));
      return;
    }
    case kRaw:
      mRaw->setPlainText(MessageText::ToUnicode(fetched, {}));
      mRaw->moveCursor(QTextCursor::Start);
      return;
    case kHeaderShown:
    case kHeaderForStrip:
    case kHeaderForServer:
    case kHeaderForLocal:
      // Each header kind loads the header and then calls again the action that needed it, which
      // now finds mHeaderLoaded set.
      LoadHeader(fetched);
      if (pending.Kind == kHeaderForStrip) DeleteAllAttachments();
      if (pending.Kind == kHeaderForServer) SaveToServer();
      if (pending.Kind == kHeaderForLocal) SaveLocally();
      return;
    case kBodyForHeaderSave:
      // The fetched body is kept as it is and joined to the edited header from the save's own
      // snapshot.
      if (pending.Save) FinishSave(pending.Save, MessageAssembler::WithEditedHeader(pending.Save->Assembly.Header, fetched,
                                                                                     pending.Save->Assembly.Now));
      return;
    case kKeptPart:
      // Replies past the last expected part are ignored.
      if (!pending.Save || pending.Save->Next >= pending.Save->PartIds.size()) return;
      // Parts and PartIds are filled in step, so Next picks both the part ID that was asked for
      // and the slot that gets its content.
      pending.Save->Assembly.Parts[size_t(pending.Save->Next++)].Content = fetched;
      FetchNextKeptPart(pending.Save);
      return;
    case kSaveAttachment: WriteSavedPart(pending, fetched); return;
    case kViewAttachment: OpenViewedPart(pending, fetched); return;
    default: return;
  }
}

void TFMsgPeeker::LoadHeader(const QByteArray& header) {
  // The raw bytes are kept for saving; the text box gets a Unicode copy.
  mHeaderBytes = header;
  mHeader->setPlainText(MessageText::ToUnicode(header, {}));
  mHeader->moveCursor(QTextCursor::Start);
  // Cleared after setPlainText so that loading itself does not count as an edit; HeaderEdited
  // relies on this flag.
  mHeader->document()->setModified(false);
  mHeaderLoaded = true;
}

// The header counts as edited only once it is loaded and its text box has been changed.
bool TFMsgPeeker::HeaderEdited() const { return mHeaderLoaded && mHeader->document()->isModified(); }

QByteArray TFMsgPeeker::HeaderForSave() const {
  // An edited header is rebuilt from the box's text; an unedited one goes back byte for byte.
  return HeaderEdited() ? MessageAssembler::EditedHeader(mHeader->toPlainText()) : mHeaderBytes;
}

void TFMsgPeeker::changeEvent(QEvent* e) {
  // Header editing follows the setting each time the window becomes active, so a change made
  // elsewhere takes effect without reopening.
  if (e->type() == QEvent::ActivationChange && isActiveWindow())
    mHeader->setReadOnly(!mSettings.IMAPOpSettings.EnableHeaderEditing);
  QWidget::changeEvent(e);
}

// Saving a part or viewing it.

void TFMsgPeeker::SaveAttachment(int row) {
  // Rows outside mDisplayParts are ignored, including -1 from a menu opened on nothing.
  if (row < 0 || size_t(row) >= mDisplayParts.size()) return;
  const TBodyPartForDisplay& part = mDisplayParts[size_t(row)];
  FilePickers::TFileQuestion question;
  question.Caption = QStringLiteral("Save Attachment As");
  // Starts in the remembered attachment folder, with the part's name passed through ViewName, or
  // "attachment" when the part has none.
  question.Start = FilePickers::StartFolder(mSettings.MiscSettings.SaveAttachmentDir) + u'/' +
                   PrivateFiles::ViewName(part.Name.isEmpty() ? QStringLiteral("attachment") : part.Name);
  question.Filters = {QStringLiteral("All files (*)")};
  const QString file = AskFileToWrite(question);
  if (file.isEmpty()) return;
  // The folder chosen is remembered for the next save.
  mSettings.MiscSettings.SaveAttachmentDir = FilePickers::FolderOf(file);
  TPending pending;
  pending.Part = part;
  pending.File = file;
  // No size limit: the whole part is fetched.
  Fetch(kSaveAttachment, iopFetchBodyPart, part.ID, -1, std::move(pending));
}

void TFMsgPeeker::ViewAttachment(int row) {
  if (row < 0 || size_t(row) >= mDisplayParts.size()) return;
  const TBodyPartForDisplay& part = mDisplayParts[size_t(row)];
  if (InternalViewOf(part.MimeType, part.MimeSubType) == TInternalView::None) {
    const auto answer = Boxes::ShowLabelled(
        this, Boxes::TKind::Information,
        QStringLiteral("This attachment can not be viewed with internal viewers.\nYou can choose to (1) Save the "
                       "attachment and view it manually, (2) Try to open the attachment with an external application "
                       "or (3) cancel the action"),
        {{QMessageBox::Save, QStringLiteral("Save...")},
         {QMessageBox::Open, QStringLiteral("View Anyway")},
         {QMessageBox::Cancel, QStringLiteral("Cancel")}});
    // Save runs the save dialog and then stops; only "View Anyway" carries on to the fetch; Cancel
    // or closing the box stops too.
    if (answer == QMessageBox::Save) SaveAttachment(row);
    if (answer != QMessageBox::Open) return;
  }
  TPending pending;
  pending.Part = part;
  Fetch(kViewAttachment, iopFetchBodyPart, part.ID, -1, std::move(pending));
}

void TFMsgPeeker::WriteSavedPart(const TPending& pending, const QByteArray& fetched) {
  QString error;
  // The transfer encoding is decoded before writing, and the write is atomic; failures are shown
  // with the reason.
  if (!FileUtil::WriteFileAtomically(pending.File, PartDecoder::DecodeToString(fetched, pending.Part.Encoding), &error))
    Boxes::Show(this, Boxes::TKind::Error, QStringLiteral("Failed to save the file: ") + error);
}

void TFMsgPeeker::OpenViewedPart(const TPending& pending, const QByteArray& fetched) {
  const TBodyPartForDisplay& part = pending.Part;
  const QByteArray bytes = PartDecoder::DecodeToString(fetched, part.Encoding);
  const TInternalView view = InternalViewOf(part.MimeType, part.MimeSubType);
  const QString name = part.Name.isEmpty() ? QStringLiteral("attachment") : part.Name;
  // What the desktop would run instead of showing is not handed to it.
  if (view == TInternalView::None && PrivateFiles::IsRunnable(PrivateFiles::ViewName(name), QByteArrayView(bytes).first(std::min<qsizetype>(bytes.size(), 64)))) {
    Boxes::Show(this, Boxes::TKind::Error,
                QStringLiteral("\"%1\" is a program, a script or a launcher. It is not opened; save it and check it "
                               "first if you trust it.")
                    .arg(name));
    return;
  }
  QString error;
  const QString folder = PrivateFiles::ViewFolder(mDataDirectory, &error);
  QString path;
  // The bytes are written into the private view folder under the data directory; WriteViewFile
  // returns an error text, empty on success, and sets `path`.
  if (!folder.isEmpty()) error = PrivateFiles::WriteViewFile(folder, name, bytes, &path);
  if (folder.isEmpty() || !error.isEmpty()) {
    Boxes::Show(this, Boxes::TKind::Error, QStringLiteral("Failed to save file for viewing: ") + error);
    return;
  }
  Log::Dev.Info(QStringLiteral("Saving file: ") + path);
  switch (view) {
    case TInternalView::Picture:
    case TInternalView::Animation:
      ShowLoaded<TFImageViewer>(this, [&](TFImageViewer& viewer, QString* why) {
        // GIFs are loaded as animations, other images as stills.
        return viewer.LoadFile(path, view == TInternalView::Animation, why);
      });
      return;
    case TInternalView::Text:
    case TInternalView::Html: {
      const TBodyMimePart* mime = mStructure.FindPart(part.ID);
      // The charset comes from the parsed part; when it is not found the viewer gets an empty one.
      const QByteArray charset = mime ? mime->Charset() : QByteArray();
      ShowLoaded<TFTextViewer>(this, [&](TFTextViewer& viewer, QString* why) {
        return viewer.LoadFile(path, view == TInternalView::Html, charset, why);
      });
      return;
    }
    case TInternalView::None:
      Log::Dev.Info(QStringLiteral("Openning file with external application"));
      OpenExternally(path);
      return;
  }
}

// Deleting attachments and saving the message back.

void TFMsgPeeker::DeleteAllAttachments() {
  // Deleting needs the parsed structure to know which parts are attachments.
  if (!mParsed) {
    Log::Dev.Error(QStringLiteral("Body structure parsing failed. Can't procede with QS attachment deletion"));
    Boxes::Show(this, Boxes::TKind::Error, QStringLiteral("Can't perform attachment deletion. Body structure parsing failed."));
    return;
  }
  if (!mHeaderLoaded) {
    // The header reply calls this method again through kHeaderForStrip.
    Fetch(kHeaderForStrip, iopFetchHeader);
    return;
  }
  // The text is kept: it must be here before the message is rebuilt.
  if (mStructure.HasPrimaryTextPart() && !mTextLoaded) {
    // The text reply calls this method again once mTextBytes is filled; mTextRequested keeps a
    // text fetch already under way from being sent twice.
    mStripWhenTextArrives = true;
    if (!mTextRequested) {
      mTextRequested = true;
      Fetch(kMainText, iopFetchBodyPart, mStructure.PrimaryTextPartID);
    }
    return;
  }
  TAttachmentStripper stripper;
  // The stripper keeps the header, with edits, and the main text, and may list the names of the
  // removed files in the body, as the setting says.
  stripper.Build(HeaderForSave(), mTextBytes, HeaderEdited(), mStructure,
                 mSettings.IMAPOpSettings.MsgDelAddFilenamesToBody, QDateTime::currentDateTime());
  // The stripped message always goes to the server; Stripped makes the replacement report parts as
  // removed.
  const std::shared_ptr<TViewerSave> save = NewSave(false, {});
  save->Stripped = true;
  FinishSave(save, stripper.Result());
}

std::vector<int> TFMsgPeeker::MarkedRows() const {
  std::vector<int> rows;
  for (QTreeWidgetItemIterator it(mParts); *it; ++it)
    if (((*it)->flags() & Qt::ItemIsUserCheckable) && (*it)->checkState(kNameColumn) == Qt::Checked)
      if (const int row = RowOf(*it); row >= 0) rows.push_back(row);
  return rows;
}

std::vector<int> TFMsgPeeker::KeptRows() const {
  std::vector<QByteArray> ticked;
  for (const int row : MarkedRows()) ticked.push_back(mDisplayParts[size_t(row)].ID);
  // Example: "2.1" and "2.10" are below "2", but "21.1" is not, because the dot is part of the
  // test.
  const auto below = [](const QByteArray& id, const QByteArray& outer) { return id.startsWith(outer + '.'); };
  std::vector<int> rows;
  std::vector<QByteArray> keptWhole;  // attached messages kept whole: their inner parts come with them
  // The tree is walked parent before child, so an attached message is judged before its inner
  // parts.
  for (QTreeWidgetItemIterator it(mParts); *it; ++it) {
    const int row = RowOf(*it);
    // Containers, ticked leaves and rows without an index are never kept directly.
    if (row < 0 || !((*it)->flags() & Qt::ItemIsUserCheckable) || (*it)->checkState(kNameColumn) == Qt::Checked) continue;
    const QByteArray& id = mDisplayParts[size_t(row)].ID;
    // Inside a message kept whole, or inside a ticked one (which goes with its parts).
    if (std::any_of(keptWhole.begin(), keptWhole.end(), [&](const QByteArray& outer) { return below(id, outer); })) continue;
    if (std::any_of(ticked.begin(), ticked.end(), [&](const QByteArray& outer) { return below(id, outer); })) continue;
    // Example: message 2 with parts 2.1 and 2.2, and 2.1 ticked: 2 is skipped, 2.1 is ticked and
    // 2.2 is kept on its own. With nothing inside ticked, 2 is kept whole and 2.1 and 2.2 are
    // skipped.
    if (const TBodyMimePart* part = mStructure.FindPart(id); part && part->IsMessage()) {
      // With a part of it ticked, the message goes and its other parts are kept one by one.
      if (std::any_of(ticked.begin(), ticked.end(), [&](const QByteArray& inner) { return below(inner, id); })) continue;
      keptWhole.push_back(id);
    }
    rows.push_back(row);
  }
  return rows;
}

QByteArrayList TFMsgPeeker::KeptParts() const {
  // In the simple list the message's own text is no row: it is always kept, first.
  QByteArrayList kept;
  // In advanced mode the text is an ordinary row and is kept only when unticked.
  if (!mSettings.MessagePeeker.PartsAdvanced && mStructure.HasPrimaryTextPart()) kept << mStructure.PrimaryTextPartID;
  for (const int row : KeptRows()) kept << mDisplayParts[size_t(row)].ID;
  return kept;
}

void TFMsgPeeker::SaveToServer() {
  if (!mHeaderLoaded) {
    Fetch(kHeaderForServer, iopFetchHeader);
    return;
  }
  // In advanced mode, with every part ticked, nothing would be left, so the user is asked to
  // untick some before saving.
  if (mSettings.MessagePeeker.PartsAdvanced && !mDisplayParts.empty() && KeptRows().empty()) {
    Boxes::Show(this, Boxes::TKind::Information,
                QStringLiteral("You have checked all parts for deletion. Please uncheck the part(s) you wish to keep."));
    return;
  }
  Save(false, {});
}

void TFMsgPeeker::SaveLocally() {
  if (!mHeaderLoaded) {
    Fetch(kHeaderForLocal, iopFetchHeader);
    return;
  }
  // A local save needs an edited header or at least one ticked part.
  if (!HeaderEdited() && MarkedRows().empty()) {
    Boxes::Show(this, Boxes::TKind::Information,
                QStringLiteral("The message has not been modified. Use the Download to EML functionality to save the "
                               "message locally"));
    return;
  }
  FilePickers::TFileQuestion question;
  question.Caption = QStringLiteral("Save Message As");
  question.Start = FilePickers::StartFolder(mSettings.MiscSettings.EMLDir);
  // The .eml filters and suffix make a name typed without an extension end in .eml.
  question.Filters = FilePickers::EmlFilters();
  question.DefaultSuffix = QStringLiteral("eml");
  const QString file = AskFileToWrite(question);
  if (file.isEmpty()) return;
  // The folder chosen is remembered for later .eml saves.
  mSettings.MiscSettings.EMLDir = FilePickers::FolderOf(file);
  Save(true, file);
}

std::shared_ptr<TViewerSave> TFMsgPeeker::NewSave(bool locally, const QString& file) const {
  // The save is taken from the current header, edit state and message, so later changes in the
  // window do not alter it.
  auto save = std::make_shared<TViewerSave>();
  save->Locally = locally;
  save->File = file;
  save->Account = mAccount;
  save->MailboxIndex = mMailboxIndex;
  save->MailboxName = mMailboxName;
  save->Uid = mMessage.UID;
  save->Assembly.Header = HeaderForSave();
  save->Assembly.HeaderEdited = HeaderEdited();
  save->Assembly.Now = QDateTime::currentDateTime();
  save->Assembly.ListDeletedNames = mSettings.IMAPOpSettings.MsgDelAddFilenamesToBody;
  // A new boundary is drawn for each save from a fixed prefix and a random number below 1000000.
  save->Assembly.Boundary = "Quillbox-=-Bnd-=-" + QByteArray::number(QRandomGenerator::global()->bounded(1000000));
  return save;
}

void TFMsgPeeker::Save(bool locally, const QString& file) {
  Log::Dev.Debug(QStringLiteral("SaveMessage"));
  const std::vector<int> marked = MarkedRows();
  const bool edited = HeaderEdited();
  // A server save with nothing changed is refused; a local save has passed its own check in
  // SaveLocally.
  if (!locally && !edited && marked.empty()) {
    Boxes::Show(this, Boxes::TKind::Information,
                QStringLiteral("The message has not been modified and no parts have been selected for deletion. Save "
                               "operation will not be performed"));
    return;
  }
  const QByteArrayList kept = KeptParts();
  // Without a single kept part there is nothing to build a message from.
  if (kept.isEmpty()) {
    Boxes::Show(this, Boxes::TKind::Information,
                QStringLiteral("This message only contains attachments which you have checked for deletion. You can "
                               "safely delete the complete message. Attachment deletion will not be performed."));
    return;
  }
  // Only server saves ask for confirmation; No and Cancel both stop.
  if (!locally && Boxes::Show(this, Boxes::TKind::Confirmation,
                              QStringLiteral("Please confirm saving of the modified message to the server"),
                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel) != QMessageBox::Yes)
    return;

  std::shared_ptr<TViewerSave> save = NewSave(locally, file);
  // Only the header changed: the body reply goes on to FinishSave through kBodyForHeaderSave.
  if (edited && marked.empty()) {
    // Only the header changed: the body goes back as it is.
    TPending pending;
    pending.Save = save;
    Fetch(kBodyForHeaderSave, iopFetchText, {}, -1, std::move(pending));
    return;
  }
  Log::Dev.Debug(QStringLiteral("Main MIME boundary is: ") + QString::fromLatin1(MessageAssembler::MainBoundary(mHeaderBytes)));
  save->Assembly.PartsDeleted = !marked.empty();
  // The names of the ticked parts are collected for the assembler, which can list them in the new
  // message when ListDeletedNames is set.
  for (const int row : marked)
    if (const TBodyMimePart* part = mStructure.FindPart(mDisplayParts[size_t(row)].ID))
      if (const QString name = part->DisplayName(false); !name.isEmpty()) save->Assembly.DeletedNames << name;
  for (const QByteArray& id : kept) {
    const TBodyMimePart* part = mStructure.FindPart(id);
    // IDs missing from the structure are skipped in both lists, so Parts and PartIds stay the same
    // length.
    if (!part) continue;
    MessageAssembler::TKeptPart keptPart;
    keptPart.Type = part->MimeType;
    keptPart.SubType = part->MimeSubType;
    keptPart.Parameters = part->Parameters;
    keptPart.Encoding = part->Encoding;
    save->Assembly.Parts.push_back(std::move(keptPart));
    save->PartIds << id;
  }
  // Starts the chain: each kKeptPart reply fills one part and calls FetchNextKeptPart again.
  FetchNextKeptPart(save);
}

void TFMsgPeeker::FetchNextKeptPart(const std::shared_ptr<TViewerSave>& save) {
  // Once every kept part has content, or when there were none to fetch, the message is assembled
  // and finished.
  const bool done = save->Next >= save->PartIds.size();
  Log::Dev.Debug(QStringLiteral("NextPart=") + (done ? QStringLiteral("DONE") : QString::fromLatin1(save->PartIds[save->Next])));
  if (done) {
    FinishSave(save, MessageAssembler::Assemble(save->Assembly));
    return;
  }
  const QByteArray id = save->PartIds[save->Next];
  // The part of the message the save was started for, whatever is shown now.
  auto request = std::make_unique<TRequest>(kKeptPart, ttIMAPWorker, invMessageViewer, save->Account);
  request->Operation = iopFetchBodyPart;
  request->Data.MailboxIndex = save->MailboxIndex;
  request->Data.MailboxFullName = save->MailboxName;
  request->Data.MessageUID = save->Uid;
  request->Data.BodyPartID = id;
  TPending pending;
  // The save pointer makes HandleRequestOver accept the reply even after another message has been
  // opened.
  pending.Opening = mOpening;
  pending.Kind = kKeptPart;
  pending.Save = save;
  const int requestId = Invoke(std::move(request));
  if (requestId >= 0) mPending[requestId] = std::move(pending);
}

void TFMsgPeeker::FinishSave(const std::shared_ptr<TViewerSave>& save, const QByteArray& message) {
  // An empty assembly result ends the save without writing anything.
  if (message.isEmpty()) return;
  if (save->Locally) {
    QString error;
    // Local saves are written atomically to the chosen file; a failure is shown with its reason.
    if (!FileUtil::WriteFileAtomically(save->File, message, &error))
      Boxes::Show(this, Boxes::TKind::Error, QStringLiteral("Failed to save the file: ") + error);
    return;
  }
  auto request = std::make_unique<TRequest>(kReplace, ttIMAPWorker, invMessageViewer, save->Account);
  request->Operation = iopReplaceMessage;
  request->Data.MailboxIndex = save->MailboxIndex;
  request->Data.MailboxFullName = save->MailboxName;
  request->Data.MessageUID = save->Uid;
  // The message goes over as lines without line ends, as MessageLines makes them.
  request->Data.Lines = MessageLines(message);
  request->Data.PartsRemoved = save->Assembly.PartsDeleted || save->Stripped;
  // The new message keeps the flags of the one it replaces, as the list knows them now.
  TMessageInfo record;
  // Flags are copied only if the message is still found in the list under its UID; if not, the
  // request keeps its default flags.
  if (save->MailboxIndex > 0 && mLists.FindByUID(save->MailboxIndex, save->Uid, &record) >= 0)
    request->Data.MessageFlags = {record.Seen, record.Answered, record.Deleted, record.Flagged, record.Draft};
  TPending pending;
  pending.Opening = mOpening;
  pending.Kind = kReplace;
  const int id = Invoke(std::move(request));
  if (id >= 0) mPending[id] = std::move(pending);
  // With auto-close set, the window closes as soon as the replacement is sent, without waiting for
  // the reply.
  if (mSettings.MessagePeeker.AutoCloseMsgPeeker) close();
}

void TFMsgPeeker::closeEvent(QCloseEvent* e) {
  // Placement is saved on every close, including the auto-close after a server save.
  StorePlacement();
  QWidget::closeEvent(e);
}

void TFMsgPeeker::StorePlacement() {
  TMessagePeeker& placement = mSettings.MessagePeeker;
  // A maximized window keeps its last normal size and position; a minimized one changes no
  // geometry.
  if (isMaximized()) {
    placement.Maximized = true;
  } else if (!isMinimized()) {
    placement.Top = geometry().top();
    placement.Left = geometry().left();
    placement.Width = width();
    placement.Height = height();
    placement.Maximized = false;
  }
  // Column widths and font are saved in every window state.
  placement.PartsViewNameWidth = mParts->columnWidth(kNameColumn);
  placement.PartsViewSizeWidth = mParts->columnWidth(kSizeColumn);
  placement.FontName = mText->font().family();
  placement.FontSize = mText->font().pointSize();
}
