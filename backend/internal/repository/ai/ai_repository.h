#pragma once
// The statements on the AI data: the model catalogue (ai_models), the users'
// model selections (user_ai_settings), their provider keys (user_api_keys)
// and the two school policies (rows of app_settings). Each runs inside the
// caller's transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"

namespace pqxx {
class transaction_base;
}

namespace repository::ai {

// ---- users and policies ----

// The stored role of a user; nullopt when there is no such user.
std::optional<std::string> UserRole(pqxx::transaction_base& tx, std::uint64_t user_id);
// The value of a policy row; nullopt when the row is missing.
std::optional<std::string> PolicyValue(pqxx::transaction_base& tx, const std::string& key);
// The id of the first row of a policy key; nullopt when missing.
std::optional<std::uint64_t> PolicyRowID(pqxx::transaction_base& tx, const std::string& key);
void InsertPolicy(pqxx::transaction_base& tx, const std::string& key, const std::string& value,
                  const std::string& label, const model::Clock& clock);
void UpdatePolicy(pqxx::transaction_base& tx, std::uint64_t id, const std::string& value, const model::Clock& clock);

// ---- provider keys ----

// A user's key rows, in id order.
std::vector<model::UserApiKey> KeysOfUser(pqxx::transaction_base& tx, std::uint64_t user_id);
// Every key row of the administrators: administrators by ascending id, then rows by id.
std::vector<model::UserApiKey> KeysOfAdmins(pqxx::transaction_base& tx);
// Every stored key text that is not blank (as stored), of every user.
std::vector<std::string> AllStoredKeys(pqxx::transaction_base& tx);
// A user's row for a provider (the lowest id); nullopt when there is none.
std::optional<model::UserApiKey> KeyOf(pqxx::transaction_base& tx, std::uint64_t user_id, const std::string& provider);
void InsertKey(pqxx::transaction_base& tx, std::uint64_t user_id, const std::string& provider,
               const std::string& stored, const model::Clock& clock);
void UpdateKey(pqxx::transaction_base& tx, std::uint64_t id, const std::string& stored, const model::Clock& clock);

// ---- model selections ----

// A user's stored selection text; nullopt when the user has no row.
std::optional<std::string> SelectionOf(pqxx::transaction_base& tx, std::uint64_t user_id);
// The administrators' non-empty selections by ascending id (without one user).
std::vector<std::pair<std::uint64_t, std::string>> AdminSelections(pqxx::transaction_base& tx,
                                                                   std::uint64_t except_user = 0);
// The settings row with the lowest user id: (user id, selection).
std::optional<std::pair<std::uint64_t, std::string>> LowestSelection(pqxx::transaction_base& tx);
void InsertSelection(pqxx::transaction_base& tx, std::uint64_t user_id, const std::string& ids,
                     const model::Clock& clock);
// Returns the rows changed (0 when the user has no row).
std::size_t UpdateSelection(pqxx::transaction_base& tx, std::uint64_t user_id, const std::string& ids,
                            const model::Clock& clock);

// ---- the model catalogue ----

// Every model, highest id first.
std::vector<model::AiModel> AllModels(pqxx::transaction_base& tx);
// The active models by provider, then name.
std::vector<model::AiModel> ActiveModelsByName(pqxx::transaction_base& tx);
// The active models by ascending id.
std::vector<model::AiModel> ActiveModelsByID(pqxx::transaction_base& tx);
// The models of these ids, whether active or not (any order).
std::vector<model::AiModel> ModelsByIDs(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids);
// The model with the lowest id of a provider, whether active or not.
std::optional<model::AiModel> FirstModelOf(pqxx::transaction_base& tx, const std::string& provider);
// Stores the model as given (is_active false included); fills its id and times.
void InsertModel(pqxx::transaction_base& tx, model::AiModel& m, const model::Clock& clock);
// Writes the given fields and the update time.
struct ModelChanges {
  std::optional<std::string> name, provider, code;
  std::optional<bool> is_active;
};
void UpdateModel(pqxx::transaction_base& tx, std::uint64_t id, const ModelChanges& changes, const model::Clock& clock);
void DeleteModel(pqxx::transaction_base& tx, std::uint64_t id);
void DeleteModels(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids);

}  // namespace repository::ai
