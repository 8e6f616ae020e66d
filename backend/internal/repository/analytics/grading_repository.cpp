/*
 * Serves essay grading: which schedules have an essay question in their pool, whether a user may
 * grade a schedule, and the finished sessions to grade. The pool comes from the kPoolBanks common
 * table expression and access from ScheduleOwnership.
 */
#include "internal/repository/analytics/grading_repository.h"

#include <pqxx/pqxx>

#include "internal/repository/analytics/ownership.h"
#include "internal/utils/text/text.h"

namespace repository::analytics {

namespace {

// Banks of each schedule's pool: linked standard banks and the parents of
// linked mixed banks.
constexpr const char* kPoolBanks =
    "WITH pool AS ("
    "SELECT sb.schedule_id, sb.bank_id FROM schedule_banks sb JOIN question_banks b ON b.id = sb.bank_id "
    "WHERE COALESCE(b.bank_type, '') <> 'mix' "
    "UNION SELECT sb.schedule_id, trunc((e.value)::text::numeric)::bigint FROM schedule_banks sb "
    "JOIN question_banks b ON b.id = sb.bank_id CROSS JOIN LATERAL jsonb_array_elements(CASE WHEN "
    "jsonb_typeof(b.question_config->'parent_bank_ids') = 'array' THEN b.question_config->'parent_bank_ids' "
    "ELSE '[]'::jsonb END) e WHERE b.bank_type = 'mix' AND jsonb_typeof(e.value) = 'number' "
    "AND (e.value)::text::numeric >= 1 AND (e.value)::text::numeric < 9e18) ";

}  // namespace

std::vector<model::Schedule> SchedulesWithEssays(pqxx::transaction_base& tx, std::optional<std::uint64_t> user_id) {
  // In the pool, a mixed bank whose parent_bank_ids is not an array counts as empty. Only numeric
  // elements from 1 up to below 9e18, which keeps the cast within bigint, are truncated to ids, so
  // [3, 4.7, "x", 0] gives banks 3 and 4. UNION drops duplicate pairs.
  std::string sql = std::string(kPoolBanks) +
                    "SELECT s.* FROM schedules s WHERE s.is_archived = false AND EXISTS (SELECT 1 FROM pool p "
                    "JOIN questions q ON q.bank_id = p.bank_id WHERE p.schedule_id = s.id AND q.type = 'essay')";
  pqxx::result rows;
  // The ownership condition and its $1 are added only with a user id; without one, every
  // unarchived schedule with essays is listed.
  if (user_id) {
    sql += " AND " + ScheduleOwnership("$1") + " ORDER BY s.created_at DESC, s.id DESC";
    rows = tx.exec_params(sql, *user_id);
  } else {
    sql += " ORDER BY s.created_at DESC, s.id DESC";
    rows = tx.exec_params(sql);
  }
  std::vector<model::Schedule> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(model::Schedule::FromRow(r));
  return out;
}

bool MayGrade(pqxx::transaction_base& tx, std::uint64_t schedule_id, std::uint64_t user_id) {
  auto rows = tx.exec_params(
      "SELECT 1 FROM schedules s WHERE s.id = $1 AND s.is_archived = false AND " + ScheduleOwnership("$2"), schedule_id,
      user_id);
  // An unknown, archived or not owned schedule yields no row, hence false.
  return !rows.empty();
}

std::vector<GradingSession> FinishedSessionsWithStudents(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                                                         const std::vector<std::uint64_t>& classes) {
  // Sessions whose student is missing keep an empty name and code. A non-empty classes list
  // excludes them, since their group_id is NULL.
  auto rows = tx.exec_params(
      "SELECT es.id, COALESCE(st.name, ''), COALESCE(st.student_id, ''), COALESCE(es.answers::text, '') "
      "FROM exam_sessions es LEFT JOIN students st ON st.id = es.student_id "
      "WHERE es.schedule_id = $1 AND es.status = 'finished' "
      "AND (cardinality($2::bigint[]) = 0 OR st.group_id = ANY($2::bigint[])) ORDER BY es.id",
      schedule_id, text::IdArray(classes));
  std::vector<GradingSession> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    out.push_back({r[0].as<std::uint64_t>(), r[1].as<std::string>(), r[2].as<std::string>(), r[3].as<std::string>()});
  }
  return out;
}

}  // namespace repository::analytics
