// The server's own routes: ping, the network speed tests, the crash log and
// the health figures, through HTTP against the running server.

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "internal/model/timeutil.h"
#include "tests/support/live_server.h"

namespace {

using testsupport::StaffToken;

// Reads only the first key and number of /proc/meminfo, which the code expects to be the MemTotal
// line in kB; multiplying by 1024 gives bytes. Any other first key, or an unreadable file, gives
// 0, so the RAM checks against it fail instead of passing by chance.
std::uint64_t MemTotalBytes() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kb = 0;
  in >> key >> kb;
  return key == "MemTotal:" ? kb * 1024 : 0;
}

class SystemDiagnosticsTest : public testsupport::LiveServerTest {
 protected:
  static testsupport::HttpClient Admin() { return Client(StaffToken("admin")); }
  static testsupport::HttpClient Guru() { return Client(StaffToken("guru")); }
  // The absolute path on disk that this test deletes, writes and measures; the route itself
  // reports only the part relative to the working folder.
  static std::filesystem::path CrashLog() {
    return std::filesystem::path(server_->workdir()) / "storage/logs/crash.log";
  }
};

TEST_F(SystemDiagnosticsTest, PingAnswersAtOnceWithTheServersClock) {
  // The ping's timestamp must fall between two readings of the same model::Now clock, taken just
  // before and just after the request, so the server and the test have to share this machine's
  // clock.
  const auto before = model::Now().time_since_epoch().count();
  auto r = Client().Get("/api/public/ping");
  const auto after = model::Now().time_since_epoch().count();
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.Json();
  EXPECT_EQ(j["status"], "ok");
  ASSERT_TRUE(j["timestamp"].is_number_integer());
  EXPECT_GE(j["timestamp"].get<long long>(), before);
  EXPECT_LE(j["timestamp"].get<long long>(), after);
  auto t = model::ParseRFC3339(j["server_time"].get<std::string>());
  ASSERT_TRUE(t.has_value()) << j.dump();
  // The RFC 3339 server_time and the integer timestamp must agree within 1'000'000'000 ticks of
  // model::Now's clock.
  EXPECT_LE(std::llabs(t->time_since_epoch().count() - j["timestamp"].get<long long>()), 1'000'000'000LL);
  EXPECT_EQ(r.headers["cache-control"], "no-store, no-cache, must-revalidate, max-age=0");
  EXPECT_EQ(r.headers["pragma"], "no-cache");
}

// Every size that is empty, zero, non-numeric, fractional, negative or above 4096 falls back to
// 1048576 bytes. Valid sizes are kilobytes: size_kb=4096 gives 4096 × 1024 = 4194304 bytes.
TEST_F(SystemDiagnosticsTest, DownloadTestSizesFallBackToOneMegabyte) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 1048576},
      {"?size_kb=", 1048576},
      {"?size_kb=0", 1048576},
      {"?size_kb=4097", 1048576},
      {"?size_kb=abc", 1048576},
      {"?size_kb=1.5", 1048576},
      {"?size_kb=-3", 1048576},
      {"?size_kb=1", 1024},
      {"?size_kb=4096", 4194304},
  };
  for (const auto& [query, bytes] : cases) {
    auto r = Client().Get("/api/public/speedtest/download" + query);
    ASSERT_EQ(r.status, 200) << query;
    EXPECT_EQ(r.body.size(), bytes) << query;
    // find_first_not_of('\0') returning npos means the body holds only zero bytes.
    EXPECT_EQ(r.body.find_first_not_of('\0'), std::string::npos) << query;
    EXPECT_EQ(r.headers["content-type"], "application/octet-stream");
    EXPECT_EQ(r.headers["content-length"], std::to_string(bytes));
    EXPECT_EQ(r.headers["cache-control"], "no-store, no-cache, must-revalidate, max-age=0");
  }
}

