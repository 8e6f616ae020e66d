/*
 * Lets tests read a test database with their own SQL and hold a table lock from a second
 * connection. TableLock runs its lock transaction on its own thread. That thread signals the
 * constructor once LOCK TABLE has succeeded, then blocks until Release. WaitForLockWaiters polls
 * pg_stat_activity until enough statements are queued behind such a lock.
 */
#include "tests/support/sql.h"

#include <chrono>

namespace testsupport {

pqxx::result Query(TestDatabase& db, const std::string& sql) {
  return db.db().Run([&](pqxx::nontransaction& n) { return n.exec(sql); });
}

long long Count(TestDatabase& db, const std::string& sql) { return Query(db, sql)[0][0].as<long long>(); }

std::string One(TestDatabase& db, const std::string& sql) {
  auto r = Query(db, sql);
  return r.empty() || r[0][0].is_null() ? "<null>" : r[0][0].c_str();
}

TableLock::TableLock(TestDatabase& db, const std::string& table, const std::string& mode) {
  std::promise<void> locked;
  auto is_locked = locked.get_future();
  // The release future moves into the thread when it is created, so Release only has to fulfil
  // release_. `told` records whether the constructor has already been signalled, because a promise
  // can be satisfied only once.
  holder_ = std::thread([&db, table, mode, &locked, released = release_.get_future()]() mutable {
    bool told = false;
    try {
      db.db().Tx([&](pqxx::work& w) {
        w.exec("LOCK TABLE " + w.quote_name(table) + " IN " + mode + " MODE");
        locked.set_value();
        told = true;
        released.wait();
      });
    } catch (...) {
      // A lock never taken fails the constructor; one already held ends with its transaction.
      if (!told) locked.set_exception(std::current_exception());
    }
  });
  try {
    // Rethrows the thread's failure, for example an unknown table. The thread is joined first
    // because the object is not fully built, and a joinable std::thread destroyed during unwinding
    // calls std::terminate.
    is_locked.get();
  } catch (...) {
    holder_.join();
    throw;
  }
}

void TableLock::Release() {
  if (!holder_.joinable()) return;
  release_.set_value();
  holder_.join();
}

long long WaitForLockWaiters(TestDatabase& db, long long want) {
  const std::string sql =
      "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock'";
  long long seen = Count(db, sql);
  // Waits at most 600 rounds of 50 ms, which is 30 s. It stops early once `want` waiters are seen;
  // otherwise it returns a smaller count.
  for (int i = 0; i < 600 && seen < want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    seen = Count(db, sql);
  }
  return seen;
}

}  // namespace testsupport
