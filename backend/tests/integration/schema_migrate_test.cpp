// AutoMigrate against a real PostgreSQL: a new database, a second run, an
// older schema with rows to repair, and a table migration that fails.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/database/migrate.h"
#include "internal/model/models.h"
#include "internal/utils/crypto/password.h"
#include "tests/support/pg.h"
#include "tests/support/sql.h"

namespace {

using testsupport::TestDatabase;

// Seeds the default administrator. The older-schema test also expects staff rows without a hash to
// get this password.
constexpr const char* kAdminPassword = "kata-sandi-admin";

database::MigrateOptions Options() {
  database::MigrateOptions o;
  o.admin.email = "admin@sekolah.local";
  o.admin.password = kAdminPassword;
  return o;
}

using testsupport::Count;
using testsupport::One;
using testsupport::Query;

// The first of the fixed paths that exists; otherwise the bare name, which the shell looks up on
// PATH.
std::string PgDumpPath() {
  for (const char* p : {"/usr/lib/postgresql/15/bin/pg_dump", "/usr/bin/pg_dump"}) {
    if (std::filesystem::exists(p)) return p;
  }
  return "pg_dump";
}

// pg_dump of the test database (PGHOST/PGPORT/PGUSER come from the environment),
// without the per-run \restrict key lines.
std::string Dump(TestDatabase& db, const char* mode) {
  // An empty mode dumps schema and data. stderr is merged in, so a pg_dump error becomes part of
  // the text that is compared.
  std::string cmd = PgDumpPath() + " " + mode + " --no-owner -d " + db.name() + " 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  // This marker is the same on every call, so the non-empty check on the dump is what catches a
  // failed run.
  if (!p) return "popen failed";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The exit status is not checked; only the captured text counts.
  pclose(p);
  std::string kept;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(pos, end - pos);
    if (line.rfind("\\restrict", 0) != 0 && line.rfind("\\unrestrict", 0) != 0) kept += line + "\n";
    pos = end + 1;
  }
  return kept;
}

// The first line where two dumps differ, for a readable failure.
std::string FirstDifference(const std::string& a, const std::string& b) {
  // i ends at the first unequal character, or at the end of the shorter string. Equal strings
  // return "".
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == a.size() && i == b.size()) return "";
  // Backs up to the start of the line holding i. For a = "x\ny" and b = "x\nz", i is 2, the
  // newline is at 1 and start is 2, giving "y" against "z". Both sides are cut at the same offset,
  // 160 characters long.
  std::size_t start = a.rfind('\n', i);
  start = start == std::string::npos ? 0 : start + 1;
  return "before: " + a.substr(start, 160) + "\nafter:  " + b.substr(start, 160);
}

