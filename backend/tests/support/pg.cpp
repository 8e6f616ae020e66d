/*
 * Creates and drops throwaway PostgreSQL databases through a connection to the maintenance
 * database, and opens a connection pool on the created one the first time it is asked for. Host,
 * port and user come from PGHOST, PGPORT and PGUSER, each with a fallback.
 */
#include "tests/support/pg.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace testsupport {

namespace {

std::string Env(const char* key, const char* fallback) {
  const char* v = std::getenv(key);
  // An unset variable and an empty one both give the fallback, e.g. PGPORT="" yields "5432".
  return v && *v ? v : fallback;
}

std::string MaintenanceConnInfo() {
  config::DBConfig c;
  c.Host = Env("PGHOST", "/tmp");
  c.Port = Env("PGPORT", "5432");
  c.User = Env("PGUSER", "postgres");
  // The maintenance database is used because PostgreSQL cannot drop the database a session is
  // connected to.
  c.Name = "postgres";
  c.SSLMode = "disable";
  c.Timezone = "Asia/Jakarta";
  return database::ConnInfo(c);
}

}  // namespace

void AdminExec(const std::string& sql) {
  pqxx::connection conn(MaintenanceConnInfo());
  // A nontransaction is used because CREATE DATABASE and DROP DATABASE cannot run inside a
  // transaction block.
  pqxx::nontransaction n(conn);
  n.exec(sql);
}

TestDatabase::TestDatabase() {
  static std::atomic<int> counter{0};
  // The pid keeps names apart across parallel test processes, and the counter keeps them apart
  // within one process, e.g. zvtest_4242_0, then zvtest_4242_1.
  name_ = "zvtest_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
  // Dropping first clears a database left behind by an earlier process that had the same pid.
  AdminExec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  AdminExec("CREATE DATABASE " + name_ + " TEMPLATE template0 ENCODING 'UTF8'");
}

TestDatabase::~TestDatabase() {
  // The pool's connections are closed before the drop, and any error from the drop is swallowed so
  // the destructor never throws.
  if (db_) db_->CloseAll();
  db_.reset();
  try {
    AdminExec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (...) {
  }
}

std::string TestDatabase::Host() const { return Env("PGHOST", "/tmp"); }
std::string TestDatabase::Port() const { return Env("PGPORT", "5432"); }
std::string TestDatabase::User() const { return Env("PGUSER", "postgres"); }

config::DBConfig TestDatabase::Config() const {
  config::DBConfig c;
  c.Host = Host();
  c.Port = Port();
  c.User = User();
  c.Name = name_;
  c.SSLMode = "disable";
  c.Timezone = "Asia/Jakarta";
  c.MaxOpenConns = 10;
  c.MaxIdleConns = 5;
  return c;
}

std::shared_ptr<database::DB> TestDatabase::shared() {
  // Created on the first call and shared afterwards; its pool sizes match Config().
  if (!db_) {
    database::PoolOptions o;
    o.conninfo = database::ConnInfo(Config());
    o.max_open = 10;
    o.max_idle = 5;
    db_ = std::make_shared<database::DB>(o);
  }
  return db_;
}

database::DB& TestDatabase::db() { return *shared(); }

void TestDatabase::Exec(const std::string& sql) {
  db().Run([&](pqxx::nontransaction& n) { n.exec(sql); });
}

}  // namespace testsupport
