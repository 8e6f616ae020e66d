/*
 * Runs headless LibreOffice over a set of files in a temporary folder of its own and collects
 * every file it writes into a name-to-bytes map. Each attempt gets a new folder holding the
 * profile, the inputs and the output, and the folder is removed afterwards. A failed run is tried
 * once more before the test is failed.
 */
#include "tests/support/office.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/server.h"

namespace testsupport {

namespace fs = std::filesystem;

std::map<std::string, std::string> OfficeConvert(const std::map<std::string, std::string>& files,
                                                 const std::string& filter, std::chrono::seconds timeout) {
  std::map<std::string, std::string> out;
  // Without the binary the test gets a non-fatal failure and an empty map, so it carries on with
  // no outputs.
  if (!fs::exists("/usr/bin/soffice")) {
    ADD_FAILURE() << "LibreOffice is missing: run scripts/setup";
    return out;
  }
  // A process-wide counter joined with the pid gives every attempt a distinct folder, e.g.
  // zv-office-4242-0, then zv-office-4242-1 on the retry, so the retry starts on a fresh profile.
  static std::atomic<int> runs{0};
  for (int attempt = 1; attempt <= 2; ++attempt) {
    const auto dir = fs::temp_directory_path() /
                     ("zv-office-" + std::to_string(::getpid()) + "-" + std::to_string(runs.fetch_add(1)));
    fs::remove_all(dir);
    std::vector<std::string> args = {"-env:UserInstallation=file://" + (dir / "profile").string(),
                                     "--headless",
                                     "--convert-to",
                                     filter,
                                     "--outdir",
                                     (dir / "out").string()};
    for (const auto& [name, bytes] : files) {
      WriteFile(dir / name, bytes);
      args.push_back((dir / name).string());
    }
    const auto r = RunProgram("/usr/bin/soffice", args, {{"HOME", dir.string()}}, dir.string(), timeout);
    if (r.exit_code == 0) {
      // The error_code overload keeps a missing out folder from throwing; the loop then simply
      // yields nothing.
      std::error_code ec;  // no folder: nothing came out
      for (const auto& f : fs::directory_iterator(dir / "out", ec))
        out[f.path().filename().string()] = ReadFile(f.path());
    }
    // The folder is removed whether or not the run succeeded, before the outcome is acted on.
    fs::remove_all(dir);
    if (r.exit_code == 0) return out;
    // Only the second failure is reported; after it the map comes back empty.
    if (attempt == 2) ADD_FAILURE() << "soffice ended with " << r.exit_code << ": " << r.out << r.err;
  }
  return out;
}

}  // namespace testsupport
