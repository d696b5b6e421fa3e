#pragma once

#include "operations/BodyStructure.h"
#include "operations/MessageInfo.h"
#include "requests/Request.h"
#include "ui/FilePickers.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TAppMessageReceiver;
class TAppSettings;
class TMessageLists;
class TRequestManager;
class TSafeHtmlView;
struct TAppMessage;
struct TViewerSave;

/// @short "Message Viewer": one message of a mailbox, page by page (its text, its HTML,
/// its parts, its header, its raw source), with the commands that save a part, view a
/// part, or save the message back without chosen parts or with an edited header.
///
/// One window for the whole run, filled anew for each message by OpenMessage. Every
/// fetch is a worker request with this window as its invoker. Each request remembers
/// which opening it belongs to: what arrives for a message no longer shown is dropped
/// (the request is still removed). Saves carry their own state (TViewerSave), so a save
/// finishes even when the window has moved on to another message.
class TFMsgPeeker : public QWidget {
  Q_OBJECT
 public:
  /// All references must outlive the window's requests; `dataDirectory` holds the
  /// private folder of parts opened for viewing.
  TFMsgPeeker(TRequestManager& requests, TMessageLists& lists, TAppSettings& settings, QString dataDirectory,
              QWidget* parent = nullptr);
  ~TFMsgPeeker() override;

  /// Fills the window for the message a View Message request fetched the structure of:
  /// the account, mailbox and structure from the request's data, `message` the list's record.
  void OpenMessage(const TAccountInfo& account, const TRequestDataInfo& view, const TMessageInfo& message);
  /// The same from the parts: what tests and OpenMessage use.
  void OpenMessage(const TAccountInfo& account, int mailboxIndex, const QByteArray& mailboxName,
                   const TMessageInfo& message, const QByteArray& structureText);
  /// Forgets the request manager: called before it goes, so that nothing here reaches it.
  void Detach();

  // Commands.
  void DeleteAllAttachments();
  void SaveToServer();
  void SaveLocally();
  void SaveAttachment(int displayRow);
  void ViewAttachment(int displayRow);
  void CheckAll(bool ticked);
  void SetAdvanced(bool advanced);

  // Replaceable for tests.
  /// Asks for a file to write; empty when cancelled.
  std::function<QString(const FilePickers::TFileQuestion&)> AskFileToWrite;
  /// Asks how many bytes of a message over the threshold to fetch: -1 all, nullopt none.
  std::function<std::optional<qint64>(qint64 size, qint64 threshold)> AskDownloadSize;
  /// Opens a file with the desktop's application for it.
  std::function<void(const QString& path)> OpenExternally;
  /// Called after the viewer changed a record of the message lists (marked it seen).
  std::function<void()> ListChanged;
  /// Starts a request of the viewer: its id, or -1. The request manager's unless replaced.
  std::function<int(std::unique_ptr<TRequest>)> Invoke;
  /// Puts a fetched header on the Header page, unmodified; what a header fetch does.
  void LoadHeader(const QByteArray& header);

  // What tests look at.
  enum TPage { kTextPage = 0, kHtmlPage = 1, kAttachmentsPage = 2, kHeaderPage = 3, kRawPage = 4 };
  [[nodiscard]] QTabWidget* Pages() const { return mPages; }
  [[nodiscard]] QPlainTextEdit* TextBox() const { return mText; }
  [[nodiscard]] TSafeHtmlView* HtmlView() const { return mHtml; }
  [[nodiscard]] QPlainTextEdit* HeaderBox() const { return mHeader; }
  [[nodiscard]] QPlainTextEdit* RawBox() const { return mRaw; }
  [[nodiscard]] QTreeWidget* PartsTree() const { return mParts; }
  [[nodiscard]] QAction* Action(const QString& name) const;
  [[nodiscard]] QMenu* PartMenu() const { return mPartMenu; }
  [[nodiscard]] QString FieldText(int field) const;  ///< 0 From, 1 To, 2 Date, 3 Subject
  [[nodiscard]] const TBodyStructure& Structure() const { return mStructure; }
  [[nodiscard]] bool Parsed() const { return mParsed; }
  [[nodiscard]] bool Busy() const { return !mPending.empty(); }
  /// The part numbers a save keeps, in order: every part not ticked (in the simple list
  /// the message's own text first); an attached message none of whose parts is ticked
  /// is kept whole, a ticked one goes with all its parts.
  [[nodiscard]] QByteArrayList KeptParts() const;
  /// The row of mDisplayParts a tree item stands for, or -1.
  [[nodiscard]] int RowOf(const QTreeWidgetItem* item) const;
  [[nodiscard]] const std::vector<TBodyPartForDisplay>& DisplayParts() const { return mDisplayParts; }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  // What a request of this window is for, and what it needs when it is over.
  struct TPending {
    int Opening = 0;
    int Kind = 0;
    TBodyPartForDisplay Part;            // a part saved or viewed
    QString File;                        // where a saved part goes
    std::shared_ptr<TViewerSave> Save;   // a save in progress
  };