TEST_F(SystemDiagnosticsTest, UploadTestCountsTheBytesOfAnyoneUpToItsCap) {
  // Larger than what an anonymous request may otherwise send (1 MB).
  const std::string body(3 * 1024 * 1024 + 7, 'x');
  // The body is 3 × 1024 × 1024 + 7 = 3145735 bytes, and the route must echo that exact count back
  // in bytes_received.
  auto r = Client().PostRaw("/api/public/speedtest/upload", body, "application/octet-stream");
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.Json();
  EXPECT_EQ(j["status"], "ok");
  EXPECT_EQ(j["bytes_received"], body.size());
  EXPECT_TRUE(j["timestamp"].is_number_integer());
  EXPECT_EQ(r.headers["pragma"], "no-cache");
  // The cap holds on this route only: another open route keeps the small limit.
  EXPECT_EQ(Client().PostRaw("/api/auth/admin/login", body, "application/json").status, 413);
}

TEST_F(SystemDiagnosticsTest, CrashLogIsReadAndClearedByAdministratorsOnly) {
  // The file is removed first so the route has to give its empty-log message; removing a file that
  // does not exist is not an error.
  std::filesystem::remove(CrashLog());
  auto empty = Admin().Get("/api/admin/system/crash-logs");
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(empty.Json()["success"], true);
  EXPECT_EQ(empty.Json()["logs"], "Belum ada catatan crash (Sistem berjalan normal dan sehat).");
  // The file's path inside the working folder, without where that folder lies.
  EXPECT_EQ(empty.Json()["file_path"], "storage/logs/crash.log");
  // No part of the response may contain the absolute working folder.
  EXPECT_EQ(empty.body.find(std::string(server_->workdir())), std::string::npos) << empty.body;

  // The folder is created because only the file was removed above, and the folder may never have
  // existed in this run.
  std::filesystem::create_directories(CrashLog().parent_path());
  std::ofstream(CrashLog()) << "[CRASH] panic: contoh\n  at /srv/zv/handler.cpp:12\n";
  // Operators are refused as well as teachers, for reading and for clearing; the anonymous request
  // below gets 401 rather than 403.
  for (const std::string role : {"guru", "operator"}) {
    auto c = Client(StaffToken(role));
    EXPECT_EQ(c.Get("/api/admin/system/crash-logs").status, 403) << role;
    EXPECT_EQ(c.Delete("/api/admin/system/crash-logs").status, 403) << role;
  }
  EXPECT_EQ(Client().Get("/api/admin/system/crash-logs").status, 401);
  auto full = Admin().Get("/api/admin/system/crash-logs");
  EXPECT_EQ(full.Json()["logs"], "[CRASH] panic: contoh\n  at /srv/zv/handler.cpp:12\n");

  auto cleared = Admin().Delete("/api/admin/system/crash-logs");
  ASSERT_EQ(cleared.status, 200) << cleared.body;
  EXPECT_EQ(cleared.Json()["message"], "Berkas crash.log berhasil dibersihkan.");
  // Clearing truncates the file instead of deleting it: file_size would throw on a missing file,
  // and a size of 0 proves the truncation.
  EXPECT_EQ(std::filesystem::file_size(CrashLog()), 0u);
  // A zero-length file reads back as the same message as a missing one.
  EXPECT_EQ(Admin().Get("/api/admin/system/crash-logs").Json()["logs"],
            "Belum ada catatan crash (Sistem berjalan normal dan sehat).");
}

