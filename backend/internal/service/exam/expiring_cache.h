#pragma once
// A small read-through cache of immutable values by id, for data that many
// requests read at once and that may be a few seconds old: a schedule's
// question pool, a schedule's question mix, a schedule's live counts and
// participant rows. One request loads a missing or expired value while the
// others asking for the same id wait for it, so a room of students starting
// together costs one load. Values are shared read-only
// (std::shared_ptr<const V>); a reader keeps its copy alive even after the
// entry is replaced.
//
// A value's age counts from the moment its load began, so it is never older
// than the lifetime says. With `Ahead`, a value older than `after` (but still
// within the lifetime) is reloaded away from the readers: the first reader
// that notices hands one reload to `run` and, like every reader after it, is
// served the value it has until the new one is in. Readers then wait only
// when no value younger than the lifetime exists (the first read, after a
// Forget, or when a reload takes longer than lifetime - after).
//
// A change the cached data does not show yet (Outdate) is waited for only by
// the readers that ask for it (`not_before`, the one who made it); the others
// keep being served the value within its lifetime, and the first of them
// starts the reload at once.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace exam {

// Threads that run reloads away from the requests that asked for them
// (ExpiringCache::Ahead::run). Jobs still queued when it is destroyed run
// before its threads end.
class Refresher {
 public:
  explicit Refresher(int threads = 2) {
    for (int i = 0; i < (threads < 1 ? 1 : threads); ++i) threads_.emplace_back([this] { Loop(); });
  }
  ~Refresher() {
    {
      std::lock_guard g(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  Refresher(const Refresher&) = delete;
  Refresher& operator=(const Refresher&) = delete;

  void Run(std::function<void()> job) {
    {
      std::lock_guard g(mu_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

 private:
  void Loop() {
    std::unique_lock lk(mu_);
    while (true) {
      cv_.wait(lk, [&] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lk.unlock();
      job();
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

template <class V>
class ExpiringCache {
 public:
  using Time = std::chrono::steady_clock::time_point;
  using Clock = std::function<Time()>;
  using Load = std::function<std::shared_ptr<const V>()>;

  // Reloading ahead of expiry: once a value is older than `after`, its reload
  // is handed to `run` (Refresher::Run, or anything that runs it later).
  struct Ahead {
    std::chrono::steady_clock::duration after{};
    std::function<void(std::function<void()>)> run;
  };

  explicit ExpiringCache(std::chrono::steady_clock::duration ttl, Clock clock = std::chrono::steady_clock::now)
      : ttl_(ttl), clock_(std::move(clock)) {}
  ExpiringCache(std::chrono::steady_clock::duration ttl, Ahead ahead, Clock clock = std::chrono::steady_clock::now)
      : ttl_(ttl), clock_(std::move(clock)), ahead_(std::move(ahead)) {}

  // The value of `id`, loaded by load() when missing or older than the
  // lifetime, or read before `not_before`. A load that throws leaves no
  // value; the next call tries again (a reload ahead that throws keeps the
  // value it would have replaced). With Ahead, load may run after Get
  // returned: it must own what it uses.
  std::shared_ptr<const V> Get(std::uint64_t id, Load load, Time not_before = {}) {
    std::shared_ptr<Entry> e;
    {
      std::lock_guard<std::mutex> g(mu_);
      const Time now = clock_();
      if (entries_.size() > kSweepAbove || now - swept_at_ >= std::max(ttl_, kSweepEvery)) Sweep(now);
      auto& slot = entries_[id];
      if (!slot) slot = std::make_shared<Entry>();
      e = slot;
    }
    std::unique_lock<std::mutex> lk(e->mu);
    while (true) {
      const Time now = clock_();
      // Without Ahead, a value that misses a change is not served at all.
      const bool current = e->loaded_at >= not_before && (ahead_.run || e->loaded_at >= e->changed_at);
      if (e->value && now - e->loaded_at < ttl_ && current) {
        if (ahead_.run && !e->loading && (now - e->loaded_at >= ahead_.after || e->loaded_at < e->changed_at)) {
          e->loading = true;
          ahead_.run([e, load = std::move(load), clock = clock_] { Reload(e, load, clock); });
        }
        return e->value;
      }
      if (!e->loading) break;
      e->cv.wait(lk);  // another reader loads it: share that load
    }
    e->loading = true;
    const Time started = clock_();
    lk.unlock();
    std::shared_ptr<const V> v;
    try {
      v = load();
    } catch (...) {
      lk.lock();
      e->loading = false;
      e->cv.notify_all();
      throw;
    }
    lk.lock();
    e->value = v;
    e->loaded_at = started;
    e->loading = false;
    e->cv.notify_all();
    return v;
  }

  // Drops the value of `id`; the next Get loads it again. A load in flight
  // then serves only the readers that were already waiting for it.
  void Forget(std::uint64_t id) {
    std::lock_guard<std::mutex> g(mu_);
    entries_.erase(id);
  }

  // The data of `id` changed now in a way its value does not show: returns
  // that moment, for the readers that must see the change (Get's
  // `not_before`).
  Time Outdate(std::uint64_t id) {
    std::shared_ptr<Entry> e;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = entries_.find(id);
      if (it != entries_.end()) e = it->second;
    }
    const Time now = clock_();
    if (e) {
      std::lock_guard<std::mutex> g(e->mu);
      e->changed_at = std::max(e->changed_at, now);
    }
    return now;
  }

  // Drops every value (the data behind them was replaced: a restore, a reset).
  void Clear() {
    std::lock_guard<std::mutex> g(mu_);
    entries_.clear();
  }

 private:
  struct Entry {
    std::mutex mu;
    std::condition_variable cv;
    std::shared_ptr<const V> value;
    Time loaded_at{};
    Time changed_at{};  // the latest change the value may not show
    bool loading = false;
  };
  static constexpr std::size_t kSweepAbove = 256;
  static constexpr std::chrono::steady_clock::duration kSweepEvery = std::chrono::seconds(60);

  static void Reload(const std::shared_ptr<Entry>& e, const Load& load, const Clock& clock) {
    const Time started = clock();
    std::shared_ptr<const V> v;
    bool ok = true;
    try {
      v = load();
    } catch (...) {
      ok = false;
    }
    std::lock_guard<std::mutex> g(e->mu);
    if (ok) {
      e->value = std::move(v);
      e->loaded_at = started;
    }
    e->loading = false;
    e->cv.notify_all();
  }

  // Drops expired entries that nobody is loading (called with mu_ held).
  void Sweep(Time now) {
    swept_at_ = now;
    for (auto it = entries_.begin(); it != entries_.end();) {
      std::unique_lock<std::mutex> lk(it->second->mu, std::try_to_lock);
      if (lk.owns_lock() && !it->second->loading && now - it->second->loaded_at >= ttl_) {
        lk.unlock();
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::chrono::steady_clock::duration ttl_;
  Clock clock_;
  Ahead ahead_;
  std::mutex mu_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Entry>> entries_;
  Time swept_at_{};
};

}  // namespace exam
