#pragma once
// The shared PostgreSQL handle: a small pool of libpqxx connections.
// Services take a DB& (or std::shared_ptr<DB>) and run their SQL through
// Tx (one transaction) or Run (a single statement or read outside a transaction).
//
// While the database is away the pool says so instead of making every caller
// wait for a connection attempt of its own: once a connection could not be
// opened, a checkout that needs a new one fails at once with Unavailable, and
// one attempt is made again at most every retry_interval. A connection found
// dead at checkout (the server restarted, or closed it) is closed and another
// taken; a transaction whose BEGIN fails on a broken connection, so nothing of
// it ran, is begun once more on a fresh one.
//
// A connection given back goes to the idle list, never straight to close: a
// busy server keeps reusing the connections it has. Idle connections beyond
// max_idle are closed once they have stayed unused for idle_timeout (the
// background trimmer, or TrimIdle), so max_idle is what the pool keeps at rest.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "internal/config/config.h"
#include "internal/database/unavailable.h"

namespace database {

using PoolClock = std::function<std::chrono::steady_clock::time_point()>;

struct PoolOptions {
  std::string conninfo;                      // libpq keyword/value text
  int max_open = 25;                         // <= 0: unlimited
  int max_idle = 10;                         // idle connections kept at rest; <= 0: none
  std::chrono::nanoseconds max_lifetime{0};  // <= 0: no age limit
  // A connection idle beyond max_idle is closed after staying unused this long.
  std::chrono::nanoseconds idle_timeout = std::chrono::seconds(60);
  // How often the background trimmer looks; <= 0: no trimmer thread (TrimIdle by hand).
  std::chrono::milliseconds trim_interval{std::chrono::seconds(5)};
  // The clock of ages and idle times; std::chrono::steady_clock when empty.
  PoolClock clock;
  // While the database is away, how often a new connection is tried again.
  std::chrono::milliseconds retry_interval{std::chrono::seconds(1)};
  // Told once when the database stops answering (false, with the reason) and
  // once when it answers again (true, with how long it was away). Called
  // under the pool's lock: it must not use the pool.
  std::function<void(bool available, const std::string& detail)> on_availability;
};

// What the pool has done since it was made, and holds now.
struct PoolStats {
  int open = 0;                  // connections open (idle and in use)
  int idle = 0;                  // of which idle
  std::uint64_t opened = 0;      // connections made
  std::uint64_t closed = 0;      // connections closed (broken, aged, trimmed, at close)
  std::uint64_t waited = 0;      // checkouts that had to wait for a connection
  std::uint64_t checkouts = 0;   // connections handed out by the pool (held reuse not counted)
  std::uint64_t found_dead = 0;  // idle connections closed at checkout because the server had closed them
  std::uint64_t retried = 0;     // transactions begun again on a fresh connection
  bool available = true;         // false while new connections cannot be opened
};

class DB {
 public:
  explicit DB(PoolOptions opts);
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  struct Pooled {
    std::unique_ptr<pqxx::connection> conn;
    std::chrono::steady_clock::time_point created;
    std::chrono::steady_clock::time_point last_used;
  };

  // A borrowed connection, given back to the pool when it goes out of scope.
  // Inside a Hold of the same pool on the same thread it is the held one.
  class Conn {
   public:
    Conn(DB* db, Pooled p) : db_(db), p_(std::move(p)), raw_(p_.conn.get()) {}
    explicit Conn(pqxx::connection* held) : db_(nullptr), raw_(held) {}
    Conn(Conn&& o) noexcept : db_(o.db_), p_(std::move(o.p_)), raw_(o.raw_) {
      o.db_ = nullptr;
      o.raw_ = nullptr;
    }
    Conn& operator=(Conn&&) = delete;
    ~Conn();
    pqxx::connection& operator*() { return *raw_; }
    pqxx::connection* operator->() { return raw_; }
    // The connection a Hold keeps (not the pool's to replace).
    bool held() const { return db_ == nullptr; }
    // Closes the connection on return instead of keeping it.
    void Discard() { broken_ = true; }

   private:
    DB* db_;
    Pooled p_;
    pqxx::connection* raw_;
    bool broken_ = false;
  };

  // Keeps one connection checked out for the calling thread until it goes out
  // of scope: every Run, Tx and Acquire of this pool on this thread uses it, so
  // a request that runs several statement groups takes one checkout. The
  // groups must not nest (one transaction at a time on a connection).
  class Hold {
   public:
    explicit Hold(DB& db);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    Conn conn_;
    const void* previous_db_;
    pqxx::connection* previous_conn_;
  };

  // Waits for a free connection when max_open are in use.
  Conn Acquire() { return Checkout(false); }

