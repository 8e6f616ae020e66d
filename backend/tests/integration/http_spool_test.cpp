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

int Connect(int port) { return testsupport::ConnectLoopback(port, std::chrono::seconds(10)); }

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct Answer {
  int status = 0;  // 0: the connection closed without an answer
  std::string head;
  std::string body;
};

// One answer (its head and a body of Content-Length bytes); what arrived
// beyond it stays in carry for the next answer of the connection.
Answer ReadAnswer(int fd, std::string& carry) {
  Answer a;
  std::string got = std::move(carry);
  carry.clear();
  char buf[4096];
  std::size_t head_end;
  while ((head_end = got.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return a;
    got.append(buf, static_cast<std::size_t>(n));
  }
  a.head = got.substr(0, head_end);
  a.status = std::atoi(a.head.c_str() + 9);
  std::size_t length = 0;
  if (auto at = a.head.find("Content-Length: "); at != std::string::npos) length = std::stoul(a.head.substr(at + 16));
  got.erase(0, head_end + 4);
  while (got.size() < length) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  a.body = got.substr(0, length);
  if (got.size() > length) carry = got.substr(length);
  return a;
}

Answer ReadAnswer(int fd) {
  std::string carry;
  return ReadAnswer(fd, carry);
}

// Whether the peer closed the connection within the wait.
bool ClosedWithin(int fd, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  char buf[256];
  while (std::chrono::steady_clock::now() < until) {
    timeval tv{0, 100'000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
  }
  return false;
}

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
  }
  void TearDown() override {
    if (server_) server_->Shutdown(5s);
    server_.reset();
    fs::remove_all(dir_);
  }
  void Start(std::uint64_t max_bytes = 64 << 20, std::size_t places = 8, std::chrono::seconds read_timeout = 120s) {
    httpx::ServerOptions o;
    o.address = "127.0.0.1";
    o.port = 0;
    o.io_threads = 2;
    o.worker_threads = 4;
    o.max_body_bytes = 1 << 20;  // bodies held in memory stay below 1 MB
    o.max_large_bodies = places;
    o.read_timeout = read_timeout;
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

TEST_F(HttpSpoolTest, RefusedUploadsSayWhyAndTheConnectionGoesOn) {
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
    // The whole body is sent: it is read and dropped, so the answer arrives.
    ASSERT_TRUE(SendAll(fd, UploadHead(c.size) + std::string(c.size, 'x')));
    const Answer a = ReadAnswer(fd);
    EXPECT_EQ(a.status, c.status) << c.what << ": " << a.head;
    EXPECT_EQ(a.body, R"({"status":"error","message":")" + c.message + R"("})") << c.what;
    ASSERT_TRUE(SendAll(fd, "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(ReadAnswer(fd).body, "pong") << c.what;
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
  ASSERT_TRUE(SendAll(second, UploadHead(form.size()) + form));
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
