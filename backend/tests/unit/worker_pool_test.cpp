// The request worker pool: every item posted runs exactly once, whatever the
// mix of bursts, pauses and slow items, and none is left waiting.

#include "internal/httpx/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(WorkerPool, EveryItemRunsOnceAcrossBurstsAndPauses) {
  for (auto spin : {0us, 50us}) {
    constexpr int kProducers = 3, kEach = 4000;
    std::vector<std::atomic<int>> seen(kProducers * kEach);
    std::atomic<int> ran{0};
    httpx::WorkerPool<int> pool(
        6,
        [&](int& i) {
          if (i % 500 == 0) std::this_thread::sleep_for(2ms);  // a slow one now and then
          if (static_cast<std::size_t>(i) < seen.size()) seen[static_cast<std::size_t>(i)].fetch_add(1);
          ran.fetch_add(1);
        },
        spin);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        std::mt19937 rng(static_cast<unsigned>(p));
        std::vector<int> batch;  // the last producer hands over batches of 1 to 40
        for (int i = 0; i < kEach; ++i) {
          if (p == kProducers - 1) {
            batch.push_back(p * kEach + i);
            if (rng() % 40 == 0 || i + 1 == kEach) pool.PostAll(batch);
          } else {
            pool.Post(p * kEach + i);
          }
          if (rng() % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300));
        }
      });
    }
    for (auto& t : producers) t.join();
    ASSERT_TRUE(WaitFor([&] { return ran.load() == kProducers * kEach; }, 20s)) << ran.load();
    for (const auto& s : seen) ASSERT_EQ(s.load(), 1);

    // After a quiet spell every worker sleeps; a lone item still runs at once.
    std::this_thread::sleep_for(20ms);
    pool.Post(0);
    EXPECT_TRUE(WaitFor([&] { return ran.load() == kProducers * kEach + 1; }, 2s));
  }
}

TEST(WorkerPool, SlowItemsDoNotHoldBackOthers) {
  std::atomic<int> fast{0};
  std::atomic<bool> release{false};
  httpx::WorkerPool<int> pool(4, [&](int& i) {
    if (i < 0) {
      while (!release) std::this_thread::sleep_for(1ms);
    } else {
      fast.fetch_add(1);
    }
  });
  pool.Post(-1);
  pool.Post(-2);
  pool.Post(-3);
  for (int i = 0; i < 100; ++i) pool.Post(i);
  EXPECT_TRUE(WaitFor([&] { return fast.load() == 100; }, 5s)) << fast.load();
  release = true;
}

TEST(WorkerPool, StopWaitsForRunningItems) {
  std::atomic<int> started{0}, finished{0};
  auto pool = std::make_unique<httpx::WorkerPool<int>>(2, [&](int&) {
    started.fetch_add(1);
    std::this_thread::sleep_for(50ms);
    finished.fetch_add(1);
  });
  pool->Post(1);
  pool->Post(2);
  ASSERT_TRUE(WaitFor([&] { return started.load() == 2; }, 5s));
  pool->StopAndJoin();
  EXPECT_EQ(finished.load(), 2);
  pool.reset();  // a second stop is harmless
}

}  // namespace
