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
// Then floods of requests that never end, from client addresses of their own
// (127.0.0.x; the test server trusts 127.0.0.1 as a proxy), each connection
// opened again once the server closes it, while students behind the same
// address and another sync their answers (a kept-alive connection) and log
// in (a new connection) once a second: 15,100 logins declaring 200 bytes and
// sending 199 from one address; 9,400 of them from each of two addresses
// (together past the server's connection cap); 1,024 heads declaring 1 MB to
// the login without a byte of body, while a teacher uploads a 200 KB picture
// and a 100 KB question and a student syncs a 100 KB essay.
//
//   the students' syncs and logins   every one answered 200
//   the measured uploads             never 503
//   server growth                    <= 64 MB
//
// Then the same students against clients without a login that read slowly
// or keep a fast churn of unfinished requests: 15,000 readers of the speed
// test's download taking 4 KB every 20 s from one address; 9,400 of them
// from each of two addresses; 15,000 connections with 8 pipelined downloads
// never read; 15,100 unfinished logins opened again as soon as closed (1 ms);
// and that churn against a server whose address cap is 300 with the limit of
// unfinished connections left at its default (1,000). Same targets; during
// the two churns browsers behind the attacked address also ask for the
// student's dashboard on new connections, six at once (as a page load opens
// them; one sent 300 ms after its connection opened, as a browser opens
// connections ahead of its requests) every 500 ms, each counted at its first
// try (no retry):
//
//   new connections' first tries   every one answered 200
//
// Then logins under attack from fifty addresses (oversize_logins.cpp).
//
// Run: build/bin/bench_oversize (needs PGHOST/PGPORT/PGUSER). Exit code 1 when
// a target is missed. Each --server PATH names a server executable to run
// everything against (the one built beside this benchmark when none is
// named), in turns, --rounds times; with --churn only the two churns run:
//   build/bin/bench_oversize --server OLD --server NEW --rounds 2
//   build/bin/bench_oversize --churn --server OLD --server NEW --rounds 3
// `bench_oversize logins [server]` runs only the logins, against another
// server executable when given (the code before, for a comparison).

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_support.h"
#include "bench/oversize_logins.h"
#include "tests/support/exam_fixture.h"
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
                 const std::string& type = "application/json", const std::string& extra = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: bench\r\n" +
         (token.empty() ? "" : "Authorization: Bearer " + token + "\r\n") + extra + "Content-Type: " + type +
         "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// A request sent whole from an address of its own, and its answer.
Outcome Whole(int port, const std::string& request) {
  Outcome o;
  const auto t0 = Clock::now();
  int fd = testsupport::ConnectLoopback(port, std::chrono::seconds(30), "127.0.0.5");
  if (fd >= 0 && testsupport::SendAll(fd, request)) o.status = testsupport::ReadAnswer(fd).status;
  if (fd >= 0) ::close(fd);
  o.sent = request.size();
  o.ms = benchsupport::Ms(t0, Clock::now());
  return o;
}

// A student of the floods: an exam session with an essay, and the address
// the student's requests come from.
struct Pupil {
  std::string from, code, token;
  std::uint64_t session = 0, question = 0;
};

// Requests of students answered, and the slowest.
struct Served {
  int requests = 0, answered = 0;
  double slowest_ms = 0;
  std::map<int, int> failed;  // status (0: no answer) -> how many
  void Add(int status, double ms) {
    ++requests;
    answered += status == 200;
    if (status != 200) ++failed[status];
    slowest_ms = std::max(slowest_ms, ms);
  }
  // " (status 0 x3, 503 x1)" for what was not answered 200.
  std::string Failures() const {
    std::string out;
    for (const auto& [status, n] : failed)
      out += (out.empty() ? " (status " : ", ") + std::to_string(status) + " x" + std::to_string(n);
    return out.empty() ? out : out + ")";
  }
};

std::string SyncBody(const Pupil& p, std::size_t essay) {
  return R"({"answers":[{"question_id":)" + std::to_string(p.question) + R"(,"option_id":null,"essay_text":")" +
         std::string(essay, 'e') + R"(","is_doubtful":false}]})";
}

// One request on fd (a new connection from the pupil's address when fd < 0,
// closed after); its status, 0 when none came.
int Ask(int port, const Pupil& p, int& fd, const std::string& request) {
  const bool fresh = fd < 0;
  if (fresh) fd = testsupport::ConnectLoopback(port, std::chrono::seconds(30), p.from);
  // -1: no connection; -2: the request could not be sent; 0: no answer.
  int status = -1;
  if (fd >= 0) status = testsupport::SendAll(fd, request) ? testsupport::ReadAnswer(fd).status : -2;
  if (fresh || status <= 0) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  return status;
}

