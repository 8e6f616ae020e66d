// Failed logins cost the guessing client seconds at that account and hold a
// guessed account for a minute, never the school behind one address; owners
// get in with their device's mark or after a proctor lifts the hold; password
// checks are shared fairly between addresses, and a flood of them leaves the
// rest of the server answering. A password change that asks the current
// password is a login attempt of the account too.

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
  // A login from the address (the tests stand in for a trusted proxy), with
  // the browser's cookie when given.
  testsupport::HttpResponse Login(const std::string& path, const json& body, const std::string& from,
                                  const std::string& cookie) {
    std::map<std::string, std::string> headers = {{"Content-Type", "application/json"}, {"X-Forwarded-For", from}};
    if (!cookie.empty()) headers["Cookie"] = "tema=gelap; " + cookie;
    return testsupport::HttpClient(server_->base_url()).Request("POST", path, body.dump(), headers);
  }
  testsupport::HttpResponse Staff(const std::string& email, const std::string& password,
                                  const std::string& from = "10.0.0.1", const std::string& cookie = "") {
    return Login("/api/auth/admin/login", {{"email", email}, {"password", password}}, from, cookie);
  }
  testsupport::HttpResponse Student(const std::string& code, const std::string& password,
                                    const std::string& from = "10.0.0.1", const std::string& cookie = "") {
    return Login("/api/auth/student/login", {{"student_id", code}, {"password", password}}, from, cookie);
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

// Wrong passwords cost their client a short wait at that account, the right
// one too (or the wait would tell it apart); the owner elsewhere never waits,
// and the client itself is let in a second later.
TEST_F(LoginThrottleTest, AClientsWrongPasswordsCostItSecondsAtThatAccountOnly) {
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
    // A success clears earlier failures of its client.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(c.login("salah", "10.0.0.1").status, c.wrong_status);
    EXPECT_EQ(c.login(c.right, "10.0.0.1").status, 200);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.login("salah", "10.0.0.1").status, c.wrong_status) << i;
    const std::string kept = c.kept ? c.kept() : "";
    auto held = c.login("salah", "10.0.0.1");
    EXPECT_EQ(held.status, 429) << held.body;
    EXPECT_EQ(held.Json(),
              (json{{"status", "fail"},
                    {"message", "Terlalu banyak percobaan login yang gagal. Silakan coba lagi dalam 1 detik."}}));
    EXPECT_EQ(held.headers["retry-after"], "1");
    EXPECT_EQ(c.login(c.right, "10.0.0.1").status, 429);
    if (c.kept) EXPECT_EQ(c.kept(), kept);
    // The owner elsewhere never waits for it, and the client a second later
    // gets in.
    EXPECT_EQ(c.login(c.right, "10.0.0.2").status, 200);
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(c.login(c.right, "10.0.0.1").status, 200);
  }
}

