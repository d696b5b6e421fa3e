/*
 * Lets the user build a search from rows of keys and save, load, rename and delete named sets of
 * them. Each TSearchKeyFrame row shows a key kind from SearchCriteria::Keys(), with its relation
 * and value as a list or a text box, and turns back into a TSearchKey. The dialog keeps the rows
 * in mRows in screen order; Search and AddSet first pass ValidityCheck, then use only the valid
 * rows. Picking a set in the list loads it, and mChangingSelection marks selection changes made by
 * the code so they do not reload a set.
 */
#include "ui/AdvancedSearchDialog.h"

#include "logging/AppLogging.h"
#include "operations/SearchCriteria.h"
#include "settings/SavedSearches.h"
#include "ui/Boxes.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

// ---------------------------------------------------------------------------------------
// One key row

TSearchKeyFrame::TSearchKeyFrame(QWidget* parent)
    : QWidget(parent),
      mKey(new QComboBox(this)),
      mRelation(new QComboBox(this)),
      mRelationText(new QLineEdit(this)),
      mValue(new QComboBox(this)),
      mValueText(new QLineEdit(this)) {
  // Rows are stacked at this fixed height, which the dialog also uses to size its scroll area for
  // four rows.
  setFixedHeight(kHeight);
  for (const SearchCriteria::TSearchKeyInfo& info : SearchCriteria::Keys()) mKey->addItem(info.Name);
  mKey->setMaxVisibleItems(11);
  mKey->setFixedWidth(150);
  mRelation->setFixedWidth(130);
  mRelationText->setFixedWidth(130);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(5, 2, 5, 2);
  layout->addWidget(mKey);
  // The list and the text box of each part share its place: one of them shows.
  layout->addWidget(mRelation);
  layout->addWidget(mRelationText);
  layout->addWidget(mValue, 1);
  layout->addWidget(mValueText, 1);
  // activated fires only on a user's choice, not when the code sets the index, so SetKey's own
  // ChooseKey call does not run a second time.
  connect(mKey, &QComboBox::activated, this, &TSearchKeyFrame::ChooseKey);
  // Shows the first key kind at once, so each part shows only one of its two controls.
  ChooseKey(0);
}

void TSearchKeyFrame::ChooseKey(int field) {
  const auto& keys = SearchCriteria::Keys();
  // Out-of-range kinds, such as a stored Field of -1 or one past the end of the list, fall back to
  // the first kind instead of indexing past the end.
  if (field < 0 || field >= static_cast<int>(keys.size())) field = 0;
  mKey->setCurrentIndex(field);
  const SearchCriteria::TSearchKeyInfo& info = keys[static_cast<size_t>(field)];
  // Clears both controls before filling, so no relation or value of the previous kind survives a
  // change of kind; a kind with no choices gets the text box, one with choices gets the list with
  // its first entry selected.
  const auto show = [](QComboBox* list, QLineEdit* text, const QStringList& choices) {
    list->clear();
    text->clear();
    list->addItems(choices);
    list->setCurrentIndex(choices.isEmpty() ? -1 : 0);
    list->setVisible(!choices.isEmpty());
    text->setVisible(choices.isEmpty());
  };
  show(mRelation, mRelationText, info.Relations);
  show(mValue, mValueText, info.Values);
}

void TSearchKeyFrame::SetKey(const TSearchKey& key) {
  // ChooseKey must come first: it refills the lists and empties the texts that the lines below
  // then set.
  ChooseKey(key.Field);
  // A list position outside the list leaves the list with nothing selected (-1) rather than on a
  // wrong entry.
  const auto set = [](QComboBox* list, QLineEdit* text, int index, const QString& typed) {
    if (list->count() == 0)
      text->setText(typed);
    else
      list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
  };
  set(mRelation, mRelationText, key.Relation, key.RelationText);
  set(mValue, mValueText, key.Value, key.ValueText);
}

TSearchKey TSearchKeyFrame::Key() const {
  TSearchKey key;
  key.Field = mKey->currentIndex();
  // A part counts as typed when its list is empty; then its index is -1 and the text is taken,
  // otherwise the text keeps the TSearchKey default.
  if (mRelation->count() > 0) {
    key.Relation = mRelation->currentIndex();
  } else {
    key.Relation = -1;
    key.RelationText = mRelationText->text();
  }
  if (mValue->count() > 0) {
    key.Value = mValue->currentIndex();
  } else {
    key.Value = -1;
    key.ValueText = mValueText->text();
  }
  return key;
}

bool TSearchKeyFrame::IsValid() const { return SearchCriteria::IsKeyValid(Key()); }

// ---------------------------------------------------------------------------------------
// The dialog

