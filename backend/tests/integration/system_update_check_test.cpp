// The update check against a fake update endpoint on loopback: the request the
// endpoint receives, the tolerant reading of its answer, its failures, and the
// cached status on the dashboard.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/fake_update.h"
#include "tests/support/live_server.h"

namespace {

using testsupport::FakeUpdateReply;
using testsupport::FakeUpdateRequest;
using testsupport::StaffToken;

// The fake update server starts before the live server, so its loopback URL can be passed to the
// server in UPDATE_SERVER_URL. On teardown the live server is stopped before the fake is deleted.
class SystemUpdateCheckTest : public testsupport::LiveServerTest {
 protected:
  static void SetUpTestSuite() {
    fake_ = new testsupport::FakeUpdateServer([](const FakeUpdateRequest&) {
      // The version has spaces around it; the tests expect it read back as "v1.3.0".
      return FakeUpdateReply{200, "application/json", R"({"data":{"version":" v1.3.0 ","notes":"Perbaikan"}})"};
    });
    StartSuite({{"UPDATE_SERVER_URL", fake_->base_url() + "/api/v1/update/check"}});
  }
  static void TearDownTestSuite() {
    LiveServerTest::TearDownTestSuite();
    delete fake_;
    fake_ = nullptr;
  }
  static testsupport::HttpClient Staff(const std::string& role) { return Client(StaffToken(role)); }
  // Replaces the fake's handler for the requests that follow. The body is captured by value, so
  // the handler keeps its own copy after Answer returns.
  static void Answer(int status, std::string body) {
    fake_->SetHandler([status, body](const FakeUpdateRequest&) {
      return FakeUpdateReply{status, "application/json", body};
    });
  }

  static inline testsupport::FakeUpdateServer* fake_ = nullptr;
};

// First: the check 3 s after start fills the dashboard's cached status.
TEST_F(SystemUpdateCheckTest, TheFirstBackgroundCheckShowsOnTheDashboard) {
  nlohmann::json update;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 200 ms for up to 30 s until the cached status reports an update. The result is
  // checked after the loop, so a timeout fails there.
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = Staff("admin").Get("/api/admin/dashboard/stats");
    ASSERT_EQ(r.status, 200) << r.body;
    update = r.Json()["data"]["system_info"]["update"];
    if (update["has_update"] == true) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(update["has_update"], true) << update.dump();
  EXPECT_EQ(update["latest_version"], "v1.3.0");
  EXPECT_EQ(update["checked"], true);
  // The answer names no address to download the release from: the card says why it is not offered.
  EXPECT_EQ(update["error_text"],
            "Server pembaruan tidak memberi alamat unduhan untuk versi ini, jadi pembaruan otomatis tidak ditawarkan. "
            "Unggah paket pembaruan secara manual.");
  auto log = fake_->Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/api/v1/update/check");
  EXPECT_EQ(log[0].content_type, "application/json");
  // The request is a JSON POST holding the current version without its "v" and the operating
  // system, in exactly this order and spelling.
  EXPECT_EQ(log[0].body, R"({"current_version":"1.2.2","os":"linux"})");
}

TEST_F(SystemUpdateCheckTest, LiveCheckReadsTheAnswerAndReportsFailures) {
  struct Case {
    int status;
    std::string body;
    int want_status;
    std::string want;  // update status, or the error text
  };
  // Case by case: the trimmed " v1.3.0 " is newer than 1.2.2, so an update is available. v1.0.0 is
  // older, so the answer's own has_update is overruled. An equal 1.2.2 counts as latest. A status
  // of UP_TO_DATE wins over a higher version. A non-200 reply, or JSON that is not an object,
  // becomes a 500 carrying the error text.
  const std::vector<Case> cases = {
      {200, R"({"data":{"version":" v1.3.0 "}})", 200, "update_available"},
      {200, R"({"latest_version":"v1.0.0","has_update":true})", 200, "latest"},
      {200, R"({"latest_version":"1.2.2"})", 200, "latest"},
      {200, R"({"status":"UP_TO_DATE","latest_version":"2.0.0"})", 200, "latest"},
      {404, R"({"message":"not found"})", 500, "Server mengembalikan status: 404"},
      {200, R"(["not","an","object"])", 500, "Format response dari server tidak valid"},
  };
  for (const auto& c : cases) {
    Answer(c.status, c.body);
    // Teachers may run the live check too; the operator's requests below also succeed.
    auto r = Staff("guru").Get("/api/admin/system/check-update");
    ASSERT_EQ(r.status, c.want_status) << c.body << " " << r.body;
    auto j = r.Json();
    EXPECT_EQ(j["os"], "linux");
    if (c.want_status == 200) {
      EXPECT_EQ(j["is_error"], false);
      EXPECT_EQ(j["error_text"], "");
      EXPECT_EQ(j["update_info"]["status"], c.want) << c.body;
    } else {
      EXPECT_EQ(j["error"], c.want) << c.body;
    }
  }
  // With a Linux download address, the update can be applied and no note is given. The absent
  // Windows address comes back as an empty string.
  Answer(200, R"({"data":{"version":" v1.3.0 ","changelog":"Baru","download_url_linux":"http://x/p.tar.gz"}})");
  auto j = Staff("operator").Get("/api/admin/system/check-update").Json();
  EXPECT_EQ(j["update_info"]["latest_version"], "v1.3.0");
  EXPECT_EQ(j["update_info"]["changelog"], "Baru");
  EXPECT_EQ(j["update_info"]["download_url_linux"], "http://x/p.tar.gz");
  EXPECT_EQ(j["update_info"]["download_url_windows"], "");
  EXPECT_EQ(j["update_info"]["state"], "available");
  EXPECT_EQ(j["update_info"]["can_update"], true);
  EXPECT_EQ(j["update_info"]["note"], "");
  // A newer release offered only as a Windows download is not offered here either.
  Answer(200, R"({"data":{"version":"v1.3.0","download_url_windows":"http://x/p.exe"}})");
  j = Staff("operator").Get("/api/admin/system/check-update").Json();
  EXPECT_EQ(j["update_info"]["state"], "available");
  EXPECT_EQ(j["update_info"]["download_url_windows"], "http://x/p.exe");
  EXPECT_EQ(j["update_info"]["can_update"], false);
  EXPECT_EQ(
      j["update_info"]["note"],
      "Server pembaruan hanya memberi paket unduhan untuk Windows, yang tidak dapat dipasang pada server Linux ini, "
      "jadi pembaruan otomatis tidak ditawarkan. Unggah paket pembaruan untuk Linux secara manual.");
  // A newer release without an address to download it is not offered, and the answer says why.
  Answer(200, R"({"data":{"version":"v1.3.0"}})");
  j = Staff("operator").Get("/api/admin/system/check-update").Json();
  EXPECT_EQ(j["update_info"]["state"], "available");
  EXPECT_EQ(j["update_info"]["can_update"], false);
  EXPECT_EQ(j["update_info"]["note"],
            "Server pembaruan tidak memberi alamat unduhan untuk versi ini, jadi pembaruan otomatis tidak ditawarkan. "
            "Unggah paket pembaruan secara manual.");
}

}  // namespace