// The pupil syncs a short answer on a kept-alive connection and logs in on a
// new one, once a second, until stop is set.
void Study(int port, const Pupil& p, const std::atomic<bool>& stop, Served& syncs, Served& logins) {
  const std::string sync = SyncBody(p, 1000);
  const std::string login = R"({"student_id":")" + p.code + R"(","password":"rahasia"})";
  int kept = -1;
  while (!stop.load()) {
    const auto t0 = Clock::now();
    const int synced = Ask(
        port, p, kept, Head("/api/student/exam/" + std::to_string(p.session) + "/sync", p.token, sync.size()) + sync);
    const auto t1 = Clock::now();
    syncs.Add(synced, benchsupport::Ms(t0, t1));
    int fresh = -1;
    const int logged_in =
        Ask(port, p, fresh,
            Head("/api/auth/student/login", "", login.size(), "application/json", "Connection: close\r\n") + login);
    logins.Add(logged_in, benchsupport::Ms(t1, Clock::now()));
    std::this_thread::sleep_until(t0 + std::chrono::seconds(1));
  }
  if (kept >= 0) ::close(kept);
}

// Browsers behind the pupil's address open new connections as a page load
// does, several at once: 6 requests of the student's dashboard, each on a
// connection of its own and one of them sent 300 ms after its connection
// opened (a browser opens connections ahead of its requests), every 500 ms
// until stop is set, each counted at its first try.
void NewConnections(int port, const Pupil& p, const std::atomic<bool>& stop, Served& served) {
  const std::string request = "GET /api/student/dashboard/schedules HTTP/1.1\r\nHost: bench\r\nAuthorization: Bearer " +
                              p.token + "\r\nConnection: close\r\n\r\n";
  while (!stop.load()) {
    const auto t0 = Clock::now();
    std::vector<std::future<Outcome>> burst;
    for (int i = 0; i < 6; ++i) {
      burst.push_back(std::async(std::launch::async, [&, ahead = i == 0] {
        Outcome o;
        const auto start = Clock::now();
        const int fd = testsupport::ConnectLoopback(port, std::chrono::seconds(30), p.from);
        o.status = -1;
        if (fd >= 0) {
          if (ahead) std::this_thread::sleep_for(std::chrono::milliseconds(300));
          o.status = testsupport::SendAll(fd, request) ? testsupport::ReadAnswer(fd).status : -2;
          ::close(fd);
        }
        o.ms = benchsupport::Ms(start, Clock::now());
        return o;
      }));
    }
    for (auto& f : burst) {
      const Outcome o = f.get();
      served.Add(o.status, o.ms);
    }
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(500));
  }
}

struct Args {
  bool churn_only = false;
  std::vector<std::string> servers;  // executables to alternate (empty: the one built here)
  int rounds = 1;
};