TEST(SchemaMigrate, NewDatabaseGetsTheDeclaredSchema) {
  TestDatabase db;
  database::AutoMigrate(db.db(), Options());

  // Enum types with their labels in order.
  const std::map<std::string, std::string> enums = {
      {"user_role", "{admin,guru,operator}"},
      {"student_status", "{active,blocked}"},
      {"question_type",
       "{multiple_choice,true_false,agree_disagree,complex_multiple_choice,short_answer,essay,weighted_choice,"
       "sorting,matching}"},
      {"question_difficulty", "{mudah,sedang,sulit}"},
      {"participant_status", "{not_started,ongoing,finished,blocked,absent}"},
  };
  // Labels are aggregated in their declared order, so a reordered enum fails.
  for (const auto& [name, labels] : enums) {
    EXPECT_EQ(One(db,
                  "SELECT array_agg(e.enumlabel ORDER BY e.enumsortorder)::text FROM pg_enum e "
                  "JOIN pg_type t ON t.oid = e.enumtypid WHERE t.typname = '" +
                      name + "'"),
              labels);
  }

  // Tables with storage parameters of their own.
  EXPECT_EQ(One(db,
                "SELECT string_agg(relname || ' ' || reloptions::text, ', ') FROM pg_class WHERE relkind = 'r' "
                "AND reloptions IS NOT NULL AND relnamespace = 'public'::regnamespace"),
            "exam_sessions {toast_tuple_target=128}");

  // Every table, and every declared column with its type, default and nullability.
  std::vector<const model::TableDef*> tables = model::RecordTables();
  // The two link tables are checked along with the record tables.
  tables.push_back(&model::UserGroupsTable());
  tables.push_back(&model::PendingScoringsTable());
  // The public schema holds exactly 32 tables, so an undeclared extra table also fails.
  EXPECT_EQ(Count(db, "SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public'"), 32);
  // For each table, columns come in attnum order without dropped ones. Count and name order must
  // match the declaration. A primary key counts as not null. Defaults are compared after
  // normalizing both sides. Serial columns skip the null-default check because they carry a
  // sequence default.
  for (const auto* t : tables) {
    auto cols = Query(db,
                      "SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull, "
                      "pg_get_expr(d.adbin, d.adrelid) FROM pg_attribute a "
                      "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
                      "WHERE a.attrelid = 'public." +
                          t->name +
                          "'::regclass AND a.attnum > 0 AND NOT a.attisdropped "
                          "ORDER BY a.attnum");
    ASSERT_EQ(cols.size(), t->columns.size()) << t->name;
    for (std::size_t i = 0; i < cols.size(); ++i) {
      const auto& c = t->columns[i];
      EXPECT_EQ(cols[i][0].c_str(), c.name) << t->name;  // declaration order
      EXPECT_EQ(cols[i][1].c_str(), c.CanonicalType()) << t->name << "." << c.name;
      EXPECT_EQ(cols[i][2].as<bool>(), c.not_null || c.primary_key) << t->name << "." << c.name;
      if (c.default_sql) {
        EXPECT_EQ(model::NormalizeDefault(cols[i][3].c_str()), model::NormalizeDefault(*c.default_sql))
            << t->name << "." << c.name;
      } else if (!c.IsSerial()) {
        EXPECT_TRUE(cols[i][3].is_null()) << t->name << "." << c.name;
      }
    }
  }
  // A few columns checked against the written form, independently of the declarations.
  EXPECT_EQ(One(db,
                "SELECT column_default FROM information_schema.columns WHERE table_name = 'rooms' "
                "AND column_name = 'capacity'"),
            "30");
  // theta must be numeric with precision 6 and scale 4.
  EXPECT_EQ(One(db,
                "SELECT data_type || ':' || numeric_precision || ',' || numeric_scale FROM information_schema.columns "
                "WHERE table_name = 'exam_sessions' AND column_name = 'theta'"),
            "numeric:6,4");
  // The default as PostgreSQL prints it, with its cast.
  EXPECT_EQ(One(db,
                "SELECT column_default FROM information_schema.columns WHERE table_name = 'students' "
                "AND column_name = 'session_name'"),
            "'Sesi 1'::character varying");

  // Named indexes, the partial one included.
  const std::vector<std::string> indexes = {"idx_users_email",
                                            "idx_user_groups_user_id",
                                            "idx_user_groups_group_id",
                                            "idx_levels_code",
                                            "idx_programs_code",
                                            "idx_groups_level_id",
                                            "idx_groups_program_id",
                                            "idx_subjects_code",
                                            "idx_students_student_code",
                                            "idx_app_settings_key",
                                            "idx_md_role_permissions_role",
                                            "idx_ai_knowledge_bases_category",
                                            "idx_ai_kb_title",
                                            "idx_ai_knowledge_bases_is_active",
                                            "idx_question_banks_code",
                                            "idx_question_banks_slug",
                                            "idx_question_passages_bank_id",
                                            "idx_questions_bank_id",
                                            "idx_question_options_question_id",
                                            "idx_assessment_ranges_bank_id",
                                            "idx_event_student",
                                            "idx_event_exam_number",
                                            "idx_schedule_bank",
                                            "idx_schedule_group",
                                            "idx_schedule_student",
                                            "idx_exam_sessions_schedule_id",
                                            "idx_exam_sessions_student_id",
                                            "idx_sessions_ongoing",
                                            "idx_sessions_finished_score",
                                            "idx_sessions_finished_schedule",
                                            "idx_sessions_finished_at",
                                            "idx_exam_violations_session_id"};
  // Each name must exist exactly once in the public schema.
  for (const auto& name : indexes) {
    EXPECT_EQ(Count(db, "SELECT count(*) FROM pg_indexes WHERE schemaname = 'public' AND indexname = '" + name + "'"),
              1)
        << name;
  }
  // The partial index covers only ongoing sessions.
  EXPECT_EQ(One(db, "SELECT indexdef FROM pg_indexes WHERE indexname = 'idx_sessions_ongoing'"),
            "CREATE INDEX idx_sessions_ongoing ON public.exam_sessions USING btree (schedule_id) WHERE (status = "
            "'ongoing'::participant_status)");
  // At most one allocation per event and student.
  EXPECT_EQ(One(db, "SELECT indexdef FROM pg_indexes WHERE indexname = 'idx_event_student'"),
            "CREATE UNIQUE INDEX idx_event_student ON public.exam_allocations USING btree (event_id, student_id)");

  // Named foreign keys; only the two of user_groups and the one of
  // pending_scorings cascade.
  const std::vector<std::string> fks = {"fk_levels_groups",
                                        "fk_groups_program",
                                        "fk_programs_subjects",
                                        "fk_levels_students",
                                        "fk_groups_students",
                                        "fk_programs_students",
                                        "fk_audit_logs_user",
                                        "fk_audit_logs_student",
                                        "fk_users_owned_banks",
                                        "fk_subjects_question_banks",
                                        "fk_question_banks_accesses",
                                        "fk_users_accessible_banks",
                                        "fk_question_banks_question_passages",
                                        "fk_question_banks_questions",
                                        "fk_question_passages_questions",
                                        "fk_questions_options",
                                        "fk_question_banks_assessment_ranges",
                                        "fk_exam_events_rooms",
                                        "fk_exam_events_sessions",
                                        "fk_exam_events_allocations",
                                        "fk_exam_allocations_student",
                                        "fk_exam_allocations_room",
                                        "fk_event_sessions_allocations",
                                        "fk_exam_events_schedules",
                                        "fk_schedules_created_by",
                                        "fk_schedules_archived_by",
                                        "fk_schedules_schedule_banks",
                                        "fk_question_banks_schedules",
                                        "fk_schedules_schedule_groups",
                                        "fk_schedule_groups_group",
                                        "fk_schedules_participants",
                                        "fk_exam_participants_student",
                                        "fk_rooms_participants",
                                        "fk_schedules_sessions",
                                        "fk_exam_sessions_student",
                                        "fk_exam_violations_session"};
  // Each named key must have delete action "a", PostgreSQL's NO ACTION, so deleting a referenced
  // row is refused.
  for (const auto& name : fks) {
    EXPECT_EQ(One(db, "SELECT confdeltype FROM pg_constraint WHERE contype = 'f' AND conname = '" + name + "'"), "a")
        << name;
  }
  // The named keys plus the three cascading ones are all the foreign keys there are.
  EXPECT_EQ(Count(db, "SELECT count(*) FROM pg_constraint WHERE contype = 'f'"),
            static_cast<long long>(fks.size()) + 3);
  // The cascading keys, sorted by name.
  EXPECT_EQ(One(db,
                "SELECT string_agg(conrelid::regclass::text || '.' || conname, ',' ORDER BY conname) "
                "FROM pg_constraint WHERE contype = 'f' AND confdeltype = 'c'"),
            "pending_scorings.fk_pending_scorings_session,user_groups.fk_user_groups_group,"
            "user_groups.fk_user_groups_user");

  // The model catalogue came in before the sequences were set: ids 1 to 10;
  // every empty table hands out 2 first.
  EXPECT_EQ(One(db, "SELECT string_agg(id::text, ',' ORDER BY id) FROM ai_models"), "1,2,3,4,5,6,7,8,9,10");
  // An empty table hands out 2 to its first insert.
  EXPECT_EQ(One(db, "INSERT INTO levels (code, name) VALUES ('X', 'Kelas 10') RETURNING id"), "2");
  // The catalogue table continues after its ten seeded rows.
  EXPECT_EQ(One(db, "INSERT INTO ai_models (provider, code, name) VALUES ('p', 'c', 'n') RETURNING id"), "11");
}

