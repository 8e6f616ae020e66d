/*
 * Turns the declarative table, column, index, foreign-key and enum records into PostgreSQL DDL
 * text, and offers lookups over them. Identifiers go through QuoteIdent and enum labels through
 * QuoteLiteral, and each doubles its own quote character. DependencyOrder uses each table's
 * Dependencies to put referenced tables first. CanonicalType and NormalizeDefault bring declared
 * types, and the defaults the catalogue shows, into a form that can be compared with what the
 * database reports. The builders keep no state; EnumTypes returns a function-local static list
 * that is built once.
 */
#include "internal/model/schema.h"

#include <algorithm>
#include <functional>
#include <set>

namespace model {

namespace {

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Strips only space, tab and newline from both ends; a carriage return or other white space stays.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// True when s is "( ... )" with the first parenthesis closing at the very end.
bool WhollyParenthesised(std::string_view s) {
  // Trace "(a)+(b)": depth falls to 0 at index 2, which is not the last index, so false; "((a))"
  // reaches 0 only at the last index, so true.
  if (s.size() < 2 || s.front() != '(' || s.back() != ')') return false;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // A doubled quote inside a literal toggles twice and leaves quoting on, so a parenthesis such
    // as the one in '('')' is never counted.
    if (c == '\'') quoted = !quoted;
    if (quoted) continue;
    if (c == '(') ++depth;
    if (c == ')') {
      --depth;
      if (depth == 0 && i + 1 != s.size()) return false;
    }
  }
  // Unbalanced text such as "(()" ends at depth 1 and is rejected.
  return depth == 0;
}

// Gives "\"a\", \"b\""; an empty list gives an empty string, which is why CreateTableSQL checks
// the primary key for emptiness first.
std::string JoinQuoted(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += QuoteIdent(names[i]);
  }
  return out;
}

// Doubles each single quote: it's becomes 'it''s'.
std::string QuoteLiteral(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

}  // namespace

// substr(7) keeps the bracketed part: "varchar(100)" gives "character varying(100)" and
// "decimal(5,2)" gives "numeric(5,2)". Any other type is returned as declared, so it must already
// be spelled the way format_type writes it.
std::string ColumnDef::CanonicalType() const {
  if (type == "bigserial" || type == "bigint") return "bigint";
  if (type == "timestamptz") return "timestamp with time zone";
  if (StartsWith(type, "varchar(")) return "character varying" + type.substr(7);
  if (StartsWith(type, "decimal(")) return "numeric" + type.substr(7);
  return type;
}

std::string ColumnDef::CreateType() const { return type; }

std::string ColumnDef::StorageType() const { return IsSerial() ? "bigint" : type; }

const ColumnDef* TableDef::Column(std::string_view column) const {
  for (const auto& c : columns)
    if (c.name == column) return &c;
  return nullptr;
}

const IndexDef* TableDef::Index(std::string_view index) const {
  for (const auto& i : indexes)
    if (i.name == index) return &i;
  return nullptr;
}

// Primary-key columns in declaration order; more than one makes a composite key, as in
// user_groups.
std::vector<std::string> TableDef::PrimaryKey() const {
  std::vector<std::string> out;
  for (const auto& c : columns)
    if (c.primary_key) out.push_back(c.name);
  return out;
}

// Self-references are skipped so that a table is never its own dependency, and repeated targets
// appear once, in first-seen order.
std::vector<std::string> TableDef::Dependencies() const {
  std::vector<std::string> out;
  for (const auto& fk : foreign_keys) {
    if (fk.ref_table == name) continue;
    if (std::find(out.begin(), out.end(), fk.ref_table) == out.end()) out.push_back(fk.ref_table);
  }
  return out;
}

const std::vector<EnumDef>& EnumTypes() {
  static const std::vector<EnumDef> kEnums = {
      {"user_role", {"admin", "guru", "operator"}},
      {"student_status", {"active", "blocked"}},
      {"question_type",
       {"multiple_choice", "true_false", "agree_disagree", "complex_multiple_choice", "short_answer", "essay",
        "weighted_choice", "sorting", "matching"}},
      {"question_difficulty", {"mudah", "sedang", "sulit"}},
      {"participant_status", {"not_started", "ongoing", "finished", "blocked", "absent"}},
  };
  return kEnums;
}

// Depth-first: a table is emitted only after its dependencies. Given [students, groups] where
// students refers to groups, visiting students first emits groups, giving [groups, students].
// Dependencies missing from the given list are ignored.
std::vector<const TableDef*> DependencyOrder(const std::vector<const TableDef*>& tables) {
  std::vector<const TableDef*> out;
  std::set<std::string> done, visiting;
  std::function<void(const TableDef*)> visit = [&](const TableDef* t) {
    // A table still on the visiting stack is skipped, so a cycle A to B to A emits B before A
    // instead of recursing without end.
    if (done.count(t->name) || visiting.count(t->name)) return;
    visiting.insert(t->name);
    for (const auto& dep : t->Dependencies()) {
      auto it = std::find_if(tables.begin(), tables.end(), [&](const TableDef* x) { return x->name == dep; });
      if (it != tables.end()) visit(*it);
    }
    visiting.erase(t->name);
    done.insert(t->name);
    out.push_back(t);
  };
  for (const auto* t : tables) visit(t);
  return out;
}

