#pragma once
// The worker pool that runs requests. Handing a request over must cost the io
// thread as little as possible: a push under a short lock and, only when no
// worker is awake to find it, a wake-up. One idle worker at a time keeps
// looking for work for a short while (spinning) before it sleeps; a worker
// that finds work while it was that one wakes a sleeping worker to take its
// place, so under load the wake-ups happen on workers, not on io threads.
//
// Items come in three lanes. The fast lane (students' exam requests) is taken
// first by every worker, and workers of its own take nothing else, so a
// fast item never waits behind slow general work (a proctor's board) even
// when every general worker is busy. The limited lane (proctors' monitoring)
// is general work that at most `limited_threads` workers run at once: the
// rest of its items wait in their own queue, so however slow its reads get,
// the other general work (logins, dashboards) keeps the remaining workers.
// General and limited items are taken in the order they came.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace httpx {

enum class Lane { kGeneral, kFast, kLimited };

template <class Item>
class WorkerPool {
 public:
  using Run = std::function<void(Item&)>;

  // threads general workers (at least one), lane_threads workers that only
  // take fast-lane items, and at most limited_threads (0: no limit) general
  // workers running limited items at once.
  WorkerPool(int threads, Run run, std::chrono::microseconds spin = std::chrono::microseconds(50), int lane_threads = 0,
             int limited_threads = 0)
      : run_(std::move(run)), spin_(spin) {
    const int n = threads < 1 ? 1 : threads;
    const int k = lane_threads < 0 ? 0 : lane_threads;
    limited_cap_ = limited_threads <= 0 || limited_threads > n ? n : limited_threads;
    threads_.reserve(static_cast<std::size_t>(n + k));
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { Loop(); });
    for (int i = 0; i < k; ++i) threads_.emplace_back([this] { LaneLoop(); });
  }
  ~WorkerPool() { StopAndJoin(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Post(Item item, Lane lane = Lane::kGeneral) {
    Wake wake;
    {
      std::lock_guard lock(mu_);
      Push(std::move(item), lane);
      StoreQueued();
      wake = WakeFor(lane);
    }
    Notify(wake);
  }

  // Queues several items under one lock with at most one wake-up: the worker
  // that takes the first wakes the next while work remains. The items are
  // moved out; the vector is left empty with its capacity.
  void PostAll(std::vector<Item>& items, Lane lane = Lane::kGeneral) {
    if (items.empty()) return;
    Wake wake;
    {
      std::lock_guard lock(mu_);
      for (auto& item : items) Push(std::move(item), lane);
      StoreQueued();
      wake = WakeFor(lane);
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
      limited_.clear();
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

  // A general or limited item with its place in the order of arrival.
  struct Queued {
    std::uint64_t seq;
    Item item;
  };

  void Push(Item&& item, Lane lane) {
    if (lane == Lane::kFast) {
      fast_.push_back(std::move(item));
    } else {
      (lane == Lane::kLimited ? limited_ : queue_).push_back(Queued{next_seq_++, std::move(item)});
    }
  }

  void StoreQueued() { queued_.store(queue_.size() + fast_.size() + limited_.size(), std::memory_order_release); }

  // Limited items wait while limited_cap_ of them run.
  bool LimitedReady() const { return !limited_.empty() && limited_running_ < limited_cap_; }
  bool GeneralReady() const { return !fast_.empty() || !queue_.empty() || LimitedReady(); }

  // Who to wake for new work (under the lock): nobody while a general worker
  // spins (it takes every lane); a sleeping lane worker for fast work, else a
  // sleeping general worker (for limited work only while one may run).
  Wake WakeFor(Lane lane) const {
    if (lane == Lane::kLimited && !LimitedReady()) return Wake::kNone;
    if (spinners_.load(std::memory_order_acquire) > 0) return Wake::kNone;
    if (lane == Lane::kFast && lane_sleepers_ > 0) return Wake::kLane;
    return sleepers_ > 0 ? Wake::kGeneral : Wake::kNone;
  }

  void Notify(Wake wake) {
    if (wake == Wake::kGeneral) cv_.notify_one();
    if (wake == Wake::kLane) lane_cv_.notify_one();
  }

  // Takes an item under the lock (and releases it): the fast lane first, then
  // the older of the general and the limited queue's first items (a limited
  // one only while fewer than the cap run). A lane worker takes only fast
  // items. Wakes a sleeper when work remains and nobody is awake to look for
  // it. `limited` tells whether the item taken counts against the cap.
  bool TakeLocked(std::unique_lock<std::mutex>& lock, Item& out, bool lane_only, bool& limited) {
    limited = false;
    if (!fast_.empty()) {
      out = std::move(fast_.front());
      fast_.pop_front();
    } else if (lane_only) {
      return false;
    } else if (LimitedReady() && (queue_.empty() || limited_.front().seq < queue_.front().seq)) {
      out = std::move(limited_.front().item);
      limited_.pop_front();
      ++limited_running_;
      limited = true;
    } else if (!queue_.empty()) {
      out = std::move(queue_.front().item);
      queue_.pop_front();
    } else {
      return false;
    }
    StoreQueued();
    Wake wake = Wake::kNone;
    if (!fast_.empty()) {
      wake = WakeFor(Lane::kFast);
    } else if (GeneralReady()) {
      wake = WakeFor(Lane::kGeneral);
    }
    lock.unlock();
    Notify(wake);
    return true;
  }

  // Runs a taken item and locks again; a limited one gives its place back.
  void RunTaken(Item& item, bool limited, std::unique_lock<std::mutex>& lock) {
    run_(item);
    item = Item();
    lock.lock();
    if (limited) --limited_running_;
  }

  void LaneLoop() {
    Item item;
    bool limited = false;
    std::unique_lock lock(mu_);
    while (true) {
      if (stop_) return;
      if (TakeLocked(lock, item, true, limited)) {
        RunTaken(item, limited, lock);
        continue;
      }
      ++lane_sleepers_;
      lane_cv_.wait(lock, [this] { return stop_ || !fast_.empty(); });
      --lane_sleepers_;
    }
  }

  void Loop() {
    Item item;
    bool limited = false;
    std::unique_lock lock(mu_);
    while (true) {
      if (stop_) return;
      if (TakeLocked(lock, item, false, limited)) {
        RunTaken(item, limited, lock);
        continue;
      }
      // Nothing to take: one worker keeps looking for a moment before sleeping.
      lock.unlock();
      if (spinners_.fetch_add(1, std::memory_order_acq_rel) == 0) {
        const auto until = std::chrono::steady_clock::now() + spin_;
        while (queued_.load(std::memory_order_acquire) == 0 && !stop_flag_.load(std::memory_order_relaxed) &&
               std::chrono::steady_clock::now() < until) {
          for (int i = 0; i < 32; ++i) Pause();
        }
      }
      spinners_.fetch_sub(1, std::memory_order_acq_rel);
      lock.lock();
      ++sleepers_;
      cv_.wait(lock, [this] { return stop_ || GeneralReady(); });
      --sleepers_;
    }
  }

  Run run_;
  const std::chrono::microseconds spin_;
  std::mutex mu_;
  std::condition_variable cv_;       // general workers
  std::condition_variable lane_cv_;  // lane workers
  std::deque<Queued> queue_;         // general work
  std::deque<Item> fast_;            // the fast lane
  std::deque<Queued> limited_;       // the limited lane
  std::uint64_t next_seq_ = 0;
  int limited_cap_ = 1;
  int limited_running_ = 0;
  std::atomic<std::size_t> queued_{0};
  std::atomic<int> spinners_{0};
  std::atomic<bool> stop_flag_{false};
  int sleepers_ = 0;
  int lane_sleepers_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace httpx
