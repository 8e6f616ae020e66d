/*
 * Verifies and unpacks signed update packages, then finds the programs inside them. VerifyPackage
 * maps the package file, checks the magic in the fixed-size trailer and verifies the Ed25519
 * signature over every byte before that trailer, and reports the length of that prefix as the
 * archive size. UnpackPackage maps the same file again and gives libarchive only that prefix. It
 * writes each regular entry under the target through WriteEntry and refuses links, special files
 * and names that leave the target. FindPrograms then walks the unpacked tree. Each function
 * returns an empty string on success and a reason otherwise, so callers stop at the first
 * non-empty result.
 */
#include "internal/service/system/update_package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "internal/utils/text/text.h"

namespace sysadmin {

namespace fs = std::filesystem;

namespace {

// A read-only view of a file's bytes.
class Mapped {
 public:
  // data_ stays null, so ok() is false, when the file cannot be opened, stat'ed or mapped. A
  // zero-length file is never mapped, because mmap rejects a length of zero, so an empty file also
  // reads as not ok.
  explicit Mapped(const fs::path& file) {
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return;
    size_ = static_cast<std::uint64_t>(st.st_size);
    if (size_ == 0) return;
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (p != MAP_FAILED) data_ = static_cast<const unsigned char*>(p);
  }
  // Unmaps only when mapping succeeded, and closes the descriptor whenever open succeeded, which
  // covers each early return in the constructor.
  ~Mapped() {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is deleted because two owners would unmap and close the same region and descriptor
  // twice.
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  bool ok() const { return data_ != nullptr; }
  const unsigned char* data() const { return data_; }
  std::uint64_t size() const { return size_; }

 private:
  int fd_ = -1;
  const unsigned char* data_ = nullptr;
  std::uint64_t size_ = 0;
};

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The Ed25519 public key in a PEM text; null when there is none.
PKey ReadPublicKey(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  PKey key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
  // Keys of any other type are dropped, so callers see null just as they do for text that does not
  // parse.
  if (key && EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) key.reset();
  return key;
}

// An entry name that stays inside the target: relative, no climbing out.
bool SafeName(const std::string& name, fs::path* rel) {
  // The name is checked in its normalized form, which is also what the caller joins to the target.
  // For example, "a/../../etc" normalizes to "../etc" and the loop below refuses it, while
  // "a/./b/../c" becomes "a/c" and is accepted.
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  const fs::path p(name);
  if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
  const fs::path norm = p.lexically_normal();
  // A name such as "a/.." normalizes to "." and would address the target itself, so it is refused.
  if (norm.empty() || norm == ".") return false;
  for (const auto& part : norm) {
    if (part == "..") return false;
  }
  *rel = norm;
  return true;
}

std::string WriteEntry(archive* a, const fs::path& path, mode_t mode, const UnpackLimits& limits,
                       std::uint64_t* total) {
  // O_NOFOLLOW makes open fail when the last component is a symlink. O_TRUNC discards anything
  // written earlier under the same name.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return "tidak dapat membuat " + path.filename().string();
  std::uint64_t written = 0;
  std::string err;
  const void* buf = nullptr;
  std::size_t len = 0;
  la_int64_t offset = 0;
  while (true) {
    const int r = archive_read_data_block(a, &buf, &len, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      err = archive_error_string(a) ? archive_error_string(a) : "arsip rusak";
      break;
    }
    // Both counters grow before the block is written, so a block that crosses either limit never
    // reaches disk. total is shared across entries: under the default 2 GiB limit, ten 300 MiB
    // files fail on the seventh.
    written += len;
    *total += len;
    if (written > limits.max_entry_bytes || *total > limits.max_total_bytes) {
      err = "isi paket melebihi batas ukuran";
      break;
    }
    if (::pwrite(fd, buf, len, offset) != static_cast<ssize_t>(len)) {
      err = "tidak dapat menulis " + path.filename().string();
      break;
    }
  }
  ::fchmod(fd, mode);
  // A close failure is reported only when nothing failed earlier, so the first error is the one
  // returned.
  if (::close(fd) != 0 && err.empty()) err = "tidak dapat menulis " + path.filename().string();
  return err;
}

}  // namespace

// Reads the whole file and parses it once, only to check it. *pem is filled even when that check
// fails, so callers must test the returned string.
std::string ReadTrustedKey(const fs::path& file, std::string* pem) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "berkas kunci publik rilis tidak dapat dibaca";
  std::stringstream ss;
  ss << in.rdbuf();
  *pem = ss.str();
  if (!ReadPublicKey(*pem)) return "berkas kunci publik rilis bukan kunci Ed25519 (PEM)";
  return "";
}

std::string VerifyPackage(const fs::path& package, const std::string& public_key_pem, std::uint64_t* archive_size) {
  Mapped m(package);
  // A file no longer than the 72-byte trailer holds no archive bytes, so it counts as unsigned. So
  // does a file whose last eight bytes are not kSignatureMagic.
  if (!m.ok() || m.size() <= kTrailerSize) return "paket update tidak bertanda tangan";
  const unsigned char* trailer = m.data() + m.size() - kTrailerSize;
  if (std::string_view(reinterpret_cast<const char*>(trailer + kSignatureSize), 8) != kSignatureMagic) {
    return "paket update tidak bertanda tangan";
  }
  PKey key = ReadPublicKey(public_key_pem);
  if (!key) return "kunci publik rilis tidak valid";
  MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  const std::uint64_t size = m.size() - kTrailerSize;
  // Ed25519 signs in one pass, so the init takes no digest and a single EVP_DigestVerify covers
  // the whole prefix. For a 1,000,072-byte file, the signed data is the first 1,000,000 bytes.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestVerify(ctx.get(), trailer, kSignatureSize, m.data(), size) != 1) {
    return "tanda tangan paket update tidak sah";
  }
  *archive_size = size;
  return "";
}

