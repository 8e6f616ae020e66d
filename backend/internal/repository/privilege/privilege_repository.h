#pragma once
// The statements behind role privileges (table md_role_permissions) and the
// live-score access check. Each runs inside the caller's transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/timeutil.h"

namespace pqxx {
class transaction_base;
}

namespace repository::privilege {

struct StoredConfig {
  std::optional<std::string> role;  // nullopt for a NULL role
  std::string config;               // the config as JSON text ("null" for NULL)
};

// Every stored row in id order.
std::vector<StoredConfig> FindConfigs(pqxx::transaction_base& tx);
// The stored rows of one role.
std::vector<StoredConfig> FindConfigsOf(pqxx::transaction_base& tx, const std::string& role);
// The id of the first row of the role.
std::optional<std::uint64_t> FindRoleRow(pqxx::transaction_base& tx, const std::string& role);
void Insert(pqxx::transaction_base& tx, const std::string& role, const std::string& config, const model::Clock& clock);
void UpdateConfig(pqxx::transaction_base& tx, std::uint64_t id, const std::string& config, const model::Clock& clock);

// The creator of a schedule: nullopt when there is no such schedule, an empty
// inner value when it has none.
std::optional<std::optional<std::uint64_t>> FindScheduleCreator(pqxx::transaction_base& tx, std::uint64_t schedule_id);
// Banks of the schedule that the user owns or was given access to.
std::int64_t CountReachableBanksOfSchedule(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                                           std::uint64_t user_id);

}  // namespace repository::privilege
