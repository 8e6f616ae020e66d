/*
 * Runs the reads and writes behind AI settings inside a transaction the caller owns: user roles,
 * policy rows of app_settings, per-user provider key rows, per-user model selection text and the
 * ai_models catalogue. Policy, key and model updates go through the shared model::Insert and
 * model::Update, so they follow its zero-value and stamping rules. Selection rows and new models
 * are written by hand-built statements that stamp created_at and updated_at with one text from the
 * same clock. Single-row lookups return nullopt when nothing matches, and where a key may repeat
 * they take the lowest id.
 */
#include "internal/repository/ai/ai_repository.h"

#include <pqxx/pqxx>

#include "internal/model/write.h"
#include "internal/repository/rows.h"
#include "internal/utils/text/text.h"

namespace repository::ai {

namespace {

// The options carry only the clock, so when a clock is given the row's created_at and updated_at
// stamps come from it rather than from the system clock.
model::InsertOptions Stamped(const model::Clock& clock) {
  model::InsertOptions o;
  o.clock = clock;
  return o;
}

// Makes the same RFC 3339 local-zone text that Value writes for a Time, so hand-written statements
// stamp the same way model::Insert does. The dereference holds because a Value built from a Time
// always has text.
std::string NowText(const model::Clock& clock) { return *model::Value(clock ? clock() : model::Now()).text(); }

}  // namespace

std::optional<std::string> UserRole(pqxx::transaction_base& tx, std::uint64_t user_id) {
  // COALESCE turns a NULL role into an empty string, so nullopt is reserved for a missing user.
  auto rows = tx.exec_params("SELECT COALESCE(role::text, '') FROM users WHERE id = $1", user_id);
  if (rows.empty()) return std::nullopt;
  return rows[0][0].as<std::string>();
}

std::optional<std::string> PolicyValue(pqxx::transaction_base& tx, const std::string& key) {
  // A key may repeat in app_settings. ORDER BY id LIMIT 1 reads the oldest row, the same one
  // PolicyRowID finds, so a read and a later update touch the same row.
  auto rows = tx.exec_params("SELECT COALESCE(value, '') FROM app_settings WHERE key = $1 ORDER BY id LIMIT 1", key);
  if (rows.empty()) return std::nullopt;
  return rows[0][0].as<std::string>();
}

std::optional<std::uint64_t> PolicyRowID(pqxx::transaction_base& tx, const std::string& key) {
  auto rows = tx.exec_params("SELECT id FROM app_settings WHERE key = $1 ORDER BY id LIMIT 1", key);
  if (rows.empty()) return std::nullopt;
  return rows[0][0].as<std::uint64_t>();
}

void InsertPolicy(pqxx::transaction_base& tx, const std::string& key, const std::string& value,
                  const std::string& label, const model::Clock& clock) {
  // Each policy row is stored as a boolean setting of the ai group with the caller's value text.
  // An empty value counts as zero and would take the column default where the column has one.
  model::Insert(tx, model::AppSetting::Table(),
                {{"key", key}, {"value", value}, {"type", "boolean"}, {"group", "ai"}, {"label", label}},
                Stamped(clock));
}

void UpdatePolicy(pqxx::transaction_base& tx, std::uint64_t id, const std::string& value, const model::Clock& clock) {
  // group is written again on each update, so the row stays in the ai group; Update adds the
  // updated_at stamp.
  model::Update(tx, model::AppSetting::Table(), id, {{"value", value}, {"group", "ai"}}, clock);
}

std::vector<model::UserApiKey> KeysOfUser(pqxx::transaction_base& tx, std::uint64_t user_id) {
  return All<model::UserApiKey>(tx.exec_params("SELECT * FROM user_api_keys WHERE user_id = $1 ORDER BY id", user_id));
}

std::vector<model::UserApiKey> KeysOfAdmins(pqxx::transaction_base& tx) {
  // The join keeps only users whose role is admin; ordering by user id, then key id, keeps the
  // result stable.
  return All<model::UserApiKey>(
      tx.exec_params("SELECT k.* FROM user_api_keys k JOIN users u ON u.id = k.user_id "
                     "WHERE u.role = 'admin' ORDER BY u.id, k.id"));
}

std::vector<std::string> AllStoredKeys(pqxx::transaction_base& tx) {
  std::vector<std::string> out;
  // Blank or NULL keys are filtered in SQL with btrim, so callers get only texts with non-space
  // content, exactly as stored.
  for (const auto& r : tx.exec_params("SELECT api_key FROM user_api_keys WHERE btrim(COALESCE(api_key, '')) <> ''"))
    out.push_back(r[0].as<std::string>());
  return out;
}

std::optional<model::UserApiKey> KeyOf(pqxx::transaction_base& tx, std::uint64_t user_id, const std::string& provider) {
  // A user may hold several rows for one provider; the lowest id is taken, matching the order of
  // KeysOfUser.
  auto rows = tx.exec_params("SELECT * FROM user_api_keys WHERE user_id = $1 AND provider = $2 ORDER BY id LIMIT 1",
                             user_id, provider);
  if (rows.empty()) return std::nullopt;
  return model::UserApiKey::FromRow(rows[0]);
}

void InsertKey(pqxx::transaction_base& tx, std::uint64_t user_id, const std::string& provider,
               const std::string& stored, const model::Clock& clock) {
  model::Insert(tx, model::UserApiKey::Table(), {{"user_id", user_id}, {"provider", provider}, {"api_key", stored}},
                Stamped(clock));
}

void UpdateKey(pqxx::transaction_base& tx, std::uint64_t id, const std::string& stored, const model::Clock& clock) {
  // Only api_key and the update stamp change; user and provider stay as inserted.
  model::Update(tx, model::UserApiKey::Table(), id, {{"api_key", stored}}, clock);
}

std::optional<std::string> SelectionOf(pqxx::transaction_base& tx, std::uint64_t user_id) {
  // A NULL selection reads as empty text, so an empty string means the row exists with nothing
  // selected.
  auto rows = tx.exec_params("SELECT COALESCE(active_model_ids, '') FROM user_ai_settings WHERE user_id = $1", user_id);
  if (rows.empty()) return std::nullopt;
  return rows[0][0].as<std::string>();
}

std::vector<std::pair<std::uint64_t, std::string>> AdminSelections(pqxx::transaction_base& tx,
                                                                   std::uint64_t except_user) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  // Rows with a NULL or empty selection, and the row of except_user, are dropped in SQL; with
  // except_user 0, only a user whose id is 0 is left out.
  for (const auto& row :
       tx.exec_params("SELECT u.id, s.active_model_ids FROM users u JOIN user_ai_settings s ON s.user_id = u.id "
                      "WHERE u.role = 'admin' AND u.id <> $1 AND COALESCE(s.active_model_ids, '') <> '' "
                      "ORDER BY u.id",
                      except_user))
    out.emplace_back(row[0].as<std::uint64_t>(), row[1].as<std::string>());
  return out;
}

