#pragma once
// Who may watch and act on what in live monitoring.
//
// Schedules: administrators and operators reach every schedule. Any other
// staff role (a guru) reaches the schedules he created and those that use a
// bank he owns or collaborates on, unless the setting `cbt_global_monitoring`
// is "1" or "true" (cross-monitoring), which opens every schedule to him. The
// same rule lists `/active-schedules` and guards every route that names a
// schedule or a session.
//
// Students: an operator with assigned classes (user_groups) reaches only the
// sessions and students of those classes, in counts, lists, the violation
// report, the session log and the actions; schedule-wide actions act on his
// students' sessions only.
//
// Refusals are service::Forbidden "Access denied". For administrators nothing
// changes, a missing schedule or session included (the routes answer as they
// always did); for everyone else a schedule or session that does not exist
// counts as out of reach.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/service/analytics/reach.h"

namespace database {
class DB;
}
namespace pqxx {
class transaction_base;
}

namespace analytics {

class MonitoringScope {
 public:
  explicit MonitoringScope(std::shared_ptr<database::DB> db) : db_(std::move(db)) {}

  Reach Of(const Caller& caller);

  // The schedule within reach, else service::Forbidden. Administrators pass
  // whatever the id. Returns the caller's reach.
  Reach RequireSchedule(const Caller& caller, std::uint64_t schedule_id);
  // The same, and for an operator limited to classes, one of his classes
  // takes part in the schedule (for what reaches every student of it, such
  // as announcements).
  Reach RequireScheduleOfClasses(const Caller& caller, std::uint64_t schedule_id);
  // Every listed session exists and lies within reach (its schedule, and the
  // operator's classes), else service::Forbidden. Administrators pass.
  Reach RequireSessions(const Caller& caller, const std::vector<std::uint64_t>& session_ids);

  // Whether the schedule is within the reach (in an open transaction).
  static bool ScheduleVisible(pqxx::transaction_base& tx, const Reach& reach, std::uint64_t schedule_id);

 private:
  std::shared_ptr<database::DB> db_;
};

}  // namespace analytics
