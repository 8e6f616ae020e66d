#pragma once
// Declarative binding of JSON request bodies.
//
// A request type is declared once with its JSON keys, the field names that the
// error sentences use, and its rules:
//
//   struct LoginRequest { std::string email; std::string password; };
//
//   const binding::Schema<LoginRequest>& LoginSchema() {
//     static const auto schema = binding::Schema<LoginRequest>()
//         .Field(&LoginRequest::email, "email", "Email", "required,email")
//         .Field(&LoginRequest::password, "password", "Password", "required");
//     return schema;
//   }
//
//   LoginRequest req;
//   if (!binding::BindJSON(c, LoginSchema(), req)) return;  // 400 already written
//
// Decoding:
//   - keys match the declared JSON keys exactly or, failing that, ignoring letter
//     case; keys that are not declared are ignored;
//   - kinds are checked: a string field takes a JSON string, an unsigned field a
//     non-negative whole number (-1, 1.5 and "5" are type errors), and so on;
//   - null leaves a plain field as it was and empties an optional, list or map;
//   - the first type error anywhere wins over every rule failure.
// Rules (comma separated, checked in order, the first failure per field counts):
//   required   not "", 0, false, an absent/null list, map, optional or raw value
//              (an empty list that was sent passes)
//   omitempty  skip the remaining rules when the value is zero
//   min=N max=N len=N  length for texts (in characters), lists and maps; value for numbers
//   gt=N gte=N lt=N lte=N  like min/max with strict or inclusive bounds
//   eq=V ne=V  text or number equality
//   oneof=a b c  the value (text or number) is one of the blank-separated words
//   email      an e-mail address
//   numeric    a text holding a decimal number
// An optional field that is absent fails its first rule unless the rules start
// with "omitempty" or it has none. Nested records (Object) are checked through
// their own schema, also when absent; every element of a List of records is too.
// Unknown rule names throw std::logic_error when the schema is declared.

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/utils/binding/error.h"

namespace httpx {
class Context;
}

