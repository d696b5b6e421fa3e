// The small windows: Add Account, Password, Storage Quota, the activity window, the
// request details dialog and the Advanced Search dialog.

#include "archive/BackupDB.h"
#include "imap/ImapCodec.h"
#include "operations/SearchCriteria.h"
#include "requests/CustomThread.h"
#include "requests/Request.h"
#include "settings/Accounts.h"
#include "settings/EncryptIt.h"
#include "settings/SavedSearches.h"
#include "settings/SpamHandles.h"
#include "support/QtPrinters.h"
#include "ui/Activity.h"
#include "ui/AddAccountDialog.h"
#include "ui/AdvancedSearchDialog.h"
#include "ui/Icons.h"
#include "ui/PasswordDialog.h"
#include "ui/QuotaDialog.h"
#include "ui/RestoreBackupDialog.h"
#include "support/TempDir.h"
#include "ui/UiTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Runs `act` on the modal window once `dialog`'s exec has started, then returns exec's result.
int ExecWith(QDialog& dialog, const std::function<void()>& act) {
  // The zero-delay timer queues act, so it runs only once exec's own event loop is going; calling
  // act before exec would hit a dialog that is not yet modal. With the dialog as context the call
  // is dropped if the dialog dies first. act has to close the dialog, or exec never returns.
  QTimer::singleShot(0, &dialog, act);
  return dialog.exec();
}

// Puts valid text in the name, user, password and server boxes and leaves the port at the dialog's
// default, so a row in the tables below breaks only the one field it is about.
void Fill(TFAddAccount& dialog) {
  dialog.NameBox()->setText(QStringLiteral("Work"));
  dialog.UserBox()->setText(QStringLiteral("jane"));
  dialog.PasswordBox()->setText(QStringLiteral("secret"));
  dialog.ServerBox()->setText(QStringLiteral("imap.example.org"));
}

}  // namespace

// Two spam handles give three entries because "None" sits at index 0, so a combo index equals the
// SpamHandle number stored in the account, as the next test shows with index 1.
TEST(AddAccountDialog, DefaultsAndTheSpamHandleList) {
  TAccounts accounts;
  TSpamHandles handles;
  handles.SpamHandleItems.AppendNew().SpamHandleInfo.Name = QStringLiteral("SpamAssassin");
  handles.SpamHandleItems.AppendNew().SpamHandleInfo.Name = QStringLiteral("Other");
  TFAddAccount dialog(accounts, handles);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Add Account"));
  EXPECT_EQ(dialog.PortBox()->text(), QStringLiteral("143"));
  EXPECT_TRUE(dialog.SavePasswordBox()->isChecked());
  EXPECT_FALSE(dialog.SslBox()->isChecked());
  EXPECT_FALSE(dialog.SmartInboxBox()->isChecked());
  EXPECT_EQ(dialog.PasswordBox()->echoMode(), QLineEdit::Password);
  ASSERT_EQ(dialog.SpamHandleBox()->count(), 3);
  EXPECT_EQ(dialog.SpamHandleBox()->itemText(0), QStringLiteral("None"));
  EXPECT_EQ(dialog.SpamHandleBox()->itemText(2), QStringLiteral("Other"));
  EXPECT_EQ(dialog.SpamHandleBox()->currentIndex(), 0);
}

TEST(AddAccountDialog, RefusesMissingFieldsAndATakenName) {
  TAccounts accounts;
  // An existing "Home" account gives the "taken name" row below a name to collide with.
  ASSERT_TRUE(accounts.AddAccount(TestAccount(QStringLiteral("Home"), 143)));
  TSpamHandles handles;
  // The recorder collects the text of each message box that comes up while it lives and answers it
  // with Ok, so no box blocks the run.
  TBoxRecorder boxes(QMessageBox::Ok);
  const QString incomplete = QStringLiteral(
      "You have to specify values for all fields. Press \"Cancel\" if you want to quit the account creation.");

  // Each row changes one field of a filled dialog and gives the single message that accept must
  // then show.
  struct Row {
    const char* name;
    std::function<void(TFAddAccount&)> change;
    QString text;
  };
  const Row rows[] = {
      {"no name", [](TFAddAccount& d) { d.NameBox()->clear(); }, incomplete},
      {"blank name", [](TFAddAccount& d) { d.NameBox()->setText(QStringLiteral("  ")); }, incomplete},
      {"no user", [](TFAddAccount& d) { d.UserBox()->clear(); }, incomplete},
      {"no password, though not saved",
       [](TFAddAccount& d) {
         // The password is still required when "Save it" is unticked, so clearing both must fail
         // like any other empty field.
         d.PasswordBox()->clear();
         d.SavePasswordBox()->setChecked(false);
       },
       incomplete},
      {"no server", [](TFAddAccount& d) { d.ServerBox()->clear(); }, incomplete},
      {"no port", [](TFAddAccount& d) { d.PortBox()->clear(); }, incomplete},
      {"taken name", [](TFAddAccount& d) { d.NameBox()->setText(QStringLiteral("Home")); },
       QStringLiteral("An account named \"Home\" already exists. Please choose another name.")},
      {"port above 65535",
       [](TFAddAccount& d) {
         // The name is set again because the expected message includes the account name, and 99999
         // is above the 65535 limit named in the text.
         d.NameBox()->setText(QStringLiteral("Work"));
         d.PortBox()->setText(QStringLiteral("99999"));
       },
       QStringLiteral("The port 99999 of account Work is not between 1 and 65535")},
      {"port not a number", [](TFAddAccount& d) { d.PortBox()->setText(QStringLiteral("imap")); },
       QStringLiteral("The port must be a number from 1 to 65535")},
  };
  // A fresh dialog per row keeps one row's edits from leaking into the next, and the recorder is
  // cleared so each row counts only its own boxes.
  for (const Row& row : rows) {
    TFAddAccount dialog(accounts, handles);
    Fill(dialog);
    row.change(dialog);
    boxes.Texts.clear();
    // A refused accept shows a box and leaves the dialog open, so reject then closes it and exec
    // returns Rejected; a wrongly passed check would close the dialog as Accepted and fail the
    // result check.
    const int result = ExecWith(dialog, [&dialog] {
      dialog.accept();          // refused: stays open
      if (dialog.isVisible()) dialog.reject();
    });
    EXPECT_EQ(result, QDialog::Rejected) << row.name;
    // Exactly one box per row means the check stops at the first problem instead of listing every
    // empty field.
    ASSERT_EQ(boxes.Texts.size(), 1) << row.name;
    EXPECT_EQ(boxes.Texts[0], row.text) << row.name;
  }
}

