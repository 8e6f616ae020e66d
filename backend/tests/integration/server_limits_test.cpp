// The running server under hostile load: open-file exhaustion, large bodies,
// deep JSON. Each case watches what a school would see: whether requests are
// still served, and how much the process holds.

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

#include "tests/support/live_server.h"
#include "tests/support/pg.h"
#include "tests/support/server.h"

namespace {

using namespace std::chrono_literals;

int Connect(int port) { return testsupport::ConnectLoopback(port); }

// What arrives on fd until the peer closes it (eof true) or `wait` passes.
std::string ReadUntilClosed(int fd, std::chrono::milliseconds wait, bool& eof) {
  std::string got;
  eof = false;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    timeval tv{0, 50'000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      eof = true;
      break;
    }
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

void SendText(int fd, const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// Open descriptors of a process.
int OpenFiles(int pid) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    ++n;
  return n;
}

class ServerLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override { db_ = std::make_unique<testsupport::TestDatabase>(); }
  // file_limit > 0: the server starts with that open-file limit, soft and hard.
  std::unique_ptr<testsupport::ServerProcess> StartServer(long file_limit,
                                                          std::map<std::string, std::string> extra = {}) {
    auto env = testsupport::ServerEnv(db_->Host(), db_->Port(), db_->User(), db_->name());
    env.erase("TRUSTED_PROXIES");
    for (auto& [k, v] : extra) env[k] = v;
    if (file_limit > 0) env["ZV_TEST_OPEN_FILE_LIMIT"] = std::to_string(file_limit);
    auto s = std::make_unique<testsupport::ServerProcess>(env);
    EXPECT_TRUE(s->Start()) << s->Stdout() << s->Stderr();
    return s;
  }
  // The server's process id, from its listening port's owner.
  static int PidOf(testsupport::ServerProcess& s) {
    const std::string out = Shell("ss -Htlnp 'sport = :" + std::to_string(s.port()) + "'");
    auto at = out.find("pid=");
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 4);
  }
  static std::string Shell(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[512];
      while (std::fgets(buf, sizeof(buf), p)) out += buf;
      ::pclose(p);
    }
    return out;
  }
  std::unique_ptr<testsupport::TestDatabase> db_;
};

TEST_F(ServerLimitsTest, MoreIdleConnectionsThanFilesLeaveTheServerServing) {
  auto server = StartServer(256);
  ASSERT_TRUE(server->Running());

  // 300 silent connections: more than the server may open files for. One
  // address holds a quarter of the server's cap of connections without a
  // whole request, and of those that sent nothing yet (a browser opens
  // connections ahead of its requests) twice that at most: the newest
  // beyond it give way to the newer ones.
  std::vector<int> fds;
  for (int i = 0; i < 300; ++i) {
    int fd = Connect(server->port());
    ASSERT_GE(fd, 0) << i;
    fds.push_back(fd);
  }
  std::this_thread::sleep_for(1500ms);
  EXPECT_LT(OpenFiles(PidOf(*server)), 256);
  int closed = 0;
  for (int fd : fds) {
    pollfd p{fd, POLLRDHUP, 0};
    closed += ::poll(&p, 1, 0) == 1 ? 1 : 0;
  }
  EXPECT_GE(closed, 300 - 2 * (256 / 4));
  for (int fd : fds) ::close(fd);
  std::this_thread::sleep_for(500ms);

  // Every new request is served again.
  testsupport::HttpClient client(server->base_url());
  for (int i = 0; i < 20; ++i) {
    auto res = client.Get("/api/public/settings");
    ASSERT_EQ(res.status, 200) << i;
  }
}

