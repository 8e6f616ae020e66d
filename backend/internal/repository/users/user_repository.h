#pragma once
// The statements on staff accounts (table users) and what hangs on them:
// the operators' class links, bank access rows, AI settings and stored keys,
// and the banks and schedules an account owns. One function per statement;
// each runs inside the caller's transaction.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"
#include "internal/model/write.h"

namespace pqxx {
class transaction_base;
}

namespace repository::users {

// Every account ordered by name.
std::vector<model::User> FindAll(pqxx::transaction_base& tx);
// Every account ordered by role, then name (the export's order).
std::vector<model::User> FindAllByRoleThenName(pqxx::transaction_base& tx);
// The accounts of one role ordered by name.
std::vector<model::User> FindByRole(pqxx::transaction_base& tx, const std::string& role);
std::optional<model::User> FindByID(pqxx::transaction_base& tx, std::uint64_t id);
// Prepared once per connection (the staff login's look-up).
std::optional<model::User> FindByEmail(pqxx::transaction_base& tx, const std::string& email);
// The accounts among ids, ordered by id.
std::vector<model::User> FindByIDs(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids);
bool Exists(pqxx::transaction_base& tx, std::uint64_t id);
// Whether an account is active, its role and when it was made.
struct ActiveRole {
  bool active = false;
  std::string role;
  std::optional<model::Time> created_at;
};
// Those of the accounts with these ids; an id without an account is left out.
std::unordered_map<std::uint64_t, ActiveRole> FindActiveRoles(pqxx::transaction_base& tx,
                                                              const std::vector<std::uint64_t>& ids);

// Inserts an account (column defaults for zero values) and returns it as stored.
model::User Insert(pqxx::transaction_base& tx, const model::Values& values, const model::Clock& clock);
// Writes the columns (and updated_at); returns the number of rows written.
std::size_t Update(pqxx::transaction_base& tx, std::uint64_t id, const model::Values& values,
                   const model::Clock& clock);

// The classes linked to each of the accounts (user_groups), by class id.
std::map<std::uint64_t, std::vector<model::Group>> GroupsOfUsers(pqxx::transaction_base& tx,
                                                                 const std::vector<std::uint64_t>& user_ids);
// The classes among ids that exist, ordered by id.
std::vector<model::Group> ExistingGroups(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids);
void DeleteGroupLinks(pqxx::transaction_base& tx, std::uint64_t user_id);
void AddGroupLink(pqxx::transaction_base& tx, std::uint64_t user_id, std::uint64_t group_id);

// Question banks the account owns; schedules it created.
// Ids of the active administrators, their rows locked until the transaction ends.
std::vector<std::uint64_t> LockActiveAdmins(pqxx::transaction_base& tx);
std::int64_t CountOwnedBanks(pqxx::transaction_base& tx, std::uint64_t user_id);
std::int64_t CountCreatedSchedules(pqxx::transaction_base& tx, std::uint64_t user_id);

// Hand the banks and schedules of the accounts over to another account, or
// detach the schedules from their creator.
void TransferBanks(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& from, std::uint64_t to);
void TransferSchedules(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& from, std::uint64_t to);
void DetachSchedules(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& from);

// What hangs on the accounts, and the accounts themselves.
void DeleteGroupLinksOf(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& user_ids);
void DeleteBankAccessesOf(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& user_ids);
void DeleteAISettingsOf(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& user_ids);
void DeleteAPIKeysOf(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& user_ids);
void DeleteUsers(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids);

}  // namespace repository::users
