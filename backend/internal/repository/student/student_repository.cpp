/*
 * Runs the students statements, plus the level, program and class look-ups an import needs, each
 * inside the caller's transaction. Dynamic statements are built in a Query, which hands out a
 * numbered placeholder as each value is appended. They run through Exec, or through ExecHot, which
 * prepares them per connection. Rows become model::Student through Student::FromRow, and then
 * WithRelations (by column alias) or ListRow (by position) attaches shared Level, Group and
 * Program objects built from the joined columns. The list pages in two steps: MatchingIDs finds
 * and orders the ids, and FindPageByIDs loads one slice of them. The login path marks the student
 * online in the same statement as the look-up, under a relaxed commit.
 */
#include "internal/repository/student/student_repository.h"

#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/utils/text/text.h"

namespace repository::student {

namespace {

using Params = std::vector<std::optional<std::string>>;

// Accumulates SQL text and its bound values together, so that each placeholder number always
// matches the value's position.
struct Query {
  std::string sql;
  Params params;
  // Returns the placeholder of the value just appended, numbered by the new count: the first call
  // gives "$1" and the third gives "$3". A placeholder can appear more than once in the text. An
  // empty optional is bound as SQL NULL.
  std::string Param(std::optional<std::string> v) {
    params.push_back(std::move(v));
    return "$" + std::to_string(params.size());
  }
};

// Runs the statement unprepared, with q.params bound in order. Each id travels as text and is cast
// by the casts written in the SQL.
pqxx::result Exec(pqxx::transaction_base& tx, const Query& q) {
  return tx.exec_params(q.sql, pqxx::prepare::make_dynamic_params(q.params));
}

// The same for a statement of a hot path: prepared once per connection.
pqxx::result ExecHot(pqxx::transaction_base& tx, const Query& q) {
  return database::ExecPrepared(tx, q.sql, pqxx::prepare::make_dynamic_params(q.params));
}

// The student columns and the loaded relations under their own names.
constexpr const char* kSelectWithRelations =
    "SELECT s.*, "
    "l.id AS rel_l_id, l.code AS rel_l_code, l.name AS rel_l_name, "
    "g.id AS rel_g_id, g.level_id AS rel_g_level_id, g.program_id AS rel_g_program_id, g.code AS rel_g_code, "
    "g.name AS rel_g_name, "
    "gp.id AS rel_gp_id, gp.code AS rel_gp_code, gp.name AS rel_gp_name, "
    "p.id AS rel_p_id, p.code AS rel_p_code, p.name AS rel_p_name "
    "FROM students s "
    "LEFT JOIN levels l ON l.id = s.level_id "
    "LEFT JOIN groups g ON g.id = s.group_id "
    "LEFT JOIN programs gp ON gp.id = g.program_id "
    "LEFT JOIN programs p ON p.id = s.program_id";

// The list's page: the student columns the list shows, then the names of the
// loaded relations under their own names (each id first, null when there is
// none), read by position in ListRow.
constexpr const char* kSelectListPage =
    "SELECT s.id, s.student_id, s.name, s.level_id, s.group_id, s.program_id, s.religion, s.status, s.photo_path, "
    "s.session_name, s.room_name, s.password_plain, s.created_at, "
    "l.id AS rel_l_id, l.name AS rel_l_name, g.id AS rel_g_id, g.program_id AS rel_g_program_id, "
    "g.name AS rel_g_name, gp.id AS rel_gp_id, gp.name AS rel_gp_name, p.id AS rel_p_id, p.name AS rel_p_name "
    "FROM students s "
    "LEFT JOIN levels l ON l.id = s.level_id "
    "LEFT JOIN groups g ON g.id = s.group_id "
    "LEFT JOIN programs gp ON gp.id = g.program_id "
    "LEFT JOIN programs p ON p.id = s.program_id";
// Counting from zero, s.id is column 0 and created_at is column 12, so rel_l_id sits at 13.
// ListRow reads rel_l_name at +1, the class columns at +2 to +4, the class's program at +5 and +6,
// and the student's program at +7 and +8. Any column added or removed before rel_l_id shifts all
// of these and means this value must change too.
constexpr int kListRelations = 13;  // the first relation column of kSelectListPage

// A NULL reads as 0 or "". The callers test the id columns for NULL themselves first, so a missing
// relation stays unset instead of becoming id 0.
std::uint64_t U64(const pqxx::field& f) { return f.is_null() ? 0 : f.as<std::uint64_t>(); }
std::string Text(const pqxx::field& f) { return f.is_null() ? std::string() : f.c_str(); }

// Each LEFT JOIN that found nothing leaves its rel_*_id column NULL, and that relation is then
// left unset. The class's program (gp) is attached to the class and can differ from the student's
// own program (p).
model::Student WithRelations(const pqxx::row& row) {
  model::Student s = model::Student::FromRow(row);
  if (!row["rel_l_id"].is_null()) {
    auto l = std::make_shared<model::Level>();
    l->id = U64(row["rel_l_id"]);
    l->code = Text(row["rel_l_code"]);
    l->name = Text(row["rel_l_name"]);
    s.level = l;
  }
  if (!row["rel_g_id"].is_null()) {
    auto g = std::make_shared<model::Group>();
    g->id = U64(row["rel_g_id"]);
    g->level_id = U64(row["rel_g_level_id"]);
    // A class without a program leaves program_id as Group's default and does not set it to 0.
    if (!row["rel_g_program_id"].is_null()) g->program_id = U64(row["rel_g_program_id"]);
    g->code = Text(row["rel_g_code"]);
    g->name = Text(row["rel_g_name"]);
    if (!row["rel_gp_id"].is_null()) {
      auto p = std::make_shared<model::Program>();
      p->id = U64(row["rel_gp_id"]);
      p->code = Text(row["rel_gp_code"]);
      p->name = Text(row["rel_gp_name"]);
      g->program = p;
    }
    s.group = g;
  }
  if (!row["rel_p_id"].is_null()) {
    auto p = std::make_shared<model::Program>();
    p->id = U64(row["rel_p_id"]);
    p->code = Text(row["rel_p_code"]);
    p->name = Text(row["rel_p_name"]);
    s.program = p;
  }
  return s;
}

// Does the same work as WithRelations, but for the narrower page row: it reads by position instead
// of by alias and fills only id and name, leaving each relation's code as the model's default.
model::Student ListRow(const pqxx::row& row) {
  model::Student s = model::Student::FromRow(row);
  const int r = kListRelations;
  if (!row[r].is_null()) {
    auto l = std::make_shared<model::Level>();
    l->id = U64(row[r]);
    l->name = Text(row[r + 1]);
    s.level = l;
  }
  if (!row[r + 2].is_null()) {
    auto g = std::make_shared<model::Group>();
    g->id = U64(row[r + 2]);
    if (!row[r + 3].is_null()) g->program_id = U64(row[r + 3]);
    g->name = Text(row[r + 4]);
    if (!row[r + 5].is_null()) {
      auto p = std::make_shared<model::Program>();
      p->id = U64(row[r + 5]);
      p->name = Text(row[r + 6]);
      g->program = p;
    }
    s.group = g;
  }
  if (!row[r + 7].is_null()) {
    auto p = std::make_shared<model::Program>();
    p->id = U64(row[r + 7]);
    p->name = Text(row[r + 8]);
    s.program = p;
  }
  return s;
}

// WHERE text of the list filter, its parameters added to q.
std::string Conditions(const StudentFilter& f, Query& q) {
  // Every condition is ANDed. An empty search or room, an unset or zero id, or an empty group_ids
  // adds nothing. With no condition at all the result is "", so the list is unfiltered.
  std::vector<std::string> parts;
  if (!f.search.empty()) {
    // One value is bound and used for both columns. For example, search "ab" gives "(s.name ILIKE
    // $1 OR s.student_id ILIKE $1)" with $1 = "%ab%", a case-insensitive substring match on name
    // or login code.
    const std::string p = q.Param("%" + f.search + "%");
    parts.push_back("(s.name ILIKE " + p + " OR s.student_id ILIKE " + p + ")");
  }
  // Ids are bound as decimal text. For example, search "ab" plus level_id 3 yields " WHERE (s.name
  // ILIKE $1 OR s.student_id ILIKE $1) AND s.level_id = $2" with $2 = "3".
  if (f.level_id && *f.level_id != 0) parts.push_back("s.level_id = " + q.Param(std::to_string(*f.level_id)));
  if (f.group_id && *f.group_id != 0) parts.push_back("s.group_id = " + q.Param(std::to_string(*f.group_id)));
  if (f.program_id && *f.program_id != 0) parts.push_back("s.program_id = " + q.Param(std::to_string(*f.program_id)));
  if (!f.room_name.empty()) parts.push_back("s.room_name = " + q.Param(f.room_name));
  // This is ANDed with any group_id condition above it, so both must hold.
  if (!f.group_ids.empty()) parts.push_back("s.group_id = ANY(" + q.Param(text::IdArray(f.group_ids)) + "::bigint[])");
  if (parts.empty()) return "";
  std::string out = " WHERE ";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " AND " : "") + parts[i];
  return out;
}

}  // namespace

