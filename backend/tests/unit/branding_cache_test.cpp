// The kept branding view and its invalidation, the pictures a save takes and
// the school paths the record shows.

#include "internal/service/admin/branding_cache.h"

#include <gtest/gtest.h>

namespace {

TEST(BrandingCache, KeepsTheViewUntilInvalidated) {
  // The service is built with two null dependencies, which is enough here because only the cache
  // is used. CachedView calls build only when no view is kept, and then keeps the result.
  // InvalidateCache drops the view, so builds reaches 2 only after the invalidation.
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
  // The view built during the invalidation is still returned to its caller. It is not kept, so the
  // next call runs its own build and gets "baru".
  EXPECT_EQ(view["name"], "lama");
  EXPECT_FALSE(svc.HasCachedView());
  EXPECT_EQ(svc.CachedView([] { return nlohmann::ordered_json{{"name", "baru"}}; })["name"], "baru");
}

TEST(BrandingCache, AFailedBuildKeepsNothing) {
  admin::BrandingService svc(nullptr, nullptr);
  // An exception from the build passes through CachedView unchanged, and nothing is left cached.
  EXPECT_THROW(svc.CachedView([]() -> nlohmann::ordered_json { throw std::runtime_error("db down"); }),
               std::runtime_error);
  EXPECT_FALSE(svc.HasCachedView());
}

TEST(BrandingImages, KindsExtensionsAndSizes) {
  // Each buffer starts with the header bytes for its kind, followed by filler.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, 'p');
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(32, 'j');
  const std::string gif = "GIF89a" + std::string(32, 'g');
  const std::string ico = std::string("\0\0\1\0", 4) + std::string(32, 'i');
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>";
  struct Case {
    const char* name;
    std::string data;
    const char* error;  // "" when accepted
    const char* extension;
  };
  const std::string bad = "Logo: format gambar tidak didukung (png, jpg, jpeg, webp, gif, ico)";
  // CheckBrandingImage judges the kind from the data, not the name: JPEG data named "foto.png" is
  // stored as ".jpg". The returned extension follows the detected kind, but a name already ending
  // in ".jpeg" keeps that spelling. SVG data is refused whatever its name, and so is a ".bmp" name
  // even with PNG data. Messages start with the label passed in. The last case goes past the 5MB
  // limit because 5 MiB of padding is added to the PNG bytes.
  const Case cases[] = {
      {"Logo.PNG", png, "", ".png"},
      {"logo", png, "", ".png"},
      {"foto.jpeg", jpeg, "", ".jpeg"},
      {"foto", jpeg, "", ".jpg"},
      {"foto.png", jpeg, "", ".jpg"},  // stored by what it is
      {"anim.gif", gif, "", ".gif"},
      {"favicon.ico", ico, "", ".ico"},
      {"logo.svg", svg, bad.c_str(), ""},
      {"logo.png", svg, bad.c_str(), ""},
      {"logo.bmp", png, bad.c_str(), ""},
      {"logo.png", png + std::string(5 * 1024 * 1024, 'x'), "Logo: Ukuran file maksimal 5MB", ""},
  };
  for (const auto& c : cases) {
    auto got = admin::CheckBrandingImage("Logo", c.name, c.data);
    EXPECT_EQ(got.error, c.error) << c.name;
    EXPECT_EQ(got.extension, c.extension) << c.name;
  }
}

TEST(BrandingRecord, SchoolPaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"uploads/images/institutions/a.png", "/uploads/images/institutions/a.png"},
      {"  /uploads/a.png ", "/uploads/a.png"},
      {"https://cdn.example/a.png", "https://cdn.example/a.png"},
      {"   ", ""},
      {"", ""},
  };
  // BrandingSchoolPath trims surrounding spaces and puts a leading slash on relative paths. Full
  // URLs are left as they are, and blank input maps to "".
  for (const auto& [stored, shown] : cases) EXPECT_EQ(admin::BrandingSchoolPath(stored), shown) << stored;
}

}  // namespace