// The resident memory of a process, in KiB.
long ResidentKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Thousands of connections, each with one request answered, then closed:
// most of what they held goes back to the system within seconds. Nothing
// grows once they have gone, so a give-back on growth alone never came (241 MB
// kept after 3,000 connections). What stays is the network library's record
// of each socket, kept for reuse, and the pages those records pin.
TEST_F(ServerLimitsTest, TheMemoryOfAConnectionFloodComesBackWhenItEnds) {
  auto server = StartServer(0);
  const int pid = server->pid();
  testsupport::HttpClient client(server->base_url());
  ASSERT_EQ(client.Get("/api/public/settings").status, 200);
  const long before = ResidentKiB(pid);
  std::vector<int> fds;
  for (int i = 0; i < 6000; ++i) {
    const int fd = Connect(server->port());
    ASSERT_GE(fd, 0) << i;
    SendText(fd, "GET /api/public/settings HTTP/1.1\r\nHost: sekolah\r\n\r\n");
    fds.push_back(fd);
  }
  int answered = 0;
  for (int fd : fds) answered += testsupport::ReadAnswer(fd).status == 200;
  EXPECT_EQ(answered, 6000);
  const long grown = ResidentKiB(pid) - before;
  EXPECT_GT(grown, 32 * 1024);
  for (int fd : fds) ::close(fd);
  long kept = ResidentKiB(pid) - before;
  for (int i = 0; i < 150 && kept > grown / 2; ++i) {
    std::this_thread::sleep_for(200ms);
    kept = ResidentKiB(pid) - before;
  }
  EXPECT_LE(kept, grown / 2) << "grew " << grown / 1024 << " MiB, kept " << kept / 1024 << " MiB";
  EXPECT_EQ(client.Get("/api/public/settings").status, 200);
}

TEST_F(ServerLimitsTest, AHeadThatTricklesIsCutAndOneAddressHoldsAtMostItsCap) {
  auto server = StartServer(0, {{"HTTP_HEADER_TIMEOUT", "1s"}, {"HTTP_MAX_CONNS_PER_IP", "40"}});
  const int port = server->port();
  // Forty connections send half a head each and then a line now and then:
  // the address holds at most half its cap of them (20), those arriving
  // longest giving way to newer ones.
  std::vector<int> slow;
  for (int i = 0; i < 40; ++i) {
    const int fd = Connect(port);
    ASSERT_GE(fd, 0) << i;
    SendText(fd, "GET /api/public/settings HTTP/1.1\r\nHost: sekolah\r\n");
    slow.push_back(fd);
  }
  std::this_thread::sleep_for(300ms);
  for (int fd : slow) SendText(fd, "X-Lambat: 1\r\n");
  // One more gets in.
  slow.push_back(Connect(port));
  ASSERT_GE(slow.back(), 0);

  // A head not complete within the time-out is cut, without an answer (the
  // oldest gave way before).
  bool eof = false;
  int cut = 0;
  for (int fd : slow) {
    const std::string got = ReadUntilClosed(fd, 3000ms, eof);
    cut += eof && got.empty();
    ::close(fd);
  }
  EXPECT_EQ(cut, 41);

  // A head that arrives in pieces within the time-out is answered, and so is
  // a body that takes longer than it.
  const int pieces = Connect(port);
  SendText(pieces, "GET /api/public/settings HTTP/1.1\r\n");
  std::this_thread::sleep_for(400ms);
  SendText(pieces, "Host: sekolah\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(ReadUntilClosed(pieces, 3000ms, eof).rfind("HTTP/1.1 200", 0), 0u);
  ::close(pieces);
  const std::string body = R"({"email":"guru@sekolah.local","password":"salah-sekali"})";
  const int slow_body = Connect(port);
  SendText(slow_body,
           "POST /api/auth/admin/login HTTP/1.1\r\nHost: sekolah\r\nContent-Type: application/json\r\n"
           "Connection: close\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10));
  std::this_thread::sleep_for(1600ms);
  SendText(slow_body, body.substr(10));
  EXPECT_EQ(ReadUntilClosed(slow_body, 5000ms, eof).rfind("HTTP/1.1 401", 0), 0u);
  ::close(slow_body);
  testsupport::HttpClient client(server->base_url());
  EXPECT_EQ(client.Get("/api/public/settings").status, 200);

  server->Stop();
  const std::string out = server->Stdout();
  EXPECT_NE(out.find("koneksi ditutup karena header permintaan tidak lengkap dalam 1 detik"), std::string::npos) << out;
}

// Resident and peak memory of a process, in MB.
struct Memory {
  long rss_mb = 0, peak_mb = 0;
};
Memory MemoryOf(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  Memory m;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) m.rss_mb = std::stol(line.substr(6)) / 1024;
    if (line.rfind("VmHWM:", 0) == 0) m.peak_mb = std::stol(line.substr(6)) / 1024;
  }
  return m;
}

