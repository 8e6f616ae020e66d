/*
 * Parses validation rule lists such as "required,min=3" and checks them against a ValueView,
 * recording at most one FieldError per field. It also reads JSON request bodies. Every parse first
 * rejects bodies nested deeper than httpx::kMaxJsonDepth. ParseBody builds the full document, and
 * BindMapText then rejects non-objects and any string or key holding NUL. ParseFlatBody uses
 * FlatSax to keep only the declared top-level keys. FindKey looks keys up exactly first, then
 * ignoring ASCII case.
 */
#include "internal/utils/binding/binding.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>
#include <sstream>

#include "internal/httpx/guards.h"
#include "internal/httpx/http.h"
#include "internal/utils/response/response.h"

namespace binding {

namespace detail {

namespace {

// The rule names ParseRules accepts; any other name makes it throw std::logic_error.
const std::set<std::string, std::less<>>& KnownRules() {
  static const std::set<std::string, std::less<>> rules = {
      "required", "omitempty", "min", "max", "len", "gt", "gte", "lt", "lte", "eq", "ne", "oneof", "email", "numeric"};
  return rules;
}

// Counts UTF-8 code points by counting the bytes that are not continuation bytes (10xxxxxx). For
// example, "é" is two bytes but counts as 1.
std::size_t RuneCount(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
}

// Succeeds only if the stream reads a number and then hits the end. So "3" parses, but "3x" and "3
// " fail, because the stream never reaches eof.
bool ParseNumber(std::string_view text, long double& out) {
  std::string s(text);
  if (s.empty()) return false;
  std::istringstream in(s);
  in >> out;
  return !in.fail() && in.eof();
}

// Splits on runs of whitespace, so "a  b c" gives three words; oneof uses this for its list.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// The zero value used by required and omitempty. A set optional is never zero. A Struct is never
// zero. List, Map and Any are zero only when nil.
bool IsZero(const ValueView& v) {
  using K = ValueView::Kind;
  if (v.set_optional) return false;
  switch (v.kind) {
    case K::String:
      return v.str.empty();
    case K::Int:
      return v.i == 0;
    case K::Uint:
      return v.u == 0;
    case K::Float:
      return v.f == 0;
    case K::Bool:
      return !v.b;
    case K::List:
    case K::Map:
    case K::Any:
      return v.nil;
    case K::Nil:
      return true;
    case K::Struct:
      return false;
  }
  return false;
}

// The number a size rule compares: characters of a text, elements of a list or
// map, the value of a number.
std::optional<long double> Measure(const ValueView& v) {
  using K = ValueView::Kind;
  switch (v.kind) {
    case K::String:
      return static_cast<long double>(RuneCount(v.str));
    case K::Int:
      return static_cast<long double>(v.i);
    case K::Uint:
      return static_cast<long double>(v.u);
    case K::Float:
      return static_cast<long double>(v.f);
    case K::List:
    case K::Map:
      return static_cast<long double>(v.len);
    default:
      return std::nullopt;
  }
}

// The text that eq and ne compare for String and Bool kinds; Bool becomes "true" or "false".
std::string NumberText(const ValueView& v) {
  using K = ValueView::Kind;
  if (v.kind == K::Int) return std::to_string(v.i);
  if (v.kind == K::Uint) return std::to_string(v.u);
  if (v.kind == K::Bool) return v.b ? "true" : "false";
  return v.str;
}

bool IsEmail(const std::string& s) {
  // Dot-atom or quoted local part; a domain of at least two labels whose last
  // one starts and ends with a letter. Letters beyond ASCII are allowed.
  static const RE2 re = [] {
    const std::string u = R"(\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF})";
    const std::string atext = "[a-zA-Z0-9!#$%&'*+\\-/=?^_`{|}~" + u + "]";
    const std::string local = "(?:" + atext + "+(?:\\." + atext + "+)*" + ")";
    const std::string quoted = R"("(?:[\x{20}\x{21}\x{23}-\x{5B}\x{5D}-\x{7E})" + u + R"(]|\\[\x{20}-\x{7E}])*")";
    const std::string alnum = "[a-zA-Z0-9" + u + "]";
    const std::string alpha = "[a-zA-Z" + u + "]";
    const std::string mid = "[a-zA-Z0-9\\-.~" + u + "]*";
    const std::string label = "(?:" + alnum + "|" + alnum + mid + alnum + ")";
    const std::string top = "(?:" + alpha + "|" + alpha + mid + alpha + ")";
    return std::string("^(?:") + local + "|" + quoted + ")@(?:" + label + "\\.)+" + top + "\\.?$";
  }();
  return RE2::FullMatch(s, re);
}

bool IsNumericText(const std::string& s) {
  // An optional sign, then digits, with an optional fraction; "1." and ".5" are rejected.
  static const RE2 re(R"(^[-+]?[0-9]+(?:\.[0-9]+)?$)");
  return RE2::FullMatch(s, re);
}

// Any and Struct values pass every rule except required. A size rule also passes when the kind has
// no measure (Bool, Nil) or its parameter is not a number. For example, min=3 on "héllo" measures
// 5 characters and holds.
bool Holds(const Rule& r, const ValueView& v) {
  using K = ValueView::Kind;
  const std::string& n = r.name;
  if (n == "required") return !IsZero(v);
  if (v.kind == K::Any || v.kind == K::Struct) return true;

  if (n == "min" || n == "max" || n == "len" || n == "gt" || n == "gte" || n == "lt" || n == "lte") {
    auto m = Measure(v);
    long double p = 0;
    if (!m || !ParseNumber(r.param, p)) return true;
    if (n == "min" || n == "gte") return *m >= p;
    if (n == "max" || n == "lte") return *m <= p;
    if (n == "len") return *m == p;
    if (n == "gt") return *m > p;
    return *m < p;
  }
  // String and Bool compare as text; other kinds compare by number. So eq=1.50 holds for a Float
  // 1.5, and eq=true holds for a Bool true.
  if (n == "eq" || n == "ne") {
    bool equal;
    if (v.kind == K::String || v.kind == K::Bool) {
      equal = NumberText(v) == r.param;
    } else {
      auto m = Measure(v);
      long double p = 0;
      equal = m && ParseNumber(r.param, p) && *m == p;
    }
    return n == "eq" ? equal : !equal;
  }
  // Strings must equal one word exactly, and integers must equal one word read as a number; any
  // other kind fails. For example, oneof=2 3 holds for Int 2.
  if (n == "oneof") {
    auto words = Words(r.param);
    if (v.kind == K::String) return std::find(words.begin(), words.end(), v.str) != words.end();
    if (v.kind == K::Int || v.kind == K::Uint) {
      auto m = Measure(v);
      return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
        long double p = 0;
        return ParseNumber(w, p) && p == *m;
      });
    }
    return false;
  }
  if (n == "email") return v.kind == K::String && IsEmail(v.str);
  if (n == "numeric") {
    if (v.kind == K::String) return IsNumericText(v.str);
    return v.kind == K::Int || v.kind == K::Uint || v.kind == K::Float;
  }
  return true;
}

}  // namespace

