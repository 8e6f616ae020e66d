// Connections through the HTTP server, over raw sockets: nothing after a
// request that ends its connection runs, an Upgrade is refused at its head
// and keeps no upload place, idle kept-alive connections give way (after the
// idle time-out, and to a new client at the address's cap), an answer whose
// client reads nothing is cut, and SIGTERM ends the real server whatever its
// connections are doing.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/httpx/server.h"
#include "internal/router/engine.h"
#include "tests/support/http_server.h"
#include "tests/support/pg.h"
#include "tests/support/server.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testsupport::Answer;
using testsupport::ClosedWithin;
using testsupport::DrainUntilClosed;
using testsupport::ReadAnswer;
using testsupport::SendAll;

// Runs an httpx::Server with a router::Engine on loopback and talks to it over raw sockets,
// checking status lines, closes and the upload spool directory. SetUp registers the routes for
// each test. Start sets limits that allow one large body at a time, spooled to a per-process temp
// directory, and lets a test tune the options. Settles polls until nothing is in flight and the
// spool is empty, so a test can show a cut connection gave back its request, file and upload
// place. The last test runs the whole server process against a test database and stops it with
// SIGTERM.
int Connect(int port) { return testsupport::ConnectLoopback(port, std::chrono::seconds(10)); }

const std::string kBoundary = "----zvConnTest";
const std::string kPing = "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n";

// A multipart body whose single part, named file, carries the given bytes, which /up reads back.
std::string Form(const std::string& file) {
  return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"paket.zip\"\r\n\r\n" + file +
         "\r\n--" + kBoundary + "--\r\n";
}

