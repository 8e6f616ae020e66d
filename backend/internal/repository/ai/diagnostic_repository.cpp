/*
 * Reads one schedule's header and the aggregates of its finished exam sessions, lists the
 * questions pooled from its linked banks, and writes back the diagnostic report and new bank
 * links. Each function runs its statement on the caller's transaction. FinishedFigures takes the
 * passing grade as an argument instead of reading it from the schedule itself.
 */
#include "internal/repository/ai/diagnostic_repository.h"

#include <pqxx/pqxx>

#include "internal/model/write.h"

namespace repository::diagnostic {

std::optional<ScheduleHead> FindScheduleHead(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  // The lateral subquery yields at most one link per schedule, so extra links never duplicate the
  // row. The left joins keep a schedule with no bank: its subject id comes back null and the
  // teacher and subject names as empty strings.
  auto rows = tx.exec_params(
      "SELECT s.id, COALESCE(s.title, ''), COALESCE(s.passing_grade, 0)::float8, COALESCE(s.is_archived, false), "
      "COALESCE(s.diagnostic_report::text, ''), b.subject_id, COALESCE(u.name, ''), COALESCE(u.nip, ''), "
      "COALESCE(sub.name, '') "
      "FROM schedules s "
      "LEFT JOIN LATERAL (SELECT bank_id FROM schedule_banks WHERE schedule_id = s.id ORDER BY sequence, id LIMIT 1) "
      "l ON true "
      "LEFT JOIN question_banks b ON b.id = l.bank_id "
      "LEFT JOIN users u ON u.id = b.owner_id "
      "LEFT JOIN subjects sub ON sub.id = b.subject_id "
      "WHERE s.id = $1",
      schedule_id);
  // An unknown schedule id gives no row and so nullopt.
  if (rows.empty()) return std::nullopt;
  const auto& r = rows[0];
  ScheduleHead h;
  h.id = r[0].as<std::uint64_t>();
  h.title = r[1].as<std::string>();
  h.passing_grade = r[2].as<double>();
  h.is_archived = r[3].as<bool>();
  h.diagnostic_report = r[4].as<std::string>();
  // The subject id is the only column not coalesced; it is null when no bank is linked or the bank
  // has no subject, and the optional then stays empty.
  if (!r[5].is_null()) h.first_bank_subject_id = r[5].as<std::uint64_t>();
  h.teacher_name = r[6].as<std::string>();
  h.teacher_nip = r[7].as<std::string>();
  h.subject_name = r[8].as<std::string>();
  return h;
}

SessionFigures FinishedFigures(pqxx::transaction_base& tx, std::uint64_t schedule_id, double passing_grade) {
  // An aggregate with no GROUP BY always returns exactly one row, as exec_params1 needs, even with
  // no finished sessions; count is then 0 and the COALESCEs turn sum, highest and lowest into 0. A
  // null total_score counts as 0: scores 80, null and 60 with grade 70 give finished 3, sum 140,
  // highest 80, lowest 0, passed 1.
  auto r = tx.exec_params1(
      "SELECT count(*), COALESCE(sum(COALESCE(total_score, 0)), 0)::float8, "
      "COALESCE(max(COALESCE(total_score, 0)), 0)::float8, COALESCE(min(COALESCE(total_score, 0)), 0)::float8, "
      "count(*) FILTER (WHERE COALESCE(total_score, 0) >= $2) "
      "FROM exam_sessions WHERE schedule_id = $1 AND status = 'finished'",
      schedule_id, passing_grade);
  SessionFigures f;
  f.finished = r[0].as<std::int64_t>();
  f.sum = r[1].as<double>();
  f.highest = r[2].as<double>();
  f.lowest = r[3].as<double>();
  f.passed = r[4].as<std::int64_t>();
  return f;
}

std::map<std::uint64_t, std::int64_t> CorrectCounts(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  // Questions with no positive score are absent from the map rather than mapped to 0. Keys are
  // capped at 18 digits so the bigint cast cannot overflow. Example: {"12": {"score_obtained": 2},
  // "13": {"score_obtained": 0}} yields only 12 → 1.
  std::map<std::uint64_t, std::int64_t> out;
  // Answers that are no object, keys that are no id and scores that are no
  // number count as not scored.
  for (const auto& row :
       tx.exec_params("SELECT e.key::bigint, count(*) FROM exam_sessions s "
                      "CROSS JOIN LATERAL jsonb_each(CASE WHEN jsonb_typeof(s.answers) = 'object' THEN s.answers "
                      "ELSE '{}'::jsonb END) e "
                      "WHERE s.schedule_id = $1 AND s.status = 'finished' AND e.key ~ '^[0-9]{1,18}$' "
                      "AND jsonb_typeof(e.value) = 'object' AND jsonb_typeof(e.value->'score_obtained') = 'number' "
                      "AND (e.value->>'score_obtained')::numeric > 0 GROUP BY 1",
                      schedule_id))
    out[row[0].as<std::uint64_t>()] = row[1].as<std::int64_t>();
  return out;
}

std::vector<PoolQuestion> PoolQuestions(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  std::vector<PoolQuestion> out;
  // DISTINCT folds the identical rows a question produces when its bank is linked more than once.
  for (const auto& row :
       tx.exec_params("SELECT DISTINCT q.id, COALESCE(q.type::text, ''), COALESCE(q.content, '') FROM questions q "
                      "JOIN schedule_banks sb ON sb.bank_id = q.bank_id WHERE sb.schedule_id = $1 ORDER BY q.id",
                      schedule_id))
    out.push_back({row[0].as<std::uint64_t>(), row[1].as<std::string>(), row[2].as<std::string>()});
  return out;
}

void StoreReport(pqxx::transaction_base& tx, std::uint64_t schedule_id, const std::string& report,
                 const model::Clock& clock) {
  model::Update(tx, model::Schedule::Table(), schedule_id, {{"diagnostic_report", report}}, clock);
}

void LinkBank(pqxx::transaction_base& tx, std::uint64_t schedule_id, std::uint64_t bank_id, int sequence) {
  // FindScheduleHead treats the link with the lowest sequence as the first one.
  tx.exec_params("INSERT INTO schedule_banks (schedule_id, bank_id, sequence) VALUES ($1, $2, $3)", schedule_id,
                 bank_id, sequence);
}

}  // namespace repository::diagnostic