TEST(AddAccountDialog, GivesTheAccountFields) {
  TAccounts accounts;
  TSpamHandles handles;
  handles.SpamHandleItems.AppendNew().SpamHandleInfo.Name = QStringLiteral("SpamAssassin");
  TBoxRecorder boxes(QMessageBox::Ok);

  TFAddAccount dialog(accounts, handles);
  Fill(dialog);
  // Ticking SSL switches the port from the default 143 to 993 before exec, so the stored port
  // below comes from that switch and not from typing.
  dialog.SslBox()->setChecked(true);
  EXPECT_EQ(dialog.PortBox()->text(), QStringLiteral("993"));
  dialog.SmartInboxBox()->setChecked(true);
  // Index 1 is the single handle added above, just after "None".
  dialog.SpamHandleBox()->setCurrentIndex(1);
  EXPECT_EQ(ExecWith(dialog, [&dialog] { dialog.accept(); }), QDialog::Accepted);
  EXPECT_TRUE(boxes.Texts.isEmpty());
  TAccountInfo account;
  // GetAccountInfo reads the boxes after a successful accept; the second dialog below calls it
  // without exec at all.
  dialog.GetAccountInfo(account);
  EXPECT_EQ(account.Name, QStringLiteral("Work"));
  EXPECT_EQ(account.Username, QStringLiteral("jane"));
  EXPECT_TRUE(account.SavePassword);
  EXPECT_NE(account.Password, QStringLiteral("secret"));  // stored scrambled
  // The stored password is only scrambled, so UnscramblePassword must turn it back into the typed
  // text.
  EXPECT_EQ(UnscramblePassword(account.Password), QStringLiteral("secret"));
  EXPECT_EQ(account.IMAPServer, QStringLiteral("imap.example.org"));
  EXPECT_EQ(account.Port, 993);
  EXPECT_TRUE(account.SSL);
  EXPECT_TRUE(account.SmartInbox);
  EXPECT_EQ(account.SpamHandle, 1);

  // Without "Save it" the password is still asked for but not kept; a port that is no
  // number is 143; ticking and unticking SSL overwrites what was typed.
  TFAddAccount second(accounts, handles);
  // No exec here: GetAccountInfo is read straight from the filled boxes, which shows it does not
  // depend on accept having run.
  Fill(second);
  second.SavePasswordBox()->setChecked(false);
  second.PortBox()->setText(QStringLiteral("abc"));
  TAccountInfo other;
  second.GetAccountInfo(other);
  EXPECT_FALSE(other.SavePassword);
  EXPECT_TRUE(other.Password.isEmpty());
  EXPECT_EQ(other.Port, 143);
  // A typed 1143 is replaced by 993 on ticking SSL and by 143 on unticking, so a custom port has
  // to be typed after choosing SSL.
  second.PortBox()->setText(QStringLiteral("1143"));
  second.SslBox()->setChecked(true);
  EXPECT_EQ(second.PortBox()->text(), QStringLiteral("993"));
  second.SslBox()->setChecked(false);
  EXPECT_EQ(second.PortBox()->text(), QStringLiteral("143"));
}

