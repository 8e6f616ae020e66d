#pragma once
// Keeps one client address from holding the server's connections: how many
// connections each address has open (a setting caps them), how long each
// connection has been receiving the head of its current request (a request
// whose headers trickle in slower than the head time-out is cut), and how
// fast a large body arrives (one slower than the minimum rate is cut). Small
// bodies and the quiet time between kept-alive requests are not timed here.
//
// The adapter gives each accepted connection an Entry; the connection's
// framer (the one reader of its bytes, spool.h) tells it where a head begins
// and ends and how a body arrives. A sweep, a few times a second, shuts down
// the connections that are overdue. Nothing here includes RESTinio.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace httpx {

class ConnectionGuard : public std::enable_shared_from_this<ConnectionGuard> {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::chrono::milliseconds header_timeout{10'000};  // 0: heads are not timed
    std::size_t per_address = 0;                       // 0: no cap
    // A timed body that brought fewer than min_body_rate bytes a second over
    // a whole rate_window is cut (0: bodies are not timed).
    std::uint64_t min_body_rate = 0;
    std::chrono::milliseconds rate_window{30'000};
  };

  // One connection: its address, its socket and where its bytes stand.
  class Entry {
   public:
    Entry(std::shared_ptr<ConnectionGuard> guard, std::string address, int fd, Clock::time_point now);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // What the connection's framer read: the first byte of a head; the end
    // of a head, before a body that is timed or not (or none); body bytes;
    // the end of the body.
    void HeadBegun(Clock::time_point now);
    void HeadDone(Clock::time_point now, bool timed_body);
    void BodyBytes(std::size_t n);
    void BodyDone();
    // The socket is closing: the entry no longer names it, and its address's
    // place is given back. Idempotent.
    void Close();

   private:
    friend class ConnectionGuard;
    enum class Phase { kHead, kBody, kBetween, kCut };

    std::shared_ptr<ConnectionGuard> guard_;
    const std::string address_;
    std::mutex mu_;
    int fd_;
    Phase phase_ = Phase::kHead;  // a new connection owes its first head
    Clock::time_point head_since_;
    Clock::time_point window_since_;  // the timed body's current rate window
    std::uint64_t window_bytes_ = 0;
  };

  // cut: ends a connection's reading (the adapter's default shuts the socket
  // down); exempt: addresses without a cap (trusted proxies).
  ConnectionGuard(Limits limits, std::function<void(int fd)> cut, std::function<bool(std::string_view)> exempt = {});

  // A new connection from address on socket fd, or null when the address
  // already holds its cap (the caller refuses the connection).
  std::shared_ptr<Entry> Admit(const std::string& address, int fd, Clock::time_point now);

  // Cuts the connections whose head is overdue, or whose body is too slow, at
  // now; returns how many.
  std::size_t Sweep(Clock::time_point now);

  // Connections open from address.
  std::size_t Open(const std::string& address);
  // Connections refused for their address's cap, cut for a slow head, and
  // cut for a slow body, so far.
  std::uint64_t Refused();
  std::uint64_t Cut();
  std::uint64_t CutSlowBodies();

  const Limits& limits() const { return limits_; }

 private:
  void Forget(Entry* e);

  const Limits limits_;
  const std::function<void(int)> cut_;
  const std::function<bool(std::string_view)> exempt_;
  std::mutex mu_;
  std::unordered_set<Entry*> entries_;
  std::unordered_map<std::string, std::size_t> per_address_;
  std::uint64_t refused_ = 0, cut_count_ = 0, slow_bodies_ = 0;
};

}  // namespace httpx
