#include "internal/service/admin/branding_cache.h"

namespace admin {

namespace {

std::string PublicAnswerBytes(const nlohmann::ordered_json& view) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["status"] = "success";
  answer["data"] = view;
  return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

void BrandingService::InvalidateCache() {
  std::lock_guard<std::mutex> lock(mu_);
  kept_.reset();
  ++generation_;
}

std::shared_ptr<const BrandingService::Kept> BrandingService::Keep(
    const std::function<nlohmann::ordered_json()>& build) {
  unsigned long generation;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (kept_) return kept_;
    generation = generation_;
  }
  auto fresh = std::make_shared<Kept>();
  fresh->view = build();
  fresh->answer = PublicAnswerBytes(fresh->view);
  std::lock_guard<std::mutex> lock(mu_);
  // A view built from sources that changed meanwhile is handed out once but not kept.
  if (generation == generation_ && !kept_) kept_ = fresh;
  return fresh;
}

nlohmann::ordered_json BrandingService::CachedView(const std::function<nlohmann::ordered_json()>& build) {
  return Keep(build)->view;
}

nlohmann::ordered_json BrandingService::GetBranding() {
  return Keep([this] { return Build(); })->view;
}

std::shared_ptr<const std::string> BrandingService::PublicAnswer() {
  auto kept = Keep([this] { return Build(); });
  return std::shared_ptr<const std::string>(kept, &kept->answer);
}

bool BrandingService::HasCachedView() const {
  std::lock_guard<std::mutex> lock(mu_);
  return kept_ != nullptr;
}

}  // namespace admin
