/*
 * Makes a uniquely named empty file with mkstemp and ties its removal to one owning object. A move
 * hands the path over and clears the source, so only the last owner unlinks the file.
 */
#include "internal/utils/tempfile/temp_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tempfile {

namespace fs = std::filesystem;

TempFile TempFile::Create(std::string_view prefix) {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  // When the system folder cannot be determined, /tmp is used rather than failing.
  if (ec) dir = "/tmp";
  return CreateIn(dir, prefix);
}

TempFile TempFile::CreateIn(const fs::path& dir, std::string_view prefix) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  std::string pattern = (dir / (std::string(prefix) + "-XXXXXX")).string();
  // mkstemp replaces the six X in place and creates the file exclusively; the descriptor is closed
  // at once, since callers open the file again by its path.
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("gagal membuat file sementara: " + std::string(std::strerror(errno)));
  ::close(fd);
  return TempFile(fs::path(pattern));
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempFile::~TempFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::uint64_t TempFile::Size() const {
  struct stat st {};
  if (path_.empty() || ::stat(path_.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace tempfile
