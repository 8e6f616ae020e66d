/*
 * Lock finds or creates the session's entry in its shard under the shard mutex and counts itself
 * as a user. It then waits on the entry's own mutex. Unlock frees that mutex and erases the entry
 * once no user is left. LockMany sorts and deduplicates the ids before locking each one.
 */
#include "internal/service/exam/session_locks.h"

#include <algorithm>

namespace exam {

SessionLocks::Guard& SessionLocks::Guard::operator=(Guard&& o) noexcept {
  if (this != &o) {
    Release();
    owner_ = o.owner_;
    id_ = o.id_;
    entry_ = o.entry_;
    // Only owner_ is cleared in the source, and a null owner makes that guard's Release and
    // destructor do nothing.
    o.owner_ = nullptr;
  }
  return *this;
}

void SessionLocks::Guard::Release() {
  if (!owner_) return;
  auto* owner = owner_;
  owner_ = nullptr;
  owner->Unlock(id_, entry_);
}

SessionLocks::Guard SessionLocks::Lock(std::uint64_t session_id) {
  Entry* entry = nullptr;
  {
    auto& shard = ShardOf(session_id);
    std::lock_guard<std::mutex> g(shard.mu);
    auto& slot = shard.entries[session_id];
    if (!slot) slot = std::make_unique<Entry>();
    ++slot->users;
    entry = slot.get();
  }
  // The wait happens after the shard mutex is let go, so one busy session does not stall other
  // sessions in its shard; the user count keeps the entry alive meanwhile.
  entry->mu.lock();
  return Guard(this, session_id, entry);
}

void SessionLocks::Unlock(std::uint64_t id, Entry* entry) {
  entry->mu.unlock();
  auto& shard = ShardOf(id);
  std::lock_guard<std::mutex> g(shard.mu);
  // A waiter still counted keeps the entry, so it is erased only when no holder or waiter is left.
  if (--entry->users == 0) shard.entries.erase(id);
}

std::vector<SessionLocks::Guard> SessionLocks::LockMany(std::vector<std::uint64_t> session_ids) {
  std::sort(session_ids.begin(), session_ids.end());
  // Duplicates are dropped, because locking the same id twice on one thread would block on its own
  // mutex.
  session_ids.erase(std::unique(session_ids.begin(), session_ids.end()), session_ids.end());
  std::vector<Guard> guards;
  guards.reserve(session_ids.size());
  for (auto id : session_ids) guards.push_back(Lock(id));
  return guards;
}

std::size_t SessionLocks::ActiveCount() const {
  std::size_t n = 0;
  for (auto& shard : shards_) {
    std::lock_guard<std::mutex> g(shard.mu);
    n += shard.entries.size();
  }
  return n;
}

}  // namespace exam
