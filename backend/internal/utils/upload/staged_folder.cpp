/*
 * Stages uploaded files in a fresh mkdtemp folder and moves them into a target folder later. Names
 * pass ConfinedName, and each file is opened by walking down from the folder's descriptor with
 * O_NOFOLLOW, so no link on disk redirects a write. files_ holds every staged name: CommitInto
 * moves it, Remove forgets from it and Create allows a repeated name from it. After a whole-folder
 * rename the object owns no folder and Create throws; otherwise the destructor removes what is
 * left.
 */
#include "internal/utils/upload/staged_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace upload {

namespace fs = std::filesystem;

namespace {

// Empty pieces are kept, so "a//b" gives "a", "", "b", which ConfinedName refuses.
std::vector<std::string_view> Segments(std::string_view rel) {
  std::vector<std::string_view> out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', from);
    out.push_back(rel.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  return out;
}

[[noreturn]] void FailFile(const std::string& what, int err) {
  throw std::runtime_error(what + ": " + std::strerror(err));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Whether path lies inside (or is) folder, both resolved on disk.
bool ResolvesInside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path p = fs::canonical(path, ec);
  if (ec) return false;
  const fs::path f = fs::canonical(folder, ec);
  if (ec) return false;
  // Resolved paths are compared whole element by element: /srv/m/x lies inside /srv/m, /srv/media
  // does not.
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

// Copies a file to target and removes it (a move across file systems).
bool CopyAndRemove(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // The result follows the copy alone; a failing mode change or removal afterwards still counts as
  // moved.
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  fs::permissions(to, fs::perms(0644), ec);
  fs::remove(from, ec);
  return true;
}

}  // namespace

std::optional<std::string> ConfinedName(std::string_view name) {
  // Absolute names, a trailing slash, backslashes, colons and NULs are refused before the name is
  // split.
  if (name.empty() || name.front() == '/' || name.back() == '/') return std::nullopt;
  for (const char ch : name) {
    if (ch == '\\' || ch == ':' || ch == '\0') return std::nullopt;
  }
  for (const std::string_view seg : Segments(name)) {
    // Empty, "." and ".." segments are refused, so "a/../b" never reaches the file system.
    if (seg.empty() || seg == "." || seg == "..") return std::nullopt;
  }
  return std::string(name);
}

// ---- the staged file ----

StagedFolder::File::File(File&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

StagedFolder::File& StagedFolder::File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

StagedFolder::File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

void StagedFolder::File::Write(std::string_view chunk) {
  if (fd_ < 0) throw std::runtime_error("file media sudah ditutup");
  while (!chunk.empty()) {
    // write may take only part of the chunk, so the loop repeats; size_ counts bytes written and
    // an interrupted call is retried.
    const ssize_t n = ::write(fd_, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      FailFile("gagal menulis file media", errno);
    }
    chunk.remove_prefix(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
}

void StagedFolder::File::Close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  // fd_ is cleared before close, so a failing close is reported once and the destructor closes
  // nothing again.
  fd_ = -1;
  if (::close(fd) != 0) FailFile("gagal menulis file media", errno);
}

// ---- the folder ----

std::size_t RemoveStaleEntries(const fs::path& folder, const std::function<bool(std::string_view)>& matches,
                               bool folders, std::chrono::sys_time<std::chrono::nanoseconds> before) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!matches(it->path().filename().string())) continue;
    struct stat st {};
    // lstat does not follow links, so a link is neither a folder nor a regular file and is
    // skipped, as are names that do not match.
    if (::lstat(it->path().c_str(), &st) != 0 || (folders ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))) continue;
    const std::chrono::sys_time<std::chrono::nanoseconds> changed{std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                  std::chrono::nanoseconds(st.st_mtim.tv_nsec)};
    // Only entries changed before the cutoff are removed; the count includes only removals without
    // error.
    if (changed >= before) continue;
    std::error_code rm;
    fs::remove_all(it->path(), rm);
    if (!rm) ++removed;
  }
  return removed;
}

std::size_t RemoveStaleStagedFolders(const fs::path& root, std::chrono::sys_time<std::chrono::nanoseconds> before) {
  return RemoveStaleEntries(
      root, [](std::string_view name) { return name.substr(0, 7) == "staged-"; }, true, before);
}

