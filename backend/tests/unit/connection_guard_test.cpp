// The connection guard: places per client address, and the head clock that
// times a request's headers but neither its body nor the quiet between
// kept-alive requests.

#include "internal/httpx/connection_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using httpx::ConnectionGuard;
using namespace std::chrono_literals;

struct Fixture {
  std::vector<int> cut;
  std::shared_ptr<ConnectionGuard> guard;
  ConnectionGuard::Clock::time_point t0 = ConnectionGuard::Clock::now();
  explicit Fixture(std::size_t per_address = 0)
      : guard(std::make_shared<ConnectionGuard>(
            ConnectionGuard::Limits{10s, per_address}, [this](int fd) { cut.push_back(fd); },
            [](std::string_view a) { return a == "10.0.0.9"; })) {}
};

TEST(ConnectionGuard, OnlyAHeadThatTakesTooLongIsCut) {
  Fixture f;
  auto at = [&](int s) { return f.t0 + std::chrono::seconds(s); };
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> sends;  // second, bytes
    bool cut_at_20;
  };
  const std::string get = "GET /x HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::vector<Case> cases = {
      {"silent from the start", {}, true},
      {"a head trickling in", {{1, "GET / HTTP/1.1\r\n"}, {5, "Host: a\r\n"}, {9, "X-A: b\r\n"}}, true},
      {"a head in time, then quiet", {{1, get}}, false},
      {"a head in pieces within the limit", {{1, "GET / HTTP/1.1\r\nHo"}, {8, "st: a\r\n\r"}, {9, "\n"}}, false},
      {"a slow body", {{1, "POST /u HTTP/1.1\r\nContent-Length: 6\r\n\r\nab"}, {9, "cd"}, {18, "e"}}, false},
      {"the body ends, the next head trickles",
       {{1, "POST /u HTTP/1.1\r\ncontent-length:  2 \r\n\r\nab" + get}, {2, "GET /y HTTP/1.1\r\n"}, {8, "A: b\r\n"}},
       true},
      {"two requests in one read", {{1, get + get}}, false},
      {"bare line ends", {{1, "GET / HTTP/1.1\nHost: a\n\n"}}, false},
      {"a chunked body is left to the read limit",
       {{1, "POST /u HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5"}},
       false},
  };
  int fd = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    f.cut.clear();
    auto e = f.guard->Admit("10.0.0.1", ++fd, at(0));
    ASSERT_TRUE(e);
    for (const auto& [s, bytes] : c.sends) e->Received(bytes.data(), bytes.size(), at(s));
    f.guard->Sweep(at(9));
    EXPECT_TRUE(f.cut.empty());
    f.guard->Sweep(at(20));
    EXPECT_EQ(f.cut, c.cut_at_20 ? std::vector<int>{fd} : std::vector<int>{});
    // A cut connection is cut once; a closed one is never touched again.
    f.guard->Sweep(at(30));
    EXPECT_EQ(f.cut.size(), c.cut_at_20 ? 1u : 0u);
    e->Close();
    f.guard->Sweep(at(40));
    EXPECT_EQ(f.cut.size(), c.cut_at_20 ? 1u : 0u);
  }
  EXPECT_EQ(f.guard->Open("10.0.0.1"), 0u);
}

TEST(ConnectionGuard, AnAddressHoldsAtMostItsCap) {
  Fixture f(2);
  auto a = f.guard->Admit("10.0.0.1", 1, f.t0);
  auto b = f.guard->Admit("10.0.0.1", 2, f.t0);
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(f.guard->Admit("10.0.0.1", 3, f.t0));
  EXPECT_TRUE(f.guard->Admit("10.0.0.2", 4, f.t0)) << "another address has its own places";
  EXPECT_EQ(f.guard->Refused(), 1u);
  b.reset();  // the socket went away: its place is free again
  auto c = f.guard->Admit("10.0.0.1", 5, f.t0);
  EXPECT_TRUE(c);
  EXPECT_EQ(f.guard->Open("10.0.0.1"), 2u);
  // A trusted proxy brings many clients' connections.
  std::vector<std::shared_ptr<ConnectionGuard::Entry>> proxied;
  for (int i = 0; i < 5; ++i) proxied.push_back(f.guard->Admit("10.0.0.9", 10 + i, f.t0));
  for (const auto& p : proxied) EXPECT_TRUE(p);
}

}  // namespace
