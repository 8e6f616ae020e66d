/*
 * Reads what one schedule's item analysis needs. That is each finished exam session with its
 * score, and its answers and question order as JSON text. It also builds a heading from the
 * schedule's title plus the subject and owning teacher of its first linked bank.
 */
#include "internal/repository/analytics/analysis_repository.h"

#include <pqxx/pqxx>

namespace repository::analytics {

std::vector<FinishedSession> FinishedSessionsOf(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  // COALESCE makes a missing score read as 0 and missing JSON as an empty string.
  auto rows = tx.exec_params(
      "SELECT id, COALESCE(total_score, 0)::float8, COALESCE(answers::text, ''), "
      "COALESCE(question_sequence::text, '') FROM exam_sessions WHERE schedule_id = $1 AND status = 'finished' "
      "ORDER BY id",
      schedule_id);
  std::vector<FinishedSession> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    FinishedSession s;
    s.id = r[0].as<std::uint64_t>();
    s.total_score = r[1].as<double>();
    s.answers = r[2].as<std::string>();
    s.question_sequence = r[3].as<std::string>();
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<ScheduleHeading> HeadingOf(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  auto rows = tx.exec_params("SELECT id, COALESCE(title, '') FROM schedules WHERE id = $1", schedule_id);
  if (rows.empty()) return std::nullopt;
  ScheduleHeading h;
  h.id = rows[0][0].as<std::uint64_t>();
  h.title = rows[0][1].as<std::string>();
  // The LEFT JOINs keep the link when its bank, owner or subject is gone, which gives empty names.
  // With no link at all the fields stay empty.
  auto first = tx.exec_params(
      "SELECT COALESCE(sub.name, ''), COALESCE(u.name, ''), COALESCE(u.nip, '') FROM schedule_banks sb "
      "LEFT JOIN question_banks b ON b.id = sb.bank_id LEFT JOIN users u ON u.id = b.owner_id "
      "LEFT JOIN subjects sub ON sub.id = b.subject_id WHERE sb.schedule_id = $1 ORDER BY sb.id LIMIT 1",
      schedule_id);
  if (!first.empty()) {
    h.subject_name = first[0][0].as<std::string>();
    h.teacher_name = first[0][1].as<std::string>();
    h.teacher_nip = first[0][2].as<std::string>();
  }
  return h;
}

}  // namespace repository::analytics