TEST_F(SystemDiagnosticsTest, TelemetryReportsMeasuredFiguresOfThisMachine) {
  EXPECT_EQ(Client().Get("/api/admin/dashboard/telemetry").status, 401);
  // A teacher's token is enough for telemetry, while a request without a token gets 401.
  auto r = Guru().Get("/api/admin/dashboard/telemetry");
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.Json();
  EXPECT_EQ(j["status"], "success");
  const auto d = j["data"];
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  // Exactly 16 keys, so a field added to or dropped from the answer makes this fail; the names are
  // collected only to be counted.
  EXPECT_EQ(keys.size(), 16u) << d.dump();

  EXPECT_EQ(d["cpu_cores"], sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_GE(d["cpu_percent"].get<double>(), 0.0);
  EXPECT_LE(d["cpu_percent"].get<double>(), 100.0);
  EXPECT_EQ(d["ram_total_bytes"].get<std::uint64_t>(), MemTotalBytes());
  EXPECT_GT(d["ram_used_bytes"].get<std::uint64_t>(), 0u);
  EXPECT_LT(d["ram_used_bytes"].get<std::uint64_t>(), MemTotalBytes());
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(server_->workdir().c_str(), &vfs), 0);
  // The disk total belongs to the filesystem that holds the server's working folder, computed as
  // f_blocks × f_frsize. The cast to 64 bits comes before the product, so the multiplication is
  // done in 64 bits.
  EXPECT_EQ(d["disk_total_bytes"].get<std::uint64_t>(), static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize);
  // The process: some megabytes resident, more than one thread, a heap in use.
  EXPECT_GT(d["go_sys_bytes"].get<std::uint64_t>(), 1u << 20);
  EXPECT_LT(d["go_sys_bytes"].get<std::uint64_t>(), MemTotalBytes());
  EXPECT_GT(d["go_heap_bytes"].get<std::uint64_t>(), 0u);
  EXPECT_GT(d["goroutines_count"].get<int>(), 1);
  // No student has an active session while this suite runs.
  EXPECT_EQ(d["active_students"], 0);
  EXPECT_GE(d["db_open_conns"].get<int>(), 1);
  EXPECT_TRUE(d["status"] == "optimal" || d["status"] == "busy" || d["status"] == "warning");
  // Only real samples: the first answer holds exactly one.
  ASSERT_EQ(d["history"].size(), 1u) << d.dump();
  const auto p = d["history"][0];
  EXPECT_TRUE(std::regex_match(p["timestamp"].get<std::string>(), std::regex(R"(\d\d:\d\d:\d\d)")));
  // The single history sample carries the same figures as the top-level fields.
  EXPECT_EQ(p["cpu_percent"], d["cpu_percent"]);
  EXPECT_EQ(p["goroutines"], d["goroutines_count"]);
  // The next read is a copy of the same sample until the sampler takes another.
  auto again = Admin().Get("/api/admin/dashboard/telemetry").Json()["data"];
  // Between 1 and 15 samples, and the sample from the first read is still at index 0, so any newer
  // samples are placed after it.
  ASSERT_GE(again["history"].size(), 1u);
  EXPECT_LE(again["history"].size(), 15u);
  EXPECT_EQ(again["history"][0], p);
}

// The suite's server points its update check at an address that refuses:
// the dashboard never claims the latest release is installed, it says the
// status is unknown and why.
TEST_F(SystemDiagnosticsTest, AFailedUpdateCheckLeavesTheDashboardsStatusUnknown) {
  nlohmann::json update;
  // Polls every 200 ms for up to 30 s until error_text is set. If the deadline passes first, the
  // comparison after the loop fails on the empty text.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = Admin().Get("/api/admin/dashboard/stats");
    ASSERT_EQ(r.status, 200) << r.body;
    update = r.Json()["data"]["system_info"]["update"];
    if (update["error_text"] != "") break;
    // Before the first check has finished the status is unknown too.
    EXPECT_EQ(update["checked"], false) << update.dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // After the failure, checked stays false and latest_version stays empty, so the dashboard claims
  // neither an update nor the latest release.
  EXPECT_EQ(update,
            (nlohmann::json{{"has_update", false},
                            {"latest_version", ""},
                            {"checked", false},
                            {"error_text", "Gagal menghubungi server pusat. Pastikan koneksi internet aktif."}}));
}

// The suite's server points its update check at an address that refuses.
TEST_F(SystemDiagnosticsTest, AnUnreachableUpdateEndpointIsReportedInWords) {
  // An unreachable endpoint is answered with 502 from the live check. The body still names the
  // server's operating system.
  auto r = Admin().Get("/api/admin/system/check-update");
  ASSERT_EQ(r.status, 502) << r.body;
  EXPECT_EQ(r.Json()["error"], "Gagal menghubungi server pusat. Pastikan koneksi internet aktif.");
  EXPECT_EQ(r.Json()["os"], "linux");
  EXPECT_EQ(Client().Get("/api/admin/system/check-update").status, 401);
}

}  // namespace
