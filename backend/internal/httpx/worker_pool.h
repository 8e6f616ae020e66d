#pragma once
// The worker pool that runs requests. Handing a request over must cost the io
// thread as little as possible: a push under a short lock and, only when no
// worker is awake to find it, a wake-up. One idle worker at a time keeps
// looking for work for a short while (spinning) before it sleeps; a worker
// that finds work while it was that one wakes a sleeping worker to take its
// place, so under load the wake-ups happen on workers, not on io threads.
//
// Items come in two lanes. The fast lane (students' exam requests) is taken
// first by every worker, and workers of its own take nothing else, so a
// fast item never waits behind slow general work (a proctor's board) even
// when every general worker is busy.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace httpx {

template <class Item>
class WorkerPool {
 public:
  using Run = std::function<void(Item&)>;

  // threads general workers (at least one) and lane_threads workers that only
  // take fast-lane items.
  WorkerPool(int threads, Run run, std::chrono::microseconds spin = std::chrono::microseconds(50), int lane_threads = 0)
      : run_(std::move(run)), spin_(spin) {
    const int n = threads < 1 ? 1 : threads;
    const int k = lane_threads < 0 ? 0 : lane_threads;
    threads_.reserve(static_cast<std::size_t>(n + k));
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { Loop(); });
    for (int i = 0; i < k; ++i) threads_.emplace_back([this] { LaneLoop(); });
  }
  ~WorkerPool() { StopAndJoin(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Post(Item item, bool fast = false) {
    Wake wake;
    {
      std::lock_guard lock(mu_);
      (fast ? fast_ : queue_).push_back(std::move(item));
      StoreQueued();
      wake = WakeFor(fast);
    }
    Notify(wake);
  }

  // Queues several items under one lock with at most one wake-up: the worker
  // that takes the first wakes the next while work remains. The items are
  // moved out; the vector is left empty with its capacity.
  void PostAll(std::vector<Item>& items, bool fast = false) {
    if (items.empty()) return;
    Wake wake;
    {
      std::lock_guard lock(mu_);
      auto& q = fast ? fast_ : queue_;
      for (auto& item : items) q.push_back(std::move(item));
      StoreQueued();
      wake = WakeFor(fast);
    }
    items.clear();
    Notify(wake);
  }

  // Stops the workers once each has finished its current item; items still
  // queued are dropped. Safe to call more than once.
  void StopAndJoin() {
    stop_flag_.store(true, std::memory_order_relaxed);
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      queue_.clear();
      fast_.clear();
      queued_.store(0, std::memory_order_release);
    }
    cv_.notify_all();
    lane_cv_.notify_all();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }

  enum class Wake { kNone, kGeneral, kLane };

  void StoreQueued() { queued_.store(queue_.size() + fast_.size(), std::memory_order_release); }

  // Who to wake for new work (under the lock): nobody while a general worker
  // spins (it takes either lane); a sleeping lane worker for fast work, else a
  // sleeping general worker.
  Wake WakeFor(bool fast) const {
    if (spinners_.load(std::memory_order_acquire) > 0) return Wake::kNone;
    if (fast && lane_sleepers_ > 0) return Wake::kLane;
    return sleepers_ > 0 ? Wake::kGeneral : Wake::kNone;
  }

  void Notify(Wake wake) {
    if (wake == Wake::kGeneral) cv_.notify_one();
    if (wake == Wake::kLane) lane_cv_.notify_one();
  }

  // Takes an item under the lock (and releases it), the fast lane first; a
  // lane worker takes only fast items. Wakes a sleeper when work remains and
  // nobody is awake to look for it.
  bool TakeLocked(std::unique_lock<std::mutex>& lock, Item& out, bool lane_only) {
    auto& q = !fast_.empty() ? fast_ : queue_;
    if (q.empty() || (lane_only && &q != &fast_)) return false;
    out = std::move(q.front());
    q.pop_front();
    StoreQueued();
    Wake wake = Wake::kNone;
    if (!fast_.empty()) {
      wake = WakeFor(true);
    } else if (!queue_.empty()) {
      wake = WakeFor(false);
    }
    lock.unlock();
    Notify(wake);
    return true;
  }

  void LaneLoop() {
    Item item;
    std::unique_lock lock(mu_);
    while (true) {
      if (stop_) return;
      if (TakeLocked(lock, item, true)) {
        run_(item);
        item = Item();
        lock.lock();
        continue;
      }
      ++lane_sleepers_;
      lane_cv_.wait(lock, [this] { return stop_ || !fast_.empty(); });
      --lane_sleepers_;
    }
  }

  void Loop() {
    Item item;
    while (true) {
      {
        std::unique_lock lock(mu_);
        if (stop_) return;
        if (TakeLocked(lock, item, false)) {
          run_(item);
          item = Item();
          continue;
        }
      }
      // Nothing queued: one worker keeps looking for a moment before sleeping.
      if (spinners_.fetch_add(1, std::memory_order_acq_rel) == 0) {
        const auto until = std::chrono::steady_clock::now() + spin_;
        while (queued_.load(std::memory_order_acquire) == 0 && !stop_flag_.load(std::memory_order_relaxed) &&
               std::chrono::steady_clock::now() < until) {
          for (int i = 0; i < 32; ++i) Pause();
        }
      }
      spinners_.fetch_sub(1, std::memory_order_acq_rel);
      std::unique_lock lock(mu_);
      ++sleepers_;
      cv_.wait(lock, [this] { return stop_ || !queue_.empty() || !fast_.empty(); });
      --sleepers_;
      if (stop_) return;
      if (TakeLocked(lock, item, false)) {
        run_(item);
        item = Item();
      }
    }
  }

  Run run_;
  const std::chrono::microseconds spin_;
  std::mutex mu_;
  std::condition_variable cv_;       // general workers
  std::condition_variable lane_cv_;  // lane workers
  std::deque<Item> queue_;           // general work
  std::deque<Item> fast_;            // the fast lane
  std::atomic<std::size_t> queued_{0};
  std::atomic<int> spinners_{0};
  std::atomic<bool> stop_flag_{false};
  int sleepers_ = 0;
  int lane_sleepers_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace httpx