// Doubles each double quote: a"b becomes "a""b".
std::string QuoteIdent(std::string_view ident) {
  std::string out = "\"";
  for (char c : ident) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string ColumnSQL(const ColumnDef& c, bool with_primary_key) {
  std::string out = QuoteIdent(c.name) + " " + c.CreateType();
  if (c.default_sql) out += " DEFAULT " + *c.default_sql;
  // With with_primary_key false, only not_null adds NOT NULL.
  if (c.not_null || (with_primary_key && c.primary_key)) out += " NOT NULL";
  return out;
}

// Foreign keys are written inline, so the referenced tables must already exist when this runs;
// DependencyOrder provides that order. Indexes are not included.
std::string CreateTableSQL(const TableDef& t, bool if_not_exists) {
  std::string sql = "CREATE TABLE ";
  if (if_not_exists) sql += "IF NOT EXISTS ";
  sql += QuoteIdent(t.name) + " (";
  bool first = true;
  for (const auto& c : t.columns) {
    if (!first) sql += ", ";
    first = false;
    sql += ColumnSQL(c);
  }
  auto pk = t.PrimaryKey();
  if (!pk.empty()) sql += ", PRIMARY KEY (" + JoinQuoted(pk) + ")";
  for (const auto& fk : t.foreign_keys) {
    sql += ", CONSTRAINT " + QuoteIdent(fk.name) + " FOREIGN KEY (" + QuoteIdent(fk.column) + ") REFERENCES " +
           QuoteIdent(fk.ref_table) + " (" + QuoteIdent(fk.ref_column) + ")";
    if (fk.cascade_delete) sql += " ON DELETE CASCADE";
  }
  sql += ")";
  // The storage text is inserted as written, without quoting.
  if (!t.storage.empty()) sql += " WITH (" + t.storage + ")";
  return sql;
}

std::string SetStorageSQL(const TableDef& t) {
  return t.storage.empty() ? "" : "ALTER TABLE " + QuoteIdent(t.name) + " SET (" + t.storage + ")";
}

std::string CreateIndexSQL(const TableDef& t, const IndexDef& idx, bool if_not_exists) {
  std::string sql = idx.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
  if (if_not_exists) sql += "IF NOT EXISTS ";
  sql += QuoteIdent(idx.name) + " ON " + QuoteIdent(t.name) + " (" + JoinQuoted(idx.columns) + ")";
  // The partial-index predicate is inserted as written, without quoting.
  if (!idx.where.empty()) sql += " WHERE " + idx.where;
  return sql;
}

std::string AddForeignKeySQL(const TableDef& t, const ForeignKeyDef& fk) {
  std::string sql = "ALTER TABLE " + QuoteIdent(t.name) + " ADD CONSTRAINT " + QuoteIdent(fk.name) + " FOREIGN KEY (" +
                    QuoteIdent(fk.column) + ") REFERENCES " + QuoteIdent(fk.ref_table) + " (" +
                    QuoteIdent(fk.ref_column) + ")";
  if (fk.cascade_delete) sql += " ON DELETE CASCADE";
  return sql;
}

std::string CreateEnumSQL(const EnumDef& e) {
  std::string sql = "CREATE TYPE " + QuoteIdent(e.name) + " AS ENUM (";
  for (std::size_t i = 0; i < e.values.size(); ++i) {
    if (i) sql += ", ";
    sql += QuoteLiteral(e.values[i]);
  }
  sql += ")";
  return sql;
}

// Trace "('Sesi 1'::character varying)": the outer parentheses are removed, the text starts with a
// quote, and the scan stops at the closing quote, giving "'Sesi 1'". Trace "(0)::numeric": it is
// not wholly parenthesised and has no leading quote, so the cut at "::" gives "(0)", which is
// unwrapped to "0".
std::string NormalizeDefault(std::string_view expr) {
  std::string_view s = Trim(expr);
  while (WhollyParenthesised(s)) s = Trim(s.substr(1, s.size() - 2));
  if (!s.empty() && s.front() == '\'') {
    // A quoted literal, possibly followed by casts: keep the literal only.
    std::size_t i = 1;
    while (i < s.size()) {
      if (s[i] == '\'') {
        // A doubled quote is an escaped quote inside the literal, so the scan steps over both
        // characters.
        if (i + 1 < s.size() && s[i + 1] == '\'') {
          i += 2;
          continue;
        }
        break;
      }
      ++i;
    }
    // When the literal never closes, the min keeps the whole text instead of reading past its end.
    return std::string(s.substr(0, std::min(i + 1, s.size())));
  }
  // Only the first "::" counts, and everything after it is dropped.
  auto cast = s.find("::");
  if (cast != std::string_view::npos) {
    s = Trim(s.substr(0, cast));
    while (WhollyParenthesised(s)) s = Trim(s.substr(1, s.size() - 2));
  }
  return std::string(s);
}

}  // namespace model
