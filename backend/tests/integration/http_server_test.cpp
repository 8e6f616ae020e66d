// The HTTP server in-process: graceful stop, many idle connections, streams.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "internal/httpx/server.h"
#include "internal/router/engine.h"
#include "tests/support/server.h"

namespace {

using namespace std::chrono_literals;

int Connect(int port) { return testsupport::ConnectLoopback(port); }

// Sends a raw request and reads until the peer closes or `until` appears.
std::string Exchange(int fd, const std::string& request, const std::string& until = "") {
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    if (!until.empty() && got.find(until) != std::string::npos) break;
  }
  return got;
}

class HttpServerTest : public ::testing::Test {
 protected:
  void Start(router::Engine& engine, const std::string& fast_lane_prefix = "") {
    httpx::ServerOptions o;
    o.fast_lane_prefix = fast_lane_prefix;
    o.address = "127.0.0.1";
    o.port = 0;  // the system chooses
    o.io_threads = 2;
    o.worker_threads = 8;
    o.max_body_bytes = 1 << 20;
    server_ = std::make_unique<httpx::Server>(o, [&engine](httpx::Context& c) { engine.Serve(c); });
    ASSERT_EQ(server_->Start(), "");
    port_ = server_->Port();
    ASSERT_GT(port_, 0);
  }
  int port_ = 0;
  std::unique_ptr<httpx::Server> server_;
};

