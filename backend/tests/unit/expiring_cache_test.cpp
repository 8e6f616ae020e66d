// The read-through cache that many requests share: one load for many
// readers, expiry by the value's age, and reloads ahead of expiry that no
// reader waits for while a copy young enough exists (an injected clock and a
// load held back by the test).

#include "internal/service/exam/expiring_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(ExamCache, OneLoadForManyReadersAndExpiry) {
  std::chrono::steady_clock::time_point now{};
  exam::ExpiringCache<int> cache(std::chrono::seconds(20), [&] { return now; });
  std::atomic<int> loads{0};
  auto load = [&] {
    ++loads;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::make_shared<const int>(loads.load());
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { EXPECT_EQ(*cache.Get(1, load), 1); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(loads.load(), 1);
  now += std::chrono::seconds(19);
  EXPECT_EQ(*cache.Get(1, load), 1);
  now += std::chrono::seconds(2);
  EXPECT_EQ(*cache.Get(1, load), 2);
  now += std::chrono::milliseconds(1);
  cache.Outdate(1);  // without reloads ahead, a copy that misses a change is not served
  EXPECT_EQ(*cache.Get(1, load), 3);
  cache.Forget(1);
  EXPECT_EQ(*cache.Get(1, load), 4);
  EXPECT_THROW(cache.Get(2, []() -> std::shared_ptr<const int> { throw std::runtime_error("db down"); }),
               std::runtime_error);
  EXPECT_EQ(*cache.Get(2, load), 5) << "a failed load leaves nothing behind";
}

// A load the test holds back (a slow database read) until it opens the gate.
class HeldLoads {
 public:
  void Close() {
    std::lock_guard g(mu_);
    open_ = false;
  }
  void Open() {
    {
      std::lock_guard g(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  int started() const { return started_.load(); }
  // Waits until `n` loads have begun.
  bool StartedAtLeast(int n) {
    for (int i = 0; i < 5000 && started_.load() < n; ++i) std::this_thread::sleep_for(1ms);
    return started_.load() >= n;
  }
  exam::ExpiringCache<int>::Load Load() {
    return [this] {
      const int n = ++started_;
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return open_; });
      ++finished_;
      if (fail_.exchange(false)) throw std::runtime_error("db down");
      return std::make_shared<const int>(n);
    };
  }
  void FailNext() { fail_ = true; }
  // Waits until every load begun has passed the gate.
  bool AllThrough() {
    for (int i = 0; i < 5000 && finished_.load() < started_.load(); ++i) std::this_thread::sleep_for(1ms);
    return finished_.load() >= started_.load();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = true;
  std::atomic<int> started_{0};
  std::atomic<int> finished_{0};
  std::atomic<bool> fail_{false};
};

// Readers that must all come back while the held load is still held: none of
// them waited for it.
void ReadAllWhileHeld(exam::ExpiringCache<int>& cache, HeldLoads& held, int readers, int want) {
  std::vector<std::future<int>> got;
  for (int i = 0; i < readers; ++i)
    got.push_back(std::async(std::launch::async, [&] { return *cache.Get(1, held.Load()); }));
  for (auto& f : got) {
    if (f.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "a reader waited for the reload";
      held.Open();
    }
    EXPECT_EQ(f.get(), want);
  }
}

// A cache that reads ahead as the monitoring counts do: lifetime 1 s, a
// reload once half of it has passed, an injected clock.
struct AheadCache {
  std::atomic<long> now_ms{0};
  exam::Refresher refresher{1};
  exam::ExpiringCache<int> cache{
      1s, {500ms, [this](std::function<void()> job) { refresher.Run(std::move(job)); }}, [this] {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms.load()));
      }};
  HeldLoads held;
  int Value() { return *cache.Get(1, held.Load()); }
  // Reads until the value is `want` (a reload ahead lands on its own thread).
  bool Becomes(int want) {
    for (int i = 0; i < 5000; ++i) {
      if (Value() == want) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
};

// A reload slower than the whole lifetime (a participant read while
// thousands of students arrive) holds nobody: every reader is served the
// copy it has at once, one reload runs for all, and the new copy's age counts
// from the end of its load, so it is not expired on arrival.
TEST(ExamCache, ReadersKeepTheirCopyWhileOneSlowReloadRuns) {
  AheadCache c;
  EXPECT_EQ(c.Value(), 1);  // the first read loads it
  c.now_ms = 400;
  EXPECT_EQ(c.Value(), 1);
  EXPECT_EQ(c.held.started(), 1) << "young enough: no reload";

  c.held.Close();
  for (long t : {600, 1500, 3000, 4900}) {  // the reload is still held at every one
    c.now_ms = t;
    ReadAllWhileHeld(c.cache, c.held, 33, 1);
  }
  ASSERT_TRUE(c.held.StartedAtLeast(2));
  EXPECT_EQ(c.held.started(), 2) << "one reload for every reader";
  c.held.Open();
  ASSERT_TRUE(c.Becomes(2));

  // Copy 2 was loaded at 4900: at 5300 it is 400 ms old, no reload is due.
  c.now_ms = 5300;
  EXPECT_EQ(c.Value(), 2);
  EXPECT_EQ(c.held.started(), 2);
}

// A copy older than five lifetimes is no longer served: the readers wait,
// for the reload in flight when there is one, else for one load among them.
TEST(ExamCache, ACopyPastTheStaleLimitIsWaitedForWithOneLoad) {
  AheadCache c;
  EXPECT_EQ(c.Value(), 1);
  auto wait_for_load = [&](int want) {
    std::vector<std::future<int>> waiting;
    for (int i = 0; i < 8; ++i) waiting.push_back(std::async(std::launch::async, [&] { return c.Value(); }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(waiting[0].wait_for(0s), std::future_status::timeout) << "a copy this old is not served";
    EXPECT_EQ(c.held.started(), want) << "one load for all of them";
    c.held.Open();
    for (auto& f : waiting) EXPECT_EQ(f.get(), want);
  };

  // Nobody read for 5 s: one of the readers loads, the others share it.
  c.held.Close();
  c.now_ms = 5000;
  wait_for_load(2);

  // A reload began in time (at 5600) but is still running at 10100: the
  // readers wait for that one, and no other begins.
  c.held.Close();
  c.now_ms = 5600;
  EXPECT_EQ(c.Value(), 2);
  ASSERT_TRUE(c.held.StartedAtLeast(3));
  c.now_ms = 10100;
  wait_for_load(3);
}

// Failed reloads keep the copy; Forget and changes (a proctor's actions)
// during a reload.
TEST(ExamCache, FailuresForgetsAndChangesDuringAReload) {
  AheadCache c;
  EXPECT_EQ(c.Value(), 1);

  // A reload ahead that fails keeps the copy; the next reader tries again.
  c.now_ms = 600;
  c.held.FailNext();
  EXPECT_EQ(c.Value(), 1);
  ASSERT_TRUE(c.held.StartedAtLeast(2));
  ASSERT_TRUE(c.held.AllThrough());
  EXPECT_EQ(c.Value(), 1);
  ASSERT_TRUE(c.Becomes(3));

  // Forget during a reload: the next reader loads afresh and the reload in
  // flight, begun before the action, is never served.
  c.held.Close();
  c.now_ms = 1200;
  EXPECT_EQ(c.Value(), 3);
  ASSERT_TRUE(c.held.StartedAtLeast(4));
  c.cache.Forget(1);
  c.held.Open();
  EXPECT_EQ(c.Value(), 5);
  EXPECT_EQ(c.Value(), 5);

  // A change during a reload begun before it: the other readers keep copy 5
  // at once; the one who made the change waits, and the reload in flight is
  // not enough for him, as it may not show the change.
  ASSERT_TRUE(c.held.AllThrough());  // the reload the Forget left behind
  c.held.Close();
  c.now_ms = 1800;
  EXPECT_EQ(c.Value(), 5);
  ASSERT_TRUE(c.held.StartedAtLeast(6));
  c.now_ms = 1850;
  const auto changed = c.cache.Outdate(1);
  ReadAllWhileHeld(c.cache, c.held, 8, 5);
  auto acting = std::async(std::launch::async, [&] { return *c.cache.Get(1, c.held.Load(), changed); });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(acting.wait_for(0s), std::future_status::timeout) << "the one who acted sees his change";
  c.held.Open();
  EXPECT_EQ(acting.get(), 7);
  EXPECT_EQ(c.Value(), 7);

  // A change while the copy is young: the first reader still gets it at once
  // and starts the reload then, not at half the lifetime.
  c.held.Close();
  c.now_ms = 1900;
  c.cache.Outdate(1);
  ReadAllWhileHeld(c.cache, c.held, 8, 7);
  ASSERT_TRUE(c.held.StartedAtLeast(8));
  EXPECT_EQ(c.held.started(), 8);
  c.held.Open();
  ASSERT_TRUE(c.Becomes(8));
}

}  // namespace
