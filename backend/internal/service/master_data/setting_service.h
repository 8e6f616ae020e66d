#pragma once
// The key/value application settings (table app_settings). Values are always
// text; switches are "1"/"0" as seeded and "true"/"false" when saved from JSON
// booleans, and readers take "1" and "true" as on.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/models.h"
#include "internal/model/timeutil.h"

namespace database {
class DB;
}

namespace master_data {

// The exam token, the proctor code and the seeding flag: never listed, never
// public, never written by the settings screen.
bool IsProtectedSettingKey(std::string_view key);
// Rows of this group are hidden the same way.
inline constexpr const char* kHiddenSettingGroup = "internal";

// The sentence refusing a value the exam runner cannot apply as it stands
// (the auto-save interval a whole number of 5 to 3600 seconds, the audio
// plays a whole number from 0), or nullopt when the value is fine or the key
// is not one of these.
std::optional<std::string> RunnerSettingError(std::string_view key, std::string_view value);
// The text a JSON value is stored as: a string unchanged; true/false as
// "true"/"false"; a number in its shortest decimal form, with an exponent from
// 1e+06 upwards and below 1e-04 (15 -> "15", 2.5 -> "2.5", 1000000 -> "1e+06",
// 0.00001 -> "1e-05"); null as "<nil>". A list or an object is stored as its
// compact JSON text (["a","b"], {"k":1}), so that it can be read back as JSON.
std::string SettingValueText(const nlohmann::json& v);

// Every reader takes the settings from memory: the service keeps all rows of
// app_settings, loaded on first use (or by Refresh at start) and reloaded
// after every change it commits. Code that writes app_settings in any other
// way calls Refresh() after its commit.
class SettingService {
 public:
  explicit SettingService(std::shared_ptr<database::DB> db, model::Clock clock = model::SystemClock());

  // Reloads every row from the database. Throws on database errors (the
  // settings kept so far stay).
  void Refresh();

  // Group name -> rows in id order; protected keys and the hidden group are left
  // out, an empty group is listed as "general". Throws on database errors.
  std::map<std::string, std::vector<model::AppSetting>> GetGroupedSettings();

  // Key -> value of the same rows. Throws on database errors.
  std::map<std::string, std::string> GetPublicSettingsMap();

  // The same map, shared rather than copied: the same object until the
  // settings change (so callers may keep what they derive from it).
  std::shared_ptr<const std::map<std::string, std::string>> PublicSettings();

  // The value of one key; nullopt when there is no such row ("record not found").
  std::optional<std::string> GetValue(const std::string& key);

  // Writes every value in one transaction: existing keys get the new value, a
  // built-in key missing from the table is created in the group "system".
  // Protected keys and rows of the hidden group are skipped. Keys that are
  // neither built in nor stored throw service::BadRequest naming them, and
  // nothing is written; so does a value RunnerSettingError refuses. Any failure rolls the whole batch back and throws.
  void UpdateSettings(const std::map<std::string, std::string>& values);

  std::shared_ptr<database::DB> db() const { return db_; }

 private:
  struct Snapshot;
  // The kept settings, loading them when none are kept yet.
  std::shared_ptr<const Snapshot> Current();
  std::shared_ptr<const Snapshot> Load();

  std::shared_ptr<database::DB> db_;
  model::Clock clock_;
  std::mutex load_mu_;  // one load at a time, so a later load never loses to an earlier one
  mutable std::mutex mu_;
  std::shared_ptr<const Snapshot> current_;
};

}  // namespace master_data
