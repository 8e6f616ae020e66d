// AutoMigrate: the ten steps of the start-up migration.

#include "internal/database/migrate.h"

#include <stdexcept>

#include "internal/logger/console.h"
#include "internal/model/models.h"
#include "internal/repository/religion/religion_repository.h"
#include "internal/utils/crypto/password.h"

namespace database {

namespace {

using model::ColumnDef;
using model::QuoteIdent;
using model::TableDef;

void Exec(pqxx::connection& conn, const std::string& sql) {
  pqxx::nontransaction n(conn);
  n.exec(sql);
}

// Runs a statement whose failure is expected on some databases (a table that
// does not exist yet, a column that was converted already) and means nothing.
void ExecIgnoringErrors(pqxx::connection& conn, const std::string& sql) {
  try {
    Exec(conn, sql);
  } catch (const std::exception&) {
  }
}

std::string Alter(const TableDef& t) { return "ALTER TABLE " + QuoteIdent(t.name) + " "; }

const ColumnDef& Column(const TableDef& t, const char* name) {
  const ColumnDef* c = t.Column(name);
  if (!c) throw std::logic_error(std::string("undeclared column ") + t.name + "." + name);
  return *c;
}

std::string AddColumnIfMissing(const TableDef& t, const ColumnDef& c) {
  return Alter(t) + "ADD COLUMN IF NOT EXISTS " + model::ColumnSQL(c, false);
}

std::string ChangeType(const TableDef& t, const char* column, bool cast_to_text) {
  const ColumnDef& c = Column(t, column);
  std::string sql = Alter(t) + "ALTER COLUMN " + QuoteIdent(c.name) + " TYPE " + c.StorageType();
  if (cast_to_text) sql += " USING " + QuoteIdent(c.name) + "::text";
  return sql;
}

// PostgreSQL's own spelling of a declared type, as format_type gives it.
std::string FormattedType(const std::string& declared) {
  if (declared.rfind("varchar(", 0) == 0) return "character varying" + declared.substr(7);
  return declared;
}

// ChangeType, only when the column's type is not the declared one yet: a
// change rewrites the whole table (every session ever sat, every audit line)
// and leaves it without its visibility map, and this runs on every start.
std::string ChangeTypeWhenDifferent(const TableDef& t, const char* column, bool cast_to_text) {
  const ColumnDef& c = Column(t, column);
  return "DO $$ BEGIN IF (SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = to_regclass('" +
         QuoteIdent(t.name) + "') AND attname = '" + c.name + "' AND NOT attisdropped) IS DISTINCT FROM '" +
         FormattedType(c.StorageType()) + "' THEN " + ChangeType(t, column, cast_to_text) + "; END IF; END $$";
}

// Step 2: columns that older versions of the schema lack or typed differently.
std::vector<std::string> ColumnPatches() {
  std::vector<std::string> out;
  const TableDef& inst = model::Institution::Table();
  for (const char* name : {"npsn", "address", "city", "postal_code", "contact", "email", "website", "leader_title",
                           "leader_name", "leader_nip", "signature_path", "logo_path", "left_logo_path", "header"}) {
    out.push_back(AddColumnIfMissing(inst, Column(inst, name)));
  }
  // The letterhead was once a JSON column; it is text now (a JSON value keeps its text).
  const ColumnDef& header = Column(inst, "header");
  out.push_back(Alter(inst) + "ALTER COLUMN \"header\" DROP DEFAULT");
  out.push_back(Alter(inst) + "ALTER COLUMN \"header\" TYPE text USING \"header\"::text");
  out.push_back(Alter(inst) + "ALTER COLUMN \"header\" SET DEFAULT " + header.default_sql.value_or("'{}'"));

  const TableDef& sched = model::Schedule::Table();
  for (const char* name : {"target_type", "type_order", "diagnostic_report"}) {
    out.push_back(AddColumnIfMissing(sched, Column(sched, name)));
  }
  // Existing questions of an older database get an empty key list.
  ColumnDef answer_key = Column(model::Question::Table(), "answer_key");
  answer_key.default_sql = "'[]'";
  out.push_back(AddColumnIfMissing(model::Question::Table(), answer_key));

  out.push_back(ChangeTypeWhenDifferent(sched, "session_name", false));
  out.push_back(ChangeTypeWhenDifferent(model::Student::Table(), "session_name", false));
  out.push_back(ChangeTypeWhenDifferent(model::ExamSession::Table(), "ip_address", true));
  out.push_back(ChangeTypeWhenDifferent(model::AuditLog::Table(), "ip_address", true));
  return out;
}

// Step 3: the operators' class links and their indexes.
void EnsureUserGroups(pqxx::connection& conn) {
  const TableDef& t = model::UserGroupsTable();
  try {
    Exec(conn, model::CreateTableSQL(t, true));
    for (const auto& idx : t.indexes) Exec(conn, model::CreateIndexSQL(t, idx, true));
  } catch (const std::exception&) {
    // On a new database users and groups do not exist yet; retried after step 4.
  }
}

std::string PrintableError(const std::exception& e) { return ErrorText(e); }

// Step 8: repairs of rows that older versions left behind. Failures are ignored.
void RepairData(pqxx::connection& conn, const MigrateOptions& opts) {
  // 1. Staff accounts without a password hash get the default administrator password.
  try {
    pqxx::nontransaction n(conn);
    auto missing = n.exec("SELECT count(*) FROM \"users\" WHERE \"password_hash\" = '' OR \"password_hash\" IS NULL");
    if (missing[0][0].as<long long>() > 0 && !opts.admin.password.empty()) {
      std::string hash = crypto::HashPassword(opts.admin.password);
      auto r = n.exec_params(
          "UPDATE \"users\" SET \"password_hash\" = $1 WHERE \"password_hash\" = '' OR \"password_hash\" IS NULL",
          hash);
      if (r.affected_rows() > 0 && opts.admin.password_generated) {
        logger::PrintWarning("DEFAULT_ADMIN_PASSWORD belum diatur: " + std::to_string(r.affected_rows()) +
                             " akun staf tanpa password kini memakai password acak: " + opts.admin.password +
                             " (segera ganti password ini)");
      }
    }
  } catch (const std::exception&) {
  }

  // 2. Students without a clear password get their student code.
  ExecIgnoringErrors(conn,
                     "UPDATE \"students\" SET \"password_plain\" = \"student_id\" "
                     "WHERE \"password_plain\" = '' OR \"password_plain\" IS NULL");

  // 3. Schedules without any bank link get the banks their sessions drew questions from.
  ExecIgnoringErrors(
      conn,
      "INSERT INTO \"schedule_banks\" (\"schedule_id\", \"bank_id\", \"sequence\") "
      "SELECT DISTINCT es.\"schedule_id\", q.\"bank_id\", 0 "
      "FROM \"exam_sessions\" es "
      "CROSS JOIN LATERAL jsonb_array_elements_text(CASE WHEN jsonb_typeof(es.\"question_sequence\") = "
      "'array' THEN es.\"question_sequence\" ELSE '[]'::jsonb END) AS e(qid) "
      "JOIN \"questions\" q ON q.\"id\" = (CASE WHEN e.qid ~ '^[0-9]{1,18}(\\.0+)?$' "
      "THEN trunc(e.qid::numeric)::bigint END) "
      "WHERE NOT EXISTS (SELECT 1 FROM \"schedule_banks\" sb WHERE sb.\"schedule_id\" = es.\"schedule_id\") "
      "ON CONFLICT (\"schedule_id\", \"bank_id\") DO NOTHING");

  // 4. A schedule linked to a mixed bank is not also linked to the banks it draws from.
  ExecIgnoringErrors(conn,
                     "DELETE FROM \"schedule_banks\" sb USING \"schedule_banks\" mb "
                     "JOIN \"question_banks\" m ON m.\"id\" = mb.\"bank_id\" "
                     "WHERE mb.\"schedule_id\" = sb.\"schedule_id\" AND mb.\"bank_id\" <> sb.\"bank_id\" "
                     "AND m.\"bank_type\" = 'mix' "
                     "AND jsonb_typeof(m.\"question_config\" -> 'parent_bank_ids') = 'array' "
                     "AND (m.\"question_config\" -> 'parent_bank_ids') @> to_jsonb(sb.\"bank_id\")");

  // 5. Question counters of standard banks (mixed banks hold no questions of their own).
  ExecIgnoringErrors(
      conn,
      "UPDATE \"question_banks\" qb SET \"total_questions\" = c.n "
      "FROM (SELECT b.\"id\", (SELECT count(*) FROM \"questions\" q WHERE q.\"bank_id\" = b.\"id\") AS n "
      "      FROM \"question_banks\" b) c "
      "WHERE c.\"id\" = qb.\"id\" AND (qb.\"bank_type\" IS NULL OR qb.\"bank_type\" <> 'mix') "
      "AND qb.\"total_questions\" IS DISTINCT FROM c.n");

  // 6. The AI switches belong to the group "ai".
  ExecIgnoringErrors(conn,
                     "UPDATE \"app_settings\" SET \"group\" = 'ai' "
                     "WHERE \"key\" IN ('ai_share_to_teachers', 'ai_allow_teacher_custom_keys') "
                     "AND \"group\" IS DISTINCT FROM 'ai'");

  // 7. Religions written in another spelling of a known religion ("Budha",
  //    "Katholik", "kong hu cu", a no-break space after one) take its one
  //    stored form, so religion exams find them. The spelling is read in C++,
  //    as the import and the forms read it.
  try {
    pqxx::work tx(conn);
    repository::religion::NormalizeStoredReligions(tx);
    tx.commit();
  } catch (const std::exception&) {
  }
}

}  // namespace

MigrateOptions DefaultMigrateOptions() {
  MigrateOptions opts;
  opts.admin = AdminCredentialsFromConfig();
  return opts;
}

std::vector<std::string> SafetyPatchStatements() {
  const TableDef& users = model::User::Table();
  return {
      AddColumnIfMissing(users, Column(users, "nip")),
      "CREATE TABLE IF NOT EXISTS \"md_role_permissions\" ("
      "\"id\" bigserial PRIMARY KEY, "
      "\"role\" varchar(50) NOT NULL, "
      "\"config\" jsonb NOT NULL DEFAULT '{}', "
      "\"updated_at\" timestamptz DEFAULT CURRENT_TIMESTAMP, "
      "CONSTRAINT \"uni_md_role_permissions_role\" UNIQUE (\"role\"))",
  };
}

std::string EventSessionTimesAsTextSQL() {
  const TableDef& t = model::EventSession::Table();
  return "DO $$ BEGIN "
         "IF EXISTS (SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema() "
         "AND table_name = 'event_sessions' AND column_name = 'start_time' "
         "AND data_type NOT IN ('character varying', 'character', 'text')) THEN " +
         ChangeType(t, "start_time", true) + "; " + ChangeType(t, "end_time", true) +
         "; "
         "END IF; END $$";
}

std::string OngoingSessionsIndexSQL() {
  const TableDef& t = model::ExamSession::Table();
  return model::CreateIndexSQL(t, *t.Index("idx_sessions_ongoing"), true);
}

void AutoMigrate(DB& db) { AutoMigrate(db, DefaultMigrateOptions()); }

void AutoMigrate(DB& db, const MigrateOptions& opts) {
  auto conn = db.Acquire();

  // 1. Enum types.
  CreateEnumTypes(*conn);

  // 2. Column patches for older databases (each on its own; failures mean the
  //    table is new or the column is in shape already).
  for (const auto& sql : ColumnPatches()) ExecIgnoringErrors(*conn, sql);

  // 3. The link table (on a new database again after step 4).
  EnsureUserGroups(*conn);

  // 4. Tables.
  try {
    MigrateTables(*conn, model::RecordTables());
  } catch (const std::exception& e) {
    logger::PrintError(std::string("AutoMigrate failed: ") + e.what());
    throw std::runtime_error(e.what());
  }
  EnsureUserGroups(*conn);
  // The queue of finished sessions still to be scored.
  try {
    MigrateTables(*conn, {&model::PendingScoringsTable()});
  } catch (const std::exception& e) {
    logger::PrintError(std::string("Failed to migrate pending_scorings: ") + e.what());
  }

  // 5. Safety patches.
  for (const auto& sql : SafetyPatchStatements()) {
    try {
      Exec(*conn, sql);
    } catch (const std::exception& e) {
      logger::PrintError("Safety patch query failed: " + PrintableError(e));
    }
  }

  // 6. Time slots as text.
  try {
    Exec(*conn, EventSessionTimesAsTextSQL());
  } catch (const std::exception& e) {
    logger::PrintError("Failed to alter event_sessions columns: " + PrintableError(e));
  }

  // 7. Indexes and the help articles' switch.
  const TableDef& kb = model::AiKnowledgeBase::Table();
  const std::vector<std::string> index_queries = {
      OngoingSessionsIndexSQL(),
      model::CreateIndexSQL(kb, *kb.Index("idx_ai_kb_title"), true),
      "UPDATE \"ai_knowledge_bases\" SET \"is_active\" = true WHERE \"is_active\" = false",
  };
  for (const auto& sql : index_queries) {
    try {
      Exec(*conn, sql);
    } catch (const std::exception& e) {
      logger::PrintError("Failed to execute database index/sync query: " + PrintableError(e));
    }
  }

  // 8. Data repairs.
  RepairData(*conn, opts);

  // 9. The language-model catalogue.
  try {
    pqxx::work w(*conn);
    SeedAiModels(w);
    w.commit();
  } catch (const std::exception&) {
  }

  // 10. Sequences.
  try {
    pqxx::nontransaction n(*conn);
    SyncSequences(n);
  } catch (const std::exception& e) {
    logger::PrintError("Failed to sync sequences: " + PrintableError(e));
  }
}

}  // namespace database
