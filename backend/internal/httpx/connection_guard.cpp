#include "internal/httpx/connection_guard.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "internal/httpx/head.h"

namespace httpx {

namespace {
// What one TCP segment of a LAN carries (an Ethernet frame less the IP and
// TCP headers with timestamps): a request of at most this much that a client
// sends at once arrives at once.
constexpr std::size_t kOnePacket = 1448;

// Where a head ends (after its empty line, CRLF or bare LF line ends, as the
// framer reads it); npos when it does not end in bytes.
std::size_t HeadEnd(std::string_view bytes) {
  for (std::size_t k = 0; k + 1 < bytes.size(); ++k) {
    if (bytes[k] != '\n') continue;
    if (bytes[k + 1] == '\n') return k + 2;
    if (bytes[k + 1] == '\r' && k + 2 < bytes.size() && bytes[k + 2] == '\n') return k + 3;
  }
  return std::string_view::npos;
}

// The limit of an address's connections without a whole request: the
// setting, but never more than a fraction of the address's cap and of the
// server's, so that no setting leaves it above them.
std::size_t NewLimitOf(const ConnectionGuard::Limits& l) {
  std::size_t n = l.new_per_address;
  if (n == 0) return 0;
  if (l.per_address > 0) n = std::min(n, std::max<std::size_t>(1, l.per_address / 2));
  if (l.max_connections > 0) n = std::min(n, std::max<std::size_t>(1, l.max_connections / 4));
  return n;
}

// Each byte buys its share of a second at a rate.
std::chrono::nanoseconds Bought(std::uint64_t bytes, std::uint64_t rate) {
  return std::chrono::nanoseconds(
      static_cast<std::int64_t>(static_cast<double>(bytes) * 1e9 / static_cast<double>(rate)));
}
}  // namespace

ConnectionGuard::Entry::Entry(std::shared_ptr<ConnectionGuard> guard, std::string address, int fd,
                              Clock::time_point now)
    : guard_(std::move(guard)), address_(std::move(address)), fd_(fd), head_since_(now), last_byte_(now) {}

ConnectionGuard::Entry::~Entry() { Close(); }

void ConnectionGuard::Entry::Close() {
  std::uint64_t held;
  {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return;
    fd_ = -1;
    phase_ = Phase::kCut;
    held = ahead_ + partial_bytes_;
    ahead_ = partial_ = partial_bytes_ = 0;
    weights_.clear();
    WakeLocked();
  }
  if (held > 0) guard_->HeadsMoved(-static_cast<std::int64_t>(held));
  guard_->Forget(this);
}

bool ConnectionGuard::Entry::MayReadLocked() const {
  if (fd_ < 0 || phase_ == Phase::kCut) return true;  // reading finds the end
  // A body under way is read: its request is not whole yet.
  if (phase_ != Phase::kHead && phase_ != Phase::kBetween) return true;
  const std::uint64_t bound = guard_->limits_.ahead_per_connection;
  if (bound == 0) return true;
  if (ahead_ > 0 && ahead_ + partial_ >= bound) return false;
  return partial_ < bound || !guard_->HeadsFull();
}

bool ConnectionGuard::Entry::MayRead() {
  std::lock_guard lock(mu_);
  return MayReadLocked();
}

void ConnectionGuard::Entry::WhenMayRead(std::function<void()> fn) {
  bool budget = false, now = false;
  {
    std::lock_guard lock(mu_);
    if (MayReadLocked()) {
      now = true;
    } else {
      waiter_ = std::move(fn);
      // Waiting for the budget, not for its own answers.
      budget = !(ahead_ > 0 && ahead_ + partial_ >= guard_->limits_.ahead_per_connection);
    }
  }
  if (now) {
    fn();
    return;
  }
  if (!budget) return;
  guard_->AwaitHeadRoom(weak_from_this());
  // Room that came between the look and the queueing is not missed.
  if (!guard_->HeadsFull()) Wake();
}

void ConnectionGuard::Entry::WakeLocked() {
  if (!waiter_) return;
  std::function<void()> fn;
  fn.swap(waiter_);
  fn();
}

void ConnectionGuard::Entry::Wake() {
  std::lock_guard lock(mu_);
  WakeLocked();
}

std::uint64_t ConnectionGuard::Entry::Ahead() {
  std::lock_guard lock(mu_);
  return ahead_ + partial_;
}

void ConnectionGuard::Entry::Partial(std::uint64_t weight, std::uint64_t bytes) {
  std::int64_t delta;
  {
    std::lock_guard lock(mu_);
    if (fd_ < 0) return;
    // The budget holds what the bytes take now; the bound on reading, what
    // they will take once parsed.
    delta = static_cast<std::int64_t>(bytes) - static_cast<std::int64_t>(partial_bytes_);
    partial_ = weight;
    partial_bytes_ = bytes;
  }
  if (delta != 0) guard_->HeadsMoved(delta);
}

std::uint64_t ConnectionGuard::HeadsHeld() {
  std::lock_guard lock(heads_mu_);
  return heads_held_;
}

bool ConnectionGuard::HeadsFull() {
  if (limits_.head_budget == 0) return false;
  std::lock_guard lock(heads_mu_);
  return heads_held_ >= limits_.head_budget;
}

void ConnectionGuard::AwaitHeadRoom(std::weak_ptr<Entry> e) {
  std::lock_guard lock(heads_mu_);
  head_waiters_.push_back(std::move(e));
}

void ConnectionGuard::HeadsMoved(std::int64_t delta) {
  std::vector<std::weak_ptr<Entry>> woken;
  {
    std::lock_guard lock(heads_mu_);
    if (delta < 0) {
      heads_held_ -= std::min<std::uint64_t>(heads_held_, static_cast<std::uint64_t>(-delta));
    } else {
      heads_held_ += static_cast<std::uint64_t>(delta);
    }
    if (delta >= 0 || head_waiters_.empty() || (limits_.head_budget > 0 && heads_held_ >= limits_.head_budget)) return;
    // A few at a time, the longest waiting first: each reads a little and
    // looks again; one that finds no room waits at the back.
    const std::size_t n = std::min<std::size_t>(head_waiters_.size(), 8);
    woken.assign(head_waiters_.begin(), head_waiters_.begin() + static_cast<std::ptrdiff_t>(n));
    head_waiters_.erase(head_waiters_.begin(), head_waiters_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  for (auto& w : woken) {
    if (auto e = w.lock()) e->Wake();
  }
}

std::size_t ConnectionGuard::CutAll() {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (Entry* e : entries_) {
    std::lock_guard entry_lock(e->mu_);
    if (e->fd_ < 0) continue;
    // As in the sweep: the descriptor is the entry's until it lets go.
    cut_(e->fd_);
    e->phase_ = Entry::Phase::kCut;
    e->WakeLocked();
    ++n;
  }
  return n;
}

void ConnectionGuard::Entry::HeadBegun(Clock::time_point now) {
  std::lock_guard lock(mu_);
  last_byte_ = now;
  heard_ = true;
  // A connection's first head is timed from the accept.
  if (phase_ != Phase::kBetween) return;
  phase_ = Phase::kHead;
  head_since_ = now;
}

bool ConnectionGuard::Entry::Complete() {
  if (complete_) return false;
  complete_ = true;
  return true;
}

void ConnectionGuard::Entry::HeadDone(Clock::time_point now, bool body) {
  bool first;
  {
    std::lock_guard lock(mu_);
    if (phase_ == Phase::kCut) return;
    last_byte_ = now;
    heard_ = true;
    if (body) {
      phase_ = Phase::kBody;
      body_due_ = now + guard_->limits_.body_timeout;
      return;
    }
    phase_ = Phase::kBetween;
    first = Complete();
  }
  if (first) guard_->Completed(this);
}

void ConnectionGuard::Entry::AwaitGate() {
  std::lock_guard lock(mu_);
  if (phase_ != Phase::kCut) phase_ = Phase::kGate;
}

void ConnectionGuard::Entry::SignedIn(bool login) {
  std::lock_guard lock(mu_);
  login_ = login;
}

void ConnectionGuard::Entry::BodyBytes(std::size_t n, Clock::time_point now) {
  std::lock_guard lock(mu_);
  last_byte_ = now;
  heard_ = true;
  if (const std::uint64_t rate = guard_->limits_.min_body_rate; rate > 0) body_due_ += Bought(n, rate);
}

void ConnectionGuard::Entry::BodyDone() {
  bool first;
  {
    std::lock_guard lock(mu_);
    if (phase_ != Phase::kBody) return;
    phase_ = Phase::kBetween;
    first = Complete();
  }
  if (first) guard_->Completed(this);
}

void ConnectionGuard::Entry::RequestPassed(std::uint64_t weight) {
  {
    std::lock_guard lock(mu_);
    ++passed_;
    if (fd_ < 0) return;
    weights_.push_back(weight);
    ahead_ += weight;
  }
  if (weight > 0) guard_->HeadsMoved(static_cast<std::int64_t>(weight));
}

void ConnectionGuard::Entry::RequestEnded(Clock::time_point now) {
  std::uint64_t weight = 0;
  {
    std::lock_guard lock(mu_);
    ++ended_;
    idle_since_ = now;
    writing_ = false;
    // A head held unread for this answer is timed from now on.
    if (waiter_ && ahead_ > 0 && phase_ == Phase::kHead) head_since_ = last_byte_ = now;
    // Requests end in the order they came (answers are written in order).
    if (!weights_.empty()) {
      weight = weights_.front();
      weights_.erase(weights_.begin());
      ahead_ -= std::min(ahead_, weight);
    }
    WakeLocked();
  }
  if (weight > 0) guard_->HeadsMoved(-static_cast<std::int64_t>(weight));
}

long ConnectionGuard::Entry::Receive(char* buf, std::size_t cap) {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return -EBADF;
  const ssize_t n = ::recv(fd_, buf, cap, MSG_DONTWAIT);
  if (n < 0) return -errno;
  if (n > 0) reading_ = true;
  return static_cast<long>(n);
}

void ConnectionGuard::Entry::Received() {
  std::lock_guard lock(mu_);
  reading_ = false;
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

std::size_t ConnectionGuard::SocketUnread(int fd) {
  int n = 0;
  if (::ioctl(fd, FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<std::size_t>(n);
}

std::string ConnectionGuard::SocketPeek(int fd, std::size_t max) {
  std::string out(max, '\0');
  const ssize_t n = ::recv(fd, out.data(), max, MSG_PEEK | MSG_DONTWAIT);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

bool ConnectionGuard::HoldsWholeRequest(std::string_view waiting) {
  const std::size_t end = HeadEnd(waiting);
  // More head than was looked at: a long head, not one packet's part.
  if (end == std::string_view::npos) return waiting.size() >= kPeekBytes;
  const HeadReading head = ReadHead(waiting.substr(0, end), "");
  // A head the framer refuses is answered at once, not kept waiting.
  if (head.refusal != 0 || head.length == 0) return true;
  if (waiting.size() - end >= head.length) return true;
  // Its body is on its way unless the whole request fits one packet.
  return end + head.length > kOnePacket;
}

ConnectionGuard::ConnectionGuard(Limits limits, std::function<void(int)> cut,
                                 std::function<bool(std::string_view)> exempt, std::function<WriteState(int)> writes,
                                 std::function<std::size_t(int)> unread,
                                 std::function<std::string(int, std::size_t)> peek)
    : limits_(limits),
      new_limit_(NewLimitOf(limits)),
      // An eighth of the address's cap: a lab's clients that load the login
      // page over a busy network fit in it many times over.
      plain_share_(limits.per_address > 0 ? std::max<std::size_t>(2, limits.per_address / 8) : 0),
      cut_(std::move(cut)),
      exempt_(std::move(exempt)),
      writes_(writes ? std::move(writes) : std::function<WriteState(int)>(&ConnectionGuard::SocketWrites)),
      unread_(unread ? std::move(unread) : std::function<std::size_t(int)>(&ConnectionGuard::SocketUnread)),
      peek_(peek ? std::move(peek) : std::function<std::string(int, std::size_t)>(&ConnectionGuard::SocketPeek)) {}

void ConnectionGuard::Unlist(Entry* e) {
  entries_.erase(e);
  auto it = addresses_.find(e->address_);
  if (it == addresses_.end()) return;
  it->second.fresh.erase(e);
  if (--it->second.open == 0) addresses_.erase(it);
}

std::size_t ConnectionGuard::EvictOldest(Candidates& candidates, std::size_t n,
                                         const std::function<bool(const Entry&)>& still, bool check_unread,
                                         bool newest_first) {
  std::sort(candidates.begin(), candidates.end(), [newest_first](const auto& a, const auto& b) {
    return newest_first ? b.first < a.first : a.first < b.first;
  });
  std::size_t done = 0;
  for (auto& [since, e] : candidates) {
    if (done == n) break;
    {
      std::lock_guard entry_lock(e->mu_);
      if (e->fd_ < 0 || !still(*e) || (check_unread && (e->reading_ || unread_(e->fd_) > 0))) continue;
      cut_(e->fd_);
      e->phase_ = Entry::Phase::kCut;
      e->WakeLocked();
    }
    // Its place is given back now, not when its socket is closed.
    Unlist(e);
    ++done;
  }
  evicted_ += done;
  return done;
}

std::size_t ConnectionGuard::MakeRoom(const std::string* address, std::size_t n, Clock::time_point now) {
  const auto after = limits_.stalled_after;
  Candidates stalled, plain, idle, lagging;
  for (Entry* e : entries_) {
    if (address && e->address_ != *address) continue;
    std::lock_guard entry_lock(e->mu_);
    if (e->fd_ < 0) continue;
    if (e->Stalled(now, after)) {
      stalled.emplace_back(e->last_byte_, e);
    } else if (e->Idle()) {
      idle.emplace_back(e->idle_since_, e);
    } else if (e->Writing() && !e->login_) {
      plain.emplace_back(e->write_since_, e);
    } else if (e->Lagging(now, after)) {
      lagging.emplace_back(e->write_since_, e);
    }
  }
  std::size_t done = EvictOldest(
      stalled, n, [&](const Entry& e) { return e.Stalled(now, after); }, true);
  if (done < n)
    done += EvictOldest(
        plain, n - done, [](const Entry& e) { return !e.login_ && e.Writing(); }, false);
  if (done < n)
    done += EvictOldest(
        idle, n - done, [](const Entry& e) { return e.Idle(); }, false);
  if (done < n)
    done += EvictOldest(
        lagging, n - done, [&](const Entry& e) { return e.Lagging(now, after); }, false);
  return done;
}

ConnectionGuard::Standing ConnectionGuard::StandingOf(const Entry& e, Clock::time_point now) const {
  if (e.reading_) return Standing::kMaybeWhole;
  if (unread_(e.fd_) > 0) {
    // The rest of a request it began is read in a moment; what came on a
    // connection none of whose bytes were read yet is looked at.
    if (e.heard_) return Standing::kMaybeWhole;
    return HoldsWholeRequest(peek_(e.fd_, kPeekBytes)) ? Standing::kMaybeWhole : Standing::kPart;
  }
  if (e.heard_) return Standing::kPart;  // all it sent was read, and its request is not whole
  // Nothing came yet: a browser opens connections ahead of its requests, and
  // a busy client sends a moment after connecting. Silent as long as a
  // request may stall, it holds part of one.
  return now - e.head_since_ >= limits_.stalled_after ? Standing::kPart : Standing::kSilent;
}

std::size_t ConnectionGuard::MakeRoomForNew(const std::string& address, std::size_t n, Clock::time_point now,
                                            bool unknown_too) {
  auto it = addresses_.find(address);
  if (it == addresses_.end()) return 0;
  // The one that has been arriving longest goes first (from its accept: it
  // never brought a whole request), however lately it sent a byte, so that
  // no churn keeps the unfinished ones younger than a real client's. Only
  // one known to hold part of a request. Bytes that may make a request whole
  // keep theirs.
  Candidates fresh;
  for (Entry* e : it->second.fresh) {
    std::lock_guard entry_lock(e->mu_);
    if (e->fd_ >= 0 && e->Arriving()) fresh.emplace_back(e->head_since_, e);
  }
  const std::size_t done = EvictOldest(
      fresh, n, [this, now](const Entry& e) { return e.Arriving() && StandingOf(e, now) == Standing::kPart; }, false);
  if (done > 0 || !unknown_too) return done;
  // Then those that sent nothing yet (or whose part came meanwhile), the
  // newest first: a churn's connections are opened again at once, a
  // client's request follows its connection at once or soon after (a
  // browser opens connections ahead of its requests).
  return EvictOldest(
      fresh, n, [this, now](const Entry& e) { return e.Arriving() && StandingOf(e, now) != Standing::kMaybeWhole; },
      false, true);
}

std::size_t ConnectionGuard::MakeRoomBeyondLimits(const std::string* address, std::size_t n, Clock::time_point now) {
  if (new_limit_ == 0) return 0;
  std::vector<std::pair<std::string, std::size_t>> beyond;  // address, how many beyond its limit
  for (const auto& [name, a] : addresses_) {
    if (address && name != *address) continue;
    if (a.fresh.size() > new_limit_ && !(exempt_ && exempt_(name)))
      beyond.emplace_back(name, a.fresh.size() - new_limit_);
  }
  std::size_t done = 0;
  for (const auto& [name, excess] : beyond) {
    if (done >= n) break;
    done += MakeRoomForNew(name, std::min(n - done, excess), now, true);
  }
  return done;
}

std::shared_ptr<ConnectionGuard::Entry> ConnectionGuard::Admit(const std::string& address, int fd,
                                                               Clock::time_point now) {
  auto entry = std::make_shared<Entry>(shared_from_this(), address, fd, now);
  std::lock_guard lock(mu_);
  // Near the server's cap, a batch makes room, so that the scan is not made
  // for every new connection: first connections without a whole request
  // beyond their address's limit.
  if (limits_.max_connections > 0 && entries_.size() + 1 >= limits_.max_connections - limits_.max_connections / 16 &&
      now >= cap_quiet_until_) {
    const std::size_t n = std::max<std::size_t>(1, limits_.max_connections / 64);
    std::size_t done = MakeRoomBeyondLimits(nullptr, n, now);
    if (done < n) done += MakeRoom(nullptr, n - done, now);
    if (done == 0 && entries_.size() >= kLookedAtOnce) cap_quiet_until_ = now + kFruitlessLook;
  }
  const auto capped = [&] { return !(exempt_ && exempt_(address)); };
  const auto found = [&]() -> Address* {
    auto it = addresses_.find(address);
    return it == addresses_.end() ? nullptr : &it->second;
  };
  // At the limit of connections without a whole request a known part makes
  // room; the new one gets in whether or not one could (it may be a real
  // client's). From twice the limit one that sent nothing yet goes too.
  if (Address* a = found(); a && new_limit_ > 0 && a->fresh.size() >= new_limit_ && capped() && now >= a->quiet_until) {
    if (MakeRoomForNew(address, std::max<std::size_t>(1, new_limit_ / 64), now, a->fresh.size() >= 2 * new_limit_) ==
        0) {
      if (Address* still = found(); still && still->fresh.size() >= kLookedAtOnce)
        still->quiet_until = now + kFruitlessLook;
    }
  }
  // At the address's cap, its connections without a whole request beyond
  // their limit go first. Making room may have taken the address's last
  // connection: looked up again.
  if (const Address* a = found(); a && limits_.per_address > 0 && a->open >= limits_.per_address && capped()) {
    const std::size_t n = std::max<std::size_t>(1, limits_.per_address / 64);
    if (MakeRoomBeyondLimits(&address, n, now) == 0 && MakeRoom(&address, n, now) == 0) {
      ++refused_;
      entry->fd_ = -1;  // never admitted: nothing to give back
      return nullptr;
    }
  }
  Address& a = addresses_[address];
  ++a.open;
  a.fresh.insert(entry.get());
  entries_.insert(entry.get());
  return entry;
}

void ConnectionGuard::Forget(Entry* e) {
  std::lock_guard lock(mu_);
  if (entries_.count(e) == 0) return;
  Unlist(e);
}

void ConnectionGuard::Completed(Entry* e) {
  std::lock_guard lock(mu_);
  if (entries_.count(e) == 0) return;
  if (auto it = addresses_.find(e->address_); it != addresses_.end()) it->second.fresh.erase(e);
}

std::size_t ConnectionGuard::Sweep(Clock::time_point now) {
  const bool heads = limits_.header_timeout.count() > 0;
  const bool bodies = limits_.min_body_rate > 0;
  const bool idles = limits_.idle_timeout.count() > 0;
  const bool stalls = limits_.write_stall.count() > 0;
  const std::uint64_t answer_rate = limits_.min_answer_rate;
  const bool writes = stalls || answer_rate > 0;
  if (!heads && !bodies && !idles && !writes) return 0;
  std::size_t slow_heads = 0, slow_bodies = 0, idle = 0, stalled = 0;
  // Per address, its answers waiting for clients without a login.
  std::unordered_map<std::string_view, Candidates> plain;
  std::lock_guard lock(mu_);
  for (Entry* e : entries_) {
    std::lock_guard entry_lock(e->mu_);
    if (e->fd_ < 0) continue;
    // A head the server holds unread until the client takes its answers is
    // not the client's to hurry: its answers are timed instead.
    const bool held = e->phase_ == Entry::Phase::kHead && e->waiter_ && e->ahead_ > 0;
    if (e->phase_ == Entry::Phase::kHead && !held) {
      if (!heads || now - e->head_since_ < limits_.header_timeout) continue;
      ++slow_heads;
    } else if (e->phase_ == Entry::Phase::kBody) {
      if (!bodies) continue;
      if (now <= e->body_due_) {
        // On time: a lead over the minimum rate is kept for a window at most.
        e->body_due_ = std::min(e->body_due_, now + std::max(limits_.rate_window, limits_.body_timeout));
        continue;
      }
      ++slow_bodies;
    } else if (e->Idle()) {
      if (!idles || now - e->idle_since_ < limits_.idle_timeout) continue;
      ++idle;
    } else if (e->phase_ == Entry::Phase::kBetween || held) {
      // A request under way: its answer may be being written.
      if (!writes) continue;
      const WriteState w = writes_(e->fd_);
      if (!w.pending) {
        e->writing_ = false;
        continue;
      }
      if (!e->writing_) {
        // Bytes wait for the client: the answer's clock starts, with the
        // body time-out to spare.
        e->writing_ = true;
        e->acked_ = w.acked;
        e->write_since_ = now;
        e->write_due_ = now + limits_.body_timeout;
      } else if (w.acked != e->acked_) {
        if (answer_rate > 0) e->write_due_ += Bought(w.acked - e->acked_, answer_rate);
        e->acked_ = w.acked;
        e->write_since_ = now;
      }
      const bool stuck = stalls && now - e->write_since_ >= limits_.write_stall;
      if (!stuck && (answer_rate == 0 || now <= e->write_due_)) {
        // What a client's buffers took at once is no lead: the time to spare at most.
        if (answer_rate > 0) e->write_due_ = std::min(e->write_due_, now + limits_.body_timeout);
        if (plain_share_ > 0 && !e->login_) plain[e->address_].emplace_back(e->write_since_, e);
        continue;
      }
      ++stalled;
    } else {
      continue;
    }
    // The socket stays open until the entry lets go of it: cutting here
    // cannot reach a descriptor that another connection reuses.
    cut_(e->fd_);
    e->phase_ = Entry::Phase::kCut;
    e->WakeLocked();
  }
  cut_count_ += slow_heads;
  slow_bodies_ += slow_bodies;
  idle_closed_ += idle;
  stalled_writes_ += stalled;
  std::size_t beyond = 0;
  for (auto& [address, waiting] : plain) {
    if (waiting.size() <= plain_share_ || (exempt_ && exempt_(address))) continue;
    beyond += CutBeyondShare(waiting);
  }
  plain_answers_cut_ += beyond;
  return slow_heads + slow_bodies + idle + stalled + beyond;
}

std::size_t ConnectionGuard::CutBeyondShare(Candidates& waiting) {
  std::sort(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t done = 0;
  for (std::size_t i = 0; i + plain_share_ < waiting.size(); ++i) {
    Entry* e = waiting[i].second;
    std::lock_guard entry_lock(e->mu_);
    if (e->fd_ < 0 || e->phase_ == Entry::Phase::kCut) continue;  // closing meanwhile
    cut_(e->fd_);
    e->phase_ = Entry::Phase::kCut;
    e->WakeLocked();
    ++done;
  }
  return done;
}

std::size_t ConnectionGuard::Open(const std::string& address) {
  std::lock_guard lock(mu_);
  auto it = addresses_.find(address);
  return it == addresses_.end() ? 0 : it->second.open;
}

std::size_t ConnectionGuard::New(const std::string& address) {
  std::lock_guard lock(mu_);
  auto it = addresses_.find(address);
  return it == addresses_.end() ? 0 : it->second.fresh.size();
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

std::uint64_t ConnectionGuard::CutPlainAnswers() {
  std::lock_guard lock(mu_);
  return plain_answers_cut_;
}

std::uint64_t ConnectionGuard::CutStalledWrites() {
  std::lock_guard lock(mu_);
  return stalled_writes_;
}

}  // namespace httpx
