#pragma once
// Update packages: a ZIP or gzip-compressed tar archive followed by a detached
// Ed25519 signature over the archive's bytes, in a trailer of fixed size:
//
//   archive bytes | 64-byte signature | "ZVQSIG01"
//
// Both update routes take the package as one file, so the signature travels
// inside it; the trailer is checked before a single byte of the archive is
// read, against the release key the installation trusts (a PEM public key
// file named by UPDATE_PUBLIC_KEY_FILE). scripts/sign-update makes packages.

#include <cstdint>
#include <filesystem>
#include <string>

namespace sysadmin {

inline constexpr std::string_view kSignatureMagic = "ZVQSIG01";
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kTrailerSize = kSignatureSize + 8;

// Reads the trusted public key. Returns "" and fills *pem, or the reason.
std::string ReadTrustedKey(const std::filesystem::path& file, std::string* pem);

// Checks the package's trailer and signature. Returns "" and the archive's
// size, or the reason the package is refused.
std::string VerifyPackage(const std::filesystem::path& package, const std::string& public_key_pem,
                          std::uint64_t* archive_size);

struct UnpackLimits {
  std::uint64_t max_entry_bytes = 1ULL << 30;  // one file
  std::uint64_t max_total_bytes = 2ULL << 30;  // all files
  std::size_t max_entries = 10000;
};

// Unpacks the first archive_size bytes of the package (ZIP or tar.gz, told
// by its first bytes) into target. Refuses absolute names, names that climb
// out, links of either kind and devices; file modes become 0755 when any
// execute bit was set, else 0644. Returns "" or the first failure.
std::string UnpackPackage(const std::filesystem::path& package, std::uint64_t archive_size,
                          const std::filesystem::path& target, const UnpackLimits& limits = {});

struct FoundPrograms {
  std::filesystem::path server;   // empty when none
  std::filesystem::path migrate;  // empty when none
};
// The new server executable and the migration tool in an unpacked tree, by
// this platform's names ("linux" and "amd64" in the name, "migrate" for the
// tool; else a file named "zv-quvela-server" without an archive extension).
FoundPrograms FindPrograms(const std::filesystem::path& root);

}  // namespace sysadmin
