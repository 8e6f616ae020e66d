// Oversize bodies against the real server: how many bytes a client gets the
// server to take before its answer, and how much the server grows, for a
// body sent without a login, by a teacher to a route it may not use, and by
// a teacher over a route's limit. The client sends as fast as the server
// reads until the answer arrives (or the connection ends).
//
//   server growth   <= 16 MB for every case, four anonymous clients at once too
//   bytes taken     <= 16 MB per connection (the kernel's socket buffers hold
//                      a few of them: the server reads none of the body)
//
// Then slow senders above the minimum rate (20 KB/s), each holding its
// connection while another client's request is measured: sixteen open speed
// tests declaring 64 MB and a teacher's picture; a student token on two
// connections declaring 512 MB to a staff upload route; four teachers with
// two bank archives each declaring 4 GB and the administrator's restore.
//
//   the measured request   never 503 or 507 (the slow senders hold what they
//                           sent, not what they declared)
//   the student's uploads   answered 401 at their head (the teachers' archives
//                           hold, two of them 503: two places are kept for
//                           administrators)
//   server growth           <= 16 MB
//
// Run: build/bin/bench_oversize (needs PGHOST/PGPORT/PGUSER). Exit code 1 when
// a target is missed.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_support.h"
#include "tests/support/live_server.h"
#include "tests/support/pg.h"
#include "tests/support/server.h"
#include "tests/support/sql.h"

namespace {

using benchsupport::Clock;

struct Outcome {
  int status = 0;          // 0: the connection ended without an answer
  std::uint64_t sent = 0;  // body bytes the connection took before the answer
  double ms = 0;
};

Outcome Flood(int port, const std::string& head, std::uint64_t declared) {
  Outcome o;
  const auto t0 = Clock::now();
  const int fd = testsupport::ConnectLoopback(port, std::chrono::seconds(10));
  if (fd < 0) return o;
  if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
    ::close(fd);
    return o;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const std::string chunk(64 * 1024, 'x');
  std::string got;
  bool writing = true;
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < until) {
    pollfd p{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    if (p.revents & POLLIN) {
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      if (got.find("\r\n\r\n") != std::string::npos) {
        o.status = std::atoi(got.c_str() + 9);
        break;
      }
    }
    if (writing && (p.revents & POLLOUT)) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), declared - o.sent));
      const ssize_t w = ::send(fd, chunk.data(), n, MSG_NOSIGNAL);
      if (w > 0) o.sent += static_cast<std::uint64_t>(w);
      if (w < 0 && errno != EAGAIN) writing = false;
      if (o.sent >= declared) writing = false;
    }
    if (p.revents & (POLLERR | POLLHUP)) {
      // The answer may still be waiting to be read.
      writing = false;
    }
  }
  o.ms = benchsupport::Ms(t0, Clock::now());
  ::close(fd);
  return o;
}

// Sends the head, then the body at `rate` bytes a second, until the answer
// arrives, the connection ends, or stop is set.
Outcome Trickle(int port, const std::string& head, std::uint64_t declared, std::uint64_t rate,
                const std::atomic<bool>& stop) {
  Outcome o;
  const auto t0 = Clock::now();
  const int fd = testsupport::ConnectLoopback(port, std::chrono::seconds(10));
  if (fd < 0) return o;
  if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
    ::close(fd);
    return o;
  }
  const std::string tick(static_cast<std::size_t>(rate / 10), 'x');
  std::string got;
  while (!stop.load()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      if (got.find("\r\n\r\n") != std::string::npos) {
        o.status = std::atoi(got.c_str() + 9);
        break;
      }
      continue;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(tick.size(), declared - o.sent));
    if (n == 0) continue;
    const ssize_t w = ::send(fd, tick.data(), n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) o.sent += static_cast<std::uint64_t>(w);
  }
  o.ms = benchsupport::Ms(t0, Clock::now());
  ::close(fd);
  return o;
}

std::string Head(const std::string& path, const std::string& token, std::uint64_t length,
                 const std::string& type = "application/json") {
  return "POST " + path + " HTTP/1.1\r\nHost: bench\r\n" +
         (token.empty() ? "" : "Authorization: Bearer " + token + "\r\n") + "Content-Type: " + type +
         "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

}  // namespace

