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
// A value's age counts from the moment its load ended, so a load that took
// long is not already expired when it arrives (readers that waited for it
// are served it, and the next reader does not load again at once).
//
// With `Ahead`, a value older than `after` is reloaded away from the readers:
// the first reader that notices hands one reload to `run` and, like every
// reader after it, is served the value it has until the new one is in,
// however long the reload takes. Readers wait only when no value exists (the
// first read, after a Forget) or when the value is older than `stale_limit`
// (reloads kept failing or never came), and then at most one load runs for
// all of them.
//
// A change the cached data does not show yet (Outdate) is waited for only by
// the readers that ask for it (`not_before`, the one who made it): they wait
// for a load begun after it. The others keep being served the value they
// have, and the first of them starts the reload at once.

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
  // Readers are served the value they have during the reload; a value older
  // than `stale_limit` (0: five lifetimes) is no longer served.
  struct Ahead {
    std::chrono::steady_clock::duration after{};
    std::function<void(std::function<void()>)> run;
    std::chrono::steady_clock::duration stale_limit{};
  };

  explicit ExpiringCache(std::chrono::steady_clock::duration ttl, Clock clock = std::chrono::steady_clock::now)
      : ttl_(ttl), clock_(std::move(clock)) {}
  ExpiringCache(std::chrono::steady_clock::duration ttl, Ahead ahead, Clock clock = std::chrono::steady_clock::now)
      : ttl_(ttl), clock_(std::move(clock)), ahead_(std::move(ahead)) {
    if (ahead_.stale_limit <= std::chrono::steady_clock::duration::zero()) ahead_.stale_limit = 5 * ttl_;
  }

  // The value of `id`, loaded by load() when missing or expired, or when its
  // load began before `not_before`. A load that throws leaves no value; the
  // next call tries again (a reload ahead that throws keeps the value it
  // would have replaced). With Ahead, load may run after Get returned: it
  // must own what it uses.
  std::shared_ptr<const V> Get(std::uint64_t id, Load load, Time not_before = {}) {
    std::shared_ptr<Entry> e;
    {
      std::lock_guard<std::mutex> g(mu_);
      const Time now = clock_();
      if (entries_.size() > kSweepAbove || now - swept_at_ >= std::max(Limit(), kSweepEvery)) Sweep(now);
      auto& slot = entries_[id];
      if (!slot) slot = std::make_shared<Entry>();
      e = slot;
    }
    std::unique_lock<std::mutex> lk(e->mu);
    while (true) {
      const Time now = clock_();
      const bool shows = e->started_at >= not_before;
      if (ahead_.run) {
        if (e->value && now - e->loaded_at < ahead_.stale_limit && shows) {
          if (!e->loading && (now - e->loaded_at >= ahead_.after || e->started_at < e->changed_at)) {
            e->loading = true;
            ahead_.run([e, load = std::move(load), clock = clock_] { Reload(e, load, clock); });
          }
          return e->value;
        }
      } else if (e->value && now - e->loaded_at < ttl_ && shows && e->started_at >= e->changed_at) {
        // Without Ahead, a value that misses a change is not served at all.
        return e->value;
      }
      if (!e->loading) break;
      e->cv.wait(lk);  // another reader (or a reload ahead) loads it: share that load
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
    e->started_at = started;
    e->loaded_at = clock_();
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
    Time started_at{};  // when the value's load began: it shows every change before
    Time loaded_at{};   // when it ended: the value's age counts from here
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
      e->started_at = started;
      e->loaded_at = clock();
    }
    e->loading = false;
    e->cv.notify_all();
  }

  // The age past which a value is no longer served.
  std::chrono::steady_clock::duration Limit() const { return ahead_.run ? ahead_.stale_limit : ttl_; }

  // Drops entries too old to be served that nobody is loading (called with
  // mu_ held).
  void Sweep(Time now) {
    swept_at_ = now;
    for (auto it = entries_.begin(); it != entries_.end();) {
      std::unique_lock<std::mutex> lk(it->second->mu, std::try_to_lock);
      if (lk.owns_lock() && !it->second->loading && now - it->second->loaded_at >= Limit()) {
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
