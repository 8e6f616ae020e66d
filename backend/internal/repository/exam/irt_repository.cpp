/*
 * Reads a schedule's item response theory settings and its finished exam sessions, writes the
 * computed scores back, and stores the schedule's report. FindIrtSchedule and FinishedTakers
 * supply the inputs, while WriteIrtScores and WriteIrtReport take the results. Every call runs in
 * the caller's transaction, and nothing here commits.
 */
#include "internal/repository/exam/irt_repository.h"

#include <cstdio>
#include <pqxx/pqxx>

#include "internal/utils/text/text.h"

namespace repository::exam {

std::optional<IrtSchedule> FindIrtSchedule(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  // COALESCE turns NULL columns into empty strings, so a schedule without voided questions yields
  // "" rather than JSON text.
  auto rows = tx.exec_params(
      "SELECT id, COALESCE(scoring_system, ''), COALESCE(irt_scale, ''), COALESCE(voided_questions::text, '') "
      "FROM schedules WHERE id = $1",
      schedule_id);
  if (rows.empty()) return std::nullopt;
  IrtSchedule s;
  s.id = rows[0][0].as<std::uint64_t>();
  s.scoring_system = rows[0][1].as<std::string>();
  s.irt_scale = rows[0][2].as<std::string>();
  s.voided_questions = rows[0][3].as<std::string>();
  return s;
}

std::vector<IrtTakerRow> FinishedTakers(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  auto rows = tx.exec_params(
      "SELECT id, COALESCE(answers::text, ''), COALESCE(question_sequence::text, '') FROM exam_sessions "
      "WHERE schedule_id = $1 AND status = 'finished' ORDER BY id",
      schedule_id);
  std::vector<IrtTakerRow> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    out.push_back({r[0].as<std::uint64_t>(), r[1].as<std::string>(), r[2].as<std::string>()});
  }
  return out;
}

std::size_t WriteIrtScores(pqxx::transaction_base& tx, const std::vector<IrtScoreRow>& rows) {
  // An empty list returns 0 without sending a statement.
  if (rows.empty()) return 0;
  std::vector<std::uint64_t> ids;
  std::vector<std::string> totals, thetas, raws;
  ids.reserve(rows.size());
  // One buffer is reused: each snprintf overwrites it, and emplace_back copies it into a new
  // string first. Rounding happens here, not in SQL: a theta of 0.123456 is sent as "0.1235", and
  // a total of 80 as "80.00".
  char buf[64];
  for (const auto& r : rows) {
    ids.push_back(r.id);
    std::snprintf(buf, sizeof buf, "%.2f", r.total_score);
    totals.emplace_back(buf);
    std::snprintf(buf, sizeof buf, "%.4f", r.theta);
    thetas.emplace_back(buf);
    std::snprintf(buf, sizeof buf, "%.2f", r.raw_score);
    raws.emplace_back(buf);
  }
  // unnest pairs the four arrays by position, so ids and values must stay in the same order.
  // Sessions whose status is no longer 'finished' are not updated and are not counted in
  // affected_rows.
  auto res = tx.exec_params(
      "UPDATE exam_sessions AS es SET total_score = u.total, theta = u.theta, raw_score = u.raw, updated_at = now() "
      "FROM unnest($1::bigint[], $2::numeric[], $3::numeric[], $4::numeric[]) AS u(id, total, theta, raw) "
      "WHERE es.id = u.id AND es.status = 'finished'",
      text::IdArray(ids), text::TextArray(totals), text::TextArray(thetas), text::TextArray(raws));
  return res.affected_rows();
}

void WriteIrtReport(pqxx::transaction_base& tx, std::uint64_t schedule_id, const std::string& report_json) {
  // The text is cast to jsonb, so invalid JSON makes the statement fail. An id that names no
  // schedule updates nothing, and no error is raised.
  tx.exec_params("UPDATE schedules SET irt_report = $2::jsonb, updated_at = now() WHERE id = $1", schedule_id,
                 report_json);
}

}  // namespace repository::exam
