// The read-through cache that many requests share: one load for many
// readers, expiry by the value's age, and reloads ahead of expiry that no
// reader waits for while its copy is within the lifetime (an injected clock
// and a load held back by the test).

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

TEST(ExamCache, ReadersNeverWaitForAReloadWhileTheirCopyIsWithinItsLifetime) {
  std::atomic<long> now_ms{0};
  auto clock = [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms.load())); };
  exam::Refresher refresher(1);
  exam::ExpiringCache<int> cache(1s, {500ms, [&](std::function<void()> job) { refresher.Run(std::move(job)); }}, clock);
  HeldLoads held;
  auto value = [&] { return *cache.Get(1, held.Load()); };

  EXPECT_EQ(value(), 1);  // the first read loads it
  now_ms = 400;
  EXPECT_EQ(value(), 1);
  EXPECT_EQ(held.started(), 1) << "young enough: no reload";

  // Past half its lifetime: the reader that notices starts one reload
  // elsewhere; it and 32 readers during that (slow) reload get copy 1 at once.
  held.Close();
  now_ms = 600;
  ReadAllWhileHeld(cache, held, 33, 1);
  ASSERT_TRUE(held.StartedAtLeast(2));
  EXPECT_EQ(held.started(), 2) << "one reload for every reader";
  held.Open();
  for (int i = 0; i < 5000 && value() != 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(value(), 2);

  // The new copy's age counts from when its read began (600): at 1099 it is
  // served without a reload; at 1600 nothing is within the lifetime, so the
  // readers wait for the one load in flight and share it.
  now_ms = 1099;
  EXPECT_EQ(value(), 2);
  EXPECT_EQ(held.started(), 2);
  held.Close();
  now_ms = 1600;
  std::vector<std::future<int>> waiting;
  for (int i = 0; i < 8; ++i) waiting.push_back(std::async(std::launch::async, value));
  ASSERT_TRUE(held.StartedAtLeast(3));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(held.started(), 3);
  EXPECT_EQ(waiting[0].wait_for(0s), std::future_status::timeout) << "no copy within the lifetime: it waits";
  held.Open();
  for (auto& f : waiting) EXPECT_EQ(f.get(), 3);

  // A reload ahead that fails keeps the copy; the next reader tries again.
  now_ms = 2200;
  held.FailNext();
  EXPECT_EQ(value(), 3);
  for (int i = 0; i < 5000 && held.started() < 4; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(value(), 3);
  for (int i = 0; i < 5000 && value() != 5; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(value(), 5);

  // Forget during a reload (a proctor's action): the next reader loads afresh
  // and the reload in flight, begun before the action, is never served.
  held.Close();
  now_ms = 2800;
  EXPECT_EQ(value(), 5);
  ASSERT_TRUE(held.StartedAtLeast(6));
  cache.Forget(1);
  held.Open();
  EXPECT_EQ(value(), 7);
  EXPECT_EQ(value(), 7);

  // A change (a proctor's action) during a reload begun before it: the other
  // readers keep copy 7 at once; the one who made the change waits, and the
  // reload in flight is not enough for him, as it may not show the change.
  ASSERT_TRUE(held.AllThrough());  // the reload the Forget left behind
  held.Close();
  now_ms = 3400;
  EXPECT_EQ(value(), 7);
  ASSERT_TRUE(held.StartedAtLeast(8));
  now_ms = 3450;
  const auto changed = cache.Outdate(1);
  ReadAllWhileHeld(cache, held, 8, 7);
  auto acting = std::async(std::launch::async, [&] { return *cache.Get(1, held.Load(), changed); });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(acting.wait_for(0s), std::future_status::timeout) << "the one who acted sees his change";
  held.Open();
  EXPECT_EQ(acting.get(), 9);
  EXPECT_EQ(value(), 9);

  // A change while the copy is young: the first reader still gets it at once
  // and starts the reload then, not at half the lifetime.
  held.Close();
  now_ms = 3500;
  cache.Outdate(1);
  ReadAllWhileHeld(cache, held, 8, 9);
  ASSERT_TRUE(held.StartedAtLeast(10));
  EXPECT_EQ(held.started(), 10);
  held.Open();
  for (int i = 0; i < 5000 && value() != 10; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(value(), 10);
}

}  // namespace
