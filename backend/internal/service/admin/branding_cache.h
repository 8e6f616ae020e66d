#pragma once
// The branding view (school name, NPSN, city, logos and the branding settings)
// is built from the settings and the institution row and then kept in memory.
// Whoever changes those sources drops the kept view with InvalidateCache, so
// the next read builds it afresh.

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

namespace database {
class DB;
}
namespace master_data {
class SettingService;
}

namespace admin {

class BrandingService {
 public:
  BrandingService(std::shared_ptr<database::DB> db, std::shared_ptr<master_data::SettingService> settings);

  // Drops the kept view. Cannot fail.
  void InvalidateCache();

  // The kept view, or the one build() makes (kept for later reads). A build
  // that throws keeps nothing.
  nlohmann::ordered_json CachedView(const std::function<nlohmann::ordered_json()>& build);

  // Whether a view is kept right now.
  bool HasCachedView() const;

  std::shared_ptr<database::DB> db() const { return db_; }
  std::shared_ptr<master_data::SettingService> settings() const { return settings_; }

 private:
  std::shared_ptr<database::DB> db_;
  std::shared_ptr<master_data::SettingService> settings_;
  mutable std::mutex mu_;
  std::optional<nlohmann::ordered_json> view_;
  unsigned long generation_ = 0;  // bumped by every InvalidateCache
};

}  // namespace admin
