// The connection guard: places per client address, the head clock that
// times a request's headers (not the quiet between kept-alive requests), and
// the rate of large bodies.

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
            ConnectionGuard::Limits{10s, per_address, /*min_body_rate=*/1000, /*rate_window=*/30s},
            [this](int fd) { cut.push_back(fd); }, [](std::string_view a) { return a == "10.0.0.9"; })) {}
  ConnectionGuard::Clock::time_point At(int second) const { return t0 + std::chrono::seconds(second); }
};

// What the connection's framer tells the guard, at a second.
struct Event {
  int second;
  enum { kHeadBegun, kHeadDone, kTimedHeadDone, kBody, kBodyDone } what;
  std::size_t bytes = 0;
};

void Play(Fixture& f, ConnectionGuard::Entry& e, const std::vector<Event>& events) {
  for (const auto& ev : events) {
    switch (ev.what) {
      case Event::kHeadBegun:
        e.HeadBegun(f.At(ev.second));
        break;
      case Event::kHeadDone:
        e.HeadDone(f.At(ev.second), false);
        break;
      case Event::kTimedHeadDone:
        e.HeadDone(f.At(ev.second), true);
        break;
      case Event::kBody:
        e.BodyBytes(ev.bytes);
        break;
      case Event::kBodyDone:
        e.BodyDone();
        break;
    }
  }
}

TEST(ConnectionGuard, OnlyAHeadThatTakesTooLongOrABodyThatCrawlsIsCut) {
  Fixture f;
  struct Case {
    const char* what;
    std::vector<Event> events;
    int cut_at;  // the sweep that cuts it (20, 40 or 80), 0: none
  };
  const std::vector<Case> cases = {
      {"silent from the start", {}, 20},
      {"a head begun, never ended", {{1, Event::kHeadBegun}, {9, Event::kHeadBegun}}, 20},
      {"a head in time, then quiet", {{1, Event::kHeadBegun}, {1, Event::kHeadDone}}, 0},
      {"a small body is not timed", {{1, Event::kHeadDone}}, 0},
      {"a large body fast enough, then done",
       {{1, Event::kTimedHeadDone}, {9, Event::kBody, 40'000}, {35, Event::kBody, 40'000}, {36, Event::kBodyDone}},
       0},
      {"a large body that crawls", {{1, Event::kTimedHeadDone}, {9, Event::kBody, 100}, {30, Event::kBody, 100}}, 40},
      {"fast at first, then crawling",
       {{1, Event::kTimedHeadDone}, {9, Event::kBody, 40'000}, {45, Event::kBody, 10}},
       80},
      {"the body ends, the next head trickles",
       {{1, Event::kTimedHeadDone}, {1, Event::kBody, 10}, {1, Event::kBodyDone}, {2, Event::kHeadBegun}},
       20},
  };
  int fd = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    f.cut.clear();
    auto e = f.guard->Admit("10.0.0.1", ++fd, f.At(0));
    ASSERT_TRUE(e);
    Play(f, *e, c.events);
    for (int sweep : {9, 20, 40, 80}) {
      f.guard->Sweep(f.At(sweep));
      const bool due = c.cut_at != 0 && sweep >= c.cut_at;
      // A cut connection is cut once.
      EXPECT_EQ(f.cut, due ? std::vector<int>{fd} : std::vector<int>{}) << "at " << sweep;
    }
    // A closed one is never touched again.
    e->Close();
    f.guard->Sweep(f.At(200));
    EXPECT_EQ(f.cut.size(), c.cut_at ? 1u : 0u);
  }
  EXPECT_EQ(f.guard->Open("10.0.0.1"), 0u);
  EXPECT_EQ(f.guard->Cut(), 3u);
  EXPECT_EQ(f.guard->CutSlowBodies(), 2u);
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
