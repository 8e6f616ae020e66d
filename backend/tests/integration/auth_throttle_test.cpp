// Failed logins are throttled per account and address, per account and per
// address, and a flood of password checks leaves the rest of the server
// answering. A password change that asks the current password is a login
// attempt of the account too.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <pqxx/pqxx>
#include <thread>
#include <vector>

#include "internal/utils/crypto/password.h"
#include "internal/utils/rate/sliding_windows.h"
#include "tests/support/live_server.h"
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
  // A login from the address (the tests stand in for a trusted proxy).
  testsupport::HttpResponse Login(const std::string& path, const json& body, const std::string& from) {
    return testsupport::HttpClient(server_->base_url())
        .Request("POST", path, body.dump(), {{"Content-Type", "application/json"}, {"X-Forwarded-For", from}});
  }
  testsupport::HttpResponse Staff(const std::string& email, const std::string& password,
                                  const std::string& from = "10.0.0.1") {
    return Login("/api/auth/admin/login", {{"email", email}, {"password", password}}, from);
  }
  testsupport::HttpResponse Student(const std::string& code, const std::string& password,
                                    const std::string& from = "10.0.0.1") {
    return Login("/api/auth/student/login", {{"student_id", code}, {"password", password}}, from);
  }
  // A teacher's account with this password; its id.
  std::uint64_t MakeGuru(const std::string& email, const std::string& password) {
    return db_->db().Run([&](pqxx::nontransaction& n) {
      return n
          .exec_params1(
              "INSERT INTO users (name, email, password_hash, role) VALUES ('Guru', $1, $2, 'guru') "
              "RETURNING id",
              email, crypto::HashPassword(password))[0]
          .as<std::uint64_t>();
    });
  }
  // The account's own password change from the address, with its token.
  testsupport::HttpResponse ChangePassword(std::uint64_t id, const std::string& current, const std::string& next,
                                           const std::string& from = "10.0.0.1") {
    return testsupport::HttpClient(server_->base_url())
        .Request("PUT", "/api/admin/users/" + std::to_string(id),
                 json{{"current_password", current}, {"password", next}}.dump(),
                 {{"Content-Type", "application/json"},
                  {"X-Forwarded-For", from},
                  {"Authorization", "Bearer " + testsupport::StaffToken("guru", id)}});
  }
  std::string StoredHash(std::uint64_t id) {
    return db_->db().Run([&](pqxx::nontransaction& n) {
      return n.exec_params1("SELECT password_hash FROM users WHERE id = $1", id)[0].as<std::string>();
    });
  }
  std::unique_ptr<testsupport::TestDatabase> db_;
  std::unique_ptr<testsupport::ServerProcess> server_;
};

