/*
 * Turns search keys into IMAP SEARCH criteria. Each key holds a field index, plus a relation and a
 * value that are either indexes into that kind's choice lists in Keys() or typed text. RelationOf
 * and ValueOf resolve a key to text, IsKeyValid filters out incomplete keys, and KeyCriteria
 * builds and checks one key's criteria. Criteria joins the valid keys, side by side for "all" or
 * nested OR for "any", and prefixes CHARSET UTF-8 when any text is not ASCII. KeysOf and StoreKeys
 * copy keys to and from saved-search records field by field.
 */
#include "operations/SearchCriteria.h"

#include "imap/ImapCodec.h"

#include <algorithm>

namespace SearchCriteria {

namespace {

// These values must follow the order of Keys(), since key.Field indexes both.
enum TField : int {
  kSubject = 0, kBody, kEntireMessage, kSender, kRecipient, kCorrespondent, kHeaderField, kDate, kSize, kStatus, kKeyword
};

// Index 1 ("does not contain") is what KeyCriteria treats as negation, through Relation > 0.
const QStringList kContains = {QStringLiteral("contains"), QStringLiteral("does not contain")};

QString RelationOf(const TSearchKey& key) {
  // Precondition: key.Field is in range; IsKeyValid checks it before calling here.
  const TSearchKeyInfo& info = Keys()[size_t(key.Field)];
  if (info.Relations.isEmpty()) return key.RelationText;
  // An index outside the choice list yields an empty string, so IsKeyValid rejects the key.
  return key.Relation >= 0 && key.Relation < info.Relations.size() ? info.Relations[key.Relation] : QString();
}

QString ValueOf(const TSearchKey& key) {
  const TSearchKeyInfo& info = Keys()[size_t(key.Field)];
  if (info.Values.isEmpty()) return key.ValueText;
  return key.Value >= 0 && key.Value < info.Values.size() ? info.Values[key.Value] : QString();
}

bool IsAscii(const QString& text) {
  // Decides whether the joined criteria need CHARSET UTF-8.
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

bool IsAtom(const QByteArray& text) {
  // The empty string is not an atom, so an empty header name or keyword is refused.
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return ImapCodec::IsAtomChar(c); });
}

// "NOT " before a key whose relation is the second choice ("does not contain").
TImapCommand Negated(bool negate, const char* name, const QString& value) {
  // For example, negate with "SUBJECT" and "report" gives "NOT SUBJECT" with "report" added as its
  // own argument.
  TImapCommand criteria(negate ? QByteArray("NOT ") + name : QByteArray(name));
  criteria.Arg(value.toUtf8());
  return criteria;
}

}  // namespace

const std::vector<TSearchKeyInfo>& Keys() {
  // A function-local static, built once on first use; its order is the numbering that saved
  // searches store.
  static const std::vector<TSearchKeyInfo> keys = {
      {QStringLiteral("Subject"), kContains, {}},
      {QStringLiteral("Body"), kContains, {}},
      {QStringLiteral("Entire Message"), kContains, {}},
      {QStringLiteral("Sender"), kContains, {}},
      {QStringLiteral("Recipient"), kContains, {}},
      {QStringLiteral("Correspondent"), kContains, {}},
      {QStringLiteral("Header Field"), {}, {}},
      {QStringLiteral("Date (dd/mm/yyyy)"), {QStringLiteral("is"), QStringLiteral("is before"), QStringLiteral("is after")}, {}},
      {QStringLiteral("Size"), {QStringLiteral("is greater than"), QStringLiteral("is less than")}, {}},
      {QStringLiteral("Status"), {QStringLiteral("is"), QStringLiteral("is not")},
       {QStringLiteral("seen"), QStringLiteral("flagged"), QStringLiteral("deleted"), QStringLiteral("draft"),
        QStringLiteral("replied"), QStringLiteral("recent")}},
      {QStringLiteral("Keyword Flag"), {}, {}},
  };
  return keys;
}

int FindKey(const QString& name) {
  const auto& keys = Keys();
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i].Name == name) return int(i);
  return -1;
}

bool IsKeyValid(const TSearchKey& key) {
  if (key.Field < 0 || key.Field >= int(Keys().size())) return false;
  // A keyword key is the keyword alone.
  if (key.Field == kKeyword) return !RelationOf(key).trimmed().isEmpty();
  // Whitespace-only text passes this check for every kind but the keyword.
  return !RelationOf(key).isEmpty() && !ValueOf(key).isEmpty();
}