// A JSON login with a long list in it, of about `bytes` bytes (never more).
std::string BigLoginBytes(std::size_t bytes) {
  std::string s = R"({"email":"admin@sekolah.local","password":"x","pad":[)";
  const std::string item = R"({"a":[1,2,3,"xxxxxxxxxxxxxxxx"]},)";
  while (s.size() + item.size() + 3 <= bytes) s += item;
  s += "1]}";
  return s;
}
std::string BigLogin(int mb) { return BigLoginBytes(static_cast<std::size_t>(mb) * 1024 * 1024); }

TEST_F(ServerLimitsTest, LargeBodiesAreRefusedBeforeTheyAreParsed) {
  auto server = StartServer(0);
  const std::string body = BigLogin(39);
  const long before = MemoryOf(PidOf(*server)).rss_mb;

  std::vector<std::thread> senders;
  std::vector<testsupport::HttpResponse> got(8);
  for (int i = 0; i < 8; ++i) {
    senders.emplace_back([&, i] {
      testsupport::HttpClient client(server->base_url());
      got[static_cast<std::size_t>(i)] = client.PostRaw("/api/auth/admin/login", body, "application/json");
    });
  }
  for (auto& t : senders) t.join();
  for (const auto& res : got) {
    ASSERT_EQ(res.status, 413) << res.body;
    EXPECT_EQ(res.Json()["message"], "Ukuran data terlalu besar (maksimal 1 MB)");
  }
  const Memory after = MemoryOf(PidOf(*server));
  // Eight bodies were read, none was parsed or kept.
  EXPECT_LT(after.peak_mb - before, 8 * 39 * 2 + 64) << "peak " << after.peak_mb << " MB";
  EXPECT_LT(after.rss_mb - before, 100) << "kept " << after.rss_mb << " MB";

  // Just under the limit is read as usual; a staff upload may be larger.
  testsupport::HttpClient client(server->base_url());
  auto small = client.PostRaw("/api/auth/admin/login", BigLoginBytes(1024 * 1024), "application/json");
  EXPECT_EQ(small.status, 401) << small.body;
  client.SetToken(testsupport::StaffToken("admin", 1));
  auto upload =
      client.PostMultipart("/api/admin/users/import", {{"file", std::string(3 * 1024 * 1024, 'x'), "staf.xlsx", ""}});
  EXPECT_NE(upload.status, 413) << upload.body;
  auto json = client.PostRaw("/api/admin/master/levels", BigLogin(2), "application/json");
  EXPECT_EQ(json.status, 413) << json.body;

  // The limit is a setting (one server per database: this one stops first).
  server->Stop();
  auto roomy = StartServer(0, {{"HTTP_MAX_JSON_KB", "4096"}});
  testsupport::HttpClient other(roomy->base_url());
  EXPECT_EQ(other.PostRaw("/api/auth/admin/login", BigLogin(2), "application/json").status, 401);
}