TEST(SchemaMigrate, SecondRunChangesNothing) {
  TestDatabase db;
  database::AutoMigrate(db.db(), Options());
  const std::string schema = Dump(db, "--schema-only");
  const std::string all = Dump(db, "");
  // Checks that the dump really holds the schema, since two failed pg_dump runs would print the
  // same error and compare equal.
  ASSERT_NE(schema.find("CREATE TABLE public.exam_sessions"), std::string::npos) << schema.substr(0, 500);
  database::AutoMigrate(db.db(), Options());
  // The schema dump and the full dump both match after a rerun, so the second run changes no
  // definition and no row.
  EXPECT_EQ(FirstDifference(schema, Dump(db, "--schema-only")), "");
  EXPECT_EQ(FirstDifference(all, Dump(db, "")), "");
}

// An older schema: integer ids, nullable password columns, a JSON letterhead,
// time-of-day columns, missing columns and rows that need the data repairs.
const char* kOlderSchema = R"SQL(
CREATE TYPE user_role AS ENUM ('admin', 'guru', 'operator');
CREATE TYPE student_status AS ENUM ('active', 'blocked');
CREATE TYPE question_type AS ENUM ('multiple_choice', 'true_false', 'agree_disagree', 'complex_multiple_choice',
  'short_answer', 'essay', 'weighted_choice', 'sorting', 'matching');
CREATE TYPE participant_status AS ENUM ('not_started', 'ongoing', 'finished', 'blocked', 'absent');

CREATE TABLE users (id serial PRIMARY KEY, name varchar(100) NOT NULL, email varchar(255) NOT NULL,
  password_hash text, role user_role NOT NULL, is_active boolean DEFAULT true,
  created_at timestamptz, updated_at timestamptz);