  void BuildMenus();
  void BuildPages();
  void FillPartsTree();
  void ShowPage(int page);
  /// Starts a fetch for the message shown; `part` for a body part, `limit` for a text.
  void Fetch(int kind, int operation, const QByteArray& part = {}, qint64 limit = -1);
  void Fetch(int kind, int operation, const QByteArray& part, qint64 limit, TPending pending);
  /// The byte limit of a fetch under the size limit rule; nullopt when the user cancelled.
  [[nodiscard]] std::optional<qint64> LimitedFetchSize();
  void HandleAppMessage(const TAppMessage& message);
  void HandleRequestOver(int requestId);
  void HandleFetched(const TPending& pending, const TRequestDataInfo& data);
  void WriteSavedPart(const TPending& pending, const QByteArray& fetched);
  void OpenViewedPart(const TPending& pending, const QByteArray& fetched);
  /// The header as it goes into a rebuilt message: as fetched, or as edited.
  [[nodiscard]] QByteArray HeaderForSave() const;
  [[nodiscard]] bool HeaderEdited() const;
  /// The display rows ticked for deletion.
  [[nodiscard]] std::vector<int> MarkedRows() const;
  /// The rows whose parts a rebuilt message keeps, in tree order.
  [[nodiscard]] std::vector<int> KeptRows() const;
  void Save(bool locally, const QString& file);
  void FetchNextKeptPart(const std::shared_ptr<TViewerSave>& save);
  void FinishSave(const std::shared_ptr<TViewerSave>& save, const QByteArray& message);
  [[nodiscard]] std::shared_ptr<TViewerSave> NewSave(bool locally, const QString& file) const;
  void StorePlacement();

  TRequestManager* mRequests;
  TMessageLists& mLists;
  TAppSettings& mSettings;
  const QString mDataDirectory;
  std::unique_ptr<TAppMessageReceiver> mReceiver;
  std::map<int, TPending> mPending;  // by request id

  // The message shown; reset by each opening.
  int mOpening = 0;
  TAccountInfo mAccount;
  int mMailboxIndex = -1;
  QByteArray mMailboxName;
  TMessageInfo mMessage;
  QByteArray mStructureText;
  TBodyStructure mStructure;
  bool mParsed = false;
  bool mHeaderLoaded = false, mRawLoaded = false, mHtmlLoaded = false, mTextLoaded = false;
  bool mTextRequested = false, mHeaderRequested = false;
  bool mStripWhenTextArrives = false;
  QByteArray mHeaderBytes;  // the header as fetched
  QByteArray mTextBytes;    // the primary text part as fetched, still encoded
  std::vector<TBodyPartForDisplay> mDisplayParts;
  int mLastPartRow = -1;

  QLabel* mFields[4] = {};
  QTabWidget* mPages = nullptr;
  QPlainTextEdit* mText = nullptr;
  TSafeHtmlView* mHtml = nullptr;
  QTreeWidget* mParts = nullptr;
  QToolButton* mAdvancedButton = nullptr;
  QPlainTextEdit* mHeader = nullptr;
  QPlainTextEdit* mRaw = nullptr;
  QMenu* mPartMenu = nullptr;
  std::map<QString, QAction*> mActions;
};
