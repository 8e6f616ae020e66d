/*
 * Turns a staff caller into a Reach and checks schedules and exam sessions against it.
 * ResultsReach reads the caller's role once per request. The Reaches, Reached and Require
 * functions then use only that Reach and the schedule and monitoring repositories, inside the same
 * transaction. A Reach narrows schedules through visible_to and students through classes, and
 * admin skips both.
 */
#include "internal/service/analytics/reach.h"

#include <algorithm>

#include "internal/model/models.h"
#include "internal/repository/monitoring/monitoring_repository.h"
#include "internal/repository/schedule/schedule_repository.h"
#include "internal/service/errors.h"
#include "internal/utils/scope/scope.h"

namespace analytics {

// An empty class list narrows nothing; otherwise a session without a group is out of reach. With
// classes {4, 9}, group 9 passes and group 5 fails.
bool Reach::InClasses(const std::optional<std::uint64_t>& group_id) const {
  if (classes.empty()) return true;
  return group_id && std::find(classes.begin(), classes.end(), *group_id) != classes.end();
}

bool SeesEverySchedule(const std::string& role) {
  return role == model::role::kAdmin || role == model::role::kOperator;
}

Reach ResultsReach(pqxx::transaction_base& tx, const Caller& caller) {
  Reach r;
  if (caller.IsAdmin()) {
    r.admin = true;
  } else if (caller.role == model::role::kOperator) {
    r.classes = scope::GetAssignedGroupIDs(tx, caller.id, caller.role);
  } else {
    r.visible_to = caller.id;
  }
  return r;
}

bool ReachesSchedule(pqxx::transaction_base& tx, const Reach& reach, std::uint64_t schedule_id) {
  if (reach.admin || !reach.visible_to) return true;
  return repository::schedule::IsVisible(tx, schedule_id, *reach.visible_to);
}

std::vector<std::uint64_t> ReachedSchedules(pqxx::transaction_base& tx, const Reach& reach,
                                            const std::vector<std::uint64_t>& schedule_ids) {
  if (reach.admin || !reach.visible_to) return schedule_ids;
  return repository::schedule::VisibleIDs(tx, schedule_ids, reach.visible_to);
}

void RequireSchedule(pqxx::transaction_base& tx, const Reach& reach, std::uint64_t schedule_id) {
  if (!ReachesSchedule(tx, reach, schedule_id)) throw service::Forbidden();
}

// The session is looked up first so a missing one can be told apart. It is NotFound only when
// nothing narrows the reach; otherwise it is Forbidden, the same answer as a session out of reach.
std::uint64_t RequireSession(pqxx::transaction_base& tx, const Reach& reach, std::uint64_t session_id) {
  const auto found = repository::monitoring::SessionScopes(tx, {session_id});
  if (found.empty()) {
    if (reach.Unlimited()) throw service::NotFound("record not found");
    throw service::Forbidden();
  }
  // The class check runs before the schedule check, and both use the single row returned for the
  // one id asked.
  if (!reach.InClasses(found.front().group_id)) throw service::Forbidden();
  RequireSchedule(tx, reach, found.front().schedule_id);
  return found.front().schedule_id;
}

}  // namespace analytics
