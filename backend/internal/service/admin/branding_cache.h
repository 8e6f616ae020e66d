#pragma once
// Branding: the school's brand name, tagline, colours, logos, favicon, login
// banner, footer, product badge and assistant persona, kept as application
// settings, with the school fields of the institution profile beside them.
//
// The record (BrandingRecord keys, in this order): brand_name, brand_tagline,
// logo_url, logo_white_url, favicon_url, login_banner_url, primary_color,
// secondary_color, copilot_name, copilot_avatar_url, copilot_greeting,
// footer_copyright, hide_badge, school_name, school_npsn, school_logo_url,
// school_left_logo_url, school_city. A setting that is missing or empty
// answers its default; hide_badge is true only for the stored text "1".
//
// The public view (and the public answer made from it) is built once and kept
// in memory, from the settings the setting service holds and the institution
// row. It is built again when the setting service holds other settings (any
// settings change through this server), and whoever changes the institution
// or the data behind the server's back (the institution profile, a restore
// or reset) drops it with InvalidateCache. The staff screen always reads the
// database afresh.
//
// A save writes every changed setting in one transaction. Uploaded pictures
// (png, jpg, jpeg, webp, gif, ico by extension and first bytes, at most
// 5 MiB each; no SVG: the files are served from this server's own origin) are
// written under uploads/branding as "<prefix>_<unix nanoseconds>.<ext>" before
// the transaction, removed again when it fails, and the files they replace
// are removed after it commits.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/timeutil.h"

namespace database {
class DB;
}
namespace master_data {
class SettingService;
}

namespace admin {

// The footer a new installation shows ({year} becomes the current year in the client).
inline constexpr const char* kDefaultFooter = "© {year} ZV-Quvela. Seluruh hak cipta dilindungi.";

// One uploaded picture of a branding save.
struct BrandingUpload {
  std::string field;     // logo | logo_white | favicon | login_banner | copilot_avatar
  std::string filename;  // as the browser sent it
  std::string_view data;
};

// A branding save: empty texts keep the stored setting.
struct BrandingChange {
  std::string brand_name;
  std::string brand_tagline;
  std::string primary_color;
  std::string secondary_color;
  std::string copilot_name;
  std::string copilot_greeting;
  std::string footer_copyright;
  std::optional<bool> hide_badge;
  std::vector<BrandingUpload> files;
};

class BrandingService {
 public:
  BrandingService(std::shared_ptr<database::DB> db, std::shared_ptr<master_data::SettingService> settings,
                  model::Clock clock = model::SystemClock());

  // The public record, from memory once built.
  nlohmann::ordered_json GetBranding();
  // The public answer {"status":"success","data":<record>} as bytes, kept
  // with the record.
  std::shared_ptr<const std::string> PublicAnswer();
  // The record built from the database on every call; never kept.
  nlohmann::ordered_json GetAdminBranding();

  // Saves a change. Throws service::BadRequest naming the field for a bad
  // colour, a text beyond its length or a picture that is refused (nothing is
  // written then); any other failure leaves the settings and files as they were.
  void UpdateBranding(const BrandingChange& change);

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
  struct Kept {
    nlohmann::ordered_json view;
    std::string answer;                  // the public answer's bytes
    std::shared_ptr<const void> source;  // the settings it was built from
  };
  std::shared_ptr<const Kept> Keep(const std::function<nlohmann::ordered_json()>& build,
                                   std::shared_ptr<const void> source = nullptr);
  std::shared_ptr<const Kept> KeepPublic();
  // The record from the given settings (key -> value), or from the settings
  // table read now when none are given.
  nlohmann::ordered_json Build(const std::map<std::string, std::string>* settings);
  // A file name for a new picture: the prefix, "_", a Unix time in
  // nanoseconds never handed out before by this process, the extension.
  std::string NewFileName(const std::string& prefix, const std::string& extension);

  std::shared_ptr<database::DB> db_;
  std::shared_ptr<master_data::SettingService> settings_;
  model::Clock clock_;
  mutable std::mutex mu_;
  std::shared_ptr<const Kept> kept_;
  unsigned long generation_ = 0;  // bumped by every InvalidateCache
  std::mutex names_mu_;
  std::int64_t last_name_nanos_ = 0;
};

// The refusal of a picture ("" when it is accepted) and the extension it is
// stored under (lower case, with its dot): the name's own when it names the
// picture's kind, else that kind's usual one; a name without an extension
// takes the kind's (".png" for a PNG picture).
struct BrandingImageCheck {
  std::string error;
  std::string extension;
};
BrandingImageCheck CheckBrandingImage(std::string_view label, std::string_view filename, std::string_view data);

// The institution's stored logo path as the record shows it: trimmed, with
// "/" in front unless it starts with "/" or "http".
std::string BrandingSchoolPath(std::string_view stored);

}  // namespace admin
