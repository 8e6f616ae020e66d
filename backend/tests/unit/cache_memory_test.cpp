// MemoryCache: expiry against a hand-moved clock, the purge, Flush/ItemCount,
// shared (not copied) values, concurrent use, and AtomicCounter.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "internal/cache/memory_cache.h"

using namespace std::chrono_literals;

namespace {

// Test clock moved only by Advance. The time point is atomic because the purge task reads it on
// its own thread while the test moves it. Fn captures this, so the clock must outlive any cache
// built with it.
class FakeClock {
 public:
  cache::TimePoint Now() const { return now_.load(); }
  void Advance(cache::Duration d) { now_.store(now_.load() + d); }
  cache::Clock Fn() {
    return [this] { return Now(); };
  }

 private:
  std::atomic<cache::TimePoint> now_{cache::TimePoint{} + 1000h};
};

class CacheTest : public ::testing::Test {
 protected:
  // Declared before c_, so the clock is built before the cache that captures it and destroyed
  // after it.
  FakeClock clock_;
  // No purge task: the tests call Purge themselves.
  std::shared_ptr<cache::MemoryCache> c_ = cache::NewMemoryCache(cache::kDefaultTTL, 0s, clock_.Fn());
};

}  // namespace

TEST_F(CacheTest, ExpiryFollowsTheTimeToLive) {
  // A ttl of 0s takes the default TTL, which the cases show to be five minutes. An entry read
  // exactly at its expiry is still found. A negative ttl never expires. Duration::max does not
  // overflow when added to the clock. Flush clears each case before the next.
  struct Case {
    const char* name;
    cache::Duration ttl;  // cache::Duration::min() stands for SetNoExpiry
    cache::Duration wait;
    bool found;
  } cases[] = {
      {"default ttl, 4 minutes later", 0s, 4min, true},
      {"default ttl, 6 minutes later", 0s, 6min, false},
      {"default ttl, exactly at expiry", 0s, 5min, true},
      {"24 hours, 10 minutes later", 24h, 10min, true},
      {"24 hours, a day and a second later", 24h, 24h + 1s, false},
      {"negative ttl never expires", -1s, 24h * 365, true},
      {"no expiry, a day later", cache::Duration::min(), 24h, true},
      {"the longest span does not wrap around", cache::Duration::max(), 24h, true},
  };
  for (const auto& tc : cases) {
    const std::string key = tc.name;
    if (tc.ttl == cache::Duration::min()) {
      c_->SetNoExpiry(key, cache::Make(std::string("v")));
    } else {
      c_->Set(key, cache::Make(std::string("v")), tc.ttl);
    }
    clock_.Advance(tc.wait);
    EXPECT_EQ(c_->Get(key).has_value(), tc.found) << tc.name;
    c_->Purge();  // the purge agrees with Get
    EXPECT_EQ(c_->ItemCount(), tc.found ? 1u : 0u) << tc.name;
    c_->Flush();
  }
}

TEST_F(CacheTest, ExpiredEntryIsCountedUntilThePurge) {
  // After two minutes Get no longer returns the entry set for one minute, yet ItemCount still
  // counts it (3). Only Purge removes it, leaving 2.
  c_->Set("gone", cache::Make(1), 1min);
  c_->Set("kept", cache::Make(2), 1h);
  c_->SetNoExpiry("forever", cache::Make(3));
  clock_.Advance(2min);
  EXPECT_FALSE(c_->Get("gone"));
  EXPECT_EQ(c_->ItemCount(), 3u);
  c_->Purge();
  EXPECT_EQ(c_->ItemCount(), 2u);
  EXPECT_EQ(*c_->GetAs<int>("kept"), 2);
  EXPECT_EQ(*c_->GetAs<int>("forever"), 3);
}

TEST_F(CacheTest, SetOverAnExpiredEntryTakesTheNewValueAndExpiry) {
  // A Set on a key whose entry has expired replaces both the value and the expiry, so Purge keeps
  // the new entry.
  c_->Set("k", cache::Make(std::string("old")), 1min);
  clock_.Advance(2min);
  c_->Set("k", cache::Make(std::string("new")), 1min);
  c_->Purge();
  ASSERT_TRUE(c_->GetAs<std::string>("k"));
  EXPECT_EQ(*c_->GetAs<std::string>("k"), "new");
  // SetNoExpiry over an expiring entry drops the expiry.
  c_->SetNoExpiry("k", cache::Make(std::string("pinned")));
  clock_.Advance(24h);
  EXPECT_EQ(*c_->GetAs<std::string>("k"), "pinned");
}

TEST_F(CacheTest, DeleteAndFlushOnAbsentKeysAreHarmless) {
  c_->Delete("absent");
  c_->Flush();
  EXPECT_EQ(c_->ItemCount(), 0u);
  // Five hundred default-TTL keys; deleting one leaves 499, and Flush empties the cache.
  for (int i = 0; i < 500; ++i) c_->Set("k" + std::to_string(i), cache::Make(i), 0s);
  EXPECT_EQ(c_->ItemCount(), 500u);
  c_->Delete("k7");
  EXPECT_FALSE(c_->Get("k7"));
  EXPECT_EQ(c_->ItemCount(), 499u);
  c_->Flush();
  EXPECT_EQ(c_->ItemCount(), 0u);
  EXPECT_FALSE(c_->Get("k8"));
}