CREATE UNIQUE INDEX idx_users_email ON users (email);
INSERT INTO users (id, name, email, password_hash, role) VALUES
  (1, 'Admin', 'admin@lama.sch.id', '$2a$10$keepthishashkeepthishashkeepthishashkeepthishashkeepxx', 'admin'),
  (2, 'Guru Tanpa Hash', 'guru1@lama.sch.id', NULL, 'guru'),
  (3, 'Guru Hash Kosong', 'guru2@lama.sch.id', '', 'guru');

CREATE TABLE students (id bigserial PRIMARY KEY, student_id varchar(50) NOT NULL, name varchar(100) NOT NULL,
  password_hash text NOT NULL DEFAULT '', password_plain varchar(100), session_name varchar(50) DEFAULT 'Sesi 1',
  status student_status DEFAULT 'active', created_at timestamptz, updated_at timestamptz);
INSERT INTO students (id, student_id, name, password_plain) VALUES
  (1, 'S001', 'Ani', NULL), (2, 'S002', 'Budi', ''), (3, 'S003', 'Cici', 'rahasia');

CREATE TABLE institutions (id bigserial PRIMARY KEY, name varchar(200) NOT NULL DEFAULT '',
  header jsonb DEFAULT '{}', updated_at timestamptz);
INSERT INTO institutions (id, name, header) VALUES (1, 'SMA Lama', '{"width": 70}');

CREATE TABLE exam_events (id bigserial PRIMARY KEY, name varchar(255) NOT NULL, start_date date NOT NULL,
  end_date date NOT NULL, is_active boolean DEFAULT true, created_at timestamptz, updated_at timestamptz);
INSERT INTO exam_events (id, name, start_date, end_date) VALUES (1, 'PAS', '2026-01-05', '2026-01-09');
CREATE TABLE event_sessions (id bigserial PRIMARY KEY, event_id bigint NOT NULL, name varchar(100) NOT NULL,
  start_time time NOT NULL, end_time time NOT NULL, is_active boolean DEFAULT true,
  created_at timestamptz, updated_at timestamptz);
INSERT INTO event_sessions (id, event_id, name, start_time, end_time) VALUES (1, 1, 'Sesi 1', '07:30', '09:30');

CREATE TABLE question_banks (id bigserial PRIMARY KEY, owner_id bigint NOT NULL, code varchar(100) NOT NULL,
  title varchar(255) NOT NULL, slug varchar(300) NOT NULL, total_questions bigint DEFAULT 0,
  bank_type varchar(20) DEFAULT 'standard', question_config jsonb DEFAULT '{}',
  created_at timestamptz, updated_at timestamptz);
INSERT INTO question_banks (id, owner_id, code, title, slug, total_questions, bank_type, question_config) VALUES
  (1, 1, 'B1', 'Bank 1', 'bank-1', 99, 'standard', '{}'),
  (2, 1, 'B2', 'Bank 2', 'bank-2', 0, NULL, '{}'),
  (3, 1, 'MIX', 'Campuran', 'campuran', 5, 'mix', '{"parent_bank_ids": [1, 2]}');
CREATE TABLE questions (id bigserial PRIMARY KEY, bank_id bigint NOT NULL, type question_type NOT NULL,
  content text NOT NULL, created_at timestamptz, updated_at timestamptz);
INSERT INTO questions (id, bank_id, type, content) VALUES
  (10, 1, 'essay', 'q10'), (11, 1, 'essay', 'q11'), (20, 2, 'essay', 'q20');

CREATE TABLE schedules (id bigserial PRIMARY KEY, title varchar(255) NOT NULL, start_datetime timestamptz NOT NULL,
  end_datetime timestamptz NOT NULL, duration_minutes bigint NOT NULL, session_name varchar(50) DEFAULT 'Sesi 1',
  created_at timestamptz, updated_at timestamptz);
INSERT INTO schedules (id, title, start_datetime, end_datetime, duration_minutes) VALUES
  (1, 'Tanpa bank', now(), now(), 60), (2, 'Campuran dan induk', now(), now(), 60),
  (3, 'Punya bank', now(), now(), 60), (4, 'Urutan rusak', now(), now(), 60);
CREATE TABLE schedule_banks (id bigserial PRIMARY KEY, schedule_id bigint NOT NULL, bank_id bigint NOT NULL,
  sequence bigint DEFAULT 0);
INSERT INTO schedule_banks (schedule_id, bank_id, sequence) VALUES (2, 3, 0), (2, 1, 1), (3, 2, 0);

