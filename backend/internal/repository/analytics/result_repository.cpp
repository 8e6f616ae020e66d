/*
 * Reads the results list and the review of one session. ResultsOf pages through a schedule's
 * sessions by keyset: each row carries its sort keys as text, and a later call passes the last
 * row's ResultKey back as `after` to resume strictly past it. Each page is capped both by a row
 * count and by an estimate of its size in bytes. ReviewOf reads a single session together with its
 * student and schedule.
 */
#include "internal/repository/analytics/result_repository.h"

#include <pqxx/pqxx>

#include "internal/repository/analytics/fields.h"
#include "internal/repository/rows.h"
#include "internal/utils/text/text.h"

namespace repository::analytics {

Page<ResultRow> ResultsOf(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                          const std::vector<std::uint64_t>& classes, const std::optional<ResultKey>& after,
                          PageBound bound) {
  // The order (highest total, a running session as 0, earlier finish,
  // unfinished last, lower id) as one ascending row of keys, so a page starts
  // after the last row of the one before.
  static const std::string keys = std::string("-") + kRankedTotal +
                                  ", es.finished_at IS NULL, COALESCE(es.finished_at, '-infinity'::timestamptz), es.id";
  // Without `after`, these placeholder keys still fill parameters 4 to 7, because the statement
  // always takes nine; $3 set to false switches the key test off.
  const ResultKey from = after.value_or(ResultKey{"0", false, "-infinity", 0});
  // The inner query fetches at most bound.rows + 1 sessions past the key. The window numbers them
  // (n) and sums the size estimates of the rows before each (before). The outer query keeps rows
  // within the row bound whose predecessors still fit under the byte bound, and page_found reports
  // how many rows the inner query found. Size example: name 10 bytes, code 6, class 4 gives 10 + 6
  // + 2*4 + 160 = 184.
  auto rows = tx.exec_params(
      std::string("WITH page AS MATERIALIZED (SELECT c.*, row_number() OVER w AS n, "
                  "sum(c.size) OVER w - c.size AS before FROM ("
                  "SELECT es.id, st.id IS NOT NULL AS has_student, COALESCE(st.name, '') AS name, "
                  "COALESCE(st.student_id, '') AS code, COALESCE(g.name, '') AS group_name, ") +
          kShownTotal + " AS total, COALESCE(es.status::text, '') AS status, (-" + kRankedTotal +
          ")::text AS key_score, es.finished_at IS NULL AS unfinished, "
          "COALESCE(es.finished_at, '-infinity'::timestamptz)::text AS key_finished, -" +
          kRankedTotal +
          " AS k1, COALESCE(es.finished_at, '-infinity'::timestamptz) AS k2, "
          "COALESCE(octet_length(st.name), 0) + COALESCE(octet_length(st.student_id), 0) + "
          "2 * COALESCE(octet_length(g.name), 0) + 160 AS size "
          "FROM exam_sessions es LEFT JOIN students st ON st.id = es.student_id "
          "LEFT JOIN groups g ON g.id = st.group_id WHERE es.schedule_id = $1 "
          "AND (cardinality($2::bigint[]) = 0 OR st.group_id = ANY($2::bigint[])) "
          "AND (NOT $3::boolean OR ROW(" +
          keys + ") > ROW($4::float8, $5::boolean, $6::timestamptz, $7::bigint)) ORDER BY " + keys +
          " LIMIT $8::bigint + 1) c WINDOW w AS (ORDER BY c.k1, c.unfinished, c.k2, c.id ROWS UNBOUNDED PRECEDING)) "
          "SELECT id, has_student, name, code, group_name, total, status, key_score, unfinished, key_finished, "
          "(SELECT count(*) FROM page) AS page_found FROM page WHERE n <= $8 AND before < $9 ORDER BY n",
      schedule_id, text::IdArray(classes), after.has_value(), from.negated_score, from.unfinished, from.finished_at,
      from.session_id, static_cast<std::int64_t>(bound.rows), static_cast<std::int64_t>(bound.bytes));
  Page<ResultRow> out;
  out.items.reserve(rows.size());
  for (const auto& r : rows) {
    ResultRow x;
    x.session_id = r[0].as<std::uint64_t>();
    x.has_student = r[1].as<bool>();
    x.student_name = r[2].as<std::string>();
    x.student_code = r[3].as<std::string>();
    x.group_name = r[4].as<std::string>();
    x.total_score = NumberOf(r[5]);
    x.status = r[6].as<std::string>();
    x.key.negated_score = r[7].as<std::string>();
    x.key.unfinished = r[8].as<bool>();
    x.key.finished_at = r[9].as<std::string>();
    // The session id is the last key and breaks ties between rows with equal score and finish
    // time.
    x.key.session_id = x.session_id;
    out.items.push_back(std::move(x));
  }
  out.more = PageGoesOn(rows);
  return out;
}

std::optional<ReviewRow> ReviewOf(pqxx::transaction_base& tx, std::uint64_t session_id) {
  // The LEFT JOINs keep a session whose student or schedule is gone: the names read "", the
  // duration 0 and voided_questions "". to_char formats the times on the server, so they are in
  // its zone.
  auto rows = tx.exec_params(
      std::string("SELECT es.id, es.schedule_id, COALESCE(st.name, ''), COALESCE(st.student_id, ''), ") + kShownTotal +
          ", "
          "COALESCE(to_char(es.started_at, 'YYYY-MM-DD HH24:MI:SS'), ''), "
          "COALESCE(to_char(es.finished_at, 'YYYY-MM-DD HH24:MI:SS'), ''), COALESCE(sc.duration_minutes, 0), "
          "COALESCE(es.answers::text, ''), COALESCE(es.question_sequence::text, ''), "
          "COALESCE(sc.voided_questions::text, '') "
          "FROM exam_sessions es LEFT JOIN students st ON st.id = es.student_id "
          "LEFT JOIN schedules sc ON sc.id = es.schedule_id WHERE es.id = $1",
      session_id);
  // An unknown session id gives nullopt.
  if (rows.empty()) return std::nullopt;
  const auto& r = rows[0];
  ReviewRow x;
  x.session_id = r[0].as<std::uint64_t>();
  // A null schedule_id reads as 0.
  x.schedule_id = r[1].as<std::uint64_t>(0);
  x.student_name = r[2].as<std::string>();
  x.student_code = r[3].as<std::string>();
  x.total_score = NumberOf(r[4]);
  x.start_time = r[5].as<std::string>();
  x.end_time = r[6].as<std::string>();
  x.duration = r[7].as<std::int64_t>();
  x.answers = r[8].as<std::string>();
  x.question_sequence = r[9].as<std::string>();
  x.voided_questions = r[10].as<std::string>();
  return x;
}

}  // namespace repository::analytics
