// Building the branding record and saving branding changes.

#include <algorithm>
#include <map>
#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/repository/master_data/institution_repository.h"
#include "internal/repository/setting/setting_repository.h"
#include "internal/service/admin/branding_cache.h"
#include "internal/service/errors.h"
#include "internal/service/master_data/setting_service.h"
#include "internal/utils/text/text.h"
#include "internal/utils/upload/upload.h"

namespace admin {

namespace {

// Directory given to every staged picture file; the saved setting value is "/" followed by the
// file's StoredPath.
constexpr const char* kBrandingDir = "uploads/branding";
// Five MiB; checked before the format, so an oversized file is refused with the size message even
// when its format is unsupported.
constexpr std::size_t kBrandingImageMaxBytes = 5 * upload::kMiB;

// The settings of the record, in its order: answer key, setting key, default.
struct BrandingField {
  const char* answer;
  const char* setting;
  const char* fallback;
};
// Build walks this table in order, and the answer is an ordered_json, so the record's keys come
// out in exactly this order; a setting that is missing or stored as "" gives the fallback.
constexpr BrandingField kBrandingFields[] = {
    {"brand_name", "app_brand_name", "ZV-Quvela"},
    {"brand_tagline", "app_brand_tagline", "Platform Asesmen & Ujian Digital Enterprise"},
    {"logo_url", "app_logo_url", "/logo.png"},
    {"logo_white_url", "app_logo_white_url", "/logo_white.png"},
    {"favicon_url", "app_favicon_url", "/favicon.ico"},
    {"login_banner_url", "app_login_banner_url", ""},
    {"primary_color", "cbt_primary_color", "#0284c7"},
    {"secondary_color", "cbt_secondary_color", "#4f46e5"},
    {"copilot_name", "app_copilot_name", "Quvela Copilot"},
    {"copilot_avatar_url", "app_copilot_avatar_url", ""},
    {"copilot_greeting", "app_copilot_greeting", "Halo! Saya asisten pintar pendamping ujian. Ada yang bisa dibantu?"},
    {"footer_copyright", "app_footer_copyright", kDefaultFooter},
};

// The texts of a save: form name, setting key, label, longest length in characters.
struct BrandingText {
  // Pointer to member of BrandingChange; UpdateBranding reads the submitted text with
  // change.*member.
  std::string BrandingChange::*member;
  const char* setting;
  const char* label;
  std::size_t max_chars;  // 0: a colour
};
// Order here is the order the text settings are written in the save transaction.
const BrandingText kBrandingTexts[] = {
    {&BrandingChange::brand_name, "app_brand_name", "Nama brand", 100},
    {&BrandingChange::brand_tagline, "app_brand_tagline", "Tagline", 200},
    {&BrandingChange::primary_color, "cbt_primary_color", "Warna utama", 0},
    {&BrandingChange::secondary_color, "cbt_secondary_color", "Warna sekunder", 0},
    {&BrandingChange::copilot_name, "app_copilot_name", "Nama asisten", 100},
    {&BrandingChange::copilot_greeting, "app_copilot_greeting", "Sapaan asisten", 1000},
    {&BrandingChange::footer_copyright, "app_footer_copyright", "Teks footer", 300},
};

// The pictures of a save: form field, setting key, file-name prefix, label.
struct BrandingPicture {
  const char* field;
  const char* setting;
  const char* prefix;
  const char* label;
};
// For each entry only the first upload in change.files whose field matches is used; uploads with
// any other field are ignored.
constexpr BrandingPicture kBrandingPictures[] = {
    {"logo", "app_logo_url", "logo", "Logo"},
    {"logo_white", "app_logo_white_url", "logo_white", "Logo putih"},
    {"favicon", "app_favicon_url", "favicon", "Favicon"},
    {"login_banner", "app_login_banner_url", "banner", "Banner login"},
    {"copilot_avatar", "app_copilot_avatar_url", "copilot", "Avatar asisten"},
};

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" (two bytes C3 A9)
// counts as one character.
std::size_t Utf8Length(std::string_view s) {
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
}

bool IsHexColour(std::string_view s) {
  // Length is checked first, so "" returns false without reading s[0]; "#0284c7" (7) and "#abc"
  // (4) pass.
  if ((s.size() != 4 && s.size() != 7) || s[0] != '#') return false;
  return std::all_of(s.begin() + 1, s.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); });
}

// The group a setting created by a save belongs to.
std::string BrandingGroup(std::string_view key) {
  // Used only when a save inserts a new row; an existing row keeps its group because UpdateValue
  // is given no group.
  if (key == "cbt_primary_color" || key == "cbt_secondary_color") return "appearance";
  if (key.rfind("app_copilot", 0) == 0) return "copilot";
  return "branding";
}

