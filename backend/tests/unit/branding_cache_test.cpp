// The kept branding view and its invalidation.

#include "internal/service/admin/branding_cache.h"

#include <gtest/gtest.h>

namespace {

TEST(BrandingCache, KeepsTheViewUntilInvalidated) {
  admin::BrandingService svc(nullptr, nullptr);
  int builds = 0;
  auto build = [&] { return nlohmann::ordered_json{{"name", "Sekolah " + std::to_string(++builds)}}; };
  EXPECT_FALSE(svc.HasCachedView());
  EXPECT_EQ(svc.CachedView(build)["name"], "Sekolah 1");
  EXPECT_EQ(svc.CachedView(build)["name"], "Sekolah 1");
  svc.InvalidateCache();
  EXPECT_FALSE(svc.HasCachedView());
  EXPECT_EQ(svc.CachedView(build)["name"], "Sekolah 2");
  EXPECT_EQ(builds, 2);
}

TEST(BrandingCache, AViewBuiltWhileTheProfileChangesIsNotKept) {
  admin::BrandingService svc(nullptr, nullptr);
  // The profile is saved (and the cache dropped) while a read is building its view.
  auto view = svc.CachedView([&] {
    svc.InvalidateCache();
    return nlohmann::ordered_json{{"name", "lama"}};
  });
  EXPECT_EQ(view["name"], "lama");
  EXPECT_FALSE(svc.HasCachedView());
  EXPECT_EQ(svc.CachedView([] { return nlohmann::ordered_json{{"name", "baru"}}; })["name"], "baru");
}

TEST(BrandingCache, AFailedBuildKeepsNothing) {
  admin::BrandingService svc(nullptr, nullptr);
  EXPECT_THROW(svc.CachedView([]() -> nlohmann::ordered_json { throw std::runtime_error("db down"); }),
               std::runtime_error);
  EXPECT_FALSE(svc.HasCachedView());
}

}  // namespace
