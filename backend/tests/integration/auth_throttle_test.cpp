// Failed logins cost the guessing client seconds at that account and hold a
// guessed account for a minute, never the school behind one address; owners
// get in with their device's mark or after a proctor lifts the hold; password
// checks are shared fairly between addresses, and a flood of them leaves the
// rest of the server answering. A password change that asks the current
// password is a login attempt of the account too.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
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
// accounts for a minute, for every address the account did not log in from.
// Their owners still get in: at the school's address where each logged in
// before, from a device that logged in to the account before (its mark), or
// once a proctor lifts the hold.
TEST_F(LoginThrottleTest, GuessedAccountsAreHeldBrieflyAndTheirOwnersGetIn) {
  db_->Exec(
      "INSERT INTO students (student_id, name, password_hash, password_plain, room_name, session_name) "
      "SELECT 'G' || i, 'Siswa ' || i, '', 'pw-' || i, '', '' FROM generate_series(1, 10) i");
  const std::string school = "10.0.0.1";
  // A phone on its own network: no login ever succeeded from there.
  const std::string away = "10.0.0.9";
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
  // The other five logged in at the school too, on browsers that keep no mark.
  for (int i = 6; i <= 10; ++i) ASSERT_EQ(Student(code(i), right(i), school).status, 200) << i;
  for (int i = 1; i <= 10; ++i) {
    for (int k = 0; k < 5; ++k)
      EXPECT_EQ(Student(code(i), "salah", "10.8." + std::to_string(i) + "." + std::to_string(k)).status, 401);
    auto held = Student(code(i), right(i), away);
    EXPECT_EQ(held.status, 429) << i;
    const int retry = std::stoi(held.headers["retry-after"]);
    EXPECT_GE(retry, 1);
    EXPECT_LE(retry, 60);
    EXPECT_EQ(held.Json()["message"], "Terlalu banyak percobaan login yang gagal. Silakan coba lagi dalam " +
                                          rate::WaitText(std::chrono::seconds(retry)) + ".");
  }
  // Another account's mark lets nobody past.
  EXPECT_EQ(Student(code(7), right(7), away, marks[1]).status, 429);

  // A proctor sees the held accounts (no staff account among them) and lifts
  // one: its owner gets in at once, the others still wait.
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
  EXPECT_EQ(Student(code(7), right(7), away).status, 429);
  EXPECT_EQ(Student(code(6), right(6), away).status, 200);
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

  // Owners on their own devices go in wherever they are; the others at the
  // school's address, where no wrong password for them came from.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(Student(code(i), right(i), "10.0.0.8", marks[i]).status, 200) << i;
  for (int i = 7; i <= 10; ++i) EXPECT_EQ(Student(code(i), right(i), school).status, 200) << i;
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
  EXPECT_EQ(Staff("guru.tahan@sekolah.id", "guru-rahasia", "10.6.0.8").status, 429);
  auto lifted = admin.Request("POST", "/api/admin/login-holds/lift",
                              json{{"kind", "staff"}, {"login", "Guru.Tahan@sekolah.id"}}.dump(),
                              {{"Content-Type", "application/json"}});
  EXPECT_EQ(lifted.status, 200) << lifted.body;
  EXPECT_EQ(Staff("guru.tahan@sekolah.id", "guru-rahasia", "10.6.0.8").status, 200);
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

// Wrong staff logins at made-up e-mails from `addresses` addresses outside
// the school, one connection each, until stopped: every one must be answered
// as a wrong login, or as busy (counted apart; the next one waits a second,
// as a client heeding Retry-After would).
class Spray {
 public:
  // series: sprays of different series send different e-mails.
  Spray(const std::function<testsupport::HttpResponse(const std::string&, const std::string&)>& staff, int addresses,
        const std::string& prefix = "198.51.100.", int series = 0) {
    for (int a = 0; a < addresses; ++a) {
      threads_.emplace_back([this, staff, a, prefix, series] {
        for (int i = 0; !done_; ++i) {
          const auto r = staff("tebak" + std::to_string(series) + "-" + std::to_string(a * 100000 + i) + "@sekolah.id",
                               prefix + std::to_string(a + 1));
          ++sent_;
          if (r.status == 503) {
            ++busy_;
            std::this_thread::sleep_for(1s);
          } else if (r.status != 401) {
            ++odd_;
          }
        }
      });
    }
  }
  ~Spray() { Stop(); }
  void Stop() {
    done_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  int sent() const { return sent_; }
  int odd() const { return odd_; }
  int busy() const { return busy_; }

 private:
  std::atomic<bool> done_{false};
  std::atomic<int> sent_{0}, odd_{0}, busy_{0};
  std::vector<std::thread> threads_;
};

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
// refused as busy. Guesses spread over fifty addresses (one check each) are
// taken in turn with the teacher's, and a teacher's own device goes first.
TEST_F(LoginThrottleTest, PasswordChecksAreSharedFairlyBetweenAddresses) {
  MakeGuru("guru.adil@sekolah.id", "guru-rahasia");
  auto first = Staff("guru.adil@sekolah.id", "guru-rahasia", "10.7.0.1");
  ASSERT_EQ(first.status, 200);
  const std::string mark = first.headers["set-cookie"].substr(0, first.headers["set-cookie"].find(';'));
  struct Case {
    const char* flood;
    int addresses;
    int per_address;
    std::string cookie;
    int logins;
  };
  const Case cases[] = {{"4 addresses, 8 at once each", 4, 8, "", 12},
                        {"50 addresses, 1 at once each", 50, 1, "", 3},
                        {"24 addresses, 1 at once each, a marked device", 24, 1, mark, 12}};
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
            if (r.status != 401) ++odd;
          }
        });
      }
    }
    std::this_thread::sleep_for(500ms);
    std::map<long, int> got;
    for (int i = 0; i < c.logins; ++i)
      ++got[Staff("guru.adil@sekolah.id", "guru-rahasia", "10.7.0.1", c.cookie).status];
    done = true;
    for (auto& t : flood) t.join();
    EXPECT_EQ(got[200], c.logins) << got[503] << " busy";
    EXPECT_GT(guesses.load(), 40);
    EXPECT_EQ(odd.load(), 0);
  }
}