// Splits on commas and skips empty pieces, so "required,,min=3" gives two rules. The name is the
// text before the first '=' and the parameter is the text after it; "min=3" becomes {min, 3}.
std::vector<Rule> ParseRules(std::string_view rules) {
  std::vector<Rule> out;
  std::size_t pos = 0;
  while (pos < rules.size()) {
    auto comma = rules.find(',', pos);
    auto piece = rules.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    if (!piece.empty()) {
      Rule r;
      auto eq = piece.find('=');
      r.name = std::string(piece.substr(0, eq));
      if (eq != std::string_view::npos) r.param = std::string(piece.substr(eq + 1));
      if (!KnownRules().count(r.name)) throw std::logic_error("binding: unknown rule \"" + r.name + "\"");
      out.push_back(std::move(r));
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return out;
}

void Validate(const std::vector<Rule>& rules, const ValueView& v, const std::string& name,
              std::vector<FieldError>& out) {
  // Rules run in order and stop at the first failure. omitempty stops the checks only at the point
  // where it stands, so rules listed before it still apply to a zero value.
  for (const auto& r : rules) {
    if (r.name == "omitempty") {
      if (IsZero(v)) return;
      continue;
    }
    // An absent optional fails the first rule it meets.
    bool ok = v.kind == ValueView::Kind::Nil ? false : Holds(r, v);
    if (!ok) {
      out.push_back(FieldError{name, r.name, r.param});
      return;
    }
  }
}

// For example, ("", "a") gives "a" and ("a", "b") gives "a.b".
std::string JoinPath(const std::string& base, const std::string& key) { return base.empty() ? key : base + "." + key; }

// Walks the document depth-first and returns the path of the first string or key holding NUL. For
// {"a":[{"b":"x\0"}]} it returns "a[0].b". A key containing NUL is reported cut at the NUL.
std::optional<std::string> NulPath(const json& v, const std::string& base) {
  if (v.is_string()) {
    if (v.get_ref<const std::string&>().find('\0') != std::string::npos) return base;
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (auto nul = it.key().find('\0'); nul != std::string::npos) return JoinPath(base, it.key().substr(0, nul));
      if (auto inner = NulPath(it.value(), JoinPath(base, it.key()))) return inner;
    }
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (auto inner = NulPath(v[i], base + "[" + std::to_string(i) + "]")) return inner;
    }
  }
  return std::nullopt;
}

// An exact match wins; otherwise the first key equal to key ignoring ASCII case is returned.
// Non-objects give null.
const json* FindKey(const json& obj, const std::string& key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it != obj.end()) return &*it;
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    const std::string& k = i.key();
    if (k.size() == key.size() && std::equal(k.begin(), k.end(), key.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return &*i;
  }
  return nullptr;
}

}  // namespace detail

std::size_t Characters(std::string_view s) { return detail::RuneCount(s); }

