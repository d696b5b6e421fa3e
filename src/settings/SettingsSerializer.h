#pragma once

#include <QByteArray>
#include <QString>

#include <climits>
#include <memory>
#include <stdexcept>
#include <vector>

class TSettingsObject;

/// @short Raised when a settings text cannot be read; the text says what was wrong.
class ESettingsError : public std::runtime_error {
 public:
  explicit ESettingsError(const QString& text) : std::runtime_error(text.toStdString()), mText(text) {}
  [[nodiscard]] const QString& Text() const { return mText; }

 private:
  QString mText;
};

/// @short Walks the properties of a settings object in their serialization order.
class TPropertyVisitor {
 public:
  virtual ~TPropertyVisitor() = default;
  virtual void Int(const char* name, int& value, int min = INT_MIN, int max = INT_MAX) = 0;
  virtual void Bool(const char* name, bool& value) = 0;
  virtual void String(const char* name, QString& value) = 0;
  virtual void Char(const char* name, char& value) = 0;
  virtual void Object(const char* name, TSettingsObject& value) = 0;
};

class TCollectionBase;

/// @short A node of the settings tree: a class name and an ordered property list.
///
/// No class writes or reads itself: the serializer drives VisitProperties, so the
/// element names, their order and the value texts follow from the property list.
class TSettingsObject {
 public:
  virtual ~TSettingsObject() = default;
  [[nodiscard]] virtual const char* ClassName() const = 0;
  virtual void VisitProperties(TPropertyVisitor& visitor) = 0;
  [[nodiscard]] virtual TCollectionBase* AsCollection() { return nullptr; }
};

/// @short An ordered list of settings items of one class ("TCollection" in the file).
class TCollectionBase : public TSettingsObject {
 public:
  [[nodiscard]] const char* ClassName() const override { return "TCollection"; }
  void VisitProperties(TPropertyVisitor&) override {}
  [[nodiscard]] TCollectionBase* AsCollection() override { return this; }

  [[nodiscard]] virtual const char* ItemClassName() const = 0;
  [[nodiscard]] virtual int Count() const = 0;
  [[nodiscard]] virtual TSettingsObject& ItemAt(int index) = 0;
  virtual void Clear() = 0;
  virtual TSettingsObject& AppendNew() = 0;
};

/// @short A collection owning items of class T; addresses stay stable while items live.
template <class T>
class TCollection : public TCollectionBase {
 public:
  [[nodiscard]] const char* ItemClassName() const override { return T::kClassName; }
  [[nodiscard]] int Count() const override { return static_cast<int>(mItems.size()); }
  [[nodiscard]] TSettingsObject& ItemAt(int index) override { return *mItems.at(static_cast<size_t>(index)); }
  void Clear() override { mItems.clear(); }
  T& AppendNew() override { return *mItems.emplace_back(std::make_unique<T>()); }

  [[nodiscard]] T& At(int index) { return *mItems.at(static_cast<size_t>(index)); }
  [[nodiscard]] const T& At(int index) const { return *mItems.at(static_cast<size_t>(index)); }
  void RemoveAt(int index) { mItems.erase(mItems.begin() + index); }

 private:
  std::vector<std::unique_ptr<T>> mItems;
};

/// Serializes `object` under the element name `elementName`: one line per simple
/// property, nested blocks for objects and collections, every line ended by CR LF.
/// The characters "&", "<" and ">" in string values are written as entities.
[[nodiscard]] QString WriteSettingsXml(TSettingsObject& object, const QString& elementName);

/// Reads `text` into `object`: the first element is the object, its children are
/// matched to properties by name without regard to case; properties with no element
/// keep their value; collections are rebuilt from their items. Throws ESettingsError.
void ReadSettingsXml(TSettingsObject& object, const QString& text);

/// Decodes the bytes of a settings file: UTF-8 when valid, otherwise windows-1252.
[[nodiscard]] QString DecodeSettingsBytes(const QByteArray& bytes);
