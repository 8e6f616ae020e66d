#pragma once
// Which schedules a staff caller reaches in results and analysis: the rule of
// the schedule list. Administrators and operators reach every schedule; any
// other role reaches the schedules he created and those linked to a bank he
// owns or shares. A schedule outside that rule, and each of its exam sessions,
// is answered exactly as a missing one.

#include <cstdint>
#include <string>

namespace pqxx {
class transaction_base;
}

namespace analytics {

struct Caller {
  std::uint64_t id = 0;
  std::string role;
  bool IsAdmin() const { return role == "admin"; }
};

bool SeesEverySchedule(const std::string& role);

// Whether the caller reaches the schedule (true for a missing schedule of an
// administrator or operator: the caller then meets the missing record itself).
bool ReachesSchedule(pqxx::transaction_base& tx, const Caller& caller, std::uint64_t schedule_id);

}  // namespace analytics
