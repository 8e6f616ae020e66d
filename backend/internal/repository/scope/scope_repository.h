#pragma once
// The classes linked to a staff account (table user_groups).

#include <cstdint>
#include <vector>

namespace pqxx {
class transaction_base;
}

namespace repository::scope {

// The group_id of every user_groups row of the user, in the database's order.
std::vector<std::uint64_t> AssignedGroupIDs(pqxx::transaction_base& tx, std::uint64_t user_id);

}  // namespace repository::scope
