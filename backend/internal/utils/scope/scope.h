#pragma once
// The classes an operator is limited to.

#include <cstdint>
#include <string>
#include <vector>

namespace database {
class DB;
}
namespace pqxx {
class transaction_base;
}

namespace scope {

// For the role "operator" (exactly) and a user id other than 0: the group_id of
// every user_groups row of the user, in the database's order. For every other
// caller: an empty list. An empty list means "not limited", so callers apply the
// limit only to a non-empty list; an operator without assigned classes is
// therefore not limited.
//
// A failing query throws (it never comes back as "not limited"): the caller
// answers with an error instead of showing every class.
std::vector<std::uint64_t> GetAssignedGroupIDs(database::DB& db, std::uint64_t user_id, const std::string& role);
// The same inside a caller's transaction.
std::vector<std::uint64_t> GetAssignedGroupIDs(pqxx::transaction_base& tx, std::uint64_t user_id,
                                               const std::string& role);

}  // namespace scope
