#pragma once

#include "settings/SettingsSerializer.h"

/// @short How a message's spam header is judged.
class TSpamHandleInfo : public TSettingsObject {
 public:
  static constexpr const char* kClassName = "TSpamHandleInfo";
  [[nodiscard]] const char* ClassName() const override { return kClassName; }
  void VisitProperties(TPropertyVisitor& v) override {
    v.String("Name", Name);
    v.String("SpamHeader", SpamHeader);
    v.Int("SpamComparedBy", SpamComparedBy);
    v.String("CompareValue", CompareValue);
  }

  QString Name;          ///< the key
  QString SpamHeader;    ///< header field that carries the verdict
  int SpamComparedBy = 0;  ///< 0 "Value greater than", 1 "String in spam header"
  QString CompareValue;  ///< threshold number or the string looked for
};

/// @short A list item holding one spam handle.
class TSpamHandleItem : public TSettingsObject {
 public:
  static constexpr const char* kClassName = "TSpamHandleItem";
  [[nodiscard]] const char* ClassName() const override { return kClassName; }
  void VisitProperties(TPropertyVisitor& v) override { v.Object("SpamHandleInfo", SpamHandleInfo); }

  TSpamHandleInfo SpamHandleInfo;
};

/// @short The spam handles section. An account refers to a handle by its 1-based position.
class TSpamHandles : public TSettingsObject {
 public:
  [[nodiscard]] const char* ClassName() const override { return "TSpamHandles"; }
  void VisitProperties(TPropertyVisitor& v) override {
    v.Int("DefaultIndex", DefaultIndex);
    v.Object("SpamHandleItems", SpamHandleItems);
  }

  int DefaultIndex = 0;
  TCollection<TSpamHandleItem> SpamHandleItems;

  [[nodiscard]] int Count() const { return SpamHandleItems.Count(); }
  [[nodiscard]] TSpamHandleInfo& GetSpamHandle(int position) { return SpamHandleItems.At(position).SpamHandleInfo; }
  /// Position of the first handle of that name, or -1.
  [[nodiscard]] int FindSpamHandle(const QString& name) const {
    for (int i = 0; i < SpamHandleItems.Count(); ++i)
      if (SpamHandleItems.At(i).SpamHandleInfo.Name == name) return i;
    return -1;
  }
  /// The handle of that name; it must exist.
  [[nodiscard]] TSpamHandleInfo& SpamHandleByName(const QString& name) {
    const int position = FindSpamHandle(name);
    if (position < 0) throw std::out_of_range("no spam handle of that name");
    return GetSpamHandle(position);
  }
};
