// The connection guard: places per client address (and for its connections
// without a whole request yet), the head clock that times a request's
// headers (not the quiet between kept-alive requests), the clock of every
// body and of every answer, the share of answers to clients without a login,
// and what gives way at a cap.

#include "internal/httpx/connection_guard.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace {

using httpx::ConnectionGuard;
using namespace std::chrono_literals;

// Heads within 10 s, bodies and answers at 1,000 bytes a second with 10 s
// to spare; 10.0.0.9 is a trusted proxy. Bytes waiting unread on a socket
// (their count, and what a look at them shows), and where its outgoing bytes
// stand, are as the test sets them.
struct Fixture {
  std::vector<int> cut;
  std::map<int, std::size_t> unread;
  std::map<int, std::string> waiting;
  std::map<int, ConnectionGuard::WriteState> writes;
  std::shared_ptr<ConnectionGuard> guard;
  ConnectionGuard::Clock::time_point t0 = ConnectionGuard::Clock::now();
  explicit Fixture(std::size_t per_address = 0, std::size_t new_per_address = 0, std::size_t max_connections = 0)
      : guard(std::make_shared<ConnectionGuard>(
            ConnectionGuard::Limits{.header_timeout = 10s,
                                    .per_address = per_address,
                                    .min_body_rate = 1000,
                                    .rate_window = 30s,
                                    .max_connections = max_connections,
                                    .body_timeout = 10s,
                                    .new_per_address = new_per_address,
                                    .min_answer_rate = 1000},
            [this](int fd) { cut.push_back(fd); }, [](std::string_view a) { return a == "10.0.0.9"; },
            [this](int fd) { return writes[fd]; }, [this](int fd) { return unread[fd]; },
            [this](int fd, std::size_t max) { return waiting[fd].substr(0, max); })) {}
  // Bytes that came on fd and wait unread.
  void Waiting(int fd, const std::string& bytes) {
    waiting[fd] = bytes;
    unread[fd] = bytes.size();
  }
  ConnectionGuard::Clock::time_point At(int second) const { return t0 + std::chrono::seconds(second); }
};

// What the connection's framer tells the guard, at a second.
struct Event {
  int second;
  enum { kHeadBegun, kHeadDone, kBodyHeadDone, kGate, kBody, kBodyDone } what;
  std::size_t bytes = 0;
};

void Apply(Fixture& f, ConnectionGuard::Entry& e, const Event& ev) {
  switch (ev.what) {
    case Event::kHeadBegun:
      e.HeadBegun(f.At(ev.second));
      break;
    case Event::kHeadDone:
      e.HeadDone(f.At(ev.second), false);
      break;
    case Event::kBodyHeadDone:
      e.HeadDone(f.At(ev.second), true);
      break;
    case Event::kGate:
      e.AwaitGate();
      break;
    case Event::kBody:
      e.BodyBytes(ev.bytes, f.At(ev.second));
      break;
    case Event::kBodyDone:
      e.BodyDone();
      break;
  }
}

// A head, then `bytes` of body each second from `from` to `to`.
std::vector<Event> Steady(int from, int to, std::size_t bytes, bool done) {
  std::vector<Event> events = {{1, Event::kHeadBegun}, {1, Event::kBodyHeadDone}};
  for (int s = from; s <= to; ++s) events.push_back({s, Event::kBody, bytes});
  if (done) events.push_back({to, Event::kBodyDone});
  return events;
}