// Every login field is bounded by what an account can hold and refused with
// its sentence before anything is counted or kept: the same refusal six
// times costs the address nothing at that account.
TEST_F(LoginThrottleTest, EveryLoginFieldIsBoundedBeforeItIsCounted) {
  struct Case {
    const char* what;
    std::string path;
    json body;
    const char* message;
  };
  const std::string staff = "/api/auth/admin/login", student = "/api/auth/student/login";
  std::string letters;
  for (int i = 0; i < 37; ++i) letters += "é";  // 74 bytes
  const Case cases[] = {
      {"an e-mail of 255 characters",
       staff,
       {{"email", std::string(244, 'a') + "@sekolah.id"}, {"password", "admin-test-password"}},
       "Email maksimal 254 karakter (terisi 255)"},
      {"a staff password of 73 bytes",
       staff,
       {{"email", "admin@sekolah.local"}, {"password", std::string(73, 'p')}},
       "Password terlalu panjang (maksimal 72 byte)"},
      {"a staff password of 37 letters in 74 bytes",
       staff,
       {{"email", "admin@sekolah.local"}, {"password", letters}},
       "Password terlalu panjang (maksimal 72 byte)"},
      {"a student code of 51 characters",
       student,
       {{"student_id", std::string(51, 'S')}, {"password", "rahasia-1"}},
       "NIS / Username Siswa maksimal bernilai/berjumlah 50"},
      {"a student password of 101 characters",
       student,
       {{"student_id", "S01"}, {"password", std::string(101, 'p')}},
       "Password maksimal bernilai/berjumlah 100"},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 6; ++i) {
      auto res = Login(c.path, c.body, "10.5.0.1", "");
      EXPECT_EQ(res.status, 400) << c.what << " " << i;
      EXPECT_EQ(res.Json(), (json{{"status", "fail"}, {"message", c.message}})) << c.what;
    }
  }
  // The longest of each still logs in: a 254-character e-mail, a 72-byte
  // staff password, a 50-character code with a 100-character password.
  const std::string email = std::string(243, 'a') + "@sekolah.id";
  ASSERT_EQ(email.size(), 254u);
  MakeGuru(email, std::string(72, 'p'));
  db_->Exec(
      "INSERT INTO students (student_id, name, password_hash, password_plain, room_name, session_name) VALUES ('" +
      std::string(50, 'S') + "', 'Panjang', '', '" + std::string(100, 'p') + "', '', '')");
  EXPECT_EQ(Staff(email, std::string(72, 'p'), "10.5.0.1").status, 200);
  EXPECT_EQ(Student(std::string(50, 'S'), std::string(100, 'p'), "10.5.0.1").status, 200);
  EXPECT_EQ(Staff("admin@sekolah.local", "admin-test-password", "10.5.0.1").status, 200);
  EXPECT_EQ(Student("S01", "rahasia-1", "10.5.0.1").status, 200);
}

