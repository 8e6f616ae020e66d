/*
 * Returns the group_id of each user_groups row for one user, read inside the caller's transaction,
 * as a vector sized up front from the row count.
 */
#include "internal/repository/scope/scope_repository.h"

#include <pqxx/pqxx>

namespace repository::scope {

std::vector<std::uint64_t> AssignedGroupIDs(pqxx::transaction_base& tx, std::uint64_t user_id) {
  auto rows = tx.exec_params("SELECT group_id FROM user_groups WHERE user_id = $1", user_id);
  std::vector<std::uint64_t> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) ids.push_back(row[0].as<std::uint64_t>());
  return ids;
}

}  // namespace repository::scope