TEST(PasswordDialog, RefusesAnEmptyPasswordAndReportsTheAnswer) {
  TBoxRecorder boxes(QMessageBox::Ok);
  {
    // The account name passed in is shown as its own label under the prompt, which the label scan
    // below checks.
    TFPassword dialog(QStringLiteral("Home"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Password"));
    QStringList labels;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) labels << label->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("Please enter the password for account:")));
    EXPECT_TRUE(labels.contains(QStringLiteral("Home")));
    EXPECT_FALSE(dialog.SavePasswordBox()->isChecked());
    EXPECT_EQ(dialog.SavePasswordBox()->text(), QStringLiteral("Save Password"));
    // Both accept calls run in one queued call: the first, with the box empty, shows a box and
    // keeps the dialog open, so the second, after typing, is the one that ends exec.
    const int result = ExecWith(dialog, [&dialog] {
      dialog.accept();  // empty: refused
      dialog.PasswordBox()->setText(QStringLiteral("pw"));
      dialog.SavePasswordBox()->setChecked(true);
      dialog.accept();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    ASSERT_EQ(boxes.Texts.size(), 1);
    EXPECT_EQ(boxes.Texts[0], QStringLiteral("Please enter the password or click Cancel"));
    // Answer is read after exec and carries the password and the Save ticking as they were on
    // accept.
    const TPasswordAnswer answer = dialog.Answer();
    EXPECT_TRUE(answer.Accepted);
    EXPECT_EQ(answer.Password, QStringLiteral("pw"));
    EXPECT_TRUE(answer.SavePassword);
  }
  // Cancelling still reports what was typed, so callers must check Accepted before using Password.
  TFPassword cancelled(QStringLiteral("Home"));
  ExecWith(cancelled, [&cancelled] {
    cancelled.PasswordBox()->setText(QStringLiteral("typed"));
    cancelled.reject();
  });
  EXPECT_FALSE(cancelled.Answer().Accepted);
  EXPECT_EQ(cancelled.Answer().Password, QStringLiteral("typed"));
}

TEST(QuotaDialog, BarPositionAndTexts) {
  struct Row {
    qint64 used, limit;
    int position;
  };
  const Row rows[] = {{0, 100, 0},   {50, 100, 50},  {1, 8, 12},     {3, 8, 38},  // halves to even
                      {99, 100, 99}, {100, 100, 100}, {150, 100, 100}, {5, 0, 100}, {0, 0, 100}};
  for (const Row& row : rows)
    EXPECT_EQ(QuotaBarPosition(row.used, row.limit), row.position) << row.used << " of " << row.limit;

  TFQuota dialog;
  // 2560 of 10240 is a quarter, so the bar shows 25 and the text "25%".
  dialog.ShowQuota(QStringLiteral("Home"), 2560, 10240);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Storage Quota for Account Home"));
  EXPECT_EQ(dialog.Label()->text(), QStringLiteral("Storage Quota: 2560 of 10240"));
  EXPECT_EQ(dialog.Bar()->value(), 25);
  EXPECT_EQ(dialog.Bar()->text(), QStringLiteral("25%"));
  EXPECT_TRUE(dialog.Bar()->font().bold());
}

TEST(ActivityWindow, RowsFollowTheRequests) {
  TFActivity activity;
  EXPECT_EQ(activity.windowTitle(), QStringLiteral("Activity"));
  // Only the four captioned columns are checked; the Close column used later has no caption
  // checked here.
  const char* captions[] = {"Account", "Description", "Progress", "St."};
  for (int column = 0; column < 4; ++column)
    EXPECT_EQ(activity.Model().headerData(column, Qt::Horizontal).toString(), QString::fromUtf8(captions[column]));

  const TAccountInfo home = TestAccount(QStringLiteral("Home"), 143);
  // Each row is keyed by the request Id set here, not by its position, which is why later calls
  // pass ids such as 99 and 42 that have no row.
  const auto add = [&](int id, int kind, int threadType) {
    TRequest request(kind, threadType, invMain, home);
    request.Id = id;
    activity.AddRequestRow(request);
  };
  add(1, rkCheckSize, ttSizeCheck);
  add(2, rkSubscriptions, ttIMAPWorker);  // kind 6 has no display name
  add(3, rkEml2Mbox, ttConverter);
  add(4, rkLogin, ttSizeCheck);
  TActivityModel& model = activity.Model();
  ASSERT_EQ(model.rowCount(), 4);
  EXPECT_EQ(model.At(0).Account, QStringLiteral("Home"));
  EXPECT_EQ(model.At(0).Description, QStringLiteral("Check Size"));
  EXPECT_EQ(model.At(1).Description, QStringLiteral("Unknown"));
  EXPECT_TRUE(model.At(2).Account.isEmpty());  // conversions have no account
  EXPECT_EQ(model.At(2).Description, QStringLiteral("eml2mbox"));
  EXPECT_EQ(model.At(3).Description, QStringLiteral("Login"));
  // A new row starts in state 0, and state 0 has no icon in the State column.
  EXPECT_EQ(model.At(0).State, 0);
  EXPECT_TRUE(model.index(0, ActivityColumn::State).data(Qt::DecorationRole).value<QIcon>().isNull());

  activity.SetRequestState(1, rsRunning);
  activity.SetRequestState(3, rsEndedWithErrors);
  activity.SetRequestState(99, rsFailed);  // no row: ignored
  // Progress is set by request id too; request 1 is row 0, so its Progress cell reads 40.
  activity.UpdateRequestProgress(1, 40);
  EXPECT_EQ(model.At(0).State, rsRunning);
  EXPECT_EQ(model.At(2).State, rsEndedWithErrors);
  EXPECT_EQ(model.index(0, ActivityColumn::Progress).data().toInt(), 40);
  // The icons are compared by cacheKey, so the model must hand out the same icon object as
  // Icons::RequestState for that state.
  EXPECT_EQ(model.index(2, ActivityColumn::State).data(Qt::DecorationRole).value<QIcon>().cacheKey(),
            Icons::RequestState(rsEndedWithErrors).cacheKey());
  EXPECT_EQ(model.index(0, ActivityColumn::Close).data(Qt::ToolTipRole).toString(), QStringLiteral("Close request"));

  // Removing a row in the middle closes the gap.
  activity.RemoveRequestRow(2);
  // An unknown id is ignored. After removing id 2, id 3 moves up to row 1 and id 4 to row 2, and
  // RowOf maps each id to its current row.
  activity.RemoveRequestRow(42);
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.At(1).RequestId, 3);
  EXPECT_EQ(model.RowOf(4), 2);
}

TEST(ActivityWindow, TheCloseButtonRemovesOnlyTheRow) {
  TFActivity activity;
  // The window is shown because a real mouse click needs laid-out cells; a hidden view gives no
  // usable visualRect.
  activity.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&activity));
  const TAccountInfo home = TestAccount(QStringLiteral("Home"), 143);
  for (int id = 1; id <= 3; ++id) {
    TRequest request(rkCheckSize, ttSizeCheck, invMain, home);
    request.Id = id;
    activity.AddRequestRow(request);
  }
  // Pump lets pending events run so the three new rows have geometry before the Close cell of row
  // 1 is measured.
  Pump(20);
  QTreeView* view = activity.View();
  const QRect cell = view->visualRect(activity.Model().index(1, ActivityColumn::Close));
  ASSERT_TRUE(cell.isValid());
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  // The removal is waited for with PumpUntil, up to 2000 ms, rather than checked at once after the
  // click.
  EXPECT_TRUE(PumpUntil([&] { return activity.Model().rowCount() == 2; }, 2000));
  // RowOf gives -1 for an id with no row; only the clicked request 2 is gone and request 3 moved
  // up to row 1.
  EXPECT_EQ(activity.Model().RowOf(2), -1);
  EXPECT_EQ(activity.Model().RowOf(3), 1);
}

