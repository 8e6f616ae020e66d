// Large uploads written to disk as they arrive, through the HTTP server in
// process (raw sockets): bodies past the memory limit reach their handler as
// files, refused uploads are answered with the reason and leave the
// connection usable, and nothing stays on disk after the request or after a
// client that left.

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
#include "tests/support/server.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testsupport::Answer;
using testsupport::ClosedWithin;
using testsupport::ReadAnswer;
using testsupport::SendAll;

int Connect(int port) { return testsupport::ConnectLoopback(port, std::chrono::seconds(10)); }

std::string Noise(std::size_t n) {
  std::string s(n, '\0');
  std::uint64_t x = 88172645463325252ULL;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return s;
}

const std::string kBoundary = "----zvSpoolTest";

std::string Form(const std::string& file) {
  return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\ncatatan\r\n--" + kBoundary +
         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"cadangan.zorva\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n" +
         file + "\r\n--" + kBoundary + "--\r\n";
}

std::string UploadHead(std::size_t length) {
  return "POST /up HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer t\r\nContent-Type: multipart/form-data; boundary=" +
         kBoundary + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

class HttpSpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zv-spool-http-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    // The handler answers with what it found on disk.
    engine_.Root().POST("/up", [this](httpx::Context& c) {
      const httpx::MultipartPart* part = c.req.FormFile("file");
      if (!part) {
        c.res.Text(400, "no file");
        return;
      }
      seen_path_ = part->spooled_path;
      std::ifstream in(part->spooled_path, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string note = c.req.FormValue("note").value_or("");
      c.res.Text(
          200, note + " " + std::to_string(ss.str().size()) + " " + std::to_string(std::hash<std::string>{}(ss.str())));
    });
    engine_.Root().GET("/ping", [](httpx::Context& c) { c.res.Text(200, "pong"); });
    engine_.Root().POST("/echo", [](httpx::Context& c) { c.res.Text(200, std::to_string(c.req.body.size())); });
  }
  void TearDown() override {
    if (server_) server_->Shutdown(5s);
    server_.reset();
    fs::remove_all(dir_);
  }
  void Start(std::uint64_t max_bytes = 64 << 20, std::size_t places = 8, std::chrono::seconds read_timeout = 120s,
             std::chrono::milliseconds rate_window = 30s, std::chrono::milliseconds body_timeout = 10s) {
    httpx::ServerOptions o;
    o.address = "127.0.0.1";
    o.port = 0;
    o.io_threads = 2;
    o.worker_threads = 4;
    o.max_body_bytes = 1 << 20;  // bodies held in memory stay below 1 MB
    o.max_large_bodies = places;
    o.read_timeout = read_timeout;
    o.rate_window = rate_window;
    o.body_timeout = body_timeout;
    o.min_body_rate = 16 * 1024;
    o.plain_body_bytes = 1 << 20;
    o.spool.route = [](std::string_view method, std::string_view path) { return method == "POST" && path == "/up"; };
    o.spool.dir = dir_;
    o.spool.max_bytes = max_bytes;
    o.spool.keep_free = 0;
    o.spool.free_bytes = [this](const fs::path&) { return free_.load(); };
    server_ = std::make_unique<httpx::Server>(o, [this](httpx::Context& c) { engine_.Serve(c); });
    ASSERT_EQ(server_->Start(), "");
  }
  std::size_t FilesOnDisk() {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }
  // Waits until nothing is in flight and the spool folder is empty.
  bool Settles() {
    for (int i = 0; i < 500; ++i) {
      if (server_->InFlight() == 0 && FilesOnDisk() == 0) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  static std::string Expected(const std::string& file) {
    return "catatan " + std::to_string(file.size()) + " " + std::to_string(std::hash<std::string>{}(file));
  }

  fs::path dir_;
  router::Engine engine_;
  std::unique_ptr<httpx::Server> server_;
  std::atomic<std::uint64_t> free_{1ULL << 40};
  std::string seen_path_;
};

TEST_F(HttpSpoolTest, AnUploadPastTheMemoryLimitReachesItsHandlerOnDiskAndIsRemovedAfter) {
  Start();
  int fd = Connect(server_->Port());
  ASSERT_GE(fd, 0);
  // Three times the memory limit, sent in small writes; then a request on
  // the same connection right behind it.
  const std::string file = Noise(3 << 20);
  const std::string request = UploadHead(Form(file).size()) + Form(file) + "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n";
  for (std::size_t at = 0; at < request.size(); at += 100'000) {
    ASSERT_TRUE(SendAll(fd, std::string_view(request).substr(at, 100'000)));
  }
  std::string carry;
  const Answer up = ReadAnswer(fd, carry);
  EXPECT_EQ(up.status, 200) << up.head << up.body;
  EXPECT_EQ(up.body, Expected(file));
  EXPECT_EQ(seen_path_.rfind(dir_.string(), 0), 0u) << seen_path_;
  const Answer ping = ReadAnswer(fd, carry);
  EXPECT_EQ(ping.status, 200);
  EXPECT_EQ(ping.body, "pong");
  ::close(fd);
  EXPECT_TRUE(Settles()) << FilesOnDisk() << " files left";
}

TEST_F(HttpSpoolTest, RefusedUploadsSayWhyAtTheirHeadAndTheConnectionEnds) {
  Start(/*max_bytes=*/2 << 20);
  struct Case {
    const char* what;
    std::size_t size;
    std::uint64_t free;
    int status;
    std::string message;
  } cases[] = {
      {"over the cap", (2 << 20) + 1, 1ULL << 40, 413, "Ukuran data terlalu besar (maksimal 2 MB)"},
      {"not enough disk", 1 << 20, 300 << 10, 507,
       "Ruang kosong di disk server tidak cukup untuk menerima berkas ini (ukuran 1 MB, ruang yang bisa dipakai "
       "300 KB). Kosongkan ruang disk server lalu coba lagi."},
  };
  for (const auto& c : cases) {
    free_ = c.free;
    int fd = Connect(server_->Port());
    ASSERT_GE(fd, 0);
    // Only the head is sent: the answer comes before any of the body.
    ASSERT_TRUE(SendAll(fd, UploadHead(c.size)));
    const Answer a = ReadAnswer(fd);
    EXPECT_EQ(a.status, c.status) << c.what << ": " << a.head;
    EXPECT_NE(a.head.find("Connection: close"), std::string::npos) << c.what;
    EXPECT_EQ(a.body, R"({"status":"error","message":")" + c.message + R"("})") << c.what;
    EXPECT_TRUE(ClosedWithin(fd, 5s)) << c.what;
    ::close(fd);
  }
  EXPECT_TRUE(Settles());

  // A body in chunks has no size to check: refused, and the connection ends.
  int fd = Connect(server_->Port());
  ASSERT_TRUE(SendAll(fd,
                      "POST /up HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer t\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "5\r\nhello\r\n0\r\n\r\n"));
  const Answer chunked = ReadAnswer(fd);
  EXPECT_EQ(chunked.status, 411) << chunked.head;
  EXPECT_NE(chunked.body.find("Content-Length"), std::string::npos) << chunked.body;
  EXPECT_TRUE(ClosedWithin(fd, 5s));
  ::close(fd);
}

// Every head is read one way: a form some reader could take another way is
// refused with 400 and the connection ends, so a request hidden after it
// never runs; well-formed heads are answered, and so is what follows them.
TEST_F(HttpSpoolTest, HeadsAreReadOneWayOnEveryRoute) {
  Start();
  const std::string hidden = "GET /hidden HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string ping = "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* what;
    std::string head;  // %P: the path, %A: the credentials line
    int status;        // 0: answered by the route
  } cases[] = {
      {"a blank before the length's colon", "POST %P HTTP/1.1\r\nHost: x\r\n%AContent-Length : 34\r\n\r\n", 400},
      {"a blank before the coding's colon", "POST %P HTTP/1.1\r\nHost: x\r\n%ATransfer-Encoding : chunked\r\n\r\n",
       400},
      {"CR LF CR and a byte", "POST %P HTTP/1.1\r\nHost: x\r\n%A\rX", 400},
      {"a folded length", "POST %P HTTP/1.1\r\nHost: x\r\n%AContent-Length: 3\r\n 4\r\n\r\n", 400},
      {"a length of 20 digits", "POST %P HTTP/1.1\r\nHost: x\r\n%AContent-Length: 00000000000000000034\r\n\r\n", 400},
      {"two lengths", "POST %P HTTP/1.1\r\nHost: x\r\n%AContent-Length: 34\r\nContent-Length: 0\r\n\r\n", 400},
      {"a length and a coding",
       "POST %P HTTP/1.1\r\nHost: x\r\n%AContent-Length: 34\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"a head over 64 KB", "GET %P HTTP/1.1\r\nHost: x\r\n%AX-Long: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 431},
      {"a forged hand-off", "GET %P HTTP/1.1\r\nHost: x\r\n%AX-Zv-Spool: refuse 413\r\n\r\n", 0},
      {"bare line ends", "GET %P HTTP/1.1\nHost: x\n%A\n", 0},
  };
  int served = 0;
  engine_.Root().GET("/hidden", [](httpx::Context& c) { c.res.Text(200, "hidden"); });
  for (const std::string path : {"/ping", "/up"}) {
    for (const bool login : {false, true}) {
      for (const auto& c : cases) {
        std::string head = c.head;
        head.replace(head.find("%P"), 2, path);
        // The login's line ends as the head's others do.
        const std::string eol = c.head.find("\r\n") == std::string::npos ? "\n" : "\r\n";
        head.replace(head.find("%A"), 2, login ? "Authorization: Bearer t" + eol : "");
        const std::string what = std::string(c.what) + " on " + path + (login ? " with a login" : "");
        int fd = Connect(server_->Port());
        ASSERT_GE(fd, 0);
        SendAll(fd, head + hidden + ping);
        std::string carry;
        const Answer first = ReadAnswer(fd, carry);
        if (c.status != 0) {
          EXPECT_EQ(first.status, c.status) << what << ": " << first.head;
          EXPECT_NE(first.head.find("Connection: close"), std::string::npos) << what;
          EXPECT_EQ(first.body.find("hidden"), std::string::npos) << what;
          EXPECT_EQ(ReadAnswer(fd, carry).status, 0) << what << ": nothing after the refusal";
        } else {
          ++served;
          EXPECT_NE(first.status, 0) << what;
          EXPECT_NE(first.status, 413) << what << ": a client cannot forge the hand-off";
          EXPECT_EQ(ReadAnswer(fd, carry).body, "hidden") << what;
          EXPECT_EQ(ReadAnswer(fd, carry).body, "pong") << what;
        }
        ::close(fd);
      }
    }
  }
  EXPECT_EQ(served, 8);
  EXPECT_TRUE(Settles());
}

// A declared length over the route's limit is answered at the head: the
// server reads nothing of it, with or without a login.
TEST_F(HttpSpoolTest, OversizeBodiesAreRefusedBeforeAByteOfThemIsRead) {
  Start(/*max_bytes=*/64 << 20);
  for (const std::string& auth : {std::string(), std::string("Authorization: Bearer t\r\n")}) {
    int fd = Connect(server_->Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "POST /echo HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 314572800\r\n\r\n"));
    const Answer a = ReadAnswer(fd);
    EXPECT_EQ(a.status, 413) << auth << a.head;
    EXPECT_EQ(a.body, R"j({"status":"error","message":"Ukuran data terlalu besar (maksimal 1 MB)"})j");
    EXPECT_TRUE(ClosedWithin(fd, 5s));
    ::close(fd);
  }
}

// An upload, or a large body held in memory, that arrives slower than the
// minimum rate is cut; its file goes and the server serves on.
TEST_F(HttpSpoolTest, UploadsThatCrawlAreCut) {
  Start(64 << 20, 8, 120s, /*rate_window=*/1s, /*body_timeout=*/1s);
  const std::string form = Form(Noise(1 << 20));
  int upload = Connect(server_->Port());
  ASSERT_TRUE(SendAll(upload, UploadHead(form.size()) + form.substr(0, 300'000)));
  int memory = Connect(server_->Port());
  ASSERT_TRUE(
      SendAll(memory, "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 500000\r\n\r\n" + std::string(10, 'x')));
  for (int i = 0; i < 200 && FilesOnDisk() < 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(FilesOnDisk(), 1u);
  // A byte now and then is not enough.
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(300ms);
    if (!SendAll(upload, "x") || !SendAll(memory, "x")) break;
  }
  EXPECT_TRUE(ClosedWithin(upload, 5s));
  EXPECT_TRUE(ClosedWithin(memory, 5s));
  ::close(upload);
  ::close(memory);
  EXPECT_TRUE(Settles()) << FilesOnDisk() << " files left";
  int fd = Connect(server_->Port());
  ASSERT_TRUE(SendAll(fd, "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(ReadAnswer(fd).body, "pong");
  ::close(fd);
}

TEST_F(HttpSpoolTest, ClientsThatLeaveOrStallLeaveNothingBehind) {
  Start(64 << 20, 8, /*read_timeout=*/2s);
  const std::string form = Form(Noise(2 << 20));
  // Half a body, then the client goes.
  int gone = Connect(server_->Port());
  ASSERT_TRUE(SendAll(gone, UploadHead(form.size()) + form.substr(0, form.size() / 2)));
  // Half a body, then nothing: cut once the read time passes without a byte.
  int stalled = Connect(server_->Port());
  ASSERT_TRUE(SendAll(stalled, UploadHead(form.size()) + form.substr(0, form.size() / 2)));
  for (int i = 0; i < 200 && FilesOnDisk() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(FilesOnDisk(), 2u) << "both are being written";
  ::close(gone);
  EXPECT_TRUE(ClosedWithin(stalled, 10s)) << "a stalled body is cut";
  ::close(stalled);
  EXPECT_TRUE(Settles()) << FilesOnDisk() << " files left, " << server_->InFlight() << " in flight";

  // The server takes the next upload as usual.
  int fd = Connect(server_->Port());
  const std::string file = Noise(100'000);
  ASSERT_TRUE(SendAll(fd, UploadHead(Form(file).size()) + Form(file)));
  EXPECT_EQ(ReadAnswer(fd).body, Expected(file));
  ::close(fd);
}

TEST_F(HttpSpoolTest, UploadsShareTheLargeBodyPlaces) {
  Start(64 << 20, /*places=*/1);
  const std::string file = Noise(1 << 20);
  const std::string form = Form(file);
  int first = Connect(server_->Port());
  // More than one piece of the writer: its file exists once the upload holds its place.
  ASSERT_TRUE(SendAll(first, UploadHead(form.size()) + form.substr(0, 300'000)));
  for (int i = 0; i < 200 && FilesOnDisk() < 1; ++i) std::this_thread::sleep_for(10ms);
  int second = Connect(server_->Port());
  ASSERT_TRUE(SendAll(second, UploadHead(form.size())));
  const Answer busy = ReadAnswer(second);
  EXPECT_EQ(busy.status, 503) << busy.head;
  EXPECT_NE(busy.head.find("Retry-After: 5"), std::string::npos);
  ::close(second);
  ASSERT_TRUE(SendAll(first, form.substr(300'000)));
  EXPECT_EQ(ReadAnswer(first).body, Expected(file));
  ::close(first);
  EXPECT_TRUE(Settles());
}

}  // namespace