TEST_F(LoginThrottleTest, AnAccountIsHeldOnOneAddressAfterFiveFailuresAndEverywhereAfterAHundred) {
  const std::uint64_t guru = MakeGuru("guru.ganti@sekolah.id", "guru-rahasia");
  struct Case {
    const char* who;
    std::function<testsupport::HttpResponse(const std::string&, const std::string&)> login;
    std::string right;
    long wrong_status;
    // What a held attempt must leave as it was (empty: nothing to look at).
    std::function<std::string()> kept = nullptr;
  };
  std::vector<Case> cases = {
      {"staff", [&](const std::string& p, const std::string& ip) { return Staff("admin@sekolah.local", p, ip); },
       "admin-test-password", 401},
      {"student", [&](const std::string& p, const std::string& ip) { return Student("S01", p, ip); }, "rahasia-1", 401},
      // The own password change guesses with its current password; a held
      // change writes nothing, not even with the right one.
      {"own password change",
       [&](const std::string& p, const std::string& ip) { return ChangePassword(guru, p, "guru-rahasia", ip); },
       "guru-rahasia", 400, [&] { return StoredHash(guru); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.who);
    // A success clears earlier failures from its address.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.login("salah", "10.0.0.1").status, c.wrong_status);
    EXPECT_EQ(c.login(c.right, "10.0.0.1").status, 200);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.login("salah", "10.0.0.1").status, c.wrong_status) << i;
    const std::string kept = c.kept ? c.kept() : "";
    auto held = c.login("salah", "10.0.0.1");
    EXPECT_EQ(held.status, 429) << held.body;
    EXPECT_EQ(held.Json(),
              (json{{"status", "fail"},
                    {"message", "Terlalu banyak percobaan login yang gagal. Silakan coba lagi dalam 15 menit."}}));
    const int retry = std::stoi(held.headers["retry-after"]);
    EXPECT_GT(retry, 880);
    EXPECT_LE(retry, 900);
    // The right password waits too, or the throttle would tell it apart.
    EXPECT_EQ(c.login(c.right, "10.0.0.1").status, 429);
    if (c.kept) EXPECT_EQ(c.kept(), kept);
    // Failures from elsewhere do not lock the owner out of his own computer.
    EXPECT_EQ(c.login(c.right, "10.0.0.2").status, 200);
  }
  // Guessing spread over addresses: the account's hundredth failure in the
  // window holds it everywhere. Nine so far for the staff account, four of
  // them cleared from the count of their address only. (A student's account
  // is held sooner, for a minute: below.)
  int refused = 0;
  for (int i = 0; i < 91; ++i)
    refused += Staff("admin@sekolah.local", "salah", "10.1." + std::to_string(i) + ".1").status == 401;
  EXPECT_EQ(refused, 91);
  auto everywhere = Staff("admin@sekolah.local", "admin-test-password", "10.2.0.1");
  EXPECT_EQ(everywhere.status, 429) << everywhere.body;
  EXPECT_EQ(everywhere.Json()["message"],
            "Terlalu banyak percobaan login yang gagal. Silakan coba lagi dalam 15 menit.");
  // Other accounts from the same addresses still log in.
  EXPECT_EQ(Student("S02", "rahasia-2", "10.0.0.1").status, 200);
  EXPECT_EQ(Student("S02", "rahasia-2", "10.1.5.1").status, 200);
}

// Wrong passwords for one student's account from many addresses: only a few
// are checked, then the account is held everywhere for at most a minute. A
// class behind one address is never held by one student's guesses.
TEST_F(LoginThrottleTest, AStudentsAccountIsHeldBrieflyAfterAFewFailuresFromAnyAddresses) {
  std::map<long, int> got;
  testsupport::HttpResponse held;
  for (int i = 0; i < 30; ++i) {
    auto r = Student("S01", "salah", "10.3." + std::to_string(i) + ".1");
    ++got[r.status];
    if (r.status == 429) held = r;
  }
  EXPECT_EQ(got[401], 10);
  EXPECT_EQ(got[429], 20);
  const int retry = std::stoi(held.headers["retry-after"]);
  EXPECT_GE(retry, 1);
  EXPECT_LE(retry, 60);
  EXPECT_EQ(held.Json()["message"], "Terlalu banyak percobaan login yang gagal. Silakan coba lagi dalam " +
                                        rate::WaitText(std::chrono::seconds(retry)) + ".");
  // The right password waits too, from anywhere.
  EXPECT_EQ(Student("S01", "rahasia-1", "10.3.99.1").status, 429);
  // The class behind one address: one student guessing there is held on
  // that address; his classmates log in from it.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Student("S02", "salah", "10.5.0.1").status, 401) << i;
  EXPECT_EQ(Student("S02", "salah", "10.5.0.1").status, 429);
  db_->Exec(
      "INSERT INTO students (student_id, name, password_hash, password_plain, room_name, session_name) VALUES "
      "('S03', 'Citra', '', 'rahasia-3', '', ''), ('S04', 'Dedi', '', 'rahasia-4', '', '')");
  EXPECT_EQ(Student("S03", "rahasia-3", "10.5.0.1").status, 200);
  EXPECT_EQ(Student("S04", "rahasia-4", "10.5.0.1").status, 200);
}

