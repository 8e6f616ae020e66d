#pragma once
// File helpers for tests: whole-file read and write, and a fresh temporary
// folder that serves as the working folder for one test.

#include <filesystem>
#include <string>

namespace testsupport {

// The whole file; "" when it cannot be read.
std::string ReadFile(const std::filesystem::path& p);
// Replaces the file with data, creating its folder first.
void WriteFile(const std::filesystem::path& p, const std::string& data);

// Creates <tmp>/<prefix>_<pid>_<name of the running test> (emptied first) and
// makes it the working folder; the destructor goes back to the previous
// working folder and removes the temporary one.
class ScopedWorkDir {
 public:
  explicit ScopedWorkDir(const std::string& prefix);
  ~ScopedWorkDir();
  ScopedWorkDir(const ScopedWorkDir&) = delete;
  ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path old_cwd_, dir_;
};

}  // namespace testsupport
