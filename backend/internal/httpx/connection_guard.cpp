#include "internal/httpx/connection_guard.h"

namespace httpx {

ConnectionGuard::Entry::Entry(std::shared_ptr<ConnectionGuard> guard, std::string address, int fd,
                              Clock::time_point now)
    : guard_(std::move(guard)), address_(std::move(address)), fd_(fd), head_since_(now) {}

ConnectionGuard::Entry::~Entry() { Close(); }

void ConnectionGuard::Entry::Close() {
  {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return;
    fd_ = -1;
    phase_ = Phase::kCut;
  }
  guard_->Forget(this);
}

void ConnectionGuard::Entry::HeadBegun(Clock::time_point now) {
  std::lock_guard lock(mu_);
  // A connection's first head is timed from the accept.
  if (phase_ != Phase::kBetween) return;
  phase_ = Phase::kHead;
  head_since_ = now;
}

void ConnectionGuard::Entry::HeadDone(Clock::time_point now, bool timed_body) {
  std::lock_guard lock(mu_);
  if (phase_ == Phase::kCut) return;
  phase_ = timed_body ? Phase::kBody : Phase::kBetween;
  window_since_ = now;
  window_bytes_ = 0;
}

void ConnectionGuard::Entry::BodyBytes(std::size_t n) {
  std::lock_guard lock(mu_);
  window_bytes_ += n;
}

void ConnectionGuard::Entry::BodyDone() {
  std::lock_guard lock(mu_);
  if (phase_ == Phase::kBody) phase_ = Phase::kBetween;
}

ConnectionGuard::ConnectionGuard(Limits limits, std::function<void(int)> cut,
                                 std::function<bool(std::string_view)> exempt)
    : limits_(limits), cut_(std::move(cut)), exempt_(std::move(exempt)) {}

std::shared_ptr<ConnectionGuard::Entry> ConnectionGuard::Admit(const std::string& address, int fd,
                                                               Clock::time_point now) {
  auto entry = std::make_shared<Entry>(shared_from_this(), address, fd, now);
  std::lock_guard lock(mu_);
  auto& open = per_address_[address];
  if (limits_.per_address > 0 && open >= limits_.per_address && !(exempt_ && exempt_(address))) {
    if (open == 0) per_address_.erase(address);
    ++refused_;
    entry->fd_ = -1;  // never admitted: nothing to give back
    return nullptr;
  }
  ++open;
  entries_.insert(entry.get());
  return entry;
}

void ConnectionGuard::Forget(Entry* e) {
  std::lock_guard lock(mu_);
  if (entries_.erase(e) == 0) return;
  auto it = per_address_.find(e->address_);
  if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
}

std::size_t ConnectionGuard::Sweep(Clock::time_point now) {
  const bool heads = limits_.header_timeout.count() > 0;
  const bool bodies = limits_.min_body_rate > 0 && limits_.rate_window.count() > 0;
  if (!heads && !bodies) return 0;
  std::size_t slow_heads = 0, slow_bodies = 0;
  std::lock_guard lock(mu_);
  for (Entry* e : entries_) {
    std::lock_guard entry_lock(e->mu_);
    if (e->fd_ < 0) continue;
    if (e->phase_ == Entry::Phase::kHead) {
      if (!heads || now - e->head_since_ < limits_.header_timeout) continue;
      ++slow_heads;
    } else if (e->phase_ == Entry::Phase::kBody) {
      if (!bodies) continue;
      const auto window = now - e->window_since_;
      if (window < limits_.rate_window) continue;
      const double seconds = std::chrono::duration<double>(window).count();
      if (static_cast<double>(e->window_bytes_) >= static_cast<double>(limits_.min_body_rate) * seconds) {
        // Fast enough: the next window starts.
        e->window_since_ = now;
        e->window_bytes_ = 0;
        continue;
      }
      ++slow_bodies;
    } else {
      continue;
    }
    // The socket stays open until the entry lets go of it: cutting here
    // cannot reach a descriptor that another connection reuses.
    cut_(e->fd_);
    e->phase_ = Entry::Phase::kCut;
  }
  cut_count_ += slow_heads;
  slow_bodies_ += slow_bodies;
  return slow_heads + slow_bodies;
}

std::size_t ConnectionGuard::Open(const std::string& address) {
  std::lock_guard lock(mu_);
  auto it = per_address_.find(address);
  return it == per_address_.end() ? 0 : it->second;
}

std::uint64_t ConnectionGuard::Refused() {
  std::lock_guard lock(mu_);
  return refused_;
}

std::uint64_t ConnectionGuard::Cut() {
  std::lock_guard lock(mu_);
  return cut_count_;
}

std::uint64_t ConnectionGuard::CutSlowBodies() {
  std::lock_guard lock(mu_);
  return slow_bodies_;
}

}  // namespace httpx