// Compares the first four bytes with the icon signature; tested before DetectImage so icons get
// ".ico".
bool IsIcon(std::string_view data) { return data.size() >= 4 && data.substr(0, 4) == std::string_view("\0\0\1\0", 4); }

}  // namespace

// Returns {error, extension} with exactly one of them non-empty. The kind comes from the bytes,
// and the file name only picks between extensions of that kind. JPEG bytes named "a.jpeg" keep
// ".jpeg"; PNG bytes named "a.gif" get ".png". Any bytes named "a.bmp" are refused, and a name
// without an extension gets the usual one.
BrandingImageCheck CheckBrandingImage(std::string_view label, std::string_view filename, std::string_view data) {
  const std::string unsupported =
      std::string(label) + ": format gambar tidak didukung (png, jpg, jpeg, webp, gif, ico)";
  if (data.size() > kBrandingImageMaxBytes) {
    return {std::string(label) + ": " + upload::TooLargeMessage(kBrandingImageMaxBytes), ""};
  }
  // The kind the bytes are, with its usual extension and the extensions that name it.
  std::string usual;
  std::vector<std::string> names;
  if (IsIcon(data)) {
    usual = ".ico";
    names = {".ico"};
  } else {
    switch (upload::DetectImage(data)) {
      case upload::ImageType::kPng:
        usual = ".png", names = {".png"};
        break;
      case upload::ImageType::kJpeg:
        usual = ".jpg", names = {".jpg", ".jpeg"};
        break;
      case upload::ImageType::kWebp:
        usual = ".webp", names = {".webp"};
        break;
      case upload::ImageType::kGif:
        usual = ".gif", names = {".gif"};
        break;
      default:
        return {unsupported, ""};
    }
  }
  const std::string ext = upload::LowerExtension(filename);
  static const std::vector<std::string> allowed = {".png", ".jpg", ".jpeg", ".webp", ".gif", ".ico"};
  // No extension in the name is accepted; the stored file gets the extension of the detected kind.
  if (ext.empty()) return {"", usual};
  // An extension outside the list refuses the file even when the bytes are a supported image.
  if (std::find(allowed.begin(), allowed.end(), ext) == allowed.end()) return {unsupported, ""};
  return {"", std::find(names.begin(), names.end(), ext) != names.end() ? ext : usual};
}

// Leaves "" and values starting with "/" or "http" as they are (after trimming) and prefixes the
// rest: "uploads/logo.png" becomes "/uploads/logo.png".
std::string BrandingSchoolPath(std::string_view stored) {
  std::string path = text::Trim(stored);
  if (path.empty() || path[0] == '/' || path.rfind("http", 0) == 0) return path;
  return "/" + path;
}

BrandingService::BrandingService(std::shared_ptr<database::DB> db,
                                 std::shared_ptr<master_data::SettingService> settings, model::Clock clock)
    : db_(std::move(db)), settings_(std::move(settings)), clock_(clock ? std::move(clock) : model::SystemClock()) {}

// With settings null, all settings are read here and a failed read gives every field its default;
// a caller that already holds the settings map passes it to avoid a second read.
nlohmann::ordered_json BrandingService::Build(const std::map<std::string, std::string>* settings) {
  std::map<std::string, std::string> read;
  if (settings == nullptr) {
    try {
      auto rows = db_->Run([](pqxx::nontransaction& n) { return repository::setting::FindAll(n); });
      // emplace keeps the first row for a key that appears twice.
      for (auto& row : rows) read.emplace(row.key, std::move(row.value));
    } catch (const std::exception&) {
      read.clear();  // every field takes its default
    }
    settings = &read;
  }
  const auto& values = *settings;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& f : kBrandingFields) {
    auto it = values.find(f.setting);
    out[f.answer] = it != values.end() && !it->second.empty() ? it->second : std::string(f.fallback);
  }
  auto badge = values.find("app_hide_quvela_badge");
  // Only the exact text "1" hides the badge; "true" or "yes" do not.
  out["hide_badge"] = badge != values.end() && badge->second == "1";

  // The school part comes from the first institution row; when there is none or the read fails,
  // all five school fields are "".
  std::optional<model::Institution> school;
  try {
    school = db_->Run([](pqxx::nontransaction& n) { return repository::institution::FindFirst(n); });
  } catch (const std::exception&) {
    school.reset();
  }
  out["school_name"] = school ? school->name : "";
  out["school_npsn"] = school ? school->npsn : "";
  out["school_logo_url"] = school ? BrandingSchoolPath(school->logo_path) : "";
  out["school_left_logo_url"] = school ? BrandingSchoolPath(school->left_logo_path) : "";
  out["school_city"] = school ? school->city : "";
  return out;
}