std::vector<model::Student> FindAll(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& group_ids) {
  Query q;
  q.sql = kSelectWithRelations;
  // An empty group_ids means every student. With no ORDER BY, rows come in whatever order the
  // database returns them.
  if (!group_ids.empty()) q.sql += " WHERE s.group_id = ANY(" + q.Param(text::IdArray(group_ids)) + "::bigint[])";
  std::vector<model::Student> out;
  for (const auto& row : Exec(tx, q)) out.push_back(WithRelations(row));
  return out;
}

std::vector<std::uint64_t> MatchingIDs(pqxx::transaction_base& tx, const StudentFilter& filter) {
  Query q;
  // Ordering by login code here matches the ORDER BY in FindPageByIDs, so slicing these ids and
  // loading the slice keeps the list's order.
  q.sql = "SELECT s.id FROM students s" + Conditions(filter, q) + " ORDER BY s.student_id ASC";
  std::vector<std::uint64_t> out;
  const auto rows = Exec(tx, q);
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(row[0].as<std::uint64_t>());
  return out;
}

std::vector<model::Student> FindPageByIDs(pqxx::transaction_base& tx, std::span<const std::uint64_t> ids) {
  std::vector<model::Student> out;
  // No ids means no statement and an empty result.
  if (ids.empty()) return out;
  Query q;
  // The single array parameter keeps the SQL text the same whatever the number of ids, so ExecHot
  // prepares it only once per connection. Ids without a student are simply missing from the
  // result.
  q.sql = std::string(kSelectListPage) + " WHERE s.id = ANY(" + q.Param(text::IdArray(ids)) +
          "::bigint[]) ORDER BY s.student_id ASC";
  const auto rows = ExecHot(tx, q);
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(ListRow(row));
  return out;
}

