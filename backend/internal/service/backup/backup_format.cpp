/*
 * Converts column values between PostgreSQL's text form and the backup document's JSON. On export,
 * EncodeRecord turns a pqxx row into views of its fields, with SQL null as nullopt. EncodeFields
 * then writes them as one compact JSON object in the table's field order: decimals shortened,
 * times turned to RFC 3339, dates to midnight UTC. On restore, ColumnText checks each JSON value
 * against its column's kind and returns the column's text, throwing BadDocument with a shortened
 * copy of the value when the JSON type is wrong.
 */
#include "internal/service/backup/backup_format.h"

#include <cctype>
#include <pqxx/pqxx>

#include "internal/model/timeutil.h"
#include "internal/utils/jsontext/jsontext.h"

namespace backup {

namespace {

using repository::backup::Field;
using repository::backup::Kind;
using repository::backup::TableSpec;

// False for an empty view, so a substr that ran past the end of a short text fails the shape
// check.
bool AllDigits(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// "2026-01-05 07:30:00.25+07" (PostgreSQL's ISO output) straight to
// "2026-01-05T07:30:00.25+07:00"; nullopt for any other shape.
std::optional<std::string> FastTimeText(std::string_view s) {
  // 22 is the shortest accepted shape, "2026-01-05 07:30:00+07"; checking the size first keeps
  // every fixed index below in range.
  if (s.size() < 22 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':') return std::nullopt;
  if (!AllDigits(s.substr(0, 4)) || !AllDigits(s.substr(5, 2)) || !AllDigits(s.substr(8, 2)) ||
      !AllDigits(s.substr(11, 2)) || !AllDigits(s.substr(14, 2)) || !AllDigits(s.substr(17, 2))) {
    return std::nullopt;
  }
  std::size_t i = 19;
  std::string_view fraction;
  // A fraction is the dot plus its digits; a bare dot with no digits (size 1) is refused.
  if (i < s.size() && s[i] == '.') {
    std::size_t j = i + 1;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    fraction = s.substr(i, j - i);
    if (fraction.size() < 2) return std::nullopt;
    i = j;
  }
  // The zone is everything left after the seconds and fraction; an empty zone fails the size test
  // before zone[0] is read.
  std::string_view zone = s.substr(i);
  // "+07", "+05:30" (never seconds, never a name).
  if (!(zone.size() == 3 || (zone.size() == 6 && zone[3] == ':')) || (zone[0] != '+' && zone[0] != '-') ||
      !AllDigits(zone.substr(1, 2)) || (zone.size() == 6 && !AllDigits(zone.substr(4, 2)))) {
    return std::nullopt;
  }
  while (fraction.size() > 1 && fraction.back() == '0') fraction.remove_suffix(1);
  if (fraction.size() == 1) fraction = {};
  std::string out;
  out.reserve(32);
  out.append(s.substr(0, 10));
  out.push_back('T');
  out.append(s.substr(11, 8));
  out.append(fraction);
  // Both "+00" and "-00" (with or without ":00") become "Z"; for example "2026-01-05
  // 07:30:00.50+00" gives "2026-01-05T07:30:00.5Z".
  const bool utc = zone.substr(1, 2) == "00" && (zone.size() == 3 || zone.substr(4, 2) == "00");
  if (utc) {
    out.push_back('Z');
  } else {
    // A three-character zone gains ":00" ("+07" becomes "+07:00"); "+05:30" keeps its minutes.
    out.append(zone.substr(0, 3));
    out.push_back(':');
    out.append(zone.size() == 6 ? zone.substr(4, 2) : std::string_view("00"));
  }
  return out;
}

void AppendKey(std::string& out, const Field& f) {
  out.push_back('"');
  out.append(f.key);  // keys are plain lower-case ASCII
  out.append("\":");
}

}  // namespace

std::string ShortestDecimal(std::string_view s) {
  // Refuses a text whose last character is neither a digit nor a dot; NaN and the infinities end
  // in letters.
  if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s.back())) || s.back() == '.')) return "";
  if (s == "NaN" || s.find("Infinity") != std::string_view::npos) return "";
  std::string out(s);
  const std::size_t dot = out.find('.');
  // Zeros are trimmed only after a dot and without an exponent, so "100" stays "100" and "1.50"
  // becomes "1.5". "-0.0" trims to "-0", which the next step turns into "0".
  if (dot != std::string::npos && out.find_first_of("eE") == std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  if (out == "-0") out = "0";
  return out;
}

std::optional<std::string> TimeText(std::string_view stored) {
  // The fast path handles PostgreSQL's ISO output without a full parse; other shapes go through
  // ParseDBTime and FormatRFC3339.
  if (auto fast = FastTimeText(stored)) return fast;
  auto t = model::ParseDBTime(stored);
  if (!t) return std::nullopt;
  return model::FormatRFC3339(*t);
}