std::string UnpackPackage(const fs::path& package, std::uint64_t archive_size, const fs::path& target,
                          const UnpackLimits& limits) {
  Mapped m(package);
  // The size check keeps libarchive inside the mapping when the caller's size is larger than the
  // file.
  if (!m.ok() || archive_size > m.size()) return "paket tidak dapat dibaca";
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), &archive_read_free);
  archive_read_support_format_zip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  archive_read_support_filter_gzip(a.get());
  if (archive_read_open_memory(a.get(), m.data(), archive_size) != ARCHIVE_OK) {
    return archive_error_string(a.get()) ? archive_error_string(a.get()) : "format paket tidak dikenal";
  }
  std::error_code ec;
  std::size_t entries = 0;
  std::uint64_t total = 0;
  archive_entry* e = nullptr;
  while (true) {
    const int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    // ARCHIVE_WARN still yields a usable header, so it is accepted. Any other status ends the
    // unpack.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      return archive_error_string(a.get()) ? archive_error_string(a.get()) : "arsip rusak";
    }
    // The count is checked before the name is examined, so under the default limits the 10,001st
    // entry fails even when it is a directory.
    if (++entries > limits.max_entries) return "paket berisi terlalu banyak entri";
    const char* raw = archive_entry_pathname(e);
    const std::string name = raw ? raw : "";
    fs::path rel;
    if (!SafeName(name, &rel)) return "entri paket tidak aman: " + name;
    const auto type = archive_entry_filetype(e);
    // Hard links and symlinks are refused whatever type the entry reports, since either could make
    // a later write land outside the target.
    if (archive_entry_hardlink(e) != nullptr || archive_entry_symlink(e) != nullptr || type == AE_IFLNK) {
      return "entri paket berupa tautan tidak diizinkan: " + name;
    }
    const fs::path path = target / rel;
    if (type == AE_IFDIR) {
      fs::create_directories(path, ec);
      if (ec) return "tidak dapat membuat folder " + name;
      continue;
    }
    // Devices, FIFOs and sockets are refused here, so only regular files reach WriteEntry.
    if (type != AE_IFREG) return "jenis entri paket tidak diizinkan: " + name;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return "tidak dapat membuat folder " + rel.parent_path().string();
    // A folder on the way that is a link would lead outside the target.
    for (fs::path p = path.parent_path(); p != target && p.has_relative_path(); p = p.parent_path()) {
      if (fs::is_symlink(p, ec)) return "entri paket tidak aman: " + name;
    }
    // Any execute bit gives 0755, so 0700 becomes 0755 and 0600 becomes 0644. Setuid, setgid and
    // sticky bits never carry over.
    const mode_t mode = (archive_entry_perm(e) & 0111) ? 0755 : 0644;
    // Returns at the first failure and leaves the entries written so far on disk.
    if (std::string err = WriteEntry(a.get(), path, mode, limits, &total); !err.empty()) return err;
  }
  return "";
}

// Collects regular files that are not links, stopping at the first iteration error, and sorts them
// by path. Later matches overwrite earlier ones, so the last match in path order wins. In this
// pass a name must contain both "linux" and "amd64", compared in lowercase.
FoundPrograms FindPrograms(const fs::path& root) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  FoundPrograms found;
  for (const auto& f : files) {
    const std::string n = text::AsciiLower(f.filename().string());
    if (n.find("linux") == std::string::npos || n.find("amd64") == std::string::npos) continue;
    if (n.find("migrate") != std::string::npos) {
      found.migrate = f;
    } else if (n.find("zv-quvela-server") != std::string::npos) {
      found.server = f;
    }
  }
  // The fallback accepts the server name without the platform tags but skips archive and .exe
  // names, so a nested package or a Windows build is never chosen. Here too the last match wins.
  if (found.server.empty()) {
    for (const auto& f : files) {
      const std::string n = text::AsciiLower(f.filename().string());
      if (n.find("zv-quvela-server") == std::string::npos || n.find("migrate") != std::string::npos) continue;
      if (n.ends_with(".zip") || n.ends_with(".tar.gz") || n.ends_with(".tgz") || n.ends_with(".exe")) continue;
      found.server = f;
    }
  }
  return found;
}

}  // namespace sysadmin
