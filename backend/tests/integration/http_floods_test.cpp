// Clients without a login that keep requests unfinished or read their
// answers slowly, through the HTTP server in process (raw sockets from
// several loopback addresses, each a client address of its own, and small
// caps): every body and every answer is timed, an address holds few
// connections without a whole request (the one arriving longest giving way
// to a new one, however fast the churn) and few slow answers to clients
// without a login, heads hold nothing of the body budget and bodies without
// a login only a small part of it, while a student's syncs and logins and a
// teacher's picture are answered.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/httpx/server.h"
#include "internal/router/engine.h"
#include "tests/support/http_server.h"
#include "tests/support/server.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::ClosedWithin;
using testsupport::Flood;
using testsupport::ReadAnswer;
using testsupport::SendAll;

using testsupport::kKB;
using testsupport::kMB;

std::string Post(const std::string& path, const std::string& authorization, std::uint64_t length,
                 const std::string& type = "application/json", const std::string& extra = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: sekolah\r\n" +
         (authorization.empty() ? "" : "Authorization: Bearer " + authorization + "\r\n") + extra +
         "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// The student login the floods hit: 200 bytes declared, 199 sent.
std::string PartLogin() { return Post("/api/auth/student/login", "", 200) + std::string(199, 'l'); }

// The public download the slow readers ask for (no login): 2 MB.
const std::string kDownload = "GET /download HTTP/1.1\r\nHost: sekolah\r\n\r\n";

class HttpFloodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.Root().POST("/api/auth/student/login", [](httpx::Context& c) { c.res.Text(200, "token"); });
    // "siswa" is the student, "guru" a teacher: logins the server signed.
    engine_.Root().POST("/api/student/exam/1/sync", [](httpx::Context& c) {
      const bool student = c.req.headers.Get("Authorization") == "Bearer siswa";
      c.res.Text(student ? 200 : 401, std::to_string(c.req.body.size()));
    });
    engine_.Root().POST("/api/admin/picture", [](httpx::Context& c) {
      const httpx::MultipartPart* part = c.req.FormFile("file");
      c.res.Text(part ? 200 : 400, part ? std::to_string(part->data.size()) : "no file");
    });
    engine_.Root().GET("/ping", [](httpx::Context& c) { c.res.Text(200, "pong"); });
    engine_.Root().GET("/download", [](httpx::Context& c) { c.res.Text(200, std::string(2 * kMB, 'd')); });
    // A student's dashboard: "siswa" only.
    engine_.Root().GET("/api/student/dashboard", [](httpx::Context& c) {
      c.res.Text(c.req.headers.Get("Authorization") == "Bearer siswa" ? 200 : 401, "dasbor");
    });
  }
  void TearDown() override {
    floods_.clear();
    for (int fd : open_) ::close(fd);
    if (server_) server_->Shutdown(5s);
    server_.reset();
  }

  // Small caps: 24 connections an address, 8 of them without a whole
  // request; bodies with 3 s to spare; an 8 MB budget; 1 MB without a login.
  void Start(const std::function<void(httpx::ServerOptions&)>& tune = {}) {
    httpx::ServerOptions o = testsupport::LoopbackServer();
    o.fast_lane_prefix = "/api/student/exam/";
    o.max_connections = 200;
    o.max_connections_per_address = 24;
    o.max_new_connections_per_address = 8;
    o.body_timeout = 3s;
    o.min_body_rate = 16 * kKB;
    o.max_body_bytes = 4 * kMB;
    o.plain_body_bytes = kMB;
    o.body_budget_bytes = 8 * kMB;
    o.body_limit = [](const httpx::BodyHead& head) { return head.has_credentials ? 4 * kMB : kMB; };
    o.spool.credentials = [](const std::string& authorization) {
      return authorization == "Bearer siswa" || authorization == "Bearer guru";
    };
    if (tune) tune(o);
    server_ = std::make_unique<httpx::Server>(o, [this](httpx::Context& c) { engine_.Serve(c); });
    ASSERT_EQ(server_->Start(), "");
  }

  // A connection from the address (closed with the test), -1 when refused.
  // Students at two addresses connect at once: the list has a lock.
  int Connect(const std::string& from) {
    const int fd = testsupport::ConnectLoopback(server_->Port(), 10s, from);
    std::lock_guard lock(open_mu_);
    if (fd >= 0) open_.push_back(fd);
    return fd;
  }
  void Close(int& fd) {
    {
      std::lock_guard lock(open_mu_);
      std::erase(open_, fd);
    }
    ::close(fd);
    fd = -1;
  }
  // Closed connections are opened again every 20 ms (every `pace`).
  void StartFlood(const std::string& from, std::size_t connections, const std::string& text,
                  std::chrono::milliseconds pace = 20ms) {
    floods_.push_back(std::make_unique<Flood>(server_->Port(), from, connections, text, pace));
  }
  // Readers that take 4 KB of their answers every `every`.
  void StartReaders(const std::string& from, std::size_t connections, const std::string& request,
                    std::chrono::milliseconds every) {
    floods_.push_back(std::make_unique<Flood>(server_->Port(), from, connections, request, 20ms, 0, every));
  }

  // A student's dashboard on a new connection every 100 ms for `run`: how
  // many were asked, and what those not answered 200 got.
  std::pair<int, std::string> Dashboards(const std::string& from, std::chrono::milliseconds run) {
    int asked = 0;
    std::string failures;
    const auto until = std::chrono::steady_clock::now() + run;
    while (std::chrono::steady_clock::now() < until) {
      ++asked;
      int fd = Connect(from);
      const int status =
          fd < 0 ? -1
          : !SendAll(fd, "GET /api/student/dashboard HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer siswa\r\n\r\n")
              ? -2
              : ReadAnswer(fd).status;
      if (fd >= 0) Close(fd);
      if (status != 200) failures += " " + std::to_string(status);
      std::this_thread::sleep_for(100ms);
    }
    return {asked, failures};
  }

  // A student at an address: a sync every 100 ms on a kept-alive connection
  // (opened again only when the server closed it) and a login on a new
  // connection each time, for `run`. Counts the requests and those not
  // answered 200. A login refused or cut is tried twice more 100 ms apart,
  // as a student taps again: on a machine busy with other work the flood's
  // connections may all be too young, or still unread, to give way to it, a
  // moment the attacked address meets now and then, never for long
  // (`retried` counts them).
  struct Student {
    int requests = 0, failed = 0, reconnects = 0, retried = 0;
    std::string failures;  // what went wrong, for the failure message
  };
  Student Study(const std::string& from, std::chrono::milliseconds run) {
    Student s;
    const std::string sync = R"({"answers":[{"question_id":1,"option_id":2}]})";
    const std::string login = R"({"username":"S001","password":"rahasia"})";
    const auto log_in = [&] {
      int fresh = Connect(from);
      const int status = fresh < 0 ? -1
                         : !SendAll(fresh, Post("/api/auth/student/login", "", login.size(), "application/json",
                                                "Connection: close\r\n") +
                                               login)
                             ? -2
                             : ReadAnswer(fresh).status;
      if (fresh >= 0) Close(fresh);
      if (status != 200) s.failures += " login:" + std::to_string(status);
      return status == 200;
    };
    int kept = -1;
    const auto until = std::chrono::steady_clock::now() + run;
    while (std::chrono::steady_clock::now() < until) {
      if (kept < 0) {
        kept = Connect(from);
        ++s.reconnects;
      }
      ++s.requests;
      if (const int status = kept < 0 ? -1
                             : !SendAll(kept, Post("/api/student/exam/1/sync", "siswa", sync.size()) + sync)
                                 ? -2
                                 : ReadAnswer(kept).status;
          status != 200) {
        ++s.failed;
        s.failures += " sync:" + std::to_string(status);
        if (kept >= 0) Close(kept);
      }
      ++s.requests;
      if (!log_in()) {
        ++s.retried;
        bool in = false;
        for (int again = 0; again < 2 && !in; ++again) {
          std::this_thread::sleep_for(100ms);
          in = log_in();
        }
        if (!in) ++s.failed;
      }
      std::this_thread::sleep_for(100ms);
    }
    if (kept >= 0) Close(kept);
    return s;
  }

  // The student behind the attacked address (127.0.0.2) and one at another
  // study for 5 s: every request answered, the kept-alive connection kept.
  void ExpectBothStudentsServed() {
    auto other = std::async(std::launch::async, [this] { return Study("127.0.0.3", 5s); });
    const Student same = Study("127.0.0.2", 5s);
    const Student elsewhere = other.get();
    ExpectServed(same);
    ExpectServed(elsewhere);
    EXPECT_GE(same.requests, 20);
    EXPECT_EQ(same.reconnects, 1) << "the kept-alive connection stays";
  }

  // Every request answered, a login at most once in ten after a retry.
  static void ExpectServed(const Student& s) {
    EXPECT_EQ(s.failed, 0) << "of " << s.requests << ":" << s.failures;
    EXPECT_LE(s.retried * 10, s.requests) << s.failures;
  }

  router::Engine engine_;
  std::unique_ptr<httpx::Server> server_;
  std::mutex open_mu_;
  std::vector<int> open_;
  std::vector<std::unique_ptr<Flood>> floods_;
};

