// Logins under attack, against the real server. Fifty addresses outside the
// school (198.51.100.1 to .50, told to the server by its trusted proxy
// 127.0.0.1 in X-Forwarded-For) send, for a minute each:
//
//   made-up staff e-mails of 900 KB, as fast as they are answered
//   made-up staff e-mails of 254 characters, as fast as they are answered
//   one wrong password for each of twenty students every 2 s
//   wrong passwords with a copy of the administrator's device mark, from ten
//
// while the school (203.0.113.7, where its logins succeed) logs in: a teacher
// and two students once a second during the made-up e-mails, the twenty
// students (no device marks) every 15 s during the guesses, the
// administrator's marked phone every 5 s during the copied mark; and 18 and
// then 50 teachers at the same moment, alone and during the 254-character
// e-mails.
//
//   server growth          <= 64 MB after each flood, and at its peak (the
//                          900 KB e-mails: <= 192 MB, three times the 64 MB
//                          that bodies without a login hold together: each
//                          is read, parsed and refused while it lasts)
//   the school's logins    every one answered 200 (never 429 or 503)
//   the copied mark        at most 10 passwords checked in the minute
//
// Last, a student who logged in rightly as himself from a hundred addresses
// (aliases of one laptop on the school's network) guesses from all of them
// at a classmate and at an administrator, and sprays made-up staff e-mails
// from them, while teachers log in from addresses they never used (ten lab
// PCs, ten together behind one new address) every 15 s:
//
//   the classmate, the administrator   at most 10 passwords checked each in
//                                      the minute (what addresses without a
//                                      login get: his own login buys nothing)
//   the teachers                       every one answered 200
//
// BENCH_LOGIN_SECONDS sets each flood's length (60).

#include "bench/oversize_logins.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "bench/common/bench_support.h"
#include "internal/utils/crypto/password.h"
#include "tests/support/server.h"

namespace oversize_logins {

namespace {

using benchsupport::Clock;
using std::chrono::seconds;

const std::string kSchool = "203.0.113.7";
const std::string kStaff = "/api/auth/admin/login", kStudent = "/api/auth/student/login";

std::string Outside(int i) { return "198.51.100." + std::to_string(i % 50 + 1); }

struct Reply {
  int status = 0;  // 0: no answer
  double ms = 0;
  std::string head;
};

// One login on a connection of its own, from `from` through the proxy.
Reply Login(int port, const std::string& from, const std::string& path, const std::string& body,
            const std::string& cookie = "") {
  Reply r;
  const auto t0 = Clock::now();
  const int fd = testsupport::ConnectLoopback(port, seconds(120));
  const std::string request = "POST " + path + " HTTP/1.1\r\nHost: bench\r\nX-Forwarded-For: " + from +
                              "\r\nConnection: close\r\nContent-Type: application/json\r\n" +
                              (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") +
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  if (fd >= 0 && testsupport::SendAll(fd, request)) {
    const auto answer = testsupport::ReadAnswer(fd);
    r.status = answer.status;
    r.head = answer.head;
  }
  if (fd >= 0) ::close(fd);
  r.ms = benchsupport::Ms(t0, Clock::now());
  return r;
}

std::string Staff(const std::string& email, const std::string& password) {
  return nlohmann::json{{"email", email}, {"password", password}}.dump();
}
std::string Student(const std::string& code, const std::string& password) {
  return nlohmann::json{{"student_id", code}, {"password", password}}.dump();
}

// The answers of one kind of login: how many of each status, the slowest.
class Tally {
 public:
  void Add(const Reply& r) {
    std::lock_guard lock(mu_);
    ++by_[r.status];
    slowest_ = std::max(slowest_, r.ms);
  }
  int Of(int status) const {
    std::lock_guard lock(mu_);
    auto it = by_.find(status);
    return it == by_.end() ? 0 : it->second;
  }
  int Total() const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& [s, k] : by_) n += k;
    return n;
  }
  bool AllIn() const { return Total() > 0 && Of(200) == Total(); }
  std::string Text() const {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& [s, k] : by_) out += (out.empty() ? "" : ", ") + std::to_string(k) + " x " + std::to_string(s);
    char slowest[48];
    std::snprintf(slowest, sizeof slowest, "; slowest %.0f ms", slowest_);
    return out + slowest;
  }