namespace binding {

using json = nlohmann::json;

namespace detail {

struct Rule {
  std::string name;
  std::string param;
};
std::vector<Rule> ParseRules(std::string_view rules);

// What a rule sees of a decoded value.
struct ValueView {
  enum class Kind { String, Int, Uint, Float, Bool, List, Map, Nil, Struct, Any };
  Kind kind = Kind::Nil;
  std::string str;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  bool b = false;
  std::size_t len = 0;
  bool nil = false;           // absent/null list, map, optional or raw value
  bool set_optional = false;  // an optional that holds a value: never zero
};

// Runs the rules on one value; appends at most one failure.
void Validate(const std::vector<Rule>& rules, const ValueView& v, const std::string& name,
              std::vector<FieldError>& out);

struct State {
  std::optional<BindError> type_error;  // the first one
  std::vector<FieldError> failures;
  void Mismatch(const std::string& path, const char* expected) {
    if (!type_error) type_error = BindError::TypeMismatch(path, expected);
  }
};

std::string JoinPath(const std::string& base, const std::string& key);
// The path of the first text in v, a key or a string value, that holds a NUL
// character (PostgreSQL text cannot, and libpq would cut it there); nullopt
// when there is none.
std::optional<std::string> NulPath(const json& v, const std::string& base = "");
// The member of obj for key: exact match first, then ignoring ASCII case.
const json* FindKey(const json& obj, const std::string& key);

template <class M, class Enable = void>
struct Codec;

}  // namespace detail

// The refusal of a text (at path) that holds a NUL character.
BindError NulError(const std::string& path);

// Characters of a UTF-8 text, as min/max/len count them.
std::size_t Characters(std::string_view s);
// Whether s is an e-mail address as the `email` rule takes it.
bool IsEmailAddress(const std::string& s);

namespace detail {

template <>
struct Codec<std::string> {
  static constexpr const char* kExpected = "teks";
  static void Decode(const json& v, std::string& out, State& st, const std::string& path) {
    if (v.is_null()) return;  // null leaves the field as it was
    if (v.is_string())
      out = v.get<std::string>();
    else
      st.Mismatch(path, kExpected);
  }
  static ValueView View(const std::string& v) {
    ValueView w;
    w.kind = ValueView::Kind::String;
    w.str = v;
    return w;
  }
};

template <>
struct Codec<bool> {
  static constexpr const char* kExpected = "true/false";
  static void Decode(const json& v, bool& out, State& st, const std::string& path) {
    if (v.is_null()) return;  // null leaves the field as it was
    if (v.is_boolean())
      out = v.get<bool>();
    else
      st.Mismatch(path, kExpected);
  }
  static ValueView View(bool v) {
    ValueView w;
    w.kind = ValueView::Kind::Bool;
    w.b = v;
    return w;
  }
};

template <class M>
struct Codec<M, std::enable_if_t<std::is_integral_v<M> && std::is_signed_v<M>>> {
  static constexpr const char* kExpected = "angka bulat";
  static void Decode(const json& v, M& out, State& st, const std::string& path) {
    if (v.is_null()) return;  // null leaves the field as it was
    if (v.is_number_unsigned()) {
      auto x = v.get<std::uint64_t>();
      if (x <= static_cast<std::uint64_t>(std::numeric_limits<M>::max())) {
        out = static_cast<M>(x);
        return;
      }
    } else if (v.is_number_integer()) {
      auto x = v.get<std::int64_t>();
      if (x >= static_cast<std::int64_t>(std::numeric_limits<M>::min()) &&
          x <= static_cast<std::int64_t>(std::numeric_limits<M>::max())) {
        out = static_cast<M>(x);
        return;
      }
    }
    st.Mismatch(path, kExpected);
  }
  static ValueView View(M v) {
    ValueView w;
    w.kind = ValueView::Kind::Int;
    w.i = v;
    return w;
  }
};

template <class M>
struct Codec<M, std::enable_if_t<std::is_integral_v<M> && std::is_unsigned_v<M> && !std::is_same_v<M, bool>>> {
  static constexpr const char* kExpected = "angka bulat non-negatif";
  static void Decode(const json& v, M& out, State& st, const std::string& path) {
    if (v.is_null()) return;  // null leaves the field as it was
    if (v.is_number_unsigned()) {
      auto x = v.get<std::uint64_t>();
      if (x <= static_cast<std::uint64_t>(std::numeric_limits<M>::max())) {
        out = static_cast<M>(x);
        return;
      }
    }
    st.Mismatch(path, kExpected);
  }
  static ValueView View(M v) {
    ValueView w;
    w.kind = ValueView::Kind::Uint;
    w.u = v;
    return w;
  }
};

template <class M>
struct Codec<M, std::enable_if_t<std::is_floating_point_v<M>>> {
  static constexpr const char* kExpected = "angka";
  static void Decode(const json& v, M& out, State& st, const std::string& path) {
    if (v.is_null()) return;  // null leaves the field as it was
    if (v.is_number())
      out = v.get<M>();
    else
      st.Mismatch(path, kExpected);
  }
  static ValueView View(M v) {
    ValueView w;
    w.kind = ValueView::Kind::Float;
    w.f = static_cast<double>(v);
    return w;
  }
};

// Any JSON value, kept as sent.
template <>
struct Codec<json> {
  static constexpr const char* kExpected = "JSON";
  static void Decode(const json& v, json& out, State&, const std::string&) { out = v; }
  static ValueView View(const json& v) {
    ValueView w;
    w.kind = ValueView::Kind::Any;
    w.nil = v.is_null();
    return w;
  }
};

template <class X>
struct Codec<std::optional<X>> {
  static constexpr const char* kExpected = Codec<X>::kExpected;
  static void Decode(const json& v, std::optional<X>& out, State& st, const std::string& path) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    X x{};
    State inner;
    Codec<X>::Decode(v, x, inner, path);
    if (inner.type_error) {
      if (!st.type_error) st.type_error = inner.type_error;
      return;
    }
    out = std::move(x);
  }
  static ValueView View(const std::optional<X>& v) {
    if (!v) {
      ValueView w;
      w.kind = ValueView::Kind::Nil;
      w.nil = true;
      return w;
    }
    auto w = Codec<X>::View(*v);
    w.set_optional = true;
    return w;
  }
};

template <class X>
struct Codec<std::vector<X>> {
  static constexpr const char* kExpected = "daftar (array)";
  static void Decode(const json& v, std::vector<X>& out, State& st, const std::string& path) {
    if (v.is_null()) {
      out.clear();
      return;
    }
    if (!v.is_array()) {
      st.Mismatch(path, kExpected);
      return;
    }
    out.clear();
    out.reserve(v.size());
    for (const auto& item : v) {
      X x{};
      if (!item.is_null()) Codec<X>::Decode(item, x, st, path);
      out.push_back(std::move(x));
    }
  }
  static ValueView View(const std::vector<X>& v) {
    ValueView w;
    w.kind = ValueView::Kind::List;
    w.len = v.size();
    return w;
  }
};

template <class X>
struct Codec<std::map<std::string, X>> {
  static constexpr const char* kExpected = "objek";
  static void Decode(const json& v, std::map<std::string, X>& out, State& st, const std::string& path) {
    if (v.is_null()) {
      out.clear();
      return;
    }
    if (!v.is_object()) {
      st.Mismatch(path, kExpected);
      return;
    }
    out.clear();
    for (const auto& [k, item] : v.items()) {
      X x{};
      if (!item.is_null()) Codec<X>::Decode(item, x, st, JoinPath(path, k));
      out.emplace(k, std::move(x));
    }
  }
  static ValueView View(const std::map<std::string, X>& v) {
    ValueView w;
    w.kind = ValueView::Kind::Map;
    w.len = v.size();
    return w;
  }
};

template <class M>
struct IsContainer : std::false_type {};
template <class X>
struct IsContainer<std::vector<X>> : std::true_type {};
template <class K, class X>
struct IsContainer<std::map<K, X>> : std::true_type {};

}  // namespace detail