// The peak growth of the server's resident memory while f runs, and what it
// keeps afterwards, in MiB.
struct Growth {
  double peak = 0, kept = 0;
};
Growth GrowthOf(int pid, const std::function<void()>& f) {
  auto status = [pid](const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024;
    return 0.0;
  };
  { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }
  const double before = status("VmRSS:");
  f();
  return {status("VmHWM:") - before, status("VmRSS:") - before};
}

// Made-up staff e-mails from fifty addresses: three hundred of 900 KB (each
// was kept for the window before, 270 MB) and two hundred of 254
// characters. The long ones are refused before anything is kept (a second
// round of them leaves the memory where the first did: what stays is the
// HTTP layer's own buffers); the others are answered as any wrong login,
// within the throttle's ceilings; and the school's teacher still logs in.
TEST_F(LoginThrottleTest, LongAndManyMadeUpEmailsLeaveTheMemoryAsItWas) {
  MakeGuru("guru.tetap@sekolah.id", "guru-rahasia");
  std::atomic<int> odd{0};
  auto from = [](int i) { return "198.51.100." + std::to_string(i % 50 + 1); };
  auto round = [&](int first) {
    return GrowthOf(server_->pid(), [&] {
      std::vector<std::thread> ts;
      for (int t = 0; t < 10; ++t) {
        ts.emplace_back([&, t] {
          for (int i = 0; i < 15; ++i) {
            const int n = first + t * 15 + i;
            const std::string email = std::to_string(n) + std::string(900 * 1024, 'x') + "@sekolah.id";
            if (Staff(email, "salah", from(n)).status != 400) ++odd;
          }
        });
      }
      for (auto& t : ts) t.join();
    });
  };
  const Growth one = round(0), two = round(150);
  EXPECT_EQ(odd.load(), 0);
  EXPECT_LT(one.kept, 96) << "peak " << one.peak << " MiB";
  EXPECT_LT(two.kept, 16) << "peak " << two.peak << " MiB";
  const Growth many = GrowthOf(server_->pid(), [&] {
    std::vector<std::thread> ts;
    for (int t = 0; t < 20; ++t) {
      ts.emplace_back([&, t] {
        for (int i = 0; i < 10; ++i) {
          const std::string number = std::to_string(t * 100 + i);
          const std::string email = number + std::string(243 - number.size(), 'x') + "@sekolah.id";
          if (Staff(email, "salah", from(t * 10 + i)).status != 401) ++odd;
        }
      });
    }
    for (auto& t : ts) t.join();
  });
  EXPECT_EQ(odd.load(), 0);
  EXPECT_LT(many.kept, 16) << "peak " << many.peak << " MiB";
  EXPECT_EQ(Staff("guru.tetap@sekolah.id", "guru-rahasia", "203.0.113.7").status, 200);
}

