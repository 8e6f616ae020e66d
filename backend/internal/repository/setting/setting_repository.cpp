/*
 * Reads and writes app_settings rows inside the caller's transaction. Only FindAll goes through
 * the per-connection prepared path; the look-ups run as parameterized statements. The writes hand
 * their columns to model::Insert and model::Update, which receive the caller's clock. FindKey
 * hands back the row id that UpdateValue takes.
 */
#include "internal/repository/setting/setting_repository.h"

#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/model/models.h"
#include "internal/model/write.h"

namespace repository::setting {

std::vector<model::AppSetting> FindAll(pqxx::transaction_base& tx) {
  std::vector<model::AppSetting> out;
  for (const auto& row : database::ExecPrepared(tx, "SELECT * FROM app_settings ORDER BY id"))
    out.push_back(model::AppSetting::FromRow(row));
  return out;
}

std::optional<KeyRow> FindKey(pqxx::transaction_base& tx, const std::string& key) {
  // "group" is quoted because it is a reserved word in SQL. COALESCE turns a NULL group or value
  // into "" on the server. The LIMIT has no ORDER BY, so when a key has several rows, which one
  // comes back is not fixed.
  auto rows = tx.exec_params(
      "SELECT id, COALESCE(\"group\", ''), COALESCE(value, '') FROM app_settings WHERE key = $1 LIMIT 1", key);
  if (rows.empty()) return std::nullopt;
  return KeyRow{rows[0][0].as<std::uint64_t>(), rows[0][1].as<std::string>(), rows[0][2].as<std::string>()};
}

std::optional<std::string> FindValue(pqxx::transaction_base& tx, const std::string& key) {
  // Unlike FindKey, this orders by id, so a key with several rows always yields the value of its
  // lowest id.
  auto rows = tx.exec_params("SELECT value FROM app_settings WHERE key = $1 ORDER BY id LIMIT 1", key);
  if (rows.empty()) return std::nullopt;
  // A NULL value and an empty string both come back as "", so the caller cannot tell them apart.
  return rows[0][0].is_null() ? std::string() : rows[0][0].as<std::string>();
}

void Insert(pqxx::transaction_base& tx, const std::string& key, const std::string& value, const std::string& group,
            const model::Clock& clock) {
  model::InsertOptions opts;
  opts.clock = clock;
  model::Insert(tx, model::AppSetting::Table(), {{"key", key}, {"value", value}, {"group", group}}, opts);
}

void UpdateValue(pqxx::transaction_base& tx, std::uint64_t id, const std::string& value, const model::Clock& clock) {
  model::Update(tx, model::AppSetting::Table(), id, {{"value", value}}, clock);
}

}  // namespace repository::setting
