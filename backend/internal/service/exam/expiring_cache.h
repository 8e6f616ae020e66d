#pragma once
// A small read-through cache of immutable values by id, for data that many
// requests read at once and that may be a few seconds old: a schedule's
// question pool, a schedule's question mix. One request loads a missing or
// expired value while the others asking for the same id wait for it, so a
// room of students starting together costs one load. Values are shared
// read-only (std::shared_ptr<const V>); a reader keeps its copy alive even
// after the entry is replaced.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace exam {

template <class V>
class ExpiringCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit ExpiringCache(std::chrono::steady_clock::duration ttl, Clock clock = std::chrono::steady_clock::now)
      : ttl_(ttl), clock_(std::move(clock)) {}

  // The value of `id`, loaded by load() when missing or older than the
  // lifetime. A load that throws leaves no value; the next call tries again.
  std::shared_ptr<const V> Get(std::uint64_t id, const std::function<std::shared_ptr<const V>()>& load) {
    std::shared_ptr<Entry> e;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (entries_.size() > kSweepAbove) Sweep();
      auto& slot = entries_[id];
      if (!slot) slot = std::make_shared<Entry>();
      e = slot;
    }
    std::lock_guard<std::mutex> g(e->mu);
    const auto now = clock_();
    if (e->value && now - e->loaded_at < ttl_) return e->value;
    e->value = load();
    e->loaded_at = clock_();
    return e->value;
  }

  // Drops the value of `id`; the next Get loads it again.
  void Forget(std::uint64_t id) {
    std::lock_guard<std::mutex> g(mu_);
    entries_.erase(id);
  }

  // Drops every value (the data behind them was replaced: a restore, a reset).
  void Clear() {
    std::lock_guard<std::mutex> g(mu_);
    entries_.clear();
  }

 private:
  struct Entry {
    std::mutex mu;
    std::shared_ptr<const V> value;
    std::chrono::steady_clock::time_point loaded_at{};
  };
  static constexpr std::size_t kSweepAbove = 256;

  // Drops expired entries that nobody is loading (called with mu_ held).
  void Sweep() {
    const auto now = clock_();
    for (auto it = entries_.begin(); it != entries_.end();) {
      std::unique_lock<std::mutex> lk(it->second->mu, std::try_to_lock);
      if (lk.owns_lock() && now - it->second->loaded_at >= ttl_) {
        lk.unlock();
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::chrono::steady_clock::duration ttl_;
  Clock clock_;
  std::mutex mu_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Entry>> entries_;
};

}  // namespace exam