template <class T>
class Schema {
 public:
  // A member bound from the JSON key `key`; `name` is the field name used in the
  // error sentences (looked up in the label table, e.g. "StudentID").
  template <class M>
  Schema& Field(M T::*member, std::string key, std::string name, std::string_view rules = "") {
    auto parsed = detail::ParseRules(rules);
    fields_.push_back(
        Entry{key, [member, key, name, parsed](const json* obj, T& out, detail::State& st, const std::string& base) {
                const std::string path = detail::JoinPath(base, key);
                const json* v = obj ? detail::FindKey(*obj, key) : nullptr;
                bool sent = v != nullptr && !v->is_null();
                if (v != nullptr) detail::Codec<M>::Decode(*v, out.*member, st, path);
                auto view = detail::Codec<M>::View(out.*member);
                if constexpr (detail::IsContainer<M>::value) {
                  // A list or map that was not sent is nil; one sent empty is not.
                  view.nil = !sent && view.len == 0;
                }
                detail::Validate(parsed, view, name, st.failures);
              }});
    return *this;
  }

  // A nested record, checked by its own schema (also when absent).
  template <class S>
  Schema& Object(S T::*member, std::string key, std::string name, const Schema<S>& sub, std::string_view rules = "") {
    auto parsed = detail::ParseRules(rules);
    auto inner = std::make_shared<Schema<S>>(sub);
    fields_.push_back(Entry{
        key, [member, key, name, parsed, inner](const json* obj, T& out, detail::State& st, const std::string& base) {
          const std::string path = detail::JoinPath(base, key);
          const json* v = obj ? detail::FindKey(*obj, key) : nullptr;
          detail::ValueView view;
          view.kind = detail::ValueView::Kind::Struct;
          detail::Validate(parsed, view, name, st.failures);
          if (v != nullptr && !v->is_null() && !v->is_object()) {
            st.Mismatch(path, "objek");
            return;
          }
          inner->DecodeInto(v != nullptr && !v->is_null() ? v : nullptr, out.*member, st, path);
        }});
    return *this;
  }

  // A list of nested records; every element is checked by its schema.
  template <class S>
  Schema& List(std::vector<S> T::*member, std::string key, std::string name, const Schema<S>& sub,
               std::string_view rules = "") {
    auto parsed = detail::ParseRules(rules);
    auto inner = std::make_shared<Schema<S>>(sub);
    fields_.push_back(Entry{
        key, [member, key, name, parsed, inner](const json* obj, T& out, detail::State& st, const std::string& base) {
          const std::string path = detail::JoinPath(base, key);
          const json* v = obj ? detail::FindKey(*obj, key) : nullptr;
          auto& list = out.*member;
          bool sent = v != nullptr && !v->is_null();
          if (v != nullptr && v->is_null()) list.clear();
          if (sent && !v->is_array()) {
            st.Mismatch(path, "daftar (array)");
          } else if (sent) {
            list.clear();
            list.resize(v->size());
          }
          detail::ValueView view;
          view.kind = detail::ValueView::Kind::List;
          view.len = list.size();
          view.nil = !sent && list.empty();
          detail::Validate(parsed, view, name, st.failures);
          if (!sent || !v->is_array()) return;
          for (std::size_t i = 0; i < v->size(); ++i) {
            const json& item = (*v)[i];
            if (!item.is_null() && !item.is_object()) {
              st.Mismatch(path, "objek");
              continue;
            }
            inner->DecodeInto(item.is_null() ? nullptr : &item, list[i], st, path);
          }
        }});
    return *this;
  }