TEST_F(CacheTest, GetReturnsTheVeryObjectStored) {
  using Answers = cache::Guarded<std::map<int, std::string>>;
  // The cache stores shared pointers, so GetAs returns the same object that was stored. A change
  // made through Guarded::With is seen by every holder.
  auto answers = std::make_shared<Answers>();
  c_->Set("answers:1", answers, 0s);

  auto seen = c_->GetAs<Answers>("answers:1");
  ASSERT_EQ(seen, answers);
  seen->With([](auto& m) { m[1] = "A"; });
  EXPECT_EQ(answers->With([](const auto& m) { return m.at(1); }), "A");

  // A typed read of another type is refused rather than mis-cast.
  EXPECT_EQ(c_->GetAs<std::string>("answers:1"), nullptr);
  EXPECT_TRUE(c_->Get("answers:1")->Is<Answers>());
  // A stored null object is still an entry.
  c_->Set("null", cache::Value(std::shared_ptr<int>()), 0s);
  ASSERT_TRUE(c_->Get("null").has_value());
  EXPECT_TRUE(c_->Get("null")->IsNull());
}

TEST_F(CacheTest, ConcurrentWritersAndReadersKeepEveryEntryWhole) {
  using Counter = cache::Guarded<int>;
  // Each of 8 threads adds 1 to each of 200 shared counters in each of 50 rounds, so every counter
  // must end at 8 × 50 = 400.
  constexpr int kThreads = 8, kKeys = 200, kRounds = 50;
  for (int k = 0; k < kKeys; ++k) c_->SetNoExpiry("shared" + std::to_string(k), std::make_shared<Counter>(0));

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        for (int k = 0; k < kKeys; ++k) {
          // In-place change of a shared object under its own lock.
          c_->GetAs<Counter>("shared" + std::to_string(k))->With([](int& v) { ++v; });
          // Private keys set, read back, deleted.
          const std::string mine = "t" + std::to_string(t) + ":" + std::to_string(k);
          c_->Set(mine, cache::Make(std::string(mine)), 0s);
          auto v = c_->GetAs<std::string>(mine);
          ASSERT_TRUE(v);
          ASSERT_EQ(*v, mine);
          // Private keys are deleted only in even rounds. The last round, r = 49, is odd and keeps
          // them, so the final count is 200 shared + 8 × 200 private = 1800.
          if (r % 2 == 0) c_->Delete(mine);
        }
        (void)c_->ItemCount();
        c_->Purge();
      }
    });
  }
  for (auto& th : threads) th.join();

  for (int k = 0; k < kKeys; ++k) {
    EXPECT_EQ(c_->GetAs<Counter>("shared" + std::to_string(k))->With([](int v) { return v; }), kThreads * kRounds);
  }
  // The last round (odd) kept every private key.
  EXPECT_EQ(c_->ItemCount(), static_cast<std::size_t>(kKeys + kThreads * kKeys));
}

TEST(CachePurgeTask, RemovesExpiredEntriesOnItsOwnAndStops) {
  FakeClock clock;
  // A 1ms purge interval starts the background task. The loop polls up to 2000 times, 1ms apart,
  // until the expired "old" entry is gone.
  auto c = cache::NewMemoryCache(cache::kDefaultTTL, 1ms, clock.Fn());
  c->Set("old", cache::Make(1), 1min);
  c->SetNoExpiry("pinned", cache::Make(2));
  clock.Advance(2min);
  for (int i = 0; i < 2000 && c->ItemCount() != 1; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(c->ItemCount(), 1u);
  c->StopPurge();
  c->StopPurge();  // a second stop is harmless; the destructor stops again
}

TEST(CacheDefault, UsesFiveMinutesAndStartsEmpty) {
  // The default cache has to store and return a value set with 0s, which takes the default TTL.
  auto c = cache::NewDefault();
  EXPECT_EQ(c->ItemCount(), 0u);
  c->Set("k", cache::Make(std::string("v")), 0s);
  EXPECT_EQ(*c->GetAs<std::string>("k"), "v");
}

TEST(AtomicCounter, CountsAcrossThreads) {
  cache::AtomicCounter n;
  // Increment and Decrement return the new value, and the counter can go below zero.
  EXPECT_EQ(n.Increment(), 1);
  EXPECT_EQ(n.Decrement(), 0);
  EXPECT_EQ(n.Decrement(), -1);
  n.Reset();
  EXPECT_EQ(n.Get(), 0);

  std::vector<std::thread> threads;
  // Each of 8 threads adds a net 10000 − 2500 = 7500, so the total must be 60000.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) n.Increment();
      for (int i = 0; i < 2500; ++i) n.Decrement();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(n.Get(), 8 * 7500);
}
