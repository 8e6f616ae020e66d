#include "internal/service/admin/branding_cache.h"

namespace admin {

BrandingService::BrandingService(std::shared_ptr<database::DB> db,
                                 std::shared_ptr<master_data::SettingService> settings)
    : db_(std::move(db)), settings_(std::move(settings)) {}

void BrandingService::InvalidateCache() {
  std::lock_guard<std::mutex> lock(mu_);
  view_.reset();
  ++generation_;
}

nlohmann::ordered_json BrandingService::CachedView(const std::function<nlohmann::ordered_json()>& build) {
  unsigned long generation;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (view_) return *view_;
    generation = generation_;
  }
  nlohmann::ordered_json fresh = build();
  std::lock_guard<std::mutex> lock(mu_);
  // A view built from sources that changed meanwhile is handed out once but not kept.
  if (generation == generation_ && !view_) view_ = fresh;
  return fresh;
}

bool BrandingService::HasCachedView() const {
  std::lock_guard<std::mutex> lock(mu_);
  return view_.has_value();
}

}  // namespace admin
