#pragma once
// Keeps one client address from holding the server's connections: how many
// connections each address has open (a setting caps them), how long each
// connection has been receiving the head of its current request (a request
// whose headers trickle in slower than the head time-out is cut), and how
// fast a large body arrives (one slower than the minimum rate is cut), how
// long a kept-alive connection has been idle (one idle past the idle time-out
// is closed; when its address's cap or the server's is near, the longest-idle
// ones are closed first, before a new client is refused), and whether an
// answer being written makes progress (one whose client reads nothing for the
// write stall is cut, and the answer's memory goes with the connection).
// Small bodies are not timed here.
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
    // A kept-alive connection with no request under way is closed after this
    // long (0: not timed).
    std::chrono::milliseconds idle_timeout{75'000};
    // An answer being written whose client takes nothing of it this long is
    // cut (0: not checked).
    std::chrono::milliseconds write_stall{60'000};
    // The server's own connection cap (0: none): when the open connections
    // come near it, the longest-idle ones are closed to keep room.
    std::size_t max_connections = 0;
  };

  // Where a socket's outgoing bytes stand: whether some wait to be sent or
  // acknowledged, and how many the peer has acknowledged so far.
  struct WriteState {
    bool pending = false;
    std::uint64_t acked = 0;
  };
  // The kernel's view of a TCP socket (TCP_INFO).
  static WriteState SocketWrites(int fd);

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
    // A request was handed to the parser (framer); a request of this
    // connection ended: its answer was written, or it was dropped (adapter).
    // With as many ended as handed over, and no head begun, the connection
    // is idle. A request whose end is never told keeps it busy for good.
    void RequestPassed();
    void RequestEnded(Clock::time_point now);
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
    std::uint64_t passed_ = 0, ended_ = 0;  // requests handed to the parser, and ended
    Clock::time_point idle_since_;          // when the last request ended
    // The answer being written: the peer's acknowledged bytes when last
    // seen moving, and since when they have not.
    std::uint64_t acked_ = 0;
    Clock::time_point write_since_;
    bool writing_ = false;

    bool Idle() const { return phase_ == Phase::kBetween && passed_ == ended_ && passed_ > 0; }
  };

  // cut: ends a connection's reading (the adapter's default shuts the socket
  // down); exempt: addresses without a cap (trusted proxies); writes: where
  // a socket's outgoing bytes stand (SocketWrites when unset).
  ConnectionGuard(Limits limits, std::function<void(int fd)> cut, std::function<bool(std::string_view)> exempt = {},
                  std::function<WriteState(int fd)> writes = {});

  // A new connection from address on socket fd, or null when the address
  // already holds its cap and none of its connections is idle (the caller
  // refuses the connection). At the address's cap its longest-idle
  // connections are closed to make room; near the server's cap, the
  // longest-idle of all.
  std::shared_ptr<Entry> Admit(const std::string& address, int fd, Clock::time_point now);

  // Cuts the connections whose head is overdue, whose body is too slow, whose
  // answer makes no progress, or that were idle too long, at now; returns
  // how many.
  std::size_t Sweep(Clock::time_point now);

  // Connections open from address.
  std::size_t Open(const std::string& address);
  // Connections refused for their address's cap, cut for a slow head, and
  // cut for a slow body, so far.
  std::uint64_t Refused();
  std::uint64_t Cut();
  std::uint64_t CutSlowBodies();
  // Connections closed for being idle too long, closed to make room for new
  // ones, and cut for an answer their client did not take.
  std::uint64_t ClosedIdle();
  std::uint64_t Evicted();
  std::uint64_t CutStalledWrites();

  const Limits& limits() const { return limits_; }

 private:
  void Forget(Entry* e);
  // Closes up to n of the longest-idle connections (of address, when not
  // null), at once taking them off the counts; returns how many. Under mu_.
  std::size_t EvictIdle(const std::string* address, std::size_t n);

  const Limits limits_;
  const std::function<void(int)> cut_;
  const std::function<bool(std::string_view)> exempt_;
  const std::function<WriteState(int)> writes_;
  std::mutex mu_;
  std::unordered_set<Entry*> entries_;
  std::unordered_map<std::string, std::size_t> per_address_;
  std::uint64_t refused_ = 0, cut_count_ = 0, slow_bodies_ = 0;
  std::uint64_t idle_closed_ = 0, evicted_ = 0, stalled_writes_ = 0;
};

}  // namespace httpx