std::optional<model::Student> FindByID(pqxx::transaction_base& tx, std::uint64_t id) {
  // An id matches at most one row, so there is no LIMIT. This call is not prepared.
  auto rows = tx.exec_params(std::string(kSelectWithRelations) + " WHERE s.id = $1", id);
  if (rows.empty()) return std::nullopt;
  return WithRelations(rows[0]);
}

std::optional<model::Student> FindByStudentID(pqxx::transaction_base& tx, const std::string& code) {
  // The comparison is exact and case-sensitive, unlike the ILIKE search in the list filter.
  auto rows = tx.exec_params("SELECT * FROM students WHERE student_id = $1 LIMIT 1", code);
  if (rows.empty()) return std::nullopt;
  return model::Student::FromRow(rows[0]);
}

std::vector<model::Student> FindByIDs(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
  std::vector<model::Student> out;
  // An empty list returns without a round trip. Rows come in no fixed order, and unknown ids are
  // left out.
  if (ids.empty()) return out;
  // The ids travel as one array literal, cast to bigint[] on the server.
  for (const auto& row : tx.exec_params("SELECT * FROM students WHERE id = ANY($1::bigint[])", text::IdArray(ids)))
    out.push_back(model::Student::FromRow(row));
  return out;
}

std::vector<model::Student> FindByStudentIDs(pqxx::transaction_base& tx, const std::vector<std::string>& codes) {
  std::vector<model::Student> out;
  // An empty list returns without a round trip. Codes that match nothing are left out, and the
  // order is not fixed.
  if (codes.empty()) return out;
  for (const auto& row :
       tx.exec_params("SELECT * FROM students WHERE student_id = ANY($1::text[])", text::TextArray(codes)))
    out.push_back(model::Student::FromRow(row));
  return out;
}

