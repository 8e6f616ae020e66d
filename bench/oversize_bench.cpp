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
// Run: build/bin/bench_oversize (needs PGHOST/PGPORT/PGUSER). Exit code 1 when
// a target is missed.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <string>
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

std::string Head(const std::string& path, const std::string& token, std::uint64_t length,
                 const std::string& type = "application/json") {
  return "POST " + path + " HTTP/1.1\r\nHost: bench\r\n" +
         (token.empty() ? "" : "Authorization: Bearer " + token + "\r\n") + "Content-Type: " + type +
         "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

}  // namespace

int main() {
  testsupport::TestDatabase db;
  testsupport::ServerProcess server(testsupport::ServerEnv(db.Host(), db.Port(), db.User(), db.name()));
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
  std::printf("%s\n", ok ? "every target met" : "a target was missed");
  return ok ? 0 : 1;
}
