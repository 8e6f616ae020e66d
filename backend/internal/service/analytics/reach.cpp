#include "internal/service/analytics/reach.h"

#include "internal/model/models.h"
#include "internal/repository/schedule/schedule_repository.h"

namespace analytics {

bool SeesEverySchedule(const std::string& role) {
  return role == model::role::kAdmin || role == model::role::kOperator;
}

bool ReachesSchedule(pqxx::transaction_base& tx, const Caller& caller, std::uint64_t schedule_id) {
  if (SeesEverySchedule(caller.role)) return true;
  return repository::schedule::IsVisible(tx, schedule_id, caller.id);
}

}  // namespace analytics