std::uint64_t Create(pqxx::transaction_base& tx, const model::Student& s, const model::Clock& clock) {
  model::Values v = {
      {"student_id", s.student_code},
      {"name", s.name},
      {"password_hash", s.password_hash},
      {"password_plain", s.password_plain},
      {"level_id", s.level_id},
      {"group_id", s.group_id},
      {"program_id", s.program_id},
      {"religion", s.religion},
      {"status", s.status},
      {"photo_path", s.photo_path},
      {"session_name", s.session_name},
      {"room_name", s.room_name},
  };
  model::InsertOptions opts;
  opts.clock = clock;
  // Returns the id that model::Insert reports for the new row.
  return model::Insert(tx, model::Student::Table(), v, opts);
}

std::size_t Update(pqxx::transaction_base& tx, std::uint64_t id, const model::Values& columns,
                   const model::Clock& clock) {
  return model::Update(tx, model::Student::Table(), id, columns, clock);
}

// An id with no row deletes nothing, and nothing is reported.
void Delete(pqxx::transaction_base& tx, std::uint64_t id) { tx.exec_params("DELETE FROM students WHERE id = $1", id); }

void DeleteBatch(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
  // An empty list issues no statement.
  if (ids.empty()) return;
  tx.exec_params("DELETE FROM students WHERE id = ANY($1::bigint[])", text::IdArray(ids));
}

std::vector<std::uint64_t> IDsInGroups(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids,
                                       const std::vector<std::uint64_t>& group_ids) {
  std::vector<std::uint64_t> out;
  // An empty group_ids gives an empty result here, not every id. This differs from FindAll, where
  // empty means unrestricted.
  if (ids.empty() || group_ids.empty()) return out;
  for (const auto& row : tx.exec_params(
           "SELECT id FROM students WHERE id = ANY($1::bigint[]) AND group_id = ANY($2::bigint[]) ORDER BY id",
           text::IdArray(ids), text::IdArray(group_ids)))
    out.push_back(row[0].as<std::uint64_t>());
  return out;
}

std::int64_t CountExamSessionsOf(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
  // No ids gives a count of 0 without a query.
  if (ids.empty()) return 0;
  return tx
      .exec_params("SELECT count(*) FROM exam_sessions WHERE student_id = ANY($1::bigint[])", text::IdArray(ids))[0][0]
      .as<std::int64_t>();
}

// This counts rows, not students, so one student in two started exams adds 2. A NULL status also
// fails the <> test and is not counted.
std::int64_t CountStartedParticipantRowsOf(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
  if (ids.empty()) return 0;
  return tx
      .exec_params(
          "SELECT count(*) FROM exam_participants WHERE student_id = ANY($1::bigint[]) AND status <> 'not_started'",
          text::IdArray(ids))[0][0]
      .as<std::int64_t>();
}

