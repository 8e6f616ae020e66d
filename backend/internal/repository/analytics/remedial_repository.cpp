/*
 * Holds the SQL behind remedial schedules. RemedialCandidates lists schedules with their failing
 * and session counts, and FailingSessions picks the finished sessions below a pass mark. The
 * remaining functions write a new schedule's settings, bank links, class links and participants,
 * each inside the caller's transaction, with the order of these calls left to the caller.
 */
#include "internal/repository/analytics/remedial_repository.h"

#include <cstdio>
#include <pqxx/pqxx>

#include "internal/repository/analytics/ownership.h"
#include "internal/utils/text/text.h"

namespace repository::analytics {

std::vector<RemedialCandidate> RemedialCandidates(pqxx::transaction_base& tx, std::uint64_t owner,
                                                  const std::vector<std::uint64_t>& classes) {
  // The inner JOIN on exam_sessions drops schedules without sessions, and the class filter sits in
  // WHERE, so both counts cover only sessions of the chosen classes. failed_count takes finished
  // sessions whose total (a missing one read as 0) is below the passing grade (0 when unset): with
  // grade 60, finished totals 55, NULL and 70 count 2. total_student counts sessions, not distinct
  // students. Owner 0 switches the ownership test off.
  auto rows = tx.exec_params(
      "SELECT s.id, COALESCE(s.title, ''), COALESCE(e.name, '-'), COALESCE(s.passing_grade, 0)::float8, "
      "COUNT(*) FILTER (WHERE es.status = 'finished' AND COALESCE(es.total_score, 0) < COALESCE(s.passing_grade, 0)), "
      "COUNT(es.id), COALESCE(s.created_at::text, '') "
      "FROM schedules s JOIN exam_sessions es ON es.schedule_id = s.id LEFT JOIN exam_events e ON e.id = s.event_id "
      "WHERE s.is_archived = false AND ($1::bigint = 0 OR " +
          ScheduleOwnership("$1") +
          ") AND (cardinality($2::bigint[]) = 0 OR EXISTS (SELECT 1 FROM students st WHERE st.id = es.student_id "
          "AND st.group_id = ANY($2::bigint[]))) "
          "GROUP BY s.id, e.name ORDER BY s.created_at DESC, s.id DESC",
      owner, text::IdArray(classes));
  std::vector<RemedialCandidate> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    RemedialCandidate c;
    c.schedule_id = r[0].as<std::uint64_t>();
    c.title = r[1].as<std::string>();
    c.event_name = r[2].as<std::string>();
    // COALESCE covers a missing event; this line also turns an event whose name is the empty
    // string into "-".
    if (c.event_name.empty()) c.event_name = "-";
    c.passing_grade = r[3].as<double>();
    c.failed_count = r[4].as<std::int64_t>();
    c.total_student = r[5].as<std::int64_t>();
    c.created_at = r[6].as<std::string>();
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<FailingSession> FailingSessions(pqxx::transaction_base& tx, std::uint64_t schedule_id, double passing_grade,
                                            const std::vector<std::uint64_t>& classes) {
  // The passing grade is sent as a double and cast to numeric before the comparison. A null total
  // compares as 0, so it falls below any positive grade.
  auto rows = tx.exec_params(
      "SELECT es.id, es.student_id FROM exam_sessions es WHERE es.schedule_id = $1 AND es.status = 'finished' "
      "AND COALESCE(es.total_score, 0) < $2::numeric AND (cardinality($3::bigint[]) = 0 OR EXISTS (SELECT 1 FROM "
      "students st WHERE st.id = es.student_id AND st.group_id = ANY($3::bigint[]))) ORDER BY es.id",
      schedule_id, passing_grade, text::IdArray(classes));
  std::vector<FailingSession> out;
  // A session without a student gives student_id 0.
  for (const auto& r : rows) out.push_back({r[0].as<std::uint64_t>(), r[1].as<std::uint64_t>(0)});
  return out;
}

std::vector<std::uint64_t> LinkedBankIDs(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  auto rows = tx.exec_params("SELECT bank_id FROM schedule_banks WHERE schedule_id = $1 ORDER BY id", schedule_id);
  std::vector<std::uint64_t> out;
  for (const auto& r : rows) out.push_back(r[0].as<std::uint64_t>());
  return out;
}

void WriteRemedialSettings(pqxx::transaction_base& tx, const model::Schedule& s) {
  char grade[64];
  // Rounded to two decimals for the numeric cast: 72.456 becomes "72.46".
  std::snprintf(grade, sizeof grade, "%.2f", s.passing_grade);
  // Besides the given fields, the update always clears require_logout_code and is_archived.
  tx.exec_params(
      "UPDATE schedules SET random_questions = $2, random_options = $3, show_result = $4, show_explanation = $5, "
      "use_token = $6, prevent_cheating = $7, strict_end_time = $8, must_answer_all = $9, passing_grade = "
      "$10::numeric, "
      "min_duration_minutes = $11, require_logout_code = false, is_archived = false WHERE id = $1",
      s.id, s.random_questions, s.random_options, s.show_result, s.show_explanation, s.use_token, s.prevent_cheating,
      s.strict_end_time, s.must_answer_all, std::string(grade), s.min_duration_minutes);
}

void CopyBankLinks(pqxx::transaction_base& tx, std::uint64_t from_schedule, std::uint64_t to_schedule) {
  // ORDER BY id inserts the copies in the source's link order, so their new ids follow it.
  tx.exec_params(
      "INSERT INTO schedule_banks (schedule_id, bank_id, sequence) SELECT $2, bank_id, sequence FROM schedule_banks "
      "WHERE schedule_id = $1 ORDER BY id",
      from_schedule, to_schedule);
}

void LinkClassesOfStudents(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                           const std::vector<std::uint64_t>& student_ids) {
  // An empty list runs no statement. DISTINCT links each class once, even when several students
  // share it.
  if (student_ids.empty()) return;
  tx.exec_params(
      "INSERT INTO schedule_groups (schedule_id, group_id) SELECT DISTINCT $1::bigint, st.group_id FROM students st "
      "WHERE st.id = ANY($2::bigint[]) AND st.group_id IS NOT NULL",
      schedule_id, text::IdArray(student_ids));
}

void InsertParticipants(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                        const std::vector<std::uint64_t>& student_ids) {
  if (student_ids.empty()) return;
  // WITH ORDINALITY numbers the ids as given, and ORDER BY u.n inserts them in that order. Every
  // row gets the same now(), the transaction's start time.
  tx.exec_params(
      "INSERT INTO exam_participants (schedule_id, student_id, status, created_at) "
      "SELECT $1, u.student_id, 'not_started', now() FROM unnest($2::bigint[]) WITH ORDINALITY AS u(student_id, n) "
      "ORDER BY u.n",
      schedule_id, text::IdArray(student_ids));
}

}  // namespace repository::analytics
