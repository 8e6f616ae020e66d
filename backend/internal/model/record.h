#pragma once
// The declaration of one record type: its table (columns, types, defaults,
// indexes, foreign keys) bound to the record's members. From this one list come
// the TableDef that the migration creates and upgrades, the JSON form, the
// reading of a row and the values of an insert. Used by the record files of
// this folder only.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "internal/model/jsonutil.h"
#include "internal/model/schema.h"
#include "internal/model/timeutil.h"
#include "internal/model/write.h"

namespace model::detail {

enum class JsonMode {
  kAlways,     // always written (an absent optional as null)
  kOmitEmpty,  // left out when null, 0, false or empty text
  kNever,      // never written
};

template <class R>
using Member = std::variant<std::uint64_t R::*, std::optional<std::uint64_t> R::*, std::int64_t R::*,
                            std::optional<std::int64_t> R::*, double R::*, bool R::*, std::string R::*, Time R::*,
                            std::optional<Time> R::*>;

// Text of a database field into a member; nullptr is SQL null (read as the
// zero value, or nullopt for optional members).
void SetFromText(std::uint64_t& out, const char* text);
void SetFromText(std::optional<std::uint64_t>& out, const char* text);
void SetFromText(std::int64_t& out, const char* text);
void SetFromText(std::optional<std::int64_t>& out, const char* text);
void SetFromText(double& out, const char* text);
void SetFromText(bool& out, const char* text);
void SetFromText(std::string& out, const char* text);
void SetFromText(Time& out, const char* text);
void SetFromText(std::optional<Time>& out, const char* text);

bool IsEnumType(const std::string& type);

template <class R>
struct Col {
  ColumnDef def;
  Member<R> member;
  JsonMode json = JsonMode::kAlways;
  std::vector<IndexDef> indexes;
  std::vector<ForeignKeyDef> fks;

  template <class T>
  Col(const char* name, T R::*m, std::string type) : member(m) {
    def.name = name;
    def.type = std::move(type);
  }
  Col& PrimaryKey() {
    def.primary_key = true;
    def.not_null = true;
    return *this;
  }
  Col& NotNull() {
    def.not_null = true;
    return *this;
  }
  Col& Default(std::string sql) {
    def.default_sql = std::move(sql);
    return *this;
  }
  Col& OmitEmpty() {
    json = JsonMode::kOmitEmpty;
    return *this;
  }
  Col& NoJson() {
    json = JsonMode::kNever;
    return *this;
  }
  Col& Index(std::string name) {
    indexes.push_back(IndexDef{std::move(name), {def.name}, false, ""});
    return *this;
  }
  Col& Unique(std::string name) {
    indexes.push_back(IndexDef{std::move(name), {def.name}, true, ""});
    return *this;
  }
  Col& References(std::string table, std::string fk_name) {
    fks.push_back(ForeignKeyDef{std::move(fk_name), def.name, std::move(table), "id", false});
    return *this;
  }
  Col& CreatedAt() {
    def.auto_time = AutoTime::kOnCreate;
    return *this;
  }
  Col& UpdatedAt() {
    def.auto_time = AutoTime::kOnCreateAndUpdate;
    return *this;
  }
};

template <class R, class T>
Col(const char*, T R::*, std::string) -> Col<R>;

template <class R>
class RecordDef {
 public:
  RecordDef(std::string table, std::initializer_list<Col<R>> cols, std::vector<IndexDef> extra_indexes = {},
            std::string storage = "") {
    table_.name = std::move(table);
    table_.storage = std::move(storage);
    for (const auto& c : cols) {
      table_.columns.push_back(c.def);
      for (const auto& i : c.indexes) table_.indexes.push_back(i);
      for (const auto& f : c.fks) table_.foreign_keys.push_back(f);
      fields_.push_back(Field{c.def, c.member, c.json});
    }
    for (auto& i : extra_indexes) table_.indexes.push_back(std::move(i));
  }

  const TableDef& Table() const { return table_; }

