#include "settings/SettingsSerializer.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <limits>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

QString Latin(const char* text) { return QString::fromLatin1(text); }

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
  explicit TWriter(QString& out) : mOut(out) {}

  void Int(const char* name, int& value, int, int) override { Simple(name, QString::number(value)); }
  void Bool(const char* name, bool& value) override {
    Simple(name, value ? QStringLiteral("True") : QStringLiteral("False"));
  }
  void String(const char* name, QString& value) override { Simple(name, EscapeValue(value)); }
  void Char(const char* name, char& value) override {
    Simple(name, QString::number(static_cast<unsigned char>(value)));
  }
  void Object(const char* name, TSettingsObject& value) override {
    mOut += WriteSettingsXml(value, Latin(name).toUpper());
  }

 private:
  void Simple(const char* name, const QString& text) {
    const QString tag = Latin(name).toUpper();
    mOut += QStringLiteral(" <") + tag + u'>' + text + QStringLiteral("</") + tag + u'>' + kCrLf;
  }
  QString& mOut;
};

// ---- the element tree ----

struct TElement {
  QString Name;
  QString Type;  // the TYPE attribute, when there is one
  QString Text;
  std::vector<std::unique_ptr<TElement>> Children;

  [[nodiscard]] const TElement* Child(const char* name) const {
    const QString wanted = Latin(name);
    for (const auto& child : Children)
      if (child->Name.compare(wanted, Qt::CaseInsensitive) == 0) return child.get();
    return nullptr;
  }
};

bool IsTrimmed(QChar c) { return c.unicode() <= 0x20; }

QString TrimControls(QStringView text) {
  qsizetype begin = 0, end = text.size();
  while (begin < end && IsTrimmed(text[begin])) ++begin;
  while (end > begin && IsTrimmed(text[end - 1])) --end;
  return text.mid(begin, end - begin).toString();
}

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

// The file is cut at every "<" and ">": inside is a tag, outside is character data.
// An element's text is the character data just before its closing tag.
std::unique_ptr<TElement> ParseElements(const QString& text) {
  std::unique_ptr<TElement> root;
  std::vector<TElement*> open;
  QString data;
  qsizetype pos = 0;
  while (pos < text.size()) {
    const qsizetype lt = text.indexOf(u'<', pos);
    if (lt < 0) break;
    data += QStringView(text).mid(pos, lt - pos);
    const qsizetype gt = text.indexOf(u'>', lt + 1);
    if (gt < 0) throw ESettingsError(QStringLiteral("Unterminated tag at offset %1").arg(lt));
    const QStringView tag = QStringView(text).mid(lt + 1, gt - lt - 1);
    pos = gt + 1;

    if (tag.isEmpty() || tag.startsWith(u'?') || tag.startsWith(u'!')) continue;
    if (tag.startsWith(u'/')) {
      if (!open.empty()) {
        open.back()->Text = UnescapeValue(TrimControls(data));
        open.pop_back();
      }
      data.clear();
      continue;
    }
    const bool selfClosing = tag.endsWith(u'/');
    const QStringView body = selfClosing ? tag.chopped(1) : tag;
    const qsizetype space = body.indexOf(u' ');
    auto element = std::make_unique<TElement>();
    element->Name = (space < 0 ? body : body.left(space)).toString();
    if (space >= 0) element->Type = AttributeValue(body.mid(space + 1), u"TYPE");
    data.clear();

    TElement* raw = element.get();
    if (!root) {
      root = std::move(element);
    } else if (!open.empty()) {
      open.back()->Children.push_back(std::move(element));
    } else {
      continue;  // a second top-level element is ignored
    }
    if (!selfClosing) open.push_back(raw);
  }
  if (!root) throw ESettingsError(QStringLiteral("No settings element found"));
  return root;
}

// ---- reading ----

int ParseInt(const QString& text, int min, int max) {
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok);
  if (!ok) {
    // A number too long for 64 bits still clamps; anything else is an error.
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    if (!text.isEmpty() && digits.match(text).hasMatch()) return text.startsWith(u'-') ? min : max;
    throw ESettingsError(QStringLiteral("'%1' is not a valid integer value").arg(text));
  }
  if (value < min) return min;
  if (value > max) return max;
  return static_cast<int>(value);
}

bool ParseBool(const QString& text) {
  if (text.isEmpty() || text.compare(u"False", Qt::CaseInsensitive) == 0) return false;
  if (text.compare(u"True", Qt::CaseInsensitive) == 0) return true;
  bool ok = false;
  const qlonglong number = text.toLongLong(&ok);
  if (ok) return number != 0;
  throw ESettingsError(QStringLiteral("'%1' is not a valid boolean value").arg(text));
}

void ReadInto(TSettingsObject& object, const TElement& element);

class TReader final : public TPropertyVisitor {
 public:
  explicit TReader(const TElement& element) : mElement(element) {}

  void Int(const char* name, int& value, int min, int max) override {
    if (const TElement* e = mElement.Child(name)) value = ParseInt(e->Text, min, max);
  }
  void Bool(const char* name, bool& value) override {
    if (const TElement* e = mElement.Child(name)) value = ParseBool(e->Text);
  }
  void String(const char* name, QString& value) override {
    if (const TElement* e = mElement.Child(name)) value = e->Text;
  }
  void Char(const char* name, char& value) override {
    if (const TElement* e = mElement.Child(name)) value = static_cast<char>(ParseInt(e->Text, 0, 255));
  }
  void Object(const char* name, TSettingsObject& value) override {
    if (const TElement* e = mElement.Child(name)) ReadInto(value, *e);
  }

 private:
  const TElement& mElement;
};

void ReadInto(TSettingsObject& object, const TElement& element) {
  TReader reader(element);
  object.VisitProperties(reader);
  TCollectionBase* collection = object.AsCollection();
  if (!collection) return;
  collection->Clear();
  const QString itemClass = Latin(collection->ItemClassName());
  for (const auto& child : element.Children) {
    if (child->Children.empty()) continue;
    // Only the collection's own item class is accepted: anything else would put a
    // record of the wrong kind into the list.
    if (child->Type != itemClass)
      throw ESettingsError(QStringLiteral("Error Handling class [%1]").arg(child->Type));
    ReadInto(collection->AppendNew(), *child);
  }
}

}  // namespace

QString WriteSettingsXml(TSettingsObject& object, const QString& elementName) {
  QString out;
  out += u'<' + elementName + QStringLiteral(" TYPE=\"") + Latin(object.ClassName()) + QStringLiteral("\">") + kCrLf;
  TWriter writer(out);
  object.VisitProperties(writer);
  if (TCollectionBase* collection = object.AsCollection()) {
    const QString itemElement = Latin(collection->ItemClassName()).mid(1);
    for (int i = 0; i < collection->Count(); ++i)
      out += WriteSettingsXml(collection->ItemAt(i), itemElement);
  }
  out += QStringLiteral("</") + elementName + u'>' + kCrLf;
  return out;
}

void ReadSettingsXml(TSettingsObject& object, const QString& text) {
  const std::unique_ptr<TElement> root = ParseElements(text);
  ReadInto(object, *root);
}

QString DecodeSettingsBytes(const QByteArray& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (!utf8.hasError()) return text;
  QStringDecoder legacy("windows-1252");
  if (legacy.isValid()) return legacy.decode(bytes);
  return QString::fromLatin1(bytes);
}