CREATE TABLE exam_sessions (id bigserial PRIMARY KEY, schedule_id bigint NOT NULL, student_id bigint NOT NULL,
  status participant_status DEFAULT 'not_started', ip_address inet, question_sequence jsonb DEFAULT '[]',
  created_at timestamptz, updated_at timestamptz);
INSERT INTO exam_sessions (id, schedule_id, student_id, ip_address, question_sequence) VALUES
  (1, 1, 1, '10.0.0.5', '[10, "20"]'), (2, 1, 2, NULL, '[20]'), (3, 3, 1, NULL, '[10]'), (4, 4, 1, NULL, '{"x": 1}');

CREATE TABLE app_settings (id bigserial PRIMARY KEY, key varchar(100) NOT NULL, value text NOT NULL DEFAULT '',
  type varchar(20) NOT NULL DEFAULT 'string', "group" varchar(50) NOT NULL DEFAULT 'system',
  label varchar(200) NOT NULL DEFAULT '', created_at timestamptz, updated_at timestamptz);
INSERT INTO app_settings (key, value) VALUES ('ai_share_to_teachers', '1'), ('cbt_blur_limit', '3');
)SQL";

TEST(SchemaMigrate, OlderSchemaIsUpgradedAndRepaired) {
  TestDatabase db;
  // Loads the older schema and its rows before the first migration.
  db.Exec(kOlderSchema);
  database::AutoMigrate(db.db(), Options());

  // Columns brought to their declarations, values kept.
  EXPECT_EQ(One(db,
                "SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = 'users'::regclass "
                "AND attname = 'id'"),
            "bigint");
  // A column missing from the older table is added with its declared default.
  EXPECT_EQ(One(db,
                "SELECT column_default FROM information_schema.columns WHERE table_name = 'users' "
                "AND column_name = 'nip'"),
            "''::character varying");
  EXPECT_EQ(One(db,
                "SELECT data_type FROM information_schema.columns WHERE table_name = 'institutions' "
                "AND column_name = 'header'"),
            "text");
  // The jsonb letterhead becomes text and keeps its value.
  EXPECT_EQ(One(db, "SELECT header FROM institutions WHERE id = 1"), "{\"width\": 70}");
  // The new column fills the existing row with its default.
  EXPECT_EQ(One(db, "SELECT leader_title FROM institutions WHERE id = 1"), "Kepala Sekolah");
  // The time-of-day columns become varchar(20). Their values keep the seconds that the time type
  // printed.
  EXPECT_EQ(One(db, "SELECT start_time || '-' || end_time FROM event_sessions WHERE id = 1"), "07:30:00-09:30:00");
  EXPECT_EQ(One(db,
                "SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = "
                "'event_sessions'::regclass AND attname = 'start_time'"),
            "character varying(20)");
  EXPECT_EQ(One(db, "SELECT answer_key::text FROM questions WHERE id = 10"), "[]");
  // New schedule columns fill old rows with "group", [] and {}.
  EXPECT_EQ(One(db,
                "SELECT target_type || ' ' || type_order::text || ' ' || diagnostic_report::text "
                "FROM schedules WHERE id = 1"),
            "group [] {}");
  EXPECT_EQ(One(db,
                "SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = "
                "'students'::regclass AND attname = 'session_name'"),
            "character varying(100)");
  EXPECT_EQ(One(db,
                "SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = "
                "'exam_sessions'::regclass AND attname = 'ip_address'"),
            "character varying(45)");
  // inet becomes varchar(45). Only the address prefix is checked, so any suffix the conversion
  // leaves is allowed.
  EXPECT_EQ(One(db, "SELECT ip_address FROM exam_sessions WHERE id = 1").rfind("10.0.0.5", 0), 0u);
  // The storage parameter is applied to the existing table too.
  EXPECT_EQ(One(db, "SELECT reloptions::text FROM pg_class WHERE relname = 'exam_sessions'"),
            "{toast_tuple_target=128}")
      << "the answers of an existing table's rows move out of line from their next write";
  EXPECT_EQ(Count(db, "SELECT count(*) FROM pg_constraint WHERE conname = 'fk_question_banks_questions'"), 1);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM pg_class WHERE relname = 'user_groups'"), 1);

  // Staff rows without a hash can log in with the default administrator password;
  // a stored hash is kept.
  auto hashes = Query(db, "SELECT id, password_hash FROM users ORDER BY id");
  // A stored hash is kept as is.
  EXPECT_EQ(std::string(hashes[0][1].c_str()).rfind("$2a$10$keepthishash", 0), 0u);
  // Both the NULL hash and the empty hash now verify against the default administrator password.
  EXPECT_TRUE(crypto::CheckPassword(kAdminPassword, hashes[1][1].c_str()));
  EXPECT_TRUE(crypto::CheckPassword(kAdminPassword, hashes[2][1].c_str()));
  // Both rows get the identical string, so the hash is computed once per run.
  EXPECT_STREQ(hashes[1][1].c_str(), hashes[2][1].c_str());  // one hash per run

  // Students without a clear password get their code.
  EXPECT_EQ(One(db, "SELECT string_agg(password_plain, ',' ORDER BY id) FROM students"), "S001,S002,rahasia");

  // Bank links: schedule 1 gets its sessions' banks; the mixed bank's parent
  // leaves schedule 2; schedules 3 and 4 are left alone.
  EXPECT_EQ(One(db,
                "SELECT string_agg(schedule_id || ':' || bank_id || ':' || sequence, ',' "
                "ORDER BY schedule_id, bank_id) FROM schedule_banks"),
            "1:1:0,1:2:0,2:3:0,3:2:0");

  // Counters of standard banks are recounted; the mixed bank's stays.
  EXPECT_EQ(One(db, "SELECT string_agg(id || ':' || total_questions, ',' ORDER BY id) FROM question_banks"),
            "1:2,2:1,3:5");
  // This setting is moved to the "ai" group; the other setting keeps "system".
  EXPECT_EQ(One(db, "SELECT \"group\" FROM app_settings WHERE key = 'ai_share_to_teachers'"), "ai");
  EXPECT_EQ(One(db, "SELECT \"group\" FROM app_settings WHERE key = 'cbt_blur_limit'"), "system");

  // The repaired rows let the next run make the password columns required;
  // after that, runs change nothing.
  database::AutoMigrate(db.db(), Options());
  // Only this second run can make the password columns NOT NULL, because the first run filled
  // their empty values.
  EXPECT_EQ(One(db,
                "SELECT is_nullable FROM information_schema.columns WHERE table_name = 'users' "
                "AND column_name = 'password_hash'"),
            "NO");
  EXPECT_EQ(One(db,
                "SELECT is_nullable FROM information_schema.columns WHERE table_name = 'students' "
                "AND column_name = 'password_plain'"),
            "NO");
  // A third run leaves the schema unchanged.
  const std::string schema = Dump(db, "--schema-only");
  database::AutoMigrate(db.db(), Options());
  EXPECT_EQ(FirstDifference(schema, Dump(db, "--schema-only")), "");
}