nlohmann::ordered_json BrandingService::GetAdminBranding() { return Build(nullptr); }

// Names are strictly increasing within this service: if the clock gives 1000 twice, the second
// name uses 1001, and a clock that steps back is moved forward the same way.
std::string BrandingService::NewFileName(const std::string& prefix, const std::string& extension) {
  std::int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_().time_since_epoch()).count();
  {
    std::lock_guard<std::mutex> lock(names_mu_);
    if (nanos <= last_name_nanos_) nanos = last_name_nanos_ + 1;
    last_name_nanos_ = nanos;
  }
  return prefix + "_" + std::to_string(nanos) + extension;
}

// Texts and pictures are all validated, and pictures staged, before the single transaction; any
// BadRequest leaves settings and files as they were.
void BrandingService::UpdateBranding(const BrandingChange& change) {
  // Everything is checked before anything is written.
  struct SettingWrite {
    std::string key;
    std::string value;
    upload::StagedFile* file = nullptr;  // the new picture the value names
  };
  std::vector<SettingWrite> writes;
  for (const auto& t : kBrandingTexts) {
    // Copied so that trimming a colour never changes the caller's request.
    std::string value = change.*t.member;
    // An empty text is skipped, so a save cannot set a text setting to "" and the stored value
    // stays.
    if (value.empty()) continue;
    if (value.find('\0') != std::string::npos) {
      throw service::BadRequest(std::string(t.label) + " berisi karakter yang tidak valid");
    }
    // Colours are trimmed and must be #rgb or #rrggbb; other texts are stored untrimmed and
    // measured in characters, so a 200-character tagline of "é" (400 bytes) passes.
    if (t.max_chars == 0) {
      value = text::Trim(value);
      if (!IsHexColour(value)) {
        throw service::BadRequest(std::string(t.label) + " harus berupa kode warna #rgb atau #rrggbb");
      }
    } else if (Utf8Length(value) > t.max_chars) {
      throw service::BadRequest(std::string(t.label) + " maksimal " + std::to_string(t.max_chars) + " karakter");
    }
    writes.push_back({t.setting, std::move(value)});
  }
  // hide_badge is optional: unset leaves the stored setting alone, and set writes "1" or "0".
  if (change.hide_badge) writes.push_back({"app_hide_quvela_badge", *change.hide_badge ? "1" : "0"});

  struct Incoming {
    const BrandingPicture* picture;
    const BrandingUpload* upload;
    std::string extension;
  };
  std::vector<Incoming> incoming;
  for (const auto& p : kBrandingPictures) {
    auto it = std::find_if(change.files.begin(), change.files.end(),
                           [&](const BrandingUpload& u) { return u.field == p.field; });
    if (it == change.files.end()) continue;
    auto checked = CheckBrandingImage(p.label, it->filename, it->data);
    if (!checked.error.empty()) throw service::BadRequest(checked.error);
    // &*it points into change.files, which stays alive for the whole call.
    incoming.push_back({&p, &*it, checked.extension});
  }

  // New pictures are written aside first; they go again unless the settings commit.
  std::vector<upload::StagedFile> files;
  // Required: each write keeps &file into this vector, and a reallocation by emplace_back would
  // leave those pointers dangling.
  files.reserve(incoming.size());
  for (const auto& in : incoming) {
    auto& file = files.emplace_back(kBrandingDir);
    file.Write(NewFileName(in.picture->prefix, in.extension), in.upload->data);
    writes.push_back({in.picture->setting, "/" + file.StoredPath(), &file});
  }
  // With nothing to write, no transaction runs and the cache is left as it is.
  if (writes.empty()) return;

  db_->Tx([&](pqxx::work& tx) {
    for (const auto& w : writes) {
      auto found = repository::setting::FindKey(tx, w.key);
      // The old value is handed to the staged file before the row is overwritten; a setting with
      // no row gives "".
      if (w.file != nullptr) w.file->Replaces(found ? found->value : std::string());
      if (found) {
        repository::setting::UpdateValue(tx, found->id, w.value, clock_);
      } else {
        repository::setting::Insert(tx, w.key, w.value, BrandingGroup(w.key), clock_);
      }
    }
  });
  // Files are committed only after Tx returned, so a failed transaction never keeps a new picture.
  for (auto& f : files) f.Commit();
  // Invalidated after the commit, so the next read builds from the new values.
  InvalidateCache();
  // settings_ may be null; its Refresh failure does not fail a save that has already committed.
  if (settings_) {
    try {
      settings_->Refresh();
    } catch (const std::exception&) {
      // Read again by the next change or start; the branding itself is current.
    }
  }
}

}  // namespace admin
