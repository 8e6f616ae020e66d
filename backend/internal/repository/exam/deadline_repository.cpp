/*
 * Finds running exam sessions whose time is over, computing each deadline in SQL from the session
 * and its schedule.
 */
#include "internal/repository/exam/deadline_repository.h"

#include <pqxx/pqxx>

#include "internal/database/database.h"

namespace repository::exam {

std::vector<std::uint64_t> SessionsPastDeadline(pqxx::transaction_base& tx, model::Time before) {
  // LEAST ignores NULL, so a non-strict schedule leaves start + duration. Start 09:00, 90 minutes,
  // strict end 10:00 and 15 extra minutes give 10:15.
  auto rows = database::ExecPrepared(tx,
                                     "SELECT es.id FROM exam_sessions es JOIN schedules s ON s.id = es.schedule_id "
                                     "WHERE es.status IN ('ongoing', 'blocked') AND es.started_at IS NOT NULL "
                                     "AND LEAST(es.started_at + make_interval(mins => s.duration_minutes::int), "
                                     "          CASE WHEN s.strict_end_time THEN s.end_datetime END) "
                                     "    + make_interval(mins => COALESCE(es.extra_time, 0)::int) < $1::timestamptz "
                                     "ORDER BY es.id",
                                     model::FormatRFC3339UTC(before));
  std::vector<std::uint64_t> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(r[0].as<std::uint64_t>());
  return out;
}

}  // namespace repository::exam