TEST(SchemaMigrate, ReligionsWrittenAnotherWayTakeTheirOneForm) {
  TestDatabase db;
  database::AutoMigrate(db.db(), Options());
  struct Case {
    const char* written;
    const char* student;  // what a student keeps
    const char* target;   // what a schedule keeps
  };
  // Blanks older code stored as they came: the repair reads them as the
  // server does (a no-break space is no blank to PostgreSQL's \s).
  const std::vector<Case> cases = {
      {"Budha", "Buddha", "BUDDHA"},
      {"BUDHA", "Buddha", "BUDDHA"},
      {"Buddha", "Buddha", "BUDDHA"},
      {"Budha\xC2\xA0", "Buddha", "BUDDHA"},
      {"\xC2\xA0 Buddha", "Buddha", "BUDDHA"},
      {"Konghucu", "Khonghucu", "KHONGHUCU"},
      {"kong hu cu", "Khonghucu", "KHONGHUCU"},
      {"Kong\xE2\x80\xAF"
       "Hu\xE3\x80\x80"
       "Cu",
       "Khonghucu", "KHONGHUCU"},
      {"KHONGHUCU", "Khonghucu", "KHONGHUCU"},
      {"islam", "Islam", "ISLAM"},
      {"\xE2\x80\x8BIslam", "Islam", "ISLAM"},
      {"Katholik", "Katolik", "KATOLIK"},
      {"Katolik\xE2\x80\x87", "Katolik", "KATOLIK"},
      {"Kristen Protestan", "Kristen", "KRISTEN"},
      {"Protestan", "Kristen", "KRISTEN"},
      {"PROTESTAN\xC2\xA0", "Kristen", "KRISTEN"},
      {"Kristen Injili", "Kristen Injili", "Kristen Injili"},
      {"ALL", "ALL", "ALL"},
      {"", "", ""},
  };
  // Rows are written after the first migration, so the repair on the next run covers data that an
  // up-to-date schema already holds.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string n = std::to_string(i);
    db.Exec("INSERT INTO students (student_id, name, password_hash, password_plain, religion) VALUES ('R" + n +
            "', 'Siswa', '', 'sandi', '" + cases[i].written + "')");
    db.Exec(
        "INSERT INTO schedules (title, start_datetime, end_datetime, duration_minutes, target_religion) VALUES "
        "('Jadwal " +
        n + "', now(), now(), 60, '" + cases[i].written + "')");
  }
  // The repair runs on every migration, not only when upgrading an older schema.
  database::AutoMigrate(db.db(), Options());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(One(db, "SELECT religion FROM students WHERE student_id = 'R" + n + "'"), cases[i].student)
        << cases[i].written;
    EXPECT_EQ(One(db, "SELECT target_religion FROM schedules WHERE title = 'Jadwal " + n + "'"), cases[i].target)
        << cases[i].written;
  }
}