// Six browsers signing into one account at the same moment (a shared account
// at the morning's start, a double click): no password is wrong, so all six
// get in, for staff and students alike, round after round.
TEST_F(LoginThrottleTest, SixRightLoginsOfOneAccountAtOnceAllGetIn) {
  db_->Exec(
      "INSERT INTO students (student_id, name, password_hash, password_plain, room_name, session_name) VALUES "
      "('H01', 'Hana', '" +
      crypto::HashPassword("rahasia-h") + "', '', '', '')");
  const std::string school = "203.0.113.7";
  for (int round = 0; round < 3; ++round) {
    auto staff = Burst(6, [&] { return Staff("admin@sekolah.local", "admin-test-password", school); });
    EXPECT_EQ(staff[200], 6) << round << ": " << staff[429] << " held, " << staff[503] << " busy";
    auto hashed = Burst(6, [&] { return Student("H01", "rahasia-h", school); });
    EXPECT_EQ(hashed[200], 6) << round << ": " << hashed[429] << " held, " << hashed[503] << " busy";
    auto plain = Burst(6, [&] { return Student("S01", "rahasia-1", school); });
    EXPECT_EQ(plain[200], 6) << round;
  }
}

// Fifty addresses outside the school send wrong passwords for twenty
// students without device marks; the students log in with their right
// passwords from the school's address (where each logged in before) and all
// get in, while the same right password from an address they never logged in
// from is held.
TEST_F(LoginThrottleTest, StudentsAtTheSchoolGetInWhileFiftyAddressesGuess) {
  db_->Exec(
      "INSERT INTO students (student_id, name, password_hash, password_plain, room_name, session_name) "
      "SELECT 'T' || i, 'Siswa ' || i, '', 'pw-' || i, '', '' FROM generate_series(1, 20) i");
  const std::string school = "203.0.113.7";
  for (int i = 1; i <= 20; ++i)
    ASSERT_EQ(Student("T" + std::to_string(i), "pw-" + std::to_string(i), school).status, 200) << i;
  std::atomic<bool> done{false};
  std::atomic<int> guesses{0}, odd{0};
  std::vector<std::thread> guessers;
  for (int a = 1; a <= 50; ++a) {
    guessers.emplace_back([&, a] {
      for (int i = 0; !done; ++i) {
        const auto r = Student("T" + std::to_string((a + i) % 20 + 1), "salah", "198.51.100." + std::to_string(a));
        ++guesses;
        if (r.status != 401 && r.status != 429) ++odd;
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  // Ten guesses at each account first: every one of them is held.
  for (int i = 0; i < 400 && guesses < 200; ++i) std::this_thread::sleep_for(50ms);
  std::map<long, int> at_school, away;
  for (int round = 0; round < 3; ++round) {
    for (int i = 1; i <= 20; ++i) {
      ++at_school[Student("T" + std::to_string(i), "pw-" + std::to_string(i), school).status];
      if (round == 0 && i <= 5) ++away[Student("T" + std::to_string(i), "pw-" + std::to_string(i), "10.0.0.9").status];
    }
    std::this_thread::sleep_for(500ms);
  }
  done = true;
  for (auto& t : guessers) t.join();
  EXPECT_EQ(at_school[200], 60) << at_school[429] << " held";
  EXPECT_EQ(away[429], 5);
  EXPECT_GE(guesses.load(), 200);
  EXPECT_EQ(odd.load(), 0);
}

// Teachers logging in at the same moment from the school's address, 18 and
// 50 of them, with and without wrong logins sprayed from fifty addresses
// outside: their checks wait for the password threads without holding a
// worker (the school and the outsiders take turns), and every one gets in.
TEST_F(LoginThrottleTest, StaffLoggingInTogetherAllGetIn) {
  const std::string hash = crypto::HashPassword("guru-bersama");
  db_->Exec(
      "INSERT INTO users (name, email, password_hash, role) SELECT 'Guru ' || i, 'guru' || i || "
      "'@bersama.id', '" +
      hash + "', 'guru' FROM generate_series(1, 50) i");
  const std::string school = "203.0.113.7";
  ASSERT_EQ(Staff("admin@sekolah.local", "admin-test-password", school).status, 200);
  struct Case {
    int teachers, spray;
  };
  for (const Case c : {Case{18, 0}, Case{50, 0}, Case{18, 50}, Case{50, 50}}) {
    SCOPED_TRACE(std::to_string(c.teachers) + " teachers, spray from " + std::to_string(c.spray));
    std::unique_ptr<Spray> spray;
    if (c.spray) {
      spray = std::make_unique<Spray>(
          [&](const std::string& email, const std::string& from) { return Staff(email, "salah", from); }, c.spray);
      std::this_thread::sleep_for(500ms);
    }
    std::atomic<int> next{0};
    auto got = Burst(c.teachers,
                     [&] { return Staff("guru" + std::to_string(++next) + "@bersama.id", "guru-bersama", school); });
    if (spray) {
      spray->Stop();
      EXPECT_GT(spray->sent(), c.spray);
      EXPECT_EQ(spray->odd(), 0);
      EXPECT_EQ(spray->busy(), 0);
    }
    EXPECT_EQ(got[200], c.teachers) << got[503] << " busy, " << got[429] << " held";
  }
}

// A student logs in rightly as himself from twenty addresses of his own (a
// laptop with aliases on the school's network). None of them gets past a
// classmate's or an administrator's hold, and none gets a guess at them
// while they are held; the held owners still get in where they logged in
// before, and the student himself wherever he did.
TEST_F(LoginThrottleTest, OnesOwnLoginLiftsNoOtherAccountsHold) {
  std::vector<std::string> his;
  for (int i = 1; i <= 20; ++i) {
    his.push_back("10.77.0." + std::to_string(i));
    ASSERT_EQ(Student("S02", "rahasia-2", his.back()).status, 200) << his.back();
  }
  ASSERT_EQ(Student("S01", "rahasia-1", "10.60.0.1").status, 200);
  ASSERT_EQ(Staff("admin@sekolah.local", "admin-test-password", "10.60.0.2").status, 200);
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(Student("S01", "salah", "10.8.0." + std::to_string(k)).status, 401) << k;
    ASSERT_EQ(Staff("admin@sekolah.local", "salah", "10.8.1." + std::to_string(k)).status, 401) << k;
  }
  std::map<long, int> classmate, admin, guesses;
  for (const auto& from : his) {
    ++classmate[Student("S01", "rahasia-1", from).status];
    ++admin[Staff("admin@sekolah.local", "admin-test-password", from).status];
    ++guesses[Student("S01", "tebakan", from).status];
    ++guesses[Staff("admin@sekolah.local", "tebakan", from).status];
    EXPECT_EQ(Student("S02", "rahasia-2", from).status, 200) << from;
  }
  EXPECT_EQ(classmate, (std::map<long, int>{{429, 20}}));
  EXPECT_EQ(admin, (std::map<long, int>{{429, 20}}));
  EXPECT_EQ(guesses, (std::map<long, int>{{429, 40}})) << "no password checked";
  EXPECT_EQ(Student("S01", "rahasia-1", "10.60.0.1").status, 200);
  EXPECT_EQ(Staff("admin@sekolah.local", "admin-test-password", "10.60.0.2").status, 200);
}

// The same student sprays wrong staff logins at made-up e-mails from thirty
// addresses he logged in from as himself, twenty connections each: more than
// the password checks have places. Staff who never logged in where they are
// now (a lab PC, a private window; twenty behind one address, ten on
// addresses of their own) all get in: the made-up accounts' checks get none
// of the school's turns or places, and give theirs up to real accounts'.
TEST_F(LoginThrottleTest, StaffOnNewAddressesGetInWhileAStudentsAddressesSprayMadeUpLogins) {
  const std::string hash = crypto::HashPassword("guru-baru");
  db_->Exec(
      "INSERT INTO users (name, email, password_hash, role) SELECT 'Guru ' || i, 'baru' || i || '@sekolah.id', '" +
      hash + "', 'guru' FROM generate_series(1, 30) i");
  for (int i = 1; i <= 30; ++i) ASSERT_EQ(Student("S02", "rahasia-2", "10.78.0." + std::to_string(i)).status, 200);
  auto wrong = [&](const std::string& email, const std::string& from) { return Staff(email, "salah", from); };
  std::vector<std::unique_ptr<Spray>> sprays;
  for (int k = 0; k < 20; ++k) sprays.push_back(std::make_unique<Spray>(wrong, 30, "10.78.0.", k));
  std::this_thread::sleep_for(1500ms);
  std::atomic<int> next{0};
  auto together =
      Burst(20, [&] { return Staff("baru" + std::to_string(++next) + "@sekolah.id", "guru-baru", "10.79.0.1"); });
  auto alone = Burst(10, [&] {
    const int i = ++next;
    return Staff("baru" + std::to_string(i) + "@sekolah.id", "guru-baru", "10.79.1." + std::to_string(i));
  });
  int sent = 0, odd = 0;
  for (auto& spray : sprays) {
    spray->Stop();
    sent += spray->sent();
    odd += spray->odd();
  }
  EXPECT_EQ(together, (std::map<long, int>{{200, 20}}));
  EXPECT_EQ(alone, (std::map<long, int>{{200, 10}}));
  EXPECT_GT(sent, 600);
  EXPECT_EQ(odd, 0);
}

// Listing and lifting login holds need the monitoring right, as the
// monitoring list does: a teacher whose role has it switched off is refused
// both, an operator (who has it) is not.
TEST_F(LoginThrottleTest, LoginHoldsNeedTheMonitoringRight) {
  for (int k = 0; k < 5; ++k) EXPECT_EQ(Student("S01", "salah", "10.8.0." + std::to_string(k)).status, 401);
  testsupport::HttpClient admin(server_->base_url());
  admin.SetToken(testsupport::StaffToken("admin", 1));
  auto off = admin.Put("/api/admin/master/privilege/guru", json{{"config", {{"monitoring", false}}}});
  ASSERT_EQ(off.status, 200) << off.body;
  const std::uint64_t guru = MakeGuru("guru.tanpa@sekolah.id", "guru-rahasia");
  const std::uint64_t op = db_->db().Run([&](pqxx::nontransaction& n) {
    return n
        .exec1(
            "INSERT INTO users (name, email, password_hash, role) VALUES ('Operator', 'op@sekolah.id', 'x', "
            "'operator') RETURNING id")[0]
        .as<std::uint64_t>();
  });
  const json lift = {{"kind", "student"}, {"login", "S01"}};
  struct Case {
    const char* who;
    std::string token;
    long status;
  };
  const Case cases[] = {{"a teacher without monitoring", testsupport::StaffToken("guru", guru), 403},
                        {"an operator", testsupport::StaffToken("operator", op), 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    testsupport::HttpClient client(server_->base_url());
    client.SetToken(c.token);
    EXPECT_EQ(client.Get("/api/admin/monitoring/active-schedules").status, c.status);
    auto list = client.Get("/api/admin/login-holds");
    EXPECT_EQ(list.status, c.status) << list.body;
    auto lifted =
        client.Request("POST", "/api/admin/login-holds/lift", lift.dump(), {{"Content-Type", "application/json"}});
    EXPECT_EQ(lifted.status, c.status) << lifted.body;
    if (c.status == 403) {
      EXPECT_EQ(list.Json(), (json{{"status", "fail"}, {"message", "Access denied"}}));
      EXPECT_EQ(lifted.Json(), (json{{"status", "fail"}, {"message", "Access denied"}}));
      EXPECT_EQ(Student("S01", "rahasia-1", "10.0.0.9").status, 429) << "still held";
    }
  }
  EXPECT_EQ(Student("S01", "rahasia-1", "10.0.0.9").status, 200);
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
