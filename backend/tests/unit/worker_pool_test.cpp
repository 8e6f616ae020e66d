// The request worker pool: every item posted runs exactly once, whatever the
// mix of bursts, pauses and slow items, and none is left waiting.

#include "internal/httpx/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <utility>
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

httpx::Lane LaneOf(int item) {
  static constexpr httpx::Lane kLanes[] = {httpx::Lane::kGeneral, httpx::Lane::kFast, httpx::Lane::kLimited};
  return kLanes[item % 3];
}

// Producers mix the three lanes (by the item's remainder of 3), with and
// without workers of the fast lane's own; two workers at most run limited
// items.
TEST(WorkerPool, EveryItemRunsOnceAcrossBurstsAndPauses) {
  for (auto [spin, lane] : {std::pair{0us, 0}, std::pair{50us, 0}, std::pair{0us, 2}, std::pair{50us, 2}}) {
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
        spin, lane, 2);
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        std::mt19937 rng(static_cast<unsigned>(p));
        std::vector<int> batch[3];  // the last producer hands over batches of 1 to 40
        for (int i = 0; i < kEach; ++i) {
          const int item = p * kEach + i;
          if (p == kProducers - 1) {
            batch[item % 3].push_back(item);
            if (rng() % 40 == 0 || i + 1 == kEach)
              for (int k = 0; k < 3; ++k) pool.PostAll(batch[k], LaneOf(k));
          } else {
            pool.Post(item, LaneOf(item));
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
    std::this_thread::sleep_for(20ms);
    pool.Post(1, httpx::Lane::kFast);
    EXPECT_TRUE(WaitFor([&] { return ran.load() == kProducers * kEach + 2; }, 2s));
    std::this_thread::sleep_for(20ms);
    pool.Post(2, httpx::Lane::kLimited);
    EXPECT_TRUE(WaitFor([&] { return ran.load() == kProducers * kEach + 3; }, 2s));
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

// With every general worker held and general work queued, fast items still
// run (on the lane's own workers); once released, general workers take the
// fast lane first.
TEST(WorkerPool, FastLaneRunsWhileGeneralWorkersAreHeld) {
  for (auto spin : {0us, 50us}) {
    std::atomic<int> fast{0}, general{0}, held{0};
    std::atomic<bool> release{false};
    httpx::WorkerPool<int> pool(
        3,
        [&](int& i) {
          if (i < 0) {
            held.fetch_add(1);
            while (!release) std::this_thread::sleep_for(1ms);
            general.fetch_add(1);
          } else {
            fast.fetch_add(1);
          }
        },
        spin, 1);
    std::vector<int> slow = {-1, -2, -3, -4, -5, -6};
    pool.PostAll(slow);
    ASSERT_TRUE(WaitFor([&] { return held.load() == 3; }, 5s));
    std::vector<int> batch;
    for (int i = 0; i < 50; ++i) batch.push_back(i);
    pool.PostAll(batch, httpx::Lane::kFast);
    for (int i = 50; i < 100; ++i) pool.Post(i, httpx::Lane::kFast);
    EXPECT_TRUE(WaitFor([&] { return fast.load() == 100; }, 5s)) << fast.load();
    EXPECT_EQ(held.load(), 3) << "general work beyond the general workers still waits";
    release = true;
    EXPECT_TRUE(WaitFor([&] { return general.load() == 6; }, 5s)) << general.load();
  }
}

// Limited items held by slow work (a monitoring read waiting for the
// database) occupy at most their share of the general workers; the rest of
// them queue, and general work keeps the other workers. Once released, every
// limited item runs, never more than the share at once.
TEST(WorkerPool, LimitedItemsTakeAtMostTheirShareOfWorkers) {
  for (auto spin : {0us, 50us}) {
    std::atomic<int> running{0}, most{0}, limited_done{0}, general_done{0};
    std::atomic<bool> release{false};
    httpx::WorkerPool<int> pool(
        4,
        [&](int& i) {
          if (i < 0) {
            const int now = running.fetch_add(1) + 1;
            for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
            }
            while (!release) std::this_thread::sleep_for(1ms);
            running.fetch_sub(1);
            limited_done.fetch_add(1);
          } else {
            general_done.fetch_add(1);
          }
        },
        spin, 0, 1);
    std::vector<int> limited = {-1, -2, -3, -4, -5, -6};
    pool.PostAll(limited, httpx::Lane::kLimited);
    ASSERT_TRUE(WaitFor([&] { return running.load() == 1; }, 5s));
    for (int i = 0; i < 100; ++i) pool.Post(i);
    EXPECT_TRUE(WaitFor([&] { return general_done.load() == 100; }, 5s)) << general_done.load();
    EXPECT_EQ(running.load(), 1) << "the other limited items wait in their own queue";
    release = true;
    EXPECT_TRUE(WaitFor([&] { return limited_done.load() == 6; }, 5s)) << limited_done.load();
    EXPECT_EQ(most.load(), 1);
  }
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