TEST(SchemaMigrate, FailingTableMigrationStopsAndReports) {
  TestDatabase db;
  // Two levels share a code, so the unique index cannot be built.
  db.Exec(
      "CREATE TABLE levels (id bigserial PRIMARY KEY, code varchar(50) NOT NULL, name varchar(100) NOT NULL, "
      "created_at timestamptz); INSERT INTO levels (code, name) VALUES ('X', 'a'), ('X', 'b');");
  // Captures stdout to check what AutoMigrate prints before it throws.
  testing::internal::CaptureStdout();
  std::string error;
  try {
    database::AutoMigrate(db.db(), Options());
  } catch (const std::runtime_error& e) {
    // If no runtime_error is thrown, error stays empty and the checks below fail.
    error = e.what();
  }
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(error.find("idx_levels_code"), std::string::npos) << error;
  // 23505 is PostgreSQL's unique-violation code, passed through in the message.
  EXPECT_NE(error.find("(SQLSTATE 23505)"), std::string::npos) << error;
  // The console line carries the very text of the thrown error.
  EXPECT_NE(console.find("AutoMigrate failed: " + error), std::string::npos) << console;
  // Nothing after the failing table was migrated: no model catalogue.
  EXPECT_EQ(One(db, "SELECT to_regclass('public.ai_models')::text"), "<null>");
  // Both duplicate rows are left in place.
  EXPECT_EQ(Count(db, "SELECT count(*) FROM levels"), 2);
}

TEST(SchemaMigrate, InsertsTakeColumnDefaultsForZeroValues) {
  TestDatabase db;
  database::AutoMigrate(db.db(), Options());
  auto fixed = *model::ParseRFC3339("2026-03-01T08:00:00+07:00");
  db.db().Tx([&](pqxx::work& w) {
    model::Room room;
    room.name = "R01";
    room.is_active = false;
    // Fields left at their zero value take the column defaults. capacity 0 becomes 30, and
    // is_active false becomes true. created_at comes from the clock in the options. The struct is
    // filled back with what was stored.
    ASSERT_TRUE(model::Create(w, room, model::InsertOptions{"", [&] { return fixed; }}));
    EXPECT_GT(room.id, 0u);
    EXPECT_EQ(room.capacity, 30);
    EXPECT_EQ(room.display_columns, 5);
    EXPECT_TRUE(room.is_active);
    ASSERT_TRUE(room.created_at.has_value());
    EXPECT_EQ(*room.created_at, fixed);

    // An update stores the zero value it names, and nothing else.
    room.is_active = false;
    room.capacity = 0;
    room.name = "not written";
    // Only the named columns are written, zeros included, so the changed name stays "R01". One row
    // is affected.
    EXPECT_EQ(model::UpdateColumns(w, room, {"is_active", "capacity"}), 1u);
    auto r = w.exec_params("SELECT * FROM rooms WHERE id = $1", room.id);
    model::Room stored = model::Room::FromRow(r[0]);
    EXPECT_FALSE(stored.is_active);
    EXPECT_EQ(stored.capacity, 0);
    EXPECT_EQ(stored.name, "R01");

    model::User u;
    u.name = "Guru";
    u.email = "guru@sekolah.id";
    u.password_hash = "x";
    u.role = "guru";
    u.is_active = false;
    ASSERT_TRUE(model::Create(w, u));
    // A false is_active is taken as unset and gets the default true.
    EXPECT_TRUE(u.is_active);
    EXPECT_EQ(u.nip, "");

    model::Schedule s;
    s.title = "UTS";
    s.start_datetime = fixed;
    s.end_datetime = fixed;
    s.duration_minutes = 90;
    ASSERT_TRUE(model::Create(w, s));
    EXPECT_TRUE(s.random_questions);
    EXPECT_TRUE(s.must_answer_all);
    EXPECT_FALSE(s.show_result);
    EXPECT_EQ(s.max_attempts, 1);
    EXPECT_EQ(s.passing_grade, 75);
    EXPECT_EQ(s.session_name, "Sesi 1");
    EXPECT_EQ(s.voided_questions, "[]");
    EXPECT_EQ(s.start_datetime, fixed);
    // An unset creator stays empty; it is not filled with a zero id.
    EXPECT_FALSE(s.created_by_id.has_value());

    model::ExamEvent e;
    e.name = "PAS";
    e.start_date = model::DateUTC(2026, 1, 5);
    e.end_date = model::DateUTC(2026, 1, 9);
    ASSERT_TRUE(model::Create(w, e));
    // The date is written and read back as the same calendar day.
    EXPECT_EQ(model::FormatDateUTC(e.start_date), "2026-01-05");
  });
}