StagedFolder::StagedFolder(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) throw std::runtime_error("gagal membuat folder sementara: " + ec.message());
  std::string pattern = (root / "staged-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) FailFile("gagal membuat folder sementara", errno);
  dir_ = pattern;
  dir_fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A folder that cannot be opened is removed again before throwing, so a failed constructor
  // leaves nothing behind.
  if (dir_fd_ < 0) {
    const int err = errno;
    fs::remove_all(dir_, ec);
    FailFile("gagal membuka folder sementara", err);
  }
}

StagedFolder::~StagedFolder() {
  if (dir_fd_ >= 0) ::close(dir_fd_);
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

StagedFolder::File StagedFolder::Create(std::string_view rel) {
  const auto name = ConfinedName(rel);
  if (!name) throw std::invalid_argument("nama file media tidak aman");
  if (dir_fd_ < 0) throw std::runtime_error("folder sementara sudah dipindahkan");
  const auto segs = Segments(*name);
  // Walk down one folder at a time, never through a link.
  Fd dir(::dup(dir_fd_));
  // A duplicate is walked so reset can close each step's descriptor without closing the folder's
  // own.
  if (dir.get() < 0) FailFile("gagal membuka folder sementara", errno);
  for (std::size_t i = 0; i + 1 < segs.size(); ++i) {
    const std::string seg(segs[i]);
    // An existing folder is reused; O_NOFOLLOW on the next open makes a link there fail instead of
    // being followed.
    if (::mkdirat(dir.get(), seg.c_str(), 0755) != 0 && errno != EEXIST) FailFile("gagal membuat folder media", errno);
    const int next = ::openat(dir.get(), seg.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) FailFile("gagal membuka folder media", errno);
    dir.reset(next);
  }
  const std::string leaf(segs.back());
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir.get(), leaf.c_str(), kFlags, 0644);
  // O_EXCL fails on any existing leaf; only a name this object staged itself is unlinked and
  // created again.
  if (fd < 0 && errno == EEXIST && files_.count(*name) != 0) {
    // A later entry of the same name replaces the earlier one.
    ::unlinkat(dir.get(), leaf.c_str(), 0);
    fd = ::openat(dir.get(), leaf.c_str(), kFlags, 0644);
  }
  if (fd < 0) FailFile("gagal membuat file media", errno);
  ::fchmod(fd, 0644);
  files_.insert(*name);
  return File(fd);
}

void StagedFolder::Write(std::string_view rel, std::string_view data) {
  File f = Create(rel);
  try {
    f.Write(data);
    f.Close();
  } catch (...) {
    // A failed write or close removes the half-written file and its name before the error goes on.
    Remove(rel);
    throw;
  }
}

void StagedFolder::Remove(std::string_view rel) {
  const std::string name(rel);
  if (files_.erase(name) == 0 || dir_.empty()) return;
  std::error_code ec;
  fs::remove(dir_ / name, ec);
}

std::size_t StagedFolder::CommitInto(const fs::path& target) noexcept {
  if (files_.empty() || dir_.empty()) return 0;
  std::error_code ec;
  try {
    // symlink_status counts a link at target as existing, so the rename never replaces it.
    if (!fs::exists(fs::symlink_status(target, ec))) {
      // Nothing there yet: the whole folder moves in one rename.
      fs::create_directories(target.parent_path(), ec);
      // On success the object gives up its folder, and the mode is widened from mkdtemp's 0700 to
      // 0755.
      if (::rename(dir_.c_str(), target.c_str()) == 0) {
        fs::permissions(target, fs::perms(0755), ec);
        const std::size_t moved = files_.size();
        ::close(dir_fd_);
        dir_fd_ = -1;
        dir_.clear();
        files_.clear();
        return moved;
      }
    }
    fs::create_directories(target, ec);
    std::size_t moved = 0;
    for (const auto& rel : files_) {
      const fs::path dest = target / rel;
      fs::create_directories(dest.parent_path(), ec);
      // A destination whose parent resolves outside target is skipped; its file is removed with
      // the staged folder.
      if (!ResolvesInside(dest.parent_path(), target)) continue;
      const fs::path from = dir_ / rel;
      if (::rename(from.c_str(), dest.c_str()) == 0) {
        ++moved;
      } else if (errno == EXDEV && CopyAndRemove(from, dest)) {
        ++moved;
      }
    }
    // Names not moved are forgotten as well; their files go with the staged folder in the
    // destructor.
    files_.clear();
    return moved;
  } catch (...) {
    // An exception from the file system calls gives 0 instead of leaving this noexcept function.
    return 0;
  }
}

}  // namespace upload