void DeleteUnsatEnrolments(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
  if (ids.empty()) return;
  // PostgreSQL runs a data-modifying CTE even when nothing references it, so both deletes happen
  // in one statement. The exam_allocations delete has no status filter and removes every seat of
  // these students.
  tx.exec_params(
      "WITH p AS (DELETE FROM exam_participants WHERE student_id = ANY($1::bigint[]) AND status = 'not_started') "
      "DELETE FROM exam_allocations WHERE student_id = ANY($1::bigint[])",
      text::IdArray(ids));
}

std::optional<std::uint64_t> FindLevelByCodeOrName(pqxx::transaction_base& tx, const std::string& code,
                                                   const std::string& name) {
  // An empty code or name never matches. Ordering by the code test DESC puts code matches first,
  // then lower ids. For example, code "X" matching level 5 and name matching level 2 returns 5.
  auto rows = tx.exec_params(
      "SELECT id FROM levels WHERE ($1 <> '' AND lower(code) = lower($1)) OR ($2 <> '' AND lower(name) = "
      "lower($2)) ORDER BY ($1 <> '' AND lower(code) = lower($1)) DESC, id LIMIT 1",
      code, name);
  if (rows.empty()) return std::nullopt;
  return rows[0][0].as<std::uint64_t>();
}

std::uint64_t CreateLevel(pqxx::transaction_base& tx, const std::string& code, const std::string& name,
                          const model::Clock& clock) {
  model::InsertOptions opts;
  opts.clock = clock;
  return model::Insert(tx, model::Level::Table(), {{"code", code}, {"name", name}}, opts);
}

std::optional<ProgramRef> FindProgramByCodeOrName(pqxx::transaction_base& tx, const std::string& code,
                                                  const std::string& name, const std::string& written) {
  // Code matches rank first, then matches of written against the code. Name-only matches rank by
  // id alone. Empty strings never match.
  auto rows = tx.exec_params(
      "SELECT id, code, name FROM programs "
      "WHERE ($1 <> '' AND lower(code) = lower($1)) OR ($3 <> '' AND lower(code) = lower($3)) "
      "OR ($2 <> '' AND lower(name) = lower($2)) OR ($3 <> '' AND lower(name) = lower($3)) "
      "ORDER BY ($1 <> '' AND lower(code) = lower($1)) DESC, ($3 <> '' AND lower(code) = lower($3)) DESC, id "
      "LIMIT 1",
      code, name, written);
  if (rows.empty()) return std::nullopt;
  // The code and name come from the stored row, not from the arguments, so the caller sees the
  // program's own spelling.
  return ProgramRef{rows[0][0].as<std::uint64_t>(), rows[0][1].c_str(), rows[0][2].c_str()};
}

std::uint64_t CreateProgram(pqxx::transaction_base& tx, const std::string& code, const std::string& name,
                            const model::Clock& clock) {
  model::InsertOptions opts;
  opts.clock = clock;
  return model::Insert(tx, model::Program::Table(), {{"code", code}, {"name", name}}, opts);
}

std::optional<std::uint64_t> FindGroupForImport(pqxx::transaction_base& tx, const std::string& code,
                                                const std::string& name, const std::string& written,
                                                std::uint64_t level_id, std::optional<std::uint64_t> program_id) {
  // The program id is bound as text, or as NULL when there is none. $5::bigint casts it back for
  // the comparison.
  const std::optional<std::string> program =
      program_id ? std::optional<std::string>(std::to_string(*program_id)) : std::nullopt;
  // Only classes of level_id are searched. A name match does not depend on the program. A code
  // match counts only when program_id equals the given one, where IS NOT DISTINCT FROM lets a NULL
  // match a NULL. Name matches rank first, then written-name matches, then lower ids, so a
  // code-only match wins only when no name matches.
  auto rows = tx.exec_params(
      "SELECT id FROM groups WHERE level_id = $1 AND ( "
      "($2 <> '' AND lower(name) = lower($2)) OR ($3 <> '' AND lower(name) = lower($3)) "
      "OR ($4 <> '' AND lower(code) = lower($4) AND program_id IS NOT DISTINCT FROM $5::bigint)) "
      "ORDER BY ($2 <> '' AND lower(name) = lower($2)) DESC, ($3 <> '' AND lower(name) = lower($3)) DESC, id "
      "LIMIT 1",
      level_id, name, written, code, program);
  if (rows.empty()) return std::nullopt;
  return rows[0][0].as<std::uint64_t>();
}

