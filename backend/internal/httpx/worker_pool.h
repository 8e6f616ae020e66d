#pragma once
// The worker pool that runs requests. Handing a request over must cost the io
// thread as little as possible: a push under a short lock and, only when no
// worker is awake to find it, a wake-up. One idle worker at a time keeps
// looking for work for a short while (spinning) before it sleeps; a worker
// that finds work while it was that one wakes a sleeping worker to take its
// place, so under load the wake-ups happen on workers, not on io threads.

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

  WorkerPool(int threads, Run run, std::chrono::microseconds spin = std::chrono::microseconds(50))
      : run_(std::move(run)), spin_(spin) {
    const int n = threads < 1 ? 1 : threads;
    threads_.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { Loop(); });
  }
  ~WorkerPool() { StopAndJoin(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Post(Item item) {
    bool wake;
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(item));
      queued_.store(queue_.size(), std::memory_order_release);
      wake = sleepers_ > 0 && spinners_.load(std::memory_order_acquire) == 0;
    }
    if (wake) cv_.notify_one();
  }

  // Queues several items under one lock with at most one wake-up: the worker
  // that takes the first wakes the next while work remains. The items are
  // moved out; the vector is left empty with its capacity.
  void PostAll(std::vector<Item>& items) {
    if (items.empty()) return;
    bool wake;
    {
      std::lock_guard lock(mu_);
      for (auto& item : items) queue_.push_back(std::move(item));
      queued_.store(queue_.size(), std::memory_order_release);
      wake = sleepers_ > 0 && spinners_.load(std::memory_order_acquire) == 0;
    }
    items.clear();
    if (wake) cv_.notify_one();
  }

  // Stops the workers once each has finished its current item; items still
  // queued are dropped. Safe to call more than once.
  void StopAndJoin() {
    stop_flag_.store(true, std::memory_order_relaxed);
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      queue_.clear();
      queued_.store(0, std::memory_order_release);
    }
    cv_.notify_all();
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

  // Takes an item under the lock (and releases it); wakes a sleeper when work
  // remains and nobody is awake to look for it.
  bool TakeLocked(std::unique_lock<std::mutex>& lock, Item& out) {
    if (queue_.empty()) return false;
    out = std::move(queue_.front());
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_release);
    const bool wake = !queue_.empty() && sleepers_ > 0 && spinners_.load(std::memory_order_acquire) == 0;
    lock.unlock();
    if (wake) cv_.notify_one();
    return true;
  }

  void Loop() {
    Item item;
    while (true) {
      {
        std::unique_lock lock(mu_);
        if (stop_) return;
        if (TakeLocked(lock, item)) {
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
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      --sleepers_;
      if (stop_) return;
      if (TakeLocked(lock, item)) {
        run_(item);
        item = Item();
      }
    }
  }

  Run run_;
  const std::chrono::microseconds spin_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  std::atomic<std::size_t> queued_{0};
  std::atomic<int> spinners_{0};
  std::atomic<bool> stop_flag_{false};
  int sleepers_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace httpx