// Extra headers go before Content-Type, and Content-Length is the full body length even when a
// test then sends only half.
std::string UploadHead(std::size_t length, const std::string& extra = "") {
  return "POST /up HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer t\r\n" + extra +
         "Content-Type: multipart/form-data; boundary=" + kBoundary + "\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

class HttpConnectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zv-conn-http-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    engine_.Root().POST("/count", [this](httpx::Context& c) {
      ++count_;
      c.res.Text(200, "ok");
    });
    engine_.Root().GET("/ping", [](httpx::Context& c) { c.res.Text(200, "pong"); });
    engine_.Root().GET("/slow", [](httpx::Context& c) {
      std::this_thread::sleep_for(2500ms);  // work that outlasts the idle time-out
      c.res.Text(200, "done");
    });
    // A 64 MiB answer, far larger than socket buffers, so a client that reads nothing makes the
    // server's sends stall.
    engine_.Root().GET("/big", [](httpx::Context& c) { c.res.Text(200, std::string(64 << 20, 'x')); });
    engine_.Root().POST("/up", [](httpx::Context& c) {
      const httpx::MultipartPart* part = c.req.FormFile("file");
      // Answers with the spooled size, so a test can check that the whole file arrived.
      c.res.Text(part ? 200 : 400, part ? std::to_string(part->spooled_size) : "no file");
    });
  }
  void TearDown() override {
    // The server is stopped before its spool directory is removed.
    if (server_) server_->Shutdown(5s);
    server_.reset();
    fs::remove_all(dir_);
  }
  void Start(const std::function<void(httpx::ServerOptions&)>& tune = {}) {
    httpx::ServerOptions o = testsupport::LoopbackServer();
    // One MiB body limit and room for one large body at a time. Only POST /up is spooled, and
    // free_bytes reports a terabyte with keep_free 0, so free space never refuses an upload.
    o.max_body_bytes = 1 << 20;
    o.max_large_bodies = 1;
    o.plain_body_bytes = 1 << 20;
    o.spool.route = [](std::string_view method, std::string_view path) { return method == "POST" && path == "/up"; };
    o.spool.dir = dir_;
    o.spool.max_bytes = 64 << 20;
    o.spool.keep_free = 0;
    o.spool.free_bytes = [](const fs::path&) { return 1ULL << 40; };
    if (tune) tune(o);
    server_ = std::make_unique<httpx::Server>(o, [this](httpx::Context& c) { engine_.Serve(c); });
    // An empty string means the server started.
    ASSERT_EQ(server_->Start(), "");
  }
  std::size_t FilesOnDisk() {
    std::size_t n = 0;
    std::error_code ec;
    // Any error ends the count, so a missing directory counts as empty.
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }
  bool Settles() {
    // Up to 500 polls, 10 ms apart, about 5 s in all.
    for (int i = 0; i < 500; ++i) {
      if (server_->InFlight() == 0 && FilesOnDisk() == 0) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // A ping on fd; its status.
  static int Ping(int fd) { return SendAll(fd, kPing) ? ReadAnswer(fd).status : 0; }

  fs::path dir_;
  router::Engine engine_;
  std::unique_ptr<httpx::Server> server_;
  // Atomic because /count runs on server threads while the test reads it.
  std::atomic<int> count_{0};
};

TEST_F(HttpConnectionsTest, ARequestAfterOneThatEndsItsConnectionNeverRuns) {
  Start();
  const std::string count = "POST /count HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    const char* what;
    std::string first;
    bool ends;  // nothing after the first runs
  };
  const std::vector<Case> cases = {
      {"Connection: close", "POST /count HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", true},
      {"close among other options, with a body",
       "POST /count HTTP/1.1\r\nHost: x\r\nConnection: keep-alive, Close\r\nContent-Length: 4\r\n\r\nisi!", true},
      {"HTTP/1.0 without keep-alive", "POST /count HTTP/1.0\r\nContent-Length: 0\r\n\r\n", true},
      {"HTTP/1.0 with keep-alive", "POST /count HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n",
       false},
      {"HTTP/1.1 kept alive", count, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    count_ = 0;
    const int fd = Connect(server_->Port());
    ASSERT_GE(fd, 0);
    // Both requests in one write: the second is in the server's hands with the first.
    ASSERT_TRUE(SendAll(fd, c.first + count + count));
    // carry keeps bytes read past the first answer; when the connection ends it must stay empty,
    // proving no second answer was written.
    std::string carry;
    const Answer first = ReadAnswer(fd, carry);
    EXPECT_EQ(first.status, 200);
    if (c.ends) {
      EXPECT_NE(first.head.find("Connection: close"), std::string::npos) << first.head;
      EXPECT_TRUE(carry.empty()) << carry;
      EXPECT_TRUE(ClosedWithin(fd, 5s));
    } else {
      EXPECT_EQ(ReadAnswer(fd, carry).status, 200);
      EXPECT_EQ(ReadAnswer(fd, carry).status, 200);
    }
    ::close(fd);
    ASSERT_TRUE(Settles());
    // The counter reads 1 when the first request ends the connection and 3 when it stays alive.
    EXPECT_EQ(count_.load(), c.ends ? 1 : 3);
  }
}

TEST_F(HttpConnectionsTest, AnUpgradeUploadIsAnsweredAtItsHeadAndKeepsNoPlace) {
  Start();  // one upload place in all
  const std::string file(300'000, 'z');
  const std::string body = Form(file);
  std::vector<int> fds;
  for (const std::string upgrade : {"Connection: Upgrade\r\nUpgrade: websocket\r\n", "Upgrade: h2c\r\n"}) {
    const int fd = Connect(server_->Port());
    ASSERT_GE(fd, 0);
    // Only half the body goes, so the answer must come from the head alone.
    ASSERT_TRUE(SendAll(fd, UploadHead(body.size(), upgrade) + body.substr(0, body.size() / 2)));
    const Answer a = ReadAnswer(fd);
    EXPECT_EQ(a.status, 501) << a.head;
    EXPECT_NE(a.body.find("Server tidak mendukung peralihan protokol (Upgrade)"), std::string::npos) << a.body;
    fds.push_back(fd);  // left open, stalled: it holds nothing
  }
  // Neither refused upload opened a spool file.
  EXPECT_EQ(FilesOnDisk(), 0u);
  // The one place is free: a plain upload takes it and is served.
  const int fd = Connect(server_->Port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, UploadHead(body.size()) + body));
  const Answer a = ReadAnswer(fd);
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, std::to_string(file.size()));
  ::close(fd);
  for (int f : fds) ::close(f);
  EXPECT_TRUE(Settles());
}