// A body that does not come is cut whatever its size, as a head is, with
// no answer; a student's 100 KB sync on a slow phone network (8 KB/s, half
// the minimum rate) is taken. The server's own settings: 10 s to spare, 16
// KB/s.
TEST_F(HttpFloodsTest, EveryBodyIsTimed) {
  Start([](httpx::ServerOptions& o) { o.body_timeout = 10s; });
  const auto t0 = std::chrono::steady_clock::now();
  const int part = Connect("127.0.0.2");
  ASSERT_TRUE(SendAll(part, PartLogin()));
  const int none = Connect("127.0.0.3");
  ASSERT_TRUE(SendAll(none, Post("/api/student/exam/1/sync", "siswa", 100 * kKB)));
  const int slow = Connect("127.0.0.4");
  auto slow_sync = std::async(std::launch::async, [slow] {
    const std::string body(100 * kKB, 's');
    if (!SendAll(slow, Post("/api/student/exam/1/sync", "siswa", body.size()))) return Answer{};
    for (std::size_t at = 0; at < body.size(); at += 800) {
      std::this_thread::sleep_for(100ms);
      if (!SendAll(slow, std::string_view(body).substr(at, 800))) return Answer{};
    }
    return ReadAnswer(slow);
  });
  for (int fd : {part, none}) {
    bool closed = false;
    EXPECT_EQ(testsupport::DrainUntilClosed(fd, 15s, closed), 0u) << "cut without an answer";
    EXPECT_TRUE(closed);
  }
  const double cut_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(cut_after, 9.5);
  EXPECT_LT(cut_after, 12.0);
  const Answer a = slow_sync.get();
  EXPECT_EQ(a.status, 200) << a.head;
  EXPECT_EQ(a.body, std::to_string(100 * kKB));
}

