// The table migration: creates and upgrades tables from their declarations.

#include <map>
#include <stdexcept>

#include "internal/database/migrate.h"
#include "internal/model/models.h"
#include "internal/utils/response/response.h"

namespace database {

namespace {

using model::ColumnDef;
using model::QuoteIdent;
using model::TableDef;

// One column as the catalogue reports it. AlignColumn compares it with the declared ColumnDef.
// default_expr stays empty when pg_attrdef has no row for the column.
struct ActualColumn {
  std::string type;  // format_type(): "character varying(100)", "bigint", ...
  bool not_null = false;
  std::optional<std::string> default_expr;
};

// Each statement gets its own nontransaction, so it commits on its own. A later failure does not
// undo earlier statements.
void Exec(pqxx::connection& conn, const std::string& sql) {
  pqxx::nontransaction n(conn);
  n.exec(sql);
}

// Only ordinary ('r') and partitioned ('p') tables in the current schema count. A view with the
// same name is reported as missing.
bool TableExists(pqxx::connection& conn, const std::string& table) {
  pqxx::nontransaction n(conn);
  auto r = n.exec_params(
      "SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace s ON s.oid = c.relnamespace "
      "WHERE s.nspname = current_schema() AND c.relname = $1 AND c.relkind IN ('r', 'p')",
      table);
  return !r.empty();
}

// Columns are keyed by name. attnum > 0 skips system columns, and attisdropped skips dropped ones.
// The default is the text from pg_get_expr, for example nextval('x_id_seq'::regclass).
std::map<std::string, ActualColumn> ReadColumns(pqxx::connection& conn, const std::string& table) {
  pqxx::nontransaction n(conn);
  auto r = n.exec_params(
      "SELECT a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod), a.attnotnull, "
      "       pg_catalog.pg_get_expr(d.adbin, d.adrelid) "
      "FROM pg_catalog.pg_attribute a "
      "JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
      "JOIN pg_catalog.pg_namespace s ON s.oid = c.relnamespace "
      "LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
      "WHERE s.nspname = current_schema() AND c.relname = $1 AND a.attnum > 0 AND NOT a.attisdropped",
      table);
  std::map<std::string, ActualColumn> out;
  for (const auto& row : r) {
    ActualColumn col;
    col.type = row[1].c_str();
    col.not_null = row[2].as<bool>();
    if (!row[3].is_null()) col.default_expr = row[3].c_str();
    out.emplace(row[0].c_str(), std::move(col));
  }
  return out;
}

// Matches on name only. A constraint with the declared name but another definition is left as it
// is.
bool ConstraintExists(pqxx::connection& conn, const std::string& table, const std::string& name) {
  pqxx::nontransaction n(conn);
  auto r = n.exec_params(
      "SELECT 1 FROM pg_catalog.pg_constraint k "
      "JOIN pg_catalog.pg_class c ON c.oid = k.conrelid "
      "JOIN pg_catalog.pg_namespace s ON s.oid = c.relnamespace "
      "WHERE s.nspname = current_schema() AND c.relname = $1 AND k.conname = $2",
      table, name);
  return !r.empty();
}

// Index names are unique per schema in PostgreSQL, so no table filter is needed.
bool IndexExists(pqxx::connection& conn, const std::string& name) {
  pqxx::nontransaction n(conn);
  auto r = n.exec_params(
      "SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace s ON s.oid = c.relnamespace "
      "WHERE s.nspname = current_schema() AND c.relname = $1 AND c.relkind = 'i'",
      name);
  return !r.empty();
}

// Whether the table carries each of the storage parameters ("a=1,b=2").
bool HasStorage(pqxx::connection& conn, const std::string& table, const std::string& storage) {
  pqxx::nontransaction n(conn);
  // "a=1,b=2" becomes {a=1,b=2}, and @> checks that every element appears in reloptions. Extra
  // stored options do not matter. A missing table returns no row, which yields false.
  auto r = n.exec_params(
      "SELECT coalesce(c.reloptions, '{}') @> string_to_array($2, ',') FROM pg_catalog.pg_class c "
      "JOIN pg_catalog.pg_namespace s ON s.oid = c.relnamespace "
      "WHERE s.nspname = current_schema() AND c.relname = $1",
      table, storage);
  return !r.empty() && r[0][0].as<bool>();
}

// LIMIT 1 stops at the first null found.
bool HasNulls(pqxx::connection& conn, const TableDef& t, const ColumnDef& c) {
  pqxx::nontransaction n(conn);
  auto r = n.exec("SELECT 1 FROM " + QuoteIdent(t.name) + " WHERE " + QuoteIdent(c.name) + " IS NULL LIMIT 1");
  return !r.empty();
}

bool IsForeignKeyColumn(const TableDef& t, const ColumnDef& c) {
  for (const auto& fk : t.foreign_keys)
    if (fk.column == c.name) return true;
  return false;
}

// The value that stands in for a missing one in a required column that is
// added to a table with rows (none for references, enums and times).
std::optional<std::string> ZeroLiteral(const TableDef& t, const ColumnDef& c) {
  // A foreign-key column gets no filler, since an invented 0 or '' would reference no row.
  if (IsForeignKeyColumn(t, c)) return std::nullopt;
  const std::string type = c.CanonicalType();
  // Examples: "character varying(100)" gives '', "numeric(10,2)" gives 0, and a timestamp type
  // falls through to none.
  if (type == "text" || type.rfind("character varying", 0) == 0) return "''";
  if (type == "bigint" || type.rfind("numeric", 0) == 0) return "0";
  if (type == "boolean") return "false";
  if (type == "jsonb") return "'{}'";
  return std::nullopt;
}

std::string Alter(const TableDef& t) { return "ALTER TABLE " + QuoteIdent(t.name) + " "; }

// A required column becomes NOT NULL once no row holds null in it. Rows that
// still do (an older version left them) keep the column nullable until the
// data repairs have filled them; the next run then completes the change.
void TightenNotNull(pqxx::connection& conn, const TableDef& t, const ColumnDef& c) {
  // With nulls still present, the column stays nullable and no error is raised.
  if (HasNulls(conn, t, c)) return;
  Exec(conn, Alter(t) + "ALTER COLUMN " + QuoteIdent(c.name) + " SET NOT NULL");
}

// Adding a NOT NULL column without a default fails on a table that has rows. So the column is
// added as nullable, existing rows get the zero literal, and then NOT NULL is applied. Example: a
// required boolean on a populated table gets false and becomes NOT NULL. A required timestamp with
// no filler stays nullable until no row holds null in it.
void AddColumn(pqxx::connection& conn, const TableDef& t, const ColumnDef& c) {
  ColumnDef relaxed = c;
  bool needs_fill = c.not_null && !c.HasDefault();
  if (needs_fill) relaxed.not_null = false;
  Exec(conn, Alter(t) + "ADD COLUMN " + model::ColumnSQL(relaxed, false));
  if (!needs_fill) return;
  if (auto zero = ZeroLiteral(t, c)) {
    Exec(conn, "UPDATE " + QuoteIdent(t.name) + " SET " + QuoteIdent(c.name) + " = " + *zero + " WHERE " +
                   QuoteIdent(c.name) + " IS NULL");
  }
  TightenNotNull(conn, t, c);
}

// Brings an existing column to its declared type, default and nullability. Primary-key columns
// only have their type checked.
void AlignColumn(pqxx::connection& conn, const TableDef& t, const ColumnDef& c, const ActualColumn& actual) {
  const std::string col = QuoteIdent(c.name);
  bool default_dropped = false;
  if (actual.type != c.CanonicalType()) {
    // The old default may not convert to the new type: drop it with the type
    // change (one statement) and set the declared one below.
    std::string type = c.StorageType();
    std::string sql = Alter(t);
    // A serial column keeps its sequence default through the type change.
    if (actual.default_expr && !c.IsSerial()) {
      sql += "ALTER COLUMN " + col + " DROP DEFAULT, ";
      default_dropped = true;
    }
    // The USING cast converts existing values. If a value cannot be converted, the statement fails
    // and MigrateTables stops.
    sql += "ALTER COLUMN " + col + " TYPE " + type + " USING " + col + "::" + type;
    Exec(conn, sql);
  }
  if (!c.primary_key) {
    // When the default was just dropped, the column is treated as having none, so the declared
    // default is set again.
    std::optional<std::string> have = default_dropped ? std::nullopt : actual.default_expr;
    // NormalizeDefault absorbs spelling differences between the declared text and what pg_get_expr
    // returns, so an equal default is not rewritten.
    bool differs = c.default_sql.has_value() != have.has_value() ||
                   (have && model::NormalizeDefault(*have) != model::NormalizeDefault(*c.default_sql));
    if (differs) {
      if (c.default_sql) {
        Exec(conn, Alter(t) + "ALTER COLUMN " + col + " SET DEFAULT " + *c.default_sql);
      } else {
        Exec(conn, Alter(t) + "ALTER COLUMN " + col + " DROP DEFAULT");
      }
    }
    if (c.not_null && !actual.not_null) TightenNotNull(conn, t, c);
    if (!c.not_null && actual.not_null) Exec(conn, Alter(t) + "ALTER COLUMN " + col + " DROP NOT NULL");
  }
}

// A new table is created with its indexes and returns immediately. An existing table is upgraded
// in declaration order: columns, then foreign keys, then indexes, then storage parameters. Actual
// columns that are not declared are left untouched.
void MigrateTable(pqxx::connection& conn, const TableDef& t) {
  if (!TableExists(conn, t.name)) {
    Exec(conn, model::CreateTableSQL(t, false));
    for (const auto& idx : t.indexes) Exec(conn, model::CreateIndexSQL(t, idx, true));
    return;
  }
  auto actual = ReadColumns(conn, t.name);
  for (const auto& c : t.columns) {
    auto it = actual.find(c.name);
    if (it == actual.end()) {
      AddColumn(conn, t, c);
    } else {
      AlignColumn(conn, t, c, it->second);
    }
  }
  for (const auto& fk : t.foreign_keys) {
    if (!ConstraintExists(conn, t.name, fk.name)) Exec(conn, model::AddForeignKeySQL(t, fk));
  }
  for (const auto& idx : t.indexes) {
    if (!IndexExists(conn, idx.name)) Exec(conn, model::CreateIndexSQL(t, idx, true));
  }
  if (!t.storage.empty() && !HasStorage(conn, t.name, t.storage)) Exec(conn, model::SetStorageSQL(t));
}

}  // namespace

// Uses the same text as responses: "ERROR: <message> (SQLSTATE <code>)" for database errors.
std::string ErrorText(const std::exception& e) { return response::ErrorText(e); }

void CreateEnumTypes(pqxx::connection& conn) {
  // Each type runs in its own try, so one failure does not skip the rest.
  for (const auto& e : model::EnumTypes()) {
    try {
      Exec(conn, model::CreateEnumSQL(e));
    } catch (const std::exception&) {
      // The type exists already (or cannot be made): left as it is.
    }
  }
}

void MigrateTables(pqxx::connection& conn, const std::vector<const TableDef*>& tables) {
  // DependencyOrder puts referenced tables first, so a table's foreign keys find their target. The
  // first failure ends the loop, and tables already handled keep their changes.
  for (const auto* t : model::DependencyOrder(tables)) {
    try {
      MigrateTable(conn, *t);
    } catch (const std::exception& e) {
      throw std::runtime_error(ErrorText(e));
    }
  }
}

// Keeps RecordTables' order and drops only the table whose name is AiKnowledgeBase::TableName().
std::vector<const TableDef*> MigrateToolTables() {
  std::vector<const TableDef*> out;
  for (const auto* t : model::RecordTables()) {
    if (t->name != model::AiKnowledgeBase::TableName()) out.push_back(t);
  }
  return out;
}

}  // namespace database
