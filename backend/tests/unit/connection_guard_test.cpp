// The connection guard: places per client address, the head clock that
// times a request's headers (not the quiet between kept-alive requests), and
// the rate of large bodies.

#include "internal/httpx/connection_guard.h"

#include <gtest/gtest.h>

#include <map>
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

// A connection that asked n requests and has all their answers written.
void Served(ConnectionGuard::Entry& e, ConnectionGuard::Clock::time_point at, int n = 1) {
  for (int i = 0; i < n; ++i) {
    e.HeadBegun(at);
    e.HeadDone(at, false);
    e.RequestPassed();
    e.RequestEnded(at);
  }
}

TEST(ConnectionGuard, AnIdleConnectionIsClosedAfterTheIdleTimeOutOnly) {
  Fixture f;
  struct Case {
    const char* what;
    int requests;  // passed to the parser; ended: all but `open`
    int open;
    bool head_begun = false;
    bool closed;  // by the sweep 80 s after its last answer
  };
  const std::vector<Case> cases = {
      {"answered, then quiet", 1, 0, false, true},
      {"three answered, then quiet", 3, 0, false, true},
      {"a request under way", 2, 1, false, false},
      {"the next head begun (the head time-out's own)", 1, 0, true, true},
  };
  int fd = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    f.cut.clear();
    auto e = f.guard->Admit("10.0.0.1", ++fd, f.At(0));
    ASSERT_TRUE(e);
    Served(*e, f.At(1), c.requests - c.open);
    for (int i = 0; i < c.open; ++i) {
      e->HeadBegun(f.At(1));
      e->HeadDone(f.At(1), false);
      e->RequestPassed();
    }
    if (c.head_begun) e->HeadBegun(f.At(70));
    f.guard->Sweep(f.At(75));
    EXPECT_TRUE(f.cut.empty()) << "not yet 75 s idle";
    f.guard->Sweep(f.At(81));
    EXPECT_EQ(f.cut, c.closed ? std::vector<int>{fd} : std::vector<int>{});
    e->Close();
  }
  EXPECT_EQ(f.guard->ClosedIdle(), 2u);
}

TEST(ConnectionGuard, AtTheCapTheLongestIdleMakesRoom) {
  Fixture f(3);
  auto a = f.guard->Admit("10.0.0.1", 1, f.At(0));
  auto b = f.guard->Admit("10.0.0.1", 2, f.At(0));
  auto c = f.guard->Admit("10.0.0.1", 3, f.At(0));
  auto other = f.guard->Admit("10.0.0.2", 4, f.At(0));
  ASSERT_TRUE(a && b && c && other);
  Served(*other, f.At(1));  // idle longest, but of another address
  Served(*b, f.At(2));
  Served(*a, f.At(5));
  // c has a request under way: never closed to make room.
  c->HeadBegun(f.At(1));
  c->HeadDone(f.At(1), false);
  c->RequestPassed();
  auto d = f.guard->Admit("10.0.0.1", 5, f.At(6));
  ASSERT_TRUE(d) << "the longest-idle connection of the address gives way";
  EXPECT_EQ(f.cut, std::vector<int>{2});
  EXPECT_EQ(f.guard->Open("10.0.0.1"), 3u);
  auto e = f.guard->Admit("10.0.0.1", 6, f.At(7));
  ASSERT_TRUE(e);
  EXPECT_EQ(f.cut, (std::vector<int>{2, 1}));
  // Only busy or fresh connections left: the next one is refused.
  EXPECT_FALSE(f.guard->Admit("10.0.0.1", 7, f.At(8)));
  EXPECT_EQ(f.guard->Evicted(), 2u);
  EXPECT_EQ(f.guard->Refused(), 1u);
  // The evicted ones' sockets close later: their places are not given twice.
  a->Close();
  b->Close();
  EXPECT_EQ(f.guard->Open("10.0.0.1"), 3u);
}

TEST(ConnectionGuard, NearTheServersCapTheLongestIdleOfAllGiveWay) {
  std::vector<int> cut;
  auto guard = std::make_shared<ConnectionGuard>(
      ConnectionGuard::Limits{10s, 0, 0, 30s, 75s, 60s, /*max_connections=*/32}, [&cut](int fd) { cut.push_back(fd); });
  const auto t0 = ConnectionGuard::Clock::now();
  std::vector<std::shared_ptr<ConnectionGuard::Entry>> open;
  // 29 connections, answered one a second: the first is the longest idle.
  for (int i = 0; i < 29; ++i) {
    open.push_back(guard->Admit("10.0.0." + std::to_string(i % 3), 100 + i, t0));
    Served(*open.back(), t0 + std::chrono::seconds(i));
  }
  EXPECT_TRUE(cut.empty()) << "far enough from the cap";
  open.push_back(guard->Admit("10.0.0.7", 200, t0 + 40s));
  EXPECT_EQ(cut, std::vector<int>{100}) << "30 of 32: the longest idle goes";
}

TEST(ConnectionGuard, AnAnswerTheClientDoesNotTakeIsCut) {
  // The socket's outgoing bytes, as the test sets them.
  std::map<int, ConnectionGuard::WriteState> sockets;
  std::vector<int> cut;
  auto guard = std::make_shared<ConnectionGuard>(
      ConnectionGuard::Limits{10s, 0, 0, 30s, 75s, /*write_stall=*/60s}, [&cut](int fd) { cut.push_back(fd); }, nullptr,
      [&sockets](int fd) { return sockets[fd]; });
  const auto t0 = ConnectionGuard::Clock::now();
  const auto at = [&](int second) { return t0 + std::chrono::seconds(second); };
  struct Case {
    const char* what;
    std::vector<std::pair<int, ConnectionGuard::WriteState>> states;  // at a second, before its sweep
    int cut_at;                                                       // 0: never
  };
  const std::vector<Case> cases = {
      {"nothing taken for a minute", {{1, {true, 500}}}, 62},
      {"a slow reader that keeps taking", {{1, {true, 500}}, {50, {true, 600}}, {100, {true, 700}}}, 0},
      {"taking, then stopping", {{1, {true, 500}}, {30, {true, 900}}}, 92},
      {"nothing to write (a long handler, a quiet stream)", {{1, {false, 0}}}, 0},
  };
  int fd = 300;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cut.clear();
    auto e = guard->Admit("10.0.0.1", ++fd, at(0));
    e->HeadBegun(at(0));
    e->HeadDone(at(0), false);
    e->RequestPassed();
    std::size_t next = 0;
    for (int second = 1; second <= 130; ++second) {
      if (next < c.states.size() && c.states[next].first == second) sockets[fd] = c.states[next++].second;
      guard->Sweep(at(second));
      if (!cut.empty()) break;
    }
    if (c.cut_at == 0) {
      EXPECT_TRUE(cut.empty());
    } else {
      EXPECT_EQ(cut, std::vector<int>{fd});
    }
    e->Close();
  }
  EXPECT_EQ(guard->CutStalledWrites(), 2u);
}

}  // namespace
