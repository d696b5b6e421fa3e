/*
 * Looks up, adds, removes and renames saved searches by name, using linear scans of the collection
 * in which exact comparison means the first match wins.
 */
#include "settings/SavedSearches.h"

#include "logging/AppLogging.h"

QStringList TSavedSearches::GetSavedSearchNames() const {
  QStringList names;
  for (int i = 0; i < SavedSearches.Count(); ++i) names.append(SavedSearches.At(i).Name);
  return names;
}

int TSavedSearches::FindSavedSearch(const QString& name) const {
  for (int i = 0; i < SavedSearches.Count(); ++i)
    if (SavedSearches.At(i).Name == name) return i;
  return -1;
}

const TSavedSearch* TSavedSearches::GetSavedSearch(const QString& name) const {
  const int position = FindSavedSearch(name);
  if (position < 0) {
    Log::Dev.Error(QStringLiteral("GetSavedSearch can't find search named ") + name);
    return nullptr;
  }
  return &SavedSearches.At(position);
}

TSavedSearch& TSavedSearches::AddSavedSearch(const QString& name, int andOr) {
  // No name check is made here: a duplicate can be added, and lookups then find only the first of
  // that name.
  TSavedSearch& search = SavedSearches.AppendNew();
  search.Name = name;
  search.AndOr = andOr;
  return search;
}

void TSavedSearches::RemoveSavedSearch(const QString& name) {
  const int position = FindSavedSearch(name);
  if (position >= 0) SavedSearches.RemoveAt(position);
}

bool TSavedSearches::RenameSavedSearch(const QString& from, const QString& to) {
  const int position = FindSavedSearch(from);
  if (position < 0 || to.trimmed().isEmpty()) return false;
  const int taken = FindSavedSearch(to);
  // Renaming a search to its own name passes, since only another search holding `to` refuses it.
  if (taken >= 0 && taken != position) return false;
  SavedSearches.At(position).Name = to;
  return true;
}