std::optional<std::pair<std::uint64_t, std::string>> LowestSelection(pqxx::transaction_base& tx) {
  // Takes the row of the lowest user id, whatever that user's role.
  auto rows =
      tx.exec_params("SELECT user_id, COALESCE(active_model_ids, '') FROM user_ai_settings ORDER BY user_id LIMIT 1");
  if (rows.empty()) return std::nullopt;
  return std::make_pair(rows[0][0].as<std::uint64_t>(), rows[0][1].as<std::string>());
}

void InsertSelection(pqxx::transaction_base& tx, std::uint64_t user_id, const std::string& ids,
                     const model::Clock& clock) {
  // One text serves both stamps, so a new row's created_at equals its updated_at.
  const std::string now = NowText(clock);
  tx.exec_params(
      "INSERT INTO user_ai_settings (user_id, active_model_ids, created_at, updated_at) VALUES ($1, $2, $3, $3)",
      user_id, ids, now);
}

std::size_t UpdateSelection(pqxx::transaction_base& tx, std::uint64_t user_id, const std::string& ids,
                            const model::Clock& clock) {
  // The affected count tells an update apart from a missing row: 0 means the user has no settings
  // row.
  return tx
      .exec_params("UPDATE user_ai_settings SET active_model_ids = $2, updated_at = $3 WHERE user_id = $1", user_id,
                   ids, NowText(clock))
      .affected_rows();
}

