/*
 * Builds signed update packages for tests. Write streams the given entries through libarchive into
 * a temporary file, as gzip-compressed pax tar or as ZIP, and returns the file's bytes.
 * NewEd25519Key makes a fresh key pair in PEM form. Signed appends to an archive its Ed25519
 * signature and the magic string the update code defines, so a test makes the archive, then a key,
 * then signs it with the private half. MigrationScript supplies shell text that a package can
 * carry.
 */
#include "tests/support/update_package.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

#include "internal/service/system/update_package.h"
#include "internal/utils/tempfile/temp_file.h"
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
  const auto tmp = tempfile::TempFile::Create("zv-pkg");
  if (archive_write_open_filename(a.get(), tmp.path().c_str()) != ARCHIVE_OK) throw std::runtime_error("archive open");
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> en(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname(en.get(), e.name.c_str());
    // There are three entry kinds. A symbolic link gets mode 0777. A hard link carries no data,
    // only the name of the entry it points to. A regular file gets the entry's mode and its
    // content's size.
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
    // Data follows only the header of a regular file, and only when the file has content; the
    // header has already declared its size.
    if (e.symlink.empty() && e.hardlink.empty() && !e.content.empty()) {
      archive_write_data(a.get(), e.content.data(), e.content.size());
    }
  }
  // Closing finishes the archive in the file (the gzip trailer or the ZIP central directory), so
  // the bytes are read only after this call.
  archive_write_close(a.get());
  return ReadFile(tmp.path());
}

std::string Pem(EVP_PKEY* k, bool priv) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (priv) {
    // The private key is written unencrypted, with no cipher and no passphrase, so Signed can read
    // it back without a password callback.
    PEM_write_bio_PrivateKey(bio.get(), k, nullptr, nullptr, 0, nullptr, nullptr);
  } else {
    PEM_write_bio_PUBKEY(bio.get(), k);
  }
  char* data = nullptr;
  // `data` points into a buffer that the BIO owns, so it is copied into the string before the BIO
  // is freed on return.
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
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size())), &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char sig[sysadmin::kSignatureSize];
  std::size_t sig_len = sizeof sig;
  // Ed25519 signs in a single pass with no separate digest, hence the null digest in the init and
  // the single EVP_DigestSign call. Any of these throws: a missing key or context, a failed call,
  // or a signature whose length is not kSignatureSize.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &sig_len, reinterpret_cast<const unsigned char*>(archive.data()),
                     archive.size()) != 1 ||
      sig_len != sizeof sig) {
    throw std::runtime_error("signing failed");
  }
  // The layout is the archive bytes, then exactly kSignatureSize signature bytes, then
  // kSignatureMagic, which gives the trailer a fixed length at the end of the package.
  return archive + std::string(reinterpret_cast<const char*>(sig), sizeof sig) + std::string(sysadmin::kSignatureMagic);
}

std::string MigrationScript(const std::string& marker, int code) {
  // For marker "m" and code 3 the script has three lines: #!/bin/sh, then echo migrated >
  // "$PWD/m", then exit 3.
  return "#!/bin/sh\necho migrated > \"$PWD/" + marker + "\"\nexit " + std::to_string(code) + "\n";
}

}  // namespace testsupport