  // Runs f(pqxx::work&) in one transaction and commits when f returns.
  template <class F>
  auto Tx(F&& f) {
    std::optional<Conn> c;
    std::optional<pqxx::work> w;
    Begin(c, w);
    if constexpr (std::is_void_v<std::invoke_result_t<F, pqxx::work&>>) {
      f(*w);
      w->commit();
    } else {
      auto r = f(*w);
      w->commit();
      return r;
    }
  }

  // Runs f(pqxx::nontransaction&): each statement commits on its own.
  template <class F>
  auto Run(F&& f) {
    auto c = Acquire();
    pqxx::nontransaction n(*c);
    return f(n);
  }

  // Checks that the server answers.
  void Ping();
  // Opens connections (at once, each on a thread of its own) until max_idle
  // are open, so the first burst of requests finds them ready instead of
  // each opening its own. Failures are left to the requests.
  void Warm();
  // Closes every idle connection and refuses new ones.
  void CloseAll();

  // Closes idle connections that outlived max_lifetime, and those beyond
  // max_idle that have been unused for idle_timeout. Returns how many it closed.
  int TrimIdle();

  int OpenCount() const;
  PoolStats Stats() const;

 private:
  friend class Conn;
  void Release(Pooled p, bool healthy);
  Pooled OpenOne();
  std::chrono::steady_clock::time_point Now() const;
  bool Expired(const Pooled& p, std::chrono::steady_clock::time_point now) const;
  void TrimLoop();

  // Takes a connection and begins the transaction on it. A BEGIN that fails
  // because the connection broke ran nothing: the broken connection is closed
  // and the transaction begun once more on a fresh one.
  template <class T>
  void Begin(std::optional<Conn>& c, std::optional<T>& t) {
    c.emplace(Acquire());
    try {
      t.emplace(**c);
      return;
    } catch (const std::exception& e) {
      if (c->held() || !IsUnavailable(e)) throw;
    }
    c->Discard();
    c.reset();
    NoteRetry();
    c.emplace(Checkout(true));
    t.emplace(**c);
  }
  // A connection from the idle list (fresh: a newly opened one, closing an
  // idle one when the pool is full).
  Conn Checkout(bool fresh);
  void NoteRetry();
  // A connection taken from the idle list that the server has closed.
  static bool LooksClosed(pqxx::connection& conn);
  // Called with mu_ held when a new connection could or could not be opened.
  void NoteOpened(std::chrono::steady_clock::time_point now);
  void NoteRefused(const std::exception& e, std::chrono::steady_clock::time_point now);

  PoolOptions opts_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Idle connections, least recently used at the front: checkouts take from
  // the back, so under light load the front ages out and is trimmed.
  std::deque<Pooled> idle_;
  int open_ = 0;
  bool closed_ = false;
  std::uint64_t opened_ = 0, closed_count_ = 0, waited_ = 0, checkouts_ = 0, found_dead_ = 0, retried_ = 0;
  // Away: since when, the reason, when a new connection may be tried again,
  // and whether one attempt is under way.
  bool down_ = false;
  std::chrono::steady_clock::time_point down_since_{}, next_try_{};
  std::string down_reason_;
  bool trying_ = false;

  std::mutex trim_mu_;
  std::condition_variable trim_cv_;
  bool trim_stop_ = false;
  std::thread trimmer_;
};

using DBPtr = std::shared_ptr<DB>;

// Runs sql as a statement prepared on the transaction's connection: the first
// use on a connection prepares it (under a name made from the text), later
// uses there only execute it. For statements that run on every request of a
// hot path; parameters are bound as with exec_params, dynamic lists included.
template <class... Args>
pqxx::result ExecPrepared(pqxx::transaction_base& tx, const std::string& sql, Args&&... args);

// The name ExecPrepared gives the statement of this text.
std::string StatementName(std::string_view sql);

template <class... Args>
pqxx::result ExecPrepared(pqxx::transaction_base& tx, const std::string& sql, Args&&... args) {
  const std::string name = StatementName(sql);
  // Defining an existing name with the same text is a no-op; libpqxx sends
  // the PREPARE on the first execution on this connection only.
  tx.conn().prepare(name, sql);
  return tx.exec_prepared(name, std::forward<Args>(args)...);
}

// Opens the pool described by the configuration and pings it.
// Throws std::runtime_error "failed to connect to database: ..." or
// "failed to ping database: ...". Keeps the handle for Close().
DBPtr Connect(const config::DBConfig& cfg);

// Closes the handle kept by Connect, waiting at most 30 s.
// Returns "" on success, else the error text ("database close timed out").
std::string Close();

// The libpq parameters for a DBConfig (the time zone passed as a session option).
std::string ConnInfo(const config::DBConfig& cfg);

}  // namespace database
