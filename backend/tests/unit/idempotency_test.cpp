// The Idempotency-Key rule in front of staff actions: a repeat acts once and
// gets the first outcome; another body under the key is refused, a repeat in
// flight waits, outcomes last an hour and their memory is bounded.

#include "internal/middleware/idempotency.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "internal/middleware/identity.h"

namespace {

using middleware::IdempotencyStore;
using namespace std::chrono_literals;

constexpr std::string_view kPattern = "/api/admin/monitoring/schedule/:schedule_id/reset-all";
constexpr std::string_view kOtherPattern = "/api/admin/monitoring/schedule/:schedule_id/stop-all";

struct Clock {
  model::Time now = model::Time{} + std::chrono::hours(24 * 365 * 50);
  model::Clock fn() {
    return [this] { return now; };
  }
};

struct Fixture {
  Clock clock;
  std::shared_ptr<IdempotencyStore> store = std::make_shared<IdempotencyStore>(clock.fn());
  httpx::HandlerFunc mw = middleware::Idempotent(store);
  std::atomic<int> acted{0};

  struct Sent {
    std::string key;
    std::string body = R"({"clear_answers":true})";
    std::uint64_t caller = 7;
    std::string path = "/api/admin/monitoring/schedule/5/reset-all";
    std::string_view pattern = kPattern;
  };

  // One request through the middleware and a handler that counts what it
  // did; `handler` replaces the counting one.
  httpx::Context Send(const Sent& s, httpx::HandlerFunc handler = nullptr) {
    httpx::Context c;
    c.req.method = "POST";
    c.req.path = s.path;
    c.req.route_pattern = s.pattern;
    c.req.SetBody(s.body);
    if (!s.key.empty()) c.req.headers.Add("Idempotency-Key", s.key);
    c.Set(middleware::kUserIDKey, static_cast<double>(s.caller));
    if (!handler) {
      handler = [this](httpx::Context& ctx) {
        const int n = ++acted;
        ctx.res.headers.Set("X-Langkah", std::to_string(n));
        ctx.res.Json(200, nlohmann::json{{"status", "success"}, {"data", {{"done", n}}}});
      };
    }
    c.SetChain(std::vector<httpx::HandlerFunc>{mw, handler});
    c.Next();
    return c;
  }
};

TEST(Idempotency, KeysAreVisibleAsciiBareOrQuoted) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"8e03978e-40d5-43e8-bc93-6894a57f9324", "8e03978e-40d5-43e8-bc93-6894a57f9324"},
      {"\"8e03978e-40d5\"", "8e03978e-40d5"},
      {"  abc  ", "abc"},
      {"\"a\\\"b\\\\c\"", "a\"b\\c"},
      {"", std::nullopt},
      {"\"\"", std::nullopt},
      {"a b", std::nullopt},
      {"\"a b\"", std::nullopt},
      {"\"abc", std::nullopt},
      {"\"abc\"x", std::nullopt},
      {"\"a\\nb\"", std::nullopt},
      {"k\xC3\xA9y", std::nullopt},
  };
  for (const auto& [header, key] : cases) EXPECT_EQ(middleware::ParseIdempotencyKey(header), key) << header;
  EXPECT_TRUE(middleware::ParseIdempotencyKey(std::string(255, 'k')));
  EXPECT_FALSE(middleware::ParseIdempotencyKey(std::string(256, 'k')));

  Fixture f;
  auto bad = f.Send({.key = "dua kata"});
  EXPECT_EQ(bad.res.status, 400);
  EXPECT_NE(bad.res.body.find("Idempotency-Key tidak valid"), std::string::npos) << bad.res.body;
  EXPECT_EQ(f.acted, 0);
}

