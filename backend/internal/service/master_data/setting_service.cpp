#include "internal/service/master_data/setting_service.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "internal/database/database.h"
#include "internal/database/seed.h"
#include "internal/model/write.h"
#include "internal/repository/setting/setting_repository.h"
#include "internal/service/errors.h"
#include "internal/utils/text/text.h"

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

struct SettingService::Snapshot {
  std::vector<model::AppSetting> visible;            // listed rows, in id order
  std::map<std::string, std::string> public_values;  // key -> value of the listed rows
  std::map<std::string, std::string> values;         // every key -> its value
};

SettingService::SettingService(std::shared_ptr<database::DB> db, model::Clock clock)
    : db_(std::move(db)), clock_(std::move(clock)) {}

std::shared_ptr<const SettingService::Snapshot> SettingService::Load() {
  std::lock_guard load(load_mu_);
  auto rows = db_->Run([&](pqxx::nontransaction& n) { return repository::setting::FindAll(n); });
  auto snap = std::make_shared<Snapshot>();
  for (auto& s : rows) {
    snap->values.emplace(s.key, s.value);  // the first row of a key counts
    if (IsProtectedSettingKey(s.key) || s.group == kHiddenSettingGroup) continue;
    snap->public_values[s.key] = s.value;
    snap->visible.push_back(std::move(s));
  }
  std::shared_ptr<const Snapshot> out = std::move(snap);
  std::lock_guard lock(mu_);
  current_ = out;
  return out;
}

void SettingService::Refresh() { Load(); }

std::shared_ptr<const SettingService::Snapshot> SettingService::Current() {
  {
    std::lock_guard lock(mu_);
    if (current_) return current_;
  }
  return Load();
}

std::map<std::string, std::vector<model::AppSetting>> SettingService::GetGroupedSettings() {
  auto snap = Current();
  std::map<std::string, std::vector<model::AppSetting>> grouped;
  for (const auto& s : snap->visible) grouped[s.group.empty() ? "general" : s.group].push_back(s);
  return grouped;
}

std::map<std::string, std::string> SettingService::GetPublicSettingsMap() { return Current()->public_values; }

std::shared_ptr<const std::map<std::string, std::string>> SettingService::PublicSettings() {
  auto snap = Current();
  return {snap, &snap->public_values};
}

std::optional<std::string> SettingService::GetValue(const std::string& key) {
  auto snap = Current();
  auto it = snap->values.find(key);
  if (it == snap->values.end()) return std::nullopt;
  return it->second;
}

namespace {

// "Kunci pengaturan tidak dikenal: a, b dan 3 lainnya": the first few keys,
// each cut short, so a flood of keys makes a short answer.
std::string UnknownKeysText(const std::vector<std::string>& keys) {
  constexpr std::size_t kNamed = 10;
  constexpr std::size_t kKeyChars = 64;
  std::string out = "Kunci pengaturan tidak dikenal: ";
  for (std::size_t i = 0; i < keys.size() && i < kNamed; ++i) {
    if (i > 0) out += ", ";
    const std::string cut = text::FirstChars(keys[i], kKeyChars);
    out += cut;
    if (cut.size() < keys[i].size()) out += "…";
  }
  if (keys.size() > kNamed) out += " dan " + std::to_string(keys.size() - kNamed) + " lainnya";
  return out;
}

// A whole number in [min, max] written plainly ("30", not "3e1" or "30.5").
bool WholeNumberIn(std::string_view text, std::int64_t min, std::int64_t max) {
  const std::string v = text::TrimAscii(text);
  if (v.empty() || v.size() > 12) return false;
  std::int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n >= min && n <= max;
}

}  // namespace

std::optional<std::string> RunnerSettingError(std::string_view key, std::string_view value) {
  if (key == "cbt_sync_interval" && !WholeNumberIn(value, 5, 3600)) {
    return "Interval Auto-Save Jawaban harus bilangan bulat 5 sampai 3600 detik; halaman ujian siswa tidak dapat "
           "menyimpan jawaban dengan interval \"" +
           text::FirstChars(std::string(value), 32) + "\"";
  }
  if (key == "cbt_max_audio_plays" && !WholeNumberIn(value, 0, 1000)) {
    return "Batas Maksimal Putar Audio harus bilangan bulat 0 sampai 1000 (0 = tanpa batas)";
  }
  return std::nullopt;
}

void SettingService::UpdateSettings(const std::map<std::string, std::string>& values) {
  // Only keys the system knows are stored: the built-in settings and the rows
  // that already exist (settings other parts of the server keep, a restored
  // installation's own). Unknown keys refuse the whole batch before anything is
  // written; a key gone from the table since it was read is refused in the
  // transaction the same way.
  const auto known = [](const std::string& key, bool stored) {
    return stored || IsProtectedSettingKey(key) || database::IsBuiltInSettingKey(key);
  };
  {
    auto snap = Current();
    std::vector<std::string> unknown;
    for (const auto& [key, value] : values) {
      if (!known(key, snap->values.count(key) > 0)) unknown.push_back(key);
    }
    if (!unknown.empty()) throw service::BadRequest(UnknownKeysText(unknown));
    for (const auto& [key, value] : values) {
      if (auto refused = RunnerSettingError(key, value)) throw service::BadRequest(*refused);
    }
  }
  db_->Tx([&](pqxx::work& tx) {
    for (const auto& [key, value] : values) {
      if (IsProtectedSettingKey(key)) continue;
      auto found = repository::setting::FindKey(tx, key);
      if (!found) {
        if (!known(key, false)) throw service::BadRequest(UnknownKeysText({key}));
        repository::setting::Insert(tx, key, value, "system", clock_);
        continue;
      }
      if (found->group == kHiddenSettingGroup) continue;
      repository::setting::UpdateValue(tx, found->id, value, clock_);
    }
  });
  try {
    Refresh();
  } catch (const std::exception&) {
    // The batch is written; drop what is kept so the next read loads afresh.
    std::lock_guard load(load_mu_);
    std::lock_guard lock(mu_);
    current_.reset();
  }
}

}  // namespace master_data
