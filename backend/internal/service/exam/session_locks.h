#pragma once
// The exam session lock: one mutex per exam session id, created on demand and
// dropped when nobody holds or waits for it.
//
// Everything that reads and changes one exam session's live answers, its
// `answers` column or its `question_sequence` holds that session's lock:
// the draw, answer sync and finish, proctor resets and finishes, scoring and
// the storing of grades. Readers of the live answers hold it only while they
// copy them. An action on several sessions takes the locks through LockMany,
// which locks in ascending id order, so two such actions never deadlock.
// Different sessions never wait for each other.
//
// One instance serves the whole process (built once in the wiring and handed
// to every service that needs it).
//
//   auto guard = locks_->Lock(session_id);   // held until guard goes out of scope
//   auto guards = locks_->LockMany(ids);      // ascending order, duplicates once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace exam {

class SessionLocks {
  struct Entry {
    std::mutex mu;
    std::size_t users = 0;  // holders and waiters; guarded by the shard's mutex
  };
  struct Shard {
    std::mutex mu;
    std::unordered_map<std::uint64_t, std::unique_ptr<Entry>> entries;
  };

 public:
  // Holds one session's lock; movable, releases on destruction.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : owner_(o.owner_), id_(o.id_), entry_(o.entry_) { o.owner_ = nullptr; }
    Guard& operator=(Guard&& o) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { Release(); }
    // Releases early; a second call does nothing.
    void Release();
    bool owns_lock() const { return owner_ != nullptr; }
    std::uint64_t id() const { return id_; }

   private:
    friend class SessionLocks;
    Guard(SessionLocks* owner, std::uint64_t id, Entry* entry) : owner_(owner), id_(id), entry_(entry) {}
    SessionLocks* owner_ = nullptr;
    std::uint64_t id_ = 0;
    Entry* entry_ = nullptr;
  };

  SessionLocks() = default;
  SessionLocks(const SessionLocks&) = delete;
  SessionLocks& operator=(const SessionLocks&) = delete;

  // Blocks until the session's lock is free.
  Guard Lock(std::uint64_t session_id);
  // Locks every listed session in ascending id order (each id once); the
  // guards come back in that order.
  std::vector<Guard> LockMany(std::vector<std::uint64_t> session_ids);

  // Number of sessions whose lock exists right now (held or waited for).
  std::size_t ActiveCount() const;

 private:
  static constexpr std::size_t kShards = 64;
  Shard& ShardOf(std::uint64_t id) { return shards_[id % kShards]; }
  void Unlock(std::uint64_t id, Entry* entry);

  mutable std::array<Shard, kShards> shards_;
};

}  // namespace exam