  // Binds a parsed JSON value into out. A non-object (other than null) is a type error.
  std::optional<BindError> Bind(const json& body, T& out) const {
    detail::State st;
    if (!body.is_null() && !body.is_object()) return BindError::TypeMismatch("", "objek");
    if (auto where = detail::NulPath(body)) return NulError(*where);
    DecodeInto(body.is_null() ? nullptr : &body, out, st, "");
    if (st.type_error) return st.type_error;
    if (!st.failures.empty()) return BindError::Rules(std::move(st.failures));
    return std::nullopt;
  }

  // Parses and binds a request body; an empty or malformed body is a syntax error.
  std::optional<BindError> BindText(std::string_view text, T& out) const;

  // Like BindText, but only the top level of the body is kept: the declared
  // keys with their plain values (a nested value is kept as an empty one of
  // its kind, so a wrong kind is still told). A body of a few short fields,
  // such as a login, is read in memory of its size whatever else it holds.
  std::optional<BindError> BindFlatText(std::string_view text, T& out) const;

  // The declared JSON keys.
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const auto& f : fields_) keys.push_back(f.key);
    return keys;
  }

  // Decodes obj (nullptr: absent) into out, validating every field.
  void DecodeInto(const json* obj, T& out, detail::State& st, const std::string& base) const {
    for (const auto& f : fields_) f.apply(obj, out, st, base);
  }

 private:
  struct Entry {
    std::string key;
    std::function<void(const json*, T&, detail::State&, const std::string&)> apply;
  };
  std::vector<Entry> fields_;
};

// Parses a request body as JSON: nullopt and a syntax error when it is empty or not JSON.
std::optional<json> ParseBody(std::string_view text, BindError* err);

template <class T>
std::optional<BindError> Schema<T>::BindText(std::string_view text, T& out) const {
  BindError err;
  auto body = ParseBody(text, &err);
  if (!body) return err;
  return Bind(*body, out);
}

// Parses only the top level of a request body (Schema::BindFlatText): the
// keys matching one of keys (ignoring letter case) with plain values, nested
// values as empty ones. nullopt and a syntax error when it is empty or not JSON.
std::optional<json> ParseFlatBody(std::string_view text, const std::vector<std::string>& keys, BindError* err);

template <class T>
std::optional<BindError> Schema<T>::BindFlatText(std::string_view text, T& out) const {
  BindError err;
  auto body = ParseFlatBody(text, Keys(), &err);
  if (!body) return err;
  return Bind(*body, out);
}

// Binds the request body into a map that keeps every key exactly as sent
// (numbers stay JSON numbers). A body that is not a JSON object is an error.
std::optional<BindError> BindMapText(std::string_view text, json& out);

// Binds the body of c; on failure writes the 400 answer (response::ValidationError)
// and returns false.
template <class T>
bool BindJSON(httpx::Context& c, const Schema<T>& schema, T& out);
bool BindMap(httpx::Context& c, json& out);
// BindJSON through Schema::BindFlatText: for bodies of a few short fields
// read before any login (the login itself).
template <class T>
bool BindFlatJSON(httpx::Context& c, const Schema<T>& schema, T& out);

// Writes the 400 answer for a binding error.
void WriteBindError(httpx::Context& c, const BindError& err);
std::string_view RequestBody(const httpx::Context& c);

template <class T>
bool BindJSON(httpx::Context& c, const Schema<T>& schema, T& out) {
  if (auto err = schema.BindText(RequestBody(c), out)) {
    WriteBindError(c, *err);
    return false;
  }
  return true;
}

template <class T>
bool BindFlatJSON(httpx::Context& c, const Schema<T>& schema, T& out) {
  if (auto err = schema.BindFlatText(RequestBody(c), out)) {
    WriteBindError(c, *err);
    return false;
  }
  return true;
}

}  // namespace binding