TEST(RequestDetails, ShowsTheLogOrOnlyTheErrors) {
  TFRequestLog dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Request Details"));
  EXPECT_EQ(dialog.OnlyErrors()->text(), QStringLiteral("Show only errors and warnings"));
  // With no error lines the "only errors" box is disabled and the text is all lines joined by
  // newlines.
  dialog.ShowRequestLog({QStringLiteral("one"), QStringLiteral("two")}, {});
  EXPECT_FALSE(dialog.OnlyErrors()->isEnabled());
  EXPECT_EQ(dialog.Text(), QStringLiteral("one\ntwo"));

  // The second list holds the error lines; any of them enables the box, and each click switches
  // between just those lines and the full log.
  dialog.ShowRequestLog({QStringLiteral("one"), QStringLiteral("bad"), QStringLiteral("three")},
                        {QStringLiteral("bad")});
  EXPECT_TRUE(dialog.OnlyErrors()->isEnabled());
  EXPECT_EQ(dialog.Text(), QStringLiteral("one\nbad\nthree"));
  dialog.OnlyErrors()->click();
  EXPECT_EQ(dialog.Text(), QStringLiteral("bad"));
  dialog.OnlyErrors()->click();
  EXPECT_EQ(dialog.Text(), QStringLiteral("one\nbad\nthree"));
}

// The severity picks the kind of box: information, warning and error, in that order, and the
// outcome with details still shows its plain text "Failed".
TEST(RequestDetails, OutcomeBoxesGoThroughTheActivityWindow) {
  TBoxRecorder boxes(QMessageBox::Ok);
  TFActivity activity;
  activity.ShowSeverityBox(QStringLiteral("Done"), svInformation);
  activity.ShowSeverityBox(QStringLiteral("Hm"), svWarning);
  activity.ShowOutcomeWithDetails(QStringLiteral("Failed"), svError, {QStringLiteral("a")}, {QStringLiteral("a")});
  ASSERT_EQ(boxes.Kinds.size(), 3u);
  EXPECT_EQ(boxes.Kinds[0], Boxes::TKind::Information);
  EXPECT_EQ(boxes.Kinds[1], Boxes::TKind::Warning);
  EXPECT_EQ(boxes.Kinds[2], Boxes::TKind::Error);
  EXPECT_EQ(boxes.Texts[2], QStringLiteral("Failed"));
}

TEST(RestoreBackupDialog, OffersTheBackedUpFoldersAndTheirNamesInTheDestination) {
  TTempDir root;
  auto opened = TBackupDB::Open(root.Path());
  ASSERT_TRUE(opened.Ok()) << opened.Error.toStdString();
  TBackupDB& index = **opened.Value;
  // Three folders in the index: two under the first account and one under the second; the third
  // account in the list below has no backup.
  ASSERT_TRUE(index.GetOrAddFolder(QStringLiteral("alice"), QStringLiteral("INBOX"), 1, QStringLiteral("INBOX")).Ok());
  ASSERT_TRUE(index.GetOrAddFolder(QStringLiteral("alice"), QStringLiteral("Work/2024"), 1, QStringLiteral("Work/2024")).Ok());
  ASSERT_TRUE(index.GetOrAddFolder(QStringLiteral("bob"), QStringLiteral("INBOX"), 1, QStringLiteral("INBOX")).Ok());
  const QStringList accounts{QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("carol")};

  // Cancel is the answer so the question about restoring to another account is declined later.
  TBoxRecorder boxes(QMessageBox::Cancel);
  TFRestoreBackupDlg dialog(index, accounts, QStringLiteral("carol"));
  // The constructor was given the third account, yet both source and destination become the
  // account InitRestore found, spelt as stored.
  ASSERT_TRUE(dialog.InitRestore(QStringLiteral("ALICE")));  // found in any letter case
  EXPECT_EQ(dialog.GetSourceAccountName(), QStringLiteral("alice"));
  EXPECT_EQ(dialog.GetDestAccountName(), QStringLiteral("alice"));
  QTreeWidget* rows = dialog.FolderList();
  ASSERT_EQ(rows->topLevelItemCount(), 2);
  EXPECT_TRUE(rows->isColumnHidden(3));  // no new names within the same account
  ASSERT_EQ(dialog.GetRestoreFolders().size(), 2u);
  // Without a change the destination name is the remote folder name, held as bytes.
  EXPECT_EQ(dialog.GetRestoreFolders()[1].DestFolder, QByteArray("Work/2024"));

  // Into bob: the new names show and can be changed (typed as shown, sent as the server spells them).
  dialog.DestinationBox()->setCurrentIndex(1);
  // setCurrentIndex does not emit activated, which Qt sends only on user choice, so the signal is
  // emitted by hand to run the dialog's handler.
  Q_EMIT dialog.DestinationBox()->activated(1);
  EXPECT_FALSE(rows->isColumnHidden(3));
  QString asked;
  // AskName stands in for the input box, so no modal window opens; the name returned includes a
  // non-ASCII letter to show the encoding.
  dialog.AskName = [&](const QString&, const QString& prompt, const QString&) -> std::optional<QString> {
    asked = prompt;
    return QStringLiteral("Archiv/2024 \u00fc");
  };
  dialog.ChangeDestFolder(rows->topLevelItem(1));
  EXPECT_EQ(asked, QStringLiteral("Enter the new name for \"Work/2024\" on the remote server"));
  // The typed name is stored encoded by ImapCodec::EncodeMailboxName, while RemoteFolder keeps the
  // name of the backed-up folder.
  EXPECT_EQ(dialog.GetRestoreFolders()[1].DestFolder, ImapCodec::EncodeMailboxName(QStringLiteral("Archiv/2024 \u00fc")));
  EXPECT_EQ(dialog.GetRestoreFolders()[1].RemoteFolder, QStringLiteral("Work/2024"));

  // Another account is confirmed first; Cancel keeps the dialog open.
  dialog.Restore();
  EXPECT_EQ(boxes.Texts.last(), QStringLiteral("You have chosen to restore backups to a different account. Are you sure?"));
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  // With every folder unchecked Restore reports that nothing is selected and again does not
  // accept.
  rows->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  rows->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
  dialog.Restore();
  EXPECT_EQ(boxes.Texts.last(), QStringLiteral("Please select folders to be restored"));
  EXPECT_NE(dialog.result(), QDialog::Accepted);

  // Another source: its folders, and the destination follows it.
  dialog.SourceBox()->setCurrentIndex(1);
  // Choosing another source refills the list with its folders and moves the destination to the
  // same account, so the new-name column is hidden again.
  Q_EMIT dialog.SourceBox()->activated(1);
  EXPECT_EQ(dialog.GetDestAccountName(), QStringLiteral("bob"));
  EXPECT_EQ(rows->topLevelItemCount(), 1);
  EXPECT_TRUE(rows->isColumnHidden(3));
  // Ok answers any further box, and with the refilled list Restore now accepts.
  boxes.Answer = QMessageBox::Ok;
  dialog.Restore();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);

  // An index without any backup has nothing to offer.
  TTempDir emptyRoot;
  auto empty = TBackupDB::Open(emptyRoot.Path());
  ASSERT_TRUE(empty.Ok());
  TFRestoreBackupDlg nothing(**empty.Value, accounts, QStringLiteral("alice"));
  // An index with no folders gives InitRestore false, so the caller has nothing to show.
  EXPECT_FALSE(nothing.InitRestore(QStringLiteral("alice")));
}

