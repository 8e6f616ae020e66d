/*
 * Works out what a staff role may do. A built-in table gives each of the two staff roles a default
 * for every key. Stored rows for a role are parsed from JSON and laid over those defaults key by
 * key, and CanAccess answers single checks from the merged map. Reads fall back to the defaults
 * when the database fails. UpdatePrivileges writes a role's whole map as one JSON object inside a
 * transaction. CanAccessScheduleLiveScore checks, in order, the global live-score switch, the
 * schedule's creator, the count from CountReachableBanksOfSchedule and the "monitoring.live_score"
 * key.
 */
#include "internal/service/master_data/privilege_service.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "internal/database/database.h"
#include "internal/model/models.h"
#include "internal/model/write.h"
#include "internal/repository/privilege/privilege_repository.h"
#include "internal/repository/setting/setting_repository.h"
#include "internal/service/master_data/setting_service.h"
#include "internal/utils/response/response.h"
#include "internal/utils/text/text.h"

namespace master_data {

namespace {

// One built-in key with its default value for "guru" and for "operator".
struct DefaultRow {
  const char* key;
  bool guru;
  bool operator_;
};

// The row order here is the order PrivilegeKeys returns. "users" is not in the table, so no
// default map holds it and CanAccess refuses it unless a stored map grants it.
const std::vector<DefaultRow>& DefaultTable() {
  static const std::vector<DefaultRow> rows = {
      {"students", false, true},
      {"classes", false, true},
      {"subjects", false, true},
      {"institution", false, true},
      {"banks", true, true},
      {"banks.create_edit", true, true},
      {"banks.export_archive", true, true},
      {"banks.import_archive", true, true},
      {"banks.mix", false, true},
      {"ai_generator", true, true},
      {"events", false, true},
      {"schedules", true, true},
      {"schedules.manage", true, true},
      {"schedules.delete", false, true},
      {"monitoring", true, true},
      {"monitoring.live_score", false, true},
      {"monitoring.reset_session", true, true},
      {"monitoring.extend_time", false, true},
      {"monitoring.force_stop", false, true},
      {"monitoring.broadcast", false, true},
      {"monitoring.void_question", false, true},
      {"analytics", true, true},
      {"analytics.view_results", true, true},
      {"analytics.grading", true, true},
      {"analytics.item_analysis", true, true},
      {"ledger", true, true},
      {"ledger.export", true, true},
      {"remedial", true, true},
      {"settings", false, false},
  };
  return rows;
}

// A stored config: a JSON object of booleans (null counts as an empty object).
std::optional<PrivilegeMap> ParseConfig(const std::string& text) {
  // Parsing runs with exceptions off, so malformed text gives a discarded value and the row counts
  // as unreadable instead of throwing.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  PrivilegeMap out;
  if (j.is_null()) return out;
  if (!j.is_object()) return std::nullopt;
  for (const auto& [k, v] : j.items()) {
    // A single non-boolean value rejects the whole config, not just that key:
    // {"banks":true,"ledger":1} gives nullopt.
    if (!v.is_boolean()) return std::nullopt;
    out[k] = v.get<bool>();
  }
  return out;
}

}  // namespace

// Built once on first call from the table, in table order. Function-local static initialisation
// runs once even under concurrent first calls.
const std::vector<std::string>& PrivilegeKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const auto& r : DefaultTable()) out.emplace_back(r.key);
    return out;
  }();
  return keys;
}

PrivilegeMap DefaultPrivileges(const std::string& role) {
  PrivilegeMap out;
  // Every other role, "admin" included, gets an empty map.
  if (role != "guru" && role != "operator") return out;
  for (const auto& r : DefaultTable()) out[r.key] = role == "guru" ? r.guru : r.operator_;
  return out;
}

const std::vector<std::string>& AdminGrantedPrivileges() {
  static const std::vector<std::string> keys = {"users", "settings"};
  return keys;
}

PrivilegeService::PrivilegeService(std::shared_ptr<database::DB> db, model::Clock clock,
                                   std::shared_ptr<SettingService> settings)
    : db_(std::move(db)), clock_(std::move(clock)), settings_(std::move(settings)) {}

// A null only_role reads the rows of every role; otherwise only that role's rows are read.
std::map<std::string, PrivilegeMap> PrivilegeService::StoredMaps(const std::string* only_role) {
  auto rows = db_->Run([&](pqxx::nontransaction& n) {
    return only_role != nullptr ? repository::privilege::FindConfigsOf(n, *only_role)
                                : repository::privilege::FindConfigs(n);
  });
  std::map<std::string, PrivilegeMap> out;
  for (const auto& row : rows) {
    // Rows without a role and rows whose config does not parse are skipped, so the defaults show
    // through. Several rows for one role merge in row order, and later keys win.
    if (!row.role) continue;
    auto parsed = ParseConfig(row.config);
    if (!parsed) continue;
    auto& target = out[*row.role];
    for (const auto& [k, v] : *parsed) target[k] = v;
  }
  return out;
}

