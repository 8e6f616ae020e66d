#include "internal/repository/analytics/export_repository.h"

#include <pqxx/pqxx>

#include "internal/model/timeutil.h"
#include "internal/repository/analytics/fields.h"
#include "internal/utils/text/text.h"

namespace repository::analytics {

namespace {

std::optional<model::Time> TimeOf(const pqxx::field& f) {
  if (f.is_null()) return std::nullopt;
  // Epoch microseconds, so no zone or text form is involved.
  const auto us = f.as<long long>();
  return model::Time(std::chrono::duration_cast<model::Time::duration>(std::chrono::microseconds(us)));
}

}  // namespace

std::vector<ExportSessionRow> ExportSessions(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                                             const std::vector<std::uint64_t>& classes) {
  // The answers and the question order are selected as stored, not cast to
  // text: a cast is worked out before the sort, which then sorts every
  // session's answers as text (10 MB for 1,000 sessions x 100 questions,
  // spilled to disk); as stored they pass the sort compressed and are turned
  // into the same text only when sent.
  const auto rows = tx.exec_params(
      std::string("SELECT es.id, st.id IS NOT NULL AND st.id <> 0, st.student_id, st.name, g.name, ") + kShownTotal +
          ", es.status, "
          "(extract(epoch FROM es.started_at) * 1000000)::bigint, (extract(epoch FROM es.finished_at) * "
          "1000000)::bigint, es.answers, es.question_sequence "
          "FROM exam_sessions es LEFT JOIN students st ON st.id = es.student_id LEFT JOIN groups g ON g.id = "
          "st.group_id WHERE es.schedule_id = $1::bigint AND (cardinality($2::bigint[]) = 0 OR st.group_id = "
          "ANY($2::bigint[])) ORDER BY " +
          kRankedTotal + " DESC, es.finished_at ASC NULLS LAST, es.id ASC",
      std::to_string(schedule_id), text::IdArray(classes));
  std::vector<ExportSessionRow> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    ExportSessionRow s;
    s.session_id = r[0].as<std::uint64_t>();
    s.has_student = !r[1].is_null() && r[1].as<bool>();
    s.student_code = Text(r[2]);
    s.student_name = Text(r[3]);
    s.group_name = Text(r[4]);
    s.total_score = NumberOf(r[5]);
    s.status = Text(r[6]);
    s.started_at = TimeOf(r[7]);
    s.finished_at = TimeOf(r[8]);
    s.answers = Text(r[9]);
    s.question_sequence = Text(r[10]);
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::string> LinkedBankTitles(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  const auto rows = tx.exec_params(
      "SELECT qb.title FROM schedule_banks sb JOIN question_banks qb ON qb.id = sb.bank_id "
      "WHERE sb.schedule_id = $1::bigint AND sb.bank_id <> 0 ORDER BY sb.sequence, sb.id",
      std::to_string(schedule_id));
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(Text(r[0]));
  return out;
}

}  // namespace repository::analytics
