#include "internal/service/master_data/setting_service.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "internal/database/database.h"
#include "internal/model/write.h"
#include "internal/repository/setting/setting_repository.h"

namespace master_data {

namespace {

// The exam token with its expiry, the proctor code and the seeding flag.
const char* const kProtectedKeys[] = {"cbt_active_token", "cbt_active_token_expires_at", "cbt_active_logout_code",
                                      "master_data_seeded"};

// Shortest decimal form of d that reads back as d, with an exponent when the
// decimal exponent is below -4 or at least 6 (2.5, 15, 1e+06, 1e-05, 1.5e+07).
std::string ShortestNumber(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  if (d == 0) return std::signbit(d) ? "-0" : "0";

  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);  // "-1.2345e+06"
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  auto e = sci.find('e');
  const int exp = std::atoi(sci.c_str() + e + 1);
  std::string digits;
  for (char ch : sci.substr(0, e)) {
    if (ch != '.') digits.push_back(ch);
  }

  if (exp < -4 || exp >= 6) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    const int a = std::abs(exp);
    out += exp < 0 ? "e-" : "e+";
    if (a < 10) out += "0";
    out += std::to_string(a);
    return out;
  }
  if (exp < 0) return sign + "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
  const auto int_len = static_cast<std::size_t>(exp) + 1;
  if (digits.size() <= int_len) return sign + digits + std::string(int_len - digits.size(), '0');
  return sign + digits.substr(0, int_len) + "." + digits.substr(int_len);
}

std::string Text(const pqxx::field& f) { return f.is_null() ? std::string() : f.as<std::string>(); }

}  // namespace

bool IsProtectedSettingKey(std::string_view key) {
  for (const char* k : kProtectedKeys) {
    if (key == k) return true;
  }
  return false;
}

std::string SettingValueText(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      return v.get<std::string>();
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::null:
      return "<nil>";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return ShortestNumber(v.get<double>());
    default:
      // Lists and objects keep their JSON text.
      return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

SettingService::SettingService(std::shared_ptr<database::DB> db, model::Clock clock)
    : db_(std::move(db)), clock_(std::move(clock)) {}

std::vector<model::AppSetting> SettingService::VisibleRows() {
  auto rows = db_->Run([&](pqxx::nontransaction& n) {
    return n.exec_params(
        "SELECT * FROM app_settings WHERE key NOT IN ($1, $2, $3, $4) AND COALESCE(\"group\", '') <> $5 ORDER BY id",
        std::string(kProtectedKeys[0]), std::string(kProtectedKeys[1]), std::string(kProtectedKeys[2]),
        std::string(kProtectedKeys[3]), std::string(kHiddenSettingGroup));
  });
  std::vector<model::AppSetting> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(model::AppSetting::FromRow(row));
  return out;
}

std::map<std::string, std::vector<model::AppSetting>> SettingService::GetGroupedSettings() {
  std::map<std::string, std::vector<model::AppSetting>> grouped;
  for (auto& s : VisibleRows()) {
    std::string group = s.group.empty() ? "general" : s.group;
    grouped[group].push_back(std::move(s));
  }
  return grouped;
}

std::map<std::string, std::string> SettingService::GetPublicSettingsMap() {
  std::map<std::string, std::string> out;
  for (auto& s : VisibleRows()) out[s.key] = std::move(s.value);
  return out;
}

std::optional<std::string> SettingService::GetValue(const std::string& key) {
  auto rows = db_->Run([&](pqxx::nontransaction& n) {
    return n.exec_params("SELECT value FROM app_settings WHERE key = $1 ORDER BY id LIMIT 1", key);
  });
  if (rows.empty()) return std::nullopt;
  return Text(rows[0][0]);
}

void SettingService::UpdateSettings(const std::map<std::string, std::string>& values) {
  db_->Tx([&](pqxx::work& tx) {
    for (const auto& [key, value] : values) {
      if (IsProtectedSettingKey(key)) continue;
      auto found = repository::setting::FindKey(tx, key);
      if (!found) {
        repository::setting::Insert(tx, key, value, "system", clock_);
        continue;
      }
      if (found->group == kHiddenSettingGroup) continue;
      repository::setting::UpdateValue(tx, found->id, value, clock_);
    }
  });
}

}  // namespace master_data
