// The HTTP server in-process when the process runs out of descriptors: the
// accept that fails waits and tries again, and every request that reached the
// server whole is answered. The test and the server share one descriptor
// table, so eating the test's descriptors starves the server's accept.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/httpx/server.h"
#include "tests/support/http_server.h"
#include "tests/support/server.h"

namespace {

using namespace std::chrono_literals;

// Lowers the soft open-file limit for the test's life (the server raised it
// to the hard limit when it started), so the table fills in moments.
class FileLimit {
 public:
  explicit FileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(soft, saved_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~FileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// Takes every free descriptor until it is freed.
class Eater {
 public:
  void EatAll() {
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      fds_.push_back(fd);
    }
  }
  void Free() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
  }
  std::size_t Count() const { return fds_.size(); }
  ~Eater() { Free(); }

 private:
  std::vector<int> fds_;
};

int OpenDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 4096; ++fd) n += ::fcntl(fd, F_GETFD) >= 0 ? 1 : 0;
  return n;
}

class HttpDescriptorsTest : public ::testing::Test {
 protected:
  void Start() {
    httpx::ServerOptions o = testsupport::LoopbackServer();
    o.max_connections = 64;  // below the lowered limit: the cap is not what holds accepts back
    o.warn_interval = 0s;
    o.warn = [this](const std::string& w) {
      std::lock_guard lock(mu_);
      warnings_ += w + "\n";
    };
    server_ = std::make_unique<httpx::Server>(o, [](httpx::Context& c) {
      // A moment of work: some requests are being handled while descriptors run out.
      std::this_thread::sleep_for(2ms);
      c.res.Text(200, "pong " + c.req.path);
    });
    ASSERT_EQ(server_->Start(), "");
    port_ = server_->Port();
  }
  std::string Warnings() {
    std::lock_guard lock(mu_);
    return warnings_;
  }
  void TearDown() override {
    if (server_) EXPECT_TRUE(server_->Shutdown(5s));
  }
  int port_ = 0;
  std::unique_ptr<httpx::Server> server_;
  std::mutex mu_;
  std::string warnings_;
};

// Each round: kept-alive connections send requests, new connections are
// opened and send theirs whole, every free descriptor is taken so the server
// cannot accept them, the rounds' requests wait a while (several failed
// accepts), then the descriptors are freed: every request of every
// connection is answered 200.
TEST_F(HttpDescriptorsTest, RunningOutOfDescriptorsRepeatedlyLosesNoRequest) {
  Start();
  FileLimit limit(static_cast<rlim_t>(OpenDescriptors() + 160));
  constexpr int kRounds = 6;
  constexpr int kKept = 4, kFresh = 24;
  std::vector<int> kept;
  for (int i = 0; i < kKept; ++i) {
    const int fd = testsupport::ConnectLoopback(port_, 10s);
    ASSERT_GE(fd, 0);
    kept.push_back(fd);
  }
  int answered = 0, asked = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<int> fresh;
    for (int i = 0; i < kFresh; ++i) {
      const int fd = testsupport::ConnectLoopback(port_, 10s);
      ASSERT_GE(fd, 0) << round << " " << i;
      fresh.push_back(fd);
    }
    Eater eater;
    eater.EatAll();
    ASSERT_GT(eater.Count(), 0u);
    // Requests in flight on connections already accepted, and whole requests
    // on connections the server could not accept yet.
    for (int i = 0; i < kKept; ++i) {
      const std::string req = "GET /kept/" + std::to_string(round) + " HTTP/1.1\r\nHost: x\r\n\r\n";
      ASSERT_TRUE(testsupport::SendAll(kept[static_cast<std::size_t>(i)], req + req));
      asked += 2;
    }
    for (int fd : fresh) {
      ASSERT_TRUE(testsupport::SendAll(fd, "GET /fresh HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
      ++asked;
    }
    std::this_thread::sleep_for(350ms);
    // Take what the closing connections of the last round gave back, too.
    eater.EatAll();
    std::this_thread::sleep_for(150ms);
    eater.Free();
    for (int fd : kept) {
      std::string carry;
      for (int n = 0; n < 2; ++n) {
        const auto a = testsupport::ReadAnswer(fd, carry);
        EXPECT_EQ(a.status, 200) << "round " << round;
        answered += a.status == 200;
      }
    }
    for (int fd : fresh) {
      const auto a = testsupport::ReadAnswer(fd);
      EXPECT_EQ(a.status, 200) << "round " << round;
      answered += a.status == 200;
      ::close(fd);
    }
  }
  EXPECT_EQ(answered, asked);
  for (int fd : kept) ::close(fd);
  // The accepts did fail (the case was reached), and the server says so.
  EXPECT_NE(Warnings().find("gagal diterima"), std::string::npos) << Warnings();
  // And accepts again afterwards.
  const int fd = testsupport::ConnectLoopback(port_, 10s);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(testsupport::SendAll(fd, "GET /after HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(testsupport::ReadAnswer(fd).status, 200);
  ::close(fd);
}

// Connections opened in a steady stream by several clients while another
// thread takes and frees every free descriptor over and over: each
// connection the client could open and send on gets its answer.
TEST_F(HttpDescriptorsTest, AStreamOfConnectionsThroughRepeatedExhaustionIsAnswered) {
  Start();
  FileLimit limit(static_cast<rlim_t>(OpenDescriptors() + 120));
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0}, answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&] {
      while (!stop.load()) {
        const int fd = testsupport::ConnectLoopback(port_, 10s);
        if (fd < 0) {
          std::this_thread::sleep_for(5ms);  // the client itself found no descriptor
          continue;
        }
        if (testsupport::SendAll(fd, "GET /stream HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")) {
          ++sent;
          answered += testsupport::ReadAnswer(fd).status == 200;
        }
        ::close(fd);
      }
    });
  }
  {
    Eater eater;
    for (int i = 0; i < 8; ++i) {
      eater.EatAll();
      std::this_thread::sleep_for(250ms);
      eater.Free();
      std::this_thread::sleep_for(100ms);
    }
  }
  stop = true;
  for (auto& t : clients) t.join();
  EXPECT_GT(sent.load(), 20);
  EXPECT_EQ(answered.load(), sent.load());
}

}  // namespace
