#include "internal/service/master_data/privilege_service.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "internal/database/database.h"
#include "internal/model/models.h"
#include "internal/model/write.h"
#include "internal/service/master_data/setting_service.h"
#include "internal/utils/response/response.h"

namespace master_data {

namespace {

struct DefaultRow {
  const char* key;
  bool guru;
  bool operator_;
};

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
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  PrivilegeMap out;
  if (j.is_null()) return out;
  if (!j.is_object()) return std::nullopt;
  for (const auto& [k, v] : j.items()) {
    if (!v.is_boolean()) return std::nullopt;
    out[k] = v.get<bool>();
  }
  return out;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return s;
}

}  // namespace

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

std::map<std::string, PrivilegeMap> PrivilegeService::StoredMaps(const std::string* only_role) {
  auto rows = db_->Run([&](pqxx::nontransaction& n) {
    if (only_role != nullptr)
      return n.exec_params("SELECT role, config::text FROM md_role_permissions WHERE role = $1", *only_role);
    return n.exec_params("SELECT role, config::text FROM md_role_permissions ORDER BY id");
  });
  std::map<std::string, PrivilegeMap> out;
  for (const auto& row : rows) {
    if (row[0].is_null()) continue;
    auto parsed = ParseConfig(row[1].is_null() ? "null" : row[1].as<std::string>());
    if (!parsed) continue;
    auto& target = out[row[0].as<std::string>()];
    for (const auto& [k, v] : *parsed) target[k] = v;
  }
  return out;
}

std::map<std::string, PrivilegeMap> PrivilegeService::GetPrivileges() {
  std::map<std::string, PrivilegeMap> out;
  out["guru"] = DefaultPrivileges("guru");
  out["operator"] = DefaultPrivileges("operator");
  std::map<std::string, PrivilegeMap> stored;
  try {
    stored = StoredMaps(nullptr);
  } catch (const std::exception&) {
    return out;
  }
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
  const auto& table = model::RolePermission::Table();
  db_->Tx([&](pqxx::work& tx) {
    auto found = tx.exec_params("SELECT id FROM md_role_permissions WHERE role = $1 LIMIT 1", role);
    if (found.empty()) {
      model::InsertOptions opts;
      opts.clock = clock_;
      model::Insert(tx, table, {{"role", role}, {"config", text}}, opts);
    } else {
      model::Update(tx, table, found[0][0].as<std::uint64_t>(), {{"config", text}}, clock_);
    }
  });
}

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

bool PrivilegeService::CanAccess(const std::string& role, const std::string& key) {
  if (role == "admin") return true;
  const PrivilegeMap map = GetRolePrivilege(role);
  if (auto it = map.find(key); it != map.end()) return it->second;
  if (auto dot = key.find('.'); dot != std::string::npos) {
    if (auto it = map.find(key.substr(0, dot)); it != map.end()) return it->second;
  }
  return false;
}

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
  if (role == "admin" || role == "operator") return {true, "", std::nullopt};

  try {
    std::optional<std::string> value;
    if (settings_) {
      value = settings_->GetValue("enable_live_score");
    } else {
      auto rows = db_->Run([&](pqxx::nontransaction& n) {
        return n.exec_params("SELECT value FROM app_settings WHERE key = 'enable_live_score' ORDER BY id LIMIT 1");
      });
      if (!rows.empty()) value = rows[0][0].is_null() ? "" : rows[0][0].as<std::string>();
    }
    if (value && (*value == "0" || Lower(*value) == "false"))
      return {false, "Fitur Live Score dinonaktifkan secara global oleh Administrator.", std::nullopt};
  } catch (const std::exception&) {
    // An unreadable switch counts as on, like a missing one.
  }

  std::optional<std::uint64_t> created_by;
  try {
    auto rows = db_->Run([&](pqxx::nontransaction& n) {
      return n.exec_params("SELECT created_by_id FROM schedules WHERE id = $1", schedule_id);
    });
    if (rows.empty()) return {false, "Jadwal ujian tidak ditemukan.", std::string("record not found")};
    if (!rows[0][0].is_null()) created_by = rows[0][0].as<std::uint64_t>();
  } catch (const std::exception& e) {
    return {false, "Jadwal ujian tidak ditemukan.", response::ErrorText(e)};
  }
  if (created_by && *created_by == user_id) return {true, "", std::nullopt};

  long long shared_banks = 0;
  try {
    auto rows = db_->Run([&](pqxx::nontransaction& n) {
      return n.exec_params(
          "SELECT COUNT(*) FROM schedule_banks sb JOIN question_banks qb ON qb.id = sb.bank_id "
          "WHERE sb.schedule_id = $1 AND (qb.owner_id = $2 OR EXISTS "
          "(SELECT 1 FROM cbt_bank_accesses a WHERE a.bank_id = qb.id AND a.user_id = $2))",
          schedule_id, user_id);
    });
    shared_banks = rows[0][0].as<long long>();
  } catch (const std::exception&) {
    shared_banks = 0;
  }
  if (shared_banks > 0 || CanAccess(role, "monitoring.live_score")) return {true, "", std::nullopt};
  return {false, "Akses Skor Langsung (Live Score) dibatasi untuk Pengawas Ruangan.", std::nullopt};
}

}  // namespace master_data
