#pragma once

#include "settings/SettingsSerializer.h"

#include <QStringList>

/// @short One key of a saved advanced search, as chosen in the search dialog.
class TSavedSearchKey : public TSettingsObject {
 public:
  static constexpr const char* kClassName = "TSavedSearchKey";
  [[nodiscard]] const char* ClassName() const override { return kClassName; }
  void VisitProperties(TPropertyVisitor& v) override {
    v.Int("FieldNameIndex", FieldNameIndex);
    v.Int("RelationIndex", RelationIndex);
    v.String("Relation", Relation);
    v.Int("ValueIndex", ValueIndex);
    v.String("Value", Value);
  }

  int FieldNameIndex = 0;
  int RelationIndex = 0;
  QString Relation;
  int ValueIndex = 0;
  QString Value;
};

/// @short A list item holding one search key.
class TSavedSearchKeyItem : public TSettingsObject {
 public:
  static constexpr const char* kClassName = "TSavedSearchKeyItem";
  [[nodiscard]] const char* ClassName() const override { return kClassName; }
  void VisitProperties(TPropertyVisitor& v) override { v.Object("SavedSearchKey", SavedSearchKey); }

  TSavedSearchKey SavedSearchKey;
};

/// @short An advanced search saved under a name.
class TSavedSearch : public TSettingsObject {
 public:
  static constexpr const char* kClassName = "TSavedSearch";
  [[nodiscard]] const char* ClassName() const override { return kClassName; }
  void VisitProperties(TPropertyVisitor& v) override {
    v.String("Name", Name);
    v.Object("SavedSearchKeys", SavedSearchKeys);
    v.Int("AndOr", AndOr);
  }

  QString Name;  ///< the key
  TCollection<TSavedSearchKeyItem> SavedSearchKeys;
  int AndOr = 0;  ///< how the keys combine
};

/// @short The saved searches section.
class TSavedSearches : public TSettingsObject {
 public:
  [[nodiscard]] const char* ClassName() const override { return "TSavedSearches"; }
  void VisitProperties(TPropertyVisitor& v) override { v.Object("SavedSearches", SavedSearches); }

  /// The names, in list order.
  [[nodiscard]] QStringList GetSavedSearchNames() const;
  /// The position of the search of that name (compared exactly), or -1.
  [[nodiscard]] int FindSavedSearch(const QString& name) const;
  /// The search of that name, or nullptr (logged as an error).
  [[nodiscard]] const TSavedSearch* GetSavedSearch(const QString& name) const;
  /// A new search at the end of the list, with its name and how its keys combine.
  TSavedSearch& AddSavedSearch(const QString& name, int andOr);
  /// Removes the first search of that name; nothing when there is none.
  void RemoveSavedSearch(const QString& name);
  /// Gives the search `from` the name `to`; false when there is no `from`, or `to` is
  /// empty or taken by another search.
  bool RenameSavedSearch(const QString& from, const QString& to);

  TCollection<TSavedSearch> SavedSearches;
};