// The flood of the attack: logins of 200 bytes declared and 199 sent, from
// one address, more at once than its cap, each opened again once closed.
// The address holds 8 such connections at most, the one arriving longest
// giving way to a new one: the student behind the same address and one at
// another address have every sync and login answered.
TEST_F(HttpFloodsTest, ASlowBodyFloodFromOneAddressKeepsNoStudentOut) {
  Start();
  StartFlood("127.0.0.2", 32, PartLogin());
  std::this_thread::sleep_for(500ms);
  ExpectBothStudentsServed();
  // The flood's connections were closed to make room and cut for their bodies, never answered.
  EXPECT_GT(floods_[0]->Opened(), 32u);
  EXPECT_GT(floods_[0]->Cut(), 0u);
}

// The same flood from two addresses against a server capped at 28
// connections: without the limit of new connections they would fill it (24
// each). Another user's idle connections and the student at a third
// address keep theirs.
TEST_F(HttpFloodsTest, ASlowBodyFloodFromTwoAddressesLeavesTheServersCapAlone) {
  Start([](httpx::ServerOptions& o) { o.max_connections = 28; });
  std::vector<int> idle;
  for (int i = 0; i < 6; ++i) {
    idle.push_back(Connect("127.0.0.5"));
    ASSERT_TRUE(SendAll(idle.back(), "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(ReadAnswer(idle.back()).status, 200);
  }
  StartFlood("127.0.0.2", 24, PartLogin());
  StartFlood("127.0.0.4", 24, PartLogin());
  std::this_thread::sleep_for(500ms);
  const Student s = Study("127.0.0.3", 5s);
  ExpectServed(s);
  EXPECT_EQ(s.reconnects, 1);
  for (int fd : idle) {
    ASSERT_TRUE(SendAll(fd, "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(ReadAnswer(fd).body, "pong") << "an idle connection was closed";
  }
}

// Connections the address gate refuses end their accept like any other: a
// burst of them, several times the server's cap, leaves accepting as it was
// (nothing held back at the cap, no accept taken for failed and started
// twice) and a client at another address is answered at once.
TEST_F(HttpFloodsTest, RefusedConnectionsLeaveAcceptingAsItWas) {
  std::mutex mu;
  std::vector<std::string> warnings;
  Start([&](httpx::ServerOptions& o) {
    o.max_connections = 28;
    o.max_connections_per_address = 2;
    // No limit of unfinished connections: the two logins below hold the places.
    o.max_new_connections_per_address = 0;
    o.warn_interval = 0s;
    o.warn = [&](const std::string& w) {
      std::lock_guard lock(mu);
      warnings.push_back(w);
    };
  });
  // Two logins under way hold the address's places (neither stalls in the
  // second this takes).
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(SendAll(Connect("127.0.0.2"), PartLogin()));
  for (int i = 0; i < 100; ++i) {
    int fd = Connect("127.0.0.2");
    ASSERT_EQ(ReadAnswer(fd).status, 503) << "connection " << i;
    Close(fd);
  }
  const int other = Connect("127.0.0.3");
  ASSERT_TRUE(SendAll(other, "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(ReadAnswer(other).body, "pong");
  std::this_thread::sleep_for(1200ms);  // the watchdog looks twice
  std::lock_guard lock(mu);
  for (const auto& w : warnings) {
    EXPECT_EQ(w.find("Batas koneksi tercapai"), std::string::npos) << w;
    EXPECT_EQ(w.find("gagal diterima"), std::string::npos) << w;
  }
}

// Heads declaring 1 MB to the login, without a login and without a byte of
// body, from four addresses: they hold nothing of the body budget. Bodies
// without a login that do come hold 1 MB of the 8 together at most. A
// teacher's picture and a student's 100 KB sync are taken meanwhile.
TEST_F(HttpFloodsTest, ClientsWithoutALoginHoldLittleOfTheBodyBudget) {
  Start();
  const std::string head = Post("/api/auth/student/login", "", kMB);
  std::vector<int> heads;
  for (int a = 2; a <= 5; ++a) {
    for (int i = 0; i < 8; ++i) {
      heads.push_back(Connect("127.0.0." + std::to_string(a)));
      ASSERT_TRUE(SendAll(heads.back(), head));
    }
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server_->Holdings().memory_reserved, 0u) << "nothing for what a head declares";
  // Anonymous bodies coming: 900 KB of 1 MB on eight connections.
  std::vector<int> bodies;
  for (int i = 0; i < 8; ++i) {
    bodies.push_back(Connect("127.0.0.6"));
    SendAll(bodies.back(), head + std::string(900 * kKB, 'b'));
  }
  std::this_thread::sleep_for(300ms);
  const httpx::BodyHoldings held = server_->Holdings();
  EXPECT_GT(held.memory_without_login, 0u);
  EXPECT_LE(held.memory_without_login, kMB);
  EXPECT_EQ(held.memory_reserved, held.memory_without_login);

  const std::string picture(200 * kKB, 'p');
  const std::string form =
      "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"foto.png\"\r\n\r\n" + picture + "\r\n--b--\r\n";
  const int teacher = Connect("127.0.0.7");
  ASSERT_TRUE(
      SendAll(teacher, Post("/api/admin/picture", "guru", form.size(), "multipart/form-data; boundary=b") + form));
  const Answer pic = ReadAnswer(teacher);
  EXPECT_EQ(pic.status, 200) << pic.head << pic.body;
  EXPECT_EQ(pic.body, std::to_string(picture.size()));
  const std::string sync(100 * kKB, 's');
  const int student = Connect("127.0.0.8");
  ASSERT_TRUE(SendAll(student, Post("/api/student/exam/1/sync", "siswa", sync.size()) + sync));
  const Answer synced = ReadAnswer(student);
  EXPECT_EQ(synced.status, 200) << synced.head << synced.body;

  // The heads' bodies never came: cut with the time-out, holding nothing.
  for (int fd : heads) EXPECT_TRUE(ClosedWithin(fd, 10s));
  for (int& fd : bodies) Close(fd);
  for (int i = 0; i < 200 && server_->Holdings().memory_reserved > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server_->Holdings().memory_reserved, 0u);
}

// Clients without a login reading the public download at 2 KB a second
// from one address, more at once than its cap (24): the answers are timed
// (4 KB/s with 3 s to spare), answers waiting for them hold at most 3 of
// the address's places, and at the cap they give way before a new client
// is refused. The student behind the same address and one at another address
// have every sync and login answered.
TEST_F(HttpFloodsTest, SlowReadersFromOneAddressKeepNoStudentOut) {
  Start();
  StartReaders("127.0.0.2", 40, kDownload, 2000ms);
  std::this_thread::sleep_for(1500ms);
  ExpectBothStudentsServed();
  EXPECT_GT(floods_[0]->Cut(), 0u) << "the readers were cut and gave way";
}

// Pipelined requests whose answers are never read, filling the address's
// cap: they give way to the student, and each is cut within the time to
// spare, not after a minute.
TEST_F(HttpFloodsTest, UnreadPipelinedAnswersGiveWay) {
  Start();
  std::string pipelined;
  for (int i = 0; i < 8; ++i) pipelined += kDownload;
  std::vector<int> unread;
  for (int i = 0; i < 24; ++i) {
    unread.push_back(Connect("127.0.0.2"));
    ASSERT_TRUE(SendAll(unread.back(), pipelined));
  }
  std::this_thread::sleep_for(1500ms);
  const Student s = Study("127.0.0.2", 3s);
  ExpectServed(s);
  // By now each was cut (3 s to spare): read at last, it ends before its
  // answers do (not cut, all eight would come and it would stay open).
  std::this_thread::sleep_for(4s);
  for (int fd : unread) {
    bool closed = false;
    EXPECT_LT(testsupport::DrainUntilClosed(fd, 5s, closed), 8 * 2 * kMB);
    EXPECT_TRUE(closed) << "an unread answer held its connection";
  }
}

// Unfinished logins re-opened as soon as they are closed, from the
// student's own address: the one arriving longest gives way to each new
// connection, so new logins and dashboards from that address get in, and
// the kept-alive syncs go on.
TEST_F(HttpFloodsTest, UnfinishedRequestsChurnedAtOnceKeepNoNewClientOut) {
  Start();
  StartFlood("127.0.0.2", 32, PartLogin(), 1ms);
  std::this_thread::sleep_for(500ms);
  auto dashboards = std::async(std::launch::async, [this] { return Dashboards("127.0.0.2", 5s); });
  const Student s = Study("127.0.0.2", 5s);
  const auto [asked, failures] = dashboards.get();
  ExpectServed(s);
  EXPECT_GE(asked, 20);
  EXPECT_EQ(failures, "");
  EXPECT_GT(floods_[0]->Opened(), 200u) << "a fast churn";
}

// Whole requests on new connections from an address that churns unfinished
// ones, re-opened as soon as they are closed: a request that comes whole
// (head and body at once) is answered at its first try, never cut to make
// room for a newer connection, whatever the address's caps: sent as soon as
// its connection opens, a moment after (a busy client, a browser's
// connection opened ahead), or from a burst of connections opened at once;
// the churn's connections are the ones that give way.
TEST_F(HttpFloodsTest, AWholeRequestIsNeverCutForUnfinishedOnes) {
  struct Case {
    const char* what;
    std::size_t per_address, new_per_address, flood;
  };
  const std::vector<Case> cases = {
      {"16 unfinished of 48", 48, 16, 64},
      {"the address cap lowered below the unfinished limit (50 of 100)", 100, 1000, 120},
  };
  const std::string login = R"({"username":"S001","password":"rahasia"})";
  const std::string request =
      Post("/api/auth/student/login", "", login.size(), "application/json", "Connection: close\r\n") + login;
  // Requests from the address on new connections, each sent whole `after`
  // its connection opened: what those not answered 200 got.
  const auto ask = [&](int n, std::chrono::milliseconds after) {
    std::string failures;
    for (int i = 0; i < n; ++i) {
      int fd = Connect("127.0.0.2");
      if (after.count() > 0) std::this_thread::sleep_for(after);
      const int status = fd < 0 ? -1 : !SendAll(fd, request) ? -2 : ReadAnswer(fd).status;
      if (fd >= 0) Close(fd);
      if (status != 200) failures += " " + std::to_string(status) + (after.count() > 0 ? " (sent after a pause)" : "");
    }
    return failures;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Start([&](httpx::ServerOptions& o) {
      o.max_connections_per_address = c.per_address;
      o.max_new_connections_per_address = c.new_per_address;
    });
    StartFlood("127.0.0.2", c.flood, PartLogin(), 1ms);
    std::this_thread::sleep_for(500ms);
    std::vector<std::future<std::string>> clients;
    // Two clients sending at once, one a moment after connecting, and
    // bursts of four connections opened together.
    for (int k = 0; k < 2; ++k) clients.push_back(std::async(std::launch::async, [&] { return ask(80, 0ms); }));
    clients.push_back(std::async(std::launch::async, [&] { return ask(8, 300ms); }));
    for (int burst = 0; burst < 10; ++burst) {
      std::vector<std::future<std::string>> together;
      for (int k = 0; k < 4; ++k) together.push_back(std::async(std::launch::async, [&] { return ask(1, 0ms); }));
      for (auto& f : together) EXPECT_EQ(f.get(), "") << "a burst's first try not answered 200";
    }
    for (auto& f : clients) EXPECT_EQ(f.get(), "") << "first tries not answered 200";
    EXPECT_GT(floods_.back()->Cut(), c.flood) << "the churn gave way";
    floods_.clear();
    server_->Shutdown(5s);
    server_.reset();
  }
}

// The limit of unfinished connections left at 1,000 while the address's cap
// is 24: it stays at half the cap, so the same churn never fills the
// address and the student keeps its syncs and logins.
TEST_F(HttpFloodsTest, TheUnfinishedLimitStaysBelowALowerAddressCap) {
  Start([](httpx::ServerOptions& o) { o.max_new_connections_per_address = 1000; });
  StartFlood("127.0.0.2", 48, PartLogin(), 1ms);
  std::this_thread::sleep_for(500ms);
  const Student s = Study("127.0.0.2", 5s);
  ExpectServed(s);
  EXPECT_EQ(s.reconnects, 1);
}

}  // namespace