// What the caller chose is stored, zero included; the zero values beside it
// still take their defaults. One statement of several rows keeps each row's
// own choice.
TEST(SchemaMigrate, InsertsStoreTheValuesTheCallerSent) {
  TestDatabase db;
  database::AutoMigrate(db.db(), Options());
  db.db().Tx([&](pqxx::work& w) {
    model::Room room;
    room.name = "R01";
    model::InsertOptions opts;
    // Columns named as sent are stored even when zero. display_columns, not named, still takes its
    // default.
    opts.sent = {"is_active", "capacity"};
    ASSERT_TRUE(model::Create(w, room, opts));
    EXPECT_FALSE(room.is_active);
    EXPECT_EQ(room.capacity, 0);
    EXPECT_EQ(room.display_columns, 5);  // not chosen: the default

    std::vector<model::Values> rows;
    // The first two rows mark is_active as sent, with false and true. The third leaves it
    // unmarked, so its false gives way to the default true, as the aggregated "bulk-=true" shows.
    for (const char* sent : {"false", "true", ""}) {
      model::Values v = {{"name", std::string("bulk-") + sent}, {"is_active", std::string(sent) == "true"}};
      if (*sent) v["is_active"].Sent();
      rows.push_back(std::move(v));
    }
    EXPECT_EQ(model::InsertMany(w, model::Room::Table(), rows), 3u);
    EXPECT_EQ(
        w.exec("SELECT string_agg(name || '=' || is_active, ',' ORDER BY id) FROM rooms WHERE name LIKE 'bulk-%'")[0][0]
            .as<std::string>(),
        "bulk-false=false,bulk-true=true,bulk-=true");

    model::Values user = {
        {"name", "Guru"}, {"email", "guru@sekolah.id"}, {"password_hash", "x"}, {"role", "guru"}, {"is_active", false}};
    // Naming a column the table lacks is tolerated: the insert still succeeds and stores false.
    model::MarkSent(user, {"is_active", "no_such_column"});
    ASSERT_GT(model::Insert(w, model::User::Table(), user), 0u);
    EXPECT_EQ(w.exec("SELECT is_active::text FROM users WHERE email = 'guru@sekolah.id'")[0][0].as<std::string>(),
              "false");
  });
}

TEST(SchemaMigrate, ForeignKeysRefuseDeletesExceptTheCascadingLinks) {
  TestDatabase db;
  database::AutoMigrate(db.db(), Options());
  db.Exec(
      "INSERT INTO levels (id, code, name) VALUES (1, 'X', 'Kelas 10');"
      "INSERT INTO groups (id, level_id, code, name) VALUES (1, 1, 'A', 'X A');"
      "INSERT INTO users (id, name, email, password_hash, role) VALUES (5, 'Op', 'op@x', 'h', 'operator');"
      "INSERT INTO user_groups (user_id, group_id) VALUES (5, 1);"
      "INSERT INTO exam_events (id, name, start_date, end_date) VALUES (1, 'E1', '2026-01-01', '2026-01-02'),"
      "  (2, 'E2', '2026-01-01', '2026-01-02');"
      "INSERT INTO rooms (id, name) VALUES (1, 'R1');"
      "INSERT INTO event_sessions (id, event_id, name, start_time, end_time) VALUES (1, 1, 'S1', '07:00', '08:00');"
      "INSERT INTO exam_allocations (event_id, room_id, session_id, seat_number, exam_number) "
      "  VALUES (1, 1, 1, 1, 'EX-001');");

  auto fails_with = [&](const std::string& sql) -> std::string {
    try {
      db.Exec(sql);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  };
  // A level with a group cannot be deleted, and the error names the key.
  EXPECT_NE(fails_with("DELETE FROM levels WHERE id = 1").find("fk_levels_groups"), std::string::npos);
  // An exam number already used in event 1 is refused in event 2, so the unique index spans all
  // events.
  EXPECT_NE(fails_with("INSERT INTO exam_allocations (event_id, room_id, session_id, seat_number, exam_number) "
                       "VALUES (2, 1, 1, 1, 'EX-001')")
                .find("idx_event_exam_number"),
            std::string::npos);

  // Deleting a user or a class takes its operator links along.
  db.Exec("DELETE FROM users WHERE id = 5");
  EXPECT_EQ(Count(db, "SELECT count(*) FROM user_groups"), 0);
}

}  // namespace
