#pragma once
// Update packages made at test time: a tar.gz or ZIP of given entries, signed
// with an Ed25519 key made for the test.

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct PackageEntry {
  PackageEntry(std::string n, std::string c, int m = 0644, std::string sym = "", std::string hard = "")
      : name(std::move(n)), content(std::move(c)), mode(m), symlink(std::move(sym)), hardlink(std::move(hard)) {}
  std::string name;
  std::string content;
  int mode = 0644;
  std::string symlink;   // non-empty: a symbolic link to this target
  std::string hardlink;  // non-empty: a hard link to this entry name
};

// The archive's bytes.
std::string TarGz(const std::vector<PackageEntry>& entries);
std::string Zip(const std::vector<PackageEntry>& entries);

struct KeyPair {
  std::string private_pem, public_pem;
};
KeyPair NewEd25519Key();

// The archive followed by its signature trailer.
std::string Signed(const std::string& archive, const std::string& private_pem);

// A shell script for the migration tool: writes `marker` into the working
// folder, then exits with `code`.
std::string MigrationScript(const std::string& marker, int code);

}  // namespace testsupport
