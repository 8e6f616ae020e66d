/*
 * Finds the uploaded files a backup covers and the files its records name. WalkUploads lists the
 * regular files under a folder in name order. UploadPathOf turns a stored value into a path within
 * the uploads folder. FileReferences collects, from each record given to Note, the file columns
 * that point into uploads, and Missing later reports those found neither in the archive nor on
 * disk. RestorableUpload tells whether a file with a given path and leading bytes may be put back.
 */
#include "internal/service/backup/backup_files.h"

#include <algorithm>
#include <map>

#include "internal/repository/backup/backup_tables.h"
#include "internal/service/admin/branding_cache.h"
#include "internal/utils/upload/staged_folder.h"
#include "internal/utils/upload/upload.h"

namespace backup {

namespace fs = std::filesystem;

void WalkUploads(const fs::path& dir, std::vector<fs::path>& out) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  // Any error ends the listing without a report, so a folder that cannot be read gives the entries
  // read up to that point.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  // Sorting by file name makes the result independent of the order the directory returns entries
  // in.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const auto& e : entries) {
    // symlink_status does not follow links, so a symlink is neither a directory nor a regular file
    // here, and it is never walked into or listed.
    const auto status = e.symlink_status(ec);
    if (ec) continue;
    if (fs::is_directory(status)) {
      WalkUploads(e.path(), out);
    } else if (fs::is_regular_file(status) && e.path().filename().string().rfind(".tmp-", 0) != 0) {
      out.push_back(e.path());
    }
  }
}

bool RestorableUpload(std::string_view rel, std::string_view head) {
  // Anything other than question media is accepted only under branding/ and only when
  // CheckBrandingImage reports no error for it.
  if (upload::IsQuestionMedia(rel, head)) return true;
  // The favicon and the other branding pictures, as the branding form takes them.
  return rel.rfind("branding/", 0) == 0 && admin::CheckBrandingImage("", rel, head).error.empty();
}

std::optional<std::string> UploadPathOf(std::string_view stored) {
  // Any mix of leading "./" and "/" is stripped repeatedly, so "/./uploads/a.png" and
  // ".//uploads/a.png" both reduce to "uploads/a.png".
  while (true) {
    if (stored.rfind("./", 0) == 0) {
      stored.remove_prefix(2);
    } else if (!stored.empty() && stored.front() == '/') {
      stored.remove_prefix(1);
    } else {
      break;
    }
  }
  // Only a value under uploads/ names a file. The part after that 8-character prefix goes to
  // ConfinedName, and its answer is returned as it stands.
  if (stored.rfind("uploads/", 0) != 0) return std::nullopt;
  return upload::ConfinedName(stored.substr(8));
}

namespace {

// The label of a file a record names, or "" when the column names none.
std::string What(std::string_view member, std::string_view column,
                 const std::map<std::string, std::string, std::less<>>& record) {
  // A missing key and a null value both read as "", because Note never puts null values into the
  // record.
  const auto get = [&](const char* key) {
    auto it = record.find(key);
    return it == record.end() ? std::string() : it->second;
  };
  if (member == "md_institutions") {
    if (column == "logo_path") return "Logo sekolah";
    if (column == "left_logo_path") return "Logo kiri (instansi induk)";
    if (column == "signature_path") return "Tanda tangan kepala sekolah";
  } else if (member == "md_students" && column == "photo_path") {
    return "Foto siswa " + get("name") + " (" + get("student_id") + ")";
  } else if (member == "md_users" && column == "avatar_url") {
    return "Foto profil " + get("name") + " (" + get("email") + ")";
  } else if (member == "app_settings" && column == "value") {
    static const std::map<std::string, std::string, std::less<>> branding = {
        {"app_logo_url", "Logo aplikasi"},
        {"app_logo_white_url", "Logo aplikasi (putih)"},
        {"app_favicon_url", "Favicon"},
        {"app_login_banner_url", "Banner halaman login"},
        {"app_copilot_avatar_url", "Avatar asisten"},
    };
    auto it = branding.find(get("key"));
    // An app_settings row whose key is not in this table still gets a label, built from its key.
    return it != branding.end() ? it->second : "Pengaturan " + get("key");
  } else if (member == "cbt_questions") {
    if (column == "image_path") return "Gambar soal id " + get("id");
    if (column == "audio_path") return "Audio soal id " + get("id");
  } else if (member == "cbt_question_options" && column == "option_image") {
    return "Gambar pilihan jawaban id " + get("id");
  } else if (member == "cbt_assessment_ranges" && column == "image_path") {
    return "Gambar rentang nilai id " + get("id");
  }
  // Note keeps no reference whose label comes back empty.
  return "";
}

// The columns of a member that may name an uploaded file.
const std::vector<std::string>* FileColumns(std::string_view member) {
  // These columns must match the cases in What, or a referenced file gets no label and is dropped.
  static const std::map<std::string, std::vector<std::string>, std::less<>> columns = {
      {"md_institutions", {"logo_path", "left_logo_path", "signature_path"}},
      {"md_students", {"photo_path"}},
      {"md_users", {"avatar_url"}},
      {"app_settings", {"value"}},
      {"cbt_questions", {"image_path", "audio_path"}},
      {"cbt_question_options", {"option_image"}},
      {"cbt_assessment_ranges", {"image_path"}},
  };
  auto it = columns.find(member);
  return it == columns.end() ? nullptr : &it->second;
}

}  // namespace

void FileReferences::Note(const repository::backup::TableSpec& table,
                          const std::vector<std::optional<std::string>>& values) {
  const std::vector<std::string>* columns = FileColumns(table.member);
  if (columns == nullptr) return;
  std::map<std::string, std::string, std::less<>> record;
  // Values are matched to fields by position. A null value leaves its key out, so its column is
  // skipped below.
  for (std::size_t i = 0; i < table.fields.size() && i < values.size(); ++i) {
    if (values[i]) record.emplace(table.fields[i].key, *values[i]);
  }
  for (const auto& column : *columns) {
    auto it = record.find(column);
    if (it == record.end()) continue;
    auto rel = UploadPathOf(it->second);
    // seen_ holds each relative path once, so a file named by several records is listed only under
    // the first record's label.
    if (!rel || !seen_.insert(*rel).second) continue;
    std::string what = What(table.member, column, record);
    if (!what.empty()) refs_.push_back({std::move(what), it->second, std::move(*rel)});
  }
}

std::vector<MissingFile> FileReferences::Missing(const fs::path& uploads, const std::set<std::string>& in_archive,
                                                 std::size_t limit, std::int64_t& total) const {
  std::vector<MissingFile> out;
  // total counts every missing file, while out stops at limit; with a limit of 20 and 35 missing
  // files, 20 are returned and total is 35.
  total = 0;
  for (const auto& r : refs_) {
    std::error_code ec;
    // A file counts as missing only when it is in neither the archive's set nor the uploads folder
    // as a regular file. An error from the disk check counts as absent.
    if (in_archive.count(r.rel) || fs::is_regular_file(uploads / r.rel, ec)) continue;
    ++total;
    if (out.size() < limit) out.push_back({r.what, r.stored});
  }
  return out;
}

}  // namespace backup