// ---------------------------------------------------------------------------------------
// Advanced Search

namespace {

// Fills a key row as the user does: the key chosen from its list, then the relation and
// the value picked from their lists where the row shows lists, else typed.
void SetRow(TSearchKeyFrame* row, const QString& key, const QString& relation, const QString& value) {
  // findText must match the key's caption exactly; the ASSERT only ends this helper, not the
  // calling test, though the failure is still recorded.
  const int field = row->KeyBox()->findText(key);
  ASSERT_GE(field, 0) << key.toStdString();
  row->KeyBox()->setCurrentIndex(field);
  // setCurrentIndex alone does not emit activated, so the signal is emitted to let the row swap
  // its relation and value widgets for the new key.
  Q_EMIT row->KeyBox()->activated(field);
  const auto set = [](QComboBox* list, QLineEdit* text, const QString& wanted) {
    // The row is not necessarily on screen, so isVisibleTo the parent is used instead of
    // isVisible; each part must show either its list or its text box, never both.
    if (list->isVisibleTo(list->parentWidget())) {
      ASSERT_FALSE(text->isVisibleTo(text->parentWidget()));
      const int index = list->findText(wanted);
      ASSERT_GE(index, 0) << wanted.toStdString();
      list->setCurrentIndex(index);
    } else {
      ASSERT_TRUE(text->isVisibleTo(text->parentWidget()));
      text->setText(wanted);
    }
  };
  set(row->RelationBox(), row->RelationText(), relation);
  set(row->ValueBox(), row->ValueText(), value);
}

// Key caption, relation and value as a user would pick or type them; an empty value leaves the row
// without one.
struct TRowText {
  const char* key;
  const char* relation;
  const char* value;
};

// A dialog with one row per entry, AND or OR chosen.
void Compose(TFAdvSearchDlg& dialog, const std::vector<TRowText>& rows, bool any) {
  // The dialog starts with one row, so More is called only from the second entry on, making row i
  // exist before SetRow fills it.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) dialog.More();
    SetRow(dialog.Row(static_cast<int>(i)), QString::fromUtf8(rows[i].key), QString::fromUtf8(rows[i].relation),
           QString::fromUtf8(rows[i].value));
  }
  (any ? dialog.OrButton() : dialog.AndButton())->setChecked(true);
}

// What the worker will send for the keys the dialog handed over.
QString SentCriteria(const TFAdvSearchDlg& dialog) {
  // When SearchCriteria::Criteria fails the error is returned with a prefix, so a mismatch in the
  // test shows why nothing was built.
  QString error;
  const auto criteria = SearchCriteria::Criteria(dialog.Keys(), dialog.MatchAny(), &error);
  return criteria ? QString::fromUtf8(criteria->LogText()) : QStringLiteral("error: ") + error;
}

QString KeyText(const TSearchKey& key) {
  // Field, Relation, RelationText, Value and ValueText joined by slashes; Status "is not" "seen"
  // gives 9/1//0/, field 9 with list entries 1 and 0 and no typed text.
  return QStringLiteral("%1/%2/%3/%4/%5").arg(key.Field).arg(key.Relation).arg(key.RelationText).arg(key.Value).arg(key.ValueText);
}

}  // namespace

