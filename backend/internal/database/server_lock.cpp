/*
 * Holds the one-server-per-database advisory lock on a connection used for nothing else.
 * TryAcquire builds a lock and keeps it only when Take wins. StartKeeper then runs Keep on its own
 * thread, which checks that connection every ten seconds and takes the lock again when the check
 * fails. The destructor stops and joins that thread. Keep is the only code that touches the
 * connection once it runs.
 */
#include "internal/database/server_lock.h"

#include <pqxx/pqxx>

#include "internal/database/database.h"
#include "internal/logger/console.h"

namespace database {

struct ServerLock::Conn {
  explicit Conn(const std::string& info) : c(info) {}
  pqxx::connection c;
};

ServerLock::ServerLock(std::string conninfo) : conninfo_(std::move(conninfo)) {}

std::unique_ptr<ServerLock> ServerLock::TryAcquire(const config::DBConfig& cfg) { return TryAcquire(ConnInfo(cfg)); }

std::unique_ptr<ServerLock> ServerLock::TryAcquire(const std::string& conninfo) {
  std::unique_ptr<ServerLock> lock(new ServerLock(conninfo));
  if (!lock->Take()) return nullptr;
  return lock;
}

bool ServerLock::Take() {
  // The old connection is dropped first, so a broken one never outlives a new attempt.
  conn_.reset();
  // A connection that cannot be opened throws here, and TryAcquire passes that on.
  auto conn = std::make_unique<Conn>(conninfo_);
  pqxx::nontransaction n(conn->c);
  bool got = n.exec_params("SELECT pg_try_advisory_lock($1)", kServerLockKey)[0][0].as<bool>();
  // The lock belongs to the session, so the connection is kept only when it won. Otherwise it
  // closes when conn goes out of scope.
  if (got) conn_ = std::move(conn);
  return got;
}

ServerLock::~ServerLock() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (keeper_.joinable()) keeper_.join();
}

void ServerLock::StartKeeper() {
  keeper_ = std::thread([this] { Keep(); });
}

void ServerLock::Keep() {
  bool warned = false;
  std::unique_lock lk(mu_);
  // Returns at once when stopping_ is set. Otherwise it wakes every ten seconds.
  while (!cv_.wait_for(lk, std::chrono::seconds(10), [&] { return stopping_; })) {
    // Unlocked while the database is queried, so the destructor can set stopping_ without waiting
    // on a slow query.
    lk.unlock();
    bool held = false;
    try {
      if (conn_ && conn_->c.is_open()) {
        pqxx::nontransaction n(conn_->c);
        n.exec("SELECT 1");
        held = true;
      }
    } catch (const std::exception&) {
    }
    if (!held) {
      try {
        held = Take();
        // One warning per stretch in which another server holds the lock. Taking the lock again
        // resets it.
        if (!held && !warned) {
          logger::PrintError("Server lain sedang memakai database ini. Hentikan server itu terlebih dahulu.");
          warned = true;
        }
        if (held) warned = false;
      } catch (const std::exception&) {
        // The database is still away; try again later.
      }
    }
    lk.lock();
  }
}

}  // namespace database
