#pragma once
// Keeps one client address from holding the server's connections: how many
// connections each address has open (a setting caps them), and how many of
// them have not yet brought a whole request (a lower limit, and never more
// than a fraction of either cap); how long each connection has been
// receiving the head of its current request (a request whose headers
// trickle in slower than the head time-out is cut); whether its body keeps
// arriving (every body, whatever its size: its first byte within the body
// time-out of its head, and from then on no further behind the minimum rate
// than that, or it is cut); how long a kept-alive connection has been idle
// (one idle past the idle time-out is closed); and whether its client takes
// an answer being written (as a body is timed: no further behind the
// minimum answer rate than the body time-out, or it is cut, and the answer's
// memory goes with the connection). Answers waiting for clients without a
// login hold at most a small share of their address's cap: the sweep cuts
// those beyond it.
//
// When a cap is reached (an address's, or near the server's own) room is
// made before a new client is refused: first connections whose request
// stalled in its head or body (no byte for a moment, none waiting unread),
// then those whose client without a login has an answer waiting for it (as
// last swept; on a LAN a whole answer leaves in milliseconds: a slow reader,
// pipelined answers never read), then the longest-idle, then any other
// whose client takes nothing of its answer for a moment. At an address's
// limit of connections without a whole request, the one that has been
// arriving longest goes, whatever it brought lately: a real client's
// request comes whole within moments. Only a connection known to hold part
// of a request goes (all it sent was read, or what waits unread is part of
// a request that would have come in one packet, or nothing came for as long
// as a request stalls); when none is, the new connection gets in beyond the
// limit: one accepted a moment ago that sent nothing yet may be a client
// whose request follows (a browser opens connections ahead of its
// requests). From twice the limit, and at the address's cap or near the
// server's for those beyond the limit, such a one goes too, the newest
// first (a churn's connections are opened again at once). A request that
// came whole, waiting unread or being read, never goes. A connection whose
// request is arriving on time or being handled is never otherwise closed
// for room.
//
// The adapter gives each accepted connection an Entry; the connection's
// framer (the one reader of its bytes, spool.h) tells it where a head begins
// and ends, whether it brought a login and how a body arrives. A sweep, a
// few times a second, shuts down the connections that are overdue. Nothing
// here includes RESTinio.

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
#include <utility>
#include <vector>