TEST(AdvancedSearchDialog, HandsOverTheKeysOfTheValidRowsMatchedAllOrAny) {
  struct Case {
    const char* name;
    std::vector<TRowText> rows;
    bool any;
    const char* keys;  // Field/Relation/RelationText/Value/ValueText of each, -1 where typed
    const char* criteria;
  };
  // In "any of three" the keys nest as OR a OR b c; the date 5/3/24 is read day first with the
  // year taken as 2024, giving SENTSINCE 5-Mar-2024, and "John Smith" is quoted because of its
  // space.
  const Case cases[] = {
      {"all of two",
       {{"Subject", "contains", "report"}, {"Sender", "does not contain", "John Smith"}},
       false,
       "0/0//-1/report | 3/1//-1/John Smith",
       "(SUBJECT report) (NOT FROM \"John Smith\")"},
      {"any of three",
       {{"Status", "is not", "seen"}, {"Date (dd/mm/yyyy)", "is after", "5/3/24"}, {"Size", "is less than", "2000"}},
       true,
       "9/1//0/ | 7/2//-1/5/3/24 | 8/1//-1/2000",
       "OR (UNSEEN) OR (SENTSINCE 5-Mar-2024) (SMALLER 2000)"},
      {"typed relations",
       {{"Status", "is not", "recent"}, {"Header Field", "X-Mailer", "Mutt"}, {"Keyword Flag", "$Work", ""}},
       false,
       "9/1//5/ | 6/-1/X-Mailer/-1/Mutt | 10/-1/$Work/-1/",
       "(NOT RECENT) (HEADER X-Mailer Mutt) (KEYWORD $Work)"},
  };
  // Yes answers any question, but no box is expected for these valid rows.
  TBoxRecorder boxes(QMessageBox::Yes);
  for (const Case& c : cases) {
    TSavedSearches searches;
    TFAdvSearchDlg dialog(searches);
    ASSERT_EQ(dialog.RowCount(), 1) << c.name;
    Compose(dialog, c.rows, c.any);
    // Search is called directly; with valid rows it accepts and hands over one key per row in row
    // order.
    dialog.Search();
    EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.name;
    EXPECT_TRUE(boxes.Texts.isEmpty()) << c.name << ": " << boxes.Texts.join(u'|').toStdString();
    QStringList keys;
    for (const TSearchKey& key : dialog.Keys()) keys << KeyText(key);
    EXPECT_EQ(keys.join(QStringLiteral(" | ")), QString::fromUtf8(c.keys)) << c.name;
    EXPECT_EQ(dialog.MatchAny(), c.any) << c.name;
    EXPECT_EQ(SentCriteria(dialog), QString::fromUtf8(c.criteria)) << c.name;
  }

  // Enter in a value box searches: Search is the default button.
  TSavedSearches searches;
  TFAdvSearchDlg dialog(searches);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Advanced Search"));
  // The dialog is shown so focus and the Return key reach it and Search, as default button, can
  // close it.
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  SetRow(dialog.Row(0), QStringLiteral("Body"), QStringLiteral("contains"), QStringLiteral("invoice"));
  dialog.Row(0)->ValueText()->setFocus();
  QTest::keyClick(dialog.Row(0)->ValueText(), Qt::Key_Return);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(SentCriteria(dialog), QStringLiteral("(BODY invoice)"));
}

TEST(AdvancedSearchDialog, RefusesRowsItCannotSend) {
  const QString none = QStringLiteral("None of the search keys are valid. Please enter valid values.");
  const QString some = QStringLiteral("Some search keys are not valid (missing values). Proceed anyway?");
  // Date and value errors are wrapped in one sentence around the error text from the check.
  const auto invalid = [](const char* error) {
    return QStringLiteral("You have entered invalid data (%1). Please enter valid values.").arg(QString::fromUtf8(error));
  };
  struct Case {
    const char* name;
    std::vector<TRowText> rows;
    QMessageBox::StandardButton answer;
    QStringList texts;
    bool accepted;
    int keys;
  };
  // With Yes only the rows holding a value are kept, so one key is handed over; No keeps nothing.
  // The date rows fail on month 13, day 0 and a date written with dots.
  const Case cases[] = {
      {"no row has a value", {{"Subject", "contains", ""}, {"Body", "contains", ""}}, QMessageBox::Yes, {none}, false, 0},
      {"some rows invalid, No", {{"Subject", "contains", "a"}, {"Body", "contains", ""}}, QMessageBox::No, {some}, false, 0},
      {"some rows invalid, Yes", {{"Subject", "contains", ""}, {"Body", "contains", "b"}}, QMessageBox::Yes, {some}, true, 1},
      {"month 13", {{"Date (dd/mm/yyyy)", "is", "31/13/2024"}}, QMessageBox::Yes, {invalid("Invalid month")}, false, 0},
      {"day 0", {{"Date (dd/mm/yyyy)", "is before", "0/12/2024"}}, QMessageBox::Yes, {invalid("Invalid day")}, false, 0},
      {"dots in a date", {{"Date (dd/mm/yyyy)", "is", "5.3.2024"}}, QMessageBox::Yes, {invalid("Wrong date format")}, false, 0},
      // The bad date is noticed even behind an invalid row the user let pass.
      {"bad date after Yes", {{"Subject", "contains", ""}, {"Date (dd/mm/yyyy)", "is", "1/0/24"}}, QMessageBox::Yes,
       {some, invalid("Invalid month")}, false, 0},
  };
  for (const Case& c : cases) {
    // A new recorder per case answers with that case's button and starts with no texts.
    TBoxRecorder boxes(c.answer);
    TSavedSearches searches;
    TFAdvSearchDlg dialog(searches);
    Compose(dialog, c.rows, false);
    dialog.Search();
    EXPECT_EQ(boxes.Texts, c.texts) << c.name;
    EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted) << c.name;
    EXPECT_EQ(static_cast<int>(dialog.Keys().size()), c.keys) << c.name;
  }

  // A size must be digits: the message names the value.
  TBoxRecorder boxes(QMessageBox::Yes);
  TSavedSearches searches;
  TFAdvSearchDlg dialog(searches);
  Compose(dialog, {{"Size", "is greater than", "2k"}}, false);
  dialog.Search();
  ASSERT_EQ(boxes.Texts.size(), 1);
  EXPECT_TRUE(boxes.Texts[0].startsWith(QStringLiteral("You have entered invalid data ('2k' is not a size")))
      << boxes.Texts[0].toStdString();
  EXPECT_EQ(boxes.Kinds[0], Boxes::TKind::Warning);
  EXPECT_NE(dialog.result(), QDialog::Accepted);
}