// Whether the server still accepts connections on the port.
bool Accepting(int port) {
  int fd = Connect(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST_F(HttpServerTest, ShutdownLetsOpenRequestsFinish) {
  router::Engine e;
  std::promise<void> entered;
  std::promise<void> go;
  std::shared_future<void> may_finish = go.get_future().share();
  e.Root().GET("/slow", [&](httpx::Context& c) {
    entered.set_value();
    may_finish.wait();  // until the shutdown has begun
    c.res.Text(200, "finished");
  });
  Start(e);
  int fd = Connect(port_);
  ASSERT_GE(fd, 0);
  auto reply = std::async(std::launch::async, [&] {
    return Exchange(fd, "GET /slow HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "finished");
  });
  entered.get_future().wait();
  auto stopped = std::async(std::launch::async, [&] { return server_->Shutdown(30s); });
  // The shutdown has begun once the port refuses new connections; the open
  // request is still running then.
  while (Accepting(port_)) std::this_thread::yield();
  go.set_value();
  EXPECT_TRUE(stopped.get());
  std::string got = reply.get();
  ::close(fd);
  EXPECT_NE(got.find("HTTP/1.1 200"), std::string::npos) << got;
  EXPECT_NE(got.find("finished"), std::string::npos) << got;
  EXPECT_EQ(Connect(port_), -1) << "no longer accepting";
}

// Requests read together are handed to the workers together and their answers
// go back together: a stop that begins while many wait in those batches (more
// than there are workers) still answers each one, each with its own body.
TEST_F(HttpServerTest, ShutdownAnswersEveryQueuedRequest) {
  router::Engine e;
  std::promise<void> go;
  std::shared_future<void> may_finish = go.get_future().share();
  e.Root().GET("/n/:i", [&](httpx::Context& c) {
    may_finish.wait();
    c.res.Text(200, "answer-" + c.req.params["i"] + ".");
  });
  Start(e);
  constexpr int kRequests = 64;  // eight times the workers
  std::vector<int> fds;
  for (int i = 0; i < kRequests; ++i) {
    fds.push_back(Connect(port_));
    ASSERT_GE(fds.back(), 0);
  }
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < kRequests; ++i) {
    replies.push_back(std::async(std::launch::async, [fd = fds[static_cast<std::size_t>(i)], i] {
      return Exchange(fd, "GET /n/" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                      "answer-" + std::to_string(i) + ".");
    }));
  }
  // Every request has been read and admitted; most wait behind busy workers.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (server_->InFlight() < kRequests && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(server_->InFlight(), kRequests);
  auto stopped = std::async(std::launch::async, [&] { return server_->Shutdown(30s); });
  while (Accepting(port_)) std::this_thread::yield();
  go.set_value();
  EXPECT_TRUE(stopped.get());
  for (int i = 0; i < kRequests; ++i) {
    std::string got = replies[static_cast<std::size_t>(i)].get();
    EXPECT_NE(got.find("HTTP/1.1 200"), std::string::npos) << i << ": " << got;
    EXPECT_NE(got.find("answer-" + std::to_string(i) + "."), std::string::npos) << i << ": " << got;
    ::close(fds[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(server_->InFlight(), 0);
}

// Students' exam requests have a lane of their own: one is answered while
// every general worker is held by slow work and more general work queues
// behind it; a graceful stop still answers all of the held and queued ones.
TEST_F(HttpServerTest, FastLaneIsAnsweredWhileEveryGeneralWorkerIsBusy) {
  router::Engine e;
  std::promise<void> go;
  std::shared_future<void> may_finish = go.get_future().share();
  e.Root().GET("/board/:i", [&](httpx::Context& c) {
    may_finish.wait();
    c.res.Text(200, "board-" + c.req.params["i"] + ".");
  });
  e.Root().GET("/api/student/exam/heartbeat", [](httpx::Context& c) { c.res.Text(200, "alive."); });
  Start(e, "/api/student/exam/");
  constexpr int kSlow = 12;  // more than the 8 general workers
  std::vector<int> fds;
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < kSlow; ++i) {
    fds.push_back(Connect(port_));
    ASSERT_GE(fds.back(), 0);
    replies.push_back(std::async(std::launch::async, [fd = fds.back(), i] {
      return Exchange(fd, "GET /board/" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                      "board-" + std::to_string(i) + ".");
    }));
  }
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (server_->InFlight() < kSlow && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(server_->InFlight(), kSlow);
  for (int round = 0; round < 3; ++round) {
    int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    std::string got =
        Exchange(fd, "GET /api/student/exam/heartbeat HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "alive.");
    ::close(fd);
    EXPECT_NE(got.find("HTTP/1.1 200"), std::string::npos) << got;
    EXPECT_NE(got.find("alive."), std::string::npos) << got;
  }
  // A request leaves the count right after its answer was handed to the
  // connection, so the client may read the last answer a moment before.
  const auto settled = std::chrono::steady_clock::now() + 5s;
  while (server_->InFlight() > kSlow && std::chrono::steady_clock::now() < settled) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(server_->InFlight(), kSlow) << "the slow ones are still held";
  auto stopped = std::async(std::launch::async, [&] { return server_->Shutdown(30s); });
  while (Accepting(port_)) std::this_thread::yield();
  go.set_value();
  EXPECT_TRUE(stopped.get());
  for (int i = 0; i < kSlow; ++i) {
    std::string got = replies[static_cast<std::size_t>(i)].get();
    EXPECT_NE(got.find("board-" + std::to_string(i) + "."), std::string::npos) << i << ": " << got;
    ::close(fds[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(server_->InFlight(), 0);
}

TEST_F(HttpServerTest, ShutdownGivesUpAfterTheTimeout) {
  router::Engine e;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  e.Root().GET("/stuck", [&](httpx::Context& c) {
    entered.set_value();
    released.wait();
    c.res.Text(200, "late");
  });
  e.Root().GET("/ping", [](httpx::Context& c) { c.res.Text(200, "pong"); });
  Start(e);
  // A kept-alive connection that tells when the shutdown has begun waiting
  // for open requests: from then on a new request is refused with 503.
  int probe = Connect(port_);
  ASSERT_NE(Exchange(probe, "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n", "pong").find("pong"), std::string::npos);
  int fd = Connect(port_);
  ::send(fd, "GET /stuck HTTP/1.1\r\nHost: x\r\n\r\n", 33, MSG_NOSIGNAL);
  entered.get_future().wait();

  constexpr auto kTimeout = 50ms;
  auto stopped = std::async(std::launch::async, [&] { return server_->Shutdown(kTimeout); });
  std::string answer;
  do {
    // A 200 ends with its body; a 503 closes the connection.
    answer = Exchange(probe, "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n", "pong");
  } while (answer.find("200 OK") != std::string::npos);
  EXPECT_NE(answer.find("503"), std::string::npos) << answer;
  // The shutdown is waiting for the stuck request now; the request is held
  // until its wait has run out (with room for a slow machine), then let go so
  // the workers can stop.
  std::this_thread::sleep_for(kTimeout + 250ms);
  release.set_value();
  EXPECT_FALSE(stopped.get());
  ::close(probe);
  ::close(fd);
}

TEST_F(HttpServerTest, ManyIdleKeepAliveConnectionsDoNotBlockNewRequests) {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < 2200) {
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 4096);
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  router::Engine e;
  e.Root().GET("/ping", [](httpx::Context& c) { c.res.Text(200, "pong"); });
  Start(e);
  std::vector<int> idle;
  for (int i = 0; i < 1000; ++i) {
    int fd = Connect(port_);
    ASSERT_GE(fd, 0) << i;
    // Half of them have already made one request and stay kept alive.
    if (i % 2 == 0) {
      auto got = Exchange(fd, "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n", "pong");
      ASSERT_NE(got.find("pong"), std::string::npos);
    }
    idle.push_back(fd);
  }
  int fd = Connect(port_);
  auto got = Exchange(fd, "GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(got.find("pong"), std::string::npos);
  ::close(fd);
  for (int f : idle) ::close(f);
}

TEST_F(HttpServerTest, StreamsChunksAndHeadAnswersWithoutBody) {
  router::Engine e;
  e.Root().GET("/events", [](httpx::Context& c) {
    c.res.status = 200;
    c.res.headers.Set("Content-Type", "text/event-stream");
    c.res.stream = [](httpx::StreamWriter& w) {
      w.Write(": ping\n\n");
      w.Write("data: {\"n\":1}\n\n");
      w.Write("data: [DONE]\n\n");
    };
    c.res.written = true;
  });
  e.Root().GET("/doc", [](httpx::Context& c) { c.res.Text(200, "0123456789"); });
  e.Root().HEAD("/doc", [](httpx::Context& c) { c.res.Text(200, "0123456789"); });
  Start(e);
  int fd = Connect(port_);
  auto got = Exchange(fd, "GET /events HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  ::close(fd);
  EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos) << got;
  EXPECT_NE(got.find(": ping"), std::string::npos);
  EXPECT_NE(got.find("data: [DONE]"), std::string::npos);

  testsupport::HttpClient http("http://127.0.0.1:" + std::to_string(port_));
  auto head = http.Head("/doc");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "10");
  EXPECT_TRUE(head.body.empty());
}

// A deferred answer's OnGone callback usually holds the answer itself (and
// what the answer was waiting for): once the answer ended, whole or streamed,
// the callback must be let go, or every such request stays in memory.
TEST_F(HttpServerTest, AnEndedDeferredAnswerLetsGoOfItsGoneCallback) {
  router::Engine e;
  std::weak_ptr<int> whole_held, stream_held;
  std::promise<void> whole_ended, stream_ended;
  e.Root().GET("/whole", [&](httpx::Context& c) {
    auto later = c.Defer();
    auto held = std::make_shared<int>(1);
    whole_held = held;
    later->OnGone([later, held] {});
    held.reset();
    httpx::Response res;
    res.Text(200, "whole");
    later->Send(std::move(res));
    whole_ended.set_value();
  });
  e.Root().GET("/stream", [&](httpx::Context& c) {
    auto later = c.Defer();
    auto held = std::make_shared<int>(2);
    stream_held = held;
    later->Open(200, httpx::Headers{});
    later->OnGone([later, held] {});
    held.reset();
    later->Write("data:x\n\n");
    later->End();
    stream_ended.set_value();
  });
  Start(e);
  for (const char* path : {"/whole", "/stream"}) {
    int fd = Connect(port_);
    auto got = Exchange(fd, std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ::close(fd);
    EXPECT_NE(got.find("200"), std::string::npos) << got;
  }
  ASSERT_EQ(whole_ended.get_future().wait_for(10s), std::future_status::ready);
  ASSERT_EQ(stream_ended.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(whole_held.expired());
  EXPECT_TRUE(stream_held.expired());
}

TEST_F(HttpServerTest, BodiesAndPeerAddress) {
  router::Engine e;
  e.Root().POST("/echo", [](httpx::Context& c) {
    c.res.Json(200, httpx::json{{"len", c.req.body.size()}, {"ip", c.req.ClientIP()}, {"q", c.req.Query("q")}});
  });
  Start(e);
  testsupport::HttpClient http("http://127.0.0.1:" + std::to_string(port_));
  auto r = http.Request("POST", "/echo?q=a%20b", std::string(100000, 'x'), {{"Content-Type", "text/plain"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Json()["len"], 100000);
  EXPECT_EQ(r.Json()["ip"], "127.0.0.1");
  EXPECT_EQ(r.Json()["q"], "a b");
}

}  // namespace
