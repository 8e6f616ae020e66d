#include "internal/utils/scope/scope.h"

#include "internal/database/database.h"

namespace scope {

std::vector<std::uint64_t> GetAssignedGroupIDs(database::DB& db, std::uint64_t user_id, const std::string& role) {
  if (role != "operator" || user_id == 0) return {};
  auto rows = db.Run([&](pqxx::nontransaction& n) {
    return n.exec_params("SELECT group_id FROM user_groups WHERE user_id = $1", user_id);
  });
  std::vector<std::uint64_t> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) ids.push_back(row[0].as<std::uint64_t>());
  return ids;
}

}  // namespace scope