std::uint64_t CreateGroup(pqxx::transaction_base& tx, const std::string& code, const std::string& name,
                          std::uint64_t level_id, std::optional<std::uint64_t> program_id, const model::Clock& clock) {
  model::InsertOptions opts;
  opts.clock = clock;
  model::Values v = {{"code", code}, {"name", name}, {"level_id", level_id}, {"program_id", program_id}};
  return model::Insert(tx, model::Group::Table(), v, opts);
}

void UpsertBatch(pqxx::transaction_base& tx, const std::vector<model::Student>& students, model::Time now_time) {
  if (students.empty()) return;
  // Each row binds 9 values and the statement adds one shared stamp, so a full batch binds 901
  // parameters. 250 students run as statements of 100, 100 and 50 rows.
  constexpr std::size_t kBatch = 100;
  const std::string now = model::FormatRFC3339(now_time);
  {
    for (std::size_t start = 0; start < students.size(); start += kBatch) {
      const std::size_t end = std::min(students.size(), start + kBatch);
      Query q;
      q.sql =
          "INSERT INTO students (student_id, name, password_hash, password_plain, level_id, group_id, program_id, "
          "religion, session_name, room_name, created_at, updated_at) VALUES ";
      // A single timestamp parameter stamps every row, so all rows of all batches share one `now`.
      const std::string stamp = q.Param(now);
      for (std::size_t i = start; i < end; ++i) {
        const auto& s = students[i];
        // An unset id becomes NULL; the ::bigint cast after each placeholder types it.
        auto opt = [](const std::optional<std::uint64_t>& id) {
          return id ? std::optional<std::string>(std::to_string(*id)) : std::nullopt;
        };
        if (i > start) q.sql += ", ";
        // password_hash is inserted as the literal '' instead of a bound value. An empty session
        // name is stored as "Sesi 1". status and photo_path are not listed, so a new row gets
        // their column defaults.
        q.sql += "(" + q.Param(s.student_code) + ", " + q.Param(s.name) + ", '', " + q.Param(s.password_plain) + ", " +
                 q.Param(opt(s.level_id)) + "::bigint, " + q.Param(opt(s.group_id)) + "::bigint, " +
                 q.Param(opt(s.program_id)) + "::bigint, " + q.Param(s.religion) + ", " +
                 q.Param(s.session_name.empty() ? std::string("Sesi 1") : s.session_name) + ", " +
                 q.Param(s.room_name) + ", " + stamp + "::timestamptz, " + stamp + "::timestamptz)";
      }
      // Inside DO UPDATE, students.* is the existing row before this update, so the CASE compares
      // the old password_plain with the new one whatever the order of the SET items. created_at,
      // status, photo_path and activity are not set, so they keep their values. A login code
      // repeated within one statement makes PostgreSQL reject the statement.
      q.sql +=
          " ON CONFLICT (student_id) DO UPDATE SET "
          "name = EXCLUDED.name, "
          "password_hash = CASE WHEN students.password_plain = EXCLUDED.password_plain "
          "THEN students.password_hash ELSE '' END, "
          "password_plain = EXCLUDED.password_plain, "
          "level_id = EXCLUDED.level_id, group_id = EXCLUDED.group_id, program_id = EXCLUDED.program_id, "
          "religion = EXCLUDED.religion, session_name = EXCLUDED.session_name, room_name = EXCLUDED.room_name, "
          "updated_at = EXCLUDED.updated_at";
      Exec(tx, q);
    }
  }
}

