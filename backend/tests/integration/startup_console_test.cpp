// What the server prints while it starts and serves: every time-stamped line,
// from the banner on and the request log too, is in the configured zone (not
// UTC, not the machine's zone), and ".env dimuat" is said only when a .env
// file was really read.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/pg.h"
#include "tests/support/server.h"

namespace {

using testsupport::ServerProcess;

// A zone far from UTC and without summer time, and a machine zone far from both.
constexpr const char* kZone = "Pacific/Kiritimati";
constexpr long kZoneOffset = 14 * 3600;
constexpr const char* kMachineZone = "America/Los_Angeles";

// The plain time stamps of the output's lines, read as times of the zone
// kZoneOffset east of UTC.
std::vector<std::time_t> StampsAsZoneTimes(const std::string& out, std::vector<std::string>* lines) {
  std::vector<std::time_t> stamps;
  std::istringstream in(out);
  std::string line;
  const std::regex stamp(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}) )");
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, stamp)) continue;
    std::tm tm{};
    tm.tm_year = std::stoi(m[1]) - 1900;
    tm.tm_mon = std::stoi(m[2]) - 1;
    tm.tm_mday = std::stoi(m[3]);
    tm.tm_hour = std::stoi(m[4]);
    tm.tm_min = std::stoi(m[5]);
    tm.tm_sec = std::stoi(m[6]);
    stamps.push_back(::timegm(&tm) - kZoneOffset);
    lines->push_back(line);
  }
  return stamps;
}

void ExpectEveryStampInTheZone(const std::string& out, std::time_t from, std::time_t to) {
  std::vector<std::string> lines;
  const auto stamps = StampsAsZoneTimes(out, &lines);
  ASSERT_FALSE(stamps.empty()) << out;
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    EXPECT_GE(stamps[i], from - 1) << lines[i];
    EXPECT_LE(stamps[i], to + 1) << lines[i];
  }
}

TEST(StartupConsole, EveryLineFromTheBannerOnIsInTheConfiguredZone) {
  testsupport::TestDatabase db;
  auto env = testsupport::ServerEnv(db.Host(), db.Port(), db.User(), db.name());
  env["DB_TIMEZONE"] = kZone;
  env["TZ"] = kMachineZone;
  const std::time_t from = std::time(nullptr);
  ServerProcess server(env);
  ASSERT_TRUE(server.Start()) << server.Stdout() << server.Stderr();
  // A request that the request log writes.
  testsupport::HttpClient http(server.base_url());
  EXPECT_EQ(http.Get("/api/tidak-ada").status, 404);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  const std::time_t to = std::time(nullptr);
  const std::string out = server.Stdout();
  EXPECT_NE(out.find("[SYSTEM] Starting"), std::string::npos) << out;
  EXPECT_NE(out.find("| GET    | /api/tidak-ada"), std::string::npos) << out;
  EXPECT_NE(out.find("[INFO] Aplikasi ditutup dengan aman."), std::string::npos) << out;
  ExpectEveryStampInTheZone(out, from, to);
}

TEST(StartupConsole, AConfigurationErrorIsPrintedInTheConfiguredZoneToo) {
  const std::time_t from = std::time(nullptr);
  auto r = testsupport::RunProgram(ZV_SERVER_BIN, {}, {{"DB_TIMEZONE", kZone}, {"TZ", kMachineZone}}, "",
                                   std::chrono::seconds(20));
  const std::time_t to = std::time(nullptr);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("[ERROR] Gagal memuat konfigurasi: DB_NAME is required"), std::string::npos) << r.out;
  ExpectEveryStampInTheZone(r.out, from, to);
}

TEST(StartupConsole, EnvFileIsSaidToBeLoadedOnlyWhenItWasRead) {
  testsupport::TestDatabase db;
  const auto env = testsupport::ServerEnv(db.Host(), db.Port(), db.User(), db.name());
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"a readable .env", [](const std::filesystem::path& d) { std::ofstream(d / ".env") << "APP_NAME_UNUSED=1\n"; },
       "[INFO] Konfigurasi .env dimuat (port: "},
      // A file that exists but cannot be read (every read fails).
      {"an unreadable .env",
       [](const std::filesystem::path& d) { std::filesystem::create_symlink("/proc/self/mem", d / ".env"); },
       "[INFO] Konfigurasi dari environment dimuat (port: "},
      {"a folder named .env", [](const std::filesystem::path& d) { std::filesystem::create_directory(d / ".env"); },
       "[INFO] Konfigurasi dari environment dimuat (port: "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto dir = std::filesystem::temp_directory_path() /
                     ("zv-envread-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    c.make(dir);
    {
      ServerProcess server(env, dir.string());
      ASSERT_TRUE(server.Start()) << server.Stdout() << server.Stderr();
      const std::string out = server.Stdout();
      // The harness asks for a port of the system's choosing.
      EXPECT_NE(out.find(std::string(c.line) + "0)"), std::string::npos) << out;
      EXPECT_EQ(server.Stop(SIGTERM), 0);
    }
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