TEST_F(ServerLimitsTest, DeeplyNestedJsonIsRefusedOnEveryRoute) {
  auto server = StartServer(0);
  testsupport::HttpClient client(server->base_url());
  client.SetToken(testsupport::StaffToken("admin", 1));
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string sentence = "Format data JSON tidak valid (bertingkat lebih dari 64 tingkat)";

  auto settings = client.Put("/api/admin/master/settings", nlohmann::json::parse("{}"));
  ASSERT_EQ(settings.status, 200) << settings.body;
  settings = client.Request("PUT", "/api/admin/master/settings", R"({"app_name":)" + deep + "}",
                            {{"Content-Type", "application/json"}});
  EXPECT_EQ(settings.status, 400) << settings.body;
  EXPECT_EQ(settings.Json()["message"], sentence);

  auto login = client.PostRaw("/api/auth/admin/login", R"({"email":)" + deep + "}", "application/json");
  EXPECT_EQ(login.status, 400) << login.body;
  EXPECT_EQ(login.Json()["message"], sentence);

  // Sixty-four levels are still read; the server is alive.
  const std::string fine = R"({"app_brand_name":")" + std::string(100, '[') + R"(","app_footer_copyright":)" +
                           std::string(63, '[') + std::string(63, ']') + "}";
  EXPECT_EQ(client.Request("PUT", "/api/admin/master/settings", fine, {{"Content-Type", "application/json"}}).status,
            200);
  EXPECT_TRUE(server->Running());
  EXPECT_EQ(client.Get("/api/public/settings").status, 200);
}

TEST_F(ServerLimitsTest, PathsCarryNoControlCharactersIntoHeadersOrLogs) {
  auto server = StartServer(0);
  testsupport::HttpClient client(server->base_url());
  for (const std::string path :
       {"/api/public/settings/%0d%0aSet-Cookie:%20x=1", "/api/public/settings%0a", "/api/public/settings?q=%0d%0ax",
        "/api/public/settings?q=%ff", "/api/public/%c0%afsettings", "/api/public/settings?q=a%00b"}) {
    SCOPED_TRACE(path);
    auto res = client.Get(path);
    EXPECT_EQ(res.status, 400) << res.body;
    EXPECT_EQ(res.Json()["message"], "Alamat permintaan tidak valid");
    EXPECT_EQ(res.headers.count("set-cookie"), 0u);
  }
  // The trailing-slash redirect writes the path encoded.
  auto res = client.Get("/api/admin/master/students/a%22b%3Cc%20d/?x=%22y%22");
  EXPECT_EQ(res.status, 301) << res.body;
  EXPECT_EQ(res.headers["location"], "/api/admin/master/students/a%22b%3Cc%20d?x=%22y%22");
  EXPECT_EQ(res.body.find('<', 1), res.body.find("</a>"));
  // Ordinary non-ASCII text still passes.
  EXPECT_EQ(client.Get("/api/public/settings?q=%C3%A9cole").status, 200);
  server->Stop();
  EXPECT_EQ(server->Stdout().find("Set-Cookie: x=1"), std::string::npos);
}

TEST_F(ServerLimitsTest, ForwardedForIsBelievedOnlyFromTrustedProxies) {
  for (const bool trusted : {false, true}) {
    SCOPED_TRACE(trusted);
    auto server =
        StartServer(0, trusted ? std::map<std::string, std::string>{{"TRUSTED_PROXIES", "10.0.0.9, 127.0.0.1"}}
                               : std::map<std::string, std::string>{});
    testsupport::HttpClient client(server->base_url());
    // A failed request is logged with its client address.
    client.Request("GET", "/api/tidak-ada", "", {{"X-Forwarded-For", "203.0.113.7, 10.0.0.9"}});
    server->Stop();
    const std::string out = server->Stdout();
    const auto at = out.find("/api/tidak-ada");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string line = out.substr(out.rfind('\n', at) + 1, at - out.rfind('\n', at));
    EXPECT_EQ(line.find("203.0.113.7") != std::string::npos, trusted) << line;
    EXPECT_EQ(line.find("127.0.0.1") != std::string::npos, !trusted) << line;
  }
}

}  // namespace
