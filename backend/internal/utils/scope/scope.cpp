/*
 * Gives the group ids an operator is limited to, through the DB's own non-transactional run or
 * inside a caller's transaction; both overloads share one role test.
 */
#include "internal/utils/scope/scope.h"

#include "internal/database/database.h"
#include "internal/repository/scope/scope_repository.h"

namespace scope {

namespace {

// User id 0 is never limited, even with the role operator, so it gets the empty list.
bool Limited(std::uint64_t user_id, const std::string& role) { return role == "operator" && user_id != 0; }

}  // namespace

std::vector<std::uint64_t> GetAssignedGroupIDs(database::DB& db, std::uint64_t user_id, const std::string& role) {
  if (!Limited(user_id, role)) return {};
  return db.Run([&](pqxx::nontransaction& n) { return repository::scope::AssignedGroupIDs(n, user_id); });
}

std::vector<std::uint64_t> GetAssignedGroupIDs(pqxx::transaction_base& tx, std::uint64_t user_id,
                                               const std::string& role) {
  if (!Limited(user_id, role)) return {};
  return repository::scope::AssignedGroupIDs(tx, user_id);
}

}  // namespace scope