namespace {
// A login's activity mark is not worth a wait for the disk: the statement's
// own transaction commits without waiting for its log to be flushed (a crash
// may lose the marks of its last moments, nothing else), so a login never
// queues behind the answers and finishes being written.
constexpr const char* kRelaxedCommit = "SELECT set_config('synchronous_commit', 'off', true)";
}  // namespace

std::optional<LoginRow> FindForLoginAndMark(pqxx::transaction_base& tx, const std::string& student_code,
                                            const std::string& password_digest_hex, const std::string& at) {
  // The text is built once and is the same on every call, which lets ExecPrepared reuse its
  // prepared statement. Naming relaxed in mark's FROM forces the set_config to run, because
  // PostgreSQL evaluates a plain SELECT CTE only when something references it. Every part sees the
  // same snapshot, so found.* returns the student as it was before mark's update.
  static const std::string sql =
      "WITH found AS (SELECT s.*, g.name AS login_group_name FROM students s "
      "LEFT JOIN groups g ON g.id = s.group_id WHERE s.student_id = $1 LIMIT 1), "
      "relaxed AS (" +
      std::string(kRelaxedCommit) +
      "), "
      "mark AS (UPDATE \"students\" SET \"last_activity\" = $3, \"current_activity\" = 'online', "
      "\"updated_at\" = $3 FROM found, relaxed WHERE \"students\".\"id\" = found.id AND found.status = 'active' "
      "AND found.password_plain <> '' AND sha256(convert_to(found.password_plain, 'UTF8')) = decode($2, 'hex') "
      "RETURNING 1) "
      "SELECT found.*, (SELECT count(*) FROM mark) AS login_marked FROM found";
  // The parameters are $1 login code, $2 hex digest and $3 timestamp text, in that order.
  auto rows = database::ExecPrepared(tx, sql, student_code, password_digest_hex, at);
  // An unknown login code gives nullopt. A known student with a wrong password, a blocked status
  // or an empty password_plain still comes back, with marked false.
  if (rows.empty()) return std::nullopt;
  LoginRow out;
  out.student = model::Student::FromRow(rows[0]);
  const auto& group_name = rows[0]["login_group_name"];
  // The group name stays nullopt when the student has no class, or when the class name is NULL.
  if (!group_name.is_null()) out.group_name = group_name.as<std::string>();
  // mark returns one row per student it updated, so the count is 0 or 1 here.
  out.marked = rows[0]["login_marked"].as<std::int64_t>() > 0;
  return out;
}

void MarkOnline(pqxx::transaction_base& tx, std::uint64_t id, const std::string& at) {
  // What model::Update writes for these columns.
  static const std::string sql =
      "UPDATE \"students\" SET \"last_activity\" = $1, \"current_activity\" = 'online', \"updated_at\" = $1 "
      "FROM (" +
      std::string(kRelaxedCommit) + ") relaxed WHERE \"id\" = $2";
  // Cross-joining the one-row set_config subquery makes it run in this statement. An id with no
  // student updates nothing, and nothing is reported.
  database::ExecPrepared(tx, sql, at, id);
}

std::unordered_map<std::uint64_t, std::string> FindStatuses(pqxx::transaction_base& tx,
                                                            const std::vector<std::uint64_t>& ids) {
  std::unordered_map<std::uint64_t, std::string> out;
  // An empty ids list still runs the statement and returns an empty map. A NULL status becomes "".
  for (const auto& row : database::ExecPrepared(
           tx, "SELECT id, COALESCE(status::text, '') FROM students WHERE id = ANY($1::bigint[])", text::IdArray(ids)))
    out[row[0].as<std::uint64_t>()] = row[1].as<std::string>();
  return out;
}

}  // namespace repository::student
