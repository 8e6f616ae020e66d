/*
 * Works out which schedules and sessions a monitoring caller may reach, and throws
 * service::Forbidden otherwise. Of turns the caller's role, and for staff who are neither
 * administrators nor operators the cross-monitoring setting, into a Reach. Each Require method
 * starts from Of and then checks the named schedule or sessions in a nontransaction.
 * ScheduleVisible is the shared schedule test; being static and taking an open transaction, it can
 * also run inside another service's own read.
 */
#include "internal/service/analytics/monitoring_scope.h"

#include <algorithm>

#include "internal/database/database.h"
#include "internal/repository/monitoring/monitoring_repository.h"
#include "internal/repository/schedule/schedule_repository.h"
#include "internal/service/errors.h"
#include "internal/utils/scope/scope.h"

namespace analytics {

namespace {
constexpr const char* kGlobalMonitoring = "cbt_global_monitoring";
}

// Administrators get the admin flag and nothing else. Operators get their assigned class ids and
// no visible_to, so every schedule exists for them. Everyone else is limited to visible_to unless
// cross-monitoring is on.
Reach MonitoringScope::Of(const Caller& caller) {
  Reach r;
  if (caller.IsAdmin()) {
    r.admin = true;
    return r;
  }
  if (caller.role == "operator") {
    r.classes = scope::GetAssignedGroupIDs(*db_, caller.id, caller.role);
    return r;
  }
  // A missing setting row, or any value other than exactly "1" or "true" (for example "TRUE" or
  // "yes"), keeps the caller limited to his own schedules.
  auto rows =
      db_->Run([&](pqxx::nontransaction& n) { return repository::monitoring::Settings(n, {kGlobalMonitoring}); });
  const auto it = rows.find(kGlobalMonitoring);
  const bool cross = it != rows.end() && (it->second == "1" || it->second == "true");
  if (!cross) r.visible_to = caller.id;
  return r;
}

// Three cases: administrators pass without a read, a limited caller needs IsVisible for his id,
// and anyone else (an operator or a cross-monitoring caller) only needs the schedule row to exist,
// so a missing schedule is out of reach.
bool MonitoringScope::ScheduleVisible(pqxx::transaction_base& tx, const Reach& reach, std::uint64_t schedule_id) {
  if (reach.admin) return true;
  if (reach.visible_to) return repository::schedule::IsVisible(tx, schedule_id, *reach.visible_to);
  return repository::monitoring::FindScheduleRow(tx, schedule_id).has_value();
}

Reach MonitoringScope::RequireSchedule(const Caller& caller, std::uint64_t schedule_id) {
  Reach r = Of(caller);
  // Administrators return before any read, so they pass even for a schedule id that does not
  // exist.
  if (r.admin) return r;
  const bool ok = db_->Run([&](pqxx::nontransaction& n) { return ScheduleVisible(n, r, schedule_id); });
  if (!ok) throw service::Forbidden();
  return r;
}

Reach MonitoringScope::RequireScheduleOfClasses(const Caller& caller, std::uint64_t schedule_id) {
  Reach r = RequireSchedule(caller, schedule_id);
  // Callers with no class list (administrators, other roles, or an operator with no assigned
  // classes) skip the class check.
  if (r.classes.empty()) return r;
  const bool ok = db_->Run(
      [&](pqxx::nontransaction& n) { return repository::monitoring::ScheduleHasClasses(n, schedule_id, r.classes); });
  if (!ok) throw service::Forbidden();
  return r;
}

Reach MonitoringScope::RequireSessions(const Caller& caller, const std::vector<std::uint64_t>& session_ids) {
  Reach r = Of(caller);
  if (r.admin) return r;
  // The ids are sorted and deduplicated so that the count of found rows can be compared with the
  // count of distinct ids: [7, 7, 9] becomes [7, 9], and two found rows pass.
  std::vector<std::uint64_t> wanted = session_ids;
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  const bool ok = db_->Run([&](pqxx::nontransaction& n) {
    const auto found = repository::monitoring::SessionScopes(n, wanted);
    if (found.size() != wanted.size()) return false;  // a missing session is out of reach
    std::vector<std::uint64_t> checked;
    for (const auto& s : found) {
      // Each session's group must lie in the caller's classes, as Reach::InClasses judges it.
      if (!r.InClasses(s.group_id)) return false;
      // Each schedule is checked once: ten sessions of one schedule cost a single visibility
      // query.
      if (std::find(checked.begin(), checked.end(), s.schedule_id) != checked.end()) continue;
      if (!ScheduleVisible(n, r, s.schedule_id)) return false;
      checked.push_back(s.schedule_id);
    }
    return true;
  });
  if (!ok) throw service::Forbidden();
  return r;
}

}  // namespace analytics