std::map<std::string, PrivilegeMap> PrivilegeService::GetPrivileges() {
  std::map<std::string, PrivilegeMap> out;
  out["guru"] = DefaultPrivileges("guru");
  out["operator"] = DefaultPrivileges("operator");
  std::map<std::string, PrivilegeMap> stored;
  // When the stored maps cannot be read, the two default maps are returned alone.
  try {
    stored = StoredMaps(nullptr);
  } catch (const std::exception&) {
    return out;
  }
  // Stored keys overwrite defaults. A role other than the two staff roles appears only through its
  // stored rows.
  for (const auto& [role, map] : stored) {
    auto& target = out[role];
    for (const auto& [k, v] : map) target[k] = v;
  }
  return out;
}

void PrivilegeService::UpdatePrivileges(const std::string& role, const PrivilegeMap& privileges) {
  nlohmann::json config = nlohmann::json::object();
  for (const auto& [k, v] : privileges) config[k] = v;  // std::map: keys in alphabetical order
  const std::string text = config.dump();
  db_->Tx([&](pqxx::work& tx) {
    // The stored config is replaced as a whole. A key left out of privileges falls back to its
    // default on the next read, because it is not stored as false.
    if (auto found = repository::privilege::FindRoleRow(tx, role)) {
      repository::privilege::UpdateConfig(tx, *found, text, clock_);
    } else {
      repository::privilege::Insert(tx, role, text, clock_);
    }
  });
}

// Example: guru's default "banks.mix" is false; a stored {"banks.mix":true} makes it true here.
PrivilegeMap PrivilegeService::GetRolePrivilege(const std::string& role) {
  PrivilegeMap out = DefaultPrivileges(role);
  try {
    auto stored = StoredMaps(&role);
    if (auto it = stored.find(role); it != stored.end()) {
      for (const auto& [k, v] : it->second) out[k] = v;
    }
  } catch (const std::exception&) {
    // The defaults stand.
  }
  return out;
}

// Each call reads the database through GetRolePrivilege. Only the part before the first dot is
// tried: for "monitoring.live_score", a map without that key but with "monitoring" true gives
// true.
bool PrivilegeService::CanAccess(const std::string& role, const std::string& key) {
  if (role == "admin") return true;
  const PrivilegeMap map = GetRolePrivilege(role);
  if (auto it = map.find(key); it != map.end()) return it->second;
  if (auto dot = key.find('.'); dot != std::string::npos) {
    if (auto it = map.find(key.substr(0, dot)); it != map.end()) return it->second;
  }
  return false;
}

// A key is listed only when the new map sets it true and the role's current effective map does not
// already allow it. Under the defaults alone, "users" and "settings" are both refused to both
// staff roles.
std::vector<std::string> PrivilegeService::NewlyGrantedAdminPrivileges(const std::string& role,
                                                                       const PrivilegeMap& privileges) {
  std::vector<std::string> out;
  for (const auto& key : AdminGrantedPrivileges()) {
    auto it = privileges.find(key);
    if (it != privileges.end() && it->second && !CanAccess(role, key)) out.push_back(key);
  }
  return out;
}

PrivilegeService::Decision PrivilegeService::CanAccessScheduleLiveScore(std::uint64_t user_id, const std::string& role,
                                                                        std::uint64_t schedule_id) {
  // Admins and operators pass before the global switch is even read.
  if (role == "admin" || role == "operator") return {true, "", std::nullopt};

  try {
    std::optional<std::string> value;
    if (settings_) {
      value = settings_->GetValue("enable_live_score");
    } else {
      value = db_->Run([&](pqxx::nontransaction& n) { return repository::setting::FindValue(n, "enable_live_score"); });
    }
    // Only "0" or "false" in any letter case turns the feature off. A missing row, or text such as
    // "no", leaves it on.
    if (value && (*value == "0" || text::AsciiLower(*value) == "false"))
      return {false, "Fitur Live Score dinonaktifkan secara global oleh Administrator.", std::nullopt};
  } catch (const std::exception&) {
    // An unreadable switch counts as on, like a missing one.
  }

  std::optional<std::uint64_t> created_by;
  try {
    auto found =
        db_->Run([&](pqxx::nontransaction& n) { return repository::privilege::FindScheduleCreator(n, schedule_id); });
    // A missing schedule is refused with the error text "record not found"; a failed read carries
    // the database error instead.
    if (!found) return {false, "Jadwal ujian tidak ditemukan.", std::string("record not found")};
    created_by = *found;
  } catch (const std::exception& e) {
    return {false, "Jadwal ujian tidak ditemukan.", response::ErrorText(e)};
  }
  // The creator of the schedule is allowed regardless of privileges.
  if (created_by && *created_by == user_id) return {true, "", std::nullopt};

  // A failed count counts as 0, so the decision falls through to the privilege check.
  long long shared_banks = 0;
  try {
    shared_banks = db_->Run([&](pqxx::nontransaction& n) {
      return repository::privilege::CountReachableBanksOfSchedule(n, schedule_id, user_id);
    });
  } catch (const std::exception&) {
    shared_banks = 0;
  }
  // Either a positive bank count or the "monitoring.live_score" privilege grants access.
  if (shared_banks > 0 || CanAccess(role, "monitoring.live_score")) return {true, "", std::nullopt};
  return {false, "Akses Skor Langsung (Live Score) dibatasi untuk Pengawas Ruangan.", std::nullopt};
}

}  // namespace master_data
