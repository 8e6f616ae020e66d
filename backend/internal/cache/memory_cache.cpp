/*
 * Sharded in-memory key/value store where each entry may carry an absolute expiry time. Set turns
 * a ttl into a deadline from the injected clock, and Store writes the entry into the key's shard
 * under that shard's exclusive lock. Get reads under a shared lock and hides expired entries
 * without removing them; only Purge, Delete, Flush or an overwrite drop them. The constructor can
 * start a background thread that runs Purge every purge_interval until StopPurge sets stop_ and
 * joins it.
 */
#include "internal/cache/memory_cache.h"

#include <functional>

namespace cache {

// A null clock falls back to steady_clock. The purge thread starts in the body, after shards_,
// stop_mu_ and stop_ exist, because it uses them through this.
MemoryCache::MemoryCache(Duration default_ttl, Duration purge_interval, Clock clock)
    : default_ttl_(default_ttl),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {
  if (purge_interval > Duration::zero()) {
    purger_ = std::thread([this, purge_interval] { PurgeLoop(purge_interval); });
  }
}

// The purge thread reads shards_ and clock_, so it is stopped and joined before those members are
// destroyed.
MemoryCache::~MemoryCache() { StopPurge(); }

MemoryCache::Shard& MemoryCache::ShardFor(const std::string& key) {
  // The map inside a shard uses the low bits of the same hash; mix before
  // picking the shard so both do not lean on the same bits.
  std::size_t h = std::hash<std::string>{}(key);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  // kShards is 64, so the mask keeps the low six bits of the mixed hash, and a given key always
  // lands in the same shard.
  return shards_[h & (kShards - 1)];
}

void MemoryCache::Store(const std::string& key, Value value, std::optional<TimePoint> expires) {
  Entry e{std::move(value), expires.value_or(TimePoint{}), expires.has_value()};
  Shard& s = ShardFor(key);
  std::unique_lock lock(s.mu);
  s.items.insert_or_assign(key, std::move(e));
}

void MemoryCache::Set(const std::string& key, Value value, Duration ttl) {
  // A ttl of zero takes default_ttl_. A negative ttl, or a non-positive default, leaves expires
  // empty, so the entry never expires. Example: ttl 0 with NewDefault's five-minute default
  // expires at now + 5 min.
  if (ttl == Duration::zero()) ttl = default_ttl_;
  std::optional<TimePoint> expires;
  if (ttl > Duration::zero()) {
    const TimePoint now = clock_();
    // A span too long to add to the clock would wrap; it means "never" anyway.
    if (ttl < std::chrono::duration_cast<Duration>(TimePoint::max() - now)) expires = now + ttl;
  }
  Store(key, std::move(value), expires);
}

void MemoryCache::SetNoExpiry(const std::string& key, Value value) { Store(key, std::move(value), std::nullopt); }

std::optional<Value> MemoryCache::Get(const std::string& key) {
  Shard& s = ShardFor(key);
  std::shared_lock lock(s.mu);
  auto it = s.items.find(key);
  if (it == s.items.end()) return std::nullopt;
  const Entry& e = it->second;
  // The shared lock permits no erase, so an expired entry is only hidden here. The strict > still
  // returns an entry at its exact expiry instant.
  if (e.has_expiry && clock_() > e.expires) return std::nullopt;
  return e.value;
}

void MemoryCache::Delete(const std::string& key) {
  Shard& s = ShardFor(key);
  Value dropped;  // released after the lock, in case its destructor is slow
  std::unique_lock lock(s.mu);
  auto it = s.items.find(key);
  if (it == s.items.end()) return;
  dropped = std::move(it->second.value);
  s.items.erase(it);
}

void MemoryCache::Flush() {
  std::array<std::unique_lock<std::shared_mutex>, kShards> locks;
  // All shards are locked in index order before any is cleared. Single-key operations hold one
  // shard lock at a time, and ItemCount uses the same order.
  for (std::size_t i = 0; i < kShards; ++i) locks[i] = std::unique_lock(shards_[i].mu);
  for (auto& s : shards_) s.items.clear();
}

std::size_t MemoryCache::ItemCount() const {
  std::array<std::shared_lock<std::shared_mutex>, kShards> locks;
  for (std::size_t i = 0; i < kShards; ++i) locks[i] = std::shared_lock(shards_[i].mu);
  std::size_t n = 0;
  for (const auto& s : shards_) n += s.items.size();
  return n;
}

void MemoryCache::Purge() {
  const TimePoint now = clock_();
  for (auto& s : shards_) {
    std::unique_lock lock(s.mu);
    std::erase_if(s.items, [&](const auto& kv) { return kv.second.has_expiry && now > kv.second.expires; });
  }
}

void MemoryCache::PurgeLoop(Duration interval) {
  std::unique_lock lock(stop_mu_);
  // The predicate is checked before waiting, so a stop_ already set ends the loop at once.
  // stop_mu_ is released during Purge so that StopPurge can set stop_ without waiting for the
  // purge to finish.
  while (!stop_cv_.wait_for(lock, interval, [this] { return stop_; })) {
    lock.unlock();
    Purge();
    lock.lock();
  }
}

void MemoryCache::StopPurge() {
  {
    std::lock_guard lock(stop_mu_);
    stop_ = true;
  }
  stop_cv_.notify_all();
  // joinable is false when no thread was started or after an earlier join, so repeated calls do
  // nothing more.
  if (purger_.joinable()) purger_.join();
}

std::shared_ptr<MemoryCache> NewMemoryCache(Duration default_ttl, Duration purge_interval, Clock clock) {
  return std::make_shared<MemoryCache>(default_ttl, purge_interval, std::move(clock));
}

std::shared_ptr<MemoryCache> NewDefault() { return NewMemoryCache(kDefaultTTL, kDefaultPurgeInterval); }

}  // namespace cache
