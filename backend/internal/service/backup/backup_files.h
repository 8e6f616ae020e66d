#pragma once
// The files under uploads that belong to a backup: which ones an archive
// carries, which ones a restore writes back, and which ones the restored
// records name but neither the archive nor the server holds.
//
// A full backup carries the whole uploads folder: the bank media
// (uploads/banks), the school's logos and signature (uploads/images/
// institutions), the students' photos (uploads/photos/students), the staff
// avatars (uploads/avatars) and the branding pictures (uploads/branding). The
// bank scope carries uploads/banks only. Entries keep their layout,
// "uploads/<path under uploads>", so an older server restores them too.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace repository::backup {
struct TableSpec;
}

namespace backup {

// The regular files under dir, depth first, the entries of each folder in
// name order; symbolic links, anything that is not a regular file and files
// being written (".tmp-*") are passed over.
void WalkUploads(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out);

// Whether a restored file may be written: question media anywhere under
// uploads, and the branding's icons under uploads/branding. rel is the path
// under uploads, head the file's first bytes.
bool RestorableUpload(std::string_view rel, std::string_view head);

// The path under uploads that a stored address names ("/uploads/a/b.png",
// "uploads/a/b.png" and "./uploads/a/b.png" name "a/b.png"); none for an
// address elsewhere (the client's own "/logo.png", a web address) or one that
// could lead out of uploads.
std::optional<std::string> UploadPathOf(std::string_view stored);

// One file a restored record names that is missing.
struct MissingFile {
  std::string what;  // "Logo sekolah", "Foto siswa Ani (N100)", ...
  std::string path;  // as the record stores it
};

// The uploaded files restored records name, noted record by record.
class FileReferences {
 public:
  // A record's column values, in the order of the table's fields.
  void Note(const repository::backup::TableSpec& table, const std::vector<std::optional<std::string>>& values);

  // The noted files that are not under uploads (nor, for a look that writes
  // nothing, among the archive's entries, paths under uploads), in the order
  // noted, each path once; at most `limit` of them, `total` counting all.
  std::vector<MissingFile> Missing(const std::filesystem::path& uploads, const std::set<std::string>& in_archive,
                                   std::size_t limit, std::int64_t& total) const;

 private:
  struct Ref {
    std::string what;
    std::string stored;
    std::string rel;
  };
  std::vector<Ref> refs_;
  std::set<std::string> seen_;
};

}  // namespace backup
