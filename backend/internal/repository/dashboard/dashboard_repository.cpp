/*
 * Builds the dashboard's SQL statements as strings whose scope conditions depend on the Scope. For
 * a teacher, the user id is always bound as $1, and Arg numbers any further parameters after it.
 * The local Exec binds the parameters in that same order. The session condition nests the schedule
 * condition, which nests the bank condition, so every level reads the same $1. Each public
 * function sends exactly one statement and maps its result rows into plain structs.
 */
#include "internal/repository/dashboard/dashboard_repository.h"

#include <pqxx/pqxx>

#include "internal/database/database.h"

namespace repository::dashboard {

namespace {

// The scope conditions; a teacher's id is always the statement's $1.
std::string BankInScope(const Scope& s, const std::string& column) {
  // For an unscoped caller the condition is TRUE. No $1 appears in the statement, which matches
  // Exec binding no user id.
  if (s.all) return "TRUE";
  // A bank is visible if the user owns it or is listed in cbt_bank_accesses. UNION removes any
  // duplicate ids.
  return "(" + column +
         " IN (SELECT b.id FROM question_banks b WHERE b.owner_id = $1 "
         "UNION SELECT a.bank_id FROM cbt_bank_accesses a WHERE a.user_id = $1))";
}

std::string ScheduleInScope(const Scope& s, const std::string& alias) {
  if (s.all) return "TRUE";
  // A schedule is in scope if the user created it, or if any bank linked to it through
  // schedule_banks is in scope.
  return "(" + alias +
         ".created_by_id = $1 OR EXISTS (SELECT 1 FROM schedule_banks sb WHERE sb.schedule_id = " + alias + ".id AND " +
         BankInScope(s, "sb.bank_id") + "))";
}

std::string SessionInScope(const Scope& s, const std::string& alias) {
  if (s.all) return "TRUE";
  // Sessions count only when their schedule is in scope and not archived.
  return "(" + alias + ".schedule_id IN (SELECT sc.id FROM schedules sc WHERE NOT sc.is_archived AND " +
         ScheduleInScope(s, "sc") + "))";
}

// Runs sql with the teacher's id as $1 (when scoped) and `more` after it.
pqxx::result Exec(pqxx::transaction_base& tx, const Scope& s, const std::string& sql,
                  std::vector<std::optional<std::string>> more = {}) {
  // The user id must be pushed first so that it binds to $1, ahead of the arguments placed by Arg.
  std::vector<std::optional<std::string>> params;
  if (!s.all) params.push_back(std::to_string(s.user_id));
  for (auto& p : more) params.push_back(std::move(p));
  return tx.exec_params(sql, pqxx::prepare::make_dynamic_params(params));
}

// "$n::timestamptz" for the next parameter after the scope's.
std::string Arg(const Scope& s, std::size_t index, const char* cast) {
  // Unscoped, index 0 is $1; scoped, it is $2. For example, a scoped index 3 gives $5.
  return "$" + std::to_string(index + (s.all ? 1 : 2)) + cast;
}

// A null count or value reads as 0.
std::int64_t Int(const pqxx::field& f) { return f.is_null() ? 0 : f.as<std::int64_t>(); }

model::Time TimeOf(const pqxx::field& f) {
  if (f.is_null()) return model::Time{};
  // A null or unparseable timestamp becomes a default Time rather than an error.
  return model::ParseDBTime(f.c_str()).value_or(model::Time{});
}

}  // namespace

std::int64_t CountOngoingSessions(pqxx::transaction_base& tx) {
  // Takes no scope and no parameters. A null count reads as 0.
  auto rows = database::ExecPrepared(tx, "SELECT count(*) FROM exam_sessions WHERE status = 'ongoing'");
  return rows.empty() ? 0 : rows[0][0].as<std::int64_t>(0);
}

Counts CountTotals(pqxx::transaction_base& tx, const Scope& s) {
  const std::string sessions = SessionInScope(s, "es");
  // One row holds three scalar counts followed by the five columns of f: finished sessions, then
  // the four score ranges. A finished session with a null total_score counts in finished but in no
  // range.
  const std::string sql =
      "SELECT (SELECT count(*) FROM students), "
      "(SELECT count(*) FROM exam_sessions es WHERE es.status = 'ongoing' AND " +
      sessions +
      "), "
      "(SELECT count(*) FROM question_banks qb WHERE qb.deleted_at IS NULL AND qb.is_active AND " +
      BankInScope(s, "qb.id") +
      "), f.* FROM (SELECT count(*), "
      "count(*) FILTER (WHERE es.total_score >= 85), "
      "count(*) FILTER (WHERE es.total_score >= 70 AND es.total_score < 85), "
      "count(*) FILTER (WHERE es.total_score >= 55 AND es.total_score < 70), "
      "count(*) FILTER (WHERE es.total_score < 55) "
      "FROM exam_sessions es WHERE es.status = 'finished' AND " +
      sessions + ") f";
  auto rows = Exec(tx, s, sql);
  Counts c;
  if (rows.empty()) return c;
  const auto& r = rows[0];
  c.students = Int(r[0]);
  c.ongoing = Int(r[1]);
  c.banks = Int(r[2]);
  c.finished = Int(r[3]);
  // The score ranges are columns 4 to 7, in the order >= 85, [70, 85), [55, 70), < 55.
  for (int i = 0; i < 4; ++i) c.score_ranges[i] = Int(r[4 + i]);
  return c;
}

std::vector<RunningSchedule> RunningSchedules(pqxx::transaction_base& tx, const Scope& s, model::Time now,
                                              model::Time day_start, model::Time day_end, int limit,
                                              std::int64_t* total) {
  // A schedule matches if it spans now (start <= now <= end) or overlaps the day (start < day_end
  // and end >= day_start). count(*) OVER () is computed before LIMIT, so it counts every match,
  // not just the rows returned. The per-schedule session counts include every status and are not
  // scoped.
  const std::string sql =
      "SELECT s.id, s.title, COALESCE(s.session_name, ''), s.start_datetime, s.end_datetime, "
      "COALESCE(s.duration_minutes, 0), count(*) OVER () "
      ", (SELECT count(*) FROM exam_sessions es WHERE es.schedule_id = s.id) "
      ", (SELECT count(*) FROM exam_sessions es WHERE es.schedule_id = s.id AND es.status = 'ongoing') "
      ", (SELECT count(*) FROM exam_sessions es WHERE es.schedule_id = s.id AND es.status = 'finished') "
      "FROM schedules s WHERE s.is_active AND NOT s.is_archived AND "
      "((s.start_datetime <= " +
      Arg(s, 0, "::timestamptz") + " AND s.end_datetime >= " + Arg(s, 0, "::timestamptz") +
      ") OR (s.start_datetime < " + Arg(s, 2, "::timestamptz") +
      " AND s.end_datetime >= " + Arg(s, 1, "::timestamptz") + ")) AND " + ScheduleInScope(s, "s") +
      " ORDER BY s.id LIMIT " + Arg(s, 3, "::int");
  // The order of these values fixes Arg indices 0 to 3: now, day_start, day_end and the limit.
  auto rows = Exec(tx, s, sql,
                   {model::FormatRFC3339(now), model::FormatRFC3339(day_start), model::FormatRFC3339(day_end),
                    std::to_string(limit)});
  std::vector<RunningSchedule> out;
  *total = 0;
  for (const auto& r : rows) {
    RunningSchedule x;
    x.id = r[0].as<std::uint64_t>();
    x.title = r[1].c_str();
    x.session_name = r[2].c_str();
    x.start = TimeOf(r[3]);
    x.end = TimeOf(r[4]);
    // The duration is already COALESCEd to 0 in SQL, and the default covers any remaining null.
    x.duration_minutes = r[5].as<int>(0);
    *total = Int(r[6]);
    x.sessions = Int(r[7]);
    x.ongoing = Int(r[8]);
    x.finished = Int(r[9]);
    out.push_back(std::move(x));
  }
  // LIMIT may leave no row to carry the window count (a limit of 0).
  return out;
}

std::vector<std::vector<std::int64_t>> CountPerDay(pqxx::transaction_base& tx, const Scope& s,
                                                   const std::vector<model::Time>& bounds) {
  // Fewer than two bounds give zero days, so the result is three empty series.
  const std::size_t days = bounds.size() > 1 ? bounds.size() - 1 : 0;
  std::vector<std::vector<std::int64_t>> out(3, std::vector<std::int64_t>(days, 0));
  if (days == 0) return out;
  std::string arr = "{";
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    if (i) arr += ",";
    // Each instant is quoted as an element of an array literal, which goes to the server as a
    // single timestamptz[] parameter.
    arr += "\"" + model::FormatRFC3339(bounds[i]) + "\"";
  }
  arr += "}";
  const std::string b = "(" + Arg(s, 0, "::timestamptz[]") + ")";
  // lo is the first bound and hi the last. Only rows in [lo, hi) are counted, so width_bucket
  // always falls in 1..days.
  const std::string lo = b + "[1]", hi = b + "[array_length(" + b + ", 1)]";
  // width_bucket over the bounds array returns i when a value lies in [bounds[i-1], bounds[i]).
  // For example, with bounds d0, d1, d2, a row created between d0 and d1 lands in bucket 1, which
  // is day index 0. The leading 0, 1 or 2 tags the series.
  const std::string sql = "SELECT 0, width_bucket(s.created_at, " + b +
                          "), count(*) FROM schedules s WHERE s.created_at >= " + lo + " AND s.created_at < " + hi +
                          " AND " + ScheduleInScope(s, "s") +
                          " GROUP BY 2 UNION ALL "
                          "SELECT 1, width_bucket(es.finished_at, " +
                          b +
                          "), count(*) FROM exam_sessions es WHERE es.status = "
                          "'finished' AND es.finished_at >= " +
                          lo + " AND es.finished_at < " + hi + " AND " + SessionInScope(s, "es") +
                          " GROUP BY 2 UNION ALL "
                          "SELECT 2, width_bucket(q.created_at, " +
                          b + "), count(*) FROM questions q WHERE q.created_at >= " + lo + " AND q.created_at < " + hi +
                          " AND " + BankInScope(s, "q.bank_id") + " GROUP BY 2";
  for (const auto& r : Exec(tx, s, sql, {arr})) {
    const int series = r[0].as<int>();
    const int bucket = r[1].as<int>(0);
    // Skips any row whose series or bucket falls outside the matrix, so no index beyond out is
    // ever touched.
    if (series < 0 || series > 2 || bucket < 1 || static_cast<std::size_t>(bucket) > days) continue;
    out[series][bucket - 1] += Int(r[2]);
  }
  return out;
}

std::vector<std::pair<std::string, std::int64_t>> CountQuestionTypes(pqxx::transaction_base& tx, const Scope& s) {
  const std::string sql =
      "SELECT q.type::text, count(*) FROM questions q WHERE " + BankInScope(s, "q.bank_id") + " GROUP BY q.type";
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const auto& r : Exec(tx, s, sql)) out.emplace_back(r[0].c_str(), Int(r[1]));
  return out;
}

}  // namespace repository::dashboard