bool EncodeFields(const TableSpec& table, const std::vector<std::optional<std::string_view>>& values,
                  std::string& out) {
  out.clear();
  out.push_back('{');
  bool first = true;
  for (std::size_t i = 0; i < table.fields.size(); ++i) {
    const Field& f = table.fields[i];
    const auto& v = values[i];
    // An omit field is left out entirely when it is null or, for text and JSON kinds, empty; any
    // other null is written as null.
    if (f.omit && (!v || ((f.kind == Kind::kText || f.kind == Kind::kJson) && v->empty()))) continue;
    if (!first) out.push_back(',');
    first = false;
    AppendKey(out, f);
    if (!v) {
      out.append("null");
      continue;
    }
    switch (f.kind) {
      case Kind::kInt:
        out.append(*v);
        break;
      case Kind::kDec: {
        const std::string d = ShortestDecimal(*v);
        // One non-finite decimal fails the whole record, not just that field.
        if (d.empty()) return false;
        out.append(d);
        break;
      }
      case Kind::kBool:
        // PostgreSQL's text form of a bool is "t" or "f"; any text not starting with t or T is
        // written as false.
        out.append(!v->empty() && (v->front() == 't' || v->front() == 'T') ? "true" : "false");
        break;
      case Kind::kText:
      case Kind::kJson:
        jsontext::AppendString(out, *v);
        break;
      case Kind::kTime: {
        auto t = TimeText(*v);
        // A time that cannot be read is written as null instead of failing the record.
        if (t) {
          out.push_back('"');
          out.append(*t);
          out.push_back('"');
        } else {
          out.append("null");
        }
        break;
      }
      case Kind::kDate:
        // A date is written as midnight UTC of that date.
        out.push_back('"');
        // Only the first ten characters are kept, so "2025-03-14" becomes "2025-03-14T00:00:00Z".
        out.append(v->substr(0, 10));
        out.append("T00:00:00Z\"");
        break;
    }
  }
  out.push_back('}');
  return true;
}

bool EncodeRecord(const TableSpec& table, const pqxx::row& row, std::string& out) {
  std::vector<std::optional<std::string_view>> values;
  values.reserve(table.fields.size());
  for (std::size_t i = 0; i < table.fields.size(); ++i) {
    // The fields are read by position, so the row's columns must come in the table's field order.
    // The views point into the row and are used up before this function returns.
    const auto field = row[static_cast<pqxx::row::size_type>(i)];
    if (field.is_null()) {
      values.emplace_back(std::nullopt);
    } else {
      values.emplace_back(std::string_view(field.c_str(), field.size()));
    }
  }
  return EncodeFields(table, values, out);
}

// The bare detail is kept apart from the full sentence, so a caller can read it through detail()
// and wrap it with more context.
BadDocument::BadDocument(const std::string& detail)
    : service::BadRequest(
          "File cadangan rusak: " + detail +
          ". Pulihkan dari file cadangan lain, atau unduh cadangan itu sekali lagi dari server asalnya."),
      detail_(detail) {}

namespace {

// What a column of this kind takes, for the sentence of a wrong value.
const char* KindText(Kind kind) {
  switch (kind) {
    case Kind::kInt:
      return "angka bulat";
    case Kind::kDec:
      return "angka";
    case Kind::kBool:
      return "true atau false";
    case Kind::kText:
      return "teks";
    case Kind::kJson:
      return "teks berisi JSON";
    case Kind::kTime:
      return "waktu RFC 3339 (misalnya 2025-03-14T07:30:05+07:00)";
    case Kind::kDate:
      return "tanggal RFC 3339 (misalnya 2025-03-14T00:00:00Z)";
  }
  return "nilai lain";
}

[[noreturn]] void WrongKind(Kind kind, const nlohmann::json& v) {
  // Invalid UTF-8 is replaced rather than thrown on, and the shown value is cut at 40 characters
  // plus "...".
  std::string shown = v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (shown.size() > 40) shown = shown.substr(0, 40) + "...";
  throw BadDocument(std::string("isinya ") + shown + ", padahal seharusnya " + KindText(kind));
}

}  // namespace

std::optional<std::string> ColumnText(Kind kind, const nlohmann::json& v) {
  // Null is checked before the kind, so a column of any kind accepts null.
  if (v.is_null()) return std::nullopt;
  switch (kind) {
    case Kind::kInt:
      if (!v.is_number_integer()) WrongKind(kind, v);
      return v.dump();
    case Kind::kDec:
      // A decimal column accepts both integer and floating JSON numbers.
      if (!v.is_number()) WrongKind(kind, v);
      return v.dump();
    case Kind::kBool:
      if (!v.is_boolean()) WrongKind(kind, v);
      return v.get<bool>() ? "true" : "false";
    case Kind::kText:
    case Kind::kJson:
      if (!v.is_string()) WrongKind(kind, v);
      return v.get<std::string>();
    case Kind::kTime: {
      if (!v.is_string()) WrongKind(kind, v);
      const std::string text = v.get<std::string>();
      // The time's text is returned exactly as sent once it parses; only a date is reformatted,
      // through FormatDateUTC.
      if (!model::ParseRFC3339(text)) WrongKind(kind, v);
      return text;
    }
    case Kind::kDate: {
      if (!v.is_string()) WrongKind(kind, v);
      auto t = model::ParseRFC3339(v.get<std::string>());
      if (!t) WrongKind(kind, v);
      return model::FormatDateUTC(*t);
    }
  }
  return std::nullopt;
}

bool IsZeroTime(const std::string& rfc3339) {
  auto t = model::ParseRFC3339(rfc3339);
  // A text that cannot be parsed also counts as no time.
  if (!t) return true;
  // Go's zero time (year 1) and anything before the Unix epoch's first day count as unset.
  return *t <= model::Time{} + std::chrono::hours(24);
}

}  // namespace backup