// Wrong current passwords and failed logins of an account are one count: a
// stolen session gets no more guesses at the password than the login form.
TEST_F(LoginThrottleTest, PasswordChangesAndLoginsShareTheAccountsCount) {
  const std::uint64_t guru = MakeGuru("guru.satu@sekolah.id", "guru-rahasia");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Staff("guru.satu@sekolah.id", "salah").status, 401) << i;
  for (int i = 0; i < 3; ++i) {
    auto res = ChangePassword(guru, "salah", "guru-baru");
    EXPECT_EQ(res.status, 400) << i << " " << res.body;
    EXPECT_EQ(res.Json()["message"], "password saat ini tidak sesuai");
  }
  const std::string hash = StoredHash(guru);
  EXPECT_EQ(ChangePassword(guru, "guru-rahasia", "guru-baru").status, 429);
  EXPECT_EQ(Staff("guru.satu@sekolah.id", "guru-rahasia").status, 429);
  EXPECT_EQ(StoredHash(guru), hash);
  // From another address the owner logs in and changes the password.
  EXPECT_EQ(Staff("guru.satu@sekolah.id", "guru-rahasia", "10.0.0.2").status, 200);
  auto changed = ChangePassword(guru, "guru-rahasia", "guru-baru", "10.0.0.2");
  EXPECT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(Staff("guru.satu@sekolah.id", "guru-baru", "10.0.0.2").status, 200);
}

// How many of n requests sent at once came back with each status.
std::map<long, int> Burst(int n, const std::function<testsupport::HttpResponse()>& send) {
  std::vector<long> statuses(static_cast<std::size_t>(n));
  std::vector<std::thread> ts;
  for (int i = 0; i < n; ++i) ts.emplace_back([&, i] { statuses[static_cast<std::size_t>(i)] = send().status; });
  for (auto& t : ts) t.join();
  std::map<long, int> out;
  for (long s : statuses) ++out[s];
  return out;
}

// An attempt counts before its password is checked: guesses sent at once get
// no more checks than the five of the window, however slow the check.
TEST_F(LoginThrottleTest, ABurstOfWrongPasswordsGetsNoMoreChecksThanTheLimit) {
  const std::uint64_t guru = MakeGuru("guru.serbu@sekolah.id", "guru-rahasia");
  struct Case {
    const char* who;
    std::function<testsupport::HttpResponse(const std::string&, const std::string&)> login;
    std::string right;
    long wrong_status;
  };
  const std::vector<Case> cases = {
      {"staff", [&](const std::string& p, const std::string& ip) { return Staff("admin@sekolah.local", p, ip); },
       "admin-test-password", 401},
      {"student", [&](const std::string& p, const std::string& ip) { return Student("S01", p, ip); }, "rahasia-1", 401},
      {"own password change",
       [&](const std::string& p, const std::string& ip) { return ChangePassword(guru, p, "guru-rahasia", ip); },
       "guru-rahasia", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    auto got = Burst(30, [&] { return c.login("salah", "10.4.0.1"); });
    // A check refused for a full password pool (503) is not counted.
    EXPECT_LE(got[c.wrong_status], 5);
    EXPECT_GE(got[c.wrong_status], 1);
    EXPECT_GE(got[429], 30 - 5 - got[503]);
    EXPECT_EQ(got[c.wrong_status] + got[429] + got[503], 30);
    if (got[c.wrong_status] == 5) EXPECT_EQ(c.login(c.right, "10.4.0.1").status, 429);
    // Right passwords pass, and a success takes its count back: after five
    // at once, five more.
    for (int round = 0; round < 2; ++round) {
      auto right = Burst(5, [&] { return c.login(c.right, "10.4.0.2"); });
      EXPECT_EQ(right[200] + right[503], 5) << round;
    }
  }
}

TEST_F(LoginThrottleTest, TwoThousandStudentsBehindOneAddressAllLogIn) {
  // A school behind one NAT address on exam morning; one in ten mistypes first.
  db_->Exec(
      "INSERT INTO students (student_id, name, password_hash, password_plain, room_name, session_name) "
      "SELECT 'N' || i, 'Siswa ' || i, '', 'pw-' || i, '', '' FROM generate_series(1, 2000) i");
  std::atomic<int> in{0}, odd{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 16; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 1 + t; i <= 2000; i += 16) {
        const std::string code = "N" + std::to_string(i);
        if (i % 10 == 0 && Student(code, "keliru", "203.0.113.7").status != 401) ++odd;
        const auto r = Student(code, "pw-" + std::to_string(i), "203.0.113.7");
        if (r.status == 200) ++in;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(in.load(), 2000);
  EXPECT_EQ(odd.load(), 0);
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
