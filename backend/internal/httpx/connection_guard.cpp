#include "internal/httpx/connection_guard.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <vector>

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

void ConnectionGuard::Entry::RequestPassed() {
  std::lock_guard lock(mu_);
  ++passed_;
}

void ConnectionGuard::Entry::RequestEnded(Clock::time_point now) {
  std::lock_guard lock(mu_);
  ++ended_;
  idle_since_ = now;
  writing_ = false;
}

ConnectionGuard::WriteState ConnectionGuard::SocketWrites(int fd) {
  WriteState w;
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return w;
  // Kernels older than the fields read here report less: nothing pending.
  if (len < offsetof(tcp_info, tcpi_notsent_bytes) + sizeof info.tcpi_notsent_bytes) return w;
  w.pending = info.tcpi_unacked > 0 || info.tcpi_notsent_bytes > 0;
  w.acked = info.tcpi_bytes_acked;
  return w;
}

ConnectionGuard::ConnectionGuard(Limits limits, std::function<void(int)> cut,
                                 std::function<bool(std::string_view)> exempt, std::function<WriteState(int)> writes)
    : limits_(limits),
      cut_(std::move(cut)),
      exempt_(std::move(exempt)),
      writes_(writes ? std::move(writes) : std::function<WriteState(int)>(&ConnectionGuard::SocketWrites)) {}

std::size_t ConnectionGuard::EvictIdle(const std::string* address, std::size_t n) {
  std::vector<std::pair<Clock::time_point, Entry*>> idle;
  for (Entry* e : entries_) {
    if (address && e->address_ != *address) continue;
    std::lock_guard entry_lock(e->mu_);
    if (e->fd_ >= 0 && e->Idle()) idle.emplace_back(e->idle_since_, e);
  }
  n = std::min(n, idle.size());
  if (n == 0) return 0;
  std::nth_element(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(n - 1), idle.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < n; ++i) {
    Entry* e = idle[i].second;
    {
      std::lock_guard entry_lock(e->mu_);
      cut_(e->fd_);
      e->phase_ = Entry::Phase::kCut;
    }
    // Its place is given back now, not when its socket is closed.
    entries_.erase(e);
    auto it = per_address_.find(e->address_);
    if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
  }
  evicted_ += n;
  return n;
}

std::shared_ptr<ConnectionGuard::Entry> ConnectionGuard::Admit(const std::string& address, int fd,
                                                               Clock::time_point now) {
  auto entry = std::make_shared<Entry>(shared_from_this(), address, fd, now);
  std::lock_guard lock(mu_);
  // Near the server's cap, a batch of the longest-idle connections makes
  // room, so that the scan is not made for every new one.
  if (limits_.max_connections > 0 && entries_.size() + 1 >= limits_.max_connections - limits_.max_connections / 16)
    EvictIdle(nullptr, std::max<std::size_t>(1, limits_.max_connections / 64));
  if (limits_.per_address > 0) {
    auto found = per_address_.find(address);
    if (found != per_address_.end() && found->second >= limits_.per_address && !(exempt_ && exempt_(address)) &&
        EvictIdle(&address, std::max<std::size_t>(1, limits_.per_address / 64)) == 0) {
      ++refused_;
      entry->fd_ = -1;  // never admitted: nothing to give back
      return nullptr;
    }
  }
  ++per_address_[address];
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
  const bool idles = limits_.idle_timeout.count() > 0;
  const bool writes = limits_.write_stall.count() > 0;
  if (!heads && !bodies && !idles && !writes) return 0;
  std::size_t slow_heads = 0, slow_bodies = 0, idle = 0, stalled = 0;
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
    } else if (e->Idle()) {
      if (!idles || now - e->idle_since_ < limits_.idle_timeout) continue;
      ++idle;
    } else if (e->phase_ == Entry::Phase::kBetween) {
      // A request under way: its answer may be being written.
      if (!writes) continue;
      const WriteState w = writes_(e->fd_);
      if (!w.pending || !e->writing_ || w.acked != e->acked_) {
        // Nothing waits to be sent, or the client took some since last seen.
        e->writing_ = w.pending;
        e->acked_ = w.acked;
        e->write_since_ = now;
        continue;
      }
      if (now - e->write_since_ < limits_.write_stall) continue;
      ++stalled;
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
  idle_closed_ += idle;
  stalled_writes_ += stalled;
  return slow_heads + slow_bodies + idle + stalled;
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

std::uint64_t ConnectionGuard::ClosedIdle() {
  std::lock_guard lock(mu_);
  return idle_closed_;
}

std::uint64_t ConnectionGuard::Evicted() {
  std::lock_guard lock(mu_);
  return evicted_;
}

std::uint64_t ConnectionGuard::CutStalledWrites() {
  std::lock_guard lock(mu_);
  return stalled_writes_;
}

}  // namespace httpx