TEST_F(HttpConnectionsTest, AStalledUploadIsDroppedWithItsPlaceWhenItsSocketIsCut) {
  Start([](httpx::ServerOptions& o) { o.read_timeout = 1s; });  // an upload stalls after 1 s
  const std::string file(300'000, 'z');
  const std::string body = Form(file);
  const int stalled = Connect(server_->Port());
  ASSERT_GE(stalled, 0);
  // Half a body, then nothing more.
  ASSERT_TRUE(SendAll(stalled, UploadHead(body.size()) + body.substr(0, body.size() / 2)));
  EXPECT_TRUE(ClosedWithin(stalled, 10s)) << "the stalled upload is cut";
  EXPECT_TRUE(Settles()) << "its request, its file and its place are given back";
  const int fd = Connect(server_->Port());
  // A full upload after the cut is served, so the single upload place was freed.
  ASSERT_TRUE(SendAll(fd, UploadHead(body.size()) + body));
  EXPECT_EQ(ReadAnswer(fd).status, 200);
  ::close(fd);
  ::close(stalled);
}

TEST_F(HttpConnectionsTest, AnIdleConnectionIsClosedAfterTheIdleTimeOutAndABusyOneIsNot) {
  // The slow route takes 2.5 s, longer than this 1 s idle time-out.
  Start([](httpx::ServerOptions& o) { o.idle_timeout = 1s; });
  const int idle = Connect(server_->Port());
  const int busy = Connect(server_->Port());
  ASSERT_GE(idle, 0);
  ASSERT_GE(busy, 0);
  EXPECT_EQ(Ping(idle), 200);
  ASSERT_TRUE(SendAll(busy, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  const Answer slow = ReadAnswer(busy);
  EXPECT_EQ(slow.status, 200) << "a request under way is not idle";
  EXPECT_EQ(slow.body, "done");
  EXPECT_TRUE(ClosedWithin(idle, 10s));
  EXPECT_TRUE(ClosedWithin(busy, 10s)) << "once answered, it is idle too";
  ::close(idle);
  ::close(busy);
}

TEST_F(HttpConnectionsTest, AtItsCapAnAddressesLongestIdleConnectionGivesWay) {
  Start([](httpx::ServerOptions& o) {
    // Three connections per address, so the fourth client must push one out.
    o.max_connections_per_address = 3;
    o.idle_timeout = 0ms;
  });
  std::vector<int> fds;
  for (int i = 0; i < 3; ++i) {
    fds.push_back(Connect(server_->Port()));
    ASSERT_GE(fds.back(), 0);
    ASSERT_EQ(Ping(fds.back()), 200);
  }
  // The answers were written; the connections are idle, the first longest.
  int status = 0;
  int fresh = -1;
  // Retried up to 50 times, 20 ms apart, since the three may not yet count as idle when the fourth
  // arrives.
  for (int attempt = 0; attempt < 50 && status != 200; ++attempt) {
    if (fresh >= 0) ::close(fresh);
    fresh = Connect(server_->Port());
    ASSERT_GE(fresh, 0);
    status = Ping(fresh);
    if (status != 200) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(status, 200) << "a new client of the address is served";
  EXPECT_TRUE(ClosedWithin(fds[0], 5s)) << "the longest-idle connection gave way";
  EXPECT_EQ(Ping(fds[2]), 200) << "the others stay";
  ::close(fresh);
  for (int f : fds) ::close(f);
}

TEST_F(HttpConnectionsTest, AnAnswerWhoseClientReadsNothingIsCut) {
  // Sends that make no progress for 1 s end the connection.
  Start([](httpx::ServerOptions& o) { o.write_stall = 1s; });
  const int fd = Connect(server_->Port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Nothing is read while the server's sends stall, past the write stall.
  std::this_thread::sleep_for(4s);
  bool closed = false;
  const std::size_t got = DrainUntilClosed(fd, 10s, closed);
  EXPECT_TRUE(closed);
  // Fewer than all 64 MiB arrived before the close.
  EXPECT_LT(got, std::size_t{64} << 20) << "cut before the whole answer went";
  ::close(fd);
  // The server goes on serving.
  const int again = Connect(server_->Port());
  EXPECT_EQ(Ping(again), 200);
  ::close(again);
}

// The real server, stopped by SIGTERM while uploads are stuck mid-body, a
// connection is idle, a head trickles and a client reads nothing of a large
// answer: it stops in time, without the forced stop.
TEST(ServerStop, SigtermEndsTheServerWhateverItsConnectionsDo) {
  testsupport::TestDatabase db;
  auto env = testsupport::ServerEnv(db.Host(), db.Port(), db.User(), db.name());
  env["HTTP_MAX_BODY_MB"] = "1";
  testsupport::ServerProcess server(env);
  ASSERT_TRUE(server.Start()) << server.Stdout() << server.Stderr();
  auto login =
      testsupport::HttpClient(server.base_url())
          .Post("/api/auth/admin/login", {{"email", "admin@sekolah.local"}, {"password", "admin-test-password"}});
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string token = login.Json()["data"]["token"];

  std::vector<int> fds;
  const std::string boundary = "zvStop";
  const std::string body = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"backup_file\"; filename=\"c.zorva\"\r\n\r\n" +
                           std::string(1'800'000, 'q') + "\r\n--" + boundary + "--\r\n";
  for (int i = 0; i < 2; ++i) {
    const int fd = Connect(server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "POST /api/admin/backup/import HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                                "\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, body.size() / 2)));
    fds.push_back(fd);
  }
  // Uploads under way show as files in the server's spool directory; the loop waits about 5 s at
  // most for both.
  const fs::path spool = fs::path(server.workdir()) / "storage/tmp/uploads";
  std::size_t writing = 0;
  for (int i = 0; i < 500 && writing < 2; ++i) {
    writing = 0;
    std::error_code ec;
    for (fs::directory_iterator it(spool, ec), end; !ec && it != end; it.increment(ec)) ++writing;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(writing, 2u) << "both uploads are under way";
  const int idle = Connect(server.port());
  ASSERT_TRUE(SendAll(idle, "GET /api/ping HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Any status will do; the point is a served connection left idle.
  EXPECT_GT(ReadAnswer(idle).status, 0);
  fds.push_back(idle);
  const int trickle = Connect(server.port());
  // Half a request line, never finished.
  ASSERT_TRUE(SendAll(trickle, "GET /api/pi"));
  fds.push_back(trickle);
  const int reader = Connect(server.port());
  // A 4 KiB receive buffer on a socket that never reads, so the answer to GET / backs up in the
  // server.
  int small = 4096;
  ::setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(SendAll(reader, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  fds.push_back(reader);

  // Up to 35 s for the process to exit; code 0, no forced-stop line and the closing line together
  // show it stopped on its own.
  const int code = server.Stop(SIGTERM, std::chrono::seconds(35));
  EXPECT_EQ(code, 0) << server.Stdout() << server.Stderr();
  const std::string out = server.Stdout() + server.Stderr();
  EXPECT_EQ(out.find("Shutdown paksa"), std::string::npos) << out;
  EXPECT_NE(out.find("Aplikasi ditutup dengan aman."), std::string::npos) << out;
  for (int fd : fds) ::close(fd);
}

}  // namespace
