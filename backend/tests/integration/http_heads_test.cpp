// The HTTP server in-process against request heads sent ahead and never
// read: each connection is read only a bounded way ahead of its answers,
// another client is answered meanwhile, and a stop with all of them open
// is clean.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "internal/httpx/server.h"
#include "tests/support/http_server.h"
#include "tests/support/server.h"

namespace {

using namespace std::chrono_literals;

// A head of 60 KB made of 10,000 tiny fields.
std::string HeavyHead(const std::string& path) {
  std::string head = "GET " + path + " HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 10'000; ++i) head += "a: b\r\n";
  return head + "\r\n";
}

// Bytes of the connection's answers waiting to be read, without reading them.
std::size_t Unread(int fd) {
  char buf[1 << 16];
  const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

class HttpHeadsTest : public ::testing::Test {
 protected:
  void Start(std::uint64_t budget = 64ULL << 20) {
    httpx::ServerOptions o = testsupport::LoopbackServer();
    o.head_budget_bytes = budget;
    server_ = std::make_unique<httpx::Server>(o, [this](httpx::Context& c) {
      ++handled_;
      // An answer of 16 MB: more than the kernel's buffers on both sides take
      // while the client reads nothing.
      c.res.Text(200, c.req.path == "/big" ? std::string(16 << 20, 'x') : "ok");
    });
    ASSERT_EQ(server_->Start(), "");
    port_ = server_->Port();
  }
  void TearDown() override {
    if (server_) server_->Shutdown(5s);
  }
  int port_ = 0;
  std::atomic<int> handled_{0};
  std::unique_ptr<httpx::Server> server_;
};

// A client that pipelines heavy heads and does not read its large answers
// has one of them handled at a time, its next head read only once an answer
// went out whole; light pipelined heads are all read at once. Once the
// client reads, the rest is answered.
TEST_F(HttpHeadsTest, AConnectionIsReadOnlyABoundWayAheadOfItsAnswers) {
  Start();
  const int fd = testsupport::ConnectLoopback(port_, 10s);
  ASSERT_GE(fd, 0);
  std::string heads;
  for (int i = 0; i < 4; ++i) heads += HeavyHead("/big");
  // Sent as far as the server takes it: it stops reading.
  std::thread sender([&] {
    std::size_t at = 0;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (at < heads.size() && std::chrono::steady_clock::now() < until) {
      const ssize_t n = ::send(fd, heads.data() + at, heads.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) at += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
      if (n <= 0) std::this_thread::sleep_for(5ms);
    }
  });
  std::this_thread::sleep_for(1500ms);
  // The first answer is being written (the client reads nothing): the next
  // head waits unread (the parser alone would take up one more).
  EXPECT_EQ(handled_.load(), 1);
  std::string carry;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(testsupport::ReadAnswer(fd, carry).status, 200) << i;
  sender.join();
  ::close(fd);

  // Light pipelined heads: all taken up while nothing is read.
  const int light = testsupport::ConnectLoopback(port_, 10s);
  std::string many;
  for (int i = 0; i < 6; ++i) many += "GET /small HTTP/1.1\r\nHost: x\r\n\r\n";
  const int before = handled_.load();
  ASSERT_TRUE(testsupport::SendAll(light, many));
  for (int i = 0; i < 50 && handled_.load() < before + 6; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(handled_.load(), before + 6);
  EXPECT_GT(Unread(light), 0u);
  ::close(light);
}

// A thousand connections each sending two heavy heads and reading nothing,
// with a budget of heads that holds a few of them: another client is
// answered within seconds throughout, and a stop with all of them open
// ends cleanly (the sanitizers' builds of this test check the sockets'
// operations).
TEST_F(HttpHeadsTest, UnreadHeavyHeadsOfManyConnectionsKeepOthersServedAndStopCleanly) {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < 4096) {
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 8192);
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  Start(8ULL << 20);
  const std::string bomb = HeavyHead("/small") + HeavyHead("/small");
  std::vector<int> fds;
  std::atomic<bool> stop{false};
  std::atomic<int> asked{0}, answered{0};
  std::thread student([&] {
    while (!stop.load()) {
      const int fd = testsupport::ConnectLoopback(port_, 5s);
      ++asked;
      if (fd >= 0) {
        if (testsupport::SendAll(fd, "GET /student HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"))
          answered += testsupport::ReadAnswer(fd).status == 200;
        ::close(fd);
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  for (int i = 0; i < 1000; ++i) {
    const int fd = testsupport::ConnectLoopback(port_);
    ASSERT_GE(fd, 0) << i;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    (void)::send(fd, bomb.data(), bomb.size(), MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  // A few more of the student's requests with all of them open.
  const int before = asked.load();
  for (int i = 0; i < 400 && asked.load() < before + 5; ++i) std::this_thread::sleep_for(50ms);
  stop = true;
  student.join();
  EXPECT_GE(asked.load(), before + 5);
  EXPECT_EQ(answered.load(), asked.load());
  EXPECT_TRUE(server_->Shutdown(5s));
  server_.reset();
  for (int fd : fds) ::close(fd);
}

}  // namespace