TEST(AdvancedSearchDialog, RowsComeAndGoAndAKeyKindShowsItsChoices) {
  TSavedSearches searches;
  TFAdvSearchDlg dialog(searches);
  // With a single row Less is disabled, and AND is the starting choice.
  EXPECT_FALSE(dialog.LessButton()->isEnabled());
  EXPECT_TRUE(dialog.AndButton()->isChecked());
  dialog.More();
  dialog.More();
  ASSERT_EQ(dialog.RowCount(), 3);
  // Rows are named Frm followed by their index and fixed at 40 pixels high.
  EXPECT_EQ(dialog.Row(2)->objectName(), QStringLiteral("Frm2"));
  EXPECT_EQ(dialog.Row(2)->minimumHeight(), 40);
  EXPECT_EQ(dialog.Row(2)->maximumHeight(), 40);
  EXPECT_TRUE(dialog.LessButton()->isEnabled());
  dialog.Less();
  dialog.Less();
  EXPECT_EQ(dialog.RowCount(), 1);
  EXPECT_FALSE(dialog.LessButton()->isEnabled());
  dialog.Less();  // the last row stays
  EXPECT_EQ(dialog.RowCount(), 1);

  // A key with choices shows them, the first one selected; another key takes them away.
  TSearchKeyFrame* row = dialog.Row(0);
  SetRow(row, QStringLiteral("Status"), QStringLiteral("is not"), QStringLiteral("flagged"));
  QStringList values;
  for (int i = 0; i < row->ValueBox()->count(); ++i) values << row->ValueBox()->itemText(i);
  // The list order gives the Value numbers in the key texts: seen is 0 and recent is 5.
  EXPECT_EQ(values.join(u','), QStringLiteral("seen,flagged,deleted,draft,replied,recent"));
  // Index 8 is Size, the same number as Field 8 in the key texts; it brings "is greater than" and
  // an empty typed value, so the row is not valid.
  row->KeyBox()->setCurrentIndex(8);
  Q_EMIT row->KeyBox()->activated(8);  // Size
  EXPECT_EQ(row->RelationBox()->currentText(), QStringLiteral("is greater than"));
  EXPECT_TRUE(row->ValueText()->isVisibleTo(row));
  EXPECT_FALSE(row->ValueBox()->isVisibleTo(row));
  EXPECT_TRUE(row->ValueText()->text().isEmpty());
  EXPECT_FALSE(row->IsValid());

  // Clear leaves one empty Subject row.
  SetRow(row, QStringLiteral("Header Field"), QStringLiteral("X-Spam"), QStringLiteral("yes"));
  dialog.More();
  // Clear drops the extra row and the Header Field entry and leaves one empty Subject row.
  dialog.Clear();
  ASSERT_EQ(dialog.RowCount(), 1);
  EXPECT_EQ(dialog.Row(0)->KeyBox()->currentText(), QStringLiteral("Subject"));
  EXPECT_TRUE(dialog.Row(0)->ValueText()->text().isEmpty());
  EXPECT_FALSE(dialog.LessButton()->isEnabled());
}