std::optional<QByteArray> ToImapDate(const QString& text, QString* error) {
  // The error pointer is written unconditionally on failure, so it must not be null. Example:
  // "1/12/08" splits into 1, 12 and 8; 8 becomes 2008, giving "1-Dec-2008".
  const QStringList parts = text.trimmed().split(u'/');
  if (parts.size() != 3) {
    *error = QStringLiteral("Wrong date format");
    return std::nullopt;
  }
  bool okDay = false, okMonth = false, okYear = false;
  const int day = parts[0].trimmed().toInt(&okDay);
  const int month = parts[1].trimmed().toInt(&okMonth);
  int year = parts[2].trimmed().toInt(&okYear);
  if (!okDay || !okMonth || !okYear) {
    *error = QStringLiteral("'%1' is not a valid date").arg(text);
    return std::nullopt;
  }
  if (day < 1 || day > 31) {
    *error = QStringLiteral("Invalid day");
    return std::nullopt;
  }
  if (month < 1 || month > 12) {
    *error = QStringLiteral("Invalid month");
    return std::nullopt;
  }
  // So 0 becomes 2000 and 99 becomes 2099.
  if (year < 100) year += 2000;
  if (year < 1 || year > 9999) {
    *error = QStringLiteral("Invalid year");
    return std::nullopt;
  }
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // QByteArray::number drops leading zeros, so "04/03/2008" gives "4-Mar-2008".
  return QByteArray::number(day) + '-' + kMonths[month - 1] + '-' + QByteArray::number(year);
}

std::optional<TImapCommand> KeyCriteria(const TSearchKey& key, QString* error) {
  if (!IsKeyValid(key)) {
    *error = QStringLiteral("No valid info");
    return std::nullopt;
  }
  const QString relation = RelationOf(key);
  const QString value = ValueOf(key);
  // Relation index 1 negates for the "contains" kinds, picks SMALLER for size and the UN form for
  // status. Date uses the index to pick its command instead.
  const bool negate = key.Relation > 0;
  TImapCommand criteria;
  switch (key.Field) {
    case kSubject: criteria = Negated(negate, "SUBJECT", value); break;
    case kBody: criteria = Negated(negate, "BODY", value); break;
    case kEntireMessage: criteria = Negated(negate, "TEXT", value); break;
    case kSender: criteria = Negated(negate, "FROM", value); break;
    case kRecipient:
    case kCorrespondent: {
      // OR takes two keys: nested, one per field.
      const QByteArray v = value.toUtf8();
      // Recipient yields "OR TO v OR CC v BCC v", that is TO or (CC or BCC). Correspondent nests
      // one more OR to take in FROM.
      criteria = TImapCommand(negate ? "NOT OR TO" : "OR TO");
      criteria.Arg(v).Raw(" OR CC").Arg(v);
      if (key.Field == kRecipient) {
        criteria.Raw(" BCC").Arg(v);
      } else {
        criteria.Raw(" OR BCC").Arg(v).Raw(" FROM").Arg(v);
      }
      break;
    }
    case kHeaderField: {
      const QByteArray name = relation.toUtf8();
      // For a header key the typed relation text holds the field name.
      if (!IsAtom(name) || name.contains(':')) {
        *error = QStringLiteral("'%1' is not a header field name").arg(relation);
        return std::nullopt;
      }
      criteria = TImapCommand("HEADER");
      criteria.Arg(name).Arg(value.toUtf8());
      break;
    }
    case kDate: {
      const auto date = ToImapDate(value, error);
      if (!date) return std::nullopt;
      static const char* const kOn[] = {"SENTON ", "SENTBEFORE ", "SENTSINCE "};
      // Relation 0, 1 and 2 give SENTON, SENTBEFORE and SENTSINCE; the clamp keeps any other index
      // inside the table. The date is appended raw because it holds only digits, letters and
      // hyphens.
      criteria = TImapCommand(QByteArray(kOn[std::clamp(key.Relation, 0, 2)]) + *date);
      break;
    }
    case kSize: {
      const QByteArray digits = value.trimmed().toLatin1();
      // Digits only, and at most 18 of them, so the number stays below the largest signed 64-bit
      // value.
      if (digits.isEmpty() || digits.size() > 18 ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        *error = QStringLiteral("'%1' is not a size in bytes").arg(value);
        return std::nullopt;
      }
      criteria = TImapCommand((negate ? QByteArray("SMALLER ") : QByteArray("LARGER ")) + digits);
      break;
    }
    case kStatus: {
      static const char* const kFlags[] = {"SEEN", "FLAGGED", "DELETED", "DRAFT", "ANSWERED"};
      // Value 5 ("recent") has no UN form, so it is negated with NOT. The others map in Keys()
      // order, with "replied" sent as ANSWERED.
      if (key.Value == 5) criteria = TImapCommand(negate ? "NOT RECENT" : "RECENT");
      else criteria = TImapCommand(QByteArray(negate ? "UN" : "") + kFlags[std::clamp(key.Value, 0, 4)]);
      break;
    }
    case kKeyword: {
      // The keyword is an atom and the whole key: a value "not set" asks for its absence.
      const QByteArray keyword = relation.trimmed().toUtf8();
      // Names that begin with a backslash are system flags and are refused as keywords.
      if (!IsAtom(keyword) || keyword.startsWith('\\')) {
        *error = QStringLiteral("'%1' is not a keyword").arg(relation);
        return std::nullopt;
      }
      // Any value starting with "not", in any case, asks for the keyword's absence. An empty value
      // asks for its presence.
      const bool absent = value.trimmed().startsWith(QStringLiteral("not"), Qt::CaseInsensitive);
      criteria = TImapCommand((absent ? "UNKEYWORD " : "KEYWORD ") + keyword);
      break;
    }
    default: *error = QStringLiteral("Unknown key index: %1").arg(key.Field); return std::nullopt;
  }
  // Catches a value that the command will not put on the wire.
  if (criteria.IsRefused()) {
    *error = QStringLiteral("the value of %1 cannot be sent").arg(Keys()[size_t(key.Field)].Name);
    return std::nullopt;
  }
  return criteria;
}

