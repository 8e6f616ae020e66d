/*
 * Runs the account statements, each inside the transaction the caller passes, and turns result
 * rows into model::User or model::Group through their FromRow. Reads share two helpers: Users maps
 * every row in result order, and First keeps row 0 or yields nothing. Some statements go through
 * database::ExecPrepared, and the rest call exec or exec_params directly. Id lists travel as one
 * array parameter built by text::IdArray and matched with ANY, so each batch call is a single
 * statement whatever its size. Transfers and deletions are separate calls, so their order within
 * the transaction is up to the caller.
 */
#include "internal/repository/users/user_repository.h"

#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/utils/text/text.h"

namespace repository::users {

namespace {

// Keeps the row order the query's ORDER BY set; reserve sizes the vector once, since the row count
// is known.
std::vector<model::User> Users(const pqxx::result& rows) {
  std::vector<model::User> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(model::User::FromRow(row));
  return out;
}

// Only row 0 is read. FindByEmail limits to one row, and FindByID takes whichever row comes first.
std::optional<model::User> First(const pqxx::result& rows) {
  if (rows.empty()) return std::nullopt;
  return model::User::FromRow(rows[0]);
}

}  // namespace

std::vector<model::User> FindAll(pqxx::transaction_base& tx) {
  // Runs through ExecPrepared with no parameters, unlike the listings below that call exec or
  // exec_params directly.
  return Users(database::ExecPrepared(tx, "SELECT * FROM users ORDER BY name ASC"));
}

std::vector<model::User> FindAllByRoleThenName(pqxx::transaction_base& tx) {
  return Users(tx.exec("SELECT * FROM users ORDER BY role ASC, name ASC"));
}

std::vector<model::User> FindByRole(pqxx::transaction_base& tx, const std::string& role) {
  return Users(tx.exec_params("SELECT * FROM users WHERE role = $1 ORDER BY name ASC", role));
}

std::optional<model::User> FindByID(pqxx::transaction_base& tx, std::uint64_t id) {
  return First(tx.exec_params("SELECT * FROM users WHERE id = $1", id));
}

std::optional<model::User> FindByEmail(pqxx::transaction_base& tx, const std::string& email) {
  return First(database::ExecPrepared(tx, "SELECT * FROM users WHERE email = $1 LIMIT 1", email));
}

// ANY matches rows, not list entries. So ids {5, 5, 9} return accounts 5 and 9 once each, an id
// with no account is absent, and an empty list returns nothing.
std::vector<model::User> FindByIDs(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
  return Users(tx.exec_params("SELECT * FROM users WHERE id = ANY($1::bigint[]) ORDER BY id", text::IdArray(ids)));
}

// SELECT 1 reads no account columns; any returned row means the id exists.
bool Exists(pqxx::transaction_base& tx, std::uint64_t id) {
  return !tx.exec_params("SELECT 1 FROM users WHERE id = $1", id).empty();
}

// InsertReturning hands the stored row to the callback, which overwrites created. If the callback
// never runs, the default-constructed User is returned.
model::User Insert(pqxx::transaction_base& tx, const model::Values& values, const model::Clock& clock) {
  model::InsertOptions opts;
  opts.clock = clock;
  model::User created;
  model::InsertReturning(tx, model::User::Table(), values, opts,
                         [&](const pqxx::row& row) { created = model::User::FromRow(row); });
  return created;
}

std::size_t Update(pqxx::transaction_base& tx, std::uint64_t id, const model::Values& values,
                   const model::Clock& clock) {
  return model::Update(tx, model::User::Table(), id, values, clock);
}

// Keyed by user id, in ascending order. Example: ids {3, 7}, where 3 is in groups 1 and 2 and 7 in
// none, give {3: [group 1, group 2]}, and 7 gets no key. The link_user_id alias keeps the link's
// user id apart from the g.* columns. An empty list returns before any query.
std::map<std::uint64_t, std::vector<model::Group>> GroupsOfUsers(pqxx::transaction_base& tx,
                                                                 const std::vector<std::uint64_t>& user_ids) {
  std::map<std::uint64_t, std::vector<model::Group>> out;
  if (user_ids.empty()) return out;
  for (const auto& row :
       database::ExecPrepared(tx,
                              "SELECT ug.user_id AS link_user_id, g.* FROM user_groups ug JOIN groups g ON "
                              "g.id = ug.group_id WHERE ug.user_id = ANY($1::bigint[]) ORDER BY ug.user_id, g.id",
                              text::IdArray(user_ids))) {
    out[row["link_user_id"].as<std::uint64_t>()].push_back(model::Group::FromRow(row));
  }
  return out;
}

// An id without a class is left out, and a repeated id still yields one class, so the result can
// be shorter than ids.
std::vector<model::Group> ExistingGroups(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
  std::vector<model::Group> out;
  if (ids.empty()) return out;
  for (const auto& row :
       tx.exec_params("SELECT * FROM groups WHERE id = ANY($1::bigint[]) ORDER BY id", text::IdArray(ids)))
    out.push_back(model::Group::FromRow(row));
  return out;
}

void DeleteGroupLinks(pqxx::transaction_base& tx, std::uint64_t user_id) {
  tx.exec_params("DELETE FROM user_groups WHERE user_id = $1", user_id);
}

// With ON CONFLICT DO NOTHING, a row that would break a unique constraint is skipped instead of
// failing the whole transaction.
void AddGroupLink(pqxx::transaction_base& tx, std::uint64_t user_id, std::uint64_t group_id) {
  tx.exec_params("INSERT INTO user_groups (user_id, group_id) VALUES ($1, $2) ON CONFLICT DO NOTHING", user_id,
                 group_id);
}

// FOR UPDATE locks each returned row until the transaction ends, so another transaction taking the
// same locks waits here.
std::vector<std::uint64_t> LockActiveAdmins(pqxx::transaction_base& tx) {
  std::vector<std::uint64_t> ids;
  for (const auto& row : tx.exec_params("SELECT id FROM users WHERE role = $1 AND is_active = true FOR UPDATE",
                                        std::string(model::role::kAdmin)))
    ids.push_back(row[0].as<std::uint64_t>());
  return ids;
}

std::int64_t CountOwnedBanks(pqxx::transaction_base& tx, std::uint64_t user_id) {
  // count(*) without GROUP BY always yields exactly one row, zero when nothing matches, so row 0
  // can be read without an empty check.
  return tx.exec_params("SELECT count(*) FROM question_banks WHERE owner_id = $1", user_id)[0][0].as<std::int64_t>();
}

std::int64_t CountCreatedSchedules(pqxx::transaction_base& tx, std::uint64_t user_id) {
  return tx.exec_params("SELECT count(*) FROM schedules WHERE created_by_id = $1", user_id)[0][0].as<std::int64_t>();
}

void TransferBanks(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& from, std::uint64_t to) {
  // Every bank owned by any id in from goes to to in one statement; ids that own nothing change
  // nothing.
  tx.exec_params("UPDATE question_banks SET owner_id = $1 WHERE owner_id = ANY($2::bigint[])", to, text::IdArray(from));
}

void TransferSchedules(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& from, std::uint64_t to) {
  tx.exec_params("UPDATE schedules SET created_by_id = $1 WHERE created_by_id = ANY($2::bigint[])", to,
                 text::IdArray(from));
}

void DetachSchedules(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& from) {
  // Keeps the schedules but clears their creator, instead of handing them to another account.
  tx.exec_params("UPDATE schedules SET created_by_id = NULL WHERE created_by_id = ANY($1::bigint[])",
                 text::IdArray(from));
}

void DeleteGroupLinksOf(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& user_ids) {
  tx.exec_params("DELETE FROM user_groups WHERE user_id = ANY($1::bigint[])", text::IdArray(user_ids));
}

void DeleteBankAccessesOf(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& user_ids) {
  tx.exec_params("DELETE FROM cbt_bank_accesses WHERE user_id = ANY($1::bigint[])", text::IdArray(user_ids));
}

void DeleteAISettingsOf(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& user_ids) {
  tx.exec_params("DELETE FROM user_ai_settings WHERE user_id = ANY($1::bigint[])", text::IdArray(user_ids));
}

void DeleteAPIKeysOf(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& user_ids) {
  tx.exec_params("DELETE FROM user_api_keys WHERE user_id = ANY($1::bigint[])", text::IdArray(user_ids));
}

void DeleteUsers(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
  // Removes only the users rows; the rows hanging on them go through the Delete...Of calls above.
  tx.exec_params("DELETE FROM users WHERE id = ANY($1::bigint[])", text::IdArray(ids));
}

// A NULL is_active counts as inactive, a NULL role becomes an empty string, and a NULL created_at
// an empty optional. Ids without a row get no entry, and a repeated id simply overwrites its own
// entry.
std::unordered_map<std::uint64_t, ActiveRole> FindActiveRoles(pqxx::transaction_base& tx,
                                                              const std::vector<std::uint64_t>& ids) {
  std::unordered_map<std::uint64_t, ActiveRole> out;
  for (const auto& row : tx.exec_params(
           "SELECT id, is_active, role, created_at FROM users WHERE id = ANY($1::bigint[])", text::IdArray(ids))) {
    out[row[0].as<std::uint64_t>()] =
        ActiveRole{!row[1].is_null() && row[1].as<bool>(), row[2].is_null() ? std::string() : row[2].as<std::string>(),
                   row[3].is_null() ? std::nullopt : model::ParseDBTime(row[3].c_str())};
  }
  return out;
}

}  // namespace repository::users
