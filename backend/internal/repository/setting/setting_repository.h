#pragma once
// The statements on the application settings (table app_settings). Each runs
// inside the caller's transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"

namespace pqxx {
class transaction_base;
}

namespace repository::setting {

// Every row, in id order (prepared: the settings cache loads through it).
std::vector<model::AppSetting> FindAll(pqxx::transaction_base& tx);

struct KeyRow {
  std::uint64_t id = 0;
  std::string group;  // "" for none
  std::string value;  // "" for NULL
};

// The first row of a key; nullopt when there is none.
std::optional<KeyRow> FindKey(pqxx::transaction_base& tx, const std::string& key);
// The value of the first row of a key ("" for NULL); nullopt when there is none.
std::optional<std::string> FindValue(pqxx::transaction_base& tx, const std::string& key);

void Insert(pqxx::transaction_base& tx, const std::string& key, const std::string& value, const std::string& group,
            const model::Clock& clock);
void UpdateValue(pqxx::transaction_base& tx, std::uint64_t id, const std::string& value, const model::Clock& clock);

}  // namespace repository::setting