bool IsEmailAddress(const std::string& s) { return detail::IsEmail(s); }

BindError NulError(const std::string& path) {
  return BindError::Message("Format data untuk '" + path + "' tidak sesuai (teks tidak boleh berisi karakter NUL)");
}

// The sentence for a body that nests too deep.
std::string TooDeepText() {
  return "Format data JSON tidak valid (bertingkat lebih dari " + std::to_string(httpx::kMaxJsonDepth) + " tingkat)";
}

// The depth check runs before the parser, so an over-deep body is never parsed. Parsing with
// exceptions off marks bad syntax as discarded instead of throwing. err may be null.
std::optional<json> ParseBody(std::string_view text, BindError* err) {
  if (httpx::JsonNestsDeeper(text)) {
    if (err) *err = BindError::Message(TooDeepText());
    return std::nullopt;
  }
  json body = json::parse(text.begin(), text.end(), nullptr, false);
  if (body.is_discarded()) {
    if (err) *err = BindError::BadSyntax();
    return std::nullopt;
  }
  return body;
}

namespace {

// Keeps the top level of a document: a plain value, or an object's declared
// keys with their plain values; nested values become empty ones of their
// kind and what they hold is passed over.
class FlatSax final : public json::json_sax_t {
 public:
  // keys_ keeps a reference, so the vector must outlive the parser.
  explicit FlatSax(const std::vector<std::string>& keys) : keys_(keys) {}
  json Take() { return std::move(out_); }

  bool null() override { return Value(nullptr); }
  bool boolean(bool v) override { return Value(v); }
  bool number_integer(number_integer_t v) override { return Value(v); }
  bool number_unsigned(number_unsigned_t v) override { return Value(v); }
  bool number_float(number_float_t v, const string_t&) override { return Value(v); }
  bool string(string_t& v) override { return Value(std::move(v)); }
  bool binary(binary_t&) override { return Value(nullptr); }
  // Only keys directly inside the top-level value are considered. keep_ decides whether the value
  // that follows is stored, and it is stored under the body's own spelling of the key.
  bool key(string_t& k) override {
    if (depth_ == 1) {
      keep_ = Declared(k);
      if (keep_) key_ = std::move(k);
    }
    return true;
  }
  bool start_object(std::size_t) override { return Open(json::object()); }
  bool start_array(std::size_t) override { return Open(json::array()); }
  bool end_object() override { return --depth_, true; }
  bool end_array() override { return --depth_, true; }
  // Returning false stops parsing, which makes sax_parse report failure.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool Declared(const std::string& k) const {
    for (const auto& d : keys_) {
      if (d.size() == k.size() && std::equal(d.begin(), d.end(), k.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        return true;
      }
    }
    return false;
  }
  // At depth zero the value is the whole document. At depth one it is stored only after a kept key
  // and only when the top level is an object, so top-level array elements are dropped. A repeated
  // key keeps its last value.
  bool Value(json v) {
    if (depth_ == 0) {
      out_ = std::move(v);
    } else if (depth_ == 1 && keep_ && out_.is_object()) {
      out_[key_] = std::move(v);
    }
    return true;
  }
  // The empty container is recorded as a value before the depth rises, so everything inside lands
  // at depth two or more and is ignored. For example, {"a":{"b":1},"c":2} with keys a and c gives
  // {"a":{},"c":2}.
  bool Open(json empty) {
    Value(std::move(empty));
    ++depth_;
    return true;
  }

  const std::vector<std::string>& keys_;
  json out_;
  std::string key_;
  bool keep_ = false;
  int depth_ = 0;
};

}  // namespace

std::optional<json> ParseFlatBody(std::string_view text, const std::vector<std::string>& keys, BindError* err) {
  if (httpx::JsonNestsDeeper(text)) {
    if (err) *err = BindError::Message(TooDeepText());
    return std::nullopt;
  }
  FlatSax sax(keys);
  if (!json::sax_parse(text.begin(), text.end(), &sax)) {
    if (err) *err = BindError::BadSyntax();
    return std::nullopt;
  }
  return sax.Take();
}

// Checks run in order: depth and syntax, then object type, then NUL. out is left untouched on any
// failure.
std::optional<BindError> BindMapText(std::string_view text, json& out) {
  BindError err;
  auto body = ParseBody(text, &err);
  if (!body) return err;
  if (!body->is_object()) return BindError::TypeMismatch("", "objek");
  if (auto where = detail::NulPath(*body)) return NulError(*where);
  out = std::move(*body);
  return std::nullopt;
}

// On failure the error response is already written, so the caller should stop handling the
// request.
bool BindMap(httpx::Context& c, json& out) {
  if (auto err = BindMapText(c.req.body, out)) {
    WriteBindError(c, *err);
    return false;
  }
  return true;
}

void WriteBindError(httpx::Context& c, const BindError& err) { response::ValidationError(c, err); }

std::string_view RequestBody(const httpx::Context& c) { return c.req.body; }

}  // namespace binding