TEST(Idempotency, ARepeatGetsTheFirstOutcomeWithoutActing) {
  Fixture f;
  auto first = f.Send({.key = "k1"});
  auto again = f.Send({.key = "\"k1\""});  // the same key, quoted
  EXPECT_EQ(f.acted, 1);
  EXPECT_EQ(again.res.status, first.res.status);
  EXPECT_EQ(again.res.body, first.res.body);
  EXPECT_EQ(again.res.headers.Get("Content-Type"), first.res.headers.Get("Content-Type"));
  EXPECT_EQ(again.res.headers.Get("X-Langkah"), "1");

  // A new key acts; no key acts every time.
  f.Send({.key = "k2"});
  EXPECT_EQ(f.acted, 2);
  f.Send({});
  f.Send({});
  EXPECT_EQ(f.acted, 4);

  // The key is the caller's and the route's: another account, or another
  // route, with the same key acts.
  f.Send({.key = "k1", .caller = 8});
  f.Send({.key = "k1", .path = "/api/admin/monitoring/schedule/5/stop-all", .pattern = kOtherPattern});
  EXPECT_EQ(f.acted, 6);

  // Another body, or another schedule, under a used key: 422, nothing done.
  for (const Fixture::Sent& other :
       {Fixture::Sent{.key = "k1", .body = R"({"clear_answers":false})"},
        Fixture::Sent{.key = "k1", .path = "/api/admin/monitoring/schedule/6/reset-all"}}) {
    auto refused = f.Send(other);
    EXPECT_EQ(refused.res.status, 422);
    EXPECT_NE(refused.res.body.find("sudah dipakai untuk aksi lain"), std::string::npos) << refused.res.body;
  }
  EXPECT_EQ(f.acted, 6);

  // Failures are outcomes too: a refusal is answered again as it was.
  auto failing = [&](httpx::Context& c) {
    ++f.acted;
    c.res.Json(503, nlohmann::json{{"status", "fail"}, {"data", {{"done", 3}, {"failed", 2}}}});
  };
  auto cut = f.Send({.key = "k3"}, failing);
  auto cut_again = f.Send({.key = "k3"}, failing);
  EXPECT_EQ(cut_again.res.status, 503);
  EXPECT_EQ(cut_again.res.body, cut.res.body);
  EXPECT_EQ(f.acted, 7);
}

TEST(Idempotency, ARepeatInFlightIsToldToWaitAndAThrowKeepsNothing) {
  Fixture f;
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  auto slow = [&](httpx::Context& c) {
    {
      std::unique_lock<std::mutex> lock(mu);
      entered = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    ++f.acted;
    c.res.Json(200, nlohmann::json{{"status", "success"}});
  };
  auto first = std::async(std::launch::async, [&] { return f.Send({.key = "k"}, slow).res.status; });
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return entered; });
  }
  auto meanwhile = f.Send({.key = "k"});
  EXPECT_EQ(meanwhile.res.status, 409);
  EXPECT_NE(meanwhile.res.body.find("masih diproses"), std::string::npos) << meanwhile.res.body;
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(first.get(), 200);
  EXPECT_EQ(f.Send({.key = "k"}).res.status, 200);
  EXPECT_EQ(f.acted, 1);

  // A handler that throws kept no outcome: the key acts the next time.
  EXPECT_THROW(f.Send({.key = "t"}, [](httpx::Context&) { throw std::runtime_error("putus"); }), std::runtime_error);
  f.Send({.key = "t"});
  EXPECT_EQ(f.acted, 2);
}

TEST(Idempotency, OutcomesLastAnHourInBoundedMemory) {
  Fixture f;
  f.Send({.key = "old"});
  f.clock.now += 59min;
  f.Send({.key = "old"});
  EXPECT_EQ(f.acted, 1);
  f.clock.now += 2min;  // an hour after it was made
  f.Send({.key = "old"});
  EXPECT_EQ(f.acted, 2);

  // One account's keys: at most the per-caller number, its oldest dropped
  // first; another account's keep theirs.
  Fixture g;
  g.Send({.key = "theirs", .caller = 99});
  for (std::size_t i = 0; i < middleware::kIdempotencyEntriesPerCaller + 50; ++i) {
    g.Send({.key = "k" + std::to_string(i)});
  }
  EXPECT_EQ(g.store->size(), middleware::kIdempotencyEntriesPerCaller + 1);
  const int before = g.acted;
  g.Send({.key = "k" + std::to_string(middleware::kIdempotencyEntriesPerCaller + 49)});  // the newest
  g.Send({.key = "theirs", .caller = 99});
  EXPECT_EQ(g.acted, before);
  g.Send({.key = "k0"});  // the oldest was dropped
  EXPECT_EQ(g.acted, before + 1);

  // All accounts together: at most the total.
  Fixture h;
  for (std::size_t i = 0; i < middleware::kIdempotencyEntries + 100; ++i) {
    h.Send({.key = "k", .caller = 1000 + i});
  }
  EXPECT_EQ(h.store->size(), middleware::kIdempotencyEntries);

  // A long answer is kept as a short sentence: the repeat still does nothing.
  Fixture big;
  auto long_answer = [&](httpx::Context& c) {
    ++big.acted;
    c.res.Json(200, nlohmann::json{{"status", "success"}, {"data", std::string(100000, 'x')}});
  };
  big.Send({.key = "b"}, long_answer);
  auto again = big.Send({.key = "b"}, long_answer);
  EXPECT_EQ(big.acted, 1);
  EXPECT_EQ(again.res.status, 200);
  EXPECT_LT(again.res.body.size(), middleware::kIdempotencyBodyBytes);
  EXPECT_NE(again.res.body.find("sudah dijalankan sebelumnya"), std::string::npos) << again.res.body;
}

}  // namespace