std::vector<model::AiModel> AllModels(pqxx::transaction_base& tx) {
  return All<model::AiModel>(tx.exec_params("SELECT * FROM ai_models ORDER BY id DESC"));
}

std::vector<model::AiModel> ActiveModelsByName(pqxx::transaction_base& tx) {
  // id ASC breaks ties between models with the same provider and name, so the order is stable.
  return All<model::AiModel>(
      tx.exec_params("SELECT * FROM ai_models WHERE is_active = true ORDER BY provider ASC, name ASC, id ASC"));
}

std::vector<model::AiModel> ActiveModelsByID(pqxx::transaction_base& tx) {
  return All<model::AiModel>(tx.exec_params("SELECT * FROM ai_models WHERE is_active = true ORDER BY id"));
}

std::vector<model::AiModel> ModelsByIDs(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
  // An empty list returns at once without a query.
  if (ids.empty()) return {};
  // The ids go as one bigint[] parameter built by text::IdArray, so the statement has one
  // placeholder whatever the list length.
  return All<model::AiModel>(
      tx.exec_params("SELECT * FROM ai_models WHERE id = ANY($1::bigint[])", text::IdArray(ids)));
}

std::optional<model::AiModel> FirstModelOf(pqxx::transaction_base& tx, const std::string& provider) {
  auto rows = tx.exec_params("SELECT * FROM ai_models WHERE provider = $1 ORDER BY id LIMIT 1", provider);
  if (rows.empty()) return std::nullopt;
  return model::AiModel::FromRow(rows[0]);
}

void InsertModel(pqxx::transaction_base& tx, model::AiModel& m, const model::Clock& clock) {
  const std::string now = NowText(clock);
  // Unlike model::Insert, every field is written as given, so is_active false stays false rather
  // than taking a column default. RETURNING * then replaces m with the stored row, which fills in
  // its id and both stamps.
  auto row = tx.exec_params1(
      "INSERT INTO ai_models (provider, code, name, is_active, created_at, updated_at) "
      "VALUES ($1, $2, $3, $4, $5, $5) RETURNING *",
      m.provider, m.code, m.name, m.is_active, now);
  m = model::AiModel::FromRow(row);
}

void UpdateModel(pqxx::transaction_base& tx, std::uint64_t id, const ModelChanges& changes, const model::Clock& clock) {
  model::Values v;
  // Only fields present in changes go into v, so Update writes just those columns plus the update
  // stamp where the table has one.
  if (changes.name) v["name"] = *changes.name;
  if (changes.provider) v["provider"] = *changes.provider;
  if (changes.code) v["code"] = *changes.code;
  if (changes.is_active) v["is_active"] = *changes.is_active;
  model::Update(tx, model::AiModel::Table(), id, v, clock);
}

void DeleteModel(pqxx::transaction_base& tx, std::uint64_t id) {
  tx.exec_params("DELETE FROM ai_models WHERE id = $1", id);
}

void DeleteModels(pqxx::transaction_base& tx, const std::vector<std::uint64_t>& ids) {
  // An empty list runs no statement.
  if (ids.empty()) return;
  tx.exec_params("DELETE FROM ai_models WHERE id = ANY($1::bigint[])", text::IdArray(ids));
}

}  // namespace repository::ai