int main() {
  testsupport::TestDatabase db;
  auto env = testsupport::ServerEnv(db.Host(), db.Port(), db.User(), db.name());
  env["MAX_PACKAGE_UPLOAD_MB"] = "8192";
  testsupport::ServerProcess server(env);
  if (!benchsupport::StartServer(server)) return 2;
  const std::string teacher_id =
      testsupport::One(db,
                       "INSERT INTO users (name, email, password_hash, role) VALUES ('Guru Bench', "
                       "'guru.bench@sekolah.local', 'x', 'guru') RETURNING id");
  const std::string teacher = testsupport::StaffToken("guru", std::stoull(teacher_id));
  const std::uint64_t kMiB = 1024 * 1024;

  struct Case {
    const char* name;
    std::string head;
    std::uint64_t declared;
    int clients;
  } cases[] = {
      {"anonymous, 300 MB to the student login", Head("/api/auth/student/login", "", 300 * kMiB), 300 * kMiB, 1},
      {"anonymous, 4 x 300 MB at once", Head("/api/auth/student/login", "", 300 * kMiB), 300 * kMiB, 4},
      {"teacher, 200 MB restore (administrators only)",
       Head("/api/admin/backup/import", teacher, 200 * kMiB, "multipart/form-data; boundary=b"), 200 * kMiB, 1},
      {"teacher, 600 MB question picture (limit 512 MB)",
       Head("/api/admin/banks/1/questions/upload-image", teacher, 600 * kMiB, "multipart/form-data; boundary=b"),
       600 * kMiB, 1},
  };
  bool ok = true;
  std::printf("%-50s %8s %14s %12s %10s\n", "case", "status", "taken (MB)", "growth (MB)", "ms");
  for (const auto& c : cases) {
    benchsupport::PeakRss peak(server.pid());
    std::vector<std::future<Outcome>> runs;
    for (int i = 0; i < c.clients; ++i)
      runs.push_back(std::async(std::launch::async, [&] { return Flood(server.port(), c.head, c.declared); }));
    std::vector<Outcome> outcomes;
    for (auto& r : runs) outcomes.push_back(r.get());
    const double growth = peak.Stop();
    for (const auto& o : outcomes) {
      const double taken = static_cast<double>(o.sent) / kMiB;
      const bool good = o.status >= 400 && taken <= 16 && growth <= 16;
      ok = ok && good;
      std::printf("%-50s %8d %14.1f %12.1f %10.0f %s\n", c.name, o.status, taken, growth, o.ms, good ? "ok" : "MISSED");
    }
  }

  // Slow senders above the minimum rate, and a request measured meanwhile.
  std::vector<std::string> teachers;
  for (int t = 1; t <= 4; ++t) {
    const std::string id = testsupport::One(
        db, "INSERT INTO users (name, email, password_hash, role) VALUES ('Guru Lambat " + std::to_string(t) +
                "', 'guru.lambat" + std::to_string(t) + "@sekolah.local', 'x', 'guru') RETURNING id");
    teachers.push_back(testsupport::StaffToken("guru", std::stoull(id)));
  }
  const std::string admin = testsupport::StaffToken("admin", 1);
  const std::string student = testsupport::StudentToken(1);
  const std::string form = "multipart/form-data; boundary=b";
  struct Slow {
    std::string head;
    std::uint64_t declared;
  };
  struct SlowCase {
    const char* name;
    std::vector<Slow> senders;
    int sender_status;     // what the senders get at once (0: nothing, they hold, or 503 past the places)
    std::string measured;  // the head of a request sent whole while they hold ("": none)
    std::uint64_t measured_size = 0;
  };
  std::vector<SlowCase> slow_cases;
  {
    SlowCase c{"16 speed tests 64 MB at 20 KB/s + a picture", {}, 0, {}};
    for (int i = 0; i < 16; ++i)
      c.senders.push_back({Head("/api/public/speedtest/upload", "", 64 * kMiB, "application/octet-stream"), 64 * kMiB});
    c.measured = Head("/api/admin/banks/1/questions/upload-image", teacher, kMiB, form);
    c.measured_size = kMiB;
    slow_cases.push_back(std::move(c));
  }
  {
    SlowCase c{"student token, 2 x 512 MB to a staff upload", {}, 401, {}};
    for (int i = 0; i < 2; ++i)
      c.senders.push_back({Head("/api/admin/banks/1/questions/upload-image", student, 512 * kMiB, form), 512 * kMiB});
    slow_cases.push_back(std::move(c));
  }
  {
    SlowCase c{"4 teachers x 2 archives 4 GB at 20 KB/s + restore", {}, 0, {}};
    for (const auto& t : teachers)
      for (int i = 0; i < 2; ++i)
        c.senders.push_back({Head("/api/admin/banks/import-archive", t, 4096 * kMiB, form), 4096 * kMiB});
    c.measured = Head("/api/admin/backup/import", admin, 2 * kMiB, form);
    c.measured_size = 2 * kMiB;
    slow_cases.push_back(std::move(c));
  }
  std::printf("\n%-50s %8s %14s %12s %10s\n", "slow senders (20 KB/s)", "status", "senders", "growth (MB)", "ms");
  for (auto& c : slow_cases) {
    benchsupport::PeakRss peak(server.pid());
    std::atomic<bool> stop{false};
    std::vector<std::future<Outcome>> senders;
    for (const auto& s : c.senders)
      senders.push_back(std::async(std::launch::async,
                                   [&, s] { return Trickle(server.port(), s.head, s.declared, 20 * 1024, stop); }));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    Outcome measured;
    if (!c.measured.empty()) measured = Flood(server.port(), c.measured, c.measured_size);
    stop = true;
    std::vector<Outcome> outcomes;
    for (auto& f : senders) outcomes.push_back(f.get());
    const double growth = peak.Stop();
    int sender_status = -1;
    bool senders_ok = true;
    for (const auto& o : outcomes) {
      // Teachers' uploads past the places that are not the administrators'
      // wait for one (503); the others hold.
      senders_ok = senders_ok && (o.status == c.sender_status || (c.sender_status == 0 && o.status == 503));
      sender_status = std::max(sender_status, o.status);
    }
    const bool good =
        senders_ok && growth <= 16 &&
        (c.measured.empty() || (measured.status != 0 && measured.status != 503 && measured.status != 507));
    ok = ok && good;
    std::printf("%-50s %8d %14d %12.1f %10.0f %s\n", c.name, measured.status, sender_status, growth, measured.ms,
                good ? "ok" : "MISSED");
  }
  std::printf("%s\n", ok ? "every target met" : "a target was missed");
  return ok ? 0 : 1;
}
