/*
 * Converts a tree of TSettingsObject nodes to and from an XML-like text. Writing runs a TWriter
 * visitor over each object's properties, then recurses into nested objects and collection items.
 * Reading first builds a whole TElement tree with ParseElements. It then runs one TReader visitor
 * per object, which pulls each property's element by name without regard to case. Collections
 * visit no properties of their own: their items are written as child blocks and rebuilt from
 * children typed with the item class. Structural damage, a bad number or a suspicious unknown
 * element ends the read with ESettingsError instead of being skipped.
 */
#include "settings/SettingsSerializer.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

#include <limits>
#include <utility>

namespace {

// Every written line ends with CR LF. The reader does not depend on it, because it trims such
// characters around element text.
const QString kCrLf = QStringLiteral("\r\n");

// Property and class names arrive as C strings; each byte becomes one character.
QString Latin(const char* text) { return QString::fromLatin1(text); }

// A single pass maps each character once, so an existing "&amp;" in a value is written as
// "&amp;amp;" and reads back as "&amp;". Values with none of the three characters are returned as
// they are.
QString EscapeValue(const QString& value) {
  if (!value.contains(u'&') && !value.contains(u'<') && !value.contains(u'>')) return value;
  QString out;
  out.reserve(value.size() + 16);
  for (QChar c : value) {
    if (c == u'&')
      out += u"&amp;";
    else if (c == u'<')
      out += u"&lt;";
    else if (c == u'>')
      out += u"&gt;";
    else
      out += c;
  }
  return out;
}

// Undoes EscapeValue for exactly three entities; any other "&" sequence, such as "&quot;", is kept
// as written. After a match, i skips the rest of the entity (4 more characters for "&amp;", 3 for
// "&lt;" and "&gt;"), and the loop's ++i moves past its last character.
QString UnescapeValue(const QString& value) {
  if (!value.contains(u'&')) return value;
  QString out;
  out.reserve(value.size());
  for (qsizetype i = 0; i < value.size(); ++i) {
    if (value[i] == u'&') {
      const QStringView rest = QStringView(value).mid(i);
      if (rest.startsWith(u"&amp;")) { out += u'&'; i += 4; continue; }
      if (rest.startsWith(u"&lt;")) { out += u'<'; i += 3; continue; }
      if (rest.startsWith(u"&gt;")) { out += u'>'; i += 3; continue; }
    }
    out += value[i];
  }
  return out;
}

// ---- writing ----

class TWriter final : public TPropertyVisitor {
 public:
  // Appends to the caller's string, which must outlive the writer.
  explicit TWriter(QString& out) : mOut(out) {}

  // The bounds only clamp on reading; writing ignores them.
  void Int(const char* name, int& value, int, int) override { Simple(name, QString::number(value)); }
  void Bool(const char* name, bool& value) override {
    Simple(name, value ? QStringLiteral("True") : QStringLiteral("False"));
  }
  void String(const char* name, QString& value) override { Simple(name, EscapeValue(value)); }
  // Goes through unsigned char so a byte such as 0xE9 is written as 233, not as a negative number,
  // matching the 0..255 range the reader clamps to.
  void Char(const char* name, char& value) override {
    Simple(name, QString::number(static_cast<unsigned char>(value)));
  }
  // A nested object becomes a block whose tag is the upper-cased property name and whose TYPE is
  // the object's own class.
  void Object(const char* name, TSettingsObject& value) override {
    mOut += WriteSettingsXml(value, Latin(name).toUpper());
  }

 private:
  // One indented line per simple property: name "Name" with text "x" gives " <NAME>x</NAME>"
  // followed by CR LF.
  void Simple(const char* name, const QString& text) {
    const QString tag = Latin(name).toUpper();
    mOut += QStringLiteral(" <") + tag + u'>' + text + QStringLiteral("</") + tag + u'>' + kCrLf;
  }
  QString& mOut;
};

// ---- the element tree ----

struct TElement {
  // Kept as written in the file; Child compares it without regard to case.
  QString Name;
  QString Type;  // the TYPE attribute, when there is one
  // The trimmed, unescaped character data that stood just before the closing tag; empty for a
  // self-closing element.
  QString Text;
  std::vector<std::unique_ptr<TElement>> Children;

