#pragma once
// A private file in the system's temporary folder that disappears with its
// owner: generated downloads (bank archives, backups) are written here and
// sent from here, so no archive is held in memory.
//
//   auto out = std::make_shared<tempfile::TempFile>(tempfile::TempFile::Create("bank-archive"));
//   zipfile::Writer zw(out->path()); ... zw.Finish();
//   handler::SendFile(c, out, "Backup-Bank-5.zorva", "application/octet-stream");
//
// The file is created with mode 0600 under a name no other process can
// guess; the destructor removes it (an open descriptor, such as the one the
// HTTP layer sends from, keeps its bytes readable until it is closed).

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tempfile {

class TempFile {
 public:
  // Creates an empty file named "<prefix>-XXXXXX" in TMPDIR (or /tmp).
  // Throws std::runtime_error.
  static TempFile Create(std::string_view prefix);
  // The same in a folder of the caller's (made with mode 0700 when missing),
  // for files too large for the system's temporary folder.
  static TempFile CreateIn(const std::filesystem::path& dir, std::string_view prefix);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }
  // The file's size now; 0 when it cannot be read.
  std::uint64_t Size() const;

 private:
  explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace tempfile
