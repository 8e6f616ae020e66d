#pragma once
// Schema migration: brings a new or older database to the schema declared by
// the model (model/records_*.cpp) and repairs rows older versions left behind.
// Every statement runs on its own, outside any transaction, and is written so
// that running it again changes nothing.

#include <string>
#include <vector>

#include "internal/database/database.h"
#include "internal/database/seed.h"
#include "internal/model/schema.h"

namespace database {

struct MigrateOptions {
  // Password for staff rows without a hash (data repair).
  AdminCredentials admin;
};

MigrateOptions DefaultMigrateOptions();

// The ten steps in order: enum types, column patches, the link table, the
// table migration, safety patches, time slots as text, indexes, data repairs,
// the language-model catalogue and the sequence synchronisation. Throws
// std::runtime_error with the error text only when the table migration fails
// (after printing "AutoMigrate failed: %v"); other failures are printed or
// ignored and the migration goes on.
void AutoMigrate(DB& db);
void AutoMigrate(DB& db, const MigrateOptions& opts);

// ---- building blocks, shared with the migrate program ----

// Creates the five enum types; an existing type is left unchanged and every
// error is ignored.
void CreateEnumTypes(pqxx::connection& conn);

// The table migration: creates missing tables (columns, primary key, foreign
// keys, indexes) in foreign-key order; on existing tables adds missing
// columns, brings existing declared columns to their declared type, default
// and nullability, and adds missing foreign keys and indexes. Nothing is
// dropped. Throws std::runtime_error (the error's text) at the first failure.
void MigrateTables(pqxx::connection& conn, const std::vector<const model::TableDef*>& tables);

// The 29 tables the migrate program handles: the record tables without the
// help-article table.
std::vector<const model::TableDef*> MigrateToolTables();

// The two safety patches (users.nip; md_role_permissions), in order.
std::vector<std::string> SafetyPatchStatements();
// The block that turns time-of-day columns of event_sessions into text.
std::string EventSessionTimesAsTextSQL();
// CREATE INDEX IF NOT EXISTS of the partial index idx_sessions_ongoing.
std::string OngoingSessionsIndexSQL();

// The text of a failed statement as the console shows it:
// "ERROR: <message> (SQLSTATE <code>)" for database errors.
std::string ErrorText(const std::exception& e);

}  // namespace database