  void ToJson(nlohmann::ordered_json& j, const R& r) const {
    j = nlohmann::ordered_json::object();
    for (const auto& f : fields_) {
      if (f.json == JsonMode::kNever) continue;
      bool omit = f.json == JsonMode::kOmitEmpty;
      const std::string& key = f.def.name;
      std::visit(
          [&](auto m) {
            using T = std::remove_cvref_t<decltype(r.*m)>;
            const T& v = r.*m;
            if constexpr (std::is_same_v<T, Time>) {
              j[key] = FormatTime(f.def, v);
            } else if constexpr (std::is_same_v<T, std::optional<Time>>) {
              if (v) {
                j[key] = FormatTime(f.def, *v);
              } else if (!omit) {
                j[key] = kZeroTimeText;
              }
            } else if constexpr (std::is_same_v<T, double>) {
              if (!(omit && v == 0)) j[key] = JsonNumber(v);
            } else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>> ||
                                 std::is_same_v<T, std::optional<std::int64_t>>) {
              if (v && !(omit && *v == 0)) {
                j[key] = *v;
              } else if (!v && !omit) {
                j[key] = nullptr;
              }
            } else if constexpr (std::is_same_v<T, std::string>) {
              if (!(omit && v.empty())) j[key] = v;
            } else {
              if (!(omit && !v)) j[key] = v;
            }
          },
          f.member);
    }
  }

  void Scan(const pqxx::row& row, R& r) const {
    ForEachField(row, [&](std::string_view name, const char* text) {
      for (const auto& f : fields_) {
        if (f.def.name != name) continue;
        std::visit([&](auto m) { SetFromText(r.*m, text); }, f.member);
        return;
      }
    });
  }

  Values ToValues(const R& r) const {
    Values out;
    for (const auto& f : fields_) {
      Value v = std::visit([&](auto m) { return Value(r.*m); }, f.member);
      if (f.def.type == "date" && !v.is_null()) {
        std::visit(
            [&](auto m) {
              using T = std::remove_cvref_t<decltype(r.*m)>;
              if constexpr (std::is_same_v<T, Time>) v = Value::Date(r.*m);
              if constexpr (std::is_same_v<T, std::optional<Time>>) v = Value::Date(*(r.*m));
            },
            f.member);
      }
      // Identifiers start at 1: an optional reference of 0 means none and is
      // stored as null.
      if (!f.def.not_null && v.text() && *v.text() == "0" && IsForeignKeyColumn(f.def.name)) v = Value();
      // An empty text is no value of an enum or a JSON column: a nullable column
      // without a default stores null for it.
      if (!f.def.not_null && !f.def.HasDefault() && v.text() && v.text()->empty() &&
          (f.def.type == "jsonb" || IsEnumType(f.def.type))) {
        v = Value();
      }
      out.emplace(f.def.name, std::move(v));
    }
    return out;
  }

 private:
  struct Field {
    ColumnDef def;
    Member<R> member;
    JsonMode json;
  };

  bool IsForeignKeyColumn(const std::string& column) const {
    for (const auto& fk : table_.foreign_keys)
      if (fk.column == column) return true;
    return false;
  }

  static std::string FormatTime(const ColumnDef& def, Time t) {
    // Date columns hold UTC midnight of their date and are written so.
    return def.type == "date" ? FormatRFC3339UTC(t) : FormatRFC3339(t);
  }

  TableDef table_;
  std::vector<Field> fields_;
};

// Relations in JSON: a loaded single record or a non-empty list.
template <class T>
void PutOne(nlohmann::ordered_json& j, const char* key, const std::shared_ptr<T>& v) {
  if (v) j[key] = *v;
}
template <class T>
void PutList(nlohmann::ordered_json& j, const char* key, const std::vector<T>& v) {
  if (!v.empty()) j[key] = v;
}

}  // namespace model::detail

// Defines the table-level operations that ZV_MODEL_RECORD declares, from the
// record's declaration function (a function returning a static RecordDef).
#define ZV_MODEL_DEFINE(Type, DefFn)                                     \
  const char* Type::TableName() { return DefFn().Table().name.c_str(); } \
  const ::model::TableDef& Type::Table() { return DefFn().Table(); }     \
  Type Type::FromRow(const ::pqxx::row& row) {                           \
    Type r;                                                              \
    DefFn().Scan(row, r);                                                \
    return r;                                                            \
  }                                                                      \
  void Type::Scan(const ::pqxx::row& row) { DefFn().Scan(row, *this); }  \
  ::model::Values Type::ToValues() const { return DefFn().ToValues(*this); }