TFAdvSearchDlg::TFAdvSearchDlg(TSavedSearches& searches, QWidget* parent)
    : QDialog(parent),
      mSearches(searches),
      mRowArea(new QWidget),
      mRowLayout(new QVBoxLayout(mRowArea)),
      mSets(new QListWidget(this)),
      mAnd(new QRadioButton(QStringLiteral("Match ALL of the following (AND)"), this)),
      mOr(new QRadioButton(QStringLiteral("Match ANY of the following (OR)"), this)),
      mSearch(new QPushButton(QStringLiteral("Search"), this)),
      mLess(new QPushButton(QStringLiteral("Less"), this)) {
  setWindowTitle(QStringLiteral("Advanced Search"));
  // The default asks with an input box; assigning AskName replaces it, so AddSet and RenameSet can
  // run without one.
  AskName = [this](const QString& title, const QString& prompt, const QString& text) {
    return Boxes::AskText(this, title, prompt, text);
  };

  // The search sets.
  auto* setGroup = new QGroupBox(QStringLiteral("Search Set "), this);
  auto* add = new QPushButton(QStringLiteral("Add"), setGroup);
  auto* remove = new QPushButton(QStringLiteral("Delete"), setGroup);
  auto* rename = new QPushButton(QStringLiteral("Rename"), setGroup);
  // mSets is created with the dialog as parent and then moved into the group box, so it lays out
  // inside the group.
  mSets->setParent(setGroup);
  mSets->setSelectionMode(QAbstractItemView::SingleSelection);
  mSets->setFixedHeight(90);
  auto* setButtons = new QVBoxLayout;
  setButtons->addWidget(add);
  setButtons->addWidget(remove);
  setButtons->addWidget(rename);
  setButtons->addStretch(1);
  auto* setLayout = new QHBoxLayout(setGroup);
  setLayout->addWidget(mSets, 1);
  setLayout->addLayout(setButtons);
  connect(mSets, &QListWidget::currentRowChanged, this, [this](int row) {
    // Selections made by the code, and the -1 row a cleared list reports, must not load a set.
    if (mChangingSelection || row < 0) return;
    LoadSet(mSets->item(row)->text());
  });
  connect(add, &QPushButton::clicked, this, &TFAdvSearchDlg::AddSet);
  connect(remove, &QPushButton::clicked, this, &TFAdvSearchDlg::DeleteSet);
  connect(rename, &QPushButton::clicked, this, &TFAdvSearchDlg::RenameSet);

  // AND or OR, Search and Clear.
  auto* andOr = new QButtonGroup(this);
  andOr->addButton(mAnd);
  andOr->addButton(mOr);
  mAnd->setChecked(true);
  auto* clear = new QPushButton(QStringLiteral("Clear"), this);
  mSearch->setDefault(true);
  connect(mSearch, &QPushButton::clicked, this, &TFAdvSearchDlg::Search);
  connect(clear, &QPushButton::clicked, this, &TFAdvSearchDlg::Clear);
  auto* choices = new QVBoxLayout;
  choices->addWidget(mAnd);
  choices->addWidget(mOr);
  auto* actions = new QVBoxLayout;
  actions->addWidget(mSearch);
  actions->addWidget(clear);
  auto* middle = new QHBoxLayout;
  middle->addLayout(choices, 1);
  middle->addLayout(actions);

  // The key rows, one below the other.
  mRowLayout->setContentsMargins(0, 0, 0, 0);
  mRowLayout->setSpacing(0);
  // The stretch stays last; AddRow inserts each row before it, so the rows stay packed at the top.
  mRowLayout->addStretch(1);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  // The scroll area takes ownership of mRowArea, which was created without a parent.
  scroll->setWidget(mRowArea);
  // At least four rows show before scrolling is needed: 4 × 40 = 160 pixels.
  scroll->setMinimumHeight(4 * TSearchKeyFrame::kHeight);

  auto* more = new QPushButton(QStringLiteral("More"), this);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  connect(more, &QPushButton::clicked, this, &TFAdvSearchDlg::More);
  connect(mLess, &QPushButton::clicked, this, &TFAdvSearchDlg::Less);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(more);
  bottom->addWidget(mLess);
  bottom->addStretch(1);
  bottom->addWidget(close);
  // Only Search answers Enter.
  for (QPushButton* button : {add, remove, rename, clear, more, mLess, close}) button->setAutoDefault(false);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(setGroup);
  layout->addLayout(middle);
  layout->addWidget(scroll, 1);
  layout->addLayout(bottom);
  resize(620, 420);

  // The dialog opens with no set selected and one fresh row, so Less starts disabled.
  FillSetList();
  AddRow();
  UpdateLess();
}

