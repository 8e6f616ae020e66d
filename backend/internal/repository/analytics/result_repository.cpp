#include "internal/repository/analytics/result_repository.h"

#include <pqxx/pqxx>

#include "internal/utils/text/text.h"

namespace repository::analytics {

std::vector<ResultRow> ResultsOf(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                                 const std::vector<std::uint64_t>& classes) {
  auto rows = tx.exec_params(
      "SELECT es.id, st.id IS NOT NULL, COALESCE(st.name, ''), COALESCE(st.student_id, ''), COALESCE(g.name, ''), "
      "COALESCE(es.total_score, 0)::float8, COALESCE(es.status::text, '') "
      "FROM exam_sessions es LEFT JOIN students st ON st.id = es.student_id "
      "LEFT JOIN groups g ON g.id = st.group_id WHERE es.schedule_id = $1 "
      "AND (cardinality($2::bigint[]) = 0 OR st.group_id = ANY($2::bigint[])) "
      "ORDER BY COALESCE(es.total_score, 0) DESC, es.finished_at ASC NULLS LAST, es.id ASC",
      schedule_id, text::IdArray(classes));
  std::vector<ResultRow> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    ResultRow x;
    x.session_id = r[0].as<std::uint64_t>();
    x.has_student = r[1].as<bool>();
    x.student_name = r[2].as<std::string>();
    x.student_code = r[3].as<std::string>();
    x.group_name = r[4].as<std::string>();
    x.total_score = r[5].as<double>();
    x.status = r[6].as<std::string>();
    out.push_back(std::move(x));
  }
  return out;
}

std::optional<ReviewRow> ReviewOf(pqxx::transaction_base& tx, std::uint64_t session_id) {
  auto rows = tx.exec_params(
      "SELECT es.id, es.schedule_id, COALESCE(st.name, ''), COALESCE(st.student_id, ''), "
      "COALESCE(es.total_score, 0)::float8, "
      "COALESCE(to_char(es.started_at, 'YYYY-MM-DD HH24:MI:SS'), ''), "
      "COALESCE(to_char(es.finished_at, 'YYYY-MM-DD HH24:MI:SS'), ''), COALESCE(sc.duration_minutes, 0), "
      "COALESCE(es.answers::text, ''), COALESCE(es.question_sequence::text, ''), "
      "COALESCE(sc.voided_questions::text, '') "
      "FROM exam_sessions es LEFT JOIN students st ON st.id = es.student_id "
      "LEFT JOIN schedules sc ON sc.id = es.schedule_id WHERE es.id = $1",
      session_id);
  if (rows.empty()) return std::nullopt;
  const auto& r = rows[0];
  ReviewRow x;
  x.session_id = r[0].as<std::uint64_t>();
  x.schedule_id = r[1].as<std::uint64_t>(0);
  x.student_name = r[2].as<std::string>();
  x.student_code = r[3].as<std::string>();
  x.total_score = r[4].as<double>();
  x.start_time = r[5].as<std::string>();
  x.end_time = r[6].as<std::string>();
  x.duration = r[7].as<std::int64_t>();
  x.answers = r[8].as<std::string>();
  x.question_sequence = r[9].as<std::string>();
  x.voided_questions = r[10].as<std::string>();
  return x;
}

}  // namespace repository::analytics
