#include "tests/support/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace testsupport {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  // Sized once and read in one go: executables of a few hundred megabytes are
  // compared whole.
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  if (!in) return "";
  const auto size = in.tellg();
  in.seekg(0);
  if (size <= 0) {  // no size known (a file of the kernel's): read to the end
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string data(static_cast<std::size_t>(size), '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<std::size_t>(in.gcount()));
  return data;
}

void WriteFile(const fs::path& p, const std::string& data) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

ScopedWorkDir::ScopedWorkDir(const std::string& prefix) {
  old_cwd_ = fs::current_path();
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  dir_ = fs::temp_directory_path() /
         (prefix + "_" + std::to_string(::getpid()) + "_" + (test ? std::string(test->name()) : std::string("suite")));
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  fs::current_path(dir_);
}

ScopedWorkDir::~ScopedWorkDir() {
  std::error_code ec;
  fs::current_path(old_cwd_, ec);
  fs::remove_all(dir_, ec);
}

}  // namespace testsupport
