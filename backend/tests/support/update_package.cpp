#include "tests/support/update_package.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "internal/service/system/update_package.h"
#include "tests/support/files.h"

namespace testsupport {

namespace {

std::string Write(const std::vector<PackageEntry>& entries, bool zip) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
  if (zip) {
    archive_write_set_format_zip(a.get());
  } else {
    archive_write_set_format_pax_restricted(a.get());
    archive_write_add_filter_gzip(a.get());
    // Fast: packages carry a whole server executable.
    archive_write_set_filter_option(a.get(), "gzip", "compression-level", "1");
  }
  const auto tmp = std::filesystem::temp_directory_path() / ("zv-pkg-" + std::to_string(::getpid()) + "-" +
                                                             std::to_string(reinterpret_cast<std::uintptr_t>(&a)));
  if (archive_write_open_filename(a.get(), tmp.c_str()) != ARCHIVE_OK) throw std::runtime_error("archive open");
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> en(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname(en.get(), e.name.c_str());
    if (!e.symlink.empty()) {
      archive_entry_set_filetype(en.get(), AE_IFLNK);
      archive_entry_set_symlink(en.get(), e.symlink.c_str());
      archive_entry_set_perm(en.get(), 0777);
    } else if (!e.hardlink.empty()) {
      archive_entry_set_filetype(en.get(), AE_IFREG);
      archive_entry_set_hardlink(en.get(), e.hardlink.c_str());
      archive_entry_set_perm(en.get(), 0644);
    } else {
      archive_entry_set_filetype(en.get(), AE_IFREG);
      archive_entry_set_perm(en.get(), static_cast<mode_t>(e.mode));
      archive_entry_set_size(en.get(), static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a.get(), en.get());
    if (e.symlink.empty() && e.hardlink.empty() && !e.content.empty()) {
      archive_write_data(a.get(), e.content.data(), e.content.size());
    }
  }
  archive_write_close(a.get());
  std::string bytes = ReadFile(tmp);
  std::filesystem::remove(tmp);
  return bytes;
}

std::string Pem(EVP_PKEY* k, bool priv) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (priv) {
    PEM_write_bio_PrivateKey(bio.get(), k, nullptr, nullptr, 0, nullptr, nullptr);
  } else {
    PEM_write_bio_PUBKEY(bio.get(), k);
  }
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

std::string TarGz(const std::vector<PackageEntry>& entries) { return Write(entries, false); }
std::string Zip(const std::vector<PackageEntry>& entries) { return Write(entries, true); }

KeyPair NewEd25519Key() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> k(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
  if (!k) throw std::runtime_error("keygen");
  return {Pem(k.get(), true), Pem(k.get(), false)};
}

std::string Signed(const std::string& archive, const std::string& private_pem) {
  const auto tmp = std::filesystem::temp_directory_path() /
                   ("zv-sign-" + std::to_string(::getpid()) + "-" + std::to_string(archive.size()));
  WriteFile(tmp, archive);
  const std::string err = sysadmin::SignPackage(tmp, private_pem);
  if (!err.empty()) throw std::runtime_error(err);
  std::string bytes = ReadFile(tmp);
  std::filesystem::remove(tmp);
  return bytes;
}

std::string MigrationScript(const std::string& marker, int code) {
  return "#!/bin/sh\necho migrated > \"$PWD/" + marker + "\"\nexit " + std::to_string(code) + "\n";
}

}  // namespace testsupport