  // Returns the first child that matches, so a later duplicate is never read.
  [[nodiscard]] const TElement* Child(const char* name) const {
    const QString wanted = Latin(name);
    for (const auto& child : Children)
      if (child->Name.compare(wanted, Qt::CaseInsensitive) == 0) return child.get();
    return nullptr;
  }
};

// Every code up to and including space counts, so tabs, CR, LF and other control characters are
// all trimmed.
bool IsTrimmed(QChar c) { return c.unicode() <= 0x20; }

// Trims from both ends only; inner blanks and control characters stay.
QString TrimControls(QStringView text) {
  qsizetype begin = 0, end = text.size();
  while (begin < end && IsTrimmed(text[begin])) ++begin;
  while (end > begin && IsTrimmed(text[end - 1])) --end;
  return text.mid(begin, end - begin).toString();
}

// The first part whose name matches wins, e.g. TYPE="TCollection" yields TCollection. The result
// is empty when no part matches, and parts without "=" are passed over.
QString AttributeValue(QStringView attributes, QStringView wanted) {
  // name="value" pairs separated by blanks; quotes removed.
  for (QStringView part : attributes.split(u' ', Qt::SkipEmptyParts)) {
    const qsizetype eq = part.indexOf(u'=');
    if (eq < 0) continue;
    if (part.left(eq).compare(wanted, Qt::CaseInsensitive) != 0) continue;
    QStringView value = part.mid(eq + 1);
    if (value.startsWith(u'"')) value = value.mid(1);
    if (value.endsWith(u'"')) value.chop(1);
    return value.toString();
  }
  return {};
}

// A name starts with a letter, underscore or colon; digits, hyphens and dots may only follow. So
// "<1a>" and "< a>" (empty name) both throw in ParseElements.
bool IsNameStart(QChar c) { return c.isLetter() || c == u'_' || c == u':'; }
bool IsNameChar(QChar c) { return IsNameStart(c) || c.isDigit() || c == u'-' || c == u'.'; }

bool IsElementName(QStringView name) {
  if (name.isEmpty() || !IsNameStart(name[0])) return false;
  for (QChar c : name)
    if (!IsNameChar(c)) return false;
  return true;
}

// Blank means only trimmed characters and U+FEFF, the byte order mark a decoded file may begin
// with.
bool IsBlank(QStringView text) {
  for (QChar c : text)
    if (!IsTrimmed(c) && c != QChar(0xFEFF)) return false;
  return true;
}

// The file is cut at every "<" and ">": inside is a tag, outside is character data.
// An element's text is the character data just before its closing tag.
//
// Names, case and missing elements are read leniently, but the structure must be whole:
// a tag with a changed byte no longer matches its partner, and a file cut short leaves
// elements open. Reading on past either would silently drop what follows (the
// accounts, when the cut is in the middle), and the program would then save that.
std::unique_ptr<TElement> ParseElements(const QString& text) {
  // The root owns the whole tree. `open` holds non-owning pointers to the elements not yet closed,
  // innermost last.
  std::unique_ptr<TElement> root;
  std::vector<TElement*> open;
  // Character data since the last tag that opened or closed an element; skipped "<?" and "<!" tags
  // leave it as it is.
  QString data;
  qsizetype pos = 0;
  const auto outsideRoot = [&] { return open.empty(); };
  while (pos < text.size()) {
    const qsizetype lt = text.indexOf(u'<', pos);
    // With no further "<", what remains is checked by the trailing-text test after the loop.
    if (lt < 0) break;
    data += QStringView(text).mid(pos, lt - pos);
    const qsizetype gt = text.indexOf(u'>', lt + 1);
    if (gt < 0) throw ESettingsError(QStringLiteral("Unterminated tag at offset %1").arg(lt));
    const QStringView tag = QStringView(text).mid(lt + 1, gt - lt - 1);
    pos = gt + 1;

    // Declarations, processing instructions and "<!" tags are skipped whole, wherever they stand.
    if (tag.startsWith(u'?') || tag.startsWith(u'!')) continue;
    // Before the root opens, only blank text may stand between tags.
    if (outsideRoot() && !IsBlank(data))
      throw ESettingsError(QStringLiteral("Text outside the settings element at offset %1").arg(lt));
    if (tag.startsWith(u'/')) {
      const QString name = TrimControls(tag.mid(1));
      if (open.empty())
        throw ESettingsError(QStringLiteral("Closing tag </%1> without an element at offset %2").arg(name).arg(lt));
      // A closing tag must match the innermost open element, case aside, so a damaged name or a
      // lost closing tag is reported here rather than shifting what follows to another parent.
      if (open.back()->Name.compare(name, Qt::CaseInsensitive) != 0)
        throw ESettingsError(QStringLiteral("Element <%1> closed by </%2> at offset %3")
                                 .arg(open.back()->Name, name)
                                 .arg(lt));
      // An element with children gets only the data after its last child: "<A><B>1</B> x </A>"
      // gives A the text "x".
      open.back()->Text = UnescapeValue(TrimControls(data));
      open.pop_back();
      data.clear();
      continue;
    }
    // "<X/>" makes an element that is never pushed on `open`, so its text stays empty.
    const bool selfClosing = tag.endsWith(u'/');
    const QStringView body = selfClosing ? tag.chopped(1) : tag;
    // Only a blank ends the name: "SPAMHANDLEITEM TYPE=..." gives the name SPAMHANDLEITEM and
    // passes the rest to AttributeValue.
    const qsizetype space = body.indexOf(u' ');
    const QStringView name = space < 0 ? body : body.left(space);
    if (!IsElementName(name))
      throw ESettingsError(QStringLiteral("Not an element name: <%1> at offset %2").arg(name).arg(lt));
    // A root with nothing open means the root was already closed or was self-closing.
    if (root && open.empty())
      throw ESettingsError(QStringLiteral("A second element <%1> after the settings at offset %2").arg(name).arg(lt));
    auto element = std::make_unique<TElement>();
    element->Name = name.toString();
    if (space >= 0) element->Type = AttributeValue(body.mid(space + 1), u"TYPE");
    // Text before a child tag belongs to no element and is dropped.
    data.clear();

    TElement* raw = element.get();
    // The first element becomes the root; each later one becomes a child of the innermost open
    // element.
    if (!root)
      root = std::move(element);
    else
      open.back()->Children.push_back(std::move(element));
    if (!selfClosing) open.push_back(raw);
  }
  if (!root) throw ESettingsError(QStringLiteral("No settings element found"));
  if (!open.empty())
    throw ESettingsError(QStringLiteral("The settings end before <%1> is closed").arg(open.back()->Name));
  // Both the data held since the root closed and any text after the last ">" must be blank.
  if (!IsBlank(data) || !IsBlank(QStringView(text).mid(pos)))
    throw ESettingsError(QStringLiteral("Text after the settings element"));
  return root;
}

// ---- reading ----

int ParseInt(const QString& text, int min, int max) {
  // A value outside [min, max] is clamped, not rejected: "300" read with max 255 gives 255.
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok);
  if (!ok) {
    // A number too long for 64 bits still clamps; anything else is an error.
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    // "99999999999999999999" gives max and "-99999999999999999999" gives min. Empty text and "12a"
    // reach the throw, so an empty integer element fails the read.
    if (!text.isEmpty() && digits.match(text).hasMatch()) return text.startsWith(u'-') ? min : max;
    throw ESettingsError(QStringLiteral("'%1' is not a valid integer value").arg(text));
  }
  if (value < min) return min;
  if (value > max) return max;
  return static_cast<int>(value);
}

