#pragma once
// Which schedules and students a staff caller reaches.
//
// Results and analysis (the results list, the review and rescoring of a
// session, grading, item analysis, the workbooks, the ledger and remedial
// schedules) follow one rule, ResultsReach:
//   - administrators reach everything;
//   - any role other than "admin" and "operator" (a guru) reaches the
//     schedules he created and those linked to a bank he owns or shares;
//   - an operator reaches every schedule, but when classes are assigned to
//     him only the students of those classes and their exam sessions.
// A schedule or session outside that rule is refused with service::Forbidden
// ("Access denied"); rows of students outside the operator's classes are left
// out of lists.
//
// Live monitoring builds the same Reach with its own schedule rule
// (monitoring_scope.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pqxx {
class transaction_base;
}

namespace analytics {

struct Caller {
  std::uint64_t id = 0;
  std::string role;
  bool IsAdmin() const { return role == "admin"; }
};

// What one caller reaches, read once per request.
struct Reach {
  bool admin = false;
  // nullopt: every schedule; else the user whose schedules are visible.
  std::optional<std::uint64_t> visible_to;
  // The operator's classes; empty: every class.
  std::vector<std::uint64_t> classes;

  bool InClasses(const std::optional<std::uint64_t>& group_id) const;
  // Neither schedules nor classes are narrowed: a missing record is answered
  // as missing rather than as out of reach.
  bool Unlimited() const { return admin || (!visible_to && classes.empty()); }
};

bool SeesEverySchedule(const std::string& role);

// The caller's reach in results and analysis.
Reach ResultsReach(pqxx::transaction_base& tx, const Caller& caller);

// Whether the reach covers the schedule (true for a missing schedule when
// schedules are not narrowed: the caller then meets the missing record).
bool ReachesSchedule(pqxx::transaction_base& tx, const Reach& reach, std::uint64_t schedule_id);
// Of the ids, those the reach covers, in the order given.
std::vector<std::uint64_t> ReachedSchedules(pqxx::transaction_base& tx, const Reach& reach,
                                            const std::vector<std::uint64_t>& schedule_ids);
// The same, refusing with service::Forbidden.
void RequireSchedule(pqxx::transaction_base& tx, const Reach& reach, std::uint64_t schedule_id);

// The exam session's schedule when the session lies within reach (its
// schedule, and its student's class); service::Forbidden when it does not,
// service::NotFound("record not found") for a missing session of an unlimited
// reach (a limited one is refused instead).
std::uint64_t RequireSession(pqxx::transaction_base& tx, const Reach& reach, std::uint64_t session_id);

}  // namespace analytics