TEST(AdvancedSearchDialog, SearchSetsAreSavedLoadedRenamedAndDeletedByName) {
  TSavedSearches searches;
  TBoxRecorder boxes(QMessageBox::Yes);
  TFAdvSearchDlg dialog(searches);
  QStringList asked;
  std::optional<QString> answer;
  // The stub records title, prompt and default text and returns answer; nullopt stands for the
  // user cancelling the input.
  dialog.AskName = [&](const QString& title, const QString& prompt, const QString& text) {
    asked << title + u'|' + prompt + u'|' + text;
    return answer;
  };
  // Only a current item that is also selected counts, since More deselects the set while the
  // current item can stay.
  const auto selected = [&] {
    const QListWidgetItem* item = dialog.SetList()->currentItem();
    return item && item->isSelected() ? item->text() : QString();
  };
  const QString taken = QStringLiteral("A search set with the specified name already exists. Please choose another name.");
  const QString noName = QStringLiteral("Please specify a valid name");

  // Saving: OR with two rows as "Weekly"; the same name again is refused, another
  // letter case is another name (saved with AND).
  Compose(dialog, {{"Subject", "contains", "report"}, {"Status", "is not", "seen"}}, true);
  struct Save {
    std::optional<QString> name;
    bool any;
    QString box;  // empty: saved
  };
  // Cancelling and an empty name both give the no-name box. Names are compared with case, so
  // "weekly" is saved beside "Weekly", each with the AND/OR ticked at that moment.
  const Save saves[] = {{std::nullopt, true, noName},
                        {QString(), true, noName},
                        {QStringLiteral("Weekly"), true, {}},
                        {QStringLiteral("Weekly"), false, taken},
                        {QStringLiteral("weekly"), false, {}}};
  for (const Save& save : saves) {
    boxes.Texts.clear();
    answer = save.name;
    (save.any ? dialog.OrButton() : dialog.AndButton())->setChecked(true);
    dialog.AddSet();
    EXPECT_EQ(boxes.Texts.join(u'|'), save.box) << save.name.value_or(QStringLiteral("(cancel)")).toStdString();
  }
  // The save prompt opens with no name filled in.
  EXPECT_EQ(asked.first(), QStringLiteral("Save Search Set|Enter the name for this search set|"));
  EXPECT_EQ(searches.GetSavedSearchNames(), (QStringList{QStringLiteral("Weekly"), QStringLiteral("weekly")}));
  EXPECT_EQ(selected(), QStringLiteral("weekly"));
  const TSavedSearch* weekly = searches.GetSavedSearch(QStringLiteral("Weekly"));
  ASSERT_NE(weekly, nullptr);
  // AndOr is 1 for a set saved with OR and 0 for one saved with AND.
  EXPECT_EQ(weekly->AndOr, 1);
  EXPECT_EQ(searches.GetSavedSearch(QStringLiteral("weekly"))->AndOr, 0);
  QStringList saved;
  for (const TSearchKey& key : SearchCriteria::KeysOf(*weekly)) saved << KeyText(key);
  // KeysOf rebuilds the stored keys, and they match the dialog's rows in the same five-part form.
  EXPECT_EQ(saved, (QStringList{QStringLiteral("0/0//-1/report"), QStringLiteral("9/1//0/")}));

  // Loading: choosing a set in the list brings back its rows and its AND/OR; More then
  // deselects the set and keeps the rows.
  dialog.Clear();
  EXPECT_TRUE(selected().isEmpty());
  // AND is ticked first so that loading the set's OR is seen to change it.
  dialog.AndButton()->setChecked(true);
  // Making a row current loads that set: its rows replace the dialog's and its AND/OR is ticked.
  dialog.SetList()->setCurrentRow(0);
  ASSERT_EQ(dialog.RowCount(), 2);
  EXPECT_TRUE(dialog.OrButton()->isChecked());
  EXPECT_EQ(dialog.Row(0)->ValueText()->text(), QStringLiteral("report"));
  EXPECT_EQ(dialog.Row(1)->KeyBox()->currentText(), QStringLiteral("Status"));
  EXPECT_EQ(dialog.Row(1)->RelationBox()->currentText(), QStringLiteral("is not"));
  EXPECT_EQ(dialog.Row(1)->ValueBox()->currentText(), QStringLiteral("seen"));
  EXPECT_EQ(selected(), QStringLiteral("Weekly"));
  // More adds an empty row, keeps the loaded ones and deselects the set.
  dialog.More();
  EXPECT_EQ(dialog.RowCount(), 3);
  EXPECT_EQ(dialog.Row(1)->ValueBox()->currentText(), QStringLiteral("seen"));
  EXPECT_TRUE(selected().isEmpty());
  dialog.SetList()->setCurrentRow(1);
  EXPECT_TRUE(dialog.AndButton()->isChecked());

  // Renaming: the name is asked for with the current one filled in.
  dialog.SetList()->setCurrentRow(-1);
  boxes.Texts.clear();
  // With no set selected, renaming only shows a box.
  dialog.RenameSet();
  EXPECT_EQ(boxes.Texts.join(u'|'), QStringLiteral("Nothing to rename. Please select a search set you want to rename."));
  dialog.SetList()->setCurrentRow(0);
  struct Rename {
    std::optional<QString> name;
    QString box;
    QStringList names;
  };
  // Cancel changes nothing and shows no box, a blank name is refused, and a name already in use is
  // refused; "Monthly" renames the set in place at position 0.
  const Rename renames[] = {
      {std::nullopt, {}, {QStringLiteral("Weekly"), QStringLiteral("weekly")}},
      {QStringLiteral("  "), noName, {QStringLiteral("Weekly"), QStringLiteral("weekly")}},
      {QStringLiteral("weekly"), taken, {QStringLiteral("Weekly"), QStringLiteral("weekly")}},
      {QStringLiteral("Monthly"), {}, {QStringLiteral("Monthly"), QStringLiteral("weekly")}},
  };
  for (const Rename& rename : renames) {
    boxes.Texts.clear();
    asked.clear();
    answer = rename.name;
    dialog.RenameSet();
    EXPECT_EQ(boxes.Texts.join(u'|'), rename.box) << rename.name.value_or(QStringLiteral("(cancel)")).toStdString();
    EXPECT_EQ(searches.GetSavedSearchNames(), rename.names);
    QStringList listed;
    for (int i = 0; i < dialog.SetList()->count(); ++i) listed << dialog.SetList()->item(i)->text();
    EXPECT_EQ(listed, rename.names);
  }
  // asked is cleared on each pass, so this is the last prompt only, filled in with the set's old
  // name.
  EXPECT_EQ(asked.join(u'\n'), QStringLiteral("Rename Search Set|Enter the new name for this search set|Weekly"));
  EXPECT_EQ(selected(), QStringLiteral("Monthly"));
  ASSERT_NE(searches.GetSavedSearch(QStringLiteral("Monthly")), nullptr);
  // The keys move with the set under its new name, so "Monthly" still holds both rows.
  EXPECT_EQ(searches.GetSavedSearch(QStringLiteral("Monthly"))->SavedSearchKeys.Count(), 2);

  // Deleting asks first; No keeps the set, Yes removes it and clears the rows.
  dialog.SetList()->setCurrentRow(-1);
  boxes.Texts.clear();
  // Deleting with nothing selected only shows a box.
  dialog.DeleteSet();
  EXPECT_EQ(boxes.Texts.join(u'|'), QStringLiteral("Nothing to remove. Please select a search set you want to remove."));
  dialog.SetList()->setCurrentRow(0);
  boxes.Texts.clear();
  boxes.Answer = QMessageBox::No;
  dialog.DeleteSet();
  EXPECT_EQ(boxes.Texts.join(u'|'), QStringLiteral("Are you sure you want to delete the search set \"Monthly\"?"));
  // With No the set stays at index 0 after the question.
  EXPECT_EQ(searches.FindSavedSearch(QStringLiteral("Monthly")), 0);
  boxes.Answer = QMessageBox::Yes;
  // Yes removes the set from the settings and from the list, leaves nothing selected and clears
  // the rows to one empty row.
  dialog.DeleteSet();
  EXPECT_EQ(searches.GetSavedSearchNames(), QStringList{QStringLiteral("weekly")});
  ASSERT_EQ(dialog.SetList()->count(), 1);
  EXPECT_TRUE(selected().isEmpty());
  ASSERT_EQ(dialog.RowCount(), 1);
  EXPECT_TRUE(dialog.Row(0)->ValueText()->text().isEmpty());

  // Another dialog on the same settings offers what is left; a set saved without keys
  // leaves no rows, and a search without rows does nothing.
  searches.AddSavedSearch(QStringLiteral("Nothing"), 0);
  // A second dialog built on the same TSavedSearches lists what is left, including the set just
  // added with no keys.
  TFAdvSearchDlg other(searches);
  ASSERT_EQ(other.SetList()->count(), 2);
  // Loading the set without keys leaves no rows at all, and Less stays disabled.
  other.SetList()->setCurrentRow(1);
  EXPECT_EQ(other.RowCount(), 0);
  EXPECT_FALSE(other.LessButton()->isEnabled());
  boxes.Texts.clear();
  // A search with no rows shows no box and does not accept.
  other.Search();
  EXPECT_TRUE(boxes.Texts.isEmpty());
  EXPECT_NE(other.result(), QDialog::Accepted);
}
