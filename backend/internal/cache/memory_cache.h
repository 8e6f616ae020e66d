#pragma once
// MemoryCache: the in-memory Cache with per-entry expiry and a periodic purge.
//
// The map is split into shards, each with its own read/write lock, so that
// thousands of students saving answers at once do not queue behind one lock.
// A key always lives in the same shard. Single-key operations lock one shard;
// Flush and ItemCount lock every shard at once (in shard order), so they still
// see and change the store as one whole. The purge walks the shards one by one
// with a single "now".

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "internal/cache/cache.h"

namespace cache {

using TimePoint = std::chrono::steady_clock::time_point;
// The time source for expiry; tests pass a clock they move by hand.
using Clock = std::function<TimePoint()>;

inline constexpr Duration kDefaultTTL = std::chrono::minutes(5);
inline constexpr Duration kDefaultPurgeInterval = std::chrono::minutes(10);

class MemoryCache final : public Cache {
 public:
  // purge_interval <= 0 starts no purge task (Purge can still be called).
  MemoryCache(Duration default_ttl, Duration purge_interval, Clock clock = nullptr);
  ~MemoryCache() override;  // stops the purge task
  MemoryCache(const MemoryCache&) = delete;
  MemoryCache& operator=(const MemoryCache&) = delete;

  void Delete(const std::string& key) override;
  void Flush() override;
  std::optional<Value> Get(const std::string& key) override;
  void Set(const std::string& key, Value value, Duration ttl) override;
  void SetNoExpiry(const std::string& key, Value value) override;

  // Entries held, expired ones not yet purged included.
  std::size_t ItemCount() const;
  // Removes every entry whose expiry has passed (what the purge task does).
  void Purge();
  // Stops the purge task and waits for it; safe to call more than once.
  void StopPurge();

 private:
  struct Entry {
    Value value;
    TimePoint expires{};
    bool has_expiry = false;
  };
  struct alignas(64) Shard {
    mutable std::shared_mutex mu;
    std::unordered_map<std::string, Entry> items;
  };
  static constexpr std::size_t kShards = 64;  // a power of two

  Shard& ShardFor(const std::string& key);
  void Store(const std::string& key, Value value, std::optional<TimePoint> expires);
  void PurgeLoop(Duration interval);

  Duration default_ttl_;
  Clock clock_;
  std::array<Shard, kShards> shards_;

  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
  std::thread purger_;
};

// A MemoryCache with its purge task started.
std::shared_ptr<MemoryCache> NewMemoryCache(Duration default_ttl, Duration purge_interval, Clock clock = nullptr);
// The server's cache: 5 minutes default time-to-live, purge every 10 minutes.
std::shared_ptr<MemoryCache> NewDefault();

}  // namespace cache