// Three hundred logins of made-up students (and a few made-up staff) from the
// address every student of the school shares: none of them is held, and the
// students, teachers and the administrator behind that address log in at
// once.
TEST_F(LoginThrottleTest, MadeUpLoginsFromTheSchoolsAddressLockNoOneOut) {
  const std::string school = "203.0.113.7";
  MakeGuru("guru.sekolah@sekolah.id", "guru-rahasia");
  std::atomic<int> refused{0}, held{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 10; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i)
        refused += Student("KARANG" + std::to_string(t * 100 + i), "salah", school).status == 401;
      // The made-up staff accounts' checks may find the password checks busy.
      for (int i = 0; i < 3; ++i)
        held += Staff("karang" + std::to_string(t * 100 + i) + "@sekolah.id", "salah", school).status == 429;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(refused.load(), 300);
  EXPECT_EQ(held.load(), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Student("S01", "rahasia-1", school).status, 200);
  EXPECT_EQ(Student("S02", "rahasia-2", school).status, 200);
  EXPECT_EQ(Staff("guru.sekolah@sekolah.id", "guru-rahasia", school).status, 200);
  EXPECT_EQ(Staff("admin@sekolah.local", "admin-test-password", school).status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// Wrong passwords for ten students' accounts from many addresses hold those
// accounts for a minute. Their owners still get in: from a device that logged
// in to the account before (its mark), or once a proctor lifts the hold.
TEST_F(LoginThrottleTest, GuessedAccountsAreHeldBrieflyAndTheirOwnersGetIn) {
  db_->Exec(
      "INSERT INTO students (student_id, name, password_hash, password_plain, room_name, session_name) "
      "SELECT 'G' || i, 'Siswa ' || i, '', 'pw-' || i, '', '' FROM generate_series(1, 10) i");
  const std::string school = "10.0.0.1";
  auto code = [](int i) { return "G" + std::to_string(i); };
  auto right = [](int i) { return "pw-" + std::to_string(i); };
  // The first five owners logged in on their devices before.
  std::map<int, std::string> marks;
  for (int i = 1; i <= 5; ++i) {
    auto r = Student(code(i), right(i), school);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string cookie = r.headers["set-cookie"];
    EXPECT_NE(cookie.find("; Path=/api/auth; Max-Age="), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("; HttpOnly; SameSite=Strict"), std::string::npos) << cookie;
    ASSERT_TRUE(cookie.starts_with("zv_mark_student=")) << cookie;
    marks[i] = cookie.substr(0, cookie.find(';'));
  }
  for (int i = 1; i <= 10; ++i) {
    for (int k = 0; k < 5; ++k)
      EXPECT_EQ(Student(code(i), "salah", "10.8." + std::to_string(i) + "." + std::to_string(k)).status, 401);
    auto held = Student(code(i), right(i), school);
    EXPECT_EQ(held.status, 429) << i;
    const int retry = std::stoi(held.headers["retry-after"]);
    EXPECT_GE(retry, 1);
    EXPECT_LE(retry, 60);
    EXPECT_EQ(held.Json()["message"], "Terlalu banyak percobaan login yang gagal. Silakan coba lagi dalam " +
                                          rate::WaitText(std::chrono::seconds(retry)) + ".");
  }
  // Owners on their own devices go in; the others wait, also with another
  // account's mark.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(Student(code(i), right(i), school, marks[i]).status, 200) << i;
  for (int i = 6; i <= 10; ++i) EXPECT_EQ(Student(code(i), right(i), school).status, 429) << i;
  EXPECT_EQ(Student(code(7), right(7), school, marks[1]).status, 429);

  // A proctor sees the held accounts (no staff account among them) and lifts
  // one: its owner gets in from the school's address at once.
  const std::uint64_t guru = MakeGuru("pengawas@sekolah.id", "guru-rahasia");
  testsupport::HttpClient proctor(server_->base_url());
  proctor.SetToken(testsupport::StaffToken("guru", guru));
  auto holds = proctor.Get("/api/admin/login-holds");
  ASSERT_EQ(holds.status, 200) << holds.body;
  std::vector<std::string> held;
  const json list = holds.Json()["data"];
  for (const auto& h : list) {
    EXPECT_EQ(h["kind"], "student");
    EXPECT_GE(h["wait_seconds"].get<int>(), 1);
    held.push_back(h["login"]);
  }
  EXPECT_EQ(held, (std::vector<std::string>{"G1", "G10", "G2", "G3", "G4", "G5", "G6", "G7", "G8", "G9"}));
  auto lift = [&](const json& body) {
    return proctor.Request("POST", "/api/admin/login-holds/lift", body.dump(), {{"Content-Type", "application/json"}});
  };
  auto lifted = lift({{"kind", "student"}, {"login", "G6"}});
  EXPECT_EQ(lifted.status, 200) << lifted.body;
  EXPECT_EQ(lifted.Json()["message"], "Penahanan login dibuka");
  EXPECT_EQ(Student(code(6), right(6), school).status, 200);
  EXPECT_EQ(Student(code(7), right(7), school).status, 429);
  struct Refusal {
    json body;
    long status;
    const char* message;
  };
  const Refusal refusals[] = {
      {{{"kind", "student"}, {"login", "G6"}}, 404, "Akun ini tidak sedang ditahan"},
      {{{"kind", "siswa"}, {"login", "G7"}}, 400, "Jenis akun tidak dikenal"},
      {{{"kind", "staff"}, {"login", "admin@sekolah.local"}},
       403,
       "Hanya administrator yang dapat membuka penahanan login akun staf"},
  };
  for (const auto& r : refusals) {
    auto res = lift(r.body);
    EXPECT_EQ(res.status, r.status) << r.body;
    EXPECT_EQ(res.Json()["message"], r.message) << r.body;
  }
}

// Staff accounts are held the same way; the administrator gets in from the
// device he logged in on before, sees staff holds and lifts a teacher's.
TEST_F(LoginThrottleTest, StaffAndTheAdministratorHaveAWayIn) {
  MakeGuru("guru.tahan@sekolah.id", "guru-rahasia");
  auto before = Staff("admin@sekolah.local", "admin-test-password", "10.6.0.1");
  ASSERT_EQ(before.status, 200);
  const std::string admin_mark = before.headers["set-cookie"].substr(0, before.headers["set-cookie"].find(';'));
  ASSERT_TRUE(admin_mark.starts_with("zv_mark_staff=")) << admin_mark;
  for (const char* email : {"admin@sekolah.local", "guru.tahan@sekolah.id"})
    for (int k = 0; k < 5; ++k) EXPECT_EQ(Staff(email, "salah", "10.6.1." + std::to_string(k)).status, 401);
  EXPECT_EQ(Staff("admin@sekolah.local", "admin-test-password", "10.6.0.9").status, 429);
  EXPECT_EQ(Staff("guru.tahan@sekolah.id", "guru-rahasia", "10.6.0.9").status, 429);
  // The mark is the device's, wherever it is now.
  auto in = Staff("admin@sekolah.local", "admin-test-password", "10.6.0.9", admin_mark);
  ASSERT_EQ(in.status, 200) << in.body;
  testsupport::HttpClient admin(server_->base_url());
  admin.SetToken(in.Json()["data"]["token"]);
  auto holds = admin.Get("/api/admin/login-holds");
  ASSERT_EQ(holds.status, 200);
  std::vector<std::string> held;
  const json list = holds.Json()["data"];
  for (const auto& h : list) held.push_back(h["kind"].get<std::string>() + " " + h["login"].get<std::string>());
  EXPECT_EQ(held, (std::vector<std::string>{"staff admin@sekolah.local", "staff guru.tahan@sekolah.id"}));
  auto lifted = admin.Request("POST", "/api/admin/login-holds/lift",
                              json{{"kind", "staff"}, {"login", "Guru.Tahan@sekolah.id"}}.dump(),
                              {{"Content-Type", "application/json"}});
  EXPECT_EQ(lifted.status, 200) << lifted.body;
  EXPECT_EQ(Staff("guru.tahan@sekolah.id", "guru-rahasia", "10.6.0.9").status, 200);
}

// Wrong current passwords and failed logins of an account are one count: a
// stolen session gets no more guesses at the password than the login form.
TEST_F(LoginThrottleTest, PasswordChangesAndLoginsShareTheAccountsCount) {
  const std::uint64_t guru = MakeGuru("guru.satu@sekolah.id", "guru-rahasia");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Staff("guru.satu@sekolah.id", "salah").status, 401) << i;
  for (int i = 0; i < 1; ++i) {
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
// no more checks than the three a client has free, however slow the check.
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
    EXPECT_LE(got[c.wrong_status], 3);
    EXPECT_GE(got[c.wrong_status], 1);
    EXPECT_GE(got[429], 30 - 3 - got[503]);
    EXPECT_EQ(got[c.wrong_status] + got[429] + got[503], 30);
    // Right passwords from elsewhere pass, and a success takes its count
    // back: the account is not held by them however many follow.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.login(c.right, "10.4.0.2").status, 200) << i;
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

// Wrong staff logins from several addresses fill the password checks; a
// teacher's right logins from another address are checked between them, never
// refused as busy. Guesses spread over many addresses (one check each) leave
// no address more than its share, and then a teacher's own device goes first.
TEST_F(LoginThrottleTest, PasswordChecksAreSharedFairlyBetweenAddresses) {
  // More worker threads: the password checks get places to share (a quarter
  // of the workers).
  auto env = testsupport::ServerEnv(db_->Host(), db_->Port(), db_->User(), db_->name());
  env["HTTP_WORKER_THREADS"] = "40";
  env["DB_MAX_OPEN_CONNS"] = "40";
  server_ = std::make_unique<testsupport::ServerProcess>(env);
  ASSERT_TRUE(server_->Start()) << server_->Stdout() << server_->Stderr();
  MakeGuru("guru.adil@sekolah.id", "guru-rahasia");
  auto first = Staff("guru.adil@sekolah.id", "guru-rahasia", "10.7.0.1");
  ASSERT_EQ(first.status, 200);
  const std::string mark = first.headers["set-cookie"].substr(0, first.headers["set-cookie"].find(';'));
  struct Case {
    const char* flood;
    int addresses;
    int per_address;
    std::string cookie;
  };
  const Case cases[] = {{"4 addresses, 8 at once each", 4, 8, ""}, {"24 addresses, 1 at once each", 24, 1, mark}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flood);
    std::atomic<bool> done{false};
    std::atomic<int> guesses{0}, odd{0};
    std::vector<std::thread> flood;
    for (int a = 0; a < c.addresses; ++a) {
      for (int k = 0; k < c.per_address; ++k) {
        flood.emplace_back([&, a, k] {
          for (int i = 0; !done; ++i) {
            const std::string email = "tebak" + std::to_string((a * 100 + k) * 1000 + i) + "@sekolah.id";
            const auto r = Staff(email, "salah", "10.66." + std::to_string(a) + ".1");
            ++guesses;
            if (r.status != 401 && r.status != 503) ++odd;
          }
        });
      }
    }
    std::this_thread::sleep_for(500ms);
    std::map<long, int> got;
    for (int i = 0; i < 12; ++i) ++got[Staff("guru.adil@sekolah.id", "guru-rahasia", "10.7.0.1", c.cookie).status];
    done = true;
    for (auto& t : flood) t.join();
    EXPECT_EQ(got[200], 12) << got[503] << " busy";
    EXPECT_GT(guesses.load(), 40);
    EXPECT_EQ(odd.load(), 0);
  }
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