namespace httpx {

class ConnectionGuard : public std::enable_shared_from_this<ConnectionGuard> {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    std::chrono::milliseconds header_timeout{10'000};  // 0: heads are not timed
    std::size_t per_address = 0;                       // 0: no cap
    // Every body is timed against this rate (0: bodies are not timed): it
    // must bring its first byte within body_timeout of its head's end, and
    // each byte after it buys 1/min_body_rate seconds more; a body that came
    // ahead of the rate keeps at most rate_window (or body_timeout, when
    // longer) of that lead.
    std::uint64_t min_body_rate = 0;
    std::chrono::milliseconds rate_window{30'000};
    // A kept-alive connection with no request under way is closed after this
    // long (0: not timed).
    std::chrono::milliseconds idle_timeout{75'000};
    // An answer being written whose client takes nothing of it this long is
    // cut (0: not checked).
    std::chrono::milliseconds write_stall{60'000};
    // The server's own connection cap (0: none): when the open connections
    // come near it, stalled and then longest-idle ones are closed to keep room.
    std::size_t max_connections = 0;
    std::chrono::milliseconds body_timeout{10'000};
    // Connections of one address that have not brought a whole request yet
    // (0: no limit); well below per_address.
    std::size_t new_per_address = 0;
    // A request whose head is not whole this long after its first byte, or
    // whose body brought no byte this long (and none waits unread), is
    // stalled: it goes first when room is made. A new connection that sent
    // nothing this long holds part of a request (see MakeRoomForNew).
    std::chrono::milliseconds stalled_after{2'000};
    // Every answer being written is timed against this rate (0: only
    // write_stall applies): from the moment bytes wait for its client, it
    // may fall no further behind it than body_timeout; each byte the client
    // takes buys 1/min_answer_rate seconds, and a lead is kept up to
    // body_timeout (a client's buffers take much at once, then nothing).
    std::uint64_t min_answer_rate = 0;
    // What a connection has sent ahead of its answers: the heads handed to
    // the parser whose requests have not ended (their answers not written),
    // and the head arriving, each weighed by HeadWeight (its bytes and what
    // the parser keeps for each of its fields). A connection with a request
    // under way is not read while it holds ahead_per_connection or more
    // (until its client took the answers); one with none may bring a head of
    // any size, but past ahead_per_connection only while all connections
    // together hold less than head_budget (the heads handed on by their
    // weight, the heads arriving by their bytes). 0: not bounded.
    std::uint64_t ahead_per_connection = 0;
    std::uint64_t head_budget = 0;
  };

  // Where a socket's outgoing bytes stand: whether some wait to be sent or
  // acknowledged, and how many the peer has acknowledged so far.
  struct WriteState {
    bool pending = false;
    std::uint64_t acked = 0;
  };
  // The kernel's view of a TCP socket (TCP_INFO).
  static WriteState SocketWrites(int fd);
  // Bytes that arrived on a socket and are not read yet (FIONREAD).
  static std::size_t SocketUnread(int fd);
  // At most max of those bytes, left on the socket (MSG_PEEK).
  static std::string SocketPeek(int fd, std::size_t max);
  // Whether bytes that came on a new connection, none of them read yet,
  // hold a whole request: its head and all its body, or a head whose body is
  // longer than one packet (on its way), or more head than was looked at.
  // A part of a request that would have come in one packet is not.
  static bool HoldsWholeRequest(std::string_view waiting);
  // How many bytes waiting on a new connection are looked at.
  static constexpr std::size_t kPeekBytes = 4096;

  // One connection: its address, its socket and where its bytes stand.
  class Entry : public std::enable_shared_from_this<Entry> {
   public:
    Entry(std::shared_ptr<ConnectionGuard> guard, std::string address, int fd, Clock::time_point now);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // What the connection's framer read: the first byte of a head; the end
    // of a head, before a body or with none (a request without a body is
    // whole); a head that waits for its route's gate before its body is
    // read (not timed meanwhile: the server keeps the connection waiting);
    // body bytes; the end of the body (the request is whole).
    void HeadBegun(Clock::time_point now);
    void HeadDone(Clock::time_point now, bool body);
    void AwaitGate();
    // Whether the request whose head just ended brought a login the server
    // signed (its answer is counted against the address's share otherwise).
    void SignedIn(bool login);
    void BodyBytes(std::size_t n, Clock::time_point now);
    void BodyDone();
    // A request was handed to the parser (framer); a request of this
    // connection ended: its answer was written, or it was dropped (adapter).
    // With as many ended as handed over, and no head begun, the connection
    // is idle. A request whose end is never told keeps it busy for good.
    // weight: the request's head as HeadWeight weighs it.
    void RequestPassed(std::uint64_t weight = 0);
    void RequestEnded(Clock::time_point now);
    // The head arriving, weighed so far, and its bytes (0 once it was handed on).
    void Partial(std::uint64_t weight, std::uint64_t bytes);
    // Whether the connection may be read now (see Limits::ahead_per_connection);
    // a body under way is always read. WhenMayRead runs fn once it may (at
    // once when it may now; when it is cut or closes, too), on any thread.
    bool MayRead();
    void WhenMayRead(std::function<void()> fn);
    // What it holds ahead of its answers.
    std::uint64_t Ahead();
    // Reads what waits on the socket into buf (at most cap) without
    // waiting: how many bytes (0: the peer closed; -errno: nothing waits,
    // EAGAIN, or an error). Until Received(), the bytes taken count as being
    // read: the guard, deciding what gives way, sees a connection's bytes
    // either waiting on its socket or being read, never neither.
    long Receive(char* buf, std::size_t cap);
    void Received();
    // The socket is closing: the entry no longer names it, and its address's
    // place is given back. Idempotent.
    void Close();

   private:
    friend class ConnectionGuard;
    enum class Phase { kHead, kBody, kGate, kBetween, kCut };

    // The connection brought a whole request (under mu_): true the first time.
    bool Complete();

    std::shared_ptr<ConnectionGuard> guard_;
    const std::string address_;
    std::mutex mu_;
    int fd_;
    Phase phase_ = Phase::kHead;  // a new connection owes its first head
    Clock::time_point head_since_;
    Clock::time_point last_byte_;           // of the request arriving (the accept, before any)
    Clock::time_point body_due_;            // a body not over by then is cut (more bytes push it on)
    bool complete_ = false;                 // a whole request came on this connection
    bool heard_ = false;                    // a byte came on this connection
    std::uint64_t passed_ = 0, ended_ = 0;  // requests handed to the parser, and ended
    Clock::time_point idle_since_;          // when the last request ended
    // The answer being written: the peer's acknowledged bytes when last
    // seen moving, and since when they have not.
    std::uint64_t acked_ = 0;
    Clock::time_point write_since_;
    Clock::time_point write_due_;  // an answer not taken faster is cut (each byte taken pushes it on)
    bool writing_ = false;
    // Heads handed on whose requests have not ended (oldest first), their
    // sum, and the head arriving.
    std::vector<std::uint64_t> weights_;
    std::uint64_t ahead_ = 0, partial_ = 0, partial_bytes_ = 0;
    std::function<void()> waiter_;  // a read waiting for room (WhenMayRead)
    bool MayReadLocked() const;
    // Runs the waiting read's continuation, if any (under mu_: it only posts).
    void WakeLocked();
    void Wake();
    bool login_ = false;    // the latest request brought a login the server signed
    bool reading_ = false;  // bytes were taken from the socket and not yet told (Receive)

    bool Idle() const { return phase_ == Phase::kBetween && passed_ == ended_ && passed_ > 0; }
    // A head under way for `after`, or a body that brought nothing for it.
    bool Stalled(Clock::time_point now, std::chrono::milliseconds after) const {
      return (phase_ == Phase::kHead || phase_ == Phase::kBody) && now - last_byte_ >= after;
    }
    // An answer with bytes waiting for its client (as last swept), and one
    // whose client took none of it for `after`.
    bool Writing() const { return phase_ == Phase::kBetween && writing_; }
    bool Lagging(Clock::time_point now, std::chrono::milliseconds after) const {
      return Writing() && now - write_since_ >= after;
    }
    // Still arriving: a request on its way (not one waiting for its gate).
    bool Arriving() const { return phase_ == Phase::kHead || phase_ == Phase::kBody; }
  };

  // cut: ends a connection's reading (the adapter's default shuts the socket
  // down); exempt: addresses without a cap or limit (trusted proxies);
  // writes: where a socket's outgoing bytes stand (SocketWrites when unset);
  // unread: bytes waiting unread on a socket (SocketUnread when unset);
  // peek: bytes waiting on a socket, left there (SocketPeek when unset).
  ConnectionGuard(Limits limits, std::function<void(int fd)> cut, std::function<bool(std::string_view)> exempt = {},
                  std::function<WriteState(int fd)> writes = {}, std::function<std::size_t(int fd)> unread = {},
                  std::function<std::string(int fd, std::size_t max)> peek = {});

  // A new connection from address on socket fd, or null when the address
  // holds its cap and none can make room (the caller refuses the
  // connection). At the address's limit of connections without a whole
  // request some of them make room; the new one gets in whether or not one
  // could. See the top of this file for what gives way.
  std::shared_ptr<Entry> Admit(const std::string& address, int fd, Clock::time_point now);

  // Cuts the connections whose head is overdue, whose body is too slow, whose
  // answer makes no progress, or that were idle too long, at now; returns
  // how many.
  std::size_t Sweep(Clock::time_point now);

  // Weight held ahead of answers by all connections (see Limits::head_budget).
  std::uint64_t HeadsHeld();

  // Cuts every open connection (the server stops: what was answered went
  // out); each closes on its own thread. Returns how many.
  std::size_t CutAll();

  // Connections open from address, and of them those without a whole request yet.
  std::size_t Open(const std::string& address);
  std::size_t New(const std::string& address);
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

  // Answers to clients without a login cut for being beyond their
  // address's share.
  std::uint64_t CutPlainAnswers();

  const Limits& limits() const { return limits_; }
  // The limit of an address's connections without a whole request in force:
  // new_per_address, but at most half the address's cap and a quarter of
  // the server's (0: no limit).
  std::size_t NewLimit() const { return new_limit_; }
  // Answers waiting for clients without a login that an address may hold
  // at once (0: no share).
  std::size_t PlainAnswerShare() const { return plain_share_; }

 private:
  // An address's connections: how many are open, and those without a whole
  // request yet.
  struct Address {
    std::size_t open = 0;
    std::unordered_set<Entry*> fresh;
    // A look for room among its connections without a whole request that
    // found none is not made again before then: each look weighs every one
    // of them, so made for every new connection it would cost the accepts
    // of a flood the square of its size.
    Clock::time_point quiet_until{};
  };
  // How long a look for room that found none holds the next one back, when
  // it weighed at least kLookedAtOnce connections (fewer cost nothing).
  static constexpr std::chrono::milliseconds kFruitlessLook{100};
  static constexpr std::size_t kLookedAtOnce = 256;
  Clock::time_point cap_quiet_until_{};  // the same, near the server's cap
  using Candidates = std::vector<std::pair<Clock::time_point, Entry*>>;

  void Forget(Entry* e);
  void Completed(Entry* e);
  // Takes e off the lists and counts (under mu_).
  void Unlist(Entry* e);
  // Makes room for up to n connections (of address, when not null), in the
  // order the top of this file gives; returns how many went. Under mu_.
  std::size_t MakeRoom(const std::string* address, std::size_t n, Clock::time_point now);
  // Closes up to n of the address's connections without a whole request
  // that are known to hold part of one, those arriving longest first, then
  // (when none is, and unknown_too) any other whose bytes cannot make its
  // request whole (it sent nothing yet), the newest first; returns how
  // many. Under mu_.
  std::size_t MakeRoomForNew(const std::string& address, std::size_t n, Clock::time_point now, bool unknown_too);
  // Closes up to n connections without a whole request of addresses (of
  // address, when not null) that hold more of them than their limit, as
  // MakeRoomForNew with unknown_too; returns how many. Under mu_.
  std::size_t MakeRoomBeyondLimits(const std::string* address, std::size_t n, Clock::time_point now);
  // What a connection without a whole request holds (under its mutex).
  enum class Standing {
    kPart,       // part of a request: all it sent was read, what waits would have come in one packet, or
                 // nothing came for stalled_after
    kSilent,     // accepted a moment ago, nothing came yet
    kMaybeWhole  // bytes wait unread or are being read that may make its request whole
  };
  Standing StandingOf(const Entry& e, Clock::time_point now) const;
  // Cuts an address's answers waiting for clients without a login beyond
  // its share, those whose client took nothing for longest first. Under mu_.
  std::size_t CutBeyondShare(Candidates& waiting);
  // Closes up to n of the candidates, oldest first (newest first when
  // newest_first), skipping those that no longer qualify (still) or (when
  // check_unread) have bytes waiting to be read: the server, not the client,
  // is behind with those. Under mu_.
  std::size_t EvictOldest(Candidates& candidates, std::size_t n, const std::function<bool(const Entry&)>& still,
                          bool check_unread, bool newest_first = false);

  // The budget of heads: moves held by delta, and wakes connections waiting
  // for room once there is some.
  void HeadsMoved(std::int64_t delta);
  bool HeadsFull();
  void AwaitHeadRoom(std::weak_ptr<Entry> e);

  const Limits limits_;
  const std::size_t new_limit_;
  const std::size_t plain_share_;
  const std::function<void(int)> cut_;
  const std::function<bool(std::string_view)> exempt_;
  const std::function<WriteState(int)> writes_;
  const std::function<std::size_t(int)> unread_;
  const std::function<std::string(int, std::size_t)> peek_;
  std::mutex heads_mu_;  // after an entry's own, never before
  std::uint64_t heads_held_ = 0;
  std::vector<std::weak_ptr<Entry>> head_waiters_;
  std::mutex mu_;
  std::unordered_set<Entry*> entries_;
  std::unordered_map<std::string, Address> addresses_;
  std::uint64_t refused_ = 0, cut_count_ = 0, slow_bodies_ = 0;
  std::uint64_t idle_closed_ = 0, evicted_ = 0, stalled_writes_ = 0, plain_answers_cut_ = 0;
};

}  // namespace httpx
