#pragma once

#include "requests/Request.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
class TSavedSearch;
class TSavedSearches;

/// @short One row of an advanced search: a key kind, its relation and its value.
///
/// The relation and the value are each a list where the key kind offers choices and a
/// text box where the user types them (SearchCriteria::Keys()).
class TSearchKeyFrame : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 40;

  explicit TSearchKeyFrame(QWidget* parent = nullptr);

  /// Shows the key kind `field`: its relation and value lists filled with the first
  /// entry selected, or empty text boxes.
  void ChooseKey(int field);
  /// Shows a stored key: its kind, then its relation and value (list positions or texts).
  void SetKey(const TSearchKey& key);
  /// The key as the row shows it (Relation and Value -1 where they are typed).
  [[nodiscard]] TSearchKey Key() const;
  /// Whether the row says enough to be searched for.
  [[nodiscard]] bool IsValid() const;

  [[nodiscard]] QComboBox* KeyBox() const { return mKey; }
  [[nodiscard]] QComboBox* RelationBox() const { return mRelation; }
  [[nodiscard]] QLineEdit* RelationText() const { return mRelationText; }
  [[nodiscard]] QComboBox* ValueBox() const { return mValue; }
  [[nodiscard]] QLineEdit* ValueText() const { return mValueText; }

 private:
  QComboBox* mKey;
  QComboBox* mRelation;
  QLineEdit* mRelationText;
  QComboBox* mValue;
  QLineEdit* mValueText;
};

/// @short "Advanced Search": rows of search keys matched all (AND) or any (OR), and the
/// named search sets kept in the settings.
///
/// Shown modally and kept by its owner between uses, so the rows stay as they were. On
/// OK the caller reads Keys() and MatchAny() and hands them to the worker, which builds
/// the search criteria itself; the dialog checks first that they can be sent.
class TFAdvSearchDlg : public QDialog {
  Q_OBJECT
 public:
  /// `searches` holds the saved search sets and must outlive the dialog.
  explicit TFAdvSearchDlg(TSavedSearches& searches, QWidget* parent = nullptr);

  /// The valid rows' keys as the last Search accepted them.
  [[nodiscard]] std::vector<TSearchKey> Keys() const { return mKeys; }
  /// True when one of the keys must match, false when all of them must.
  [[nodiscard]] bool MatchAny() const { return mMatchAny; }

  /// Asks for a name (title, prompt, text shown first); nullopt on Cancel. An input box
  /// unless replaced (tests answer without one).
  std::function<std::optional<QString>(const QString&, const QString&, const QString&)> AskName;

  // Commands, as the buttons run them.
  void Search();
  void More();
  void Less();
  void Clear();
  void AddSet();
  void DeleteSet();
  void RenameSet();
  /// Replaces the rows and the AND/OR choice by those of the saved set of that name.
  void LoadSet(const QString& name);

  [[nodiscard]] int RowCount() const { return static_cast<int>(mRows.size()); }
  [[nodiscard]] TSearchKeyFrame* Row(int i) const { return mRows.at(static_cast<size_t>(i)); }
  [[nodiscard]] QListWidget* SetList() const { return mSets; }
  [[nodiscard]] QRadioButton* AndButton() const { return mAnd; }
  [[nodiscard]] QRadioButton* OrButton() const { return mOr; }
  [[nodiscard]] QPushButton* LessButton() const { return mLess; }
  [[nodiscard]] QPushButton* SearchButton() const { return mSearch; }

 private:
  TSearchKeyFrame* AddRow();
  void RemoveLastRow();
  void UpdateLess();
  void DeselectSet();
  void SelectSet(const QString& name);
  void FillSetList();
  [[nodiscard]] QString SelectedSet() const;
  [[nodiscard]] std::vector<TSearchKey> ValidKeys() const;
  /// Whether the rows may be searched for or saved: refuses when no row is valid, asks
  /// when only some are.
  [[nodiscard]] bool ValidityCheck();

  TSavedSearches& mSearches;
  std::vector<TSearchKeyFrame*> mRows;
  QWidget* mRowArea;
  QVBoxLayout* mRowLayout;
  QListWidget* mSets;
  QRadioButton* mAnd;
  QRadioButton* mOr;
  QPushButton* mSearch;
  QPushButton* mLess;
  bool mChangingSelection = false;  // the program, not the user, moves the set selection
  std::vector<TSearchKey> mKeys;
  bool mMatchAny = false;
};
