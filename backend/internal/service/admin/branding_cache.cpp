/*
 * Keeps the built public branding record and its serialized success answer in memory, shared
 * between threads. KeepPublic takes the setting service's current settings snapshot and passes it
 * to Keep as the source. Keep reuses the kept entry while the source is the same object, and
 * otherwise builds a new one outside the lock. InvalidateCache drops the entry and bumps a
 * generation counter, so Keep can tell when a build raced an invalidation.
 */
#include "internal/service/admin/branding_cache.h"

#include "internal/service/master_data/setting_service.h"

namespace admin {

namespace {

std::string PublicAnswerBytes(const nlohmann::ordered_json& view) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["status"] = "success";
  answer["data"] = view;
  // The replace handler turns invalid UTF-8 in a setting into replacement characters instead of
  // throwing during the dump.
  return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

void BrandingService::InvalidateCache() {
  std::lock_guard<std::mutex> lock(mu_);
  kept_.reset();
  ++generation_;
}

std::shared_ptr<const BrandingService::Kept> BrandingService::Keep(const std::function<nlohmann::ordered_json()>& build,
                                                                   std::shared_ptr<const void> source) {
  unsigned long generation;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Sources are compared by pointer identity, and a null source matches a kept view that was
    // built with a null source.
    if (kept_ && kept_->source == source) return kept_;
    generation = generation_;
  }
  // The build runs without the lock, so a slow build does not block readers. The generation read
  // before it detects an invalidation made while it ran.
  auto fresh = std::make_shared<Kept>();
  fresh->view = build();
  fresh->answer = PublicAnswerBytes(fresh->view);
  fresh->source = std::move(source);
  std::lock_guard<std::mutex> lock(mu_);
  // A view built from sources that changed meanwhile is handed out once but not kept.
  if (generation == generation_) kept_ = fresh;
  return fresh;
}

std::shared_ptr<const BrandingService::Kept> BrandingService::KeepPublic() {
  std::shared_ptr<const std::map<std::string, std::string>> settings;
  if (settings_) {
    try {
      settings = settings_->PublicSettings();
    } catch (const std::exception&) {
      // A null snapshot makes Build read the settings table.
      settings.reset();  // read from the table instead
    }
  }
  return Keep([&] { return Build(settings.get()); }, settings);
}

nlohmann::ordered_json BrandingService::CachedView(const std::function<nlohmann::ordered_json()>& build) {
  return Keep(build)->view;
}

nlohmann::ordered_json BrandingService::GetBranding() { return KeepPublic()->view; }

std::shared_ptr<const std::string> BrandingService::PublicAnswer() {
  auto kept = KeepPublic();
  // Uses the aliasing constructor, so the returned pointer shares ownership of the whole entry and
  // the bytes stay valid after an invalidation drops it.
  return std::shared_ptr<const std::string>(kept, &kept->answer);
}

bool BrandingService::HasCachedView() const {
  std::lock_guard<std::mutex> lock(mu_);
  return kept_ != nullptr;
}

}  // namespace admin
