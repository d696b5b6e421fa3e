#pragma once

#include "settings/SettingsSerializer.h"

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

  TCollection<TSavedSearch> SavedSearches;
};