Args ReadArgs(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--churn") {
      a.churn_only = true;
    } else if (arg == "--server" && i + 1 < argc) {
      a.servers.push_back(argv[++i]);
    } else if (arg == "--rounds" && i + 1 < argc) {
      a.rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_oversize [--churn] [--server PATH]... [--rounds N]\n");
      std::exit(2);
    }
  }
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "logins") {
    testsupport::TestDatabase db;
    return oversize_logins::Run(db, argc > 2 ? argv[2] : "") ? 0 : 1;
  }
  const Args args = ReadArgs(argc, argv);
  testsupport::TestDatabase db;
  auto env = testsupport::ServerEnv(db.Host(), db.Port(), db.User(), db.name());
  env["MAX_PACKAGE_UPLOAD_MB"] = "8192";
  {
    // The schema and the seed, made by the first start.
    testsupport::ServerProcess schema(env);
    if (!benchsupport::StartServer(schema)) return 2;
    schema.Stop();
  }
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
  const auto oversize = [&](testsupport::ServerProcess& server, const std::string& who) {
    std::printf("%-50s %8s %14s %12s %10s\n", ("case" + who).c_str(), "status", "taken (MB)", "growth (MB)", "ms");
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
        std::printf("%-50s %8d %14.1f %12.1f %10.0f %s\n", c.name, o.status, taken, growth, o.ms,
                    good ? "ok" : "MISSED");
      }
    }
  };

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
  const auto slow = [&](testsupport::ServerProcess& server, const std::string& who) {
    std::printf("\n%-50s %8s %14s %12s %10s\n", ("slow senders (20 KB/s)" + who).c_str(), "status", "senders",
                "growth (MB)", "ms");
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
  };
  // Floods of unfinished requests while students sync and log in.
  testsupport::ExamFixture fx(db);
  const auto group = fx.Group("Banjir");
  const auto bank = fx.Bank();
  const auto essay = fx.Question(bank, "essay", "Uraikan.");
  testsupport::ScheduleSpec spec;
  spec.banks = {bank};
  spec.groups = {group};
  const auto schedule = fx.Schedule(spec);
  std::vector<Pupil> pupils;
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    Pupil p;
    p.from = from;
    p.code = "BJR" + std::to_string(pupils.size() + 1);
    const auto id = fx.Student(p.code, group);
    p.token = testsupport::StudentToken(id);
    p.question = essay;
    const std::string e = std::to_string(essay);
    p.session = fx.Session(schedule, id, "ongoing", "started_at, answers, question_sequence",
                           "now(), '{\"" + e +
                               "\":{\"selected_option_id\":null,\"essay_answer\":null,\"is_doubtful\":false,"
                               "\"score_obtained\":0}}'::jsonb, '[" +
                               e + "]'::jsonb");
    pupils.push_back(std::move(p));
  }
  const std::string part_login = Head("/api/auth/student/login", "", 200) + std::string(199, 'l');
  const std::string download = "GET /api/public/speedtest/download HTTP/1.1\r\nHost: bench\r\n\r\n";
  std::string pipelined;
  for (int i = 0; i < 8; ++i) pipelined += download;
  // The same server with an address cap of 300 (the limit of unfinished
  // connections at its default), started in its place for the last case.
  auto capped_env = env;
  capped_env["HTTP_MAX_CONNS_PER_IP"] = "300";
  using std::chrono::milliseconds;
  struct FloodCase {
    const char* name;
    std::vector<std::pair<std::string, std::size_t>> floods;  // address, connections
    std::string text;
    std::vector<const Pupil*> students;
    bool uploads = false;   // a teacher's picture and question, a student's long essay, measured meanwhile
    milliseconds pace{10};  // closed connections are opened again after this
    milliseconds every{0};  // slow readers: 4 KB taken this often (0: the flood only sends)
    bool capped = false;    // against the server whose address cap is 300
    bool churn = false;     // new connections' logins counted at their first try too
  };
  const milliseconds never = std::chrono::hours(1);
  const std::vector<FloodCase> flood_cases = {
      {"15,100 logins 199 of 200 bytes, one address", {{"127.0.0.2", 15100}}, part_login, {&pupils[0], &pupils[1]}},
      {"9,400 such logins from each of two addresses",
       {{"127.0.0.2", 9400}, {"127.0.0.4", 9400}},
       part_login,
       {&pupils[1]}},
      {"1,024 heads of 1 MB to the login, no body byte",
       {{"127.0.0.2", 1024}},
       Head("/api/auth/student/login", "", kMiB),
       {&pupils[0], &pupils[1]},
       true},
      {"15,000 readers of the speed test, 4 KB per 20 s, one address",
       {{"127.0.0.2", 15000}},
       download,
       {&pupils[0], &pupils[1]},
       false,
       milliseconds(10),
       std::chrono::seconds(20)},
      {"9,400 such readers from each of two addresses",
       {{"127.0.0.2", 9400}, {"127.0.0.4", 9400}},
       download,
       {&pupils[1]},
       false,
       milliseconds(10),
       std::chrono::seconds(20)},
      {"15,000 connections with 8 pipelined downloads never read",
       {{"127.0.0.2", 15000}},
       pipelined,
       {&pupils[0], &pupils[1]},
       false,
       milliseconds(10),
       never},
      {"15,100 unfinished logins opened again at once, one address",
       {{"127.0.0.2", 15100}},
       part_login,
       {&pupils[0], &pupils[1]},
       false,
       milliseconds(1),
       milliseconds(0),
       false,
       true},
      {"the same churn, address cap 300, unfinished limit at 1,000",
       {{"127.0.0.2", 15100}},
       part_login,
       {&pupils[0]},
       false,
       milliseconds(1),
       milliseconds(0),
       true,
       true},
  };
  // One flood case against a running server; `who` names the server in turns.
  const auto run_case = [&](testsupport::ServerProcess& target, const FloodCase& c, const std::string& who) {
    benchsupport::PeakRss peak(target.pid());
    std::vector<std::unique_ptr<testsupport::Flood>> floods;
    for (const auto& [from, n] : c.floods)
      floods.push_back(std::make_unique<testsupport::Flood>(target.port(), from, n, c.text, c.pace, 50, c.every));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::atomic<bool> stop{false};
    std::vector<Served> syncs(c.students.size()), logins(c.students.size());
    Served fresh;  // the first student's new connections, at their first try
    std::vector<std::thread> studying;
    for (std::size_t i = 0; i < c.students.size(); ++i)
      studying.emplace_back([&, i] { Study(target.port(), *c.students[i], stop, syncs[i], logins[i]); });
    if (c.churn) studying.emplace_back([&] { NewConnections(target.port(), *c.students[0], stop, fresh); });
    std::vector<std::pair<const char*, Outcome>> uploads;
    if (c.uploads) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      const std::string picture =
          "--b\r\nContent-Disposition: form-data; name=\"image\"; filename=\"foto.png\"\r\n\r\n" +
          benchsupport::Noise(200 * 1024, 7) + "\r\n--b--\r\n";
      uploads.emplace_back("a teacher's 200 KB picture",
                           Whole(target.port(), Head("/api/admin/banks/1/questions/upload-image", teacher,
                                                     picture.size(), "multipart/form-data; boundary=b") +
                                                    picture));
      const std::string question =
          R"({"question_type":"essay","content":")" + std::string(100 * 1024, 'q') + R"(","weight":1})";
      uploads.emplace_back(
          "a teacher's 100 KB question",
          Whole(target.port(), Head("/api/admin/banks/1/questions", teacher, question.size()) + question));
      const std::string long_essay = SyncBody(pupils[2], 100 * 1024);
      uploads.emplace_back("a student's 100 KB essay",
                           Whole(target.port(), Head("/api/student/exam/" + std::to_string(pupils[2].session) + "/sync",
                                                     pupils[2].token, long_essay.size()) +
                                                    long_essay));
    }
    std::this_thread::sleep_for(std::chrono::seconds(15));
    stop = true;
    for (auto& t : studying) t.join();
    std::uint64_t opened = 0, cut = 0, refused = 0;
    for (const auto& f : floods) {
      f->Stop();
      opened += f->Opened();
      cut += f->Cut();
      refused += f->Answered();
    }
    floods.clear();
    const double growth = peak.Stop();
    const std::string name = std::string(c.name) + who;
    std::printf("%-70s flood connections opened %llu, closed by the server %llu, answered %llu\n", name.c_str(),
                static_cast<unsigned long long>(opened), static_cast<unsigned long long>(cut),
                static_cast<unsigned long long>(refused));
    for (std::size_t i = 0; i < c.students.size(); ++i) {
      const bool good = syncs[i].answered == syncs[i].requests && logins[i].answered == logins[i].requests &&
                        syncs[i].requests > 0 && growth <= 64;
      ok = ok && good;
      const std::string student = name + " (student at " + c.students[i]->from + ")";
      std::printf("%-70s %4d/%-4d %4d/%-4d %12.1f %12.1f %s\n", student.c_str(), syncs[i].answered, syncs[i].requests,
                  logins[i].answered, logins[i].requests, std::max(syncs[i].slowest_ms, logins[i].slowest_ms), growth,
                  good ? "ok" : "MISSED");
    }
    if (c.churn) {
      const bool good = fresh.requests > 0 && fresh.answered == fresh.requests;
      ok = ok && good;
      std::printf("%-70s new connections' dashboards at their first try %d/%d%s, slowest %.1f ms %s\n", name.c_str(),
                  fresh.answered, fresh.requests, fresh.Failures().c_str(), fresh.slowest_ms, good ? "ok" : "MISSED");
    }
    for (const auto& [what, o] : uploads) {
      const bool good = o.status != 0 && o.status != 503;
      ok = ok && good;
      std::printf("%-70s %8d %10.0f ms %s\n", what, o.status, o.ms, good ? "ok" : "MISSED");
    }
  };
  // Every server named, in turns (the one built here when none is): the
  // bodies and slow senders, then the floods on the same server, then the
  // capped server's; with --churn the two churns only.
  const std::vector<std::string> servers = args.servers.empty() ? std::vector<std::string>{""} : args.servers;
  for (int round = 1; round <= args.rounds; ++round) {
    for (std::size_t k = 0; k < servers.size(); ++k) {
      const std::string who = servers.size() > 1 || args.rounds > 1
                                  ? " [round " + std::to_string(round) + ", server " + std::to_string(k + 1) + "]"
                                  : "";
      for (const bool capped : {false, true}) {
        testsupport::ServerProcess target(capped ? capped_env : env);
        if (!servers[k].empty()) target.SetBinary(servers[k]);
        if (!benchsupport::StartServer(target)) return 2;
        if (!capped && !args.churn_only) {
          oversize(target, who);
          slow(target, who);
        }
        if (!capped)
          std::printf("\n%-70s %9s %9s %12s %12s\n", ("floods (re-opened when closed)" + who).c_str(), "syncs",
                      "logins", "slowest (ms)", "growth (MB)");
        for (const auto& c : flood_cases)
          if (c.capped == capped && (c.churn || !args.churn_only)) run_case(target, c, who);
        target.Stop();
      }
    }
  }
  if (!args.churn_only) {
    testsupport::TestDatabase logins_db;
    ok = oversize_logins::Run(logins_db, "") && ok;
  }
  std::printf("%s\n", ok ? "every target met" : "a target was missed");
  return ok ? 0 : 1;
}