// Empty text reads as false. Besides "True" and "False" in any case, an integer is accepted: "0"
// gives false and "-1" gives true.
bool ParseBool(const QString& text) {
  if (text.isEmpty() || text.compare(u"False", Qt::CaseInsensitive) == 0) return false;
  if (text.compare(u"True", Qt::CaseInsensitive) == 0) return true;
  bool ok = false;
  const qlonglong number = text.toLongLong(&ok);
  if (ok) return number != 0;
  throw ESettingsError(QStringLiteral("'%1' is not a valid boolean value").arg(text));
}

// Declared ahead because TReader::Object and ReadInto call each other for nested objects.
void ReadInto(TSettingsObject& object, const TElement& element);

// True when `a` becomes `b` by changing, adding or dropping one character (case aside).
bool OneEditApart(QStringView a, QStringView b) {
  // Makes b the longer string, so that only b may ever need a character skipped.
  if (a.size() > b.size()) std::swap(a, b);
  if (b.size() - a.size() > 1) return false;
  qsizetype i = 0;
  while (i < a.size() && a[i].toUpper() == b[i].toUpper()) ++i;
  // With equal lengths the differing character is skipped in both strings (a change). Otherwise
  // only b's extra character is skipped (an addition). E.g. a "ACOUNTS", b "ACCOUNTS": i stops at
  // 2, then a[2..] and b[3..] agree, so the result is true.
  const qsizetype skipA = a.size() == b.size() ? 1 : 0;
  for (qsizetype j = i + skipA, k = i + 1; j < a.size(); ++j, ++k)
    if (a[j].toUpper() != b[k].toUpper()) return false;
  return true;
}

// Reads one element's children into one object. Each Find records the property's name, and also
// whether it was missing, so CheckUnknownElements is only meaningful after VisitProperties has
// visited every property.
class TReader final : public TPropertyVisitor {
 public:
  explicit TReader(const TElement& element) : mElement(element) {}

  void Int(const char* name, int& value, int min, int max) override {
    // A missing element leaves the value untouched; a present one must parse, or the read throws.
    if (const TElement* e = Find(name)) value = ParseInt(e->Text, min, max);
  }
  void Bool(const char* name, bool& value) override {
    if (const TElement* e = Find(name)) value = ParseBool(e->Text);
  }
  void String(const char* name, QString& value) override {
    // The text is taken as it stands, already trimmed and unescaped.
    if (const TElement* e = Find(name)) value = e->Text;
  }
  void Char(const char* name, char& value) override {
    // Uses the same 0..255 range the writer produces; "256" becomes 255.
    if (const TElement* e = Find(name)) value = static_cast<char>(ParseInt(e->Text, 0, 255));
  }
  void Object(const char* name, TSettingsObject& value) override {
    // The class name is passed so that a misnamed element carrying this object's TYPE can be
    // recognised as this property.
    if (const TElement* e = Find(name, value.ClassName())) ReadInto(value, *e);
  }

