#pragma once
// The declarative description of the schema: tables with their columns,
// defaults, indexes and foreign keys, and the enum types. Each record's
// declaration (records.cpp) produces its TableDef; the migration creates and
// upgrades tables from these descriptions and from nothing else.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace model {

// Columns that the application stamps with the current time.
enum class AutoTime {
  kNone,
  kOnCreate,           // set on insert when the value is zero
  kOnCreateAndUpdate,  // set on insert when zero, and by every update
};

struct ColumnDef {
  std::string name;
  // The declared type: "bigserial", "bigint", "boolean", "text", "varchar(N)",
  // "decimal(P,S)", "timestamptz", "date", "jsonb" or an enum type's name.
  std::string type;
  bool not_null = false;
  bool primary_key = false;
  // SQL expression of the column default ("''", "true", "75", "'{}'"), if any.
  std::optional<std::string> default_sql;
  AutoTime auto_time = AutoTime::kNone;

  bool IsSerial() const { return type == "bigserial"; }
  // A serial column draws its default from its sequence.
  bool HasDefault() const { return default_sql.has_value() || IsSerial(); }
  // The type as PostgreSQL's format_type() writes it ("character varying(100)").
  std::string CanonicalType() const;
  // The type to use in CREATE/ALTER statements ("bigserial" stays "bigserial").
  std::string CreateType() const;
  // The type a column of this declaration has once created ("bigint" for bigserial).
  std::string StorageType() const;
};

struct IndexDef {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;
  std::string where;  // SQL predicate of a partial index, empty for a full one
};

struct ForeignKeyDef {
  std::string name;
  std::string column;
  std::string ref_table;
  std::string ref_column = "id";
  bool cascade_delete = false;
};

struct TableDef {
  std::string name;
  std::vector<ColumnDef> columns;
  std::vector<IndexDef> indexes;
  std::vector<ForeignKeyDef> foreign_keys;
  // Storage parameters ("toast_tuple_target=128"), comma-separated; given
  // to a new table and set on an existing one that lacks them.
  std::string storage;

  const ColumnDef* Column(std::string_view column) const;
  const IndexDef* Index(std::string_view index) const;
  std::vector<std::string> PrimaryKey() const;
  // Tables this one refers to (without itself).
  std::vector<std::string> Dependencies() const;
};

struct EnumDef {
  std::string name;
  std::vector<std::string> values;
};

// The five enum types, in creation order.
const std::vector<EnumDef>& EnumTypes();

// The 30 record tables in the order they are handed to the table migration
// (User, Level, Group, Program, ..., QuestionBankAccess, AiKnowledgeBase).
const std::vector<const TableDef*>& RecordTables();
// The operators' class links (no record type; two cascading foreign keys).
const TableDef& UserGroupsTable();
// Finished exam sessions whose scoring has not been written yet (no record
// type; the row goes with its session).
const TableDef& PendingScoringsTable();
// The table of a name among the record tables and user_groups, or nullptr.
const TableDef* FindTable(std::string_view name);

// Orders tables so that every table comes after the tables its foreign keys
// refer to, otherwise keeping the given order.
std::vector<const TableDef*> DependencyOrder(const std::vector<const TableDef*>& tables);

// ---- SQL text of the declarations (identifiers are always quoted) ----

std::string QuoteIdent(std::string_view ident);
// "\"name\" varchar(100) DEFAULT 'x' NOT NULL"
std::string ColumnSQL(const ColumnDef& c, bool with_primary_key = true);
// CREATE TABLE with columns, primary key, foreign keys and storage parameters
// (indexes separately).
std::string CreateTableSQL(const TableDef& t, bool if_not_exists);
// ALTER TABLE ... SET (storage parameters); empty when the table has none.
std::string SetStorageSQL(const TableDef& t);
std::string CreateIndexSQL(const TableDef& t, const IndexDef& idx, bool if_not_exists = true);
std::string AddForeignKeySQL(const TableDef& t, const ForeignKeyDef& fk);
// CREATE TYPE name AS ENUM ('a', 'b')
std::string CreateEnumSQL(const EnumDef& e);

// A default expression without the casts PostgreSQL adds when it shows one:
// "'Sesi 1'::character varying" -> "'Sesi 1'", "(0)::numeric" -> "0".
std::string NormalizeDefault(std::string_view expr);

}  // namespace model