std::optional<TImapCommand> Criteria(const std::vector<TSearchKey>& keys, bool any, QString* error) {
  std::vector<TImapCommand> parts;
  bool ascii = true;
  for (const TSearchKey& key : keys) {
    // Invalid keys are skipped silently, but a valid key whose value cannot be sent fails the
    // whole search.
    if (!IsKeyValid(key)) continue;  // only the valid keys are joined
    const auto part = KeyCriteria(key, error);
    if (!part) return std::nullopt;
    parts.push_back(*part);
    // Checks both texts of each valid key; a single non-ASCII one switches the whole command to
    // UTF-8.
    ascii = ascii && IsAscii(ValueOf(key)) && IsAscii(RelationOf(key));
  }
  if (parts.empty()) {
    *error = QStringLiteral("None of the search keys are valid. Please enter valid values.");
    return std::nullopt;
  }
  TImapCommand criteria(ascii ? "" : "CHARSET UTF-8 ");
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) criteria.Raw(" ");
    // With any set and three parts a, b and c, this builds "OR (a) OR (b) (c)". The last part gets
    // no OR, since each OR takes the next two operands.
    if (any && i + 1 < parts.size()) criteria.Raw("OR ");
    // Every key in parentheses: a key of several words stays one operand of OR.
    criteria.Raw("(").Append(parts[i]).Raw(")");
  }
  return criteria;
}

TImapCommand TextCriteria(const QString& text) {
  // Only non-ASCII text gets the charset.
  TImapCommand criteria(IsAscii(text) ? "TEXT" : "CHARSET UTF-8 TEXT");
  criteria.Arg(text.toUtf8());
  return criteria;
}

std::vector<TSearchKey> KeysOf(const TSavedSearch& search) {
  std::vector<TSearchKey> keys;
  for (int i = 0; i < search.SavedSearchKeys.Count(); ++i) {
    const TSavedSearchKey& saved = search.SavedSearchKeys.At(i).SavedSearchKey;
    // The saved field, relation and value indexes and texts map one to one onto the key.
    keys.push_back(TSearchKey{saved.FieldNameIndex, saved.RelationIndex, saved.Relation, saved.ValueIndex, saved.Value});
  }
  return keys;
}

void StoreKeys(const std::vector<TSearchKey>& keys, TSavedSearch& search) {
  // Cleared first, so an empty `keys` leaves the search with no keys.
  search.SavedSearchKeys.Clear();
  for (const TSearchKey& key : keys) {
    TSavedSearchKey& saved = search.SavedSearchKeys.AppendNew().SavedSearchKey;
    saved.FieldNameIndex = key.Field;
    saved.RelationIndex = key.Relation;
    saved.Relation = key.RelationText;
    saved.ValueIndex = key.Value;
    saved.Value = key.ValueText;
  }
}

}  // namespace SearchCriteria
