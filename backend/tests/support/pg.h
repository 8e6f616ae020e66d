#pragma once
// A throwaway database on the test PostgreSQL (PGHOST/PGPORT/PGUSER from the
// environment, as scripts/test sets them). Each TestDatabase creates a fresh,
// uniquely named database and drops it when destroyed.

#include <memory>
#include <string>

#include "internal/config/config.h"
#include "internal/database/database.h"

namespace testsupport {

class TestDatabase {
 public:
  TestDatabase();   // CREATE DATABASE zvtest_<pid>_<n>
  ~TestDatabase();  // DROP DATABASE ... WITH (FORCE)
  const std::string& name() const { return name_; }
  // Configuration pointing at this database (host/port/user from the environment).
  config::DBConfig Config() const;
  // A pool on this database (created on first use).
  database::DB& db();
  std::shared_ptr<database::DB> shared();
  // Environment lines for a server process: DB_HOST, DB_PORT, DB_USER, DB_NAME, ...
  std::string Host() const;
  std::string Port() const;
  std::string User() const;

  // Runs SQL on this database outside any transaction (for fixtures).
  void Exec(const std::string& sql);

 private:
  std::string name_;
  std::shared_ptr<database::DB> db_;
};

// Runs SQL on the maintenance database "postgres".
void AdminExec(const std::string& sql);

}  // namespace testsupport
