#pragma once
// Reading a test database with plain SQL written by the test itself.

#include <future>
#include <pqxx/pqxx>
#include <string>
#include <thread>

#include "tests/support/pg.h"

namespace testsupport {

// The rows of a query, run outside any transaction.
pqxx::result Query(TestDatabase& db, const std::string& sql);
// The first column of the first row as a number (for count(*) and the like).
long long Count(TestDatabase& db, const std::string& sql);
// The first column of the first row as text; "<null>" for NULL or no row.
std::string One(TestDatabase& db, const std::string& sql);

// A table locked by a transaction of its own (LOCK TABLE ... IN mode), so the
// server's statements on it wait, as behind a slow database, until Release
// (or the end of the object).
class TableLock {
 public:
  TableLock(TestDatabase& db, const std::string& table, const std::string& mode);
  ~TableLock() { Release(); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
  void Release();

 private:
  std::promise<void> release_;
  std::thread holder_;
};

// Statements of this database waiting for a lock, up to `want` (polled up to
// 30 s); the count seen last.
long long WaitForLockWaiters(TestDatabase& db, long long want);

}  // namespace testsupport