  // Elements of no property are passed over: another version of the program may have
  // written them. But one that looks like a property that has no element of its own
  // (one character apart, or carrying that property's class) is that property under a
  // damaged name, and reading on would quietly lose its value: the accounts, when it
  // is the list of accounts.
  void CheckUnknownElements() const {
    for (const auto& child : mElement.Children) {
      if (IsProperty(child->Name)) continue;
      for (const TMissing& missing : mMissing) {
        // A simple property has no class name, so the isEmpty test keeps an untyped child from
        // matching it on class.
        const bool sameClass = !missing.ClassName.isEmpty() && child->Type == missing.ClassName;
        if (sameClass || OneEditApart(child->Name, missing.Name))
          throw ESettingsError(QStringLiteral("Unknown element <%1> where <%2> is expected")
                                   .arg(child->Name, missing.Name.toUpper()));
      }
    }
  }

 private:
  struct TMissing {
    QString Name;
    QString ClassName;  // for objects: what their TYPE would say
  };

  // Records every name asked for, found or not. A missing one is also recorded with its class name
  // when it is an object.
  const TElement* Find(const char* name, const char* className = nullptr) {
    mProperties << Latin(name);
    const TElement* e = mElement.Child(name);
    if (!e) mMissing.push_back({Latin(name), className ? Latin(className) : QString()});
    return e;
  }
  [[nodiscard]] bool IsProperty(const QString& name) const {
    return mProperties.contains(name, Qt::CaseInsensitive);
  }

  const TElement& mElement;
  QStringList mProperties;
  std::vector<TMissing> mMissing;
};

// VisitProperties must run first, because it fills the reader's lists that CheckUnknownElements
// uses.
void ReadInto(TSettingsObject& object, const TElement& element) {
  TReader reader(element);
  object.VisitProperties(reader);
  TCollectionBase* collection = object.AsCollection();
  if (!collection) {
    reader.CheckUnknownElements();
    return;
  }
  // Old items are dropped before reading, so the file's list replaces the old one, even when it
  // has no items.
  collection->Clear();
  const QString itemClass = Latin(collection->ItemClassName());
  for (const auto& child : element.Children) {
    // Children without children of their own, including simple values and empty item blocks, are
    // not read as items.
    if (child->Children.empty()) continue;
    // Only the collection's own item class is accepted: anything else would put a
    // record of the wrong kind into the list.
    if (child->Type != itemClass)
      throw ESettingsError(QStringLiteral("Error Handling class [%1]").arg(child->Type));
    // Each item is appended and then read in place by the recursive call, which gives it its own
    // TReader.
    ReadInto(collection->AppendNew(), *child);
  }
}

}  // namespace

// Writes the opening tag with the object's class as TYPE, then its properties, then any collection
// items, then the closing tag.
QString WriteSettingsXml(TSettingsObject& object, const QString& elementName) {
  QString out;
  out += u'<' + elementName + QStringLiteral(" TYPE=\"") + Latin(object.ClassName()) + QStringLiteral("\">") + kCrLf;
  TWriter writer(out);
  object.VisitProperties(writer);
  if (TCollectionBase* collection = object.AsCollection()) {
    // The item class without its first character: "TSpamHandleItem" gives "SpamHandleItem". The
    // reader ignores this name and checks TYPE.
    const QString itemElement = Latin(collection->ItemClassName()).mid(1);
    for (int i = 0; i < collection->Count(); ++i)
      out += WriteSettingsXml(collection->ItemAt(i), itemElement);
  }
  out += QStringLiteral("</") + elementName + u'>' + kCrLf;
  return out;
}

// The whole text is parsed before the object is touched, so a structural error leaves it
// unchanged. Errors found while reading come after some properties may already be set.
void ReadSettingsXml(TSettingsObject& object, const QString& text) {
  const std::unique_ptr<TElement> root = ParseElements(text);
  ReadInto(object, *root);
}

QString DecodeSettingsBytes(const QByteArray& bytes) {
  // Stateless decoding judges the whole byte array in one call; any invalid UTF-8 sequence leads
  // to the fallback.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (!utf8.hasError()) return text;
  QStringDecoder legacy("windows-1252");
  // Without a windows-1252 codec, Latin-1 maps each byte to the character of the same code.
  if (legacy.isValid()) return legacy.decode(bytes);
  return QString::fromLatin1(bytes);
}
