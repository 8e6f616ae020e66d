#pragma once
// The HTTP server: RESTinio io threads move bytes; every request is handed to
// a pool of worker threads that runs the engine. Nothing here includes RESTinio.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "internal/httpx/http.h"
#include "internal/httpx/spool.h"

namespace httpx {

struct ServerOptions {
  std::string address = "0.0.0.0";
  std::uint16_t port = 8080;
  int io_threads = 2;
  int worker_threads = 16;
  // Requests whose path starts with fast_lane_prefix (when set) are taken
  // before all others, and lane_threads workers beyond worker_threads take
  // only those (-1: twice worker_threads, at least 2), so they never wait
  // behind slow general work. Many, because a lane request may wait without
  // working (a finish for the commit it shares with the others of the
  // moment, a result for its scoring): the more finishes wait together, the
  // more of them one commit writes.
  std::string fast_lane_prefix;
  int lane_threads = -1;
  // Requests whose path starts with limited_prefix (when set) run on at most
  // limited_threads general workers at once (-1: a quarter of worker_threads,
  // at least 1); the others wait in a queue of their own. However slow those
  // requests get, the rest keep the remaining workers.
  std::string limited_prefix;
  int limited_threads = -1;
  std::uint64_t max_body_bytes = 1024ULL * 1024 * 1024;
  // Reading a request (and waiting for the next one on a kept-alive connection).
  std::chrono::seconds read_timeout{120};
  // Receiving a request's head, from its first byte (from the accept for a
  // connection's first request); a slower one is cut. 0: not timed.
  std::chrono::milliseconds header_timeout{10'000};
  // Every request body, whatever its size: its first byte must come within
  // body_timeout of its head, and from then on it may fall no further behind
  // min_body_rate than that (each byte buys its share of a second; a lead
  // over the rate is kept for rate_window at most). A slower one is cut.
  std::chrono::milliseconds body_timeout{10'000};
  // A kept-alive connection with no request under way is closed after this
  // long (0: only read_timeout applies).
  std::chrono::milliseconds idle_timeout{75'000};
  // An answer being written whose client takes none of it this long is cut,
  // and its memory freed with the connection (0: not checked).
  std::chrono::milliseconds write_stall{60'000};
  // The rate every answer's client must take it at, as a body's (see
  // body_timeout; 0: only write_stall applies): from the moment bytes wait
  // for the client, it may fall no further behind this rate than
  // body_timeout, and a lead is kept for body_timeout at most.
  std::uint64_t min_answer_rate = 4 * 1024;
  // Open connections of one client address at once; at the cap, its
  // stalled connections (a head or body that brought nothing for a moment),
  // then those whose client without a login takes nothing of its answer,
  // then its longest-idle ones, then any whose client takes nothing of its
  // answer are closed to make room, and when none can go one more is
  // answered 503 and closed. Answers waiting for clients without a login
  // hold at most an eighth of the cap (the sweep cuts those beyond). 0: no cap.
  std::size_t max_connections_per_address = 0;
  // Of them, connections that have not brought a whole request yet (at most
  // half the address's cap and a quarter of the server's); at the limit the
  // one that has been arriving longest is closed to make room. 0: no limit. uncapped_address names addresses
  // without a cap or limit (trusted proxies, which bring many clients).
  std::size_t max_new_connections_per_address = 0;
  std::function<bool(std::string_view)> uncapped_address;
  // What a connection sent ahead of its answers (request heads, weighed
  // with what the parser keeps for each field): one with a request under
  // way is not read past ahead_bytes until its client took the answers, and
  // a head past ahead_bytes is read only while all connections together
  // hold less than head_budget_bytes. 0: not bounded.
  std::uint64_t ahead_bytes = 16 * 1024;
  std::uint64_t head_budget_bytes = 64ULL * 1024 * 1024;
  // Open connections at once; 0 derives it from the open-file limit, leaving
  // room for database connections, uploads and logs. Near it stalled, then
  // longest-idle connections are closed; connections beyond it wait in the
  // kernel's queue until one closes.
  std::size_t max_connections = 0;
  // Receives the server's own warnings (connections held back, a failed
  // accept), at most once per warn_interval each.
  std::function<void(const std::string&)> warn;
  std::chrono::seconds warn_interval{60};

  // The largest body a request may bring, decided from its head (0: only
  // max_body_bytes applies). A larger declared body is answered 413 at its
  // head, before a byte of it is read, and the connection ends.
  using BodyHead = httpx::BodyHead;
  std::function<std::uint64_t(const BodyHead&)> body_limit;
  // What a request may bring without a login the server signed (see
  // spool.credentials): beyond it body_limit is asked as without credentials.
  std::uint64_t plain_body_bytes = 1024 * 1024;
  // Bodies held in memory from counted_body_bytes up share one budget of
  // body_budget_bytes (at least max_body_bytes), taken as their bytes
  // arrive (nothing at the head, never more than came): one whose next bytes
  // find no room is answered 503 with Retry-After (its request reaches the
  // parser only once its body is complete). Bodies without a login the
  // server signed (spool.credentials) hold together a sixteenth of the
  // budget at most (at least plain_body_bytes). Uploads among them (forms,
  // or past plain_body_bytes) that bring a login are put to the route's gate
  // (spool.gate) at their head first.
  std::uint64_t counted_body_bytes = 64 * 1024;
  std::uint64_t body_budget_bytes = 1024ULL * 1024 * 1024;
  // Requests whose body is only counted, never held (a speed test): read and
  // dropped as it arrives, outside the budget; the handler finds its size in
  // Request::Spooled() (no files, no parts).
  std::function<bool(std::string_view method, std::string_view path)> discard_body;
  // The rate every body must keep (see body_timeout; 0: bodies are not timed).
  std::uint64_t min_body_rate = 16 * 1024;
  std::chrono::milliseconds rate_window{30'000};
  // After a body above this size the worker hands freed memory back to the system.
  std::uint64_t trim_after_bytes = 1024 * 1024;
  // Uploads to disk held at once, of all accounts and of one account; one
  // more is answered 503 with Retry-After at its head. Of them,
  // administrator_large_bodies are kept for administrators (at most all but
  // one): the others' uploads never keep an administrator's restore out.
  std::size_t max_large_bodies = 8;
  std::size_t max_large_bodies_per_account = 2;
  std::size_t administrator_large_bodies = 2;

  // Large uploads written to disk as they arrive instead of held in memory
  // (see spool.h): requests that route names (by method and decoded path)
  // and that bring credentials and a declared size. Each holds one of the
  // upload places while it arrives and is handled; a body that receives
  // nothing for read_timeout is cut.
  struct Spooling {
    std::function<bool(std::string_view method, std::string_view path)> route;  // unset: nothing spools
    // Whether the request's Authorization header is a login the server
    // signed and that has not run out (unset: any header). Others are
    // answered 401 before a byte of their body is read.
    std::function<bool(const std::string& authorization)> credentials;
    // The route's own gate (token, account, role, privilege), asked on a
    // worker once the head is read, for uploads to disk and for every other
    // upload of counted_body_bytes or more that brings a login; a refusal is
    // answered as it says and no byte of the body is read (unset: every
    // login with credentials).
    std::function<GateVerdict(const std::string& method, const std::string& path, const std::string& authorization)>
        gate;
    std::filesystem::path dir;              // where uploads are written
    std::uint64_t max_bytes = 16ULL << 30;  // largest upload; larger: 413
    // Free bytes of the disk that holds dir (statvfs when unset); an upload
    // that would leave less than keep_free is answered 507.
    std::function<std::uint64_t(const std::filesystem::path&)> free_bytes;
    std::uint64_t keep_free = 64ULL << 20;
    // Disk is reserved this much at a time as an upload's body arrives; one
    // whose next step the disk cannot hold is answered 507.
    std::uint64_t reserve_step = 16ULL << 20;
  };
  Spooling spool;
};

// What the uploads and large bodies under way hold right now.
struct BodyHoldings {
  std::size_t upload_places = 0;           // places of uploads to disk taken
  std::size_t uploads = 0;                 // uploads to disk not yet over
  std::uint64_t disk_reserved = 0;         // disk reserved for them and not written yet
  std::uint64_t memory_reserved = 0;       // the memory budget held by bodies
  std::uint64_t memory_without_login = 0;  // of it, by bodies without a login
};

// Raises the soft open-file limit to the hard one; returns the soft limit now
// in force.
std::uint64_t RaiseOpenFileLimit();

// The connection cap for an open-file limit: below it by a reserve for the
// other files the server holds.
std::size_t ConnectionCapFor(std::uint64_t open_file_limit);

class Server {
 public:
  Server(ServerOptions opts, std::function<void(Context&)> serve);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the port and starts the io and worker threads. Returns "" on
  // success, else the error text (for example "listen tcp :8080: bind: address already in use").
  // Port 0 lets the system choose a free port; Port() tells which.
  std::string Start();

  // The port the server listens on once started.
  std::uint16_t Port() const;

  // Stops accepting, cuts the uploads whose body is still arriving, waits
  // until open requests are answered (at most timeout), then closes every
  // connection. Returns false when the time ran out.
  bool Shutdown(std::chrono::milliseconds timeout);

  // Requests being handled right now.
  long InFlight() const;
  BodyHoldings Holdings() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace httpx