TSearchKeyFrame* TFAdvSearchDlg::AddRow() {
  auto* row = new TSearchKeyFrame(mRowArea);
  // Names count from 0 by position at creation, such as Frm0 for the first row; after removals a
  // new row takes the number of the row it replaces.
  row->setObjectName(QStringLiteral("Frm%1").arg(mRows.size()));
  // Index mRows.size() is the stretch's place, just after the last row.
  mRowLayout->insertWidget(static_cast<int>(mRows.size()), row);
  mRows.push_back(row);
  return row;
}

void TFAdvSearchDlg::RemoveLastRow() {
  if (mRows.empty()) return;
  // Deleting the widget also takes it out of mRowLayout.
  delete mRows.back();
  mRows.pop_back();
}

// Less stays enabled only while a removal would still leave at least one row.
void TFAdvSearchDlg::UpdateLess() { mLess->setEnabled(mRows.size() > 1); }

void TFAdvSearchDlg::DeselectSet() {
  // The flag keeps the currentRowChanged handler from reacting while the selection is cleared.
  mChangingSelection = true;
  mSets->setCurrentRow(-1);
  mSets->clearSelection();
  mChangingSelection = false;
}

void TFAdvSearchDlg::SelectSet(const QString& name) {
  const QList<QListWidgetItem*> found = mSets->findItems(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (found.isEmpty()) return;
  mChangingSelection = true;
  // Under the flag, selecting the set does not reload it, which matters when LoadSet itself calls
  // this.
  mSets->setCurrentItem(found.front());
  mChangingSelection = false;
}

void TFAdvSearchDlg::FillSetList() {
  mChangingSelection = true;
  mSets->clear();
  // Resetting the current row means no set is selected or loaded after a rebuild.
  mSets->addItems(mSearches.GetSavedSearchNames());
  mSets->setCurrentRow(-1);
  mChangingSelection = false;
}

QString TFAdvSearchDlg::SelectedSet() const {
  const QListWidgetItem* item = mSets->currentItem();
  // A current item that is not selected counts as no selection, so Delete and Rename refuse it.
  return item && item->isSelected() ? item->text() : QString();
}

std::vector<TSearchKey> TFAdvSearchDlg::ValidKeys() const {
  std::vector<TSearchKey> keys;
  for (const TSearchKeyFrame* row : mRows) {
    // Invalid rows are left out with a log line: with three rows, one of them incomplete, two keys
    // are returned.
    if (row->IsValid())
      keys.push_back(row->Key());
    else
      Log::Dev.Warn(QStringLiteral("No valid info"));
  }
  return keys;
}

bool TFAdvSearchDlg::ValidityCheck() {
  if (mRows.empty()) {
    Log::Dev.Error(QStringLiteral("AdvSearchDlg.ValidityCheck: Total keys in search is 0"));
    return false;
  }
  const auto valid = std::count_if(mRows.begin(), mRows.end(), [](const TSearchKeyFrame* row) { return row->IsValid(); });
  // For example, with three rows of which two are valid, the user is asked; Yes goes on with the
  // two valid keys and No stops. When all three are valid it goes on without a question.
  if (valid == static_cast<std::ptrdiff_t>(mRows.size())) return true;
  if (valid > 0)
    return Boxes::Show(this, Boxes::TKind::Confirmation,
                       QStringLiteral("Some search keys are not valid (missing values). Proceed anyway?"),
                       QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  Boxes::Show(this, Boxes::TKind::Warning, QStringLiteral("None of the search keys are valid. Please enter valid values."));
  return false;
}

void TFAdvSearchDlg::Search() {
  if (!ValidityCheck()) return;
  // ValidKeys is read after the check, so the keys are the valid ones the user agreed to go on
  // with.
  const std::vector<TSearchKey> keys = ValidKeys();
  const bool any = mOr->isChecked();
  // What the worker will send, built here once so that a value it cannot send stops
  // the search while the user can still correct it.
  QString error;
  const std::optional<TImapCommand> criteria = SearchCriteria::Criteria(keys, any, &error);
  if (!criteria) {
    Log::Dev.Warn(QStringLiteral("Invalid data for search: ") + error);
    Boxes::Show(this, Boxes::TKind::Warning,
                QStringLiteral("You have entered invalid data (") + error + QStringLiteral("). Please enter valid values."));
    return;
  }
  Log::Dev.Info(QStringLiteral("Complete search string: ") + QString::fromUtf8(criteria->LogText()));
  // Keys() and MatchAny() change only here, after the criteria were built, so a refused search
  // leaves the last accepted ones in place.
  mKeys = keys;
  mMatchAny = any;
  accept();
}

void TFAdvSearchDlg::More() {
  AddRow();
  UpdateLess();
  // After the rows change they no longer match the saved set, so its selection is dropped.
  DeselectSet();
}

void TFAdvSearchDlg::Less() {
  // Keeps at least one row; with a single row Less does nothing but refresh the button.
  if (mRows.size() >= 2) {
    RemoveLastRow();
    DeselectSet();
  }
  UpdateLess();
}

void TFAdvSearchDlg::Clear() {
  while (mRows.size() > 1) RemoveLastRow();
  if (mRows.empty()) AddRow();
  mRows.front()->ChooseKey(0);
  UpdateLess();
  DeselectSet();
}

void TFAdvSearchDlg::LoadSet(const QString& name) {
  const TSavedSearch* saved = mSearches.GetSavedSearch(name);
  // An unknown name leaves the rows as they are.
  if (!saved) return;
  while (!mRows.empty()) RemoveLastRow();
  Log::Dev.Info(QStringLiteral("Saved search name: ") + name);
  (saved->AndOr == 1 ? mOr : mAnd)->setChecked(true);
  // Each stored key gets a new row in stored order; SetKey's ChooseKey call maps kinds the list
  // does not have to the first one.
  for (const TSearchKey& key : SearchCriteria::KeysOf(*saved)) AddRow()->SetKey(key);
  UpdateLess();
  // Reselects the set under the flag, so a load started by the selection handler does not start
  // another.
  SelectSet(name);
}

void TFAdvSearchDlg::AddSet() {
  if (!ValidityCheck()) return;
  // Cancel returns nullopt and, like a blank name, gets the "valid name" message.
  const std::optional<QString> name =
      AskName(QStringLiteral("Save Search Set"), QStringLiteral("Enter the name for this search set"), QString());
  if (!name || name->trimmed().isEmpty()) {
    Boxes::Show(this, Boxes::TKind::Information, QStringLiteral("Please specify a valid name"));
    return;
  }
  if (mSearches.FindSavedSearch(*name) >= 0) {
    Boxes::Show(this, Boxes::TKind::Information,
                QStringLiteral("A search set with the specified name already exists. Please choose another name."));
    return;
  }
  TSavedSearch& saved = mSearches.AddSavedSearch(*name, mOr->isChecked() ? 1 : 0);
  // Only the valid rows are saved, even when the user chose to go on with some invalid ones.
  SearchCriteria::StoreKeys(ValidKeys(), saved);
  // The flag keeps the new item from loading itself when it is added.
  mChangingSelection = true;
  mSets->addItem(*name);
  mChangingSelection = false;
  SelectSet(*name);
}

void TFAdvSearchDlg::DeleteSet() {
  const QString name = SelectedSet();
  if (name.isEmpty()) {
    Boxes::Show(this, Boxes::TKind::Information,
                QStringLiteral("Nothing to remove. Please select a search set you want to remove."));
    return;
  }
  if (Boxes::Show(this, Boxes::TKind::Confirmation,
                  QStringLiteral("Are you sure you want to delete the search set \"") + name + QStringLiteral("\"?"),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel) != QMessageBox::Yes)
    return;
  mSearches.RemoveSavedSearch(name);
  // The list is rebuilt from the settings and the rows are reset to one, since the deleted set is
  // gone.
  FillSetList();
  Clear();
}

void TFAdvSearchDlg::RenameSet() {
  const QString name = SelectedSet();
  if (name.isEmpty()) {
    Boxes::Show(this, Boxes::TKind::Information,
                QStringLiteral("Nothing to rename. Please select a search set you want to rename."));
    return;
  }
  const std::optional<QString> answer =
      AskName(QStringLiteral("Rename Search Set"), QStringLiteral("Enter the new name for this search set"), name);
  if (!answer) return;  // cancelled: the set keeps its name
  const QString newName = *answer;
  if (newName.trimmed().isEmpty()) {
    Boxes::Show(this, Boxes::TKind::Information, QStringLiteral("Please specify a valid name"));
    return;
  }
  // Keeping the same name changes nothing and shows no message.
  if (newName == name) return;
  // A false return is reported as a name clash, the case the message names.
  if (!mSearches.RenameSavedSearch(name, newName)) {
    Boxes::Show(this, Boxes::TKind::Information,
                QStringLiteral("A search set with the specified name already exists. Please choose another name."));
    return;
  }
  // The rebuild puts the new name where GetSavedSearchNames orders it; SelectSet then finds it by
  // exact, case-sensitive text.
  FillSetList();
  SelectSet(newName);
}