 private:
  mutable std::mutex mu_;
  std::map<int, int> by_;
  double slowest_ = 0;
};

// Threads that each run step(thread, round) until stopped.
class Crowd {
 public:
  Crowd(int threads, std::function<void(int, int)> step) : step_(std::move(step)) {
    for (int t = 0; t < threads; ++t)
      threads_.emplace_back([this, t] {
        for (int i = 0; !stop_; ++i) step_(t, i);
      });
  }
  ~Crowd() { Stop(); }
  void Stop() {
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  bool stopped() const { return stop_; }

 private:
  std::function<void(int, int)> step_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Sleeps until t, waking early when the crowd stops.
void Until(Clock::time_point t, const Crowd& c) {
  while (Clock::now() < t && !c.stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

bool Run(testsupport::TestDatabase& db, const std::string& binary) {
  auto env = testsupport::ServerEnv(db.Host(), db.Port(), db.User(), db.name());
  testsupport::ServerProcess server(env);
  if (!binary.empty()) server.SetBinary(binary);
  if (!benchsupport::StartServer(server)) return false;
  const int port = server.port();
  const int pid = server.pid();
  int length = 60;
  if (const char* s = std::getenv("BENCH_LOGIN_SECONDS")) length = std::max(5, std::atoi(s));

  const std::string hash = crypto::HashPassword("guru-bersama");
  db.Exec(
      "INSERT INTO users (name, email, password_hash, role) SELECT 'Guru ' || i, 'guru' || i || "
      "'@bersama.id', '" +
      hash + "', 'guru' FROM generate_series(1, 50) i");
  db.Exec(
      "INSERT INTO students (student_id, name, password_hash, password_plain, room_name, session_name) "
      "SELECT 'LG' || i, 'Siswa ' || i, '', 'pw-' || i, '', '' FROM generate_series(1, 22) i");
  db.Exec("INSERT INTO users (name, email, password_hash, role) VALUES ('Kepala', 'kepala@sekolah.id', '" + hash +
          "', 'admin')");
  // The students logged in at the school's address before, as on a school day.
  for (int s = 1; s <= 20; ++s) {
    if (Login(port, kSchool, kStudent, Student("LG" + std::to_string(s), "pw-" + std::to_string(s))).status != 200) {
      std::fprintf(stderr, "the first logins failed\n");
      return false;
    }
  }

  bool ok = true;
  std::printf("\nlogins under attack (%s, %d s each)\n", binary.empty() ? "this build" : binary.c_str(), length);
  auto judge = [&](bool good) {
    ok = ok && good;
    return good ? "ok" : "MISSED";
  };

  // The school's logins of the made-up e-mail floods: a teacher and two
  // students once a second.
  auto every_second = [&](Tally& teacher, Tally& students) {
    return [&, port](const Crowd& c) {
      for (int i = 0; !c.stopped(); ++i) {
        const auto next = Clock::now() + seconds(1);
        teacher.Add(
            Login(port, kSchool, kStaff, Staff("guru" + std::to_string(i % 50 + 1) + "@bersama.id", "guru-bersama")));
        for (int s = 2; s <= 3; ++s)
          students.Add(Login(port, kSchool, kStudent, Student("LG" + std::to_string(s), "pw-" + std::to_string(s))));
        Until(next, c);
      }
    };
  };
  // One flood: attackers and the school's logins for `length` seconds, the
  // server's memory watched; the memory kept is read 5 s after.
  auto flood = [&](const char* name, int attackers, const std::function<Reply(int, int)>& attack,
                   const std::function<void(const Crowd&)>& school, Tally& answers) {
    const double base = benchsupport::RssMiB(pid);
    benchsupport::PeakRss peak(pid);
    Crowd crowd(attackers, [&](int t, int i) { answers.Add(attack(t, i)); });
    Crowd watcher(1, [&](int, int) {
      school(crowd);
      while (!crowd.stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    std::this_thread::sleep_for(seconds(length));
    crowd.Stop();
    watcher.Stop();
    const double grown = peak.Stop();
    std::this_thread::sleep_for(seconds(5));
    const double kept = benchsupport::RssMiB(pid) - base;
    std::printf("%-62s attacks: %s\n", name, answers.Text().c_str());
    return std::pair<double, double>{grown, kept};
  };

  {
    Tally attacks, teacher, students;
    const std::string padding(900 * 1024, 'x');
    auto [grown, kept] = flood(
        "made-up e-mails of 900 KB, 50 addresses", 50,
        [&](int t, int i) {
          return Login(port, Outside(t), kStaff,
                       Staff(std::to_string(t * 1000000 + i) + padding + "@sekolah.id", "salah"));
        },
        every_second(teacher, students), attacks);
    const bool good = grown <= 192 && kept <= 64 && teacher.AllIn() && students.AllIn();
    std::printf("  growth %.0f MB at the peak, %.0f MB kept; the teacher: %s; the students: %s  %s\n", grown, kept,
                teacher.Text().c_str(), students.Text().c_str(), judge(good));
  }
  {
    Tally attacks, teacher, students;
    auto [grown, kept] = flood(
        "made-up e-mails of 254 characters, 50 addresses", 50,
        [&](int t, int i) {
          const std::string n = std::to_string(t * 1000000 + i);
          return Login(port, Outside(t), kStaff, Staff(n + std::string(243 - n.size(), 'x') + "@sekolah.id", "salah"));
        },
        every_second(teacher, students), attacks);
    const bool good = grown <= 64 && kept <= 64 && teacher.AllIn() && students.AllIn();
    std::printf("  growth %.0f MB at the peak, %.0f MB kept; the teacher: %s; the students: %s  %s\n", grown, kept,
                teacher.Text().c_str(), students.Text().c_str(), judge(good));
  }
  {
    // One wrong password per student every 2 s over the fifty addresses;
    // the twenty students log in from the school every 15 s, and five of
    // them from an address no login succeeded from.
    Tally attacks, school, away;
    auto [grown, kept] = flood(
        "wrong passwords for 20 students, 50 addresses", 50,
        [&](int t, int i) {
          const auto next = Clock::now() + seconds(5);
          const std::string code = "LG" + std::to_string((t + i) % 20 + 1);
          Reply r = Login(port, Outside(t), kStudent, Student(code, "salah"));
          std::this_thread::sleep_until(next);
          return r;
        },
        [&](const Crowd& c) {
          Until(Clock::now() + seconds(5), c);
          while (!c.stopped()) {
            const auto next = Clock::now() + seconds(15);
            for (int s = 1; s <= 20; ++s) {
              school.Add(Login(port, kSchool, kStudent, Student("LG" + std::to_string(s), "pw-" + std::to_string(s))));
              if (s <= 5)
                away.Add(
                    Login(port, "10.0.0.9", kStudent, Student("LG" + std::to_string(s), "pw-" + std::to_string(s))));
            }
            Until(next, c);
          }
        },
        attacks);
    const bool good = school.AllIn() && grown <= 64;
    std::printf(
        "  the students at the school: %s; from an address no login succeeded from: %s; growth %.0f MB (%.0f "
        "kept)  %s\n",
        school.Text().c_str(), away.Text().c_str(), grown, kept, judge(good));
  }
  {
    // Teachers at the same moment from the school: alone, and while the
    // 254-character e-mails come from the fifty addresses.
    auto burst = [&](int n, Tally& t) {
      std::vector<std::thread> ts;
      for (int i = 1; i <= n; ++i)
        ts.emplace_back([&, i] {
          t.Add(Login(port, kSchool, kStaff, Staff("guru" + std::to_string(i) + "@bersama.id", "guru-bersama")));
        });
      for (auto& th : ts) th.join();
    };
    for (bool spray : {false, true}) {
      std::unique_ptr<Crowd> sprayers;
      if (spray) {
        sprayers = std::make_unique<Crowd>(50, [&](int t, int i) {
          const std::string n = std::to_string(t * 1000000 + 500000 + i);
          Login(port, Outside(t), kStaff, Staff(n + std::string(243 - n.size(), 'x') + "@sekolah.id", "salah"));
        });
        std::this_thread::sleep_for(seconds(3));
      }
      for (int n : {18, 50}) {
        Tally t;
        burst(n, t);
        std::printf("%2d teachers at once%-43s %s  %s\n", n, spray ? ", made-up e-mails from 50 addresses" : "",
                    t.Text().c_str(), judge(t.AllIn()));
        std::this_thread::sleep_for(seconds(2));
      }
    }
  }
  {
    // A copy of the administrator's device mark, tried from ten addresses as
    // fast as answered; his own phone logs in at the school every 5 s.
    const Reply in = Login(port, kSchool, kStaff, Staff("admin@sekolah.local", "admin-test-password"));
    const auto at = in.head.find("zv_mark_staff=");
    const std::string mark = at == std::string::npos ? "" : in.head.substr(at, in.head.find(';', at) - at);
    Tally copier, phone;
    auto [grown, kept] = flood(
        "a copied device mark of the administrator, 10 addresses", 10,
        [&](int t, int) {
          // Held answers come at once: a guesser's pace, not a loop's.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return Login(port, Outside(t), kStaff, Staff("admin@sekolah.local", "tebakan"), mark);
        },
        [&](const Crowd& c) {
          while (!c.stopped()) {
            const auto next = Clock::now() + seconds(5);
            phone.Add(Login(port, kSchool, kStaff, Staff("admin@sekolah.local", "admin-test-password"), mark));
            Until(next, c);
          }
        },
        copier);
    const int checked = copier.Of(401);
    const bool good = !mark.empty() && checked <= 10 * std::max(1, length / 60) && phone.AllIn() && grown <= 64;
    std::printf("  passwords checked for the copy: %d; the administrator's phone: %s; growth %.0f MB (%.0f kept)  %s\n",
                checked, phone.Text().c_str(), grown, kept, judge(good));
  }
  {
    // LG21 logs in as himself from a hundred addresses of his own; LG22 is
    // his classmate, kepala@sekolah.id an administrator.
    auto his = [](int t) { return "198.51.101." + std::to_string(t % 100 + 1); };
    for (int t = 0; t < 100; ++t) Login(port, his(t), kStudent, Student("LG21", "pw-21"));
    Tally attacks, classmate, admin, teachers;
    Crowd spray(200, [&](int t, int i) {
      const std::string n = std::to_string(t * 1000000 + 700000 + i);
      const Reply r = Login(port, his(t), kStaff, Staff("tebak" + n + "@sekolah.id", "salah"));
      if (r.status == 503) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    auto [grown, kept] = flood(
        "his own login from 100 addresses: guesses and made-up e-mails", 100,
        [&](int t, int i) {
          // Held answers come at once: a guesser's pace, not a loop's.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          if (i % 2 == 0) {
            Reply r = Login(port, his(t), kStudent, Student("LG22", "tebakan"));
            classmate.Add(r);
            return r;
          }
          Reply r = Login(port, his(t), kStaff, Staff("kepala@sekolah.id", "tebakan"));
          admin.Add(r);
          return r;
        },
        [&](const Crowd& c) {
          Until(Clock::now() + seconds(5), c);
          while (!c.stopped()) {
            const auto next = Clock::now() + seconds(15);
            std::vector<std::thread> ts;
            for (int i = 1; i <= 20; ++i)
              ts.emplace_back([&, i] {
                const std::string from = i <= 10 ? "10.201.0." + std::to_string(i) : "10.202.0.1";
                teachers.Add(
                    Login(port, from, kStaff, Staff("guru" + std::to_string(i) + "@bersama.id", "guru-bersama")));
              });
            for (auto& th : ts) th.join();
            Until(next, c);
          }
        },
        attacks);
    spray.Stop();
    const int minutes = std::max(1, (length + 59) / 60);
    const int at_classmate = classmate.Of(401), at_admin = admin.Of(401);
    const bool good = at_classmate <= 10 * minutes && at_admin <= 10 * minutes && teachers.AllIn();
    std::printf(
        "  passwords checked at the classmate: %d, at the administrator: %d; the teachers on new addresses: %s; "
        "growth %.0f MB (%.0f kept)  %s\n",
        at_classmate, at_admin, teachers.Text().c_str(), grown, kept, judge(good));
  }
  server.Stop();
  return ok;
}

}  // namespace oversize_logins
