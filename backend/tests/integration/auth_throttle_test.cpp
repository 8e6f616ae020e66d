// Failed logins are throttled per account and per address, and a flood of
// password checks leaves the rest of the server answering.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/pg.h"
#include "tests/support/server.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class LoginThrottleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<testsupport::TestDatabase>();
    server_ = std::make_unique<testsupport::ServerProcess>(
        testsupport::ServerEnv(db_->Host(), db_->Port(), db_->User(), db_->name()));
    ASSERT_TRUE(server_->Start()) << server_->Stdout() << server_->Stderr();
    db_->Exec(
        "INSERT INTO students (student_id, name, password_hash, password_plain, room_name, session_name) VALUES "
        "('S01', 'Ani', '', 'rahasia-1', '', ''), ('S02', 'Budi', '', 'rahasia-2', '', '')");
  }
  testsupport::HttpResponse Staff(const std::string& email, const std::string& password) {
    return testsupport::HttpClient(server_->base_url())
        .Post("/api/auth/admin/login", {{"email", email}, {"password", password}});
  }
  testsupport::HttpResponse Student(const std::string& code, const std::string& password) {
    return testsupport::HttpClient(server_->base_url())
        .Post("/api/auth/student/login", {{"student_id", code}, {"password", password}});
  }
  std::unique_ptr<testsupport::TestDatabase> db_;
  std::unique_ptr<testsupport::ServerProcess> server_;
};

TEST_F(LoginThrottleTest, AnAccountIsHeldAfterFiveFailures) {
  struct Case {
    const char* who;
    std::function<testsupport::HttpResponse(const std::string&)> login;
    std::string right;
  };
  std::vector<Case> cases = {
      {"staff", [&](const std::string& p) { return Staff("admin@sekolah.local", p); }, "admin-test-password"},
      {"student", [&](const std::string& p) { return Student("S01", p); }, "rahasia-1"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.who);
    // A success clears earlier failures.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.login("salah").status, 401);
    EXPECT_EQ(c.login(c.right).status, 200);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.login("salah").status, 401) << i;
    auto held = c.login("salah");
    EXPECT_EQ(held.status, 429) << held.body;
    EXPECT_EQ(held.Json()["message"], "Terlalu banyak percobaan login yang gagal. Silakan coba lagi dalam 15 menit.");
    const int retry = std::stoi(held.headers["retry-after"]);
    EXPECT_GT(retry, 880);
    EXPECT_LE(retry, 900);
    // The right password waits too, or the throttle would tell it apart.
    EXPECT_EQ(c.login(c.right).status, 429);
  }
  // Other accounts from the same address still log in.
  EXPECT_EQ(Student("S02", "rahasia-2").status, 200);
}

TEST_F(LoginThrottleTest, AnAddressIsHeldAtAMuchHigherCount) {
  // Many students of one lab mistyping: 299 failures over many accounts pass.
  std::atomic<int> refused{0}, held{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 10; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        auto r = Student("X" + std::to_string(t * 100 + i), "salah");
        if (r.status == 401) ++refused;
        if (r.status == 429) ++held;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(refused.load(), 300);
  EXPECT_EQ(held.load(), 0);
  EXPECT_EQ(Student("S02", "rahasia-2").status, 429);
}

TEST_F(LoginThrottleTest, PasswordChecksDoNotStarveOtherRequests) {
  std::atomic<bool> done{false};
  std::vector<std::thread> flood;
  std::atomic<int> odd{0};
  for (int t = 0; t < 40; ++t) {
    flood.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        auto r = Staff("nobody" + std::to_string(t * 100 + i) + "@sekolah.id", "salah");
        if (r.status != 401 && r.status != 429 && r.status != 503) ++odd;
      }
    });
  }
  std::this_thread::sleep_for(300ms);
  std::chrono::milliseconds slowest{0};
  testsupport::HttpClient client(server_->base_url());
  for (int i = 0; i < 5; ++i) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Get("/api/public/settings").status, 200);
    slowest = std::max(slowest,
                       std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
  }
  for (auto& t : flood) t.join();
  EXPECT_EQ(odd.load(), 0);
  // Six hundred checks take seconds; the page does not wait for them.
  EXPECT_LT(slowest.count(), 1500);
}

}  // namespace
