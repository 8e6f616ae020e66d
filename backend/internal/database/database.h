#pragma once
// The shared PostgreSQL handle: a small pool of libpqxx connections.
// Services take a DB& (or std::shared_ptr<DB>) and run their SQL through
// Tx (one transaction) or Run (a single statement or read outside a transaction).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <pqxx/pqxx>
#include <string>
#include <type_traits>

#include "internal/config/config.h"

namespace database {

struct PoolOptions {
  std::string conninfo;                      // libpq keyword/value text
  int max_open = 25;                         // <= 0: unlimited
  int max_idle = 10;                         // <= 0: keep none idle
  std::chrono::nanoseconds max_lifetime{0};  // <= 0: no age limit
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
  };

  // A borrowed connection, given back to the pool when it goes out of scope.
  class Conn {
   public:
    Conn(DB* db, Pooled p) : db_(db), p_(std::move(p)) {}
    Conn(Conn&& o) noexcept : db_(o.db_), p_(std::move(o.p_)) { o.db_ = nullptr; }
    Conn& operator=(Conn&&) = delete;
    ~Conn();
    pqxx::connection& operator*() { return *p_.conn; }
    pqxx::connection* operator->() { return p_.conn.get(); }

   private:
    DB* db_;
    Pooled p_;
  };

  // Waits for a free connection when max_open are in use.
  Conn Acquire();

  // Runs f(pqxx::work&) in one transaction and commits when f returns.
  template <class F>
  auto Tx(F&& f) {
    auto c = Acquire();
    pqxx::work w(*c);
    if constexpr (std::is_void_v<std::invoke_result_t<F, pqxx::work&>>) {
      f(w);
      w.commit();
    } else {
      auto r = f(w);
      w.commit();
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
  // Closes every idle connection and refuses new ones.
  void CloseAll();

  int OpenCount() const;

 private:
  friend class Conn;
  void Release(Pooled p, bool healthy);
  Pooled OpenOne();

  PoolOptions opts_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Pooled> idle_;
  int open_ = 0;
  bool closed_ = false;
};

using DBPtr = std::shared_ptr<DB>;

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
