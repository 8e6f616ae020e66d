/*
 * Runs the lookups and small writes behind the copilot in the caller's transaction. They find
 * students, schedules, question banks, subjects, programs, levels and groups from loose text,
 * unblock students, and count a summary. Fuzzy finds use WordsPattern, a case-insensitive POSIX
 * regex that matches the escaped text only between word boundaries; exact finds compare codes or
 * lower-cased names. Rows come back as small structs through Named, Groups, IdList and Banks,
 * which read columns by position, so each query's SELECT list must keep the order those helpers
 * expect. Bank queries all start from kBankColumns, which ends inside an open WHERE so OwnerClause
 * and further AND conditions can follow.
 */
#include "internal/repository/ai/copilot_repository.h"

#include <pqxx/pqxx>

#include "internal/model/write.h"
#include "internal/utils/text/text.h"

namespace repository::copilot {

namespace {

// Gives the clock's time as the RFC 3339 text Value writes for a Time, used for the created_at of
// hand-written inserts.
std::string StampNow(const model::Clock& clock) { return *model::Value(clock ? clock() : model::Now()).text(); }

// Reads the first row as id, code and name by position; later rows are ignored.
std::optional<NamedRow> Named(const pqxx::result& rows) {
  if (rows.empty()) return std::nullopt;
  return NamedRow{rows[0][0].as<std::uint64_t>(), rows[0][1].as<std::string>(), rows[0][2].as<std::string>()};
}

// A NULL level_id becomes 0, so 0 stands for a group with no level.
std::vector<GroupRow> Groups(const pqxx::result& rows) {
  std::vector<GroupRow> out;
  for (const auto& r : rows)
    out.push_back({r[0].as<std::uint64_t>(), r[1].as<std::string>(), r[2].as<std::string>(),
                   r[3].is_null() ? 0 : r[3].as<std::uint64_t>()});
  return out;
}

Ids IdList(const pqxx::result& rows) {
  Ids out;
  for (const auto& r : rows) out.push_back(r[0].as<std::uint64_t>());
  return out;
}

// The column order here is what Groups reads; the trailing space lets a WHERE clause follow
// directly.
constexpr const char* kGroupColumns = "SELECT id, COALESCE(code, ''), COALESCE(name, ''), level_id FROM groups ";
// Only active, not deleted banks are found. passing_grade is cast to float8 so it reads as a
// double, and the text ends inside WHERE so callers append AND clauses.
constexpr const char* kBankColumns =
    "SELECT id, COALESCE(title, ''), COALESCE(code, ''), COALESCE(question_config::text, ''), "
    "COALESCE(passing_grade, 0)::float8 FROM question_banks WHERE is_active = true AND deleted_at IS NULL ";

std::vector<BankRow> Banks(const pqxx::result& rows) {
  std::vector<BankRow> out;
  for (const auto& r : rows)
    out.push_back({r[0].as<std::uint64_t>(), r[1].as<std::string>(), r[2].as<std::string>(), r[3].as<std::string>(),
                   r[4].as<double>()});
  return out;
}

}  // namespace

std::string WordsPattern(const std::string& t) {
  std::string escaped;
  for (char c : t) {
    if (std::string_view("\\.^$|?*+()[]{}").find(c) != std::string_view::npos) escaped.push_back('\\');
    escaped.push_back(c);
  }
  return "(^|[^[:alnum:]_])" + escaped + "($|[^[:alnum:]_])";
}

std::optional<std::string> UserName(pqxx::transaction_base& tx, std::uint64_t user_id) {
  auto rows = tx.exec_params("SELECT COALESCE(name, '') FROM users WHERE id = $1", user_id);
  if (rows.empty()) return std::nullopt;
  return rows[0][0].as<std::string>();
}

std::map<std::string, std::string> BrandValues(pqxx::transaction_base& tx) {
  std::map<std::string, std::string> out;
  // Only the two brand keys are read. A key missing from app_settings is absent from the map, and
  // a repeated key keeps the last row returned.
  for (const auto& r : tx.exec_params(
           "SELECT key, COALESCE(value, '') FROM app_settings WHERE key IN ('app_brand_name', 'app_copilot_name')"))
    out[r[0].as<std::string>()] = r[1].as<std::string>();
  return out;
}

std::optional<PageBank> PageBankOf(pqxx::transaction_base& tx, std::uint64_t id) {
  // The LEFT JOIN keeps a bank with no subject and gives it an empty subject name. The question
  // count is a correlated subquery, so a bank with no questions gives 0.
  auto rows = tx.exec_params(
      "SELECT b.id, COALESCE(b.title, ''), COALESCE(b.code, ''), COALESCE(s.name, ''), "
      "COALESCE(b.question_config::text, ''), (SELECT count(*) FROM questions q WHERE q.bank_id = b.id) "
      "FROM question_banks b LEFT JOIN subjects s ON s.id = b.subject_id WHERE b.id = $1",
      id);
  if (rows.empty()) return std::nullopt;
  const auto& r = rows[0];
  return PageBank{r[0].as<std::uint64_t>(), r[1].as<std::string>(), r[2].as<std::string>(),
                  r[3].as<std::string>(),   r[4].as<std::string>(), r[5].as<std::int64_t>()};
}

std::optional<PageSchedule> PageScheduleOf(pqxx::transaction_base& tx, std::uint64_t id) {
  // to_char of a NULL time is NULL, hence the is_null checks below that turn it into empty text;
  // the text is in the session's time zone.
  auto rows = tx.exec_params(
      "SELECT id, COALESCE(title, ''), to_char(start_datetime, 'YYYY-MM-DD HH24:MI'), "
      "to_char(end_datetime, 'YYYY-MM-DD HH24:MI'), COALESCE(duration_minutes, 0) FROM schedules WHERE id = $1",
      id);
  if (rows.empty()) return std::nullopt;
  const auto& r = rows[0];
  return PageSchedule{r[0].as<std::uint64_t>(), r[1].as<std::string>(), r[2].is_null() ? "" : r[2].as<std::string>(),
                      r[3].is_null() ? "" : r[3].as<std::string>(), r[4].as<std::int64_t>()};
}

std::optional<StudentRow> FindStudent(pqxx::transaction_base& tx, const std::string& identity) {
  // Matches a case-insensitive exact student_id or a name holding the text as whole words, and
  // takes one row ordered by the exact-match test descending, then by id.
  auto rows = tx.exec_params(
      "SELECT id, COALESCE(student_id, ''), COALESCE(name, ''), group_id FROM students "
      "WHERE lower(student_id) = lower($1) OR name ~* $2 "
      "ORDER BY (lower(student_id) = lower($1)) DESC, id LIMIT 1",
      identity, WordsPattern(identity));
  if (rows.empty()) return std::nullopt;
  const auto& r = rows[0];
  StudentRow s{r[0].as<std::uint64_t>(), r[1].as<std::string>(), r[2].as<std::string>(), std::nullopt};
  // group_id stays nullopt for a student with no group.
  if (!r[3].is_null()) s.group_id = r[3].as<std::uint64_t>();
  return s;
}

Ids OngoingSessionsOfStudent(pqxx::transaction_base& tx, std::uint64_t student_id) {
  return IdList(tx.exec_params("SELECT id FROM exam_sessions WHERE student_id = $1 AND status = 'ongoing' ORDER BY id",
                               student_id));
}

Ids OngoingSessions(pqxx::transaction_base& tx, std::uint64_t schedule_id, const Ids& group_ids) {
  // schedule_id 0 and an empty group list each mean no filter. For example, (0, {}) returns every
  // ongoing session, while (7, {2,3}) returns those of schedule 7 whose student is in group 2 or
  // 3. Sessions without a student survive the LEFT JOIN only when no group filter is given.
  return IdList(
      tx.exec_params("SELECT s.id FROM exam_sessions s LEFT JOIN students st ON st.id = s.student_id "
                     "WHERE s.status = 'ongoing' AND ($1 = 0 OR s.schedule_id = $1) "
                     "AND (cardinality($2::bigint[]) = 0 OR st.group_id = ANY($2::bigint[])) ORDER BY s.id",
                     schedule_id, text::IdArray(group_ids)));
}

Ids StudentsOfSessions(pqxx::transaction_base& tx, const Ids& session_ids) {
  // DISTINCT lists a student with several sessions once, and sessions without a student are
  // skipped.
  return IdList(tx.exec_params(
      "SELECT DISTINCT student_id FROM exam_sessions WHERE id = ANY($1::bigint[]) AND student_id IS NOT NULL",
      text::IdArray(session_ids)));
}

std::int64_t UnblockStudents(pqxx::transaction_base& tx, const Ids& student_ids) {
  // An empty list returns 0 at once. Only currently blocked students change, so the count is of
  // students actually unblocked; updated_at uses the database's now(), not a Clock.
  if (student_ids.empty()) return 0;
  return tx
      .exec_params(
          "UPDATE students SET status = 'active', updated_at = now() WHERE id = ANY($1::bigint[]) "
          "AND status = 'blocked'",
          text::IdArray(student_ids))
      .affected_rows();
}

std::optional<ScheduleRow> FindScheduleByTitle(pqxx::transaction_base& tx, const std::string& t) {
  // Takes the newest schedule, by highest id, whose title holds the text as whole words.
  auto rows = tx.exec_params("SELECT id, COALESCE(title, '') FROM schedules WHERE title ~* $1 ORDER BY id DESC LIMIT 1",
                             WordsPattern(t));
  if (rows.empty()) return std::nullopt;
  return ScheduleRow{rows[0][0].as<std::uint64_t>(), rows[0][1].as<std::string>()};
}

std::optional<ScheduleRow> NewestActiveSchedule(pqxx::transaction_base& tx) {
  // Takes the highest id among schedules that are active and not archived.
  auto rows = tx.exec(
      "SELECT id, COALESCE(title, '') FROM schedules WHERE is_active = true AND is_archived = false ORDER BY id DESC "
      "LIMIT 1");
  if (rows.empty()) return std::nullopt;
  return ScheduleRow{rows[0][0].as<std::uint64_t>(), rows[0][1].as<std::string>()};
}

std::optional<ScheduleRow> ScheduleByID(pqxx::transaction_base& tx, std::uint64_t id) {
  auto rows = tx.exec_params("SELECT id, COALESCE(title, '') FROM schedules WHERE id = $1", id);
  if (rows.empty()) return std::nullopt;
  return ScheduleRow{rows[0][0].as<std::uint64_t>(), rows[0][1].as<std::string>()};
}

namespace {

std::string OwnerClause(const std::optional<std::uint64_t>& owner) {
  // The owner id is a number written straight into the SQL, with a trailing space so the next AND
  // can follow; no owner adds nothing, so banks of all owners are searched.
  return owner ? "AND owner_id = " + std::to_string(*owner) + " " : "";
}

}  // namespace

std::optional<BankRow> BankByID(pqxx::transaction_base& tx, std::uint64_t id, std::optional<std::uint64_t> owner) {
  auto rows = Banks(tx.exec_params(std::string(kBankColumns) + OwnerClause(owner) + "AND id = $1", id));
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

std::optional<BankRow> BankByCode(pqxx::transaction_base& tx, const std::string& code,
                                  std::optional<std::uint64_t> owner) {
  auto rows = Banks(tx.exec_params(
      std::string(kBankColumns) + OwnerClause(owner) + "AND lower(code) = lower($1) ORDER BY id LIMIT 1", code));
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

std::vector<BankRow> BanksNamed(pqxx::transaction_base& tx, const std::string& t, std::optional<std::uint64_t> owner) {
  // Exact code or title matches come first in id order, then whole-word matches newest first. The
  // two lists are appended, so a bank found both ways appears in both parts.
  auto exact = Banks(tx.exec_params(std::string(kBankColumns) + OwnerClause(owner) +
                                        "AND (lower(code) = lower($1) OR lower(title) = lower($1)) ORDER BY id",
                                    t));
  auto words = Banks(tx.exec_params(
      std::string(kBankColumns) + OwnerClause(owner) + "AND (title ~* $1 OR code ~* $1) ORDER BY id DESC",
      WordsPattern(t)));
  exact.insert(exact.end(), words.begin(), words.end());
  return exact;
}

std::optional<BankRow> NewestBank(pqxx::transaction_base& tx, std::optional<std::uint64_t> owner) {
  auto rows = Banks(tx.exec(std::string(kBankColumns) + OwnerClause(owner) + "ORDER BY id DESC LIMIT 1"));
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

bool SlugTaken(pqxx::transaction_base& tx, const std::string& slug) {
  // Any bank counts here, active, inactive or deleted, because the query has no status filter.
  return !tx.exec_params("SELECT 1 FROM question_banks WHERE slug = $1", slug).empty();
}

std::optional<NamedRow> SubjectByWords(pqxx::transaction_base& tx, const std::string& t) {
  // Takes the first subject by id whose name or code holds the text as whole words.
  return Named(tx.exec_params(
      "SELECT id, COALESCE(code, ''), COALESCE(name, '') FROM subjects WHERE name ~* $1 OR code ~* $1 ORDER BY id "
      "LIMIT 1",
      WordsPattern(t)));
}

std::optional<NamedRow> SubjectByCodeOrName(pqxx::transaction_base& tx, const std::string& code,
                                            const std::string& name) {
  // code compares exactly while name compares ignoring case; the lowest matching id wins.
  return Named(tx.exec_params(
      "SELECT id, COALESCE(code, ''), COALESCE(name, '') FROM subjects WHERE code = $1 OR lower(name) = lower($2) "
      "ORDER BY id LIMIT 1",
      code, name));
}

std::uint64_t InsertSubject(pqxx::transaction_base& tx, const std::string& name, const std::string& code,
                            const std::string& category, std::optional<std::uint64_t> program_id,
                            const model::Clock& clock) {
  // A program_id of nullopt is sent as SQL NULL.
  return tx
      .exec_params1(
          "INSERT INTO subjects (name, code, category, program_id, created_at) VALUES ($1, $2, $3, $4, $5) "
          "RETURNING id",
          name, code, category, program_id, StampNow(clock))[0]
      .as<std::uint64_t>();
}

std::optional<NamedRow> ProgramByWords(pqxx::transaction_base& tx, const std::string& t) {
  return Named(tx.exec_params(
      "SELECT id, COALESCE(code, ''), COALESCE(name, '') FROM programs WHERE name ~* $1 OR code ~* $1 ORDER BY id "
      "LIMIT 1",
      WordsPattern(t)));
}

std::optional<NamedRow> ProgramByCodeOrName(pqxx::transaction_base& tx, const std::string& code,
                                            const std::string& name) {
  return Named(tx.exec_params(
      "SELECT id, COALESCE(code, ''), COALESCE(name, '') FROM programs WHERE code = $1 OR lower(name) = lower($2) "
      "ORDER BY id LIMIT 1",
      code, name));
}

std::optional<NamedRow> ProgramByID(pqxx::transaction_base& tx, std::uint64_t id) {
  return Named(tx.exec_params("SELECT id, COALESCE(code, ''), COALESCE(name, '') FROM programs WHERE id = $1", id));
}

std::uint64_t InsertProgram(pqxx::transaction_base& tx, const std::string& code, const std::string& name,
                            const model::Clock& clock) {
  return tx
      .exec_params1("INSERT INTO programs (code, name, created_at) VALUES ($1, $2, $3) RETURNING id", code, name,
                    StampNow(clock))[0]
      .as<std::uint64_t>();
}

// Tries several ways in one query and returns the lowest id that meets any of them. They are exact
// code, name ignoring case, a code among other_codes (lowered here and compared with lower(code)),
// and a name holding code as whole words when code is not empty. When decimal is not empty, a name
// holding "Kelas " plus decimal, or a name or code holding decimal, also matches. For example,
// decimal "10" finds a level named "Kelas 10".
std::optional<NamedRow> FindLevel(pqxx::transaction_base& tx, const std::string& code, const std::string& name,
                                  const std::vector<std::string>& other_codes, const std::string& decimal) {
  std::vector<std::string> lowered;
  for (const auto& c : other_codes) lowered.push_back(text::AsciiLower(c));
  // "Contains" as whole words: a code X must not find "Kelas XI".
  return Named(tx.exec_params(
      "SELECT id, COALESCE(code, ''), COALESCE(name, '') FROM levels WHERE code = $1 OR lower(name) = lower($2) "
      "OR lower(code) = ANY($3::text[]) OR ($1 <> '' AND name ~* $4) "
      "OR ($5 <> '' AND (name ~* $6 OR code ~* $7)) ORDER BY id LIMIT 1",
      code, name, text::TextArray(lowered), WordsPattern(code), decimal, WordsPattern("Kelas " + decimal),
      WordsPattern(decimal)));
}

std::optional<NamedRow> FirstSubject(pqxx::transaction_base& tx) {
  return Named(tx.exec("SELECT id, COALESCE(code, ''), COALESCE(name, '') FROM subjects ORDER BY id LIMIT 1"));
}

std::uint64_t InsertLevel(pqxx::transaction_base& tx, const std::string& code, const std::string& name,
                          const model::Clock& clock) {
  return tx
      .exec_params1("INSERT INTO levels (code, name, created_at) VALUES ($1, $2, $3) RETURNING id", code, name,
                    StampNow(clock))[0]
      .as<std::uint64_t>();
}

void UpdateLevel(pqxx::transaction_base& tx, std::uint64_t id, const std::string& code, const std::string& name,
                 const model::Clock& clock) {
  (void)clock;
  tx.exec_params("UPDATE levels SET code = $2, name = $3 WHERE id = $1", id, code, name);
}

Ids LevelsByWords(pqxx::transaction_base& tx, const std::string& key) {
  return IdList(tx.exec_params("SELECT id FROM levels WHERE code ~* $1 OR name ~* $1 ORDER BY id", WordsPattern(key)));
}

std::optional<GroupRow> FindGroup(pqxx::transaction_base& tx, std::uint64_t level_id, const std::string& level_code,
                                  const std::vector<std::string>& codes, const std::vector<std::string>& names) {
  // A group is looked for under level_id or, when level_code is not empty, under any level whose
  // name holds level_code as whole words. Among those, the lowest id wins whose code is in codes
  // or whose name is in names, compared exactly.
  auto rows = Groups(
      tx.exec_params(std::string(kGroupColumns) +
                         "WHERE (level_id = $1 OR ($4 <> '' AND level_id IN (SELECT id FROM levels WHERE name ~* $5))) "
                         "AND (code = ANY($2::text[]) OR name = ANY($3::text[])) ORDER BY id LIMIT 1",
                     level_id, text::TextArray(codes), text::TextArray(names), level_code, WordsPattern(level_code)));
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

std::uint64_t InsertGroup(pqxx::transaction_base& tx, std::uint64_t level_id, std::optional<std::uint64_t> program_id,
                          const std::string& code, const std::string& name, const model::Clock& clock) {
  return tx
      .exec_params1(
          "INSERT INTO groups (level_id, program_id, code, name, created_at) VALUES ($1, $2, $3, $4, $5) "
          "RETURNING id",
          level_id, program_id, code, name, StampNow(clock))[0]
      .as<std::uint64_t>();
}

void UpdateGroup(pqxx::transaction_base& tx, std::uint64_t id, std::uint64_t level_id,
                 std::optional<std::uint64_t> program_id, const std::string& code, const std::string& name,
                 const model::Clock& clock) {
  (void)clock;
  // Every field is overwritten, so a program_id of nullopt clears the group's program.
  tx.exec_params("UPDATE groups SET level_id = $2, program_id = $3, code = $4, name = $5 WHERE id = $1", id, level_id,
                 program_id, code, name);
}

std::vector<GroupRow> GroupsOfLevels(pqxx::transaction_base& tx, const Ids& level_ids) {
  // An empty level_ids gives an empty result, since ANY over an empty array matches nothing.
  return Groups(tx.exec_params(std::string(kGroupColumns) + "WHERE level_id = ANY($1::bigint[]) ORDER BY id",
                               text::IdArray(level_ids)));
}

std::vector<GroupRow> GroupsByWords(pqxx::transaction_base& tx, const std::string& t) {
  return Groups(
      tx.exec_params(std::string(kGroupColumns) + "WHERE name ~* $1 OR code ~* $1 ORDER BY id", WordsPattern(t)));
}

std::vector<GroupRow> GroupsByIDs(pqxx::transaction_base& tx, const Ids& ids) {
  return Groups(
      tx.exec_params(std::string(kGroupColumns) + "WHERE id = ANY($1::bigint[]) ORDER BY id", text::IdArray(ids)));
}

Summary CountSummary(pqxx::transaction_base& tx) {
  // Four counts come back in one round trip; the active-schedule and active-bank tests are the
  // same ones used by NewestActiveSchedule and kBankColumns.
  auto r = tx.exec_params1(
      "SELECT (SELECT count(*) FROM schedules WHERE is_active = true AND is_archived = false), "
      "(SELECT count(*) FROM exam_sessions WHERE status = 'ongoing'), "
      "(SELECT count(*) FROM question_banks WHERE is_active = true AND deleted_at IS NULL), "
      "(SELECT count(*) FROM students)");
  return Summary{r[0].as<std::int64_t>(), r[1].as<std::int64_t>(), r[2].as<std::int64_t>(), r[3].as<std::int64_t>()};
}

}  // namespace repository::copilot