// Heads within 10 s; every body, whatever its size, with its first byte
// within 10 s of its head and no further behind 1,000 bytes a second than
// that; a lead over the rate kept for 30 s at most.
TEST(ConnectionGuard, AHeadOrABodyThatDoesNotComeInTimeIsCut) {
  Fixture f;
  struct Case {
    const char* what;
    std::vector<Event> events;
    int cut_at;  // the second whose sweep cuts it, 0: none
  };
  const std::vector<Case> cases = {
      {"silent from the start", {}, 10},
      {"a head begun, never ended", {{1, Event::kHeadBegun}, {9, Event::kHeadBegun}}, 10},
      {"a head in time, then quiet", {{1, Event::kHeadBegun}, {1, Event::kHeadDone}}, 0},
      {"a body that never comes", {{1, Event::kHeadBegun}, {1, Event::kBodyHeadDone}}, 12},
      {"199 bytes of 200, then nothing",
       {{1, Event::kHeadBegun}, {1, Event::kBodyHeadDone}, {1, Event::kBody, 199}},
       12},
      {"a small body at once",
       {{1, Event::kHeadBegun}, {1, Event::kBodyHeadDone}, {1, Event::kBody, 200}, {1, Event::kBodyDone}},
       0},
      {"half the rate, for twice the time-out", Steady(2, 21, 500, true), 0},
      {"a third of the rate", Steady(2, 40, 333, false), 16},
      {"fast at first, then stalled", Steady(2, 2, 100'000, false), 33},
      {"waiting for its route's gate", {{1, Event::kHeadBegun}, {1, Event::kGate}}, 0},
      {"the body ends, the next head trickles",
       {{1, Event::kHeadBegun},
        {1, Event::kBodyHeadDone},
        {1, Event::kBody, 10},
        {1, Event::kBodyDone},
        {2, Event::kHeadBegun}},
       12},
  };
  int fd = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    f.cut.clear();
    auto e = f.guard->Admit("10.0.0.1", ++fd, f.At(0));
    ASSERT_TRUE(e);
    int cut_at = 0;
    std::size_t next = 0;
    for (int second = 0; second <= 120; ++second) {
      while (next < c.events.size() && c.events[next].second == second) Apply(f, *e, c.events[next++]);
      f.guard->Sweep(f.At(second));
      if (!f.cut.empty() && cut_at == 0) cut_at = second;
    }
    EXPECT_EQ(cut_at, c.cut_at);
    // A cut connection is cut once; a closed one is never touched again.
    EXPECT_LE(f.cut.size(), 1u);
    e->Close();
    f.guard->Sweep(f.At(200));
    EXPECT_EQ(f.cut.size(), c.cut_at ? 1u : 0u);
  }
  EXPECT_EQ(f.guard->Open("10.0.0.1"), 0u);
  EXPECT_EQ(f.guard->Cut(), 3u);
  EXPECT_EQ(f.guard->CutSlowBodies(), 4u);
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
  // Only busy or just-opened connections left: the next one is refused.
  EXPECT_FALSE(f.guard->Admit("10.0.0.1", 7, f.At(7)));
  EXPECT_EQ(f.guard->Evicted(), 2u);
  EXPECT_EQ(f.guard->Refused(), 1u);
  // The evicted ones' sockets close later: their places are not given twice.
  a->Close();
  b->Close();
  EXPECT_EQ(f.guard->Open("10.0.0.1"), 3u);
}

// A request whose head came at `head` and then `bytes` of its body at `at`.
void BodyCame(Fixture& f, ConnectionGuard::Entry& e, int head, std::size_t bytes, int at) {
  e.HeadBegun(f.At(head));
  e.HeadDone(f.At(head), true);
  e.BodyBytes(bytes, f.At(at));
}

// A request stalled in its head or body goes before anyone's idle
// connection; one whose bytes wait unread (the server is behind, not the
// client) and one still arriving never go.
TEST(ConnectionGuard, AtAnAddressesCapStalledRequestsGoBeforeTheIdle) {
  Fixture f(4);
  auto idle = f.guard->Admit("10.0.0.1", 1, f.At(0));
  Served(*idle, f.At(1));
  auto stalled_body = f.guard->Admit("10.0.0.1", 2, f.At(0));
  BodyCame(f, *stalled_body, 1, 199, 1);
  auto silent = f.guard->Admit("10.0.0.1", 3, f.At(0));  // nothing since its accept
  auto arriving = f.guard->Admit("10.0.0.1", 4, f.At(0));
  BodyCame(f, *arriving, 1, 1000, 9);
  f.unread[3] = 100;  // the silent one's bytes came and wait for the server
  ASSERT_TRUE(idle && stalled_body && silent && arriving);

  auto a = f.guard->Admit("10.0.0.1", 5, f.At(10));
  EXPECT_EQ(f.cut, std::vector<int>{2}) << "the stalled body goes first";
  auto b = f.guard->Admit("10.0.0.1", 6, f.At(10));
  EXPECT_EQ(f.cut, (std::vector<int>{2, 1})) << "then the idle one";
  EXPECT_FALSE(f.guard->Admit("10.0.0.1", 7, f.At(10))) << "the rest are arriving or just opened";
  f.unread[3] = 0;  // read, and nothing more came
  auto c = f.guard->Admit("10.0.0.1", 8, f.At(10));
  EXPECT_EQ(f.cut, (std::vector<int>{2, 1, 3}));
  EXPECT_TRUE(a && b && c);
  EXPECT_EQ(f.guard->Evicted(), 3u);
  EXPECT_EQ(f.guard->Refused(), 1u);
}

TEST(ConnectionGuard, NearTheServersCapStalledThenTheLongestIdleOfAllGiveWay) {
  Fixture f(0, 0, /*max_connections=*/32);
  std::vector<std::shared_ptr<ConnectionGuard::Entry>> open;
  // 28 connections, answered one a second: the first is the longest idle.
  for (int i = 0; i < 28; ++i) {
    open.push_back(f.guard->Admit("10.0.0." + std::to_string(i % 3), 100 + i, f.At(0)));
    Served(*open.back(), f.At(i));
  }
  // And a body that stopped coming at 35.
  open.push_back(f.guard->Admit("10.0.0.5", 150, f.At(30)));
  open.back()->HeadBegun(f.At(35));
  open.back()->HeadDone(f.At(35), true);
  EXPECT_TRUE(f.cut.empty()) << "far enough from the cap";
  open.push_back(f.guard->Admit("10.0.0.7", 200, f.At(40)));
  EXPECT_EQ(f.cut, std::vector<int>{150}) << "30 of 32: the stalled body goes first";
  open.push_back(f.guard->Admit("10.0.0.7", 201, f.At(41)));
  EXPECT_EQ(f.cut, (std::vector<int>{150, 100})) << "then the longest idle";
}

// At the address's limit of connections without a whole request, the one
// that has been arriving longest makes room, however lately it sent a byte
// (a churn of unfinished requests cannot keep them all younger than a real
// client's), and one that sent nothing for as long as a request may stall;
// one whose bytes wait for the server, or that sent nothing a moment ago,
// does not: the new one gets in beyond the limit, up to twice it, from where
// the newest that sent nothing goes. A whole request takes a connection off
// the count.
TEST(ConnectionGuard, AnAddressHoldsFewConnectionsWithoutAWholeRequest) {
  Fixture f(/*per_address=*/20, /*new_per_address=*/3);
  auto served = f.guard->Admit("10.0.0.1", 9, f.At(0));
  Served(*served, f.At(1));
  EXPECT_EQ(f.guard->New("10.0.0.1"), 0u) << "a whole request came";
  auto oldest = f.guard->Admit("10.0.0.1", 1, f.At(0));  // a body that keeps trickling
  BodyCame(f, *oldest, 0, 10, 1);
  auto silent = f.guard->Admit("10.0.0.1", 2, f.At(1));  // nothing since its accept
  auto young = f.guard->Admit("10.0.0.1", 3, f.At(2));
  BodyCame(f, *young, 3, 100, 4);
  ASSERT_TRUE(served && oldest && silent && young);
  EXPECT_EQ(f.guard->New("10.0.0.1"), 3u);

  oldest->BodyBytes(10, f.At(5));
  auto a = f.guard->Admit("10.0.0.1", 4, f.At(5));
  EXPECT_EQ(f.cut, std::vector<int>{1}) << "arriving longest, though it sent a byte just now";
  auto b = f.guard->Admit("10.0.0.1", 5, f.At(6));
  EXPECT_EQ(f.cut, (std::vector<int>{1, 2})) << "nothing came for longer than a request may stall";
  // The oldest left has bytes waiting for the server, the others sent
  // nothing a moment ago: none goes.
  f.unread[3] = 50;
  std::vector<std::shared_ptr<ConnectionGuard::Entry>> beyond;
  for (int fd = 6; fd < 9; ++fd)
    beyond.push_back(f.guard->Admit("10.0.0.1", fd, f.At(6) + std::chrono::milliseconds(fd)));
  ASSERT_TRUE(a && b) << "a new connection always gets in";
  for (const auto& e : beyond) ASSERT_TRUE(e) << "a new connection always gets in";
  EXPECT_EQ(f.cut, (std::vector<int>{1, 2}));
  EXPECT_EQ(f.guard->New("10.0.0.1"), 6u) << "up to twice the limit";
  // From twice the limit, the newest that sent nothing goes.
  auto c = f.guard->Admit("10.0.0.1", 10, f.At(6) + 10ms);
  EXPECT_TRUE(c);
  EXPECT_EQ(f.cut, (std::vector<int>{1, 2, 8}));
  // Another address has a limit of its own; a trusted proxy has none.
  std::vector<std::shared_ptr<ConnectionGuard::Entry>> others;
  for (int i = 0; i < 3; ++i) others.push_back(f.guard->Admit("10.0.0.2", 20 + i, f.At(6)));
  for (int i = 0; i < 8; ++i) others.push_back(f.guard->Admit("10.0.0.9", 30 + i, f.At(6)));
  for (const auto& o : others) EXPECT_TRUE(o);
  EXPECT_EQ(f.cut.size(), 3u);
  // Requests come whole: each takes a connection off the count.
  for (auto* e : {a.get(), b.get(), beyond[0].get()}) {
    e->HeadBegun(f.At(6));
    e->HeadDone(f.At(6), false);
  }
  EXPECT_EQ(f.guard->New("10.0.0.1"), 3u);
  EXPECT_EQ(f.guard->Evicted(), 3u);
  // Only connections waiting for their route's gate (the server decides):
  // none goes, and the next one gets in beyond the limit.
  for (auto* e : {young.get(), beyond[1].get(), c.get()}) e->AwaitGate();
  auto gated = f.guard->Admit("10.0.0.1", 11, f.At(7));
  EXPECT_TRUE(gated);
  EXPECT_EQ(f.cut.size(), 3u);
  EXPECT_EQ(f.guard->New("10.0.0.1"), 4u);
}

std::string Head(std::size_t length) {
  return "POST /api/auth/student/login HTTP/1.1\r\nHost: sekolah\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

// What came on a new connection, none of it read yet: whether it holds a
// whole request (or one whose body is longer than a packet and on its way).
TEST(ConnectionGuard, WhatWaitsOnANewConnectionHoldsAWholeRequestOrPartOfOne) {
  struct Case {
    const char* what;
    std::string waiting;
    bool whole;
  };
  const std::vector<Case> cases = {
      {"a request without a body", "GET /api/student/dashboard HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"bare LF line ends", "GET / HTTP/1.1\nHost: x\n\n", true},
      {"a login with its whole body", Head(40) + std::string(40, 'b'), true},
      {"199 of its 200 bytes", Head(200) + std::string(199, 'b'), false},
      {"a head that does not end", "POST /api/auth/student/login HTTP/1.1\r\nHost: sek", false},
      {"nothing but the head of a small body", Head(10), false},
      {"a head whose 100 KB body is on its way", Head(100'000) + std::string(1000, 'b'), true},
      {"more head than is looked at", "GET / HTTP/1.1\r\nCookie: " + std::string(ConnectionGuard::kPeekBytes, 'c'),
       true},
      {"a head the framer refuses (answered at once)", "POST /x HTTP/1.1\r\nContent-Length : 5\r\n\r\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ConnectionGuard::HoldsWholeRequest(c.waiting), c.whole) << c.what;
}

// At the address's limit of connections without a whole request, a request
// that came whole never gives way, whether its bytes wait unread or are
// being read (taken from the socket, not framed yet), nor at twice the
// limit: one known to hold part of a request goes, and when none can the
// new connection gets in beyond the limit; from twice the limit the newest
// of those that sent nothing yet goes.
TEST(ConnectionGuard, ARequestThatCameWholeNeverGivesWay) {
  Fixture f(/*per_address=*/20, /*new_per_address=*/4);
  const auto t = f.At(10);
  // The oldest came whole and waits unread; one is being read; then part of
  // a login that would have come in one packet, waiting unread; and one just
  // accepted that sent nothing.
  auto whole = f.guard->Admit("10.0.0.1", 1, t - 5s);
  f.Waiting(1, Head(40) + std::string(40, 'b'));
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  auto reading = f.guard->Admit("10.0.0.1", pair[0], t - 4s);
  const std::string sent = Head(40) + std::string(40, 'b');
  ASSERT_EQ(::send(pair[1], sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
  char buf[512];
  ASSERT_EQ(reading->Receive(buf, sizeof buf), static_cast<long>(sent.size()));
  auto part = f.guard->Admit("10.0.0.1", 3, t - 3s);
  f.Waiting(3, Head(200) + std::string(199, 'b'));
  auto silent = f.guard->Admit("10.0.0.1", 4, t - 50ms);
  ASSERT_TRUE(whole && reading && part && silent);

  std::vector<std::shared_ptr<ConnectionGuard::Entry>> admitted;
  for (int fd = 10; fd < 15; ++fd)
    admitted.push_back(f.guard->Admit("10.0.0.1", fd, t + std::chrono::milliseconds(fd)));
  EXPECT_EQ(f.cut, (std::vector<int>{3})) << "the part goes, and then none";
  EXPECT_EQ(f.guard->New("10.0.0.1"), 8u) << "beyond the limit, up to twice it";
  // At twice the limit: the newest that sent nothing goes, never one whose
  // request came whole.
  f.Waiting(14, Head(0));
  admitted.push_back(f.guard->Admit("10.0.0.1", 15, t + 15ms));
  for (const auto& a : admitted) EXPECT_TRUE(a) << "a new connection always gets in";
  EXPECT_EQ(f.cut, (std::vector<int>{3, 13}));
  EXPECT_EQ(f.guard->New("10.0.0.1"), 8u);
  // Framed, the request being read is whole: it leaves the count.
  reading->HeadBegun(t);
  reading->HeadDone(t, true);
  reading->BodyBytes(40, t);
  reading->BodyDone();
  reading->Received();
  EXPECT_EQ(f.guard->New("10.0.0.1"), 7u);
  ::close(pair[0]);
  ::close(pair[1]);
}

// The limit of connections without a whole request is never above half the
// address's cap or a quarter of the server's.
TEST(ConnectionGuard, TheLimitOfUnfinishedConnectionsStaysBelowTheCaps) {
  struct Case {
    std::size_t new_per_address, per_address, max_connections, limit;
  };
  const std::vector<Case> cases = {
      {1000, 15000, 60000, 1000}, {1000, 300, 0, 150}, {1000, 0, 1000, 250},
      {1000, 300, 400, 100},      {10, 300, 100, 10},  {0, 300, 100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.new_per_address) + " " + std::to_string(c.per_address) + " " +
                 std::to_string(c.max_connections));
    Fixture f(c.per_address, c.new_per_address, c.max_connections);
    EXPECT_EQ(f.guard->NewLimit(), c.limit);
  }
  // With the address's cap at 4, two connections that never finish their
  // request leave two places for whole requests.
  Fixture f(/*per_address=*/4, /*new_per_address=*/1000);
  std::vector<std::shared_ptr<ConnectionGuard::Entry>> open;
  for (int i = 0; i < 6; ++i) open.push_back(f.guard->Admit("10.0.0.1", 10 + i, f.At(i)));
  EXPECT_EQ(f.guard->New("10.0.0.1"), 2u);
  EXPECT_EQ(f.cut, (std::vector<int>{10, 11, 12, 13}));
}

// The state of an answer being written on a connection: a request handed
// over and not ended, from a client with or without a login.
void Answering(ConnectionGuard::Entry& e, ConnectionGuard::Clock::time_point at, bool login) {
  e.HeadBegun(at);
  e.SignedIn(login);
  e.HeadDone(at, false);
  e.RequestPassed();
}

// From the moment bytes wait for its client, an answer may fall no further
// behind 1,000 bytes a second than 10 s; a lead is kept for 10 s at most.
TEST(ConnectionGuard, AnAnswerIsTimedAsABodyIs) {
  Fixture f;
  struct Case {
    const char* what;
    int per_second;             // bytes the client takes each second from second 2
    std::uint64_t at_once = 0;  // taken at second 2
    int cut_at;                 // 0: never
    bool pending = true;
  };
  const std::vector<Case> cases = {
      {"nothing taken", 0, 0, 12},
      {"a fifth of the rate", 200, 0, 14},
      {"the rate", 1000, 0, 0},
      {"fast at first, then nothing", 0, 100'000, 13},
      {"nothing to write (a long handler, a quiet stream)", 0, 0, 0, false},
  };
  int fd = 400;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    f.cut.clear();
    auto e = f.guard->Admit("10.0.0.1", ++fd, f.At(0));
    Answering(*e, f.At(0), true);
    std::uint64_t acked = 0;
    int cut_at = 0;
    for (int second = 1; second <= 120 && f.cut.empty(); ++second) {
      if (second >= 2) acked += static_cast<std::uint64_t>(c.per_second) + (second == 2 ? c.at_once : 0);
      f.writes[fd] = {c.pending, acked};
      f.guard->Sweep(f.At(second));
      if (!f.cut.empty()) cut_at = second;
    }
    EXPECT_EQ(cut_at, c.cut_at);
    e->Close();
  }
  EXPECT_EQ(f.guard->CutStalledWrites(), 3u);
}

// Answers waiting for clients without a login hold at most an eighth of
// their address's cap (2 of 16 here): beyond it, those whose client took
// nothing for longest are cut, a reader that keeps taking too; logged-in
// clients', other addresses' and a trusted proxy's are not counted.
TEST(ConnectionGuard, AnswersToClientsWithoutALoginHoldASmallShareOfTheirAddress) {
  Fixture f(/*per_address=*/16);
  EXPECT_EQ(f.guard->PlainAnswerShare(), 2u);
  std::vector<std::shared_ptr<ConnectionGuard::Entry>> open;
  const auto answer = [&](const std::string& address, int fd, bool login) {
    open.push_back(f.guard->Admit(address, fd, f.At(0)));
    Answering(*open.back(), f.At(0), login);
  };
  // 1 to 4 begin to wait for their client at seconds 1 to 4; 4 keeps taking.
  for (int fd = 1; fd <= 4; ++fd) answer("10.0.0.1", fd, false);
  answer("10.0.0.1", 5, true);
  for (int fd = 7; fd <= 8; ++fd) answer("10.0.0.2", fd, false);
  for (int fd = 9; fd <= 12; ++fd) answer("10.0.0.9", fd, false);
  for (int second = 1; second <= 6; ++second) {
    for (int fd = 1; fd <= 12; ++fd) {
      if (fd <= 4 && second < fd) continue;
      f.writes[fd] = {true, fd == 4 ? static_cast<std::uint64_t>(second) * 2000 : 0};
    }
    f.guard->Sweep(f.At(second));
    if (second == 2) EXPECT_TRUE(f.cut.empty()) << "two: within the share";
    if (second == 3) EXPECT_EQ(f.cut, std::vector<int>{1}) << "three: the one waiting longest goes";
  }
  EXPECT_EQ(f.cut, (std::vector<int>{1, 2}));
  EXPECT_EQ(f.guard->CutPlainAnswers(), 2u);
}

// At the cap, before a new client is refused: a stalled request, then
// answers waiting for clients without a login (a slow reader, pipelined
// answers never read; the one that took nothing for longest first), then
// the longest idle, then a logged-in client that takes nothing of its
// answer; never a logged-in client that keeps taking its answer.
TEST(ConnectionGuard, AtTheCapSlowReadersGiveWay) {
  Fixture f(/*per_address=*/6);
  auto stalled = f.guard->Admit("10.0.0.1", 1, f.At(0));
  BodyCame(f, *stalled, 0, 10, 0);
  auto plain = f.guard->Admit("10.0.0.1", 2, f.At(0));
  Answering(*plain, f.At(0), false);
  auto idle = f.guard->Admit("10.0.0.1", 3, f.At(0));
  Served(*idle, f.At(0));
  auto login = f.guard->Admit("10.0.0.1", 4, f.At(0));
  Answering(*login, f.At(0), true);
  auto taking = f.guard->Admit("10.0.0.1", 5, f.At(0));
  Answering(*taking, f.At(0), true);
  auto plain_taking = f.guard->Admit("10.0.0.1", 6, f.At(0));
  Answering(*plain_taking, f.At(0), false);
  for (int second = 1; second <= 4; ++second) {
    for (int fd : {2, 4, 5, 6})
      f.writes[fd] = {true, fd == 5 || fd == 6 ? static_cast<std::uint64_t>(second) * 5000 : 0};
    f.guard->Sweep(f.At(second));
  }
  ASSERT_TRUE(f.cut.empty());
  std::vector<std::shared_ptr<ConnectionGuard::Entry>> admitted;
  for (int fd = 10; fd < 15; ++fd) admitted.push_back(f.guard->Admit("10.0.0.1", fd, f.At(4)));
  for (const auto& a : admitted) EXPECT_TRUE(a);
  EXPECT_EQ(f.cut, (std::vector<int>{1, 2, 6, 3, 4}));
  EXPECT_FALSE(f.guard->Admit("10.0.0.1", 15, f.At(4))) << "the rest are new or keep taking";
}

TEST(ConnectionGuard, AnAnswerTheClientDoesNotTakeIsCut) {
  // The socket's outgoing bytes, as the test sets them.
  std::map<int, ConnectionGuard::WriteState> sockets;
  std::vector<int> cut;
  auto guard = std::make_shared<ConnectionGuard>(
      ConnectionGuard::Limits{10s, 0, 0, 30s, 75s, /*write_stall=*/60s}, [&cut](int fd) { cut.push_back(fd); }, nullptr,
      [&sockets](int fd) { return sockets[fd]; }, [](int) { return std::size_t{0}; });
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

// What connections send ahead of their answers: a guard whose connections
// may hold 16 KB ahead each and 100 KB together.
struct Ahead {
  std::vector<int> cut;
  std::shared_ptr<ConnectionGuard> guard = std::make_shared<ConnectionGuard>(
      ConnectionGuard::Limits{.ahead_per_connection = 16 * 1024, .head_budget = 100 * 1024},
      [this](int fd) { cut.push_back(fd); });
  std::shared_ptr<ConnectionGuard::Entry> Open(int fd) {
    return guard->Admit("10.0.0.1", fd, ConnectionGuard::Clock::now());
  }
};

// A head handed on that weighs the connection's bound stops its reading
// until its answer was written; light pipelined heads do not, and a body
// under way is always read.
TEST(ConnectionGuardAhead, AHeavyHeadStopsItsConnectionUntilItsAnswerIsWritten) {
  Ahead a;
  auto light = a.Open(3);
  light->HeadBegun(ConnectionGuard::Clock::now());
  light->HeadDone(ConnectionGuard::Clock::now(), false);
  light->RequestPassed(2000);
  light->RequestPassed(2000);
  EXPECT_TRUE(light->MayRead());

  auto heavy = a.Open(4);
  heavy->HeadBegun(ConnectionGuard::Clock::now());
  heavy->HeadDone(ConnectionGuard::Clock::now(), false);
  heavy->RequestPassed(20'000);
  EXPECT_FALSE(heavy->MayRead());
  int resumed = 0;
  heavy->WhenMayRead([&] { ++resumed; });
  EXPECT_EQ(resumed, 0);
  heavy->RequestEnded(ConnectionGuard::Clock::now());
  EXPECT_EQ(resumed, 1);
  EXPECT_TRUE(heavy->MayRead());
  EXPECT_EQ(a.guard->HeadsHeld(), 4000u);

  // The body of a request whose head is heavy is read: the request is not whole yet.
  auto upload = a.Open(5);
  upload->HeadBegun(ConnectionGuard::Clock::now());
  upload->RequestPassed(20'000);
  upload->HeadDone(ConnectionGuard::Clock::now(), true);
  EXPECT_TRUE(upload->MayRead());
}

// A head arriving past the bound reads on only while all connections'
// heads fit the budget; room made by another connection's answer, a cut or
// a close resumes it, and a closed connection gives back all it held.
TEST(ConnectionGuardAhead, AHeavyHeadArrivingWaitsForTheBudgetOfAllConnections) {
  Ahead a;
  auto holder = a.Open(3);
  holder->HeadBegun(ConnectionGuard::Clock::now());
  holder->HeadDone(ConnectionGuard::Clock::now(), false);
  holder->RequestPassed(120'000);  // one heavy head in the parser: the budget is full
  auto arriving = a.Open(4);
  arriving->HeadBegun(ConnectionGuard::Clock::now());
  arriving->Partial(10'000, 500);  // light so far: read on
  EXPECT_TRUE(arriving->MayRead());
  arriving->Partial(30'000, 1500);
  EXPECT_FALSE(arriving->MayRead());
  EXPECT_EQ(a.guard->HeadsHeld(), 121'500u);
  int resumed = 0;
  arriving->WhenMayRead([&] { ++resumed; });
  EXPECT_EQ(resumed, 0);
  holder->RequestEnded(ConnectionGuard::Clock::now());
  EXPECT_EQ(resumed, 1);
  EXPECT_TRUE(arriving->MayRead());

  // Full again: a cut of the waiting connection resumes its read (which finds the cut).
  holder->RequestPassed(120'000);
  arriving->WhenMayRead([&] { ++resumed; });
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(a.guard->CutAll(), 2u);
  EXPECT_EQ(resumed, 2);
  holder->Close();
  arriving->Close();
  EXPECT_EQ(a.guard->HeadsHeld(), 0u);
}
