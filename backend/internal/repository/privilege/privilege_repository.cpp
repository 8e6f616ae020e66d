/*
 * Reads and writes the md_role_permissions rows that hold each role's privilege config, and
 * answers two questions used in access checks: who created a schedule, and how many of its banks a
 * user can reach. Each function runs one statement in the caller's transaction and leaves the
 * commit to the caller. The config readers share Configs to turn result rows into StoredConfig
 * values.
 */
#include "internal/repository/privilege/privilege_repository.h"

#include <pqxx/pqxx>

#include "internal/model/models.h"
#include "internal/model/write.h"

namespace repository::privilege {

namespace {

// Expects the role in column 0 and the config text in column 1; a NULL role stays nullopt, and a
// NULL config reads as the JSON literal null rather than an empty string.
std::vector<StoredConfig> Configs(const pqxx::result& rows) {
  std::vector<StoredConfig> out;
  for (const auto& row : rows) {
    StoredConfig c;
    if (!row[0].is_null()) c.role = row[0].as<std::string>();
    c.config = row[1].is_null() ? "null" : row[1].as<std::string>();
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

std::vector<StoredConfig> FindConfigs(pqxx::transaction_base& tx) {
  return Configs(tx.exec("SELECT role, config::text FROM md_role_permissions ORDER BY id"));
}

std::vector<StoredConfig> FindConfigsOf(pqxx::transaction_base& tx, const std::string& role) {
  return Configs(tx.exec_params("SELECT role, config::text FROM md_role_permissions WHERE role = $1", role));
}

std::optional<std::uint64_t> FindRoleRow(pqxx::transaction_base& tx, const std::string& role) {
  auto rows = tx.exec_params("SELECT id FROM md_role_permissions WHERE role = $1 LIMIT 1", role);
  if (rows.empty()) return std::nullopt;
  return rows[0][0].as<std::uint64_t>();
}

void Insert(pqxx::transaction_base& tx, const std::string& role, const std::string& config, const model::Clock& clock) {
  model::InsertOptions opts;
  opts.clock = clock;
  model::Insert(tx, model::RolePermission::Table(), {{"role", role}, {"config", config}}, opts);
}

void UpdateConfig(pqxx::transaction_base& tx, std::uint64_t id, const std::string& config, const model::Clock& clock) {
  model::Update(tx, model::RolePermission::Table(), id, {{"config", config}}, clock);
}

// There are three outcomes: an outer nullopt for no row, an empty inner value for a NULL
// created_by_id, and otherwise the creator's id.
std::optional<std::optional<std::uint64_t>> FindScheduleCreator(pqxx::transaction_base& tx, std::uint64_t schedule_id) {
  auto rows = tx.exec_params("SELECT created_by_id FROM schedules WHERE id = $1", schedule_id);
  if (rows.empty()) return std::nullopt;
  if (rows[0][0].is_null()) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(rows[0][0].as<std::uint64_t>());
}

// Counts schedule_banks rows, so a bank linked twice counts twice. A bank the user both owns and
// has an access row for counts once, because EXISTS is only one branch of the OR. The result is 0
// when the schedule has no banks.
std::int64_t CountReachableBanksOfSchedule(pqxx::transaction_base& tx, std::uint64_t schedule_id,
                                           std::uint64_t user_id) {
  return tx
      .exec_params(
          "SELECT COUNT(*) FROM schedule_banks sb JOIN question_banks qb ON qb.id = sb.bank_id "
          "WHERE sb.schedule_id = $1 AND (qb.owner_id = $2 OR EXISTS "
          "(SELECT 1 FROM cbt_bank_accesses a WHERE a.bank_id = qb.id AND a.user_id = $2))",
          schedule_id, user_id)[0][0]
      .as<std::int64_t>();
}

}  // namespace repository::privilege
